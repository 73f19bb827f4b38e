// The affine drawing frame: the grid of cells and their kinds, degenerate
// and hostile transforms, exact copies under integer shifts, quarter turns
// and mirrors, and bilinear rotations and scalings against ImageMagick.
#include "imaging/SysAffineDrawer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "imaging/DrawFixtures.h"
#include "imaging/SysBilinearDrawer.h"

namespace in_SysAffineDrawerTest {

using namespace testing_draw;
using namespace testing_imaging;

namespace {

// In memory order the channels are blue 0x7B, green 0x1E and red 0x5A, which is how Untouched
// compares them.
constexpr uint32_t kMarker = 0xFF5A1E7Bu;

// The drawer returned has a source but no frame yet: each test calls Prepare with a clip, an
// origin and two axes before it looks at bands or draws.
TRef<TBilinearDrawer> DrawerFor(TSysBitmap* source) {
  TRef<TBilinearDrawer> d = MakeRef<TBilinearDrawer>();
  d->SetSource(source, false);
  return d;
}

// A 24-bit target filled with the marker colour, so that pixels the drawer leaves alone can be
// told from drawn ones.
TRef<TSysBitmap> Target(int32_t w, int32_t h) {
  TRef<TSysBitmap> t = CreateSysDirectBitmap(w, h, pfR8G8B8);
  FillSysBitmapRect(*t, {0, 0, w, h}, kMarker);
  return t;
}

// Compares the three colour channels of every pixel with the marker and stops at the first
// difference.
bool Untouched(const TSysBitmap& t) {
  for (int32_t y = 0; y < t.Height(); ++y)
    for (int32_t x = 0; x < t.Width(); ++x)
      if (At(t, x, y, 0) != 0x7B || At(t, x, y, 1) != 0x1E || At(t, x, y, 2) != 0x5A) return false;
  return true;
}

}  // namespace

TEST(AffineDrawerGrid, IdentityOfSixteenPixelsGivesFourCellsAtTheirSourceCorners) {
  TRowBitmap source(16, 16, pfR8G8B8);
  TRef<TBilinearDrawer> d = DrawerFor(source.Get());
  d->Prepare({0, 0, 16, 16}, {0, 0}, {1, 0}, {0, 1});
  ASSERT_TRUE(d->Prepared());
  ASSERT_EQ(d->BandCount(), 2);
  const float expected[2][2][2] = {{{0, 0}, {8, 0}}, {{0, 8}, {8, 8}}};
  for (int32_t b = 0; b < 2; ++b) {
    ASSERT_EQ(d->Band(b).CellCount, 2);
    for (int32_t k = 0; k < 2; ++k) {
      const TMarker& m = d->Band(b).Markers[static_cast<size_t>(k)];
      EXPECT_GE(m.Kind, 1);
      EXPECT_EQ(m.SourceStart.X, expected[b][k][0]);
      EXPECT_EQ(m.SourceStart.Y, expected[b][k][1]);
      EXPECT_EQ(m.SourceFixed.X, static_cast<int32_t>(expected[b][k][0]) * 65536);
    }
  }
}

TEST(AffineDrawerGrid, ClipBottomOffTheGridCutsTheLastBand) {
  TRowBitmap source(32, 32, pfR8G8B8);
  TRef<TBilinearDrawer> d = DrawerFor(source.Get());
  // The clip's 13 rows end inside the second band (rows 8 to 15), whose cells must stop at 13
  // instead of reaching the grid line at 16.
  d->Prepare({0, 0, 32, 13}, {0, 0}, {1, 0}, {0, 1});
  ASSERT_EQ(d->BandCount(), 2);
  for (int32_t k = 0; k < d->Band(1).CellCount; ++k) {
    EXPECT_EQ(d->Band(1).Markers[static_cast<size_t>(k)].Rect.Top, 8);
    EXPECT_EQ(d->Band(1).Markers[static_cast<size_t>(k)].Rect.Bottom, 13);
  }
}

TEST(AffineDrawerGrid, BandsHoldingTheInnerRegionsTopOrBottomStayCareful) {
  // The 32 x 32 opaque source four rows down: its sample region spans rows
  // 4.5 to 35.5, so bands 0 and 4 hold its edges.
  TRowBitmap source(32, 32, pfR8G8B8);
  TRef<TBilinearDrawer> d = DrawerFor(source.Get());
  // The clip has room for 8 bands of 8 cells, but the shifted source covers only rows 4 to 35 and
  // columns 0 to 31. That leaves 5 bands of 4 cells.
  d->Prepare({0, 0, 64, 64}, {0, 4}, {1, 0}, {0, 1});
  ASSERT_EQ(d->FirstBand(), 0);
  ASSERT_EQ(d->BandCount(), 5);
  for (int32_t b = 0; b < 5; ++b) {
    const TMarkerLine& line = d->Band(b);
    ASSERT_EQ(line.CellCount, 4) << b;
    for (int32_t k = 0; k < 4; ++k) {
      // Across, the sample region spans 0.5 to 31.5, so the cells in columns 0 and 3 hold its left
      // and right edges, just as bands 0 and 4 hold its top and bottom. Only cells lying wholly
      // inside on both axes are of kind 3; the rest stay at kind 1.
      const bool inner = b >= 1 && b <= 3 && k >= 1 && k <= 2;
      EXPECT_EQ(line.Markers[static_cast<size_t>(k)].Kind, inner ? 3 : 1) << b << "," << k;
    }
  }
}

TEST(AffineDrawerGrid, UnsupportedSourceFormatIsRefused) {
  TRowBitmap source(4, 4, pfB5G6R5);
  TRef<TBilinearDrawer> d = MakeRef<TBilinearDrawer>();
  try {
    // The refusal is expected here already, before any Prepare or Draw.
    d->SetSource(source.Get(), false);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"Unsupported PixelFormat"), String::npos);
  }
}

