/*
 * Makes a coloured shadow image out of a picture. Render has Shadow build an 8-bit mask from the
 * picture's 32-bit level 0, then turns each mask byte into a pixel of Color. Color and Radius are
 * read on each call, so they may change between renders.
 */
#include "imaging/udShadowProducer2.h"

#include "foundation/ovException.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"

// Shadow is built from the member, since the parameter has been moved from; Callback must
// therefore stay declared before Shadow.
TShadowProducer::TShadowProducer(TResampleCallback callback)
    : Callback(std::move(callback)), Shadow(MakeRef<TDropShadow>(Callback)) {}

TRef<TImage> TShadowProducer::Render(TImage* image) {
  TBitmap* level = image ? image->Store()->GetBitmap(0, DefaultPixelFormat, BitmapClassOf<TSysBitmap>()) : nullptr;
  auto* source = dynamic_cast<TSysBitmap*>(level);
  OV_ASSERT(source != nullptr && BitmapBytesPerPixel(*source) == 4, u"");

  Shadow->SetRadius(Radius);
  Shadow->Build(*source);
  TSysBitmap& mask = *Shadow->Mask;
  OV_ASSERT(BitmapBytesPerPixel(mask) == 1, u"");

  TRef<TSysBitmap> result = CreateSysDirectBitmap(mask.Width(), mask.Height(), DefaultPixelFormat);
  const uint32_t colorAlpha = Color >> 24;
  const uint32_t rgb = Color & 0x00FFFFFFu;
  for (int32_t y = 0; y < mask.Height(); ++y) {
    const uint8_t* in = mask.ScanLine(y);
    auto* out = reinterpret_cast<uint32_t*>(result->ScanLine(y));
    for (int32_t x = 0; x < mask.Width(); ++x) {
      const uint32_t a = in[x];
      // Color alpha 128 under mask 100 gives 128 * 100 / 255 = 50, rounded down.
      out[x] = a == 255 ? Color : rgb | ((colorAlpha * a / 255) << 24);
    }
    if (Callback) {
      bool cancel = false;
      Callback(this, cancel);
      if (cancel) break;
    }
  }
  return ImageFromBitmapHook()(result.Get(), false, image->Params().Name);
}

void TShadowProducer::Dispose() {
  // Render and GetCurves go through Shadow, so neither may be called after this.
  Shadow = nullptr;
  TRefObject::Dispose();
}
