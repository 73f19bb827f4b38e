#!/usr/bin/python3
"""Start to first frame: show-view from exec to its first frame, on a
virtual X server (1920 x 1080, black root, no window manager), beside feh
showing the same picture.

Two readings for each start, both from the exec of the program:
- on screen: the first moment the screen's pixels at a few points of the
  window show the picture, neither the black screen nor a window's own
  background (read through Xlib every 2 ms): the same measure for show-view
  and feh, the picture actually shown;
- "event 1": show-view's own line for its first frame (the engine has drawn
  it; the line is posted, so it may follow the screen).

Shows: examples/first-show (its media made when missing, bound 1 s), and a
show whose first slide is a 6000 x 4000 JPEG (testsrc2) filling a full
screen frame, bound 2 x feh's time to show that JPEG + 300 ms (feh full
screen, its picture zoomed to fit, as the slide).

bench/show-first-frame.py [BUILD_DIR] [RUNS]   (default build/release, 5)
Prints each figure (median of RUNS) with the machine's load; exits 1 when a
bound is missed, 2 when something is missing.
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
for need in (VIEW, shutil.which("feh"), shutil.which("Xvfb"), shutil.which("ffmpeg")):
    if not need or not os.path.exists(need):
        sys.exit("show-first-frame: missing %s" % need)
# Points of a full-screen 16:9 frame on a 1920 x 1080 screen, away from the
# centre's text and the corners.
POINTS = [(480, 270), (1440, 270), (480, 810), (1440, 810)]


def time_view(show, display, tmp):
    """(on screen, event 1) in ms after exec."""
    screen = sb.Screen(display)
    v = sb.Viewer(VIEW, show, display, tmp)
    lit = screen.wait_shown(POINTS, 60)
    first = v.out.wait_for(lambda line: line == "event 1", 60)
    v.close()
    if lit is None or first is None:
        sys.exit("show-first-frame: show-view showed nothing: " + "\n".join(line for _, line in v.err.all[-10:]))
    return (lit - v.start) * 1000, (first[0] - v.start) * 1000


def time_feh(picture, display, tmp):
    screen = sb.Screen(display)
    start = time.monotonic()
    proc = subprocess.Popen(["taskset", "-c", sb.PIN, "feh", "-F", "-Z", "--hide-pointer", picture],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=tmp,
                            env=dict(os.environ, DISPLAY=display))
    lit = screen.wait_shown(POINTS, 60)
    sb.stop(proc)
    if lit is None:
        sys.exit("show-first-frame: feh showed nothing")
    return (lit - start) * 1000


def median(xs):
    return statistics.median(xs)


with tempfile.TemporaryDirectory() as tmp:
    xvfb, display = sb.start_xvfb()
    try:
        example = os.path.join(tmp, "first-show")
        shutil.copytree(os.path.join(sb.ROOT, "examples", "first-show"), example)
        if not os.path.exists(os.path.join(example, "background.jpg")):
            subprocess.run(["bash", os.path.join(example, "make-media.sh"), example], check=True, timeout=300)
        big = sb.make_pictures(tmp, 1, "6000x4000", prefix="big")[0]
        big_show = sb.write_show(os.path.join(tmp, "big.vek"), (1920, 1080), [("picture", big), ("picture", big)],
                                 slide_ms=5000, window=False)
        results = {}
        for name, show in (("first-show", os.path.join(example, "Project.vek")), ("jpeg-6000x4000", big_show)):
            times = [time_view(show, display, tmp) for _ in range(runs)]
            results[name] = (median([t[0] for t in times]), median([t[1] for t in times]))
            print("%-16s show-view on screen %7.1f ms  event 1 %7.1f ms  (runs %s)  %s" % (
                name, results[name][0], results[name][1],
                " ".join("%.0f/%.0f" % t for t in times), sb.uptime()), flush=True)
        feh = [time_feh(os.path.join(tmp, big), display, tmp) for _ in range(runs)]
        feh_ms = median(feh)
        print("%-16s feh on screen       %7.1f ms  (runs %s)  %s" % (
            "jpeg-6000x4000", feh_ms, " ".join("%.0f" % t for t in feh), sb.uptime()))
    finally:
        sb.stop(xvfb)

failed = False
bound = 1000.0
ok = results["first-show"][0] <= bound
failed |= not ok
print("first-show to first frame: %.0f ms, bound %.0f ms: %s" % (results["first-show"][0], bound,
                                                                  "pass" if ok else "MISS"))
bound = 2 * feh_ms + 300
ok = results["jpeg-6000x4000"][0] <= bound
failed |= not ok
print("6000x4000 JPEG first slide: %.0f ms, bound 2 x feh %.0f + 300 = %.0f ms: %s" % (
    results["jpeg-6000x4000"][0], feh_ms, bound, "pass" if ok else "MISS"))
sys.exit(1 if failed else 0)
