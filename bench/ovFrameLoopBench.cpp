// The player's frame loop driving a 1920 x 1080 off-screen 3D screen through
// a 3D panel's Draw3D on the application of SDL's off-screen driver. Each
// frame clears the panel's view and waits for the GL work, so "fps" is the
// real rate; "loop_us" is the loop's own time per frame outside the frame
// work (clock, message processing, pacing decisions), and "frame_ms" the
// frame work (our scene code plus the driver).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "app/winApplication.h"
#include "forms/ovFrame3DPanel.h"
#include "platform/d3d11/d3d11.h"
#include "render/Dev3DApp2.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;
constexpr int kFramesPerRun = 60;

using TClock = std::chrono::steady_clock;

double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_FrameLoop1080p(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  auto* app = new TWinApplication();
  app->HandleNeeded();
  {
    TRef<TRendererDevice> device = Engine3D()->CreateOffscreenDevice(kW, kH);
    auto screen = MakeRef<T3DScreen>();
    screen->SetDevice(device.Get());
    screen->MinFrameInterval = 0;
    if (!screen->DeviceReady()) {
      state.SkipWithError("no off-screen device");
    } else {
      auto animator = MakeRef<TPlayAnimator>(nullptr, nullptr);
      int frames = 0;
      double inFrame = 0;
      animator->OnFrame = [&](double, bool) {
        const auto t0 = TClock::now();
        screen->BeginScene();
        screen->SetView(TFrame3DPanel::PanelView(TRect{0, 0, kW, kH}));
        screen->ClearTarget(0xFF102030u, false);
        screen->EndScene(false);
        d3d11::WaitIdle();
        inFrame += Ms(TClock::now() - t0);
        if (++frames % kFramesPerRun == 0) animator->SetPaused(true);
      };
      double total = 0;
      for (auto _ : state) {
        const auto t0 = TClock::now();
        animator->SetPaused(false);
        while (animator->LoopActive) app->ProcessMessages();
        total += Ms(TClock::now() - t0);
      }
      const double n = double(frames);
      state.counters["fps"] = benchmark::Counter(n * 1000.0 / total);
      state.counters["frame_ms"] = benchmark::Counter(inFrame / n);
      state.counters["loop_us"] = benchmark::Counter((total - inFrame) * 1000.0 / n);
      animator->SetPaused(true);
    }
    screen.Reset();
    device.Reset();
  }
  app->Done();
  app->Release();
}

BENCHMARK(BM_FrameLoop1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
