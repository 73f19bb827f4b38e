#!/usr/bin/python3
"""Frame lateness of the player's frame loop: show-view plays 60 s of a
1280 x 720 show (2 s slides, 1 s transitions, a 720p60 clip on every fifth
slide; see showbench.make_motion_show) in a borderless window on a virtual
X server, drawn by Mesa's llvmpipe, with its frame loop at 60 and at 30 Hz
(SHOW_VIEW_HZ) and its frame log on (SHOW_VIEW_FRAME_LOG).

Per rate: the frames over the 60 s from the first, the share of frames
that start later than 1.5 periods after the one before (25 ms at 60 Hz,
50 ms at 30 Hz), counted twice: over every gap, and over the gaps while
the picture moves, that is without the gaps in which the loop slept by
design because nothing was to change (a "sleep" line of the frame log
between the two frames); the frame times (median, 99th percentile,
longest), and the frames in which the engine drew. With --perf, the GUI
thread is sampled by perf (task-clock, DWARF call stacks) and the engine's
step outside the drawer (samples under TVekEngine::RunStep, which does the
step's work, and not under T3DDrawer::DrawRoot) is given in ms of processor
time per frame, beside the drawer's; no sample under the step is an error
(the symbol is gone or the stacks are broken). The
program's threads' processor time over the run (by thread name) shows where
the frames' wall time goes.

Beside it: mpv playing the clip alone in a window of the same size
(--vo=x11, no sound, its own timing), its dropped-frame counts read over its
IPC socket at the clip's end. Bound: late share in motion <= mpv's
"Dropped" share of the clip's frames + 1 %; the step outside the drawer
<= 1 ms.

bench/show-frame-lateness.py [BUILD_DIR] [--perf] [--seconds N]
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
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import showbench as sb  # noqa: E402

args = sys.argv[1:]
use_perf = "--perf" in args
seconds = 60
if "--seconds" in args:
    seconds = int(args[args.index("--seconds") + 1])
    del args[args.index("--seconds"):args.index("--seconds") + 2]
args = [a for a in args if a != "--perf"]
build = args[0] if args else "build/release"
VIEW = os.path.abspath(os.path.join(build, "tools", "show-view"))
for need in (VIEW, shutil.which("mpv"), shutil.which("Xvfb"), shutil.which("ffmpeg")):
    if not need or not os.path.exists(need):
        sys.exit("show-frame-lateness: missing %s" % need)
if use_perf and not shutil.which("perf"):
    sys.exit("show-frame-lateness: missing perf")


def pct(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(p / 100.0 * len(xs)))] if xs else 0.0


# The function that does the engine step's work (its callers are one-line
# forwarders the compiler inlines away).
STEP_FUNCTION = "TVekEngine::RunStep"


def perf_split(data, tid):
    """(samples under the step outside DrawRoot, under the step at all,
    under DrawRoot, all) of thread tid in a perf recording."""
    r = subprocess.run(["perf", "script", "-i", data, "-F", "tid,ip,sym", "--tid", str(tid)], capture_output=True,
                       text=True, timeout=600)
    step = stepped = draw = total = 0
    stack = []

    def flush():
        nonlocal step, stepped, draw, total
        if not stack:
            return
        total += 1
        text = "\n".join(stack)
        in_step = STEP_FUNCTION in text
        in_draw = "T3DDrawer::DrawRoot" in text
        stepped += in_step
        if in_draw:
            draw += 1
        elif in_step:
            step += 1

    for line in r.stdout.splitlines():
        if not line.strip():
            flush()
            stack = []
        elif line[:1].isspace():
            stack.append(line.strip())
        else:
            flush()
            stack = [line.strip()]
    flush()
    return step, stepped, draw, total


def read_sleeps(path):
    """The frame log's planned sleeps: (at, ms)."""
    out = []
    with open(path) as f:
        for line in f:
            p = line.split()
            if p and p[0] == "sleep" and len(p) == 3:
                out.append((float(p[1]), float(p[2])))
    return out


