"""picture-dump on TIFF and WebP pictures made by ffmpeg: the PNG it writes
holds the pixels of `ffmpeg -frames:v 1 -pix_fmt rgba -f rawvideo` (exact for
RGB, within 1 otherwise), read back with ImageMagick.

usage: picture_dump_ffmpeg_test.py PICTURE_DUMP
"""
import os
import shutil
import subprocess
import sys
import tempfile

CASES = [  # name, encoder options, tolerance
    ("rgb.tif", ["-pix_fmt", "rgb24"], 0),
    ("rgba.tif", ["-pix_fmt", "rgba"], 1),
    ("gray.tif", ["-pix_fmt", "gray"], 1),
    ("alpha.webp", ["-c:v", "libwebp", "-lossless", "1", "-pix_fmt", "yuva420p"], 1),
]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + list(args), check=True, timeout=120)


def main():
    tool = sys.argv[1]
    if not shutil.which("ffmpeg") or not shutil.which("convert"):
        print("ffmpeg or ImageMagick missing")
        return 0
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src.png")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=s=67x41,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*3+20'", "-frames:v", "1", src)
        for name, options, tolerance in CASES:
            pic = os.path.join(tmp, name)
            ffmpeg("-i", src, *options, "-frames:v", "1", pic)
            ref = os.path.join(tmp, name + ".rgba")
            ffmpeg("-i", pic, "-frames:v", "1", "-pix_fmt", "rgba", "-f", "rawvideo", ref)
            out = os.path.join(tmp, name + ".png")
            r = subprocess.run([tool, pic, out], capture_output=True, timeout=120)
            if r.returncode != 0:
                failures.append("%s: picture-dump exited %d %r" % (name, r.returncode, r.stderr))
                continue
            got = subprocess.run(["convert", out, "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
            want = open(ref, "rb").read()
            if len(got) != len(want):
                failures.append("%s: %d bytes, want %d" % (name, len(got), len(want)))
                continue
            worst = max(abs(a - b) for a, b in zip(got, want))
            if worst > tolerance:
                failures.append("%s: off by %d" % (name, worst))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
