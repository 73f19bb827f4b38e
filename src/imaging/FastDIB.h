// DIB sections: pixel memory that both the program and GDI use, with a
// memory DC selected onto it so it can be blitted to and from windows.
// TFastDIB owns the section and exposes its rows in memory order;
// TDibBitmap presents it as a TSysBitmap (rows top-down) so every imaging
// routine can draw into it. The module joins the bitmap factory chain for
// the class TDibBitmap.
//
// 16-bit DIBs use the Windows layouts, red in the high bits: a DIB sized
// without channel bits is 5-5-5 (BI_RGB); a bit count of 15 makes such a
// section too. TDibBitmap presents the layout the section really has:
// "B5G6R5" for 5-6-5 masks, "B5G5R5X1" for 5-5-5.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/SysBitmap.h"
#include "platform/win32/winGdi.h"

// A BITMAPINFO with a full colour table: a 40-byte header and 256 entries
// (or, for 16 and 32 bits with BI_BITFIELDS, the three masks first).
struct TDibInfo {
  win32::BITMAPINFOHEADER Header;
  win32::RGBQUAD Colors[256];

  const win32::BITMAPINFO* Get() const { return reinterpret_cast<const win32::BITMAPINFO*>(this); }
};
static_assert(sizeof(TDibInfo) == 40 + 256 * 4);

class TFastDIB : public TRefObject {
 public:
  // An empty DIB: no section until the first SetSize. The colour table
  // starts as a grey ramp, so an 8-bit DIB holding grey levels ("Y8")
  // shows them as grey.
  TFastDIB();

  win32::HDC DC = nullptr;          // memory DC with the section selected; owned
  win32::HBITMAP Handle = nullptr;  // the section; owned
  int32_t BytesPerLine = 0;
  int32_t AbsHeight = 0;
  int32_t Gap = 0;                   // bytes beyond the pixels in each row
  uint8_t* Bits = nullptr;           // first byte of the section; nil without one
  win32::RGBQUAD* Colors = nullptr;  // Info's colour table
  TDibInfo Info{};
  uint8_t BBits = 0, GBits = 0, RBits = 0;
  uint8_t BShr = 0, GShr = 0, RShr = 0;
  uint8_t GShl = 0, RShl = 0;
  // Row i at Bits + i x BytesPerLine: memory order, so row 0 of a bottom-up
  // DIB is its bottom row. Empty while there is no section.
  std::vector<uint8_t*> Rows;

  int32_t Width() const { return Info.Header.biWidth; }
  // Negative for a top-down DIB.
  int32_t Height() const { return Info.Header.biHeight; }
  int32_t BitCount() const { return Info.Header.biBitCount; }

  // Typed rows for the matching bit counts (1, 4, 8; 16; 24; 32), an
  // assertion failure for another.
  uint8_t* Rows8(int32_t i) const;
  uint16_t* Rows16(int32_t i) const;
  TFColor* Rows24(int32_t i) const;
  TFColorA* Rows32(int32_t i) const;

  void SetSize(int32_t width, int32_t height, int32_t bitCount);
  // (Re)creates the section; a negative height makes a top-down DIB. Bit
  // count 0 means the screen's. Sizes above the bitmap limits raise
  // EBitmapTooLarge before anything is allocated; a section that cannot be
  // made leaves Bits nil and no rows.
  void SetSizeEx(int32_t width, int32_t height, int32_t bitCount, uint8_t rBits, uint8_t gBits, uint8_t bBits);
  // Sizes the DIB from a header read elsewhere (the clipboard).
  void SetFromInfo(const TDibInfo& info);

  // Windows BMP run-length data into the rows, line 0 being Rows[0]. Runs
  // never write past a row or past the last row; data that ends early
  // leaves the rest as it was. An assertion failure unless the DIB has 8
  // (DecodeRLE8) or 4 (DecodeRLE4) bits per pixel.
  void DecodeRLE8(std::span<const uint8_t> data);
  void DecodeRLE4(std::span<const uint8_t> data);

  // Copies a rectangle to a device context (BitBlt from the own DC, or
  // StretchDIBits of the bits when there is no DC).
  void Draw(win32::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX, int32_t srcY);
  // 32-bit DIBs are blended by their straight alpha onto the DC; other bit
  // counts are drawn.
  void DrawAlpha(win32::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX, int32_t srcY);

  void Dispose() override;

 private:
  void FreeSection();
};

// 5 or 6: the green bits of the screen's 16-bit format.
int32_t DetectScreenGreenBits();
// Blue in the low bits, then green, then red.
void MakeChannelMasks(uint8_t rBits, uint8_t gBits, uint8_t bBits, uint32_t& rMask, uint32_t& gMask,
                      uint32_t& bMask);
// 8 "Y8", 15 "B5G5R5X1", 16 "B5G6R5", 24 "R8G8B8", 32 "A8R8G8B8"; another
// bit count is an assertion failure without text.
TPixelFormat* PixelFormatForBitCount(int32_t bitCount);

class TDibBitmap : public TSysBitmap {
  OV_BITMAP_CLASS(TDibBitmap, TSysBitmap)

 public:
  // The format's bits per pixel must equal the DIB's bit count ("Pixel
  // Formats Not Compatible"); rows are the DIB's in reverse order (row 0 is
  // the top of a bottom-up DIB), Pitch is minus BytesPerLine. A top-down
  // DIB or one without a section cannot be wrapped (assertion failure).
  // With ownsBitmap the bitmap holds a counted reference to the DIB.
  TDibBitmap(TFastDIB* dib, bool ownsBitmap, TPixelFormat* pixelFormat);

  TFastDIB* Dib() const { return dib_; }
  bool OwnsBitmap() const { return ownsBitmap_; }

  void Dispose() override;

 private:
  TFastDIB* dib_ = nullptr;
  bool ownsBitmap_ = false;
};

// A TDibBitmap over dib in the format of its layout (see the top).
TRef<TDibBitmap> DibBitmapFromFastDIB(TFastDIB* dib, bool ownsBitmap);
// A new DIB sized by SetSize, wrapped by a new TDibBitmap that owns it.
TRef<TDibBitmap> CreateDibBitmap(int32_t width, int32_t height, int32_t bitCount);

// The provider of this module: requests for exactly TDibBitmap in the
// format of its own bits per pixel get a new owning TDibBitmap (copied from
// source when given); everything else goes to previous (nil when empty).
TRef<TBitmap> DibBitmapFactory(const TBitmapFactory& previous, int32_t width, int32_t height,
                               TPixelFormat* pixelFormat, TBitmapClass bitmapClass, TBitmap* source,
                               const TProgressEvent& progress);
// Puts DibBitmapFactory in front of the chain once (done at start-up).
void InstallDibBitmapFactory();
