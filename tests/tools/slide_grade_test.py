#!/usr/bin/python3
"""Colour filters and colour-managed backgrounds drawn through slide-render.

slide_grade_test.py SLIDE-RENDER

One table. Each row is a tiny show written here (pictures made by
ImageMagick at test time): an image, a box or a nested-colourisation group
whose key frames carry colour filters, or a background picture tagged with
an ICC profile. Its rendering is compared, within 2 levels, with a numpy
model of the colour lookups: a table of 32 steps per axis (step n is the
level 8n + n div 4; a chain whose highest kind is per-channel gets a
256-entry table instead) filled by the filters' formulas, sampled
trilinearly (or per channel), and the tables of the two key frames around
the time blended by the time's fraction. The model's input is the picture
itself for images and backgrounds, and the same show drawn without filters
for boxes and groups. The background's table comes from LittleCMS's
transicc at every grid point; a picture in an image object without key
frames goes through it too. Both only in a show with colour management: a
show without it draws the tagged picture as stored, as the player does. Every row also checks that the filter changes
the picture, so a renderer that ignores filters fails.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, run  # noqa: E402

RENDER = sys.argv[1]
SIZE = 96          # the slide
PIC = 48           # pictures and boxes, drawn 1:1 in the middle
AT = (SIZE - PIC) // 2
MARGIN = 2         # edge pixels left out of the comparison
LEVELS = np.array([8 * n + n // 4 for n in range(32)], dtype=np.int64)


# ---- The filters' formulas, per cell of a table (arrays of r, g, b ints)

def clamp(v):
    return np.clip(v, 0, 255)


def linear(k, d):
    factor, offset = np.float32(k), np.float32(d)

    def f(r, g, b):
        return tuple(clamp(np.trunc(c.astype(np.float32) * factor + offset).astype(np.int64)) for c in (r, g, b))
    return f, 2


def invert():
    return linear(-1.0, 255.0)


def bright_contrast(bright, contrast):
    B = max(-100, min(100, bright)) / 255.0
    C = max(-100, min(100, contrast))
    a = (100 - C) * math.pi * 0.0025
    if abs(a) <= 0.001:
        k = 10000.0
    else:
        k = 1.0 / math.tan(a)
        k = 0.0 if k <= 0 else (10000.0 if k >= 10000 else k)
    return linear(k, (B * k + (1 - k) * 0.5) * 255)


def levels(lo, med, hi):
    m, M, e = max(0, min(255, lo)), max(0, min(255, hi)), max(-100, min(100, med))
    scale = 1.0 if m == M else 1.0 / (M - m)
    ex = 10.0 if e == -100 else (100.0 - e) / (e + 100.0)
    ex = min(10.0, max(0.1, ex))

    def f(r, g, b):
        out = []
        for c in (r, g, b):
            x = clamp(c - m).astype(np.float64) * scale
            y = 255.0 * np.power(np.maximum(x, 0.0), ex)
            out.append(clamp(np.trunc(y).astype(np.int64)))
        return tuple(out)
    return f, 2


def trunc_div(a, d):
    """Integer division toward zero."""
    q = np.abs(a) // d
    return np.where(a < 0, -q, q)


def colorize(kind, amount, color):
    """kind 1 "Colorization", 2 "Colorisation2", 3 "Colorisation3"; color (r, g, b)."""
    A = int(np.round(np.float32(max(0, min(100, amount))) * np.float32(0.01) * 256))

    def f(r, g, b):
        L = (r * 13933 + g * 46871 + b * 7471) // 65536
        out = []
        for c, cc in ((r, color[0]), (g, color[1]), (b, color[2])):
            if kind == 1:
                t = trunc_div(cc * L, 128)
                v = c + trunc_div(A * (t - c), 256)
            elif kind == 2:
                t = (cc * c) // 256
                v = c + np.floor_divide(A * (t - c), 256)
            else:
                t = np.minimum(255, (cc * c) // 128)
                v = c + trunc_div(A * (t - c), 256)
            out.append(np.minimum(v, 255))
        return tuple(out)
    return f, 3


def chain_kind(chain):
    return max((k for _, k in chain), default=0)


def table(chain, volume):
    """The lookup of a chain: (32, 32, 32, 3) indexed by red, green, blue
    steps, or (256, 3) per channel."""
    if volume:
        r, g, b = np.meshgrid(LEVELS, LEVELS, LEVELS, indexing="ij")
    else:
        r = g = b = np.arange(256, dtype=np.int64)
    for f, _ in chain:
        r, g, b = f(r, g, b)
    return np.stack([r, g, b], axis=-1).astype(np.float64)


def sample(tab, rgb):
    """rgb (..., 3) through a table as the graders sample it."""
    if tab.ndim == 2:
        return np.stack([tab[rgb[..., c], c] for c in range(3)], axis=-1)
    p = rgb.astype(np.float64) / 255.0 * 31.0
    i0 = np.minimum(np.floor(p).astype(np.int64), 30)
    t = p - i0
    out = np.zeros(rgb.shape, dtype=np.float64)
    for dx in (0, 1):
        for dy in (0, 1):
            for dz in (0, 1):
                w = ((t[..., 0] if dx else 1 - t[..., 0]) * (t[..., 1] if dy else 1 - t[..., 1]) *
                     (t[..., 2] if dz else 1 - t[..., 2]))
                out += w[..., None] * tab[i0[..., 0] + dx, i0[..., 1] + dy, i0[..., 2] + dz]
    return out


def graded(rgb, chain_a, chain_b, frac):
    """The two key frames' lookups blended; nothing when neither grades."""
    mode = max(chain_kind(chain_a), chain_kind(chain_b))
    if mode < 2:
        return rgb.astype(np.float64)
    volume = mode == 3
    a = sample(table(chain_a, volume), rgb)
    b = sample(table(chain_b, volume), rgb)
    return a + (b - a) * frac


