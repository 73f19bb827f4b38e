"""Independent numpy model of the shadow generator's bitmaps before the blur.

Usage: shadow_oracle.py CASES OUTDIR
Each line of CASES is one case; case i writes OUTDIR/i.out:
  gradient W H FROM TO KIND
      the alpha bytes (rows top first) of the gradient fill.
  source PICTURE PW PH LEFT TOP RIGHT BOTTOM MX MY MARGINALPHA
      PICTURE holds PW x PH pixels as B, G, R, A bytes; the output is the
      bitmap handed to the blur, as B, G, R, A bytes.
  plain W H MX MY MARGINALPHA
      the same for a plain shape without gradient.
"""
import sys

import numpy as np

f32 = np.float32


def trunc_div(n, d):
    q = np.abs(n) // d
    return np.where(n < 0, -q, q)


def gradient(w, h, a, z, kind):
    y, x = np.mgrid[0:h, 0:w].astype(np.int64)
    num, den = {
        0: (x + y, w + h),
        1: ((w - 1 - x) + y, w + h),
        2: ((w - 1 - x) + (h - 1 - y), w + h),
        3: (x + (h - 1 - y), w + h),
        4: (h - 1 - y, h),
        5: (y, h),
        6: (x, w),
        7: (w - 1 - x, w),
        8: (np.zeros_like(x), 1),
    }[kind]
    return ((a + trunc_div((z - a) * num, den)) & 0xFF).astype(np.uint8)


def reduce(w, h):
    f, n = 1, 0
    while float(w) * float(h) > 700000:
        w, h, f, n = f32(w / f32(2)), f32(h / f32(2)), f * 2, n + 1
    while w > 10000 or h > 10000:
        w, h, f, n = f32(w / f32(2)), f32(h / f32(2)), f * 2, n + 1
    return w, h, f, n


def halve(src, tw, th):
    sh, sw = src.shape[:2]
    ys = np.arange(th)
    xs = np.arange(tw)
    y0, y1 = np.minimum(2 * ys, sh - 1), np.minimum(2 * ys + 1, sh - 1)
    x0, x1 = np.minimum(2 * xs, sw - 1), np.minimum(2 * xs + 1, sw - 1)
    s = src.astype(np.int64)
    total = s[y0][:, x0] + s[y0][:, x1] + s[y1][:, x0] + s[y1][:, x1]
    return ((total + 2) >> 2).astype(np.uint8)


def paste(dst, rect, src):
    l, t, r, b = rect
    r, b = min(r, dst.shape[1], l + src.shape[1]), min(b, dst.shape[0], t + src.shape[0])
    if r > l and b > t:
        dst[t:b, l:r] = src[: b - t, : r - l]


def frame(rw, rh, mx, my, malpha):
    W, H = f32(f32(rw) + f32(2) * f32(mx)), f32(f32(rh) + f32(2) * f32(my))
    w, h, f, n = reduce(W, H)
    b = np.zeros((int(round(float(h))), int(round(float(w))), 4), dtype=np.uint8)
    b[:, :, 3] = malpha
    inner = (round(float(f32(mx) / f32(f))), round(float(f32(my) / f32(f))),
             round(float(f32(w - f32(mx) / f32(f)))), round(float(f32(h - f32(my) / f32(f)))))
    return b, inner, f, n


def source(pic, left, top, right, bottom, mx, my, malpha):
    rw, rh = f32(right) - f32(left), f32(bottom) - f32(top)
    b, inner, f, n = frame(rw, rh, mx, my, malpha)
    ph, pw = pic.shape[:2]
    cl, ct = max(round(left), 0), max(round(top), 0)
    cr, cb = min(round(right), pw), min(round(bottom), ph)
    c = pic[ct:cb, cl:cr]
    separate = mx > 0 or my > 0
    t = np.zeros((round(float(rh / f)), round(float(rw / f)), 4), dtype=np.uint8) if separate else b
    if n == 0:
        paste(t, (0, 0, t.shape[1], t.shape[0]), c)
    else:
        cur = c
        for j in range(1, n):
            cur = halve(cur, max(c.shape[1] >> j, 1), max(c.shape[0] >> j, 1))
        t[:, :] = halve(cur, t.shape[1], t.shape[0])
    if separate:
        paste(b, inner, t)
    return b


def plain(w, h, mx, my, malpha):
    b, inner, f, n = frame(w, h, mx, my, malpha)
    l, t, r, bt = inner
    b[max(t, 0):bt, max(l, 0):r] = (0, 0, 0, 255)
    return b


def main():
    outdir = sys.argv[2]
    with open(sys.argv[1]) as cases:
        for i, line in enumerate(cases):
            p = line.split()
            if p[0] == "gradient":
                out = gradient(*(int(v) for v in p[1:]))
            elif p[0] == "source":
                pw, ph = int(p[2]), int(p[3])
                pic = np.fromfile(p[1], dtype=np.uint8).reshape(ph, pw, 4)
                left, top, right, bottom, mx, my = (float(v) for v in p[4:10])
                out = source(pic, left, top, right, bottom, mx, my, int(p[10]))
            else:
                w, h, mx, my = (float(v) for v in p[1:5])
                out = plain(w, h, mx, my, int(p[5]))
            np.ascontiguousarray(out).tofile("%s/%d.out" % (outdir, i))


main()
