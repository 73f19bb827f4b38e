// Parametric 2D curves that answer y for x: by bisection of the parameter
// range, or cut once into straight pieces and then read piece by piece.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"

// One straight piece of a cut curve: y = (x - X0) * Slope + Y0 over X0..X1.
class TKusochek : public TRefObject {
 public:
  double X0 = 0;
  double X1 = 0;
  double Slope = 0;
  double Y0 = 0;
};

class TCurveSeparator : public TRefObject {
 public:
  // Deepest recursion of the bisection and of the cut. The intervals of a
  // well-formed curve coincide in single precision long before; the bounds
  // only stop curves whose points never settle (NaN or huge coordinates).
  static constexpr int32_t MaxSearchDepth = 48;
  static constexpr int32_t MaxCutDepth = 16;

  void Dispose() override;

  virtual TFloatPoint GetPoint(double t) const = 0;

  // Drops any earlier pieces and cuts [t0, t1] into pieces ordered by t,
  // each within tolerance (squared distance) of the curve.
  void Separate(double t0, double t1, double tolerance);
  // y at x by bisection over [t0, t1]; uses no pieces.
  double FindYForX(double t0, double t1, double x, double tolerance) const;
  // The piece holding x, walked from the previous lookup's piece; nil when
  // there are no pieces. Separate must have run (an assertion otherwise).
  TKusochek* FindPiece(double x);
  // y at x through the pieces; the end pieces extend beyond the cut range;
  // x itself when there are no pieces.
  double Evaluate(double x);

  int32_t PieceCount() const { return static_cast<int32_t>(pieces_.size()); }
  TKusochek* Piece(int32_t i) const {
    return i >= 0 && i < PieceCount() ? pieces_[static_cast<size_t>(i)].Get() : nullptr;
  }
  bool IsSeparated() const { return separated_; }

  int32_t Cursor = 0;

 private:
  struct TProbe;
  TProbe Probe(double a, double b, double tolerance) const;
  void Subdivide(double a, double b, double tolerance, int32_t depth);

  std::vector<TRef<TKusochek>> pieces_;
  bool separated_ = false;
};

// Cubic Bezier in single-precision points, evaluated in double and narrowed
// per component.
class TCubicBezier : public TCurveSeparator {
 public:
  TCubicBezier() = default;
  TCubicBezier(TFloatPoint p0, TFloatPoint p1, TFloatPoint p2, TFloatPoint p3) : P0(p0), P1(p1), P2(p2), P3(p3) {}

  TFloatPoint GetPoint(double t) const override;

  TFloatPoint P0{}, P1{}, P2{}, P3{};
};
