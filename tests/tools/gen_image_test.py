"""Runs gen-image on generated-image names over a small show folder.

usage: gen_image_test.py GEN_IMAGE

The show folder holds the style "Aqua" (a 40 x 16 picture whose every column
differs, borders 6, 4, 5 and 3) and a style file that leaves the folder. A
preset button must repeat the style's stretch columns and keep its border
columns; a missing or foreign style falls back to Aqua; a theme draws its
1202 x 402 state picture; masks, shadows and sized texts come out at their
sizes; names without a picture and bad arguments exit non-zero.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

W, H = 40, 16
SLICES = """[NormalState]
LeftTop=n.png,0,0,6,4
Top=n.png,9,0,35,4
RightTop=n.png,35,0,40,4
Right=n.png,35,4,40,13
RightBottom=n.png,35,13,40,16
Bottom=n.png,20,13,35,16
LeftBottom=n.png,0,13,6,16
Left=n.png,0,4,6,13
Center=n.png,12,4,35,13
[TextParams]
Color=0,0,0
"""

failures = []


def expect(what, ok):
    if not ok:
        failures.append("FAILED: " + what)


def pixel(x, y):
    return ((x * 6) & 255, (y * 15) & 255, (x * 7 + y * 3) & 255, 40 + (x * 5 + y) % 216)


def write_png(path, width, height, px):
    raw = b"".join(b"\0" + bytes(v for x in range(width) for v in px(x, y)) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def read_png(path):
    """Width, height and RGBA rows of an 8-bit RGBA PNG as the tool writes it."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
            assert body[8:10] == b"\x08\x06"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    rows, stride = [], width * 4
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        assert line[0] == 0
        rows.append(line[1:])
    return width, height, rows


def at(rows, x, y):
    return tuple(rows[y][4 * x:4 * x + 4])


def run(tool, args):
    return subprocess.run([tool] + args, capture_output=True, timeout=120)


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        show = os.path.join(tmp, "show")
        os.makedirs(os.path.join(show, "Aqua"))
        os.makedirs(os.path.join(show, "Sly"))
        write_png(os.path.join(show, "Aqua", "n.png"), W, H, pixel)
        with open(os.path.join(show, "Aqua", "btn.ini"), "w") as f:
            f.write(SLICES)
        with open(os.path.join(show, "Sly", "btn.ini"), "w") as f:
            f.write(SLICES.replace("n.png", "../../outside.png"))
        write_png(os.path.join(tmp, "outside.png"), W, H, pixel)
        out = os.path.join(tmp, "out.png")

        # Preset buttons: borders kept, stretch columns repeated.
        for width in (20, 333):
            r = run(tool, ["Button: 0:%d:0:0:0:Aqua" % width, out, "--show", show])
            expect("preset %d exits 0" % width, r.returncode == 0)
            if r.returncode != 0:
                continue
            expect("preset %d names itself" % width,
                   r.stdout.decode().strip() == "%dx16 Button: 0:%d:0:0:0:Aqua" % (width, width))
            w, h, rows = read_png(out)
            expect("preset %d size" % width, (w, h) == (width, 16))
            ok = True
            for y in range(16):
                for x in range(width):
                    if x < 6:
                        sx = x
                    elif x >= width - 5:
                        sx = 35 + x - (width - 5)
                    else:
                        sx = 9 if y < 4 else (20 if y >= 13 else 12)
                    ok = ok and at(rows, x, y) == pixel(sx, y)
            expect("preset %d pixels" % width, ok)

        # Missing, foreign and escaping styles fall back to Aqua; pictures
        # named outside the folder are not read.
        for style in ("Nope", "../show/Aqua", "/etc"):
            r = run(tool, ["Button: 0:50:0:0:0:" + style, out, "--show", show])
            expect("fallback for %s" % style,
                   r.returncode == 0 and r.stdout.decode().strip() == "50x16 Button: 0:50:0:0:0:Aqua")
        r = run(tool, ["Button: 0:50:0:0:0:Sly", out, "--show", show])
        expect("escaping picture gives the error picture",
               r.returncode == 0 and not r.stdout.decode().startswith("50x16 Button"))

        # A theme's hover picture: red border, vertical white-to-blue fill.
        theme = ('{"Hot": {"Border": {"Radius": 0.2, "Width": 0.1, "Color": "FF0000FF"},'
                 ' "FillColor": {"FillType": 1, "Color1": "FFFFFFFF", "Color2": "FFFF0000"}}}')
        r = run(tool, ["CustomBtn:1:" + theme, out])
        expect("theme exits 0", r.returncode == 0)
        if r.returncode == 0:
            w, h, rows = read_png(out)
            expect("theme size", (w, h) == (1202, 402))
            expect("theme border", at(rows, 600, 5) == (255, 0, 0, 255))
            top, bottom = at(rows, 600, 40), at(rows, 600, 380)
            expect("theme gradient runs white to blue",
                   top[2] == 255 and top[0] > 200 and bottom[2] == 255 and bottom[0] < 30)
            expect("theme corner clear", at(rows, 0, 0)[3] == 0)
        r = run(tool, ["Button: 1:300:0:0:0:CustomBtn:" + theme, out])
        expect("themed button", r.returncode == 0 and r.stdout.decode().startswith("300x402 Button: 1:300:"))

        # Other generators through the same host.
        for name, size in (("PresetedMask:64:32:1:20:0:0:0:0:0", "64x32"),
                           ("Shadow: 0:0:200:100:0:0:255:16:0:8:255:255:0:0:N\\A", "286x186"),
                           ("TextWithSize:200:100:Hi", "200x100")):
            r = run(tool, [name, out])
            expect(name + " size", r.returncode == 0 and r.stdout.decode().split()[0] == size)

        # No picture: exit 1; bad arguments or output: exit 2.
        for args, code, what in (
                (["Nothing", out], 1, "unknown prefix"),
                (["Button: 0:0:0:0:0:Aqua", out, "--show", show], 1, "width 0"),
                (["Button: 0:40000:0:0:0:Aqua", out, "--show", show], 1, "width beyond the limits"),
                (["Button: 0:100:0:0:0:Aqua", out], 1, "no show folder, no style"),
                (["PresetedMask:0:0:1:0:0:0:0:0:0", out], 1, "empty mask"),
                (["Nothing"], 2, "no output"),
                (["Nothing", out, "--show"], 2, "option without folder"),
                (["Nothing", out, "--shows", show], 2, "unknown option"),
                (["TextWithSize:20:10:x", out, "--show", os.path.join(tmp, "none")], 2, "missing folder"),
                (["TextWithSize:20:10:x", os.path.join(tmp, "none", "x.png")], 2, "unwritable output")):
            r = run(tool, args)
            expect("%s exits %d (got %d)" % (what, code, r.returncode), r.returncode == code)

    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("gen-image: all checks passed")


main()
