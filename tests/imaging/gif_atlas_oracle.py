"""Writes animated GIFs with chosen disposals and what ImageMagick's
`convert -coalesce` composes of them.

usage: gif_atlas_oracle.py DIR

For each case NAME: DIR/NAME.gif and DIR/NAME.rgba, the coalesced frames
side by side as 8-bit RGBA, and DIR/NAME.size, "WIDTH HEIGHT FRAMES" of the
logical screen. Frames come from convert and are put together by gifsicle
(disposals, positions) or made by ffmpeg's GIF encoder.
"""
import os
import struct
import subprocess
import sys


def run(*args, cwd):
    subprocess.run(list(args), cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def frames(cwd):
    run("convert", "-size", "8x6", "xc:blue", "full.gif", cwd=cwd)
    run("convert", "-size", "4x3", "xc:red", "red.gif", cwd=cwd)
    run("convert", "-size", "3x3", "xc:lime", "-fill", "none", "-draw", "point 1,1", "lime.gif", cwd=cwd)
    # Mostly transparent: a yellow square in one corner.
    run("convert", "-size", "5x4", "xc:red", "-transparent", "red", "-fill", "yellow",
        "-draw", "rectangle 0,0 1,1", "holey.gif", cwd=cwd)
    run("convert", "-size", "8x6", "xc:red", "-transparent", "red", "-fill", "white",
        "-draw", "point 7,5", "clear.gif", cwd=cwd)


def assemble(cwd, name, screen, parts):
    """parts: (disposal, x, y, file); the screen is set afterwards, so
    frames may reach past it. Every frame gets a delay, so that each has a
    graphic-control block: ImageMagick gives a frame without one the
    disposal of the frame before it, where GIF89a gives it none."""
    args = ["gifsicle", "--loopcount=0", "--no-warnings", "-o", name + ".gif"]
    for disposal, x, y, file in parts:
        args += ["--delay", "10", "--disposal=" + disposal, "--position", "%d,%d" % (x, y), file]
    run(*args, cwd=cwd)
    path = os.path.join(cwd, name + ".gif")
    data = bytearray(open(path, "rb").read())
    data[6:10] = struct.pack("<HH", *screen)
    open(path, "wb").write(data)


def main():
    out = sys.argv[1]
    frames(out)
    assemble(out, "none", (8, 6), [("none", 0, 0, "full.gif"), ("none", 2, 1, "red.gif"),
                                   ("none", 1, 1, "holey.gif"), ("asis", 0, 0, "clear.gif")])
    assemble(out, "background", (8, 6), [("none", 0, 0, "full.gif"), ("background", 2, 1, "red.gif"),
                                         ("none", 1, 1, "holey.gif"), ("background", 3, 2, "lime.gif"),
                                         ("none", 0, 0, "clear.gif")])
    assemble(out, "previous", (8, 6), [("none", 0, 0, "full.gif"), ("none", 2, 1, "red.gif"),
                                       ("previous", 1, 1, "lime.gif"), ("previous", 4, 2, "holey.gif"),
                                       ("none", 0, 0, "clear.gif")])
    # A first frame with transparency: ImageMagick puts an opaque first frame
    # on the background colour, where the atlas starts transparent.
    assemble(out, "previous-first", (8, 6), [("previous", 2, 1, "holey.gif"), ("background", 0, 0, "lime.gif"),
                                             ("none", 3, 2, "red.gif")])
    assemble(out, "overhang", (8, 6), [("none", 0, 0, "full.gif"), ("background", 6, 4, "red.gif"),
                                       ("previous", 5, 5, "holey.gif"), ("none", 7, 0, "lime.gif"),
                                       ("none", 0, 0, "clear.gif")])
    run("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=24x16:rate=4", "-frames:v", "6",
        "-y", "ffmpeg.gif", cwd=out)
    for name in ("none", "background", "previous", "previous-first", "overhang", "ffmpeg"):
        info = subprocess.run(["identify", "-format", "%W %H\n", name + ".gif"], cwd=out, check=True,
                              capture_output=True).stdout.decode().split("\n")
        width, height = info[0].split()
        count = len([line for line in info if line.strip()])
        run("convert", name + ".gif", "-coalesce", "+append", "-depth", "8", "RGBA:" + name + ".rgba", cwd=out)
        with open(os.path.join(out, name + ".size"), "w") as f:
            f.write("%s %s %d\n" % (width, height, count))


if __name__ == "__main__":
    main()
