// A 1920 x 1080 yuv420p frame written into the plane textures of a video
// image (lock, rows copied in, margin filled, unlock uploads, commit) beside
// a plain memcpy of the same bytes. Run on the GUI thread, so each unlock
// uploads at once (glTextureSubImage2D).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/d3d11/d3d11.h"
#include "render/YUVImage.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;

struct TFrame {
  std::vector<uint8_t> planes[3];
  TFrame() {
    planes[0].assign(size_t{kW} * kH, 0);
    planes[1].assign(size_t{kW / 2} * (kH / 2), 0);
    planes[2].assign(size_t{kW / 2} * (kH / 2), 0);
    for (auto& p : planes)
      for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7);
  }
  static int32_t Width(int p) { return p == 0 ? kW : kW / 2; }
  static int32_t Height(int p) { return p == 0 ? kH : kH / 2; }
};

void BM_MemcpyFrame(benchmark::State& state) {
  TFrame f;
  std::vector<uint8_t> out[3];
  for (int p = 0; p < 3; ++p) out[p].resize(f.planes[p].size());
  for (auto _ : state) {
    for (int p = 0; p < 3; ++p) std::memcpy(out[p].data(), f.planes[p].data(), f.planes[p].size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 3 / 2);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

void BM_FrameIntoPlanes(benchmark::State& state) {
  TRef<TRendererDevice> device = Engine3D()->CreateOffscreenDevice(64, 64);
  auto screen = MakeRef<T3DScreen>();
  screen->SetDevice(device.Get());
  auto image = MakeRef<T3DYUV>(screen.Get(), kW, kH, false);
  if (!image->PlaneY) {
    state.SkipWithError("no planes");
    return;
  }
  TFrame f;
  for (auto _ : state) {
    for (int p = 0; p < 3; ++p) {
      TRef<TBitmap> b = image->LockPlane(p);
      auto* sb = static_cast<TSysBitmap*>(b.Get());
      const int32_t w = TFrame::Width(p);
      for (int32_t y = 0; y < TFrame::Height(p); ++y)
        std::memcpy(sb->ScanLine(y), f.planes[p].data() + size_t(y) * w, size_t(w));
      image->UnlockPlane(p, b);
    }
    image->CommitPlanes();
  }
  d3d11::WaitIdle();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 3 / 2);
  image.Reset();
  screen.Reset();
  device.Reset();
}
BENCHMARK(BM_FrameIntoPlanes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
