"""Writes a vector text stream and a glyph cache stream from a font file,
independently of the player: outlines and metrics come from fontTools.

    vector_text_writer.py FONTFILE FONTKEY TEXTFILE VECTTEXT GLYPHCACHE

TEXTFILE holds the lines (UTF-8, one a line). Every glyph goes under
FONTKEY (a made-up "Family:" key), at the player's outline size: 72 points,
a 96-pixel em. Glyph ids come from the font's character map (no shaping:
the texts are plain Latin without ligatures); each advance is rounded to
whole pixels, as GDI lays text out. Points are in pixels, y downwards, pen
on the baseline; TrueType curves are written as GDI writes them (each
quadratic segment as a control point and an end point, kind 2).

Both streams are little-endian, as the player stores them:
  vector text: LineCount Ascent Descent (int32) UnderlinePosition
    UnderlineSize StrikeoutPosition StrikeoutSize (single), per line a glyph
    count and per glyph X (int32) Size (single) Glyph (uint16) and the font
    key (int32 length, UTF-16 code units);
  glyph cache: GlyphCount (int32), the font key, per glyph Glyph (uint16)
    A B C Ascent Descent (int32) Size (single) PointCount (int32) and per
    point x y (single) kind (int32).
"""
import math
import struct
import sys

from fontTools.pens.basePen import BasePen
from fontTools.pens.boundsPen import BoundsPen
from fontTools.ttLib import TTFont

POINT_SIZE = 72.0
EM_PIXELS = 96.0
MOVE, LINE, QUAD, CUBIC = 0, 1, 2, 3


class PathPen(BasePen):
    """Outline items (x, y, kind) in pixels, y downwards."""

    def __init__(self, glyph_set, k):
        super().__init__(glyph_set)
        self.k = k
        self.items = []

    def _add(self, pt, kind):
        self.items.append((pt[0] * self.k, -pt[1] * self.k, kind))

    def _moveTo(self, pt):
        self._add(pt, MOVE)

    def _lineTo(self, pt):
        self._add(pt, LINE)

    def _qCurveToOne(self, p1, p2):
        self._add(p1, QUAD)
        self._add(p2, QUAD)

    def _curveToOne(self, p1, p2, p3):
        for p in (p1, p2, p3):
            self._add(p, CUBIC)

    def _closePath(self):
        pass


def spec_bytes(key):
    units = key.encode("utf-16-le")
    return struct.pack("<i", len(units) // 2) + units


def main():
    font_file, key, text_file, vect_out, cache_out = sys.argv[1:6]
    with open(text_file, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    font = TTFont(font_file)
    k = EM_PIXELS / font["head"].unitsPerEm
    cmap = font.getBestCmap()
    hmtx = font["hmtx"]
    os2 = font["OS/2"]
    post = font["post"]
    glyph_set = font.getGlyphSet()
    ascent = round(os2.usWinAscent * k)
    descent = round(os2.usWinDescent * k)

    text = struct.pack("<iii", len(lines), ascent, descent)
    text += struct.pack("<ffff", round(post.underlinePosition * k), round(post.underlineThickness * k),
                        round(os2.yStrikeoutPosition * k), round(os2.yStrikeoutSize * k))
    glyphs = {}  # id -> record bytes, in first-use order
    for line in lines:
        ids = [font.getGlyphID(cmap.get(ord(ch), ".notdef")) for ch in line]
        text += struct.pack("<i", len(ids))
        x = 0
        for gid in ids:
            text += struct.pack("<ifH", x, POINT_SIZE, gid) + spec_bytes(key)
            name = font.getGlyphName(gid)
            advance = round(hmtx[name][0] * k)
            x += advance
            if gid in glyphs:
                continue
            pen = PathPen(glyph_set, k)
            glyph_set[name].draw(pen)
            bounds = BoundsPen(glyph_set)
            glyph_set[name].draw(bounds)
            if bounds.bounds is None:
                a, b = 0, 0
            else:
                a = math.floor(bounds.bounds[0] * k)
                b = math.ceil(bounds.bounds[2] * k) - a
            record = struct.pack("<Hiiiiif", gid, a, b, advance - a - b, ascent, descent, POINT_SIZE)
            record += struct.pack("<i", len(pen.items))
            for px, py, kind in pen.items:
                record += struct.pack("<ffi", px, py, kind)
            glyphs[gid] = record
    with open(vect_out, "wb") as f:
        f.write(text)
    with open(cache_out, "wb") as f:
        f.write(struct.pack("<i", len(glyphs)) + spec_bytes(key) + b"".join(glyphs.values()))


if __name__ == "__main__":
    main()
