#include "imaging/SysBitmapUtils.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// Progress reports before each row of work, k x step for the k-th.
class TRowProgress {
 public:
  TRowProgress(TBitmap& bitmap, double rows) : bitmap_(bitmap), step_(rows > 0 ? 1.0 / rows : 0.0) {}
  // False when the handler asks to stop.
  bool Next() { return bitmap_.DoProgress(static_cast<float>(step_ * static_cast<double>(k_++))); }
  void Done() { bitmap_.DoProgress(1.0f); }

 private:
  TBitmap& bitmap_;
  double step_;
  int64_t k_ = 0;
};

// ---- Mip levels

template <int Bpp>
class TMipBuilder {
 public:
  TMipBuilder(TSysBitmap& source, TSysBitmap& target) : s_(source), t_(target) {}

  void Run() {
    const int32_t tw = t_.Width(), th = t_.Height();
    const int32_t a = std::min(tw, s_.Width() / 2), b = std::min(th, s_.Height() / 2);
    if (tw <= 0 || th <= 0) {
      TRowProgress(s_, 1).Done();
      return;
    }
    TRowProgress progress(s_, static_cast<double>(th) + b);
    // The interior reads three rows without clamping.
    for (int32_t y = 1; y < b; ++y) {
      if (!progress.Next()) return;
      const uint8_t* r0 = s_.ScanLine(2 * y - 1);
      const uint8_t* r1 = s_.ScanLine(2 * y);
      const uint8_t* r2 = s_.ScanLine(2 * y + 1);
      uint8_t* out = t_.ScanLine(y);
      for (int32_t x = 1; x < a; ++x) {
        const int32_t c = 2 * x * Bpp;
        for (int k = 0; k < Bpp; ++k) {
          const int32_t l = c - Bpp + k, m = c + k, r = c + Bpp + k;
          const int32_t sum = r0[l] + 2 * r0[m] + r0[r] + 2 * (r1[l] + 2 * r1[m] + r1[r]) + r2[l] + 2 * r2[m] + r2[r];
          out[x * Bpp + k] = static_cast<uint8_t>(sum >> 4);
        }
      }
    }
    // The first row, then the first column.
    for (int32_t x = 0; x < a; ++x) Clamped(x, 0);
    if (!progress.Next()) return;
    for (int32_t y = 1; y < b; ++y) Clamped(0, y);
    // The columns past the even part of the source.
    for (int32_t y = 0; y < b; ++y) {
      if (!progress.Next()) return;
      for (int32_t x = a; x < tw; ++x) Clamped(x, y);
    }
    // The rows past it.
    for (int32_t y = b; y < th; ++y) {
      if (!progress.Next()) return;
      for (int32_t x = 0; x < tw; ++x) Clamped(x, y);
    }
    progress.Done();
  }

 private:
  void Clamped(int32_t x, int32_t y) {
    const int32_t sw = s_.Width(), sh = s_.Height();
    static constexpr int kWeight[3] = {1, 2, 1};
    int32_t sum[Bpp] = {};
    for (int dy = -1; dy <= 1; ++dy) {
      const int64_t sy = std::clamp<int64_t>(2 * int64_t{y} + dy, 0, sh - 1);
      const uint8_t* row = s_.ScanLine(static_cast<int32_t>(sy));
      for (int dx = -1; dx <= 1; ++dx) {
        const int64_t sx = std::clamp<int64_t>(2 * int64_t{x} + dx, 0, sw - 1);
        const int w = kWeight[dy + 1] * kWeight[dx + 1];
        for (int k = 0; k < Bpp; ++k) sum[k] += w * row[sx * Bpp + k];
      }
    }
    uint8_t* out = t_.ScanLine(y) + static_cast<int64_t>(x) * Bpp;
    for (int k = 0; k < Bpp; ++k) out[k] = static_cast<uint8_t>(sum[k] >> 4);
  }

  TSysBitmap& s_;
  TSysBitmap& t_;
};

