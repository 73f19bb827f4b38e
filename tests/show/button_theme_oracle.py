"""Reference drawings of themed button state pictures, made with cairo.

    button_theme_oracle.py CASES DIR

CASES holds one picture a line:

    NAME R B FILLTYPE BORDER COLOR1 COLOR2 COLOR3

R and B are the corner radius and border width in pixels of the 1200 x 400
layout, colours AARRGGBB in hexadecimal. Each picture is 1202 x 402 and is
written to DIR/NAME.raw as straight (not premultiplied) R G B A bytes, rows
top first. The shapes are the ones the generator describes: with R = 0 a
frame of half-width B round the layout and the inner rectangle filled; else
a rectangle with quadratic corners at (B/2, B/2) filled, then stroked with
width B.
"""
import sys

import cairo
import numpy as np

W, H = 1200, 400
PW, PH = W + 2, H + 2


def rgba(hexa):
    v = int(hexa, 16)
    return ((v >> 16) & 255) / 255, ((v >> 8) & 255) / 255, (v & 255) / 255, ((v >> 24) & 255) / 255


def quad(ctx, cx, cy, x, y):
    """A quadratic curve from the current point as the cubic cairo draws."""
    x0, y0 = ctx.get_current_point()
    ctx.curve_to(x0 + 2 / 3 * (cx - x0), y0 + 2 / 3 * (cy - y0),
                 x + 2 / 3 * (cx - x), y + 2 / 3 * (cy - y), x, y)


def round_rect(ctx, x, y, w, h, r):
    ctx.move_to(x + r, y)
    ctx.line_to(x + w - r, y)
    quad(ctx, x + w, y, x + w, y + r)
    ctx.line_to(x + w, y + h - r)
    quad(ctx, x + w, y + h, x + w - r, y + h)
    ctx.line_to(x + r, y + h)
    quad(ctx, x, y + h, x, y + h - r)
    ctx.line_to(x, y + r)
    quad(ctx, x, y, x + r, y)
    ctx.close_path()


def fill_source(ctx, kind, c1, c2, c3):
    if kind == 0:
        ctx.set_source_rgba(*rgba(c1))
        return True
    if kind in (1, 2, 3, 4):
        g = cairo.LinearGradient(0, 0, 0, H) if kind <= 2 else cairo.LinearGradient(0, 0, W, 0)
        g.add_color_stop_rgba(0, *rgba(c1))
        if kind in (2, 4):
            g.add_color_stop_rgba(0.5, *rgba(c3))
        g.add_color_stop_rgba(1, *rgba(c2))
        ctx.set_source(g)
        return True
    return False


def draw(r, b, kind, border, c1, c2, c3):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, PW, PH)
    ctx = cairo.Context(surface)
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
    painter = "FFFFFFFF"
    if r == 0:
        ctx.set_source_rgba(*rgba(border))
        ctx.rectangle(-b, -b, W + 2 * b, H + 2 * b)
        ctx.rectangle(b, b, W - 2 * b, H - 2 * b)
        ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
        ctx.fill()
        ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
        painter = border
        ctx.rectangle(b, b, W - 2 * b, H - 2 * b)
    else:
        round_rect(ctx, b / 2, b / 2, W - b, H - b, r)
    path = ctx.copy_path()
    if not fill_source(ctx, kind, c1, c2, c3):
        ctx.set_source_rgba(*rgba(painter))
    ctx.fill()
    if r != 0 and b >= 0.0001:
        ctx.append_path(path)
        ctx.set_source_rgba(*rgba(border))
        ctx.set_line_width(b)
        ctx.stroke()
    surface.flush()
    data = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(PH, surface.get_stride())[:, :PW * 4]
    bgra = data.reshape(PH, PW, 4).astype(np.float64)
    a = bgra[:, :, 3]
    out = np.zeros((PH, PW, 4), dtype=np.uint8)
    with np.errstate(divide="ignore", invalid="ignore"):
        for dst, src in ((0, 2), (1, 1), (2, 0)):
            v = np.where(a > 0, np.round(bgra[:, :, src] * 255 / np.maximum(a, 1)), 0)
            out[:, :, dst] = np.clip(v, 0, 255).astype(np.uint8)
    out[:, :, 3] = a.astype(np.uint8)
    return out


def main():
    cases, folder = sys.argv[1], sys.argv[2]
    with open(cases) as f:
        for line in f:
            t = line.split()
            if not t:
                continue
            name, r, b, kind = t[0], float(t[1]), float(t[2]), int(t[3])
            pic = draw(r, b, kind, t[4], t[5], t[6], t[7])
            with open(f"{folder}/{name}.raw", "wb") as o:
                o.write(pic.tobytes())


main()
