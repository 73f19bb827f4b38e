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
import ctypes
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import xsession  # noqa: E402
from tooltest import check, finish  # noqa: E402

VEKPLAYER = os.path.abspath(sys.argv[1])
# Generous for the sanitizer build on a loaded machine.
START_S = 90
SETTLE_S = 60
W, H = 320, 180
PATCH = 20


def patch_colours():
    """One colour per 20 x 20 patch of the picture, spread over the cube
    (a fixed sequence: the same picture in every run)."""
    colours, v = [], 12345
    for _ in range((W // PATCH) * (H // PATCH)):
        c = []
        for _ in range(3):
            v = (v * 1103515245 + 12345) & 0x7FFFFFFF
            c.append((v >> 16) & 255)
        colours.append(tuple(c))
    # The corners of the cube and a grey among them.
    colours[:9] = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0),
                   (0, 255, 255), (255, 0, 255), (128, 128, 128)]
    return colours


def picture_rgb(colours):
    """The picture's RGB bytes: the patches row by row."""
    per_row = W // PATCH
    rows = []
    for y in range(H):
        row = bytearray()
        for x in range(W):
            row += bytes(colours[(y // PATCH) * per_row + x // PATCH])
        rows.append(bytes(row))
    return b"".join(rows)


def write_png(path, rgb, icc):
    """An 8-bit RGB PNG carrying the ICC profile icc (iCCP)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + rgb[y * W * 3:(y + 1) * W * 3] for y in range(H))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
                chunk(b"iCCP", b"sRGB\0\0" + zlib.compress(icc)) + chunk(b"IDAT", zlib.compress(raw)) +
                chunk(b"IEND", b""))


def make_profiles(folder):
    """(sRGB profile path, display profile path), both written by Little CMS:
    its sRGB, and an RGB display of other primaries with gamma 1.8."""
    lcms = ctypes.CDLL("liblcms2.so.2")
    p, d = ctypes.c_void_p, ctypes.c_double

    class XyY(ctypes.Structure):
        _fields_ = [("x", d), ("y", d), ("Y", d)]

    class Primaries(ctypes.Structure):
        _fields_ = [("Red", XyY), ("Green", XyY), ("Blue", XyY)]

    lcms.cmsCreate_sRGBProfile.restype = p
    lcms.cmsBuildGamma.restype, lcms.cmsBuildGamma.argtypes = p, [p, d]
    lcms.cmsCreateRGBProfile.restype = p
    lcms.cmsCreateRGBProfile.argtypes = [ctypes.POINTER(XyY), ctypes.POINTER(Primaries), ctypes.POINTER(p * 3)]
    lcms.cmsSaveProfileToFile.argtypes = [p, ctypes.c_char_p]
    lcms.cmsCloseProfile.argtypes = [p]
    lcms.cmsFreeToneCurve.argtypes = [p]

    srgb_path, display_path = os.path.join(folder, "srgb.icc"), os.path.join(folder, "display.icc")
    srgb = lcms.cmsCreate_sRGBProfile()
    ok = lcms.cmsSaveProfileToFile(srgb, srgb_path.encode())
    lcms.cmsCloseProfile(srgb)
    white = XyY(0.3127, 0.3290, 1.0)
    primaries = Primaries(XyY(0.64, 0.33, 1.0), XyY(0.21, 0.71, 1.0), XyY(0.15, 0.06, 1.0))
    curve = lcms.cmsBuildGamma(None, 1.8)
    display = lcms.cmsCreateRGBProfile(ctypes.byref(white), ctypes.byref(primaries),
                                       ctypes.byref((p * 3)(curve, curve, curve)))
    ok = ok and lcms.cmsSaveProfileToFile(display, display_path.encode())
    lcms.cmsCloseProfile(display)
    lcms.cmsFreeToneCurve(curve)
    if not ok:
        raise RuntimeError("Little CMS did not write the profiles")
    return srgb_path, display_path


def transicc(colours, source, dest):
    """The colours as transicc maps them from source to dest (perceptual),
    rounded and clipped to 0..255."""
    r = subprocess.run(["transicc", "-n", "-t0", "-i" + source, "-o" + dest],
                       input="".join("%d %d %d\n" % c for c in colours), capture_output=True, text=True,
                       timeout=60, check=True)
    out = [tuple(min(255, max(0, round(float(v)))) for v in line.split()) for line in r.stdout.splitlines()
           if len(line.split()) == 3]
    if len(out) != len(colours):
        raise RuntimeError("transicc answered %d colours for %d" % (len(out), len(colours)))
    return out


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


def slack(level):
    """How far a level may lie beyond the one wanted: 1; 2 below level 16,
    where the tone curves are steepest and the 32-step colour lookup the
    player maps pictures through is coarsest."""
    return 2 if level < 16 else 1


def worst(shot, want):
    """The largest excess of a level over its slack between the window and
    want (0: all within), or None when the sizes differ."""
    if shot is None or shot[:2] != (W, H):
        return None
    return max(max(0, abs(a - b) - slack(b)) for a, b in zip(shot[2], want))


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
            d = worst(capture(x, wid), want)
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
        colours = patch_colours()
        with open(srgb, "rb") as f:
            write_png(os.path.join(tmp, "pic.png"), picture_rgb(colours), f.read())
        with open(os.path.join(tmp, "show.vek"), "w") as f:
            f.write(document())
        with open(display, "rb") as f:
            display_bytes = f.read()
        mapped = picture_rgb(transicc(colours, srgb, display))
        check(mapped != picture_rgb(colours), "the display profile changes the picture's colours")
        cases = [
            ("-icc auto, a profile on the root", display_bytes, ["-icc", "auto"], mapped),
            ("-icc alone, a profile on the root", display_bytes, ["-icc"], mapped),
            ("-icc AUTO, no profile on the root", None, ["-icc", "AUTO"], picture_rgb(colours)),
        ]
        with xsession.XSession(size=(640, 480), depth=24, wm=False) as x:
            for what, root_profile, args, want in cases:
                run_case(x, tmp, what, root_profile, args, want)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    finish()


main()
