#include "imaging/ovBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/ovLargeBlocks.h"
#include "foundation/ovNumeric.h"
#include "imaging/ovPixelFormat.h"

namespace {

template <typename T>
std::span<uint8_t> AsByteSpan(std::span<T> s) {
  return std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), s.size_bytes());
}

}  // namespace

// ---- Sizes

namespace {

[[noreturn]] void ThrowTooLarge(int64_t width, int64_t height) {
  throw EBitmapTooLarge(FromASCII("Bitmap too large: " + FormatInt(width) + " x " + FormatInt(height) +
                                  " pixels"));
}

}  // namespace

void CheckBitmapSize(int64_t width, int64_t height) {
  if (width < 1 || height < 1 || BitmapSizeAllowed(width, height)) return;
  ThrowTooLarge(width, height);
}

// ---- Classes

bool InheritsFrom(TBitmapClass cls, TBitmapClass ancestor) {
  for (; cls; cls = cls->Parent)
    if (cls == ancestor) return true;
  return false;
}

// ---- TBitmap

bool TBitmap::DoProgress(float progress) { return OnProgress ? OnProgress(progress) : true; }

TRef<TBitmap> TBitmap::ConvertTo(TPixelFormat* pixelFormat, TBitmapClass bitmapClass,
                                 const TProgressEvent& progress) {
  TBitmapFactory factory = BitmapFactoryHook();
  if (!factory) return nullptr;
  return factory(width_, height_, pixelFormat ? pixelFormat : pixelFormat_, bitmapClass, this,
                 progress ? progress : OnProgress);
}

TRef<TBitmap> TBitmap::Clone() { return ConvertTo(pixelFormat_, GetClass()); }

bool TBitmap::Matches(TPixelFormat* pixelFormat, TBitmapClass bitmapClass) const {
  if (pixelFormat && pixelFormat != pixelFormat_) return false;
  if (bitmapClass && !InheritsFrom(GetClass(), bitmapClass)) return false;
  return true;
}

String TBitmap::ClassText(const char16_t* text) const { return FromUTF8(ClassName()) + text; }

// ---- TDirectBitmap

TDirectBitmap::TDirectBitmap(int32_t width, int32_t height, TPixelFormat* pixelFormat) {
  OV_ASSERT(width >= 1 && height >= 1 && pixelFormat != nullptr, String());
  CheckBitmapSize(width, height);
  Allocate(width, height, pixelFormat);
}

TDirectBitmap::TDirectBitmap(int32_t width, int32_t height, TPixelFormat* pixelFormat, TStrip strip) {
  OV_ASSERT(width >= 1 && height >= 1 && pixelFormat != nullptr, String());
  const int64_t maxPixels = std::min(strip.MaxPixels, MaxBitmapPixels);
  if (height > MaxBitmapSide || int64_t{width} * height > maxPixels) ThrowTooLarge(width, height);
  Allocate(width, height, pixelFormat);
}

TDirectBitmap::TDirectBitmap(int32_t width, int32_t height, TPixelFormat* pixelFormat, TUncleared) {
  OV_ASSERT(width >= 1 && height >= 1 && pixelFormat != nullptr, String());
  CheckBitmapSize(width, height);
  Allocate(width, height, pixelFormat, false);
}

void TDirectBitmap::Allocate(int32_t width, int32_t height, TPixelFormat* pixelFormat, bool clear) {
  SetBitmapData(width, height, pixelFormat);
  rowBytes_ = width * pixelFormat->BytesPerPixel;
  // Rows start at multiples of 4 bytes, so that every typed view is aligned.
  const size_t stride = (static_cast<size_t>(rowBytes_) + 3) & ~size_t{3};
  block_ = AllocLargeBlock(stride * static_cast<size_t>(height), clear);
  if (!block_) throw std::bad_alloc();
  rows_ = std::make_unique<uint8_t*[]>(static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = static_cast<uint8_t*>(block_) + stride * y;
    rows_[static_cast<size_t>(y)] = row;
    if (!clear && stride > static_cast<size_t>(rowBytes_))
      std::memset(row + rowBytes_, 0, stride - static_cast<size_t>(rowBytes_));
  }
}

