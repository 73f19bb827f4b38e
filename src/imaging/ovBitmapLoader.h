// Windows device-independent bitmaps: whole ".bmp" files and the headerless
// bitmaps stored in icon files, decoded into direct bitmaps. All integers
// are little-endian; everything is read through the stream.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovStream.h"
#include "imaging/ovBitmap.h"

// Reads a BMP file starting at the stream's position: 1, 4 and 8 bits
// through the palette (also run-length coded 8 and 4 bits) as "R8G8B8";
// 16 bits as "B5G5R5X1" or, with bit-field masks whose green is 0x07E0,
// "B5G6R5" (Windows layout, red high); 24 bits as "R8G8B8"; 32 bits as
// "A8R8G8B8" (alpha from the fourth byte; with opaqueIfNoAlpha an all-zero
// alpha channel becomes 255). Nil for a file it refuses (signature, header,
// depth, compression, size limits, a failed run-length decode or a short
// palette-index row), with the position restored. A palette or mask table
// cut short raises EStreamReadError, also with the position restored.
// Short 16-, 24- and 32-bit rows are not errors: the rest stays zero; but
// data that ends before the first stored row is whole is refused, and so
// are run-length codes too few for the canvas they state
// (RunLengthCanvasAllowed). Both are checked before the bitmap is made.
TRef<TDirectBitmap> LoadBmpFromStream(TStream* stream, bool opaqueIfNoAlpha);

// Reads an icon image at the stream's position: information header (its
// height counts the colour rows and the AND mask rows), palette, colour
// rows, AND mask. The result is "A8R8G8B8": below 32 bits, or when the 32-bit
// alpha is all zero, the mask decides (bit 1 transparent, 0 opaque).
// Refusals and errors as for LoadBmpFromStream: the first colour row must
// be whole, later rows and the mask may be cut short.
TRef<TDirectBitmap> ReadIconDib(TStream* stream);

// Row readers: one value per pixel into buffer (width entries). ReadRow1
// reads ceil(width / 8) bytes, most significant bit first; ReadRow4
// ceil(width / 2) bytes, high nibble first; ReadRow8 width bytes. False when
// fewer bytes than needed could be read.
bool ReadRow1(TStream* stream, uint8_t* buffer, int32_t width);
bool ReadRow4(TStream* stream, uint8_t* buffer, int32_t width);
bool ReadRow8(TStream* stream, uint8_t* buffer, int32_t width);
