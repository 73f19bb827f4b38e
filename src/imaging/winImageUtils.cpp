/*
 * Makes preview bitmaps that keep a picture's proportions. MakeThumbnail picks a mip level near
 * the wanted size, has FitSize compute the target from that level, then scales by one of two
 * routes: drawing into a 24-bit bitmap, or resizing into a 32-bit one that keeps alpha.
 */
#include "imaging/winImageUtils.h"

#include <algorithm>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "imaging/SysBilinearDrawer.h"
#include "imaging/SysBitmapResize.h"

// The smaller scale wins: 400 x 200 into 100 x 100 has scales 0.25 and 0.5, so the result is 100 x
// 50. The limits must be at least 1 for the result to stay within them.
TSize FitSize(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight) {
  if (width < 1 || height < 1) return {0, 0};
  const double sx = static_cast<double>(maxWidth) / width, sy = static_cast<double>(maxHeight) / height;
  TSize size = sy > sx ? TSize{maxWidth, std::min(RoundHalfEven32(height * sx), maxHeight)}
                       : TSize{std::min(RoundHalfEven32(width * sy), maxWidth), maxHeight};
  // A very thin picture still gets one pixel across.
  size.Width = std::max(size.Width, 1);
  size.Height = std::max(size.Height, 1);
  return size;
}

TRef<TFastDIB> MakeThumbnail(TImage* image, int32_t maxWidth, int32_t maxHeight, TFColor background,
                             bool noEnlarge, bool flatten) {
  OV_ASSERT(maxWidth >= 1 && maxHeight >= 1, u"");
  if (image == nullptr || image->Width() < 1 || image->Height() < 1) return nullptr;
  const int32_t level = MipLevelForSize({image->Width(), image->Height()}, maxWidth, maxHeight);
  const bool alpha = image->PixelFormat() != nullptr && image->PixelFormat()->HasAlpha;
  TPixelFormat* format = alpha ? pfA8R8G8B8 : pfR8G8B8;
  TSysBitmap* source = nullptr;
  try {
    source = dynamic_cast<TSysBitmap*>(image->Store()->GetBitmap(level, format, BitmapClassOf<TSysBitmap>()));
  } catch (const Exception&) {
    // A picture that cannot be decoded has no preview.
    return nullptr;
  }
  if (source == nullptr || source->Width() < 1 || source->Height() < 1) return nullptr;
  const int32_t sw = source->Width(), sh = source->Height();
  TSize size = FitSize(sw, sh, maxWidth, maxHeight);
  // Compares the chosen level's size, not the full picture's. Both sides must be smaller, so a
  // picture already touching one limit keeps the fitted size.
  if (noEnlarge && sw < size.Width && sh < size.Height) size = {sw, sh};

  const uint32_t color = ARGB(background.R, background.G, background.B, 0);
  TRef<TDibBitmap> target;
  if (!alpha || flatten) {
    target = CreateDibBitmap(size.Width, size.Height, 24);
    // The background is made opaque and laid down before the draw, since only a source with alpha
    // can let it show.
    if (alpha) FillSysBitmapRect(*target, {0, 0, size.Width, size.Height}, color | 0xFF000000u);
    TRef<TBilinearDrawer> drawer = MakeRef<TBilinearDrawer>();
    drawer->SetSource(source, false);
    drawer->Prepare({0, 0, size.Width, size.Height}, {0, 0},
                    {ToSingle(static_cast<double>(size.Width) / sw), 0}, {0, ToSingle(static_cast<double>(size.Height) / sh)});
    drawer->Draw(*target);
  } else {
    target = CreateDibBitmap(size.Width, size.Height, 32);
    BitmapResize(*target, *source, {0, 0, size.Width, size.Height}, {0, 0, sw, sh}, color);
  }
  // The caller gets the DIB itself; the local reference to its bitmap wrapper ends here.
  return TRef<TFastDIB>(target->Dib());
}
