#!/usr/bin/python3
"""Video in show-view's window on an X server of its own (Xvfb, openbox,
xdotool), with the sound written by SDL's disk audio driver.

video_x11_test.py SHOW-VIEW SHOW-RECORD [PARTS]

PARTS: a comma-separated choice of paused, bar and play; paused,bar when
none is given.

The clips are made by ffmpeg and carry their frame number n as twelve
blocks (videoclips.py); their sound is a 20 ms beep of 1 kHz at every whole
second of the clip.

1. play and paused: a 320 x 240 show whose one slide holds a 30 s clip at
   25 frames a second from the slide's start, with the disk audio driver:
   - (play) playing, for 20 s, the window is grabbed (XGetImage, a millisecond or
     two) between two looks at the size of the disk file (stat); the clip
     time of the code on the screen minus the clip time of the sound being
     heard then (the mean of the two sizes over 44100 x 4 bytes a second,
     minus the device buffer of 512 frames, minus where the clip's beeps
     landed in the file) stays within 2 frames plus the device buffer: its
     median over all grabs, and the median of each second's grabs at three
     in four seconds at least (a loaded machine draws some frames late, and
     a late picture only ever lags); the drift over the 20 s of the show
     time each frame was drawn at (show-view's frame log) against the
     sound heard then stays under 10 ms beyond the 10 ms the music clock
     lets it part from the sound device: the trend through each second's
     median, which the sound's stalls of a second or two on a loaded
     machine do not move (the pictures' own drift, through the upper
     quartile of each second's grabs, is printed beside it);
   - (play) the beeps land in the file one second apart (sample exact within
     2 ms: no sound lost or doubled);
   - (paused) paused and sought to a few times, the window (import
     -window) equals show-record's frame at that time within 2 levels.
2. bar: a 640 x 360 show of a clip under a video-style control bar whose
   description sits in a folder of the show:
   - paused, the window (slide and bar) equals show-record's frame at the
     same time within 2 levels, but for the play/pause button, which shows
     the play picture where show-record plays;
   - dragging the track's thumb (mouse down on it, moves, mouse up) seeks:
     the position reported moves to the thumb's time (the bar's geometry as
     a model) within a frame, the window shows the frame of that position
     (paused with the bar shown, the frame loop runs on), and the thumb is
     drawn where the model puts it.

Every wait on an outside program is bounded; the X session dies with the
test. Skips only when Xvfb is missing.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from tooltest import check, finish, recorded_frames  # noqa: E402
from videoclips import code_filter, ffmpeg, read_code  # noqa: E402

VIEW, RECORD = (os.path.abspath(a) for a in sys.argv[1:3])
# Generous for the sanitizer build on a loaded machine.
START_S = 90
LINE_S = 30
SETTLE_S = 30

RATE = 44100
FRAME_BYTES = 4
DEVICE_FRAMES = 512  # the sound layer's callback period (kCallbackFrames)
BUFFER_S = DEVICE_FRAMES / RATE
FPS = 25
# How far the music clock lets the show time and the sound device's position
# part before it pulls the show time back.
CLOCK_TOLERANCE_S = 0.010
FRAME_S = 1.0 / FPS


# ---- show-view and the X server ---------------------------------------------

class Viewer(xsession.Program):
    """show-view on a show in the session, its output read line by line."""

    def __init__(self, session, show, tmp, audio=None, frame_log=None):
        env = {"SDL_VIDEODRIVER": "x11", "ASAN_OPTIONS": "detect_leaks=0", "XDG_RUNTIME_DIR": tmp}
        if frame_log:
            env["SHOW_VIEW_FRAME_LOG"] = frame_log
        if audio:
            env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=audio)
        else:
            env["SDL_AUDIODRIVER"] = "dummy"
        super().__init__(session, [VIEW, show], env=env, cwd=tmp)

    def wait_position(self, ms, seconds=LINE_S):
        return self.wait_line(lambda line: line.startswith("event 2 %d " % ms), seconds)

    def tail(self):
        return "lines %s; errors %s" % (self.seen[-6:], self.err.text()[-600:])


def as_array(shot):
    """import's (w, h, rgb) as an h x w x 3 array."""
    w, h, rgb = shot
    return np.frombuffer(rgb, np.uint8).reshape(h, w, 3).astype(np.int64)


