#!/usr/bin/python3
"""Reference renderings for the style-sheet faces and icons.

box W H PEN R FILL FRAME OUT    cairo: a box of the style sheet (pen and
                                radius in pixels, colours as ARGB hex); the
                                rounded outline uses the quadratic corners as
                                exact cubics. OUT: W*H*4 bytes B,G,R,A
                                (premultiplied, as cairo keeps them).
poly W H X0,Y0 X1,Y1 ... OUT    shapely: the exact area of the polygon in
                                each pixel, as alpha 0..255 (W*H bytes).
cubics W H S OUT                cairo: the round dot of the built-in
                                "CheckOpt" icon (four absolute cubics of the
                                13 x 13 grid) scaled by S, W*H*4 bytes.
"""
import sys

import cairo


def argb(text):
    v = int(text, 16)
    return ((v >> 16) & 255) / 255, ((v >> 8) & 255) / 255, (v & 255) / 255, ((v >> 24) & 255) / 255


def quad_as_cubic(ctx, p0, c, p2):
    c1 = (p0[0] + 2 / 3 * (c[0] - p0[0]), p0[1] + 2 / 3 * (c[1] - p0[1]))
    c2 = (p2[0] + 2 / 3 * (c[0] - p2[0]), p2[1] + 2 / 3 * (c[1] - p2[1]))
    ctx.curve_to(c1[0], c1[1], c2[0], c2[1], p2[0], p2[1])


def round_rect(ctx, x, y, w, h, r):
    ctx.move_to(x + r, y)
    ctx.line_to(x + w - r, y)
    quad_as_cubic(ctx, (x + w - r, y), (x + w, y), (x + w, y + r))
    ctx.line_to(x + w, y + h - r)
    quad_as_cubic(ctx, (x + w, y + h - r), (x + w, y + h), (x + w - r, y + h))
    ctx.line_to(x + r, y + h)
    quad_as_cubic(ctx, (x + r, y + h), (x, y + h), (x, y + h - r))
    ctx.line_to(x, y + r)
    quad_as_cubic(ctx, (x, y + r), (x, y), (x + r, y))
    ctx.close_path()


def box(w, h, pen, r, fill, frame, out):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surface)
    e = pen / 2
    x, y, rw, rh = e, e, w - 2 * e, h - 2 * e
    if r > 0:
        round_rect(ctx, x, y, rw, rh, r)
        ctx.set_source_rgba(*argb(fill))
        ctx.fill_preserve()
        if pen > 0:
            ctx.set_line_width(pen)
            ctx.set_source_rgba(*argb(frame))
            ctx.stroke()
    else:
        ctx.rectangle(x, y, rw, rh)
        ctx.set_source_rgba(*argb(fill))
        ctx.fill()
        if pen > 0:
            ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
            ctx.rectangle(x - e, y - e, rw + 2 * e, rh + 2 * e)
            ctx.rectangle(x + e, y + e, rw - 2 * e, rh - 2 * e)
            ctx.set_source_rgba(*argb(frame))
            ctx.fill()
    surface.flush()
    write_surface(surface, w, h, out)


def write_surface(surface, w, h, out):
    data = surface.get_data()
    stride = surface.get_stride()
    with open(out, "wb") as f:
        for row in range(h):
            f.write(bytes(data[row * stride: row * stride + w * 4]))


def poly(w, h, points, out):
    from shapely.geometry import Polygon, box as sbox
    shape = Polygon(points)
    cells = bytearray()
    for py in range(h):
        for px in range(w):
            area = shape.intersection(sbox(px, py, px + 1, py + 1)).area
            cells.append(max(0, min(255, int(round(area * 255)))))
    with open(out, "wb") as f:
        f.write(bytes(cells))


CHECK_OPT = [((10, 6.5)),
             ((10, 8.432), (8.068, 10), (6.5, 10)),
             ((4.568, 10), (3.0, 8.432), (3.0, 6.5)),
             ((3.0, 4.568), (4.568, 3.0), (6.5, 3.0)),
             ((8.432, 3.0), (10.0, 4.569), (10.0, 6.501))]


def cubics(w, h, s, out):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surface)
    ctx.scale(s, s)
    ctx.move_to(*CHECK_OPT[0])
    for c1, c2, end in CHECK_OPT[1:]:
        ctx.curve_to(c1[0], c1[1], c2[0], c2[1], end[0], end[1])
    ctx.close_path()
    ctx.set_source_rgba(0, 0, 0, 1)
    ctx.fill()
    surface.flush()
    write_surface(surface, w, h, out)


def main(argv):
    kind = argv[1]
    if kind == "box":
        box(int(argv[2]), int(argv[3]), float(argv[4]), float(argv[5]), argv[6], argv[7], argv[8])
    elif kind == "poly":
        pts = [tuple(float(v) for v in p.split(",")) for p in argv[4:-1]]
        poly(int(argv[2]), int(argv[3]), pts, argv[-1])
    elif kind == "cubics":
        cubics(int(argv[2]), int(argv[3]), float(argv[4]), argv[5])
    else:
        raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    main(sys.argv)
