/*
 * Renders styled boxes and shares each result among the users of one size. GetView finds a live
 * view in the generator's bucket or links a new one; the view calls Render on first need and keeps
 * the result, so the box's colours and measures must be set before that. Buckets hold no
 * references, and the two Dispose methods keep the lists right from either end. Square boxes with
 * a whole frame width are filled directly, the others go through the shared painter.
 */
#include "forms/ovStyleBoxes.h"

#include <algorithm>
#include <cmath>

#include "forms/ovDrawSurface.h"
#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "imaging/ovRasterizerTypes.h"
#include "imaging/ovRasterizerUtils.h"

// ---- TStageView

TStageView::TStageView(TStageGenerator* generator, int32_t width, int32_t height)
    : Generator(generator), Width(width), Height(height), Bounds{0, 0, width, height} {}

void TStageView::Dispose() {
  if (Generator) {
    // The bucket is computed again from Width and Height, so these must not change while the view
    // is linked. Walking the links instead of the views removes a head and a middle entry in the
    // same way.
    TStageView** link = &Generator->Views[static_cast<size_t>(TStageGenerator::BucketOf(Width, Height))];
    while (*link && *link != this) link = &(*link)->NextInBucket;
    OV_ASSERT(*link == this, u"No View in ImageGenerator");
    *link = NextInBucket;
    Generator = nullptr;
  }
  Image = nullptr;
  pixels_ = nullptr;
  TRefObject::Dispose();
}

TImage* TStageView::GetImage() {
  // A view without area is never rendered: a bitmap needs at least 1 x 1.
  if (!rendered_ && Generator && Width > 0 && Height > 0) {
    // Set before rendering, so that an empty result is remembered too and not asked for again.
    rendered_ = true;
    pixels_ = Generator->Render(Width, Height);
    if (pixels_) Image = ImageFromBitmap(pixels_.Get(), false);
  }
  return Image.Get();
}

void TStageView::Draw(TDrawSurface& surface, int32_t x, int32_t y, const TRect& rect) {
  if (TImage* image = GetImage()) surface.DrawBitmap(image, rect, x - Bounds.Left, y - Bounds.Top);
}

bool TStageView::HitTest(int32_t x, int32_t y) {
  if (x < Bounds.Left || y < Bounds.Top || x >= Bounds.Right || y >= Bounds.Bottom) return false;
  if (RectOnly) return true;
  // Called for its rendering only: a view may be hit-tested before it was ever drawn.
  GetImage();
  // Bounds is a field of its own, so the upper ends are checked against the bitmap as well.
  if (!pixels_ || x >= pixels_->Width() || y >= pixels_->Height()) return false;
  if (pixels_->BytesPerPixel() != 4) return true;  // opaque 24-bit face
  return pixels_->Pixels32(y)[x].A > 127;
}

// ---- TStageGenerator

int32_t TStageGenerator::BucketOf(int32_t width, int32_t height) {
  // The sum is widened against overflow, and the second modulo lifts a negative remainder: -70
  // gives -6, then 58. Sizes 10 x 20 and 20 x 10 share bucket 30, so a lookup must compare both
  // sides.
  const int64_t sum = static_cast<int64_t>(width) + height;
  return static_cast<int32_t>(((sum % kBuckets) + kBuckets) % kBuckets);
}

void TStageGenerator::Dispose() {
  for (TStageView*& head : Views) {
    for (TStageView* view = head; view;) {
      TStageView* next = view->NextInBucket;
      // Without a generator the view's own Dispose skips the unlinking; until then it goes on
      // serving what it has rendered.
      view->Generator = nullptr;
      view->NextInBucket = nullptr;
      view = next;
    }
    head = nullptr;
  }
  TRefObject::Dispose();
}

TRef<TStageView> TStageGenerator::CreateView(int32_t width, int32_t height) {
  return MakeRef<TStageView>(this, width, height);
}

TRef<TStageView> GetView(TStageGenerator* generator, int32_t width, int32_t height) {
  if (!generator) return nullptr;
  TStageView*& head = generator->Views[static_cast<size_t>(TStageGenerator::BucketOf(width, height))];
  // TryAddRef has already counted the caller's reference, so the pointer is adopted without
  // counting it twice.
  for (TStageView* view = head; view; view = view->NextInBucket) {
    // A view whose last reference is being dropped must not come back.
    if (view->Width == width && view->Height == height && view->TryAddRef()) return TRef<TStageView>::Adopt(view);
  }
  TRef<TStageView> view = generator->CreateView(width, height);
  // The link is a plain pointer: the view lives only as long as its users hold it.
  view->NextInBucket = head;
  head = view.Get();
  return view;
}

// ---- TBoxGenerator

TRef<TStageView> TBoxGenerator::CreateView(int32_t width, int32_t height) {
  TRef<TStageView> view = TStageGenerator::CreateView(width, height);
  // A square box is hit anywhere in its bounds, however transparent, and needs no rendering for
  // the test.
  view->RectOnly = Radius == 0;
  return view;
}