template <int Bpp>
void BuildMipLevel(TSysBitmap& source, TSysBitmap& target) {
  OV_ASSERT(source.BytesPerPixel() == Bpp && target.BytesPerPixel() == Bpp, String());
  OV_ASSERT(source.Width() > 0 && source.Height() > 0, String());
  TMipBuilder<Bpp>(source, target).Run();
}

// ---- Turns

template <int Bpp>
void SwapPixel(uint8_t* a, uint8_t* b) {
  uint8_t t[Bpp];
  std::memcpy(t, a, Bpp);
  std::memcpy(a, b, Bpp);
  std::memcpy(b, t, Bpp);
}

template <int Bpp>
void Rotate180(TSysBitmap& bitmap) {
  OV_ASSERT(bitmap.BytesPerPixel() == Bpp, String());
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  TRowProgress progress(bitmap, h / 2.0);
  for (int32_t i = 0, j = h - 1; i <= j; ++i, --j) {
    if (!progress.Next()) return;
    uint8_t* top = bitmap.ScanLine(i);
    uint8_t* bottom = bitmap.ScanLine(j);
    // The middle row of an odd height swaps its halves only.
    const int32_t count = i < j ? w : w / 2;
    for (int32_t x = 0; x < count; ++x)
      SwapPixel<Bpp>(top + static_cast<int64_t>(x) * Bpp, bottom + static_cast<int64_t>(w - 1 - x) * Bpp);
  }
  progress.Done();
}

template <int Bpp>
void RotateQuarter(TSysBitmap& source, TSysBitmap& target, bool clockwise) {
  OV_ASSERT(source.BytesPerPixel() == Bpp && target.BytesPerPixel() == Bpp, String());
  OV_ASSERT(target.Width() == source.Height() && target.Height() == source.Width(), String());
  const int32_t w = source.Width(), h = source.Height();
  TRowProgress progress(source, h);
  for (int32_t i = 0; i < h; ++i) {
    if (!progress.Next()) return;
    // Clockwise: the bottom source row becomes the first target column.
    const uint8_t* row = source.ScanLine(clockwise ? h - 1 - i : i);
    for (int32_t k = 0; k < w; ++k)
      std::memcpy(target.ScanLine(clockwise ? k : w - 1 - k) + static_cast<int64_t>(i) * Bpp,
                  row + static_cast<int64_t>(k) * Bpp, Bpp);
  }
  progress.Done();
}

// ---- Greying

void Gray(TSysBitmap* bitmap, bool disabled) {
  if (bitmap == nullptr || bitmap->BytesPerPixel() != 4) return;
  for (int32_t y = 0; y < bitmap->Height(); ++y) {
    TFColorA* p = bitmap->Rows32(y);
    for (int32_t x = 0; x < bitmap->Width(); ++x, ++p) {
      const auto v = static_cast<uint8_t>((p->R + p->B + p->G) / 3);
      p->B = p->G = p->R = v;
      if (disabled) p->A = static_cast<uint8_t>(p->A >> 2);
    }
  }
}

// ---- Blending

struct TBlendEntry {
  uint8_t A;   // result alpha
  uint8_t W;   // destination weight
  uint32_t R;  // 2^20 / A, rounded
};

// Indexed by destination alpha x 256 + source alpha. Made once, on first
// use, by the thread-safe initialisation of a local static.
const std::array<TBlendEntry, 65536>& BlendTable() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<TBlendEntry, 65536>>();
    for (uint32_t i = 0; i < 256; ++i)
      for (uint32_t j = 0; j < 256; ++j) {
        TBlendEntry& e = (*t)[i * 256 + j];
        const uint32_t a = 255 - ((255 - i) * (255 - j)) / 255;
        e.A = static_cast<uint8_t>(a);
        e.W = static_cast<uint8_t>(((255 - j) * i) / 255);
        // 2^20 / a is never a half, so rounding needs no tie rule; 4112
        // (a = 255) is kept as 4113.
        e.R = a == 0 ? 0 : (1048576 + a / 2) / a;
        if (e.R == 4112) e.R = 4113;
      }
    return t;
  }();
  return *table;
}

