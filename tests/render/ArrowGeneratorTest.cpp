#include "render/ArrowGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "TriangleRaster.h"

namespace in_ArrowGeneratorTest {

namespace {

constexpr double kPi = std::numbers::pi;

struct Collected {
  std::vector<TPointInfo> v;
  TMaskTriangleSink Sink() {
    return [this](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c) { v.insert(v.end(), {a, b, c}); };
  }
};

// Distance from a point to the band centred on the ray from the centre at
// angle t, and to the line through the centre at that angle.
double LineDistance(double x, double y, double cx, double cy, double t) {
  return std::fabs(std::cos(t) * (x - cx) + std::sin(t) * (y - cy));
}

TEST(ArrowGenerator, SweptRegionMatchesTheSector) {
  const int W = 160, H = 100;
  TriangleRaster ras(W, H);
  struct Centre {
    float x, y;
  } centres[] = {{80, 50}, {30, 70}, {130, 20}};
  const double angles[] = {0.3, kPi / 2, 2.0, kPi, 3.6, 3 * kPi / 2, 5.5, 6.1};
  for (const Centre& c : centres)
    for (float soft : {0.f, 10.f})
      for (double a : angles) {
        TArrow arrow(0, H, 0, W, c.x, c.y, soft);
        arrow.Sink = [&](const TPointInfo& p, const TPointInfo& q, const TPointInfo& r) { ras.Add(p, q, r); };
        ras.Clear();
        arrow.Generate(static_cast<float>(a));
        const double s = soft == 0 ? 0.001 : soft;
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            ASSERT_EQ(ras.count[i], 1) << x << "," << y << " angle " << a;
            const double px = x + 0.5, py = y + 0.5;
            const double margin = s / 2 + 1;
            if (std::fabs(px - c.x) < margin || LineDistance(px, py, c.x, c.y, a) < margin) continue;
            double t = std::atan2(px - c.x, -(py - c.y));
            if (t < 0) t += 2 * kPi;
            const double want = t < a ? 0 : 255;
            ASSERT_NEAR(ras.value[i], want, 0.5) << x << "," << y << " angle " << a << " centre " << c.x;
          }
      }
}

TEST(ArrowGenerator, SpecialAngles) {
  TArrow arrow(0, 100, 0, 160, 80, 50, 10);
  Collected col;
  arrow.Sink = col.Sink();
  arrow.Generate(0);
  EXPECT_TRUE(col.v.empty());
  arrow.Generate(static_cast<float>(2 * kPi));
  ASSERT_EQ(col.v.size(), 6u);
  for (const TPointInfo& p : col.v) EXPECT_EQ(p.value, 0);
  arrow.Generate(static_cast<float>(kPi));
  EXPECT_FLOAT_EQ(arrow.SweepAngle, 3.1415915f);
  // Softness 0 is a practically hard edge.
  TArrow hard(0, 100, 0, 160, 80, 50, 0);
  EXPECT_FLOAT_EQ(hard.HandSoftness, 0.001f);
}

TEST(ArrowGenerator, BandEdgesMeetTheBottom) {
  TArrow arrow(0, 100, 0, 160, 80, 50, 10);
  arrow.Sink = [](const TPointInfo&, const TPointInfo&, const TPointInfo&) {};
  for (double a : {0.4, 2.0, 4.0, 5.9}) {
    arrow.Generate(static_cast<float>(a));
    // Both edges lie on border lines of the hand band, s apart across it.
    const double d1 = std::cos(a) * (arrow.EdgeA - 80) + std::sin(a) * (100 - 50);
    const double d2 = std::cos(a) * (arrow.EdgeB - 80) + std::sin(a) * (100 - 50);
    EXPECT_NEAR(std::fabs(d1 - d2), 10, 1e-3) << a;
    EXPECT_NEAR(std::fabs(d1) + std::fabs(d2), 10, 1e-3) << a;
  }
}

// Many angles: finite vertices inside the rectangle, alphas in 0..255 and
// triangles that tile the rectangle (their areas sum to its area). 10^4
// angles over the turn, in two suites so that each stays short.
void SweepAngles(const std::vector<double>& angles) {
  TArrow arrow(10, 90, 20, 150, 95, 55, 12);
  double area = 0;
  bool ok = true;
  // Checked as the triangles arrive: the sweep is long.
  arrow.Sink = [&](const TPointInfo& p, const TPointInfo& q, const TPointInfo& r) {
    for (const TPointInfo* v : {&p, &q, &r}) {
      ok &= std::isfinite(v->x) && std::isfinite(v->y) && v->value >= 0 && v->value <= 255;
      ok &= v->x >= 20 - 1e-3 && v->x <= 170 + 1e-3 && v->y >= 10 - 1e-3 && v->y <= 100 + 1e-3;
    }
    area += std::fabs((double(q.x) - p.x) * (double(r.y) - p.y) - (double(q.y) - p.y) * (double(r.x) - p.x)) / 2;
  };
  for (double a : angles) {
    area = 0;
    arrow.Generate(static_cast<float>(a));
    ASSERT_TRUE(ok) << a;
    const bool nothing = !(a > 1e-6);
    if (nothing) {
      ASSERT_EQ(area, 0) << a;
    } else {
      ASSERT_NEAR(area, 150.0 * 90.0, 0.5) << a;
    }
  }
}

TEST(ArrowSweepFirstHalf, TilesTheRectangle) {
  std::vector<double> angles{0, kPi / 2, -1, std::nan("")};
  for (int i = 0; i < 5000; ++i) angles.push_back(2 * kPi * i / 10000);
  SweepAngles(angles);
}

TEST(ArrowSweepSecondHalf, TilesTheRectangle) {
  std::vector<double> angles{kPi, 3 * kPi / 2, 2 * kPi, 7, INFINITY};
  for (int i = 5000; i < 10000; ++i) angles.push_back(2 * kPi * i / 10000);
  SweepAngles(angles);
}

}  // namespace

}  // namespace in_ArrowGeneratorTest