# ---- Colour-managed background: a matrix profile written here, LittleCMS's
# transform of every grid point into sRGB

def icc_profile():
    """A v2 RGB display profile: wide primaries (D50-adapted), gamma 2.2."""
    def s15(v):
        return struct.pack(">i", int(round(v * 65536)))

    def xyz(x, y, z):
        return b"XYZ " + bytes(4) + s15(x) + s15(y) + s15(z)

    def curve(gamma):
        return b"curv" + bytes(4) + struct.pack(">IH", 1, int(round(gamma * 256))) + bytes(2)

    text = b"grade test\0"
    desc = b"desc" + bytes(4) + struct.pack(">I", len(text)) + text + bytes(4 + 4 + 2 + 1 + 67)
    desc += bytes(-len(desc) % 4)
    cprt = b"text" + bytes(4) + b"none\0"
    cprt += bytes(-len(cprt) % 4)
    tags = [(b"desc", desc), (b"cprt", cprt), (b"wtpt", xyz(0.9642, 1.0, 0.8249)),
            (b"rXYZ", xyz(0.6097, 0.3111, 0.0195)), (b"gXYZ", xyz(0.2053, 0.6257, 0.0609)),
            (b"bXYZ", xyz(0.1492, 0.0632, 0.7446)), (b"rTRC", curve(2.2)), (b"gTRC", curve(2.2)),
            (b"bTRC", curve(2.2))]
    offset = 128 + 4 + 12 * len(tags)
    directory, data = b"", b""
    for sig, body in tags:
        directory += sig + struct.pack(">II", offset + len(data), len(body))
        data += body
    size = offset + len(data)
    header = (struct.pack(">I", size) + b"lcms" + struct.pack(">I", 0x02100000) + b"mntrRGB XYZ " +
              struct.pack(">6H", 2026, 1, 1, 0, 0, 0) + b"acsp" + bytes(4) + bytes(4) + bytes(4) + bytes(4) +
              bytes(8) + struct.pack(">I", 0) + s15(0.9642) + s15(1.0) + s15(0.8249) + b"lcms" + bytes(44))
    assert len(header) == 128
    return header + struct.pack(">I", len(tags)) + directory + data


