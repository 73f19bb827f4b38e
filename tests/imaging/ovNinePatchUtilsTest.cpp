// Nine-patch drawing: cell edges, unscaled and resampled cells, the
// one-colour centre, clipping, hostile margins and rectangles, and the
// stretch against a corner-aligned bilinear model (numpy).
#include "imaging/ovNinePatchUtils.h"

#include <gtest/gtest.h>

#include <chrono>

#include "imaging/DrawFixtures.h"
#include "imaging/SysBitmapResize.h"

namespace in_ovNinePatchUtilsTest {

using namespace testing_draw;

namespace {

// The fill value is stored as given, alpha included, so a test can read 0x7F406080 back unchanged
// and see at once whether a pixel was touched.
TRef<TDirectBitmap> Direct(int32_t w, int32_t h, uint32_t fill) {
  TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  FillBitmapRect(*b, {0, 0, w, h}, fill);
  return b;
}

// A direct bitmap with FillPattern's pixels.
TRef<TDirectBitmap> Patterned(int32_t w, int32_t h, uint32_t seed, int alpha) {
  // The pattern is made in a local row bitmap and copied into a direct bitmap of the same size and
  // format, so the result does not depend on rows, which ends with this function.
  TRowBitmap rows(w, h, pfA8R8G8B8);
  FillPattern(*rows, seed, alpha);
  TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  b->CopyFrom(rows.Get());
  return b;
}

// The row pointer counts bytes, but x counts whole pixels, so callers must not multiply x by four.
uint32_t Pixel(const TDirectBitmap& b, int32_t x, int32_t y) { return LoadPixel32(b.Pixels8(y), x); }

// Works out the pixel expected after compositing over onto under. It uses BlendColor itself, so
// the tests that call it check where and with what the drawing blends, not the blend formula.
uint32_t Over(uint32_t under, uint32_t over) {
  // The packed value is split from its lowest byte up: 0xFF102030 gives 0x30, 0x20, 0x10 and 0xFF.
  // The return line must put the channels back in the matching order.
  TFColorA p{static_cast<uint8_t>(under), static_cast<uint8_t>(under >> 8), static_cast<uint8_t>(under >> 16),
             static_cast<uint8_t>(under >> 24)};
  BlendColor(p, over);
  return uint32_t{p.A} << 24 | uint32_t{p.R} << 16 | uint32_t{p.G} << 8 | p.B;
}

}  // namespace

TEST(NinePatch, CellEdgesAlongOneAxis) {
  // Where the margins fit, the inner edges are lo + m1 and hi - m2. With 0..15 and margins 10 and
  // 10 these cross at 10 and 5, and both edges are expected at their middle, 7.5 cut to 7. With
  // margins 40 and 3 on 0..10 the crossing points are 40 and 7, whose middle lies past the end, so
  // both edges stop at 10. Negative margins count as zero, and the last case must come out right
  // even though hi - lo does not fit in 32 bits.
  struct Case {
    int32_t lo, hi, m1, m2;
    int32_t e[4];
  } cases[] = {
      {0, 30, 10, 10, {0, 10, 20, 30}},
      {0, 15, 10, 10, {0, 7, 7, 15}},
      {5, 25, 0, 0, {5, 5, 25, 25}},
      {0, 30, -5, -8, {0, 0, 30, 30}},
      {0, 10, 40, 3, {0, 10, 10, 10}},
      {-7, 3, 2, 2, {-7, -5, 1, 3}},
      {0, 0, 4, 4, {0, 0, 0, 0}},
      {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, {INT32_MIN, -1, 0, INT32_MAX}},
  };
  for (const Case& c : cases) {
    int32_t e[4];
    NinePatchEdges(c.lo, c.hi, c.m1, c.m2, e);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e[i], c.e[i]) << c.lo << ".." << c.hi << " edge " << i;
  }
}

// Source and destination have the same size and margins, so each cell maps one to one and every
// target pixel depends on the source pixel at the same place.
TEST(NinePatch, SameSizeCompositesEveryPixelUnscaled) {
  TRef<TDirectBitmap> source = Patterned(30, 30, 4, -1);
  T9Patch patch;
  PrepareDirectTarget(patch, source.Get(), 10, 10, 10, 10);
  // The background is kept in its own bitmap because drawing overwrites the target, and the
  // expected value needs the pixel as it was before.
  TRef<TDirectBitmap> under = Patterned(30, 30, 8, -1);
  TRef<TDirectBitmap> target = Direct(30, 30, 0);
  target->CopyFrom(under.Get());
  Draw9Patch(*target, {0, 0, 30, 30}, patch);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 30; ++x)
      ASSERT_EQ(Pixel(*target, x, y), Over(Pixel(*under, x, y), Pixel(*source, x, y))) << x << "," << y;
}

