#!/usr/bin/python3
"""The player program on an X server of its own with openbox, driven by
xdotool as a person drives it:

- a show of three coloured slides in a bordered window: after the first
  second, Space pauses; Right, End, Home and a wheel notch move the paused
  show (the window's pixels are the slide's colour within 2, and, for the
  slide Right reaches, show-record's frame at that show time within 2);
  Alt+Return and a double click (the show's "opt_fcp") toggle
  _NET_WM_STATE_FULLSCREEN; Esc ends the program with status 0;
- "-startup", then Return: status 1;
- a protected show whose password box is cancelled: status 2, no show;
- a server of depth 8: the colour-depth warning, then status 2.

program_x11_test.py VEKPLAYER SHOW-RECORD
Every wait on an outside program is bounded; the X session dies with the
test. Skips only when Xvfb is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import xsession  # noqa: E402
from tooltest import check, finish, plain_png_rows  # noqa: E402

VEKPLAYER, RECORD = (os.path.abspath(a) for a in sys.argv[1:3])
# Generous for the sanitizer build on a loaded machine.
START_S = 90
SETTLE_S = 60
W, H = 320, 180
COLOURS = [(0, 0, 255), (0, 255, 0), (255, 0, 0)]
# Long slides: the first one still shows when Space pauses it, however slow
# the start.
SLIDE_MS = 30000


def document(main_lines):
    """Three slides of 30 s (cuts), blue, green, red, in a bordered window."""
    lines = ["[Main]", "VekVersion=8.1", "minorversion=34", "opt_scr_full=0", "opt_withoutborder=0",
             "opt_scr_width=%d" % W, "opt_scr_height=%d" % H, "opt_scr_caption=vektest", "opt_fcp=1"] + main_lines
    lines += ["[Times]", "opt_slidescount=3"] + ["opt_synchpos%d=%d" % (i, i * SLIDE_MS) for i in (1, 2, 3)]
    for i, (r, g, b) in enumerate(COLOURS):
        lines += ["[Slide%d]" % (i + 1), "bstyle=1", "bcolor=$%02X%02X%02X" % (r, g, b)]
    return "\n".join(lines) + "\n"


def start(x, tmp, show, *args):
    """The player on show, its log (-log: standard error) in a file of tmp."""
    env = x.env(SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=tmp,
                XDG_STATE_HOME=os.path.join(tmp, "state"), ASAN_OPTIONS="detect_leaks=0")
    log = open(os.path.join(tmp, os.path.basename(show) + ".log"), "wb")
    proc = x.popen([VEKPLAYER, show] + list(args) + ["-log"], env=env, stdout=subprocess.DEVNULL, stderr=log)
    proc.log_name = log.name
    log.close()
    return proc


def wait_exit(x, proc, seconds=START_S):
    try:
        rc = proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        x.stop(proc)
        rc = None
    return rc


def show_log(proc):
    """The end of the player's log, printed for a failed check."""
    with open(proc.log_name, "rb") as f:
        lines = [l for l in f.read().decode("utf-8", "replace").splitlines() if l.strip("?")]
    print("--- %s\n%s\n---" % (proc.log_name, "\n".join(lines[-25:])))


