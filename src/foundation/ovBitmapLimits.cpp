/*
 * Decides by arithmetic alone whether a picture size, a sample rate or an amount of data is
 * acceptable, and caps the size of generated pictures. The canvas checks and BoundGeneratedSize
 * ask BitmapSizeAllowed first, so their later products work on bounded sides. Nothing here keeps
 * state or allocates.
 */
#include "foundation/ovBitmapLimits.h"

#include <algorithm>

bool BitmapSizeAllowed(int64_t width, int64_t height) {
  // The sides are tested first, so the product is at most 2^30 and cannot overflow.
  return width >= 1 && height >= 1 && width <= MaxBitmapSide && height <= MaxBitmapSide &&
         width * height <= MaxBitmapPixels;
}

int64_t PictureDecodeMemoryLimit(int64_t width, int64_t height) {
  return std::max<int64_t>(width, 0) * std::max<int64_t>(height, 0) * 4 * 3 / 2 + kDecodeMemorySlack;
}

namespace {

// The most pixels dataBytes of run-length codes can paint: 255 for every
// two-byte run, rounded up (an odd last byte may still start a run).
int64_t RunLengthPaintable(int64_t dataBytes) { return (std::max<int64_t>(dataBytes, 0) + 1) / 2 * 255; }

}  // namespace

bool RunLengthCanvasAllowed(int64_t width, int64_t height, int64_t dataBytes) {
  if (!BitmapSizeAllowed(width, height)) return false;
  // 20000 bytes of codes paint up to 10000 * 255 = 2550000 pixels, so a canvas of up to 10200000
  // pixels passes.
  return width * height <= std::max(kRunLengthSmallCanvas, kRunLengthSlack * RunLengthPaintable(dataBytes));
}

bool PastedRunLengthCanvasAllowed(int64_t width, int64_t height, int64_t dataBytes) {
  if (!BitmapSizeAllowed(width, height)) return false;
  return width * height <= std::max(kRunLengthSmallCanvas, RunLengthPaintable(dataBytes));
}

bool StoredPixelsAllowed(int64_t width, int64_t height, int64_t neededBytes, int64_t presentBytes) {
  if (!BitmapSizeAllowed(width, height)) return false;
  return width * height <= kRunLengthSmallCanvas || std::max<int64_t>(presentBytes, 0) * kRunLengthSlack >= neededBytes;
}

bool AudioSampleRateAllowed(int64_t rate) { return rate >= 1 && rate <= MaxAudioSampleRate; }

TGeneratedSize BoundGeneratedSize(int32_t width, int32_t height, int32_t frameWidth, int32_t frameHeight,
                                  int32_t designWidth, int32_t designHeight) {
  if (!BitmapSizeAllowed(width, height)) return {width, height};
  const int64_t longest = std::max({int64_t{frameWidth}, int64_t{frameHeight}, int64_t{designWidth},
                                    int64_t{designHeight}, int64_t{kDefaultDesignWidth}});
  // A 1920 x 1080 frame and design give a bound of 3840, and a request for 7680 x 2160 is then
  // scaled by 0.5 to 3840 x 1080.
  const int64_t bound = std::min<int64_t>(longest * kGeneratedSideFactor, MaxBitmapSide);
  if (width <= bound && height <= bound) return {width, height};
  const double scale = static_cast<double>(bound) / std::max(width, height);
  auto side = [scale, bound](int32_t v) {
    // Truncation can bring a thin side to 0, hence the lower limit of 1.
    return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(v * scale), 1, bound));
  };
  return {side(width), side(height)};
}
