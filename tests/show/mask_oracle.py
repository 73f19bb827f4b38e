"""Independent numpy model of the preset mask pictures.

Usage: mask_oracle.py CASES OUTDIR
CASES has one case a line: kind width height soft amount phase angle
zerophase orientation. For case i the model writes OUTDIR/i.rgb, the
picture as rows of red, green, blue bytes.
"""
import sys

import numpy as np

TWO_PI = 6.283185307179586


def mask_value(d, e, s):
    d = np.asarray(d, dtype=np.float64)
    out = np.zeros(d.shape, dtype=np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        t = (d - e + s) / s if s > 0 else np.zeros(d.shape)
    ease = np.where(t < 0.5, 2 * t * t, 1 - 2 * (1 - t) ** 2)
    ramp = 255 - np.clip(np.round(255 * ease), 0, 255)
    out = np.where(d > e, 0, ramp if s > 0 else 255)
    out = np.where(d < e - s, 255, out)
    return out


def grey(v):
    v = v.astype(np.uint8)
    return np.stack([v, v, v], axis=-1)


def round_rect(w, h, soft, amount):
    cx, cy = (w - 1) * 0.5, (h - 1) * 0.5
    half = min(w // 2, h // 2)
    r = int(np.trunc(max(half * amount / 100.0, 0.0)))
    s = r * soft / 100.0 + 1
    x2, y2 = w - r - 1, h - r - 1
    img = np.zeros((h, w), dtype=np.float64)
    xs = np.arange(w, dtype=np.float64)

    def band(first, last, ccy):
        for y in range(max(first, 0), min(last, h - 1) + 1):
            row = img[y]
            lo, hi = 0, min(r - 1, w - 1)
            if hi >= lo:
                row[lo:hi + 1] = mask_value(np.sqrt((xs[lo:hi + 1] - r) ** 2 + (y - ccy) ** 2), r, s)
            lo, hi = max(r, 0), min(x2, w - 1)
            if hi >= lo:
                row[lo:hi + 1] = mask_value(abs(y - cy), cy, s)
            lo, hi = max(x2 + 1, 0), w - 1
            if hi >= lo:
                row[lo:hi + 1] = mask_value(np.sqrt((xs[lo:hi + 1] - x2) ** 2 + (y - ccy) ** 2), r, s)

    band(0, r - 1, r)
    band(y2 + 1, h - 1, y2)
    side = mask_value(np.abs(xs - cx), cx, s)
    inner = np.where((xs < r) | (xs > x2), side, 255)
    for y in range(max(r, 0), min(y2, h - 1) + 1):
        img[y] = inner
    return grey(img)


def ellipse(w, h, soft):
    cx, cy = (w - 1) * 0.5, (h - 1) * 0.5
    half = min(w // 2, h // 2)
    s = half * soft / 100.0
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    d = np.sqrt(((y - cy) * (w / h)) ** 2 + (x - cx) ** 2)
    return grey(mask_value(d, cx, s))


def normals(nx, ny, nz):
    ln = np.sqrt(nx * nx + ny * ny + nz * nz)
    rgb = np.stack([128 + np.round(127 * nx / ln), 128 + np.round(127 * ny / ln), np.round(255 * nz / ln)], axis=-1)
    return rgb.astype(np.uint8)


def lens(w, h, soft):
    k = 1.0 if np.round(soft) <= 0 else 100.0 / soft
    cx, cy = w * 0.5, h * 0.5
    r2 = (min(cx, cy) - 2) ** 2
    dd = (cx - 2) ** 2 + (cy - 2) ** 2
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    gx, gy = cx - x, cy - y
    hh = gx * gx + gy * gy
    inside = hh < r2
    z = np.where(inside, k * np.sqrt(np.maximum(dd - hh, 0)), 1.0)
    img = normals(np.where(inside, gx, 0.0), np.where(inside, gy, 0.0), z).astype(np.int64)
    if w >= 3 and h >= 3:
        src = img.copy()
        acc = np.zeros_like(src[1:-1, 1:-1])
        for dy, wy in ((-1, 1), (0, 2), (1, 1)):
            for dx, wx in ((-1, 1), (0, 2), (1, 1)):
                acc += wy * wx * src[1 + dy:h - 1 + dy, 1 + dx:w - 1 + dx]
        img[1:-1, 1:-1] = acc // 16
    return img.astype(np.uint8)


def waves(w, h, amount, phase, angle, zero, orient):
    f = {1: np.float32(np.pi / 2), 2: np.float32(np.pi), 3: np.float32(3 * np.pi / 2)}.get(orient, np.float32(0))
    f = float(f)
    freq = amount * TWO_PI / (h if orient in (1, 3) else w)
    o = (phase + 25) * TWO_PI * 0.01
    r = np.cos(o) if zero else 0.0
    a = angle * TWO_PI / 360
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    t = (np.cos((y * np.sin(f) + x * np.cos(f)) * freq + o) - r) * 0.5
    return normals(t * np.cos(a), t * np.sin(a), np.ones_like(t))


def ripple(w, h, amount, phase):
    cx, cy = w * 0.5, h * 0.5
    A = float(min(w // 2, h // 2))
    freq = amount * TWO_PI / A
    o = (phase + 25) * TWO_PI * 0.01
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    dx, dy = cx - x, cy - y
    e = np.sqrt(dx * dx + dy * dy)
    inside = (e <= A) & (e > 0)
    es = np.where(inside, e, 1.0)
    g = np.cos(es * freq + o)
    q = (es / A) ** 2
    amp = -g * (1 - q * q)
    nx = np.where(inside, amp * dx / es, 0.0)
    ny = np.where(inside, amp * dy / es, 0.0)
    return normals(nx, ny, np.ones_like(nx))


def main():
    cases, outdir = sys.argv[1], sys.argv[2]
    with open(cases) as f:
        for i, line in enumerate(f):
            kind, w, h, soft, amount, phase, angle, zero, orient = line.split()
            kind, w, h, zero, orient = int(kind), int(w), int(h), int(zero), int(orient)
            # The fields are single-precision values.
            soft, amount, phase, angle = (float(np.float32(v)) for v in (soft, amount, phase, angle))
            if kind == 0:
                img = round_rect(w, h, soft, amount)
            elif kind == 1:
                img = ellipse(w, h, soft)
            elif kind == 2:
                img = lens(w, h, soft)
            elif kind == 3:
                img = waves(w, h, amount, phase, angle, zero, orient)
            else:
                img = ripple(w, h, amount, phase)
            with open("%s/%d.rgb" % (outdir, i), "wb") as out:
                out.write(np.ascontiguousarray(img, dtype=np.uint8).tobytes())


main()
