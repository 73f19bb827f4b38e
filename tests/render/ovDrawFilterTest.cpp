/*
 * Draws transition filters into a recording controller and compares what it recorded with values
 * worked out separately. Prepare puts a filter at a given progress, Draw sends its triangles
 * through the controller's tiles, and the assertions then read the recorder's raster, textured
 * list or log. Mask shapes are judged by distance functions fed into AnalyticAlpha. The last tests
 * check tile lookup and the combined tile of the controller itself.
 */
#include "render/ovDrawFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "TransitionRecorder.h"
#include "foundation/ovException.h"

namespace in_ovDrawFilterTest {

namespace {

constexpr int W = 160, H = 100;
const TRect kRect{0, 0, W, H};

// The tiles are unequal, split at x 70 and y 45, so the seams miss the rectangle's centre at 80,50
// and a centred shape is cut across tiles.
RecordingController Grid2x2() { return RecordingController(W, H, {0, 70, float(W)}, {0, 45, float(H)}); }

template <typename F>
void Prepare(F& f, float softness, double progress) {
  // Init comes first because SetTime limits the time to the duration that Init stored. With a
  // duration of 1000, progress 0.4 becomes time 400.
  f.Init(kRect, 1000, softness);
  f.OutRect = kRect;
  f.SetTime(static_cast<float>(1000 * progress));
}

TEST(ovDrawFilter, TimeDurationAndEase) {
  TAlphaFilter f;
  f.Init(kRect, 500, 10);
  f.SetTime(-5);
  EXPECT_EQ(f.Time, 0);
  f.SetTime(501);
  EXPECT_EQ(f.Time, 500);
  EXPECT_DOUBLE_EQ(f.Progress(), 1);
  // Each row pairs a zero, negative or NaN duration with a negative or non-finite softness. The
  // inverse and the softness both become 0, which keeps Progress at 0 even at time 300.
  struct Bad {
    float duration, softness;
  } bad[] = {{0, -0.5f}, {-1, NAN}, {NAN, INFINITY}};
  for (const Bad& b : bad) {
    f.Init(kRect, b.duration, b.softness);
    EXPECT_EQ(f.InvDuration, 0);
    EXPECT_EQ(f.Softness, 0);
    f.SetTime(300);
    EXPECT_EQ(f.Progress(), 0);
  }
  // A valid duration is set again, otherwise the zero inverse from the rows above would hide how a
  // NaN time is treated.
  f.Init(kRect, 500, 10);
  f.SetTime(NAN);
  EXPECT_EQ(f.Progress(), 0);
  // The nodes are 255 / 14 = 18.2143 apart in x, which puts node 7 at 127.5 and node 14 at 255.
  EXPECT_NEAR(EaseX()[1], 18.2143, 1e-4);
  EXPECT_NEAR(EaseY()[1], 2.5919, 1e-4);
  EXPECT_NEAR(EaseX()[7], 127.5, 1e-4);
  EXPECT_NEAR(EaseY()[7], 127.0019, 1e-3);
  EXPECT_NEAR(EaseX()[14], 255, 1e-4);
  EXPECT_NEAR(EaseY()[14], 255, 1e-4);
}

TEST(ovDrawFilter, CrossFadeCoversTheOutputRectangle) {
  auto ctl = Grid2x2();
  TAlphaFilter f;
  Prepare(f, 0, 0.4);
  f.Draw(ctl);
  for (size_t i = 0; i < ctl.raster.count.size(); ++i) {
    // A count of exactly 1 means no gap and no double blending at the seams; the alpha is 0.4 *
    // 255 = 102.
    ASSERT_EQ(ctl.raster.count[i], 1);
    ASSERT_NEAR(ctl.raster.value[i], 102, 1e-3);
  }
}

// The analytic masks: alpha as a function of a shape's distance D from its
// start, with the edge at x falling from 255 at x - s to 0 at x on the ease
// curve.
double AnalyticAlpha(double D, double x, double s) {
  // With x 100 and s 40, a distance up to 60 gives 255, one from 100 on gives 0, and 80 feeds (80
  // - 60) * 255 / 40 = 127.5 to Ease.
  if (D <= x - s) return 255;
  if (D >= x) return 0;
  return 255 - Ease(static_cast<float>((D - (x - s)) * 255 / s));
}

struct ShapeCase {
  const char* name;
  std::function<TRef<TCommonFilter>()> make;
  std::function<double(const TCommonFilter&, double, double)> distance;
  bool exactEdges;  // straight-edged shapes are compared pixel by pixel
};

// Measures sideways from a slanted line whose x runs linearly from TopOffset at y 0 to
// BottomOffset at y H. Modes 0 and 2 mask only the right or the left side; the other side gets
// 1e9, farther than the edge reaches, so its alpha is 0.
double DiagDistance(const TDiagLines& f, double px, double py) {
  const double line = f.TopOffset + (f.BottomOffset - f.TopOffset) * py / H;
  const double d = px - line;
  if (f.DiagMode == 0) return d >= 0 ? d : 1e9;
  if (f.DiagMode == 2) return d <= 0 ? -d : 1e9;
  return std::fabs(d);
}

TEST(ovDrawFilter, MasksMatchTheAnalyticShapes) {
  const ShapeCase cases[] = {
      {"circle in", [] { return TRef<TCommonFilter>(MakeRef<TCircleFilter>(0.3f, 0.6f, false)); },
       [](const TCommonFilter& f, double x, double y) {
         return std::hypot(x - f.Center.X, y - f.Center.Y) - static_cast<const TCircleFilter&>(f).Offset;
       },
       false},
      {"circle out", [] { return TRef<TCommonFilter>(MakeRef<TCircleFilter>(1.4f, -0.3f, false)); },
       [](const TCommonFilter& f, double x, double y) {
         return std::hypot(x - f.Center.X, y - f.Center.Y) - static_cast<const TCircleFilter&>(f).Offset;
       },
       false},
      {"rhomb in", [] { return TRef<TCommonFilter>(MakeRef<TRhombFilter>(0.5f, 0.5f)); },
       [](const TCommonFilter& f, double x, double y) {
         return std::fabs(x - f.Center.X) + std::fabs(y - f.Center.Y) - static_cast<const TRhombFilter&>(f).Offset;
       },
       false},
      {"rhomb out", [] { return TRef<TCommonFilter>(MakeRef<TRhombFilter>(-0.2f, 0.5f)); },
       [](const TCommonFilter& f, double x, double y) {
         return std::fabs(x - f.Center.X) + std::fabs(y - f.Center.Y) - static_cast<const TRhombFilter&>(f).Offset;
       },
       false},
      {"square in", [] { return TRef<TCommonFilter>(MakeRef<TSquareFilter>(0.25f, 0.5f)); },
       [](const TCommonFilter& f, double x, double y) {
         // Vertical distance is scaled by 160 / 100 = 1.6, so 50 pixels up or down count as much
         // as 80 sideways.
         return std::max(std::fabs(x - f.Center.X), std::fabs(y - f.Center.Y) * W / H) - static_cast<const TSquareFilter&>(f).Offset;
       },
       false},
      {"square out", [] { return TRef<TCommonFilter>(MakeRef<TSquareFilter>(0.5f, 1.3f)); },
       [](const TCommonFilter& f, double x, double y) {
         return std::max(std::fabs(x - f.Center.X), std::fabs(y - f.Center.Y) * W / H) - static_cast<const TSquareFilter&>(f).Offset;
       },
       false},
      {"hlines", [] { return TRef<TCommonFilter>(MakeRef<THLines>(0.5f, 0.5f)); },
       [](const TCommonFilter& f, double x, double) { return std::fabs(x - f.Center.X); }, true},
      {"hlines right", [] { return TRef<TCommonFilter>(MakeRef<THLines>(1.f, 0.f)); },
       [](const TCommonFilter& f, double x, double) { return std::fabs(x - f.Center.X); }, true},
      {"vlines", [] { return TRef<TCommonFilter>(MakeRef<TVLines>(0.f, 0.3f)); },
       [](const TCommonFilter& f, double, double y) { return std::fabs(y - f.Center.Y); }, true},
      {"diag 10/1", [] { return TRef<TCommonFilter>(MakeRef<TDiagLines>(10, 1)); },
       [](const TCommonFilter& f, double x, double y) { return DiagDistance(static_cast<const TDiagLines&>(f), x, y); }, true},
      {"diag 10/4", [] { return TRef<TCommonFilter>(MakeRef<TDiagLines>(10, 4)); },
       [](const TCommonFilter& f, double x, double y) { return DiagDistance(static_cast<const TDiagLines&>(f), x, y); }, true},
      {"diag 8/2", [] { return TRef<TCommonFilter>(MakeRef<TDiagLines>(8, 2)); },
       [](const TCommonFilter& f, double x, double y) { return DiagDistance(static_cast<const TDiagLines&>(f), x, y); }, true},
      {"diag 8/1", [] { return TRef<TCommonFilter>(MakeRef<TDiagLines>(8, 1)); },
       [](const TCommonFilter& f, double x, double y) { return DiagDistance(static_cast<const TDiagLines&>(f), x, y); }, true},
  };
  for (const ShapeCase& c : cases)
    for (double p : {0.25, 0.5, 0.75}) {
      auto ctl = Grid2x2();
      TRef<TCommonFilter> f = c.make();
      // Wide enough that no ease step is merged.
      Prepare(*f, 40, p);
      f->Draw(ctl);
      // Extent is the edge's whole travel, so the edge stands at the fraction p of it. A reversed
      // filter runs the same way backwards: progress 0.25 is compared at 0.75 of Extent.
      double x = f->Extent * p;
      if (f->Reverse) x = f->Extent - x;
      double got = 0, want = 0;
      for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px) {
          const size_t i = size_t(py) * W + px;
          ASSERT_LE(ctl.raster.count[i], 1) << c.name;
          const double a = AnalyticAlpha(c.distance(*f, px + 0.5, py + 0.5), x, 40);
          const double g = ctl.raster.count[i] ? ctl.raster.value[i] : 0;
          got += g;
          want += a;
          if (c.exactEdges) {
            // Linear pieces between the table's nodes stay within 1 level of
            // the curve, plus the curve's own step of 1 at 127.5 (the middle
            // node lies on the lower branch). An edge cut by the shape's start
            // merges its first short step.
            ASSERT_NEAR(g, a, x >= 40 ? 1.5 : 3.0) << c.name << " p " << p << " at " << px << "," << py;
          }
        }
      // For shapes without exactEdges this sum is the only comparison of alpha. The allowance is
      // half a percent, but at least 0.005 * 204000 = 1020, about four opaque pixels, so a nearly
      // empty mask is not held to a tiny margin.
      EXPECT_NEAR(got, want, 0.005 * std::max(want, 0.05 * W * H * 255)) << c.name << " p " << p;
    }
}

TEST(ovDrawFilter, ShapeParameters) {
  TCircleFilter outside(1.5f, 0.5f, false);
  Prepare(outside, 0, 0);
  // A centre outside the rectangle gets twice the segments of one inside. At 1.5 * 160 = 240 it
  // lies 80 beyond the right side, hence the Offset.
  EXPECT_EQ(outside.Segments, 256);
  EXPECT_FLOAT_EQ(outside.Offset, 0.5f * W);
  TCircleFilter inside(0.5f, 0.5f, false);
  Prepare(inside, 10, 0);
  EXPECT_EQ(inside.Segments, 128);
  EXPECT_FLOAT_EQ(inside.Extent, std::hypot(80.f, 50.f) + 10);
  TDiagLines d81(8, 1), d82(8, 2), d83(8, 3), d101(10, 1), d102(10, 2);
  EXPECT_TRUE(d81.Reverse && d83.Reverse && !d82.Reverse);
  EXPECT_EQ(d81.DiagMode, 1);
  EXPECT_TRUE(d83.DiagFlip);
  EXPECT_EQ(d101.DiagMode, 0);
  EXPECT_EQ(d102.DiagMode, 2);
}

// Softness 0: a hard edge, the inside and at most one edge step.
TEST(ovDrawFilter, HardEdgeDrawsInsideAndOneStep) {
  // One tile only, since seams would cut the rectangles and raise the triangle count.
  auto ctl = RecordingController(W, H, {0, float(W)}, {0, float(H)});
  THLines f(0.5f, 0.5f);
  Prepare(f, 0, 0.5);
  f.Draw(ctl);
  // Inside band and one zero-wide step: 2 rectangles each, 2 triangles each.
  EXPECT_EQ(ctl.maskTriangles, 8);
}

// Independent LCG for the mosaic's cells.
uint32_t Lcg(uint32_t& s) { return s = s * 1664525u + 1013904223u; }

TEST(ovDrawFilter, MosaicCellsAndFading) {
  TRandomFilter f(7, 5, 1234);
  f.Spread = 1000;
  Prepare(f, 0, 0);
  uint32_t s = 1234;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 7; ++c) {
      const uint32_t raw = Lcg(s);
      // The low 23 bits become the mantissa of a float from 1 up to 2, and subtracting 1 leaves 0
      // up to 1. The first raw value, 3067928073, gives 6086153 / 8388608 = 0.725526, so cell 0,0
      // is 72552.
      const float unit = std::bit_cast<float>((raw & 0x7FFFFFu) | 0x3F800000u) - 1.0f;
      EXPECT_EQ(f.Cell(c, r), static_cast<int32_t>(unit * 100000.f)) << c << "," << r;
    }
  // Spread 0: every cell fades in together, alpha 256 p - 1.
  TRandomFilter flat(4, 3, 9);
  Prepare(flat, 0, 0.5);
  auto ctl = Grid2x2();
  flat.Draw(ctl);
  for (size_t i = 0; i < ctl.raster.count.size(); ++i) {
    ASSERT_EQ(ctl.raster.count[i], 1);
    ASSERT_NEAR(ctl.raster.value[i], 127, 1e-3);
  }
  // Bad sides from show data are clamped.
  struct Sides {
    int c, r, wc, wr;
  } sides[] = {{0, 0, 1, 1}, {-3, 5, 1, 5}, {1000000000, 1000000000, 1024, 1024}};
  for (const Sides& sd : sides) {
    TRandomFilter m(sd.c, sd.r, 0);
    m.Spread = -5;
    Prepare(m, 0, 0.3);
    EXPECT_EQ(m.Columns, sd.wc);
    EXPECT_EQ(m.Rows, sd.wr);
    EXPECT_EQ(m.Cells.size(), size_t(sd.wc) * sd.wr);
  }
}

