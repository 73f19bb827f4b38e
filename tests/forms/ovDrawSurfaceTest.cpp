/*
 * Tests drawing helpers that end in a few virtual primitives: scaling a colour's alpha, splitting
 * a fractional rectangle into whole-pixel fills, and laying a bitmap out as tiles. A recording
 * surface keeps the fills and positions that FillRectF and TileBitmap send to those primitives, so
 * the table tests compare plain lists, order included. The coverage test rebuilds an alpha map
 * from the recorded fills and checks it against exact geometry. The last test draws real tiles
 * into a software drawer and compares the pixels with ImageMagick's output.
 */
#include "forms/ovDrawSurface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "forms/DrawerTestTools.h"
#include "imaging/ImagingTools.h"

namespace in_ovDrawSurfaceTest {

namespace {

using namespace drawer_test;

struct TFill {
  TRect Rect;
  uint32_t Color;
};

// Records fills and bitmap positions; no clipping.
class TRecordingSurface : public TDrawSurface {
 public:
  std::vector<TFill> Fills;
  std::vector<TPoint> Tiles;
  void FillRect(const TRect& rect, uint32_t color) override { Fills.push_back({rect, color}); }
  void DrawText(TTextElement*, TPoint, const TRect&) override {}
  void DrawBitmap(TImage*, const TRect&, int32_t x, int32_t y) override { Tiles.push_back({x, y}); }
  void DrawBitmapEx(TImage*, const TRect&, TImagePlacement&) override {}
};

// Draws into a software drawer at device = local coordinates.
class TBufferSurface : public TRecordingSurface {
 public:
  explicit TBufferSurface(TSysDevDrawer* drawer) : drawer_(drawer) {}
  // Draws the tile instead of recording it, so Tiles stays empty on this surface. Only the origin
  // of the placement is set; its other fields keep their defaults.
  void DrawBitmap(TImage* bitmap, const TRect& rect, int32_t x, int32_t y) override {
    TImagePlacement p;
    p.Origin = {float(x), float(y)};
    drawer_->DrawBitmap(bitmap, rect, p);
  }

