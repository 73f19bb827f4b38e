/*
 * Checks pixel routines on 24-bit and 32-bit bitmaps: halved mip levels, turns, alpha and grey
 * changes, tiling and blending. The tests build small bitmaps with Make, fill them with known or
 * seeded random pixels, run a routine and compare the result with worked values or with a slower
 * direct calculation. Where a routine has a separate target, the caller creates it in the right
 * size and format beforehand. Progress and stopping go through OnProgress, set on the source of a
 * mip level or on the bitmap being changed.
 */
#include "imaging/SysBitmapUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace in_SysBitmapUtilsTest {

namespace {

// Several tests count on a new bitmap being all zero, for example when they expect alpha 0 outside
// the changed area.
TRef<TSysDirectWrapper> Make(int32_t w, int32_t h, TPixelFormat* format) { return CreateSysDirectBitmap(w, h, format); }

// Every byte of the bitmap, row by row.
std::vector<uint8_t> Bytes(TSysBitmap& b) {
  // Takes RowBytes from each row instead of following the distance between rows, so padding stays
  // out and two bitmaps of equal size and content give equal vectors.
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + b.RowBytes());
  return out;
}

// The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same pixels on every
// platform and a failure can be repeated.
void FillRandom(TSysBitmap& b, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t i = 0; i < b.RowBytes(); ++i) b.ScanLine(y)[i] = static_cast<uint8_t>(rng());
}

// The mip filter written directly from its definition.
uint8_t MipReference(TSysBitmap& s, int32_t x, int32_t y, int k) {
  const int bpp = s.BytesPerPixel();
  int sum = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      // Neighbours outside the source repeat the nearest edge pixel. In a source one pixel wide,
      // all three columns are column 0.
      const int sy = std::clamp(2 * y + dy, 0, s.Height() - 1), sx = std::clamp(2 * x + dx, 0, s.Width() - 1);
      sum += (dy == 0 ? 2 : 1) * (dx == 0 ? 2 : 1) * s.ScanLine(sy)[sx * bpp + k];
    }
  return static_cast<uint8_t>(sum / 16);
}

TEST(SysBitmapUtils, MipOfTwoByTwoWeighsCorners9331) {
  auto s = Make(2, 2, pfR8G8B8), t = Make(1, 1, pfR8G8B8);
  const uint8_t values[4] = {16, 32, 48, 64};  // TL, TR, BL, BR
  // The top-left pixel is the centre and also stands in for the missing neighbours above and to
  // the left, so it weighs 4 + 2 + 2 + 1 = 9. The other two edge pixels get 2 + 1 = 3 each, and
  // the far corner gets 1.
  for (int i = 0; i < 4; ++i) std::fill_n(s->ScanLine(i / 2) + (i % 2) * 3, 3, values[i]);
  BuildMipLevel24(*s, *t);
  // (9 x 16 + 3 x 32 + 3 x 48 + 64) / 16 = 28.
  EXPECT_EQ(Bytes(*t), std::vector<uint8_t>(3, 28));
}

TEST(SysBitmapUtils, MipLevelsMatchTheFilterAtEverySize) {
  struct Case {
    int W, H;
  } sizes[] = {{1, 1}, {3, 1}, {1, 3}, {2, 2}, {5, 4}, {4, 5}, {7, 7}, {33, 17}};
  for (TPixelFormat* format : {pfR8G8B8, pfA8R8G8B8}) {
    for (const Case& c : sizes) {
      SCOPED_TRACE(testing::Message() << c.W << " x " << c.H << " " << format->BytesPerPixel);
      // Target sides round up, so 5 x 4 gives 3 x 2 and a side of 1 stays 1.
      auto s = Make(c.W, c.H, format), t = Make((c.W + 1) / 2, (c.H + 1) / 2, format);
      FillRandom(*s, static_cast<uint32_t>(c.W * 100 + c.H));
      // A marker that every written pixel replaces.
      for (int32_t y = 0; y < t->Height(); ++y) std::fill_n(t->ScanLine(y), t->RowBytes(), 0xA5);
      std::vector<float> reports;
      // Progress is reported through the source bitmap, not the target.
      s->OnProgress = [&](float p) {
        reports.push_back(p);
        return true;
      };
      if (format == pfR8G8B8)
        BuildMipLevel24(*s, *t);
      else
        BuildMipLevel32(*s, *t);
      // Counts wrong bytes and reports one number, instead of a failure line for each byte.
      int wrong = 0;
      for (int32_t y = 0; y < t->Height(); ++y)
        for (int32_t x = 0; x < t->Width(); ++x)
          for (int k = 0; k < format->BytesPerPixel; ++k)
            if (t->ScanLine(y)[x * format->BytesPerPixel + k] != MipReference(*s, x, y, k)) ++wrong;
      EXPECT_EQ(wrong, 0);
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.back(), 1.0f);
      EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
      // At least one report for each target row, and the closing 1.0.
      EXPECT_GE(reports.size(), static_cast<size_t>(t->Height()) + 1);
    }
  }
  auto s = Make(2, 2, pfR8G8B8), t = Make(1, 1, pfA8R8G8B8);
  EXPECT_THROW(BuildMipLevel24(*s, *t), EAssertionFailed);
}

