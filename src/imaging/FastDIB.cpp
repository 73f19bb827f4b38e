/*
 * Keeps a picture in a Windows DIB section with its own memory DC and a table of row pointers, and
 * copies or alpha-blends it onto other device contexts. SetSizeEx makes the section and sets the
 * header, channel fields and rows to match it. Rows run in memory order, so with a positive height
 * row 0 is the bottom line; TDibBitmap turns them round to offer the picture top line first. A
 * factory hooked in at program start serves requests for TDibBitmap and passes the others to the
 * factory that was there before.
 */
#include "imaging/FastDIB.h"

#include <algorithm>
#include <cstring>
#include <mutex>

using namespace win32;

// ---- TFastDIB

TFastDIB::TFastDIB() {
  Info.Header.biSize = sizeof(BITMAPINFOHEADER);
  Info.Header.biPlanes = 1;
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    // A grey ramp, so that 8-bit pixels read as grey levels until a palette is copied in.
    Info.Colors[i] = {v, v, v, 0};
  }
  // Colors points into this object's own Info, so the channel masks SetSizeEx writes through it
  // are in the header that CreateDIBSection gets.
  Colors = Info.Colors;
}

uint8_t* TFastDIB::Rows8(int32_t i) const {
  // The 1-bit and 4-bit depths come through here too, with several pixels packed in a byte. As in
  // the other row getters, i is a memory line and is not checked against Rows.
  OV_ASSERT(BitCount() <= 8, String());
  return Rows[static_cast<size_t>(i)];
}

uint16_t* TFastDIB::Rows16(int32_t i) const {
  OV_ASSERT(BitCount() == 16, String());
  return reinterpret_cast<uint16_t*>(Rows[static_cast<size_t>(i)]);
}

TFColor* TFastDIB::Rows24(int32_t i) const {
  OV_ASSERT(BitCount() == 24, String());
  return reinterpret_cast<TFColor*>(Rows[static_cast<size_t>(i)]);
}

TFColorA* TFastDIB::Rows32(int32_t i) const {
  OV_ASSERT(BitCount() == 32, String());
  return reinterpret_cast<TFColorA*>(Rows[static_cast<size_t>(i)]);
}

// Zero channel bits ask for a plain section: 5-5-5 at 16 bits and 8-8-8 at 32.
void TFastDIB::SetSize(int32_t width, int32_t height, int32_t bitCount) { SetSizeEx(width, height, bitCount, 0, 0, 0); }

