// Filtered rescaling of single-channel 8-bit bitmaps (alpha masks): a
// separable filter applied in two passes through a 16-bit intermediate
// image, with mirrored edges and an optional 4096-entry transfer table on
// the output. The drop shadow shrinks a mask with it (which blurs) and
// enlarges it back.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "imaging/SysBitmap.h"

// A filter kernel of one variable; zero outside its support.
using TResampleFilter = float (*)(float x);

struct TResampleFilterInfo {
  const char* Name;
  TResampleFilter Filter;
  float Support;
};

float BoxFilter(float x);
float TriangleFilter(float x);
float HermiteFilter(float x);
float BellFilter(float x);
float BSplineFilter(float x);
float Lanczos3Filter(float x);
float MitchellFilter(float x);

// "Box", "Triangle", "Hermite", "Bell", "B-Spline", "Lanczos3", "Mitchell".
inline constexpr int32_t ResampleFilterCount = 7;
extern const TResampleFilterInfo ResampleFilters[ResampleFilterCount];

// Progress and cancel: called with the owner given to the work; setting
// cancel stops the current pass. An empty function never cancels.
using TResampleCallback = std::function<void(TRefObject* owner, bool& cancel)>;

// Number of entries of a transfer table: the 12-bit output level to a byte.
inline constexpr int32_t ResampleTransferSize = 4096;

// Fills the whole destination from the whole source; both 1 byte per pixel
// (assertion failure with an empty message otherwise), the source at least
// 2 x 2 ("Source bitmap too small"). Destination coordinate = source
// coordinate x scale on both axes; the caller sizes the destination. Edge
// pixels are mirrored; indexes that a wide filter would take beyond one
// mirror are held at the edge, so nothing outside the source is read.
// transfer is nil or ResampleTransferSize bytes. The callback runs after each
// contributor list and each line of a pass; a cancel leaves the destination
// partly written (columns without contributors become 0).
void Resample(TSysBitmap& source, TSysBitmap& destination, TResampleFilter filter, float support, float scale,
              TRefObject* owner, const uint8_t* transfer, const TResampleCallback& callback);
