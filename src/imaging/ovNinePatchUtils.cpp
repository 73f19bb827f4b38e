/*
 * Prepares patches and composites them into 32-bit bitmaps cell by cell. Preparation copies the
 * source rectangle, cuts it with NinePatchEdges and flags a centre whose pixels are all equal.
 * Drawing cuts the destination and the patch with the same function, pairs up the nine cells and
 * sends each down one of three paths: a fill for a flagged centre, a pixel-for-pixel blend when
 * the sizes match, or StretchCell. The flag describes the centre that the prepared margins cut
 * out, so margins and flag have to change together.
 */
#include "imaging/ovNinePatchUtils.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/ovException.h"
#include "imaging/SysBitmapResize.h"

namespace {

// An opaque source replaces the target whatever lies there, so the blend arithmetic is skipped.
// The low byte of c is blue: $FF102030 is stored as $30, $20, $10, $FF.
inline void BlendPixel(TFColorA& d, uint32_t c) {
  if ((c >> 24) == 255) {
    d = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16), 255};
  } else {
    BlendColor(d, c);
  }
}

// out[i] := a[i] + trunc((b[i] - a[i]) x w / 65536) over count bytes, w in
// 0..65535. On the magnitudes the product's high half is exactly that
// truncation, which SSE2 computes for eight bytes at once.
void MixRows(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t count, int32_t w) {
  size_t i = 0;
#if defined(__SSE2__)
  // Weights above 32767 turn negative in the signed cast, but only the bit pattern matters,
  // because _mm_mulhi_epu16 reads it as unsigned.
  const __m128i weight = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(w)));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    auto half = [&](__m128i p, __m128i q) {
      // The saturating subtraction leaves the rise in one term and the fall in the other, and at
      // least one of them is 0 in each lane. From 10 to 5 at weight 32768, up is 0 and down is 2,
      // which gives 8.
      const __m128i up = _mm_mulhi_epu16(_mm_subs_epu16(q, p), weight);
      const __m128i down = _mm_mulhi_epu16(_mm_subs_epu16(p, q), weight);
      return _mm_sub_epi16(_mm_add_epi16(p, up), down);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
    // A mix lies between its two inputs and so within 0..255; the saturation of the pack never
    // alters a value.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  // Takes the bytes left over from the blocks of 16, or the whole run without SSE2. Signed
  // division truncates towards zero as the vector path does; a right shift would turn -2.5 into -3
  // and make the two paths differ.
  for (; i < count; ++i) out[i] = static_cast<uint8_t>(a[i] + (b[i] - a[i]) * w / 65536);
}

// One source row resampled to the destination columns, and whether every
// pixel of it is opaque.
struct TResampledRow {
  // -1 marks a buffer that holds no row yet, so the first comparison with a source row fails and
  // the row is resampled.
  int32_t Index = -1;
  bool Opaque = false;
  std::vector<uint32_t> Pixels;
};

