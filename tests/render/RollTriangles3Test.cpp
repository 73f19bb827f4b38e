#include "render/RollTriangles3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include "TriangleRaster.h"
#include "foundation/ovException.h"

namespace in_RollTriangles3Test {

namespace {

constexpr double kPi = std::numbers::pi;

struct Tri {
  TPointInfo a, b, c;
  bool back;
};

std::vector<Tri> Generate(TRoller3& r, float pos) {
  std::vector<Tri> out;
  r.Sink = [&](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c, bool back) { out.push_back({a, b, c, back}); };
  r.SetPosition(pos);
  return out;
}

TEST(RollTriangles3, RangeEnds) {
  struct Case {
    int dir;
    bool volume;
    float start, end;
  } cases[] = {
      {1, false, 10 - 20, 110},  // left edge minus the radius
      {2, false, 110 + 20, 10},
      {3, false, 80 + 20, 30},
      {4, false, 30 - 20, 80},
      {1, true, float(10 - 20 * kPi / 2), 110},
      {5, false, float(10 - (20 / 1.41421356 + (50 - 100) / 2.0)), 110},
      {8, true, float(110 + (20 * kPi / 2 / 1.41421356 + (50 - 100) / 2.0)), 10},
  };
  for (const Case& c : cases) {
    TRoller3 r(10, 30, 110, 80, c.dir, c.volume, 1);
    r.SetRadius(20);
    float s, e;
    r.GetRange(s, e);
    EXPECT_NEAR(s, c.start, 1e-3) << c.dir;
    EXPECT_EQ(e, c.end) << c.dir;
  }
  EXPECT_THROW(TRoller3(0, 0, 10, 10, 0, false, 0), EAssertionFailed);
  EXPECT_THROW(TRoller3(0, 0, 10, 10, 9, false, 0), EAssertionFailed);
}

TEST(RollTriangles3, FlatCurlFoldsBackAtPiR) {
  for (int dir : {1, 2}) {
    TRoller3 r(0, 0, 400, 100, dir, false, 0);
    r.SetRadius(20);
    r.MaxAngle = float(kPi);
    const float sigma = r.AxisSign;
    r.RollPos = 150;
    float x, y, z;
    // Before the roll line nothing moves.
    r.MapPoint(150 - sigma * 30, 40, x, y, z);
    EXPECT_FLOAT_EQ(x, 150 - sigma * 30);
    // A quarter turn: the top of the cylinder.
    r.MapPoint(float(150 + sigma * 20 * kPi / 2), 40, x, y, z);
    EXPECT_NEAR(x, 150 + sigma * 20, 1e-3);
    EXPECT_EQ(y, 40);
    EXPECT_EQ(z, 0);
    // Half a turn lands on the roll line; further on the page runs backward.
    r.MapPoint(float(150 + sigma * 20 * kPi), 40, x, y, z);
    EXPECT_NEAR(x, 150, 1e-3);
    r.MapPoint(float(150 + sigma * (20 * kPi + 35)), 40, x, y, z);
    EXPECT_NEAR(x, 150 - sigma * 35, 1e-3);
  }
}

// With volume 1 the page wraps a true cylinder: the mapped curve keeps its
// length, and its x is the flat curl's.
TEST(RollTriangles3, VolumeCurlKeepsArcLength) {
  for (int dir : {1, 2, 3, 4}) {
    TRoller3 vol(0, 0, 300, 300, dir, true, 1);
    TRoller3 flat(0, 0, 300, 300, dir, false, 0);
    for (TRoller3* r : {&vol, &flat}) {
      r->SetRadius(25);
      r->MaxAngle = float(kPi);
      r->RollPos = r->AxisSign > 0 ? 100 : 200;  // the start edge is behind the roll line
    }
    const bool vertical = dir >= 3;
    const double sigma = vol.AxisSign;
    double length = 0, px = 0, pz = 0;
    const int n = 2000;
    const double span = 25 * kPi;
    for (int i = 0; i <= n; ++i) {
      const float s = float(vol.RollPos + sigma * span * i / n);
      float x, y, z, fx, fy, fz;
      vol.MapPoint(vertical ? 77 : s, vertical ? s : 77, x, y, z);
      flat.MapPoint(vertical ? 77 : s, vertical ? s : 77, fx, fy, fz);
      const double along = vertical ? y : x;
      EXPECT_NEAR(along, vertical ? fy : fx, 1e-3);
      EXPECT_EQ(vertical ? x : y, 77);
      if (i > 0) length += std::hypot(along - px, z - pz);
      px = along, pz = z;
    }
    EXPECT_NEAR(length, span, span * 1e-3) << dir;
    EXPECT_NEAR(pz, -50, 1e-3);  // half a turn lifts the page by the diameter
  }
}

// The strips: 50 pixels on the flat parts, CurveStep on the cylinder, an
// edge at the roll top, and the back flag from there on.
TEST(RollTriangles3, StripsAndBackFlag) {
  TRoller3 r(0, 0, 400, 100, 1, false, 0);
  r.SetRadius(20);
  r.MaxAngle = float(kPi);
  r.CurveStep = 3;
  const auto tris = Generate(r, 200);
  std::set<float> edges;
  for (const Tri& t : tris)
    for (const TPointInfo* p : {&t.a, &t.b, &t.c}) {
      edges.insert(p->x);
    }
  std::vector<float> xs(edges.begin(), edges.end());
  const double top = 200 + 20 * kPi / 2;
  const double wrapEnd = 200 + 20 * kPi;
  EXPECT_EQ(xs.front(), 0);
  EXPECT_EQ(xs.back(), 400);
  bool sawTop = false;
  for (size_t i = 1; i < xs.size(); ++i) {
    const double w = xs[i] - xs[i - 1];
    sawTop |= std::fabs(xs[i] - top) < 1e-3;
    const bool atTop = std::fabs(xs[i] - top) < 1e-3 || std::fabs(xs[i - 1] - top) < 1e-3;
    if (xs[i] <= 200 || (xs[i - 1] >= wrapEnd && xs[i] != 400)) {
      EXPECT_NEAR(w, 50, 1e-3) << xs[i];
    } else if (!atTop && xs[i] != 400) {
      EXPECT_NEAR(w, 3, 1e-3) << xs[i];
    }
  }
  EXPECT_TRUE(sawTop);
  for (const Tri& t : tris) {
    const float start = std::min({t.a.x, t.b.x, t.c.x});
    EXPECT_EQ(t.back, start >= top - 1e-3) << start;
    // Shades: flat 255, darkest 50 where the page stands upright.
    for (const TPointInfo* p : {&t.a, &t.b, &t.c}) {
      const double a = std::clamp((p->x - 200) / 20.0, 0.0, kPi);
      EXPECT_NEAR(p->value, std::fabs(std::cos(a)) * 205 + 50, 1e-2);
    }
  }
  // 2 pi is generated as 3 pi / 2.
  r.MaxAngle = float(2 * kPi);
  Generate(r, 200);
  EXPECT_FLOAT_EQ(r.MaxAngle, float(3 * kPi / 2));
}

// For every direction and position the triangles cover the page once, and
// the range ends give a fully rolled and a flat page.
TEST(RollTriangles3, TrianglesCoverThePageOnce) {
  const int W = 120, H = 80;
  TriangleRaster ras(W, H);
  for (int dir = 1; dir <= 8; ++dir)
    for (bool volume : {false, true}) {
      TRoller3 r(0, 0, W, H, dir, volume, 1);
      r.SetRadius(15);
      r.CurveStep = 3;
      float s, e;
      r.GetRange(s, e);
      for (double f : {0.0, 0.2, 0.5, 0.9, 1.0}) {
        ras.Clear();
        const auto tris = Generate(r, float(s + (e - s) * f));
        for (const Tri& t : tris) ras.Add(t.a, t.b, t.c);
        for (size_t i = 0; i < ras.count.size(); ++i)
          ASSERT_EQ(ras.count[i], 1) << "dir " << dir << " f " << f << " pixel " << i % W << "," << i / W;
        float x, y, z;
        if (f == 1.0) {
          for (const Tri& t : tris) EXPECT_EQ(t.a.value, 255);
          r.MapPoint(37, 51, x, y, z);
          EXPECT_EQ(x, 37);
          EXPECT_EQ(y, 51);
        }
        if (f == 0.0 && !volume) {
          // Every point has moved, and the page lies folded back outside.
          for (auto [px, py] : {std::pair{1.f, 1.f}, {60.f, 40.f}, {119.f, 79.f}, {119.f, 1.f}}) {
            r.MapPoint(px, py, x, y, z);
            EXPECT_TRUE(x < 0 || x > W || y < 0 || y > H) << dir << " " << px << "," << py << " -> " << x << "," << y;
          }
        }
      }
    }
}

TEST(RollTriangles3, WalkCellsStartsAtTheRollStart) {
  struct Case {
    int dir;
    std::pair<int, int> first, last;
  } cases[] = {{1, {0, 0}, {2, 1}}, {2, {2, 0}, {0, 1}}, {3, {0, 1}, {2, 0}}, {8, {2, 1}, {0, 0}}};
  for (const Case& c : cases) {
    TRoller3 r(0, 0, 10, 10, c.dir, false, 0);
    std::vector<std::pair<int, int>> order;
    r.WalkCells([&](int32_t col, int32_t row) { order.push_back({col, row}); }, 3, 2);
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order.front(), c.first) << c.dir;
    EXPECT_EQ(order.back(), c.last) << c.dir;
  }
}

TEST(RollTriangles3, BadPositionsStayBounded) {
  for (int dir : {1, 6}) {
    TRoller3 r(0, 0, 1920, 1080, dir, true, 1);
    r.SetRadius(100);
    for (float pos : {std::nanf(""), INFINITY, -INFINITY, 1e30f}) {
      const auto tris = Generate(r, pos);
      EXPECT_LE(tris.size(), 4000u);
      for (const Tri& t : tris)
        for (const TPointInfo* p : {&t.a, &t.b, &t.c}) {
          ASSERT_TRUE(std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->value)) << pos;
          float x, y, z;
          r.MapPoint(p->x, p->y, x, y, z);
        }
    }
  }
}

}  // namespace

}  // namespace in_RollTriangles3Test