TEST(ovDrawFilter, SlideAndPushPlacement) {
  // Direction 1 enters from the left, 2 from the right, 3 from the top and 4 from the bottom. The
  // offset is the way still to go: direction 1 at 0.25 stands at -160 * 0.75 = -120.
  struct Case {
    int dir;
    double p;
    float dx, dy;
  } cases[] = {{2, 0, W, 0}, {2, 1, 0, 0}, {1, 0.25, -120, 0}, {3, 0.5, 0, -50}, {4, 0.5, 0, 50}};
  for (const Case& c : cases) {
    auto ctl = Grid2x2();
    ctl.target = TRect{10, 0, W, H};  // the left column's tile meets it only in part
    TSlideFilter f(c.dir);
    EXPECT_TRUE(f.ExtendEdges);
    Prepare(f, 0, c.p);
    f.Draw(ctl);
    ASSERT_EQ(ctl.textured.size(), 8u);
    // The target is 150 wide, so sideways travel shrinks with it: -120 * 150 / 160 = -112.5.
    // Vertical travel keeps the full height.
    const double w = c.dir <= 2 ? W - 10 : 0;
    const float dx = c.dir <= 2 ? static_cast<float>(c.dx * w / W) : 0;
    for (const RecordedTextured& t : ctl.textured)
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(t.pos[i].X - t.tex[i].x, dx, 1e-3) << c.dir;
        EXPECT_NEAR(t.pos[i].Y - t.tex[i].y, c.dy, 1e-3) << c.dir;
        EXPECT_GE(t.tex[i].x, 10);
        EXPECT_EQ(t.tex[i].value, 255);
      }
  }
  // A tile that misses the target is not begun at all.
  auto ctl = Grid2x2();
  ctl.target = TRect{80, 50, W, H};
  TSlideFilter f(1);
  Prepare(f, 0, 0.5);
  f.Draw(ctl);
  EXPECT_EQ(ctl.log, (std::vector<std::string>{"B 1,1", "E 1,1"}));
  // Push reversed runs the other way from the other end.
  TPushFilter push(1);
  // ReverseMotion mirrors the time within the duration, 1000 - 300 = 700, so calling it twice
  // restores both values.
  Prepare(push, 0, 0.3);
  push.ReverseMotion();
  EXPECT_EQ(push.Direction, 2);
  EXPECT_FLOAT_EQ(push.Time, 700);
  push.ReverseMotion();
  EXPECT_EQ(push.Direction, 1);
  EXPECT_FLOAT_EQ(push.Time, 300);
}

