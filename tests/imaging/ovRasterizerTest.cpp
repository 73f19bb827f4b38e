/*
 * Checks how outlines are turned into pixel coverage, a number from 0 for an empty pixel to 256
 * for a full one. Most tests build a path, pass it through Rasterize and read the returned Capture
 * pixel by pixel; two drive an outline directly, which needs a start point before any other point.
 * Small shapes have coverage worked out by hand, while larger ones are compared with exact areas
 * from an outside Python script. Further tests reuse one rasterizer for several renders and feed
 * it infinite, undefined and very numerous points under a time limit.
 */
#include "imaging/ovRasterizer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>

#include "foundation/ovException.h"
#include "imaging/RasterTestUtils.h"

namespace in_ovRasterizerTest {

using namespace rastertest;

// Unbounded work (a curve split to full depth, a quadratic sort) takes
// minutes; the sanitizer build runs several times slower than a release one,
// where each of these takes well under a second.
constexpr auto kWorkBound = std::chrono::seconds(5);

namespace {

// One shape with its fill rule, the size of the area it is drawn into and the coverage expected
// there.
struct CoverageCase {
  const char* Name;
  TPath Path;
  bool EvenOdd;
  int32_t Width, Height;
  // (x, y, coverage); every pixel not listed must be 0 when ExactOthers.
  std::vector<std::array<int32_t, 3>> Expect;
  // When false, pixels missing from Expect are not checked at all, so a case can list just the
  // telling ones.
  bool ExactOthers;
};

// Takes two corners, while PathAddRect wants a corner and a size: -20..-1 across becomes a width
// of 19.
TPath Rect(float x0, float y0, float x1, float y1) {
  TPath p;
  PathAddRect(p, x0, y0, x1 - x0, y1 - y0);
  return p;
}

// In the overlap the outline winds round twice. The even-odd rule leaves such pixels empty and the
// non-zero rule fills them, so this one path tells the two rules apart.
TPath TwoSquares() {
  TPath p;
  PathAddRect(p, 0, 0, 4, 4);
  PathAddRect(p, 2, 0, 4, 4);  // same direction, overlapping columns 2 and 3
  return p;
}

// The frame's line reaches one pixel to each side of the 10..30 square, so the band lies between
// 9..31 outside and 11..29 inside.
TPath Frame() {
  TPath p;
  PathAddFrame(p, 10, 10, 20, 20, 1);
  return p;
}

// The missing side is the diagonal. If it is closed for filling, pixels with x greater than y are
// full, those on the diagonal are half covered at 128, and those below it are empty.
TPath OpenTriangle() {
  TPath p;
  PathAddItem(p, 0, 0, pkMoveTo);
  PathAddItem(p, 4, 0, pkLineTo);
  PathAddItem(p, 4, 4, pkLineTo);  // no line back to (0, 0)
  return p;
}

std::vector<CoverageCase> Cases() {
  std::vector<CoverageCase> cases;
  {
    CoverageCase c{"full square", Rect(0, 0, 10, 10), false, 10, 10, {}, true};
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) c.Expect.push_back({x, y, 256});
    cases.push_back(c);
  }
  // The shape spans 0.5 to 1.5, so it covers half of column 0 and half of column 1, and 256 / 2 is
  // 128 in each.
  cases.push_back({"half pixels", Rect(0.5f, 0, 1.5f, 1), false, 4, 2, {{0, 0, 128}, {1, 0, 128}}, true});
  cases.push_back({"even-odd overlap", TwoSquares(), true, 8, 4,
                   {{0, 3, 256}, {1, 3, 256}, {2, 3, 0}, {3, 3, 0}, {4, 3, 256}, {5, 3, 256}, {6, 3, 0}}, false});
  cases.push_back({"non-zero overlap", TwoSquares(), false, 8, 4,
                   {{0, 0, 256}, {1, 0, 256}, {2, 0, 256}, {3, 0, 256}, {4, 0, 256}, {5, 0, 256}}, false});
  // Shapes wholly left of or above the area must not leave coverage on its first column or row.
  cases.push_back({"left of the area", Rect(-20, 2, -1, 5), false, 8, 8, {}, true});
  cases.push_back({"above the area", Rect(1, -9, 5, -0.5f), false, 8, 8, {}, true});
  // The part beyond column 7 is cut off, and the two visible columns stay full.
  cases.push_back({"across the right side", Rect(6, 0, 30, 1), false, 8, 2, {{6, 0, 256}, {7, 0, 256}}, true});
  cases.push_back({"open contour", OpenTriangle(), false, 5, 5, {{3, 0, 256}, {3, 3, 128}, {0, 0, 128}, {1, 0, 256}, {0, 1, 0}}, false});
  {
    // The hole is expected to be empty under both rules. Under non-zero that holds only if the
    // inner contour runs against the outer one, so that their windings cancel.
    CoverageCase c{"frame even-odd", Frame(), true, 40, 40, {{9, 9, 256}, {30, 30, 256}, {10, 20, 256}, {11, 20, 0},
                                                             {20, 20, 0}, {28, 28, 0}, {31, 31, 0}, {8, 8, 0}}, false};
    cases.push_back(c);
    // The list already holds its own copy, so the same object can be renamed and added again.
    c.Name = "frame non-zero";
    c.EvenOdd = false;
    cases.push_back(c);
  }
  // The path goes along one line and back, so it encloses nothing and must give no coverage.
  cases.push_back({"only horizontal edges", [] {
                     TPath p;
                     PathAddItem(p, 1, 1, pkMoveTo);
                     PathAddItem(p, 5, 1, pkLineTo);
                     return p;
                   }(),
                   false, 8, 8, {}, true});
  return cases;
}

}  // namespace

