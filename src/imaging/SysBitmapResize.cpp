#include "imaging/SysBitmapResize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"

TResizeTap ResizeTap(int64_t i, int64_t destCount, int64_t sourceCount, int32_t sourceStart, int32_t limit) {
  // i x (sw - 1) / (dw - 1), multiplied first so that the last pixel lands
  // exactly on the last source pixel.
  const double u = destCount > 1 ? static_cast<double>(i) * (static_cast<double>(sourceCount) - 1) / (static_cast<double>(destCount) - 1) : 0;
  const double whole = std::trunc(u);
  const int64_t index = static_cast<int64_t>(std::clamp(whole, -4.0e18, 4.0e18)) + sourceStart;
  TResizeTap tap;
  tap.Index0 = static_cast<int32_t>(std::clamp<int64_t>(index, 0, limit));
  tap.Index1 = static_cast<int32_t>(std::clamp<int64_t>(int64_t{tap.Index0} + 1, 0, limit));
  // An empty span counts backwards; its weights stay inside one pixel.
  tap.Weight = std::clamp(RoundHalfEven32((u - whole) * 65536 - 0.5), 0, 65535);
  return tap;
}

uint32_t LoadPixel32(const uint8_t* row, int32_t x) {
  uint32_t v;
  std::memcpy(&v, row + 4 * static_cast<ptrdiff_t>(x), 4);
  return v;
}

void StorePixel32(uint8_t* row, int32_t x, uint32_t v) { std::memcpy(row + 4 * static_cast<ptrdiff_t>(x), &v, 4); }

uint32_t LerpPixel32(uint32_t p, uint32_t q, int32_t w) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int32_t a = static_cast<int32_t>((p >> shift) & 0xFF), b = static_cast<int32_t>((q >> shift) & 0xFF);
    out |= static_cast<uint32_t>(a + (b - a) * w / 65536) << shift;
  }
  return out;
}

void BitmapResize(TSysBitmap& dest, TSysBitmap& source, const TRect& destRect, const TRect& sourceRect,
                  uint32_t color) {
  OV_ASSERT(dest.PixelFormat() == pfA8R8G8B8 && source.PixelFormat() == pfA8R8G8B8, u"");
  const int64_t dw = int64_t{destRect.Right} - destRect.Left, dh = int64_t{destRect.Bottom} - destRect.Top;
  if (dw < 1 || dh < 1) return;
  const int32_t limitX = std::min(source.Width(), sourceRect.Right) - 1;
  const int32_t limitY = std::min(source.Height(), sourceRect.Bottom) - 1;
  if (limitX < 0 || limitY < 0) return;
  const int64_t sw = int64_t{sourceRect.Right} - sourceRect.Left, sh = int64_t{sourceRect.Bottom} - sourceRect.Top;

  const int64_t c0 = std::max<int64_t>(0, -int64_t{destRect.Left});
  const int64_t c1 = std::min<int64_t>(dw - 1, int64_t{dest.Width()} - destRect.Left - 1);
  const int64_t r0 = std::max<int64_t>(0, -int64_t{destRect.Top});
  const int64_t r1 = std::min<int64_t>(dh - 1, int64_t{dest.Height()} - destRect.Top - 1);
  if (c1 < c0 || r1 < r0) return;

  std::vector<TResizeTap> columns(static_cast<size_t>(c1 - c0 + 1));
  for (int64_t c = c0; c <= c1; ++c)
    columns[static_cast<size_t>(c - c0)] = ResizeTap(c, dw, sw, sourceRect.Left, limitX);

  for (int64_t r = r0; r <= r1; ++r) {
    const TResizeTap row = ResizeTap(r, dh, sh, sourceRect.Top, limitY);
    const uint8_t* top = source.ScanLine(row.Index0);
    const uint8_t* bottom = source.ScanLine(row.Index1);
    uint8_t* out = dest.ScanLine(static_cast<int32_t>(destRect.Top + r));
    for (int64_t c = c0; c <= c1; ++c) {
      const TResizeTap& col = columns[static_cast<size_t>(c - c0)];
      const uint32_t a = LerpPixel32(LoadPixel32(top, col.Index0), LoadPixel32(top, col.Index1), col.Weight);
      const uint32_t b = LerpPixel32(LoadPixel32(bottom, col.Index0), LoadPixel32(bottom, col.Index1), col.Weight);
      const uint32_t result = LerpPixel32(a, b, row.Weight);
      StorePixel32(out, static_cast<int32_t>(destRect.Left + c), (result >> 24) != 0 ? result : color);
    }
  }
}
