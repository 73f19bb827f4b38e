"""Colour-management fixtures shared by the player's and the tools' tests:
a picture of colour patches tagged with the sRGB profile, two profiles
written by Little CMS (its sRGB, and a display of other primaries with gamma
1.8), transicc's mapping of the patches between them, and the comparison
with the slack the player's 32-step colour lookup needs."""
import ctypes
import os
import struct
import subprocess
import zlib

PATCH = 20


def patch_colours(w, h):
    """One colour per 20 x 20 patch of a w x h picture, spread over the cube
    (a fixed sequence: the same picture in every run)."""
    colours, v = [], 12345
    for _ in range((w // PATCH) * (h // PATCH)):
        c = []
        for _ in range(3):
            v = (v * 1103515245 + 12345) & 0x7FFFFFFF
            c.append((v >> 16) & 255)
        colours.append(tuple(c))
    # The corners of the cube and a grey among them.
    colours[:9] = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0),
                   (0, 255, 255), (255, 0, 255), (128, 128, 128)]
    return colours


def picture_rgb(colours, w, h):
    """The picture's RGB bytes: the patches row by row."""
    per_row = w // PATCH
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            row += bytes(colours[(y // PATCH) * per_row + x // PATCH])
        rows.append(bytes(row))
    return b"".join(rows)


def write_png(path, rgb, w, h, icc):
    """An 8-bit RGB PNG of w x h carrying the ICC profile icc (iCCP)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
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


def slack(level):
    """How far a level may lie beyond the one wanted: 1; 2 below level 16,
    where the tone curves are steepest and the 32-step colour lookup the
    player maps pictures through is coarsest."""
    return 2 if level < 16 else 1


def worst(shot, want, size):
    """The largest excess of a level over its slack between shot (width,
    height, RGB bytes) and want (RGB bytes of size) (0: all within), or None
    when the sizes differ."""
    if shot is None or tuple(shot[:2]) != tuple(size):
        return None
    return max(max(0, abs(a - b) - slack(b)) for a, b in zip(shot[2], want))


def managed_show(folder, w, h, main=""):
    """A one-slide show of w x h in folder (show.vek, with main's options of
    "Main") whose colour management names the display's profile ("?") and
    whose slide is a picture tagged sRGB (pic.png), with the profiles:
    (the show's path, the picture's RGB, the picture as transicc maps it into
    the display profile, the display profile's path)."""
    srgb, display = make_profiles(folder)
    colours = patch_colours(w, h)
    plain = picture_rgb(colours, w, h)
    with open(srgb, "rb") as f:
        write_png(os.path.join(folder, "pic.png"), plain, w, h, f.read())
    path = os.path.join(folder, "show.vek")
    with open(path, "w") as f:
        f.write("[Main]\nopt_scr_width=%d\nopt_scr_height=%d\nColorManagement=?\n%s[Times]\nopt_slidescount=1\n"
                "opt_synchpos1=600000\n[Slide1]\nbstyle=2\nbfn=pic.png\nobject Container:Root\nend\n" % (w, h, main))
    return path, plain, picture_rgb(transicc(colours, srgb, display), w, h), display
