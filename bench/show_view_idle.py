#!/usr/bin/python3
"""What show-view costs while the show stands still: the example show (made
borderless, 800 x 450) is played and brought to a stand, then the processor
time of the program (utime + stime of /proc/PID/task/*/stat) is read over
SECONDS and printed as the share of one core, with the threads that took any.

Stands: "paused" (paused after a seek), "paused-bar" (the same with a
navigation bar that never hides on screen), "paused-video" (paused after a
seek into the example's video slide, its clip 1.5 s in), "halted" (a stop point at the end of
the first slide), "ended" (the show does not repeat and has played to its
end), "minimised" (paused after a seek, then minimised by xdotool; X only),
"minimised-playing" (playing, then minimised: the show stands while its
window cannot be seen; X only). Each is measured once the show's music,
which runs freely through pauses and halts, has ended.
Drivers: "offscreen" (SDL's offscreen video, no X server) and "x11" (an X
server of its own with openbox). With mpv installed, `mpv --pause` on a
clip is measured the same way beside it.

show_view_idle.py SHOW-VIEW EXAMPLE_DIR [--seconds N] [--stand NAME]...
    [--driver NAME]... [--limit PERCENT] [--bar-ratio RATIO]
Exits 1 when a stand costs more than the limit (1 % by default), or when
"paused-bar" costs more than RATIO (1.2 by default; 0: not compared) times
"paused" of the same driver, give or take 0.1 % of a core (what the
measurement of a stand varies by on a loaded machine).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
from tooltest import Lines, start_xvfb, stop, thread_ticks, write_button_bar, write_variant  # noqa: E402

STANDS = ("paused", "paused-bar", "paused-video", "halted", "ended", "minimised", "minimised-playing")
DRIVERS = ("offscreen", "x11")
START_S = 90
# Where "paused-video" stands: the example's video slide begins at 20 s and
# its clip 1 s later.
VIDEO_SEEK_MS = 22500
# The example show's music (free running) plays this long from the start.
MUSIC_S = 16.0
# A navigation bar that never hides ("opt_hidenavbar" off, its default).
BAR_MAIN = "opt_fcp=1\nopt_nav_inifile=bar.ini\nopt_newnavbuttons_count=1\nopt_newnavbutton1=pause\n"
# "paused-bar" against "paused": at most this many times its cost, give or
# take this share of a core.
BAR_RATIO = 1.2
BAR_SLACK = 0.1


def measure(pid, seconds):
    """(share of a core in %, [(name, %)] of the threads that took any)."""
    hz = os.sysconf("SC_CLK_TCK")
    before, t0 = thread_ticks(pid), time.monotonic()
    time.sleep(seconds)
    after, took = thread_ticks(pid), time.monotonic() - t0
    total = 0
    used = {}
    for tid, (name, ticks) in after.items():
        n = ticks - before.get(tid, (name, 0))[1]
        total += n
        if n:
            used[name] = used.get(name, 0) + n
    share = lambda ticks: 100.0 * ticks / hz / took  # noqa: E731
    return share(total), sorted(((name, share(n)) for name, n in used.items()), key=lambda v: -v[1])


class Viewer:
    def __init__(self, view, show, env, cwd):
        self.proc = subprocess.Popen([view, show], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, env=env, cwd=cwd)
        self.lines = Lines(self.proc.stdout, strip=True)

    def wait_line(self, test, seconds):
        return self.lines.wait_line(test, seconds)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()


def variant(folder, name, main_extra, slide1_extra=""):
    return write_variant(folder, name, "opt_scr_full=0\n" + main_extra, slide1_extra, drop=("opt_repeat=1\n",))


def bring_to_stand(viewer, stand, display):
    """True once the show stands as asked."""
    if viewer.wait_line(lambda line: line == "event 1", START_S) is None:
        return False
    began = time.monotonic()
    if stand in ("paused", "paused-bar", "paused-video", "minimised", "minimised-playing"):
        if stand != "minimised-playing":
            viewer.send("pause")
        at = VIDEO_SEEK_MS if stand == "paused-video" else 7000
        viewer.send("seek %d" % at)
        if viewer.wait_line(lambda line: line.startswith("event 2 %d " % at), 30) is None:
            return False
        if stand.startswith("minimised"):
            env = dict(os.environ, DISPLAY=display)
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^show-view$"], capture_output=True,
                               text=True, timeout=20, env=env)
            if not r.stdout.split():
                return False
            subprocess.run(["xdotool", "windowminimize", "--sync", r.stdout.split()[0]], timeout=20, env=env)
    elif stand == "halted":
        # The stop point ends the first slide (5 s): the reports stop short
        # of it.
        if viewer.wait_line(lambda line: line.startswith("event 2 ") and int(line.split()[2]) >= 4000, 60) is None:
            return False
        while viewer.wait_line(lambda line: True, 1.5) is not None:
            pass
    elif stand == "ended":
        viewer.send("seek 18000")
        if viewer.wait_line(lambda line: line.startswith("event 2 ") and line.endswith(" 1"), 60) is None:
            return False
    time.sleep(2.0)  # fades, the last slide sets, the last sounds
    # The show's music runs freely for its 12 s from the start of play,
    # through pauses, halts and ends: the stand is measured once it is over.
    time.sleep(max(0.0, MUSIC_S - (time.monotonic() - began)))
    return True


def measure_viewer(view, shows, driver, stand, seconds, tmp):
    env = dict(os.environ, SDL_AUDIODRIVER=os.environ.get("SDL_AUDIODRIVER", "dummy"), ASAN_OPTIONS="detect_leaks=0",
               XDG_RUNTIME_DIR=tmp)
    procs = []
    display = None
    if driver == "x11":
        xvfb, display = start_xvfb("1024x768x24")
        if not xvfb:
            return None, "Xvfb did not start"
        procs.append(xvfb)
        procs.append(subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=display),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(1.5)
        env.update(DISPLAY=display, SDL_VIDEODRIVER="x11")
        subprocess.run(["xdotool", "mousemove", "0", "0"], env=env, timeout=20)
    else:
        env.pop("DISPLAY", None)
        env["SDL_VIDEODRIVER"] = "offscreen"
    viewer = Viewer(view, shows[stand], env, tmp)
    try:
        if not bring_to_stand(viewer, stand, display):
            return None, "the show did not come to the stand"
        return measure(viewer.proc.pid, seconds), None
    finally:
        stop(viewer.proc)
        for p in reversed(procs):
            stop(p)


def measure_mpv(seconds, tmp):
    if not shutil.which("mpv") or not shutil.which("ffmpeg"):
        return None
    clip = os.path.join(tmp, "clip.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=800x450:rate=30",
                    "-f", "lavfi", "-i", "sine=frequency=440", "-t", "20", "-pix_fmt", "yuv420p", clip],
                   check=True, timeout=300)
    xvfb, display = start_xvfb("1024x768x24")
    if not xvfb:
        return None
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
    proc = subprocess.Popen(["mpv", "--pause", "--no-config", "--ao=null", "--vo=x11", clip], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(4.0)
        if proc.poll() is not None:
            return None
        return measure(proc.pid, seconds)
    finally:
        stop(proc)
        stop(xvfb)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("view")
    ap.add_argument("example")
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--stand", action="append", choices=STANDS)
    ap.add_argument("--driver", action="append", choices=DRIVERS)
    ap.add_argument("--limit", type=float, default=1.0)
    ap.add_argument("--bar-ratio", type=float, default=BAR_RATIO)
    ap.add_argument("--no-mpv", action="store_true")
    a = ap.parse_args()
    stands = a.stand or list(STANDS)
    drivers = a.driver or list(DRIVERS)
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o700)
        folder = os.path.join(tmp, "first-show")
        shutil.copytree(a.example, folder)
        subprocess.run([os.path.join(folder, "make-media.sh"), folder], check=True, timeout=300,
                       capture_output=True)
        write_button_bar(folder)
        shows = {
            "paused": variant(folder, "paused.vek", "opt_repeat=repeat\n"),
            "paused-bar": variant(folder, "paused-bar.vek", "opt_repeat=repeat\n" + BAR_MAIN),
            "paused-video": variant(folder, "paused.vek", "opt_repeat=repeat\n"),
            "minimised": variant(folder, "paused.vek", "opt_repeat=repeat\n"),
            "minimised-playing": variant(folder, "paused.vek", "opt_repeat=repeat\n"),
            "halted": variant(folder, "halted.vek", "opt_repeat=repeat\n", "Pers_EndAction=pause\n"),
            "ended": variant(folder, "ended.vek", "opt_repeat=stop\n"),
        }
        shares = {}
        for driver in drivers:
            for stand in stands:
                if stand.startswith("minimised") and driver != "x11":
                    continue
                result, why = measure_viewer(os.path.abspath(a.view), shows, driver, stand, a.seconds, tmp)
                if result is None:
                    print("%-9s %-9s failed: %s" % (driver, stand, why))
                    failed = True
                    continue
                share, threads = result
                shares[(driver, stand)] = share
                print("%-9s %-9s %6.2f %% of a core over %.0f s   %s" %
                      (driver, stand, share, a.seconds, ", ".join("%s %.2f" % t for t in threads[:6])))
                sys.stdout.flush()
                if share > a.limit:
                    failed = True
            paused, bar = shares.get((driver, "paused")), shares.get((driver, "paused-bar"))
            if paused is not None and bar is not None and a.bar_ratio > 0:
                ratio = bar / paused if paused > 0 else float("inf") if bar > 0 else 1.0
                ok = bar <= a.bar_ratio * paused + BAR_SLACK
                print("%-9s paused-bar / paused: %.2f (at most %.1f, give or take %.2f %% of a core)%s" %
                      (driver, ratio, a.bar_ratio, BAR_SLACK, "" if ok else "  FAILED"))
                sys.stdout.flush()
                failed = failed or not ok
        if not a.no_mpv:
            m = measure_mpv(a.seconds, tmp)
            if m:
                print("mpv --pause (x11, null audio) %.2f %% of a core over %.0f s   %s" %
                      (m[0], a.seconds, ", ".join("%s %.2f" % t for t in m[1][:6])))
            else:
                print("mpv --pause: not measured (no mpv, ffmpeg or X server)")
    sys.exit(1 if failed else 0)


main()