TEST(ovRasterizer, CoverageCases) {
  for (const CoverageCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const Capture cap = Rasterize(c.Path, c.Width, c.Height, c.EvenOdd);
    // Set when a span reaches outside the given area; no shape may cause that, however far it
    // extends.
    EXPECT_FALSE(cap.Outside);
    // A map by position lets the loop visit every pixel and still tell listed ones from the rest.
    std::map<std::pair<int, int>, int> expect;
    for (const auto& e : c.Expect) expect[{e[0], e[1]}] = e[2];
    for (int32_t y = 0; y < c.Height; ++y) {
      for (int32_t x = 0; x < c.Width; ++x) {
        auto it = expect.find({x, y});
        if (it != expect.end()) {
          EXPECT_EQ(cap.At(x, y), it->second) << x << "," << y;
        } else if (c.ExactOthers) {
          EXPECT_EQ(cap.At(x, y), 0) << x << "," << y;
        }
      }
    }
  }
}

TEST(ovRasterizer, OneRunPerRowOfAFullSquare) {
  const Capture cap = Rasterize(Rect(0, 0, 10, 10), 10, 10, false);
  // A solid row must arrive as one span, not as ten spans of one pixel, which the coverage values
  // alone would not show.
  for (int32_t y = 0; y < 10; ++y) EXPECT_EQ(cap.Runs[static_cast<size_t>(y)], 1) << y;
}

TEST(ovRasterizer, FrameInsideStaysEmpty) {
  for (bool evenOdd : {false, true}) {
    const Capture cap = Rasterize(Frame(), 40, 40, evenOdd);
    int64_t band = 0;
    for (int32_t y = 0; y < 40; ++y) {
      for (int32_t x = 0; x < 40; ++x) {
        const bool inOuter = x >= 9 && x < 31 && y >= 9 && y < 31;
        const bool inInner = x >= 11 && x < 29 && y >= 11 && y < 29;
        // The outer square is 22 pixels wide and the inner one 18, both with exclusive right and
        // bottom edges.
        EXPECT_EQ(cap.At(x, y), inOuter && !inInner ? 256 : 0) << x << "," << y << " evenodd " << evenOdd;
        band += cap.At(x, y);
      }
    }
    // The band has 484 - 324 = 160 pixels, so the sum is 40960.
    EXPECT_EQ(band, (22 * 22 - 18 * 18) * 256);
  }
}

TEST(ovRasterizer, AddPointNeedsAStartPoint) {
  TRef<TOutline> outline = MakeRef<TOutline>();
  // Caught by hand and not with EXPECT_THROW, because the message is compared as well.
  try {
    outline->AddPoint(TFloatPoint{1, 1});
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"TOutline.AddPoint Error: No Start Point or Closed Outline");
  }
  outline->MoveTo(TFloatPoint{0, 0});
  outline->AddPoint(TFloatPoint{1, 1});
  // Finishing closes the outline, so the next point again has no start and must be refused like
  // the first.
  outline->Finish();
  EXPECT_THROW(outline->AddPoint(TFloatPoint{2, 2}), EAssertionFailed);
}