def transicc_table(profile, tmp):
    """(32, 32, 32, 3): every grid point from profile into sRGB, clipped.
    transicc takes a few thousand samples a run."""
    out = np.zeros((32 ** 3, 3))
    for x0 in range(0, 32, 4):
        lines = ["CGATS.17", "NUMBER_OF_FIELDS 4", "BEGIN_DATA_FORMAT", "SAMPLE_ID RGB_R RGB_G RGB_B",
                 "END_DATA_FORMAT", "NUMBER_OF_SETS %d" % (4 * 32 * 32), "BEGIN_DATA"]
        for x in range(x0, x0 + 4):
            for y in range(32):
                for z in range(32):
                    lines.append("%d %d %d %d" % ((x * 32 + y) * 32 + z, LEVELS[x], LEVELS[y], LEVELS[z]))
        lines.append("END_DATA")
        src, dst = os.path.join(tmp, "grid.txt"), os.path.join(tmp, "grid-out.txt")
        with open(src, "w") as f:
            f.write("\n".join(lines) + "\n")
        if os.path.exists(dst):
            os.remove(dst)
        r = run(["transicc", "-i" + profile, "-o*sRGB", src, dst])
        if r.returncode != 0:
            raise RuntimeError("transicc: " + r.stderr.decode(errors="replace"))
        with open(dst) as f:
            body = f.read().split("BEGIN_DATA\n", 1)[1].split("END_DATA")[0]
        for line in body.split("\n"):
            parts = line.split()
            if len(parts) == 4:
                out[int(parts[0])] = [float(v) for v in parts[1:]]
    return np.clip(np.round(out), 0, 255).reshape(32, 32, 32, 3)


# ---- Shows

def filter_node(name, keys):
    return "object %s:Filter\n" % name + "".join("%s=%s\n" % kv for kv in keys) + "end\n"


def key(time, filters, extra=""):
    return ("object k:KeyPoint\nTime=%d\nScaleX=50\nScaleY=50\n" % time + extra +
            "".join(filter_node(*f) for f in filters) + "end\n")


def document(objects, background="bstyle=1\nbcolor=$000000\n", main=""):
    return ("[Main]\nopt_scr_width=%d\nopt_scr_height=%d\n%s[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n"
            "[Slide1]\n%sobject Container:Root\n%send\n" % (SIZE, SIZE, main, background, objects))


def image(keys):
    return ("object Pic:Image\nGUID={1}\nImageName=pic.png\nFiltering=Nearest\nAntialiased=0\n" +
            "".join(keys) + "end\n")


def box(keys, fill="Color1=#4080C0\n"):
    return "object B:Box\nGUID={2}\nSize=%d,%d\n%s" % (PIC, PIC, fill) + "".join(keys) + "end\n"


def group(keys):
    """An invisible frame at nested colourisation over the picture and a
    smaller orange box."""
    inner = ("object Pic:Image\nGUID={4}\nImageName=pic.png\nFiltering=Nearest\nAntialiased=0\nend\n"
             "object Spot:Box\nGUID={5}\nSize=16,16\nColor1=#FF8000\nPosMode=Absolute\n"
             "object k:KeyPoint\nTime=0\nPosition=8,-8\nScaleX=33.333333\nScaleY=33.333333\nend\nend\n")
    return ("object G:Frame\nGUID={3}\nSize=%d,%d\nAlpha1=0\nNestedColorisation=1\n" % (PIC, PIC) +
            "".join(keys) + inner + "end\n")


# Filters as the show document writes them, with their model.
INVERT = (("Invert", ()), invert())
GRAY = (("Colorization", (("Color", "#808080"), ("Preset", "GrayScale"))), colorize(1, 100, (128, 128, 128)))
SEPIA = (("Colorization", (("Color", "155,130,99"), ("Preset", "Sepia"))), colorize(1, 100, (155, 130, 99)))
BRIGHT = (("BrightContrast", (("bright", "20"), ("contrast", "30"))), bright_contrast(20, 30))
LEVELS_F = (("Levels", (("Min", "30"), ("Med", "40"), ("Max", "220"))), levels(30, 40, 220))
TINT = (("Colorization", (("Amount", "70"), ("Color", "#C08040"))), colorize(1, 70, (192, 128, 64)))
MULTIPLY = (("Colorisation2", (("Color", "#FFC080"),)), colorize(2, 100, (255, 192, 128)))
DOUBLE = (("Colorisation3", (("Amount", "60"), ("Color", "#4080C0"))), colorize(3, 60, (64, 128, 192)))
CURVES = [(("BrightContrast", (("bright", "-10"), ("contrast", "20"))), bright_contrast(-10, 20)),
          (("Levels", (("Min", "10"), ("Med", "-30"), ("Max", "240"))), levels(10, -30, 240))]
