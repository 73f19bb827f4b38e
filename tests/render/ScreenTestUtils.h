// Helpers of the tests that draw through a 3D screen: an off-screen screen
// and a texture of one colour.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/Dev3DApp2.h"
#include "render/RenderTestUtils.h"

namespace render_test {

// A texture filled with one colour (in the bitmap's own format).
class TSolidTexture : public TCustomTexture {
 public:
  TSolidTexture(T3DScreen* s, uint32_t color) : TCustomTexture(s), Color(color) {}
  uint32_t Color;
  int Fills = 0;
  TPixelFormat* LastFormat = nullptr;
  void FillTexture(TSysBitmap* b) override {
    ++Fills;
    LastFormat = b->PixelFormat();
    for (int32_t y = 0; y < b->Height(); ++y)
      for (int32_t x = 0; x < b->Width(); ++x) std::memcpy(b->ScanLine(y) + x * 4, &Color, 4);
  }
};

// A screen bound to an off-screen device of the size given.
struct TScreenFixture {
  TRef<T3DEngine> engine = TRef<T3DEngine>(Engine3D());
  TRef<TRendererDevice> device;
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();
  int32_t w, h;
  explicit TScreenFixture(int32_t width = 8, int32_t height = 8) : w(width), h(height) {
    device = engine->CreateOffscreenDevice(w, h);
    screen->SetDevice(device.Get());
  }
  ~TScreenFixture() {
    screen.Reset();
    device.Reset();
  }
  TRef<TSysBitmap> Read() {
    T3DSurface* bb = nullptr;
    screen->Renderer->GetBackBuffer(bb);
    return ReadSurface(bb, w, h);
  }
  // Two triangles over the pixel rectangle, coordinates in texture pixels.
  void Quad(TVertexBuffer* vb, float l, float t, float r, float b, uint32_t color, int32_t stages,
            float tw = 1, float th = 1) {
    const std::vector<TFloatPoint> tl(7, {0, 0}), tr(7, {tw, 0}), bl(7, {0, th}), br(7, {tw, th});
    vb->DrawQuadEx({l, t, 0}, {r, b, 0}, {l, b, 0}, tl, br, bl, color, color, color, stages);
    vb->DrawQuadEx({l, t, 0}, {r, t, 0}, {r, b, 0}, tl, tr, br, color, color, color, stages);
  }
};

// ---- Screen geometry in double, for models of what a draw covers

struct TD2 {
  double x, y;
};

// The screen's perspective projection (camera at c, the tan 30 degrees
// camera constant), in double.
inline TD2 ProjectD(const T3DPoint& p, const T3DPoint& c) {
  const double d = p.Z * CameraK - c.Z;
  const double f = std::fabs(d) < 1e-6 ? 1e6 : 1 / d;
  return {(c.X - p.X) * c.Z * f + c.X, (c.Y - p.Y) * c.Z * f + c.Y};
}

// How far p lies inside the convex quad q (either winding); negative outside
// (then the distance to the nearest edge line).
inline double InsideDistance(TD2 p, const TD2 (&q)[4]) {
  double area = 0;
  for (int i = 0; i < 4; ++i) area += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
  const double sign = area > 0 ? 1 : -1;
  double best = 1e300;
  for (int i = 0; i < 4; ++i) {
    const TD2 a = q[i], b = q[(i + 1) % 4];
    const double ex = b.x - a.x, ey = b.y - a.y;
    best = std::min(best, sign * (ex * (p.y - a.y) - ey * (p.x - a.x)) / std::hypot(ex, ey));
  }
  return best;
}

// The distance from p to the convex quad q; 0 inside.
inline double DistanceOutside(TD2 p, const TD2 (&q)[4]) {
  if (InsideDistance(p, q) >= 0) return 0;
  double best = 1e300;
  for (int i = 0; i < 4; ++i) {
    const TD2 a = q[i], b = q[(i + 1) % 4];
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double t = std::clamp(((p.x - a.x) * ex + (p.y - a.y) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
    best = std::min(best, std::hypot(p.x - (a.x + t * ex), p.y - (a.y + t * ey)));
  }
  return best;
}

// The summed alpha of the quad q (top left, top right, bottom right, bottom
// left on screen) drawn with a one-pixel antialiasing ring on the chosen
// edges: the quad, half of each ring strip (its alpha falls linearly across
// 1 / max(|nx|, |ny|) pixels, n the edge's unit normal) and a third of each
// corner region between two chosen edges.
inline double AntialiasedCover(const TD2 (&q)[4], uint32_t edges) {
  double area = 0;
  for (int i = 0; i < 4; ++i) area += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
  const double sign = area > 0 ? 1 : -1;
  double cover = std::fabs(area) / 2;
  const uint32_t bits[4] = {qeTop, qeRight, qeBottom, qeLeft};
  TD2 offset[4];
  for (int i = 0; i < 4; ++i) {
    const TD2 a = q[i], b = q[(i + 1) % 4];
    const double ex = b.x - a.x, ey = b.y - a.y, len = std::hypot(ex, ey);
    const double nx = sign * ey / len, ny = -sign * ex / len;  // outward
    const double w = 1 / std::max(std::fabs(nx), std::fabs(ny));
    offset[i] = (edges & bits[i]) ? TD2{nx * w, ny * w} : TD2{0, 0};
    if (edges & bits[i]) cover += len * w / 2;
  }
  for (int i = 0; i < 4; ++i) {
    const TD2 a = offset[i], b = offset[(i + 1) % 4];
    cover += std::fabs(a.x * b.y - a.y * b.x) / 3;
  }
  return cover;
}

// Sums the red channel of a read-back (as alpha over black) and counts the
// lit pixels whose centre lies farther than limit outside the quad.
inline void SumCover(TSysBitmap* p, const TD2 (&q)[4], double limit, double& sum, int& far) {
  sum = 0;
  far = 0;
  for (int32_t y = 0; y < p->Height(); ++y)
    for (int32_t x = 0; x < p->Width(); ++x) {
      const double v = static_cast<double>((Pixel(p, x, y) >> 16) & 0xFF) / 255;
      sum += v;
      if (v > 0 && DistanceOutside({x + 0.5, y + 0.5}, q) > limit) ++far;
    }
}

}  // namespace render_test
