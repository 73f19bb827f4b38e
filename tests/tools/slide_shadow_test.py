#!/usr/bin/python3
"""Drop shadows of an image and a box, rendered by slide-render.

slide_shadow_test.py SLIDE-RENDER

A 400 x 300 slide on white holds a 60 x 40 picture (made by ImageMagick)
and a 60 x 40 box, each shown at 60 x 40 pixels with a shadow far enough
away to stand free of its object. The shadow's alpha is read back from the
frame (white under the tint at the shadow's opacity) and checked against
the numbers of the shadow settings:
  - offset: distance percent of the square root of the shown area, in the
    direction of the angle (screen y down), from the object's centre to the
    shadow's alpha centroid;
  - blur: the blur radius is ShadowSize / 400 of the square root of the
    shown area; the shadow reaches no further than the blurred mask's border
    (2.5 x (radius + 1) of the mask's pixels) and its edge ramp is a blur of
    about that radius, not a hard edge;
  - colour: the core of the shadow is the shadow colour over white at the
    shadow's opacity.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, run  # noqa: E402

RENDER = sys.argv[1]


def obj(name, kind, guid, body, pos):
    return (f"object {name}:{kind}\nGUID={guid}\n{body}PosMode=Absolute\n"
            f"object k:KeyPoint\nTime=0\nPosition={pos[0]},{pos[1]}\nScaleX=15\nScaleY=15\nend\nend\n")


SHADOW = "ShadowEnable=1\nShadowSize=40\nShadowOpacity=80\nShadowDistance=200\n"
W, H = 400, 300
# Object centres in frame pixels; positions are from the slide's centre.
BOX_AT, PIC_AT = (70, 60), (330, 60)
CASES = [
    # name, centre, angle, colour (RGB), body
    ("box", BOX_AT, 45, (0, 0, 255),
     "Size=60,40\nColor1=#808080\n" + SHADOW + "ShadowColor=#0000FF\nShadowAngle=45\n"),
    ("image", PIC_AT, 135, (255, 0, 0),
     "ImageName=pic.png\n" + SHADOW + "ShadowColor=#FF0000\nShadowAngle=135\n"),
]


def document():
    objects = ""
    for i, (name, at, _, _, body) in enumerate(CASES):
        kind = "Box" if name == "box" else "Image"
        objects += obj(name.capitalize(), kind, "{%d}" % (i + 1), body, (at[0] - W // 2, at[1] - H // 2))
    return (f"[Main]\nopt_scr_width={W}\nopt_scr_height={H}\nopt_bstyle=1\nopt_bcolor=$FFFFFF\n"
            f"[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n[Slide1]\nobject Container:Root\n{objects}end\n")


def mask_border(pixels):
    # The blurred mask's border on every side for a radius in mask pixels.
    return math.ceil(2.5 * (pixels + 1))


def expected(name):
    """Radius and border in frame pixels for a 60 x 40 object shown 1:1."""
    area = 60.0 * 40.0
    radius = math.sqrt(area) * 40 / 400
    if name == "box":
        # Boxes are drawn from a shape normalised to about 200 x 200.
        k = math.sqrt(40000 / area)
        wn, hn = round(60 * k), round(40 * k)
        rn = math.sqrt(wn * hn) * 40 / 400
        return radius, mask_border(rn) * 60 / wn
    return radius, mask_border(radius)


with tempfile.TemporaryDirectory() as tmp:
    subprocess.run(["convert", "-size", "60x40", "xc:#00A000", os.path.join(tmp, "pic.png")], check=True,
                   timeout=60)
    show = os.path.join(tmp, "shadow.vek")
    with open(show, "w") as f:
        f.write(document())
    out = os.path.join(tmp, "out.png")
    r = run([RENDER, show, "0", "0", out])
    if r.returncode == 3:
        finish(skipped="no GPU device")
    check(r.returncode == 0, "slide-render exit %d: %s" % (r.returncode, r.stderr.decode(errors="replace")))
    fw, fh, data = pixels(out)
    frame = np.frombuffer(data, np.uint8).reshape(fh, fw, 3).astype(np.float64)

for name, at, angle, colour, _ in CASES:
    radius, border = expected(name)
    d = 2.0 * math.sqrt(60 * 40)
    ex, ey = at[0] + d * math.cos(math.radians(angle)), at[1] + d * math.sin(math.radians(angle))
    # The shadow's alpha from the green channel: white, and the tint at 80 %.
    alpha = (255 - frame[:, :, 1]) / (255 * 0.8)
    x0, x1 = int(ex - 30 - border - 8), int(ex + 30 + border + 8)
    y0, y1 = int(ey - 20 - border - 8), int(ey + 20 + border + 8)
    region = alpha[y0:y1, x0:x1]
    ys, xs = np.mgrid[y0:y1, x0:x1]
    total = region.sum()
    cx, cy = (region * xs).sum() / total + 0.5, (region * ys).sum() / total + 0.5
    check(abs(cx - ex) < 0.6 and abs(cy - ey) < 0.6,
          "%s: shadow centre %.2f,%.2f, expected %.2f,%.2f" % (name, cx, cy, ex, ey))
    # Nothing beyond the mask's border (one pixel for sampling).
    reach = border + 1.5
    outside = (np.abs(xs + 0.5 - ex) > 30 + reach) | (np.abs(ys + 0.5 - ey) > 20 + reach)
    check(region[outside].max(initial=0) < 0.02,
          "%s: shadow beyond %.1f px of its shape: alpha %.3f" % (name, reach, region[outside].max(initial=0)))
    # The edge ramp along the centre row: from 90 % to 10 % over about the
    # radius, not a hard edge and not wider than the border.
    row = alpha[int(ey), int(ex):x1]
    inner = next(i for i, a in enumerate(row) if a < 0.9)
    outer = next(i for i, a in enumerate(row) if a < 0.1)
    check(0.5 * radius <= outer - inner <= border,
          "%s: edge ramp %d px for a radius of %.1f px" % (name, outer - inner, radius))
    # The core: the colour over white at 80 %.
    core = frame[int(ey - 20 + border + 1):int(ey + 20 - border - 1), int(ex - 30 + border + 1):int(ex + 30 - border - 1)]
    want = np.array([255 * 0.2 + c * 0.8 for c in colour])
    worst = np.abs(core.reshape(-1, 3) - want).max()
    check(core.size > 0 and worst <= 3, "%s: core colour off by %.1f (want %s)" % (name, worst, want))
    # The object itself covers its own place.
    inside = frame[at[1] - 15:at[1] + 15, at[0] - 25:at[0] + 25].reshape(-1, 3)
    own = np.array([128, 128, 128]) if name == "box" else np.array([0, 160, 0])
    check(np.abs(inside - own).max() <= 3, "%s: the object is not drawn over its place" % name)

finish()
