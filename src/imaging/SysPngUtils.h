// From a read PNG to pixels: the pixel format a picture converts into, and
// the conversion of its decoded image into rows of that format, handed to a
// row sink (the bitmap adapter only copies the rows into its memory).
#pragma once

#include <cstdint>
#include <functional>

#include "imaging/SysPng.h"

class TPixelFormat;
class TSysBitmap;

// Receives converted row `row` (0 = top) of Width pixels: blue, green, red
// (24-bit output) or blue, green, red, straight alpha (32-bit output).
using TPngRowSink = std::function<void(int32_t row, const uint8_t* pixels)>;

// True when the picture converts into 32-bit pixels with alpha: palette
// pictures, pictures with an alpha channel, grey and colour pictures with a
// transparent colour (tRNS), and any picture when preferAlpha is set.
bool PngHasAlphaFormat(const TPNGObject& png, bool preferAlpha);

// "A8R8G8B8" when PngHasAlphaFormat, else "R8G8B8".
TPixelFormat* PngPixelFormat(const TPNGObject& png, bool preferAlpha);

// Converts every row of the decoded image, top first, into 32-bit (to32) or
// 24-bit pixels. Grey levels below 8 bits are spread over 0..255; palette
// entries take their tRNS alpha (255 beyond it); a palette index at or above
// the palette's count raises EPngError. Raises EPNGHeaderNotPresent without
// a header.
void PngConvertRows(const TPNGObject& png, bool to32, const TPngRowSink& sink);

// Fills the bitmap with the picture. False, leaving the bitmap untouched,
// when it is null, of another size, or not of PngPixelFormat(png, the bitmap
// has 32 bits per pixel).
bool PngToBitmap(const TPNGObject& png, TSysBitmap* bitmap);
