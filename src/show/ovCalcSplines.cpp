/*
 * Evaluates an easing curve as y for x in two ways. TQSplineGraph sets the control points on the
 * curve it keeps at each call and searches it, while its Optimize trades four constant coordinates
 * for a TQSplineGraph_opt whose curve was cut beforehand.
 */
#include "show/ovCalcSplines.h"

#include "foundation/udTypes.h"

namespace {

void SetControls(TCubicBezier& curve, TFloatPoint p1, TFloatPoint p2) {
  curve.P0 = {0, 0};
  curve.P1 = p1;
  curve.P2 = p2;
  curve.P3 = {1, 1};
}

}  // namespace

double QSplineGraphValue(TCubicBezier& curve, double x, TFloatPoint p1, TFloatPoint p2) {
  SetControls(curve, p1, p2);
  return curve.FindYForX(0, 1, x, QSplineTolerance);
}

TRef<TCubicBezier> MakeQSplineCut(TFloatPoint p1, TFloatPoint p2) {
  TRef<TCubicBezier> curve = MakeRef<TCubicBezier>();
  SetControls(*curve, p1, p2);
  // The control points must be set first, as the pieces are made from them.
  curve->Separate(0, 1, QSplineTolerance);
  return curve;
}

String QSplineGraphOptName(TFloatPoint p1, TFloatPoint p2) {
  return u"QSplineGraph-opt(" + FloatToStrTrim(p1.X, 5) + u":" + FloatToStrTrim(p1.Y, 5) + u";" +
         FloatToStrTrim(p2.X, 5) + u":" + FloatToStrTrim(p2.Y, 5) + u")";
}

void TQSplineGraph::Calc(TCalcStack& stack) {
  if (!Curve) Curve = MakeRef<TCubicBezier>();
  // The arguments lie as x, x1, y1, x2, y2 with y2 on top, so the second point comes off first and
  // x remains in Top.
  const TCalcStack::TPointF p2 = stack.PopPoint();
  const TCalcStack::TPointF p1 = stack.PopPoint();
  stack.Top = QSplineGraphValue(*Curve, stack.Top, {p1.X, p1.Y}, {p2.X, p2.Y});
}

bool TQSplineGraph::Optimize(TCalcStack& stack, TRef<TCalcFunc>& replacement) {
  if (stack.Count < 4) return false;
  const TCalcStack::TPointF p2 = stack.PopPoint();
  const TCalcStack::TPointF p1 = stack.PopPoint();
  const TFloatPoint c1{p1.X, p1.Y}, c2{p2.X, p2.Y};
  const std::string name = ToUTF8(QSplineGraphOptName(c1, c2));
  replacement = MakeRef<TQSplineGraph_opt>(name, MakeQSplineCut(c1, c2));
  return true;
}

void TQSplineGraph_opt::Calc(TCalcStack& stack) { stack.Top = Curve->Evaluate(stack.Top); }

void RegisterQSplineGraph(std::string_view name) { RegisterCalcFunc(MakeRef<TQSplineGraph>(name)); }
