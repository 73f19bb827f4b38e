// The soft drop shadow of a picture in one colour: the picture's alpha,
// blurred and reshaped by the contour curve (DropShadow2), coloured and made
// into a new image. The caller positions and composites it.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "imaging/DropShadow2.h"
#include "imaging/ovImage.h"

class TShadowProducer : public TRefObject {
 public:
  // The callback is also the shadow's; it runs after each row of every pass.
  explicit TShadowProducer(TResampleCallback callback);

  TResampleCallback Callback;
  uint32_t Color = 0xFF000000;  // ARGB
  double Radius = 2.0;          // blur radius in pixels
  TRef<TDropShadow> Shadow;

  TCurvesData& GetCurves() { return Shadow->Curves; }

  // The shadow of the image's level 0 (an assertion failure when the image
  // has none as a 32-bit bitmap): larger than the picture by the shadow's
  // border on every side, each pixel Color with its alpha scaled by the
  // mask, as a new image with the source image's name. A cancel leaves the
  // rest of the rows transparent black.
  TRef<TImage> Render(TImage* image);

  void Dispose() override;
};
