#!/usr/bin/python3
"""show-view playing slides where nothing moves: every frame of the loop
repaints the window, so the slide must be drawn in each of them, not only
when something in it changed. A show of three still slides (a plain colour,
a picture, a plain colour), each 4 s, in a borderless 320 x 180 window on an
X server of its own: while it plays, in the middle of each slide (timed from
the position reported at its start), the window shows the slide's colour,
never the window's own background.

show_view_still_test.py SHOW-VIEW
"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, start_xvfb, stop  # noqa: E402

VIEW = os.path.abspath(sys.argv[1])
# Slide colours as the document writes them ($RRGGBB) and as RGB.
SLIDES = [("$C00000", (192, 0, 0)), (None, (0, 160, 64)), ("$0000C0", (0, 0, 192))]


def show(folder):
    subprocess.run(["convert", "-size", "64x36", "xc:rgb(0,160,64)", os.path.join(folder, "green.png")], check=True,
                   timeout=60)
    text = ("[Main]\nopt_scr_width=320\nopt_scr_height=180\nopt_scr_full=0\nopt_withoutborder=1\nopt_repeat=stop\n"
            "[Times]\nopt_slidescount=3\nopt_synchpos1=4000\nopt_synchpos2=8000\nopt_synchpos3=12000\n")
    for i, (colour, _) in enumerate(SLIDES):
        back = "bstyle=1\nbcolor=%s\n" % colour if colour else "bstyle=2\nbfn=green.png\nbsize=100\n"
        text += "[Slide%d]\n%sobject Container:Root\nend\n" % (i + 1, back)
    path = os.path.join(folder, "still.vek")
    with open(path, "w") as f:
        f.write(text)
    return path


def centre(display, tmp):
    """The RGB of the screen's centre (the window is centred on it)."""
    shot = os.path.join(tmp, "shot.png")
    r = subprocess.run(["import", "-display", display, "-window", "root", "-crop", "2x2+399+299", "+repage", shot],
                       capture_output=True, timeout=60)
    if r.returncode != 0:
        return None
    w, h, data = pixels(shot)
    return tuple(data[0:3])


def near(a, b):
    return a is not None and all(abs(x - y) <= 8 for x, y in zip(a, b))


if not shutil.which("Xvfb"):
    finish(skipped="no Xvfb")
with tempfile.TemporaryDirectory() as tmp:
    path = show(tmp)
    xvfb, display = start_xvfb("800x600x24")
    check(xvfb is not None, "Xvfb did not start")
    if xvfb:
        env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy",
                   ASAN_OPTIONS="detect_leaks=0", XDG_RUNTIME_DIR=tmp)
        proc = subprocess.Popen([VIEW, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True, env=env, cwd=tmp)
        positions = queue.Queue()

        def read():
            for line in proc.stdout:
                p = line.split()
                if len(p) >= 3 and p[:2] == ["event", "2"]:
                    positions.put(int(p[2]))
            positions.put(None)

        threading.Thread(target=read, daemon=True).start()
        try:
            seen = {}
            deadline = time.monotonic() + 240
            while len(seen) < len(SLIDES) and time.monotonic() < deadline:
                try:
                    pos = positions.get(timeout=max(0.1, deadline - time.monotonic()))
                except queue.Empty:
                    break
                if pos is None:
                    break
                # Well inside a slide (away from its start and end), playing.
                # The show reports its position when its picture changes, not
                # while a slide stands: from a report early in the slide, the
                # look waits for the slide's middle.
                index = pos // 4000
                if index in seen or index >= len(SLIDES) or pos % 4000 > 2500:
                    continue
                time.sleep(max(0, 1500 - pos % 4000) / 1000.0)
                seen[index] = centre(display, tmp)
            for index, (_, rgb) in enumerate(SLIDES):
                check(index in seen, "slide %d: no position inside it while playing" % (index + 1))
                if index in seen:
                    check(near(seen[index], rgb), "slide %d while playing: %s, not %s" % (index + 1, seen[index], rgb))
        finally:
            stop(proc, timeout=30)
            stop(xvfb)
finish()