TEST(AffineDrawerGrid, TargetSmallerThanThePreparedAreaIsRefused) {
  TRowBitmap source(16, 16, pfR8G8B8);
  TRef<TBilinearDrawer> d = DrawerFor(source.Get());
  d->Prepare({0, 0, 16, 16}, {0, 0}, {1, 0}, {0, 1});
  TRef<TSysBitmap> small = Target(8, 16);
  // The frame was prepared for 16 columns and the target has 8. Draw works from the prepared area,
  // so it must reject a target that does not cover it.
  EXPECT_THROW(d->Draw(*small), EAssertionFailed);
}

// Transforms that leave nothing to draw, and huge ones that must still end
// quickly: either no bands, or a drawing confined to the clip.
TEST(AffineDrawerGrid, DegenerateAndHostileTransforms) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    TFloatPoint o, u, v;
    // True when at least one pixel must change. False asks for more than an unchanged target:
    // Prepare must also leave no bands at all.
    bool draws;
  } cases[] = {
      {"left of the clip", {-100, 0}, {1, 0}, {0, 1}, false},
      {"below the clip", {0, 500}, {1, 0}, {0, 1}, false},
      {"zero determinant", {0, 0}, {1, 2}, {2, 4}, false},
      {"zero axis", {0, 0}, {0, 0}, {0, 1}, false},
      {"negative zero determinant", {0, 0}, {-1, 0}, {-1, 0}, false},
      {"NaN origin", {nan, 0}, {1, 0}, {0, 1}, false},
      {"NaN axis", {0, 0}, {1, nan}, {0, 1}, false},
      {"infinite axis", {0, 0}, {inf, 0}, {0, 1}, false},
      {"infinite origin", {-inf, 0}, {1, 0}, {0, 1}, false},
      {"huge scale", {0, 0}, {1e30f, 0}, {0, 1e30f}, true},
      {"huge skew", {-1e30f, 0}, {1e30f, 1}, {0, 1}, true},
      {"huge origin", {1e30f, 1e30f}, {1, 0}, {0, 1}, false},
      {"tiny scale", {10, 10}, {1e-30f, 0}, {0, 1e-30f}, false},
  };
  TRowBitmap source(20, 10, pfR8G8B8);
  FillPattern(*source, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRef<TBilinearDrawer> d = DrawerFor(source.Get());
    TRef<TSysBitmap> target = Target(64, 48);
    // The time limit covers Prepare and Draw together. Work in proportion to the transformed
    // picture, 1e30 pixels across in the huge cases, would never finish; it has to be bounded by
    // the clip.
    const auto start = std::chrono::steady_clock::now();
    d->Prepare({0, 0, 64, 48}, c.o, c.u, c.v);
    // Called even where Prepare left no bands, since drawing an empty frame must be accepted and
    // change nothing.
    d->Draw(*target);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(!Untouched(*target), c.draws);
    if (!c.draws) {
      EXPECT_EQ(d->BandCount(), 0);
    }
  }
}

