/*
 * Keeps an affine placement classified by how much work it needs, so that the box calculation
 * takes the simplest route that fits. SetAxes and ResetAxes set Kind together with the axes; code
 * that assigns an axis directly leaves Kind, and with it GetBounds, out of date.
 */
#include "forms/ovImagePlacement.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovNumeric.h"

namespace {

constexpr float kAxisEpsilon = 1e-6f;

// Floor and ceil with the defined conversions: a picture placed beyond the
// int range gets the integer indefinite instead of undefined behaviour.
int32_t FloorI(double v) { return FloorToInt32(v); }
int32_t CeilI(double v) { return FloorToInt32(std::ceil(v)); }

}  // namespace

void TImagePlacement::SetAxes(TFloatPoint axisX, TFloatPoint axisY) {
  AxisX = axisX;
  AxisY = axisY;
  // The cross terms are tested first, since a rotation or skew rules out both simpler kinds. A
  // mirrored picture with AxisX (-1, 0) ends in Kind 1.
  if (std::fabs(AxisX.Y) >= kAxisEpsilon || std::fabs(AxisY.X) >= kAxisEpsilon)
    Kind = 2;
  else if (std::fabs(AxisX.X - 1) <= kAxisEpsilon && std::fabs(AxisY.Y - 1) <= kAxisEpsilon)
    Kind = 0;
  else
    Kind = 1;
}

void TImagePlacement::ResetAxes() {
  AxisX = {1, 0};
  AxisY = {0, 1};
  Kind = 0;
}

void TImagePlacement::Translate(float dx, float dy) {
  Origin.X += dx;
  Origin.Y += dy;
}

TRect TImagePlacement::GetBounds(int32_t w, int32_t h) const {
  const double x = Origin.X, y = Origin.Y;
  switch (Kind) {
    case 0: return {FloorI(x), FloorI(y), CeilI(x + w), CeilI(y + h)};
    case 1: {
      // A negative scale puts x1 left of x: x 10, w 20 and AxisX.X -0.5 give x1 = 0, so min and
      // max sort the edges.
      const double x1 = x + static_cast<double>(w) * AxisX.X;
      const double y1 = y + static_cast<double>(h) * AxisY.Y;
      return {FloorI(std::min(x, x1)), FloorI(std::min(y, y1)), CeilI(std::max(x, x1)), CeilI(std::max(y, y1))};
    }
    default: {
      const double xs[4] = {x, x + w * double(AxisX.X), x + h * double(AxisY.X), x + w * double(AxisX.X) + h * double(AxisY.X)};
      const double ys[4] = {y, y + w * double(AxisX.Y), y + h * double(AxisY.Y), y + w * double(AxisX.Y) + h * double(AxisY.Y)};
      return {FloorI(*std::min_element(xs, xs + 4)), FloorI(*std::min_element(ys, ys + 4)),
              CeilI(*std::max_element(xs, xs + 4)), CeilI(*std::max_element(ys, ys + 4))};
    }
  }
}
