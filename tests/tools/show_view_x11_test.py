#!/usr/bin/python3
"""show-view on an X server of its own with openbox, driven by xdotool as a
person would drive it.

show_view_x11_test.py SHOW-VIEW SHOW-RECORD EXAMPLE_DIR

1. A show made here (480 x 270, borderless, a button bar with a pause
   button, a box over slide 1 that jumps to slide 3 when clicked, a help dialog):
   - the window: centred, no frame, not full screen (xwininfo, xprop);
   - Space pauses and plays; a quick Ctrl+P reaches the key handler with
     Ctrl held and toggles the pause too;
   - a wheel notch up and down reaches the wheel handler as +120 and -120;
   - F1 fades the help dialog in (the window's pixels change to the
     dialog), Esc fades it out again (back to the same pixels);
   - a click on the box hands its jump to the program (event 12 7 3);
   - clicks on the bar's pause button play and pause, and the button shows
     the pause and the play picture in turn.
2. The example show in a bordered window with SDL's disk audio driver:
   - openbox's frame around it, frame and window centred, not full screen;
   - its music as written by the disk driver equals show-record's
     soundtrack once aligned: note changes within 20 ms, samples within
     2 LSB;
   - paused at a time, the window's pixels (import) equal show-record's
     frame at that time, recorded at the window's client size.
3. A bordered show larger than the screen ("opt_scr_full" 2): scaled down
   uniformly to fit the screen with its frame, and centred.
4. The display's colour profile, read as the player reads it: with a
   profile on the root window (_ICC_PROFILE: other primaries, gamma 1.8), a
   show whose colour management names the display's profile ("?") shows its
   sRGB picture as transicc maps it into that profile (within the player's
   slack); without one, unchanged.

Every wait on an outside program is bounded; the X session dies with the
test. Skips only when Xvfb is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from tooltest import check, check_sound, finish, pixels, poll_until, write_button_bar, write_variant  # noqa: E402

VIEW, RECORD, EXAMPLE = (os.path.abspath(a) for a in sys.argv[1:4])
# Generous for the sanitizer build on a loaded machine.
START_S = 90
LINE_S = 30
SETTLE_S = 30

# Virtual keys and modifier bits as the key handler reports them.
VK_CONTROL, VK_ESCAPE, VK_SPACE, VK_P, VK_F1 = 17, 27, 32, 80, 112
SHIFT_CTRL = 8


class Viewer(xsession.Program):
    """show-view on a show in the session."""

    def __init__(self, session, show, tmp, audio=None):
        env = {"SDL_VIDEODRIVER": "x11", "ASAN_OPTIONS": "detect_leaks=0", "XDG_RUNTIME_DIR": tmp}
        if audio:
            env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=audio)
        else:
            env["SDL_AUDIODRIVER"] = "dummy"
        super().__init__(session, [VIEW, show], env, tmp)

    def wait_line(self, test, seconds=LINE_S):
        return super().wait_line(test, seconds)

    def mark(self):
        """The number of lines read so far, for since()."""
        return len(self.seen)

    def since(self, mark):
        return self.seen[mark:]

    def tail(self):
        return "lines %s; errors %s" % (self.seen[-6:], self.err.text()[-600:])


def started(session, viewer, what):
    """show-view's window once the viewer has drawn its first frame; None
    when it has not (a failure)."""
    first = viewer.wait_line("event 1", START_S)
    check(first is not None, "%s: no first frame (%s)" % (what, viewer.tail()))
    if first is None:
        return None
    wid = session.find_window("^show-view$")
    check(wid is not None, "%s: no window" % what)
    return wid


def settled_capture(session, wid, seconds=SETTLE_S, pause=0.2):
    """The window's pixels once two captures in a row, pause seconds apart,
    are equal; the last capture when time is up."""
    last = [None]

    def settled(shot):
        same = shot is not None and shot == last[0]
        last[0] = shot
        return same
    return poll_until(lambda: session.capture(wid), settled, seconds, pause)


def capture_until(session, wid, want, seconds=SETTLE_S):
    """Captures until the window's pixels equal want; the last capture."""
    return poll_until(lambda: session.capture(wid), lambda shot: shot == want, seconds)


