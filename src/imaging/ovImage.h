// Images with mip levels, the bitmap stores behind them, and the registry of
// picture loaders chosen by file extension.
//
// A TImage is a handle on a picture that can be drawn at many sizes: it asks
// its TBitmapStore for the bitmap of a mip level (level 0 full size, each
// next level half the size of the one above, rounded up) in the pixel format
// and bitmap class the caller wants; the store makes each level and each
// converted copy once and keeps it. This module calls no decoder: loader
// modules register a callback with the extensions they read and its rank
// (TImageLoaderRank), and CreateBitmapStore asks them in rank order.
//
// Ownership: stores, images and bitmaps are reference counted (TRef). A
// stream handed to the registry with ownsStream true passes one reference
// over: the loader that accepts it (or the registry, when none does)
// releases it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovColorProfile.h"

class TBitmapStore;

// A picture's parameters, copied by value: its name, the size of level 0,
// the format it decodes to and its embedded colour profile (nil: sRGB).
struct TImageParams {
  String Name;
  int32_t Width = 0;
  int32_t Height = 0;
  TPixelFormat* PixelFormat = nullptr;
  TRef<TColorProfile> ColorProfile;
};

// A produced level. Owned: the bitmap is new and handed to the store
// (Bitmap then holds the creation reference); otherwise it belongs to
// someone else and Bitmap holds a reference of its own.
struct TLevelBitmap {
  TRef<TBitmap> Bitmap;
  bool Owned = false;
  int32_t Level = 0;
};

// May turn the level-0 bitmap a loader delivers (orientation from EXIF);
// it may replace r.Bitmap.
using TPostLoadTransform = std::function<void(TBitmapStore& store, TLevelBitmap& r)>;
// Given by whoever loads a picture: called once when the store is made, with
// the store's parameters, which it may change (a quarter turn swaps width and
// height); answers the post-load transform to keep, or an empty one.
using TImageLoadCallback = std::function<TPostLoadTransform(TImageParams& params)>;

class TBitmapStore : public TRefObject {
 public:
  TBitmapStore() = default;

  TImageParams Params;
  // Given to every bitmap the store converts or builds.
  TProgressEvent OnProgress;

  // The bitmap of a level in a format and class (nil: any). The bitmap
  // belongs to the store and stays valid while the store lives. Runs under
  // the level lock: a level is produced once even when several threads ask.
  // Failures (no bitmap, wrong level, no converter) raise assertion failures
  // with the lock released.
  TBitmap* GetBitmap(int32_t level, TPixelFormat* pixelFormat = nullptr, TBitmapClass bitmapClass = nullptr);

  // Produces the base bitmap of a level; called under the level lock only
  // when the level's cache is empty.
  virtual void GetMipLevel(TLevelBitmap& r, int32_t level, TPixelFormat* pixelFormat,
                           TBitmapClass bitmapClass) = 0;
  // The bitmap to hand out for a request, or nil: here the bitmap itself
  // when it has the format (or none is asked) and descends from the class
  // (or none is asked).
  virtual TBitmap* MatchBitmap(TBitmap* bitmap, TBitmapClass bitmapClass, TPixelFormat* pixelFormat);

  // Objects attached to the picture (tile atlases, textures). Lock enters
  // the tags lock and answers the list, created first when asked (else it
  // may be nil); Unlock leaves it.
  std::vector<TRef<TRefObject>>* Lock(bool createTags);
  void Unlock();
  // Appends an object to the tags; the store keeps the reference given.
  void Add(TRef<TRefObject> object);
  // The first tag of class T (or a descendant), nil when there is none.
  template <class T>
  T* FindByClass() {
    std::lock_guard<std::recursive_mutex> guard(tagsLock_);
    if (!tags_) return nullptr;
    for (const TRef<TRefObject>& t : *tags_)
      if (auto* p = dynamic_cast<T*>(t.Get())) return p;
    return nullptr;
  }

  // The level lock, for code that must hold it over several calls.
  std::recursive_mutex& LevelLock() { return levelLock_; }

  // A store that can make its levels again (CanRemakeLevels) drops every
  // level bitmap it holds on ReleaseLevels, so that a picture whose pixels
  // went into textures does not keep them too; the next GetBitmap makes
  // them again. A bitmap of such a store stays valid only while the caller
  // holds a reference to it (or the level lock). Other stores keep their
  // levels for their life: ReleaseLevels does nothing there.
  virtual bool CanRemakeLevels() const { return false; }
  void ReleaseLevels();

