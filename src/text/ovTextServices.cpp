#include "text/ovTextServices.h"

TRef<TFontUtils> FontUtils;

void TFontUtils::GetDefaultFont(TFontParams& font) {
  font = MakeFontParams(u"Arial", 9.0f, 0, RGBRec(0, 0, 0), RGBRec(255, 255, 255), 1);
}

int32_t TFontUtils::GetTextWidth(const TFontParams& font, StringView text, int32_t start, int32_t count) {
  int32_t left = 0, right = 0;
  int32_t w = GetTextExtent(font, text, start, count, left, right);
  // The overhangs are not positive; without them the width is the plain advance.
  return w + left + right;
}