OLD_NEGATIVE = [(("Colorization", (("Amount", "80"), ("Color", "155,130,99"))), colorize(1, 80, (155, 130, 99))),
                INVERT]
GENTLE = [(("BrightContrast", (("bright", "10"), ("contrast", "10"))), bright_contrast(10, 10))]


def nodes(chain):
    return [f[0] for f in chain]


def models(chain):
    return [f[1] for f in chain]


# Rows: (label, kind, key frames as (time, chain), times with their fraction).
# kind: "image", "box", "gradient box", "group".
ROWS = [
    ("invert", "image", [(0, [INVERT])], [(0, 0.0)]),
    ("black and white", "image", [(0, [GRAY])], [(0, 0.0)]),
    ("sepia", "image", [(0, [SEPIA])], [(0, 0.0)]),
    ("brightness and contrast", "image", [(0, [BRIGHT])], [(0, 0.0)]),
    ("levels", "image", [(0, [LEVELS_F])], [(0, 0.0)]),
    ("colourise", "image", [(0, [TINT])], [(0, 0.0)]),
    ("colourise by multiplying", "image", [(0, [MULTIPLY])], [(0, 0.0)]),
    ("colourise by double multiplying", "image", [(0, [DOUBLE])], [(0, 0.0)]),
    ("chain of curves", "image", [(0, CURVES)], [(0, 0.0)]),
    ("chain mixing colours then inverting", "image", [(0, OLD_NEGATIVE)], [(0, 0.0)]),
    ("invert turning sepia", "image", [(0, [INVERT]), (1000, [SEPIA])], [(0, 0.0), (250, 0.25), (1000, 1.0)]),
    ("plain turning levels", "image", [(0, []), (1000, [LEVELS_F])], [(500, 0.5)]),
    ("solid box", "box", [(0, [SEPIA])], [(0, 0.0)]),
    ("gradient box", "gradient box", [(0, GENTLE)], [(0, 0.0)]),
    ("box turning inverted", "box", [(0, [TINT]), (1000, [INVERT])], [(750, 0.75)]),
    ("nested colourisation", "group", [(0, OLD_NEGATIVE)], [(0, 0.0)]),
]


def show_of(kind, keyframes, with_filters):
    keys = [key(t, nodes(chain) if with_filters else []) for t, chain in keyframes]
    if kind == "image":
        return document(image(keys))
    if kind == "box":
        return document(box(keys))
    if kind == "gradient box":
        return document(box(keys, "FillMode=HGradient\nColor1=#204080\nColor2=#E0C060\n"))
    return document(group(keys))


def render(folder, doc, ms, name):
    with open(os.path.join(folder, "show.vek"), "w") as f:
        f.write(doc)
    out = os.path.join(folder, name)
    r = run([RENDER, os.path.join(folder, "show.vek"), "0", str(ms), out])
    if r.returncode != 0:
        check(False, "slide-render %s: exit %d %s" % (name, r.returncode, r.stderr.decode(errors="replace")))
        return None
    return as_array(pixels(out))


def as_array(pic):
    w, h, data = pic
    return np.frombuffer(data, dtype=np.uint8).reshape(h, w, 3).astype(np.int64)


def middle(a):
    return a[AT + MARGIN:AT + PIC - MARGIN, AT + MARGIN:AT + PIC - MARGIN]


def compare(label, got, want, source):
    worst = int(np.max(np.abs(got - np.round(want))))
    changed = int(np.max(np.abs(np.round(want) - source)))
    print("%s: within %d of the model (the filters move pixels by up to %d)" % (label, worst, changed))
    check(worst <= 2, "%s: differs from the model by %d" % (label, worst))
    check(changed >= 20, "%s: the model hardly changes the picture (%d)" % (label, changed))


