/*
 * Turns a parametric curve into y as a function of x, either by searching the parameter range for
 * each query or by cutting it once into straight pieces. Both ways rest on Probe, which samples an
 * interval and decides whether its chord is close enough. Separate fills the piece list; FindPiece
 * and Evaluate then read it, with Cursor as the remembered position. The lookups expect x to grow
 * with the parameter.
 */
#include "show/CurveLinearInterpolation.h"

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "imaging/ovSvgUtils.h"

namespace {

// Chord point at s, computed in double and kept in single precision.
TFloatPoint LerpPoint(TFloatPoint a, TFloatPoint b, double s) {
  return {ToSingle(a.X + (static_cast<double>(b.X) - a.X) * s), ToSingle(a.Y + (static_cast<double>(b.Y) - a.Y) * s)};
}

// Squared distance in single precision; NaN compares as within any tolerance.
bool WithinTolerance(TFloatPoint p, TFloatPoint q, double tolerance) {
  const float dx = p.X - q.X;
  const float dy = p.Y - q.Y;
  const float d = dx * dx + dy * dy;
  return !(d > tolerance);
}

}  // namespace

struct TCurveSeparator::TProbe {
  double Mid;
  TFloatPoint Pa, Pb, Pm;
  bool Flat;
};

void TCurveSeparator::Dispose() {
  pieces_.clear();
  separated_ = false;
  TRefObject::Dispose();
}

TCurveSeparator::TProbe TCurveSeparator::Probe(double a, double b, double tolerance) const {
  TProbe r;
  r.Mid = (a + b) * 0.5;
  r.Pm = GetPoint(r.Mid);
  const TFloatPoint q1 = GetPoint(0.75 * a + 0.25 * b);
  const TFloatPoint q3 = GetPoint(0.25 * a + 0.75 * b);
  r.Pa = GetPoint(a);
  r.Pb = GetPoint(b);
  // The quarter points catch an S-shaped interval that crosses its chord at the middle, which the
  // midpoint alone would pass as flat. Tolerance is squared, so 0.01 allows a distance of 0.1.
  r.Flat = WithinTolerance(r.Pm, LerpPoint(r.Pa, r.Pb, 0.5), tolerance) &&
           WithinTolerance(q1, LerpPoint(r.Pa, r.Pb, 0.25), tolerance) &&
           WithinTolerance(q3, LerpPoint(r.Pa, r.Pb, 0.75), tolerance);
  return r;
}

void TCurveSeparator::Separate(double t0, double t1, double tolerance) {
  pieces_.clear();
  Cursor = 0;
  separated_ = true;
  Subdivide(t0, t1, tolerance, 0);
}

// Works depth first, left half before right, which is what keeps pieces_ ordered by parameter. The
// depth limit holds one cut to at most 65536 pieces.
void TCurveSeparator::Subdivide(double a, double b, double tolerance, int32_t depth) {
  const TProbe p = Probe(a, b, tolerance);
  if (p.Flat || depth >= MaxCutDepth) {
    TRef<TKusochek> piece = MakeRef<TKusochek>();
    piece->X0 = p.Pa.X;
    piece->X1 = p.Pb.X;
    piece->Slope = static_cast<double>(p.Pb.Y - p.Pa.Y) / static_cast<double>(p.Pb.X - p.Pa.X);
    piece->Y0 = p.Pa.Y;
    pieces_.push_back(std::move(piece));
    return;
  }
  Subdivide(a, p.Mid, tolerance, depth + 1);
  Subdivide(p.Mid, b, tolerance, depth + 1);
}

double TCurveSeparator::FindYForX(double a, double b, double x, double tolerance) const {
  // Each level keeps one half, so a loop does what recursion would.
  for (int32_t depth = 0;; ++depth) {
    const TProbe p = Probe(a, b, tolerance);
    if (p.Flat || depth >= MaxSearchDepth) {
      const float dy = p.Pb.Y - p.Pa.Y;
      const float dx = p.Pb.X - p.Pa.X;
      return static_cast<double>(dy) * (x - p.Pa.X) / static_cast<double>(dx) + p.Pa.Y;
    }
    if (x > p.Pm.X)
      a = p.Mid;
    else
      b = p.Mid;
  }
}

TKusochek* TCurveSeparator::FindPiece(double x) {
  OV_ASSERT(separated_, u"");
  const int32_t count = PieceCount();
  if (count == 0) return nullptr;
  // Cursor is public and survives Dispose, so it is clamped before indexing: 7 with 3 pieces
  // starts at 2.
  int32_t i = Cursor < 0 ? 0 : (Cursor > count - 1 ? count - 1 : Cursor);
  TKusochek* piece = pieces_[static_cast<size_t>(i)].Get();
  if (x >= piece->X0) {
    while (x > piece->X1 && i < count - 1) piece = pieces_[static_cast<size_t>(++i)].Get();
  } else {
    // Stops at piece 0 even when x lies left of it, so Evaluate extends the first line backwards.
    while (i > 0) {
      piece = pieces_[static_cast<size_t>(--i)].Get();
      if (x >= piece->X0) break;
    }
  }
  Cursor = i;
  return piece;
}

double TCurveSeparator::Evaluate(double x) {
  const TKusochek* piece = FindPiece(x);
  if (!piece) return x;
  return (x - piece->X0) * piece->Slope + piece->Y0;
}

TFloatPoint TCubicBezier::GetPoint(double t) const {
  return {ToSingle(CubicBezierValue(P0.X, P1.X, P2.X, P3.X, t)), ToSingle(CubicBezierValue(P0.Y, P1.Y, P2.Y, P3.Y, t))};
}
