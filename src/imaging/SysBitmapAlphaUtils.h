// Premultiplied colour back to straight colour for 32-bit bitmaps (icons
// that the window system drew into a 32-bit DIB come out premultiplied).
#pragma once

#include <array>
#include <cstdint>

#include "imaging/SysBitmap.h"

// Entry 0 is 256, entry a (1..255) is 65280 div a, so that
// (c x entry) shr 8 approximates c x 255 / a.
const std::array<uint32_t, 256>& AlphaReciprocals();
// Builds the table once; later calls return at once (safe from any thread).
void BuildAlphaReciprocals();

// Un-premultiplies every pixel of an "A8R8G8B8" bitmap (assertion failure
// for any other format): alpha 0 makes the whole pixel transparentValue;
// alpha 1..254 divides blue, green and red by alpha through the table,
// clamped to 255 (input that was not premultiplied would overflow); alpha
// 255 leaves the pixel alone. The format object stays "A8R8G8B8".
void UnpremultiplyBitmapAlpha(TSysBitmap* bitmap, uint32_t transparentValue);