with tempfile.TemporaryDirectory() as tmp:
    pic = os.path.join(tmp, "pic.png")
    # Red across, green down, blue in diagonal stripes: every region of the
    # colour cube a little.
    subprocess.run(["convert", "-size", "%dx%d" % (PIC, PIC), "xc:black", "-channel", "R", "-fx", "i/(w-1)",
                    "-channel", "G", "-fx", "j/(h-1)", "-channel", "B", "-fx", "((i*5+j*3)%%%d)/%d" % (PIC, PIC - 1),
                    "+channel", "-depth", "8", "-strip", "PNG24:" + pic], check=True, timeout=60)
    picture = as_array(pixels(pic))[MARGIN:PIC - MARGIN, MARGIN:PIC - MARGIN]

    for label, kind, keyframes, times in ROWS:
        plain = None
        for ms, frac in times:
            got = render(tmp, show_of(kind, keyframes, True), ms, "graded.png")
            if got is None:
                continue
            if kind == "image":
                source = picture
            else:
                if plain is None:
                    plain = render(tmp, show_of(kind, keyframes, False), ms, "plain.png")
                if plain is None:
                    continue
                source = middle(plain)
            chain_a, chain_b = keyframes[0][1], keyframes[-1][1]
            want = graded(source, models(chain_a), models(chain_b), frac)
            compare("%s at %d ms" % (label, ms), middle(got), want, source)

    # A filter that changes between key frames changes the picture between them.
    doc = show_of("image", [(0, [INVERT]), (1000, [SEPIA])], True)
    frames = [render(tmp, doc, ms, "t%d.png" % ms) for ms in (0, 500, 1000)]
    if all(f is not None for f in frames):
        check(np.max(np.abs(frames[0] - frames[1])) >= 20 and np.max(np.abs(frames[1] - frames[2])) >= 20,
              "the picture does not change between key frames with different filters")

    # The slide background's colour-management lookup: a picture tagged with
    # a wide-gamut profile, tiled over the slide at 1:1, seen through the
    # table LittleCMS makes of the profile into sRGB. Blocks of flat colour,
    # compared away from their edges.
    profile = os.path.join(tmp, "wide.icc")
    with open(profile, "wb") as f:
        f.write(icc_profile())
    bg = os.path.join(tmp, "bg.png")
    blocks = os.path.join(tmp, "blocks.png")
    subprocess.run(["convert", "-size", "6x6", "xc:black", "-channel", "R", "-fx", "i/5", "-channel", "G",
                    "-fx", "j/5", "-channel", "B", "-fx", "((i+2*j)%6)/5", "+channel", "-depth", "8", "-strip",
                    "PNG24:" + blocks], check=True, timeout=60)
    subprocess.run(["convert", blocks, "-filter", "point", "-resize", "%dx%d" % (SIZE, SIZE), "-profile", profile,
                    "PNG24:" + bg], check=True, timeout=60)
    # The same picture in an image object without key frames (it fills the
    # slide at 1:1) goes through the same table.
    source = as_array(pixels(bg))
    want = sample(transicc_table(profile, tmp), source)
    cell = SIZE // 6
    inside = np.zeros((SIZE, SIZE), dtype=bool)
    for i in range(6):
        inside[i * cell + 3:(i + 1) * cell - 3, :] = True
    inside &= inside.T
    # Only a show with colour management converts its pictures, as the
    # player plays it; one without uses them as stored.
    managed = "ColorManagement=sRGB\n"
    as_image = "object Pic:Image\nGUID={1}\nImageName=bg.png\nFiltering=Nearest\nAntialiased=0\nend\n"
    for label, doc, expected in (
            ("background lookup", document("", "bstyle=2\nbfn=bg.png\nbsize=100\n", managed), want),
            ("lookup of an image without key frames", document(as_image, main=managed), want),
            ("background of a show without colour management", document("", "bstyle=2\nbfn=bg.png\nbsize=100\n"),
             source),
            ("image of a show without colour management", document(as_image), source)):
        got = render(tmp, doc, 0, "managed.png")
        if got is None:
            continue
        if expected is want:
            compare(label, got[inside], want[inside], source[inside])
        else:
            worst = int(np.max(np.abs(got[inside] - source[inside])))
            check(worst <= 1, "%s: differs from the stored picture by %d" % (label, worst))

finish()
