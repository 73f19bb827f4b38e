#include "forms/SysDevDrawer.h"

#include <algorithm>
#include <cstring>

#include "foundation/ovBitmapLimits.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/ovPixelFormat.h"

namespace {

// The alpha twin of a 24-bit buffer format: same byte order, alpha added.
TPixelFormat* AlphaTwin(TPixelFormat* format) {
  if (format == pfR8G8B8) return pfA8R8G8B8;
  if (format == pfB8G8R8) return pfA8B8G8R8;
  OV_FAIL(u"Usupported Pixel Format");
}

// Picture edge to the nearest integer; the integer indefinite (NaN or out of
// range) leaves the picture out.
bool RoundEdge(double v, int32_t& out) {
  out = RoundHalfEven32(v);
  return out != kIntIndefinite32;
}

// One 3-byte destination pixel toward s by a / 256.
inline void Blend3(uint8_t* d, const uint8_t* s, int32_t a) {
  for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(d[i] + a * (s[i] - d[i]) / 256);
}

}  // namespace

TBlendTables::TBlendTables(const uint8_t color[3], int32_t a) {
  OV_ASSERT(a >= 0 && a <= 256, String());
  // The colour and alpha are fixed for a whole fill, so every possible
  // result per channel is worked out once and a pixel is three look-ups.
  for (int ch = 0; ch < 3; ++ch)
    for (int c = 0; c < 256; ++c) Table[ch][c] = static_cast<uint8_t>(c + a * (color[ch] - c) / 256);
}

void BlendRow24(uint8_t* row, int32_t count, const TBlendTables& tables) {
  OV_ASSERT(count >= 0, String());
  const uint8_t* t0 = tables.Table[0];
  const uint8_t* t1 = tables.Table[1];
  const uint8_t* t2 = tables.Table[2];
  for (int32_t x = 0; x < count; ++x, row += 3) {
    row[0] = t0[row[0]];
    row[1] = t1[row[1]];
    row[2] = t2[row[2]];
  }
}

void TSysDevDrawer::SetTarget(win32::HWND target, const TRect& rect) {
  const TPoint oldOrigin = origin_;
  const int32_t oldWidth = width_, oldHeight = height_;
  TDevDrawer::SetTarget(target, rect);
  if (oldOrigin.X == origin_.X && oldOrigin.Y == origin_.Y && oldWidth == width_ && oldHeight == height_) return;
  buffer_.Reset();
  if (width_ < 1 || height_ < 1) return;
  TRef<TSysBitmap> buffer = CreateBuffer(width_, height_);
  OV_ASSERT(buffer && (buffer->PixelFormat() == pfR8G8B8 || buffer->PixelFormat() == pfB8G8R8),
            u"Usupported Pixel Format");
  buffer_ = std::move(buffer);
}

void TSysDevDrawer::FillOpaque(const TRect& rect, uint32_t color) {
  TRect r = rect;
  if (!IntersectRect(r, TRect{0, 0, buffer_->Width(), buffer_->Height()})) return;
  // One row of the pattern, then a plain copy per row: the 3-byte period
  // keeps a per-pixel loop from reaching memset's speed.
  uint8_t s[3] = {static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color >> 16)};
  if (buffer_->PixelFormat() == pfB8G8R8) std::swap(s[0], s[2]);
  const size_t bytes = size_t(r.Right - r.Left) * 3;
  uint8_t* first = buffer_->ScanLine(r.Top) + size_t(r.Left) * 3;
  for (size_t i = 0; i < bytes; i += 3) {
    first[i] = s[0];
    first[i + 1] = s[1];
    first[i + 2] = s[2];
  }
  for (int32_t y = r.Top + 1; y < r.Bottom; ++y) std::memcpy(buffer_->ScanLine(y) + size_t(r.Left) * 3, first, bytes);
}

void TSysDevDrawer::FillRect(const TRect& rect, uint32_t color) {
  if (!buffer_) return;
  const uint32_t alpha = color >> 24;
  if (alpha == 255) {
    FillOpaque(rect, color);
    return;
  }
  // Translucent fills are defined on "R8G8B8" only; the Windows drawer never
  // makes the other order.
  if (alpha == 0 || buffer_->PixelFormat() != pfR8G8B8) return;
  TRect r = rect;
  if (!IntersectRect(r, TRect{0, 0, buffer_->Width(), buffer_->Height()})) return;
  const uint8_t s[3] = {static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                        static_cast<uint8_t>(color >> 16)};
  const TBlendTables tables(s, static_cast<int32_t>(alpha));
  for (int32_t y = r.Top; y < r.Bottom; ++y)
    BlendRow24(buffer_->ScanLine(y) + size_t(r.Left) * 3, r.Right - r.Left, tables);
}

