#!/usr/bin/python3
"""The player program on an X server of its own with openbox, driven by
xdotool as a person drives it:

- a protected show: the password box cancelled, or a wrong password typed,
  ends with status 2 and no show; the right password typed plays the show;
  what was typed never shows in the log;
- a show of three coloured slides in a bordered window: after the first
  second, Space pauses; Right, End, Home and a wheel notch move the paused
  show (the window's pixels are the slide's colour within 2, and, for the
  slide Right reaches, show-record's frame at that show time within 2);
  Alt+Return and a double click (the show's "opt_fcp") toggle
  _NET_WM_STATE_FULLSCREEN; Esc ends the program with status 0;
- "-startup", then Return: status 1;
- clicks on link objects reach the xdg-open stub on PATH with the address
  prefixed ("http://", "mailto:");
- a click on an object that runs another show and returns: the other show
  plays, Esc returns to the slide it came from, Esc again ends with 0;
- the example show with SDL's disk audio driver: its music equals
  show-record's soundtrack once aligned (note changes within 20 ms, samples
  within 2 LSB);
- a server of depth 8: the colour-depth warning, then status 2;
- the X server ends under the player: its line, then status 3 once the
  show's window showed, 2 while the start's password box waits;
- project documents that cannot play (a time line refused, no "Main"
  section, empty, text or random bytes, a missing file, no slides, a
  missing relative name): the box that says so with the file's path (a
  relative name's from the current folder), the same line on standard error,
  status 2 within 5 s of the answer, no show window; a show that cannot be
  opened without a file dialog (its program missing or failing): the box
  naming the program, status 2;
- a show whose run-on-exit command starts a shell: nothing runs, the
  refusal's box waits, its text is the one line on standard error, Return
  ends the program with 0;
- a repeating show without length: its window, Right and Escape come at
  once;
- a show with a button bar and a help dialog, started in a window and
  started full screen: after every switch between full screen and a window
  (Alt+Return, a double click) and a resize, the paused window equals
  show-record's frame recorded at the window's size, the bar where
  show-record puts it, bottom centred at its scale; the dialog's link is
  hit after a resize and full screen; every switch into full screen is
  filmed (ffmpeg's x11grab, 50 frames a second), and no frame shows white
  or the picture from before the switch at its old size in the corner;
- End on a show whose first slide is a large picture: the dissolve into
  the last slide runs while the picture of the next repetition is still
  being made, and the window never shows the picture again on the way;
- a repeating show of three colour slides beside a busy loop on every
  processor: each slide change lands on the time line (see
  clock_under_load for the bounds), and the clock is never held.

program_x11_test.py VEKPLAYER SHOW-RECORD SHOW-PACK EXAMPLE_DIR [PARTS]
(PARTS: comma-separated, of password, refused, command, nolength, navigation,
startup, links, stack, window-layout, full-screen-layout, jump, clock,
music, depth8 and lost; all when none is given)
Every wait on an outside program is bounded, and holds on a loaded machine:
windows are found by the program's process, captures are tried again within
a bound. The X session dies with the test. Skips only when Xvfb is missing.
"""
import array
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import xsession  # noqa: E402
from tooltest import RATE, check, check_sound, finish, pixels, poll_until, recorded_frame, write_button_bar  # noqa: E402

VEKPLAYER, RECORD, SHOW_PACK, EXAMPLE = (os.path.abspath(a) for a in sys.argv[1:5])
# Generous for the sanitizer build on a loaded machine.
START_S = 90
SETTLE_S = 60
# One import of the window: a loaded server can hold it up; it is tried again.
CAPTURE_S = 20
W, H = 320, 180
COLOURS = [(0, 0, 255), (0, 255, 0), (255, 0, 0)]
# Long slides: the first one still shows when Space pauses it, however slow
# the start.
SLIDE_MS = 30000
# The dissolve into the last slide of the jump show.
JUMP_DISSOLVE_MS = 3000


def document(main_lines, colours=COLOURS, actions=None, lengths=None):
    """Slides of 30 s (cuts; lengths: their lengths in ms), blue, green, red,
    in a bordered window; actions[i] makes slide i one object over the whole
    slide that runs that action when clicked."""
    lines = ["[Main]", "VekVersion=8.1", "minorversion=34", "opt_scr_full=0", "opt_withoutborder=0",
             "opt_scr_width=%d" % W, "opt_scr_height=%d" % H, "opt_scr_caption=vektest", "opt_fcp=1"] + main_lines
    n = len(colours)
    ends = [sum((lengths or [SLIDE_MS] * n)[:i]) for i in range(1, n + 1)]
    lines += ["[Times]", "opt_slidescount=%d" % n] + ["opt_synchpos%d=%d" % (i + 1, e) for i, e in enumerate(ends)]
    for i, (r, g, b) in enumerate(colours):
        lines += ["[Slide%d]" % (i + 1), "bstyle=1", "bcolor=$%02X%02X%02X" % (r, g, b)]
        action = (actions or {}).get(i)
        if action:
            lines += ["object Container:Root", "object Link:Box", "GUID={B%d}" % i, "Size=%d,%d" % (W, H),
                      "Action=" + action, "object k0:KeyPoint", "Time=0", "Position=0,0", "ScaleX=100",
                      "ScaleY=100", "end", "end", "end"]
    return "\n".join(lines) + "\n"


RUNS = 0


def start(x, tmp, show, *args, env=None):
    """The player on show, its log (-log: standard error) in a file of tmp;
    env adds to its environment."""
    env = dict({"SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy", "XDG_RUNTIME_DIR": tmp,
                "XDG_STATE_HOME": os.path.join(tmp, "state"), "ASAN_OPTIONS": "detect_leaks=0"}, **(env or {}))
    global RUNS
    RUNS += 1
    log = open(os.path.join(tmp, "%s.%d.log" % (os.path.basename(show), RUNS)), "wb")
    proc = x.popen([VEKPLAYER, show] + list(args) + ["-log"], env=env, stdout=subprocess.DEVNULL, stderr=log)
    proc.log_name = log.name
    log.close()
    return proc


def ending_key(x, key):
    """A key that may end the focused window (window() gives it the focus),
    sent as a person presses it: with the window named, xdotool may find it
    gone before the release and leave the key held, repeating into the next
    program's window."""
    x.xdotool("key", key)


def wait_exit(x, proc, seconds=START_S):
    try:
        rc = proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        x.stop(proc)
        rc = None
    return rc


def read_log(proc):
    with open(proc.log_name, "rb") as f:
        return f.read().decode("utf-8", "replace")


def show_log(proc):
    """The end of the player's log, printed for a failed check."""
    lines = [l for l in read_log(proc).splitlines() if l.strip("?")]
    print("--- %s\n%s\n---" % (proc.log_name, "\n".join(lines[-25:])))


