#!/usr/bin/python3
"""The show's frame at a show time, as slide-render --frame draws it, against
ImageMagick models.

slide_render_frame_test.py SLIDE-RENDER EXAMPLE_DIR

Shows of two 512 x 288 slides are written here, each slide's background a
full-frame gradient picture made by ImageMagick (a size whose mipmaps halve
evenly):
  - inside a slide the frame equals `convert P -resize FWxFH!` placed in the
    slide frame of the view (fit mode; several views, wider, taller, smaller
    and larger than the design) within 2 levels, and everything outside the
    frame is exactly the show's margin colour;
  - a dissolve begins as the outgoing slide, is half of each half-way and
    ends as the incoming one; a cut (a transition with a length but no
    enabled variant) keeps the outgoing slide through the overlap;
  - a custom transition (one the show defines by a slide of its own, whose
    two buffer pictures stand for the outgoing and the incoming slide)
    begins as the outgoing slide and ends as the incoming one; in between
    it is the push its key frames describe: the incoming slide comes down
    from above while the outgoing one leaves downwards, both moved by the
    same share of the frame's height as the transition has run of its
    length (the effect slide's own time line, twice as long, is run at
    that share), nothing of them in the margins; covering a view, the
    parts of the slides beyond the view come in as well;
  - --cover fills the view: no margin, the frame cropped from the picture
    resized to cover it;
  - --icc PROFILE is the player's "-icc PROFILE": a show that manages colours
    shows its sRGB picture mapped into that profile (as transicc maps it,
    within the player's slack), in the frame and in a slide alone; without
    it, and with "auto" (no display here: sRGB), unchanged;
  - bad command lines exit 1, a missing show 2, an unwritable PNG 5;
  - the example show at a few times and sizes: no failure, frames with
    content.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, run  # noqa: E402

RENDER = os.path.abspath(sys.argv[1])
EXAMPLE = os.path.abspath(sys.argv[2])
DW, DH = 512, 288
MARGIN = (0x30, 0x60, 0x90)


def rgb(path):
    w, h, data = pixels(path)
    return np.frombuffer(data, np.uint8).reshape(h, w, 3).astype(np.int32)


def magick(*args):
    subprocess.run(["convert", *args], check=True, timeout=60)


def document(second, library="", sections=""):
    """Slide 1 (0..4000) shows A.png, slide 2 (4000..8000) B.png, entered
    through the transition second; library: effects of the show's own,
    sections: further sections."""
    return ("[Main]\nopt_scr_width=%d\nopt_scr_height=%d\nopt_scr_hidercolor=%d\n%s"
            "[Times]\nopt_slidescount=2\nopt_synchpos1=4000\nopt_synchpos2=8000\n"
            "[Slide1]\nbstyle=2\nbfn=A.png\nbsize=100\nobject TheEffect:AnEffect\nref=quick\nend\n"
            "[Slide2]\nbstyle=2\nbfn=B.png\nbsize=100\nobject TheEffect:AnEffect\n%send\n%s"
            % (DW, DH, (MARGIN[0] << 16) | (MARGIN[1] << 8) | MARGIN[2], library, second, sections))


def buffer_image(name, which, top_from, top_to):
    """An effect-buffer picture (1 the outgoing slide, 2 the incoming one)
    filling the effect slide, its top moving from top_from to top_to
    (percent of half the height) between the effect slide's start and end."""
    return ("object %s:Image\nGUID={%s}\nReplaceWithEffectBuffer=%d\nFitMode=PlaceInto\nAntialiased=0\n"
            "object KeyPoint1:KeyPoint\nTime=0\nPosition=0,%d\nend\n"
            "object KeyPoint2:KeyPoint\nOrigin=SlideEnd\nPosition=0,%d\nend\nend\n"
            % (name, name, which, top_from, top_to))