void BlendBoxBand(TDirectBitmap& bitmap, const TRect& band, uint32_t color) {
  const uint32_t a = color >> 24;
  if (a == 0) return;
  const int32_t bpp = bitmap.BytesPerPixel();
  OV_ASSERT(bpp == 3 || bpp == 4, u"Unsupported format");
  // Clipping also turns away inverted bands: a 6-pixel frame on a box 10 high asks for side bands
  // from 6 to 4.
  const TRect r{std::max(band.Left, 0), std::max(band.Top, 0), std::min(band.Right, bitmap.Width()),
                std::min(band.Bottom, bitmap.Height())};
  if (r.Left >= r.Right || r.Top >= r.Bottom) return;
  if (a == 255) {
    FillBitmapRect(bitmap, r, color);
    return;
  }
  const uint32_t pm = PremultiplyARGB(color);
  const uint32_t cb = pm & 0xFF, cg = (pm >> 8) & 0xFF, cr = (pm >> 16) & 0xFF;
  // Dividing by 256 rounds the kept part down, so alpha cannot pass 255: a 128 over 255 gives 128
  // + 126 = 254.
  const uint32_t keep = 255 - a;
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    uint8_t* p = bitmap.Pixels8(y) + static_cast<size_t>(r.Left) * static_cast<size_t>(bpp);
    for (int32_t x = r.Left; x < r.Right; ++x, p += bpp) {
      if (bpp == 4 && p[3] == 0) {
        p[0] = static_cast<uint8_t>(cb);
        p[1] = static_cast<uint8_t>(cg);
        p[2] = static_cast<uint8_t>(cr);
        p[3] = static_cast<uint8_t>(a);
        continue;
      }
      p[0] = static_cast<uint8_t>(cb + p[0] * keep / 256);
      p[1] = static_cast<uint8_t>(cg + p[1] * keep / 256);
      p[2] = static_cast<uint8_t>(cr + p[2] * keep / 256);
      if (bpp == 4) p[3] = static_cast<uint8_t>(a + p[3] * keep / 256);
    }
  }
}

namespace {

// One painter for every smooth box of the program; painting is one at a time
// on the GUI thread.
TRasterHelper& SharedBoxPainter() {
  static TRef<TRasterHelper> painter = MakeRef<TRasterHelper>();
  return *painter;
}

}  // namespace

TRef<TDirectBitmap> TBoxGenerator::Render(int32_t w, int32_t h) {
  if ((FillColor >> 24) == 0 && (FrameColor >> 24) == 0) return nullptr;
  if (w < 1 || h < 1) return nullptr;
  const float frameFraction = FrameWidth - std::floor(FrameWidth);
  if (Radius < 0.00001f && frameFraction < 0.01f) {
    // Halves go to the even number: a width of 1 is 2 pixels at scale 1.5 and also at 2.5.
    const int32_t p = RoundHalfEven32(static_cast<double>(FrameWidth) * Scale);
    // An opaque fill covers the whole face and stays opaque under a translucent frame, so it needs
    // no alpha channel.
    const bool translucent = (FillColor >> 24) < 255;
    auto bitmap = MakeRef<TDirectBitmap>(w, h, translucent ? pfA8r8g8b8 : pfR8G8B8);
    // The 32-bit face is premultiplied, so its fill is too.
    FillBitmapRect(*bitmap, TRect{0, 0, w, h}, translucent ? PremultiplyARGB(FillColor) : FillColor);
    if (p > 0) {
      BlendBoxBand(*bitmap, TRect{0, 0, w, p}, FrameColor);
      BlendBoxBand(*bitmap, TRect{0, h - p, w, h}, FrameColor);
      // The side bands leave out the rows of the top and bottom bands, else a translucent frame
      // would be blended twice in the corners.
      BlendBoxBand(*bitmap, TRect{0, p, p, h - p}, FrameColor);
      BlendBoxBand(*bitmap, TRect{w - p, p, w, h - p}, FrameColor);
    }
    return bitmap;
  }
  TRasterHelper& painter = SharedBoxPainter();
  // The painter is shared, so a transform left by earlier painting must go first.
  painter.ResetTransform();
  painter.BeginPaint(w, h, 0);
  const float pen = FrameWidth * Scale;
  // A stroke lies half on each side of its path. Insetting the path by half the pen puts the
  // frame's outer edge on the bitmap's edge: w 100 and pen 3 give e 1.5 and rw 97.
  const float e = pen * 0.5f;
  const float rw = static_cast<float>(w) - 2 * e, rh = static_cast<float>(h) - 2 * e;
  TPath path;
  if (Radius > 0) {
    // Half the inner height limits the radius; half the inner width too, so
    // that a tall narrow box never gets a self-crossing outline.
    float r = Radius * Scale;
    r = std::min(r, (static_cast<float>(h) - pen) * 0.5f);
    r = std::min(r, (static_cast<float>(w) - pen) * 0.5f);
    r = std::max(r, 0.0f);
    PathAddRoundRect(path, e, e, rw, rh, r);
    painter.Color = FillColor;
    painter.FillPath(path, false);
    if (FrameWidth > 0) {
      painter.Color = FrameColor;
      painter.StrokePath(path, pen, true);
    }
  } else {
    PathAddRect(path, e, e, rw, rh);
    painter.Color = FillColor;
    painter.FillPath(path, false);
    if (FrameWidth > 0) {
      TPath ring;
      PathAddFrame(ring, e, e, rw, rh, e);
      painter.Color = FrameColor;
      painter.FillPath(ring, false);
    }
  }
  return painter.EndPaint();
}
