#!/usr/bin/env python3
"""Model of the slide frame inside a view, in numpy float32 arithmetic.

Reads cases, one a line:
  viewW viewH scaleX scaleY fill designW designH fullFixed minorVersion hasRatio ratio rectW rectH
and writes one line per case:
  frameW frameH  viewRect(L T R B)  frameRect(L T R B) of rectW x rectH  natural(ok W H)
Floats are written as the hex of their float32 bits.

The frame of a view:
  * the design size fitted into the view without enlarging when the frame
    is of fixed size: with a = design w/h and b = view w/h, when b < a the
    width is min(design w, view w) and the height the rounded design height
    scaled by it, else the other way round;
  * otherwise U = view / scale x 100, B = (U.h x aspect, U.h), F the fit
    (smaller) or fill (larger) ratio of U to B, B scaled by F unless F is
    within 0.00001 of 1, the frame B x scale / 100 rounded to nearest even,
    and an odd side below the view's side made even by one more.
The aspect is the design's for documents of version 13 and later, else
"opt_scr_ratio" or the view's. A view with a side below 1 has no frame.
"""
import sys

import numpy as np

f32 = np.float32


def rint(x):
    return int(np.rint(np.float64(x)))


def fit_scale(p, q):
    if q[0] == 0 or q[1] == 0:
        return f32(0)
    return min(f32(p[0] / q[0]), f32(p[1] / q[1]))


def scaled_frame(vw, vh, sx, sy, aspect, fill):
    if vw < 1 or vh < 1:
        return 0, 0
    u = (f32(f32(vw) / sx) * f32(100), f32(f32(vh) / sy) * f32(100))
    b = (f32(np.float64(u[1]) * aspect), u[1])
    f = f32(f32(1) / fit_scale(b, u)) if fill else fit_scale(u, b)
    if abs(f32(f - f32(1))) > f32(0.00001):
        b = (f32(b[0] * f), f32(b[1] * f))
    w = rint(f32(f32(b[0] * sx) / f32(100)))
    h = rint(f32(f32(b[1] * sy) / f32(100)))
    if w % 2 and w < vw:
        w += 1
    if h % 2 and h < vh:
        h += 1
    return w, h


def fixed_frame(dw, dh, vw, vh):
    if vw / vh < dw / dh:
        w = min(dw, vw)
        return w, rint(dh * w / dw)
    h = min(dh, vh)
    return rint(dw * h / dh), h


def centred(cx, cy, fw, fh):
    left = rint(f32(cx - f32(fw) * f32(0.5)))
    top = rint(f32(cy - f32(fh) * f32(0.5)))
    return [left, top, left + fw, top + fh]


def clip(r, w, h):
    return [max(r[0], 0), max(r[1], 0), min(r[2], w), min(r[3], h)]


def empty(r):
    return r[2] <= r[0] or r[3] <= r[1]


def case(vw, vh, sx, sy, fill, dw, dh, fixed, minor, has_ratio, ratio, rw, rh):
    if dw < 1 or dh < 1:
        dw, dh = 1920, 1080
    if minor >= 13:
        aspect = dw / dh if vh > 0 else 1.333333333
    else:
        aspect = ratio if has_ratio else (vw / vh if vh > 0 else 1.333333333)
    if vw < 1 or vh < 1:
        fw, fh = 0, 0
    elif fixed:
        fw, fh = fixed_frame(dw, dh, vw, vh)
    else:
        fw, fh = scaled_frame(vw, vh, sx, sy, aspect, fill)
    view_rect = clip(centred(f32(f32(vw) * f32(0.5)), f32(f32(vh) * f32(0.5)), fw, fh), vw, vh)
    if empty(view_rect):
        view_rect = [0, 0, 0, 0]
    # The frame rectangle of another view: always at the design aspect.
    raspect = dw / dh if rh > 0 else 1.333333333
    rfw, rfh = scaled_frame(rw, rh, sx, sy, raspect, fill)
    whole = centred(f32(f32(rw) * f32(0.5)), f32(f32(rh) * f32(0.5)), rfw, rfh)
    clipped = clip(whole, rw, rh)
    if empty(clipped):
        frame_rect = [0, 0, 0, 0]
    else:
        frame_rect = whole if fill else clipped
    nw, nh = f32(f32(fw) / sx) * f32(100), f32(f32(fh) / sy) * f32(100)
    ok = nw >= 32
    if not ok:
        if fw > 0 and fh > 0:
            nw, nh = f32(32), f32(f32(fh) * f32(32) / f32(fw))
        else:
            nw, nh = f32(32), f32(18)
    return [fw, fh] + view_rect + frame_rect + [int(ok), f32(nw), f32(nh)]


def hexf(x):
    return '%08x' % int(np.asarray(x, dtype=np.float32).view(np.uint32))


def main():
    out = []
    with open(sys.argv[1]) as src:
        for line in src:
            p = line.split()
            if not p:
                continue
            vals = case(int(p[0]), int(p[1]), f32(float(p[2])), f32(float(p[3])), p[4] == '1', int(p[5]), int(p[6]),
                        p[7] == '1', int(p[8]), p[9] == '1', float(p[10]), int(p[11]), int(p[12]))
            out.append(' '.join(str(v) for v in vals[:-2]) + ' ' + hexf(vals[-2]) + ' ' + hexf(vals[-1]))
    with open(sys.argv[2], 'w') as dst:
        dst.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