void TFastDIB::SetSizeEx(int32_t width, int32_t height, int32_t bitCount, uint8_t rBits, uint8_t gBits,
                         uint8_t bBits) {
  // Depth 0 takes the screen's depth. At 16 bits the screen may be 5-5-5 or 5-6-5, which BITSPIXEL
  // does not tell, so green is probed.
  if (bitCount == 0) {
    HDC screen = GetDC(0);
    bitCount = GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(0, screen);
    if (bitCount == 16) {
      rBits = 5;
      gBits = static_cast<uint8_t>(DetectScreenGreenBits());
      bBits = 5;
    } else if (bitCount == 32) {
      rBits = gBits = bBits = 8;
    }
  }
  // 15 bits: a 16-bit section, 5-5-5 unless channel bits say otherwise.
  if (bitCount == 15) bitCount = 16;
  OV_ASSERT(bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32,
            String());

  // Decided before the default widths are filled in below, so a section with default channels
  // stays BI_RGB.
  if (rBits != 0 || gBits != 0 || bBits != 0) {
    Info.Header.biCompression = BI_BITFIELDS;
  } else {
    Info.Header.biCompression = BI_RGB;
    if (bitCount == 16) rBits = gBits = bBits = 5;
    if (bitCount == 32) rBits = gBits = bBits = 8;
  }
  if (bitCount == 16 || bitCount == 32) {
    uint32_t masks[3];
    MakeChannelMasks(rBits, gBits, bBits, masks[0], masks[1], masks[2]);
    // With BI_BITFIELDS, GDI looks for the red, green and blue masks in the first three colour
    // entries. Palette depths skip this step and keep their colours.
    std::memcpy(Colors, masks, sizeof(masks));
  }
  // The same shape keeps the section and its pixels, uncleared. Height is compared with its sign,
  // so changing between bottom-up and top-down makes a new section.
  if (Handle != nullptr && width == Width() && height == Height() && bitCount == BitCount() && rBits == RBits &&
      gBits == GBits && bBits == BBits)
    return;

  // Widened before the minus, since the lowest 32-bit height has no positive counterpart in 32
  // bits.
  const int64_t absHeight = height < 0 ? -static_cast<int64_t>(height) : height;
  CheckBitmapSize(width, absHeight);

  Info.Header.biWidth = width;
  Info.Header.biHeight = height;
  Info.Header.biBitCount = static_cast<WORD>(bitCount);
  AbsHeight = static_cast<int32_t>(absHeight);
  RBits = rBits;
  GBits = gBits;
  BBits = bBits;
  // The right shifts cut an 8-bit level to its channel's width and the left shifts give the
  // channel's place, blue lowest. 5-6-5 gives BShr 3, GShr 2, RShr 3, GShl 5 and RShl 11.
  BShr = static_cast<uint8_t>(bBits < 8 ? 8 - bBits : 0);
  GShr = static_cast<uint8_t>(gBits < 8 ? 8 - gBits : 0);
  RShr = static_cast<uint8_t>(rBits < 8 ? 8 - rBits : 0);
  GShl = bBits;
  RShl = static_cast<uint8_t>(bBits + gBits);

  const int64_t w = width;
  int64_t stride = 0, pixels = 0;
  // DIB rows are padded to a multiple of 4 bytes. At 24 bits a width of 5 takes 15 bytes of pixels
  // and a stride of 16, so Gap is 1; at 1 bit a width of 10 takes 2 bytes, a stride of 4 and a Gap
  // of 2.
  switch (bitCount) {
    case 1: pixels = (w + 7) >> 3; stride = (pixels + 3) & ~int64_t{3}; break;
    case 4: pixels = (4 * w + 7) >> 3; stride = (pixels + 3) & ~int64_t{3}; break;
    case 8: pixels = w; stride = ((8 * w + 31) & ~int64_t{31}) >> 3; break;
    case 16: pixels = 2 * w; stride = ((16 * w + 31) & ~int64_t{31}) >> 3; break;
    case 24: pixels = 3 * w; stride = (3 * w + 3) & ~int64_t{3}; break;
    default: pixels = 4 * w; stride = 4 * w; break;
  }
  BytesPerLine = static_cast<int32_t>(stride);
  Gap = static_cast<int32_t>(stride - pixels);
  Info.Header.biSizeImage = static_cast<DWORD>(absHeight * (stride > 0 ? stride : 0));

  FreeSection();
  void* bits = nullptr;
  Handle = CreateDIBSection(nullptr, Info.Get(), DIB_RGB_COLORS, &bits, 0, 0);
  // On failure Handle, DC and Bits are null and Rows is empty, though the header already states
  // the new size. The null Handle makes a repeated call with the same shape try again.
  if (Handle == nullptr) return;
  Bits = static_cast<uint8_t*>(bits);
  DC = CreateCompatibleDC(nullptr);
  // The section stays selected for as long as it lives, so that Draw can blit straight from DC.
  SelectObject(DC, Handle);
  Rows.resize(static_cast<size_t>(AbsHeight));
  for (int32_t i = 0; i < AbsHeight; ++i) Rows[static_cast<size_t>(i)] = Bits + static_cast<int64_t>(i) * BytesPerLine;
}

// Takes over the shape and palette but no pixels; run-length data is unpacked afterwards by
// DecodeRLE8 or DecodeRLE4.
void TFastDIB::SetFromInfo(const TDibInfo& info) {
  const BITMAPINFOHEADER& h = info.Header;
  uint32_t masks[3];
  std::memcpy(masks, info.Colors, sizeof(masks));
  DWORD compression = h.biCompression;
  if (compression == BI_RLE8 || compression == BI_RLE4)
    compression = (masks[0] != 0 && masks[1] != 0 && masks[2] != 0) ? BI_BITFIELDS : BI_RGB;
  uint8_t r = 0, g = 0, b = 0;
  if ((h.biBitCount == 16 || h.biBitCount == 32) && compression == BI_BITFIELDS) {
    // The number of set bits is the channel's width: F800, 07E0 and 001F give 5, 6 and 5. Only the
    // widths are passed on, and SetSizeEx lays the channels out itself.
    r = static_cast<uint8_t>(__builtin_popcount(masks[0]));
    g = static_cast<uint8_t>(__builtin_popcount(masks[1]));
    b = static_cast<uint8_t>(__builtin_popcount(masks[2]));
  }
  // Copied before SetSizeEx, so that a new section is created with these colours.
  if (h.biBitCount <= 8) std::memcpy(Info.Colors, info.Colors, sizeof(Info.Colors));
  SetSizeEx(h.biWidth, h.biHeight, h.biBitCount, r, g, b);
}

