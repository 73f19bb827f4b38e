// The GPU side of transitions: tiles turning a filter's triangles into
// vertices, the effecter's slide targets and the edge copies that keep a
// moving slide from sampling the cleared border.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/ovException.h"
#include "render/Dev3DEffects2.h"
#include "render/RenderTestUtils.h"
#include "render/ScreenTestUtils.h"

namespace in_Dev3DEffecterTest {

using namespace render_test;

namespace {

struct TEffecterFixture : TScreenFixture {
  TRef<TRenderTargetManager> shared = MakeRef<TRenderTargetManager>(true, false, true);
  TRef<TCustomD3DEffecter> effecter;
  TEffecterFixture(int32_t w, int32_t h) : TScreenFixture(w, h) {
    shared->SetSize(w, h);
    effecter = MakeRef<TCustomD3DEffecter>(screen.Get(), shared.Get());
    effecter->SetRect({0, 0, w, h});
    effecter->SetTargetRect({0, 0, w, h});
  }
  ~TEffecterFixture() {
    effecter.Reset();
    shared.Reset();
  }
};

TEST(D3DEffecterGpu, OneTileMovesMaskVerticesOnTheLeftAndTopEdgesOut) {
  TEffecterFixture f(50, 30);
  ASSERT_TRUE(f.screen->DeviceReady());
  TEffController* c = f.effecter->Controller.Get();
  ASSERT_EQ(c->GetColumnCount(), 1);
  ASSERT_EQ(c->GetRowCount(), 1);
  auto* tile = static_cast<TD3DTriTile*>(c->GetTile(0, 0));
  EXPECT_EQ(tile->TileRect.Right, 50);
  EXPECT_EQ(tile->TileRect.Bottom, 30);
  EXPECT_THROW(c->GetTile(1, 0), EAssertionFailed);

  f.effecter->AcquireTargets(false);
  TRenderTargetTexture* slide = f.effecter->GetSlideTexture(0);
  ASSERT_NE(slide, nullptr);
  tile->BeginDraw(true, true);
  ASSERT_NE(tile->Buffer, nullptr);
  EXPECT_TRUE(tile->Buffer->Variant);
  EXPECT_THROW(tile->BeginDraw(true, false), EAssertionFailed);
  const TMaskVertex v[3] = {{0, 0, 255}, {50, 0, 128.9f}, {10, 30, 0}};
  tile->DrawTriangles(v);
  const std::vector<TVertexParams>& out = tile->Buffer->Vertices;
  struct TCase {
    float x, y;
    uint32_t color;
  } expected[3] = {{-2, -2, 0xFFFFFFFFu}, {50, -2, 0x80FFFFFFu}, {10, 30, 0x00FFFFFFu}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(out[k].X, expected[k].x);
    EXPECT_EQ(out[k].Y, expected[k].y);
    EXPECT_EQ(out[k].Color, expected[k].color);
    // Texture coordinates follow the position, in the slide texture's units.
    EXPECT_FLOAT_EQ(out[k].Tex[0].X, expected[k].x / static_cast<float>(slide->TexWidth));
    EXPECT_FLOAT_EQ(out[k].Tex[0].Y, expected[k].y / static_cast<float>(slide->TexHeight));
  }
  tile->EndDraw();
  EXPECT_EQ(tile->Buffer, nullptr);
  EXPECT_THROW(tile->EndDraw(), EAssertionFailed);
  EXPECT_THROW(f.effecter->GetSlideTexture(2), EAssertionFailed);
  f.effecter->ReleaseTargets();
  EXPECT_EQ(f.effecter->GetSlideTexture(0), nullptr);
}

TEST(D3DEffecterGpu, NoScreenIsAnInternalError) {
  EXPECT_THROW(MakeRef<TCustomD3DEffecter>(nullptr, nullptr), EAssertionFailed);
}

// A pattern that tells every pixel apart, with a marker outside the picture.
uint32_t PatternAt(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (x >= w || y >= h) return 0x11223344u;
  return 0xFF000000u | static_cast<uint32_t>(x & 0xFF) << 16 | static_cast<uint32_t>(y & 0xFF) << 8 |
         static_cast<uint32_t>((x >> 8) | (y >> 8) << 4);
}

// Pictures wider and higher than one 256-pixel block, and one that fills its
// texture exactly (nothing to copy).
TEST(D3DEffecterGpu, RenderItemExtendsTheLastColumnAndRowOutward) {
  struct TCase {
    int32_t w, h;
  } cases[] = {{300, 270}, {50, 30}, {64, 32}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
    TEffecterFixture f(k.w, k.h);
    ASSERT_TRUE(f.screen->DeviceReady());
    f.effecter->AcquireTargets(false);
    TRenderTargetTexture* slide = f.effecter->GetSlideTexture(0);
    const int32_t tw = slide->Width, th = slide->Height;
    std::vector<uint32_t> px(static_cast<size_t>(tw) * th);
    for (int32_t y = 0; y < th; ++y)
      for (int32_t x = 0; x < tw; ++x) px[static_cast<size_t>(y) * tw + x] = PatternAt(x, y, k.w, k.h);
    TEffController* c =
        f.effecter->RenderItem([&] { FillLevel(slide->GetTexture(), 0, tw, th, px); }, true);
    EXPECT_EQ(c, f.effecter->Controller.Get());
    auto got = ReadSurface(slide->GetTexture()->GetSurface(0), tw, th);
    for (int32_t y = 0; y < th; ++y)
      for (int32_t x = 0; x < tw; ++x) {
        uint32_t want = PatternAt(x, y, k.w, k.h);
        if (x <= k.w && y <= k.h && (x == k.w || y == k.h))
          want = PatternAt(std::min(x, k.w - 1), std::min(y, k.h - 1), k.w, k.h);
        ASSERT_EQ(Pixel(got.Get(), x, y), want) << x << "," << y;
      }
    f.effecter->ReleaseTargets();
  }
}

TEST(D3DEffecterGpu, SlidesClearToTransparentBlackAndItemsToTransparentGrey) {
  TEffecterFixture f(40, 20);
  ASSERT_TRUE(f.screen->DeviceReady());
  f.effecter->AcquireTargets(true);
  int drawn = 0;
  f.effecter->RenderSlide([&] { ++drawn; });
  f.effecter->NextSlide();
  f.effecter->RenderSlide([&] { ++drawn; });
  EXPECT_EQ(drawn, 2);
  for (int i = 0; i < 2; ++i) {
    TRenderTargetTexture* t = f.effecter->GetSlideTexture(i);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Pixel(ReadSurface(t->GetTexture()->GetSurface(0), t->Width, t->Height).Get(), 5, 5), 0u);
  }
  f.effecter->ReleaseTargets();
  f.effecter->AcquireTargets(false);
  TRenderTargetTexture* t = f.effecter->GetSlideTexture(0);
  f.effecter->RenderItem([] {}, false);
  EXPECT_EQ(Pixel(ReadSurface(t->GetTexture()->GetSurface(0), t->Width, t->Height).Get(), 5, 5), 0x00808080u);
  f.effecter->ReleaseTargets();
}

// The two slide targets of a custom transition hold the whole slide frame:
// from the shared pool while its targets are large enough, else from a
// pool of the frame's size; each goes back to the pool it came from.
TEST(D3DEffecterGpu, SlideTargetsHoldAFrameLargerThanTheView) {
  TEffecterFixture f(40, 20);  // shared targets of 64 x 32
  ASSERT_TRUE(f.screen->DeviceReady());
  struct TCase {
    TPoint atLeast;
    bool shared;
    int32_t width, height;
  } cases[] = {{{0, 0}, true, 64, 32}, {{64, 32}, true, 64, 32}, {{71, 20}, false, 128, 32},
               {{40, 33}, false, 64, 64}, {{-5, -5}, true, 64, 32}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.atLeast.X << "x" << c.atLeast.Y);
    f.effecter->AcquireTargets(true, c.atLeast);
    for (int i = 0; i < 2; ++i) {
      TRenderTargetTexture* t = f.effecter->GetSlideTexture(i);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->Width, c.width);
      EXPECT_EQ(t->Height, c.height);
    }
    EXPECT_NE(f.effecter->GetSlideTexture(0), f.effecter->GetSlideTexture(1));
    EXPECT_EQ(f.shared->InUse.size(), c.shared ? 2u : 0u);
    f.effecter->ReleaseTargets();
    EXPECT_EQ(f.shared->InUse.size(), 0u);
    if (!c.shared) {
      EXPECT_EQ(f.effecter->FramePool->FreeTargets.size(), 2u);
    }
  }
}

