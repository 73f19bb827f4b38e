#!/usr/bin/python3
"""show-view on an X server of its own with openbox, the example show in
three window modes:

- full screen (the show names none): _NET_WM_STATE_FULLSCREEN and the whole
  screen;
- borderless 800 x 450: no frame, centred on the screen;
- bordered 800 x 450: openbox's frame (_NET_FRAME_EXTENTS) around it, the
  frame and the window together centred;

and, borderless, paused after a seek: the window's pixels (import -window)
against show-record's frame at the same show time, and the processor time
the paused program takes (from /proc/PID/task/*/stat) over IDLE seconds:
printed for the whole program, and under 2.5 % of a core for its threads other
than the sound side's (the show's music plays on through the pause).

show_view_test.py SHOW-VIEW SHOW-RECORD EXAMPLE_DIR [--idle SECONDS] [--only MODE]
Every wait on an outside program is bounded.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from tooltest import check, finish, pixels, thread_ticks, write_variant  # noqa: E402

VIEW, RECORD, EXAMPLE = (os.path.abspath(a) for a in sys.argv[1:4])
IDLE_S = 8.0
ONLY = None
rest = sys.argv[4:]
while rest:
    if rest[0] == "--idle" and len(rest) > 1:
        IDLE_S = float(rest[1])
    elif rest[0] == "--only" and len(rest) > 1:
        ONLY = rest[1]
    else:
        sys.exit("usage: show_view_test.py SHOW-VIEW SHOW-RECORD EXAMPLE_DIR [--idle SECONDS] [--only MODE]")
    rest = rest[2:]
SCREEN_W, SCREEN_H = 1024, 768
SHOW_W, SHOW_H = 800, 450
SEEK_MS = 7000
# Generous for the sanitizer build on a loaded machine.
START_S = 90
MATCH_S = 120


def start_viewer(x, show, tmp):
    """show-view running on a show in the session."""
    env = {"SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy", "ASAN_OPTIONS": "detect_leaks=0",
           "XDG_RUNTIME_DIR": tmp}
    return x.program([VIEW, show], env=env, cwd=tmp)


def settled(x, wid, want, seconds=10):
    """Polls until the client geometry is want (or the time is up); the last
    geometry, frame extents and _NET_WM_STATE atoms."""
    g = x.wait_geometry(wid, want, seconds)
    return g, x.frame(wid), x.states(wid)


# The threads of the sound side: the show's music runs freely through a
# pause (the music player steps while it plays, the loader hands its channels
# over), and SDL's audio thread wakes each device period, also while the
# device stands paused.
SOUND_THREADS = ("music player", "music loader", "SDLAudio")


def ticks_used(before, after):
    """(all threads, threads other than the sound side's) ticks from before to
    after, for the threads living at the end (a thread that ended meanwhile
    takes its count with it)."""
    total = others = 0
    for tid, (name, ticks) in after.items():
        used = ticks - before.get(tid, (name, 0))[1]
        total += used
        if not name.startswith(SOUND_THREADS):
            others += used
    return total, others


def check_mode(name, show, x, tmp, want_full, bordered):
    viewer = start_viewer(x, show, tmp)
    try:
        first = viewer.wait_line(lambda line: line == "event 1", START_S)
        check(first is not None, "%s: no first frame (%s; %s)" % (name, viewer.seen[-5:], viewer.err.text()[-500:]))
        if first is None:
            return
        layout = [line for line in viewer.seen if line.startswith("event 17 ")]
        mode = 0 if want_full else (1 if bordered else 2)
        want_layout = "event 17 %d %d %d" % ((SCREEN_W, SCREEN_H, 0) if want_full else (SHOW_W, SHOW_H, mode))
        check(layout == [want_layout], "%s: layout events %s, want [%s]" % (name, layout, want_layout))
        wid = x.find_window("^show-view$")
        check(wid is not None, "%s: no show-view window" % name)
        if wid is None:
            return
        if want_full:
            g, ext, states = settled(x, wid, (0, 0, SCREEN_W, SCREEN_H))
            check(g == (0, 0, SCREEN_W, SCREEN_H), "%s: geometry %s" % (name, g))
            check("_NET_WM_STATE_FULLSCREEN" in states, "%s: not full screen: %s" % (name, states))
            return
        ext = x.frame(wid) or (0, 0, 0, 0)
        left, right, top, bottom = ext
        outer_w, outer_h = SHOW_W + left + right, SHOW_H + top + bottom
        want = ((SCREEN_W - outer_w) // 2 + left, (SCREEN_H - outer_h) // 2 + top, SHOW_W, SHOW_H)
        g, now, states = settled(x, wid, want)
        print("%s: extents %s geometry %s" % (name, ext, g))
        check(g == want, "%s: geometry %s, want %s (extents %s)" % (name, g, want, ext))
        check("_NET_WM_STATE_FULLSCREEN" not in states, "%s: full screen: %s" % (name, states))
        if bordered:
            check(top > 0, "%s: no frame: %s" % (name, now))
        else:
            check(ext == (0, 0, 0, 0), "%s: a frame: %s" % (name, now))
            paused_frame(name, show, viewer, x, wid, tmp)
    finally:
        status = viewer.end()
        check(status == 0, "%s: exit status %s (%s)" % (name, status, viewer.err.text()[-500:]))


def paused_frame(name, show, viewer, x, wid, tmp):
    record = os.path.join(tmp, "record-" + name)
    r = subprocess.run([RECORD, show, record, "--from", str(SEEK_MS), "--to", str(SEEK_MS)], capture_output=True,
                       text=True, timeout=300, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    check(r.returncode == 0, "show-record: exit %d %s" % (r.returncode, r.stderr[-300:]))
    if r.returncode != 0:
        return
    want = pixels(os.path.join(record, "000000.png"))
    viewer.send("pause")
    viewer.send("seek %d" % SEEK_MS)
    reported = viewer.wait_line(lambda line: line.startswith("event 2 %d " % SEEK_MS), 30)
    check(reported is not None, "%s: no position report at %d (%s)" % (name, SEEK_MS, viewer.seen[-5:]))
    shot = os.path.join(tmp, "shot-%s.png" % name)
    end = time.monotonic() + MATCH_S
    worst = None
    while time.monotonic() < end:
        rc, _ = x.run(["import", "-window", wid, shot], timeout=60)
        if rc == 0:
            got = pixels(shot)
            if got[:2] == want[:2]:
                worst = max(abs(a - b) for a, b in zip(got[2], want[2]))
                if worst == 0:
                    break
        time.sleep(0.5)
    print("%s: window against show-record at %d ms: worst difference %s" % (name, SEEK_MS, worst))
    if worst and os.environ.get("SHOW_VIEW_KEEP"):
        shutil.copy(shot, os.environ["SHOW_VIEW_KEEP"])
    check(worst is not None and worst <= 2, "%s: paused frame differs from show-record's by %s" % (name, worst))
    # Standing still costs (nearly) nothing. The pointer goes off the window
    # first: while it is over a form, the form polls it 20 times a second to
    # see it leave.
    x.xdotool("mousemove", "0", "0")
    time.sleep(1.0)
    hz = os.sysconf("SC_CLK_TCK")
    before, t0 = thread_ticks(viewer.proc.pid), time.monotonic()
    time.sleep(IDLE_S)
    total, others = ticks_used(before, thread_ticks(viewer.proc.pid))
    took = time.monotonic() - t0
    whole = 100.0 * total / hz / took
    share = 100.0 * others / hz / took
    print("%s: paused for %.1f s: the program %.2f %% of a core, without the sound threads %.2f %%" %
          (name, took, whole, share))
    # The window, the frame loop, the timers and the slide side stand still:
    # a few wake-ups a second at most. The bound holds for the sanitizer
    # build on a machine loaded by the other tests (9 clock ticks in 8 s were
    # seen there); the release figure is the idle benchmark's.
    check(share < 2.5, "%s: paused, the program's threads other than the sound side's take %.2f %% of a core" %
          (name, share))


def main():
    absent = xsession.missing("Xvfb", "openbox", "xprop", "xwininfo", "xdotool", "import")
    check(not absent, "not installed: %s" % absent)
    if absent:
        finish()
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o700)
        folder = os.path.join(tmp, "first-show")
        shutil.copytree(EXAMPLE, folder)
        subprocess.run([os.path.join(folder, "make-media.sh"), folder], check=True, timeout=120,
                       capture_output=True)
        cases = [
            ("bare", write_variant(folder, "bare.vek", "opt_scr_full=0\n"), False, False),
            ("bordered", write_variant(folder, "bordered.vek", "opt_scr_full=0\nopt_withoutborder=0\n"), False, True),
            ("full", os.path.join(folder, "Project.vek"), True, False),
        ]
        for name, show, full, bordered in cases:
            if ONLY and name != ONLY:
                continue
            try:
                session = xsession.XSession(size=(SCREEN_W, SCREEN_H))
            except xsession.XSessionError as e:
                check(False, "%s: no X session: %s" % (name, e))
                continue
            with session as x:
                check_mode(name, show, x, tmp, full, bordered)
    finish()


main()
