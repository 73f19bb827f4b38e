#!/usr/bin/python3
"""show-record on shows with video: the picture against its sound, a
repeating show, animated GIFs by their loop counts.

show_record_video_test.py SHOW-RECORD

Clips and GIFs are made here by ffmpeg; the frame-coded ones carry their
frame number n as twelve blocks (videoclips.py).
  - flash: a 25 fps clip, black but for one white frame at 2 s, with a
    40 ms beep of 1 kHz at 2 s in its sound, starts 500 ms into its slide:
    in a recording at 100 frames a second the first white frame and the
    beep's onset in the soundtrack lie within 40 ms of each other and of
    the show time 2500 ms;
  - repeat: a repeating one-slide show of a coded clip restarts the clip at
    each pass: the code at show time t is the frame of (t mod the show's
    length), over three passes;
  - gif: coded GIFs of 10 frames of 100 ms on a 3 s slide (a time shows
    the nearest frame): with loop count 0 (endless) the code at t is the
    frame of (t mod 1 s); played once (no loop extension) the GIF stays on
    its last frame after its second; with a loop count of 2 it plays twice
    and then stays on its last frame.
"""
import os
import sys
import tempfile
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, recorded_frames, run  # noqa: E402
from videoclips import code_filter, ffmpeg, make_clip, read_code  # noqa: E402

RECORD = os.path.abspath(sys.argv[1])
RATE = 44100
W, H = 64, 36


def write_show(folder, name, slide_ms, objects, main="opt_repeat=stop\n"):
    """A one-slide W x H show of slide_ms holding objects (document text of
    the slide's root); its path."""
    text = ("[Main]\nopt_scr_width=%d\nopt_scr_height=%d\n%s[Times]\nopt_slidescount=1\nopt_synchpos1=%d\n"
            "[Slide1]\nbstyle=1\nbcolor=$000000\nobject Container:Root\n%send\n" % (W, H, main, slide_ms, objects))
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def video(file_name, start_ms, duration_ms):
    """A video object filling the slide, starting start_ms into its slide."""
    return ("object v:Video\nGUID={V1}\nFileName=%s\nStartVOVTime=%d\nStartVideoTime=0\nDuration=%d\n"
            "Antialiased=0\nPosMode=Absolute\nobject k:KeyPoint\nTime=0\nPosition=0,0\nScaleX=100\nScaleY=100\n"
            "end\nend\n" % (file_name, start_ms, duration_ms))


def record(show, out, *args):
    """show-record's frames as [(show ms, int64 rows of RGB)]; None when it
    failed (a failed check)."""
    r = run([RECORD, show, out, *args], timeout=600)
    check(r.returncode == 0, "%s: show-record exit %d %s" % (
        os.path.basename(show), r.returncode, r.stderr.decode(errors="replace")[-1500:]))
    if r.returncode != 0:
        return None
    return recorded_frames(out)


