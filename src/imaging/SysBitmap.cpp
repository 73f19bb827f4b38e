#include "imaging/SysBitmap.h"

#include <algorithm>
#include <cstring>
#include <mutex>

// ---- TSysBitmap

TSysBitmap::TSysBitmap(TSize size, TPixelFormat* pixelFormat, TScanLines scanLines, int32_t pitch) {
  SetData(size, std::move(scanLines), pixelFormat, pitch);
}

void TSysBitmap::SetData(TSize size, TScanLines scanLines, TPixelFormat* pixelFormat, int32_t pitch) {
  OV_ASSERT(size.Width >= 0 && size.Height >= 0 && scanLines.size() == static_cast<size_t>(size.Height),
            String());
  OV_ASSERT(pixelFormat != nullptr, String());
  SetBitmapData(size.Width, size.Height, pixelFormat);
  scanLines_ = std::move(scanLines);
  pitch_ = pitch;
}

uint8_t* TSysBitmap::Rows8(int32_t y) const {
  OV_ASSERT(BytesPerPixel() == 1, String());
  return ScanLine(y);
}

uint16_t* TSysBitmap::Rows16(int32_t y) const {
  OV_ASSERT(BytesPerPixel() == 2, String());
  return reinterpret_cast<uint16_t*>(ScanLine(y));
}

TFColor* TSysBitmap::Rows24(int32_t y) const {
  OV_ASSERT(BytesPerPixel() == 3, String());
  return reinterpret_cast<TFColor*>(ScanLine(y));
}

TFColorA* TSysBitmap::Rows32(int32_t y) const {
  OV_ASSERT(BytesPerPixel() == 4, String());
  return reinterpret_cast<TFColorA*>(ScanLine(y));
}

int32_t TSysBitmap::GetPixels(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  if (x < 0 || x >= Width() || y < 0 || y >= Height() || pos < 0) return 0;
  const int64_t bpp = BytesPerPixel();
  const int64_t room = (static_cast<int64_t>(buffer.size()) - pos) / bpp;
  const int64_t n = std::min({int64_t{count}, int64_t{Width()} - x, room});
  if (n <= 0) return 0;
  std::memmove(buffer.data() + pos, ScanLine(y) + x * bpp, static_cast<size_t>(n * bpp));
  return static_cast<int32_t>(n * bpp);
}

namespace {

template <typename T>
std::span<uint8_t> AsByteSpan(std::span<T> s) {
  return std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), s.size_bytes());
}

// An element index as a byte index; past any buffer when it would overflow.
int32_t BytePos(int32_t pos, int32_t elementSize) {
  return static_cast<int32_t>(std::min<int64_t>(int64_t{pos} * elementSize, INT32_MAX));
}

}  // namespace

void TSysBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  OV_ASSERT(BytesPerPixel() == 1, String());
  GetPixels(buffer, pos, x, y, count);
}

void TSysBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  OV_ASSERT(BytesPerPixel() == 2, String());
  if (pos >= 0) GetPixels(AsByteSpan(buffer), BytePos(pos, 2), x, y, count);
}

void TSysBitmap::GetPixels24(std::span<TFColor> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  OV_ASSERT(BytesPerPixel() == 3, String());
  if (pos >= 0) GetPixels(AsByteSpan(buffer), BytePos(pos, 3), x, y, count);
}

void TSysBitmap::GetPixels32(std::span<uint32_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  OV_ASSERT(BytesPerPixel() == 4, String());
  if (pos >= 0) GetPixels(AsByteSpan(buffer), BytePos(pos, 4), x, y, count);
}

