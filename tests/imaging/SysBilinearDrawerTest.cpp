// The bilinear drawer: the cell methods chosen per source format and
// opacity, the writing rules of each method, sampling at the source's
// edges, and transforms that must never read outside the source.
#include "imaging/SysBilinearDrawer.h"

#include <gtest/gtest.h>

#include "imaging/DrawFixtures.h"

namespace in_SysBilinearDrawerTest {

using namespace testing_draw;

namespace {

using D = TBilinearDrawer;

}  // namespace

// Checks what SetSource leaves behind for a 5 x 4 source: its rectangles and the three cell
// methods. The border method depends on the format alone, while the two inner ones also depend on
// opacity. At full opacity a 24-bit source is copied in both, but a 32-bit one only in DrawCell3,
// since DrawCell2 still has to blend by each pixel's alpha. Opacity 400 must choose the same
// methods as 255.
TEST(BilinearDrawer, CellMethodsFollowFormatAndOpacity) {
  struct Case {
    TPixelFormat* format;
    int32_t opacity;
    bool core;
    TDrawCellProc cell1, cell2, cell3;
  } cases[] = {
      {pfR8G8B8, 255, true, D::BorderCell24, D::InnerCopyCell24, D::InnerCopyCell24},
      {pfR8G8B8, 400, true, D::BorderCell24, D::InnerCopyCell24, D::InnerCopyCell24},
      {pfR8G8B8, 254, false, D::BorderCell24, D::InnerBlendCell24, D::InnerBlendCell24},
      {pfR8G8B8, 0, false, D::BorderCell24, D::InnerBlendCell24, D::InnerBlendCell24},
      {pfA8R8G8B8, 255, false, D::BorderCell32, D::InnerBlendCell32, D::InnerCopyCell32},
      {pfA8R8G8B8, 100, false, D::BorderCell32, D::InnerBlendCell32, D::InnerBlendCell32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opacity);
    TRowBitmap source(5, 4, c.format);
    TRef<TBilinearDrawer> d = MakeRef<TBilinearDrawer>();
    // Opacity is set before SetSource because the expectations below read the chosen methods
    // straight after that call.
    d->Opacity = c.opacity;
    ASSERT_TRUE(d->SetSource(source.Get(), false));
    EXPECT_EQ(d->SourceRect.Right, 5);
    EXPECT_EQ(d->SourceRect.Bottom, 4);
    // The inner rectangle is one short of the source each way, 4 x 3 for 5 x 4, because a bilinear
    // sample also reads the neighbour to the right and the one below.
    EXPECT_EQ(d->InnerRect.Right, 4);
    EXPECT_EQ(d->InnerRect.Bottom, 3);
    // Of these cases, only a 24-bit source at full opacity has a non-empty core.
    EXPECT_EQ(!IsEmptyRect(d->CoreRect), c.core);
    EXPECT_EQ(d->DrawCell1, c.cell1);
    EXPECT_EQ(d->DrawCell2, c.cell2);
    EXPECT_EQ(d->DrawCell3, c.cell3);
  }
}

// One pixel written by one method: a 2 x 2 source of one colour (so every
// sample is that colour) over a one-pixel target.
TEST(BilinearDrawer, WritingRulesOfEachMethod) {
  // The rounding pairs differ only when the colour goes down. With opacity 128 the step from 255
  // to 0 is -255 x 128 / 256 = -127.5: truncating gives 255 - 127 = 128, flooring gives 255 - 128
  // = 127. Going up from 0, both give 127. Half opacity on half alpha multiplies first: 128 x 128
  // / 256 = 64, then 255 x 64 / 256 = 63.
  struct Case {
    const char* name;
    TDrawCellProc method;
    TPixelFormat* format;
    int32_t opacity;
    int alpha;  // of the source
    int d, s, expected;
  } cases[] = {
      {"border 24 half, up: truncates", D::BorderCell24, pfR8G8B8, 128, 255, 0, 255, 127},
      {"inner blend 24 half, up: floors", D::InnerBlendCell24, pfR8G8B8, 128, 255, 0, 255, 127},
      {"border 24 half, down: truncates", D::BorderCell24, pfR8G8B8, 128, 255, 255, 0, 128},
      {"inner blend 24 half, down: floors", D::InnerBlendCell24, pfR8G8B8, 128, 255, 255, 0, 127},
      {"border 24 full", D::BorderCell24, pfR8G8B8, 255, 255, 9, 200, 200},
      {"border 24 none", D::BorderCell24, pfR8G8B8, 0, 255, 9, 200, 9},
      {"border 24 negative", D::BorderCell24, pfR8G8B8, -40, 255, 9, 200, 9},
      {"inner blend 24 negative writes nothing", D::InnerBlendCell24, pfR8G8B8, -256, 255, 9, 200, 9},
      {"inner copy 24", D::InnerCopyCell24, pfR8G8B8, 255, 255, 9, 200, 200},
      {"border 32 opaque", D::BorderCell32, pfA8R8G8B8, 255, 255, 9, 200, 200},
      {"border 32 half alpha", D::BorderCell32, pfA8R8G8B8, 255, 128, 0, 255, 127},
      {"border 32 transparent sample skipped", D::BorderCell32, pfA8R8G8B8, 255, 0, 9, 200, 9},
      {"border 32 half opacity", D::BorderCell32, pfA8R8G8B8, 128, 255, 0, 255, 127},
      {"border 32 half opacity half alpha", D::BorderCell32, pfA8R8G8B8, 128, 128, 0, 255, 63},
      {"inner blend 32 opaque", D::InnerBlendCell32, pfA8R8G8B8, 255, 255, 9, 200, 200},
      {"inner blend 32 half alpha", D::InnerBlendCell32, pfA8R8G8B8, 255, 128, 0, 255, 127},
      {"inner blend 32 zero alpha leaves", D::InnerBlendCell32, pfA8R8G8B8, 255, 0, 9, 200, 9},
      {"inner blend 32 opacity above full", D::InnerBlendCell32, pfA8R8G8B8, 300, 255, 9, 200, 200},
      {"inner blend 32 negative writes nothing", D::InnerBlendCell32, pfA8R8G8B8, -300, 255, 9, 200, 9},
      {"inner copy 32 ignores alpha", D::InnerCopyCell32, pfA8R8G8B8, 255, 0, 9, 200, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRowBitmap source(2, 2, c.format);
    // Multiplying by 0x010101 repeats the value in all three colour bytes, so 200 becomes 0xC8C8C8
    // and one expected number serves every channel.
    const uint32_t colour = static_cast<uint32_t>(c.alpha) << 24 | static_cast<uint32_t>(c.s) * 0x010101u;
    FillSysBitmapRect(*source, {0, 0, 2, 2}, colour);
    // Alpha is byte 3 of each 32-bit pixel and is written directly, so the sample has exactly
    // c.alpha whatever the fill stored there.
    if (c.format == pfA8R8G8B8)
      for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x) source->ScanLine(y)[4 * x + 3] = static_cast<uint8_t>(c.alpha);
    TRowBitmap target(1, 1, pfR8G8B8);
    FillSysBitmapRect(*target, {0, 0, 1, 1}, 0xFF000000u | static_cast<uint32_t>(c.d) * 0x010101u);
    TRef<TBilinearDrawer> d = MakeRef<TBilinearDrawer>();
    d->SetSource(source.Get(), false);
    d->Opacity = c.opacity;
    d->Prepare({0, 0, 2, 2}, {0, 0}, {1, 0}, {0, 1});
    // The position appears twice, as floats and in 16.16 fixed point: 0.25 x 65536 = 16384 and 0.5
    // x 65536 = 32768. Keep the two in step when changing either.
    const TMarker marker{{0, 0, 1, 1}, {0.25f, 0.5f}, {16384, 32768}, 2};
    // The method is called directly instead of through Draw, so a case can pair it with values
    // that SetSource would not choose it for, such as the 32-bit copy with alpha 0.
    c.method(*d, marker, *target);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(At(*target, 0, 0, ch), c.expected) << ch;
  }
}

// Samples between pixels mix them; half a pixel beyond the first column
// repeats it, as beyond the last one.
TEST(BilinearDrawer, SamplesMixNeighboursAndRepeatTheEdges) {
  TRowBitmap source(2, 1, pfR8G8B8);
  FillSysBitmapRect(*source, {0, 0, 1, 1}, 0xFF000000);
  FillSysBitmapRect(*source, {1, 0, 2, 1}, 0xFFFFFFFF);
  TRowBitmap target(1, 1, pfR8G8B8);
  TRef<TBilinearDrawer> d = MakeRef<TBilinearDrawer>();
  d->SetSource(source.Get(), false);
  d->Prepare({0, 0, 1, 1}, {0, 0}, {1, 0}, {0, 1});
  struct Case {
    int32_t x;
    // x is in 16.16 fixed point, so 16384 is a quarter of the way from black to white: 255 / 4 =
    // 63.75, truncated to 63. -16384 and 81920 lie a quarter pixel outside and repeat the edge.
    // -40000 is about 0.61 pixel outside, past the half-pixel limit, and -1 marks that nothing may
    // be written.
    int expected;
  } cases[] = {{0, 0}, {16384, 63}, {32768, 127}, {65536, 255}, {-16384, 0}, {65536 + 16384, 255}, {-40000, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    // The target is reset to 1 for each case, a value no sample here produces, so an untouched
    // pixel can be told from sampled black.
    FillSysBitmapRect(*target, {0, 0, 1, 1}, 0xFF010101);
    const TMarker marker{{0, 0, 1, 1}, {0, 0}, {c.x, 0}, 1};
    D::BorderCell24(*d, marker, *target);
    EXPECT_EQ(At(*target, 0, 0, 1), c.expected < 0 ? 1 : c.expected);
  }
}

// Every source row is its own allocation, so a read one pixel before or
// after a row, or a row outside, is reported by AddressSanitizer. The
// transforms put sample positions on and just past the last pixels.
TEST(BilinearDrawer, NoTransformReadsOutsideTheSource) {
  // Besides the identity, the steps cover strong enlargement and reduction, a near quarter turn, a
  // half turn, a 45 degree turn and a mirrored turn, with origins inside and outside the target.
  struct Case {
    TFloatPoint o, u, v;
  } cases[] = {
      {{0, 0}, {1, 0}, {0, 1}},
      {{-0.49f, -0.51f}, {37.3f, 0}, {0, 41.9f}},
      {{3.3f, 1.1f}, {0.013f, 0}, {0, 0.017f}},
      {{60, -5}, {0.0001f, 1.5f}, {-1.5f, 0.0001f}},
      {{127.9f, 127.9f}, {-12.7f, 0}, {0, -12.7f}},
      {{0.5f, 0.5f}, {9.999f, 0.001f}, {-0.001f, 9.999f}},
      {{-300, -300}, {64, 64}, {-64, 64}},
      {{64, 0}, {-1, 1}, {1, 1}},
  };
  // Sources one pixel wide or high leave no room for an inner rectangle, so every sample there is
  // at an edge.
  const TSize sizes[] = {{1, 1}, {1, 10}, {10, 1}, {2, 2}, {13, 7}};
  for (TPixelFormat* format : {pfR8G8B8, pfA8R8G8B8}) {
    for (const TSize size : sizes) {
      TRowBitmap source(size.Width, size.Height, format);
      FillPattern(*source, 5, -1);
      for (const Case& c : cases) {
        // With both formats, 255 and 128 reach the copying and the blending inner methods.
        for (int32_t opacity : {255, 128}) {
          TRowBitmap target(128, 128, pfR8G8B8);
          TRef<TBilinearDrawer> d = MakeRef<TBilinearDrawer>();
          d->Opacity = opacity;
          d->SetSource(source.Get(), false);
          d->Prepare({0, 0, 128, 128}, c.o, c.u, c.v);
          // Nothing is compared after drawing: a failure shows only as a sanitizer report or a
          // crash, so this test needs an AddressSanitizer build to be useful.
          d->Draw(*target);
        }
      }
    }
  }
}

}  // namespace in_SysBilinearDrawerTest
