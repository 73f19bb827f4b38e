// The wiper mask of the broom transition: a straight edge turning about a
// pivot just outside the slide rectangle. For a sweep angle it emits a fan of
// triangles around the pivot whose alpha is 0 where the edge has passed,
// rises across a soft band and is 255 where the edge has not arrived yet.
//
// Angles are radians clockwise from straight up: the point at angle t and
// distance r from the pivot is (px + r sin t, py - r cos t).
#pragma once

#include <array>
#include <functional>

#include "foundation/SysObj.h"
#include "render/ovTriangler2.h"

// Receives one triangle: three points (x, y, alpha).
using TMaskTriangleSink = std::function<void(const TPointInfo&, const TPointInfo&, const TPointInfo&)>;

// The ease curve of the soft edges: t[i] = (i * i) >> 7 for i < 128 and
// t[255 - i] = 255 - t[i]. Shared by the clock hand.
const std::array<float, 256>& TransitionRampTable();
// t[rint(position)] with the index clamped to 0..255 (NaN reads 0).
float RampAt(double position);

class TBroom : public TRefObject {
 public:
  enum class Placement { Up, Right, Down, Left, UpRight, DownRight, DownLeft, UpLeft };

  TBroom(Placement placement, float top, float height, float left, float width, float offset, float softness);

  void GetRange(float& start, float& end) const {
    start = FirstAngle;
    end = LastAngle;
  }
  void Generate(float angle);
  float PivotFractionX() const { return PivotX / Width; }
  float PivotFractionY() const { return PivotY / Height; }

  TMaskTriangleSink Sink;

  float Top, Height, Left, Width;
  float PivotX = 0, PivotY = 0;
  float SoftAngle = 0;
  float SweepAngle = 0;
  float FirstAngle = 0, LastAngle = 0;
  float PivotOffset;
  bool WrapLow = false;

 private:
  std::array<float, 1001> angles_{};
  std::array<float, 1001> alphas_{};
};

// One class per pivot place, as the transitions name them.
#define OV_BROOM_CLASS(Name, Place)                                                      \
  class Name : public TBroom {                                                           \
   public:                                                                               \
    Name(float top, float height, float left, float width, float offset, float softness) \
        : TBroom(Placement::Place, top, height, left, width, offset, softness) {}        \
  };
OV_BROOM_CLASS(TBroomUp, Up)
OV_BROOM_CLASS(TBroomRight, Right)
OV_BROOM_CLASS(TBroomDown, Down)
OV_BROOM_CLASS(TBroomLeft, Left)
OV_BROOM_CLASS(TBroomUpRight, UpRight)
OV_BROOM_CLASS(TBroomDownRight, DownRight)
OV_BROOM_CLASS(TBroomDownLeft, DownLeft)
OV_BROOM_CLASS(TBroomUpLeft, UpLeft)
#undef OV_BROOM_CLASS
