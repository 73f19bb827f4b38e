// Size limits for data from outside: pictures whose size comes from files,
// clipboard blocks or other programs, sounds, and the pictures a show asks
// to have generated. Every reader checks the size it reads here before it
// allocates anything proportional to it; the bitmaps of the imaging library
// obey the same limits (imaging/ovBitmap.h).
#pragma once

#include <cstdint>

inline constexpr int32_t MaxBitmapSide = 32768;
inline constexpr int64_t MaxBitmapPixels = int64_t{1} << 28;

// True for 1..MaxBitmapSide per side and at most MaxBitmapPixels in all
// (computed in 64 bits, so any pair of 32-bit values may be given).
bool BitmapSizeAllowed(int64_t width, int64_t height);

// The most memory the decoding of a picture of an allowed size may hold at
// once, its result included: one and a half times the picture as a 32-bit
// bitmap, and kDecodeMemorySlack for the decoder's own state. A decoder
// whose frame, conversion and bitmap together would pass it refuses the
// picture instead.
inline constexpr int64_t kDecodeMemorySlack = int64_t{50} << 20;
int64_t PictureDecodeMemoryLimit(int64_t width, int64_t height);

// Run-length coded pictures (BI_RLE8, BI_RLE4) can state any size in a few
// bytes, since skips and "end of bitmap" paint nothing. True when the size
// is allowed and the canvas is at most kRunLengthSlack times what dataBytes
// of codes can paint (255 pixels per two-byte run), or at most
// kRunLengthSmallCanvas pixels whatever the data.
bool RunLengthCanvasAllowed(int64_t width, int64_t height, int64_t dataBytes);

// Run-length blocks another program put on the clipboard are held to a
// tighter rule than files: true when the size is allowed and dataBytes of
// codes can paint the whole canvas with full runs (255 pixels per two-byte
// run), so every block that full runs write is taken, or the canvas is at
// most kRunLengthSmallCanvas pixels whatever the data.
bool PastedRunLengthCanvasAllowed(int64_t width, int64_t height, int64_t dataBytes);

// Uncompressed rows cut short load with the missing rows blank, but a file
// may not make a canvas far larger than its data: true when the size is
// allowed and presentBytes of pixel data are at least 1/kRunLengthSlack of
// the neededBytes the whole canvas takes, or the canvas is at most
// kRunLengthSmallCanvas pixels.
bool StoredPixelsAllowed(int64_t width, int64_t height, int64_t neededBytes, int64_t presentBytes);

inline constexpr int64_t kRunLengthSlack = 4;
inline constexpr int64_t kRunLengthSmallCanvas = int64_t{1} << 20;

// Sound: the highest sample rate any source, decoder or converter takes
// (far above any real recording; a resampler's filter and buffers grow with
// the rate, and a hostile header may claim a billion).
inline constexpr int32_t MaxAudioSampleRate = 768000;
// True for 1..MaxAudioSampleRate.
bool AudioSampleRateAllowed(int64_t rate);

// Pictures generated from a name a show gives ("TextWithSize:", preset
// masks) are never shown larger than the show's frame or its design: each
// side is kept within kGeneratedSideFactor times the longest side of the
// two, and of the default design width (so small or unknown frames do not
// shrink what the design may zoom), the picture scaled down with its
// proportions.
inline constexpr int32_t kGeneratedSideFactor = 2;
inline constexpr int32_t kDefaultDesignWidth = 1920;
// The size to generate for a requested width x height: unchanged when both
// sides are within the bound, else scaled down to fit it (at least 1 per
// side). Sizes outside the picture limits are returned unchanged for the
// caller to refuse.
struct TGeneratedSize {
  int32_t Width;
  int32_t Height;
};
TGeneratedSize BoundGeneratedSize(int32_t width, int32_t height, int32_t frameWidth, int32_t frameHeight,
                                  int32_t designWidth, int32_t designHeight);