namespace {

// BI_RLE8 / BI_RLE4 into rows of one byte or one nibble per pixel, line 0
// first. Runs never reach past a line or past the last line; skips and ends
// of line move without painting; codes that end early leave the rest as it
// was.
void DecodeRLE(TFastDIB& dib, std::span<const uint8_t> data, bool four) {
  const int64_t width = dib.Width();
  const int64_t rows = static_cast<int64_t>(dib.Rows.size());
  // Every pixel is written through here. The bounds test is needed because skips and absolute runs
  // can carry x past the width.
  auto put = [&](int64_t x, int64_t y, uint8_t v) {
    if (x < 0 || x >= width || y >= rows) return;
    uint8_t* row = dib.Rows[static_cast<size_t>(y)];
    if (!four) {
      row[x] = v;
    } else {
      uint8_t& byte = row[x >> 1];
      // The even pixel is the high nibble: x = 4 and x = 5 share row[2], and each write keeps the
      // other's half.
      byte = (x & 1) ? static_cast<uint8_t>((byte & 0xF0) | (v & 15)) : static_cast<uint8_t>((byte & 0x0F) | (v << 4));
    }
  };
  const size_t size = data.size();
  size_t pos = 0;
  int64_t x = 0, y = 0;
  while (pos + 2 <= size && y < rows) {
    const uint8_t count = data[pos], code = data[pos + 1];
    pos += 2;
    if (count > 0) {
      // An encoded run; in BI_RLE4 the two nibbles alternate.
      for (int i = 0; i < count && x < width; ++i, ++x)
        put(x, y, four ? static_cast<uint8_t>((i & 1) ? code & 15 : code >> 4) : code);
    } else if (code == 0) {
      x = 0;
      ++y;
    } else if (code == 1) {
      break;
    } else if (code == 2) {
      if (pos + 2 > size) break;
      // A skip moves right and on to later rows; if y passes the last row, the loop ends.
      x += data[pos];
      y += data[pos + 1];
      pos += 2;
    } else {
      // An absolute run, padded to 16 bits.
      const size_t bytes = four ? (code + 1u) / 2 : code;
      // Unlike an encoded run, this one counts on past the right edge without painting, so x ends
      // where the codes put it.
      for (int i = 0; i < code; ++i, ++x) {
        const size_t at = pos + static_cast<size_t>(four ? i / 2 : i);
        if (at >= size) break;
        put(x, y, four ? static_cast<uint8_t>((i & 1) ? data[at] & 15 : data[at] >> 4) : data[at]);
      }
      // In BI_RLE4 a run of 5 pixels takes 3 bytes and 1 of padding, so pos moves by 4.
      pos += bytes + (bytes & 1);
    }
  }
}

}  // namespace

void TFastDIB::DecodeRLE8(std::span<const uint8_t> data) {
  OV_ASSERT(BitCount() == 8, String());
  DecodeRLE(*this, data, false);
}

void TFastDIB::DecodeRLE4(std::span<const uint8_t> data) {
  OV_ASSERT(BitCount() == 4, String());
  DecodeRLE(*this, data, true);
}

void TFastDIB::Draw(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX, int32_t srcY) {
  // The second branch covers a section whose memory DC could not be created. Without a section
  // nothing is drawn.
  if (DC != nullptr)
    BitBlt(dc, x, y, w, h, DC, srcX, srcY, SRCCOPY);
  else if (Bits != nullptr)
    StretchDIBits(dc, x, y, w, h, srcX, srcY, w, h, Bits, Info.Get(), DIB_RGB_COLORS, SRCCOPY);
}