def window(x, proc, what, name="^vektest$"):
    """The program's visible window (by its process and title), given the
    keyboard focus as a person's click would (keys sent to a window reach
    the program through its focus; the window manager does not always give
    a new window the focus); a failed check and the log's end when it does
    not show."""
    wid = x.find_window_of(proc, name, seconds=START_S)
    check(wid is not None, "%s: the window shows" % what)
    if wid is None:
        show_log(proc)
        return None
    try:
        x.xdotool("windowactivate", "--sync", wid, timeout=20)
    except subprocess.TimeoutExpired:
        pass
    return wid


def box_over(x, main, seconds=START_S):
    """The visible box the program shows over its window main (a window
    whose WM_TRANSIENT_FOR is main: SDL's message box opens its own
    connection and carries no process id), or None within seconds."""
    owner = "# 0x%x" % int(main)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            rc, out = x.run(["xdotool", "search", "--all", "--onlyvisible", "--name", "^$"], timeout=5)
        except subprocess.TimeoutExpired:
            continue
        for wid in out.split() if rc == 0 else []:
            try:
                rc, prop = x.run(["xprop", "-id", wid, "WM_TRANSIENT_FOR"], timeout=5)
            except subprocess.TimeoutExpired:
                continue
            if rc == 0 and prop.strip().endswith(owner):
                return wid
        time.sleep(0.2)
    return None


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
    """The window's pixels, or None when no import succeeded within
    CAPTURE_S (a window being mapped or laid out again can hold one up)."""
    return x.capture_within(wid, seconds=CAPTURE_S, each=CAPTURE_S / 2)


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


def steady(x, wid, unlike=None, seconds=SETTLE_S):
    """The window's colour once two captures half a second apart agree (and
    it is not within 2 of unlike); None when it never is."""
    end = time.monotonic() + seconds
    last = None
    while time.monotonic() < end:
        got = mean_colour(capture(x, wid))
        if got and got == last and not close_to(got, unlike):
            return got
        last = got
        time.sleep(0.5)
    return None


def close_to(a, b, tol=2):
    return a is not None and b is not None and all(abs(p - q) <= tol for p, q in zip(a, b))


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
    """show-record's frame at ms, (width, height, RGB bytes), or None."""
    return recorded_frame(RECORD, show, ms, (W, H), os.path.join(tmp, "rec%d" % ms), tmp)


def navigation(x, tmp):
    show = os.path.join(tmp, "nav.vek")
    with open(show, "w") as f:
        f.write(document([]))
    proc = start(x, tmp, show)
    wid = window(x, proc, "navigation")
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
    ending_key(x, "Escape")
    rc = wait_exit(x, proc)
    check(rc == 0, "navigation: Esc ends with 0 (got %s)" % rc)


# The button bar of the layout show (tooltest's BUTTON_BAR) and its colours.
BAR_SCALE = 20
BAR_COLOURS = ((64, 64, 64), (255, 0, 255), (0, 255, 255))
SCREEN = (1024, 768)
# The help dialog's link: a quarter of the design size around the point a
# quarter of the way in from the top left.
DIALOG_LINK = "http://example.org/dialog"


def layout_show(tmp, name, main_lines):
    """A show of the document's slides with a button bar at the bottom and a
    help dialog holding a link, in a folder of its own; its path."""
    folder = os.path.join(tmp, name)
    os.makedirs(folder)
    write_button_bar(folder)
    text = document(["opt_nav_inifile=bar.ini", "opt_newnavbuttons_count=1", "opt_newnavbutton1=pause",
                     "opt_nav_viewscale=%d" % BAR_SCALE, "opt_cp=Bottom"] + main_lines)
    text += ("[dialog_1_]\nhelp=1\nDialogPause=1\nobject Container:Root\nobject Link:Box\nGUID={D1}\n"
             "Size=%d,%d\nAction=openwebsite(\"%s\")\nobject k0:KeyPoint\nTime=0\nPosition=-50,-50\n"
             "ScaleX=25\nScaleY=25\nend\nend\nend\n" % (W, H, DIALOG_LINK[len("http://"):]))
    path = os.path.join(folder, name + ".vek")
    with open(path, "w") as f:
        f.write(text)
    return path


def bar_rect(shot):
    """The bounding rectangle (left, top, right, bottom) of the bar's
    colours in a picture, or None."""
    if not shot:
        return None
    w, h, rgb = shot
    left, top, right, bottom = w, h, -1, -1
    for y in range(h):
        row = rgb[y * w * 3:(y + 1) * w * 3]
        for colour in BAR_COLOURS:
            want = bytes(colour)
            i = row.find(want)
            while i >= 0:
                if i % 3 == 0:
                    xx = i // 3
                    left, right = min(left, xx), max(right, xx + 1)
                    top, bottom = min(top, y), max(bottom, y + 1)
                i = row.find(want, i + 1)
    return None if right < 0 else (left, top, right, bottom)


LAYOUT_FRAMES = {}


