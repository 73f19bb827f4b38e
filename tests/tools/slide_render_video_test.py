#!/usr/bin/python3
"""Video objects as slide-render draws them, against ffmpeg.

slide_render_video_test.py SLIDE-RENDER

The clips are made by ffmpeg (videoclips.py) and carry their frame number n as twelve
blocks (block k white when bit k of n is set, four columns by three rows):
  - timing: a video starting 1 s into the slide, at double speed, from 1 s
    into the file, for 4 s of the file: at slide time t the code read from
    the picture is the frame of the video time (rint(VideoTime(t) x 25 /
    1000)), holding the first frame before its start and the last one after
    its played part;
  - rotation: a clip tagged rotate=90 with "AutoRotate=1" equals the frame
    ffmpeg shows autorotated, scaled into the same box (every sample away
    from the block edges on the same side of mid-grey), anchored at its
    centre or at its top left corner;
  - aspect: a 1440 x 1080 clip with a display aspect of 16:9 fitted into a
    1920 x 1080 slide is drawn 1920 wide (a white row of blocks reaches both
    slide edges); without the aspect it would be 1440 wide;
  - nested grading: a video inside a group that grades its colours as a
    whole (a sepia tint, then inverted), and a video that grades itself
    with a child box, equal within 2 levels the same shows holding ffmpeg's
    picture of the same frame instead (samples away from the block edges,
    where the two colour conversions of the subsampled chroma differ);
    ungraded, the two agree as well, and the grading moves the picture by
    far more than 2 levels.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, run  # noqa: E402
from videoclips import code_filter, ffmpeg, make_clip, read_code, render_slide  # noqa: E402

RENDER = os.path.abspath(sys.argv[1])


def rgb(path):
    w, h, data = pixels(path)
    return np.frombuffer(data, np.uint8).reshape(h, w, 3).astype(np.int32)


def document(w, h, objects, background="$000000"):
    return (f"[Main]\nopt_scr_width={w}\nopt_scr_height={h}\nopt_bstyle=1\nopt_bcolor={background}\n"
            f"[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\nobject Container:Root\n{objects}end\n")


def video(guid, keys, key="Position=0,0\n"):
    """A video fitted into the slide, centred unless key places it."""
    return (f"object v:Video\nGUID={guid}\n{keys}PosMode=Absolute\n"
            f"object k:KeyPoint\nTime=0\n{key}ScaleX=100\nScaleY=100\nend\nend\n")


def render(tmp, name, doc, ms):
    return render_slide(RENDER, tmp, name, doc, ms)


def video_time(t, start=1000.0, mult=2.0, first=1000.0, dur=4000.0):
    if t < start:
        return first
    if t > start + dur / mult:
        return first + dur
    return (t - start) * mult + first


with tempfile.TemporaryDirectory() as tmp:
    # ---- Timing
    make_clip(os.path.join(tmp, "code.mp4"), 320, 240, 10)
    doc = document(320, 240, video("{T1}", "FileName=code.mp4\nStartVOVTime=1000\nFPSMultiplier=2\n"
                                           "StartVideoTime=1000\nDuration=4000\n"))
    for t in (0, 999, 1500, 2020, 2990, 3000, 3500, 9000):
        img = render(tmp, "timing", doc, t)
        if img is None:
            continue
        want = int(np.rint(video_time(t) * 25 / 1000))
        got = read_code(img, 0, 0, 320, 240)
        check(got == want, "timing at slide time %d: frame %d drawn, %d wanted" % (t, got, want))

    # ---- Rotation: frame 37 (blocks 0, 2 and 5: no symmetry) of a clip
    # tagged 90 degrees.
    rot = os.path.join(tmp, "rot.mp4")
    plain = os.path.join(tmp, "plain.mp4")
    make_clip(plain, 320, 240, 2)
    # The tag is written when the stream is copied (an encode drops it).
    ffmpeg("-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", rot)
    n = 37
    ref = os.path.join(tmp, "rot-ref.png")
    ffmpeg("-i", rot, "-vf", "select=eq(n\\,%d)" % n, "-frames:v", "1", ref)
    rw, rh, _ = pixels(ref)
    check((rw, rh) == (240, 320), "ffmpeg's autorotated frame is %dx%d" % (rw, rh))
    # The box (240^2 / 320, 240) = 180 x 240 fitted into the 320 x 240 slide.
    model_path = os.path.join(tmp, "rot-model.png")
    subprocess.run(["convert", ref, "-resize", "180x240!", model_path], check=True, timeout=60)
    model = rgb(model_path)
    # Anchored at its centre, and at its top left corner moved to the same
    # place: the same picture.
    for name, key in (("rotated", "Position=0,0\n"), ("rotated-corner", "Position=-90,-120\nCenterPos=-100,-100\n")):
        doc = document(320, 240, video("{R1}", "FileName=rot.mp4\nAutoRotate=1\nDuration=2000\n", key))
        img = render(tmp, name, doc, n * 40)
        if img is None:
            continue
        drawn = img[:, 70:250, 1]
        want = model[:, :, 1]
        sure = (want < 60) | (want > 195)
        wrong = int((((drawn > 128) != (want > 128)) & sure).sum())
        check(wrong == 0, "%s: %d of %d clear samples on the wrong side" % (name, wrong, int(sure.sum())))
        check(int(img[:, :60, 1].max()) < 40 and int(img[:, 260:, 1].max()) < 40,
              "%s: something drawn beside the 180-pixel box" % name)

    # ---- Aspect: 1440 x 1080 with pixels of 4:3 (16:9 shown), frame 7
    # (blocks 0 to 2 white, block 3 black) over a grey slide: drawn 1920
    # wide the white reaches x = 1439 and black fills the rest of the row;
    # 1440 wide (centred) it would span 240..1319 beside grey, and stretched
    # twice it would pass 1440.
    wide = os.path.join(tmp, "wide.mp4")
    make_clip(wide, 1440, 1080, 1, extra_filter=",setsar=4/3")
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=display_aspect_ratio", "-of", "csv=p=0", wide], capture_output=True, timeout=60)
    check(probe.stdout.decode().strip() == "16:9", "the wide clip's display aspect is %r" % probe.stdout)
    doc = document(1920, 1080, video("{W1}", "FileName=wide.mp4\nDuration=1000\n"), background="$808080")
    img = render(tmp, "wide", doc, 280)
    if img is not None:
        row = img[180, :, 1]
        white = np.nonzero(row > 192)[0]
        grey = np.nonzero((row > 80) & (row < 176))[0]
        check(len(white) > 0 and white[0] <= 1 and abs(int(white[-1]) - 1439) <= 2,
              "wide: the white blocks span %s..%s, not 0..1439"
              % (white[0] if len(white) else None, white[-1] if len(white) else None))
        check(len(grey) <= 4, "wide: %d grey pixels in the row: the picture does not fill the slide" % len(grey))
        check(int(row[1446:].max()) < 40, "wide: block 3 is not black up to the slide's edge")

    # ---- Nested grading: frame 37 of a clip with coloured blocks over a
    # coloured ground, lossless so that only the colour conversion differs.
    graded = os.path.join(tmp, "graded.mp4")
    graph = ("color=c=0x305080:s=320x240:r=25:d=2" + code_filter(320, 240).replace("white", "0xE0C040")
             + ",drawbox=x=0:y=200:w=320:h=40:color=0xB03020:t=fill")
    ffmpeg("-f", "lavfi", "-i", graph, "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", graded)
    ffmpeg("-i", graded, "-vf", "select=eq(n\\,37)", "-frames:v", "1", os.path.join(tmp, "graded-37.png"))
    grading = ("object Colorization:Filter\nAmount=80\nColor=155,130,99\nend\n"
               "object Invert:Filter\nend\n")
    picture = "object p:Image\nGUID={P1}\nImageName=graded-37.png\nFiltering=Nearest\nAntialiased=0\n"
    clip = "object v:Video\nGUID={V1}\nFileName=graded.mp4\nDuration=2000\nAntialiased=0\n"
    keys = "PosMode=Absolute\nobject k:KeyPoint\nTime=0\nPosition=0,0\nScaleX=100\nScaleY=100\n%send\n"
    spot = ("object Spot:Box\nGUID={S1}\nSize=16,16\nColor1=#FF8000\nPosMode=Absolute\nobject k:KeyPoint\n"
            "Time=0\nPosition=8,-8\nScaleX=33.333333\nScaleY=33.333333\nend\nend\n")

    def in_group(content, filters):
        """The content (no key frames: it fills the group) inside an
        invisible group that grades the whole."""
        return ("object G:Frame\nGUID={G1}\nSize=320,240\nAlpha1=0\nNestedColorisation=1\n" + keys % filters
                + content + "end\nend\n")

    def grading_itself(content, filters):
        """The content grading itself together with a small orange box."""
        return content + "NestedColorisation=1\n" + keys % filters + spot + "end\n"

    # Sample points: the middle of every block, of the band below, and of
    # the box (about 80 x 80 at the middle) where it is drawn.
    spots = [((k % 4) * 80 + x, (k // 4) * 66 + y) for k in range(12) for x in (12, 40, 68) for y in (12, 30)]
    spots += [(x, 220) for x in range(8, 320, 16)] + [(x, y) for x in (150, 170) for y in (100, 120)]
    ys, xs = np.array([p[1] for p in spots]), np.array([p[0] for p in spots])
    for label, shape in (("inside a grading group", in_group), ("grading itself and a child", grading_itself)):
        shots = {}
        for filters in ("", grading):
            for name, content in (("picture", picture), ("video", clip)):
                doc = document(320, 240, shape(content, filters))
                img = render(tmp, "nested-%s-%d" % (name, len(filters)), doc, 37 * 40)
                shots[(name, bool(filters))] = None if img is None else img[ys, xs]
        for graded_too in (False, True):
            a, b = shots[("video", graded_too)], shots[("picture", graded_too)]
            if a is None or b is None:
                continue
            what = "%s, %s" % (label, "graded" if graded_too else "ungraded")
            worst = int(np.abs(a - b).max())
            print("%s: the video within %d of the picture" % (what, worst))
            check(worst <= 2, "%s: the video differs from the picture by %d" % (what, worst))
        if shots[("picture", True)] is not None and shots[("picture", False)] is not None:
            moved = int(np.abs(shots[("picture", True)] - shots[("picture", False)]).max())
            check(moved > 60, "%s: the grading moves the picture by only %d" % (label, moved))

finish()