TEST(ovRasterizer, KeepsItsRowClearBetweenRenders) {
  // A wide shape, then a narrow one in a narrower area: no coverage may be
  // left from the first render.
  TRef<TOutline> outline = MakeRef<TOutline>();
  TRef<TRasterizer> raster = MakeRef<TRasterizer>();
  int64_t total = 0;
  // Both ends of a span are included, and cov is indexed by the column itself, not from the start
  // of the span.
  outline->OnSpan = [&](TOutline&, int32_t, int32_t x0, int32_t x1, const int16_t* cov) {
    for (int32_t x = x0; x <= x1; ++x) total += cov[x];
  };
  for (int round = 0; round < 3; ++round) {
    total = 0;
    // The outline still holds the last shape, so it must be emptied before new points are added;
    // the rasterizer is kept on purpose.
    outline->Reset();
    const float w = round == 1 ? 3.5f : 37.25f;
    outline->MoveTo(TFloatPoint{0.25f, 0.5f});
    outline->AddPoint(TFloatPoint{w, 0.5f});
    outline->AddPoint(TFloatPoint{w, 7.5f});
    outline->AddPoint(TFloatPoint{0.25f, 7.5f});
    // No line leads back to the start and Finish is not called, so the area below is right only if
    // rendering closes the shape.
    raster->Render(outline.Get(), round == 1 ? 5 : 40, 8);
    // All coordinates lie on quarter pixels, so the sum is exact: the narrow shape is 3.25 x 7
    // pixels, which makes 5824. Anything left over from the wide round would raise it.
    EXPECT_EQ(total, static_cast<int64_t>(std::lround((w - 0.25f) * 7 * 256))) << round;
  }
}

