/*
 * Draws 24-bit and 32-bit sources into a 24-bit target with bilinear sampling, one grid cell at a
 * time. PrepareSource picks a method for each cell kind from the source format and the opacity,
 * and each method is one instance of DrawCell. DrawCell walks the cell in 16.16 steps, takes a
 * colour from Sample and passes it to WritePixel. Border instances check every pixel, while inner
 * ones check the whole cell once and fall back to the careful loop if it fails. Since the opacity
 * also decides the choice of method, a change to it needs a new Prepare.
 */
#include "imaging/SysBilinearDrawer.h"

#include <algorithm>

#include "foundation/ovException.h"

namespace {

// How a sampled pixel is written.
enum class TWrite { Copy24, Border24, Blend24, Border32, Blend32, Copy32 };

// Channels in the byte order of the bitmap, each 0 to 255; A is 255 when the source has no alpha.
struct TSample {
  int32_t B, G, R, A;
};

// d + floor(w x (s - d) / 256).
inline uint8_t Mix(uint8_t d, int32_t s, int32_t w) { return static_cast<uint8_t>(d + ((w * (s - d)) >> 8)); }

// Writes one sample over the three bytes at d. DrawCell passes o between 1 and 255. The copy modes
// ignore both o and alpha, and the Mode is a template argument so that the choice costs nothing
// per pixel.
template <TWrite Mode>
inline void WritePixel(uint8_t* d, const TSample& s, int32_t o) {
  if constexpr (Mode == TWrite::Copy24 || Mode == TWrite::Copy32) {
    d[0] = static_cast<uint8_t>(s.B);
    d[1] = static_cast<uint8_t>(s.G);
    d[2] = static_cast<uint8_t>(s.R);
  } else if constexpr (Mode == TWrite::Border24) {
    // Full opacity is copied because the division by 256 would fall short: s 200 over d 0 with o
    // 255 would give 199.
    if (o >= 255) {
      d[0] = static_cast<uint8_t>(s.B);
      d[1] = static_cast<uint8_t>(s.G);
      d[2] = static_cast<uint8_t>(s.R);
    } else {
      // Truncating toward zero, unlike the inner blend.
      d[0] = static_cast<uint8_t>(d[0] + o * (s.B - d[0]) / 256);
      d[1] = static_cast<uint8_t>(d[1] + o * (s.G - d[1]) / 256);
      d[2] = static_cast<uint8_t>(d[2] + o * (s.R - d[2]) / 256);
    }
  } else if constexpr (Mode == TWrite::Blend24) {
    // Mix rounds down: d 10, s 9 and o 128 give 9, where the border form keeps 10.
    d[0] = Mix(d[0], s.B, o);
    d[1] = Mix(d[1], s.G, o);
    d[2] = Mix(d[2], s.R, o);
  } else {
    int32_t w;
    // Alpha and opacity become one weight. Opaque pixels at full opacity are copied, as a weight
    // of 255 would not quite reach the source colour.
    if (o >= 255) {
      if (s.A == 255) {
        d[0] = static_cast<uint8_t>(s.B);
        d[1] = static_cast<uint8_t>(s.G);
        d[2] = static_cast<uint8_t>(s.R);
        return;
      }
      w = s.A;
    } else {
      // Opacity 128 with alpha 128 gives weight 64, so s 200 over d 0 becomes 50. An alpha of 255
      // takes o unchanged, as the product would lose a little.
      w = s.A == 255 ? o : (o * s.A) >> 8;
    }
    d[0] = Mix(d[0], s.B, w);
    d[1] = Mix(d[1], s.G, w);
    d[2] = Mix(d[2], s.R, w);
  }
}

// The bilinear sample at 16.16 position (x, y) from the neighbourhood whose
// top-left pixel is (x0, y0) and bottom-right (x1, y1).
template <int N>
inline TSample Sample(const TScanLines& rows, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int64_t x, int64_t y) {
  // The mask gives the distance above the floor for negative positions too: -0.25 is -16384 and
  // yields 49152, matching x >> 16 of -1.
  const int32_t fx = static_cast<int32_t>(x & 0xFFFF), fy = static_cast<int32_t>(y & 0xFFFF);
  // Unsigned because 65535 x 65535 does not fit a signed 32-bit integer.
  const int32_t w11 = static_cast<int32_t>((static_cast<uint32_t>(fx) * static_cast<uint32_t>(fy)) >> 16);
  // Deriving the others from w11 makes the four weights sum to exactly 65536, so a uniform area
  // keeps its value. With both fractions at one half, each weight is 16384.
  const int32_t w10 = fx - w11, w01 = fy - w11, w00 = 65536 - fx - fy + w11;
  const uint8_t* r0 = rows[static_cast<size_t>(y0)];
  const uint8_t* r1 = rows[static_cast<size_t>(y1)];
  const uint8_t* p00 = r0 + N * x0;
  const uint8_t* p10 = r0 + N * x1;
  const uint8_t* p01 = r1 + N * x0;
  const uint8_t* p11 = r1 + N * x1;
  auto channel = [&](int c) { return (p00[c] * w00 + p10[c] * w10 + p01[c] * w01 + p11[c] * w11) >> 16; };
  TSample s{channel(0), channel(1), channel(2), 255};
  if constexpr (N == 4) s.A = channel(3);
  return s;
}

// True when every sample position of the cell has its whole 2 x 2
// neighbourhood inside a w x h source. Positions are affine in the pixel
// indices, so the four corner pixels bound them all.
bool CellInside(const TMarker& m, TFixedPoint stepX, TFixedPoint stepY, int32_t w, int32_t h) {
  const int64_t cw = m.Rect.Right - m.Rect.Left - 1, ch = m.Rect.Bottom - m.Rect.Top - 1;
  // The limit itself is excluded, so the neighbour at x0 + 1 stays at w - 1 or below. For width
  // 100, position 98.9 reads columns 98 and 99.
  const int64_t limitX = int64_t{w - 1} << 16, limitY = int64_t{h - 1} << 16;
  for (int i = 0; i < 4; ++i) {
    const int64_t a = (i & 1) ? cw : 0, b = (i & 2) ? ch : 0;
    const int64_t x = m.SourceFixed.X + a * stepX.X + b * stepY.X;
    const int64_t y = m.SourceFixed.Y + a * stepX.Y + b * stepY.Y;
    if (x < 0 || x >= limitX || y < 0 || y >= limitY) return false;
  }
  return true;
}

// Checked selects per-pixel bounds tests, N is the source's bytes per pixel, and the target always
// advances by 3 bytes.
template <int N, bool Checked, TWrite Mode>
void DrawCell(TAffineDrawer& drawer, const TMarker& m, TSysBitmap& target) {
  const TSysBitmap* source = static_cast<TImageDrawer&>(drawer).Source();
  const int32_t opacity = std::min(drawer.Opacity, 255);
  // No weight writes nothing (a negative one would push bytes out of
  // range).
  if (source == nullptr || opacity <= 0) return;
  OV_ASSERT(target.BytesPerPixel() == 3, u"");
  const int32_t w = source->Width(), h = source->Height();
  const TFixedPoint stepX = drawer.StepX(), stepY = drawer.StepY();
  if constexpr (!Checked) {
    // Positions that rounding carried past the source's last inner pixel
    // go the careful way, with the same writing.
    if (!CellInside(m, stepX, stepY, w, h)) return DrawCell<N, true, Mode>(drawer, m, target);
  }
  const TScanLines& rows = source->ScanLines();
  // One pixel right adds stepX and one row down adds stepY, each to both coordinates, since a
  // rotated transform moves through the source diagonally. The sums are 64-bit so that repeated
  // steps do not overflow.
  int64_t rowX = m.SourceFixed.X, rowY = m.SourceFixed.Y;
  for (int32_t ty = m.Rect.Top; ty < m.Rect.Bottom; ++ty, rowX += stepY.X, rowY += stepY.Y) {
    uint8_t* d = target.ScanLine(ty) + 3 * m.Rect.Left;
    int64_t x = rowX, y = rowY;
    for (int32_t tx = m.Rect.Left; tx < m.Rect.Right; ++tx, x += stepX.X, y += stepX.Y, d += 3) {
      TSample s;
      if constexpr (Checked) {
        // Rounding to the nearest pixel keeps positions from -0.5 up to, but not including, w -
        // 0.5, which is the source's area. With width 4, 3.4 is drawn and 3.5 is not. The continue
        // still runs the loop's step, so d stays in line with tx.
        const int64_t rx = (x + 32768) >> 16, ry = (y + 32768) >> 16;
        if (rx < 0 || rx >= w || ry < 0 || ry >= h) continue;
        // Both neighbours clamped: half a pixel beyond the first row or
        // column repeats it, like the last one.
        const int64_t ix = x >> 16, iy = y >> 16;
        const auto x0 = static_cast<int32_t>(std::clamp<int64_t>(ix, 0, w - 1));
        const auto x1 = static_cast<int32_t>(std::clamp<int64_t>(ix + 1, 0, w - 1));
        const auto y0 = static_cast<int32_t>(std::clamp<int64_t>(iy, 0, h - 1));
        const auto y1 = static_cast<int32_t>(std::clamp<int64_t>(iy + 1, 0, h - 1));
        s = Sample<N>(rows, x0, x1, y0, y1, x, y);
        if constexpr (Mode == TWrite::Border32) {
          // A shortcut: weight 0 would leave the target bytes as they are.
          if (s.A == 0) continue;
        }
      } else {
        // Needs no clamping because CellInside has already bounded every position of the cell.
        const auto x0 = static_cast<int32_t>(x >> 16), y0 = static_cast<int32_t>(y >> 16);
        s = Sample<N>(rows, x0, x0 + 1, y0, y0 + 1, x, y);
      }
      WritePixel<Mode>(d, s, opacity);
    }
  }
}

}  // namespace