void BlendRow(TFColorA* d, const TFColorA* s, int32_t count, const std::array<TBlendEntry, 65536>& table) {
  for (int32_t k = 0; k < count; ++k, ++d, ++s) {
    const uint32_t sa = s->A;
    if (sa == 0) continue;
    if (sa == 255 || d->A == 0) {
      *d = *s;
      continue;
    }
    const TBlendEntry& e = table[static_cast<size_t>(d->A) * 256 + sa];
    d->B = static_cast<uint8_t>(((d->B * e.W + s->B * sa) * e.R) >> 20);
    d->G = static_cast<uint8_t>(((d->G * e.W + s->G * sa) * e.R) >> 20);
    d->R = static_cast<uint8_t>(((d->R * e.W + s->R * sa) * e.R) >> 20);
    d->A = e.A;
  }
}

}  // namespace

void BuildMipLevel24(TSysBitmap& source, TSysBitmap& target) { BuildMipLevel<3>(source, target); }
void BuildMipLevel32(TSysBitmap& source, TSysBitmap& target) { BuildMipLevel<4>(source, target); }

void BuildMipLevel32Converted(TBitmap& source, TSysBitmap& target) {
  const int32_t sw = source.Width(), sh = source.Height();
  const int32_t tw = target.Width(), th = target.Height();
  OV_ASSERT(sw > 0 && sh > 0 && tw == (sw + 1) / 2 && th == (sh + 1) / 2 && target.BytesPerPixel() == 4, String());
  constexpr int32_t kBandRows = 32;
  TPixelFormat* format = target.PixelFormat();
  for (int32_t y0 = 0; y0 < th; y0 += kBandRows) {
    const int32_t y1 = std::min(th, y0 + kBandRows);
    // Target row y reads source rows 2y - 1 to 2y + 1. A band after the
    // first starts one row early, from an even source row, and drops that
    // row (its filter met the band's edge); the last band reads to the
    // source's end, so it clamps there as the whole picture does.
    const int32_t first = y0 > 0 ? y0 - 1 : 0;
    const int32_t from = 2 * first, to = y1 == th ? sh : 2 * y1;
    TRef<TSysBitmap> band = CreateSysBitmap(sw, to - from, format);
    TRef<TSysBitmap> out = CreateSysBitmap(tw, y1 - first, format);
    OV_ASSERT(band && out, String());
    band->CopyRect(TRect{0, 0, sw, to - from}, &source, TPoint{0, from});
    BuildMipLevel<4>(*band, *out);
    target.CopyRect(TRect{0, y0, tw, y1}, out.Get(), TPoint{0, y0 - first});
  }
}

void Rotate180Bitmap24(TSysBitmap& bitmap) { Rotate180<3>(bitmap); }
void Rotate180Bitmap32(TSysBitmap& bitmap) { Rotate180<4>(bitmap); }

void RotateClockwise24(TSysBitmap& source, TSysBitmap& target) { RotateQuarter<3>(source, target, true); }
void RotateClockwise32(TSysBitmap& source, TSysBitmap& target) { RotateQuarter<4>(source, target, true); }
void RotateCounterClockwise24(TSysBitmap& source, TSysBitmap& target) { RotateQuarter<3>(source, target, false); }
void RotateCounterClockwise32(TSysBitmap& source, TSysBitmap& target) { RotateQuarter<4>(source, target, false); }

bool IsBitmapOpaque(TSysBitmap* bitmap) {
  if (bitmap == nullptr) return false;
  if (!bitmap->PixelFormat()->HasAlpha) return true;
  // Alpha is read as the fourth byte: another width would read past rows.
  OV_ASSERT(bitmap->BytesPerPixel() == 4, String());
  for (int32_t y = 0; y < bitmap->Height(); ++y) {
    const TFColorA* p = reinterpret_cast<const TFColorA*>(bitmap->ScanLine(y));
    for (int32_t x = 0; x < bitmap->Width(); ++x)
      if (p[x].A != 255) return false;
  }
  return true;
}

