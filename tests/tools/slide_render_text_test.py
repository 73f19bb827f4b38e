#!/usr/bin/python3
"""slide-render of a text revealed glyph by glyph and of a preset button.

slide_render_text_test.py SLIDE-RENDER

A 320 x 240 show on black: "Hello" in white with a blue drop shadow, its
glyphs revealed one after another over the first half of its key-time span
(0 to 4000 ms), and a button of a preset style (uniform red pictures) whose
smallest width is 600 % of its 40-pixel height, so its picture is 240 x 40.
At the end of the reveal the text's ink matches hb-view's rendering of the
same word in the same font (ink IoU at least 0.9 once both are cropped to
their ink and brought to one size), and each glyph's shadow lies below and
to the right of it. At 0 ms nothing of the text is drawn; at 1000 ms only
the first glyphs are, at the places they have at the end. The button is
drawn as a red rectangle of 240 x 40 scaled to 30 pixels high: 180 x 30
around its anchor (160, 190).
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, run  # noqa: E402

RENDER = sys.argv[1]


def on_black(png, extra=()):
    """The picture's pixels over black."""
    return pixels(png, options=[*extra, "-background", "black", "-alpha", "remove", "-alpha", "off"])


DOC = """[Main]
opt_scr_width=320
opt_scr_height=240
opt_bstyle=1
opt_bcolor=$000000
[Times]
opt_slidescount=1
opt_synchpos1=10000
[Slide1]
object Container:Root
object Word:Text
GUID={1}
Text="Hello"
FontName=Liberation Sans
TextColor=255,255,255
ShadowEnable=1
ShadowColor=#0000FF
ShadowOpacity=100
ShadowDistance=4
ShadowAngle=45
TextTransform=1
TextParams={mod:1,in:{ord:1,dur:50,glstl:"Fade",gl:{g1:{dir:0,time:100}}}}
PosMode=Absolute
object k:KeyPoint
Time=0
Position=0,-55
ScaleX=45
ScaleY=45
end
object k:KeyPoint
Time=4000
Position=0,-55
ScaleX=45
ScaleY=45
end
end
object Go:Button
GUID={2}
Theme=Glass
BtnMinWidth=600
PosMode=Absolute
object k:KeyPoint
Time=0
Position=0,70
ScaleX=12.5
ScaleY=12.5
end
object Caption:Text
GUID={3}
Text="Go"
object k:KeyPoint
Time=0
ScaleX=40
ScaleY=40
end
end
end
end
"""

STYLE = "".join(
    "[%s]\n" % state + "".join("%s=%s,%s\n" % (key, picture, rect) for key, rect in (
        ("LeftTop", "0,0,10,10"), ("Top", "10,0,20,10"), ("RightTop", "20,0,30,10"), ("Left", "0,10,10,30"),
        ("Center", "10,10,20,30"), ("Right", "20,10,30,30"), ("LeftBottom", "0,30,10,40"),
        ("Bottom", "10,30,20,40"), ("RightBottom", "20,30,30,40")))
    for state, picture in (("NormalState", "n.png"), ("HoverState", "n.png"), ("ClickState", "n.png"))
) + "[TextParams]\nColor=255,255,0\nBtnOffset=20\nBtnMinWidth=0\n"

TEXT_ROWS = range(0, 140)  # the text's part of the slide; the button is below


def masks(img):
    """The white ink and the blue shadow of the text's rows, as sets of (x, y)."""
    w, h, px = img
    ink, shadow = set(), set()
    for y in TEXT_ROWS:
        for x in range(w):
            i = (y * w + x) * 3
            r, g, b = px[i], px[i + 1], px[i + 2]
            if r > 127 and g > 127 and b > 127:
                ink.add((x, y))
            elif b > 64 and r < 64 and g < 64:
                shadow.add((x, y))
    return ink, shadow


