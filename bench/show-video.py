#!/usr/bin/python3
"""Video slides in the windowed player (show-view) on a virtual X server,
beside mpv (--vo=gpu --gpu-sw=yes --hwdec=no: Mesa's software renderer, the
only one an X server without a device offers) on the same clips in a window
of the same size. The program under test and mpv run pinned to BENCH_CPUS
(4-7); this script and the X server run on 0-3.

Cases (all by default; --only NAME, repeatable):
- cpu: a 1080p30 H.264 clip (carrying its frame numbers, as below)
  filling a 1920 x 1080 borderless window, processor time of each program
  (/proc/PID/task/*/stat) over 20 s of play, the frames it showed in that
  time and its processor time per shown frame; bound: show-view <= 1.5 x
  mpv (the ratio per shown frame is printed beside).
- drops: 60 s of a 720p clip at 30 and at 60 fps in a 1280 x 720 window.
  The clips carry their frame number n as twelve blocks in their top left
  corner (block k white when bit k of n is set); the screen's blocks are
  read every millisecond or so, and the frames whose number never showed
  are counted, for show-view and mpv alike (mpv's own drop counters
  beside). Bounds: show-view 0 at 30 fps, <= 1 % at 60 fps. For
  show-view, where each frame never shown was lost, from its frame log:
  no loop frame had it due (the tick), it was due but the extractor handed
  another (the extractor), it was handed in a loop frame that drew nothing
  (the draw), or it was drawn and presented but no screen read saw it (the
  screen; how long it stood there beside).
- prefetch: a 3 s picture slide cut into a 30 fps video slide (prepared
  while the first plays): the time from the first frame of the loop at the
  video slide's start until the screen shows the frame due at the show
  time; bound 2 frame periods.
- first: exec to the first frame on screen of a full-screen show opening on
  a 1080p video slide, beside examples/first-show's and ffmpeg's time to its
  first decoded frame of the clip (`ffmpeg -i clip -frames:v 1 -f null -`);
  bound: first-show + ffmpeg + 100 ms (medians of RUNS); ffmpeg's process
  start alone (a one-frame 16 x 16 input) is printed beside.
- rss: 50 slides in turn of 1080p30 clips and 1000 x 1000 animated GIFs
  (1.5 s each, repeating): VmHWM at the end of the first and of the second
  pass; bound: second <= 1.05 x first. And the cost of one video: the peak
  of a show of one 1080p video slide less that of the same show with the
  slide empty, against (2 frame images of 1920 x 1080 4:2:0 + ffmpeg's
  own decode peak over its peak on an empty input) x 1.2.

bench/show-video.py [BUILD_DIR] [--only NAME]... [--runs N]
    (BUILD_DIR default build/release, RUNS 5 for "first")
Prints each figure with the machine's load; exits 1 when a bound is missed,
2 when something is missing.
"""
import bisect
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import showbench as sb  # noqa: E402

CASES = ("cpu", "drops", "prefetch", "first", "rss")
args = sys.argv[1:]
only = []
runs = 5
while "--only" in args:
    i = args.index("--only")
    only.append(args[i + 1])
    del args[i:i + 2]
if "--runs" in args:
    i = args.index("--runs")
    runs = int(args[i + 1])
    del args[i:i + 2]
for name in only:
    if name not in CASES:
        sys.exit("show-video: unknown case %s (%s)" % (name, ", ".join(CASES)))
build = args[0] if args else "build/release"
VIEW = os.path.abspath(os.path.join(build, "tools", "show-view"))
for need in (VIEW, shutil.which("mpv"), shutil.which("Xvfb"), shutil.which("ffmpeg"), "/usr/bin/time"):
    if not need or not os.path.exists(need):
        print("show-video: missing %s" % need)
        sys.exit(2)
# This script, the X server and the encoders stay off the measured cores.
HELPER_CPUS = os.environ.get("BENCH_HELPER_CPUS", "0-3")