def worst_difference(a, b):
    if a is None or b is None or a[:2] != b[:2]:
        return None
    return max(abs(x - y) for x, y in zip(a[2], b[2]))


def expected_geometry(session, wid, screen, size):
    """Where the viewer puts a window of client size on the screen with the
    frame openbox gives it: scaled down uniformly when the frame and window
    do not fit, centred. (client geometry, frame extents)."""
    ext = session.frame(wid) or (0, 0, 0, 0)
    left, right, top, bottom = ext
    fw, fh = left + right, top + bottom
    w, h = size
    if w + fw > screen[0] or h + fh > screen[1]:
        s = min((screen[1] - fh) / h, (screen[0] - fw) / w)
        w, h = round(w * s), round(h * s)
    outer_w, outer_h = w + fw, h + fh
    return ((screen[0] - outer_w) // 2 + left, (screen[1] - outer_h) // 2 + top, w, h), ext


# ---- The show made here -----------------------------------------------------

DESIGN = (480, 270)
BOX_POINT = (60, 60)  # on the box (all of slide 1), away from the bar
MAGENTA, CYAN = (255, 0, 255), (0, 255, 255)



def key_points(scale):
    return ("object k0:KeyPoint\nTime=0\nPosition=0,0\nScaleX=%d\nScaleY=%d\nend\n" % (scale, scale))


def made_show(folder):
    """The show of part 1 in folder; its path."""
    def convert(*args):
        subprocess.run(["convert", *args], check=True, timeout=60, capture_output=True)

    convert("-size", "%dx%d" % DESIGN, "gradient:#203060-#c08040", os.path.join(folder, "bg.png"))
    write_button_bar(folder)
    w, h = DESIGN
    text = ("[Main]\nopt_scr_full=0\nopt_scr_width=%d\nopt_scr_height=%d\n"
            "opt_fcp=1\nopt_nav_inifile=bar.ini\nopt_newnavbuttons_count=1\nopt_newnavbutton1=pause\n"
            "opt_nav_viewscale=20\nopt_nav_hideinterval=600\n" % (w, h))
    text += "[Times]\nopt_slidescount=3\nopt_synchpos1=10000\nopt_synchpos2=20000\nopt_synchpos3=30000\n"
    box = ("object Container:Root\nobject Jump:Box\nGUID={B1}\nSize=%d,%d\nAction=gotoslide(3)\n"
           "object k0:KeyPoint\nTime=0\nPosition=0,0\nScaleX=100\nScaleY=100\nend\nend\nend\n" % DESIGN)
    text += "[Slide1]\nbstyle=2\nbfn=bg.png\n" + box
    text += "[Slide2]\nbstyle=1\nbcolor=$406020\nobject Container:Root\nend\n"
    text += "[Slide3]\nbstyle=1\nbcolor=$204060\nobject Container:Root\nend\n"
    text += ("[dialog_1_]\nhelp=1\nDialogPause=1\nobject Container:Root\nobject Help:Text\nGUID={H1}\n"
             "Text=\"HELP\"\nTextColor=#FFFFFF\nFontStyle=Bold\n" + key_points(40) + "end\nend\n")
    path = os.path.join(folder, "input.vek")
    with open(path, "w") as f:
        f.write(text)
    return path


def colour_centre(shot, colour):
    """The centre (x, y) of the pixels of exactly colour, and their count."""
    if shot is None:
        return None, 0
    w, h, rgb = shot
    want = bytes(colour)
    xs = ys = n = 0
    for y in range(h):
        row = rgb[y * w * 3:(y + 1) * w * 3]
        start = row.find(want)
        while start >= 0:
            if start % 3 == 0:
                xs += start // 3
                ys += y
                n += 1
            start = row.find(want, start + 1)
    if n == 0:
        return None, 0
    return (xs // n, ys // n), n


def bright_pixels(shot):
    """How many pixels are near white (the help dialog's text)."""
    w, h, rgb = shot
    return sum(1 for i in range(0, len(rgb), 3) if rgb[i] > 230 and rgb[i + 1] > 230 and rgb[i + 2] > 230)


def check_input_show(tmp):
    screen = (800, 600)
    folder = os.path.join(tmp, "input")
    os.makedirs(folder)
    show = made_show(folder)
    with xsession.XSession(size=screen) as x:
        viewer = Viewer(x, show, tmp)
        try:
            wid = started(x, viewer, "input show")
            if wid is None:
                return
            want, ext = expected_geometry(x, wid, screen, DESIGN)
            g = x.wait_geometry(wid, want, SETTLE_S)
            check(g == want, "input show: geometry %s, want %s" % (g, want))
            check(ext == (0, 0, 0, 0), "input show: a frame %s on a borderless window" % (ext,))
            check("_NET_WM_STATE_FULLSCREEN" not in x.states(wid), "input show: full screen")
            x.xdotool("windowactivate", "--sync", wid, timeout=20)
            x.xdotool("mousemove", "--window", wid, DESIGN[0] // 2, 20)

            # Space pauses and plays.
            x.xdotool("key", "space")
            check(viewer.wait_line("paused 1") is not None, "Space did not pause (%s)" % viewer.tail())
            check("key 0 %d 1" % VK_SPACE in viewer.seen, "Space: key lines %s" % viewer.seen[-6:])
            x.xdotool("key", "space")
            check(viewer.wait_line("paused 0") is not None, "Space did not play again (%s)" % viewer.tail())

            # A quick Ctrl+P: the P arrives with Ctrl held.
            mark = viewer.mark()
            x.xdotool("key", "ctrl+p")
            check(viewer.wait_line("paused 1") is not None, "Ctrl+P did not pause (%s)" % viewer.tail())
            keys = [line for line in viewer.since(mark) if line.startswith("key ")]
            check("key %d %d 1" % (SHIFT_CTRL, VK_P) in keys, "Ctrl+P lost its Ctrl: %s" % keys)
            check("key %d %d 1" % (SHIFT_CTRL, VK_CONTROL) in keys, "no Ctrl key down: %s" % keys)

            # A wheel notch each way.
            x.xdotool("mousemove", "--window", wid, DESIGN[0] // 2, DESIGN[1] // 3)
            x.xdotool("click", "4")
            check(viewer.wait_line(lambda line: line.startswith("wheel ")) == "wheel 0 120",
                  "wheel up: %s" % viewer.seen[-3:])
            x.xdotool("click", "5")
            check(viewer.wait_line(lambda line: line.startswith("wheel ")) == "wheel 0 -120",
                  "wheel down: %s" % viewer.seen[-3:])

            # Paused at 2500: the help dialog fades in on F1 and out on Esc.
            viewer.send("seek 2500")
            check(viewer.wait_line(lambda line: line.startswith("event 2 2500 ")) is not None,
                  "no position report at 2500 (%s)" % viewer.tail())
            x.xdotool("mousemove", "--window", wid, BOX_POINT[0], BOX_POINT[1])
            # The bar shown by the move fades out once the pointer has rested
            # ("opt_nav_hideinterval", 600 ms): the window is taken when it
            # stays the same for longer than that.
            before = settled_capture(x, wid, pause=1.0)
            mark = viewer.mark()
            x.xdotool("key", "F1")
            check(viewer.wait_line("key 0 %d 1" % VK_F1) is not None, "F1 did not arrive (%s)" % viewer.tail())

            def gained(shot):
                return bright_pixels(shot) - bright_pixels(before) if shot and before else None
            helped = poll_until(lambda: x.capture(wid), lambda shot: (gained(shot) or 0) > 200, SETTLE_S)
            print("help dialog: %s more white pixels" % gained(helped))
            check((gained(helped) or 0) > 200, "F1: no dialog text to see (%s white pixels more; lines %s; "
                  "errors %s)" % (gained(helped), viewer.since(mark), viewer.err.text()[-1500:]))
            x.xdotool("key", "Escape")
            check(viewer.wait_line("key 0 %d 1" % VK_ESCAPE) is not None, "Esc did not arrive")
            after = capture_until(x, wid, before)
            check(after == before, "Esc: the window did not return to the show (worst difference %s)" %
                  worst_difference(after, before))

            # A click on the box hands its jump to the program.
            mark = viewer.mark()
            x.xdotool("mousemove", "--window", wid, BOX_POINT[0], BOX_POINT[1])
            x.xdotool("click", "1")
            # Code 7 (a jump), slide 3, the action's text.
            got = viewer.wait_line(lambda line: line.startswith("event 12 "))
            check(got is not None and got.split()[2:4] == ["7", "3"], "box click: %s" % viewer.since(mark))

            # The bar's pause button: paused, it shows the play picture.
            x.xdotool("mousemove", "--window", wid, DESIGN[0] // 2, DESIGN[1] - 10)
            shot = settled_capture(x, wid)
            play, n = colour_centre(shot, CYAN)
            check(play is not None, "paused: no play button on the bar")
            if play is not None:
                print("bar button at %s (%d pixels)" % (play, n))
                mark = viewer.mark()
                x.xdotool("mousemove", "--window", wid, play[0], play[1])
                x.xdotool("click", "1")
                check(viewer.wait_line("paused 0") is not None, "bar button did not play (%s)" %
                      viewer.since(mark))
                check("event 12 5 0" in viewer.since(mark), "bar button: no pause action %s" % viewer.since(mark))
                # Playing, the button shows the pause picture in its place;
                # a second click pauses again and brings the play picture back.
                pause = poll_until(lambda: colour_centre(x.capture(wid), MAGENTA)[0], lambda at: at is not None,
                                   SETTLE_S)
                check(pause == play, "playing: the pause picture at %s, not %s" % (pause, play))
                mark = viewer.mark()
                x.xdotool("click", "1")
                check(viewer.wait_line("paused 1") is not None, "bar button did not pause (%s)" %
                      viewer.since(mark))
                back = poll_until(lambda: colour_centre(x.capture(wid), CYAN)[0], lambda at: at == play, SETTLE_S)
                check(back == play, "paused again: the play picture at %s, not %s" % (back, play))
        finally:
            status = viewer.end()
            check(status == 0, "input show: exit status %s (%s)" % (status, viewer.tail()))


# ---- The example show: its sound and a paused frame --------------------------



def check_example(tmp):
    screen = (1024, 768)
    folder = os.path.join(tmp, "first-show")
    shutil.copytree(EXAMPLE, folder)
    subprocess.run([os.path.join(folder, "make-media.sh"), folder], check=True, timeout=120, capture_output=True)
    show = write_variant(folder, "bordered.vek", "opt_scr_full=0\nopt_withoutborder=0\n")
    raw = os.path.join(tmp, "disk-audio.raw")
    pause_ms = 7500
    with xsession.XSession(size=screen) as x:
        viewer = Viewer(x, show, tmp, audio=raw)
        try:
            wid = started(x, viewer, "example")
            if wid is None:
                return
            want, ext = expected_geometry(x, wid, screen, (800, 450))
            g = x.wait_geometry(wid, want, SETTLE_S)
            print("example: extents %s geometry %s" % (ext, g))
            check(g == want, "example: geometry %s, want %s" % (g, want))
            check(ext[2] > 0, "example: no frame around the bordered window: %s" % (ext,))
            check("_NET_WM_STATE_FULLSCREEN" not in x.states(wid), "example: full screen")
            # The music plays past two note changes.
            reached = viewer.wait_line(lambda line: line.startswith("event 2 ") and int(line.split()[2]) >= pause_ms,
                                       60)
            check(reached is not None, "example: the show did not reach %d ms (%s)" % (pause_ms, viewer.tail()))
            viewer.send("pause")
            seek_ms = 12500
            viewer.send("seek %d" % seek_ms)
            check(viewer.wait_line(lambda line: line.startswith("event 2 %d " % seek_ms)) is not None,
                  "example: no position report at %d" % seek_ms)
            x.xdotool("mousemove", "0", "0")
            size = x.geometry(wid)
            record = os.path.join(tmp, "record")
            r = subprocess.run([RECORD, show, record, "--size", "%dx%d" % (size[2], size[3]), "--fps", "4", "--to",
                                str(seek_ms)], capture_output=True, text=True, timeout=600,
                               env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
            check(r.returncode == 0, "show-record: exit %d %s" % (r.returncode, r.stderr[-500:]))
            if r.returncode != 0:
                return
            with open(os.path.join(record, "frames.tsv")) as f:
                rows = [line.split("\t") for line in f if line.strip()]
            last = rows[-1]
            check(float(last[1]) == seek_ms, "show-record's last frame drawn at %s" % last[1])
            ref = pixels(os.path.join(record, "%06d.png" % int(last[0])))
            shot = capture_until(x, wid, ref, 60)
            worst = worst_difference(shot, ref)
            print("example: paused window at %d ms against show-record: worst difference %s" % (seek_ms, worst))
            check(worst == 0, "example: paused window differs from show-record's frame by %s" % worst)
            if worst and os.environ.get("SHOW_VIEW_KEEP"):
                keep = os.environ["SHOW_VIEW_KEEP"]
                subprocess.run(["convert", "-size", "%dx%d" % shot[:2], "-depth", "8", "rgb:-", keep + "-view.png"],
                               input=shot[2], timeout=60)
                shutil.copy(os.path.join(record, "%06d.png" % int(last[0])), keep + "-record.png")
        finally:
            status = viewer.end()
            check(status == 0, "example: exit status %s (%s)" % (status, viewer.tail()))
        check_sound(raw, os.path.join(record, "soundtrack.wav"), pause_ms)


# ---- A show larger than the screen -------------------------------------------

def check_scaled(tmp):
    screen = (640, 480)
    folder = os.path.join(tmp, "large")
    os.makedirs(folder)
    show = os.path.join(folder, "large.vek")
    with open(show, "w") as f:
        f.write("[Main]\nopt_scr_full=2\nopt_withoutborder=0\nopt_scr_width=1000\nopt_scr_height=800\n"
                "[Times]\nopt_slidescount=1\nopt_synchpos1=60000\n"
                "[Slide1]\nbstyle=1\nbcolor=$306090\nobject Container:Root\nend\n")
    with xsession.XSession(size=screen) as x:
        viewer = Viewer(x, show, tmp)
        try:
            wid = started(x, viewer, "large show")
            check("event 17 1000 800 1" in viewer.seen, "large show: layout %s" %
                  [line for line in viewer.seen if line.startswith("event 17")])
            if wid is None:
                return
            want, ext = expected_geometry(x, wid, screen, (1000, 800))
            g = x.wait_geometry(wid, want, SETTLE_S)
            want, ext = expected_geometry(x, wid, screen, (1000, 800))
            print("large show: extents %s geometry %s want %s" % (ext, g, want))
            check(ext[2] > 0, "large show: no frame: %s" % (ext,))
            check(g == want, "large show: geometry %s, want %s" % (g, want))
            check("_NET_WM_STATE_FULLSCREEN" not in x.states(wid), "large show: full screen")
        finally:
            status = viewer.end()
            check(status == 0, "large show: exit status %s (%s)" % (status, viewer.tail()))


# ---- The display's colour profile -------------------------------------------

def check_icc(tmp):
    from iccfixture import managed_show, worst
    size = (320, 180)
    folder = os.path.join(tmp, "icc")
    os.makedirs(folder)
    show, plain, mapped, display = managed_show(folder, size[0], size[1], "opt_scr_full=0\n")
    with open(display, "rb") as f:
        profile = f.read()
    with xsession.XSession(size=(640, 480), depth=24, wm=False) as x:
        for what, root, want in (("a profile on the root", profile, mapped), ("no profile on the root", None, plain)):
            x.set_root_property("_ICC_PROFILE", root)
            viewer = Viewer(x, show, tmp)
            try:
                wid = started(x, viewer, "icc, %s" % what)
                if wid is None:
                    continue
                # The picture shows once the slide is loaded: the closest
                # capture within the time allowed.
                got = poll_until(lambda: worst(x.capture(wid), want, size), lambda d: d == 0, SETTLE_S)
                print("icc, %s: worst excess over the slack %s" % (what, got))
                check(got == 0, "icc, %s: the window differs from the picture wanted by %s over the slack" %
                      (what, got))
            finally:
                status = viewer.end()
                check(status == 0, "icc, %s: exit status %s (%s)" % (what, status, viewer.tail()))


def main():
    xsession.require()
    absent = xsession.missing("openbox", "xdotool", "xwininfo", "xprop", "import", "convert", "transicc")
    check(not absent, "not installed: %s" % absent)
    if absent:
        finish()
    only = sys.argv[4] if len(sys.argv) > 4 else None
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o700)
        for name, part in (("input", check_input_show), ("example", check_example), ("large", check_scaled),
                           ("icc", check_icc)):
            if only and name != only:
                continue
            part(tmp)
    finish()


main()
