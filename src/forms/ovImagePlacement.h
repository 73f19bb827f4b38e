// Where and how a picture lands on a draw surface: an affine frame (origin
// and the images of the two basis vectors), an opacity and a private cache
// slot the software drawer keeps its scaled copy in.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"

// Bits of TImagePlacement::Mode: how the 3D drawer's textures draw the
// picture (the software drawer ignores them). 0: bilinear sampling, outer
// edges not antialiased.
enum : uint8_t {
  ipmNearest = 1,      // point sampling: a scaled picture keeps hard pixels
  ipmSmoothEdges = 2,  // the picture's outer edges antialiased (not with ipmNearest)
};

struct TImagePlacement {
  // Device position of the picture's (0, 0) while drawing.
  TFloatPoint Origin{0, 0};
  // Images of (1, 0) and (0, 1): (m11, m12) and (m21, m22).
  TFloatPoint AxisX{1, 0};
  TFloatPoint AxisY{0, 1};
  // 0 translation only, 1 axis-aligned scaling, 2 general.
  uint8_t Kind = 0;
  // The software drawer's scaled copy; released with the placement.
  TRef<TRefObject> Cache;
  float Opacity = 1;
  // Passed to the 3D drawer's textures (ipm* bits).
  uint8_t Mode = 0;

  // Stores the axes and classifies them (terms within 1e-6 count as 0 or 1).
  void SetAxes(TFloatPoint axisX, TFloatPoint axisY);
  void ResetAxes();
  void Translate(float dx, float dy);
  // Integer device box of a w x h picture (floor of the low, ceil of the
  // high edge); for Kind 2 the box of the four mapped corners.
  TRect GetBounds(int32_t w, int32_t h) const;
};
