"""What the end-to-end tests of the tools share: failures gathered by
check(), programs run with a bound, and pictures' pixels through ImageMagick.

A test puts its own folder first on sys.path and imports this module.
"""
import subprocess
import sys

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


def pixels(picture, gray=False, options=("-alpha", "off")):
    """(width, height, bytes) of a picture as ImageMagick reads it after
    options: RGB, or one byte per pixel when gray."""
    fmt = "pgm:-" if gray else "ppm:-"
    r = subprocess.run(["convert", picture, *options, "-depth", "8", fmt], capture_output=True, check=True,
                       timeout=60)
    return split_pnm(r.stdout, picture)