// Edge counts and coordinates that must neither hang nor misbehave.
TEST(ovRasterizer, HostileOutlines) {
  struct HostileCase {
    const char* Name;
    std::vector<TFloatPoint> Points;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<TFloatPoint> many;
  for (int i = 0; i < 100000; ++i) {
    const double a = i * 2 * M_PI / 100000;  // a wavy ring of 100,000 points
    // The radius switches between 43.5 and 46.5 from point to point, so neighbouring edges zigzag
    // and many of them meet each pixel row.
    const double r = 45 + (i % 2 ? 1.5 : -1.5);
    many.push_back({static_cast<float>(50 + r * std::cos(a)), static_cast<float>(50 + r * std::sin(a))});
  }
  std::vector<TFloatPoint> dense;
  for (int i = 0; i < 2000; ++i) {
    // Each step turns by 999 / 2000 of a circle, just under half, so every edge is nearly a
    // diameter and they all pass close to the centre.
    const double a = i * 2 * M_PI / 2000 * 999;  // every edge crosses every other
    dense.push_back({static_cast<float>(50 + 45 * std::cos(a)), static_cast<float>(50 + 45 * std::sin(a))});
  }
  // The first three lists hold values that do not fit an integer coordinate, or that compare false
  // with everything, as NaN does.
  const std::vector<HostileCase> cases = {
      {"infinite", {{0, 0}, {inf, 5}, {-inf, inf}, {3, -inf}}},
      {"1e30", {{-1e30f, -1e30f}, {1e30f, 2}, {4, 1e30f}}},
      {"NaN", {{0, 0}, {nan, 5}, {5, nan}, {8, 8}}},
      {"100,000 edges", many},
      {"2,000 crossing edges", dense},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPath p;
    for (size_t i = 0; i < c.Points.size(); ++i)
      PathAddItem(p, c.Points[i].X, c.Points[i].Y, i == 0 ? pkMoveTo : pkLineTo);
    const auto start = std::chrono::steady_clock::now();
    const Capture cap = Rasterize(p, 100, 100, false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kWorkBound);
    EXPECT_FALSE(cap.Outside);
    // With such input no exact picture is expected, but each value must still lie in the valid
    // range.
    for (int32_t v : cap.Cov) {
      ASSERT_GE(v, 0);
      ASSERT_LE(v, 256);
    }
  }
}

// Exact areas from shapely (the even-odd or non-zero faces of the noded
// polygon), compared pixel by pixel.
TEST(ovRasterizerOracle, CoverageMatchesExactAreas) {
  if (!HaveOracle()) GTEST_SKIP() << "no python3";
  struct AreaCase {
    Scene S;
    bool OnGrid;  // every vertex on the 1/16 grid: exact to the unit
  };
  std::vector<AreaCase> cases;
  // Adds one polygon scene; rings may hold several closed contours, and onGrid chooses between
  // exact and approximate comparison.
  auto add = [&](const char* name, int32_t w, int32_t h, bool evenOdd, std::vector<std::vector<TFloatPoint>> rings,
                 bool onGrid) {
    Scene s;
    s.Name = name;
    s.Width = w;
    s.Height = h;
    s.EvenOdd = evenOdd;
    s.Path = Polygon(rings);
    cases.push_back({s, onGrid});
  };
  // Places n points on a circle, starting at the top, and joins each to the one step places
  // further on. Step 2 of 5 gives a five-pointed star that crosses itself; step 1 gives a plain
  // polygon, near a disc for 97 points.
  auto star = [](int n, int step, float cx, float cy, float r) {
    std::vector<TFloatPoint> pts;
    for (int i = 0; i < n; ++i) {
      const double a = i * step * 2 * M_PI / n - M_PI / 2;
      pts.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a))});
    }
    return pts;
  };
  add("grid_rects", 12, 8, false, {{{0.0625f, 0.5f}, {7.9375f, 0.5f}, {7.9375f, 3.1875f}, {0.0625f, 3.1875f}},
                                   {{2.25f, 4.125f}, {11.75f, 4.125f}, {11.75f, 7.8125f}, {2.25f, 7.8125f}}}, true);
  add("grid_diagonal", 10, 10, false, {{{0, 0}, {8, 0}, {0, 8}}}, true);
  add("grid_diamond", 10, 10, true, {{{5, 1}, {9, 5}, {5, 9}, {1, 5}}}, true);
  add("star_nonzero", 40, 40, false, {star(5, 2, 20, 20, 18)}, false);
  add("star_evenodd", 40, 40, true, {star(5, 2, 20, 20, 18)}, false);
  add("star_17_7", 48, 48, true, {star(17, 7, 24, 24, 22.3f)}, false);
  add("sliver", 40, 12, false, {{{0.3f, 1.1f}, {39.7f, 10.2f}, {39.7f, 10.35f}}}, false);
  add("bow_tie", 20, 20, false, {{{1.5f, 2.25f}, {18.5f, 17.75f}, {18.5f, 2.25f}, {1.5f, 17.75f}}}, false);
  add("disc_1200", 44, 44, false, {star(97, 1, 22.1f, 21.7f, 20.3f)}, false);
  {
    std::vector<TFloatPoint> pts;
    uint32_t seed = 12345;
    auto rnd = [&seed] {
      // A fixed seed and unsigned arithmetic, which wraps in a defined way, give the same points
      // on every run and platform.
      seed = seed * 1103515245u + 12345u;
      return static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f;
    };
    // The factor keeps the points within 1..39, inside the 40 x 40 area. Braces evaluate x before
    // y, so the order of the two random numbers is fixed.
    for (int i = 0; i < 25; ++i) pts.push_back({1 + 38 * rnd(), 1 + 38 * rnd()});
    add("random_nonzero", 40, 40, false, {pts}, false);
    add("random_evenodd", 40, 40, true, {pts}, false);
  }

  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::vector<Scene> scenes;
  for (const AreaCase& c : cases) scenes.push_back(c.S);
  WriteText(dir.File("scenes.txt"), SceneText(scenes));
  // The script reads all scenes at once and writes, for each, its name and then one area per
  // pixel.
  ASSERT_TRUE(testing_imaging::RunProgram({kPython, kOracle, "areas", dir.File("scenes.txt"), dir.File("areas.txt")}));
  std::ifstream in(dir.File("areas.txt"));
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.S.Name);
    std::string name;
    in >> name;
    // The results are read as one stream in the order of the cases. A wrong name means the reading
    // is out of step, or the file is empty, and every later number would be meaningless.
    ASSERT_EQ(name, c.S.Name);
    const Capture cap = Rasterize(c.S.Path, c.S.Width, c.S.Height, c.S.EvenOdd);
    double exactSum = 0, ourSum = 0;
    for (int32_t y = 0; y < c.S.Height; ++y) {
      for (int32_t x = 0; x < c.S.Width; ++x) {
        double area = 0;
        in >> area;
        // The script gives the covered part of a pixel as a fraction, so 0.5 becomes 128.
        const double want = area * 256;
        if (c.OnGrid) {
          EXPECT_EQ(cap.At(x, y), static_cast<int32_t>(std::lround(want))) << x << "," << y;
        } else {
          // Off the 1/16 grid, vertices have to be rounded, so a pixel may differ by 32, an eighth
          // of its area.
          EXPECT_NEAR(cap.At(x, y), want, 32) << x << "," << y;
        }
        exactSum += area;
        ourSum += cap.At(x, y) / 256.0;
      }
    }
    // A sum over a large shape catches a small error that leans one way in many pixels and passes
    // the looser check on each. The 97-point disc covers about 1294 pixels, so its total may be
    // off by about 6.5.
    if (exactSum > 1000) {
      EXPECT_NEAR(ourSum, exactSum, exactSum * 0.005);
    }
  }
}

}  // namespace in_ovRasterizerTest
