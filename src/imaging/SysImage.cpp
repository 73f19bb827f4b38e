/*
 * Supplies picture stores with their mip levels, and wraps or turns bitmaps on the way. A request
 * enters GetMipLevel, which first asks the descendant's LoadBitmap and runs the kept transform on
 * what came back; with nothing delivered it halves the level above, so a turned level 0 also gives
 * turned smaller levels. TLevelBitmap carries the result with its Owned flag, and that flag
 * together with the reference counts decides whether pixels may be changed in place or must be
 * copied first.
 */
#include "imaging/SysImage.h"

#include <algorithm>
#include <utility>

#include "foundation/ovException.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/ovPixelFormat.h"

// ---- TSysBitmapStore

TSysBitmapStore::TSysBitmapStore(const String& name, TSize size, TPixelFormat* pixelFormat,
                                 const TImageLoadCallback& loadCallback) {
  Params.Name = name;
  Params.Width = size.Width;
  Params.Height = size.Height;
  Params.PixelFormat = pixelFormat;
  // Runs last, when the callback can see the finished Params. The descendant's own members do not
  // exist yet at this point, so the callback must not reach for them through the store.
  if (loadCallback) postLoadTransform_ = loadCallback(Params);
}

namespace {

// A level just loaded that nobody has seen yet, asked for in 32 bits while
// it is 24-bit: widened in its own memory, so that the store never holds the
// picture twice (the 24-bit level beside its 32-bit copy).
void WidenNewLevel(TLevelBitmap& r, TPixelFormat* pixelFormat) {
  auto* wrapper = dynamic_cast<TSysDirectWrapper*>(r.Bitmap.Get());
  // Widening takes the rows away from the old wrapper, so each count must be 1: the record alone
  // holds the wrapper, and the wrapper alone holds the bitmap.
  if (!r.Owned || !wrapper || !pixelFormat || wrapper->PixelFormat() == pixelFormat || wrapper->RefCount() != 1 ||
      !wrapper->OwnsBitmap() || wrapper->Bitmap()->RefCount() != 1)
    return;
  TDirectBitmap* direct = wrapper->Bitmap();
  if (!direct->WidenToOpaque32(pixelFormat)) return;
  // The old wrapper's rows are gone: a new one over the moved rows.
  TRef<TBitmap> widened = MakeRef<TSysDirectWrapper>(direct, true);
  // Copied before r.Bitmap is replaced, because that assignment drops the last reference to the
  // old wrapper.
  widened->OnProgress = wrapper->OnProgress;
  r.Bitmap = std::move(widened);
}

}  // namespace

