// The clock-hand mask: a hand turning clockwise from twelve o'clock about a
// centre. For a sweep angle it emits triangles of (x, y, alpha) in which the
// swept sector has alpha 0 and the rest 255, with soft bands of the given
// width along the twelve o'clock line and along the hand.
//
// Angles are radians clockwise from straight up; y grows downward.
#pragma once

#include <vector>

#include "foundation/SysObj.h"
#include "render/BroomGenerator.h"
#include "render/ovTriangler2.h"

class TArrow : public TRefObject {
 public:
  // A softness of exactly 0 (or any value not above 0) becomes 0.001.
  TArrow(float top, float height, float left, float width, float centerX, float centerY, float softness);

  void Generate(float angle);

  TMaskTriangleSink Sink;

  float Top, Height, Left, Width;
  float CenterXPos, CenterYPos;
  float HandSoftness;
  float SweepAngle = 0;
  float SweepTan = 0;
  float EdgeA = 0, EdgeB = 0;

 private:
  // Alpha of a vertex where both bands overlap.
  float OverlapAlpha(double x, double y) const;
  void CutAll(double nx, double ny, double offset);
  void EmitPiece(const TPointInfo* pts, size_t count);

  // Convex pieces of the rectangle, as flat point runs; reused every frame.
  std::vector<TPointInfo> points_, nextPoints_;
  std::vector<uint32_t> ends_, nextEnds_;
  double sinA_ = 0, cosA_ = 1;
};