def cpu_list(text):
    out = set()
    for part in text.split(","):
        a, _, b = part.partition("-")
        out.update(range(int(a), int(b or a) + 1))
    return out


os.sched_setaffinity(0, cpu_list(HELPER_CPUS))

# The frame number's blocks: four columns by three rows in the top left
# corner of the picture, each BLOCK_W x BLOCK_H.
BLOCK_W, BLOCK_H = 48, 36
CODE_W, CODE_H = 4 * BLOCK_W, 3 * BLOCK_H


def code_graph(size, rate, seconds):
    """A lavfi graph: testsrc2 with the frame number's blocks (on black)
    in its top left corner."""
    g = "testsrc2=size=%s:rate=%d:duration=%d" % (size, rate, seconds)
    g += ",drawbox=x=0:y=0:w=%d:h=%d:color=black:t=fill" % (CODE_W, CODE_H)
    for k in range(12):
        g += (",drawbox=x=%d:y=%d:w=%d:h=%d:color=white:t=fill:enable='bitand(n\\,%d)'"
              % ((k % 4) * BLOCK_W, (k // 4) * BLOCK_H, BLOCK_W, BLOCK_H, 1 << k))
    return g


def make_code_clip(path, size, rate, seconds):
    if not os.path.exists(path):
        sb.ffmpeg("-f", "lavfi", "-i", code_graph(size, rate, seconds), "-c:v", "libx264", "-preset", "veryfast",
                  "-bf", "2", "-g", str(rate * 2), "-pix_fmt", "yuv420p", path)
    return path


def read_code(raw):
    """The number the blocks of a CODE_W x CODE_H block of the screen
    (32-bit pixels) carry."""
    n = 0
    for k in range(12):
        x = (k % 4) * BLOCK_W + BLOCK_W // 2
        y = (k // 4) * BLOCK_H + BLOCK_H // 2
        if raw[(y * CODE_W + x) * 4 + 1] > 128:
            n |= 1 << k
    return n


class CodeReader:
    """Reads the screen's frame number as fast as it can on a thread of its
    own: samples (monotonic time, number)."""

    def __init__(self, display):
        self.screen = sb.Screen(display)
        self.samples = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            raw = self.screen.block(0, 0, CODE_W, CODE_H)
            if raw:
                self.samples.append((time.monotonic(), read_code(raw)))
            time.sleep(0.0005)

    def close(self):
        self.running = False
        self.thread.join(5)
        return self.samples


def start_server(size):
    """An X server on the helper cores: (process, display)."""
    xvfb, display = sb.start_xvfb(size + "x24")
    os.sched_setaffinity(xvfb.pid, cpu_list(HELPER_CPUS))
    return xvfb, display


class Mpv:
    """mpv on a clip in a borderless window of the clip's size at the top
    left corner, pinned like the program under test, with an IPC socket."""

    def __init__(self, clip, size, display, tmp, extra=()):
        self.sock = os.path.join(tmp, "mpv.sock")
        if os.path.exists(self.sock):
            os.remove(self.sock)
        self.proc = subprocess.Popen(
            ["taskset", "-c", sb.PIN, "mpv", "--no-config", "--vo=gpu", "--gpu-sw=yes", "--hwdec=no", "--ao=null",
             "--no-border", "--geometry=%s+0+0" % size, "--keep-open=yes", "--no-osc", "--osd-level=0",
             "--input-ipc-server=" + self.sock, *extra, clip],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=tmp))
        self.start = time.monotonic()

    def get(self, prop, timeout=5):
        """A property through the IPC socket, None when it cannot be read."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                with socket.socket(socket.AF_UNIX) as s:
                    s.settimeout(2)
                    s.connect(self.sock)
                    s.sendall((json.dumps({"command": ["get_property", prop]}) + "\n").encode())
                    data = b""
                    while b"\n" not in data:
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                    for line in data.decode().splitlines():
                        msg = json.loads(line)
                        if "error" in msg:
                            return msg.get("data") if msg["error"] == "success" else None
            except OSError:
                time.sleep(0.1)
        return None

    def wait_playing(self, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.proc.poll() is None:
            t = self.get("time-pos", 1)
            if isinstance(t, (int, float)) and t > 0:
                return True
            time.sleep(0.05)
        return False

    def close(self):
        sb.stop(self.proc)


def process_cpu(pid, seconds):
    """(share of one core over seconds, [(thread name, share, threads)])."""
    before = sb.thread_cpu(pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    after = sb.thread_cpu(pid)
    took = time.monotonic() - t0
    groups = sb.cpu_by_name(before, after, took)
    return sum(s for _, s, _ in groups), groups


def cpu_and_shown(pid, seconds, display):
    """process_cpu over seconds while the screen's frame number is read:
    (share, groups, frames shown: the distinct numbers the screen showed)."""
    reader = CodeReader(display)
    share, groups = process_cpu(pid, seconds)
    samples = reader.close()
    return share, groups, len({n for _, n in samples})


def per_shown(share, seconds, shown):
    """Milliseconds of processor time per frame shown."""
    return 1000.0 * share * seconds / shown if shown else float("inf")


def show_threads(groups):
    return ", ".join("%s %.2f%s" % (name, share, " (x%d)" % n if n > 1 else "") for name, share, n in groups[:8])


def viewer_failed(v, what):
    return "%s: show-view failed: %s" % (what, " | ".join(line for _, line in v.err.all[-6:]))


failed = False
missing = False
# SHOW_VIDEO_DEBUG=1: the screen's samples of the prefetch case.
DEBUG = bool(os.environ.get("SHOW_VIDEO_DEBUG"))


def verdict(ok):
    global failed
    failed |= not ok
    return "pass" if ok else "MISS"


def case_cpu(tmp):
    # The clip carries its frame numbers, so that the frames each program
    # showed are counted beside its processor time.
    clip = make_code_clip(os.path.join(tmp, "cpu1080p30code.mp4"), "1920x1080", 30, 40)
    show = sb.write_show(os.path.join(tmp, "cpu.vek"), (1920, 1080), [("video", os.path.basename(clip))],
                         slide_ms=40000)
    seconds = 20
    xvfb, display = start_server("1920x1080")
    try:
        v = sb.Viewer(VIEW, show, display, tmp)
        if v.out.wait_for(lambda line: line == "event 1", 60) is None:
            print(viewer_failed(v, "cpu"))
            v.close()
            return False
        time.sleep(5)
        view_share, view_threads, view_shown = cpu_and_shown(v.proc.pid, seconds, display)
        alive = v.proc.poll() is None
        v.close()
        print("cpu: show-view 1080p30 in 1920x1080: %.1f %% of a core over %d s; shown %d of %d frames, "
              "%.1f ms of CPU per shown frame  %s" % (100 * view_share, seconds, view_shown, 30 * seconds,
                                                      per_shown(view_share, seconds, view_shown), sb.uptime()))
        print("     threads: " + show_threads(view_threads))
        m = Mpv(clip, "1920x1080", display, tmp)
        if not m.wait_playing():
            print("cpu: mpv did not play: " + m.proc.stderr.read()[-400:] if m.proc.poll() is not None else "")
            m.close()
            return False
        time.sleep(5)
        mpv_share, mpv_threads, mpv_shown = cpu_and_shown(m.proc.pid, seconds, display)
        dropped = m.get("frame-drop-count")
        m.close()
        print("cpu: mpv --vo=gpu --gpu-sw=yes --hwdec=no: %.1f %% of a core over %d s (dropped %s); shown %d of %d "
              "frames, %.1f ms of CPU per shown frame  %s" % (
                  100 * mpv_share, seconds, dropped, mpv_shown, 30 * seconds,
                  per_shown(mpv_share, seconds, mpv_shown), sb.uptime()))
        print("     threads: " + show_threads(mpv_threads))
        ratio = view_share / mpv_share
        print("cpu: show-view / mpv = %.2f, bound 1.5: %s%s" % (ratio, verdict(ratio <= 1.5 and alive),
                                                               "" if alive else " (show-view ended early)"))
        # A program that shows fewer frames spends less; per shown frame the
        # two compare at equal work (printed only: the bound is the above).
        if view_shown and mpv_shown:
            print("cpu: per shown frame show-view / mpv = %.2f" % (
                per_shown(view_share, seconds, view_shown) / per_shown(mpv_share, seconds, mpv_shown)))
    finally:
        sb.stop(xvfb)
    return True


def never_shown(samples, first, last, limit):
    """The frame numbers in [first, last] that no sample showed; samples out
    of 0..limit (a torn read) are ignored."""
    seen = {n for _, n in samples if 0 <= n <= limit}
    return [n for n in range(first, last + 1) if n not in seen]


def lost_stages(gone, frames, takes, samples, rate):
    """Where the frames never shown were lost: no loop frame had them due
    (the tick), due but another frame handed (the extractor), handed in a
    loop frame that drew nothing (the draw), or drawn and presented but
    never read off the screen (the screen: how long they stood there is
    printed beside)."""
    due = {d for _, d, _ in takes}
    handed = {}
    for at, _, h in takes:
        handed.setdefault(h, []).append(at)
    ends = [(f[0], f[1], f[4]) for f in frames]
    starts = [e[0] for e in ends]

    def drawn_at(at):
        i = bisect.bisect_right(starts, at) - 1
        return i if i >= 0 and ends[i][0] <= at <= ends[i][1] and ends[i][2] else None

    tick, extractor, draw, screen, stood = [], [], [], [], []
    for n in gone:
        if n not in due:
            tick.append(n)
        elif n not in handed:
            extractor.append(n)
        else:
            drew = [i for i in (drawn_at(at) for at in handed[n]) if i is not None]
            if not drew:
                draw.append(n)
                continue
            screen.append(n)
            i = drew[-1]
            later = [ends[j][1] for j in range(i + 1, len(ends)) if ends[j][2]]
            if later:
                stood.append(later[0] - ends[i][1])
    gaps = [b[0] - a[0] for a, b in zip(frames, frames[1:])]
    period = 1000.0 / rate
    return ("lost at the tick %d, extractor %d, draw %d, screen %d (stood %s ms); loop frames more than a "
            "clip period apart %d of %d (worst %.1f ms)" % (
                len(tick), len(extractor), len(draw), len(screen), " ".join("%.1f" % x for x in stood[:8]),
                sum(1 for g in gaps if g > period), len(gaps), max(gaps) if gaps else 0))


def case_drops(tmp):
    ok_all = True
    seconds = 60
    for rate in (30, 60):
        clip = make_code_clip(os.path.join(tmp, "code720p%d.mp4" % rate), "1280x720", rate, seconds + 4)
        name = os.path.basename(clip)
        show = sb.write_show(os.path.join(tmp, "drops%d.vek" % rate), (1280, 720), [("video", name)],
                             slide_ms=(seconds + 4) * 1000)
        xvfb, display = start_server("1280x720")
        try:
            log = os.path.join(tmp, "frames%d.log" % rate)
            v = sb.Viewer(VIEW, show, display, tmp, frame_log=log)
            if v.out.wait_for(lambda line: line == "event 1", 60) is None:
                print(viewer_failed(v, "drops"))
                v.close()
                ok_all = False
                continue
            reader = CodeReader(display)
            time.sleep(seconds + 2)
            samples = reader.close()
            v.close()
            frames, _, _ = sb.read_frame_log(log)
            # From the first second of the clip to 60 s later.
            first, last = rate, rate * (seconds + 1) - 1
            gone = never_shown(samples, first, last, rate * (seconds + 4))
            total = last - first + 1
            idle = sum(1 for f in frames if not f[4])
            print("drops %d fps: show-view never showed %d of %d frames (%.2f %%; first %s); %d screen reads; "
                  "loop frames %d, not drawn %d  %s" % (rate, len(gone), total, 100.0 * len(gone) / total,
                                                        gone[:8], len(samples), len(frames), idle, sb.uptime()))
            bound = 0 if rate == 30 else 0.01 * total
            print("drops %d fps: " % rate + lost_stages(gone, frames, sb.read_video_log(log), samples, rate))
            print("drops %d fps: bound %s: %s" % (rate, "0" if rate == 30 else "1 %", verdict(len(gone) <= bound)))
            m = Mpv(clip, "1280x720", display, tmp)
            if not m.wait_playing():
                print("drops: mpv did not play")
                m.close()
                continue
            reader = CodeReader(display)
            time.sleep(seconds + 2)
            samples = reader.close()
            drops = (m.get("frame-drop-count"), m.get("decoder-frame-drop-count"))
            m.close()
            gone = never_shown(samples, first, last, rate * (seconds + 4))
            print("drops %d fps: mpv never showed %d of %d frames (%.2f %%); its counters: vo dropped %s, "
                  "decoder dropped %s; %d screen reads  %s" % (rate, len(gone), total, 100.0 * len(gone) / total,
                                                               drops[0], drops[1], len(samples), sb.uptime()))
        finally:
            sb.stop(xvfb)
    return ok_all


def case_prefetch(tmp):
    rate = 30
    clip = make_code_clip(os.path.join(tmp, "code720p30short.mp4"), "1280x720", rate, 8)
    # The first slide's picture carries the number 4095, which no frame of
    # the clip does.
    picture = os.path.join(tmp, "allset.png")
    sb.ffmpeg("-f", "lavfi", "-i", "color=c=white:s=1280x720:d=1", "-frames:v", "1", picture)
    slide_ms = 3000
    show = sb.write_show(os.path.join(tmp, "prefetch.vek"), (1280, 720),
                         [("picture", "allset.png"), ("video", os.path.basename(clip))], slide_ms=slide_ms)
    results = []
    xvfb, display = start_server("1280x720")
    try:
        for _ in range(3):
            log = os.path.join(tmp, "prefetch.log")
            if os.path.exists(log):
                os.remove(log)
            v = sb.Viewer(VIEW, show, display, tmp, frame_log=log)
            if v.out.wait_for(lambda line: line == "event 1", 60) is None:
                print(viewer_failed(v, "prefetch"))
                v.close()
                return False
            reader = CodeReader(display)
            time.sleep(slide_ms / 1000.0 + 2)
            samples = reader.close()
            v.close()
            frames, _, _ = sb.read_frame_log(log)
            results.append(catch_up(frames, samples, slide_ms, rate))
    finally:
        sb.stop(xvfb)
    period = 1000.0 / rate
    for r in results:
        if r is None:
            print("prefetch: the video slide never showed its due frame")
            verdict(False)
            return True
    worst = max(r[0] for r in results)
    print("prefetch: due frame on screen %s ms after the video slide's first loop frame (first frames shown %s)  %s"
          % (" ".join("%.1f" % r[0] for r in results), " ".join(str(r[1]) for r in results), sb.uptime()))
    print("prefetch: worst %.1f ms, bound 2 periods %.1f ms: %s" % (worst, 2 * period, verdict(worst <= 2 * period)))
    return True


def catch_up(frames, samples, slide_ms, rate):
    """(ms from the start of the first loop frame at or past slide_ms until
    a screen sample shows the frame due, [the first numbers shown]); the
    frame due at a sample is that of the show time of the last loop frame
    ended before it (or the one before: the screen may lag a frame)."""
    starts = [f for f in frames if f[2] >= slide_ms]
    if not starts:
        return None
    t0 = starts[0][0] / 1000.0
    ends = [(f[1] / 1000.0, f[2]) for f in frames]
    shown = []
    for t, n in samples:
        if t < t0 or n == 4095:
            continue
        if not shown or shown[-1] != n:
            shown.append(n)
        before = [s for e, s in ends if e <= t]
        due = [max(0, round((s - slide_ms) * rate / 1000.0)) for s in before[-2:]]
        if DEBUG:
            print("  %.1f ms: shown %d, due %s (show time %s)" % ((t - t0) * 1000.0, n, due, before[-2:]))
        if n in due:
            return (t - t0) * 1000.0, shown[:4]
    return None


def screen_first(display, start, timeout=60):
    lit = sb.Screen(display).wait_shown([(480, 270), (1440, 270), (480, 810), (1440, 810)], timeout)
    return None if lit is None else (lit - start) * 1000.0


def case_first(tmp):
    clip = os.path.join(tmp, "first1080p30.mp4")
    sb.make_clip(clip, "1920x1080", 30, 10)
    video_show = sb.write_show(os.path.join(tmp, "first-video.vek"), (1920, 1080), [("video", "first1080p30.mp4")],
                               slide_ms=10000, window=False)
    example = os.path.join(tmp, "first-show")
    if not os.path.exists(example):
        shutil.copytree(os.path.join(sb.ROOT, "examples", "first-show"), example)
        subprocess.run(["bash", os.path.join(example, "make-media.sh"), example], check=True, timeout=300,
                       capture_output=True)
    times = {"first-show": [], "video": [], "ffmpeg": [], "ffmpeg start": []}
    xvfb, display = start_server("1920x1080")
    try:
        for _ in range(runs):
            for name, show in (("first-show", os.path.join(example, "Project.vek")), ("video", video_show)):
                v = sb.Viewer(VIEW, show, display, tmp)
                ms = screen_first(display, v.start)
                v.close()
                if ms is None:
                    print(viewer_failed(v, "first " + name))
                    return False
                times[name].append(ms)
            t0 = time.monotonic()
            subprocess.run(["taskset", "-c", sb.PIN, "ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-frames:v", "1",
                            "-f", "null", "-"], check=True, timeout=60)
            times["ffmpeg"].append((time.monotonic() - t0) * 1000.0)
            t0 = time.monotonic()
            subprocess.run(["taskset", "-c", sb.PIN, "ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                            "color=s=16x16:d=0.04", "-f", "null", "-"], check=True, timeout=60)
            times["ffmpeg start"].append((time.monotonic() - t0) * 1000.0)
    finally:
        sb.stop(xvfb)
    med = {k: statistics.median(v) for k, v in times.items()}
    for k in ("first-show", "video", "ffmpeg", "ffmpeg start"):
        print("first: %-12s %7.1f ms (runs %s)  %s" % (k, med[k], " ".join("%.0f" % x for x in times[k]), sb.uptime()))
    bound = med["first-show"] + med["ffmpeg"] + 100
    print("first: 1080p video show %.0f ms, bound first-show %.0f + ffmpeg %.0f + 100 = %.0f ms: %s" % (
        med["video"], med["first-show"], med["ffmpeg"], bound, verdict(med["video"] <= bound)))
    return True


def status_kb(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def peak_kb(command):
    """The peak resident set (kB) of a command, by GNU time."""
    r = subprocess.run(["/usr/bin/time", "-f", "%M", *command], capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        return None
    return int(r.stderr.strip().splitlines()[-1])


def view_peak(show, display, tmp, seconds):
    """show-view's VmHWM (kB) after seconds of play from its first frame."""
    v = sb.Viewer(VIEW, show, display, tmp)
    if v.out.wait_for(lambda line: line == "event 1", 60) is None:
        print(viewer_failed(v, "rss"))
        v.close()
        return None
    time.sleep(seconds)
    kb = status_kb(v.proc.pid, "VmHWM")
    v.close()
    return kb


def case_rss(tmp):
    count, slide_ms, distinct = 50, 1500, 5
    for i in range(distinct):
        clip = os.path.join(tmp, "rss%d.mp4" % i)
        if not os.path.exists(clip):
            sb.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=3,hue=h=%d" % (i * 60),
                      "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-pix_fmt", "yuv420p", clip)
        gif = os.path.join(tmp, "rss%d.gif" % i)
        if not os.path.exists(gif):
            sb.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1000x1000:rate=10:duration=2,hue=h=%d" % (i * 60), gif)
    slides = [("video", "rss%d.%s" % ((i // 2) % distinct, "mp4" if i % 2 == 0 else "gif")) for i in range(count)]
    show = sb.write_show(os.path.join(tmp, "rss.vek"), (1920, 1080), slides, slide_ms=slide_ms, repeat=True)
    one = sb.write_show(os.path.join(tmp, "one.vek"), (1920, 1080), [("video", "rss0.mp4")], slide_ms=10000)
    empty = os.path.join(tmp, "empty.vek")
    with open(one) as f:
        text = f.read()
    with open(empty, "w") as f:
        f.write(text[:text.index("object v:Video")] + "end\n")
    pass_s = count * slide_ms / 1000.0
    xvfb, display = start_server("1920x1080")
    try:
        v = sb.Viewer(VIEW, show, display, tmp)
        if v.out.wait_for(lambda line: line == "event 1", 60) is None:
            print(viewer_failed(v, "rss"))
            v.close()
            return False
        t0 = time.monotonic()
        marks = []
        for k in (1, 2):
            time.sleep(max(0.0, t0 + k * pass_s - time.monotonic()))
            marks.append(status_kb(v.proc.pid, "VmHWM"))
        alive = v.proc.poll() is None
        v.close()
        if not alive or None in marks:
            print("rss: show-view ended early")
            verdict(False)
        else:
            ratio = marks[1] / marks[0]
            print("rss: 50 slides (25 1080p clips, 25 1000x1000 GIFs): peak after pass 1 %.0f MB, pass 2 %.0f MB: "
                  "x%.3f, bound 1.05: %s  %s" % (marks[0] / 1024, marks[1] / 1024, ratio, verdict(ratio <= 1.05),
                                                 sb.uptime()))
        with_video = [view_peak(one, display, tmp, 6) for _ in range(3)]
        without = [view_peak(empty, display, tmp, 6) for _ in range(3)]
    finally:
        sb.stop(xvfb)
    if None in with_video or None in without:
        verdict(False)
        return False
    ff = peak_kb(["ffmpeg", "-nostdin", "-v", "error", "-i", os.path.join(tmp, "rss0.mp4"), "-f", "null", "-"])
    ff0 = peak_kb(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=s=16x16:d=1", "-f", "null", "-"])
    video_kb = statistics.median(with_video) - statistics.median(without)
    frame_kb = 1920 * 1080 * 3 / 2 / 1024
    bound = (2 * frame_kb + (ff - ff0)) * 1.2
    print("rss: one 1080p video slide %.0f MB over the empty slide (peaks %s / %s MB); ffmpeg's decode peak %.0f MB "
          "(%.0f - %.0f)  %s" % (video_kb / 1024, " ".join("%.0f" % (x / 1024) for x in with_video),
                                 " ".join("%.0f" % (x / 1024) for x in without), (ff - ff0) / 1024, ff / 1024,
                                 ff0 / 1024, sb.uptime()))
    print("rss: per video %.1f MB, bound (2 x %.1f + %.1f) x 1.2 = %.1f MB: %s" % (
        video_kb / 1024, frame_kb / 1024, (ff - ff0) / 1024, bound / 1024, verdict(video_kb <= bound)))
    return True


with tempfile.TemporaryDirectory() as tmp:
    os.chmod(tmp, 0o700)
    print("show-video: program on cores %s, helpers on %s  %s" % (sb.PIN, HELPER_CPUS, sb.uptime()), flush=True)
    for name in CASES:
        if only and name not in only:
            continue
        if not globals()["case_" + name](tmp):
            missing = True
            failed = True
        sys.stdout.flush()
sys.exit(1 if failed else 0)