void TSysBitmapStore::GetMipLevel(TLevelBitmap& r, int32_t level, TPixelFormat* pixelFormat,
                                  TBitmapClass bitmapClass) {
  OV_ASSERT(level >= 0, u"TSysBitmapStore.GetMipLevel - Index<0");
  LoadBitmap(r, level);
  if (r.Bitmap) {
    r.Bitmap->OnProgress = OnProgress;
    if (postLoadTransform_) {
      postLoadTransform_(*this, r);
      // The transform may have put another bitmap in the record, or none, so the handler is set
      // again.
      if (r.Bitmap) r.Bitmap->OnProgress = OnProgress;
    }
    // Comes after the transform, which may itself change the format or the owner. An emptied
    // record passes through, since the cast of a null pointer gives null.
    WidenNewLevel(r, pixelFormat);
    return;
  }
  // Level 0 has nothing above it: the caller reports the missing bitmap.
  if (level == 0) return;

  const bool alpha = Params.PixelFormat && Params.PixelFormat->HasAlpha;
  TPixelFormat* sourceFormat = alpha ? pfA8r8g8b8 : pfR8G8B8;
  // An opaque picture yields 24-bit levels even when 32 bits are asked for. One with alpha yields
  // straight alpha unless the premultiplied pfA8r8g8b8 is requested by name.
  TPixelFormat* targetFormat = !alpha ? pfR8G8B8 : (pixelFormat == pfA8r8g8b8 ? pfA8r8g8b8 : pfA8R8G8B8);

  TSysBitmap* source = nullptr;
  // Level 1 of a level 0 in straight alpha is filtered from its rows
  // premultiplied a band at a time: level 0 is never held twice.
  TBitmap* straight = nullptr;
  if (level == 1) {
    // No format and no class are named, so level 0 can be inspected as it is before any conversion
    // is asked for.
    TBitmap* top = GetBitmap(0, nullptr, nullptr);
    auto* sys = dynamic_cast<TSysBitmap*>(top);
    if (sys && sys->PixelFormat() == sourceFormat) {
      source = sys;
    } else if (sourceFormat == pfA8r8g8b8) {
      straight = top;
    }
  }
  if (!source && !straight) {
    // The class argument is what the unchecked static_cast relies on; the two must be changed
    // together.
    source = static_cast<TSysBitmap*>(GetBitmap(level - 1, sourceFormat, BitmapClassOf<TSysBitmap>()));
  }

  const TSize sourceSize = straight ? straight->Size() : source->Size();
  // Rounding up keeps the last odd row and column and never reaches zero: 5x3 gives 3x2, then 2x1,
  // then 1x1.
  const int32_t width = (sourceSize.Width + 1) / 2;
  const int32_t height = (sourceSize.Height + 1) / 2;
  TRef<TSysBitmap> target;
  if ((!pixelFormat || pixelFormat == targetFormat) && bitmapClass &&
      InheritsFrom(bitmapClass, BitmapClassOf<TSysBitmap>())) {
    if (const TBitmapFactory& factory = BitmapFactoryHook()) {
      TRef<TBitmap> made = factory(width, height, targetFormat, bitmapClass, nullptr, OnProgress);
      // A factory result that is no TSysBitmap is dropped, and the plain bitmap below takes its
      // place.
      if (auto* sys = dynamic_cast<TSysBitmap*>(made.Get())) target = TRef<TSysBitmap>(sys);
    }
  }
  if (!target) target = CreateSysBitmap(width, height, targetFormat);
  OV_ASSERT(target, String());
  target->OnProgress = OnProgress;

  const int32_t bits = sourceFormat->BitsPerPixel;
  if (bits == 24) {
    BuildMipLevel24(*source, *target);
  } else if (bits == 32) {
    // Direct filtering needs a premultiplied source and a premultiplied target. A straight level 0
    // goes through the work bitmap even when the target is premultiplied too.
    if (sourceFormat == targetFormat && source) {
      BuildMipLevel32(*source, *target);
    } else {
      // Filtered on premultiplied pixels, handed out in straight alpha.
      TRef<TSysBitmap> work = CreateSysBitmap(width, height, sourceFormat);
      OV_ASSERT(work, String());
      if (straight)
        BuildMipLevel32Converted(*straight, *work);
      else
        BuildMipLevel32(*source, *work);
      target->CopyFrom(work.Get());
    }
  } else {
    OV_FAIL(String());
  }
  r.Bitmap = std::move(target);
  r.Owned = true;
  r.Level = level;
}

TBitmap* TSysBitmapStore::MatchBitmap(TBitmap* bitmap, TBitmapClass bitmapClass, TPixelFormat* pixelFormat) {
  if (auto* wrapper = dynamic_cast<TSysDirectWrapper*>(bitmap);
      wrapper && bitmapClass && InheritsFrom(bitmapClass, BitmapClassOf<TDirectBitmap>())) {
    TDirectBitmap* direct = wrapper->Bitmap();
    // Once a TDirectBitmap is asked for, the wrapped bitmap alone decides: a misfit answers null
    // without trying the inherited rule.
    return direct && direct->Matches(pixelFormat, bitmapClass) ? direct : nullptr;
  }
  return TBitmapStore::MatchBitmap(bitmap, bitmapClass, pixelFormat);
}

