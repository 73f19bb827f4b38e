"""Runs transition-render on two small pictures as a person would.

usage: transition_render_test.py TRANSITION_RENDER

Two 40 x 30 pictures, red with a horizontal ramp and blue with a vertical
one: at time 0 the frame is FROM, from the duration on it is TO, a cross-fade
half-way mixes them evenly, a circle half-way shows both slides' colours and
a slide from the left half-way shows TO's right half on the left and FROM on
the right. Bad command lines and missing pictures answer their exit
statuses.
"""
import os
import sys
import tempfile

from draw_render_test import read_png, run, write_png

W, H = 40, 30


def from_pixel(x, y):
    return (200, 6 * x, 20)


def to_pixel(x, y):
    return (20, 8 * y, 220)


def near(a, b, tol=2):
    return all(abs(p - q) <= tol for p, q in zip(a, b))


def main():
    tool = sys.argv[1]
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "from.png")
        dst = os.path.join(d, "to.png")
        out = os.path.join(d, "out.png")
        write_png(src, W, H, [[from_pixel(x, y) for x in range(W)] for y in range(H)])
        write_png(dst, W, H, [[to_pixel(x, y) for x in range(W)] for y in range(H)])

        def frame(*options):
            if os.path.exists(out):
                os.remove(out)
            r = run([tool, src, dst, out, *options])
            if r.returncode != 0:
                failures.append("%s: status %d: %s" % (" ".join(options), r.returncode, r.stderr.decode()))
                return None
            w, h, rows = read_png(out)
            check((w, h) == (W, H), "%s: size %dx%d" % (" ".join(options), w, h))
            return rows

        def every(rows, want, what):
            if rows is None:
                return
            bad = [(x, y) for y in range(H) for x in range(W) if not near(rows[y][x][:3], want(x, y))]
            check(not bad, "%s: %d pixels differ, first %s: %s" % (
                what, len(bad), bad[:1], [rows[y][x] for x, y in bad[:1]]))

        # Start and end frames (each run draws a whole off-screen frame, so
        # the kinds share the three cases out).
        roll = ["--kind", "9", "--flags", "3", "--ints", "0,0", "--floats", "0.1,0"]
        circle = ["--kind", "3", "--flags", "2", "--ints", "50,50"]
        every(frame(*roll, "--duration", "1000", "--time", "0"), from_pixel, "page roll at 0")
        every(frame(*circle, "--duration", "1000", "--time", "1000"), to_pixel, "circle at the end")
        every(frame("--kind", "1", "--duration", "1000", "--time", "2500"), to_pixel, "cross-fade after the end")

        # Half-way through the cross-fade: the mean of the two.
        every(frame("--kind", "1", "--duration", "1000", "--time", "500"),
              lambda x, y: tuple((a + b) / 2 for a, b in zip(from_pixel(x, y), to_pixel(x, y))),
              "cross-fade half-way")

        # A growing circle half-way with a soft edge: the centre shows TO,
        # the corners FROM.
        rows = frame(*circle, "--duration", "1000", "--time", "500", "--softness", "0.1")
        if rows is not None:
            check(near(rows[15][20][:3], to_pixel(20, 15)), "circle: centre %s" % (rows[15][20],))
            for x, y in ((0, 0), (W - 1, 0), (0, H - 1), (W - 1, H - 1)):
                check(near(rows[y][x][:3], from_pixel(x, y)), "circle: corner %d,%d %s" % (x, y, rows[y][x]))

        # Sliding in from the left, half-way: TO's right half on the left.
        every(frame("--kind", "8", "--flags", "2", "--duration", "1000", "--time", "500"),
              lambda x, y: to_pixel(x + 20, y) if x < 20 else from_pixel(x, y), "slide from the left half-way")

        # Failures: usage, bad values, missing pictures, unwritable output.
        def status(args, want, what):
            r = run([tool, *args])
            check(r.returncode == want, "%s: status %d, wanted %d" % (what, r.returncode, want))

        timing = ["--duration", "1000", "--time", "0"]
        status([src, dst], 1, "too few arguments")
        status([src, dst, out, "--kind", "1"], 1, "no duration or time")
        status([src, dst, out, "--kind", "1", "--bogus", "1", *timing], 1, "unknown option")
        status([src, dst, out, "--kind", "x", *timing], 2, "kind not a number")
        status([src, dst, out, "--kind", "1", "--flags", "70", *timing], 2, "flag index out of range")
        status([src, dst, out, "--kind", "1", "--ints", "1.5", *timing], 2, "fractional int")
        status([src, dst, out, "--kind", "1", "--duration", "nan", "--time", "0"], 2, "NaN duration")
        status([os.path.join(d, "missing.png"), dst, out, "--kind", "1", *timing], 4, "missing FROM")
        status([src, dst, os.path.join(d, "no", "such", "out.png"), "--kind", "1", *timing], 5, "unwritable OUT")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