def layout_frame(tmp, show, ms, size):
    """show-record's frame at ms recorded at size, paused there (the bar's
    button shows its paused picture); made once per size. None when the
    recording failed."""
    key = (show, ms, size)
    if key not in LAYOUT_FRAMES:
        out = os.path.join(tmp, "rec-%s-%dx%d" % ((os.path.basename(show),) + size))
        script = out + ".input"
        with open(script, "w") as f:
            f.write("0 key space\n")
        r = subprocess.run([RECORD, show, out, "--size", "%dx%d" % size, "--from", str(ms), "--to", str(ms),
                            "--input", script], capture_output=True, timeout=300,
                           env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0", XDG_RUNTIME_DIR=tmp))
        frame = None
        if r.returncode == 0:
            frame = pixels(os.path.join(out, "000000.png"))
        else:
            print("show-record %s at %s: %s" % (show, size, r.stderr[-500:]))
        LAYOUT_FRAMES[key] = frame
    return LAYOUT_FRAMES[key]


def check_view(x, tmp, wid, show, ms, what):
    """The window's pixels, once they equal show-record's frame at ms
    recorded at the window's size (within 2), and the bar where the
    placement rules put it."""
    end = time.monotonic() + SETTLE_S
    shot = frame = None
    worst = None
    while time.monotonic() < end:
        shot = capture(x, wid)
        if shot:
            frame = layout_frame(tmp, show, ms, shot[:2])
            if frame and frame[:2] == shot[:2]:
                worst = max(abs(a - b) for a, b in zip(shot[2], frame[2]))
                if worst <= 2:
                    break
        time.sleep(0.3)
    size = shot[:2] if shot else None
    got, want = bar_rect(shot), bar_rect(frame)
    check(worst is not None and worst <= 2,
          "%s: the window (%s) equals show-record's frame at its size (worst difference %s; bar at %s, "
          "show-record's at %s)" % (what, size, worst, got, want))
    # show-record lays the bar out once, for the size it records at.
    check(got is not None and got == want, "%s: the bar at %s, show-record's at %s" % (what, got, want))
    if got and size:
        # Bottom centred, its height a fifth of the view's (its picture has
        # a transparent margin).
        check(abs((got[0] + got[2]) - size[0]) <= 1 and got[3] <= size[1] and
              abs((got[3] - got[1]) / size[1] - 110 / 768) < 0.01,
              "%s: the bar at %s is not at the bottom centre of %s at its scale" % (what, got, size))
    return size


def paused_on_slide2(x, proc, wid, what):
    """After the window's first second: the pointer in the middle, Space
    pauses, Right shows slide 2 one ms in."""
    time.sleep(1.2)
    x.xdotool("mousemove", "--window", wid, 4, 4)
    x.xdotool("key", "--window", wid, "space")
    x.xdotool("key", "--window", wid, "Right")
    got = settle(x, wid, COLOURS[1])
    check(close_to(got, COLOURS[1]), "%s: paused on slide 2 (got %s)" % (what, got))


def toggle(x, wid, how, want, what):
    if how == "key":
        x.xdotool("key", "--window", wid, "alt+Return")
    else:
        x.xdotool("mousemove", "--window", wid, W // 2, H // 4)
        x.xdotool("click", "--repeat", "2", "--delay", "80", "1")
        x.xdotool("mousemove", "--window", wid, 4, 4)
    check(wait_state(x, wid, want), "%s: %s" % (what, "full screen" if want else "a window"))


class Film:
    """The whole screen filmed while the window switches into full screen
    (ffmpeg's x11grab, grey levels, without the pointer), each frame judged
    as it arrives: its share of white pixels, and whether what it shows is
    a picture no larger than the window before the switch in the screen's
    top-left corner, where the full-screen window begins (the old frame kept
    in the corner of the grown window, or the window moved there at its old
    size)."""

    RATE = 50
    WHITE = 0xF0  # grey level from which a pixel counts as white
    LIT = 0x30  # grey level from which a pixel counts as drawn, not black

    def __init__(self, x):
        self.w, self.h = SCREEN
        self.frames = []  # (white share, old size in the corner, the frame's hash)
        self.last = None
        self.old = None
        self.start = 0
        self.lock = threading.Lock()
        self.proc = x.popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
                             "-framerate", str(self.RATE), "-video_size", "%dx%d" % SCREEN, "-i", x.display,
                             "-pix_fmt", "gray", "-f", "rawvideo", "-"], stdout=subprocess.PIPE)
        self.x = x
        self.whites = bytes(1 if i >= self.WHITE else 0 for i in range(256))
        self.lits = bytes(1 if i >= self.LIT else 0 for i in range(256))
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        size = self.w * self.h
        while True:
            frame = self.proc.stdout.read(size)
            if not frame or len(frame) < size:
                return
            white = frame.translate(self.whites).count(1) / size
            with self.lock:
                corner = self._old_size_in_corner(frame)
                self.frames.append((white, corner, hash(frame)))
                self.last = frame

    def _old_size_in_corner(self, frame):
        """The drawn (not black) pixels fill a rectangle at the top-left
        corner no larger than the window before the switch."""
        if self.old is None:
            return False
        w, h = self.old
        lit = frame.translate(self.lits)
        right = bottom = -1
        for y in range(self.h):
            i = lit.rfind(1, y * self.w, (y + 1) * self.w)
            if i >= 0:
                if bottom < 0 and (y > 2 or lit.find(1, y * self.w, (y + 1) * self.w) - y * self.w > 2):
                    return False  # the first drawn row does not begin in the corner
                right, bottom = max(right, i - y * self.w), y
        return 16 <= right + 1 <= w + 2 and 16 <= bottom + 1 <= h + 2

    def started(self, seconds=CAPTURE_S):
        """True once a frame came (the film runs)."""
        return poll_until(lambda: self.last is not None, bool, seconds, pause=0.05)

    def mark_old(self, rect):
        """From now on, frames are judged against the window's placement
        before the switch, rect (left, top, width, height); one in the
        corner already cannot be told from the switch."""
        with self.lock:
            left, top, w, h = rect
            if (left, top) != (0, 0) and w > 0 and h > 0:
                self.old = (w, h)
            self.start = len(self.frames)

    def steady(self, seconds=SETTLE_S):
        """Waits until a second of frames came unchanged after the mark."""
        end = time.monotonic() + seconds
        same, last = 0, None
        while time.monotonic() < end:
            time.sleep(0.1)
            with self.lock:
                frame = self.last
            same = same + 1 if frame is not None and frame == last else 0
            last = frame
            if same >= 10:
                return True
        return False

    def stop(self):
        """The judged frames since the mark, (white share, old size in the
        corner); the last frame (the view at the new size) never counts as
        the old size."""
        self.x.stop(self.proc)
        with self.lock:
            frames = self.frames[self.start:]
        final = frames[-1][2] if frames else None
        return [(white, corner and h != final) for white, corner, h in frames]


def filmed_toggle(x, wid, how, what):
    """toggle() into full screen, filmed: between the switch and the view at
    the new size no frame shows white (the window's or the window manager's
    backdrop) or the old-size picture in the full-screen window's corner."""
    film = Film(x)
    check(film.started(), "%s: the screen is filmed" % what)
    film.mark_old(x.geometry(wid) or (0, 0, 0, 0))
    toggle(x, wid, how, True, what)
    film.steady()
    frames = film.stop()
    white = [i for i, (share, _) in enumerate(frames) if share > 0.05]
    corner = [i for i, (_, old) in enumerate(frames) if old]
    check(frames and not white and not corner,
          "%s: of %d frames at %d/s, %d show white (the first at %s, up to %d %%), %d a picture of the old size "
          "in the corner" % (what, len(frames), Film.RATE, len(white), white[:1],
                          round(100 * max([frames[i][0] for i in white] or [0])), len(corner)))


def dialog_link(x, wid, size, stub_log, n, what):
    """F1 shows the help dialog; a click on its link reaches xdg-open (the
    stub) as the n-th line; Escape closes the dialog."""
    x.xdotool("key", "--window", wid, "F1")
    time.sleep(1)
    # The dialog (of the design size) fitted into the view and centred.
    w, h = size
    s = min(w / W, h / H)
    left, top = (w - W * s) / 2, (h - H * s) / 2
    x.xdotool("mousemove", "--window", wid, round(left + W * s / 4), round(top + H * s / 4))
    x.xdotool("click", "--window", wid, "1")
    got = wait_lines(stub_log, n + 1, seconds=20)
    check(got[n:n + 1] == [DIALOG_LINK], "%s: the dialog's link at %s was hit (xdg-open got %s)" % (what, size, got[n:]))
    x.xdotool("mousemove", "--window", wid, 4, 4)
    x.xdotool("key", "--window", wid, "Escape")
    time.sleep(1)