// Textured triangles carry their shade as a vertex grey: the variant
// (flip, swap, page roll) multiplies the slide by it, the plain batch (the
// slide and push movements) leaves the slide's colours alone. The batch is
// plain again once the tile has ended.
TEST(D3DEffecterGpu, TheVariantShadesTheSlideByTheVertexGrey) {
  TEffecterFixture f(16, 8);
  ASSERT_TRUE(f.screen->DeviceReady());
  f.effecter->AcquireTargets(false);
  f.effecter->RenderItem([&] { f.screen->ClearTarget(0xFFC06020u, false); }, false);
  auto* tile = static_cast<TD3DTriTile*>(f.effecter->Controller->GetTile(0, 0));
  const TMaskVertex t1[3] = {{0, 0, 128}, {16, 0, 128}, {0, 8, 128}};
  const TMaskVertex t2[3] = {{16, 8, 128}, {0, 8, 128}, {16, 0, 128}};
  const TFloatPoint p1[3] = {{0, 0}, {16, 0}, {0, 8}}, p2[3] = {{16, 8}, {0, 8}, {16, 0}};
  struct TCase {
    bool variant;
    uint32_t want;
  } cases[] = {{true, 0xFF000000u | (0xC0 * 128 / 255) << 16 | (0x60 * 128 / 255) << 8 | (0x20 * 128 / 255)},
               {false, 0xFFC06020u}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.variant);
    f.screen->ClearTarget(0xFF000000u, false);
    tile->BeginDraw(true, c.variant);
    TVertexBuffer* buffer = tile->Buffer;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->Coloured, c.variant);
    tile->DrawTexturedTriangles(t1, p1);
    tile->DrawTexturedTriangles(t2, p2);
    tile->EndDraw();
    EXPECT_FALSE(buffer->Coloured);
    const uint32_t got = Pixel(f.Read().Get(), 8, 4);
    for (int sh = 0; sh < 24; sh += 8)
      EXPECT_NEAR(double((got >> sh) & 0xFF), double((c.want >> sh) & 0xFF), 1.0) << sh;
  }
  f.effecter->ReleaseTargets();
}

}  // namespace

}  // namespace in_Dev3DEffecterTest
