// Size limits for pictures whose size comes from outside data: files,
// clipboard blocks, other programs. Every reader checks the size it reads
// here before it allocates anything proportional to it; the bitmaps of the
// imaging library obey the same limits (imaging/ovBitmap.h).
#pragma once

#include <cstdint>

inline constexpr int32_t MaxBitmapSide = 32768;
inline constexpr int64_t MaxBitmapPixels = int64_t{1} << 28;

// True for 1..MaxBitmapSide per side and at most MaxBitmapPixels in all
// (computed in 64 bits, so any pair of 32-bit values may be given).
bool BitmapSizeAllowed(int64_t width, int64_t height);

// Run-length coded pictures (BI_RLE8, BI_RLE4) can state any size in a few
// bytes, since skips and "end of bitmap" paint nothing. True when the size
// is allowed and the canvas is at most kRunLengthSlack times what dataBytes
// of codes can paint (255 pixels per two-byte run), or at most
// kRunLengthSmallCanvas pixels whatever the data.
bool RunLengthCanvasAllowed(int64_t width, int64_t height, int64_t dataBytes);

// Uncompressed rows cut short load with the missing rows blank, but a file
// may not make a canvas far larger than its data: true when the size is
// allowed and presentBytes of pixel data are at least 1/kRunLengthSlack of
// the neededBytes the whole canvas takes, or the canvas is at most
// kRunLengthSmallCanvas pixels.
bool StoredPixelsAllowed(int64_t width, int64_t height, int64_t neededBytes, int64_t presentBytes);

inline constexpr int64_t kRunLengthSlack = 4;
inline constexpr int64_t kRunLengthSmallCanvas = int64_t{1} << 20;
