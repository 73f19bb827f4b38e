// A small writer of uncompressed BMP files (the slide pictures the player
// prints): a 14-byte file header and a 40-byte information header, then the
// rows bottom-up, each padded with zero bytes to a multiple of 4. All
// numbers are little-endian.
//
// Pixels are written as the bitmap stores them whenever the file format can
// say what they mean: 24-bit rows as B, G, R bytes and 32-bit rows as
// B, G, R, X bytes with no compression (BI_RGB), 16-bit rows with no
// compression when they are 5-5-5 ("B5G5R5X1"). Other colour layouts of 16
// and 32 bits ("B5G6R5", "A8B8G8R8", ...) carry their channel masks after
// the information header (BI_BITFIELDS; the pixels then start at byte 66),
// and 24-bit layouts with their colour bytes in another order are written
// as B, G, R. Grey formats of those widths are written as stored.
#pragma once

#include <cstdint>

#include "foundation/ovString.h"

class TBitmap;
class TStream;

// Compression values of the information header.
inline constexpr uint32_t kBmpRGB = 0;
inline constexpr uint32_t kBmpBitFields = 3;

// Writes the whole file at the stream's position. False, with nothing
// written, without a bitmap or stream, for pixel formats of other than 16,
// 24 or 32 bits, and when the file would not fit the format's 32-bit sizes
// (computed in 64 bits); false as well when the stream fails on the way.
bool WriteBMP(TBitmap* bitmap, TStream* stream);

// Writes the file to a new temporary file beside fileName and, when it is
// complete, renames it over fileName; false (nothing left behind, an
// existing file unchanged) when the file cannot be made or WriteBMP fails.
bool SaveBitmapAsBMP(TBitmap* bitmap, const String& fileName);
