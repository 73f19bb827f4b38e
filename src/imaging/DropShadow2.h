// The blurred alpha mask of a drop shadow. The blur is a shrink by the
// radius factor and an enlargement back, both with the B-spline filter, so a
// large radius costs no more than a small one; the contour curve is applied
// through a transfer table during the enlargement.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/SysObj.h"
#include "imaging/CurvesUnit.h"
#include "imaging/Resample.h"
#include "imaging/SysBitmap.h"

class TDropShadow : public TRefObject {
 public:
  explicit TDropShadow(TResampleCallback callback);

  // The shrink factor: radius + 1 (3 at creation). A radius that is not
  // finite counts as 0.
  double Size = 3.0;
  TRef<TSysBitmap> Small;  // the shrunk mask, replaced at every build
  TRef<TSysBitmap> Mask;   // the final mask, replaced at every build
  TCurvesData Curves;
  TResampleCallback Callback;

  void SetRadius(double radius);
  // The border the mask gets on every side: ceil(2.5 x Size).
  int32_t Border() const;
  // Builds Small and Mask from the alpha of source (1 byte per pixel: the
  // bytes; 4: the fourth byte; anything else is an assertion failure). The
  // mask is the source's size plus Border() on every side; a mask beyond
  // the bitmap size limits raises EBitmapTooLarge before anything is
  // allocated. A Size of 0 or less counts as 1.
  void Build(TSysBitmap& source);

  void Dispose() override;
};