// 30 x 30 with margins 10 into 15 x 15: the cells are 0..7, 7..7 (skipped)
// and 7..15, so the corners are resampled from 10 x 10 into 7 x 7 and
// 8 x 8, each keeping its first and last source pixels.
TEST(NinePatch, ShrunkCornersKeepTheirFirstAndLastPixels) {
  // An alpha of 255 makes the drawn pixel equal to the sampled source pixel, so the two can be
  // compared without blending.
  TRef<TDirectBitmap> source = Patterned(30, 30, 6, 255);
  T9Patch patch;
  PrepareDirectTarget(patch, source.Get(), 10, 10, 10, 10);
  TRef<TDirectBitmap> target = Direct(15, 15, 0);
  Draw9Patch(*target, {0, 0, 15, 15}, patch);
  // Each entry is target x, y and then source x, y. Target 6 is the last pixel of the 7 wide cell
  // and must show source 9; target 7 starts the 8 wide cell and must show source 20, the first
  // pixel of the far margin. The second row mixes the axes to reach the top right and bottom left
  // corners.
  const int32_t pairs[][4] = {{0, 0, 0, 0},   {6, 6, 9, 9},   {7, 7, 20, 20}, {14, 14, 29, 29},
                              {7, 0, 20, 0},  {14, 6, 29, 9}, {0, 7, 0, 20},  {6, 14, 9, 29}};
  for (const auto& p : pairs) EXPECT_EQ(Pixel(*target, p[0], p[1]), Pixel(*source, p[2], p[3])) << p[0] << "," << p[1];
}

// A width of 21 less two margins of 10 leaves one column, 10..11, for the middle. With a single
// destination pixel there is no last pixel to align, so the first source column of the middle, 10,
// is expected.
TEST(NinePatch, OnePixelWideCellSamplesTheFirstColumn) {
  TRef<TDirectBitmap> source = Patterned(30, 30, 2, 255);
  T9Patch patch;
  PrepareDirectTarget(patch, source.Get(), 10, 10, 10, 10);
  // If the centre counted as one colour, the check of pixel (10, 10) would test the solid fill and
  // not the sampling.
  ASSERT_EQ(patch.Flags & k9PatchSolidCenter, 0);
  TRef<TDirectBitmap> target = Direct(21, 21, 0);
  Draw9Patch(*target, {0, 0, 21, 21}, patch);
  // These rows belong to the top margin, which keeps its height of 10, so only x is resampled and
  // the row number is the same on both sides.
  for (int32_t y = 0; y < 10; ++y) EXPECT_EQ(Pixel(*target, 10, y), Pixel(*source, 10, y)) << y;
  EXPECT_EQ(Pixel(*target, 10, 10), Pixel(*source, 10, 10));
}

TEST(NinePatch, OneColourCentreIsFilled) {
  // The three centres take the three kinds of alpha: fully transparent, opaque and partly
  // transparent.
  struct Case {
    uint32_t centre;
  } cases[] = {{0x00FF0000u}, {0xFF20C040u}, {0x80FFFFFFu}};
  for (const Case& c : cases) {
    TRef<TDirectBitmap> source = Direct(12, 12, 0xFF000000u);
    // Margins of 3 on a 12 pixel side leave 3..9 as the centre, exactly this rectangle. One pixel
    // of another colour inside it would make the centre no longer uniform.
    FillBitmapRect(*source, {3, 3, 9, 9}, c.centre);
    T9Patch patch;
    PrepareDirectTarget(patch, source.Get(), 3, 3, 3, 3);
    // The flag is set by the preparation and is expected for a transparent centre too.
    EXPECT_EQ(patch.Flags & k9PatchSolidCenter, k9PatchSolidCenter);
    TRef<TDirectBitmap> target = Direct(40, 30, 0xFF102030u);
    Draw9Patch(*target, {0, 0, 40, 30}, patch);
    // The centre of the 40 x 30 drawing runs over columns 3..37 and rows 3..27. The checks take a
    // middle pixel and the first and last corners, (3, 3) and (36, 26), and then (2, 15), the last
    // column of the left cell, which the fill must not reach.
    EXPECT_EQ(Pixel(*target, 20, 15), Over(0xFF102030u, c.centre)) << std::hex << c.centre;
    EXPECT_EQ(Pixel(*target, 3, 3), Over(0xFF102030u, c.centre));
    EXPECT_EQ(Pixel(*target, 36, 26), Over(0xFF102030u, c.centre));
    EXPECT_EQ(Pixel(*target, 2, 15), 0xFF000000u);
  }
}

