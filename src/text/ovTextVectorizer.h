// Glyph outlines for vector text: the abstract service that lays a text out
// and hands out each glyph's outline as a path, and the process-wide hook
// that makes the platform's service.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFontParams.h"
#include "foundation/ovString.h"
#include "imaging/ovRasterizerTypes.h"
#include "text/ovTextElementEx.h"

// Pixels of a font at the screen's DPI.
struct TOutlineMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
  float UnderlinePosition = 0;
  float UnderlineSize = 0;
  float StrikeoutPosition = 0;
  float StrikeoutSize = 0;
};

class TVectorizer : public TRefObject {
 public:
  // The whole of text laid out in font; start and count are not used.
  virtual TRef<TTextElementEx> CreateTextElement(const TFontParams& font, StringView text, int32_t start,
                                                 int32_t count) = 0;
  // The outline of one glyph in pixels, origin at the pen position on the
  // baseline, y downwards.
  virtual bool GetGlyphOutlines(const TGlyphID& glyph, TPath& path) = 0;
  virtual void GetOutlineMetrics(TOutlineMetrics& metrics, const TFontParams& font) = 0;
  // True when the font has outlines.
  virtual bool GetFontKind(const TFontParams& font) = 0;
};

// Makes a new vectoriser owned by the caller. The default answers nil; the
// platform module installs its maker at start-up (a function-local hook, so
// the order of start-up does not matter).
using TVectorizerHook = std::function<TRef<TVectorizer>()>;
TVectorizerHook& VectorizerHook();