void TSysDevDrawer::DrawBitmap(TImage* picture, const TRect& clip, TImagePlacement& placement) {
  if (!buffer_ || picture == nullptr) return;
  int32_t x0, y0;
  if (!RoundEdge(placement.Origin.X, x0) || !RoundEdge(placement.Origin.Y, y0)) return;
  int32_t w = picture->Width(), h = picture->Height();
  const bool scaled = placement.Kind != 0;
  if (scaled) {
    if (!RoundEdge(double(w) * placement.AxisX.X, w) || !RoundEdge(double(h) * placement.AxisY.Y, h)) return;
    if (w == 0 || h == 0) return;
  }
  // A negative axis only moves the origin: the picture is drawn unmirrored.
  int64_t left = x0, top = y0;
  if (w < 0) { left += w; w = -w; }
  if (h < 0) { top += h; h = -h; }
  if (w <= 0 || h <= 0) return;
  const int64_t right = left + w, bottom = top + h;
  // Destination in buffer coordinates; 64-bit until clipped so that pictures
  // near the int range cannot wrap around.
  const TRect bounds{0, 0, buffer_->Width(), buffer_->Height()};
  TRect d{static_cast<int32_t>(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX)),
          static_cast<int32_t>(std::clamp<int64_t>(top, INT32_MIN, INT32_MAX)),
          static_cast<int32_t>(std::clamp<int64_t>(right, INT32_MIN, INT32_MAX)),
          static_cast<int32_t>(std::clamp<int64_t>(bottom, INT32_MIN, INT32_MAX))};
  if (!IntersectRect(d, clip) || !IntersectRect(d, dirtyRect_) || !IntersectRect(d, bounds)) return;
  const TPoint srcPos{static_cast<int32_t>(d.Left - left), static_cast<int32_t>(d.Top - top)};

  TPixelFormat* format = buffer_->PixelFormat();
  if (picture->PixelFormat() != nullptr && picture->PixelFormat()->HasAlpha) format = AlphaTwin(format);

  TSysBitmap* source = nullptr;
  if (scaled) {
    auto* tag = dynamic_cast<TSysImageTag*>(placement.Cache.Get());
    if (tag == nullptr) {
      placement.Cache = MakeRef<TSysImageTag>();
      tag = static_cast<TSysImageTag*>(placement.Cache.Get());
    }
    if (tag->Source != picture || !tag->Scaled || tag->Scaled->Width() != w || tag->Scaled->Height() != h ||
        tag->Scaled->PixelFormat() != format) {
      tag->Source = nullptr;
      tag->Scaled.Reset();
      // A zoom beyond the bitmap limits leaves this picture out of the pass
      // instead of ending the whole paint.
      if (!BitmapSizeAllowed(w, h)) {
        GetCurrentLog()->Write(u"TSysDevDrawer: scaled picture over the bitmap limits skipped");
        return;
      }
      TBitmap* full = picture->Store()->GetBitmap(0, format, nullptr);
      TRef<TSysBitmap> copy = CreateSysBitmap(w, h, format);
      if (full == nullptr || !copy || !BilinearScaleBitmap(copy.Get(), full)) return;
      tag->Source = picture;
      tag->Scaled = std::move(copy);
    }
    source = tag->Scaled.Get();
  } else {
    source = dynamic_cast<TSysBitmap*>(picture->Store()->GetBitmap(0, format, BitmapClassOf<TSysBitmap>()));
  }
  if (source == nullptr) return;
  OV_ASSERT(srcPos.X >= 0 && srcPos.Y >= 0 && srcPos.X + (d.Right - d.Left) <= source->Width() &&
                srcPos.Y + (d.Bottom - d.Top) <= source->Height(),
            String());

  // Opacity as a factor of 256; NaN, 0 or below draws nothing, 1 and above
  // is opaque.
  const double opacity = placement.Opacity;
  if (!(opacity > 0)) return;
  const int32_t k = opacity >= 1 ? 256 : RoundHalfEven32(opacity * 256);
  if (k <= 0) return;
  const int32_t count = d.Right - d.Left;
  if (format->HasAlpha) {
    for (int32_t y = d.Top; y < d.Bottom; ++y) {
      uint8_t* dst = buffer_->ScanLine(y) + d.Left * 3;
      const uint8_t* src = source->ScanLine(srcPos.Y + y - d.Top) + srcPos.X * 4;
      for (int32_t x = 0; x < count; ++x, dst += 3, src += 4) {
        const int32_t a = k > 255 ? src[3] : src[3] * k / 256;
        if (a == 0) continue;
        if (a == 255) {
          dst[0] = src[0];
          dst[1] = src[1];
          dst[2] = src[2];
        } else {
          Blend3(dst, src, a);
        }
      }
    }
  } else if (k > 255) {
    buffer_->CopyRect(d, source, srcPos);
  } else {
    for (int32_t y = d.Top; y < d.Bottom; ++y) {
      uint8_t* dst = buffer_->ScanLine(y) + d.Left * 3;
      const uint8_t* src = source->ScanLine(srcPos.Y + y - d.Top) + srcPos.X * 3;
      for (int32_t x = 0; x < count; ++x, dst += 3, src += 3) Blend3(dst, src, k);
    }
  }
}

void TSysDevDrawer::Dispose() {
  buffer_.Reset();
  TDevDrawer::Dispose();
}