def mean_colour(shot):
    if not shot:
        return None
    w, h, data = shot
    # The middle quarter of the window, away from the frame and borders.
    total, n = [0, 0, 0], 0
    for y in range(h // 4, 3 * h // 4, 4):
        for xx in range(w // 4, 3 * w // 4, 4):
            i = 3 * (y * w + xx)
            for c in range(3):
                total[c] += data[i + c]
            n += 1
    return tuple(round(t / n) for t in total)


def capture(x, wid):
    """The window's pixels, or None when import failed or took too long (a
    window being mapped or laid out again can hold it up)."""
    try:
        return x.capture(wid, timeout=15)
    except subprocess.TimeoutExpired:
        return None


def settle(x, wid, want, seconds=SETTLE_S):
    """The window's colour once it is want (within 2), else the last seen."""
    end = time.monotonic() + seconds
    got = None
    while time.monotonic() < end:
        got = mean_colour(capture(x, wid))
        if got and all(abs(a - b) <= 2 for a, b in zip(got, want)):
            return got
        time.sleep(0.2)
    return got


def close_to(a, b, tol=2):
    return a is not None and all(abs(p - q) <= tol for p, q in zip(a, b))


def full_screen(x, wid):
    return "_NET_WM_STATE_FULLSCREEN" in x.states(wid)


def wait_state(x, wid, want, seconds=SETTLE_S):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if full_screen(x, wid) == want:
            return True
        time.sleep(0.1)
    return False


def record_frame(tmp, show, ms):
    """show-record's frame at ms, (width, height, RGB bytes)."""
    out = os.path.join(tmp, "rec%d" % ms)
    r = subprocess.run([RECORD, show, out, "--size", "%dx%d" % (W, H), "--from", str(ms), "--to", str(ms)],
                       capture_output=True, timeout=300,
                       env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0", XDG_RUNTIME_DIR=tmp))
    if r.returncode != 0:
        return None
    first = sorted(f for f in os.listdir(out) if f.endswith(".png"))[0]
    got = plain_png_rows(os.path.join(out, first))
    if not got:
        return None
    w, h, channels, data = got
    if channels == 4:
        data = bytes(b for i, b in enumerate(data) if i % 4 != 3)
    return w, h, data


def navigation(x, tmp):
    show = os.path.join(tmp, "nav.vek")
    with open(show, "w") as f:
        f.write(document([]))
    proc = start(x, tmp, show)
    wid = x.find_window("^vektest$", seconds=START_S)
    check(wid is not None, "navigation: the window shows")
    if wid is None:
        x.stop(proc)
        return
    check(close_to(settle(x, wid, COLOURS[0]), COLOURS[0]), "navigation: the first slide")
    check(not full_screen(x, wid), "navigation: a window, not full screen")
    # Clicks and keys count after the window's first second.
    time.sleep(1.2)
    x.xdotool("mousemove", "--window", wid, W // 2, H // 2)
    x.xdotool("key", "--window", wid, "space")
    for key, want in (("Right", COLOURS[1]), ("End", COLOURS[2]), ("Home", COLOURS[0]), ("Right", COLOURS[1])):
        x.xdotool("key", "--window", wid, key)
        got = settle(x, wid, want)
        check(close_to(got, want), "navigation: %s shows %s (got %s)" % (key, want, got))
    # Paused on slide 2 (one ms in): the window against show-record's frame.
    shot = capture(x, wid)
    frame = record_frame(tmp, show, SLIDE_MS + 1)
    check(frame is not None and shot is not None and shot[:2] == frame[:2]
          and max(abs(a - b) for a, b in zip(shot[2], frame[2])) <= 2,
          "navigation: the paused window equals show-record's frame at its time")
    # A wheel notch towards the person: 700 ms on, still slide 2.
    x.xdotool("click", "--window", wid, "5")
    check(close_to(settle(x, wid, COLOURS[1]), COLOURS[1]), "navigation: a wheel notch keeps slide 2")
    x.xdotool("key", "--window", wid, "alt+Return")
    check(wait_state(x, wid, True), "navigation: Alt+Return makes it full screen")
    x.xdotool("key", "--window", wid, "alt+Return")
    check(wait_state(x, wid, False), "navigation: Alt+Return again makes it a window")
    x.xdotool("mousemove", "--window", wid, W // 2, H // 2)
    x.xdotool("click", "--repeat", "2", "--delay", "80", "1")
    check(wait_state(x, wid, True), "navigation: a double click makes it full screen (opt_fcp)")
    x.xdotool("key", "--window", wid, "Escape")
    rc = wait_exit(x, proc)
    check(rc == 0, "navigation: Esc ends with 0 (got %s)" % rc)


def startup_mode(x, tmp):
    show = os.path.join(tmp, "start.vek")
    with open(show, "w") as f:
        f.write(document([]))
    proc = start(x, tmp, show, "-startup")
    wid = x.find_window("^vektest$", seconds=START_S)
    check(wid is not None, "startup: the window shows")
    if wid is not None:
        x.xdotool("key", "--window", wid, "Return")
    rc = wait_exit(x, proc)
    check(rc == 1, "startup: Return ends with 1 (got %s)" % rc)


def password(x, tmp):
    """A protected show whose password box is cancelled does not play."""
    show = os.path.join(tmp, "locked.vek")
    with open(show, "w") as f:
        f.write(document(["opt_usepass=1", "opt_pass=secret"]))
    proc = start(x, tmp, show)
    box = x.find_window("^Password required$", seconds=START_S)
    check(box is not None, "password: the box shows")
    if box is None:
        show_log(proc)
    else:
        time.sleep(0.5)
        x.xdotool("key", "--window", box, "Escape")
    rc = wait_exit(x, proc)
    check(rc == 2, "password: a refused show ends with 2 (got %s)" % rc)
    check(x.find_window("^vektest$", seconds=1) is None, "password: the show did not play")


def depth8(tmp):
    """On a 256-colour display the warning box waits for the person; then 2."""
    with xsession.XSession(size=(640, 480), depth=8) as x:
        show = os.path.join(tmp, "d8.vek")
        with open(show, "w") as f:
            f.write(document([]))
        proc = start(x, tmp, show)
        time.sleep(5)
        check(proc.poll() is None, "depth 8: the warning waits")
        check(x.find_window("^vektest$", seconds=1) is None, "depth 8: no show window")
        x.xdotool("key", "Return")
        rc = wait_exit(x, proc)
        check(rc == 2, "depth 8: status 2 (got %s)" % rc)


def main():
    xsession.require()
    tmp = tempfile.mkdtemp(prefix="vekplayer-x11-")
    try:
        with xsession.XSession(size=(1024, 768), depth=24) as x:
            # The password box first: no key of another run is still on its way.
            password(x, tmp)
            navigation(x, tmp)
            startup_mode(x, tmp)
        depth8(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    finish()


main()