# A custom transition "down": a push downwards drawn by an effect slide of
# the default length (2000 ms) while the transition lasts 1000 ms.
CUSTOM = document("ref=down\ntime=1000\n", "object TheEffect:AnEffect\nobject down:custom\nchecked=1\nend\nend\n",
                  "[effect_down]\nobject Container:Root\n" + buffer_image("Out", 1, 0, 200)
                  + buffer_image("In", 2, -200, 0) + "end\n")


def half_even(x):
    return int(np.rint(x))


def fit_frame(vw, vh, fill=False):
    """(left, top, width, height) of the slide frame in a view: the design
    aspect fitted into (or covering) the view, an odd side smaller than the
    view made even, centred with halves rounded to even."""
    aspect = DW / DH
    box = (vh * aspect, float(vh))
    fx, fy = vw / box[0], vh / box[1]
    f = max(fx, fy) if fill else min(fx, fy)
    w, h = half_even(box[0] * f), half_even(box[1] * f)
    if w % 2 and w < vw:
        w += 1
    if h % 2 and h < vh:
        h += 1
    return half_even(vw / 2 - w / 2), half_even(vh / 2 - h / 2), w, h


def frame(tmp, show, ms, name, *extra):
    out = os.path.join(tmp, name + ".png")
    r = run([RENDER, show, "--frame", str(ms), out, *extra])
    check(r.returncode == 0, "%s: exit %d: %s" % (name, r.returncode, r.stderr.decode(errors="replace")[-400:]))
    return rgb(out) if r.returncode == 0 else None


def model(tmp, picture, w, h):
    out = os.path.join(tmp, "model-%s-%dx%d.png" % (os.path.basename(picture), w, h))
    if not os.path.exists(out):
        magick(picture, "-resize", "%dx%d!" % (w, h), out)
    return rgb(out)


def expect_slide(tmp, got, picture, vw, vh, what, fill=False, tolerance=2):
    """got equals picture resized into the frame (within tolerance, up to
    the frame's edge), margins exactly MARGIN."""
    if got is None:
        return
    check(got.shape == (vh, vw, 3), "%s: size %s" % (what, got.shape))
    if got.shape != (vh, vw, 3):
        return
    left, top, w, h = fit_frame(vw, vh, fill)
    want = model(tmp, picture, w, h)
    # The part of the frame inside the view.
    x0, y0, x1, y1 = max(left, 0), max(top, 0), min(left + w, vw), min(top + h, vh)
    inside = np.zeros((vh, vw), bool)
    inside[y0:y1, x0:x1] = True
    outside = got[~inside]
    bad = int((outside != np.array(MARGIN)).any(axis=1).sum())
    check(bad == 0, "%s: %d margin pixels not the margin colour (frame %s)" % (what, bad, (left, top, w, h)))
    region = got[y0:y1, x0:x1]
    ref = want[y0 - top:y1 - top, x0 - left:x1 - left]
    diff = np.abs(region - ref).max()
    check(diff <= tolerance, "%s: the frame differs from the resized picture by up to %d levels" % (what, diff))


