// What controls paint on: fills (plain and with fractional, anti-aliased
// edges), text layouts and pictures (at a point, tiled, or through a
// placement), in the caller's coordinates. Subclasses clip, translate and
// hand the work to a drawer.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "forms/ovImagePlacement.h"
#include "imaging/ovImage.h"
#include "text/ovTextElement.h"

class TDrawSurface : public TRefObject {
 public:
  // Whether painting rect can show anything; true here.
  virtual bool IntersectsClip(const TRect& rect);
  // Color is ARGB.
  virtual void FillRect(const TRect& rect, uint32_t color) = 0;
  // Fills rect with copies of bitmap on a grid through anchor: the first
  // tile starts at or before the rectangle's edge on each axis (floor
  // division, so no gap is left on either side of the anchor).
  virtual void TileBitmap(const TRect& rect, TImage* bitmap, TPoint anchor);
  // A fractional rectangle with edge pixels covered in 1/256 steps: each
  // band is a FillRect whose alpha is scaled by the column and the row
  // coverage.
  virtual void FillRectF(const TFloatRect& rect, uint32_t color);
  virtual void DrawText(TTextElement* layout, TPoint point, const TRect& clip) = 0;
  // Bitmap with its top-left at (x, y), limited to rect.
  virtual void DrawBitmap(TImage* bitmap, const TRect& rect, int32_t x, int32_t y) = 0;
  virtual void DrawBitmapEx(TImage* bitmap, const TRect& rect, TImagePlacement& placement) = 0;

 protected:
  // Cuts rect (local coordinates) to the part that can show; false when
  // nothing can. The whole rectangle here.
  virtual bool VisibleTileArea(TRect& rect);
};

// A surface with a position and a clip: local coordinates are device
// coordinates minus Origin; Clip is in device coordinates.
class TDrawSurfaceEx : public TDrawSurface {
 public:
  TPoint Origin{0, 0};
  TRect Clip{0, 0, 0, 0};
};

// k >= 256 keeps color; otherwise alpha := alpha x k div 256 (colour kept).
uint32_t ScaleAlpha(uint32_t color, int32_t k);
