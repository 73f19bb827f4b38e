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
    slide edges); without the aspect it would be 1440 wide.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, run  # noqa: E402
from videoclips import ffmpeg, make_clip, read_code  # noqa: E402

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
    show = os.path.join(tmp, name + ".vek")
    with open(show, "w") as f:
        f.write(doc)
    out = os.path.join(tmp, "%s-%d.png" % (name, ms))
    r = run([RENDER, show, "0", str(ms), out], timeout=300)
    check(r.returncode == 0, "%s at %d: slide-render exit %d: %s"
          % (name, ms, r.returncode, r.stderr.decode(errors="replace")[-600:]))
    return rgb(out) if r.returncode == 0 else None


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

finish()