def window_layout(x, tmp):
    """A windowed show: full screen and back by Alt+Return and by a double
    click, and a resize; the whole view drawn at each size with the bar
    laid out for it, and the help dialog's link hit after a resize."""
    show = layout_show(tmp, "layout-window", [])
    stub_log = os.path.join(tmp, "xdg-open-layout.log")
    env = {"PATH": os.path.join(tmp, "bin") + ":" + os.environ["PATH"], "STUB_LOG": stub_log}
    proc = start(x, tmp, show, env=env)
    wid = window(x, proc, "window layout")
    if wid is None:
        x.stop(proc)
        return
    paused_on_slide2(x, proc, wid, "window layout")
    ms = SLIDE_MS + 1
    check_view(x, tmp, wid, show, ms, "window layout: at the start")
    for how, want, what in (("key", True, "Alt+Return"), ("key", False, "Alt+Return again"),
                            ("double click", True, "a double click"), ("double click", False, "a double click again")):
        if want:
            filmed_toggle(x, wid, how, "window layout: " + what)
        else:
            toggle(x, wid, how, want, "window layout: " + what)
        size = check_view(x, tmp, wid, show, ms, "window layout: after " + what)
    if size:
        dialog_link(x, wid, size, stub_log, 0, "window layout: back in a window")
    x.xdotool("windowsize", "--sync", wid, 2 * W, 2 * H)
    size = check_view(x, tmp, wid, show, ms, "window layout: resized")
    check(size == (2 * W, 2 * H), "window layout: resized to %s" % (size,))
    if size:
        dialog_link(x, wid, size, stub_log, 1, "window layout: resized")
    filmed_toggle(x, wid, "key", "window layout: Alt+Return after the resize")
    size = check_view(x, tmp, wid, show, ms, "window layout: full screen after the resize")
    if size:
        dialog_link(x, wid, size, stub_log, 2, "window layout: full screen")
    ending_key(x, "Escape")
    rc = wait_exit(x, proc)
    check(rc == 0, "window layout: Esc ends with 0 (got %s)" % rc)


def full_screen_layout(x, tmp):
    """A show started full screen: into a window and back, by Alt+Return
    and by a double click; the whole view drawn at each size, the bar
    laid out for it."""
    show = layout_show(tmp, "layout-full", ["opt_scr_full=1"])
    proc = start(x, tmp, show)
    wid = window(x, proc, "full-screen layout")
    if wid is None:
        x.stop(proc)
        return
    check(wait_state(x, wid, True), "full-screen layout: starts full screen")
    paused_on_slide2(x, proc, wid, "full-screen layout")
    ms = SLIDE_MS + 1
    size = check_view(x, tmp, wid, show, ms, "full-screen layout: at the start")
    check(size == SCREEN, "full-screen layout: the screen's size (got %s)" % (size,))
    for how, want, what in (("key", False, "Alt+Return"), ("key", True, "Alt+Return again"),
                            ("double click", False, "a double click"), ("double click", True, "a double click again")):
        if want:
            filmed_toggle(x, wid, how, "full-screen layout: " + what)
        else:
            toggle(x, wid, how, want, "full-screen layout: " + what)
        size = check_view(x, tmp, wid, show, ms, "full-screen layout: after " + what)
        if want:
            check(size == SCREEN, "full-screen layout: after %s, the screen's size (got %s)" % (what, size))
    ending_key(x, "Escape")
    rc = wait_exit(x, proc)
    check(rc == 0, "full-screen layout: Esc ends with 0 (got %s)" % rc)


def jump(x, tmp):
    """End on a show whose first slide is a large picture: the engine starts
    the dissolve into the last slide once the slides visible there are
    ready, without waiting for the picture that comes back when the show
    repeats (it takes seconds to make under the sanitizers); the window
    goes from the red slide through the dissolve to green and never back
    to the picture."""
    folder = os.path.join(tmp, "jump")
    os.makedirs(folder, exist_ok=True)
    r = subprocess.run(["convert", "-size", "3000x2000", "xc:gray50", "+noise", "Gaussian",
                        os.path.join(folder, "big.jpg")], capture_output=True, timeout=120)
    check(r.returncode == 0, "jump: convert made the picture (%s)" % r.stderr[-300:])
    if r.returncode != 0:
        return
    lines = ["[Main]", "VekVersion=8.1", "minorversion=34", "opt_scr_full=0", "opt_withoutborder=0",
             "opt_scr_width=%d" % W, "opt_scr_height=%d" % H, "opt_scr_caption=vektest",
             "object TheEffect:AnEffect", "time=%d" % JUMP_DISSOLVE_MS, "object dissolve:dissolve", "stdidx=2",
             "caption=Dissolve", "checked=1", "end", "end",
             "[Times]", "opt_slidescount=4"] + ["opt_synchpos%d=%d" % (i, i * SLIDE_MS) for i in range(1, 5)]
    lines += ["[Slide1]", "bstyle=2", "bfn=big.jpg",
              "[Slide2]", "bstyle=1", "bcolor=$0000FF",
              "[Slide3]", "bstyle=1", "bcolor=$FF0000",
              "[Slide4]", "bstyle=1", "bcolor=$00FF00",
              "object TheEffect:AnEffect", "ref=dissolve", "time=%d" % JUMP_DISSOLVE_MS, "end"]
    show = os.path.join(folder, "jump.vek")
    with open(show, "w") as f:
        f.write("\n".join(lines) + "\n")
    proc = start(x, tmp, show)
    wid = window(x, proc, "jump")
    if wid is None:
        x.stop(proc)
        return
    grey = steady(x, wid, unlike=(0, 0, 0))
    check(grey is not None and max(grey) - min(grey) <= 12 and 80 <= grey[0] <= 180,
          "jump: the picture shows (got %s)" % (grey,))
    time.sleep(1.2)
    pressed = time.monotonic()
    x.xdotool("key", "--window", wid, "End")
    red, green = COLOURS[2], COLOURS[1]
    seen = []
    end = pressed + SETTLE_S
    while time.monotonic() < end:
        got = mean_colour(capture(x, wid))
        if got:
            seen.append((time.monotonic() - pressed, got))
            if close_to(got, green):
                break
    after = [c for _, c in seen if not close_to(c, grey, 12)]
    blends = [(t, c) for t, c in seen if c[0] > 16 and c[1] > 16 and c[2] <= 2]
    check(after and close_to(after[-1], green), "jump: End reaches the last slide (seen %s)" % seen[-5:])
    check(blends, "jump: the dissolve from red to green shows (seen %s)" % seen[:12])
    # Once the jump is on screen, only the dissolve: never the picture again.
    first = next((i for i, (_, c) in enumerate(seen) if not close_to(c, grey, 12)), len(seen))
    back = [c for _, c in seen[first:] if close_to(c, grey, 12) or close_to(c, COLOURS[0])]
    check(not back, "jump: after the jump the window shows only the dissolve (also %s)" % back[:3])
    if blends:
        print("jump: the dissolve showed %.2f s after End, green after %.2f s" % (blends[0][0], seen[-1][0]))
    ending_key(x, "Escape")
    rc = wait_exit(x, proc)
    check(rc == 0, "jump: Esc ends with 0 (got %s)" % rc)
    # The order in the log: the show ran on (SetActive) after the jump was
    # taken before the slide set held the repeated picture (slide index 4);
    # the loader made it while the dissolve ran. (Under load the loader may
    # hand over the last slide's set only after the show started with the
    # slide it dissolves from.)
    log = read_log(proc).splitlines()
    sets = [i for i, l in enumerate(log) if l.startswith("Slides ")]
    sought = next((i for i, l in enumerate(log) if "Process AsyncEvent SetPosition" in l), None)
    jumped = next((i for i in sets if "3" in log[i].split()[1:]), None)
    started = next((i for i in range(sought, len(log)) if "Start by NewActive" in log[i]), None) \
        if sought is not None else None
    repeated = next((i for i in sets if "4" in log[i].split()[1:]), None)
    ordered = jumped is not None and started is not None and (repeated is None or started < repeated)
    check(ordered, "jump: the show ran on before the repeated picture was made (log lines: the jump %s, its set %s, "
          "start %s, the set with the picture %s)" % (sought, jumped, started, repeated))
    if not ordered:
        show_log(proc)