// A straight-alpha source filtered on premultiplied pixels band by band
// gives, byte for byte, the level of its whole premultiplied copy: heights
// within one band, across band edges (odd and even) and at many bands.
TEST(SysBitmapUtils, ConvertedMipLevelEqualsTheLevelOfTheWholeCopy) {
  // A target row y reads source rows 2y - 1 to 2y + 1. At a height of 66, target row 32 needs rows
  // 63, 64 and 65, so a conversion in pieces that breaks there has to keep a row from the piece
  // before.
  struct Case {
    int W, H;
  } sizes[] = {{1, 1}, {3, 2}, {5, 63}, {4, 64}, {7, 65}, {2, 66}, {9, 130}, {3, 257}};
  for (const Case& c : sizes) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
    auto s = Make(c.W, c.H, pfA8R8G8B8);
    FillRandom(*s, static_cast<uint32_t>(c.W * 1000 + c.H));
    auto whole = Make(c.W, c.H, pfA8r8g8b8);
    // Converts straight alpha to premultiplied for the whole picture first. Filtering before
    // multiplying would round differently, so the order matters for an exact match.
    whole->CopyFrom(s.Get());
    auto want = Make((c.W + 1) / 2, (c.H + 1) / 2, pfA8r8g8b8);
    BuildMipLevel32(*whole, *want);
    auto got = Make(want->Width(), want->Height(), pfA8r8g8b8);
    BuildMipLevel32Converted(*s, *got);
    EXPECT_EQ(Bytes(*got), Bytes(*want));
  }
}

TEST(SysBitmapUtils, StoppedRoutinesLeaveTheRestUntouched) {
  auto s = Make(16, 16, pfR8G8B8), t = Make(8, 8, pfR8G8B8);
  FillRandom(*s, 7);
  for (int32_t y = 0; y < 8; ++y) std::fill_n(t->ScanLine(y), t->RowBytes(), 0xA5);
  int calls = 0;
  s->OnProgress = [&](float p) {
    EXPECT_LT(p, 1.0f);  // no final report after a stop
    // Answers true once and then false. The total of 2 proves that nothing is reported once the
    // callback has refused, unlike CopyRect, which still sends a closing 1.0.
    return ++calls < 2;
  };
  BuildMipLevel24(*s, *t);
  EXPECT_EQ(calls, 2);
  // Byte 21 is the first byte of the last pixel (7 * 3) in the last row.
  EXPECT_EQ(t->ScanLine(7)[21], 0xA5);  // the last rows were never reached

  auto b = Make(2, 4, pfA8R8G8B8);
  // With 4 rows, the reports 0 and 0.25 let rows 0 and 1 through, and 0.5 stops the work ahead of
  // row 2.
  b->OnProgress = [](float p) { return p < 0.5f; };
  SetBitmapAlpha(*b, TRect{0, 0, 2, 4}, 9);
  EXPECT_EQ(b->Rows32(1)[0].A, 9);
  EXPECT_EQ(b->Rows32(2)[0].A, 0);
}

