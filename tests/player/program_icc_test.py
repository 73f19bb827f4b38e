#!/usr/bin/python3
"""The player's output colour profile taken from the display, on an X server
of the test's own: the root window's _ICC_PROFILE holds a profile (made
here through Little CMS: other primaries, gamma 1.8), and "-icc auto" (or
"-icc" alone) maps a picture tagged as sRGB into it. The window's pixels
equal the picture as transicc maps it from the same sRGB profile into the
display's, within 1 level (2 below level 16, where the 32-step colour
lookup the player maps pictures through is coarsest); without a profile on the root the picture shows
unchanged.

program_icc_test.py VEKPLAYER
Every wait is bounded; the X session dies with the test. Skips only when
Xvfb is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import xsession  # noqa: E402
from iccfixture import make_profiles, patch_colours, picture_rgb, transicc, worst, write_png  # noqa: E402
from tooltest import check, finish  # noqa: E402

VEKPLAYER = os.path.abspath(sys.argv[1])
# Generous for the sanitizer build on a loaded machine.
START_S = 90
SETTLE_S = 60
W, H = 320, 180


def document():
    """One slide with the picture as its background, long enough for every
    capture; the show manages colours (ColorManagement)."""
    lines = ["[Main]", "VekVersion=8.1", "minorversion=34", "opt_scr_full=0", "opt_withoutborder=0",
             "opt_scr_width=%d" % W, "opt_scr_height=%d" % H, "opt_scr_caption=vektest", "ColorManagement=?",
             "[Times]", "opt_slidescount=1", "opt_synchpos1=600000",
             "[Slide1]", "bstyle=2", "bfn=pic.png"]
    return "\n".join(lines) + "\n"


def capture(x, wid):
    try:
        return x.capture(wid, timeout=15)
    except subprocess.TimeoutExpired:
        return None


def run_case(x, tmp, what, root_profile, args, want):
    x.set_root_property("_ICC_PROFILE", root_profile)
    show = os.path.join(tmp, "show.vek")
    env = dict(SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=tmp,
               XDG_STATE_HOME=os.path.join(tmp, "state"), ASAN_OPTIONS="detect_leaks=0")
    log_name = os.path.join(tmp, "player.log")
    with open(log_name, "wb") as log:
        proc = x.popen([VEKPLAYER, show] + args + ["-log"], env=env, stdout=subprocess.DEVNULL, stderr=log)
    wid = x.find_window("^vektest$", seconds=START_S)
    check(wid is not None, "%s: the window shows" % what)
    got = None
    if wid is not None:
        # The picture shows once the slide is loaded: wait for the window to
        # hold it, else keep the closest capture seen.
        end = time.monotonic() + SETTLE_S
        while time.monotonic() < end:
            d = worst(capture(x, wid), want, (W, H))
            if d is not None and (got is None or d < got):
                got = d
            if got == 0:
                break
            time.sleep(0.3)
    print("%s: worst excess over the slack %s" % (what, got))
    check(got == 0, "%s: the window equals the expected picture within 1 (2 below level 16); worst excess %s"
          % (what, got))
    x.stop(proc)
    if got != 0:
        with open(log_name, "rb") as f:
            print("--- player log\n%s\n---" % f.read().decode("utf-8", "replace")[-3000:])


def main():
    xsession.require()
    lacking = xsession.missing("transicc", "import", "xdotool")
    check(not lacking, "tools missing: %s" % lacking)
    if lacking:
        finish()
    tmp = tempfile.mkdtemp(prefix="vekplayer-icc-")  # 0700: the player keeps the display's profile here
    try:
        srgb, display = make_profiles(tmp)
        colours = patch_colours(W, H)
        with open(srgb, "rb") as f:
            write_png(os.path.join(tmp, "pic.png"), picture_rgb(colours, W, H), W, H, f.read())
        with open(os.path.join(tmp, "show.vek"), "w") as f:
            f.write(document())
        with open(display, "rb") as f:
            display_bytes = f.read()
        mapped = picture_rgb(transicc(colours, srgb, display), W, H)
        check(mapped != picture_rgb(colours, W, H), "the display profile changes the picture's colours")
        cases = [
            ("-icc auto, a profile on the root", display_bytes, ["-icc", "auto"], mapped),
            ("-icc alone, a profile on the root", display_bytes, ["-icc"], mapped),
            ("-icc AUTO, no profile on the root", None, ["-icc", "AUTO"], picture_rgb(colours, W, H)),
        ]
        with xsession.XSession(size=(640, 480), depth=24, wm=False) as x:
            for what, root_profile, args, want in cases:
                run_case(x, tmp, what, root_profile, args, want)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    finish()


main()