// The part vis of destination cell d, sampled from source cell s of the
// patch bitmap. Rows of the source are resampled horizontally once each
// and kept while consecutive destination rows use them, so the work per
// destination pixel is one vertical mix and the blend; between two opaque
// rows the mix is opaque and goes straight into the target.
void StretchCell(const TDirectBitmap& bitmap, const TRect& s, TDirectBitmap& target, const TRect& d,
                 const TRect& vis) {
  const int64_t dw = int64_t{d.Right} - d.Left, dh = int64_t{d.Bottom} - d.Top;
  const int64_t sw = int64_t{s.Right} - s.Left, sh = int64_t{s.Bottom} - s.Top;
  // The last column and row handed to the taps as their limit: the cell's own edge, so that a
  // neighbouring cell does not bleed in, or the bitmap's edge if that comes first.
  const int32_t limitX = std::min(bitmap.Width(), s.Right) - 1, limitY = std::min(bitmap.Height(), s.Bottom) - 1;
  if (limitX < 0 || limitY < 0) return;
  const auto n = static_cast<size_t>(vis.Right - vis.Left);
  std::vector<TResizeTap> columns(n);
  // Positions count from the left edge of the cell and not of vis, so a clipped cell shows the
  // same pixels as a whole one. The taps hold for every row and are computed once.
  for (size_t k = 0; k < n; ++k)
    columns[k] = ResizeTap(int64_t{vis.Left} + static_cast<int64_t>(k) - d.Left, dw, sw, s.Left, limitX);
  TResampledRow rowA, rowB;
  rowA.Pixels.resize(n);
  rowB.Pixels.resize(n);
  std::vector<uint32_t> mixed(n);
  auto resample = [&](int32_t sourceRow, TResampledRow& out) {
    const uint8_t* p = bitmap.Pixels8(sourceRow);
    uint32_t alpha = 0xFF000000u;
    for (size_t k = 0; k < n; ++k) {
      const TResizeTap& c = columns[k];
      const uint32_t v = LerpPixel32(LoadPixel32(p, c.Index0), LoadPixel32(p, c.Index1), c.Weight);
      // The AND over the row keeps all eight alpha bits only if each pixel has alpha 255.
      alpha &= v;
      out.Pixels[k] = v;
    }
    out.Index = sourceRow;
    out.Opaque = alpha == 0xFF000000u;
  };
  for (int32_t y = vis.Top; y < vis.Bottom; ++y) {
    const TResizeTap row = ResizeTap(int64_t{y} - d.Top, dh, sh, s.Top, limitY);
    // Moving down one source row makes the old lower row the new upper one. Going from rows 4 and
    // 5 to 5 and 6, the swap reuses row 5 and only row 6 is resampled. This has to come before the
    // test of rowB, which may hold the outdated row after the swap.
    if (rowA.Index != row.Index0) {
      if (rowB.Index == row.Index0)
        std::swap(rowA, rowB);
      else
        resample(row.Index0, rowA);
    }
    // At weight 0 the second row adds nothing and is not fetched. rowB may then be stale, so the
    // code below reads it only for other weights.
    if (row.Weight != 0 && rowB.Index != row.Index1) resample(row.Index1, rowB);
    TFColorA* out = target.Pixels32(y) + vis.Left;
    const bool opaque = rowA.Opaque && (row.Weight == 0 || rowB.Opaque);
    const auto* a = reinterpret_cast<const uint8_t*>(rowA.Pixels.data());
    if (row.Weight == 0) {
      if (opaque) {
        std::memcpy(out, a, 4 * n);
        continue;
      }
      for (size_t k = 0; k < n; ++k) BlendPixel(out[k], rowA.Pixels[k]);
      continue;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(rowB.Pixels.data());
    if (opaque) {
      MixRows(reinterpret_cast<uint8_t*>(out), a, b, 4 * n, row.Weight);
      continue;
    }
    // Mixed in a separate buffer because the target's pixels are still needed as the background of
    // the blend.
    MixRows(reinterpret_cast<uint8_t*>(mixed.data()), a, b, 4 * n, row.Weight);
    for (size_t k = 0; k < n; ++k) BlendPixel(out[k], mixed[k]);
  }
}

}  // namespace

// For 0..10 with margins 3 and 2, mid is 5 and the edges are 0, 3, 8, 10. With margins 8 and 6,
// mid is 6 and the edges are 0, 6, 6, 10: the centre is empty.
void NinePatchEdges(int32_t lo, int32_t hi, int32_t m1, int32_t m2, int32_t edges[4]) {
  const int64_t a = lo, b = hi, first = std::max(m1, 0), second = std::max(m2, 0);
  // The 64-bit sums cannot overflow for any int32 input. The upper bound max(a, b) keeps the clamp
  // defined for a reversed span, where mid becomes lo.
  const int64_t mid = std::clamp<int64_t>((a + first + b - second) / 2, a, std::max(a, b));
  edges[0] = lo;
  edges[1] = static_cast<int32_t>(std::min(mid, a + first));
  edges[2] = static_cast<int32_t>(std::max(mid, b - second));
  edges[3] = hi;
}

void PrepareDirectTargetRect(T9Patch& patch, TBitmap* source, const TRect& sourceRect, int32_t left,
                             int32_t top, int32_t right, int32_t bottom) {
  // Cleared before anything can fail: after an exception below, the patch has no bitmap and
  // Draw9Patch returns at once. Bounds and Margins keep their old values until the new bitmap is
  // filled.
  patch.Bitmap = nullptr;
  patch.Flags = 0;
  if (source == nullptr) {
    patch.Bounds = {0, 0, 0, 0};
    patch.Margins = {0, 0, 0, 0};
    return;
  }
  // Subtracted in 64 bits, as the distance between two int32 coordinates may not fit in 32; the
  // size check comes before the narrowing.
  const int64_t w64 = int64_t{sourceRect.Right} - sourceRect.Left, h64 = int64_t{sourceRect.Bottom} - sourceRect.Top;
  CheckBitmapSize(w64, h64);
  const auto w = static_cast<int32_t>(w64), h = static_cast<int32_t>(h64);
  TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  bitmap->CopyRect({0, 0, w, h}, source, {sourceRect.Left, sourceRect.Top});
  patch.Bitmap = bitmap;
  patch.Bounds = {0, 0, w, h};
  patch.Margins = {left, top, right, bottom};

  int32_t ex[4], ey[4];
  NinePatchEdges(0, w, left, right, ex);
  NinePatchEdges(0, h, top, bottom, ey);
  // Margins that meet leave no centre pixel to compare, so the flag stays clear.
  if (ex[2] <= ex[1] || ey[2] <= ey[1]) return;
  const uint32_t first = LoadPixel32(bitmap->Pixels8(ey[1]), ex[1]);
  for (int32_t y = ey[1]; y < ey[2]; ++y) {
    const uint8_t* row = bitmap->Pixels8(y);
    // All 32 bits are compared, so a difference in alpha alone also rules out the fill.
    for (int32_t x = ex[1]; x < ex[2]; ++x)
      if (LoadPixel32(row, x) != first) return;
  }
  patch.Flags |= k9PatchSolidCenter;
}

