"""Runs draw2d's affine, thumb and ninepatch commands as a person would.

usage: draw2d_affine_test.py DRAW2D

A seeded ImageMagick picture is drawn under an identity (an exact copy)
and under a turned and scaled transform, compared with ImageMagick's
bilinear AffineProjection of the same picture away from its edges (within
2); a thumbnail and a nine-patch get their sizes and corner pixels; bad
arguments answer the usage status 1.
"""
import os
import re
import subprocess
import sys
import tempfile


def run(args):
    return subprocess.run(args, capture_output=True, timeout=60)


def rgb(path):
    """(width, height, bytes) of a picture as 8-bit RGB, by one program run."""
    data = run(["convert", path, "-depth", "8", "ppm:-"]).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not header:
        return 0, 0, b""
    return int(header.group(1)), int(header.group(2)), data[header.end():]


def main():
    draw2d = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src.png")
        run(["convert", "-seed", "3", "-size", "64x48", "plasma:", "-depth", "8", "-alpha", "off", src])
        w, h, source = rgb(src)

        same = os.path.join(tmp, "same.png")
        if run([draw2d, "affine", src, "1,0,0,1,0,0", "64", "48", same]).returncode != 0:
            failures.append("identity did not run")
        elif rgb(same)[2] != source:
            failures.append("identity is not an exact copy")

        m = (0.8, 0.5, -0.5, 0.8, 30.0, 5.0)
        text = ",".join(repr(v) for v in m)
        ours, theirs = os.path.join(tmp, "ours.png"), os.path.join(tmp, "theirs.png")
        run([draw2d, "affine", src, text, "100", "100", ours])
        run(["convert", src, "-filter", "point", "-interpolate", "bilinear", "-virtual-pixel", "black",
             "-define", "distort:viewport=100x100+0+0", "-distort", "AffineProjection", text, theirs])
        a, b = rgb(ours)[2], rgb(theirs)[2]
        ux, uy, vx, vy, ox, oy = m
        det = ux * vy - vx * uy
        worst, compared = 0, 0
        for y in range(100):
            for x in range(100):
                px, py = x + 0.5 - ox, y + 0.5 - oy
                sx = (px * vy - py * vx) / det - 0.5
                sy = (py * ux - px * uy) / det - 0.5
                if not (0.5 <= sx <= w - 1.5 and 0.5 <= sy <= h - 1.5):
                    continue
                compared += 1
                i = 3 * (y * 100 + x)
                worst = max(worst, max(abs(a[i + c] - b[i + c]) for c in range(3)))
        if compared < 500 or worst > 2:
            failures.append("turned picture: %d pixels compared, worst difference %d" % (compared, worst))

        thumb = os.path.join(tmp, "thumb.png")
        run([draw2d, "thumb", src, "40", "40", thumb])
        thumb_size = rgb(thumb)[:2]
        if thumb_size != (40, 30):
            failures.append("thumbnail size %r" % (thumb_size,))

        patch = os.path.join(tmp, "patch.png")
        run([draw2d, "ninepatch", src, "8,8,8,8", "300", "120", patch])
        pw, ph, pixels = rgb(patch)
        corners = [((0, 0), (0, 0)), ((299, 119), (63, 47)), ((299, 0), (63, 0)), ((0, 119), (0, 47))]
        for (tx, ty), (sx, sy) in corners:
            if (pw, ph) != (300, 120) or pixels[3 * (ty * pw + tx):3 * (ty * pw + tx) + 3] != \
                    source[3 * (sy * w + sx):3 * (sy * w + sx) + 3]:
                failures.append("nine-patch corner %d,%d" % (tx, ty))

        for bad in (["affine", src, "1,0,0,1,0", "10", "10", ours], ["ninepatch", src, "1,2,3", "10", "10", ours]):
            if run([draw2d] + bad).returncode != 1:
                failures.append("no usage answer for %r" % (bad[:3],))
        if run([draw2d, "affine", os.path.join(tmp, "missing.png"), "1,0,0,1,0,0", "5", "5", ours]).returncode != 2:
            failures.append("a missing picture does not answer 2")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
