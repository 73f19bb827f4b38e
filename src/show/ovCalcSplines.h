// Easing curves of formulas: the cubic Bezier from (0, 0) to (1, 1) with two
// control points, read as y for x. The calculator's "QSplineGraph" function
// bisects a curve it keeps; a call whose control points are constant is
// replaced by a curve cut once into pieces.
#pragma once

#include "foundation/ovFloatTypes.h"
#include "foundation/ovString.h"
#include "show/CurveLinearInterpolation.h"
#include "show/ovCalcUtils.h"

// Squared deviation allowed between the curve and its chords.
inline constexpr double QSplineTolerance = 1e-6;

// Sets the control points of curve (ends (0, 0) and (1, 1)) and answers y at
// x by bisection. x outside 0..1 follows the curve's end.
double QSplineGraphValue(TCubicBezier& curve, double x, TFloatPoint p1, TFloatPoint p2);

// The curve with these control points, already cut into pieces.
TRef<TCubicBezier> MakeQSplineCut(TFloatPoint p1, TFloatPoint p2);

// Name of the cut form of one call site, e.g. "QSplineGraph-opt(0.25:0.1;0.25:1)".
String QSplineGraphOptName(TFloatPoint p1, TFloatPoint p2);

// "QSplineGraph"(x, x1, y1, x2, y2): y of the easing curve at x, by
// bisection of a curve it keeps. When the four control coordinates are
// constant, the compiler replaces the call by a cut curve.
class TQSplineGraph : public TMathFunc {
 public:
  explicit TQSplineGraph(std::string_view name) : TMathFunc(name, 5, true) {}
  TRef<TCubicBezier> Curve;  // made at the first call
  void Calc(TCalcStack& stack) override;
  bool Optimize(TCalcStack& stack, TRef<TCalcFunc>& replacement) override;
};

// The cut form of one call site: y at x through the pieces.
class TQSplineGraph_opt : public TCalcFunc {
 public:
  TQSplineGraph_opt(std::string_view name, TRef<TCubicBezier> curve)
      : TCalcFunc(name, 1, true), Curve(std::move(curve)) {}
  TRef<TCubicBezier> Curve;
  void Calc(TCalcStack& stack) override;
};

// Creates the spline function under name and registers it.
void RegisterQSplineGraph(std::string_view name);