TEST(NinePatch, TransparentSourcePixelsLeaveTheTarget) {
  // The transparent pixels carry white in their colour bytes, so a drawing that ignored alpha
  // would show up against the target.
  TRef<TDirectBitmap> source = Direct(9, 9, 0x00FFFFFFu);
  // This opaque stripe gives the centre two colours. It covers source column 4 only, well inside
  // margins of 2, so it cannot reach the corners and the left cell checked below.
  FillBitmapRect(*source, {4, 0, 5, 9}, 0xFF0000FFu);
  T9Patch patch;
  PrepareDirectTarget(patch, source.Get(), 2, 2, 2, 2);
  TRef<TDirectBitmap> target = Direct(25, 17, 0x7F406080u);
  Draw9Patch(*target, {0, 0, 25, 17}, patch);
  EXPECT_EQ(Pixel(*target, 0, 0), 0x7F406080u);
  EXPECT_EQ(Pixel(*target, 24, 16), 0x7F406080u);
  EXPECT_EQ(Pixel(*target, 1, 8), 0x7F406080u);
}

// Drawing partly outside the target shows the part of the whole drawing
// that falls inside; wholly outside draws nothing.
TEST(NinePatch, DestinationClippedToTheTarget) {
  TRef<TDirectBitmap> source = Patterned(20, 16, 12, -1);
  T9Patch patch;
  PrepareDirectTarget(patch, source.Get(), 5, 4, 6, 3);
  // The reference is larger than the 47 x 41 drawing, so it also holds untouched background to the
  // right and below.
  TRef<TDirectBitmap> whole = Direct(60, 50, 0xFF808080u);
  Draw9Patch(*whole, {0, 0, 47, 41}, patch);
  struct Case {
    // Every destination must measure 47 x 41 like the reference, because another size would change
    // the scaling and the pixels could not be compared. The offsets are the negated left and top:
    // a left of -10 gives dx 10, so target column 0 shows column 10 of the whole.
    TRect dest;
    int32_t dx, dy;  // whole (x, y) shows at target (x - dx, y - dy)
  } cases[] = {{{-10, -7, 37, 34}, 10, 7}, {{9, 5, 56, 46}, -9, -5}, {{-30, 12, 17, 53}, 30, -12}};
  for (const Case& c : cases) {
    TRef<TDirectBitmap> target = Direct(24, 24, 0xFF808080u);
    Draw9Patch(*target, c.dest, patch);
    for (int32_t y = 0; y < 24; ++y)
      for (int32_t x = 0; x < 24; ++x) {
        const int32_t wx = x + c.dx, wy = y + c.dy;
        // A position before the start of the whole drawing, such as row 0 when the destination
        // starts at row 12, must still hold the background.
        const uint32_t want = wx >= 0 && wy >= 0 && wx < 60 && wy < 50 ? Pixel(*whole, wx, wy) : 0xFF808080u;
        ASSERT_EQ(Pixel(*target, x, y), want) << x << "," << y << " dest " << c.dest.Left << "," << c.dest.Top;
      }
  }
  TRef<TDirectBitmap> target = Direct(24, 24, 0xFF808080u);
  // Right and bottom edges are exclusive, so a rectangle starting at 24 or ending at 0 only
  // touches the 24 x 24 target. The third has its right edge left of its left edge and counts as
  // empty.
  for (const TRect r : {TRect{24, 0, 50, 20}, TRect{-50, -50, 0, 0}, TRect{10, 10, 5, 20}}) Draw9Patch(*target, r, patch);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 24; ++x) ASSERT_EQ(Pixel(*target, x, y), 0xFF808080u);
}

