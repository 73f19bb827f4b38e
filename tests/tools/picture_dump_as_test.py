"""Runs picture-dump with and without --as on an animated GIF.

usage: picture_dump_as_test.py PICTURE_DUMP

"--as a.gif|framesatlas" writes the frames atlas: the frames ImageMagick
coalesces, side by side; without it the first frame is written; a bad
option is a usage error.
"""
import os
import subprocess
import sys
import tempfile


def rgba(path):
    return subprocess.run(["convert", path, "-depth", "8", "RGBA:-"], check=True, capture_output=True).stdout


def main():
    tool = sys.argv[1]
    failures = []

    def expect(name, cond, detail=""):
        if not cond:
            failures.append("%s %s" % (name, detail))

    with tempfile.TemporaryDirectory() as tmp:
        gif = os.path.join(tmp, "anim.gif")
        subprocess.run(["convert", "-size", "5x3", "xc:red", "(", "-size", "2x2", "xc:lime", "-repage", "+1+1", ")",
                        "-loop", "0", "-set", "delay", "20", gif], check=True)
        want_atlas = subprocess.run(["convert", gif, "-coalesce", "+append", "-depth", "8", "RGBA:-"],
                                    check=True, capture_output=True).stdout
        atlas = os.path.join(tmp, "atlas.png")
        r = subprocess.run([tool, gif, atlas, "--as", "a.gif|framesatlas"], capture_output=True, timeout=60)
        expect("atlas status", r.returncode == 0, r.stderr.decode())
        if r.returncode == 0:
            expect("atlas pixels", rgba(atlas) == want_atlas)
        first = os.path.join(tmp, "first.png")
        r = subprocess.run([tool, gif, first], capture_output=True, timeout=60)
        expect("still status", r.returncode == 0, r.stderr.decode())
        if r.returncode == 0:
            first_frame = b"".join(want_atlas[y * 40:y * 40 + 20] for y in range(3))  # 2 frames of 5 x 3
            expect("still pixels", rgba(first) == first_frame)
        r = subprocess.run([tool, gif, first, "--bogus", "x"], capture_output=True, timeout=60)
        expect("usage status", r.returncode == 1, str(r.returncode))

    if failures:
        print("\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
