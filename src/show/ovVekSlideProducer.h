// What the show model asks of the player's slide producer: the maker of the
// slides of one opened show. The player implements it; a custom transition
// makes a producer of its own through it to build its effect slide, and
// tests and tools implement it over a document they hold.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovIni.h"
#include "imaging/ovBitmap.h"

class TVekSlide;

class TVekSlideProducer : public TRefObject {
 public:
  // A new producer for the same show and slide host.
  virtual TRef<TVekSlideProducer> MakeSiblingProducer() = 0;
  virtual void SetDesignSize(int32_t width, int32_t height) = 0;
  // The view in pixels, its scale in percent, and whether the slide frame
  // covers the view (true) or fits inside it.
  virtual void SetViewSize(TSize size, float scaleX, float scaleY, bool fill) = 0;
  // The view scale in percent given to the last SetViewSize.
  virtual TFloatPoint GetScalePercent() = 0;
  virtual bool IsFillMode() = 0;
  // The slide that plays a custom transition described by node; nil for a
  // nil node.
  virtual TRef<TVekSlide> MakeCustomEffectSlide(TIniList* node) = 0;
};