TEST(SysBitmapUtils, Turns) {
  for (TPixelFormat* format : {pfR8G8B8, pfA8R8G8B8}) {
    SCOPED_TRACE(format->BytesPerPixel);
    const int bpp = format->BytesPerPixel;
    // 3 x 2, pixel (x, y) holds 10y + x in every byte:
    //   0  1  2
    //  10 11 12
    auto s = Make(3, 2, format);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) std::fill_n(s->ScanLine(y) + x * bpp, bpp, static_cast<uint8_t>(10 * y + x));
    auto at = [&](TSysBitmap& b, int x, int y) { return b.ScanLine(y)[x * bpp]; };

    // The targets have width and height swapped. Clockwise, target (x, y) takes source (y, 1 - x),
    // so (0, 0) gets 10; counter-clockwise it takes source (2 - y, x), so (0, 0) gets 2.
    auto cw = Make(2, 3, format), ccw = Make(2, 3, format);
    if (bpp == 3) {
      RotateClockwise24(*s, *cw);
      RotateCounterClockwise24(*s, *ccw);
    } else {
      RotateClockwise32(*s, *cw);
      RotateCounterClockwise32(*s, *ccw);
    }
    // Clockwise: 10 0 / 11 1 / 12 2. Counter-clockwise: 2 12 / 1 11 / 0 10.
    const int wantCw[3][2] = {{10, 0}, {11, 1}, {12, 2}}, wantCcw[3][2] = {{2, 12}, {1, 11}, {0, 10}};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 2; ++x) {
        EXPECT_EQ(at(*cw, x, y), wantCw[y][x]);
        EXPECT_EQ(at(*ccw, x, y), wantCcw[y][x]);
      }
    // The half turn works in place and overwrites s, so it has to come after both quarter turns
    // have read it.
    if (bpp == 3)
      Rotate180Bitmap24(*s);
    else
      Rotate180Bitmap32(*s);
    const int want180[2][3] = {{12, 11, 10}, {2, 1, 0}};
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(at(*s, x, y), want180[y][x]);
    auto wrong = Make(3, 2, format);
    // A 3 x 2 target has the shape of the source, not of its quarter turn, and is refused.
    EXPECT_THROW(bpp == 3 ? RotateClockwise24(*s, *wrong) : RotateClockwise32(*s, *wrong), EAssertionFailed);
  }
  // Odd sizes: the centre stays, everything else goes to its mirror.
  auto sq = Make(3, 3, pfA8R8G8B8);
  FillRandom(*sq, 3);
  const std::vector<uint8_t> before = Bytes(*sq);
  Rotate180Bitmap32(*sq);
  // Pixel (x, y) must come from (2 - x, 2 - y). The index counts 4 bytes per pixel, and + 2 picks
  // red.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(sq->Rows32(y)[x].R, before[static_cast<size_t>(((2 - y) * 3 + (2 - x)) * 4 + 2)]);
  EXPECT_THROW(Rotate180Bitmap24(*sq), EAssertionFailed);
}

TEST(SysBitmapUtils, OpaqueTest) {
  // No bitmap counts as not opaque. A format without alpha is opaque whatever its bytes, while
  // with alpha one pixel at 254 is enough to say no.
  EXPECT_FALSE(IsBitmapOpaque(nullptr));
  auto rgb = Make(2, 2, pfR8G8B8);
  EXPECT_TRUE(IsBitmapOpaque(rgb.Get()));
  auto argb = Make(2, 2, pfA8R8G8B8);
  SetBitmapAlpha(*argb, TRect{0, 0, 2, 2}, 255);
  EXPECT_TRUE(IsBitmapOpaque(argb.Get()));
  argb->Rows32(1)[1].A = 254;
  EXPECT_FALSE(IsBitmapOpaque(argb.Get()));
}

TEST(SysBitmapUtils, AlphaFromBrightness) {
  struct Case {
    // Values are in the order blue, green, red, alpha. In each pair the new alpha equals the
    // largest of the three colours, such as 120 from {100, 110, 120}, and the old alpha plays no
    // part: black loses its 9.
    TFColorA In, Out;
  } cases[] = {
      {{0, 0, 0, 9}, {255, 255, 255, 0}},          // black: white, transparent
      {{0, 0, 255, 0}, {0, 0, 255, 255}},          // pure red stays
      {{128, 128, 128, 0}, {255, 255, 255, 128}},  // grey: white at its level
      {{0, 128, 255, 0}, {0, 128, 255, 255}},      // fully saturated: unchanged
      {{100, 110, 120, 0}, {231, 233, 234, 120}},  // weakly saturated: near white
  };
  auto b = Make(std::size(cases), 1, pfA8R8G8B8);
  for (size_t i = 0; i < std::size(cases); ++i) b->Rows32(0)[i] = cases[i].In;
  AlphaFromBrightness(*b);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const TFColorA p = b->Rows32(0)[i], w = cases[i].Out;
    // Compared as int, because uint8_t values would print as characters when the test fails.
    EXPECT_EQ(std::vector<int>({p.B, p.G, p.R, p.A}), std::vector<int>({w.B, w.G, w.R, w.A}));
  }
  auto other = Make(1, 1, pfX8B8G8R8);
  EXPECT_THROW(AlphaFromBrightness(*other), EAssertionFailed);
}