def startup_mode(x, tmp):
    show = os.path.join(tmp, "start.vek")
    with open(show, "w") as f:
        f.write(document([]))
    proc = start(x, tmp, show, "-startup")
    wid = window(x, proc, "startup")
    if wid is not None:
        ending_key(x, "Return")
    rc = wait_exit(x, proc)
    check(rc == 1, "startup: Return ends with 1 (got %s)" % rc)


PASSWORD = "open7sesame"


def password(x, tmp):
    """A protected show plays only with its password, typed into the box."""
    show = os.path.join(tmp, "locked.vek")
    with open(show, "w") as f:
        f.write(document(["opt_usepass=1", "opt_pass=" + PASSWORD]))
    for what, typed, want in (("right", PASSWORD, 0), ("wrong", "guess42", 2), ("cancelled", None, 2)):
        time.sleep(1)  # no key of the run before is still on its way
        proc = start(x, tmp, show)
        box = window(x, proc, "password %s: box" % what, "^Password required$")
        if box is None:
            x.stop(proc)
            continue
        time.sleep(0.5)
        if typed is None:
            ending_key(x, "Escape")
        else:
            x.xdotool("type", "--window", box, "--delay", "40", typed)
            ending_key(x, "Return")
        if want == 0:
            wid = window(x, proc, "password right: the show")
            if wid is not None:
                check(close_to(settle(x, wid, COLOURS[0]), COLOURS[0]), "password right: the first slide")
                time.sleep(1.2)
                ending_key(x, "Escape")
        rc = wait_exit(x, proc)
        check(rc == want, "password %s: exit status %s, want %s" % (what, rc, want))
        log = read_log(proc)
        if want == 2:
            check(x.find_window_of(proc, "^vektest$", seconds=1) is None, "password %s: no show" % what)
            check("Show password: %s" % ("cancelled" if typed is None else "refused") in log,
                  "password %s: the log says so" % what)
        else:
            check("Show password: accepted" in log, "password right: the log says so")
        if typed:
            check(typed not in log, "password %s: the typed text is not in the log" % what)


def refused_shows(tmp):
    """(what, file name, document bytes or None for a missing file): shows
    whose opening fails, each with the box that says so."""
    with open(os.path.join(EXAMPLE, "Project.vek"), "rb") as f:
        example = f.read()
    three = document([]).encode()
    rng = __import__("random").Random(5)
    return [
        ("a slide counted beyond the slides", "count.vek", three.replace(b"opt_slidescount=3", b"opt_slidescount=4")),
        ("slide ends below 0", "below.vek", b"[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=-1\n[Slide1]\n"),
        ("a counted slide without its section", "nosection.vek",
         b"[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=500\nopt_synchpos2=900\n[Slide1]\n"),
        ("no Main section, ends below 0", "below43.vek", b"[Times]\nopt_slidescount=1\nopt_synchpos1=-1\n"),
        ("no Main section, no slide section", "count26.vek", b"[Times]\nopt_slidescount=1\n"),
        ("the example cut after 900 bytes", "cut900.vek", example[:900]),
        ("the example cut after 1700 bytes", "cut1700.vek", example[:1700]),
        ("the example cut after 2500 bytes", "cut2500.vek", example[:2500]),
        ("an empty file", "empty.vek", b""),
        ("a text file", "text.vek", b"Dear reader,\nthis is no show.\n"),
        ("random bytes", "random.vek", bytes(rng.randrange(256) for _ in range(4096))),
        ("a missing file", "missing.vek", None),
        # Nothing to play: refused, not played black.
        ("only a Main section", "mainonly.vek", b"[Main]\n"),
        ("no slides counted", "noslides.vek", b"[Main]\nopt_repeat=repeat\n[Times]\nopt_slidescount=0\n"),
    ]


def refused(x, tmp):
    """A show that cannot play: its box (for a project document "Can`t Load
    .vek File" with the file's own path; for a packed show of another
    format version the version box), the same text as one line on standard
    error, and status 2 within 5 s of the box's answer. No window of the
    show ever shows."""
    folder = os.path.join(tmp, "refused")
    os.makedirs(folder)
    runs = []
    for what, name, doc in refused_shows(tmp):
        show = os.path.join(folder, name)
        if doc is not None:
            with open(show, "wb") as f:
                f.write(doc)
        runs.append((what, ["-filename", show], "^vekplayer Error$", ['vekplayer: Can`t Load .vek File "%s"' % show],
                     {}))
    # A relative name found nowhere is named where the person is, not in the
    # program's folder.
    runs.append(("a missing relative name", ["gone.vek"], "^vekplayer Error$",
                 ['vekplayer: Can`t Load .vek File "%s"' % os.path.join(folder, "gone.vek")], {}))
    for version in ("35", "32", None):
        packed = os.path.join(folder, "v%s" % version)
        os.makedirs(packed)
        with open(os.path.join(packed, "Project.vek"), "w") as f:
            f.write(document([]).replace("minorversion=34\n", "" if version is None else
                                         "minorversion=%s\n" % version))
        subprocess.run([SHOW_PACK, packed, packed + ".vkshow", "--asis"], check=True, capture_output=True, timeout=60)
        runs.append(("a packed show of version %s" % version, [packed + ".vkshow"], "^Brinmoor$", None, {}))
    # No file dialog to offer for a packed show that cannot be opened: an
    # error naming the dialog program, not a cancel.
    missing = os.path.join(folder, "missing.vkshow")
    nobin, failbin = os.path.join(folder, "nobin"), os.path.join(folder, "failbin")
    os.makedirs(nobin)
    os.makedirs(failbin)
    with open(os.path.join(failbin, "zenity"), "w") as f:
        f.write("#!/bin/sh\nexit 3\n")
    os.chmod(os.path.join(failbin, "zenity"), 0o755)
    said = 'vekplayer: %s: not found' % missing
    runs.append(("without a dialog program", [missing], "^vekplayer Error$",
                 [said, 'vekplayer: the file dialog program "zenity" could not be started: No such file or directory'],
                 {"PATH": nobin}))
    runs.append(("with a failing dialog program", [missing], "^vekplayer Error$",
                 [said, 'vekplayer: the file dialog program "zenity" failed (ended with status 3)'],
                 {"PATH": failbin + ":" + os.environ["PATH"]}))
    for what, args, box_name, want, extra in runs:
        time.sleep(1)  # no key of the run before is still on its way
        proc = x.popen([VEKPLAYER] + args, env=dict({"SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy",
                       "XDG_RUNTIME_DIR": tmp, "ASAN_OPTIONS": "detect_leaks=0"}, **extra),
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=folder)
        box = x.find_window_of(proc, box_name, seconds=START_S)
        check(box is not None, "refused %s: the box shows" % what)
        if box is None:
            x.stop(proc)
            continue
        check(x.find_window_of(proc, "^vektest$", seconds=1) is None, "refused %s: no show window" % what)
        try:
            x.xdotool("windowactivate", "--sync", box, timeout=20)
        except subprocess.TimeoutExpired:
            pass
        time.sleep(0.5)
        answered = time.monotonic()
        ending_key(x, "Return")
        rc = wait_exit(x, proc)
        took = time.monotonic() - answered
        err = proc.stderr.read().decode("utf-8", "replace")
        check(rc == 2, "refused %s: exit status %s, want 2" % (what, rc))
        check(took < 5, "refused %s: ended %.1f s after the box" % (what, took))
        lines = err.splitlines()
        said = lines == want if want else len(lines) == 1 and lines[0].startswith("vekplayer: ")
        check(said, "refused %s: standard error %r" % (what, err[-400:]))


