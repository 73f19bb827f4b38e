#include "render/ovDrawFilter2.h"

#include <gtest/gtest.h>

#include <cmath>

#include "TransitionRecorder.h"
#include "foundation/ovException.h"

namespace in_ovDrawFilter2Test {

namespace {

constexpr int W = 160, H = 100;
const TRect kRect{0, 0, W, H};

RecordingController Grid2x2() { return RecordingController(W, H, {0, 70, float(W)}, {0, 45, float(H)}); }

void Prepare(TDrawFilter& f, float softness, double progress) {
  f.Init(kRect, 1000, softness);
  f.OutRect = kRect;
  f.SetTime(static_cast<float>(1000 * progress));
}

double Covered(const RecordingController& c, int x, int y) {
  const size_t i = size_t(y) * W + x;
  return c.raster.count[i] ? c.raster.value[i] : 0;
}

TEST(ovDrawFilter2, ClockShowsNothingThenEverything) {
  for (bool mirror : {false, true}) {
    TClockEffect f(0.5f, 0.5f, mirror);
    auto none = Grid2x2();
    Prepare(f, 8, 0);
    f.Draw(none);
    for (double v : none.raster.value) ASSERT_EQ(v, 0);
    auto all = Grid2x2();
    f.SetTime(1000);
    f.Draw(all);
    for (size_t i = 0; i < all.raster.count.size(); ++i) ASSERT_EQ(all.raster.value[i], 255);
    // A quarter: the upper right quadrant (upper left when mirrored).
    auto quarter = Grid2x2();
    f.SetTime(250);
    f.Draw(quarter);
    EXPECT_EQ(Covered(quarter, mirror ? 20 : 140, 20), 255);
    EXPECT_EQ(Covered(quarter, mirror ? 140 : 20, 20), 0);
    EXPECT_EQ(Covered(quarter, 120, 80), 0);
  }
}

TEST(ovDrawFilter2, BroomReversedRunsFromTheEnd) {
  TBroomEffect f(16, 30);
  EXPECT_EQ(f.Direction, 8);
  EXPECT_TRUE(f.Reverse);
  EXPECT_THROW(TBroomEffect(0, 1), EAssertionFailed);
  auto start = Grid2x2();
  Prepare(f, 10, 0);
  f.Draw(start);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_GE(Covered(start, x, y), 254);
  auto end = Grid2x2();
  f.SetTime(1000);
  f.Draw(end);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_LE(Covered(end, x, y), 1);
}

// The page roll's textured triangles cover the target once, and at the end
// lie flat where their texture points are.
TEST(ovDrawFilter2, RollCoversTheTargetAndEndsFlat) {
  struct Case {
    int mode, dir, radius, step;
    bool volume;
  } cases[] = {{14, 1, 1, 3, true}, {14, 6, 250, 8, false}, {15, 2, 95, 9, true}, {15, 7, 30, 3, false}, {14, 3, 20, 3, false}};
  for (const Case& c : cases)
    for (double p : {0.3, 1.0}) {
      TRollEffect2 f(c.mode, c.dir);
      f.Radius = c.radius;
      f.UseVolume = c.volume;
      f.Volume = NAN;  // drawn without volume
      auto ctl = Grid2x2();
      Prepare(f, 0, p);
      f.Draw(ctl);
      EXPECT_EQ(f.Radius, std::clamp(c.radius, 2, 189));  // at most the page diagonal
      EXPECT_EQ(f.Roller->CurveStep, c.step);
      EXPECT_FALSE(f.UseVolume);
      TriangleRaster tex(W, H);
      for (const RecordedTextured& t : ctl.textured) {
        tex.Add(t.tex[0], t.tex[1], t.tex[2]);
        for (int i = 0; i < 3; ++i) {
          ASSERT_TRUE(std::isfinite(t.pos[i].X) && std::isfinite(t.pos[i].Y) && std::isfinite(t.pos[i].Z));
          // The texture point lies in the tile that draws it.
          const TRect& r = ctl.GetTile(t.col, t.row)->TileRect;
          ASSERT_GE(t.tex[i].x, r.Left - 1e-3);
          ASSERT_LE(t.tex[i].x, r.Right + 1e-3);
          if (p == 1.0 && !f.Reverse) {
            ASSERT_NEAR(t.pos[i].X, t.tex[i].x, 1e-3);
            ASSERT_NEAR(t.pos[i].Y, t.tex[i].y, 1e-3);
          }
        }
      }
      for (size_t i = 0; i < tex.count.size(); ++i) ASSERT_EQ(tex.count[i], 1) << c.dir << " p " << p;
    }
  TRollEffect2 bad(16, 1);
  auto ctl = Grid2x2();
  Prepare(bad, 0, 0.5);
  EXPECT_THROW(bad.Draw(ctl), EAssertionFailed);
}

TEST(ovDrawFilter2, FlipEdgeOnAndFlat) {
  TOverturnEffect f(1, 0.5f, false, false);
  auto ctl = Grid2x2();
  Prepare(f, 0, 0.5);
  f.Draw(ctl);
  ASSERT_EQ(ctl.textured.size(), 8u);
  for (const RecordedTextured& t : ctl.textured)
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(t.pos[i].X, 80, 1e-3);  // edge-on: m = 0
      EXPECT_EQ(t.tex[i].value, 100);
    }
  // Depth 0: only the width changes.
  TOverturnEffect flat(3, 0, false, true);
  auto ctl2 = Grid2x2();
  Prepare(flat, 0, 0.3);
  flat.Draw(ctl2);
  for (const RecordedTextured& t : ctl2.textured)
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(t.pos[i].Z, 0);
      EXPECT_NEAR(t.pos[i].X, t.tex[i].x, 1e-3);
    }
}

