// Bitmaps: the abstract bitmap (size, pixel format, progress callback), the
// plain in-memory bitmap TDirectBitmap, and the process-wide chain of bitmap
// providers through which the system makes bitmaps of a requested class and
// format, optionally as a converted copy of another bitmap.
//
// Coordinates run from (0, 0) at the top left; row 0 is the top row. Pixels
// of a row lie left to right, each of the format's bytes per pixel, least
// significant byte first ("A8R8G8B8" lies as B, G, R, A).
//
// Sizes: no bitmap is larger than MaxBitmapSide pixels per side or
// MaxBitmapPixels pixels in all. Every reader of outside pictures checks the
// size it reads with CheckBitmapSize before it allocates anything.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovBitmapLimits.h"
#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/ovFloatTypes.h"
#include "imaging/ovPixelFormat.h"

// ---- Sizes

// Width and height of a bitmap.
struct TSize {
  int32_t Width, Height;
};

// MaxBitmapSide, MaxBitmapPixels and BitmapSizeAllowed: foundation/ovBitmapLimits.h.

// Raised when a bitmap larger than the limits is asked for; nothing has been
// allocated then.
OV_DECLARE_EXCEPTION(EBitmapTooLarge, TCommonException)
// Raises EBitmapTooLarge for a size above the limits. Sizes below 1 pass:
// those are the callers' own errors.
void CheckBitmapSize(int64_t width, int64_t height);

// ---- Bitmap classes

// The class of a bitmap as a value, for requests "a bitmap of this class or
// a descendant": one static record per class with its parent.
struct TBitmapClassInfo {
  const char* Name;
  const TBitmapClassInfo* Parent;
};
using TBitmapClass = const TBitmapClassInfo*;

// True when cls is ancestor or descends from it.
bool InheritsFrom(TBitmapClass cls, TBitmapClass ancestor);

