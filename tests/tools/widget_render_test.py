#!/usr/bin/python3
"""widget-render end to end.

widget_render_test.py WIDGET-RENDER

Every scene renders at 96 and 144 DPI, the form-sized ones 1.5 times as
large at 144; the edit scenes' text ink matches the same text drawn glyph by
glyph by hb-view at hb-shape's rounded advances (IoU >= 0.9) and their caret
stands at the rounded advances of the selected word; the caret x of every
index and the index a pointer there lands on follow hb-shape's advances for
Latin, Cyrillic and a combining mark; the boxed edit's
outline differs from its inside; bad arguments exit 2; under Xvfb the live
window (import -window) equals the PNG.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, run, start_xvfb, stop  # noqa: E402

RENDER = sys.argv[1]


def layout(text):
    """The printed lines as (name, [numbers or words])."""
    rows = []
    for line in text.splitlines():
        parts = line.split()
        if parts:
            rows.append((parts[0], parts[1:]))
    return rows


def first(rows, name):
    for n, v in rows:
        if n == name:
            return v
    return None


def region(rows, name):
    """L T R B of the first region of that name."""
    for n, v in rows:
        if n == "region" and v[0] == name:
            return [int(x) for x in v[1:5]]
    return None


def lum(p):
    return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000


def shape(font, px, text):
    r = subprocess.run(["hb-shape", "--font-file=" + font, "--font-size=%d" % px, "--output-format=json",
                        "--no-glyph-names", "--", text], capture_output=True,
                       check=True, timeout=60)
    return json.loads(r.stdout)


def glyph_mask(font, px, ch, tmp, cache):
    """Ink of one character from hb-view: {(x, y)} relative to the pen
    position and the line's top."""
    key = (px, ch)
    if key not in cache:
        out = os.path.join(tmp, "g%d.png" % len(cache))
        subprocess.run(["hb-view", "--font-file=" + font, "--font-size=%d" % px, "--margin=0", "-O", "png", "-o", out,
                        "--", ch], check=True, timeout=60, capture_output=True)
        w, h, data = pixels(out, gray=True)
        cache[key] = {(x, y) for y in range(h) for x in range(w) if data[y * w + x] < 128}
    return cache[key]