TEST(ovTriController, GridTilesAndMultiTile) {
  RecordingController one(W, H, {0, float(W)}, {0, float(H)});
  EXPECT_EQ(one.GetColumnCount(), 1);
  TEffTile* t = one.GetTile(0, 0);
  EXPECT_EQ(t->TileRect.Right, W);
  EXPECT_EQ(t->Column, 0);
  EXPECT_EQ(one.GetTile(0, 0), t);
  EXPECT_THROW(one.GetTile(1, 0), EAssertionFailed);
  EXPECT_THROW(one.GetTile(0, -1), EAssertionFailed);
  // An empty multi-tile draw still begins and ends every tile.
  auto grid = Grid2x2();
  TEffTile* multi = grid.GetMultiTile();
  multi->BeginDraw(true, false);
  multi->EndDraw();
  // Each begin is followed directly by the end of the same tile, so no two tiles are open at once.
  EXPECT_EQ(grid.log, (std::vector<std::string>{"B 0,0", "E 0,0", "B 1,0", "E 1,0", "B 0,1", "E 0,1", "B 1,1", "E 1,1"}));
  const TMaskVertex tex[3] = {};
  const TFloatPoint pos[3] = {};
  const T3DPoint pos3[3] = {};
  const uint32_t colors[3] = {};
  EXPECT_THROW(multi->DrawTexturedTriangles(tex, pos), EAssertionFailed);
  EXPECT_THROW(multi->DrawColoredTriangles(pos, colors), EAssertionFailed);
  EXPECT_THROW(multi->DrawColored3DTriangles(pos3, colors), EAssertionFailed);
  EXPECT_THROW(multi->DrawTextured3DTriangles(tex, pos3), EAssertionFailed);
  // Empty grid: empty bounds.
  RecordingController none(1, 1, {}, {});
  const TRect b = none.GetBounds();
  EXPECT_EQ(b.Right - b.Left, 0);
}

}  // namespace

}  // namespace in_ovDrawFilterTest
