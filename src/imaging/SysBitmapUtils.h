// Pixel routines on the rows of a TSysBitmap: the next mip level, turns by
// quarter and half turns, alpha tests and rewrites, greying, tiling a
// pattern and blending one 32-bit bitmap over another.
//
// 32-bit pixels are B, G, R, A bytes and 24-bit pixels B, G, R. Routines
// that take long call DoProgress of the bitmap they read (the source of the
// mip builders and the quarter turns, else the bitmap itself) with 0..1
// before each row of work; a false answer stops the routine at once and
// leaves the rest untouched; at the end 1 is reported and the answer
// ignored. Rectangles are (left, top, right, bottom), right and bottom
// exclusive. A format requirement that does not hold is an assertion
// failure, except where a routine says it does nothing instead.
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"

// Fills target with the next mip level of source: each target pixel (x, y)
// is the 1-2-1 x 1-2-1 weighted mean (divided by 16, truncated) of the 3 x 3
// source pixels around (2x, 2y), edges repeated. Both 3 (or 4) bytes per
// pixel; the target is normally ((w + 1) div 2, (h + 1) div 2).
void BuildMipLevel24(TSysBitmap& source, TSysBitmap& target);
void BuildMipLevel32(TSysBitmap& source, TSysBitmap& target);
// BuildMipLevel32 of source converted to the target's format (premultiplied
// alpha, say), without a converted copy of the whole source: the source is
// converted a band of rows at a time, and the target comes out exactly as
// from the whole converted source. The target is ((w + 1) div 2,
// (h + 1) div 2). No progress is reported: each band's copy into the target
// would report 0 to 1 anew, so the target should have no progress handler.
void BuildMipLevel32Converted(TBitmap& source, TSysBitmap& target);

// Turns the bitmap in place by 180 degrees (3 or 4 bytes per pixel).
void Rotate180Bitmap24(TSysBitmap& bitmap);
void Rotate180Bitmap32(TSysBitmap& bitmap);
// Fills target (width = source height, height = source width) with source
// turned by 90 degrees.
void RotateClockwise24(TSysBitmap& source, TSysBitmap& target);
void RotateClockwise32(TSysBitmap& source, TSysBitmap& target);
void RotateCounterClockwise24(TSysBitmap& source, TSysBitmap& target);
void RotateCounterClockwise32(TSysBitmap& source, TSysBitmap& target);

// False for none; true for a format without alpha (no pixel read); else
// true only when every fourth byte is 255 (an alpha format of another width
// is an assertion failure).
bool IsBitmapOpaque(TSysBitmap* bitmap);
// "A8R8G8B8" only: alpha becomes the brightest channel and colours move
// toward white the less saturated they are (greys become white).
void AlphaFromBrightness(TSysBitmap& bitmap);
// 4 bytes per pixel: the alpha of every pixel in rect (clipped).
void SetBitmapAlpha(TSysBitmap& bitmap, const TRect& rect, uint8_t alpha);
// 4 bytes per pixel only (others and none: nothing): B, G, R become their
// mean; DisabledBitmap also divides alpha by 4.
void GrayBitmap(TSysBitmap* bitmap);
void DisabledBitmap(TSysBitmap* bitmap);
// Fills targetRect cut to clipRect with copies of patternRect of pattern,
// tiles anchored at targetRect's top-left corner whatever the clip. Both 4
// bytes per pixel; an empty pattern rectangle draws nothing.
void TilePatternRect(TSysBitmap& target, TSysBitmap& pattern, const TRect& targetRect, const TRect& patternRect,
                     const TRect& clipRect);
// Source-over blend of straight-alpha 32-bit pixels: the width x height block
// of source at (sourceX, sourceY) over dest at (x, y), clipped to both;
// false when nothing is left. Both must have 4 bytes per pixel.
bool BlendBitmapRows(TSysBitmap& dest, int32_t x, int32_t y, int32_t width, int32_t height, TSysBitmap& source,
                     int32_t sourceX, int32_t sourceY);
