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

// A DIB of colour indices as a 24-bit DIB of the colours its table gives.
TRef<TFastDIB> ExpandColorTable(const TFastDIB& indexed) {
  TRef<TFastDIB> rgb = MakeRef<TFastDIB>();
  rgb->SetSize(indexed.Width(), indexed.Height(), 24);
  if (rgb->Rows.size() != indexed.Rows.size()) return nullptr;
  const int32_t bitCount = indexed.BitCount();
  for (size_t y = 0; y < indexed.Rows.size(); ++y) {
    const uint8_t* in = indexed.Rows[y];
    TFColor* out = rgb->Rows24(static_cast<int32_t>(y));
    for (int32_t x = 0; x < indexed.Width(); ++x) {
      const win32::RGBQUAD& c = indexed.Info.Colors[IndexAt(in, x, bitCount)];
      out[x] = TFColor{c.rgbBlue, c.rgbGreen, c.rgbRed};
    }
  }
  return rgb;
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
  TRef<TFastDIB> dib = MakeRef<TFastDIB>();
  dib->SetFromInfo(header);
  // Only a bottom-up DIB with pixels becomes a picture.
  if (dib->Bits == nullptr || dib->Width() <= 0 || dib->Height() <= 0) return nullptr;
  const uint32_t compression = header.Header.biCompression;
  const size_t size = static_cast<size_t>(dib->BytesPerLine) * static_cast<size_t>(dib->AbsHeight);
  if (compression == win32::BI_RLE8 && dib->BitCount() == 8) {
    dib->DecodeRLE8(bits);
  } else if (compression == win32::BI_RLE4 && dib->BitCount() == 4) {
    dib->DecodeRLE4(bits);
  } else if (compression == win32::BI_RLE8 || compression == win32::BI_RLE4) {
    return nullptr;  // run-length data of another depth than its own
  } else {
    std::memcpy(dib->Bits, bits.data(), std::min(size, bits.size()));
  }
  // Colour indices show through their table: a bitmap of indices alone
  // would be read as grey levels.
  if (dib->BitCount() <= 8) {
    dib = ExpandColorTable(*dib);
    if (!dib) return nullptr;
  }
  TRef<TDibBitmap> bitmap = DibBitmapFromFastDIB(dib.Get(), true);
  return TRef<TRefObject>(ImageFromBitmapHook()(bitmap.Get(), false, String()).Get());
}

void InstallClipboardPictures() {
  static TImagingClipboardPictures pictures;
  ClipboardPictures = &pictures;
}
