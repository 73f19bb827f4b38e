/*
 * Checks the splitting of polygons along column boundaries and along a full grid. AddPolygon takes
 * the indexes of the first and last vertex, both included, and appends the cut pieces to the cells
 * they fall in; pieces pile up until Clear. The expected areas come from a separate clipper,
 * ClipToBox with Shoelace, while CellArea sums what a cell really holds. Interpolated values are
 * checked against the plane through the triangle's three vertex values.
 */
#include "render/ovTriangler2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "foundation/ovException.h"

namespace in_ovTriangler2Test {

namespace {

struct P {
  double x, y;
};

// Sums the cross products of neighbouring corners, closing the ring with the modulo. The absolute
// value makes the winding irrelevant, and an empty polygon gives 0.
double Shoelace(const std::vector<P>& poly) {
  double a = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const P& p = poly[i];
    const P& q = poly[(i + 1) % poly.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return std::fabs(a) / 2;
}

// Reference: Sutherland-Hodgman clip of a polygon to an axis-aligned box.
std::vector<P> ClipToBox(std::vector<P> poly, double x0, double y0, double x1, double y1) {
  // One pass cuts the polygon at one side of the box, keeping inside corners and adding a point
  // where an edge changes sides. The result replaces poly, so the four passes build on each other.
  auto clip = [&](auto inside, auto cut) {
    std::vector<P> out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const P& a = poly[i];
      const P& b = poly[(i + 1) % poly.size()];
      if (inside(a)) out.push_back(a);
      // The cut is computed only when the two ends lie on different sides, so its divisor, their
      // difference in that coordinate, is not zero.
      if (inside(a) != inside(b)) out.push_back(cut(a, b));
    }
    poly = out;
  };
  auto atX = [](double x) {
    return [x](const P& a, const P& b) { return P{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; };
  };
  auto atY = [](double y) {
    return [y](const P& a, const P& b) { return P{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; };
  };
  clip([&](const P& p) { return p.x >= x0; }, atX(x0));
  clip([&](const P& p) { return p.x <= x1; }, atX(x1));
  clip([&](const P& p) { return p.y >= y0; }, atY(y0));
  clip([&](const P& p) { return p.y <= y1; }, atY(y1));
  return poly;
}

// Area of all polygons of a cell.
double CellArea(const TCell& cell) {
  double total = 0;
  int32_t start = 0;
  // PolygonEnds holds the index just past each polygon's last point. Ends of 4 and 7 mean points 0
  // to 3 and 4 to 6, which is why start moves to the previous end.
  for (int32_t k = 0; k < cell.PolygonCount; ++k) {
    std::vector<P> poly;
    for (int32_t i = start; i < cell.PolygonEnds[k]; ++i) poly.push_back({cell.Points[i].x, cell.Points[i].y});
    total += Shoelace(poly);
    start = cell.PolygonEnds[k];
  }
  return total;
}

TEST(ovTriangler2, TriangleInsideOneCellPassesUnchanged) {
  const float bounds[] = {0, 10, 20};
  TXSeparator sep(bounds, 2);
  const TPointInfo tri[] = {{11, 0, 1}, {19, 5, 2}, {12, 9, 3}};
  sep.AddPolygon(tri, 0, 2);
  EXPECT_EQ(sep.GetCell(0).PointCount, 0);
  const TCell& c = sep.GetCell(1);
  ASSERT_EQ(c.PolygonCount, 1);
  ASSERT_EQ(c.PointCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c.Points[i].x, tri[i].x);
    EXPECT_EQ(c.Points[i].y, tri[i].y);
    EXPECT_EQ(c.Points[i].value, tri[i].value);
  }
}

TEST(ovTriangler2, CrossingTriangleSplitsWithInterpolatedValues) {
  const float bounds[] = {0, 10, 20};
  TXSeparator sep(bounds, 2);
  // Edges (5,0)-(15,0) and (15,0)-(5,10) cross x = 10.
  const TPointInfo tri[] = {{5, 0, 0}, {15, 0, 100}, {5, 10, 0}};
  sep.AddPolygon(tri, 0, 2);
  const TCell& left = sep.GetCell(0);
  const TCell& right = sep.GetCell(1);
  ASSERT_EQ(left.PolygonCount, 1);
  ASSERT_EQ(right.PolygonCount, 1);
  EXPECT_EQ(left.PointCount, 4);
  EXPECT_EQ(right.PointCount, 3);
  // The right cell: crossing (10,0,50), the vertex, crossing (10,5,50).
  EXPECT_FLOAT_EQ(right.Points[0].x, 10);
  EXPECT_FLOAT_EQ(right.Points[0].y, 0);
  EXPECT_FLOAT_EQ(right.Points[0].value, 50);
  EXPECT_FLOAT_EQ(right.Points[2].x, 10);
  EXPECT_FLOAT_EQ(right.Points[2].y, 5);
  EXPECT_FLOAT_EQ(right.Points[2].value, 50);
  // The triangle covers 10 * 10 / 2 = 50, of which the right part is 5 * 5 / 2 = 12.5.
  EXPECT_NEAR(CellArea(left) + CellArea(right), 50, 1e-9);
  EXPECT_NEAR(CellArea(right), 12.5, 1e-9);
}

TEST(ovTriangler2, VertexOnBoundaryReachesBothCellsAndOutsideIsDropped) {
  const float bounds[] = {0, 10, 20};
  TXSeparator sep(bounds, 2);
  const TPointInfo tri[] = {{10, 0, 7}, {15, 5, 0}, {5, 5, 0}};
  sep.AddPolygon(tri, 0, 2);
  for (int k = 0; k < 2; ++k) {
    const TCell& c = sep.GetCell(k);
    bool found = false;
    // The comparison is exact because the vertex must arrive unchanged, not as an interpolated
    // crossing.
    for (int i = 0; i < c.PointCount; ++i) found |= c.Points[i].x == 10 && c.Points[i].y == 0 && c.Points[i].value == 7;
    EXPECT_TRUE(found) << k;
  }
  // A triangle reaching beyond both outer boundaries keeps only its middle.
  sep.Clear();
  const TPointInfo wide[] = {{-10, 0, 0}, {30, 0, 0}, {10, 40, 0}};
  sep.AddPolygon(wide, 0, 2);
  // The separator cuts only in x, so the reference box is left open in y with limits of 1e9. Of
  // the area of 800, a corner of 100 is lost on each side and 600 remains.
  EXPECT_NEAR(CellArea(sep.GetCell(0)) + CellArea(sep.GetCell(1)), Shoelace(ClipToBox({{-10, 0}, {30, 0}, {10, 40}}, 0, -1e9, 20, 1e9)), 1e-4);
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < sep.GetCell(k).PointCount; ++i) {
      EXPECT_GE(sep.GetCell(k).Points[i].x, 0);
      EXPECT_LE(sep.GetCell(k).Points[i].x, 20);
    }
}

TEST(ovTriangler2, FewerThanOneCellIsAnInternalError) {
  const float bounds[] = {0};
  EXPECT_THROW(TXSeparator(bounds, 0), EAssertionFailed);
}

// Random triangles over random grids: every cell holds exactly the clipped
// part of the triangle, and the values lie on the plane of the vertex values.
TEST(ovTriangler2, RandomTrianglesOverGridsMatchTheClippedArea) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> coord(-20, 120);
  std::uniform_real_distribution<float> val(0, 255);
  for (int round = 0; round < 40; ++round) {
    const int cols = 1 + round % 7, rows = 1 + (round / 7) % 5;
    std::vector<float> xb{0}, yb{0};
    // Each step is 3 to 32 wide, so the boundaries rise strictly and no cell is empty.
    for (int i = 0; i < cols; ++i) xb.push_back(xb.back() + 3 + static_cast<float>(rng() % 30));
    for (int i = 0; i < rows; ++i) yb.push_back(yb.back() + 3 + static_cast<float>(rng() % 30));
    // Grids with a boundary that vertices sit on exactly.
    T2DSeparator sep(xb.data(), cols, yb.data(), rows);
    for (int t = 0; t < 25; ++t) {
      TPointInfo tri[3];
      for (auto& p : tri) p = {coord(rng), coord(rng), val(rng)};
      // A random coordinate would hardly ever hit a boundary, so some vertices are placed on one
      // deliberately.
      if (t % 5 == 0) tri[0].x = xb[rng() % xb.size()];
      if (t % 7 == 0) tri[1].y = yb[rng() % yb.size()];
      sep.Clear();
      sep.AddPolygon(tri, 0, 2);
      // The plane of the vertex values.
      const double ux = tri[1].x - tri[0].x, uy = tri[1].y - tri[0].y, uv = tri[1].value - tri[0].value;
      const double wx = tri[2].x - tri[0].x, wy = tri[2].y - tri[0].y, wv = tri[2].value - tri[0].value;
      const double det = ux * wy - uy * wx;
      const std::vector<P> ref{{tri[0].x, tri[0].y}, {tri[1].x, tri[1].y}, {tri[2].x, tri[2].y}};
      double total = 0;
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
          const TCell& cell = sep.GetCell(c, r);
          const double got = CellArea(cell);
          const double want = Shoelace(ClipToBox(ref, xb[c], yb[r], xb[c + 1], yb[r + 1]));
          ASSERT_NEAR(got, want, 1e-4 * std::max(1.0, Shoelace(ref))) << round << " " << t << " cell " << c << "," << r;
          total += got;
          // The determinant is twice the triangle's signed area. Dividing by a tiny one would
          // magnify rounding errors, so for slivers only the area is checked, not the values.
          if (std::fabs(det) < 1) continue;
          for (int i = 0; i < cell.PointCount; ++i) {
            const TPointInfo& p = cell.Points[i];
            ASSERT_GE(p.x, xb[c] - 1e-3);
            ASSERT_LE(p.x, xb[c + 1] + 1e-3);
            ASSERT_GE(p.y, yb[r] - 1e-3);
            ASSERT_LE(p.y, yb[r + 1] + 1e-3);
            const double px = p.x - tri[0].x, py = p.y - tri[0].y;
            // Solves p = tri[0] + s * U + u * W by Cramer's rule; the same weights then blend the
            // vertex values.
            const double s = (px * wy - py * wx) / det, u = (ux * py - uy * px) / det;
            ASSERT_NEAR(p.value, tri[0].value + s * uv + u * wv, 0.05) << round << " " << t;
          }
        }
      const double clipped = Shoelace(ClipToBox(ref, xb.front(), yb.front(), xb.back(), yb.back()));
      ASSERT_NEAR(total, clipped, 1e-4 * std::max(1.0, clipped));
    }
  }
}

