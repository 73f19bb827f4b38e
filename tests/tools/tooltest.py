"""What the end-to-end tests of the tools share: failures gathered by
check(), programs run with a bound, and pictures' pixels through ImageMagick.

A test puts its own folder first on sys.path and imports this module.
"""
import os
import select
import subprocess
import sys
import time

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
