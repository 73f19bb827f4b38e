#!/usr/bin/python3
"""slide-render and show-dump's object trees end to end.

slide_render_test.py SLIDE-RENDER SHOW-DUMP SHOW-PACK

A small show (a gradient box, a framed picture, a GIF atlas and a masked
view port over a solid background; pictures made by ImageMagick) is
rendered from its folder and from a container and compared with an
ImageMagick composition of the same pictures, probes away from the edges;
show-dump prints its trees with values and placements, a text's lines after
macros and a button's width from a preset style in the show folder (from
the folder and from the container); bad shows and arguments exit non-zero.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, read_pnm, run  # noqa: E402

RENDER, DUMP, PACK = sys.argv[1], sys.argv[2], sys.argv[3]


DOC = """[Main]
opt_scr_width=160
opt_scr_height=120
opt_bstyle=1
opt_bcolor=$203040
[Times]
opt_slidescount=3
opt_synchpos1=5000
opt_synchpos2=6000
opt_synchpos3=7000
[Slide1]
object Container:Root
object Grad:Box
GUID={1}
Size=60,40
FillMode=HGradient
Color1=#FF0000
Color2=#0000FF
PosMode=Absolute
object k:KeyPoint
Time=0
Position=-40,-30
ScaleX=37.5
ScaleY=37.5
end
end
object Pic:Image
GUID={2}
ImageName=pic.png
EnableBorder=1
BorderWidth=10
BorderColor=#FFFFFF
Filtering=Nearest
PosMode=Absolute
object k:KeyPoint
Time=0
Position=40,-30
ScaleX=30
ScaleY=30
end
end
object Anim:AniImage
GUID={3}
ImageName=anim.gif
AnimEnable=1
AnimColumns=2
AnimRows=1
AnimCount=2
AnimInterval=100
PosMode=Absolute
object k:KeyPoint
Time=0
Position=-40,30
ScaleX=16.666666
ScaleY=16.666666
end
end
object Port:Viewport
GUID={4}
Size=60,40
PosMode=Absolute
object k:KeyPoint
Time=0
Position=40,30
ScaleX=37.5
ScaleY=37.5
end
object Stencil:MaskStencil
GUID={5}
object Fade:Box
GUID={6}
Size=60,40
FillMode=HGradient
Color1=#FFFFFF
Color2=#000000
end
end
object Content:MaskContent
GUID={7}
object Fill:Box
GUID={8}
Size=60,40
Color1=#00FF00
end
end
end
end
[Slide2]
object Container:Root
object NoGuid:Box
Size=10,10
end
end
[Slide3]
object Container:Root
object Counter:Text
GUID={9}
Text="Slide <%SlideIndex%> of <%SlidesCount%>\\na "quoted" \\\\ word"
object k:KeyPoint
Time=0
ScaleX=20
ScaleY=20
end
end
object Go:Button
GUID={10}
Theme=Glass
object k:KeyPoint
Time=0
ScaleX=20
ScaleY=20
end
object Caption:Text
GUID={11}
Text="Go <%SlideIndex%>\\nnot shown"
object k:KeyPoint
Time=0
ScaleX=80
ScaleY=80
end
end
end
object Wide:Button
GUID={12}
Theme=Glass
BtnMinWidth=600
object k:KeyPoint
Time=0
ScaleX=20
ScaleY=20
end
object Caption:Text
GUID={13}
Text="Go"
object k:KeyPoint
Time=0
ScaleX=80
ScaleY=80
end
end
end
end
"""

# A preset button style: 30 x 40 pictures cut into 10-pixel borders, the
# caption's margin 20 % of the height, no minimum width.
STYLE = "".join(
    "[%s]\n" % state + "".join("%s=%s,%s\n" % (key, picture, rect) for key, rect in (
        ("LeftTop", "0,0,10,10"), ("Top", "10,0,20,10"), ("RightTop", "20,0,30,10"), ("Left", "0,10,10,30"),
        ("Center", "10,10,20,30"), ("Right", "20,10,30,30"), ("LeftBottom", "0,30,10,40"),
        ("Bottom", "10,30,20,40"), ("RightBottom", "20,30,30,40")))
    for state, picture in (("NormalState", "n.png"), ("HoverState", "h.png"), ("ClickState", "c.png"))
) + "[TextParams]\nColor=10,20,30\nBtnOffset=20\nBtnMinWidth=0\n"

PROBES = [("background", 2, 60, 80, 66), ("gradient box", 13, 13, 66, 46), ("border", 98, 13, 99, 46),
          ("picture", 103, 18, 136, 41), ("atlas frame 1", 33, 83, 46, 96),
          ("masked view port", 93, 73, 146, 106)]


def compare(got, want, label):
    gw, gh, g = got
    ww, wh, w = want
    check((gw, gh) == (160, 120) == (ww, wh), label + ": size %dx%d" % (gw, gh))
    if (gw, gh) != (ww, wh):
        return
    for what, x0, y0, x1, y1 in PROBES:
        worst = 0
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                i = (y * gw + x) * 3
                worst = max(worst, max(abs(g[i + c] - w[i + c]) for c in range(3)))
        check(worst <= 3, "%s: %s differs by %d" % (label, what, worst))


with tempfile.TemporaryDirectory() as tmp:
    show = os.path.join(tmp, "show")
    os.mkdir(show)
    subprocess.run(["convert", "-size", "40x30", "gradient:yellow-blue", "-write", os.path.join(show, "pic.png"),
                    "+delete", "-delay", "10", "-size", "20x20", "xc:red", "xc:lime", "-loop", "0",
                    os.path.join(show, "anim.gif")], check=True, timeout=60)
    want = os.path.join(tmp, "want.ppm")
    subprocess.run(["convert", "-size", "160x120", "xc:#203040",
                    "(", "-size", "40x60", "gradient:red-blue", "-rotate", "-90", ")", "-geometry", "+10+10",
                    "-composite", "(", os.path.join(show, "pic.png"), "-bordercolor", "white", "-border", "3", ")",
                    "-geometry", "+97+12", "-composite", "(", "-size", "20x20", "xc:lime", ")", "-geometry",
                    "+30+80", "-composite", "(", "-size", "60x40", "xc:lime", "(", "-size", "40x60",
                    "gradient:white-black", "-rotate", "-90", ")", "-alpha", "off", "-compose", "copy_opacity",
                    "-composite", ")", "-compose", "over", "-geometry", "+90+70", "-composite", "-depth", "8", want],
                   check=True, timeout=60)
    vek = os.path.join(show, "Project.vek")
    open(vek, "w").write(DOC)
    os.mkdir(os.path.join(show, "Glass"))
    open(os.path.join(show, "Glass", "btn.ini"), "w").write(STYLE)
    subprocess.run(["convert", "-size", "30x40", "xc:red", "-write", os.path.join(show, "Glass", "n.png"), "+delete",
                    "xc:lime", "-write", os.path.join(show, "Glass", "h.png"), "+delete", "xc:blue",
                    os.path.join(show, "Glass", "c.png")], check=True, timeout=60)

    # From the folder, at 150 ms into the slide: the atlas shows frame 1.
    out = os.path.join(tmp, "out.png")
    r = run([RENDER, vek, "0", "150", out])
    check(r.returncode == 0, "render from the folder: %d %s" % (r.returncode, r.stderr))
    check(not r.stderr, "render from the folder: no trace lines without --log: %r" % r.stderr[-400:])
    if r.returncode == 0:
        compare(pixels(out), read_pnm(want), "folder")

    # The same show packed into a container.
    packed = os.path.join(tmp, "show.bin")
    r = run([PACK, show, packed])
    check(r.returncode == 0, "show-pack: %s" % r.stderr)
    out2 = os.path.join(tmp, "out2.png")
    r = run([RENDER, packed, "0", "150", out2])
    check(r.returncode == 0, "render from the container: %d %s" % (r.returncode, r.stderr))
    if r.returncode == 0:
        compare(pixels(out2), read_pnm(want), "container")

    # The trees: values, placements and kind settings.
    r = run([DUMP, vek, "--slide", "0", "--at", "150"])
    text = r.stdout.decode()
    check(r.returncode == 0, "show-dump tree: %d" % r.returncode)
    expect = [
        r'^show design=160x120 slides=3$',
        # Without colour management the second colour stays as stored.
        r'^slide 0 "Slide1" start=0 stop=5000 background=0 colors=203040,000000',
        r'^  Box "Grad" guid=\{1\}$',
        # The player's slide frame scales by 1 within a float's rounding.
        r'^    size=\(60, 40\) visible=1 anchor=\(40, 30(\.0000\d)?, 0\) u=\(1, 0, 0\) v=\(0, (1|0\.9999999), 0\) '
        r'w=\(0, 0, (1|0\.9999999)\) origin=\(-30, -20\)$',
        r'^    fill=1 colors=FFFF0000,FF0000FF$',
        r'^  Image "Pic" guid=\{2\}$',
        r'^    size=\(46, 36\) visible=1 anchor=\(120, 30(\.0000\d)?, 0\)',
        r'^    image="pic.png" asked="pic.png" loaded=40x30 content=\(0, 0, 40, 30\) border=3 frame=0$',
        r'^    image="anim.gif" asked="anim.gif\|framesatlas" loaded=40x20 .* frame=1$',
        r'^  ViewPort "Port" guid=\{4\}$',
        r'^    MaskStencil "Stencil" guid=\{5\}$',
        r'^      Box "Fade" guid=\{6\}$',
        r'^    mask=0 displacement=12$',
    ]
    for pattern in expect:
        check(re.search(pattern, text, re.M), "show-dump tree lacks " + pattern)
    r = run([DUMP, vek, "--slide", "0", "--at", "5000"])
    check(r.returncode == 0 and "visible=1" in r.stdout.decode(), "show-dump at the slide's end")

    # Texts print their lines after macros (quotes and backslashes escaped),
    # buttons their style, width and caption; the same from the container.
    for label, source in (("folder", vek), ("container", packed)):
        r = run([DUMP, source, "--slide", "2"])
        text = r.stdout.decode()
        check(r.returncode == 0, "show-dump of the texts from the %s: %d %s" % (label, r.returncode, r.stderr))
        expect = [
            r'^slide 2 "Slide3" ',
            r'^  Text "Counter" guid=\{9\}\n(    .*\n){2}    text font="Arial" .* lines=2\n'
            r'    line "Slide 3 of 3"\n    line "a \\"quoted\\" \\\\ word"$',
            r'^  Button "Go" guid=\{10\}$',
            r'^    Text "Caption" guid=\{11\}\n(      .*\n){3}      line "Go 3"$',
            r'^    button theme="Glass" width=240 height=40 state=0 loaded=240x40 min=600 .* caption="Go"$',
        ]
        for pattern in expect:
            check(re.search(pattern, text, re.M), "show-dump from the %s lacks %s" % (label, pattern))
        # A caption keeps its first line only; the width follows its measured
        # size: height + (height - margin) x width / height of the text.
        m = re.search(r'^    button theme="Glass" width=(\d+) height=40 state=0 loaded=(\d+)x40 min=0 offset=100 '
                      r'margin=20 caption="Go 3"\n.*\n.*\n.*\n      text .* size=\(([\d.]+), ([\d.]+)\) .*lines=1$',
                      text, re.M)
        check(m is not None, "show-dump from the %s: the caption's button" % label)
        if m:
            width, loaded, w, h = int(m.group(1)), int(m.group(2)), float(m.group(3)), float(m.group(4))
            check(abs(width - (40 + 32 * w / h)) <= 0.5 + 1e-3 and loaded == width,
                  "%s: button width %d (picture %d) for a caption of %g x %g" % (label, width, loaded, w, h))

    # Bad shows and arguments.
    open(os.path.join(tmp, "nomain.vek"), "w").write("[Times]\nopt_slidescount=1\n")
    open(os.path.join(tmp, "junk.bin"), "wb").write(b"\x00" * 100 + b".dne")
    bad = [
        ([RENDER, vek, "1", "0", out], "a child without GUID fails its slide"),
        ([RENDER, vek, "7", "0", out], "a slide beyond the count"),
        ([RENDER, os.path.join(tmp, "none.vek"), "0", "0", out], "a missing show"),
        ([RENDER, os.path.join(tmp, "nomain.vek"), "0", "0", out], "a document without Main"),
        ([RENDER, os.path.join(tmp, "junk.bin"), "0", "0", out], "a broken container"),
        ([RENDER, vek, "0", "0", os.path.join(tmp, "no", "such", "dir.png")], "an unwritable output"),
        ([RENDER, vek, "-1", "0", out], "a negative slide"),
        ([RENDER, vek, "0", "nan", out], "a time that is not a number"),
        ([RENDER, vek, "0"], "too few arguments"),
        ([DUMP, vek, "--slide", "1"], "show-dump of a slide without GUIDs"),
        ([DUMP, vek, "--slide", "9"], "show-dump of a missing slide"),
        ([DUMP, os.path.join(tmp, "nomain.vek")], "show-dump of a document without Main"),
        ([DUMP, vek, "--at", "x"], "show-dump with a bad time"),
    ]
    for args, what in bad:
        r = run(args)
        check(r.returncode != 0 and r.returncode > 0, what + ": exit %d" % r.returncode)
    # Nothing was written beside the show.
    check(sorted(os.listdir(show)) == ["Glass", "Project.vek", "anim.gif", "pic.png"], "the show folder changed")

finish()