bool TDirectBitmap::WidenToOpaque32(TPixelFormat* format) {
  if (PixelFormat() != pfR8G8B8 || (format != pfA8R8G8B8 && format != pfA8r8g8b8)) return false;
  const int32_t w = Width(), h = Height();
  const size_t oldStride = (static_cast<size_t>(rowBytes_) + 3) & ~size_t{3};
  const size_t newStride = static_cast<size_t>(w) * 4;
  void* grown = GrowLargeBlock(block_, oldStride * static_cast<size_t>(h), newStride * static_cast<size_t>(h));
  if (!grown) return false;
  block_ = grown;
  uint8_t* bytes = static_cast<uint8_t*>(block_);
  // From the last pixel back: a 32-bit pixel never starts before the
  // 24-bit one it comes from, so nothing is overwritten before it is read.
  for (int32_t y = h - 1; y >= 0; --y) {
    const uint8_t* src = bytes + oldStride * static_cast<size_t>(y);
    uint8_t* dst = bytes + newStride * static_cast<size_t>(y);
    for (int32_t x = w - 1; x >= 0; --x) {
      const uint8_t b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
      dst[4 * x] = b;
      dst[4 * x + 1] = g;
      dst[4 * x + 2] = r;
      dst[4 * x + 3] = 255;
    }
    rows_[static_cast<size_t>(y)] = dst;
  }
  rowBytes_ = w * 4;
  SetBitmapData(w, h, format);
  return true;
}

TDirectBitmap::~TDirectBitmap() {
  const size_t stride = (static_cast<size_t>(rowBytes_) + 3) & ~size_t{3};
  FreeLargeBlock(block_, stride * static_cast<size_t>(Height()));
}

uint16_t* TDirectBitmap::Pixels16(int32_t y) const {
  OV_ASSERT(BytesPerPixel() == 2, String());
  return reinterpret_cast<uint16_t*>(Pixels8(y));
}

TFColor* TDirectBitmap::Pixels24(int32_t y) const {
  OV_ASSERT(BytesPerPixel() == 3, String());
  return reinterpret_cast<TFColor*>(Pixels8(y));
}

TFColorA* TDirectBitmap::Pixels32(int32_t y) const {
  OV_ASSERT(BytesPerPixel() == 4, String());
  return reinterpret_cast<TFColorA*>(Pixels8(y));
}

uint8_t* DirectBitmapPixelAddress(const TDirectBitmap& bitmap, int32_t x, int32_t y) {
  return bitmap.Pixels8(y) + static_cast<size_t>(x) * static_cast<size_t>(bitmap.BytesPerPixel());
}

int32_t TDirectBitmap::GetPixels(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  OV_ASSERT(x >= 0 && x < Width() && y >= 0 && y < Height(), ClassText(u".GetPixels (X,Y) out of Bitmap.Size"));
  OV_ASSERT(pos >= 0, ClassText(u".GetPixels - Offset out of Bounds"));
  const int32_t n = std::min(count, Width() - x);
  if (n < 1) return 0;
  const int64_t bytes = int64_t{n} * BytesPerPixel();
  OV_ASSERT(static_cast<int64_t>(buffer.size()) - pos >= bytes,
            ClassText(u".GetPixels - Not Enought Pixel Buffer Space"));
  std::memmove(buffer.data() + pos, DirectBitmapPixelAddress(*this, x, y), static_cast<size_t>(bytes));
  return static_cast<int32_t>(bytes);
}

void TDirectBitmap::CopyTyped(const char16_t* name, int32_t bytes, std::span<uint8_t> buffer, int32_t pos,
                              int32_t x, int32_t y, int32_t count) {
  OV_ASSERT(BytesPerPixel() == bytes, String());
  OV_ASSERT(x >= 0 && y >= 0 && count >= 0 && int64_t{x} + count <= Width() && y < Height(),
            ClassText((String(name) + u" out of Bitmap.Size").c_str()));
  // pos and the buffer are counted in pixels of this width.
  OV_ASSERT(pos >= 0 && int64_t{pos} + count <= static_cast<int64_t>(buffer.size()) / bytes,
            ClassText((String(name) + u" - Out of Pixel Buffer Bounds").c_str()));
  std::memmove(buffer.data() + static_cast<size_t>(pos) * bytes, DirectBitmapPixelAddress(*this, x, y),
               static_cast<size_t>(count) * bytes);
}

void TDirectBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  CopyTyped(u".GetPixels8", 1, buffer, pos, x, y, count);
}

void TDirectBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  CopyTyped(u".GetPixels16", 2, AsByteSpan(buffer), pos, x, y, count);
}

void TDirectBitmap::GetPixels24(std::span<TFColor> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  CopyTyped(u".GetPixels24", 3, AsByteSpan(buffer), pos, x, y, count);
}

void TDirectBitmap::GetPixels32(std::span<uint32_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  CopyTyped(u".GetPixels32", 4, AsByteSpan(buffer), pos, x, y, count);
}

void TDirectBitmap::CopyRect(const TRect& rect, TBitmap* source, TPoint sourcePos) {
  if (!source) return;
  int32_t x = rect.Left, y = rect.Top;
  int32_t w = static_cast<int32_t>(std::clamp<int64_t>(int64_t{rect.Right} - rect.Left, INT32_MIN, INT32_MAX));
  int32_t h = static_cast<int32_t>(std::clamp<int64_t>(int64_t{rect.Bottom} - rect.Top, INT32_MIN, INT32_MAX));
  int32_t px = sourcePos.X, py = sourcePos.Y;
  if (!ClipBlitRects(x, y, w, h, px, py, Size(), source->Size())) return;
  const int32_t bpp = BytesPerPixel();
  if (source->PixelFormat() == PixelFormat() && bpp >= 1 && bpp <= 4) {
    for (int32_t i = 0; i < h; ++i) {
      uint8_t* row = Pixels8(y + i);
      switch (bpp) {
        case 1: source->GetPixels8(std::span<uint8_t>(row, Width()), x, px, py + i, w); break;
        case 2:
          source->GetPixels16(std::span<uint16_t>(reinterpret_cast<uint16_t*>(row), Width()), x, px, py + i, w);
          break;
        case 3:
          source->GetPixels24(std::span<TFColor>(reinterpret_cast<TFColor*>(row), Width()), x, px, py + i, w);
          break;
        default:
          source->GetPixels32(std::span<uint32_t>(reinterpret_cast<uint32_t*>(row), Width()), x, px, py + i, w);
          break;
      }
    }
    return;
  }
  TPixelConverter* converter = PixelConverterHook(PixelFormat(), source->PixelFormat());
  std::vector<uint8_t> temp(static_cast<size_t>(w) * static_cast<size_t>(source->BytesPerPixel()));
  for (int32_t i = 0; i < h; ++i) {
    source->GetPixels(temp, 0, px, py + i, w);
    uint8_t* row = Pixels8(y + i);
    switch (bpp) {
      case 2:
        converter->ConvertTo16(std::span<uint16_t>(reinterpret_cast<uint16_t*>(row), Width()), temp, x, 0, w);
        break;
      case 3:
        converter->ConvertTo24(std::span<TFColor>(reinterpret_cast<TFColor*>(row), Width()), temp, x, 0, w);
        break;
      case 4:
        converter->ConvertTo32(std::span<uint32_t>(reinterpret_cast<uint32_t*>(row), Width()), temp, x, 0, w);
        break;
      default:
        // Byte rows: for pixels wider than 4 bytes the index is in bytes.
        converter->ConvertTo8(std::span<uint8_t>(row, RowBytes()), temp, x * bpp, 0, w);
        break;
    }
  }
}

void TDirectBitmap::CopyFrom(TBitmap* source) { CopyRect(TRect{0, 0, Width(), Height()}, source, TPoint{0, 0}); }

// ---- Helpers

