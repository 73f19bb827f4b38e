"""Peak memory of picture-dump on pictures far larger than their files.

usage: picture_dump_memory_test.py PICTURE_DUMP

Each run's peak resident size, above the tool's own peak on a 1 x 1
picture (what the program costs by itself, sanitizers included), stays
within 1.5 x the 32-bit bitmap of the picture written + 50 MB: the PNG is
written by rows from the bitmap, and GIF frames are decoded a row at a time
into their part on the logical screen (a frames atlas of a small screen
costs nothing like the frames its file declares). The output is checked
too. Fixtures are made here: a 1-bit PNG (ImageMagick), a WebP (ffmpeg), a
1-bit Group-4 TIFF of a kilobyte (written below: ImageMagick's policy
refuses a picture that large), and a two-frame GIF whose 70 x 46 screen is
far smaller than its frames (gifsicle, then the screen size written into
its header). A frames atlas's level 1 is held to the bound of its level 0,
the atlas (one_pixel_frames_gif, written here).
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

MB = 1024 * 1024


def peak_kb(argv):
    """Runs argv; its exit status and peak resident size in KiB."""
    env = dict(os.environ)
    # Freed blocks held back by AddressSanitizer would count as resident.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "quarantine_size_mb=0"]))
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, usage.ru_maxrss, err.decode(errors="replace")


def png_rows(path):
    """Width, height and an iterator over the raw (filter byte + RGBA) rows."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, []
    width = height = 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
            assert body[8:13] == bytes([8, 6, 0, 0, 0]), body[8:13]
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + n

    def rows():
        z = zlib.decompressobj()
        row = 1 + width * 4
        data = b"".join(idat)
        pending = b""
        while True:
            # A few rows at a time: the whole picture is never held.
            pending += z.decompress(data, 16 * row)
            data = z.unconsumed_tail
            if len(pending) < row and not data:
                pending += z.flush()
                break
            at = 0
            while len(pending) - at >= row:
                yield pending[at:at + row]
                at += row
            pending = pending[at:]
        at = 0
        while len(pending) - at >= row:
            yield pending[at:at + row]
            at += row
        assert at == len(pending), "trailing bytes"

    return width, height, rows()


def white_group4_tiff(path, width, height):
    """A white 1-bit TIFF in Group 4 coding: against the white line above
    it, each row is one vertical-0 code (a 1 bit); two EOL codes end it."""
    bits = "1" * height + "000000000001" * 2
    bits += "0" * (-len(bits) % 8)
    coded = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    # (tag, type, value): type 3 short, 4 long; 273 is the strip's offset.
    entries = [(256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, 4), (262, 3, 0), (273, 4, 0),
               (277, 3, 1), (278, 4, height), (279, 4, len(coded))]
    data_at = 8 + 2 + 12 * len(entries) + 4
    out = bytearray(b"II*\0" + struct.pack("<IH", 8, len(entries)))
    for tag, kind, value in entries:
        value = data_at if tag == 273 else value
        out += struct.pack("<HHI", tag, kind, 1)
        out += struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
    out += b"\0\0\0\0" + coded
    with open(path, "wb") as f:
        f.write(out)


def one_pixel_frames_gif(width, height):
    """An animation (looping) of two 1 x 1 blue frames on a width x height
    screen of a red and blue table."""
    gif = bytearray(b"GIF89a" + struct.pack("<HH", width, height) + bytes([0x80, 0, 0]) + b"\xff\0\0\0\0\xff")
    gif += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\0\0\0"
    for x, y in ((0, 0), (5, 5)):
        gif += b"\x21\xf9\x04\x00\x0a\x00\x00\x00"
        gif += b"\x2c" + struct.pack("<HHHH", x, y, 1, 1) + b"\0"
        # LZW of code size 2: clear (4), index 1, end (5) in 3-bit codes.
        gif += b"\x02\x02\x4c\x01\x00"
    return bytes(gif + b";")


