// Frames through the GPU draw manager on an off-screen screen:
// - a slide (TRichSlide of FrameScenes.h): a 6000 x 4000 picture in tiles
//   fitted to the screen, 30 filled quads, a blurred group, a group at
//   nested opacity, a stencil mask and a 1080p video frame, at 1920 x 1080
//   and at 480 x 270;
// - 200 textured quads (four pictures) and 200 filled quads at 1920 x 1080;
// - a 1080p video frame written into the plane textures, beside a memcpy of
//   the same bytes.
// Each frame waits for the GL work to finish. "submit_ms" is the wall time
// before that wait (our code plus the GL calls it makes, which may wait for
// the rasteriser themselves); "cpu_ms" the drawing thread's CPU time in the
// same span (our code and the GL driver's work on that thread: an upper
// bound of our CPU share); the benchmark's own time is the whole frame, and
// ms_mean, ms_p90, ms_min and overdraw are as FrameFill.h describes them
// (--listing prints each benchmark's passes). "allocs_per_frame" counts the
// heap allocations of the drawing thread in a frame after two warm-up
// frames: a steady frame is meant to make none. With OV_ALLOC_TRACE set,
// their call stacks are printed, grouped and counted.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FrameFill.h"
#include "common/AllocationCount.h"
#include "platform/d3d11/d3d11.h"
#include "render/DrawManager3D3.h"
#include "render/FrameScenes.h"

namespace {

using namespace frame_scenes;

struct TBench {
  int32_t W, H;
  TRef<TRendererDevice> device;
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();
  TRef<T3DDrawer> drawer;
  TViewParams view;

  TBench(int32_t w, int32_t h) : W(w), H(h) {
    device = Engine3D()->CreateOffscreenDevice(w, h);
    screen->SetDevice(device.Get());
    screen->MinFrameInterval = 0;
    view.Viewport = {0, 0, w, h};
    view.LogicalRect = {0, 0, static_cast<float>(w), static_cast<float>(h)};
    view.LogicalSize = {static_cast<float>(w), static_cast<float>(h)};
    screen->SetView(view);
    drawer = MakeRef<T3DDrawer>(screen.Get());
    drawer->InitShaders();
    drawer->CurrentView = view;
    drawer->OffscreenMode = true;
  }
  ~TBench() {
    drawer.Reset();
    screen.Reset();
    device.Reset();
  }
  bool Ready() const { return screen->DeviceReady(); }

  static double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }

  // Frames of the item until the state ends; submit_ms and cpu_ms as
  // described above.
  void Run(benchmark::State& state, TDrawItem* frame) {
    double submit = 0, cpu = 0;
    long allocs = 0;
    d3d11::TObjectCounts before;
    // The first frame makes the GPU objects; the untimed frame of
    // TimeFrames ends the warm-up.
    drawer->DrawInScene(frame);
    const std::string title = std::to_string(W) + "x" + std::to_string(H);
    const bool trace = alloc_count::TraceWanted();
    frame_fill::TimeFrames(
        state, int64_t{W} * H,
        [&](int64_t n) {
          if (n == 0) {
            before = d3d11::ObjectsMade();
            if (trace) alloc_count::StartTrace();
          }
          double c0 = 0, c1 = 0;
          std::chrono::steady_clock::time_point t0, t1;
          const long made = alloc_count::AllocationsDuring([&] {
            c0 = ThreadCpuMs();
            t0 = std::chrono::steady_clock::now();
            drawer->DrawInScene(frame);
            t1 = std::chrono::steady_clock::now();
            c1 = ThreadCpuMs();
            d3d11::WaitIdle();
          });
          if (n < 0) return;
          allocs += made;
          cpu += c1 - c0;
          submit += std::chrono::duration<double, std::milli>(t1 - t0).count();
        },
        title);
    if (trace) alloc_count::PrintTrace(title.c_str());
    const double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["submit_ms"] = benchmark::Counter(submit / n);
    state.counters["cpu_ms"] = benchmark::Counter(cpu / n);
    state.counters["allocs_per_frame"] = benchmark::Counter(static_cast<double>(allocs) / n);
    // Frames after the first make no GL object.
    const d3d11::TObjectCounts after = d3d11::ObjectsMade();
    state.counters["gl_textures_made"] = benchmark::Counter(static_cast<double>(after.Textures - before.Textures));
  }
};

void Slide(benchmark::State& state, int32_t w, int32_t h) {
  TBench b(w, h);
  if (!b.Ready()) {
    state.SkipWithError("no off-screen device");
    return;
  }
  auto slide = MakeRef<TRichSlide>(b.drawer.Get(), w, h);
  b.Run(state, slide.Get());
}