void TBilinearDrawer::BorderCell24(TAffineDrawer& drawer, const TMarker& marker, TSysBitmap& target) {
  DrawCell<3, true, TWrite::Border24>(drawer, marker, target);
}

// Chosen only at full opacity, since Copy24 does not look at the opacity.
void TBilinearDrawer::InnerCopyCell24(TAffineDrawer& drawer, const TMarker& marker, TSysBitmap& target) {
  DrawCell<3, false, TWrite::Copy24>(drawer, marker, target);
}

void TBilinearDrawer::InnerBlendCell24(TAffineDrawer& drawer, const TMarker& marker, TSysBitmap& target) {
  DrawCell<3, false, TWrite::Blend24>(drawer, marker, target);
}

void TBilinearDrawer::BorderCell32(TAffineDrawer& drawer, const TMarker& marker, TSysBitmap& target) {
  DrawCell<4, true, TWrite::Border32>(drawer, marker, target);
}

void TBilinearDrawer::InnerBlendCell32(TAffineDrawer& drawer, const TMarker& marker, TSysBitmap& target) {
  DrawCell<4, false, TWrite::Blend32>(drawer, marker, target);
}

void TBilinearDrawer::InnerCopyCell32(TAffineDrawer& drawer, const TMarker& marker, TSysBitmap& target) {
  DrawCell<4, false, TWrite::Copy32>(drawer, marker, target);
}

