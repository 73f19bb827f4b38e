// Control faces of the style sheet: a box generator renders a filled,
// optionally rounded and framed rectangle at a pixel size, and one view per
// size caches the rendered image for every control of that state and size.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovImage.h"

class TDrawSurface;
class TStageGenerator;

// The cached rendering of one generator at one size. The generator keeps it
// in a bucket without a reference; the view unlinks itself when freed.
class TStageView : public TRefObject {
 public:
  TStageView(TStageGenerator* generator, int32_t width, int32_t height);
  void Dispose() override;

  // The rendered image, rendered on the first call; nil when the box draws
  // nothing or has no area.
  TImage* GetImage();
  // False outside Bounds; inside, true for RectOnly views, else when the
  // rendered pixel has alpha above 127.
  bool HitTest(int32_t x, int32_t y);
  // The image (rendered on first need; nothing without one) drawn with its
  // bounds' top-left at (x, y), limited to rect (surface coordinates).
  void Draw(TDrawSurface& surface, int32_t x, int32_t y, const TRect& rect);

  TStageGenerator* Generator;  // not owned; nil once the generator is gone
  TStageView* NextInBucket = nullptr;
  int32_t Width, Height;
  TRect Bounds;
  TRef<TImage> Image;
  bool RectOnly = false;

 private:
  bool rendered_ = false;
  TRef<TDirectBitmap> pixels_;  // what hit tests read
};

class TStageGenerator : public TRefObject {
 public:
  static constexpr int32_t kBuckets = 64;
  explicit TStageGenerator(float scale) : Scale(scale) {}
  // Live views lose their generator, so none reaches a freed one.
  void Dispose() override;

  virtual TRef<TStageView> CreateView(int32_t width, int32_t height);
  // The rendered bitmap (the image wraps it); nil when nothing is drawn.
  virtual TRef<TDirectBitmap> Render(int32_t width, int32_t height) = 0;

  static int32_t BucketOf(int32_t width, int32_t height);

  float Scale;
  std::array<TStageView*, kBuckets> Views{};
};

class TBoxGenerator : public TStageGenerator {
 public:
  explicit TBoxGenerator(float scale) : TStageGenerator(scale) {}

  TRef<TStageView> CreateView(int32_t width, int32_t height) override;
  TRef<TDirectBitmap> Render(int32_t width, int32_t height) override;

  uint32_t FillColor = 0;   // ARGB, the state's "fone"
  uint32_t FrameColor = 0;  // ARGB
  float FrameWidth = 0;     // 96-DPI units
  float Radius = 0;         // 96-DPI units
};

// The view of that size, shared when it exists (one reference for the
// caller), else made by the generator and linked at the head of its bucket.
TRef<TStageView> GetView(TStageGenerator* generator, int32_t width, int32_t height);

// Blends a band of the whole-pixel path: alpha 0 paints nothing, 255 fills;
// otherwise the premultiplied colour plus destination x (255 - a) / 256 per
// channel (and for alpha in a 32-bit bitmap; a transparent destination
// pixel takes the colour). Bitmaps of 3 or 4 bytes per pixel only.
void BlendBoxBand(TDirectBitmap& bitmap, const TRect& band, uint32_t color);