void PrepareDirectTarget(T9Patch& patch, TBitmap* source, int32_t left, int32_t top, int32_t right,
                         int32_t bottom) {
  if (source == nullptr) {
    PrepareDirectTargetRect(patch, nullptr, {0, 0, 0, 0}, 0, 0, 0, 0);
    return;
  }
  PrepareDirectTargetRect(patch, source, {0, 0, source->Width(), source->Height()}, left, top, right, bottom);
}

void ClearDirectTarget(T9Patch& patch) { PrepareDirectTarget(patch, nullptr, 0, 0, 0, 0); }

void FillRectBlend(TDirectBitmap& bitmap, const TRect& rect, uint32_t color) {
  if ((color >> 24) == 0) return;
  TRect r = rect;
  if (!IntersectRect(r, {0, 0, bitmap.Width(), bitmap.Height()})) return;
  if ((color >> 24) == 255) {
    FillBitmapRect(bitmap, r, color);
    return;
  }
  // Alpha is 1 to 254 here, so every pixel depends on what the target holds.
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    TFColorA* row = bitmap.Pixels32(y);
    for (int32_t x = r.Left; x < r.Right; ++x) BlendColor(row[x], color);
  }
}

void Draw9Patch(TDirectBitmap& target, const TRect& dest, const T9Patch& patch) {
  OV_ASSERT(target.PixelFormat() == pfA8R8G8B8, u"");
  if (!patch.Bitmap) return;
  const TDirectBitmap& bitmap = *patch.Bitmap;
  OV_ASSERT(bitmap.PixelFormat() == pfA8R8G8B8, u"");
  const TRect clip{0, 0, target.Width(), target.Height()};
  TRect visible = dest;
  if (!IntersectRect(visible, clip)) return;

  const TRect& m = patch.Margins;
  int32_t dx[4], dy[4], sx[4], sy[4];
  // Cut from the whole of dest, not its visible part, so that clipping does not move the cells.
  // With margins of 10, a 30-pixel patch drawn 100 wide gives 0, 10, 90, 100 against 0, 10, 20,
  // 30: the middle column stretches from 10 to 80.
  NinePatchEdges(dest.Left, dest.Right, m.Left, m.Right, dx);
  NinePatchEdges(dest.Top, dest.Bottom, m.Top, m.Bottom, dy);
  NinePatchEdges(patch.Bounds.Left, patch.Bounds.Right, m.Left, m.Right, sx);
  NinePatchEdges(patch.Bounds.Top, patch.Bounds.Bottom, m.Top, m.Bottom, sy);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const TRect d{dx[c], dy[r], dx[c + 1], dy[r + 1]};
      const TRect s{sx[c], sy[r], sx[c + 1], sy[r + 1]};
      // A cell that is empty on either side is skipped; where only the source cell is empty, the
      // target keeps its pixels there.
      if (d.Right - int64_t{d.Left} < 1 || d.Bottom - int64_t{d.Top} < 1 || s.Right - s.Left < 1 ||
          s.Bottom - s.Top < 1)
        continue;
      TRect vis = d;
      if (!IntersectRect(vis, clip)) continue;
      // One pixel stands for the whole cell, since preparation found them all equal.
      if (c == 1 && r == 1 && (patch.Flags & k9PatchSolidCenter) != 0) {
        FillRectBlend(target, vis, LoadPixel32(bitmap.Pixels8(s.Top), s.Left));
      } else if (d.Right - int64_t{d.Left} != s.Right - s.Left || d.Bottom - int64_t{d.Top} != s.Bottom - s.Top) {
        StretchCell(bitmap, s, target, d, vis);
      } else {
        // Equal sizes need no resampling: each source pixel is blended onto one target pixel.
        int32_t x = s.Left, y = s.Top, w = s.Right - s.Left, h = s.Bottom - s.Top, px = d.Left, py = d.Top;
        if (!ClipBlitRects(x, y, w, h, px, py, bitmap.Size(), target.Size())) continue;
        for (int32_t j = 0; j < h; ++j) {
          const uint8_t* from = bitmap.Pixels8(y + j);
          TFColorA* to = target.Pixels32(py + j) + px;
          for (int32_t i = 0; i < w; ++i) BlendPixel(to[i], LoadPixel32(from, x + i));
        }
      }
    }
  }
}