// Inside a bitmap class: its class record and the override that reports it.
#define OV_BITMAP_CLASS(Name, Parent)                                      \
 public:                                                                   \
  static inline const TBitmapClassInfo ClassInfo{#Name, &Parent::ClassInfo}; \
  TBitmapClass GetClass() const override { return &ClassInfo; }

template <typename T>
TBitmapClass BitmapClassOf() {
  return &T::ClassInfo;
}

// ---- TBitmap

// Progress of a long operation from 0.0 to 1.0; false asks it to stop.
using TProgressEvent = std::function<bool(float progress)>;

class TBitmap : public TRefObject {
 public:
  static inline const TBitmapClassInfo ClassInfo{"TBitmap", nullptr};
  virtual TBitmapClass GetClass() const { return &ClassInfo; }

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  TSize Size() const { return {width_, height_}; }
  TPixelFormat* PixelFormat() const { return pixelFormat_; }
  int32_t BytesPerPixel() const { return pixelFormat_->BytesPerPixel; }

  TProgressEvent OnProgress;

  // OnProgress(progress), true without a callback.
  bool DoProgress(float progress);

  // A converted copy of this size made through BitmapFactoryHook. A nil
  // format means this bitmap's format, an empty progress this bitmap's own
  // OnProgress. Nil when no provider makes the class.
  TRef<TBitmap> ConvertTo(TPixelFormat* pixelFormat, TBitmapClass bitmapClass,
                          const TProgressEvent& progress = {});
  // ConvertTo with this bitmap's format and class: nil for a class that no
  // provider makes (a crop, for instance).
  virtual TRef<TBitmap> Clone();
  // False when a format is given and is another object than this bitmap's,
  // or when a class is given that this bitmap's class does not descend from.
  bool Matches(TPixelFormat* pixelFormat, TBitmapClass bitmapClass) const;

  // Copies up to count pixels of row y from column x into buffer from byte
  // pos; returns the bytes copied.
  virtual int32_t GetPixels(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) = 0;
  // Copy exactly count pixels of row y from column x into the typed buffer
  // from element pos; each requires its width of pixel.
  virtual void GetPixels8(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) = 0;
  virtual void GetPixels16(std::span<uint16_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) = 0;
  virtual void GetPixels24(std::span<TFColor> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) = 0;
  virtual void GetPixels32(std::span<uint32_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) = 0;

  void Dispose() override { TRefObject::Dispose(); }

 protected:
  TBitmap() = default;
  // For descendants: size and format never change after construction.
  void SetBitmapData(int32_t width, int32_t height, TPixelFormat* pixelFormat) {
    width_ = width;
    height_ = height;
    pixelFormat_ = pixelFormat;
  }
  // "<class name><text>", for the checks' messages.
  String ClassText(const char16_t* text) const;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  TPixelFormat* pixelFormat_ = nullptr;
};

// ---- TDirectBitmap

// A bitmap in plain memory. Rows are zero-filled at creation, each
// addressable as an array of the format's pixels (one block holds them all).
class TDirectBitmap : public TBitmap {
  OV_BITMAP_CLASS(TDirectBitmap, TBitmap)

 public:
  // Width and height at least 1 and a format (assertion failures without
  // text); above the size limits EBitmapTooLarge, before any allocation.
  TDirectBitmap(int32_t width, int32_t height, TPixelFormat* pixelFormat);
  // A strip of equal cells side by side (a frames atlas), which shows index
  // by column: its width may pass MaxBitmapSide while its height is within
  // the limits and it has at most maxPixels pixels (never more than
  // MaxBitmapPixels); EBitmapTooLarge otherwise.
  struct TStrip {
    int64_t MaxPixels = 0;
  };
  TDirectBitmap(int32_t width, int32_t height, TPixelFormat* pixelFormat, TStrip strip);
  // As the first form, for a maker that writes every pixel of every row
  // itself (a decoder): the pixels start undefined and are not zero-filled;
  // the padding after each row is zero.
  struct TUncleared {};
  TDirectBitmap(int32_t width, int32_t height, TPixelFormat* pixelFormat, TUncleared);
  ~TDirectBitmap() override;

  // Row y as bytes (any format) or as pixels of the format's width (1 to 4
  // bytes; assertion failure for another width).
  uint8_t* Pixels8(int32_t y) const { return rows_[static_cast<size_t>(y)]; }
  uint16_t* Pixels16(int32_t y) const;
  TFColor* Pixels24(int32_t y) const;
  TFColorA* Pixels32(int32_t y) const;
  // Bytes of one row's pixels (Width x bytes per pixel).
  int32_t RowBytes() const { return rowBytes_; }

  int32_t GetPixels(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;
  void GetPixels8(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;
  void GetPixels16(std::span<uint16_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;
  void GetPixels24(std::span<TFColor> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;
  void GetPixels32(std::span<uint32_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;

  // Fills rect of this bitmap with the pixels of source that begin at
  // sourcePos, converting when the formats differ; clipped to both bitmaps.
  virtual void CopyRect(const TRect& rect, TBitmap* source, TPoint sourcePos);
  // CopyRect of the whole bitmap from source at (0, 0).
  void CopyFrom(TBitmap* source);

  // Turns an "R8G8B8" bitmap into the 32-bit format given ("A8R8G8B8" or
  // "A8r8g8b8", alpha 255) in its own memory, which grows: the picture is
  // never held twice. Its rows move, so only the sole owner of a bitmap no
  // one else has seen may call it. False, unchanged, for other formats or
  // when memory is short.
  bool WidenToOpaque32(TPixelFormat* format);

 private:
  void Allocate(int32_t width, int32_t height, TPixelFormat* pixelFormat, bool clear = true);
  void CopyTyped(const char16_t* name, int32_t bytes, std::span<uint8_t> buffer, int32_t pos, int32_t x,
                 int32_t y, int32_t count);

  int32_t rowBytes_ = 0;
  std::unique_ptr<uint8_t*[]> rows_;
  void* block_ = nullptr;
};

// Address of pixel (x, y) of a direct bitmap.
uint8_t* DirectBitmapPixelAddress(const TDirectBitmap& bitmap, int32_t x, int32_t y);

// Clips a copy of a w x h block at (x, y) of a bitmap of sizeA to or from
// (px, py) of a bitmap of sizeB, moving each position by what the other was
// clipped by; false when nothing is left.
bool ClipBlitRects(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& px, int32_t& py, TSize sizeA,
                   TSize sizeB);

// Fills rect, clipped to the bitmap, with one colour ($AARRGGBB), by bytes
// per pixel: 1 the mean of B, G and R; 2 "B5G6R5" as 5-6-5, any other
// format 5-5-5 with bit 15 clear (red high in both); 3 B, G, R; 4 the whole
// value. Other widths fill nothing.
void FillBitmapRect(TDirectBitmap& bitmap, const TRect& rect, uint32_t color);

// ---- The provider chain

// Makes a bitmap of the class (or a descendant) and format, copied from
// source when given, with progress as its OnProgress; nil when the provider
// cannot make that class. The result is owned by the caller.
using TBitmapFactory = std::function<TRef<TBitmap>(int32_t width, int32_t height, TPixelFormat* pixelFormat,
                                                   TBitmapClass bitmapClass, TBitmap* source,
                                                   const TProgressEvent& progress)>;

// The newest provider. Each provider keeps the value it replaced and hands
// on what it does not serve. It starts as DefaultBitmapFactory, the end of
// the chain, so providers may install themselves in any start-up order.
TBitmapFactory& BitmapFactoryHook();

// Serves a class that TDirectBitmap equals or descends from with a new
// TDirectBitmap (copied from source when given); nil otherwise, and for no
// class. Hands nothing on.
TRef<TBitmap> DefaultBitmapFactory(int32_t width, int32_t height, TPixelFormat* pixelFormat,
                                   TBitmapClass bitmapClass, TBitmap* source, const TProgressEvent& progress);
