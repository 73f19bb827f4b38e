// Quad drawing of the 3D screen: placed and coloured quads, the
// antialiasing grid against a model of its one-pixel ring, and what the
// grid draws on the off-screen device.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/ovException.h"
#include "platform/d3d11/d3dShaderCode.h"
#include "render/DX11Wrapper.h"
#include "render/Dev3DApp2.h"
#include "render/RenderTestUtils.h"
#include "render/ScreenTestUtils.h"

namespace in_Dev3DQuadTest {

using namespace render_test;

namespace {

TBasis3D Basis(T3DPoint o, T3DPoint x, T3DPoint y) {
  TBasis3D b;
  InitBasis3D(b, o, x, y, Vector3Cross(x, y));
  return b;
}

struct TGridCase {
  const char* name;
  TBasis3D basis;
  TFloatPoint pos;
  T3DPoint camera;
  TFloatRect area;
  uint32_t edges;
  double invZoomX, invZoomY;
  uint32_t expectedEdges;  // after the degenerate test
};

// Builds the grid and checks it against a model of what it is for: each
// chosen edge's ring points lie, on screen, one pixel (in the larger
// component, scaled by the zoom) outside the projected edge, at right angles
// to it; the other ring points sit on their inner points; the corners add
// both offsets; coordinate pairs repeat the inner ones.
void CheckGrid(const TGridCase& c) {
  SCOPED_TRACE(c.name);
  auto screen = MakeRef<T3DScreen>();
  screen->InvZoomX = c.invZoomX;
  screen->InvZoomY = c.invZoomY;
  TQuadGrid g;
  screen->DrawTransformedQuad(g, c.basis, c.pos, c.camera, c.area, c.edges);
  // Inner points from the placement, in double.
  auto place = [&](double u, double v) {
    const TBasis3D& b = c.basis;
    const double a = u - c.pos.X, e = v - c.pos.Y;
    return T3DPoint{static_cast<float>(b.Origin.X + b.U.X * a + b.V.X * e),
                    static_cast<float>(b.Origin.Y + b.U.Y * a + b.V.Y * e),
                    static_cast<float>(b.Origin.Z + b.U.Z * a + b.V.Z * e)};
  };
  const T3DPoint in5 = place(c.area.Left, c.area.Top), in6 = place(c.area.Right, c.area.Top),
                 in9 = place(c.area.Left, c.area.Bottom), in10 = place(c.area.Right, c.area.Bottom);
  const T3DPoint inner[4] = {in5, in6, in9, in10};
  const int innerIdx[4] = {5, 6, 9, 10};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(g.Points[innerIdx[i]].X, inner[i].X, 1e-3);
    EXPECT_NEAR(g.Points[innerIdx[i]].Y, inner[i].Y, 1e-3);
    EXPECT_NEAR(g.Points[innerIdx[i]].Z, inner[i].Z, 1e-3);
  }
  const TD2 s5 = ProjectD(in5, c.camera), s6 = ProjectD(in6, c.camera), s9 = ProjectD(in9, c.camera),
            s10 = ProjectD(in10, c.camera);
  const TD2 centre{(s5.x + s6.x + s9.x + s10.x) / 4, (s5.y + s6.y + s9.y + s10.y) / 4};
  // Per edge: its two inner points and the ring points beside them.
  struct TEdge {
    uint32_t bit;
    int a, b, outA, outB;
    double zoom;
  };
  const TEdge edges[4] = {{qeLeft, 5, 9, 4, 8, c.invZoomX},
                          {qeTop, 5, 6, 1, 2, c.invZoomY},
                          {qeRight, 6, 10, 7, 11, c.invZoomX},
                          {qeBottom, 9, 10, 13, 14, c.invZoomY}};
  TD2 offsetOf[4];
  for (int e = 0; e < 4; ++e) {
    const TEdge& E = edges[e];
    const TD2 sa = ProjectD(g.Points[E.a], c.camera), sb = ProjectD(g.Points[E.b], c.camera);
    const TD2 oa = ProjectD(g.Points[E.outA], c.camera), ob = ProjectD(g.Points[E.outB], c.camera);
    const TD2 da{oa.x - sa.x, oa.y - sa.y}, db{ob.x - sb.x, ob.y - sb.y};
    offsetOf[e] = da;
    EXPECT_NEAR(da.x, db.x, 1e-3) << "edge " << E.bit;
    EXPECT_NEAR(da.y, db.y, 1e-3) << "edge " << E.bit;
    if (!(c.expectedEdges & E.bit)) {
      EXPECT_NEAR(da.x, 0, 1e-6) << "edge " << E.bit;
      EXPECT_NEAR(da.y, 0, 1e-6) << "edge " << E.bit;
      continue;
    }
    const TD2 along{sb.x - sa.x, sb.y - sa.y};
    const double len = std::hypot(along.x, along.y);
    EXPECT_NEAR((da.x * along.x + da.y * along.y) / len, 0, 1e-3) << "edge " << E.bit << ": at right angles";
    EXPECT_NEAR(std::max(std::fabs(da.x), std::fabs(da.y)), E.zoom, 1e-3) << "edge " << E.bit << ": one pixel";
    const TD2 mid{(sa.x + sb.x) / 2 - centre.x, (sa.y + sb.y) / 2 - centre.y};
    EXPECT_GT(da.x * mid.x + da.y * mid.y, 0) << "edge " << E.bit << ": outward";
  }
  // Corners: the inner point plus the offsets of its two edges.
  struct TCorner {
    int k, inner, e1, e2;
  };
  const TCorner corners[4] = {{0, 5, 0, 1}, {3, 6, 2, 1}, {12, 9, 0, 3}, {15, 10, 2, 3}};
  for (const TCorner& k : corners) {
    const TD2 si = ProjectD(g.Points[k.inner], c.camera), sk = ProjectD(g.Points[k.k], c.camera);
    EXPECT_NEAR(sk.x - si.x, offsetOf[k.e1].x + offsetOf[k.e2].x, 1e-3) << "corner " << k.k;
    EXPECT_NEAR(sk.y - si.y, offsetOf[k.e1].y + offsetOf[k.e2].y, 1e-3) << "corner " << k.k;
  }
  // Coordinate pairs: the area's corners, repeated on the ring.
  const TFloatPoint tl{c.area.Left, c.area.Top}, tr{c.area.Right, c.area.Top}, bl{c.area.Left, c.area.Bottom},
      br{c.area.Right, c.area.Bottom};
  const TFloatPoint expected[16] = {tl, tl, tr, tr, tl, tl, tr, tr, bl, bl, br, br, bl, bl, br, br};
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(g.Coords[k].X, expected[k].X) << k;
    EXPECT_EQ(g.Coords[k].Y, expected[k].Y) << k;
  }
}

