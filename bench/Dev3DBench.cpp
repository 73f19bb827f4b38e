// Frames of a 1920 x 1080 off-screen 3D screen: a clear-only frame beside a
// frame of 200 alpha-blended, textured 512 x 512 quads drawn through the
// screen's quad buffer. Each frame waits for the GL work to finish, so the
// rate is the real one. "submit_ms" is the wall time spent before that
// wait: our code plus the GL calls it makes (an upper bound of our CPU
// time per frame); "fps" the frames per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/d3d11/d3d11.h"
#include "render/Dev3DApp2.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;

class TPattern : public TCustomTexture {
 public:
  TPattern(T3DScreen* s, uint32_t seed) : TCustomTexture(s), Seed(seed) {}
  uint32_t Seed;
  void FillTexture(TSysBitmap* b) override {
    for (int32_t y = 0; y < b->Height(); ++y)
      for (int32_t x = 0; x < b->Width(); ++x) {
        const uint32_t a = 0x80u + ((x ^ y) & 0x7F);
        const uint32_t c = a << 24 | ((x + Seed * 40) & 0xFF) << 16 | (y & 0xFF) << 8 | (Seed * 60 & 0xFF);
        std::memcpy(b->ScanLine(y) + x * 4, &c, 4);
      }
  }
};

struct TScene {
  TRef<TRendererDevice> device;
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();
  std::vector<TRef<TPattern>> textures;
  TScene() {
    device = Engine3D()->CreateOffscreenDevice(kW, kH);
    screen->SetDevice(device.Get());
    screen->MinFrameInterval = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      textures.push_back(MakeRef<TPattern>(screen.Get(), i));
      textures.back()->SetSize(512, 512);
    }
  }
  ~TScene() {
    textures.clear();
    screen.Reset();
    device.Reset();
  }
};

void RunFrames(benchmark::State& state, int quads) {
  TScene scene;
  T3DScreen* s = scene.screen.Get();
  if (!s->DeviceReady()) {
    state.SkipWithError("no off-screen device");
    return;
  }
  double submit = 0;
  const std::vector<TFloatPoint> tl(1, {0, 0}), tr(1, {512, 0}), bl(1, {0, 512}), br(1, {512, 512});
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    s->BeginScene();
    s->ClearTarget(0xFF000000u, false);
    for (int i = 0; i < quads; ++i) {
      TVertexBuffer* vb = s->QuadBuffer;
      vb->SetTextures({scene.textures[static_cast<size_t>(i % 4)].Get()}, 1);
      vb->Coloured = true;
      const float x = static_cast<float>((i * 97) % (kW - 512)), y = static_cast<float>((i * 53) % (kH - 512));
      const uint32_t c = 0xC0FFFFFFu;
      vb->DrawQuadEx({x, y, 0}, {x + 512, y + 512, 0}, {x, y + 512, 0}, tl, br, bl, c, c, c, 1);
      vb->DrawQuadEx({x, y, 0}, {x + 512, y, 0}, {x + 512, y + 512, 0}, tl, tr, br, c, c, c, 1);
      vb->Flush();
      vb->Coloured = false;
    }
    s->EndScene(false);
    const auto t1 = std::chrono::steady_clock::now();
    d3d11::WaitIdle();
    submit += std::chrono::duration<double, std::milli>(t1 - t0).count();
  }
  state.counters["submit_ms"] = benchmark::Counter(submit / static_cast<double>(state.iterations()));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ClearOnly1080p(benchmark::State& state) { RunFrames(state, 0); }
void BM_TexturedQuads200At1080p(benchmark::State& state) { RunFrames(state, 200); }

BENCHMARK(BM_ClearOnly1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TexturedQuads200At1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
