#!/usr/bin/python3
"""What show-view draws while a show plays, on a virtual X server of
1920 x 1080 (the program pinned to BENCH_CPUS, 4-7), with its frame log:

- still: three still colour slides of 3, 4 and 5 s, repeating, full screen:
  the processor time of the program (/proc/PID/task/*/stat) over SECONDS
  of play (after 2 s), and the frames of the loop in that time and how
  many of them drew. Bound: <= 3 % of a core.
- video: a 30 fps clip (10 s; 1920 x 1080 unless --video-size) filling a
  borderless window of its size: the frames drawn while the clip plays (from 1 s to 9 s of it)
  per frame of the clip, and the processor time in that span. Bound:
  <= 1.05 frames drawn per clip frame.

bench/show-draw-frames.py [BUILD_DIR] [--seconds N] [--only still|video]...
    [--video-size WxH] [--still-window WxH]
    (BUILD_DIR default build/release, N 10, the video's size 1920x1080; the
    still slides full screen unless --still-window gives a borderless
    window's size)
Prints each figure with the machine's load; exits 1 when a bound is missed,
2 when something is missing.
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import showbench as sb  # noqa: E402

CASES = ("still", "video")
args = sys.argv[1:]
only = []
seconds = 10.0
video_size = "1920x1080"
while "--only" in args:
    i = args.index("--only")
    only.append(args[i + 1])
    del args[i:i + 2]
if "--video-size" in args:
    i = args.index("--video-size")
    video_size = args[i + 1]
    del args[i:i + 2]
still_window = None
if "--still-window" in args:
    i = args.index("--still-window")
    still_window = [int(v) for v in args[i + 1].split("x")]
    del args[i:i + 2]
if "--seconds" in args:
    i = args.index("--seconds")
    seconds = float(args[i + 1])
    del args[i:i + 2]
build = args[0] if args else os.path.join(sb.ROOT, "build", "release")
tool = os.path.abspath(os.path.join(build, "tools", "show-view"))
if not os.path.exists(tool):
    print("no show-view in " + build, file=sys.stderr)
    sys.exit(2)
cases = only or list(CASES)
failed = False


def still_show(folder):
    screen = ("opt_scr_full=0\nopt_withoutborder=1\nopt_scr_width=%d\nopt_scr_height=%d\n" % tuple(still_window)
              if still_window else "opt_scr_full=1\n")
    text = "[Main]\n" + screen + "opt_repeat=repeat\n[Times]\nopt_slidescount=3\n"
    text += "opt_synchpos1=3000\nopt_synchpos2=7000\nopt_synchpos3=12000\n"
    for i, colour in enumerate(("$C00000", "$00A040", "$0000C0")):
        text += "[Slide%d]\nbstyle=1\nbcolor=%s\nobject Container:Root\nend\n" % (i + 1, colour)
    path = os.path.join(folder, "still.vek")
    with open(path, "w") as f:
        f.write(text)
    return path


def frames_between(log, t0, t1):
    """(frames, drawn) of the loop whose start lies in [t0, t1) (ms)."""
    frames, _, _ = sb.read_frame_log(log)
    inside = [f for f in frames if t0 <= f[0] < t1]
    return len(inside), sum(f[4] for f in inside)


xvfb, display = sb.start_xvfb("1920x1080x24")
try:
    with tempfile.TemporaryDirectory() as tmp:
        print(sb.uptime())
        if "still" in cases:
            log = os.path.join(tmp, "still.log")
            view = sb.Viewer(tool, still_show(tmp), display, tmp, frame_log=log)
            time.sleep(2.0)
            before, t0 = sb.thread_cpu(view.proc.pid), time.monotonic()
            time.sleep(seconds)
            after, t1 = sb.thread_cpu(view.proc.pid), time.monotonic()
            view.close()
            share = 100.0 * sum(t - before.get(tid, (n, 0.0))[1] for tid, (n, t) in after.items()) / (t1 - t0)
            # The frame log's clock is the monotonic one (ms).
            frames, drawn = frames_between(log, t0 * 1000, t1 * 1000)
            print("still: %.2f %% of a core over %.1f s; %d frames of the loop, %d drawn" %
                  (share, t1 - t0, frames, drawn))
            for name, s, n in sb.cpu_by_name(before, after, t1 - t0)[:4]:
                print("  %-20s %6.2f %% (%d)" % (name, 100 * s, n))
            if share > 3.0:
                failed = True
                print("still: above 3 %")
        if "video" in cases:
            clip = os.path.join(tmp, "clip30.mp4")
            sb.make_clip(clip, size=video_size, rate=30, seconds=10)
            w, h = (int(v) for v in video_size.split("x"))
            show = sb.write_show(os.path.join(tmp, "video.vek"), (w, h), [("video", "clip30.mp4")], slide_ms=10000)
            log = os.path.join(tmp, "video.log")
            view = sb.Viewer(tool, show, display, tmp, frame_log=log)
            # The clip's span on the show time (the log's third column).
            time.sleep(11.0)
            pid = view.proc.pid
            view.close()
            frames, _, _ = sb.read_frame_log(log)
            inside = [f for f in frames if 1000 <= f[2] < 9000]
            drawn = sum(f[4] for f in inside)
            clip_frames = 8 * 30
            ratio = drawn / clip_frames
            print("video: %d frames of the loop over 8 s of the clip, %d drawn: %.3f per clip frame" %
                  (len(inside), drawn, ratio))
            if ratio > 1.05:
                failed = True
                print("video: above 1.05 per clip frame")
finally:
    sb.stop(xvfb)
sys.exit(1 if failed else 0)