void AlphaFromBrightness(TSysBitmap& bitmap) {
  OV_ASSERT(bitmap.PixelFormat() == pfA8R8G8B8, String());
  constexpr int64_t kCube = 255 * 255 * 255;
  TRowProgress progress(bitmap, bitmap.Height());
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    if (!progress.Next()) return;
    TFColorA* p = bitmap.Rows32(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x, ++p) {
      const int32_t b = p->B, g = p->G, r = p->R;
      p->A = static_cast<uint8_t>(std::max({b, g, r}));
      const int32_t d1 = std::abs(b - g), d2 = std::abs(g - r);
      if (d1 + d2 == 0) {
        p->B = p->G = p->R = 255;
        continue;
      }
      const int64_t v = int64_t{255 - std::abs(r - b)} * (255 - d1) * (255 - d2);
      p->B = static_cast<uint8_t>(b + v * (255 - b) / kCube);
      p->G = static_cast<uint8_t>(g + v * (255 - g) / kCube);
      p->R = static_cast<uint8_t>(r + v * (255 - r) / kCube);
    }
  }
  progress.Done();
}

void SetBitmapAlpha(TSysBitmap& bitmap, const TRect& rect, uint8_t alpha) {
  OV_ASSERT(bitmap.BytesPerPixel() == 4, String());
  const int32_t left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
  const int32_t right = std::min(rect.Right, bitmap.Width()), bottom = std::min(rect.Bottom, bitmap.Height());
  if (right <= left || bottom <= top) return;
  TRowProgress progress(bitmap, bottom - top);
  for (int32_t y = top; y < bottom; ++y) {
    if (!progress.Next()) return;
    TFColorA* p = bitmap.Rows32(y);
    for (int32_t x = left; x < right; ++x) p[x].A = alpha;
  }
  progress.Done();
}

void GrayBitmap(TSysBitmap* bitmap) { Gray(bitmap, false); }
void DisabledBitmap(TSysBitmap* bitmap) { Gray(bitmap, true); }

void TilePatternRect(TSysBitmap& target, TSysBitmap& pattern, const TRect& targetRect, const TRect& patternRect,
                     const TRect& clipRect) {
  OV_ASSERT(target.BytesPerPixel() == 4 && pattern.BytesPerPixel() == 4, String());
  const int64_t tw = int64_t{patternRect.Right} - patternRect.Left;
  const int64_t th = int64_t{patternRect.Bottom} - patternRect.Top;
  if (tw <= 0 || th <= 0) return;
  TRect work = targetRect;
  if (!IntersectRect(work, clipRect)) return;
  // The tile phase keeps tiles anchored at the target's corner.
  int64_t phaseX = (int64_t{targetRect.Left} - work.Left) % tw;
  int64_t phaseY = (int64_t{targetRect.Top} - work.Top) % th;
  if (phaseX < 0) phaseX += tw;
  if (phaseY < 0) phaseY += th;
  for (int64_t ty = work.Top + phaseY - th; ty < work.Bottom; ty += th) {
    for (int64_t tx = work.Left + phaseX - tw; tx < work.Right; tx += tw) {
      const int64_t left = std::max<int64_t>(tx, work.Left), top = std::max<int64_t>(ty, work.Top);
      const int64_t right = std::min<int64_t>(tx + tw, work.Right), bottom = std::min<int64_t>(ty + th, work.Bottom);
      if (right <= left || bottom <= top) continue;
      const TRect piece{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                        static_cast<int32_t>(bottom)};
      target.CopyRect(piece, &pattern,
                      TPoint{static_cast<int32_t>(patternRect.Left + left - tx),
                             static_cast<int32_t>(patternRect.Top + top - ty)});
    }
  }
}

bool BlendBitmapRows(TSysBitmap& dest, int32_t x, int32_t y, int32_t width, int32_t height, TSysBitmap& source,
                     int32_t sourceX, int32_t sourceY) {
  // Other widths would read and write past the rows.
  OV_ASSERT(dest.BytesPerPixel() == 4 && source.BytesPerPixel() == 4, String());
  const auto& table = BlendTable();
  if (!ClipBlitRects(sourceX, sourceY, width, height, x, y, source.Size(), dest.Size())) return false;
  for (int32_t i = 0; i < height; ++i)
    BlendRow(dest.Rows32(y + i) + x, source.Rows32(sourceY + i) + sourceX, width, table);
  return true;
}
