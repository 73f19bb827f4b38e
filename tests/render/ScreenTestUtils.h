// Helpers of the tests that draw through a 3D screen: an off-screen screen
// and a texture of one colour.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace render_test
