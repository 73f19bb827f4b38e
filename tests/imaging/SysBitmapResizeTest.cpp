// Bilinear rectangle resizing: exact small cases, the transparent colour,
// clipping on both sides, rectangles that reach outside the source, and a
// corner-aligned bilinear model (numpy) for larger pictures.
#include "imaging/SysBitmapResize.h"

#include <gtest/gtest.h>

#include "imaging/DrawFixtures.h"

namespace in_SysBitmapResizeTest {

using namespace testing_draw;

namespace {

uint32_t Pixel(const TSysBitmap& b, int32_t x, int32_t y) { return LoadPixel32(b.ScanLine(y), x); }

void Fill(TSysBitmap& b, uint32_t c) { FillSysBitmapRect(b, {0, 0, b.Width(), b.Height()}, c); }

}  // namespace

TEST(BitmapResize, TwoPixelsToThreeTakeTheHalfWayTruncated) {
  TRowBitmap source(2, 1, pfA8R8G8B8), dest(3, 1, pfA8R8G8B8);
  StorePixel32(source->ScanLine(0), 0, 0xFF10E005u);
  StorePixel32(source->ScanLine(0), 1, 0x81FF0020u);
  BitmapResize(*dest, *source, {0, 0, 3, 1}, {0, 0, 2, 1}, 0);
  EXPECT_EQ(Pixel(*dest, 0, 0), 0xFF10E005u);
  // Per byte p + trunc((q - p) / 2): A 0xFF->0x81 gives 0xC0, R 0x10->0xFF
  // 0x87, G 0xE0->0x00 0x70, B 0x05->0x20 0x12.
  EXPECT_EQ(Pixel(*dest, 1, 0), 0xC0877012u);
  EXPECT_EQ(Pixel(*dest, 2, 0), 0x81FF0020u);
}

TEST(BitmapResize, TransparentResultsTakeTheColour) {
  TRowBitmap source(4, 4, pfA8R8G8B8), dest(7, 5, pfA8R8G8B8);
  Fill(*source, 0x00123456u);
  Fill(*dest, 0xFFFFFFFFu);
  BitmapResize(*dest, *source, {0, 0, 7, 5}, {0, 0, 4, 4}, 0x00ABCDEFu);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(Pixel(*dest, x, y), 0x00ABCDEFu);
}

TEST(BitmapResize, WrongFormatsAreRefused) {
  TRowBitmap a(2, 2, pfA8R8G8B8), b(2, 2, pfR8G8B8);
  EXPECT_THROW(BitmapResize(*a, *b, {0, 0, 2, 2}, {0, 0, 2, 2}, 0), EAssertionFailed);
  EXPECT_THROW(BitmapResize(*b, *a, {0, 0, 2, 2}, {0, 0, 2, 2}, 0), EAssertionFailed);
}

// Rectangles partly or wholly outside either bitmap: only pixels inside the
// destination are written, and the source is read only inside itself (its
// rows are separate allocations, so a stray read is reported).
TEST(BitmapResize, RectanglesOutsideEitherBitmap) {
  struct Case {
    const char* name;
    TRect dest, source;
    int written;  // pixels of the 6 x 5 destination written
  } cases[] = {
      {"dest hangs left and up", {-3, -2, 4, 3}, {0, 0, 5, 4}, 4 * 3},
      {"dest hangs right and down", {2, 1, 10, 9}, {0, 0, 5, 4}, 4 * 4},
      {"dest outside", {6, 0, 9, 3}, {0, 0, 5, 4}, 0},
      {"dest empty", {2, 2, 2, 4}, {0, 0, 5, 4}, 0},
      {"dest inverted", {4, 4, 1, 1}, {0, 0, 5, 4}, 0},
      {"source beyond the right", {0, 0, 6, 5}, {3, 0, 40, 4}, 30},
      {"source before the left", {0, 0, 6, 5}, {-8, -3, 2, 2}, 30},
      {"source wholly left", {0, 0, 6, 5}, {-8, 0, -2, 4}, 0},
      {"source wholly above", {0, 0, 6, 5}, {0, -9, 5, 0}, 0},
      {"source empty", {0, 0, 6, 5}, {2, 2, 2, 2}, 30},
      {"source inverted", {0, 0, 6, 5}, {4, 3, 1, 1}, 30},
      {"huge rectangles", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {INT32_MIN, 0, INT32_MAX, 4}, 30},
  };
  TRowBitmap source(5, 4, pfA8R8G8B8);
  FillPattern(*source, 9, 255);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRowBitmap dest(6, 5, pfA8R8G8B8);
    Fill(*dest, 0x00000000u);
    BitmapResize(*dest, *source, c.dest, c.source, 0);
    int written = 0;
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 6; ++x) written += Pixel(*dest, x, y) != 0;
    EXPECT_EQ(written, c.written);
  }
}

TEST(BitmapResizeOracle, MatchesACornerAlignedBilinearModel) {
  struct Case {
    int32_t sw, sh, dw, dh;
  } cases[] = {{37, 23, 111, 64}, {120, 90, 33, 41}, {16, 16, 16, 16}, {5, 9, 1, 30}, {64, 1, 200, 3}};
  std::vector<TRowBitmap> sources;
  std::vector<TModelJob> jobs;
  for (const Case& c : cases) {
    sources.emplace_back(c.sw, c.sh, pfA8R8G8B8);
    FillPattern(*sources.back(), static_cast<uint32_t>(c.sw), -1);
  }
  for (size_t i = 0; i < sources.size(); ++i) jobs.push_back({sources[i].Get(), cases[i].dw, cases[i].dh});
  if (!HavePython()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const auto expected = RunBilinearModel(jobs);
  ASSERT_EQ(expected.size(), jobs.size()) << "the numpy model did not run";
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) + "x" +
                 std::to_string(c.dh));
    TRowBitmap dest(c.dw, c.dh, pfA8R8G8B8);
    BitmapResize(*dest, *sources[i], {0, 0, c.dw, c.dh}, {0, 0, c.sw, c.sh}, 0);
    ASSERT_EQ(expected[i].size(), static_cast<size_t>(c.dw * c.dh * 4));
    int worst = 0;
    for (int32_t y = 0; y < c.dh; ++y)
      for (int32_t x = 0; x < c.dw; ++x) {
        // Transparent results hold the colour 0; compare only the others.
        if (dest->ScanLine(y)[4 * x + 3] == 0) continue;
        for (int ch = 0; ch < 4; ++ch)
          worst = std::max(worst, std::abs(At(*dest, x, y, ch) - expected[i][(static_cast<size_t>(y) * c.dw + x) * 4 + ch]));
      }
    EXPECT_LE(worst, 2);
  }
}

}  // namespace in_SysBitmapResizeTest