// Margins and rectangles a caller should not give: each ends at once,
// draws only inside the target and reads only the patch.
TEST(NinePatch, HostileMarginsAndRectangles) {
  struct Case {
    const char* name;
    // Not a rectangle here, just four margins in the order left, top, right, bottom.
    TRect margins;
    TRect dest;
  } cases[] = {
      {"negative margins", {-5, -1, -100, -7}, {0, 0, 30, 20}},
      {"margins beyond the picture", {50, 40, 60, 70}, {0, 0, 30, 20}},
      {"one margin beyond", {0, 0, 99, 0}, {2, 3, 28, 17}},
      {"extreme margins", {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}, {0, 0, 30, 20}},
      {"huge destination", {3, 3, 3, 3}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
      {"destination far off", {3, 3, 3, 3}, {INT32_MAX - 5, 0, INT32_MAX, 10}},
  };
  TRef<TDirectBitmap> source = Patterned(10, 8, 1, -1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    T9Patch patch;
    PrepareDirectTarget(patch, source.Get(), c.margins.Left, c.margins.Top, c.margins.Right, c.margins.Bottom);
    TRef<TDirectBitmap> target = Direct(30, 20, 0);
    const auto start = std::chrono::steady_clock::now();
    Draw9Patch(*target, c.dest, patch);
    // The huge destination is more than four thousand million pixels along each side, so the limit
    // holds only if the work follows the visible 30 x 20 part and not the destination.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST(NinePatch, PreparingAndClearing) {
  TRef<TDirectBitmap> source = Patterned(10, 8, 1, 255);
  T9Patch patch;
  // The rectangle picks a 7 x 7 part of the source. The patch keeps its own coordinates, so Bounds
  // ends at 7 and patch pixel (0, 0) is source pixel (2, 1).
  PrepareDirectTargetRect(patch, source.Get(), {2, 1, 9, 8}, 1, 2, 3, 4);
  // Asserted, not just expected, since the bitmap is dereferenced below.
  ASSERT_TRUE(patch.Bitmap);
  EXPECT_EQ(patch.Bounds.Right, 7);
  EXPECT_EQ(patch.Bounds.Bottom, 7);
  EXPECT_EQ(patch.Margins.Bottom, 4);
  EXPECT_EQ(Pixel(*patch.Bitmap, 0, 0), Pixel(*source, 2, 1));

  // The rectangle has no width. The patch was filled just before, so the checks after this show
  // that a refused call leaves it empty and does not keep the old picture.
  EXPECT_THROW(PrepareDirectTargetRect(patch, source.Get(), {4, 4, 4, 9}, 1, 1, 1, 1), EAssertionFailed);
  EXPECT_FALSE(patch.Bitmap);
  EXPECT_EQ(patch.Flags, 0);
  EXPECT_THROW(PrepareDirectTargetRect(patch, source.Get(), {0, 0, 40000, 10}, 1, 1, 1, 1), EBitmapTooLarge);
  // The width of this rectangle is 4294967295, which overflows a signed 32-bit subtraction; it
  // must still be reported as too large.
  EXPECT_THROW(PrepareDirectTargetRect(patch, source.Get(), {INT32_MIN, 0, INT32_MAX, 1}, 1, 1, 1, 1),
               EBitmapTooLarge);
  EXPECT_FALSE(patch.Bitmap);

  PrepareDirectTarget(patch, source.Get(), 1, 1, 1, 1);
  ClearDirectTarget(patch);
  EXPECT_FALSE(patch.Bitmap);
  EXPECT_TRUE(IsEmptyRect(patch.Bounds));
  EXPECT_EQ(patch.Margins.Left, 0);
  // Drawing a cleared patch is allowed and leaves the target as it was.
  TRef<TDirectBitmap> target = Direct(5, 5, 0x11223344u);
  Draw9Patch(*target, {0, 0, 5, 5}, patch);
  EXPECT_EQ(Pixel(*target, 2, 2), 0x11223344u);

  PrepareDirectTarget(patch, source.Get(), 1, 1, 1, 1);
  // The target has 24 bits per pixel; the patch is valid again, so the format alone causes the
  // assertion.
  TRef<TDirectBitmap> wrong = MakeRef<TDirectBitmap>(5, 5, pfR8G8B8);
  EXPECT_THROW(Draw9Patch(*wrong, {0, 0, 5, 5}, patch), EAssertionFailed);
}

TEST(NinePatch, FillRectBlendByAlpha) {
  TRef<TDirectBitmap> b = Direct(6, 4, 0xFF204060u);
  // Only columns and rows 0 and 1 of this rectangle lie on the bitmap. Alpha 0 changes nothing,
  // alpha 255 replaces the pixel, and the values between are blended.
  FillRectBlend(*b, {-3, -3, 2, 2}, 0x00FFFFFFu);
  EXPECT_EQ(Pixel(*b, 0, 0), 0xFF204060u);
  FillRectBlend(*b, {-3, -3, 2, 2}, 0xFF0A0B0Cu);
  EXPECT_EQ(Pixel(*b, 1, 1), 0xFF0A0B0Cu);
  EXPECT_EQ(Pixel(*b, 2, 1), 0xFF204060u);
  FillRectBlend(*b, {4, 2, 90, 90}, 0x80FFFFFFu);
  EXPECT_EQ(Pixel(*b, 5, 3), Over(0xFF204060u, 0x80FFFFFFu));
  EXPECT_EQ(Pixel(*b, 3, 3), 0xFF204060u);
}

// With zero margins the centre cell is the whole picture, stretched with
// corner-aligned bilinear weights.
TEST(NinePatchOracle, StretchMatchesACornerAlignedBilinearModel) {
  struct Case {
    int32_t sw, sh, dw, dh;
  } cases[] = {{17, 13, 90, 41}, {64, 64, 33, 200}, {5, 40, 5, 7}};
  std::vector<TRowBitmap> sources;
  for (const Case& c : cases) {
    sources.emplace_back(c.sw, c.sh, pfA8R8G8B8);
    FillPattern(*sources.back(), static_cast<uint32_t>(c.dw), 255);
  }
  // The jobs take pointers from sources, so they are built in a second loop, after the vector has
  // stopped growing.
  std::vector<TModelJob> jobs;
  for (size_t i = 0; i < sources.size(); ++i) jobs.push_back({sources[i].Get(), cases[i].dw, cases[i].dh});
  if (!HavePython()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const auto expected = RunBilinearModel(jobs);
  // Without this stop the loop below would index past the end of a short result.
  ASSERT_EQ(expected.size(), jobs.size()) << "the numpy model did not run";
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Case& c = cases[i];
    T9Patch patch;
    PrepareDirectTarget(patch, sources[i].Get(), 0, 0, 0, 0);
    TRef<TDirectBitmap> target = Direct(c.dw, c.dh, 0);
    Draw9Patch(*target, {0, 0, c.dw, c.dh}, patch);
    // The model returns four bytes for each pixel, row after row without padding, which is what
    // the index below relies on.
    ASSERT_EQ(expected[i].size(), static_cast<size_t>(c.dw * c.dh * 4));
    int worst = 0;
    for (int32_t y = 0; y < c.dh; ++y)
      for (int32_t x = 0; x < c.dw; ++x)
        for (int ch = 0; ch < 4; ++ch)
          worst = std::max(worst, std::abs(target->Pixels8(y)[4 * x + ch] -
                                           expected[i][(static_cast<size_t>(y) * c.dw + x) * 4 + ch]));
    // Only the largest difference over all channels is judged. A difference of up to 2 is allowed,
    // because the drawing truncates after each of its two mixing steps.
    EXPECT_LE(worst, 2) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
  }
}

// The row cache, the vector mix and the opaque shortcut give exactly the
// per-pixel rule: each byte mixed horizontally, then vertically, each step
// truncating, then composited.
TEST(NinePatch, StretchFollowsThePerPixelRuleExactly) {
  struct Case {
    int32_t sw, sh, dw, dh;
    // The same sizes run with 255 and with -1, so that both the opaque shortcut and the
    // compositing path are compared with the rule.
    int alpha;
  } cases[] = {{13, 9, 50, 37, 255}, {13, 9, 50, 37, -1}, {7, 30, 23, 11, 255}, {40, 3, 9, 61, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dw) + "x" + std::to_string(c.dh));
    TRef<TDirectBitmap> source = Patterned(c.sw, c.sh, 77, c.alpha);
    TRef<TDirectBitmap> under = Patterned(c.dw, c.dh, 78, -1);
    T9Patch patch;
    PrepareDirectTarget(patch, source.Get(), 0, 0, 0, 0);
    TRef<TDirectBitmap> target = Direct(c.dw, c.dh, 0);
    target->CopyFrom(under.Get());
    Draw9Patch(*target, {0, 0, c.dw, c.dh}, patch);
    for (int32_t y = 0; y < c.dh; ++y) {
      // A tap names two source indexes and the weight between them. The vertical one is the same
      // for a whole row, so it is taken outside the inner loop.
      const TResizeTap ty = ResizeTap(y, c.dh, c.sh, 0, c.sh - 1);
      for (int32_t x = 0; x < c.dw; ++x) {
        const TResizeTap tx = ResizeTap(x, c.dw, c.sw, 0, c.sw - 1);
        // The order matters: both rows are mixed across first and the results then mixed down. As
        // each step truncates, mixing down first could give a value one off, and this test allows
        // no difference.
        const uint32_t top = LerpPixel32(Pixel(*source, tx.Index0, ty.Index0), Pixel(*source, tx.Index1, ty.Index0), tx.Weight);
        const uint32_t bottom =
            LerpPixel32(Pixel(*source, tx.Index0, ty.Index1), Pixel(*source, tx.Index1, ty.Index1), tx.Weight);
        const uint32_t want = Over(Pixel(*under, x, y), LerpPixel32(top, bottom, ty.Weight));
        ASSERT_EQ(Pixel(*target, x, y), want) << x << "," << y;
      }
    }
  }
}

}  // namespace in_ovNinePatchUtilsTest
