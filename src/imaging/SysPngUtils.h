// From a read PNG to a bitmap: the pixel format a picture converts into, its
// decoded rows in 24-bit or 32-bit pixels, and the bitmap itself (handed
// over without copying when the decoder already produced that format).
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

// Hands every row of the decoded picture, top first, to the sink in 32-bit
// (to32; alpha 255 for a picture decoded without alpha) or 24-bit pixels
// (alpha dropped). Rows the image data did not reach are zero. A palette
// index at or above the palette's count raises EPngError; no header raises
// EPNGHeaderNotPresent.
void PngConvertRows(const TPNGObject& png, bool to32, const TPngRowSink& sink);

// Fills the bitmap with the picture. False, leaving the bitmap untouched,
// when it is null, of another size, or not of PngPixelFormat(png, the bitmap
// has 32 bits per pixel). Raises as PngConvertRows.
bool PngToBitmap(const TPNGObject& png, TSysBitmap* bitmap);

// The picture as a bitmap of PngPixelFormat(png, false). The decoded pixels
// themselves are handed over when they are of that format (the png then
// holds no picture any more); otherwise they are converted into a new
// bitmap. Raises as PngConvertRows.
TRef<TSysBitmap> PngTakeBitmap(TPNGObject& png);
