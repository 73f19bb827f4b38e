#!/usr/bin/python3
"""Peak memory over long shows of big pictures, read from /proc/PID/status
(VmHWM, the peak resident set so far) every 100 ms against the slide being
played:

- record: show-record over a show of 300 slides of distinct 4000 x 3000
  JPEGs (ffmpeg's testsrc2 under grain, so that each is as large as a
  camera's), 2 s each, one picture filling each slide,
  recorded at 1280 x 720 and 1 frame per second (frames deleted as they
  come). Slide of a reading: the frames written so far / 2.
- view: show-view playing 200 slides of distinct 6000 x 4000 JPEGs, 2 s
  each, full screen on a virtual 1920 x 1080 X server (400 s). Slide of a
  reading: the position the viewer last reported / 2000.
- feh: feh's peak (GNU time) showing the same 200 pictures full screen,
  2 s each, once through; and feh-peak-rss.sh's figure for one 4000 x 3000
  picture in a 1920 x 1080 window.

Each reading also keeps the resident set at that moment (VmRSS): the
report gives it after slides 10 and 50 and at the end beside the peak.
--slide-ms N: slides N ms long (default 2000; the record still writes one
frame per second, so its slide of a reading is the frames written so far
x 1000 / N; feh shows each picture as long). --pictures DIR: the folder
of the pictures (rn001.jpg ... and vn001.jpg ...; made there with ffmpeg
when missing).

Bounds: the peak at the end <= 1.05 x the peak after slide 10 (record and
view); the record's peak at slide 300 <= 1.1 x at slide 20 and <= 4 x feh's
holding one 4000 x 3000 picture.

The pictures are kept in /tmp/ov-showbench-UID between runs (ffmpeg takes
minutes to make them).
SHOW_PEAK_RSS_TRACE=1 prints every reading (slide, peak MB, resident MB).
bench/show-peak-rss.py [BUILD_DIR] [--only record|view|feh] [--count N] [--slide-ms N] [--pictures DIR]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import showbench as sb  # noqa: E402

args = sys.argv[1:]
only = None
view_count = 200
if "--only" in args:
    only = args[args.index("--only") + 1]
    del args[args.index("--only"):args.index("--only") + 2]
if "--count" in args:
    view_count = int(args[args.index("--count") + 1])
    del args[args.index("--count"):args.index("--count") + 2]
slide_ms = 2000
pictures = None
if "--slide-ms" in args:
    slide_ms = int(args[args.index("--slide-ms") + 1])
    del args[args.index("--slide-ms"):args.index("--slide-ms") + 2]
if "--pictures" in args:
    pictures = os.path.abspath(args[args.index("--pictures") + 1])
    del args[args.index("--pictures"):args.index("--pictures") + 2]
build = args[0] if args else "build/release"
RECORD = os.path.abspath(os.path.join(build, "tools", "show-record"))
VIEW = os.path.abspath(os.path.join(build, "tools", "show-view"))
for need in (RECORD, VIEW, shutil.which("feh"), shutil.which("Xvfb"), shutil.which("ffmpeg"), "/usr/bin/time"):
    if not need or not os.path.exists(need):
        sys.exit("show-peak-rss: missing %s" % need)
CACHE = pictures or "/tmp/ov-showbench-%d" % os.getuid()
os.makedirs(CACHE, exist_ok=True)
RECORD_COUNT = 300
# Grain over the pictures, for JPEGs of a camera's size (3.9 MB at
# 4000 x 3000, 7.5 MB at 6000 x 4000).
GRAIN = 24


def status_kb(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def follow(proc, slide_of, stop_at=None):
    """Readings (slide, VmHWM kB, VmRSS kB) every 100 ms until proc ends."""
    readings = []
    while proc.poll() is None:
        hwm = status_kb(proc.pid, "VmHWM")
        rss = status_kb(proc.pid, "VmRSS")
        if hwm is not None and rss is not None:
            readings.append((slide_of(), hwm, rss))
        if stop_at and stop_at():
            break
        time.sleep(0.1)
    return readings


def peak_after(readings, slide):
    """The peak while slide was the latest slide begun (the last reading
    before the next slide began)."""
    got = [kb for s, kb, _ in readings if s <= slide]
    return got[-1] if got else None


def rss_after(readings, slide):
    """The resident set at the last reading while slide was the latest
    slide begun."""
    got = [rss for s, _, rss in readings if s <= slide]
    return got[-1] if got else None


def report(name, readings, last, failed, first=10, extra=()):
    at_first = peak_after(readings, first)
    at_end = readings[-1][1] if readings else None
    if not at_first or not at_end:
        print("%s: no readings" % name)
        return True
    ratio = at_end / at_first
    ok = ratio <= 1.05
    print("%s: peak after slide %d %.0f MB, at slide %d %.0f MB: x%.3f (bound 1.05): %s  %s" % (
        name, first, at_first / 1024, last, at_end / 1024, ratio, "pass" if ok else "MISS", sb.uptime()))
    for s in extra:
        kb = peak_after(readings, s)
        if kb:
            print("%s: peak after slide %d %.0f MB" % (name, s, kb / 1024))
    rss = [(s, rss_after(readings, s)) for s in (first, 50)] + [(last, readings[-1][2])]
    print("%s: resident set %s" % (name, ", ".join("after slide %d %.0f MB" % (s, kb / 1024) for s, kb in rss if kb)))
    if os.environ.get("SHOW_PEAK_RSS_TRACE"):
        for s, hwm, rss in readings:
            print("trace %d %.0f %.0f" % (s, hwm / 1024, rss / 1024))
    return failed or not ok


def run_record(tmp):
    names = sb.make_pictures(CACHE, RECORD_COUNT, "4000x3000", prefix="rn", noise=GRAIN)
    show = sb.write_show(os.path.join(CACHE, "record300.vek"), (1920, 1080), [("picture", n) for n in names],
                         slide_ms=slide_ms)
    out = os.path.join(tmp, "record")
    os.makedirs(out)
    proc = subprocess.Popen(["taskset", "-c", sb.PIN, RECORD, show, out, "--size", "1280x720", "--fps", "1"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, cwd=tmp,
                            env=dict(os.environ, SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=tmp))
    written = [0]

    def slide():
        pngs = sorted(n for n in os.listdir(out) if n.endswith(".png"))
        written[0] += max(0, len(pngs) - 2)
        for n in pngs[:-2]:
            os.remove(os.path.join(out, n))
        return (written[0] + min(2, len(pngs))) * 1000 // slide_ms

    readings = follow(proc, slide)
    err = proc.stderr.read()
    if proc.returncode != 0:
        print("record: show-record exit %d: %s" % (proc.returncode, err[-400:]))
        return None
    return readings


def run_view(tmp):
    names = sb.make_pictures(CACHE, view_count, "6000x4000", prefix="vn", noise=GRAIN)
    show = sb.write_show(os.path.join(CACHE, "view%d.vek" % view_count), (1920, 1080),
                         [("picture", n) for n in names], slide_ms=slide_ms, window=False)
    xvfb, display = sb.start_xvfb()
    try:
        v = sb.Viewer(VIEW, show, display, tmp)
        position = [0]

        def slide():
            for _, line in reversed(v.out.all[-20:]):
                p = line.split()
                if len(p) >= 3 and p[:2] == ["event", "2"]:
                    position[0] = int(p[2])
                    break
            return position[0] // slide_ms

        last_change = [time.monotonic(), -1]

        def ended():
            # The show stops at its end; a show that stands still for 60 s
            # is over too.
            if position[0] != last_change[1]:
                last_change[:] = [time.monotonic(), position[0]]
            return position[0] >= view_count * slide_ms - 100 or time.monotonic() - last_change[0] > 60

        readings = follow(v.proc, slide, stop_at=ended)
        v.close()
        return readings
    finally:
        sb.stop(xvfb)


def run_feh(tmp):
    names = sb.make_pictures(CACHE, view_count, "6000x4000", prefix="vn", noise=GRAIN)
    xvfb, display = sb.start_xvfb()
    try:
        timing = os.path.join(tmp, "feh-time.txt")
        r = subprocess.run(["/usr/bin/time", "-v", "-o", timing, "taskset", "-c", sb.PIN, "feh", "-F", "-Z",
                            "--on-last-slide", "quit", "-D", "%g" % (slide_ms / 1000), *[os.path.join(CACHE, n) for n in names]],
                           capture_output=True, timeout=view_count * 2 * 3 + 120,
                           env=dict(os.environ, DISPLAY=display))
        with open(timing) as f:
            kb = [int(line.split(":")[1]) for line in f if "Maximum resident set size" in line]
        one = subprocess.run([os.path.join(sb.ROOT, "bench", "feh-peak-rss.sh"),
                              os.path.join(CACHE, "rn001.jpg")], capture_output=True, text=True, timeout=120)
        return (kb[0] if kb and r.returncode == 0 else None,
                int(one.stdout.strip()) if one.returncode == 0 and one.stdout.strip().isdigit() else None)
    finally:
        sb.stop(xvfb)


results = {}
with tempfile.TemporaryDirectory() as tmp:
    threads = []
    for name, fn in (("record", run_record), ("view", run_view), ("feh", run_feh)):
        if only and name != only:
            continue
        t = threading.Thread(target=lambda n=name, f=fn: results.__setitem__(n, f(tmp)))
        t.start()
        threads.append(t)
    for t in threads:
        t.join()

failed = False
feh_one = None
if "feh" in results:
    feh_all, feh_one = results["feh"]
    print("feh: peak over %d 6000 x 4000 pictures %s MB; holding one 4000 x 3000 picture %s MB  %s" % (
        view_count, "%.0f" % (feh_all / 1024) if feh_all else "?", "%.0f" % (feh_one / 1024) if feh_one else "?",
        sb.uptime()))
if results.get("record"):
    readings = results["record"]
    failed = report("record (300 x 4000x3000)", readings, RECORD_COUNT, failed, extra=(20,))
    at20, end = peak_after(readings, 20), readings[-1][1]
    ok = end <= 1.1 * at20
    failed |= not ok
    print("record: at slide 300 / at slide 20 = x%.3f (bound 1.1): %s" % (end / at20, "pass" if ok else "MISS"))
    if feh_one:
        ok = end <= 4 * feh_one
        failed |= not ok
        print("record: peak %.0f MB vs 4 x feh holding one %.0f MB: %s" % (end / 1024, 4 * feh_one / 1024,
                                                                          "pass" if ok else "MISS"))
elif "record" in results:
    failed = True
if results.get("view"):
    readings = results["view"]
    failed = report("view (%d x 6000x4000)" % view_count, readings, max(s for s, _, _ in readings), failed,
                    extra=(20, 50, 100))
elif "view" in results:
    failed = True
sys.exit(1 if failed else 0)
