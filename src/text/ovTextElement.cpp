#include "text/ovTextElement.h"

#include <algorithm>

#include "foundation/ovException.h"

TTextElement::TTextElement(const TFontParams& font, int32_t flags) : Flags(flags), Font(font) {}

void TTextElement::Dispose() {
  ResetWidthCaches();
  TRefObject::Dispose();
}

void TTextElement::ResetWidthCaches() {
  StartWidths.clear();
  EndWidths.clear();
}

int32_t TTextElement::GetWidth() {
  TTextExtent e;
  GetExtent(e);
  return e.Advance;
}

int32_t TTextElement::GetCachedWidth(int32_t start, int32_t count) {
  if (count == 0) return 0;
  if (start <= 0 && count == Length) return GetWidth();
  if (StartWidths.empty() && Length > 0) {
    StartWidths.assign(static_cast<size_t>(Length), -1);
    EndWidths.assign(static_cast<size_t>(Length), -1);
  }
  count = std::min(count, Length - start);
  OV_ASSERT(count > 0 && !StartWidths.empty() && start >= 0, u"GetCachedWidth");
  const size_t k = static_cast<size_t>(count - 1);
  const bool atStart = start == 0;
  const bool atEnd = start + count == Length;
  // A width of 0 is never served from a cache.
  if (atStart && StartWidths[k] >= 1) return StartWidths[k];
  if (atEnd && EndWidths[k] >= 1) return EndWidths[k];
  int32_t w = GetRangeWidth(start, count);
  if (atStart)
    StartWidths[k] = w;
  else if (atEnd)
    EndWidths[k] = w;
  return w;
}

int32_t TTextElement::FindBreak(int32_t start, int32_t maxWidth, const TPrevBreakFunc& prevBreak) {
  if (Length <= 0) return 0;
  start = start < 0 ? 0 : std::min(start, Length - 1);
  int32_t n = Length - start;
  if (start == 0 && GetWidth() <= maxWidth) return n;
  while (n > 0 && GetCachedWidth(start, n) > maxWidth) n = prevBreak ? prevBreak(*this, n, false) : 0;
  return std::max(n, 0);
}

void TTextElement::GetLineRect(TRect& r, TPoint origin) {
  TFontMetrics m;
  GetFontMetrics(m);
  r.Top = origin.Y;
  r.Bottom = origin.Y + m.Height;
  TTextExtent e;
  GetExtent(e);
  if (Font.ColorFlag != 0 && (Font.Style & (fsUnderline | fsStrikeOut)) == 0) {
    r.Left = origin.X + e.LeftBearing;
    r.Right = r.Left + e.InkWidth;
  } else {
    r.Left = std::min(origin.X + e.LeftBearing, origin.X);
    r.Right = std::max(origin.X + e.LeftBearing + e.InkWidth, origin.X + e.LeftBearing + e.InkWidth + e.RightBearing);
  }
  r.Right += 1;
  if (Font.Style & fsUnderline)
    r.Bottom = std::max(r.Bottom, origin.Y + m.Ascent - GetUnderlinePosition() + GetUnderlineSize());
}

void TTextElement::GetBounds(TRect& r, TPoint origin) {
  TFontMetrics m;
  GetFontMetrics(m);
  r.Left = origin.X;
  r.Top = origin.Y;
  r.Right = origin.X + GetWidth();
  r.Bottom = origin.Y + m.Height;
}