namespace {

bool Overlap(const uint8_t* a, size_t aBytes, const uint8_t* b, size_t bBytes) {
  const auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

void PremultiplyRun(uint8_t* p, int32_t count, int32_t aPremultiply) {
  for (int32_t i = 0; i < count; ++i, p += 4) {
    const uint32_t a = p[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c)
      p[c] = static_cast<uint8_t>(aPremultiply == 255 ? p[c] * a / 255 : (p[c] * a) >> 8);
  }
}

}  // namespace

void TSysBitmap::CopyRect(const TRect& rect, TBitmap* source, TPoint sourcePos, int32_t aPremultiply) {
  OV_ASSERT(aPremultiply == 0 || aPremultiply == 255 || aPremultiply == 256, u"Invalid APremultiply parameter Value");
  if (!source) return;
  int32_t x = rect.Left, y = rect.Top;
  int32_t w = static_cast<int32_t>(std::clamp<int64_t>(int64_t{rect.Right} - rect.Left, INT32_MIN, INT32_MAX));
  int32_t h = static_cast<int32_t>(std::clamp<int64_t>(int64_t{rect.Bottom} - rect.Top, INT32_MIN, INT32_MAX));
  int32_t px = sourcePos.X, py = sourcePos.Y;
  if (!ClipBlitRects(x, y, w, h, px, py, Size(), source->Size())) return;
  if (!PixelFormat()->HasAlpha) aPremultiply = 0;
  // Premultiplication works on B, G, R, A pixels only.
  OV_ASSERT(aPremultiply == 0 || BytesPerPixel() == 4, String());

  const int32_t bpp = BytesPerPixel();
  const int32_t sourceBpp = source->BytesPerPixel();
  const size_t destRun = static_cast<size_t>(w) * static_cast<size_t>(bpp);
  const size_t sourceRun = static_cast<size_t>(w) * static_cast<size_t>(sourceBpp);
  auto* sysSource = dynamic_cast<TSysBitmap*>(source);
  const bool sameFormat = source->PixelFormat() == PixelFormat();
  TPixelConverter* converter = sameFormat ? nullptr : PixelConverterHook(PixelFormat(), source->PixelFormat());
  std::vector<uint8_t> temp;

  const float step = 1.0f / static_cast<float>(h);
  float progress = 0.0f;
  for (int32_t i = 0; i < h; ++i) {
    if (!DoProgress(progress)) break;
    uint8_t* row = ScanLine(y + i);
    const std::span<uint8_t> destRow(row, static_cast<size_t>(RowBytes()));
    if (sameFormat) {
      if (sysSource)
        std::memmove(row + static_cast<size_t>(x) * bpp,
                     sysSource->ScanLine(py + i) + static_cast<size_t>(px) * sourceBpp, destRun);
      else
        source->GetPixels(destRow, x * bpp, px, py + i, w);
    } else {
      std::span<const uint8_t> in;
      const uint8_t* sourceRow = sysSource ? sysSource->ScanLine(py + i) + static_cast<size_t>(px) * sourceBpp : nullptr;
      // Rows read in place unless they share memory with the destination run
      // (a view of the same pixels in another format).
      if (sourceRow && !Overlap(sourceRow, sourceRun, row + static_cast<size_t>(x) * bpp, destRun)) {
        in = std::span<const uint8_t>(sourceRow, sourceRun);
      } else {
        temp.resize(sourceRun);
        if (sourceRow)
          std::memcpy(temp.data(), sourceRow, sourceRun);
        else
          source->GetPixels(temp, 0, px, py + i, w);
        in = temp;
      }
      converter->ConvertTo8(destRow, in, x * bpp, 0, w);
    }
    if (aPremultiply != 0) PremultiplyRun(row + static_cast<size_t>(x) * 4, w, aPremultiply);
    progress += step;
  }
  DoProgress(1.0f);
}

void TSysBitmap::CopyFrom(TBitmap* source) { CopyRect(TRect{0, 0, Width(), Height()}, source, TPoint{0, 0}, 0); }

// ---- TRefBitmap

TRefBitmap::TRefBitmap(TSize size, TPixelFormat* pixelFormat, TScanLines scanLines, int32_t pitch,
                       TRefObject* owner, bool ownsOwner)
    : TSysBitmap(size, pixelFormat, std::move(scanLines), pitch) {
  SetOwner(owner, ownsOwner);
}

void TRefBitmap::SetOwner(TRefObject* owner, bool ownsOwner) {
  owner_ = owner;
  ownsOwner_ = ownsOwner && owner != nullptr;
  if (ownsOwner_) owner_->AddRef();
}

void TRefBitmap::Dispose() {
  if (ownsOwner_) {
    ownsOwner_ = false;
    if (TRefObject* owner = std::exchange(owner_, nullptr)) owner->Release();
  }
  TSysBitmap::Dispose();
}

// ---- TCropBitmap

TCropBitmap::TCropBitmap(const TRect& rect, TSysBitmap* source, bool ownsSource) {
  OV_ASSERT(source != nullptr, ClassText(u".Create - Bitmap not Assigned"));
  const int32_t left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
  const int32_t right = std::min(rect.Right, source->Width()), bottom = std::min(rect.Bottom, source->Height());
  OV_ASSERT(right > left && bottom > top, ClassText(u".Create - Bitmap is Empty"));
  TScanLines rows(static_cast<size_t>(bottom - top));
  const size_t offset = static_cast<size_t>(left) * static_cast<size_t>(source->BytesPerPixel());
  for (int32_t y = top; y < bottom; ++y) rows[static_cast<size_t>(y - top)] = source->ScanLine(y) + offset;
  SetData(TSize{right - left, bottom - top}, std::move(rows), source->PixelFormat(), source->Pitch());
  SetOwner(source, ownsSource);
}

// ---- TSysDirectWrapper

TSysDirectWrapper::TSysDirectWrapper(TDirectBitmap* bitmap, bool ownsBitmap) {
  OV_ASSERT(bitmap != nullptr, ClassText(u".Create - Bitmap not Assigned"));
  OV_ASSERT(bitmap->Width() >= 1 && bitmap->Height() >= 1, ClassText(u".Create - Bitmap is Empty"));
  TScanLines rows(static_cast<size_t>(bitmap->Height()));
  for (int32_t y = 0; y < bitmap->Height(); ++y) rows[static_cast<size_t>(y)] = DirectBitmapPixelAddress(*bitmap, 0, y);
  SetData(bitmap->Size(), std::move(rows), bitmap->PixelFormat(), 0);
  bitmap_ = bitmap;
  ownsBitmap_ = ownsBitmap;
  if (ownsBitmap_) bitmap_->AddRef();
}

void TSysDirectWrapper::Dispose() {
  if (TDirectBitmap* bitmap = std::exchange(bitmap_, nullptr); bitmap && ownsBitmap_) bitmap->Release();
  TSysBitmap::Dispose();
}

// ---- Making bitmaps

int32_t BitmapBytesPerPixel(const TBitmap& bitmap) { return bitmap.BytesPerPixel(); }

TRef<TSysDirectWrapper> CreateSysDirectBitmap(int32_t width, int32_t height, TPixelFormat* pixelFormat) {
  auto bitmap = MakeRef<TDirectBitmap>(width, height, pixelFormat);
  return MakeRef<TSysDirectWrapper>(bitmap.Get(), true);
}

TRef<TSysBitmap> CreateSysBitmap(int32_t width, int32_t height, TPixelFormat* pixelFormat) {
  TBitmapFactory factory = BitmapFactoryHook();
  if (!factory) return nullptr;
  TRef<TBitmap> made = factory(width, height, pixelFormat, BitmapClassOf<TSysBitmap>(), nullptr, {});
  if (!made) return nullptr;
  auto* sys = dynamic_cast<TSysBitmap*>(made.Get());
  OV_ASSERT(sys != nullptr, String());
  return TRef<TSysBitmap>(sys);
}

TRef<TSysBitmap> CreateSysBitmapOfSize(TSize size, TPixelFormat* pixelFormat) {
  return CreateSysBitmap(size.Width, size.Height, pixelFormat);
}

TRef<TBitmap> SysBitmapFactory(const TBitmapFactory& previous, int32_t width, int32_t height,
                               TPixelFormat* pixelFormat, TBitmapClass bitmapClass, TBitmap* source,
                               const TProgressEvent& progress) {
  if (bitmapClass && !InheritsFrom(BitmapClassOf<TSysDirectWrapper>(), bitmapClass))
    return previous ? previous(width, height, pixelFormat, bitmapClass, source, progress) : nullptr;
  TRef<TSysDirectWrapper> bitmap = CreateSysDirectBitmap(width, height, pixelFormat);
  bitmap->OnProgress = progress;
  if (source) bitmap->CopyFrom(source);
  return bitmap;
}

void InstallSysBitmapFactory() {
  static std::once_flag once;
  std::call_once(once, [] {
    TBitmapFactory previous = BitmapFactoryHook();
    BitmapFactoryHook() = [previous](int32_t width, int32_t height, TPixelFormat* pixelFormat,
                                     TBitmapClass bitmapClass, TBitmap* source, const TProgressEvent& progress) {
      return SysBitmapFactory(previous, width, height, pixelFormat, bitmapClass, source, progress);
    };
  });
}

namespace {

[[maybe_unused]] const bool sysBitmapInstalled = [] {
  InstallSysBitmapFactory();
  return true;
}();

}  // namespace

// ---- Fill

void FillSysBitmapRect(TSysBitmap& bitmap, const TRect& rect, uint32_t color) {
  const int32_t left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
  const int32_t right = std::min(rect.Right, bitmap.Width()), bottom = std::min(rect.Bottom, bitmap.Height());
  if (right <= left || bottom <= top) return;
  const int32_t bpp = bitmap.BytesPerPixel();
  constexpr int32_t kRunBytes = 3072;
  uint8_t run[kRunBytes];
  const uint8_t argb[4] = {static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                           static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 24)};
  TPixelConverter* converter = PixelConverterHook(bitmap.PixelFormat(), PixelFormatByNameHook(u"A8R8G8B8"));
  converter->ConvertTo8(std::span<uint8_t>(run, static_cast<size_t>(bpp)), argb, 0, 0, 1);
  const int32_t width = right - left;
  const int32_t runPixels = std::min(width, kRunBytes / bpp);
  // Doubling: 1, 2, 4, ... pixels.
  for (int32_t have = 1; have < runPixels;) {
    const int32_t add = std::min(have, runPixels - have);
    std::memcpy(run + static_cast<size_t>(have) * bpp, run, static_cast<size_t>(add) * bpp);
    have += add;
  }
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* p = bitmap.ScanLine(y) + static_cast<size_t>(left) * bpp;
    for (int32_t done = 0; done < width;) {
      const int32_t n = std::min(runPixels, width - done);
      std::memcpy(p, run, static_cast<size_t>(n) * bpp);
      p += static_cast<size_t>(n) * bpp;
      done += n;
    }
  }
  bitmap.DoProgress(1.0f);
}