TEST(ovTriangler2, OneByOneGridPassesTriangleAndClearReusesArrays) {
  const float xb[] = {0, 100}, yb[] = {0, 50};
  T2DSeparator sep(xb, 1, yb, 1);
  const TPointInfo tri[] = {{10, 10, 1}, {90, 20, 2}, {40, 45, 3}};
  sep.AddPolygon(tri, 0, 2);
  const TCell& c = sep.GetCell(0, 0);
  ASSERT_EQ(c.PointCount, 3);
  ASSERT_EQ(c.PolygonCount, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c.Points[i].x, tri[i].x);
    EXPECT_EQ(c.Points[i].y, tri[i].y);
    EXPECT_EQ(c.Points[i].value, tri[i].value);
  }
  // Many polygons grow the arrays; after Clear the same storage is reused.
  for (int i = 0; i < 40; ++i) sep.AddPolygon(tri, 0, 2);
  // By now 41 triangles have left 123 points and 41 ends in arrays sized 128 and 64. The sizes are
  // therefore capacity, and only PointCount and PolygonCount tell how much is in use.
  const TPointInfo* storage = c.Points.data();
  const size_t cap = c.Points.size();
  EXPECT_EQ(cap, 128u);
  EXPECT_EQ(c.PolygonEnds.size(), 64u);
  sep.Clear();
  EXPECT_EQ(c.PointCount, 0);
  for (int i = 0; i < 40; ++i) sep.AddPolygon(tri, 0, 2);
  EXPECT_EQ(c.Points.data(), storage);
  EXPECT_EQ(c.PolygonCount, 40);
  EXPECT_EQ(c.PolygonEnds[39], 120);
}

TEST(ovTriangler2, NonFiniteVerticesStayBounded) {
  const float xb[] = {0, 10, 20}, yb[] = {0, 10};
  T2DSeparator sep(xb, 2, yb, 1);
  const float nan = std::nanf("");
  const TPointInfo tri[] = {{nan, 1, 0}, {5, 5, 0}, {INFINITY, -INFINITY, 0}};
  sep.AddPolygon(tri, 0, 2);
  // No particular shape is expected from such input, only that the number of points stays limited.
  for (int c = 0; c < 2; ++c) EXPECT_LE(sep.GetCell(c, 0).PointCount, 16);
}

}  // namespace

}  // namespace in_ovTriangler2Test