  // Level 0 halved by the area filter of HalvedBitmap32 (BitmapHalving.h),
  // made by a store that can halve rows as it decodes them, so the
  // full-size level is never held; opaque says whether every pixel of the
  // result is opaque. Nil where the store cannot (the default), when level 0
  // is held already or a post-load transform would turn it: the caller
  // halves level 0 itself.
  virtual TRef<TDirectBitmap> DecodeFirstLevelHalved(bool& opaque);
  // Level `level` is held (made and not released).
  bool HoldsLevel(int32_t level);

  void Dispose() override;

 private:
  // Entry 0 of a level is its base bitmap, the others converted copies.
  struct TLevelCache {
    std::vector<TRef<TBitmap>> Items;
  };

  std::recursive_mutex tagsLock_;
  std::recursive_mutex levelLock_;
  std::vector<TLevelCache> levels_;
  std::unique_ptr<std::vector<TRef<TRefObject>>> tags_;
};

class TImage : public TRefObject {
 public:
  // The store must be given (assertion failure without text); the image
  // takes its own reference and copies the store's parameters.
  explicit TImage(TBitmapStore* store);

  TBitmapStore* Store() const { return store_.Get(); }
  const TImageParams& Params() const { return params_; }
  int32_t Width() const { return params_.Width; }
  int32_t Height() const { return params_.Height; }
  TPixelFormat* PixelFormat() const { return params_.PixelFormat; }

  // A new image over the same store.
  virtual TRef<TImage> Clone();
  // Per-image objects of other subsystems, found by class; created on first
  // use.
  std::vector<TRef<TRefObject>>& GetAttachments();
  template <class T>
  T* FindAttachment() {
    for (const TRef<TRefObject>& t : attachments_)
      if (auto* p = dynamic_cast<T*>(t.Get())) return p;
    return nullptr;
  }

  void Dispose() override;

 private:
  TRef<TBitmapStore> store_;
  TImageParams params_;
  std::vector<TRef<TRefObject>> attachments_;
};

// Level 0 of the image's store in the picture's native format and class.
TBitmap* GetImageBitmap(TImage* image);

// The deepest level still larger than the target in both dimensions, or 0.
// Targets below 1 are assertion failures.
int32_t MipLevelForSize(TSize size, int32_t targetWidth, int32_t targetHeight);

// ---- The loader registry

// A loader callback: answers a store for a stream it recognises, else nil.
// A loader that declines leaves the stream at the position where it found
// it and does not release it; one that accepts keeps what it needs and,
// when ownsStream is set, releases the caller's reference.
using TImageLoaderFunc = std::function<TRef<TBitmapStore>(TStream* stream, const String& fileName, bool ownsStream,
                                                          const TImageLoadCallback& loadCallback)>;

// Where the system's loaders are asked, lowest first: every registration
// names its rank, so the order does not depend on the order in which the
// modules start up (static initialisers follow the link order).
enum TImageLoaderRank : int32_t {
  ilrPackedBitmap = 100,  // ".ovgfx" and the names packed bitmaps stand in for
  ilrBmp = 200,
  ilrJpeg = 300,
  ilrPng = 400,
  ilrMusicPicture = 500,  // music files: takes every stream it is offered
  ilrGif = 600,
  ilrFFmpegStill = 700,   // registered by the program at start-up
};

// Registers a loader for the extensions given, asked at its rank (loaders
// of one rank in the order they were registered). Each extension is
// normalised: leading characters of code 32 or below skipped, then one "*",
// "." put in front when missing ("jpg", "*.jpg" and ".jpg" all give ".jpg").
// Written at start-up only, before any picture is loaded.
void RegisterImageLoader(TImageLoaderFunc callback, const std::vector<String>& extensions, int32_t rank);
// The normalised form of one extension text (as above).
String NormalizeImageExtension(StringView extension);

// Asks the loaders in rank order: those registered for the extension of
// fileName (compared without regard to case), or every loader when the name
// has none. A name ending exactly in the lower-case ".bmp" whose bytes begin
// with the PNG signature is asked for as ".png"; no other name is looked
// behind. Nil when no loader takes the stream; with ownsStream the stream is
// then released once more.
TRef<TBitmapStore> CreateBitmapStore(TStream* stream, const String& fileName, bool ownsStream,
                                     const TImageLoadCallback& loadCallback = {});

// CreateBitmapStore and an image over the store; nil when no loader reads it.
TRef<TImage> LoadImage(TStream* stream, const String& fileName, bool ownsStream);
// LoadImage that leaves the stream to the caller.
TRef<TImage> LoadImageDef(TStream* stream, const String& fileName);
// Opens the file through ovStream::ReadFile; nil when it cannot be opened.
TRef<TImage> LoadImageFromFile(const String& fileName);
// LoadImage over a string stream of the bytes.
TRef<TImage> LoadImageFromBytes(const std::string& data, const String& fileName);