TEST(Dev3DQuads, GridRingIsOneScreenPixelOutsideTheChosenEdges) {
  const double s30 = 0.5, c30 = std::sqrt(3.0) / 2;
  const float cs = static_cast<float>(c30), sn = static_cast<float>(s30);
  const T3DPoint cam{50, 50, -100};
  const uint32_t all = qeLeft | qeTop | qeRight | qeBottom;
  const TGridCase cases[] = {
      {"flat", Basis({10, 20, 0}, {1, 0, 0}, {0, 1, 0}), {0, 0}, cam, {0, 0, 40, 30}, all, 1, 1, all},
      {"turned 30 degrees", Basis({50, 50, 0}, {cs, sn, 0}, {-sn, cs, 0}), {20, 15}, cam, {0, 0, 40, 30}, all, 1, 1,
       all},
      {"position offset", Basis({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), {-5, -7}, cam, {3, 4, 33, 24}, all, 1, 1, all},
      {"tilted into depth", Basis({30, 30, 0}, {cs, 0, sn}, {0, 1, 0}), {0, 0}, cam, {0, 0, 60, 40}, all, 1, 1,
       all},
      {"deep and turned", Basis({20, 10, 80}, {cs, sn, 0.3f}, {-sn, cs, 0.2f}), {0, 0}, cam, {0, 0, 50, 50}, all,
       1, 1, all},
      {"mirrored", Basis({80, 20, 0}, {-1, 0, 0}, {0, 1, 0}), {0, 0}, cam, {0, 0, 40, 30}, all, 1, 1, all},
      {"zoomed", Basis({10, 20, 0}, {1, 0, 0}, {0, 1, 0}), {0, 0}, cam, {0, 0, 40, 30}, all, 0.5, 2, all},
      {"top only", Basis({10, 20, 0}, {1, 0, 0}, {0, 1, 0}), {0, 0}, cam, {0, 0, 40, 30}, qeTop, 1, 1, qeTop},
      {"left and bottom", Basis({10, 20, 5}, {1, 0, 0}, {0, 1, 0}), {0, 0}, cam, {0, 0, 40, 30}, qeLeft | qeBottom,
       1, 1, qeLeft | qeBottom},
      {"no edges", Basis({10, 20, 0}, {cs, sn, 0}, {-sn, cs, 0}), {0, 0}, cam, {0, 0, 40, 30}, 0, 1, 1, 0},
      // Seen edge-on: the vertical edges shrink to points on screen.
      {"edge-on", Basis({10, 50, 0}, {1, 0, 0}, {0, 0, 1}), {0, 0}, cam, {0, 0, 40, 30}, all, 1, 1, 0},
      // Two adjacent edges nearly parallel on screen.
      {"sliver", Basis({10, 20, 0}, {1, 0, 0}, {1, 0.05f, 0}), {0, 0}, cam, {0, 0, 40, 30}, all, 1, 1, 0},
      {"empty area", Basis({10, 20, 0}, {1, 0, 0}, {0, 1, 0}), {0, 0}, cam, {5, 5, 5, 5}, all, 1, 1, 0},
  };
  for (const TGridCase& c : cases) CheckGrid(c);
}

TEST(Dev3DQuads, BadInputGivesNoCrash) {
  auto screen = MakeRef<T3DScreen>();
  TQuadGrid g;
  const float nan = std::nanf("");
  const uint32_t all = qeLeft | qeTop | qeRight | qeBottom;
  // A camera in the plane z = 0, NaN placements, an edge set with stray bits.
  screen->DrawTransformedQuad(g, Basis({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), {0, 0}, {5, 5, 0}, {0, 0, 10, 10}, all);
  screen->DrawTransformedQuad(g, Basis({nan, 0, 0}, {1, 0, 0}, {0, 1, 0}), {0, 0}, {5, 5, -10}, {0, 0, 10, 10},
                              all);
  screen->DrawTransformedQuad(g, Basis({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), {0, 0}, {5, 5, -10},
                              {0, 0, nan, 10}, 0xFFFFFFFFu);
  // Without a device nothing is drawn and nothing fails.
  screen->DrawMultiTexture({}, 0, g, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
  screen->DrawGradientQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, 1, 2, 3, 4);
  // The operations' own checks.
  auto tex = MakeRef<TSolidTexture>(screen.Get(), 0xFFFFFFFFu);
  const std::vector<TCustomTexture*> eight(8, tex.Get());
  const std::vector<TFloatRect> rects(8, TFloatRect{0, 0, 1, 1});
  try {
    screen->DrawColoredQuad(eight, 8, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, rects, 0, 0, 0, 0);
    ADD_FAILURE() << "eight textures accepted";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Too Many Textures at T3DScreen.DrawColoredQuad"), std::string::npos);
  }
  EXPECT_THROW(screen->DrawTexturedQuad(nullptr, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1, 1}),
               EAssertionFailed);
  EXPECT_THROW(screen->DrawMultiTexture(eight, 2, g, 0, 0, 0, 0, 0), EAssertionFailed);
}

// ---- On the device

double Channel(uint32_t px, int shift) { return static_cast<double>((px >> shift) & 0xFF); }

TEST(Dev3DQuadsGpu, ColouredAndTexturedQuads) {
  TScreenFixture f(16, 16);
  T3DScreen* s = f.screen.Get();
  ASSERT_TRUE(s->DeviceReady());
  s->BeginScene();
  s->ClearTarget(0xFF000000u, false);
  // Placement by origin, position and axes: the rectangle (10, 10)-(14, 14)
  // of the plane lands on pixels 2..5.
  s->DrawColoredQuad({}, 0, {2, 2, 0}, {10, 10}, {1, 0, 0}, {0, 1, 0}, {{10, 10, 14, 14}}, 0xFFFF0000u,
                     0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u);
  auto p = f.Read();
  EXPECT_EQ(Pixel(p.Get(), 2, 2), 0xFFFF0000u);
  EXPECT_EQ(Pixel(p.Get(), 5, 5), 0xFFFF0000u);
  EXPECT_EQ(Pixel(p.Get(), 6, 5), 0xFF000000u);
  EXPECT_EQ(Pixel(p.Get(), 1, 2), 0xFF000000u);
  // Corner colours: c0 bottom left, c1 top left, c2 bottom right, c3 top
  // right; the pixel at each corner is nearest its own colour.
  s->DrawColoredQuad({}, 0, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {{0, 0, 16, 16}}, 0xFFFF0000u, 0xFF00FF00u,
                     0xFF0000FFu, 0xFFFFFFFFu);
  p = f.Read();
  EXPECT_GT(Channel(Pixel(p.Get(), 0, 15), 16), 220);  // red
  EXPECT_LT(Channel(Pixel(p.Get(), 0, 15), 8), 30);
  EXPECT_GT(Channel(Pixel(p.Get(), 0, 0), 8), 220);  // green
  EXPECT_LT(Channel(Pixel(p.Get(), 0, 0), 16), 30);
  EXPECT_GT(Channel(Pixel(p.Get(), 15, 15), 0), 220);  // blue
  EXPECT_LT(Channel(Pixel(p.Get(), 15, 15), 16), 30);
  EXPECT_GT(Channel(Pixel(p.Get(), 15, 0), 16), 220);  // white
  EXPECT_GT(Channel(Pixel(p.Get(), 15, 0), 8), 220);
  // One straight texture: the colours multiply the texels.
  auto tex = MakeRef<TSolidTexture>(s, 0xFFFF8000u);
  tex->SetSize(4, 4);
  s->DrawColoredQuad({tex.Get()}, 1, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {{0, 0, 4, 4}}, 0xFF808080u,
                     0xFF808080u, 0xFF808080u, 0xFF808080u);
  p = f.Read();
  const uint32_t m = Pixel(p.Get(), 1, 1);
  EXPECT_NEAR(Channel(m, 16), 128, 1);
  EXPECT_NEAR(Channel(m, 8), 64, 1);
  EXPECT_NEAR(Channel(m, 0), 0, 1);
  // A textured quad keeps the texels' colour and takes its alpha from the
  // texture's Opacity; at 0 nothing is drawn.
  s->ClearTarget(0xFF000000u, false);
  auto green = MakeRef<TSolidTexture>(s, 0xFF00FF00u);
  green->SetSize(4, 4);
  green->Opacity = 0;
  s->DrawTexturedQuad(green.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 4, 4});
  p = f.Read();
  EXPECT_EQ(Pixel(p.Get(), 1, 1), 0xFF000000u);
  green->Opacity = 128;
  s->DrawTexturedQuad(green.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 4, 4});
  p = f.Read();
  EXPECT_EQ(Pixel(p.Get(), 1, 1), 0xFF008000u);
  // A gradient quad: four points, four colours, no texture.
  s->DrawGradientQuad({8, 8, 0}, {12, 8, 0}, {8, 12, 0}, {12, 12, 0}, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu,
                      0xFF0000FFu);
  p = f.Read();
  EXPECT_EQ(Pixel(p.Get(), 8, 8), 0xFF0000FFu);
  EXPECT_EQ(Pixel(p.Get(), 11, 11), 0xFF0000FFu);
  EXPECT_EQ(Pixel(p.Get(), 12, 11), 0xFF000000u);
  s->EndScene(false);
}