// Blends in memory: the destination is read into a 24-bit section, the picture is mixed over it,
// and the result is copied back. Other depths than 32 go through Draw as plain copies.
void TFastDIB::DrawAlpha(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX, int32_t srcY) {
  if (BitCount() != 32) {
    Draw(dc, x, y, w, h, srcX, srcY);
    return;
  }
  if (Rows.empty()) return;
  // The destination is clipped at 0 only; its far edges are the
  // rectangle's own, and the blits clip to the device's surface.
  const auto edge = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  const TSize destSize{edge(int64_t{x} + w), edge(int64_t{y} + h)};
  if (!ClipBlitRects(srcX, srcY, w, h, x, y, TSize{Width(), AbsHeight}, destSize)) return;

  TRef<TFastDIB> under = MakeRef<TFastDIB>();
  under->SetSize(w, h, 24);
  if (under->DC == nullptr) return;
  BitBlt(under->DC, 0, 0, w, h, dc, x, y, SRCCOPY);
  const bool topDown = Height() < 0;
  for (int32_t i = 0; i < h; ++i) {
    const int32_t v = srcY + i;
    // Finds the visual line v in either row order. The section under is bottom-up, so its visual
    // line i is row h - 1 - i.
    const TFColorA* s = Rows32(topDown ? v : AbsHeight - 1 - v) + srcX;
    TFColor* d = under->Rows24(h - 1 - i);
    for (int32_t k = 0; k < w; ++k, ++s, ++d) {
      const int32_t a = s->A;
      if (a == 0) continue;
      // Opaque pixels need their own case because the blend divides by 256: black over white would
      // give 255 - (255 * 255 >> 8) = 1. At a = 128, 100 over 200 gives 200 - 50 = 150.
      if (a == 255) {
        d->B = s->B;
        d->G = s->G;
        d->R = s->R;
        continue;
      }
      // d - floor((d - s) * a / 256); the shift floors negative values.
      d->B = static_cast<uint8_t>(d->B - (((d->B - s->B) * a) >> 8));
      d->G = static_cast<uint8_t>(d->G - (((d->G - s->G) * a) >> 8));
      d->R = static_cast<uint8_t>(d->R - (((d->R - s->R) * a) >> 8));
    }
  }
  BitBlt(dc, x, y, w, h, under->DC, 0, 0, SRCCOPY);
}

// Ends every pointer taken from Bits or Rows, including the scan lines a TDibBitmap has copied, so
// a TFastDIB must keep its shape while such a bitmap uses it. The header fields stay as they were.
void TFastDIB::FreeSection() {
  // The DC goes first: a bitmap selected into a DC cannot be deleted.
  if (DC != nullptr) DeleteDC(DC);
  if (Handle != nullptr) DeleteObject(Handle);
  DC = nullptr;
  Handle = nullptr;
  Bits = nullptr;
  Rows.clear();
}

void TFastDIB::Dispose() {
  FreeSection();
  // Clearing a vector keeps its storage, so this asks for it to be given back.
  Rows.shrink_to_fit();
  TRefObject::Dispose();
}

// ---- Helpers

int32_t DetectScreenGreenBits() {
  // Writes green 100 to a screen-compatible pixel and reads it back. Five bits keep 100 >> 3 = 12,
  // which returns below 100; six bits keep 25, which returns as 100 or a little more. A failed
  // read counts as 6.
  HDC screen = GetDC(0);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 1, 1);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  SetPixel(dc, 0, 0, RGB(0, 100, 0));
  const COLORREF c = GetPixel(dc, 0, 0);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
  ReleaseDC(0, screen);
  return c != CLR_INVALID && GetGValue(c) < 100 ? 5 : 6;
}

void MakeChannelMasks(uint8_t rBits, uint8_t gBits, uint8_t bBits, uint32_t& rMask, uint32_t& gMask,
                      uint32_t& bMask) {
  // Counted in 64 bits and capped at 32, where a 32-bit shift would be undefined. For 5-6-5 the
  // masks come to 001F for blue, 07E0 for green and F800 for red, each one cleared of the channels
  // below it.
  auto ones = [](int n) { return n >= 32 ? 0xFFFFFFFFu : static_cast<uint32_t>((uint64_t{1} << n) - 1); };
  bMask = ones(bBits);
  gMask = ones(bBits + gBits) & ~bMask;
  rMask = ones(rBits + gBits + bBits) & ~(gMask | bMask);
}

TPixelFormat* PixelFormatForBitCount(int32_t bitCount) {
  // Here 16 means 5-6-5, while SetSize makes 5-5-5 for it, so DibBitmapFromFastDIB looks at GBits
  // instead. Depths 1 and 4 have no format and fail.
  switch (bitCount) {
    case 8: return pfY8;
    case 15: return pfB5G5R5X1;
    case 16: return pfB5G6R5;
    case 24: return pfR8G8B8;
    case 32: return pfA8R8G8B8;
    default: OV_FAIL(String());
  }
}

// ---- TDibBitmap

