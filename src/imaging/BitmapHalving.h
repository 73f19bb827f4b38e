// Halving 32-bit pictures with an area filter: each pixel of the half-size
// picture (sides rounded up) is the mean of the 2 x 2 pixels it covers
// (fewer at an odd right or bottom edge), colours weighted by their alpha so
// that transparent pixels lend no colour. Every result is rounded to the
// nearest value, halves up.
//
// Rows are halved a pair at a time, so a decoder can halve its rows as it
// makes them and never hold the full-size picture. Runs of four opaque
// pixels (every pixel of a photograph) take a vector path whose arithmetic
// is the same as the weighted mean's for equal weights.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovColors.h"
#include "imaging/ovBitmap.h"

// One row of the half-size picture from the source rows r0 and r1 (r1 nil
// for the last row of an odd height), each width pixels long, straight
// alpha. out holds (width + 1) / 2 pixels. Answers whether every pixel
// written is opaque.
bool HalveRowPair32(const TFColorA* r0, const TFColorA* r1, int32_t width, TFColorA* out);

// The whole picture halved into a new "A8R8G8B8" bitmap; the source is
// 32-bit with straight alpha. opaque (when given) says whether every pixel
// of the result is opaque.
TRef<TDirectBitmap> HalvedBitmap32(const TDirectBitmap& source, bool* opaque = nullptr);
