#!/usr/bin/python3
"""The example show of examples/first-show end to end.

first_show_test.py EXAMPLE_DIR SLIDE-RENDER SHOW-DUMP SHOW-PACK MUSIC-DESCRIBE SHOW-RECORD [SHOW-VIEW]

Its media are made by its own script into a copy of the folder; then every
slide is rendered at times where its key frames, animation and macros show,
probed at points whose colours follow from the document and the media
script; the same show packed into a container gives the project's frames
through the player's path at a time inside every slide; show-dump and
music-describe read it. The show viewer (show-view, full screen on an X
server of the show's size), paused inside every slide of the packed show,
shows show-record's frame there within a level; without Xvfb that part
alone is skipped.

The video slide (the fifth, 20 to 26 s; the clip starts 1 s into it and
plays its 4 s, 640 x 360 drawn 1:1 at (80, 27)): the show's frame at a show
time (slide-render --frame, and show-record's frame) is ffmpeg's frame of
the video time, within 2 levels where the picture is flat (so that the two
chroma upsamplings agree) and with the moving block's edges within a
column of ffmpeg's, the last frame held after the clip; show-record's
soundtrack carries the clip's chord from the clip's start.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, run  # noqa: E402

EXAMPLE, RENDER, DUMP, PACK, MUSIC, RECORD = sys.argv[1:7]
VIEW = sys.argv[7] if len(sys.argv) > 7 else None

# The video slide: show time of its start, the clip's start in it, the
# clip's place on the slide, its rate.
VIDEO_SLIDE, CLIP_START, CLIP_BOX, FPS = 20000, 1000, (80, 27, 640, 360), 25


def at(img, x, y):
    w, _, data = img
    i = (y * w + x) * 3
    return tuple(data[i:i + 3])


def near(got, want, tolerance):
    return max(abs(a - b) for a, b in zip(got, want)) <= tolerance


def count(img, box, test):
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if test(at(img, x, y)))


def whitish(p):
    return min(p) >= 215


def render(show, slide, ms, tmp):
    out = os.path.join(tmp, "s%d-%d.png" % (slide, ms))
    r = run([RENDER, show, str(slide), str(ms), out])
    check(r.returncode == 0, "render slide %d at %d: %d %s" % (slide, ms, r.returncode, r.stderr))
    if r.returncode != 0:
        return None
    img = pixels(out)
    check(img[:2] == (800, 450), "slide %d: size %dx%d" % (slide, img[0], img[1]))
    return img


def rgb(path):
    w, h, data = pixels(path)
    return np.frombuffer(data, np.uint8).reshape(h, w, 3).astype(np.int32)


def viewed_slides(show, recorded, tmp):
    """show-view's window, the show full screen on an X server of the
    recorded frames' size, paused at each time of recorded (ms to an
    array), against that frame: within a level. What the machine lacks, or
    None."""
    import xsession
    lacks, env = xsession.paused_view_env(VIEW, tmp)
    if env is None:
        return lacks
    times = sorted(recorded)
    h, w = recorded[times[0]].shape[:2]

    def worst(shot, ms):
        if shot is None or shot[:2] != (w, h):
            return None
        return int(np.abs(np.frombuffer(shot[2], np.uint8).reshape(h, w, 3).astype(np.int32) - recorded[ms]).max())
    stops = [(ms, lambda got, ms=ms: worst(got, ms) in (0, 1)) for ms in times]
    with xsession.XSession(size=(w, h)) as x:
        shots, errors = xsession.paused_views(x, VIEW, show, stops, env)
    for error in errors:
        check(False, "show-view: %s" % error)
    for ms, shot in zip(times, shots):
        check(worst(shot, ms) in (0, 1), "show-view's window (%s) at %d differs from show-record's frame by %s" %
              (shot and shot[:2], ms, worst(shot, ms)))
    return None


def ffmpeg_frame(clip, n, out):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-vf", "select=eq(n\\,%d)" % n,
                    "-frames:v", "1", out], check=True, timeout=120)
    return rgb(out)


def block_columns(img, row, n):
    """First and last column of the moving block (0xF0C040, at x = 40 + 4.8 n
    in frame n) in a row: where blue, in a stretch around the block, falls
    below the middle between the block's and the sky's."""
    x0 = int(40 + 4.8 * n) - 12
    xs = np.nonzero(img[row, max(x0, 0):x0 + 104, 2] < 152)[0] + max(x0, 0)
    return (int(xs[0]), int(xs[-1])) if len(xs) else None


def expect_video_frame(what, shot, want, n):
    """shot (a whole frame of the show) shows want (ffmpeg's frame n) in the
    clip's box: within 2 levels wherever want is flat over 9 x 9 pixels,
    the block's edges within a column of ffmpeg's (the block moves 4.8
    columns a frame)."""
    left, top, w, h = CLIP_BOX
    got = shot[top:top + h, left:left + w]
    r = 4
    pad = np.pad(want, ((r, r), (r, r), (0, 0)), mode="edge")
    spread = np.zeros((h, w), np.int32)
    for dy in range(2 * r + 1):
        for dx in range(2 * r + 1):
            spread = np.maximum(spread, np.abs(pad[dy:dy + h, dx:dx + w] - want).max(axis=2))
    flat = spread <= 2
    worst = int(np.abs(got - want).max(axis=2)[flat].max())
    print("%s: within %d of ffmpeg's frame on %.0f %% of the clip" % (what, worst, 100 * flat.mean()))
    check(flat.mean() > 0.3 and worst <= 2, "%s: %d levels from ffmpeg's frame where it is flat" % (what, worst))
    for row in (150, 180, 210):
        a, b = block_columns(got, row, n), block_columns(want, row, n)
        check(a is not None and b is not None and abs(a[0] - b[0]) <= 1 and abs(a[1] - b[1]) <= 1,
              "%s: the block spans %s in row %d, in ffmpeg's frame %s" % (what, a, row, b))


def clip_frame(show_ms):
    """The clip's frame at a show time on the video slide."""
    video = min(max(show_ms - VIDEO_SLIDE - CLIP_START, 0), 4000)
    return min(int(np.rint(video * FPS / 1000)), 99)


def tone(samples, freq):
    """Amplitude of freq in a window holding whole periods of it."""
    t = np.arange(len(samples)) / 44100.0
    return abs((samples * np.exp(-2j * np.pi * freq * t)).sum()) * 2 / len(samples)


with tempfile.TemporaryDirectory() as tmp:
    folder = os.path.join(tmp, "first-show")
    shutil.copytree(EXAMPLE, folder)
    subprocess.run([os.path.join(folder, "make-media.sh"), folder], check=True, timeout=120)
    show = os.path.join(folder, "Project.vek")

    # Slide 1: the title fades in over a picture background.
    title = (250, 100, 550, 170)
    start, later = render(show, 0, 0, tmp), render(show, 0, 2000, tmp)
    if start and later:
        check(count(start, title, whitish) == 0, "slide 1: the title shows at 0 ms")
        check(count(later, title, whitish) > 1000, "slide 1: no title at 2000 ms")
        check(near(at(later, 5, 5), (0x1B, 0x2A, 0x4A), 8), "slide 1: background corner %s" % (at(later, 5, 5),))

    # Slide 2: the photo has moved to x 240 by 3000 ms; its middle is sky.
    moved = render(show, 1, 3000, tmp)
    if moved:
        check(near(at(moved, 240, 225), (179, 222, 245), 12), "slide 2: photo middle %s" % (at(moved, 240, 225),))
        check(sum(at(moved, 640, 225)) > sum(at(moved, 640, 20)) + 150, "slide 2: the card is not lighter")

    # Slide 3: the walking dot steps every 300 ms (frame centres 120, 160, 200).
    yellow, dark = (240, 192, 64), (32, 40, 48)
    for ms, lit in ((0, 120), (450, 160), (650, 200), (950, 120)):
        img = render(show, 2, ms, tmp)
        if img:
            for x in (120, 160, 200):
                want = yellow if x == lit else dark
                check(near(at(img, x, 225), want, 4), "slide 3 at %d ms: x %d is %s" % (ms, x, at(img, x, 225)))

    # Slide 4: the counter's macros and a themed button with its caption.
    last = render(show, 3, 1000, tmp)
    if last:
        light = lambda p: min(p) >= 200
        check(count(last, (250, 60, 550, 120), light) > 400, "slide 4: no counter text")
        middle = at(last, 400, 315)
        check(middle[2] > middle[0] + 60, "slide 4: the button is not blue: %s" % (middle,))
        check(count(last, (340, 290, 460, 340), whitish) > 50, "slide 4: no caption on the button")

    # Slide 5: the video at show times inside the clip, and held after it.
    clip = os.path.join(folder, "clip.mp4")
    for ms in (22010, 23410, 25500):
        out = os.path.join(tmp, "frame-%d.png" % ms)
        r = run([RENDER, show, "--frame", str(ms), out], timeout=300)
        check(r.returncode == 0, "video slide at %d: exit %d %s" % (ms, r.returncode, r.stderr[-300:]))
        if r.returncode == 0:
            n = clip_frame(ms)
            expect_video_frame("slide-render at %d ms (frame %d)" % (ms, n), rgb(out),
                               ffmpeg_frame(clip, n, os.path.join(tmp, "ffmpeg-%d.png" % n)), n)

    # Played by show-record from before the clip's start into it: the frame
    # drawn last is the clip's, and the soundtrack's chord (330 and 495 Hz,
    # beside the music's 440 Hz) is silent before the clip and sounds once
    # it has begun.
    record = os.path.join(tmp, "record")
    r = run([RECORD, show, record, "--fps", "25", "--from", "20610", "--to", "22010"], timeout=300)
    check(r.returncode == 0, "show-record: exit %d %s" % (r.returncode, r.stderr[-300:]))
    if r.returncode == 0:
        with open(os.path.join(record, "frames.tsv")) as f:
            rows = [line.split("\t") for line in f.read().splitlines()]
        check(rows and rows[-1][1] == "22010", "show-record: the last frame drawn at %s" % (rows[-1:],))
        if rows and rows[-1][1] == "22010":
            n = clip_frame(22010)
            expect_video_frame("show-record at 22010 ms (frame %d)" % n,
                               rgb(os.path.join(record, "%06d.png" % (len(rows) - 1))),
                               ffmpeg_frame(clip, n, os.path.join(tmp, "ffmpeg-%d.png" % n)), n)
        with wave.open(os.path.join(record, "soundtrack.wav")) as w:
            sound = np.frombuffer(w.readframes(w.getnframes()), np.int16).reshape(-1, 2)[:, 0].astype(float)
        # 200 ms windows hold whole periods of all three tones: at 0 ms of
        # the recording (20610..20810 show time) and at 800 ms (21410..21610).
        before, during = sound[:8820], sound[35280:44100]
        for freq in (330, 495):
            a, b = tone(before, freq), tone(during, freq)
            print("show-record: %d Hz at %.0f before the clip, %.0f in it" % (freq, a, b))
            check(len(during) == 8820 and b > 1000 and a < b / 20,
                  "show-record: %d Hz at %.0f before the clip and %.0f in it" % (freq, a, b))

    # The same show from a container, through the player's path: the
    # frames the player's slide cache and slide frame make (slide-render
    # --frame) and the engine's frames (show-record) at a time inside every
    # slide equal the project's within a level, the walking figure of slide
    # 3 included (its name carries a loader option after "|").
    skipped = None
    packed = os.path.join(tmp, "first-show.bin")
    r = run([PACK, folder, packed])
    check(r.returncode == 0, "show-pack: %s" % r.stderr)
    if r.returncode == 0:
        rendered = {}
        for ms in (2500, 8000, 11250, 17000, 23410):
            frames = []
            for name, source in (("project", show), ("packed", packed)):
                out = os.path.join(tmp, "%s-%d.png" % (name, ms))
                r = run([RENDER, source, "--frame", str(ms), out], timeout=300)
                check(r.returncode == 0, "%s frame at %d: exit %d %s" % (name, ms, r.returncode, r.stderr[-300:]))
                frames.append(rgb(out) if r.returncode == 0 else None)
            if frames[0] is not None and frames[1] is not None:
                worst = int(np.abs(frames[0] - frames[1]).max())
                check(worst <= 1, "the packed show's frame at %d ms differs from the project's by %d" % (ms, worst))
            rendered[ms] = frames[1]
            if ms == 11250 and frames[1] is not None:
                lit = [x for x in (120, 160, 200) if near(tuple(frames[1][225, x]), yellow, 4)]
                check(len(lit) == 1, "packed slide 3: the walking figure lights %s" % lit)
        shots = []
        for name, source in (("project", show), ("packed", packed)):
            out = os.path.join(tmp, "record-" + name)
            r = run([RECORD, source, out, "--from", "11250", "--to", "11250"], timeout=300)
            check(r.returncode == 0, "show-record of the %s: exit %d %s" % (name, r.returncode, r.stderr[-300:]))
            shots.append(rgb(os.path.join(out, "000000.png")) if r.returncode == 0 else None)
        if shots[0] is not None and shots[1] is not None:
            worst = int(np.abs(shots[0] - shots[1]).max())
            check(worst <= 1, "show-record: the packed show's frame differs from the project's by %d" % worst)
            check(any(near(tuple(shots[1][225, x]), yellow, 4) for x in (120, 160, 200)),
                  "show-record: no walking figure on the packed slide 3")
        # The engine's frame of the packed show inside every slide equals
        # slide-render's, and the viewer's window paused there shows it.
        recorded = {11250: shots[1]} if shots[1] is not None else {}
        for ms in (2500, 8000, 17000, 23410):
            out = os.path.join(tmp, "record-packed-%d" % ms)
            r = run([RECORD, packed, out, "--from", str(ms), "--to", str(ms)], timeout=300)
            check(r.returncode == 0, "show-record of the packed show at %d: exit %d %s" %
                  (ms, r.returncode, r.stderr[-300:]))
            if r.returncode == 0:
                recorded[ms] = rgb(os.path.join(out, "000000.png"))
        for ms, frame in sorted(recorded.items()):
            if rendered[ms] is not None:
                worst = int(np.abs(frame - rendered[ms]).max())
                check(worst <= 1, "the packed show at %d ms: show-record and slide-render differ by %d" % (ms, worst))
        if recorded:
            skipped = viewed_slides(packed, recorded, tmp)

    # The document as the dumpers read it.
    r = run([DUMP, show, "--slide", "3", "--at", "1000"])
    text = r.stdout.decode()
    check(r.returncode == 0 and "slides=5" in text and 'line "Slide 4 of 5"' in text,
          "show-dump: %d %s" % (r.returncode, text[:300]))
    r = run([MUSIC, show])
    text = r.stdout.decode()
    check(r.returncode == 0 and "music-length 12000" in text and "slides 5" in text,
          "music-describe: %d %s" % (r.returncode, text[:300]))

finish(skipped)