TEST(Dev3DQuadsGpu, FringeOnlyOnTheChosenEdges) {
  struct TCase {
    uint32_t edges;
  };
  const uint32_t all = qeLeft | qeTop | qeRight | qeBottom;
  const TCase cases[] = {{0}, {qeTop}, {qeLeft}, {qeRight}, {qeBottom}, {qeLeft | qeBottom}, {all}};
  TScreenFixture f(16, 16);
  T3DScreen* s = f.screen.Get();
  s->BeginScene();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.edges);
    s->ClearTarget(0xFF000000u, false);
    TQuadGrid g;
    s->DrawTransformedQuad(g, Basis({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), {0, 0}, {8, 8, -16}, {4, 4, 12, 12}, c.edges);
    s->DrawMultiTexture({}, 0, g, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, c.edges);
    auto p = f.Read();
    // Inside: opaque white; the pixel row or column just outside an edge
    // sits half-way down the one-pixel ramp; elsewhere the background.
    EXPECT_EQ(Pixel(p.Get(), 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(p.Get(), 11, 11), 0xFFFFFFFFu);
    const struct {
      uint32_t bit;
      int x, y;
    } outside[] = {{qeLeft, 3, 8}, {qeTop, 8, 3}, {qeRight, 12, 8}, {qeBottom, 8, 12}};
    for (const auto& o : outside) {
      const double v = Channel(Pixel(p.Get(), o.x, o.y), 16);
      if (c.edges & o.bit)
        EXPECT_NEAR(v, 127.5, 2) << "edge " << o.bit;
      else
        EXPECT_EQ(v, 0) << "edge " << o.bit;
    }
    EXPECT_EQ(Pixel(p.Get(), 2, 8), 0xFF000000u);
    EXPECT_EQ(Pixel(p.Get(), 8, 13), 0xFF000000u);
  }
  s->EndScene(false);
}