void BM_Slide1080p(benchmark::State& state) { Slide(state, 1920, 1080); }
void BM_Slide480x270(benchmark::State& state) { Slide(state, 480, 270); }

void Quads200(benchmark::State& state, bool textured) {
  TBench b(1920, 1080);
  if (!b.Ready()) {
    state.SkipWithError("no off-screen device");
    return;
  }
  std::vector<TRef<TImage>> pictures;
  for (uint32_t i = 0; i < 4; ++i) pictures.push_back(Pattern(512, 512, i));
  auto frame = MakeRef<TBodyItem>();
  frame->Body = [&](T3DDrawer* d) {
    d->Screen->ClearTarget(0xFF000000u, false);
    for (int i = 0; i < 200; ++i) {
      const float x = static_cast<float>((i * 97) % (1920 - 512)), y = static_cast<float>((i * 53) % (1080 - 512));
      if (textured) {
        TTextureQuadParams p;
        p.Opacity = 75;
        d->DrawTextureQuad(pictures[static_cast<size_t>(i % 4)].Get(), {x, y, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, p);
      } else {
        TFilledQuadParams p;
        p.Width = p.Height = 512;
        p.Color1 = 0xC0FFFFFFu;
        d->DrawFilledQuad({x, y, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, p);
      }
    }
  };
  b.Run(state, frame.Get());
}

void BM_TexturedQuads200(benchmark::State& state) { Quads200(state, true); }
void BM_FilledQuads200(benchmark::State& state) { Quads200(state, false); }

void BM_VideoFrameIntoPlanes1080p(benchmark::State& state) {
  TBench b(64, 64);
  if (!b.Ready()) {
    state.SkipWithError("no off-screen device");
    return;
  }
  TRef<T3DYUV> video = b.drawer->CreateVideoImage(1920, 1080, false);
  const TFrameBytes frame(1920, 1080);
  for (auto _ : state) {
    frame.WriteInto(video.Get());
    d3d11::WaitIdle();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.bytes.size()));
}

// A 1080p video frame filling a 1920 x 1080 screen, drawn as a video object
// draws it (perspective grid, black under it). Arg 0: one conversion
// volume handed as both lookups (a plain frame); 1: two volumes of the same
// table mixed half and half (the same picture through a grading blend).
// "process_cpu_ms": the process's CPU time per frame, the rasteriser's
// threads included, which a loaded machine changes less than wall time.
void BM_VideoFullWindow1080p(benchmark::State& state) {
  TBench b(1920, 1080);
  if (!b.Ready()) {
    state.SkipWithError("no off-screen device");
    return;
  }
  auto volume = MakeRef<TBT601Volume>(b.screen.Get()), other = MakeRef<TBT601Volume>(b.screen.Get());
  volume->GetTexture();
  other->GetTexture();
  TRef<T3DYUV> video = b.drawer->CreateVideoImage(1920, 1080, false);
  TFrameBytes(1920, 1080).WriteInto(video.Get());
  TVideoFrameParams v;
  v.Crop = {0, 0, 1920, 1080};
  v.Perspective = 1;
  v.Grading.Lookup1 = volume.Get();
  v.Grading.Lookup2 = state.range(0) ? other.Get() : volume.Get();
  v.Grading.Factor = state.range(0) ? 0.5f : 0;
  auto frame = MakeRef<TBodyItem>();
  frame->Body = [&](T3DDrawer* d) {
    d->Screen->ClearTarget(0xFF000000u, false);
    d->DrawVideoFrame(video.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, v);
  };
  auto processMs = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  b.drawer->DrawInScene(frame.Get());
  d3d11::WaitIdle();
  const double c0 = processMs();
  for (auto _ : state) {
    b.drawer->DrawInScene(frame.Get());
    d3d11::WaitIdle();
  }
  const double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["process_cpu_ms"] = benchmark::Counter((processMs() - c0) / n);
}

void BM_MemcpyOfA1080pFrame(benchmark::State& state) {
  const TFrameBytes frame(1920, 1080);
  std::vector<uint8_t> to(frame.bytes.size());
  for (auto _ : state) {
    std::memcpy(to.data(), frame.bytes.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.bytes.size()));
}

BENCHMARK(BM_Slide1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Slide480x270)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TexturedQuads200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilledQuads200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VideoFrameIntoPlanes1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VideoFullWindow1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyOfA1080pFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return frame_fill::RunFrameBenchmarks(argc, argv);
}
