// Nine-patch drawing: a picture cut by four margins into three columns and
// three rows is drawn into a 32-bit bitmap of any size. Corners keep their
// size, edge cells stretch in one direction and the centre in both; every
// cell is composited over what the target holds. A patch is prepared once
// (a copy of the source and a check for a one-colour centre) and drawn many
// times.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "imaging/ovBitmap.h"

// Flags bit: the centre cell of the source is one colour (drawn as a fill).
constexpr int32_t k9PatchSolidCenter = 1;

struct T9Patch {
  TRef<TDirectBitmap> Bitmap;  // a copy of the source rectangle, "A8R8G8B8"
  TRect Bounds{0, 0, 0, 0};    // (0, 0, width, height) of Bitmap
  TRect Margins{0, 0, 0, 0};   // widths kept unscaled: left, top, right, bottom
  int32_t Flags = 0;
};

// The four cell edges along one axis of the span lo..hi with margins m1 (at
// lo) and m2 (at hi): lo, min(mid, lo + m1), max(mid, hi - m2), hi with mid
// := (lo + m1 + hi - m2) div 2 clamped to lo..hi. Margins below 0 count as
// 0, so every edge lies in lo..hi; margins that together exceed the span
// meet at mid.
void NinePatchEdges(int32_t lo, int32_t hi, int32_t m1, int32_t m2, int32_t edges[4]);

// The patch from the whole of source (nil: cleared).
void PrepareDirectTarget(T9Patch& patch, TBitmap* source, int32_t left, int32_t top, int32_t right,
                         int32_t bottom);
// The patch from sourceRect of source (nil: cleared). An empty rectangle
// fails in the bitmap's creation (assertion) and leaves the patch without a
// bitmap; one above the size limits raises EBitmapTooLarge the same way.
void PrepareDirectTargetRect(T9Patch& patch, TBitmap* source, const TRect& sourceRect, int32_t left,
                             int32_t top, int32_t right, int32_t bottom);
// Releases the bitmap and clears every field.
void ClearDirectTarget(T9Patch& patch);
// The patch stretched to dest, clipped to the target. Target and patch
// bitmap must be "A8R8G8B8" (assertion failure with an empty message).
void Draw9Patch(TDirectBitmap& target, const TRect& dest, const T9Patch& patch);
// rect (clipped to the bitmap) with color composited over it: nothing for
// alpha 0, a plain fill for alpha 255.
void FillRectBlend(TDirectBitmap& bitmap, const TRect& rect, uint32_t color);
