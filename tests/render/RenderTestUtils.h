// Helpers of the render tests: a log that keeps its lines, an off-screen
// renderer, pixel upload and read-back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ovLog.h"
#include "foundation/udLog.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"
#include "render/DX11Wrapper.h"

namespace render_test {

class TCaptureLog : public TLog {
 public:
  void Output(StringView line) override {
    std::lock_guard<std::mutex> g(m);
    lines.push_back(ToUTF8(line));
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(m);
    return lines;
  }
  bool Has(const std::string& text) {
    for (const std::string& l : Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  int Count(const std::string& text) {
    int n = 0;
    for (const std::string& l : Lines()) n += l.find(text) != std::string::npos;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m);
    lines.clear();
  }

 private:
  std::mutex m;
  std::vector<std::string> lines;
};

// The log of a test: installed for its lifetime.
struct TLogScope {
  TRef<TCaptureLog> log = MakeRef<TCaptureLog>();
  TLogScope() { SetCurrentLog(log); }
  ~TLogScope() { SetCurrentLog(nullptr); }
};

inline TRef<T3DEngine> MakeEngine() { return EngineFactory()(); }

// Reads a surface into a new "A8R8G8B8" bitmap; fails the test when the
// read-back fails.
inline TRef<TSysBitmap> ReadSurface(T3DSurface* s, int32_t w, int32_t h) {
  auto bmp = CreateSysDirectBitmap(w, h, PixelFormatByName(u"A8R8G8B8"));
  EXPECT_TRUE(s->CopyToBitmap(bmp.Get()));
  return TRef<TSysBitmap>(bmp.Get());
}

inline uint32_t Pixel(TSysBitmap* b, int32_t x, int32_t y) {
  uint32_t v;
  std::memcpy(&v, b->ScanLine(y) + x * 4, 4);
  return v;  // 0xAARRGGBB
}

// Fills a level of a texture with one 32-bit value per pixel (or the low
// bytes of it for narrower formats), through Lock and Unlock.
inline void FillLevel(T3DTexture* t, int32_t level, int32_t w, int32_t h, const std::vector<uint32_t>& px) {
  T3DSurface* s = t->GetSurface(level);
  TRef<TBitmap> b = s->Lock({0, 0, w, h}, false);
  ASSERT_TRUE(b);
  auto* sb = static_cast<TSysBitmap*>(b.Get());
  const int32_t bpp = sb->BytesPerPixel();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = px[static_cast<size_t>(y * w + x) % px.size()];
      std::memcpy(sb->ScanLine(y) + x * bpp, &v, static_cast<size_t>(bpp));
    }
  ASSERT_TRUE(s->Unlock(b));
  EXPECT_FALSE(b);
}

inline const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Six vertices of a quad in clip space (with the identity transforms) with
// texture coordinates (u0, v0) .. (u1, v1), listed clockwise on the picture.
inline std::vector<TVertexParams> ClipQuad(float l, float t, float r, float b, uint32_t color, float u0 = 0,
                                           float v0 = 0, float u1 = 1, float v1 = 1) {
  auto V = [&](float x, float y, float u, float v) {
    TVertexParams p;
    p.X = x;
    p.Y = y;
    p.Z = 0.5f;
    p.Tex[0] = {u, v};
    p.Color = color;
    return p;
  };
  return {V(l, t, u0, v0), V(r, b, u1, v1), V(l, b, u0, v1), V(l, t, u0, v0), V(r, t, u1, v0), V(r, b, u1, v1)};
}

// An off-screen device and its renderer with identity transforms and a
// full viewport.
struct TOffscreen {
  TRef<T3DEngine> engine = MakeEngine();
  TRef<TRendererDevice> device;
  TRef<T3DRenderer> renderer;
  TDX11Renderer* dx = nullptr;
  TRef<T3DVertexList> list;
  int32_t w, h;

  TOffscreen(int32_t width = 8, int32_t height = 8) : w(width), h(height) {
    device = engine->CreateOffscreenDevice(w, h);
    renderer = engine->CreateRenderer(device.Get(), T3DMonitorInfo{});
    dx = dynamic_cast<TDX11Renderer*>(renderer.Get());
    list = renderer->CreateVertexList(6, false, 0);
    renderer->BeginScene();
    renderer->SetViewport({0, 0, w, h}, 0, 1);
    renderer->SetTransform(0, kIdentity);
    renderer->SetTransform(1, kIdentity);
    renderer->SetTransform(2, kIdentity);
  }
  ~TOffscreen() {
    list.Reset();
    renderer.Reset();
    device.Reset();
  }
  bool Draw(const std::vector<TVertexParams>& v, TDrawOperator* shader, std::vector<T3DTexture*> tex = {}) {
    list->SetIndices(0, static_cast<int32_t>(v.size() / 3), 3);
    list->SetVertices(0, v, 0, static_cast<int32_t>(v.size()));
    return renderer->DrawVertexList(tex, static_cast<int32_t>(tex.size()), list.Get(), shader);
  }
  void ClearAll(uint32_t color) { renderer->Clear({{0, 0, w, h}}, 1, color, 0, 1); }
  TRef<TSysBitmap> Read() {
    T3DSurface* bb = nullptr;
    renderer->GetBackBuffer(bb);
    return ReadSurface(bb, w, h);
  }
};

}  // namespace render_test