bool ClipBlitRects(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& px, int32_t& py, TSize sizeA,
                   TSize sizeB) {
  // 64-bit so that no sum of two 32-bit values can wrap.
  int64_t X = x, Y = y, W = w, H = h, PX = px, PY = py;
  if (X >= sizeA.Width || Y >= sizeA.Height || X + W <= 0 || Y + H <= 0) return false;
  {
    const int64_t nx = std::max<int64_t>(X, 0), ny = std::max<int64_t>(Y, 0);
    const int64_t right = std::min<int64_t>(X + W, sizeA.Width), bottom = std::min<int64_t>(Y + H, sizeA.Height);
    PX += nx - X;
    PY += ny - Y;
    X = nx;
    Y = ny;
    W = right - nx;
    H = bottom - ny;
  }
  if (PX >= sizeB.Width || PY >= sizeB.Height || PX + W <= 0 || PY + H <= 0) return false;
  {
    const int64_t npx = std::max<int64_t>(PX, 0), npy = std::max<int64_t>(PY, 0);
    const int64_t right = std::min<int64_t>(PX + W, sizeB.Width),
                  bottom = std::min<int64_t>(PY + H, sizeB.Height);
    X += npx - PX;
    Y += npy - PY;
    PX = npx;
    PY = npy;
    W = right - npx;
    H = bottom - npy;
  }
  // Every value now lies inside one of the two bitmaps.
  x = static_cast<int32_t>(X);
  y = static_cast<int32_t>(Y);
  w = static_cast<int32_t>(std::max<int64_t>(W, 0));
  h = static_cast<int32_t>(std::max<int64_t>(H, 0));
  px = static_cast<int32_t>(PX);
  py = static_cast<int32_t>(PY);
  return W > 0 && H > 0;
}

void FillBitmapRect(TDirectBitmap& bitmap, const TRect& rect, uint32_t color) {
  const int32_t left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
  const int32_t right = std::min(rect.Right, bitmap.Width()), bottom = std::min(rect.Bottom, bitmap.Height());
  if (right <= left || bottom <= top) return;
  const uint32_t b = color & 0xFF, g = (color >> 8) & 0xFF, r = (color >> 16) & 0xFF;
  uint8_t pixel[4];
  const int32_t bpp = bitmap.BytesPerPixel();
  switch (bpp) {
    case 1: pixel[0] = static_cast<uint8_t>((b + g + r) / 3); break;
    case 2: {
      const uint32_t v = bitmap.PixelFormat()->Name.View() == "B5G6R5"
                             ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                             : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
      pixel[0] = static_cast<uint8_t>(v);
      pixel[1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case 3:
      pixel[0] = static_cast<uint8_t>(b);
      pixel[1] = static_cast<uint8_t>(g);
      pixel[2] = static_cast<uint8_t>(r);
      break;
    case 4:
      pixel[0] = static_cast<uint8_t>(b);
      pixel[1] = static_cast<uint8_t>(g);
      pixel[2] = static_cast<uint8_t>(r);
      pixel[3] = static_cast<uint8_t>(color >> 24);
      break;
    default: return;
  }
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* p = DirectBitmapPixelAddress(bitmap, left, y);
    if (bpp == 4) {
      // A copy of constant size is a plain store; a library call per pixel
      // was most of the time of clearing a large canvas.
      for (int32_t x = left; x < right; ++x, p += 4) std::memcpy(p, pixel, 4);
    } else {
      for (int32_t x = left; x < right; ++x, p += bpp) std::memcpy(p, pixel, static_cast<size_t>(bpp));
    }
  }
}

// ---- Providers

TRef<TBitmap> DefaultBitmapFactory(int32_t width, int32_t height, TPixelFormat* pixelFormat,
                                   TBitmapClass bitmapClass, TBitmap* source, const TProgressEvent& progress) {
  if (!bitmapClass || !InheritsFrom(BitmapClassOf<TDirectBitmap>(), bitmapClass)) return nullptr;
  auto bitmap = MakeRef<TDirectBitmap>(width, height, pixelFormat);
  bitmap->OnProgress = progress;
  if (source) bitmap->CopyFrom(source);
  return bitmap;
}

TBitmapFactory& BitmapFactoryHook() {
  static TBitmapFactory hook = DefaultBitmapFactory;
  return hook;
}
