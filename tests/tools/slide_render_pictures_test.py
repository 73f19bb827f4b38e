#!/usr/bin/python3
"""Pictures and backgrounds as slide-render draws them, against models made
with ImageMagick and numpy.

slide_render_pictures_test.py SLIDE-RENDER

Each row of each table is a small show of one 400 x 300 slide, written here
with pictures made by ImageMagick:
  - edges: a picture turned 30 degrees with the default settings has
    smoothed edges, as many partly covered edge pixels (within 10 %) as an
    antialiased box of the same size and angle; with "Antialiased=0" none;
  - alpha: a red disc on a transparent surround drawn at a fifth of its size
    over white keeps its rim red (R never below 250) and covers the disc's
    area; "RestoreAlpha=2" draws the picture's normals (flat: 128, 128, 255);
  - sharp: a checkerboard of 1-pixel cells drawn 1:1 equals the file, with
    and without smoothed edges and with nearest filtering;
  - backgrounds: a missing background picture leaves the slide's colour and
    is logged once; 1-pixel stripes halved to fit the slide become an even
    grey (each pixel within 4 levels of its row's mean, the mean that of the
    file); a picture with fine detail tiled at half the slide's size shows
    every tile equal to the file.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, run  # noqa: E402

RENDER = os.path.abspath(sys.argv[1])
W, H = 400, 300


def obj(name, kind, guid, body, centre, scale, angle=0):
    """An object centred at the frame point centre; scale in percent of the
    object fitted into the slide."""
    return (f"object {name}:{kind}\nGUID={guid}\n{body}PosMode=Absolute\n"
            f"object k:KeyPoint\nTime=0\nPosition={centre[0] - W / 2},{centre[1] - H / 2}\n"
            f"ScaleX={scale}\nScaleY={scale}\nAngle={angle}\nend\nend\n")


def document(objects, background="opt_bstyle=1\nopt_bcolor=$FFFFFF\n"):
    return (f"[Main]\nopt_scr_width={W}\nopt_scr_height={H}\n{background}"
            f"[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n[Slide1]\nobject Container:Root\n{objects}end\n")


def magick(*args):
    subprocess.run(["convert", *args], check=True, timeout=60)


def rgb(path):
    w, h, data = pixels(path)
    return np.frombuffer(data, np.uint8).reshape(h, w, 3).astype(np.int32)


def render(tmp, name, doc):
    """(frame as an H x W x 3 array or None, standard error text)."""
    show = os.path.join(tmp, name + ".vek")
    with open(show, "w") as f:
        f.write(doc)
    out = os.path.join(tmp, name + ".png")
    r = run([RENDER, show, "0", "0", out, "--log"])
    if r.returncode == 3:
        finish(skipped="no GPU device")
    err = r.stderr.decode(errors="replace")
    check(r.returncode == 0, "%s: slide-render exit %d: %s" % (name, r.returncode, err))
    return (rgb(out) if r.returncode == 0 else None), err


def partly_covered(region):
    # Green (0, 160, 0) over white: the red channel is 0 inside, 255 outside.
    red = region[:, :, 0]
    return int(((red > 2) & (red < 253)).sum())


with tempfile.TemporaryDirectory() as tmp:
    os.chdir(tmp)
    # Plain 8-bit files without colour chunks: no colour management and no
    # alpha channel unless asked for (the normals are drawn for pictures
    # without alpha only).
    magick("-size", "100x60", "xc:#00A000", "-strip", "PNG24:green.png")
    magick("-size", "200x200", "xc:none", "-fill", "red", "-draw", "circle 100,100 100,2", "-strip", "disc.png")
    magick("-size", "80x60", "pattern:gray50", "-alpha", "off", "-strip", "checker.png")
    # 1-pixel black and white columns, four times the slide: halved twice.
    magick("-size", "1600x1200", "pattern:vertical2", "-alpha", "off", "-strip", "stripes.png")
    # Fine detail: a 1-pixel checkerboard under a diagonal ramp and a disc.
    magick("-size", "200x150", "pattern:gray50", "(", "-size", "150x200", "gradient:#FF0000-#0000FF", "-rotate",
           "90", ")", "-compose", "multiply", "-composite", "-fill", "#30C030", "-draw", "circle 60,70 60,30",
           "-alpha", "off", "-depth", "8", "-strip", "detail.png")

    # ---- Edges: the picture against a smoothed box of the same size and angle.
    edges = [
        # name, image body, (low, high) as fractions of the box's count
        ("default settings", "", (0.9, 1.1)),
        ("Antialiased=0", "Antialiased=0\n", (0, 0)),
    ]
    box = obj("B", "Box", "{b}", "Size=100,60\nColor1=#00A000\nAntialiased=1\n", (250, 220), 25, 30)
    for name, body, (low, high) in edges:
        frame, _ = render(tmp, "edges", document(obj("G", "Image", "{g}", "ImageName=green.png\n" + body, (250, 80),
                                                      25, 30) + box))
        if frame is None:
            continue
        got, want = partly_covered(frame[0:150, 150:350]), partly_covered(frame[150:300, 150:350])
        check(want > 100, "%s: the box shows %d smoothed edge pixels" % (name, want))
        check(low * want <= got <= high * want,
              "%s: %d partly covered edge pixels, the box %d" % (name, got, want))
        # The inside is the picture's colour.
        check(np.abs(frame[75:86, 240:261] - [0, 160, 0]).max() <= 2, "%s: the picture's inside" % name)

    # ---- Alpha: a red disc at a fifth of its size over white.
    disc_area = math.pi * 98 * 98 / 25  # the drawn disc: radius 98 of 200, shown 40 of 200
    frame, _ = render(tmp, "disc", document(obj("D", "Image", "{d}", "ImageName=disc.png\n", (100, 150), 40 / 3)))
    if frame is not None:
        region = frame[120:180, 70:130]
        check(region[:, :, 0].min() >= 250, "disc: the rim drops to R = %d" % region[:, :, 0].min())
        coverage = ((255 - region[:, :, 1]) / 255.0).sum()
        check(abs(coverage - disc_area) <= 0.05 * disc_area,
              "disc: covers %.1f pixels, the disc %.1f" % (coverage, disc_area))
    render_modes = [
        # name, body, colour of the picture's inside
        ("RestoreAlpha=0", "RestoreAlpha=0\n", (0, 160, 0)),
        ("RestoreAlpha=2", "RestoreAlpha=2\n", (128, 128, 255)),
    ]
    for name, body, colour in render_modes:
        frame, _ = render(tmp, "mode", document(obj("G", "Image", "{g}", "ImageName=green.png\n" + body, (200, 150),
                                                     25)))
        if frame is not None:
            inside = frame[130:171, 160:241].reshape(-1, 3)
            worst = np.abs(inside - np.array(colour)).max()
            check(worst <= 2, "%s: the inside is off %s by %d" % (name, colour, worst))

    # ---- Sharp: the checkerboard drawn 1:1 at (10, 10).
    checker = rgb("checker.png")
    sharp = [
        # name, body, whether the one-pixel ring around may be smoothed
        ("default settings", "", True),
        ("Antialiased=0", "Antialiased=0\n", False),
        ("Filtering=Nearest", "Filtering=Nearest\nAntialiased=0\n", False),
        ("Filtering=Bilinear", "Filtering=Bilinear\n", True),
    ]
    for name, body, ring in sharp:
        frame, _ = render(tmp, "sharp", document(obj("C", "Image", "{c}", "ImageName=checker.png\n" + body, (50, 40),
                                                      20)))
        if frame is None:
            continue
        inside = frame[10:70, 10:90]
        check(np.array_equal(inside, checker),
              "%s: the 1:1 picture differs from the file by up to %d" % (name, np.abs(inside - checker).max()))
        # The white slide beyond the picture (beyond its smoothed ring).
        outside = np.ones((H, W), bool)
        m = 1 if ring else 0
        outside[10 - m:70 + m, 10 - m:90 + m] = False
        check((frame[outside] == 255).all(), "%s: the slide around the picture is not white" % name)

    # ---- Backgrounds.
    frame, err = render(tmp, "missing", document(obj("G", "Image", "{g}", "ImageName=green.png\n", (200, 150), 25),
                                                 "opt_bstyle=2\nopt_bfn=missing.png\n"))
    if frame is not None:
        # The slide's own colour (black) where the picture was to be; the
        # object over it still drawn.
        around = np.ones((H, W), bool)
        around[118:183, 148:253] = False
        check((frame[around] == 0).all(), "missing background: the slide is not its black colour")
        check(np.abs(frame[130:171, 160:241] - [0, 160, 0]).max() <= 2, "missing background: the object is gone")
    logged = [line for line in err.splitlines() if "missing.png" in line]
    check(len(logged) == 1, "missing background: logged %d times: %r" % (len(logged), logged))

    frame, _ = render(tmp, "stripes", document("", "opt_bstyle=2\nopt_bfn=stripes.png\nopt_bsize=100\n"))
    if frame is not None:
        grey = frame[:, :, 1].astype(np.float64)
        means = grey.mean(axis=1, keepdims=True)
        worst = np.abs(grey - means).max()
        check(worst <= 4, "stripes: a pixel %d levels from its row's mean" % worst)
        # The model: the area mean of the file.
        want = rgb("stripes.png")[:, :, 1].mean()
        check(abs(grey.mean() - want) <= 2, "stripes: mean %.1f, the file's %.1f" % (grey.mean(), want))

    frame, _ = render(tmp, "tiled", document("", "opt_bstyle=2\nopt_bfn=detail.png\nopt_bsize=50\n"))
    if frame is not None:
        # Tiles of 200 x 150 centred on the slide: one at (100, 75), its
        # neighbours around, all drawn 1:1.
        detail = rgb("detail.png")
        model = np.tile(detail, (4, 4, 1))[150 - 75:150 - 75 + H, 200 - 100:200 - 100 + W]
        worst = np.abs(frame - model).max()
        check(worst == 0, "tiled background: differs from the tiled file by up to %d" % worst)

finish()