def main():
    tool = sys.argv[1]
    failures = []

    def expect(name, cond, detail=""):
        if not cond:
            failures.append("%s %s" % (name, detail))

    def run(tmp, name, source, out_size, extra=(), bound_size=None):
        """Dumps source; checks the peak against the bound of a bound_size
        picture (by default the out_size picture written)."""
        out = os.path.join(tmp, name + ".png")
        rc, kb, err = peak_kb([tool, source, out, *extra])
        expect(name + " status", rc == 0, "%d %s" % (rc, err))
        w, h = bound_size or out_size
        bound = 1.5 * w * h * 4 + 50 * MB
        used = (kb - base_kb) * 1024
        print("%s: peak %.0f MB above the tool's own %.0f MB; bound %.0f MB" % (name, used / MB, base_kb / 1024,
                                                                                 bound / MB))
        expect(name + " peak", used <= bound, "%.0f MB > %.0f MB" % (used / MB, bound / MB))
        return out

    with tempfile.TemporaryDirectory() as tmp:
        tiny = os.path.join(tmp, "tiny.png")
        subprocess.run(["convert", "-size", "1x1", "xc:white", tiny], check=True, timeout=60)
        rc, base_kb, err = peak_kb([tool, tiny, os.path.join(tmp, "tiny-out.png")])
        expect("tiny status", rc == 0, err)

        # 8192 x 8192 white pixels in a few kilobytes.
        png = os.path.join(tmp, "big1.png")
        subprocess.run(["convert", "-size", "8192x8192", "xc:white", "-define", "png:bit-depth=1",
                        "-define", "png:color-type=0", png], check=True, timeout=120)
        out = run(tmp, "png", png, (8192, 8192))
        if os.path.exists(out):
            w, h, rows = png_rows(out)
            expect("png size", (w, h) == (8192, 8192), str((w, h)))
            white = b"\0" + b"\xff" * (w * 4)
            n = bad = 0
            for row in rows:
                n += 1
                bad += row != white
            expect("png rows", n == h and bad == 0, "%d rows, %d not white" % (n, bad))

        # 8192 x 8192 white pixels in 1,149 bytes through FFmpeg: a 24-bit
        # picture, written from its 32-bit bitmap.
        tif = os.path.join(tmp, "g4.tif")
        white_group4_tiff(tif, 8192, 8192)
        out = run(tmp, "g4-tiff", tif, (8192, 8192))
        if os.path.exists(out):
            w, h, rows = png_rows(out)
            white = b"\0" + b"\xff" * (w * 4)
            bad = sum(1 for row in rows if row != white)
            expect("g4-tiff pixels", (w, h) == (8192, 8192) and bad == 0, "%s, %d rows not white" % ((w, h), bad))

        # 4096 x 4096 through FFmpeg.
        webp = os.path.join(tmp, "big.webp")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=white:size=4096x4096",
                        "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1", webp], check=True, timeout=120)
        out = run(tmp, "webp", webp, (4096, 4096))
        if os.path.exists(out):
            w, h, rows = png_rows(out)
            expect("webp size", (w, h) == (4096, 4096), str((w, h)))

        # Two frames of 6000 x 6000 (red, then blue) on a 70 x 46 screen.
        small = os.path.join(tmp, "small.gif")
        subprocess.run(["convert", "-size", "70x46", "xc:red", "(", "-size", "70x46", "xc:blue", ")", "-loop", "0",
                        "-set", "delay", "20", small], check=True, timeout=60)
        large = os.path.join(tmp, "large.gif")
        subprocess.run(["gifsicle", "--resize", "6000x6000", small, "-o", large], check=True, timeout=120)
        with open(large, "rb") as f:
            gif = bytearray(f.read())
        gif[6:10] = struct.pack("<HH", 70, 46)
        screen = os.path.join(tmp, "screen.gif")
        with open(screen, "wb") as f:
            f.write(gif)
        out = run(tmp, "atlas", screen, (140, 46), ["--as", "a.gif|framesatlas"])
        if os.path.exists(out):
            w, h, rows = png_rows(out)
            want = b"\0" + b"\xff\0\0\xff" * 70 + b"\0\0\xff\xff" * 70
            got = list(rows)
            expect("atlas pixels", (w, h) == (140, 46) and got == [want] * 46, str((w, h)))
        # The still picture is the first frame at its own size.
        out = run(tmp, "gif-still", screen, (6000, 6000))
        if os.path.exists(out):
            w, h, rows = png_rows(out)
            red = b"\0" + b"\xff\0\0\xff" * 6000
            bad = sum(1 for row in rows if row != red)
            expect("gif still", (w, h) == (6000, 6000) and bad == 0, "%s, %d rows not red" % ((w, h), bad))

        # A frames atlas of one cell, a 14648 x 3169 screen with one blue
        # pixel, in 85 bytes; its level 1 is filtered on premultiplied pixels,
        # made from the atlas a band of rows at a time (the atlas is not held
        # twice).
        screen_w, screen_h = 14648, 3169
        atlas = os.path.join(tmp, "one-cell.gif")
        with open(atlas, "wb") as f:
            f.write(one_pixel_frames_gif(screen_w, screen_h))
        out = run(tmp, "atlas-level-1", atlas, ((screen_w + 1) // 2, (screen_h + 1) // 2),
                  ["--as", "a.gif|framesatlas", "--level", "1"], bound_size=(screen_w, screen_h))
        if os.path.exists(out):
            w, h, rows = png_rows(out)
            expect("atlas level 1 size", (w, h) == ((screen_w + 1) // 2, (screen_h + 1) // 2), str((w, h)))
            # The pixel's 9/16 in the corner, transparent elsewhere.
            clear = b"\0" * (w * 4)
            first = next(rows, b"")
            bad = sum(1 for row in rows if row != b"\0" + clear)
            expect("atlas level 1 pixels", first == b"\0" + bytes([0, 0, 254, 143]) + clear[4:] and bad == 0,
                   "first row %s..., %d rows not clear" % (first[:9].hex(), bad))

    if failures:
        print("\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
