// Antialiased boxes: hard edges in four corner colours, a one-pixel fringe on
// the chosen sides (flat and in perspective) against the analytic cover, and
// the white texture made again after the device objects are released.
#include "render/Dev3DBoxExt2.h"

#include <gtest/gtest.h>

#include "render/RenderTestUtils.h"
#include "render/ScreenTestUtils.h"

namespace in_Dev3DBoxExt2Test {

using namespace render_test;

namespace {

// Pixels are read as 0xAARRGGBB, so 0xFFC08040 gives 0xC0.
uint32_t Red(uint32_t px) { return (px >> 16) & 0xFF; }

TEST(Dev3DBoxGpu, HardEdgesInTheCornerColours) {
  TScreenFixture f(32, 32);
  T3DScreen* s = f.screen.Get();
  auto box = MakeRef<TBoxAntialiaser>(s);
  // The texture must exist as soon as the box is constructed, before anything is drawn.
  ASSERT_TRUE(box->Texture->EngineTexture);
  s->BeginScene();
  s->ClearTarget(0xFF000000u, false);
  const T3DPoint camera{16, 16, -32};
  // The box spans 4 to 24 on both axes at z = 0, so pixels 4 to 23 are filled. With no edge flags
  // there is no fringe, and pixels 3 and 24 must keep the exact background colour.
  box->Draw({4, 4, 0}, camera, {20, 0, 0}, {0, 20, 0}, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0);
  auto p = f.Read();
  EXPECT_EQ(Pixel(p.Get(), 4, 4), 0xFF00FF00u);
  EXPECT_EQ(Pixel(p.Get(), 23, 23), 0xFF00FF00u);
  EXPECT_EQ(Pixel(p.Get(), 3, 10), 0xFF000000u);
  EXPECT_EQ(Pixel(p.Get(), 24, 10), 0xFF000000u);
  EXPECT_EQ(Pixel(p.Get(), 10, 3), 0xFF000000u);
  EXPECT_EQ(Pixel(p.Get(), 10, 24), 0xFF000000u);
  // Corner colours: top left red, top right green, bottom left blue, bottom
  // right white; each corner pixel is nearest its own.
  box->Draw({0, 0, 0}, camera, {32, 0, 0}, {0, 32, 0}, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0);
  p = f.Read();
  const struct {
    int x, y;
    uint32_t colour;
  } corners[] = {{0, 0, 0xFFFF0000u}, {31, 0, 0xFF00FF00u}, {0, 31, 0xFF0000FFu}, {31, 31, 0xFFFFFFFFu}};
  // Shifts 0, 8 and 16 check blue, green and red; alpha is left out.
  for (const auto& c : corners)
    for (int sh = 0; sh < 24; sh += 8) {
      const int got = static_cast<int>((Pixel(p.Get(), c.x, c.y) >> sh) & 0xFF);
      const int want = static_cast<int>((c.colour >> sh) & 0xFF);
      // A corner pixel's centre lies half a pixel inside a 32-pixel side, 1/64 of the way to the
      // next corner on each axis. Blending can therefore move a channel by about 8 of 255, well
      // within 24.
      EXPECT_NEAR(got, want, 24) << c.x << ", " << c.y << " channel " << sh;
    }
  s->EndScene(false);
}

TEST(Dev3DBoxGpu, FringeOnEverySideAlsoInPerspective) {
  const int W = 200, H = 160;
  TScreenFixture f(W, H);
  T3DScreen* s = f.screen.Get();
  auto box = MakeRef<TBoxAntialiaser>(s);
  const T3DPoint camera{W / 2.0f, H / 2.0f, -static_cast<float>(H)};
  const uint32_t all = qeLeft | qeTop | qeRight | qeBottom;
  const struct {
    const char* name;
    // O is the top left corner; X and Y are the edge vectors from it, not corner positions.
    T3DPoint O, X, Y;
    uint32_t edges;
  } cases[] = {
      {"flat, no edges", {40, 30, 0}, {110, 0, 0}, {0, 90, 0}, 0},
      {"flat, all edges", {40, 30, 0}, {110, 0, 0}, {0, 90, 0}, all},
      {"turned, top and right", {70, 20, 0}, {90, 40, 0}, {-40, 90, 0}, qeTop | qeRight},
      {"in perspective, all edges", {40, 30, 0}, {110, 0, 80}, {0, 90, 30}, all},
      {"in perspective, left and bottom", {50, 20, 60}, {100, 10, -50}, {10, 100, 20}, qeLeft | qeBottom},
  };
  s->BeginScene();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // White on black makes a pixel's brightness its cover, and clearing for each case keeps the
    // previous box out of the sum.
    s->ClearTarget(0xFF000000u, false);
    box->Draw(c.O, camera, c.X, c.Y, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, c.edges);
    auto p = f.Read();
    auto at = [&](float u, float v) {
      return ProjectD({c.O.X + c.X.X * u + c.Y.X * v, c.O.Y + c.X.Y * u + c.Y.Y * v, c.O.Z + c.X.Z * u + c.Y.Z * v},
                      camera);
    };
    // The corners run around the outline, unlike the row by row order of the colours given to
    // Draw.
    const TD2 quad[4] = {at(0, 0), at(1, 0), at(1, 1), at(0, 1)};
    const double cover = AntialiasedCover(quad, c.edges);
    double sum = 0;
    int far = 0;
    // The wider margin leaves room for the fringe; hard edges get only 0.75.
    SumCover(p.Get(), quad, c.edges ? 1.5 : 0.75, sum, far);
    // The tolerance is relative: a cover of 9900, as for a flat 110 by 90 box, allows 49.5.
    EXPECT_NEAR(sum, cover, cover * 0.005);
    EXPECT_EQ(far, 0);
  }
  s->EndScene(false);
}

TEST(Dev3DBoxGpu, TheTextureIsMadeAgainAfterARelease) {
  TScreenFixture f(16, 16);
  T3DScreen* s = f.screen.Get();
  auto box = MakeRef<TBoxAntialiaser>(s);
  // The box outlives the release and only its engine texture goes, so the next Draw has to restore
  // it without help from the caller.
  s->ReleaseDeviceObjects();
  EXPECT_FALSE(box->Texture->EngineTexture);
  s->BeginScene();
  s->ClearTarget(0xFF000000u, false);
  // Three different channel values make a swapped or lost channel show up.
  box->Draw({0, 0, 0}, {8, 8, -16}, {16, 0, 0}, {0, 16, 0}, 0xFFC08040u, 0xFFC08040u, 0xFFC08040u, 0xFFC08040u, 0);
  auto p = f.Read();
  EXPECT_EQ(Pixel(p.Get(), 8, 8), 0xFFC08040u);
  EXPECT_TRUE(box->Texture->EngineTexture);
  EXPECT_EQ(Red(Pixel(p.Get(), 0, 0)), 0xC0u);
  s->EndScene(false);
}

}  // namespace

}  // namespace in_Dev3DBoxExt2Test