// ---- TWrapperBitmapStore

namespace {

// Used inside the initialiser lists, where size and format are read before a constructor body
// could test the pointer.
TSysBitmap* Checked(TSysBitmap* bitmap) {
  OV_ASSERT(bitmap != nullptr, String());
  return bitmap;
}

}  // namespace

TWrapperBitmapStore::TWrapperBitmapStore(const String& name, TSysBitmap* bitmap, bool ownsBitmap,
                                         const TImageLoadCallback& loadCallback)
    : TSysBitmapStore(name, Checked(bitmap)->Size(), Checked(bitmap)->PixelFormat(), loadCallback) {
  bitmap_ = ownsBitmap ? TRef<TSysBitmap>::Adopt(bitmap) : TRef<TSysBitmap>(bitmap);
}

void TWrapperBitmapStore::LoadBitmap(TLevelBitmap& r, int32_t level) {
  if (level != 0) {
    r.Bitmap.Reset();
    return;
  }
  r.Level = 0;
  // Level 0 is made once and kept for the store's life. A bitmap nobody
  // else holds is handed over, so that a 24-bit picture asked for in 32 bits
  // widens in its own memory instead of being held beside its copy.
  if (bitmap_ && bitmap_->RefCount() == 1) {
    r.Bitmap = std::move(bitmap_);
    r.Owned = true;
    return;
  }
  // Reached while someone else holds the bitmap, or after it was handed over, when the record
  // stays empty. Owned false keeps WidenNewLevel away from shared rows and makes RotateLoaded180
  // copy first.
  r.Bitmap = bitmap_;
  r.Owned = false;
}

void TWrapperBitmapStore::Dispose() {
  bitmap_.Reset();
  TSysBitmapStore::Dispose();
}

TRemakeBitmapStore::TRemakeBitmapStore(const String& name, TSysBitmap* bitmap, TRemake remake)
    : TSysBitmapStore(name, Checked(bitmap)->Size(), Checked(bitmap)->PixelFormat(), TImageLoadCallback()),
      first_(bitmap),
      remake_(std::move(remake)) {}

void TRemakeBitmapStore::LoadBitmap(TLevelBitmap& r, int32_t level) {
  r.Bitmap.Reset();
  if (level != 0) return;
  // Moving empties first_, so it serves one request and later ones go to remake_.
  TRef<TSysBitmap> b = std::move(first_);
  if (!b && remake_) {
    remakes_.fetch_add(1);
    b = remake_();
  }
  r.Bitmap = std::move(b);
  r.Owned = false;
  r.Level = 0;
}

void TRemakeBitmapStore::Dispose() {
  first_.Reset();
  // Also frees whatever the function object captured; a later LoadBitmap then delivers nothing.
  remake_ = nullptr;
  TSysBitmapStore::Dispose();
}

// ---- Images from bitmaps

TRef<TImage> ImageFromBitmap(TBitmap* bitmap, bool owns, const String& name) {
  if (!bitmap) return nullptr;
  // Holds the bitmap through every exit, so a reference passed with owns is released even when a
  // step below throws.
  TRef<TBitmap> hold = owns ? TRef<TBitmap>::Adopt(bitmap) : TRef<TBitmap>(bitmap);
  TRef<TSysBitmap> sys;
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) {
    sys = MakeRef<TSysDirectWrapper>(direct, true);
  } else if (auto* s = dynamic_cast<TSysBitmap*>(bitmap)) {
    sys = TRef<TSysBitmap>(s);
  } else {
    sys = CreateSysBitmapOfSize(bitmap->Size(), bitmap->PixelFormat());
    OV_ASSERT(sys, String());
    sys->CopyFrom(bitmap);
  }
  // The store takes its own reference. Once the locals here are gone, a new wrapper or copy has a
  // count of 1 and can be handed over by LoadBitmap, while a bitmap the caller still holds stays
  // shared.
  TRef<TWrapperBitmapStore> store = MakeRef<TWrapperBitmapStore>(name, sys.Get(), false, TImageLoadCallback());
  return MakeRef<TImage>(store.Get());
}