TEST(Dev3DQuadsGpu, TurnedQuadCoverMatchesTheAnalyticCover) {
  const int W = 160, H = 160;
  TScreenFixture f(W, H);
  T3DScreen* s = f.screen.Get();
  const double a = 30 * 3.14159265358979323846 / 180;
  const float cs = static_cast<float>(std::cos(a)), sn = static_cast<float>(std::sin(a));
  const double qw = 80, qh = 60;
  const TBasis3D basis = Basis({80, 80, 0}, {cs, sn, 0}, {-sn, cs, 0});
  const TFloatPoint pos{40, 30};
  const uint32_t all = qeLeft | qeTop | qeRight | qeBottom;
  // The corners on screen (TL, TR, BR, BL: clockwise with y down).
  auto at = [&](double u, double v) {
    return TD2{80 + cs * (u - 40) - sn * (v - 30), 80 + sn * (u - 40) + cs * (v - 30)};
  };
  const TD2 poly[4] = {at(0, 0), at(qw, 0), at(qw, qh), at(0, qh)};
  // The ring is one pixel in the larger component: 1 / cos 30 degrees across
  // each edge; its alpha falls linearly (half counts), its corner squares
  // carry a third.
  const double ring = 1 / std::cos(a);
  const struct {
    uint32_t edges;
    double cover;
  } cases[] = {{0, qw * qh}, {all, qw * qh + 2 * (qw + qh) * ring / 2 + 4 * ring * ring / 3}};
  s->BeginScene();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edges);
    s->ClearTarget(0xFF000000u, false);
    TQuadGrid g;
    s->DrawTransformedQuad(g, basis, pos, {W / 2.0f, H / 2.0f, -static_cast<float>(H)}, {0, 0, 80, 60}, c.edges);
    s->DrawMultiTexture({}, 0, g, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, c.edges);
    auto p = f.Read();
    double sum = 0;
    int far = 0;
    SumCover(p.Get(), poly, 1.5, sum, far);
    EXPECT_NEAR(sum, c.cover, c.cover * 0.005);
    EXPECT_EQ(far, 0) << "pixels lit beyond 1.5 px";
  }
  s->EndScene(false);
}

