#include "render/ClipbrdPictures.h"

#include <algorithm>
#include <cstring>

#include "imaging/FastDIB.h"
#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/ovImage.h"

namespace {

constexpr size_t kInfoHeaderSize = sizeof(win32::BITMAPINFOHEADER);
static_assert(kInfoHeaderSize == 40);

TImage* AsImage(TRefObject* object) { return dynamic_cast<TImage*>(object); }

// The colour index of pixel x in a row of 1, 4 or 8 bits per pixel.
uint8_t IndexAt(const uint8_t* row, int32_t x, int32_t bitCount) {
  switch (bitCount) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    default: return row[x];
  }
}

TFColor TableColor(const TDibInfo& info, uint8_t index) {
  const win32::RGBQUAD& c = info.Colors[index];
  return TFColor{c.rgbBlue, c.rgbGreen, c.rgbRed};
}

// Lines of colour indices of the DIB's depth (1, 4 or 8 bits; lineAt(k)
// gives line k, line 0 being the bottom row) as a 24-bit bitmap of the
// colours the table gives. A picture asked for in 32 bits widens this one
// in its own memory, so its pixels are never held twice.
template <class LineAt>
TRef<TDirectBitmap> TableColourPicture(const TDibInfo& info, LineAt&& lineAt) {
  const int32_t width = info.Header.biWidth, height = info.Header.biHeight;
  const int32_t bitCount = info.Header.biBitCount;
  auto bitmap = MakeRef<TDirectBitmap>(width, height, pfR8G8B8, TDirectBitmap::TUncleared{});
  for (int32_t k = 0; k < height; ++k) {
    const uint8_t* in = lineAt(k);
    TFColor* out = bitmap->Pixels24(height - 1 - k);
    for (int32_t x = 0; x < width; ++x) out[x] = TableColor(info, IndexAt(in, x, bitCount));
  }
  return bitmap;
}

// A bottom-up DIB of colour indices in rows of 1, 4 or 8 bits, read
// straight from the block: no bitmap of the indices is made. Rows the data
// does not hold, wholly or in part, read as index 0.
TRef<TDirectBitmap> IndexedRowsPicture(const TDibInfo& info, const std::vector<uint8_t>& bits) {
  const size_t pitch = ((static_cast<size_t>(info.Header.biWidth) * info.Header.biBitCount + 31) / 32) * 4;
  std::vector<uint8_t> line(pitch);
  return TableColourPicture(info, [&](int32_t k) -> const uint8_t* {
    const size_t at = static_cast<size_t>(k) * pitch;
    const size_t have = at < bits.size() ? std::min(pitch, bits.size() - at) : 0;
    if (have == pitch) return bits.data() + at;
    std::fill(line.begin(), line.end(), 0);
    if (have > 0) std::memcpy(line.data(), bits.data() + at, have);
    return line.data();
  });
}

// Run-length codes (BI_RLE8 or BI_RLE4) decoded into a DIB of their depth,
// then shown through its table; pixels the codes do not reach have index 0.
TRef<TDirectBitmap> RunLengthPicture(const TDibInfo& info, const std::vector<uint8_t>& bits) {
  TRef<TFastDIB> dib = MakeRef<TFastDIB>();
  dib->SetFromInfo(info);
  if (dib->Bits == nullptr) return nullptr;
  if (info.Header.biCompression == win32::BI_RLE8)
    dib->DecodeRLE8(bits);
  else
    dib->DecodeRLE4(bits);
  // Rows[k] is line k: the DIB is bottom-up, as the block is.
  return TableColourPicture(info, [&](int32_t k) -> const uint8_t* { return dib->Rows8(k); });
}

}  // namespace

bool TImagingClipboardPictures::ImageSize(TRefObject* object, int32_t& width, int32_t& height) {
  TImage* image = AsImage(object);
  if (image == nullptr) return false;
  width = image->Width();
  height = image->Height();
  return true;
}

bool TImagingClipboardPictures::ImageToDib(TRefObject* object, std::vector<uint8_t>& info,
                                           std::vector<uint8_t>& bits, String& name) {
  TImage* image = AsImage(object);
  if (image == nullptr || image->Store() == nullptr) return false;
  // A DIB section holds 24-bit colour or 32-bit colour with alpha; every
  // other layout is converted to the nearer of the two.
  TPixelFormat* format = image->PixelFormat();
  TPixelFormat* dibFormat = format != nullptr && format->HasAlpha ? pfA8R8G8B8 : pfR8G8B8;
  auto* bitmap = dynamic_cast<TDibBitmap*>(image->Store()->GetBitmap(0, dibFormat, BitmapClassOf<TDibBitmap>()));
  if (bitmap == nullptr) return false;
  TFastDIB* dib = bitmap->Dib();
  if (dib == nullptr || dib->Bits == nullptr || dib->Width() <= 0 || dib->Height() <= 0) return false;
  const auto* header = reinterpret_cast<const uint8_t*>(&dib->Info);
  info.assign(header, header + kInfoHeaderSize);
  const size_t size = static_cast<size_t>(dib->BytesPerLine) * static_cast<size_t>(dib->AbsHeight);
  bits.assign(dib->Bits, dib->Bits + size);
  name = image->Params().Name;
  return true;
}

TRef<TRefObject> TImagingClipboardPictures::ImageFromDib(const std::vector<uint8_t>& info,
                                                         const std::vector<uint8_t>& bits) {
  if (info.size() < kInfoHeaderSize) return nullptr;
  TDibInfo header{};
  std::memcpy(&header, info.data(), std::min(info.size(), sizeof(header)));
  const int32_t bitCount = header.Header.biBitCount;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return nullptr;
  // Only a bottom-up DIB with pixels becomes a picture.
  if (header.Header.biWidth <= 0 || header.Header.biHeight <= 0) return nullptr;
  const uint32_t compression = header.Header.biCompression;
  const bool runLength = compression == win32::BI_RLE8 || compression == win32::BI_RLE4;
  // Run-length data of another depth than its own.
  if (runLength && bitCount != (compression == win32::BI_RLE8 ? 8 : 4)) return nullptr;
  if (bitCount <= 8) {
    TRef<TDirectBitmap> picture = runLength ? RunLengthPicture(header, bits) : IndexedRowsPicture(header, bits);
    if (!picture) return nullptr;
    // The picture's only holder is its store: see TableColourPicture.
    return TRef<TRefObject>(ImageFromBitmapHook()(picture.Detach(), true, String()).Get());
  }
  TRef<TFastDIB> dib = MakeRef<TFastDIB>();
  dib->SetFromInfo(header);
  if (dib->Bits == nullptr) return nullptr;
  const size_t size = static_cast<size_t>(dib->BytesPerLine) * static_cast<size_t>(dib->AbsHeight);
  std::memcpy(dib->Bits, bits.data(), std::min(size, bits.size()));
  TRef<TDibBitmap> bitmap = DibBitmapFromFastDIB(dib.Get(), true);
  return TRef<TRefObject>(ImageFromBitmapHook()(bitmap.Get(), false, String()).Get());
}

void InstallClipboardPictures() {
  static TImagingClipboardPictures pictures;
  ClipboardPictures = &pictures;
}
