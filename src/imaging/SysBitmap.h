// Bitmaps over a table of row addresses: TSysBitmap presents pixels that live
// anywhere (a TDirectBitmap, a DIB section, a locked GPU surface, a rectangle
// of another bitmap) without copying them. Drawing and conversion code works
// on these rows directly. The module also puts its provider in front of the
// bitmap factory chain: requests for TSysBitmap, its ancestors or no class
// get a TSysDirectWrapper over a new TDirectBitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/ovBitmap.h"

// Row addresses, row 0 (the top row) first.
using TScanLines = std::vector<uint8_t*>;

class TSysBitmap : public TBitmap {
  OV_BITMAP_CLASS(TSysBitmap, TBitmap)

 public:
  // Width not negative and one row address per row (assertion failures
  // without text). Pitch: bytes from one row's start to the next when rows
  // are evenly spaced (negative for bottom-up memory), else 0. Whoever makes
  // a plain TSysBitmap keeps the memory alive for it.
  TSysBitmap(TSize size, TPixelFormat* pixelFormat, TScanLines scanLines, int32_t pitch);

  const TScanLines& ScanLines() const { return scanLines_; }
  // Row y as bytes, any format.
  uint8_t* ScanLine(int32_t y) const { return scanLines_[static_cast<size_t>(y)]; }
  // Row y as pixels; each only for its width of pixel (assertion failure
  // otherwise).
  uint8_t* Rows8(int32_t y) const;
  uint16_t* Rows16(int32_t y) const;
  TFColor* Rows24(int32_t y) const;
  TFColorA* Rows32(int32_t y) const;
  int32_t Pitch() const { return pitch_; }
  // Width x bytes per pixel.
  int32_t RowBytes() const { return Width() * BytesPerPixel(); }

  // Copies min(count, Width - x, the whole pixels that fit in buffer after
  // pos) pixels; returns the bytes copied. A row or column outside the
  // bitmap copies nothing.
  int32_t GetPixels(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;
  // Require their width of pixel, then copy as GetPixels with pos in
  // elements (cut to the buffer like GetPixels).
  void GetPixels8(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;
  void GetPixels16(std::span<uint16_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;
  void GetPixels24(std::span<TFColor> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;
  void GetPixels32(std::span<uint32_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;

  // Fills rect of this bitmap from source at sourcePos (clipped to both),
  // converting when the formats differ. aPremultiply 255 or 256 premultiplies
  // the written 4-byte pixels by alpha (c x a div 255, or c x a shr 8; alpha
  // 255 unchanged); 0 copies as is; other values are an assertion failure.
  // It is ignored for formats without alpha; on an alpha format of another
  // width than 4 bytes it is an assertion failure. Reports progress per row
  // and 1.0 at the end; a false answer stops after the rows copied so far.
  virtual void CopyRect(const TRect& rect, TBitmap* source, TPoint sourcePos, int32_t aPremultiply = 0);
  void CopyFrom(TBitmap* source);

 protected:
  TSysBitmap() = default;
  void SetData(TSize size, TScanLines scanLines, TPixelFormat* pixelFormat, int32_t pitch);

 private:
  TScanLines scanLines_;
  int32_t pitch_ = 0;
};

// Rows that belong to another object. With ownsOwner the bitmap holds a
// counted reference to the owner and releases it with itself; otherwise the
// caller keeps the owner alive.
class TRefBitmap : public TSysBitmap {
  OV_BITMAP_CLASS(TRefBitmap, TSysBitmap)

 public:
  TRefBitmap(TSize size, TPixelFormat* pixelFormat, TScanLines scanLines, int32_t pitch, TRefObject* owner,
             bool ownsOwner);

  TRefObject* Owner() const { return owner_; }
  bool OwnsOwner() const { return ownsOwner_; }

  void Dispose() override;

 protected:
  TRefBitmap() = default;
  void SetOwner(TRefObject* owner, bool ownsOwner);

 private:
  TRefObject* owner_ = nullptr;
  bool ownsOwner_ = false;
};

// A rectangle of a source TSysBitmap, sharing its pixels: writing into the
// crop changes the source.
class TCropBitmap : public TRefBitmap {
  OV_BITMAP_CLASS(TCropBitmap, TRefBitmap)

 public:
  // rect is clipped to the source; an empty result is an assertion failure
  // "<class>.Create - Bitmap is Empty". Format and pitch are the source's.
  TCropBitmap(const TRect& rect, TSysBitmap* source, bool ownsSource);
};

// A TDirectBitmap seen through row addresses. With ownsBitmap the wrapper
// holds a counted reference and releases it with itself.
class TSysDirectWrapper : public TSysBitmap {
  OV_BITMAP_CLASS(TSysDirectWrapper, TSysBitmap)

 public:
  // Nil: "<class>.Create - Bitmap not Assigned"; smaller than 1 x 1:
  // "<class>.Create - Bitmap is Empty". Pitch is 0.
  TSysDirectWrapper(TDirectBitmap* bitmap, bool ownsBitmap);

  TDirectBitmap* Bitmap() const { return bitmap_; }
  bool OwnsBitmap() const { return ownsBitmap_; }

  void Dispose() override;

 private:
  TDirectBitmap* bitmap_ = nullptr;
  bool ownsBitmap_ = false;
};

int32_t BitmapBytesPerPixel(const TBitmap& bitmap);

// A new TDirectBitmap wrapped by a new TSysDirectWrapper that owns it.
TRef<TSysDirectWrapper> CreateSysDirectBitmap(int32_t width, int32_t height, TPixelFormat* pixelFormat);
// A TSysBitmap through BitmapFactoryHook (class TSysBitmap, no source, no
// progress); nil when no provider serves it.
TRef<TSysBitmap> CreateSysBitmap(int32_t width, int32_t height, TPixelFormat* pixelFormat);
TRef<TSysBitmap> CreateSysBitmapOfSize(TSize size, TPixelFormat* pixelFormat);

// The provider of this module: a class given that TSysDirectWrapper does not
// descend from goes to previous (nil when empty); otherwise a new wrapped
// TDirectBitmap, copied from source when given.
TRef<TBitmap> SysBitmapFactory(const TBitmapFactory& previous, int32_t width, int32_t height,
                               TPixelFormat* pixelFormat, TBitmapClass bitmapClass, TBitmap* source,
                               const TProgressEvent& progress);
// Puts SysBitmapFactory in front of the chain once (the module's start-up
// does it; a provider that must stand in front of this one calls it first).
void InstallSysBitmapFactory();

// Fills rect, clipped to the bitmap, with one "A8R8G8B8" colour converted to
// the bitmap's format; reports progress 1.0.
void FillSysBitmapRect(TSysBitmap& bitmap, const TRect& rect, uint32_t color);