TEST(SysBitmapUtils, SetAlphaGreyAndDisabled) {
  auto b = Make(3, 3, pfA8R8G8B8);
  // Clipping leaves columns 0 and 1 of rows 1 and 2.
  SetBitmapAlpha(*b, TRect{-5, 1, 2, 9}, 77);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b->Rows32(y)[x].A, (y >= 1 && x < 2) ? 77 : 0) << x << "," << y;
  SetBitmapAlpha(*b, TRect{2, 2, 2, 3}, 1);  // empty: nothing
  EXPECT_EQ(b->Rows32(2)[2].A, 0);
  EXPECT_THROW(SetBitmapAlpha(*Make(1, 1, pfR8G8B8), TRect{0, 0, 1, 1}, 0), EAssertionFailed);

  // The mean of 10, 20 and 60 is 30. Greying keeps alpha, while DisabledBitmap also cuts it to a
  // quarter: 255 / 4 = 63.
  b->Rows32(0)[0] = {10, 20, 60, 255};
  GrayBitmap(b.Get());
  EXPECT_EQ(b->Rows32(0)[0].B, 30);
  EXPECT_EQ(b->Rows32(0)[0].R, 30);
  EXPECT_EQ(b->Rows32(0)[0].A, 255);
  b->Rows32(0)[0] = {1, 2, 4, 255};
  DisabledBitmap(b.Get());
  EXPECT_EQ(b->Rows32(0)[0].G, 2);
  EXPECT_EQ(b->Rows32(0)[0].A, 63);
  // Other widths and none: nothing.
  auto rgb = Make(1, 1, pfR8G8B8);
  rgb->ScanLine(0)[0] = 90;
  // A bitmap of another pixel width is left alone without an error, unlike in SetBitmapAlpha,
  // which throws for it.
  GrayBitmap(rgb.Get());
  DisabledBitmap(nullptr);
  EXPECT_EQ(rgb->ScanLine(0)[0], 90);
}

TEST(SysBitmapUtils, TilesAreAnchoredAtTheTargetCorner) {
  // A 6 x 3 pattern whose inner 4 x 2 rectangle (1, 1, 5, 3) is the tile;
  // each pixel's blue is 10 x row + column.
  auto pattern = Make(6, 3, pfA8R8G8B8);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) pattern->Rows32(y)[x] = {static_cast<uint8_t>(10 * y + x), 0, 0, 255};
  auto target = Make(12, 4, pfA8R8G8B8);
  // The clip cuts off the first 5 columns and the first row.
  TilePatternRect(*target, *pattern, TRect{0, 0, 12, 4}, TRect{1, 1, 5, 3}, TRect{5, 1, 100, 100});
  auto blue = [&](int x, int y) { return static_cast<int>(target->Rows32(y)[x].B); };
  // The smallest blue inside the tile is 11, so a 0 here means that the pixel was not drawn.
  EXPECT_EQ(blue(4, 1), 0);  // clipped
  EXPECT_EQ(blue(5, 0), 0);
  // Column 5 is tile column 1 (pattern column 2); row 1 is tile row 1.
  EXPECT_EQ(blue(5, 1), 22);
  EXPECT_EQ(blue(6, 1), 23);
  EXPECT_EQ(blue(7, 1), 24);
  EXPECT_EQ(blue(8, 1), 21);
  EXPECT_EQ(blue(5, 2), 12);
  EXPECT_EQ(blue(11, 3), 24);
  // An empty pattern rectangle draws nothing.
  auto clean = Make(4, 4, pfA8R8G8B8);
  TilePatternRect(*clean, *pattern, TRect{0, 0, 4, 4}, TRect{1, 1, 1, 3}, TRect{0, 0, 4, 4});
  EXPECT_EQ(Bytes(*clean), std::vector<uint8_t>(64, 0));
}