with tempfile.TemporaryDirectory() as tmp:
    a, b = os.path.join(tmp, "A.png"), os.path.join(tmp, "B.png")
    magick("-size", "%dx%d" % (DW, DH), "gradient:#ff0000-#0000ff", "(", "-size", "%dx%d" % (DH, DW),
           "gradient:#000000-#00ff00", "-rotate", "90", ")", "-compose", "plus", "-composite", a)
    magick("-size", "%dx%d" % (DW, DH), "gradient:#00ffff-#202000", "(", "-size", "%dx%d" % (DH, DW),
           "gradient:#ff0000-#000000", "-rotate", "-90", ")", "-compose", "plus", "-composite", b)
    fade = os.path.join(tmp, "fade.vek")
    with open(fade, "w") as f:
        f.write(document("ref=dissolve\ntime=1000\n"))
    cut = os.path.join(tmp, "cut.vek")
    with open(cut, "w") as f:
        f.write(document("ref=dissolve\nchecked=0\ntime=1000\n"))
    custom = os.path.join(tmp, "custom.vek")
    with open(custom, "w") as f:
        f.write(CUSTOM)

    # Inside a slide: the picture resized into the frame, margins exact.
    views = [
        (None, "the design size"),
        ((640, 480), "a taller view: bars above and below"),
        ((1000, 400), "a wider view: bars left and right, an odd frame width made even"),
        ((256, 256), "smaller than the design"),
        ((1024, 576), "twice the design"),
    ]
    for size, what in views:
        vw, vh = size or (DW, DH)
        extra = ["--size", "%dx%d" % size] if size else []
        got = frame(tmp, fade, 2000, "alone-%dx%d" % (vw, vh), *extra)
        expect_slide(tmp, got, a, vw, vh, "slide 1 at 2000 ms, " + what)
        got = frame(tmp, fade, 7000, "second-%dx%d" % (vw, vh), *extra)
        expect_slide(tmp, got, b, vw, vh, "slide 2 at 7000 ms, " + what)

    # A dissolve from 4000 to 5000 ms; a cut with the same overlap.
    vw, vh = 640, 480
    _, _, fw, fh = fit_frame(vw, vh)
    steps = [
        (fade, 4000, "A", "the dissolve begins as the outgoing slide"),
        (fade, 5000, "B", "the dissolve ends as the incoming slide"),
        (fade, 6000, "B", "after the dissolve"),
        (cut, 4000, "A", "a cut at the overlap's start"),
        (cut, 4500, "A", "a cut keeps the outgoing slide through the overlap"),
        (cut, 5000, "A", "a cut at the overlap's end"),
        (cut, 5001, "B", "a cut after the overlap"),
        (custom, 4000, "A", "a custom transition begins as the outgoing slide"),
        (custom, 5000, "B", "a custom transition ends as the incoming slide"),
        (custom, 5001, "B", "after a custom transition"),
    ]
    for show, ms, which, what in steps:
        got = frame(tmp, show, ms, "%s-%d" % (os.path.basename(show), ms), "--size", "%dx%d" % (vw, vh))
        expect_slide(tmp, got, a if which == "A" else b, vw, vh, "%s (%d ms)" % (what, ms))
    got = frame(tmp, fade, 4500, "fade-half", "--size", "%dx%d" % (vw, vh))
    if got is not None:
        left, top, _, _ = fit_frame(vw, vh)
        half = (model(tmp, a, fw, fh) + model(tmp, b, fw, fh)) / 2
        region = got[top:top + fh, left:left + fw]
        diff = np.abs(region - half).max()
        check(diff <= 3, "half-way through the dissolve differs from half of each by up to %.1f levels" % diff)

    # The custom push part way: the last s rows of the incoming slide above
    # the first fh - s rows of the outgoing one, s the run share of fh
    # (times where it is a whole number of rows); fitted, margins exact;
    # covering a square view, the slides' parts beyond the view's sides
    # still in their textures, the view cut from the push.
    for cvw, cvh, cover in ((vw, vh, False), (400, 400, True)):
        left, top, cfw, cfh = fit_frame(cvw, cvh, cover)
        x0, y0, x1, y1 = max(left, 0), max(top, 0), min(left + cfw, cvw), min(top + cfh, cvh)
        for ms in (4250, 4500, 4750):
            what = "the custom transition at %d ms in %dx%d%s" % (ms, cvw, cvh, " covered" if cover else "")
            got = frame(tmp, custom, ms, "custom-%d-%d" % (ms, cvw), "--size", "%dx%d" % (cvw, cvh),
                        *(["--cover"] if cover else []))
            if got is None:
                continue
            s = (ms - 4000) * cfh // 1000
            push = np.concatenate([model(tmp, b, cfw, cfh)[cfh - s:], model(tmp, a, cfw, cfh)[:cfh - s]])
            diff = np.abs(got[y0:y1, x0:x1] - push[y0 - top:y1 - top, x0 - left:x1 - left]).max()
            check(diff <= 2, "%s differs from the push by up to %d levels" % (what, diff))
            inside = np.zeros((cvh, cvw), bool)
            inside[y0:y1, x0:x1] = True
            bad = int((got[~inside] != np.array(MARGIN)).any(axis=1).sum())
            check(bad == 0, "%s: %d margin pixels not the margin colour" % (what, bad))

    # --cover: the frame covers the view, no margins.
    for size in [(640, 480), (1000, 400), (400, 400)]:
        got = frame(tmp, fade, 2000, "cover-%dx%d" % size, "--size", "%dx%d" % size, "--cover")
        expect_slide(tmp, got, a, size[0], size[1], "--cover in %dx%d" % size, fill=True)
    got = frame(tmp, fade, 2000, "cover-design", "--cover")
    expect_slide(tmp, got, a, DW, DH, "--cover at the design size", fill=True)

    # --icc as the player's "-icc".
    from iccfixture import managed_show, worst
    iw, ih = 320, 180
    icc = os.path.join(tmp, "icc")
    os.makedirs(icc)
    managed, plain, mapped, display = managed_show(icc, iw, ih)
    for what, args, want in (("a frame", ["--frame", "1000"], plain),
                             ("a frame, --icc FILE", ["--frame", "1000", "--icc", display], mapped),
                             ("a frame, --icc auto", ["--frame", "1000", "--icc", "auto"], plain),
                             ("a slide, --icc FILE", ["0", "1000", "--icc", display], mapped)):
        out = os.path.join(icc, "out.png")
        args = args[:2] + [out] + args[2:]
        r = run([RENDER, managed, *args])
        check(r.returncode == 0, "%s: exit %d %s" % (what, r.returncode, r.stderr[-300:]))
        if r.returncode == 0:
            d = worst(pixels(out), want, (iw, ih))
            check(d == 0, "%s: the picture differs from the one wanted by %s over the slack" % (what, d))

    # Failures and their exit codes.
    out = os.path.join(tmp, "x.png")
    failures = [
        ([fade, "--frame"], 1, "no time"),
        ([fade, "--frame", "abc", out], 1, "a time that is no number"),
        ([fade, "--frame", "nan", out], 1, "a time that is not finite"),
        ([fade, "--frame", "100", out, "--size", "0x10"], 1, "an empty view"),
        ([fade, "--frame", "100", out, "--size", "640"], 1, "a size without height"),
        ([fade, "--frame", "100", out, "--size"], 1, "--size without a size"),
        ([fade, "--frame", "100", out, "--cover", "--cover"], 1, "--cover twice"),
        ([fade, "--frame", "100", out, "--zoom"], 1, "an unknown option"),
        ([os.path.join(tmp, "none.vek"), "--frame", "100", out], 2, "a missing show"),
        ([fade, "--frame", "100", os.path.join(tmp, "no", "such", "x.png")], 5, "an unwritable PNG"),
    ]
    for args, code, what in failures:
        r = run([RENDER, *args])
        check(r.returncode == code, "%s: exit %d, not %d" % (what, r.returncode, code))
    empty = os.path.join(tmp, "empty.vek")
    with open(empty, "w") as f:
        f.write("[Main]\nopt_scr_width=64\nopt_scr_height=36\n[Times]\nopt_slidescount=0\n")
    r = run([RENDER, empty, "--frame", "0", out])
    check(r.returncode == 2, "a show without slides: exit %d, not 2" % r.returncode)

    # The example show: every slide and a transition, fitted and covering.
    folder = os.path.join(tmp, "first-show")
    shutil.copytree(EXAMPLE, folder)
    subprocess.run([os.path.join(folder, "make-media.sh"), folder], check=True, timeout=120,
                   capture_output=True)
    show = os.path.join(folder, "Project.vek")
    for ms, extra in [(0, []), (2500, []), (5300, []), (8000, ["--size", "640x480"]), (12500, []),
                      (17000, ["--size", "1280x720", "--cover"]), (19900, []), (23000, [])]:
        got = frame(tmp, show, ms, "first-%d" % ms, *extra)
        if got is not None:
            check(got.std() > 10, "the example at %d ms is blank (deviation %.1f)" % (ms, got.std()))

finish()