TEST(Dev3DQuadsGpu, VideoPlanesUseHalfCoordinates) {
  // A shader that shows texture 1 at its coordinate pair.
  d3d11::RegisterShaderCode("DXBC:test.plane1", d3d11::TShaderStage::Pixel, R"(#version 450
in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target;
layout(binding = 1) uniform sampler2D plane1;
void main() { SV_Target = texture(plane1, vTexCoord.zw); }
)");
  TScreenFixture f(32, 32);
  T3DScreen* s = f.screen.Get();
  auto luma = MakeRef<TSolidTexture>(s, 0xFFFFFFFFu);
  luma->SetSize(32, 32);
  // 32 x 32 allocated: the left half red, the right half green.
  class THalves : public TCustomTexture {
   public:
    using TCustomTexture::TCustomTexture;
    void FillTexture(TSysBitmap* b) override {
      for (int32_t y = 0; y < b->Height(); ++y)
        for (int32_t x = 0; x < b->Width(); ++x) {
          const uint32_t v = x < 16 ? 0xFFFF0000u : 0xFF00FF00u;
          std::memcpy(b->ScanLine(y) + x * 4, &v, 4);
        }
    }
  };
  auto chroma = MakeRef<THalves>(s);
  chroma->SetSize(32, 32);
  chroma->Nearest = true;
  s->BeginScene();
  s->ClearTarget(0xFF000000u, false);
  auto shader = MakeRef<TShader>(s, TByteString("DXBC:test.plane1"), bmAlpha, 1);
  ASSERT_TRUE(shader->EngineShader);
  s->Renderer->SetShader(shader->EngineShader.Get());
  TQuadGrid g;
  s->DrawTransformedQuad(g, Basis({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), {0, 0}, {16, 16, -32}, {0, 0, 32, 32}, 0);
  s->DrawMultiTexture({luma.Get(), chroma.Get(), chroma.Get()}, 3, g, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                      0xFFFFFFFFu, 0);
  s->Renderer->SetShader(nullptr);
  auto p = f.Read();
  // The whole frame shows the left half of the plane.
  EXPECT_EQ(Pixel(p.Get(), 1, 1), 0xFFFF0000u);
  EXPECT_EQ(Pixel(p.Get(), 30, 30), 0xFFFF0000u);
  EXPECT_EQ(Pixel(p.Get(), 20, 5), 0xFFFF0000u);
  s->EndScene(false);
}

// Anisotropic filtering is asked for only where a texture with mip levels
// is minified, turned or out of the screen plane: a texture drawn texel for
// pixel (or larger) along the axes is sampled without it, so that software
// renderers, which blur under it, show its texels unchanged.
TEST(Dev3DQuadsGpu, AnisotropyOnlyWhereATextureIsMinifiedOrTurned) {
  TScreenFixture f(64, 64);
  T3DScreen* s = f.screen.Get();
  ASSERT_TRUE(s->DeviceReady());
  auto tex = MakeRef<TSolidTexture>(s, 0xFFFF8000u);
  tex->SetSize(16, 16);
  tex->SetMipmaps(true);
  const double c = std::cos(M_PI / 6), n = std::sin(M_PI / 6);
  const struct {
    const char* name;
    T3DPoint origin, ax, ay;
    int anisotropic;
  } cases[] = {
      {"1:1", {8, 8, 0}, {1, 0, 0}, {0, 1, 0}, 0},
      {"1:1 mirrored", {40, 8, 0}, {-1, 0, 0}, {0, 1, 0}, 0},
      {"magnified", {8, 8, 0}, {2, 0, 0}, {0, 3, 0}, 0},
      {"minified across", {8, 8, 0}, {0.5, 0, 0}, {0, 1, 0}, 1},
      {"minified", {8, 8, 0}, {0.5, 0, 0}, {0, 0.5, 0}, 1},
      {"turned 30 degrees", {32, 8, 0}, {static_cast<float>(c), static_cast<float>(n), 0},
       {static_cast<float>(-n), static_cast<float>(c), 0}, 1},
      {"tilted out of the plane", {8, 8, 0}, {1, 0, 0}, {0, 1, 4}, 1},
  };
  s->BeginScene();
  for (const auto& k : cases) {
    s->DrawColoredQuad({tex.Get()}, 1, k.origin, {0, 0}, k.ax, k.ay, {{0, 0, 16, 16}}, 0xFFFFFFFFu, 0xFFFFFFFFu,
                       0xFFFFFFFFu, 0xFFFFFFFFu);
    auto* engine = dynamic_cast<TDX11Texture*>(tex->GetTexture());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->Anisotropic, k.anisotropic) << k.name;
  }
  s->EndScene(false);
}

}  // namespace

}  // namespace in_Dev3DQuadTest
