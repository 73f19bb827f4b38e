// Thumbnails: a picture scaled to fit a box, as a DIB section ready for
// GDI. The thumbnail interpolates from the picture's mip level just above
// the box, so a large picture is never resampled at full size.
#pragma once

#include <cstdint>

#include "foundation/ovColors.h"
#include "imaging/FastDIB.h"
#include "imaging/ovImage.h"

// The largest size of the proportions of width x height inside
// maxWidth x maxHeight (rounded half to even); at least 1 x 1 for a
// picture of at least 1 x 1, and 0 x 0 for an empty one.
TSize FitSize(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight);

// A DIB of the picture fitted into maxWidth x maxHeight (each at least 1:
// assertion failure without text). noEnlarge keeps a picture that is
// smaller than the fitted size in both dimensions at its own size. A
// picture without alpha, or any picture with flatten, gives a 24-bit DIB
// (transparent parts over background); otherwise a 32-bit DIB whose fully
// transparent pixels hold background with alpha 0. Nil without an image or
// when the picture's store cannot produce the level.
TRef<TFastDIB> MakeThumbnail(TImage* image, int32_t maxWidth, int32_t maxHeight, TFColor background,
                             bool noEnlarge, bool flatten);
