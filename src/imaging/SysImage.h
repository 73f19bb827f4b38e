// The bitmap store every picture loader uses. A TSysBitmapStore knows the
// picture's name, size and format and asks its descendant for a level
// through LoadBitmap; every level the descendant does not deliver is built by
// halving the level above it (on premultiplied pixels when the picture has
// alpha). TWrapperBitmapStore serves one already decoded bitmap as level 0,
// and ImageFromBitmap turns any bitmap into an image through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "imaging/SysBitmap.h"
#include "imaging/ovImage.h"

class TSysBitmapStore : public TBitmapStore {
 public:
  // Sets the parameters (name, size, format; no colour profile). A load
  // callback is called once with them; it may change them and answers the
  // post-load transform to keep.
  TSysBitmapStore(const String& name, TSize size, TPixelFormat* pixelFormat,
                  const TImageLoadCallback& loadCallback);

  // LoadBitmap's level (passed through the post-load transform), or for
  // levels above 0 the level above halved. A negative level is the
  // assertion failure "TSysBitmapStore.GetMipLevel - Index<0".
  void GetMipLevel(TLevelBitmap& r, int32_t level, TPixelFormat* pixelFormat, TBitmapClass bitmapClass) override;
  // A cached TSysDirectWrapper asked for as a TDirectBitmap (or descendant)
  // hands out the wrapped bitmap when its format and class fit; otherwise
  // the inherited rule.
  TBitmap* MatchBitmap(TBitmap* bitmap, TBitmapClass bitmapClass, TPixelFormat* pixelFormat) override;
  // The descendant's own bitmap of a level, or r.Bitmap nil. Level 0 must
  // always be delivered.
  virtual void LoadBitmap(TLevelBitmap& r, int32_t level) = 0;

  const TPostLoadTransform& PostLoadTransform() const { return postLoadTransform_; }

 private:
  TPostLoadTransform postLoadTransform_;
};

// A store over one decoded bitmap, served as level 0. With ownsBitmap the
// caller's reference passes to the store; otherwise the store takes one of
// its own. When nobody else holds the bitmap, the first request for level 0
// hands it to the level cache (Bitmap is nil from then on).
class TWrapperBitmapStore : public TSysBitmapStore {
 public:
  // The bitmap must be given (assertion failure without text).
  TWrapperBitmapStore(const String& name, TSysBitmap* bitmap, bool ownsBitmap,
                      const TImageLoadCallback& loadCallback);

  TSysBitmap* Bitmap() const { return bitmap_.Get(); }

  void LoadBitmap(TLevelBitmap& r, int32_t level) override;
  void Dispose() override;

 private:
  TRef<TSysBitmap> bitmap_;
};

// A new image over a TWrapperBitmapStore of the bitmap; nil for no bitmap.
// A TDirectBitmap is served through a TSysDirectWrapper (so the very bitmap
// is handed out when a TDirectBitmap is asked for); another non-TSysBitmap is
// copied into a new TSysBitmap. With owns the caller's reference passes over;
// otherwise the image keeps a reference of its own.
TRef<TImage> ImageFromBitmap(TBitmap* bitmap, bool owns, const String& name = String());

using TImageFromBitmapFunc = std::function<TRef<TImage>(TBitmap* bitmap, bool owns, const String& name)>;
// Installed with ImageFromBitmap at start-up.
TImageFromBitmapFunc& ImageFromBitmapHook();

// ---- Orientation

// A store over one bitmap already made (served as level 0) that can make it
// again: after ReleaseLevels the next request for level 0 calls remake,
// which must answer the same pixels at the same size and format (nil is a
// failure of GetBitmap). The first bitmap is given up with the first
// release.
class TRemakeBitmapStore : public TSysBitmapStore {
 public:
  using TRemake = std::function<TRef<TSysBitmap>()>;
  // The bitmap must be given (assertion failure without text).
  TRemakeBitmapStore(const String& name, TSysBitmap* bitmap, TRemake remake);

  bool CanRemakeLevels() const override { return true; }
  void LoadBitmap(TLevelBitmap& r, int32_t level) override;
  void Dispose() override;
  // Calls of remake so far.
  int32_t Remakes() const { return remakes_.load(); }

 private:
  TRef<TSysBitmap> first_;
  TRemake remake_;
  std::atomic<int32_t> remakes_{0};
};

// Post-load transforms that turn level 0 as EXIF orientation asks (3: 180
// degrees, 6: clockwise, 8: counter-clockwise). The bitmap is first brought
// into "A8R8G8B8" (formats with alpha) or "R8G8B8" as a TSysBitmap; the half
// turn works in place, but never on a bitmap the record does not own (that
// one is copied first); the quarter turns make a new bitmap. The result is
// owned and carries the store's progress handler. Who turns a picture also
// swaps width and height in the load callback for the quarter turns.
void RotateLoaded180(TBitmapStore& store, TLevelBitmap& r);
void RotateLoadedClockwise(TBitmapStore& store, TLevelBitmap& r);
void RotateLoadedCounterClockwise(TBitmapStore& store, TLevelBitmap& r);

// Installed with the three transforms above at start-up.
TPostLoadTransform& Rotate180Hook();
TPostLoadTransform& RotateClockwiseHook();
TPostLoadTransform& RotateCounterClockwiseHook();