TImageFromBitmapFunc& ImageFromBitmapHook() {
  // A function-local static is set up on first call, so other units may use the hook during their
  // own static initialisation.
  static TImageFromBitmapFunc hook = ImageFromBitmap;
  return hook;
}

// ---- Orientation

namespace {

// r.Bitmap as a TSysBitmap in the working format; a copy when it is in
// another form, or when forceCopy is set and the record does not own it.
TSysBitmap* WorkingBitmap(TBitmapStore& store, TLevelBitmap& r, bool forceCopy) {
  // Settling on one 32-bit and one 24-bit layout lets the callers choose their routine by
  // BytesPerPixel alone. The pointer returned is borrowed from r.Bitmap and ends with it.
  TPixelFormat* format = r.Bitmap->PixelFormat()->HasAlpha ? pfA8R8G8B8 : pfR8G8B8;
  auto* sys = dynamic_cast<TSysBitmap*>(r.Bitmap.Get());
  if (!sys || sys->PixelFormat() != format || (forceCopy && !r.Owned)) {
    TRef<TBitmap> copy = r.Bitmap->ConvertTo(format, BitmapClassOf<TSysBitmap>(), store.OnProgress);
    sys = dynamic_cast<TSysBitmap*>(copy.Get());
    OV_ASSERT(sys != nullptr, String());
    sys->OnProgress = store.OnProgress;
    r.Bitmap = std::move(copy);
    r.Owned = true;
  }
  return sys;
}

void RotateQuarter(TBitmapStore& store, TLevelBitmap& r, bool clockwise) {
  if (!r.Bitmap) return;
  // The source is only read here, so a shared bitmap needs no copy.
  TSysBitmap* source = WorkingBitmap(store, r, false);
  // Sides are swapped: 640x480 becomes 480x640.
  TRef<TSysBitmap> turned = CreateSysBitmap(source->Height(), source->Width(), source->PixelFormat());
  OV_ASSERT(turned, String());
  turned->OnProgress = store.OnProgress;
  if (source->BytesPerPixel() == 4) {
    clockwise ? RotateClockwise32(*source, *turned) : RotateCounterClockwise32(*source, *turned);
  } else {
    clockwise ? RotateClockwise24(*source, *turned) : RotateCounterClockwise24(*source, *turned);
  }
  // Must follow the rotation, as it may free the source.
  r.Bitmap = std::move(turned);
  r.Owned = true;
}

}  // namespace

void RotateLoaded180(TBitmapStore& store, TLevelBitmap& r) {
  if (!r.Bitmap) return;
  // Pixels are changed in place, hence the forced copy of a bitmap the record does not own.
  TSysBitmap* bitmap = WorkingBitmap(store, r, true);
  if (bitmap->BytesPerPixel() == 4) {
    Rotate180Bitmap32(*bitmap);
  } else {
    Rotate180Bitmap24(*bitmap);
  }
}

void RotateLoadedClockwise(TBitmapStore& store, TLevelBitmap& r) { RotateQuarter(store, r, true); }

void RotateLoadedCounterClockwise(TBitmapStore& store, TLevelBitmap& r) { RotateQuarter(store, r, false); }

TPostLoadTransform& Rotate180Hook() {
  static TPostLoadTransform hook = RotateLoaded180;
  return hook;
}

TPostLoadTransform& RotateClockwiseHook() {
  static TPostLoadTransform hook = RotateLoadedClockwise;
  return hook;
}

TPostLoadTransform& RotateCounterClockwiseHook() {
  static TPostLoadTransform hook = RotateLoadedCounterClockwise;
  return hook;
}
