#include "render/BroomGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "TriangleRaster.h"

namespace in_BroomGeneratorTest {

namespace {

constexpr double kPi = std::numbers::pi;

TEST(BroomGenerator, RampTable) {
  const auto& t = TransitionRampTable();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[127], 126);
  EXPECT_EQ(t[128], 129);
  EXPECT_EQ(t[255], 255);
  for (int i = 1; i < 256; ++i) EXPECT_GE(t[i], t[i - 1]);
  EXPECT_EQ(RampAt(std::nan("")), 0);
  EXPECT_EQ(RampAt(-7), 0);
  EXPECT_EQ(RampAt(1e30), 255);
}

TRef<TBroom> Make(TBroom::Placement p, float softness, float offset = 20) {
  return MakeRef<TBroom>(p, 0.f, 90.f, 0.f, 160.f, offset, softness);
}

// Angle of a point seen from the pivot, clockwise from up, in the range the
// broom's samples use.
double AngleFrom(const TBroom& b, double x, double y) {
  double t = std::atan2(x - b.PivotX, -(y - b.PivotY));
  if (t < 0) t += 2 * kPi;
  if (b.WrapLow && t < kPi) t += 2 * kPi;
  return t;
}

constexpr TBroom::Placement kAll[] = {TBroom::Placement::Up,        TBroom::Placement::Right,     TBroom::Placement::Down,
                                      TBroom::Placement::Left,      TBroom::Placement::UpRight,   TBroom::Placement::DownRight,
                                      TBroom::Placement::DownLeft,  TBroom::Placement::UpLeft};

TEST(BroomGenerator, PivotsAndRangesPerPlacement) {
  struct Case {
    TBroom::Placement p;
    float px, py;
  } cases[] = {
      {TBroom::Placement::Up, 80, -20},        {TBroom::Placement::Right, 180, 45},  {TBroom::Placement::Down, 80, 110},
      {TBroom::Placement::Left, -20, 45},      {TBroom::Placement::UpRight, 180, -20}, {TBroom::Placement::DownRight, 180, 110},
      {TBroom::Placement::DownLeft, -20, 110}, {TBroom::Placement::UpLeft, -20, -20},
  };
  for (const Case& c : cases) {
    auto b = Make(c.p, 10);
    EXPECT_FLOAT_EQ(b->PivotX, c.px);
    EXPECT_FLOAT_EQ(b->PivotY, c.py);
    EXPECT_EQ(b->WrapLow, c.p == TBroom::Placement::Down);
    // The range's ends are where the band has just met / just left the
    // rectangle: the angles of the rectangle's corners seen from the pivot.
    double lo = 1e9, hi = -1e9;
    for (double x : {0.0, 160.0})
      for (double y : {0.0, 90.0}) {
        lo = std::min(lo, AngleFrom(*b, x, y));
        hi = std::max(hi, AngleFrom(*b, x, y));
      }
    float first, last;
    b->GetRange(first, last);
    EXPECT_NEAR(first, lo - b->SoftAngle, 1e-5) << int(c.p);
    EXPECT_NEAR(last, hi, 1e-5) << int(c.p);
  }
  // Pivot fractions map the fan into the output rectangle.
  auto up = Make(TBroom::Placement::Up, 10);
  EXPECT_FLOAT_EQ(up->PivotFractionX(), 0.5f);
  EXPECT_FLOAT_EQ(up->PivotFractionY(), -20.f / 90.f);
}

// The rasterised fan equals the analytic sector away from the soft band, and
// covers the whole rectangle.
TEST(BroomGenerator, SweptRegionMatchesTheSector) {
  TriangleRaster ras(160, 90);
  for (auto p : kAll)
    for (float soft : {0.f, 12.f})
      for (double frac : {0.0, 0.3, 0.5, 0.8, 1.0}) {
        auto b = Make(p, soft);
        b->Sink = [&](const TPointInfo& x, const TPointInfo& y, const TPointInfo& z) { ras.Add(x, y, z); };
        const float angle = static_cast<float>(b->FirstAngle + frac * (b->LastAngle - b->FirstAngle));
        ras.Clear();
        b->Generate(angle);
        for (int y = 0; y < 90; ++y)
          for (int x = 0; x < 160; ++x) {
            const size_t i = size_t(y) * 160 + x;
            ASSERT_GE(ras.count[i], 1) << "gap at " << x << "," << y;
            const double r = std::hypot(x + 0.5 - b->PivotX, y + 0.5 - b->PivotY);
            const double t = AngleFrom(*b, x + 0.5, y + 0.5);
            // Band and one sample step, widened by s/2 + 1 px.
            const double margin = (soft / 2 + 1) / r + 0.0063;
            if (t < angle - margin) {
              ASSERT_LT(ras.value[i], 0.5) << int(p) << " " << x << "," << y;
            } else if (t > angle + b->SoftAngle + margin) {
              ASSERT_GT(ras.value[i], 254.5) << int(p) << " " << x << "," << y;
            }
          }
        if (frac == 0.0) {
          EXPECT_GE(*std::min_element(ras.value.begin(), ras.value.end()), 254) << int(p);
        }
        if (frac == 1.0) {
          EXPECT_LE(*std::max_element(ras.value.begin(), ras.value.end()), 1) << int(p);
        }
      }
}

TEST(BroomGenerator, SoftBandFollowsTheRamp) {
  auto b = Make(TBroom::Placement::Left, 40);
  std::vector<TPointInfo> tris;
  b->Sink = [&](const TPointInfo& x, const TPointInfo& y, const TPointInfo& z) { tris.insert(tris.end(), {x, y, z}); };
  const float sweep = 1.0f;
  b->Generate(sweep);
  // Outer vertices inside the band carry the ramp of their angle.
  int inBand = 0;
  for (size_t i = 0; i < tris.size(); i += 3)
    for (size_t k : {i + 1, i + 2}) {
      const double t = AngleFrom(*b, tris[k].x, tris[k].y);
      if (t > sweep + 1e-4 && t < sweep + b->SoftAngle - 1e-4) {
        ++inBand;
        const double pos = (t - sweep) * 255 / b->SoftAngle;
        EXPECT_GE(tris[k].value, RampAt(std::floor(pos)) - 1);
        EXPECT_LE(tris[k].value, RampAt(std::ceil(pos)) + 1);
      }
    }
  EXPECT_GT(inBand, 10);
}

// Every angle, including the awkward ones and values beyond the range, gives
// finite vertices, alphas in 0..255 and at most 1000 triangles.
TEST(BroomGenerator, SweepOfManyAnglesStaysBounded) {
  for (auto p : kAll) {
    auto b = Make(p, 25);
    int tris = 0;
    bool ok = true;
    b->Sink = [&](const TPointInfo& x, const TPointInfo& y, const TPointInfo& z) {
      ++tris;
      for (const TPointInfo* v : {&x, &y, &z})
        ok &= std::isfinite(v->x) && std::isfinite(v->y) && v->value >= 0 && v->value <= 255;
    };
    const int steps = (p == TBroom::Placement::Up || p == TBroom::Placement::Down) ? 10000 : 1250;
    std::vector<float> angles{0.f, float(kPi / 2), float(kPi), float(3 * kPi / 2), float(2 * kPi), std::nanf(""), INFINITY, -1.f};
    for (int i = 0; i <= steps; ++i) angles.push_back(float(-0.5 + (2 * kPi + 3) * i / steps));
    for (float a : angles) {
      tris = 0;
      b->Generate(a);
      ASSERT_TRUE(ok) << int(p) << " angle " << a;
      ASSERT_GE(tris, 100);
      ASSERT_LE(tris, 1000);
    }
  }
}

}  // namespace

}  // namespace in_BroomGeneratorTest
