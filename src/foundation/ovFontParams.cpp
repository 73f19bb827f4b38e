/*
 * Fills, compares and selectively copies font records. AssignFontParams reports whether anything
 * changed, using SameColorPair for the colours, which SameFontParams leaves out.
 */
#include "foundation/ovFontParams.h"

TFontParams MakeFontParams(const String& name, float size, uint8_t style, TFColor color, TFColor color2,
                           uint8_t colorFlag) {
  TFontParams p;
  p.Name = name;
  p.Size = size;
  p.Style = style;
  p.Color = color;
  p.Color2 = color2;
  p.ColorFlag = colorFlag;
  return p;
}

bool AssignFontParams(TFontParams& dest, const TFontParams& src, uint32_t mask) {
  bool changed = false;
  if ((mask & fpName) && dest.Name != src.Name) {
    dest.Name = src.Name;
    changed = true;
  }
  // Written as a negated equality so that a NaN size counts as different and is copied.
  if ((mask & fpSize) && !(dest.Size == src.Size)) {
    dest.Size = src.Size;
    changed = true;
  }
  if ((mask & fpStyle) && dest.Style != src.Style) {
    dest.Style = src.Style;
    changed = true;
  }
  // When both flags are equal and non-zero, a difference in Color2 alone is not copied and dest
  // keeps its own.
  if ((mask & fpColors) && !SameColorPair(dest, src)) {
    dest.Color = src.Color;
    dest.Color2 = src.Color2;
    dest.ColorFlag = src.ColorFlag;
    changed = true;
  }
  return changed;
}

bool SameFontParams(const TFontParams& a, const TFontParams& b) {
  return a.Name == b.Name && a.Size == b.Size && a.Style == b.Style;
}

bool SameColorPair(const TFontParams& a, const TFontParams& b) {
  return a.ColorFlag == b.ColorFlag && SameRGBRec(a.Color, b.Color) &&
         (a.ColorFlag != 0 || SameRGBRec(a.Color2, b.Color2));
}

// Keeps the two low bits: bold with underline, 5, gives 1.
int32_t FontStyleIndex(uint8_t style) { return style & 3; }

TFontItem::TFontItem(const TFontParams& font, uint8_t pitchBit) : Font(font), PitchBit(pitchBit) {}
