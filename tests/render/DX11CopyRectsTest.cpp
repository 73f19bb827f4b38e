// The renderer's rectangle copies between texture levels, which the
// transitions use to extend a slide picture's last column and row.
#include <gtest/gtest.h>

#include "render/DX11Wrapper.h"
#include "render/RenderTestUtils.h"

namespace in_DX11CopyRectsTest {

using namespace render_test;

namespace {

TEST(DX11CopyRectsGpu, CopiesRectanglesWithinAndBetweenTextures) {
  TOffscreen o(8, 8);
  ASSERT_TRUE(o.dx->Initialized);
  TRef<T3DTexture> a = o.renderer->CreateTexture(tfTarget, {4, 4}, {4, 4}, false);
  TRef<T3DTexture> b = o.renderer->CreateTexture(tfTarget, {4, 4}, {4, 4}, false);
  std::vector<uint32_t> px(16);
  for (uint32_t i = 0; i < 16; ++i) px[i] = 0xFF000000u | i;
  FillLevel(a.Get(), 0, 4, 4, px);
  T3DSurface* sa = a->GetSurface(0);
  T3DSurface* sb = b->GetSurface(0);
  // The last column outward within the same texture (column 2 -> 3), and a
  // block into the other texture.
  ASSERT_TRUE(o.renderer->CopyRects(sa, sa, {{2, 0, 3, 4}}, {{3, 0, 4, 4}}, 1));
  ASSERT_TRUE(o.renderer->CopyRects(sa, sb, {{0, 0, 2, 2}, {0, 3, 4, 4}}, {{2, 2, 0, 0}, {0, 0, 0, 0}}, 2));
  auto pa = ReadSurface(sa, 4, 4);
  auto pb = ReadSurface(sb, 4, 4);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(Pixel(pa.Get(), 3, y), 0xFF000000u | uint32_t(y * 4 + 2)) << y;
  EXPECT_EQ(Pixel(pb.Get(), 2, 2), 0xFF000000u);
  EXPECT_EQ(Pixel(pb.Get(), 3, 3), 0xFF000005u);
  EXPECT_EQ(Pixel(pb.Get(), 1, 0), 0xFF00000Du);
  EXPECT_EQ(Pixel(pb.Get(), 1, 1), 0u);
  // Bad requests: short lists, no texture surface.
  EXPECT_FALSE(o.renderer->CopyRects(sa, sb, {}, {}, 1));
  EXPECT_FALSE(o.renderer->CopyRects(nullptr, sb, {{0, 0, 1, 1}}, {{0, 0, 1, 1}}, 1));
  // A rectangle reaching outside copies nothing and harms nothing.
  EXPECT_TRUE(o.renderer->CopyRects(sa, sb, {{2, 2, 9, 9}}, {{0, 0, 0, 0}}, 1));
  EXPECT_EQ(Pixel(ReadSurface(sb, 4, 4).Get(), 0, 0), 0xFF00000Cu);
}

}  // namespace

}  // namespace in_DX11CopyRectsTest