// Transforms that put every destination pixel centre on a source pixel
// centre copy exactly, whatever cells they use.
TEST(AffineDrawerCopy, IntegerShiftsQuarterTurnsAndMirrorsCopyExactly) {
  // The axes u and v are the target steps for one source pixel to the right and one down; a to f
  // spell out the inverse in whole pixel indexes. For the quarter turn, source (sx, sy) lands at x
  // = 29 - sy, y = sx, so target (x, y) shows source (y, 29 - x), and target (0, 0) shows source
  // (0, 29).
  struct Case {
    const char* name;
    TFloatPoint o, u, v;
    // Destination (x, y) shows source (a x + b y + e, c x + d y + f).
    int a, b, e, c, d, f;
  } cases[] = {
      {"identity", {0, 0}, {1, 0}, {0, 1}, 1, 0, 0, 0, 1, 0},
      {"shift right and down", {5, 3}, {1, 0}, {0, 1}, 1, 0, -5, 0, 1, -3},
      {"shift left and down", {-7, 2}, {1, 0}, {0, 1}, 1, 0, 7, 0, 1, -2},
      {"shift right and up", {13, -9}, {1, 0}, {0, 1}, 1, 0, -13, 0, 1, 9},
      {"quarter turn", {30, 0}, {0, 1}, {-1, 0}, 0, 1, 0, -1, 0, 29},
      {"half turn", {40, 30}, {-1, 0}, {0, -1}, -1, 0, 39, 0, -1, 29},
      {"mirror left to right", {40, 0}, {-1, 0}, {0, 1}, -1, 0, 39, 0, 1, 0},
      {"mirror top to bottom", {3, 30}, {1, 0}, {0, -1}, 1, 0, -3, 0, -1, 29},
      {"transpose", {0, 0}, {0, 1}, {1, 0}, 0, 1, 0, 1, 0, 0},
  };
  for (TPixelFormat* format : {pfR8G8B8, pfA8R8G8B8}) {
    TRowBitmap source(40, 30, format);
    FillPattern(*source, 11);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (format == pfR8G8B8 ? " 24" : " 32"));
      TRef<TBilinearDrawer> d = DrawerFor(source.Get());
      TRef<TSysBitmap> target = Target(64, 48);
      d->Prepare({0, 0, 64, 48}, c.o, c.u, c.v);
      d->Draw(*target);
      int wrong = 0;
      for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
          const int sx = c.a * x + c.b * y + c.e, sy = c.c * x + c.d * y + c.f;
          // The target is larger than the picture, so pixels beside it are checked as well: they
          // must keep the marker, with no blending across the picture's edge.
          const bool inside = sx >= 0 && sx < 40 && sy >= 0 && sy < 30;
          for (int ch = 0; ch < 3; ++ch) {
            const int want = inside ? At(*source, sx, sy, ch) : static_cast<int>(kMarker >> (8 * ch) & 0xFF);
            // The count goes up only on a mismatch, and only the first four are reported one by
            // one; the check after the loops catches the rest.
            if (At(*target, x, y, ch) != want && ++wrong < 5)
              ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch;
          }
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Rotations and scalings of an opaque picture within 2 of ImageMagick's
// bilinear AffineProjection, away from the picture's edges (where the two
// treat the outside differently).
TEST(AffineDrawerOracle, RotationsAndScalingsMatchImageMagick) {
  if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  struct Case {
    // Kept as doubles for the ImageMagick matrix and the inverse mapping below, and narrowed to
    // float only for Prepare.
    double ux, uy, vx, vy, ox, oy;
  } cases[] = {
      {0.866, 0.5, -0.5, 0.866, 40, 4},        // 30 degrees
      {0.574, 0.175, -0.175, 0.574, 30, 10},   // 17 degrees at 0.6
      {2.3, 0, 0, 1.7, -9.5, -3.25},           // enlarged
      {0.37, 0, 0, 0.41, 3, 2},                // reduced
      {-0.7, 0.7, 0.7, 0.7, 60, 2},            // mirrored and turned
      {1, 0.35, 0.2, 1, 1.5, 0.75},            // sheared
  };
  TRowBitmap source(64, 48, pfR8G8B8);
  FillPattern(*source, 3);
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  ASSERT_TRUE(WriteFileBytes(dir.File("in.ppm"), EncodePnm(ToPicture(*source))));
  const int32_t w = 96, h = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ux) + "," + std::to_string(c.uy) + "," + std::to_string(c.vx) + "," +
                 std::to_string(c.vy));
    char matrix[200];
    // AffineProjection takes its numbers in the order of the two axes followed by the origin, the
    // same meaning as in Prepare. 17 significant digits carry a double over without loss.
    std::snprintf(matrix, sizeof matrix, "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g", c.ux, c.uy, c.vx, c.vy, c.ox, c.oy);
    // The point filter turns off ImageMagick's area resampling, so that reductions too are plain
    // bilinear lookups. The viewport pins the output to the target's size and origin; otherwise it
    // would not line up pixel for pixel.
    ASSERT_TRUE(RunProgram({"convert", dir.File("in.ppm"), "-filter", "point", "-interpolate", "bilinear",
                            "-virtual-pixel", "black", "-define",
                            "distort:viewport=" + std::to_string(w) + "x" + std::to_string(h) + "+0+0",
                            "-distort", "AffineProjection", matrix, "-depth", "8", dir.File("out.ppm")}));
    Picture expected;
    ASSERT_TRUE(DecodePnm(ReadFileBytes(dir.File("out.ppm")), expected));
    ASSERT_EQ(expected.Width, w);

    TRef<TBilinearDrawer> d = DrawerFor(source.Get());
    TRef<TSysBitmap> target = Target(w, h);
    d->Prepare({0, 0, w, h}, {static_cast<float>(c.ox), static_cast<float>(c.oy)},
               {static_cast<float>(c.ux), static_cast<float>(c.uy)}, {static_cast<float>(c.vx), static_cast<float>(c.vy)});
    d->Draw(*target);
    const Picture ours = ToPicture(*target);
    // Negative for the mirrored case (-0.49 - 0.49 = -0.98), so the sign has to be kept in the
    // divisions below.
    const double det = c.ux * c.vy - c.vx * c.uy;
    int compared = 0, worst = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const double px = x + 0.5 - c.ox, py = y + 0.5 - c.oy;
        // Maps the target pixel's centre back through the inverse matrix; taking off 0.5 turns a
        // position into a source pixel index. In the enlarged case x = 0 gives px = 10 and sx = 10
        // / 2.3 - 0.5, about 3.85.
        const double sx = (px * c.vy - py * c.vx) / det - 0.5, sy = (py * c.ux - px * c.uy) / det - 0.5;
        // Indexes run to 63 and 47, so within these limits all the neighbours of a bilinear sample
        // are real pixels: 62.5 blends columns 62 and 63.
        if (sx < 0.5 || sx > 62.5 || sy < 0.5 || sy > 46.5) continue;
        ++compared;
        for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(ours.At(x, y, ch) - expected.At(x, y, ch)));
      }
    // Keeps the comparison from passing with hardly a pixel compared. The reduced case has the
    // fewest, about 23 x 19.
    EXPECT_GT(compared, 200);
    EXPECT_LE(worst, 2);
  }
}

}  // namespace in_SysAffineDrawerTest
