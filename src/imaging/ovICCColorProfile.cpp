#include "imaging/ovICCColorProfile.h"

#include <mutex>

#include "foundation/ovException.h"
#include "imaging/lcms2.h"
#include "imaging/ovPixelFormat.h"

void TICCColorTransform::Transform(TSysBitmap* bitmap) {
  if (!bitmap || !Source() || !Dest()) return;
  TPixelFormat* format = bitmap->PixelFormat();
  if (!format || bitmap->Width() < 1 || bitmap->Height() < 1) return;
  const TRect whole{0, 0, bitmap->Width(), bitmap->Height()};
  if (format->Premultiplied && format->BitsPerPixel == 32 && (format == pfA8r8g8b8 || format == pfA8b8g8r8)) {
    // An ICC transform of premultiplied bytes would bend the colour of every
    // translucent pixel: convert the straight colours and premultiply again.
    TPixelFormat* straight = format == pfA8r8g8b8 ? pfA8R8G8B8 : pfA8B8G8R8;
    TRef<TSysBitmap> work = CreateSysBitmap(bitmap->Width(), bitmap->Height(), straight);
    if (!work) return;
    work->CopyFrom(bitmap);
    if (TransformBitmapRect(work.Get(), work.Get(), whole, TPoint{0, 0}, Dest()->Data(), Source()->Data(), 0))
      bitmap->CopyFrom(work.Get());
    return;
  }
  TransformBitmapRect(bitmap, bitmap, whole, TPoint{0, 0}, Dest()->Data(), Source()->Data(), 0);
}

TRef<TColorTransform> ICCTransformProvider(const TColorTransformFunc& previous, TColorProfile* source,
                                           TColorProfile* dest, intptr_t a, intptr_t b) {
  if (previous) {
    if (TRef<TColorTransform> t = previous(source, dest, a, b)) return t;
  }
  OV_ASSERT(source && dest, String());
  return MakeRef<TICCColorTransform>(source, dest);
}

void InstallICCTransformProvider() {
  static std::once_flag once;
  std::call_once(once, [] {
    TColorTransformFunc previous = ColorTransformHook();
    ColorTransformHook() = [previous](TColorProfile* source, TColorProfile* dest, intptr_t a, intptr_t b) {
      return ICCTransformProvider(previous, source, dest, a, b);
    };
  });
}

namespace {

[[maybe_unused]] const bool iccProviderInstalled = (InstallICCTransformProvider(), true);

}  // namespace