def bbox(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return min(xs), min(ys), max(xs), max(ys)


def mean(points):
    return (sum(p[0] for p in points) / len(points), sum(p[1] for p in points) / len(points))


def ink_of(img, threshold=127):
    w, h, px = img
    return {(x, y) for y in range(h) for x in range(w) if px[(y * w + x) * 3] > threshold}


with tempfile.TemporaryDirectory() as tmp:
    show = os.path.join(tmp, "show")
    os.makedirs(os.path.join(show, "Glass"))
    vek = os.path.join(show, "Project.vek")
    open(vek, "w").write(DOC)
    open(os.path.join(show, "Glass", "btn.ini"), "w").write(STYLE)
    subprocess.run(["convert", "-size", "30x40", "xc:red", os.path.join(show, "Glass", "n.png")], check=True,
                   timeout=60)

    shots = {}
    for ms in (0, 1000, 4000):
        png = os.path.join(tmp, "at%d.png" % ms)
        r = run([RENDER, vek, "0", str(ms), png])
        check(r.returncode == 0, "render at %d ms: %d %s" % (ms, r.returncode, r.stderr))
        if r.returncode != 0:
            continue
        shots[ms] = on_black(png)

    if 4000 in shots:
        ink, shadow = masks(shots[4000])
        check(len(ink) > 500, "the text at 4000 ms: %d ink pixels" % len(ink))
        if len(ink) > 500:
            # hb-view's rendering of the same word, cropped to its ink and
            # scaled to the size of ours.
            font = run(["fc-match", "-f", "%{file}", "Liberation Sans"]).stdout.decode().strip()
            hb = os.path.join(tmp, "hb.png")
            r = run(["hb-view", "--font-file=" + font, "--font-size=200", "--margin=20", "--background=000000",
                     "--foreground=FFFFFF", "--output-format=png", "-o", hb, "Hello"])
            check(r.returncode == 0, "hb-view: %s" % r.stderr)
            x0, y0, x1, y1 = bbox(ink)
            w, h = x1 - x0 + 1, y1 - y0 + 1
            want = ink_of(on_black(hb, ["-colorspace", "gray", "-threshold", "50%", "-trim", "+repage", "-filter",
                                        "Triangle", "-resize", "%dx%d!" % (w, h)]))
            got = {(x - x0, y - y0) for x, y in ink}
            iou = len(want & got) / max(len(want | got), 1)
            print("text ink against hb-view: IoU %.3f" % iou)
            check(iou >= 0.9, "text ink against hb-view: IoU %.3f" % iou)
            # The shadow lies below and to the right of the glyphs.
            check(len(shadow) > 200, "the glyphs' shadows: %d pixels" % len(shadow))
            if shadow:
                (ix, iy), (sx, sy) = mean(ink), mean(shadow)
                check(sx > ix + 1 and sy > iy + 1, "shadow centre (%.1f, %.1f), ink (%.1f, %.1f)" % (sx, sy, ix, iy))

    if 0 in shots:
        ink, shadow = masks(shots[0])
        check(not ink and not shadow, "at 0 ms no glyph is shown: %d ink, %d shadow" % (len(ink), len(shadow)))

    if 1000 in shots and 4000 in shots:
        early, early_shadow = masks(shots[1000])
        late, late_shadow = masks(shots[4000])
        check(0.15 * len(late) < len(early) < 0.85 * len(late),
              "at 1000 ms %d of %d ink pixels are shown" % (len(early), len(late)))
        if early and late:
            # The first glyphs, in their final places; the last ones missing.
            inside = len(early & late) / len(early)
            check(inside >= 0.95, "glyphs at 1000 ms off their final places: %.3f inside" % inside)
            check(bbox(early)[0] == bbox(late)[0] and bbox(early)[2] < bbox(late)[2] - 20,
                  "the shown glyphs at 1000 ms: %s, all: %s" % (bbox(early), bbox(late)))
            if early_shadow:
                check(bbox(early_shadow)[2] < bbox(late_shadow)[2] - 20, "shadows of hidden glyphs are drawn")

    # The button: a red rectangle of 180 x 30 around (160, 190).
    for ms, img in shots.items():
        w, h, px = img
        red = [(x, y) for y in range(h) for x in range(w)
               if px[(y * w + x) * 3] > 200 and px[(y * w + x) * 3 + 1] < 60 and px[(y * w + x) * 3 + 2] < 60]
        check(len(red) > 1000, "the button at %d ms: %d red pixels" % (ms, len(red)))
        if red:
            x0, y0, x1, y1 = bbox(red)
            check(abs(x0 - 70) <= 1 and abs(x1 - 249) <= 1 and abs(y0 - 175) <= 1 and abs(y1 - 204) <= 1,
                  "the button at %d ms covers %s, wanted (70, 175, 249, 204)" % (ms, (x0, y0, x1, y1)))
            # Its inside is red but for the caption.
            inside = sum(1 for x, y in red if 73 <= x <= 246 and 178 <= y <= 201)
            check(inside >= 0.8 * 174 * 24, "the button's inside at %d ms: %d red pixels" % (ms, inside))

finish()
