#include "foundation/ovBitmapLimits.h"

#include <algorithm>

bool BitmapSizeAllowed(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= MaxBitmapSide && height <= MaxBitmapSide &&
         width * height <= MaxBitmapPixels;
}

bool RunLengthCanvasAllowed(int64_t width, int64_t height, int64_t dataBytes) {
  if (!BitmapSizeAllowed(width, height)) return false;
  // Rounded up: an odd last byte may still start a run.
  const int64_t paintable = (std::max<int64_t>(dataBytes, 0) + 1) / 2 * 255;
  return width * height <= std::max(kRunLengthSmallCanvas, kRunLengthSlack * paintable);
}

bool StoredPixelsAllowed(int64_t width, int64_t height, int64_t neededBytes, int64_t presentBytes) {
  if (!BitmapSizeAllowed(width, height)) return false;
  return width * height <= kRunLengthSmallCanvas || std::max<int64_t>(presentBytes, 0) * kRunLengthSlack >= neededBytes;
}