TDibBitmap::TDibBitmap(TFastDIB* dib, bool ownsBitmap, TPixelFormat* pixelFormat) {
  OV_ASSERT(dib != nullptr && pixelFormat != nullptr, String());
  OV_ASSERT(pixelFormat->BitsPerPixel == dib->BitCount(), u"Pixel Formats Not Compatible");
  const size_t count = dib->Rows.size();
  TScanLines rows(count);
  for (size_t i = 0; i < count; ++i) rows[i] = dib->Rows[count - 1 - i];
  OV_ASSERT(count < 2 || rows[0] == rows[1] + dib->BytesPerLine, u"invalid pitch");
  // A top-down DIB (negative height) or one without rows fails here.
  SetData(TSize{dib->Width(), dib->Height()}, std::move(rows), pixelFormat, -dib->BytesPerLine);
  dib_ = dib;
  ownsBitmap_ = ownsBitmap;
  // Taken after the checks, so a failed one leaves no extra reference. Without ownsBitmap the
  // caller must keep the dib alive for as long as this bitmap uses its rows.
  if (ownsBitmap_) dib_->AddRef();
}

void TDibBitmap::Dispose() {
  if (ownsBitmap_) {
    // Flag and pointer are cleared before the release, so a second Dispose cannot release the dib
    // again.
    ownsBitmap_ = false;
    TFastDIB* dib = dib_;
    dib_ = nullptr;
    dib->Release();
  }
  TSysBitmap::Dispose();
}

TRef<TDibBitmap> DibBitmapFromFastDIB(TFastDIB* dib, bool ownsBitmap) {
  OV_ASSERT(dib != nullptr, String());
  TPixelFormat* format =
      dib->BitCount() == 16 ? (dib->GBits == 6 ? pfB5G6R5 : pfB5G5R5X1) : PixelFormatForBitCount(dib->BitCount());
  return MakeRef<TDibBitmap>(dib, ownsBitmap, format);
}

TRef<TDibBitmap> CreateDibBitmap(int32_t width, int32_t height, int32_t bitCount) {
  TRef<TFastDIB> dib = MakeRef<TFastDIB>();
  dib->SetSize(width, height, bitCount);
  // The bitmap adds its own reference, which keeps the dib alive once the local one goes. A
  // bitCount of 16 gives 5-5-5 here.
  return DibBitmapFromFastDIB(dib.Get(), true);
}

// ---- The provider

TRef<TBitmap> DibBitmapFactory(const TBitmapFactory& previous, int32_t width, int32_t height,
                               TPixelFormat* pixelFormat, TBitmapClass bitmapClass, TBitmap* source,
                               const TProgressEvent& progress) {
  if (bitmapClass == &TDibBitmap::ClassInfo && pixelFormat != nullptr) {
    const int32_t bits = pixelFormat->BitsPerPixel;
    // The format must be the very one listed for its depth; others, such as "B5G5R5X1", go on to
    // the previous factory.
    if ((bits == 8 || bits == 16 || bits == 24 || bits == 32) && PixelFormatForBitCount(bits) == pixelFormat) {
      TRef<TFastDIB> dib = MakeRef<TFastDIB>();
      // "B5G6R5" needs a 5-6-5 section; a plain 16-bit one is 5-5-5.
      if (bits == 16)
        dib->SetSizeEx(width, height, 16, 5, 6, 5);
      else
        dib->SetSize(width, height, bits);
      TRef<TDibBitmap> bitmap = MakeRef<TDibBitmap>(dib.Get(), true, pixelFormat);
      // Set before the copy, so that OnProgress is already in place when CopyFrom runs.
      bitmap->OnProgress = progress;
      if (source != nullptr) bitmap->CopyFrom(source);
      return bitmap;
    }
  }
  return previous ? previous(width, height, pixelFormat, bitmapClass, source, progress) : nullptr;
}

void InstallDibBitmapFactory() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The system factory goes in first, so that the hook saved as previous includes it. Running
    // this once keeps the factory from being chained onto itself.
    InstallSysBitmapFactory();
    TBitmapFactory previous = BitmapFactoryHook();
    BitmapFactoryHook() = [previous](int32_t width, int32_t height, TPixelFormat* pixelFormat,
                                     TBitmapClass bitmapClass, TBitmap* source, const TProgressEvent& progress) {
      return DibBitmapFactory(previous, width, height, pixelFormat, bitmapClass, source, progress);
    };
  });
}

namespace {

// Installs the hook during static initialisation. An earlier explicit call does no harm, since the
// once flag is shared.
[[maybe_unused]] const bool dibBitmapInstalled = [] {
  InstallDibBitmapFactory();
  return true;
}();

}  // namespace
