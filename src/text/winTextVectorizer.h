// Glyph outlines through the GDI subset: unhinted outlines of glyph indices,
// y downwards, fitted into the glyph's ABC box. All outline work of the
// process shares one screen DC under one lock.
#pragma once

#include "platform/win32/winFonts.h"
#include "text/ovTextVectorizer.h"

class TWinVectorizer : public TVectorizer {
 public:
  TRef<TTextElementEx> CreateTextElement(const TFontParams& font, StringView text, int32_t start,
                                         int32_t count) override;
  bool GetGlyphOutlines(const TGlyphID& glyph, TPath& path) override;
  void GetOutlineMetrics(TOutlineMetrics& metrics, const TFontParams& font) override;
  bool GetFontKind(const TFontParams& font) override;
};

// Splits a font spec ("<name>:<style words>") into name and style.
void ParseFontSpec(StringView spec, String& name, uint8_t& style);
// Reads the outline of a glyph index of the DC's font into path (emptied
// first); an empty path for a glyph without outline.
void ReadGlyphPath(TPath& path, win32::HDC dc, uint32_t glyphIndex);
