// Easing curves read as y for x: bisection and the cut form against numpy's
// roots of the Bezier, the walk of the piece cursor, names of the cut form,
// and control points that never let the intervals settle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovString.h"
#include "imaging/ImagingTools.h"
#include "show/CurveLinearInterpolation.h"
#include "show/ovCalcSplines.h"

namespace in_CurveLinearInterpolationTest {

namespace {

using namespace testing_imaging;

const std::string kPython = "/usr/bin/python3";

struct TEasing {
  float X1, Y1, X2, Y2;
};

// The same four curves as spline_oracle.py, in the same order.
const TEasing kEasings[] = {
    {0.25f, 0.1f, 0.25f, 1.0f},  // ease
    {0.42f, 0.0f, 1.0f, 1.0f},   // ease-in
    {0.0f, 0.0f, 0.58f, 1.0f},   // ease-out
    {0.42f, 0.0f, 0.58f, 1.0f},  // ease-in-out
};

double Bisect(const TEasing& e, double x) {
  TRef<TCubicBezier> curve = MakeRef<TCubicBezier>();
  return QSplineGraphValue(*curve, x, {e.X1, e.Y1}, {e.X2, e.Y2});
}

}  // namespace

TEST(CurveLinearInterpolationOracle, EasingCurvesMatchNumpyRoots) {
  if (access(kPython.c_str(), X_OK) != 0) GTEST_SKIP() << "no Debian python3";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string out = dir.File("spline.txt");
  ASSERT_TRUE(RunProgram({kPython, OV_SOURCE_DIR "/tests/show/spline_oracle.py"}, out)) << "numpy oracle failed";
  const Bytes text = ReadFileBytes(out);
  std::istringstream lines(std::string(text.begin(), text.end()));

  TRef<TCubicBezier> cuts[4];
  TRef<TCubicBezier> kept = MakeRef<TCubicBezier>();  // one curve rewritten per call, as the function keeps it
  for (int i = 0; i < 4; ++i) cuts[i] = MakeQSplineCut({kEasings[i].X1, kEasings[i].Y1}, {kEasings[i].X2, kEasings[i].Y2});
  int index;
  double x, y;
  bool seen[4] = {};
  while (lines >> index >> x >> y) {
    ASSERT_TRUE(index >= 0 && index < 4);
    seen[index] = true;
    const TEasing& e = kEasings[index];
    EXPECT_NEAR(QSplineGraphValue(*kept, x, {e.X1, e.Y1}, {e.X2, e.Y2}), y, 2e-3) << "bisection, curve " << index << " x " << x;
    EXPECT_NEAR(cuts[index]->Evaluate(x), y, 2e-3) << "cut, curve " << index << " x " << x;
  }
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST(CurveLinearInterpolation, EndsAndDiagonal) {
  struct Case {
    TEasing e;
    double x, y;
  };
  const Case cases[] = {
      {{0, 0, 1, 1}, 0.3, 0.3},
      {{0.42f, 0, 0.58f, 1}, 0, 0},
      {{0.42f, 0, 0.58f, 1}, 1, 1},
      {{0.42f, 0, 0.58f, 1}, 0.5, 0.5},  // symmetric curve
  };
  for (const Case& c : cases) {
    TRef<TCubicBezier> cut = MakeQSplineCut({c.e.X1, c.e.Y1}, {c.e.X2, c.e.Y2});
    EXPECT_NEAR(Bisect(c.e, c.x), c.y, 1e-6) << c.x;
    EXPECT_NEAR(cut->Evaluate(c.x), c.y, 1e-6) << c.x;
  }
}

TEST(CurveLinearInterpolation, PiecesAreOrderedContiguousAndWithinTolerance) {
  for (const TEasing& e : kEasings) {
    TRef<TCubicBezier> cut = MakeQSplineCut({e.X1, e.Y1}, {e.X2, e.Y2});
    ASSERT_GT(cut->PieceCount(), 1);
    EXPECT_EQ(cut->Piece(0)->X0, 0.0);
    EXPECT_EQ(cut->Piece(cut->PieceCount() - 1)->X1, 1.0);
    for (int32_t i = 0; i < cut->PieceCount(); ++i) {
      const TKusochek* p = cut->Piece(i);
      EXPECT_LE(p->X0, p->X1);
      if (i > 0) {
        EXPECT_EQ(cut->Piece(i - 1)->X1, p->X0) << "gap before piece " << i;
      }
      // The chord's middle lies within the tolerance (a distance of 1e-3) of
      // the curve as bisection finds it.
      const double xm = (p->X0 + p->X1) / 2;
      EXPECT_NEAR((xm - p->X0) * p->Slope + p->Y0, Bisect(e, xm), 2e-3);
    }
  }
}

TEST(CurveLinearInterpolation, CursorWalksFromThePreviousPiece) {
  TRef<TCubicBezier> cut = MakeQSplineCut({0.42f, 0}, {0.58f, 1});
  const int32_t last = cut->PieceCount() - 1;
  ASSERT_GT(last, 2);
  // Forwards: the cursor never goes back.
  int32_t previous = 0;
  for (int k = 0; k <= 100; ++k) {
    cut->Evaluate(k / 100.0);
    EXPECT_GE(cut->Cursor, previous);
    previous = cut->Cursor;
  }
  EXPECT_EQ(cut->Cursor, last);
  // Backwards: never forwards.
  for (int k = 100; k >= 0; --k) {
    cut->Evaluate(k / 100.0);
    EXPECT_LE(cut->Cursor, previous);
    previous = cut->Cursor;
  }
  EXPECT_EQ(cut->Cursor, 0);
  // A jump from 1 to 0 walks back to the first piece; beyond either end the
  // end piece is extended.
  struct Case {
    double x;
    int32_t cursor;
  };
  const Case cases[] = {{1, last}, {0, 0}, {1.5, last}, {-0.5, 0}, {0.5, -1}};
  for (const Case& c : cases) {
    const double y = cut->Evaluate(c.x);
    if (c.cursor >= 0) {
      EXPECT_EQ(cut->Cursor, c.cursor) << c.x;
    }
    const TKusochek* p = cut->Piece(cut->Cursor);
    EXPECT_EQ(y, (c.x - p->X0) * p->Slope + p->Y0);
    if (c.cursor < 0) {
      EXPECT_TRUE(c.x >= p->X0 && c.x <= p->X1);
    }
  }
  // A cursor set out of range is clamped before the walk.
  for (int32_t cursor : {-7, last + 9}) {
    cut->Cursor = cursor;
    EXPECT_NEAR(cut->Evaluate(0.5), 0.5, 1e-6);
  }
}

TEST(CurveLinearInterpolation, ReadingPiecesBeforeTheCutIsAnError) {
  TRef<TCubicBezier> curve = MakeRef<TCubicBezier>(TFloatPoint{0, 0}, TFloatPoint{0.3f, 0}, TFloatPoint{0.7f, 1},
                                                   TFloatPoint{1, 1});
  EXPECT_THROW(curve->FindPiece(0.5), EAssertionFailed);
  EXPECT_THROW(curve->Evaluate(0.5), EAssertionFailed);
  // Bisection needs no pieces.
  EXPECT_NEAR(curve->FindYForX(0, 1, 0.5, QSplineTolerance), 0.5, 1e-6);
}

TEST(CurveLinearInterpolation, CutAgainReplacesThePiecesAndReleaseFreesThem) {
  const int64_t before = LiveObjectCount();
  {
    TRef<TCubicBezier> cut = MakeQSplineCut({0.25f, 0.1f}, {0.25f, 1});
    const int32_t fine = cut->PieceCount();
    cut->Separate(0, 1, 1e-2);
    EXPECT_LT(cut->PieceCount(), fine);
    EXPECT_EQ(LiveObjectCount(), before + 1 + cut->PieceCount());
    cut->Separate(0, 1, QSplineTolerance);
    EXPECT_EQ(cut->PieceCount(), fine);
  }
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(CurveLinearInterpolation, CutFormNames) {
  struct Case {
    TEasing e;
    const char16_t* name;
  };
  const Case cases[] = {
      {{0.25f, 0.1f, 0.25f, 1}, u"QSplineGraph-opt(0.25:0.1;0.25:1)"},
      {{0, 0, 0.58f, 1}, u"QSplineGraph-opt(0:0;0.58:1)"},
      {{-0.333333f, 1.5f, 1.000004f, -2}, u"QSplineGraph-opt(-0.33333:1.5;1:-2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(QSplineGraphOptName({c.e.X1, c.e.Y1}, {c.e.X2, c.e.Y2}), String(c.name));
}

// Control points that are NaN, infinite or far outside 0..1: both forms
// finish (the depth bounds), give no more pieces than the cut depth allows,
// and give NaN, infinity or some value rather than hanging.
TEST(CurveLinearInterpolation, UnsettledControlPointsFinish) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float huge = ToSingle(1e39);  // an infinity once narrowed
  const TEasing cases[] = {
      {nan, 0, 0.5f, 1}, {0.5f, nan, nan, nan}, {huge, 0, 0.5f, 1}, {-huge, huge, huge, -huge},
      {1e30f, -1e30f, 0.5f, 1}, {3e38f, 3e38f, -3e38f, -3e38f}, {-5, 8, 6, -7}, {0.5f, 0.5f, 0.5f, 0.5f},
  };
  for (const TEasing& e : cases) {
    TRef<TCubicBezier> cut = MakeQSplineCut({e.X1, e.Y1}, {e.X2, e.Y2});
    EXPECT_GE(cut->PieceCount(), 1);
    EXPECT_LE(cut->PieceCount(), 1 << TCurveSeparator::MaxCutDepth);
    for (double x : {-1.0, 0.0, 0.25, 1.0, 2.0}) {
      (void)cut->Evaluate(x);
      (void)Bisect(e, x);
    }
  }
  // A curve that folds back still has a y for every x (the half the single
  // comparison picks).
  EXPECT_TRUE(std::isfinite(Bisect({-5, 8, 6, -7}, 0.5)));
}

}  // namespace in_CurveLinearInterpolationTest
