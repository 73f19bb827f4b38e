#include "forms/ovDrawSurface.h"

#include <cmath>

#include "foundation/ovNumeric.h"

namespace {

// A run of pixels on one axis with its coverage in 1/256.
struct TBand {
  int32_t Start, End, Coverage;
};

// The bands of one axis of a fractional rectangle: a partial first and last
// pixel and a fully covered run between; at most three. Answers the count
// (0 when nothing is covered or the edges are beyond the int range).
int32_t AxisBands(float a, float b, TBand bands[3]) {
  const int32_t i0 = FloorToInt32(a);
  const int32_t i1 = FloorToInt32(std::ceil(double(b)));
  const int32_t fb = FloorToInt32(b);
  if (i0 == kIntIndefinite32 || i1 == kIntIndefinite32 || fb == kIntIndefinite32 || i0 == INT32_MIN ||
      i0 >= i1)
    return 0;
  const int32_t c0 = RoundHalfEven32(256 - (double(a) - i0) * 256);
  int32_t i1End = i1;
  int32_t c1 = RoundHalfEven32((double(b) - fb) * 256);
  if (c1 == 0) {
    // A whole edge covers its last pixel fully; an edge a hair past a pixel
    // boundary rounds to no coverage, so that pixel is left out rather than
    // filled in full.
    c1 = 256;
    if (double(b) != fb) --i1End;
  }
  if (i0 >= i1End) return 0;
  if (i1End - i0 == 1) {
    const int32_t c = c1 + c0 - 256;
    if (c <= 0) return 0;
    bands[0] = {i0, i1End, c};
    return 1;
  }
  int32_t n = 0;
  int32_t innerStart = i0, innerEnd = i1End;
  if (c0 < 256) {
    bands[n++] = {i0, i0 + 1, c0};
    innerStart = i0 + 1;
  }
  const bool partialEnd = c1 < 256;
  if (partialEnd) innerEnd = i1End - 1;
  if (innerStart < innerEnd) bands[n++] = {innerStart, innerEnd, 256};
  if (partialEnd) bands[n++] = {i1End - 1, i1End, c1};
  return n;
}

}  // namespace

uint32_t ScaleAlpha(uint32_t color, int32_t k) {
  if (k >= 256) return color;
  const uint32_t alpha = k <= 0 ? 0 : (color >> 24) * uint32_t(k) / 256;
  return (color & 0x00FFFFFFu) | (alpha << 24);
}

bool TDrawSurface::IntersectsClip(const TRect&) { return true; }

bool TDrawSurface::VisibleTileArea(TRect& rect) { return !IsEmptyRect(rect); }

void TDrawSurface::TileBitmap(const TRect& rect, TImage* bitmap, TPoint anchor) {
  if (bitmap == nullptr || IsEmptyRect(rect)) return;
  // Only the part that can show is walked: a small tile over a huge
  // rectangle would otherwise mean billions of draws.
  TRect area = rect;
  if (!VisibleTileArea(area)) return;
  const int64_t w = bitmap->Width(), h = bitmap->Height();
  if (w <= 0 || h <= 0) return;
  // Floor division: a rectangle left of or above the anchor starts one tile
  // further out, where truncation would leave a gap.
  auto first = [](int64_t edge, int64_t origin, int64_t step) {
    const int64_t d = edge - origin;
    const int64_t q = d >= 0 ? d / step : -((-d + step - 1) / step);
    return origin + q * step;
  };
  for (int64_t y = first(area.Top, anchor.Y, h); y < area.Bottom; y += h)
    for (int64_t x = first(area.Left, anchor.X, w); x < area.Right; x += w)
      // A tile starting below the int range only shows pixels the rectangle
      // cannot reach at such coordinates; it is left out rather than wrapped.
      if (x >= INT32_MIN && y >= INT32_MIN)
        DrawBitmap(bitmap, rect, static_cast<int32_t>(x), static_cast<int32_t>(y));
}

void TDrawSurface::FillRectF(const TFloatRect& rect, uint32_t color) {
  TBand cols[3], rows[3];
  const int32_t nc = AxisBands(rect.Left, rect.Right, cols);
  const int32_t nr = AxisBands(rect.Top, rect.Bottom, rows);
  for (int32_t r = 0; r < nr; ++r)
    for (int32_t c = 0; c < nc; ++c)
      FillRect({cols[c].Start, rows[r].Start, cols[c].End, rows[r].End},
               ScaleAlpha(ScaleAlpha(color, cols[c].Coverage), rows[r].Coverage));
}