 private:
  // Not owned: the drawer must outlive the surface, so the test declares it first.
  TSysDevDrawer* drawer_;
};

TEST(DrawSurface, ScaleAlpha) {
  // The scale counts in 256ths, so 256 leaves the alpha alone and anything larger is clamped to
  // that.
  EXPECT_EQ(ScaleAlpha(0x80123456, 256), 0x80123456u);
  EXPECT_EQ(ScaleAlpha(0x80123456, 300), 0x80123456u);
  // 0x80 is 128, and 128 * 128 / 256 = 64, which is 0x40; the colour bits below the alpha stay as
  // they are.
  EXPECT_EQ(ScaleAlpha(0x80123456, 128), 0x40123456u);
  // 255 * 1 / 256 is just under 1 and truncates to 0.
  EXPECT_EQ(ScaleAlpha(0xFF123456, 1), 0x00123456u);
  // A negative scale is clamped to 0 instead of wrapping to a large alpha.
  EXPECT_EQ(ScaleAlpha(0xFF123456, -5), 0x00123456u);
}

TEST(DrawSurface, FillRectFBands) {
  struct Case {
    const char* name;
    TFloatRect rect;
    // Order matters, as fills are compared by index. In the first case the row covers half a pixel
    // in height, so alpha 255 becomes 255 * 128 / 256 = 127 (0x7F); the two end columns are also
    // half covered and scale again to 127 * 128 / 256 = 63 (0x3F).
    std::vector<TFill> expected;
  } cases[] = {
      {"one row of coverage 128",
       {10.5f, 10.25f, 20.5f, 10.75f},
       {{{10, 10, 11, 11}, 0x3F0000FF}, {{11, 10, 20, 11}, 0x7F0000FF}, {{20, 10, 21, 11}, 0x3F0000FF}}},
      {"whole pixels: one fill", {2, 3, 6, 5}, {{{2, 3, 6, 5}, 0xFF0000FF}}},
      {"single column", {4.25f, 1, 4.75f, 3}, {{{4, 1, 5, 3}, 0x7F0000FF}}},
      {"sliver that rounds to nothing", {4.5f, 1, 4.501f, 3}, {}},
      {"reversed is nothing", {6, 1, 4, 3}, {}},
      {"NaN is nothing", {NAN, 1, 4, 3}, {}},
      {"beyond the int range is nothing", {-3e9f, 0, 3e9f, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingSurface s;
    s.FillRectF(c.rect, 0xFF0000FF);
    // Must stop the test on a mismatch, because the loop below indexes Fills by the expected
    // count.
    ASSERT_EQ(s.Fills.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const TRect& r = s.Fills[i].Rect;
      const TRect& e = c.expected[i].Rect;
      EXPECT_TRUE(r.Left == e.Left && r.Top == e.Top && r.Right == e.Right && r.Bottom == e.Bottom) << i;
      EXPECT_EQ(s.Fills[i].Color, c.expected[i].Color) << i;
    }
  }
}

// Exact area coverage of each pixel against the alpha the fills give it:
// within 1/256 for each fractional edge in the pixel, plus the 8-bit
// truncation of the two alpha scalings; every pixel is filled at most once.
TEST(DrawSurface, FillRectFCoverageMatchesExactArea) {
  constexpr int N = 24;
  // A fixed seed repeats the same rectangles on each run, so a failure can be reproduced.
  std::mt19937 rng(6105);
  std::uniform_real_distribution<float> pos(0.0f, float(N));
  for (int round = 0; round < 300; ++round) {
    float a = pos(rng), b = pos(rng), c = pos(rng), d = pos(rng);
    // The corners must be in order, since a reversed rectangle draws nothing.
    if (a > b) std::swap(a, b);
    if (c > d) std::swap(c, d);
    TRecordingSurface s;
    s.FillRectF({a, c, b, d}, 0xFF000000);
    std::vector<int> alpha(N * N, 0), hits(N * N, 0);
    for (const TFill& f : s.Fills)
      for (int y = f.Rect.Top; y < f.Rect.Bottom; ++y)
        for (int x = f.Rect.Left; x < f.Rect.Right; ++x) {
          // The recorder does not clip, so a fill outside the grid has to stop the test before it
          // indexes past the vectors.
          ASSERT_TRUE(x >= 0 && x < N && y >= 0 && y < N);
          // Overwrites rather than blends; that is enough because the hit count proves that no
          // pixel is filled twice.
          alpha[y * N + x] = int(f.Color >> 24);
          ++hits[y * N + x];
        }
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        // Length of the overlap between the pixel's span and the rectangle, with 0 when they do
        // not meet. For a = 10.5 and b = 20.5, pixel 10 gets 0.5 and pixel 11 gets 1.
        const double cx = std::max(0.0, std::min<double>(x + 1, b) - std::max<double>(x, a));
        const double cy = std::max(0.0, std::min<double>(y + 1, d) - std::max<double>(y, c));
        // Counts the edges strictly inside the pixel; an edge on a pixel boundary needs no
        // rounding and earns no tolerance.
        const int edges = (a > x && a < x + 1) + (b > x && b < x + 1) + (c > y && c < y + 1) + (d > y && d < y + 1);
        ASSERT_LE(hits[y * N + x], 1);
        // A pixel holding two edges may be off by 2/256 + 2/255, just under 4 alpha levels of 255.
        ASSERT_NEAR(alpha[y * N + x] / 255.0, cx * cy, edges / 256.0 + 2 / 255.0)
            << "rect " << a << "," << c << "," << b << "," << d << " pixel " << x << "," << y;
      }
  }
}

// The grid passes through the anchor and starts at the last step not past the rectangle's edge.
// With 16-pixel tiles, anchor 30 and left edge 0, that is 30 - 2 * 16 = -2, followed by 14 and 30;
// 46 is past the right edge at 40. For a left edge of -40 the start is -48, so the division has to
// round down, not toward zero.
TEST(DrawSurface, TileGridStartsAtOrBeforeEachEdge) {
  struct Case {
    const char* name;
    TRect rect;
    TPoint anchor;
    std::vector<int32_t> xs, ys;
  } cases[] = {
      {"anchor at 0", {20, 20, 40, 40}, {0, 0}, {16, 32}, {16, 32}},
      {"anchor right of and below the rect", {0, 0, 40, 20}, {30, 25}, {-2, 14, 30}, {-7, 9}},
      {"anchor inside", {0, 0, 20, 20}, {5, 5}, {-11, 5}, {-11, 5}},
      {"negative rect", {-40, -40, -20, -30}, {0, 0}, {-48, -32}, {-48, -32}},
  };
  auto pic = MakePicture(16, 16, false, [](int32_t, int32_t) { return 0xFF000000u; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingSurface s;
    s.TileBitmap(c.rect, pic.Get(), c.anchor);
    std::vector<TPoint> expected;
    // Tiles are expected row by row, left to right within a row.
    for (int32_t y : c.ys)
      for (int32_t x : c.xs) expected.push_back({x, y});
    ASSERT_EQ(s.Tiles.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(s.Tiles[i].X, expected[i].X) << i;
      EXPECT_EQ(s.Tiles[i].Y, expected[i].Y) << i;
    }
  }
  // An empty rectangle or a null bitmap draws no tile.
  TRecordingSurface s;
  s.TileBitmap({0, 0, 0, 10}, pic.Get(), {0, 0});
  s.TileBitmap({0, 0, 10, 10}, nullptr, {0, 0});
  EXPECT_TRUE(s.Tiles.empty());
}

// ImageMagick's "tile:" with a tile offset is the outside model of the grid:
// our anchor (ax, ay) is its offset (-ax mod w, -ay mod h).
TEST(DrawSurface, TileBitmapMatchesImageMagick) {
  using namespace testing_imaging;
  if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  constexpr int TW = 7, TH = 5, W = 40, H = 30;
  // Red reaches 180 and green 160, so both fit a byte and each tile pixel has its own colour; a
  // grid shifted by one pixel would show.
  auto pixel = [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 30) << 16 | uint32_t(y * 40) << 8 | 99u; };
  auto pic = MakePicture(TW, TH, false, pixel);
  Picture tile{TW, TH, 3, {}};
  for (int y = 0; y < TH; ++y)
    for (int x = 0; x < TW; ++x) {
      const uint32_t c = pixel(x, y);
      tile.Pixels.insert(tile.Pixels.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
  ASSERT_TRUE(WriteFileBytes(dir.File("tile.ppm"), EncodePnm(tile)));
  // Covers zero, negative and mixed signs, and anchors beyond the tile and beyond the 40 x 30
  // surface.
  const TPoint anchors[] = {{0, 0}, {3, 2}, {-4, -9}, {45, 12}, {17, 37}, {-13, 33}, {41, -3}};
  for (const TPoint& anchor : anchors) {
    SCOPED_TRACE(std::to_string(anchor.X) + "," + std::to_string(anchor.Y));
    // The remainder keeps the sign of its dividend in C++, so the width is added and the remainder
    // taken again. For anchor x 45, -45 % 7 is -3, which becomes 4.
    const int ox = ((-anchor.X) % TW + TW) % TW, oy = ((-anchor.Y) % TH + TH) % TH;
    const std::string out = dir.File("out.ppm");
    ASSERT_TRUE(RunProgram({"convert", "-size", std::to_string(W) + "x" + std::to_string(H), "-tile-offset",
                            "+" + std::to_string(ox) + "+" + std::to_string(oy), "tile:" + dir.File("tile.ppm"),
                            "-depth", "8", out}));
    Picture ref;
    ASSERT_TRUE(DecodePnm(ReadFileBytes(out), ref));
    ASSERT_EQ(ref.Width, W);
    // Starts white, a colour the tile does not contain, so a pixel left uncovered counts as bad.
    auto drawer = MakeDrawer(W, H, 0xFFFFFFFF);
    TBufferSurface surface(drawer.Get());
    surface.TileBitmap({0, 0, W, H}, pic.Get(), anchor);
    // Mismatches are counted so that a wrong grid gives one failure per anchor, not up to 1200.
    int bad = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const Px p = At(drawer->Buffer(), x, y);
        if (p.R != ref.At(x, y, 0) || p.G != ref.At(x, y, 1) || p.B != ref.At(x, y, 2)) ++bad;
      }
    EXPECT_EQ(bad, 0);
  }
}

}  // namespace

}  // namespace in_ovDrawSurfaceTest
