#!/usr/bin/python3
"""Jumps in the window: show-view plays examples/first-show (its media made
in a temporary copy) at a 60 Hz frame loop with its frame log on, and is
sent seeks on its standard input while it plays slide 1, one seek per run:
- end: to 20000, the start of the dissolve into the video slide (the
  player's End on slide 1 goes there);
- video: to 22000, two seconds into the video slide;
- still: to 12000, the middle of the third (still) slide.
Each is timed from the seek to the end of the first drawn frame at which
the show runs again past the target (show time > target: for "end" the
dissolve has begun, for "video" the clip moves), and to the first drawn
frame that stands at the target (the right picture, still held). Bound:
video within 300 ms of still; end within 300 ms of still.

bench/show-jump.py [BUILD_DIR] [RUNS]   (default build/release, 5)
Prints the medians with the machine's load; exits 1 when a bound is missed,
2 when something is missing.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import showbench as sb  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
VIEW = os.path.abspath(os.path.join(build, "tools", "show-view"))
for need in (VIEW, shutil.which("Xvfb"), shutil.which("ffmpeg"), shutil.which("convert"), shutil.which("sox")):
    if not need or not os.path.exists(need):
        print("show-jump: missing %s" % need)
        sys.exit(2)
HZ = 60
CASES = (("end", 20000), ("video", 22000), ("still", 12000))


def timed(frames, at, target):
    """(held, running): ms from the seek to the end of the first drawn frame
    standing at the target, and of the first drawn frame past it."""
    held = running = None
    for start, end, show, covered, drawn in frames:
        if start <= at or not drawn or abs(show - covered) >= 0.5:
            continue
        if held is None and abs(show - target) < 0.5:
            held = end - at
        if show > target + 0.5 and show < target + 1000:
            running = end - at
            break
    return held, running


def one(show, display, tmp, target):
    log = os.path.join(tmp, "frames-%d.log" % target)
    if os.path.exists(log):
        os.remove(log)
    v = sb.Viewer(VIEW, show, display, tmp, frame_log=log, hz=HZ)
    try:
        if v.out.wait_for(lambda line: line == "event 1", 120) is None:
            sys.exit("show-jump: no first frame: " + "\n".join(line for _, line in v.err.all[-10:]))
        time.sleep(1.5)
        v.send("seek %d" % target)
        time.sleep(4)
    finally:
        v.close()
    frames, seeks, _ = sb.read_frame_log(log)
    if not seeks:
        sys.exit("show-jump: the seek was not taken")
    return timed(frames, seeks[0][0], target)


with tempfile.TemporaryDirectory() as tmp:
    example = os.path.join(tmp, "first-show")
    shutil.copytree(os.path.join(sb.ROOT, "examples", "first-show"), example)
    subprocess.run(["bash", os.path.join(example, "make-media.sh"), example], check=True, timeout=300)
    show = os.path.join(example, "Project.vek")
    xvfb, display = sb.start_xvfb("1280x720x24")
    results = {name: [] for name, _ in CASES}
    try:
        for _ in range(runs):
            for name, target in CASES:
                held, running = one(show, display, tmp, target)
                results[name].append((held, running))
                print("%-5s seek to %5d: right picture %s ms, running %s ms" % (
                    name, target, "%.0f" % held if held is not None else "never",
                    "%.0f" % running if running is not None else "never"), flush=True)
    finally:
        sb.stop(xvfb)
    load = sb.uptime()

median = {}
failed = False
for name, _ in CASES:
    got = [r for _, r in results[name] if r is not None]
    held = [h for h, _ in results[name] if h is not None]
    if len(got) < len(results[name]):
        failed = True
    median[name] = statistics.median(got) if got else float("inf")
    print("%-5s: running after %.0f ms (median of %d), right picture after %.0f ms" % (
        name, median[name], len(got), statistics.median(held) if held else float("inf")))
for name in ("end", "video"):
    ok = median[name] <= median["still"] + 300
    failed |= not ok
    print("%s within 300 ms of still (%.0f ms): %s  %s" % (name, median["still"] + 300, "pass" if ok else "MISS",
                                                          load))
sys.exit(1 if failed else 0)
