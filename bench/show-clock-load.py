#!/usr/bin/python3
"""Slide changes against the wall clock, on a quiet or a busy machine.

The player plays a repeating show of three colour slides of 3, 4 and 5 s
(blue, green, red; cuts) full screen on a virtual X server of 320 x 180 (no
window manager). The screen's centre pixel is read through Xlib every
millisecond or two (this script runs at raised priority when it may) and
each change of colour is timed. The first change to green (slide 2) is the
reference: every later change is compared with the show's time line from
there (3, 4, 5 s slides, a 12 s loop). With --load N, N busy loops run
beside the player for the whole run.

Prints each slide's measured length, each change's lateness against the
time line, the loops' lengths, the player's processor time, and the
player's log lines that tell of a held clock.

bench/show-clock-load.py [BUILD_DIR] [--load N] [--loops N] [--audio DRIVER]
[--keep-log PATH]
(BUILD_DIR default build/release; DRIVER: SDL's audio driver, default
whatever SDL finds; "dummy" as the X tests run)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import showbench as sb  # noqa: E402

args = sys.argv[1:]


def option(name, default):
    if name in args:
        i = args.index(name)
        value = args[i + 1]
        del args[i:i + 2]
        return value
    return default


load = int(option("--load", "0"))
loops = int(option("--loops", "2"))
audio = option("--audio", None)
keep_log = option("--keep-log", None)
build = args[0] if args else "build/release"
PLAYER = os.path.abspath(os.path.join(build, "src", "player", "program", "vekplayer"))
if not os.path.exists(PLAYER):
    PLAYER = os.path.abspath(os.path.join(build, "vekplayer"))
for need in (PLAYER, shutil.which("Xvfb")):
    if not need or not os.path.exists(need):
        sys.exit("show-clock-load: missing %s" % need)

SLIDES = [((0, 0, 255), 3000), ((0, 255, 0), 4000), ((255, 0, 0), 5000)]
LOOP = sum(ms for _, ms in SLIDES)


def write_show(path):
    lines = ["[Main]", "VekVersion=8.1", "minorversion=34", "opt_scr_full=1", "opt_scr_width=320",
             "opt_scr_height=180", "opt_repeat=repeat", "[Times]", "opt_slidescount=%d" % len(SLIDES)]
    t = 0
    for i, (_, ms) in enumerate(SLIDES):
        t += ms
        lines.append("opt_synchpos%d=%d" % (i + 1, t))
    for i, ((r, g, b), _) in enumerate(SLIDES):
        lines += ["[Slide%d]" % (i + 1), "bstyle=1", "bcolor=$%02X%02X%02X" % (r, g, b)]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def slide_of(rgb):
    for i, (c, _) in enumerate(SLIDES):
        if max(abs(a - b) for a, b in zip(rgb, c)) <= 24:
            return i
    return None


def cpu_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        p = f.read().rsplit(")", 1)[1].split()
    return (int(p[11]) + int(p[12])) / os.sysconf("SC_CLK_TCK")


def main():
    try:
        os.nice(-10)
    except OSError:
        pass
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(load)]
    try:
        with tempfile.TemporaryDirectory() as tmp:
            show = os.path.join(tmp, "clock.vek")
            write_show(show)
            xvfb, display = sb.start_xvfb("320x180x24")
            log = os.path.join(tmp, "player.log")
            try:
                env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", XDG_RUNTIME_DIR=tmp,
                           XDG_STATE_HOME=os.path.join(tmp, "state"))
                env.pop("SDL_AUDIODRIVER", None)
                if audio:
                    env["SDL_AUDIODRIVER"] = audio
                with open(log, "wb") as err:
                    proc = subprocess.Popen([PLAYER, show, "-log"], env=env, stdout=subprocess.DEVNULL, stderr=err,
                                            cwd=tmp)
                screen = sb.Screen(display)
                changes = []  # (monotonic, slide)
                last = None
                # Up to the first green, then the loops asked for and a little.
                end = time.monotonic() + 60
                while time.monotonic() < end and proc.poll() is None:
                    raw = screen.block(160, 90, 2, 1)
                    now = time.monotonic()
                    if raw:
                        s = slide_of((raw[2], raw[1], raw[0]))
                        if s is not None and s != last:
                            changes.append((now, s))
                            last = s
                            if s == 1 and len([c for c in changes if c[1] == 1]) == 1:
                                end = now + loops * LOOP / 1000.0 + 0.5
                    time.sleep(0.001)
                cpu = cpu_of(proc.pid) if proc.poll() is None else None
                sb.stop(proc)
            finally:
                sb.stop(xvfb)
            with open(log, "rb") as f:
                log_lines = f.read().decode("utf-8", "replace").splitlines()
            if keep_log:
                shutil.copyfile(log, keep_log)
    finally:
        for b in busy:
            b.kill()
            b.wait()
    first = next((i for i, c in enumerate(changes) if c[1] == 1), None)
    if first is None:
        sys.exit("show-clock-load: green never showed")
    changes = changes[first:]
    t0 = changes[0][0]
    starts = [0]
    for _ in range(loops + 1):
        for i in (2, 0, 1):
            starts.append(starts[-1] + SLIDES[i - 1][1])
    print("%s, busy loops %d, audio %s" % (sb.uptime(), load, audio or "(SDL's choice)"))
    print("change  slide  measured length (ms)  late against the time line (ms)")
    lates = []
    for k, (t, s) in enumerate(changes):
        length = (changes[k + 1][0] - t) * 1000 if k + 1 < len(changes) else None
        late = (t - t0) * 1000 - starts[k] if k < len(starts) else None
        lates.append(late)
        print("%6d  %5d  %20s  %8.1f" % (k, s, "%.1f" % length if length is not None else "-", late))
    loop_lengths = [(changes[k + 3][0] - changes[k][0]) * 1000 for k in range(0, len(changes) - 3, 3)]
    print("loops (ms): %s" % ", ".join("%.1f" % x for x in loop_lengths))
    if cpu is not None:
        print("player processor time: %.2f s" % cpu)
    held = [line for line in log_lines if "held" in line.lower() or "SetActive(False)" in line or
            "IsMusicReady: False" in line]
    print("log lines of a held clock: %d" % len(held))
    for line in held[:20]:
        print("  " + line)


main()
