// How a picture object shows its picture: an optional border, optional crop
// margins and an optional cut to a fixed aspect ratio with zoom and pan.
// CalcBorderRects turns the parameters into the visible part of the picture
// and the border width; TBorderParams::Equals lets the object recompute only
// when something changed.
//
// Texts are produced on the thread that asks for them, so no background
// text worker or task queue lives here.
#pragma once

#include <cstdint>

#include "foundation/ovFloatTypes.h"
#include "foundation/ovString.h"

struct TBorderParams {
  bool EnableBorder = false;
  bool EnableCrop = false;
  bool EnableAspect = false;
  String Name;               // carried along; not part of the geometry
  float BorderWidth = 1.5f;  // percent of the visible box height
  uint32_t BorderColor = 0xFFFFFFFF;
  // Margins cut off: percent of the box width (Left, Right) or height.
  TFloatRect CropRect = {0, 0, 0, 0};
  float Aspect = 0;    // width / height; 0.001 or less: the picture's own
  float Zoom = 100;    // percent of the aspect box kept, 0.001..100
  TFloatPoint Pan = {0, 0};  // percent -100..100 of the free room; 0 centred

  // Every field but Name equal (floats exactly).
  static bool Equals(const TBorderParams& a, const TBorderParams& b);
};

extern const TBorderParams DefaultBorderParams;

// rect: the visible part of a width x height picture in picture pixels;
// borderWidth: the border width in the same units. scaleX stretches the
// horizontal axis while the aspect is worked out (0.001 or less counts as
// 1). A result with no area inside the picture, or one made of numbers that
// are not finite, gives the whole picture; a
// border width that is not finite gives 0.
void CalcBorderRects(TFloatRect& rect, const TBorderParams& params, int32_t width, int32_t height, float scaleX,
                     float& borderWidth);