def capture_close_to(session, wid, want, seconds=SETTLE_S, limit=2):
    """Captures (import) until the window differs from want (an array) by
    at most limit; the worst difference of the last capture (None when the
    sizes differ or import failed)."""
    end = time.monotonic() + seconds
    worst = None
    while True:
        shot = session.capture(wid)
        if shot is not None:
            got = as_array(shot)
            worst = int(np.abs(got - want).max()) if got.shape == want.shape else None
            if worst is not None and worst <= limit:
                return worst
        if time.monotonic() > end:
            return worst
        time.sleep(0.2)


def keep_pair(session, wid, want, name):
    """With VIDEO_X11_KEEP set, writes the window and the frame it was
    held against as PNGs beside that prefix."""
    keep = os.environ.get("VIDEO_X11_KEEP")
    shot = session.capture(wid) if keep else None
    if shot is None:
        return
    for suffix, (w, h, rgb) in (("view", shot), ("record", (want.shape[1], want.shape[0],
                                                            want.astype(np.uint8).tobytes()))):
        subprocess.run(["convert", "-size", "%dx%d" % (w, h), "-depth", "8", "rgb:-",
                        "%s-%s-%s.png" % (keep, name, suffix)], input=rgb, timeout=60)


def record(tmp, show, size, fps, to_ms, name, from_ms=None):
    """show-record's frames of show at the window's size: {ms: array}; None
    when it failed (a failed check)."""
    out = os.path.join(tmp, name)
    extra = ["--from", str(from_ms)] if from_ms is not None else []
    r = subprocess.run([RECORD, show, out, "--size", "%dx%d" % size, "--fps", str(fps), "--to", str(to_ms)] + extra,
                       capture_output=True, text=True, timeout=900,
                       env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    check(r.returncode == 0, "%s: show-record exit %d %s" % (name, r.returncode, r.stderr[-500:]))
    if r.returncode != 0:
        return None
    return {int(round(t)): px for t, px in recorded_frames(out)}


def video_show(folder, name, size, clip, ms, main=""):
    """A one-slide show of ms whose video fills the slide; its path."""
    w, h = size
    text = ("[Main]\nopt_scr_full=0\nopt_scr_width=%d\nopt_scr_height=%d\n%s"
            "[Times]\nopt_slidescount=1\nopt_synchpos1=%d\n"
            "[Slide1]\nbstyle=1\nbcolor=$000000\nobject Container:Root\n"
            "object v:Video\nGUID={V1}\nFileName=%s\nStartVOVTime=0\nStartVideoTime=0\nDuration=%d\n"
            "PosMode=Absolute\nobject k:KeyPoint\nTime=0\nPosition=0,0\nScaleX=100\nScaleY=100\nend\nend\nend\n"
            % (w, h, main, ms, clip, ms))
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def make_clip(path, size, seconds, beeps):
    """A frame-coded H.264 clip at 25 frames a second; with beeps, an AAC
    sound of a 20 ms 1 kHz beep at every whole second."""
    w, h = size
    graph = "color=c=black:s=%dx%d:r=%d:d=%d" % (w, h, FPS, seconds) + code_filter(w, h)
    args = ["-f", "lavfi", "-i", graph]
    if beeps:
        args += ["-f", "lavfi", "-i",
                 "aevalsrc=0.5*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,0.02):s=%d:d=%d" % (RATE, seconds)]
    args += ["-c:v", "libx264", "-bf", "2", "-g", "50", "-pix_fmt", "yuv420p"]
    if beeps:
        args += ["-c:a", "aac", "-b:a", "128k", "-ac", "2"]
    ffmpeg(*args, path)


# ---- 1. Picture and sound in step --------------------------------------------

def onsets(samples):
    """Sample positions where a beep begins: louder than a quarter of the
    loudest sample after at least half a second below that."""
    level = 0.25 * float(np.abs(samples).max()) if samples.size else 0
    if level <= 0:
        return []
    loud = np.flatnonzero(np.abs(samples) > level)
    starts = [int(loud[0])]
    last = int(loud[0])
    for i in loud[1:]:
        if int(i) - last > RATE // 2:
            starts.append(int(i))
        last = int(i)
    return starts


def left_channel_raw(path):
    with open(path, "rb") as f:
        data = f.read()
    n = len(data) // 4
    return np.frombuffer(data[:4 * n], np.int16).reshape(n, 2)[:, 0].astype(np.int64)


def reference_onsets(tmp, clip):
    """The beeps of the clip's sound as ffmpeg decodes it: positions in
    samples from the clip's start."""
    wav = os.path.join(tmp, "clip-sound.raw")
    ffmpeg("-i", clip, "-vn", "-f", "s16le", "-ac", "2", "-ar", str(RATE), wav)
    return onsets(left_channel_raw(wav))


def trend(xs, ys):
    """The slope of ys over xs as the median of the slopes between every two
    points (Theil and Sen): a few stray points do not move it. 0 with fewer
    than two points."""
    slopes = [(ys[j] - ys[i]) / (xs[j] - xs[i]) for i in range(len(xs)) for j in range(i + 1, len(xs))
              if xs[j] != xs[i]]
    return float(np.median(slopes)) if slopes else 0.0


def check_sync(tmp, play):
    size = (320, 240)
    folder = os.path.join(tmp, "sync")
    os.makedirs(folder)
    clip = os.path.join(folder, "clip.mp4")
    make_clip(clip, size, 30, beeps=True)
    show = video_show(folder, "sync.vek", size, "clip.mp4", 30000)
    ref = reference_onsets(tmp, clip)
    check(len(ref) == 30 and all(abs(p - k * RATE) <= RATE // 100 for k, p in enumerate(ref)),
          "sync: the clip's beeps as ffmpeg decodes them: %s" % ref[:5])
    raw = os.path.join(tmp, "disk-audio.raw")
    frame_log = os.path.join(tmp, "frames.log")
    play_s = 20.0
    paused_at = (1000, 7250, 13500)
    grabs = []
    with xsession.XSession(size=(800, 600)) as x:
        viewer = Viewer(x, show, tmp, audio=raw, frame_log=frame_log)
        try:
            first = viewer.wait_line(lambda line: line == "event 1", START_S)
            check(first is not None, "sync: no first frame (%s)" % viewer.tail())
            if first is None:
                return
            wid = x.find_window("^show-view$")
            check(wid is not None, "sync: no window")
            if wid is None:
                return
            g = x.geometry(wid)
            check(g is not None and g[2:] == size, "sync: window %s, want %s" % (g, size))
            x.xdotool("mousemove", "0", "0")
            grabber = xsession.Grabber(x.display, wid) if play else None
            try:
                end = time.monotonic() + (play_s if play else 0)
                while time.monotonic() < end:
                    s0 = os.stat(raw).st_size
                    t = time.monotonic()
                    img = grabber.grab(*size)
                    s1 = os.stat(raw).st_size
                    if img is not None:
                        grabs.append((t, read_code(img, 0, 0, size[0], size[1]), s0, s1))
                    time.sleep(0.01)
            finally:
                if grabber:
                    grabber.close()

            # Paused at a few times: the window against show-record's frame.
            viewer.send("pause")
            check(viewer.wait_line(lambda line: line == "paused 1" or line.startswith("event 2"), LINE_S)
                  is not None, "sync: no answer to the pause (%s)" % viewer.tail())
            frames = record(tmp, show, size, 4, max(paused_at), "sync-record") if not play else None
            for ms in paused_at if frames is not None else ():
                viewer.send("seek %d" % ms)
                check(viewer.wait_position(ms) is not None, "sync: no position report at %d (%s)"
                      % (ms, viewer.tail()))
                want = frames.get(ms)
                check(want is not None, "sync: show-record drew no frame at %d" % ms)
                if want is None:
                    continue
                worst = capture_close_to(x, wid, want)
                keep_pair(x, wid, want, "sync-%d" % ms)
                print("sync: paused at %d ms, code %d, worst difference to show-record %s"
                      % (ms, read_code(want, 0, 0, *size), worst))
                check(worst is not None and worst <= 2, "sync: paused at %d the window differs from show-record's "
                      "frame by %s" % (ms, worst))
        finally:
            status = viewer.end()
            check(status == 0, "sync: exit status %s (%s)" % (status, viewer.tail()))

    if not play:
        return
    # Where the clip's sound landed in the disk file.
    sound = left_channel_raw(raw) if os.path.exists(raw) else np.zeros(0, np.int64)
    got = onsets(sound)
    check(len(got) >= 18, "sync: only %d beeps in the disk file" % len(got))
    if len(got) < 2:
        return
    steps = [b - a for a, b in zip(got, got[1:])]
    print("sync: %d beeps in the disk file from sample %d; steps %d..%d samples" %
          (len(got), got[0], min(steps), max(steps)))
    check(all(abs(s - RATE) <= RATE // 500 for s in steps),
          "sync: beeps not one second apart in the disk file: %s" % steps)
    # The file position of clip time 0, from every beep heard.
    origin = statistics.median(p - ref[k] for k, p in enumerate(got[:len(ref)])) / RATE

    check(len(grabs) >= 200, "sync: only %d grabs in %.0f s" % (len(grabs), play_s))
    if len(grabs) < 2:
        return
    bound = 2 * FRAME_S + BUFFER_S
    times = np.array([t for t, _, _, _ in grabs])
    times -= times[0]
    # Picture minus sound at each grab: the code's clip time minus the clip
    # time of the sound heard then.
    offsets = np.array([code * FRAME_S - ((s0 + s1) / 2 / (RATE * FRAME_BYTES) - BUFFER_S - origin)
                        for _, code, s0, s1 in grabs])
    if os.environ.get("VIDEO_X11_KEEP"):
        with open(os.environ["VIDEO_X11_KEEP"] + "-grabs.tsv", "w") as f:
            for (t, code, s0, s1), rel, d in zip(grabs, times, offsets):
                f.write("%.4f\t%d\t%d\t%d\t%.4f\t%.3f\n" % (rel, code, s0, s1, d, t * 1000))
    # A picture held back (a frame drawn late on a loaded machine) only ever
    # lags: the moments are the medians of the grabs of each second; the
    # drift is the trend of the upper quartile of each second's grabs (the
    # pictures not held back), over the 20 s.
    middle = float(np.median(offsets))
    windows = [offsets[np.abs(times - k) <= 0.5] for k in range(1, int(play_s))]
    seconds = [k for k, w in zip(range(1, int(play_s)), windows) if w.size >= 10]
    moments = [float(np.median(w)) for w in windows if w.size >= 10]
    upper = [float(np.percentile(w, 75)) for w in windows if w.size >= 10]
    held = [m for m in moments if abs(m) > bound]
    screen_drift = trend(seconds, upper) * play_s
    # The clock the pictures are drawn by against the sound: the show time of
    # every frame of the loop (show-view's frame log, on the same monotonic
    # clock as the grabs) minus the sound heard then (the disk file's size
    # interpolated between the grabs' looks at it).
    grab_ms = np.array([t * 1000 for t, _, _, _ in grabs])
    sizes = np.array([(s0 + s1) / 2 for _, _, s0, s1 in grabs], float)
    starts, shows = [], []
    if os.path.exists(frame_log):
        with open(frame_log) as f:
            for line in f:
                cols = line.split()
                if len(cols) == 6 and cols[0] == "frame":
                    start, show_ms = float(cols[1]), float(cols[3])
                    if grab_ms[0] <= start <= grab_ms[-1]:
                        starts.append(start)
                        shows.append(show_ms)
    check(len(starts) >= 100, "sync: only %d frames of the loop logged while playing" % len(starts))
    if len(starts) < 2:
        return
    heard = np.interp(np.array(starts), grab_ms, sizes) / (RATE * FRAME_BYTES) - BUFFER_S - origin
    clock = np.array(shows) / 1000 - heard
    # Drift is a trend: the sound stalls now and then on a loaded machine
    # (the disk driver is late writing a buffer while the show clock runs
    # on for a moment), so the trend is taken through the medians of each
    # second's frames, by the median of the slopes between every two of
    # them, which a few such seconds do not move.
    rel = (np.array(starts) - starts[0]) / 1000
    frame_seconds = [k for k in range(int(play_s)) if np.sum((rel >= k) & (rel < k + 1)) >= 5]
    drift = trend(frame_seconds, [float(np.median(clock[(rel >= k) & (rel < k + 1)])) for k in frame_seconds]) * play_s
    print("sync: %d frames drawn; show time minus sound: median %.1f ms, drift over %.0f s %.2f ms; the pictures' "
          "drift (upper quartile of each second) %.2f ms" % (len(starts), 1000 * float(np.median(clock)), play_s,
                                                             1000 * drift, 1000 * screen_drift))
    check(abs(float(np.median(clock))) <= bound, "sync: show time and sound %.1f ms apart"
          % (1000 * float(np.median(clock))))
    print("sync: %d grabs; picture minus sound: median %.1f ms, each second %s ms (bound %.1f); worst grab "
          "%.1f ms, %d grabs past the bound; drift over %.0f s %.2f ms; grab bracket up to %d bytes"
          % (len(grabs), 1000 * middle, ["%.0f" % (1000 * m) for m in moments], 1000 * bound,
             1000 * float(np.abs(offsets).max()), int(np.sum(np.abs(offsets) > bound)), play_s, 1000 * drift,
             max(s1 - s0 for _, _, s0, s1 in grabs)))
    check(abs(middle) <= bound, "sync: picture and sound %.1f ms apart" % (1000 * middle))
    check(len(moments) >= 15 and len(held) <= len(moments) // 4,
          "sync: picture and sound apart by more than %.1f ms at %d of %d moments: %s"
          % (1000 * bound, len(held), len(moments), ["%.0f" % (1000 * m) for m in held]))
    # The music clock runs on the process clock and follows the sound
    # device only once the two are CLOCK_TOLERANCE_S apart (a step of 1 ms
    # a read then): within that band the show time may move against the
    # sound by design, and a stall of the disk driver swings it across the
    # band. The drift is held to 10 ms beyond it.
    check(abs(drift) < 0.010 + CLOCK_TOLERANCE_S, "sync: picture drifts from the sound by %.2f ms over %.0f s" % (
        1000 * drift, play_s))


# ---- 2. The video control bar -------------------------------------------------

BAR = """[Common]
VideoStyle=1
flnm_back=back.png
[Pixel positions]
BarSize=400,40
TrackHeight=6
BtnSize=30,30
DigitSize=8,14
VolumeControlLength=60
LeftSpace=5
ButtonsTrackSpace=8
TrackDigitsSpace=6
DigitsSoundBtnSpace=6
SoundBtnTrackSpace=8
RightSpace=5
[Trackbar]
flnm_Line=line.png
flnm_Polzun=thumb.png
[Buttons]
flnm_Normal=strip.png
flnm_Hover=strip.png
flnm_Click=strip.png
"""
THUMB = (0xE0, 0xE0, 0x00)
# The first picture of the button strip (play); the second is pause.
PLAY = (0x20, 0x20, 0xFF)


def bar_model(width):
    """The track of the bar above in a window width wide at scale 1 (no
    buttons of the show): (track start, track end, thumb width, bar
    height), and the time of a thumb dragged to x by its centre."""
    ls, bts, bw, rs, vol, svs, dss, digit, tw, height = 5, 8, 30, 5, 60, 8, 6, 8, 10, 40
    start = ls + bts + bw
    end = width - rs - vol - svs - bw - dss - 12 * digit
    assert start + tw + 100 < end  # no halving at this width

    def time_at(x, duration):
        half = tw // 2
        x = max(min(x, end - half), start + half)
        return (x - start - half) / (end - start - tw) * duration

    return start, end, tw, height, time_at


def thumb_centre(img, top, bottom, right, width):
    """The centre x of the thumb's pixels in rows top..bottom left of right."""
    band = img[top:bottom, :right]
    ys, xs = np.nonzero(np.all(band == THUMB, axis=2))
    # The thumb is drawn from its centre less half its width.
    return None if xs.size == 0 else int(xs.min()) + width // 2


def check_bar(tmp):
    size = (640, 360)
    duration = 10000
    folder = os.path.join(tmp, "bar")
    bars = os.path.join(folder, "bars", "video")
    os.makedirs(bars)

    def convert(*args):
        subprocess.run(["convert", *args], check=True, timeout=60, capture_output=True)

    convert("-size", "20x10", "xc:#101010", os.path.join(bars, "back.png"))
    convert("-size", "8x4", "xc:#404040", os.path.join(bars, "line.png"))
    convert("-size", "10x10", "xc:#E0E000", os.path.join(bars, "thumb.png"))
    strip = []
    for i in range(7):
        strip += ["-size", "30x30", "xc:#%02x%02xff" % (0x20 * (i + 1), 0x20 * (i + 1))]
    convert(*strip, "+append", os.path.join(bars, "strip.png"))
    with open(os.path.join(bars, "bar.ini"), "w") as f:
        f.write(BAR)
    make_clip(os.path.join(folder, "clip.mp4"), size, duration // 1000, beeps=False)
    show = video_show(folder, "bar.vek", size, "clip.mp4", duration,
                      "opt_fcp=1\nopt_nav_inifile=bars\\video\\bar.ini\nopt_nav_hideinterval=600\n")
    start, end, tw, height, time_at = bar_model(size[0])
    # The centre of frame 50.
    pause_ms = 2000
    with xsession.XSession(size=(800, 600)) as x:
        viewer = Viewer(x, show, tmp)
        try:
            first = viewer.wait_line(lambda line: line == "event 1", START_S)
            check(first is not None, "bar: no first frame (%s)" % viewer.tail())
            if first is None:
                return
            wid = x.find_window("^show-view$")
            check(wid is not None, "bar: no window")
            if wid is None:
                return
            g = x.geometry(wid)
            check(g is not None and g[2:] == size, "bar: window %s, want %s" % (g, size))
            viewer.send("pause")
            viewer.send("seek %d" % pause_ms)
            check(viewer.wait_position(pause_ms) is not None, "bar: no position report at %d (%s)"
                  % (pause_ms, viewer.tail()))
            # The pointer on the slide, away from the bar: the bar shows and
            # no button is hovered.
            x.xdotool("mousemove", "--window", wid, size[0] // 2, size[1] // 3)
            frames = record(tmp, show, size, 4, pause_ms, "bar-record", from_ms=pause_ms)
            want = frames.get(pause_ms) if frames else None
            check(want is not None, "bar: show-record drew no frame at %d" % pause_ms)
            if want is not None:
                # show-record plays where the window stands paused: its
                # play/pause button shows the pause picture. That button is
                # taken from the window into the frame compared.
                top, ls, bw = size[1] - height, 5, 30
                shot = x.capture(wid)
                if shot is not None and as_array(shot).shape == want.shape:
                    button = as_array(shot)[top + 20, ls + bw // 2]
                    check(list(button) == list(PLAY), "bar: paused, the button shows %s, not the play picture"
                          % list(button))
                    want = want.copy()
                    want[top:, ls:ls + bw] = as_array(shot)[top:, ls:ls + bw]
                worst = capture_close_to(x, wid, want)
                keep_pair(x, wid, want, "bar-%d" % pause_ms)
                print("bar: paused at %d ms, worst difference to show-record %s" % (pause_ms, worst))
                check(worst is not None and worst <= 2, "bar: the paused window differs from show-record's "
                      "frame by %s" % worst)
                check(read_code(want, 0, 0, size[0], size[1] - height) >= 0, "bar: no code")
            top = size[1] - height
            band_y = top + height // 2
            shot = x.capture(wid)
            img = as_array(shot) if shot else None
            thumb = thumb_centre(img, top, size[1], end + tw, tw) if img is not None else None
            want_thumb = tw // 2 + int(pause_ms * (end - tw - start) / duration + start)
            check(thumb is not None and abs(thumb - want_thumb) <= 1,
                  "bar: thumb at %s, want %d" % (thumb, want_thumb))
            if thumb is None:
                return
            # Drags to a few places along the track (and past its end).
            for target in (start + tw // 2 + 200, start + tw // 2 + 37, end - tw // 2 - 4, start + tw // 2 + 301):
                x.xdotool("mousemove", "--window", wid, thumb, band_y)
                x.xdotool("mousedown", "1")
                for step in (0.25, 0.5, 0.75, 1.0):
                    x.xdotool("mousemove", "--window", wid, round(thumb + (target - thumb) * step), band_y)
                x.xdotool("mouseup", "1")
                want_ms = time_at(target, duration)
                got = viewer.wait_line(lambda line: line.startswith("event 2 ") and
                                       abs(int(line.split()[2]) - want_ms) <= 1000 * FRAME_S, LINE_S)
                check(got is not None, "bar: drag to x %d: no position near %.0f ms reported (%s)"
                      % (target, want_ms, viewer.seen[-4:]))
                if got is None:
                    continue
                # The frame of the time the show stands at.
                want_code = int(np.rint(min(int(got.split()[2]), duration - 1000 * FRAME_S) * FPS / 1000))
                # The frame drawn and the thumb's place, once the window shows them.
                deadline = time.monotonic() + SETTLE_S
                code = moved = None
                while time.monotonic() < deadline:
                    shot = x.capture(wid)
                    if shot is not None:
                        img = as_array(shot)
                        code = read_code(img, 0, 0, size[0], top)
                        moved = thumb_centre(img, top, size[1], end + tw, tw)
                        if code == want_code:
                            break
                    time.sleep(0.2)
                model_thumb = max(min(target, end - tw // 2), start + tw // 2)
                print("bar: dragged from %d to %d: reported %s, code %s (want %d), thumb at %s (want %d)"
                      % (thumb, target, got, code, want_code, moved, model_thumb))
                check(code == want_code,
                      "bar: drag to x %d draws frame %s, want %d" % (target, code, want_code))
                check(moved is not None and abs(moved - model_thumb) <= 1,
                      "bar: drag to x %d leaves the thumb at %s, want %d" % (target, moved, model_thumb))
                if moved is not None:
                    thumb = moved
        finally:
            status = viewer.end()
            check(status == 0, "bar: exit status %s (%s)" % (status, viewer.tail()))


def main():
    xsession.require()
    absent = xsession.missing("openbox", "xdotool", "xwininfo", "xprop", "import", "convert", "ffmpeg")
    check(not absent, "not installed: %s" % absent)
    if absent:
        finish()
    only = sys.argv[3] if len(sys.argv) > 3 else None
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o700)
        for name, part in (("paused", lambda t: check_sync(t, False)), ("bar", check_bar),
                           ("play", lambda t: check_sync(t, True))):
            if (only or "paused,bar").split(",").count(name) == 0:
                continue
            part(tmp)
    finish()


main()
