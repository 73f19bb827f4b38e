// Geometry of a page that lies flat up to a roll line and beyond it wraps
// around a cylinder and, past the wrap angle, continues along the tangent.
// For a roll position it cuts the flat page into strips, shades each strip
// edge where the page curves, marks the strips on the turned-over back, and
// maps flat points to their place on the rolled page (in 3D with volume).
#pragma once

#include <functional>

#include "foundation/SysObj.h"
#include "render/ovTriangler2.h"

class TRoller3 : public TRefObject {
 public:
  // Receives three flat points (x, y, shade) and whether the triangle lies
  // on the turned-over back of the page.
  using TSink = std::function<void(const TPointInfo&, const TPointInfo&, const TPointInfo&, bool back)>;
  using TCellSink = std::function<void(int32_t column, int32_t row)>;

  // Direction codes: 1 (1, 0), 2 (-1, 0), 3 (0, -1), 4 (0, 1) and the
  // diagonals 5 (+, +), 6 (+, -), 7 (-, +), 8 (-, -). Other codes are an
  // internal error.
  TRoller3(float left, float top, float right, float bottom, int32_t direction, bool useVolume, float volume);

  void SetRadius(float radius) { Radius = radius; }
  // Roll positions from fully rolled up (start) to flat (end).
  void GetRange(float& start, float& end) const;
  // Stores the position and emits the page's strips into Sink.
  void SetPosition(float position);
  // Calls the sink for every cell of a grid, nearest the roll's start first.
  void WalkCells(const TCellSink& sink, int32_t columns, int32_t rows) const;
  // The place of a flat point on the rolled page.
  void MapPoint(float x, float y, float& outX, float& outY, float& outZ) const;
  // The angle on the cylinder at which the page starts to show its back.
  double TurningAngle() const;

  bool IsDiagonal() const { return diagonal_; }
  bool IsVertical() const { return vertical_; }

  float DirX = 0, DirY = 0;
  float RollPos = 0;
  float StartX = 0, StartY = 0;
  float PageWidth = 0, PageHeight = 0;
  float EndX = 0, EndY = 0;
  float HalfHeightBend = 0, HalfWidthBend = 0, FarCorner = 0;  // diagonal strip parameters
  float AxisSign = 1;
  float Radius = 20;
  bool UseVolume = false;
  float Volume = 0;
  float MaxAngle = 3.14159265f;
  float FlatShade = 255, DarkShade = 50;
  int32_t CurveStep = 3;
  TSink Sink;

 private:
  double ShadeAt(double distance) const;
  // Distance past the roll line -> distance along the roll of the mapped
  // point, and its height (0 without volume).
  void Curl(double d, double startDistance, double& outDistance, double& outZ) const;
  void GenerateStraight();
  void GenerateDiagonal();
  double StripWidth(double distance) const;
  double DiagonalParamOfRollLine() const;

  bool vertical_ = false;
  bool diagonal_ = false;
};
