"""What the end-to-end tests of the tools share: failures gathered by
check(), programs run with a bound, and pictures' pixels through ImageMagick.

A test puts its own folder first on sys.path and imports this module.
"""
import os
import select
import subprocess
import sys
import time
import zlib

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def finish():
    """Exits: 1 when a check failed, else 0."""
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("ok")
    sys.exit(0)


def run(args, env=None, timeout=120):
    return subprocess.run(args, capture_output=True, timeout=timeout, env=env)


def split_pnm(data, what="picture"):
    """(width, height, pixel bytes) of a binary PPM (P6) or PGM (P5) of 8 bits.

    Only the header is split on whitespace: the first pixel byte may look like
    whitespace, so the pixels are the last width * height * channels bytes.
    """
    parts = data.split(maxsplit=3)
    if len(parts) < 4 or parts[0] not in (b"P5", b"P6") or not parts[3].startswith(b"255"):
        raise ValueError("%s: not an 8-bit binary PPM or PGM" % what)
    w, h = int(parts[1]), int(parts[2])
    n = w * h * (3 if parts[0] == b"P6" else 1)
    if len(parts[3]) < 4 + n:  # "255", one whitespace byte, the pixels
        raise ValueError("%s: %d x %d but only %d bytes" % (what, w, h, len(parts[3])))
    return w, h, data[len(data) - n:]


def read_pnm(path):
    with open(path, "rb") as f:
        return split_pnm(f.read(), path)


def plain_png_rows(path, ancillary=False):
    """(width, height, channels, pixel bytes) of a PNG as the tools write it:
    8-bit RGB or RGBA rows, every row unfiltered, no chunks but the image's
    (ancillary chunks too when asked: ffmpeg writes a few that describe the
    colours without changing the bytes). None for any other file."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    pos, idat, header = 8, [], None
    while pos + 8 <= len(data):
        n = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        elif not (ancillary and kind[0] & 0x20):
            return None
    if header is None or len(header) != 13 or header[8] != 8 or header[9] not in (2, 6) or any(header[10:13]):
        return None
    w, h = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    channels = 4 if header[9] == 6 else 3
    try:
        raw = zlib.decompress(b"".join(idat))
    except zlib.error:
        return None
    stride = w * channels + 1
    if w < 1 or h < 1 or len(raw) != h * stride or any(raw[y * stride] for y in range(h)):
        return None
    return w, h, channels, b"".join(raw[y * stride + 1:(y + 1) * stride] for y in range(h))


def plain_png(path):
    """(width, height, RGB bytes) of a PNG as the tools write it (see
    plain_png_rows); the alpha is dropped, as ImageMagick's -alpha off does.
    None for any other file."""
    plain = plain_png_rows(path)
    if plain is None:
        return None
    w, h, channels, rows = plain
    if channels == 3:
        return w, h, rows
    rgb = bytearray(w * h * 3)
    for c in range(3):
        rgb[c::3] = rows[c::4]
    return w, h, bytes(rgb)


def pixels(picture, gray=False, options=("-alpha", "off")):
    """(width, height, bytes) of a picture as ImageMagick reads it after
    options: RGB, or one byte per pixel when gray. The tools' own PNGs are
    read here without starting ImageMagick."""
    if not gray and tuple(options) == ("-alpha", "off"):
        plain = plain_png(picture)
        if plain is not None:
            return plain
    fmt = "pgm:-" if gray else "ppm:-"
    r = subprocess.run(["convert", picture, *options, "-depth", "8", fmt], capture_output=True, check=True,
                       timeout=60)
    return split_pnm(r.stdout, picture)


def stop(proc, timeout=10):
    """Ends proc: SIGTERM, then SIGKILL when it is still there after timeout."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def start_xvfb(size="800x600x24", timeout=15):
    """An X server of the test's own: (process, ":n"), or (None, None) when it
    does not start. The server picks a free display number itself and names
    it (-displayfd), so servers of tests running in parallel never collide."""
    proc = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + timeout
    text = b""
    while b"\n" not in text and time.monotonic() < deadline and proc.poll() is None:
        ready, _, _ = select.select([proc.stdout], [], [], 0.1)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 64)
            if not chunk:
                break
            text += chunk
    number = text.split(b"\n")[0].strip()
    if b"\n" in text and number.isdigit():
        return proc, ":" + number.decode()
    stop(proc)
    return None, None
