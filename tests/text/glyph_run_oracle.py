"""Reference renderings of one line of text: hb-shape's glyphs drawn by cairo.

    glyph_run_oracle.py IN DIR

IN holds one case a line, fields separated by tabs:

    NAME  FONTFILE  SCALE  WIDTH  HEIGHT  X0  TEXT(UTF-8)

The glyph ids and advances come from hb-shape without kerning (the layout
under test does not kern), in font units; each advance is rounded to whole
pixels of a 96-pixel em, as the text layout rounds them, and then multiplied
by SCALE. The baseline is one pixel (the picture margin) below the top plus
the font's Windows ascent, rounded to pixels, times SCALE. The outlines are
read with fontTools and filled unhinted by cairo (non-zero rule, default
anti-aliasing) into a WIDTH x HEIGHT alpha picture, starting at pen X0.

Writes DIR/NAME.a8 (WIDTH x HEIGHT alpha bytes, rows top first) and prints
one line per case: "NAME WIDTH_IN_PIXELS ASCENT_PIXELS", the line's advance
width and the ascent at a 96-pixel em (before SCALE). With the environment
variable GLYPH_RUN_PNG set, also writes DIR/NAME.png.
"""
import json
import os
import subprocess
import sys

import cairo
from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont

EM_PIXELS = 96.0


class CairoPen(BasePen):
    def __init__(self, glyph_set, ctx, tx, ty, k):
        super().__init__(glyph_set)
        self.ctx, self.tx, self.ty, self.k = ctx, tx, ty, k
        self.cur = (0.0, 0.0)

    def _p(self, pt):
        return self.tx + pt[0] * self.k, self.ty - pt[1] * self.k

    def _moveTo(self, pt):
        self.ctx.move_to(*self._p(pt))
        self.cur = pt

    def _lineTo(self, pt):
        self.ctx.line_to(*self._p(pt))
        self.cur = pt

    def _curveToOne(self, p1, p2, p3):
        self.ctx.curve_to(*self._p(p1), *self._p(p2), *self._p(p3))
        self.cur = p3

    def _qCurveToOne(self, p1, p2):
        p0 = self.cur
        c1 = (p0[0] + 2.0 / 3.0 * (p1[0] - p0[0]), p0[1] + 2.0 / 3.0 * (p1[1] - p0[1]))
        c2 = (p2[0] + 2.0 / 3.0 * (p1[0] - p2[0]), p2[1] + 2.0 / 3.0 * (p1[1] - p2[1]))
        self._curveToOne(c1, c2, p2)

    def _closePath(self):
        self.ctx.close_path()


def shape(font_file, text):
    out = subprocess.run(["/usr/bin/hb-shape", "--no-glyph-names", "--features=-kern",
                          "--output-format=json", font_file, text],
                         check=True, capture_output=True, text=True).stdout
    return [(g["g"], g["ax"]) for g in json.loads(out)]


def render(font_cache, name, font_file, scale, width, height, x0, text, out_dir):
    font = font_cache.setdefault(font_file, TTFont(font_file))
    upem = font["head"].unitsPerEm
    per_unit = EM_PIXELS / upem
    ascent = round(font["OS/2"].usWinAscent * per_unit)
    glyph_set = font.getGlyphSet()
    surface = cairo.ImageSurface(cairo.FORMAT_A8, width, height)
    ctx = cairo.Context(surface)
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
    baseline = 1 + ascent * scale
    pen = 0
    for gid, advance in shape(font_file, text):
        glyph_name = font.getGlyphName(gid)
        ctx.new_path()
        glyph_set[glyph_name].draw(CairoPen(glyph_set, ctx, x0 + pen * scale, baseline, per_unit * scale))
        ctx.fill()
        pen += round(advance * per_unit)
    surface.flush()
    stride = surface.get_stride()
    data = bytes(surface.get_data())
    with open(os.path.join(out_dir, name + ".a8"), "wb") as f:
        for y in range(height):
            f.write(data[y * stride:y * stride + width])
    if os.environ.get("GLYPH_RUN_PNG"):
        surface.write_to_png(os.path.join(out_dir, name + ".png"))
    print(name, pen, ascent)


def main():
    cache = {}
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, font_file, scale, width, height, x0, text = line.split("\t", 6)
            render(cache, name, font_file, float(scale), int(width), int(height), float(x0), text, sys.argv[2])


if __name__ == "__main__":
    main()