def play(show, display, tmp, hz):
    log = os.path.join(tmp, "frames-%d.log" % hz)
    if os.path.exists(log):
        os.remove(log)
    v = sb.Viewer(VIEW, show, display, tmp, frame_log=log, hz=hz)
    first = v.out.wait_for(lambda line: line == "event 1", 120)
    if first is None:
        v.close()
        sys.exit("show-frame-lateness: no first frame: " + "\n".join(line for _, line in v.err.all[-10:]))
    perf = None
    data = os.path.join(tmp, "perf-%d.data" % hz)
    if use_perf:
        perf = subprocess.Popen(["perf", "record", "-q", "-e", "task-clock", "-F", "499", "--call-graph",
                                 "dwarf,32768", "-t", str(v.proc.pid), "-o", data],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cpu0, t0 = sb.thread_cpu(v.proc.pid), time.monotonic()
    time.sleep(seconds + 1)
    cpu = sb.cpu_by_name(cpu0, sb.thread_cpu(v.proc.pid), time.monotonic() - t0)
    if perf:
        perf.send_signal(2)
        perf.wait(timeout=120)
    v.close()
    frames, _, _ = sb.read_frame_log(log)
    t0 = frames[0][0] if frames else 0
    frames = [f for f in frames if f[0] - t0 <= seconds * 1000.0]
    period = 1000.0 / hz
    gaps = [b[0] - a[0] for a, b in zip(frames, frames[1:])]
    late = sum(1 for g in gaps if g > 1.5 * period)
    # The gaps while the picture moves: those with no planned sleep of the
    # loop between the end of a frame and the start of the next.
    sleeps = sorted(at for at, _ in read_sleeps(log))
    moving = [b[0] - a[0] for a, b in zip(frames, frames[1:])
              if bisect.bisect_left(sleeps, a[1]) == bisect.bisect_right(sleeps, b[0])]
    late_moving = sum(1 for g in moving if g > 1.5 * period)
    work = [f[1] - f[0] for f in frames]
    result = {
        "hz": hz, "frames": len(frames), "late": late, "late_share": late / max(1, len(gaps)),
        "moving": len(moving), "late_moving": late_moving, "late_moving_share": late_moving / max(1, len(moving)),
        "gap_max": max(gaps) if gaps else 0, "work_median": statistics.median(work) if work else 0,
        "work_p99": pct(work, 99), "work_max": max(work) if work else 0, "drawn": sum(f[4] for f in frames),
        "load": sb.uptime(), "cpu": cpu, "span": seconds,
    }
    if use_perf and os.path.exists(data):
        # The GUI thread is the process's main thread (its id is the pid);
        # taskset execs the program in place.
        step, stepped, draw, total = perf_split(data, v.proc.pid)
        if total and not stepped:
            sys.exit("show-frame-lateness: none of %d samples of the GUI thread lies under %s: the split "
                     "cannot be made (symbol renamed or inlined, or broken call stacks)" % (total, STEP_FUNCTION))
        per_sample_ms = 1000.0 / 499
        n = max(1, len(frames))
        result["step_ms"] = step * per_sample_ms / n
        result["draw_ms"] = draw * per_sample_ms / n
        result["gui_cpu_ms"] = total * per_sample_ms / n
    return result


def mpv_drops(clip, display, tmp):
    """(frame-drop-count, vo-drop-frame-count, frames of the clip)."""
    sock = os.path.join(tmp, "mpv.sock")
    proc = subprocess.Popen(["taskset", "-c", sb.PIN, "mpv", "--no-config", "--vo=x11", "--no-audio",
                             "--keep-open=yes", "--geometry=1280x720", "--really-quiet",
                             "--input-ipc-server=" + sock, clip],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, DISPLAY=display))
    try:
        end = time.monotonic() + 60
        while not os.path.exists(sock) and time.monotonic() < end:
            time.sleep(0.05)
        s = socket.socket(socket.AF_UNIX)
        s.connect(sock)
        s.settimeout(5)

        def get(name):
            s.sendall((json.dumps({"command": ["get_property", name]}) + "\n").encode())
            buf = b""
            while True:
                buf += s.recv(4096)
                for line in buf.split(b"\n"):
                    if line.strip():
                        msg = json.loads(line)
                        if "error" in msg and "event" not in msg:
                            return msg.get("data")
                if buf.endswith(b"\n"):
                    buf = b""

        end = time.monotonic() + 60
        while time.monotonic() < end and get("eof-reached") is not True:
            time.sleep(0.2)
        return get("frame-drop-count"), get("vo-drop-frame-count"), get("estimated-frame-number")
    finally:
        sb.stop(proc)


with tempfile.TemporaryDirectory() as tmp:
    show = sb.make_motion_show(tmp, seconds + 2)
    xvfb, display = sb.start_xvfb()
    try:
        runs = [play(show, display, tmp, hz) for hz in (60, 30)]
        drop, vodrop, clip_frames = mpv_drops(os.path.join(tmp, "clip720p60.mp4"), display, tmp)
        mpv_load = sb.uptime()
    finally:
        sb.stop(xvfb)

failed = False
clip_frames = clip_frames or 600
mpv_share = (drop or 0) / clip_frames
print("mpv --vo=x11 on the 720p60 clip: Dropped %s, vo dropped %s of %d frames (%.2f %%)  %s" % (
    drop, vodrop, clip_frames, 100 * mpv_share, mpv_load))
for r in runs:
    bound = mpv_share + 0.01
    ok = r["late_moving_share"] <= bound
    failed |= not ok
    print("%d Hz: %d frames in %d s; later than 1.5 periods: %d of %d gaps while the picture moves (%.2f %%, bound "
          "%.2f %%): %s; %d of all %d gaps (%.2f %%, planned sleeps included); longest gap %.1f ms; "
          "frame work median %.1f p99 %.1f max %.1f ms; engine drew %d  %s" % (
              r["hz"], r["frames"], seconds, r["late_moving"], r["moving"], 100 * r["late_moving_share"],
              100 * bound, "pass" if ok else "MISS", r["late"], r["frames"] - 1, 100 * r["late_share"],
              r["gap_max"], r["work_median"], r["work_p99"], r["work_max"], r["drawn"], r["load"]))
    print("%d Hz: processor share of a core by thread: %s" % (
        r["hz"], ", ".join("%s %.0f %%%s" % (k, 100 * s, " (%d)" % n if n > 1 else "") for k, s, n in r["cpu"][:8])))
    # Processor time per frame holds up better on a busy machine than the
    # frame times do: the renderer's threads against the rest.
    per_frame = 1000.0 * r["span"] / max(1, r["frames"])
    render = sum(s for k, s, _ in r["cpu"] if k.startswith("llvmpipe")) * per_frame
    print("%d Hz: processor time per frame: renderer threads %.1f ms, all threads %.1f ms" % (
        r["hz"], render, sum(s for _, s, _ in r["cpu"]) * per_frame))
    if "step_ms" in r:
        ok = r["step_ms"] <= 1.0
        failed |= not ok
        print("%d Hz: GUI thread per frame: step outside the drawer %.3f ms (bound 1 ms): %s; drawer %.2f ms; "
              "all %.2f ms" % (r["hz"], r["step_ms"], "pass" if ok else "MISS", r["draw_ms"], r["gui_cpu_ms"]))
sys.exit(1 if failed else 0)
