// Bilinear rectangle-to-rectangle resizing between two 32-bit bitmaps, in
// integer arithmetic with 16-bit fractions. The first and last destination
// pixels of each row and column sample exactly the first and last source
// pixels; fully transparent results take a caller-chosen colour.
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"

// Resizes sourceRect of source onto destRect of dest (both "A8R8G8B8":
// assertion failure without text). Destination pixels outside dest are not
// drawn; source pixels are read only inside both source and sourceRect
// (clamped at their edges), and nothing is drawn when that leaves none. A
// result with alpha 0 writes color instead.
void BitmapResize(TSysBitmap& dest, TSysBitmap& source, const TRect& destRect, const TRect& sourceRect,
                  uint32_t color);

// One axis of a corner-aligned bilinear resize from a span of sourceCount
// pixels onto destCount pixels: destination offset i samples source index
// Index0 (clamped to 0..limit) and Index1 = Index0 + 1 (clamped the same
// way) with the weight Weight (0..65535, 16.16) of Index1. The nine-patch
// stretch shares it.
struct TResizeTap {
  int32_t Index0;
  int32_t Index1;
  int32_t Weight;
};
TResizeTap ResizeTap(int64_t i, int64_t destCount, int64_t sourceCount, int32_t sourceStart, int32_t limit);

// Pixel x of a 32-bit row as $AARRGGBB (the row's bytes are B, G, R, A).
uint32_t LoadPixel32(const uint8_t* row, int32_t x);
void StorePixel32(uint8_t* row, int32_t x, uint32_t v);
// p + trunc((q - p) x w / 65536) for each of the four bytes of a pixel.
uint32_t LerpPixel32(uint32_t p, uint32_t q, int32_t w);