TEST(ovDrawFilter2, SwapPlacesBothSlides) {
  for (int dir : {1, 3}) {
    TTwoSlidesEffect f(dir, 0.5f, 0.8f, 0);
    Prepare(f, 0, 0);
    auto first = Grid2x2();
    f.SetNextIsFirst(true);
    f.Draw(first);
    auto second = Grid2x2();
    f.Draw(second);
    // Two triangles per tile, two more for the floor reflection of 1 and 2.
    const size_t perTile = dir <= 2 ? 4 : 2;
    ASSERT_EQ(first.textured.size(), 4 * perTile);
    for (size_t k = 0; k < first.textured.size(); k += perTile)
      for (int i = 0; i < 3; ++i) {
        // The rear slide first: at the start the incoming one, in depth
        // without shift; then the outgoing one in place.
        const RecordedTextured& a = first.textured[k];
        EXPECT_NEAR(a.pos[i].X, a.tex[i].x, 1e-3);
        EXPECT_NEAR(a.pos[i].Z, H * 0.5, 1e-3);
        const RecordedTextured& b = second.textured[k];
        EXPECT_NEAR(b.pos[i].X, b.tex[i].x, 1e-3);
        EXPECT_NEAR(b.pos[i].Y, b.tex[i].y, 1e-3);
        EXPECT_EQ(b.pos[i].Z, 0);
      }
    // Telling it which call comes keeps the pairs: a frame drawn again is the same.
    auto again = Grid2x2();
    f.SetNextIsFirst(true);
    f.Draw(again);
    ASSERT_EQ(again.textured.size(), first.textured.size());
    for (size_t k = 0; k < again.textured.size(); ++k) EXPECT_EQ(again.textured[k].pos[0].Z, first.textured[k].pos[0].Z);
  }
  EXPECT_THROW(TTwoSlidesEffect(5, 0, 0, 0), EAssertionFailed);
}

// Non-finite flip and swap values from show data take the readers' defaults.
TEST(ovDrawFilter2, NonFiniteFlipAndSwapValues) {
  TOverturnEffect flip(1, NAN, false, false);
  EXPECT_EQ(flip.Depth, 0.5f);
  TTwoSlidesEffect swap(2, INFINITY, NAN, -INFINITY);
  EXPECT_EQ(swap.Depth, 4);
  EXPECT_EQ(swap.Distance, 1);
  EXPECT_FLOAT_EQ(swap.Angle, float(M_PI / 3));
  auto ctl = Grid2x2();
  Prepare(swap, 0, 0.4);
  swap.Draw(ctl);
  swap.Draw(ctl);
  Prepare(flip, 0, 0.7);
  flip.Draw(ctl);
  for (const RecordedTextured& t : ctl.textured)
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(std::isfinite(t.pos[i].X) && std::isfinite(t.pos[i].Y) && std::isfinite(t.pos[i].Z));
}

}  // namespace

}  // namespace in_ovDrawFilter2Test