def refused_command(x, tmp):
    """A show whose run-on-exit command starts a shell: nothing runs, the
    refusal's box waits for the person, and its text is the one line on
    standard error (no -log); Return closes it and the program ends with 0."""
    made = os.path.join(tmp, "made-by-shell")
    show = os.path.join(tmp, "command.vek")
    with open(show, "w") as f:
        f.write(document(["opt_repeat=close", "opt_runapponexit=1",
                          "opt_runapponexitfn=/bin/sh -c \"touch %s\"" % made], COLOURS[:1], lengths=[1500]))
    err_name = os.path.join(tmp, "command.err")
    time.sleep(1)  # no key of the run before is still on its way
    with open(err_name, "wb") as err_file:
        proc = x.popen([VEKPLAYER, show], env={"SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy",
                       "XDG_RUNTIME_DIR": tmp, "ASAN_OPTIONS": "detect_leaks=0"},
                       stdout=subprocess.DEVNULL, stderr=err_file)
    main = x.find_window_of(proc, "^vektest$", seconds=START_S, visible=False)
    line = "vekplayer: Command line contains prohibited command and will not be performed."
    lines = wait_lines(err_name, 1, seconds=START_S)
    check(lines == [line], "refused command: standard error %r" % lines)
    time.sleep(2)
    check(proc.poll() is None, "refused command: the box waits (exit status %s)" % proc.poll())
    # The box is given the focus as a person's click would (the window
    # manager does not always give it a new window); each Return is tried
    # again within a bound, as a loaded server may take it late.
    box = box_over(x, main) if main is not None else None
    check(box is not None, "refused command: the box shows over the window %s" % main)
    rc = None
    for _ in range(10):
        if box is not None:
            try:
                x.xdotool("windowactivate", "--sync", box, timeout=20)
            except subprocess.TimeoutExpired:
                pass
        ending_key(x, "Return")
        try:
            rc = proc.wait(timeout=5)
            break
        except subprocess.TimeoutExpired:
            pass
    if rc is None:
        x.stop(proc)
    check(rc == 0, "refused command: exit status %s, want 0" % rc)
    check(not os.path.exists(made), "refused command: the shell ran")
    with open(err_name, "rb") as f:
        err = f.read().decode("utf-8", "replace")
    check(err.splitlines() == [line], "refused command: standard error at the end %r" % err[-400:])


def no_length(x, tmp):
    """A repeating show whose slides all end at 0: the window shows at once,
    Right and Escape are taken at once (each once walked 2^31 slides)."""
    show = os.path.join(tmp, "nolength.vek")
    with open(show, "w") as f:
        f.write("[Main]\nopt_scr_full=0\nopt_scr_width=%d\nopt_scr_height=%d\nopt_scr_caption=vektest\n"
                "[Times]\nopt_slidescount=2\n[Slide1]\nbstyle=1\nbcolor=$0000FF\n[Slide2]\n" % (W, H))
    time.sleep(1)
    began = time.monotonic()
    proc = start(x, tmp, show)
    wid = window(x, proc, "no length")
    if wid is None:
        x.stop(proc)
        return
    check(time.monotonic() - began < 30, "no length: the window took %.1f s" % (time.monotonic() - began))
    time.sleep(1.2)
    x.xdotool("key", "Right")
    time.sleep(0.5)
    pressed = time.monotonic()
    ending_key(x, "Escape")
    rc = wait_exit(x, proc)
    check(rc == 0, "no length: exit status %s" % rc)
    check(time.monotonic() - pressed < 5, "no length: Escape took %.1f s" % (time.monotonic() - pressed))