// Runs from SetSource and again in each Prepare, so the methods follow the current opacity.
bool TBilinearDrawer::PrepareSource() {
  TSysBitmap* source = Source();
  if (source == nullptr || source->Width() < 1 || source->Height() < 1) return false;
  const int32_t w = source->Width(), h = source->Height();
  SourceRect = {0, 0, w, h};
  // Positions up to w - 1 have a right-hand neighbour to blend with. A source one pixel wide or
  // high makes this rectangle empty, and all its cells then take the border method.
  InnerRect = {0, 0, w - 1, h - 1};
  CoreRect = {0, 0, 0, 0};
  const bool opaque = Opacity >= 255;
  if (source->PixelFormat() == pfR8G8B8) {
    DrawCell1 = BorderCell24;
    if (opaque) {
      // Inner cells end up as kind 3 here, but both kinds share one method, so the result is the
      // same.
      CoreRect = InnerRect;
      DrawCell2 = DrawCell3 = InnerCopyCell24;
    } else {
      DrawCell2 = DrawCell3 = InnerBlendCell24;
    }
  } else if (source->PixelFormat() == pfA8R8G8B8) {
    DrawCell1 = BorderCell32;
    // CoreRect stays empty for this format, so inner cells remain kind 2 and are blended by their
    // alpha even at full opacity.
    DrawCell2 = InnerBlendCell32;
    DrawCell3 = opaque ? InnerCopyCell32 : InnerBlendCell32;
  } else {
    // SetSource admits only the two formats handled above.
    OV_FAIL(u"");
  }
  return true;
}