TEST(SysBitmapUtils, BlendIsSourceOverOfStraightAlpha) {
  auto dest = Make(3, 1, pfA8R8G8B8), src = Make(3, 1, pfA8R8G8B8);
  src->Rows32(0)[0] = {200, 100, 50, 128};
  src->Rows32(0)[1] = {255, 255, 255, 128};
  src->Rows32(0)[2] = {1, 2, 3, 0};
  dest->Rows32(0)[0] = {9, 9, 9, 0};
  dest->Rows32(0)[1] = {0, 0, 0, 255};
  dest->Rows32(0)[2] = {7, 8, 9, 100};
  // Arguments are the target with its x and y, the width and height, then the source with its x
  // and y. The result tells whether anything was left to draw after clipping.
  ASSERT_TRUE(BlendBitmapRows(*dest, 0, 0, 3, 1, *src, 0, 0));
  auto px = [&](int x) {
    const TFColorA p = dest->Rows32(0)[x];
    return std::vector<int>({p.B, p.G, p.R, p.A});
  };
  EXPECT_EQ(px(0), std::vector<int>({200, 100, 50, 128}));  // over alpha 0: copied
  EXPECT_EQ(px(1), std::vector<int>({128, 128, 128, 255}));
  EXPECT_EQ(px(2), std::vector<int>({7, 8, 9, 100}));  // alpha 0 source: unchanged

  // Against exact source-over for all kinds of pairs. The table's truncated
  // destination weight costs precision where the result is nearly
  // transparent, so colours are compared where it is at least half opaque.
  auto d = Make(64, 64, pfA8R8G8B8), s = Make(64, 64, pfA8R8G8B8);
  FillRandom(*d, 1);
  FillRandom(*s, 2);
  // The blend overwrites d, so the old target pixels are kept here for the exact calculation.
  const std::vector<uint8_t> before = Bytes(*d);
  ASSERT_TRUE(BlendBitmapRows(*d, 0, 0, 64, 64, *s, 0, 0));
  int worst = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const TFColorA sp = s->Rows32(y)[x], dp = d->Rows32(y)[x];
      const uint8_t* old = &before[static_cast<size_t>((y * 64 + x) * 4)];
      const double sa = sp.A / 255.0, da = old[3] / 255.0, a = sa + da * (1 - sa);
      // With both alphas at 0 there is no colour to compare, and the division by a below would be
      // 0 / 0.
      if (a == 0) continue;
      EXPECT_NEAR(dp.A, a * 255, 1.0);
      if (a < 0.5) continue;
      const uint8_t sc[3] = {sp.B, sp.G, sp.R}, dc[3] = {dp.B, dp.G, dp.R};
      for (int k = 0; k < 3; ++k) {
        const double exact = (sc[k] * sa + old[k] * da * (1 - sa)) / a;
        // Rounds each difference up, so the limit of 3 below means that no compared colour is more
        // than three levels off.
        worst = std::max(worst, static_cast<int>(std::ceil(std::abs(dc[k] - exact))));
      }
    }
  EXPECT_LE(worst, 3);

  // Clipping against both bitmaps.
  auto small = Make(2, 2, pfA8R8G8B8);
  EXPECT_FALSE(BlendBitmapRows(*small, 2, 0, 1, 1, *src, 0, 0));
  EXPECT_FALSE(BlendBitmapRows(*small, 0, 0, 1, 1, *src, 3, 0));
  // Starting at x = -1 drops the first source column, so source pixel 1 lands in column 0. Of the
  // five rows asked for, one remains.
  ASSERT_TRUE(BlendBitmapRows(*small, -1, 1, 5, 5, *src, 0, 0));
  EXPECT_EQ(small->Rows32(1)[0].B, 255);  // source pixel 1 at (0, 1)
  EXPECT_EQ(small->Rows32(0)[0].A, 0);
  EXPECT_THROW(BlendBitmapRows(*small, 0, 0, 1, 1, *Make(1, 1, pfR8G8B8), 0, 0), EAssertionFailed);
}

}  // namespace

}  // namespace in_SysBitmapUtilsTest