def flash_check(tmp):
    folder = os.path.join(tmp, "flash")
    os.makedirs(folder)
    graph = "color=c=black:s=%dx%d:r=25:d=4,drawbox=x=0:y=0:w=%d:h=%d:color=white:t=fill:enable='eq(n\\,50)'" % (
        W, H, W, H)
    beep = "aevalsrc=0.5*sin(2*PI*1000*t)*between(t\\,2\\,2.04):s=%d:d=4" % RATE
    ffmpeg("-f", "lavfi", "-i", graph, "-f", "lavfi", "-i", beep, "-c:v", "libx264", "-bf", "2", "-g", "25",
           "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-ac", "2", os.path.join(folder, "flash.mp4"))
    show = write_show(folder, "flash.vek", 5000, video("flash.mp4", 500, 4000))
    out = os.path.join(folder, "out")
    frames = record(show, out, "--fps", "100", "--from", "1500", "--to", "3500")
    if frames is None:
        return
    white = [t for t, px in frames if px.mean() > 128]
    check(bool(white), "no white frame recorded")
    with wave.open(os.path.join(out, "soundtrack.wav"), "rb") as w:
        check((w.getframerate(), w.getnchannels()) == (RATE, 2), "soundtrack: 44100 Hz stereo")
        track = np.frombuffer(w.readframes(w.getnframes()), np.int16).reshape(-1, 2)[:, 0].astype(np.int64)
    loud = np.flatnonzero(np.abs(track) > 0.25 * max(1, int(np.abs(track).max())))
    check(loud.size > 0 and np.abs(track).max() > 3000, "the beep is in the soundtrack")
    if not white or loud.size == 0:
        return
    # The soundtrack starts at the first recorded frame's time. A time shows
    # the clip's nearest frame, so the white one shows from 1980 ms of the
    # clip, 20 ms before its sound.
    onset = frames[0][0] + loud[0] * 1000.0 / RATE
    flash = white[0]
    print("flash: first white frame at %.1f ms (%d white), beep onset at %.1f ms" % (flash, len(white), onset))
    check(abs(flash - onset) <= 40, "the flash at %.1f ms and the beep at %.1f ms" % (flash, onset))
    for what, t in (("flash", flash), ("beep", onset)):
        check(abs(t - 2500) <= 40, "the %s at %.1f ms, not within 40 ms of 2500" % (what, t))
    check(white[-1] - white[0] < 40 + 1, "the flash lasts one frame of the clip: %s" % white)


def repeat_check(tmp):
    folder = os.path.join(tmp, "repeat")
    os.makedirs(folder)
    make_clip(os.path.join(folder, "code.mp4"), W, H, 2)
    show = write_show(folder, "repeat.vek", 1000, video("code.mp4", 0, 1000), "opt_repeat=repeat\n")
    # Frames 10 ms past each frame of the clip: away from the passes' ends.
    frames = record(show, os.path.join(folder, "out"), "--fps", "25", "--from", "10", "--to", "2970")
    if frames is None:
        return
    check(len(frames) >= 74, "three passes recorded: %d frames" % len(frames))
    bad = []
    for t, px in frames:
        want = int(round(t)) % 1000 * 25 // 1000
        got = read_code(px, 0, 0, px.shape[1], px.shape[0])
        if got != want:
            bad.append((t, got, want))
    check(not bad, "code against the pass's clip time (ms, code, wanted): %s" % bad[:10])


def gif_check(tmp):
    folder = os.path.join(tmp, "gif")
    os.makedirs(folder)
    graph = "color=c=black:s=%dx%d:r=10:d=1" % (W, H) + code_filter(W, H)
    # ffmpeg's -loop: 0 endless, -1 no loop extension (played once), N the
    # count written into the extension.
    cases = (("endless", "0", None), ("once", "-1", 1), ("twice", "2", 2))
    for name, loop, plays in cases:
        gif = os.path.join(folder, name + ".gif")
        ffmpeg("-f", "lavfi", "-i", graph, "-loop", loop, gif)
        show = write_show(folder, name + ".vek", 3000, video(name + ".gif", 0, 3000))
        # 20 ms past each 50 ms: no time falls half way between frames.
        frames = record(show, os.path.join(folder, name), "--fps", "20", "--from", "20", "--to", "2970")
        if frames is None:
            continue
        bad = []
        for t, px in frames:
            # The frame of a time is the nearest one: frame n shows from
            # n x 100 - 50 ms.
            n = int(round(t / 100.0))
            want = 9 if plays is not None and n >= plays * 10 else n % 10
            got = read_code(px, 0, 0, px.shape[1], px.shape[0])
            if got != want:
                bad.append((t, got, want))
        check(not bad, "%s GIF: code against its loop (ms, code, wanted): %s" % (name, bad[:10]))


with tempfile.TemporaryDirectory() as tmp:
    flash_check(tmp)
    repeat_check(tmp)
    gif_check(tmp)
finish()