def links(x, tmp):
    """Link objects reach xdg-open (a stub on PATH) with their prefixes."""
    stub_log = os.path.join(tmp, "xdg-open.log")
    show = os.path.join(tmp, "links.vek")
    with open(show, "w") as f:
        f.write(document([], COLOURS[:2], {0: 'openwebsite("example.org/page?a=1")',
                                           1: 'writeemail("someone@example.org")'}))
    env = {"PATH": os.path.join(tmp, "bin") + ":" + os.environ["PATH"], "STUB_LOG": stub_log}
    proc = start(x, tmp, show, env=env)
    wid = window(x, proc, "links")
    if wid is None:
        x.stop(proc)
        return
    time.sleep(1.2)  # clicks count after the window's first second
    for n, (key, want) in enumerate(((None, "http://example.org/page?a=1"), ("Right", "mailto:someone@example.org"))):
        if key:
            x.xdotool("key", "--window", wid, key)
            time.sleep(1)
        x.xdotool("mousemove", "--window", wid, W // 2, H // 2)
        x.xdotool("click", "--window", wid, "1")
        got = wait_lines(stub_log, n + 1)
        check(got[n:n + 1] == [want], "links: xdg-open got %s, want %s" % (got[n:], want))
    ending_key(x, "Escape")
    rc = wait_exit(x, proc)
    check(rc == 0, "links: Esc ends with 0 (got %s)" % rc)


def wait_lines(path, n, seconds=SETTLE_S):
    """The lines of path once it has n of them (or when seconds are over)."""
    end = time.monotonic() + seconds
    lines = []
    while time.monotonic() < end:
        if os.path.exists(path):
            with open(path) as f:
                lines = f.read().splitlines()
            if len(lines) >= n:
                break
        time.sleep(0.1)
    return lines


def run_and_return(x, tmp):
    """An object that runs another show and returns: Esc in the other show
    comes back to the slide it was clicked on; Esc there ends with 0."""
    yellow = (255, 255, 0)
    # Another show is a packed one, beside this one.
    os.makedirs(os.path.join(tmp, "other"))
    with open(os.path.join(tmp, "other", "Project.vek"), "w") as f:
        f.write(document([], [yellow]))
    subprocess.run([SHOW_PACK, os.path.join(tmp, "other"), os.path.join(tmp, "other.vkshow")], check=True,
                   capture_output=True, timeout=120, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    show = os.path.join(tmp, "stack.vek")
    with open(show, "w") as f:
        f.write(document([], COLOURS, {1: 'runpresentationandreturn("other.vkshow")'}))
    proc = start(x, tmp, show, "-slide", "2")
    wid = window(x, proc, "run stack")
    if wid is None:
        x.stop(proc)
        return
    # The object covers slide 2: the slide is told by its steady look.
    time.sleep(2)
    slide2 = steady(x, wid)
    check(slide2 is not None, "run stack: slide 2 shows")
    time.sleep(1.2)
    x.xdotool("mousemove", "--window", wid, W // 2, H // 2)
    x.xdotool("click", "--window", wid, "1")
    wid = window(x, proc, "run stack: the other show") or wid
    got = settle(x, wid, yellow)
    check(close_to(got, yellow), "run stack: the other show plays (got %s)" % (got,))
    time.sleep(0.5)
    ending_key(x, "Escape")
    wid = window(x, proc, "run stack: back") or wid
    got = settle(x, wid, slide2) if slide2 else None
    check(close_to(got, slide2), "run stack: Esc returns to slide 2 (got %s, want %s)" % (got, slide2))
    check(proc.poll() is None, "run stack: the first Esc does not end the program")
    time.sleep(1.2)
    ending_key(x, "Escape")
    rc = wait_exit(x, proc)
    check(rc == 0, "run stack: the second Esc ends with 0 (got %s)" % rc)


def first_sound(path, level=64):
    """The byte offset of the first stereo frame louder than level in raw
    16-bit samples, or None."""
    with open(path, "rb") as f:
        data = f.read()
    samples = array.array("h", data[:len(data) // 4 * 4])
    if sys.byteorder != "little":
        samples.byteswap()
    for i, v in enumerate(samples):
        if abs(v) > level:
            return i // 2 * 4
    return None


def music(tmp):
    """The example show's music through SDL's disk audio driver against
    show-record's soundtrack of it."""
    folder = os.path.join(tmp, "first-show")
    shutil.copytree(EXAMPLE, folder)
    subprocess.run([os.path.join(folder, "make-media.sh"), folder], check=True, timeout=300, capture_output=True)
    with open(os.path.join(folder, "Project.vek"), encoding="utf-8") as f:
        text = f.read()
    show = os.path.join(folder, "bordered.vek")
    with open(show, "w", encoding="utf-8") as f:
        f.write(text.replace("[Main]\n", "[Main]\nopt_scr_full=0\nopt_withoutborder=0\n", 1))
    raw = os.path.join(tmp, "disk-audio.raw")
    played_ms = 10000
    with xsession.XSession(size=(1024, 768)) as x:
        proc = start(x, tmp, show, env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": raw})
        wid = window(x, proc, "music", name=None)
        # The disk driver writes as the device plays, silence until the show
        # starts: wait for played_ms of it after the music's onset.
        end = time.monotonic() + 240
        start_byte = None
        while time.monotonic() < end and proc.poll() is None:
            size = os.path.getsize(raw) if os.path.exists(raw) else 0
            if start_byte is None and size:
                start_byte = first_sound(raw)
            # Two seconds more than compared: the program's end may cut the
            # last of what the device had queued.
            if start_byte is not None and size - start_byte >= (played_ms + 2000) * RATE // 1000 * 4:
                break
            time.sleep(0.5)
        check(start_byte is not None, "music: no sound within the wait")
        # What the device played so far, kept before the program ends: the
        # end opens the sound device once more, which starts the disk file
        # anew.
        played = raw + ".played"
        shutil.copyfile(raw, played)
        print("music: sound from byte %s, %s bytes written" % (start_byte, os.path.getsize(raw) if os.path.exists(raw) else None))
        if wid is not None:
            ending_key(x, "Escape")
        rc = wait_exit(x, proc)
        check(rc == 0, "music: Esc ends with 0 (got %s)" % rc)
    record = os.path.join(tmp, "record")
    r = subprocess.run([RECORD, show, record, "--size", "160x90", "--fps", "1", "--to", str(played_ms + 2000)],
                       capture_output=True, text=True, timeout=600,
                       env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0", XDG_RUNTIME_DIR=tmp))
    check(r.returncode == 0, "music: show-record exit %d %s" % (r.returncode, r.stderr[-500:]))
    if r.returncode == 0:
        check_sound(played, os.path.join(record, "soundtrack.wav"), played_ms)


# The clock part: a repeating show of slides of 1, 1.5 and 2 s, three
# loops timed. Bounds (see clock_under_load): the share of changes within
# two display periods (60 Hz) and a little of the changes' common line, and
# how far that line may move over the run.
CLOCK_LENGTHS = [1000, 1500, 2000]
CLOCK_LOOPS = 3
CLOCK_PERIOD_MS = 2 * 1000.0 / 60 + 5
CLOCK_ON_LINE = 0.5
CLOCK_MOVE_MS = 60


def clock_under_load(x, tmp):
    """A repeating show of three colour slides (1, 1.5 and 2 s) plays beside
    one busy loop per processor (with the dummy audio driver, as every run
    here: a device that paces itself by sleeping). Its window's middle pixel
    is read straight from the server (a millisecond or so each, this script
    at raised priority where it may) and every change of slide is timed
    against the show's time line from the first change to green. The
    changes' common line is their median lateness (the first change's own
    frame may be late). At least CLOCK_ON_LINE of the changes land within
    CLOCK_PERIOD_MS of that line: the frame that shows a change and the one
    that showed the first (the sanitizer build beside a busy loop on every
    processor and the other tests wakes some frames 100-250 ms late, which
    delays only that frame's change). And the line moves by less than
    CLOCK_MOVE_MS from the first half of the run to the second (the medians
    of the two halves): a clock that loses time loses it at every change and
    moves every later one (40 to 140 ms a change, 250 ms a loop, measured
    with this show's kind before it was mended).
    The log tells of no held clock: slides of a colour never hold it."""
    show = os.path.join(tmp, "clock.vek")
    with open(show, "w") as f:
        f.write(document(["opt_repeat=repeat"], lengths=CLOCK_LENGTHS))
    proc = start(x, tmp, show)
    wid = window(x, proc, "clock")
    if wid is None:
        x.stop(proc)
        return
    # The first slide shows before the busy loops start: the start-up is
    # not what is timed.
    check(settle(x, wid, COLOURS[0]) is not None, "clock: the first slide shows")
    grabber = xsession.Grabber(x.display, wid)
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 2)]
    priority = os.getpriority(os.PRIO_PROCESS, 0)
    try:
        try:
            os.setpriority(os.PRIO_PROCESS, 0, -10)
        except OSError:
            pass
        loop_ms = sum(CLOCK_LENGTHS)
        changes = []  # (monotonic, slide)
        last = None
        end = time.monotonic() + 30 + CLOCK_LOOPS * loop_ms / 1000.0
        while time.monotonic() < end and proc.poll() is None:
            rgb = grabber.pixel(W // 2, H // 2)
            now = time.monotonic()
            slide = next((i for i, c in enumerate(COLOURS) if close_to(rgb, c, 24)), None)
            if slide is not None and slide != last:
                last = slide
                if changes or slide == 1:
                    changes.append((now, slide))
                if len(changes) == 1:
                    end = now + (CLOCK_LOOPS * loop_ms + CLOCK_LENGTHS[1] / 2) / 1000.0
            time.sleep(0.001)
    finally:
        try:
            os.setpriority(os.PRIO_PROCESS, 0, priority)
        except OSError:
            pass
        for b in busy:
            b.kill()
            b.wait()
        grabber.close()
    want = 3 * CLOCK_LOOPS + 1
    check(len(changes) >= want, "clock: %d slide changes seen (want %d)" % (len(changes), want))
    # The time line from the first change to green: green, red, blue, ...
    t0 = changes[0][0] if changes else 0
    timeline, at = [], 0
    for k in range(len(changes)):
        timeline.append(at)
        at += CLOCK_LENGTHS[(1 + k) % 3]
    late = [(t - t0) * 1000 - timeline[k] for k, (t, _) in enumerate(changes)]
    order = all(s == (1 + k) % 3 for k, (_, s) in enumerate(changes))
    check(order, "clock: the slides change in their order: %s" % [s for _, s in changes])
    if len(late) >= 4:
        line = statistics.median(late)
        on_line = sum(1 for v in late if abs(v - line) <= CLOCK_PERIOD_MS) / len(late)
        check(on_line >= CLOCK_ON_LINE, "clock: %.0f %% of the changes within %.1f ms of their line (want %.0f %%): "
              "late %s" % (100 * on_line, CLOCK_PERIOD_MS, 100 * CLOCK_ON_LINE, ["%.0f" % v for v in late]))
        half = len(late) // 2
        moved = statistics.median(late[half:]) - statistics.median(late[:half])
        check(abs(moved) < CLOCK_MOVE_MS, "clock: the line moved by %.1f ms over the run (bound %d): late %s" % (
            moved, CLOCK_MOVE_MS, ["%.0f" % v for v in late]))
        print("clock: %d changes, late %s ms, line %.1f, moved %.1f ms, load %s" % (
            len(late), ", ".join("%.0f" % v for v in late), line, moved, open("/proc/loadavg").read().split()[0]))
    ending_key(x, "Escape")
    rc = wait_exit(x, proc)
    check(rc == 0, "clock: Esc ends with 0 (got %s)" % rc)
    held = [line for line in read_log(proc).splitlines() if "Clock held" in line]
    check(not held, "clock: the log tells of no held clock: %s" % held[:5])


def depth8(tmp):
    """On a 256-colour display the warning box waits for the person; then 2.
    SIGTERM while it waits ends the program with 2 as well."""
    with xsession.XSession(size=(640, 480), depth=8) as x:
        show = os.path.join(tmp, "d8.vek")
        with open(show, "w") as f:
            f.write(document([]))
        proc = start(x, tmp, show)
        time.sleep(5)
        check(proc.poll() is None, "depth 8: the warning waits")
        check(x.find_window_of(proc, "^vektest$", seconds=1) is None, "depth 8: no show window")
        x.xdotool("key", "Return")
        rc = wait_exit(x, proc)
        check(rc == 2, "depth 8: status 2 (got %s)" % rc)
        # SIGTERM while the warning waits ends the program as well.
        proc = start(x, tmp, show)
        time.sleep(5)
        check(proc.poll() is None, "depth 8, SIGTERM: the warning waits")
        proc.terminate()
        sent = time.monotonic()
        rc = wait_exit(x, proc)
        check(rc == 2, "depth 8, SIGTERM: status 2 (got %s)" % rc)
        check(time.monotonic() - sent < 2, "depth 8, SIGTERM: ended %.1f s after" % (time.monotonic() - sent))


def lost(tmp):
    """The X server ends under the player (each run on a server of its own):
    the line that says so, then 2 when no show had played (the start's
    password box waited), 3 once the show's window had shown."""
    for what, main_lines, name, want in (("the show's window", [], "^vektest$", 3),
                                         ("the password box", ["opt_usepass=1", "opt_pass=" + PASSWORD],
                                          "^Password required$", 2)):
        show = os.path.join(tmp, "lost.vek")
        with open(show, "w") as f:
            f.write(document(main_lines))
        with xsession.XSession(size=SCREEN, depth=24) as x:
            proc = start(x, tmp, show)
            if window(x, proc, "lost, %s" % what, name) is None:
                x.stop(proc)
                continue
            x.kill_server()
            rc = wait_exit(x, proc)
            check(rc == want, "lost, %s: exit status %s, want %s" % (what, rc, want))
            log = read_log(proc)
            check("vekplayer: lost the connection to the X server" in log, "lost, %s: the line" % what)
            check("Sanitizer" not in log and "runtime error" not in log, "lost, %s: %r" % (what, log[-1500:]))


def main():
    xsession.require()
    absent = xsession.missing("openbox", "xdotool", "import", "ffmpeg")
    check(not absent, "not installed: %s" % absent)
    if absent:
        finish()
    tmp = tempfile.mkdtemp(prefix="vekplayer-x11-")
    try:
        os.makedirs(os.path.join(tmp, "bin"))
        stub = os.path.join(tmp, "bin", "xdg-open")
        with open(stub, "w") as f:
            f.write("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> \"$STUB_LOG\"\n")
        os.chmod(stub, 0o755)
        # The password box first: no key of another run is still on its way.
        in_session = (("password", password), ("refused", refused), ("command", refused_command),
                      ("nolength", no_length),
                      ("navigation", navigation), ("startup", startup_mode), ("links", links),
                      ("stack", run_and_return), ("window-layout", window_layout),
                      ("full-screen-layout", full_screen_layout), ("jump", jump), ("clock", clock_under_load))
        # The parts to run, comma-separated; all when none is named.
        only = sys.argv[5].split(",") if len(sys.argv) > 5 else None
        unknown = set(only or ()) - {name for name, _ in in_session} - {"music", "depth8", "lost"}
        check(not unknown, "no such part: %s" % sorted(unknown))
        with xsession.XSession(size=SCREEN, depth=24) as x:
            for name, part in in_session:
                if not only or name in only:
                    part(x, tmp)
        if not only or "music" in only:
            music(tmp)
        if not only or "depth8" in only:
            depth8(tmp)
        if not only or "lost" in only:
            lost(tmp)
    finally:
        if os.environ.get("PROGRAM_X11_KEEP"):
            print("kept:", tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    finish()


main()
