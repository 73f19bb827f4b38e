// A text element that also reports its laid-out glyphs.
#pragma once

#include "text/ovTextElement.h"

class TTextElementEx : public TTextElement {
 public:
  using TTextElement::TTextElement;

  virtual int32_t GetGlyphCount() = 0;
  // index is 0-based over the glyphs of all runs in run order.
  virtual void GetGlyphInfo(int32_t index, TGlyphInfo& info) = 0;
};
