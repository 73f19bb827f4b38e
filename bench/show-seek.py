#!/usr/bin/python3
"""Seek latency in the window: show-view plays the 1280 x 720 show of the
frame benchmarks (showbench.make_motion_show) at a 60 Hz frame loop with its
frame log on; seeks are sent on its standard input ("seek MS") while it
plays, alternating:
- near: to 1.5 s ahead, a slide the loader holds in its window (the current
  or the next); bound 2 periods (33.3 ms) from the seek to the end of the
  first frame that shows the new time;
- far: 20 s ahead or back, a slide the loader must make first; bound its
  production + 2 periods. Production is timed from the seek to the start
  of the frame in which the engine took the slide set holding the target
  (the frame log's "slides" lines), and the rest (from there to the end of
  the frame showing it) is held to 2 periods.
A frame shows the seek when it drew, its drawn slides stand at the show
time (not held back while slides are missing) and that time is past the
target.

bench/show-seek.py [BUILD_DIR] [SEEKS]   (default build/release, 8 of each)
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import showbench as sb  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
count = int(sys.argv[2]) if len(sys.argv) > 2 else 8
VIEW = os.path.abspath(os.path.join(build, "tools", "show-view"))
for need in (VIEW, shutil.which("Xvfb"), shutil.which("ffmpeg")):
    if not need or not os.path.exists(need):
        sys.exit("show-seek: missing %s" % need)
HZ = 60
PERIOD = 1000.0 / HZ
SLIDE_MS = 2000


def current_position(v):
    """The latest show position the viewer reported."""
    for _, line in reversed(v.out.all):
        p = line.split()
        if len(p) >= 3 and p[:2] == ["event", "2"]:
            return int(p[2])
    return 0


def shown_after(frames, at, target):
    """The first frame that started after at and shows the target time."""
    for start, end, show, covered, drawn in frames:
        if start > at and drawn and abs(show - covered) < 0.5 and target <= show < target + 1000:
            return end
    return None


def set_arrival(sets, at, slide):
    """The start of the frame in which the engine took a slide set holding
    the slide, after at."""
    for t, indices in sets:
        if t > at and slide in indices:
            return t
    return None


with tempfile.TemporaryDirectory() as tmp:
    show = sb.make_motion_show(tmp, 60)
    xvfb, display = sb.start_xvfb()
    log = os.path.join(tmp, "frames.log")
    try:
        v = sb.Viewer(VIEW, show, display, tmp, frame_log=log, hz=HZ)
        if v.out.wait_for(lambda line: line == "event 1", 120) is None:
            v.close()
            sys.exit("show-seek: no first frame")
        time.sleep(3)
        asked = []
        for i in range(2 * count):
            pos = current_position(v)
            if i % 2 == 0:
                kind, target = "near", pos + 1500
            else:
                kind, target = "far", pos + 20000 if pos < 30000 else pos - 20000
            target = max(0, min(target, 58000))
            v.send("seek %d" % target)
            asked.append((kind, target))
            time.sleep(2.5)
        load = sb.uptime()
        v.close()
    finally:
        sb.stop(xvfb)
    frames, seeks, sets = sb.read_frame_log(log)

failed = False
near, far = [], []
for (kind, target), (at, ms) in zip(asked, seeks):
    end = shown_after(frames, at, ms)
    if end is None:
        print("%s seek to %d: never shown" % (kind, ms))
        failed = True
        continue
    latency = end - at
    if kind == "near":
        near.append(latency)
        print("near seek to %6d: %6.1f ms (%.1f periods)" % (ms, latency, latency / PERIOD))
    else:
        made = set_arrival(sets, at, ms // SLIDE_MS)
        production = (made - at) if made is not None else float("nan")
        rest = end - made if made is not None else float("nan")
        far.append((latency, production, rest))
        print("far  seek to %6d: %6.1f ms: production %.1f ms + %.1f ms (%.1f periods) to the frame" % (
            ms, latency, production, rest, rest / PERIOD))
if near:
    worst = max(near)
    ok = worst <= 2 * PERIOD
    failed |= not ok
    print("near seeks: median %.1f ms, worst %.1f ms, bound 2 periods %.1f ms: %s  %s" % (
        statistics.median(near), worst, 2 * PERIOD, "pass" if ok else "MISS", load))
if far:
    rests = [r for _, _, r in far if r == r]
    worst = max(rests) if rests else float("inf")
    ok = worst <= 2 * PERIOD
    failed |= not ok
    print("far seeks: median %.1f ms (production median %.1f ms); set to frame worst %.1f ms, bound 2 periods: %s  %s"
          % (statistics.median(x for x, _, _ in far), statistics.median(p for _, p, _ in far), worst,
             "pass" if ok else "MISS", load))
sys.exit(1 if failed else 0)