def edit_checks(scene, dpi, tmp, cache):
    out = os.path.join(tmp, "%s-%d.png" % (scene, dpi))
    text = "Hello world, Привет"
    r = run([RENDER, scene, out, "--dpi", str(dpi), "--text", text])
    rows = layout(r.stdout.decode())
    font = first(rows, "font")
    origin = first(rows, "text")
    caret = first(rows, "caret")
    box = region(rows, "edit-text")
    check(r.returncode == 0 and font and origin and caret and box, "%s %d: %s" % (scene, dpi, r.stdout))
    if not (font and origin and caret and box):
        return
    px = round(float(font[2]) * dpi / 72)
    tx, ty = int(origin[0]), int(origin[1])
    cx, cy, cw, chh = (int(v) for v in caret)
    glyphs = shape(font[0], px, text)
    # The caret after "Hello": the rounded advances of its five glyphs.
    hello = sum(g["ax"] for g in glyphs[:5])
    check(cx == tx + hello - cw // 2, "%s %d: caret x %d, want %d" % (scene, dpi, cx, tx + hello - cw // 2))
    w, h, data = pixels(out)
    at = lambda x, y: tuple(data[(y * w + x) * 3:(y * w + x) * 3 + 3])
    inside = at(box[2] - 3, cy + chh // 2)  # past the text's end
    mid = at(cx + cw // 2, cy + chh // 2)
    check(abs(lum(mid) - lum(inside)) > 100, "%s %d: no caret at %d: %s on %s" % (scene, dpi, cx, mid, inside))

    # Text ink right of the caret against hb-view glyphs at the shaped pen
    # positions; the best of small shifts (line-top conventions differ).
    want = set()
    pen = 0
    for g, ch in zip(glyphs, text):
        for (x, y) in glyph_mask(font[0], px, ch, tmp, cache):
            want.add((tx + pen + x, ty + y))
        pen += g["ax"]
    lo = cx + cw + 2
    hi = min(box[2] - 1, tx + pen + 2)
    text_lum = max(lum(at(x, y)) for y in range(cy, cy + chh) for x in range(lo, hi))
    base = lum(inside)
    got = {(x, y) for y in range(cy, cy + chh) for x in range(lo, hi)
           if abs(lum(at(x, y)) - base) > abs(text_lum - base) / 2}
    best = 0
    for dy in range(-3, 4):
        for dx in range(-2, 3):
            shifted = {(x + dx, y + dy) for (x, y) in want if lo <= x + dx < hi and cy <= y + dy < cy + chh}
            union = len(got | shifted)
            if union:
                best = max(best, len(got & shifted) / union)
    check(best >= 0.9, "%s %d: text ink IoU %.3f" % (scene, dpi, best))
    print("%s %d: IoU %.3f" % (scene, dpi, best))

    if scene == "frameedit":
        frame = region(rows, "edit")
        outline = at(frame[0], (frame[1] + frame[3]) // 2)
        check(abs(lum(outline) - lum(inside)) > 20, "frameedit %d: no outline: %s on %s" % (dpi, outline, inside))


def caret_checks(dpi, tmp):
    """Caret x of every index and the pointer's index at each against
    hb-shape's rounded advances: Latin, Cyrillic and a combining mark (its
    own stop, of no width)."""
    text = "Hé Привет x\u0301y"
    out = os.path.join(tmp, "carets-%d.png" % dpi)
    r = run([RENDER, "edit", out, "--dpi", str(dpi), "--text", text])
    rows = layout(r.stdout.decode())
    font, carets, landed = first(rows, "font"), first(rows, "carets"), first(rows, "posfromx")
    check(r.returncode == 0 and font and carets and landed, "carets %d: %s" % (dpi, r.stdout))
    if not (font and carets and landed):
        return
    px = round(float(font[2]) * dpi / 72)
    shaped = subprocess.run(["hb-shape", "--font-file=" + font[0], "--font-size=%d" % px, "--cluster-level=1",
                             "--output-format=json", "--no-glyph-names", "--", text], capture_output=True, check=True,
                            timeout=60)
    glyphs = json.loads(shaped.stdout)
    check(len(glyphs) == len(text) and len(landed) == len(text) + 1,
          "carets %d: %d glyphs and %d stops for %d characters" % (dpi, len(glyphs), len(landed), len(text)))
    if len(glyphs) != len(text) or len(landed) != len(text) + 1:
        return
    want = [0]
    for g in glyphs:
        want.append(want[-1] + g["ax"])
    got = [int(v) for v in carets]
    check(got == want, "carets %d: %s, hb-shape %s" % (dpi, got, want))
    for i, v in enumerate(landed):
        expect = i - 1 if i > 0 and want[i] == want[i - 1] else i  # ties go left
        check(min(max(int(v), 0), len(text)) == expect, "carets %d: a pointer at index %d lands on %s" % (dpi, i, v))


with tempfile.TemporaryDirectory() as tmp:
    sizes = {}
    for dpi in (96, 144):
        for scene in ("message", "password", "popup", "combo", "list", "edit", "frameedit"):
            out = os.path.join(tmp, "%s-%d.png" % (scene, dpi))
            r = run([RENDER, scene, out, "--dpi", str(dpi)])
            size = first(layout(r.stdout.decode()), "size")
            check(r.returncode == 0 and size and os.path.exists(out),
                  "%s %d: %d %s %s" % (scene, dpi, r.returncode, r.stdout, r.stderr))
            if r.returncode == 0 and size:
                w, h, _ = pixels(out)
                check((w, h) == (int(size[0]), int(size[1])), "%s %d: PNG %dx%d, printed %s" % (scene, dpi, w, h, size))
                sizes[(scene, dpi)] = (w, h)
    for scene in ("combo", "list", "edit", "frameedit"):
        if (scene, 96) in sizes and (scene, 144) in sizes:
            (w1, h1), (w2, h2) = sizes[(scene, 96)], sizes[(scene, 144)]
            check((w2, h2) == (w1 * 3 // 2, h1 * 3 // 2), "%s: %s at 96, %s at 144" % (scene, (w1, h1), (w2, h2)))
    for scene in ("message", "password", "popup"):
        if (scene, 96) in sizes and (scene, 144) in sizes:
            (w1, h1), (w2, h2) = sizes[(scene, 96)], sizes[(scene, 144)]
            check(1.3 < w2 / w1 < 1.7 and 1.3 < h2 / h1 < 1.7, "%s: %s at 96, %s at 144" % (scene, (w1, h1), (w2, h2)))

    cache = {}
    for dpi in (96, 144):
        for scene in ("edit", "frameedit"):
            edit_checks(scene, dpi, tmp, cache)
        caret_checks(dpi, tmp)

    for bad in ([], ["nothing", "x.png"], ["edit"], ["edit", "x.png", "--dpi", "5"], ["edit", "x.png", "--what"]):
        r = run([RENDER] + bad)
        check(r.returncode == 2, "%s: exit %d" % (bad, r.returncode))

    # The live window under an X server of our own.
    if shutil.which("Xvfb") and shutil.which("import"):
        xvfb, display = start_xvfb()
        check(xvfb is not None, "Xvfb did not start")
        try:
            env = dict(os.environ, DISPLAY=display or "")
            env.pop("SDL_VIDEODRIVER", None)
            for scene in ("frameedit", "list") if xvfb else ():
                out = os.path.join(tmp, "live-%s.png" % scene)
                p = subprocess.Popen([RENDER, scene, out, "--window"], stdout=subprocess.PIPE, env=env, text=True)
                window = None
                try:
                    deadline = time.time() + 60
                    while time.time() < deadline:
                        line = p.stdout.readline()
                        if not line:
                            break
                        m = re.match(r"window (\d+)", line)
                        if m:
                            window = m.group(1)
                            break
                    check(window is not None, "%s: no live window" % scene)
                    if window:
                        shot = os.path.join(tmp, "shot-%s.png" % scene)
                        time.sleep(0.3)
                        r = run(["import", "-window", window, shot], env=env)
                        check(r.returncode == 0, "import: %s" % r.stderr)
                        if r.returncode == 0:
                            a, b = pixels(out), pixels(shot)
                            check(a[:2] == b[:2], "%s: live %sx%s, PNG %sx%s" % (scene, b[0], b[1], a[0], a[1]))
                            if a[:2] == b[:2]:
                                differ = sum(1 for i in range(0, len(a[2]), 3) if a[2][i:i + 3] != b[2][i:i + 3])
                                check(differ == 0, "%s: %d pixels of the live window differ" % (scene, differ))
                finally:
                    # The window layer ends on SIGTERM, through its own clean-up.
                    p.send_signal(signal.SIGTERM)
                    try:
                        check(p.wait(timeout=10) == 0, "%s: status %s after SIGTERM" % (scene, p.returncode))
                    except subprocess.TimeoutExpired:
                        check(False, "%s: still running 10 s after SIGTERM" % scene)
                        p.kill()
                        p.wait()
        finally:
            if xvfb:
                stop(xvfb)
    else:
        finish(skipped="the live window (no Xvfb or ImageMagick import)")

finish()
