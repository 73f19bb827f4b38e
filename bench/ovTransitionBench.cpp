// CPU time of one transition frame at 1920 x 1080: the filter's Draw with
// its geometry, separators and tile controller, and the vertices a tile
// would hand to the GPU (copied into a reused array; no GPU wait). Each run
// also counts the heap allocations per frame after the first frame on the
// drawing thread, through a counting operator new: the frame loop is meant
// to allocate nothing.
//
// Then whole frames on the off-screen GPU device (llvmpipe here): a plain
// slide (one picture over the screen) beside transition frames between two
// such slides, at 1920 x 1080 and 480 x 270. Each frame waits for the GL
// work to finish; the benchmark's time is the whole frame, "cpu_ms" the
// drawing thread's CPU time before that wait, "proc_cpu_ms" the CPU time of
// every thread of the process over the whole frame (the GL driver's own
// threads included): on a busy machine the steadier measure of a frame's
// work. With LP_NUM_THREADS=0 llvmpipe draws on the calling thread, and
// proc_cpu_ms is the frame's whole serial cost.
//
// With --listing on the command line the first frame of each GPU benchmark
// is recorded and its clears, draws, copies and uploads are printed to
// standard error (see FrameFill.h).
//
// With OV_ALLOC_TRACE set, each GPU run also prints the call stacks of the
// allocations of its measured frames, grouped and counted (frames as
// "program(+offset)": `addr2line -f -C -e program offset` names them).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/SysImage.h"
#include "platform/d3d11/d3d11.h"
#include "render/Dev3DEffects2.h"
#include "render/DrawManager3D3.h"
#include "render/ovDrawFilter.h"
#include "render/ovTriController.h"
#include "render/FrameScenes.h"
#include "common/AllocationCount.h"
#include "FrameFill.h"

namespace {

constexpr int W = 1920, H = 1080;

// Keeps what a vertex buffer would receive: positions, texture points,
// colours, in an array that grows once.
struct VertexSink {
  std::vector<float> data;
  size_t used = 0;
  void Add(float a, float b, float c, float d) {
    if (used + 4 > data.size()) data.resize(data.empty() ? 1 << 16 : data.size() * 2);
    data[used++] = a;
    data[used++] = b;
    data[used++] = c;
    data[used++] = d;
  }
};

class BenchController : public TEffController {
 public:
  BenchController() { SetGrid({0, float(W)}, {0, float(H)}); }
  TRef<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override;
  TRect GetTarget() override { return TRect{0, 0, W, H}; }
  VertexSink sink;
};

class BenchTile : public TEffTile {
 public:
  BenchTile(BenchController* c, const TRect& r, int32_t col, int32_t row) : TEffTile(c, r, col, row), sink(&c->sink) {}
  void BeginDraw(bool, bool) override {}
  void DrawTriangles(const TMaskVertex v[3]) override {
    for (int i = 0; i < 3; ++i) sink->Add(v[i].x, v[i].y, 0, v[i].value);
  }
  void DrawColoredTriangles(const TFloatPoint p[3], const uint32_t c[3]) override {
    for (int i = 0; i < 3; ++i) sink->Add(p[i].X, p[i].Y, 0, float(c[i]));
  }
  void DrawTexturedTriangles(const TMaskVertex t[3], const TFloatPoint p[3]) override {
    for (int i = 0; i < 3; ++i) sink->Add(p[i].X, p[i].Y, t[i].x, t[i].y);
  }
  void DrawColored3DTriangles(const T3DPoint p[3], const uint32_t c[3]) override {
    for (int i = 0; i < 3; ++i) sink->Add(p[i].X, p[i].Y, p[i].Z, float(c[i]));
  }
  void DrawTextured3DTriangles(const TMaskVertex t[3], const T3DPoint p[3]) override {
    for (int i = 0; i < 3; ++i) {
      sink->Add(p[i].X, p[i].Y, p[i].Z, t[i].value);
      sink->Add(t[i].x, t[i].y, 0, 0);
    }
  }
  void EndDraw() override { sink->used = 0; }

 private:
  VertexSink* sink;
};

TRef<TEffTile> BenchController::CreateTile(const TRect& rect, int32_t column, int32_t row) {
  return MakeRef<BenchTile>(this, rect, column, row);
}

TRef<TVekEffect> Effect(int kind, std::vector<int> flags, std::vector<int32_t> ints, std::vector<float> floats) {
  auto e = MakeRef<TVekEffect>(kind);
  for (int f : flags) {
    if (e->Flags.size() <= size_t(f)) e->Flags.resize(size_t(f) + 1, false);
    e->Flags[size_t(f)] = true;
  }
  e->IntParams = ints;
  e->FloatParams = floats;
  return e;
}

void RunFilter(benchmark::State& state, const TRef<TVekEffect>& effect, double softness) {
  BenchController controller;
  TRef<TDrawFilter> filter = CreateTransitionFilter(TRect{0, 0, W, H}, effect.Get(), 1000, softness / W, nullptr);
  filter->OutRect = TRect{0, 0, W, H};
  // The first frame makes the geometry objects and grows the arrays.
  filter->SetTime(500);
  filter->Draw(controller);
  for (int i = 1; i < 20; ++i) {
    filter->SetTime(float(i * 50));
    filter->Draw(controller);
  }
  long frames = 0;
  const long allocs = alloc_count::AllocationsDuring([&] {
    for (auto _ : state) {
      filter->SetTime(float(25 + (frames * 37) % 950));
      filter->Draw(controller);
      ++frames;
    }
  });
  state.counters["allocs_per_frame"] = frames ? double(allocs) / double(frames) : 0;
  if (allocs) state.SkipWithError("the frame loop allocated");
}

void BM_RollDiagonalVolume(benchmark::State& state) {
  RunFilter(state, Effect(9, {4, 11}, {0}, {100.f / W, 0.125f}), 0);
}
void BM_Broom(benchmark::State& state) { RunFilter(state, Effect(2, {3}, {}, {0.1f}), 40); }
void BM_Clock(benchmark::State& state) { RunFilter(state, Effect(2, {6}, {}, {}), 40); }
void BM_CircleSoft40(benchmark::State& state) { RunFilter(state, Effect(3, {2}, {50, 50}, {}), 40); }
void BM_Mosaic64x36(benchmark::State& state) { RunFilter(state, Effect(6, {}, {64, 36, 50, 7}, {}), 0); }

// ---- Whole frames on the GPU

using namespace frame_scenes;

double CpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
double ThreadCpuMs() { return CpuMs(CLOCK_THREAD_CPUTIME_ID); }
double ProcessCpuMs() { return CpuMs(CLOCK_PROCESS_CPUTIME_ID); }

// Frames of a slide (no effect) or of the effect's transition half-way
// through, the time moving a little each frame so that the geometry is
// made again. Both slides stand still (the transition keeps the picture it
// rendered of the one it draws through its filter) unless moving is set
// (each frame renders it again, as for a slide whose objects move).
void RunGpuFrame(benchmark::State& state, int32_t w, int32_t h, const TRef<TVekEffect>& effect, float softness,
                 bool moving = false) {
  TRef<TRendererDevice> device = Engine3D()->CreateOffscreenDevice(w, h);
  auto screen = MakeRef<T3DScreen>();
  if (device) screen->SetDevice(device.Get());
  if (!screen->DeviceReady()) {
    state.SkipWithError("no off-screen device");
    return;
  }
  screen->MinFrameInterval = 0;
  TViewParams view;
  view.Viewport = {0, 0, w, h};
  view.LogicalRect = {0, 0, static_cast<float>(w), static_cast<float>(h)};
  view.LogicalSize = {static_cast<float>(w), static_cast<float>(h)};
  screen->SetView(view);
  auto drawer = MakeRef<T3DDrawer>(screen.Get());
  drawer->InitShaders();
  drawer->CurrentView = view;
  drawer->OffscreenMode = true;
  {
    auto out = MakeRef<TPictureSlide>(Pattern(w, h, 1)), in = MakeRef<TPictureSlide>(Pattern(w, h, 2));
    out->Moving = in->Moving = moving;
    TRef<TVekFilter> transition;
    if (effect) {
      transition = MakeRef<TVekFilter>();
      transition->Effect = effect;
      transition->Time = 1000;
      transition->SmoothLine = softness / static_cast<float>(w);
    }
    auto frame = MakeRef<TFrameItem>();
    frame->Out = out.Get();
    frame->In = in.Get();
    frame->Transition = transition.Get();
    frame->View = view;
    frame->Time = 500;
    drawer->DrawInScene(frame.Get());  // the first frame makes the GPU objects
    d3d11::WaitIdle();
    // Warm-up frames over the times the loop draws: the steady state is
    // what the loop measures.
    for (int i = 0; i < 8; ++i) {
      frame->Time = 400 + (i * 37) % 200;
      drawer->DrawInScene(frame.Get());
    }
    d3d11::WaitIdle();
    {
      char title[64];
      std::snprintf(title, sizeof title, "%dx%d, effect %d%s", w, h, effect ? effect->Kind : 0,
                    moving ? ", moving slides" : "");
      frame_fill::ListFrame(int64_t{w} * h, [&] { drawer->DrawInScene(frame.Get()); }, title);
    }
    double cpu = 0, processCpu = 0;
    long frames = 0;
    const bool trace = alloc_count::TraceWanted();
    if (trace) alloc_count::StartTrace();
    const long allocs = alloc_count::AllocationsDuring([&] {
      for (auto _ : state) {
        frame->Time = 400 + (frames * 37) % 200;
        const double p0 = ProcessCpuMs(), c0 = ThreadCpuMs();
        drawer->DrawInScene(frame.Get());
        cpu += ThreadCpuMs() - c0;
        d3d11::WaitIdle();
        processCpu += ProcessCpuMs() - p0;
        ++frames;
      }
    });
    if (trace) {
      char title[64];
      std::snprintf(title, sizeof title, "%dx%d, effect %d, %ld frames", w, h, effect ? effect->Kind : 0, frames);
      alloc_count::PrintTrace(title);
    }
    state.counters["cpu_ms"] = frames ? cpu / static_cast<double>(frames) : 0;
    state.counters["proc_cpu_ms"] = frames ? processCpu / static_cast<double>(frames) : 0;
    state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocs) / static_cast<double>(frames) : 0;
    if (transition) transition->Filter.Reset();
  }
  drawer.Reset();
  screen.Reset();
  device.Reset();
}

const TRef<TVekEffect> kNone;
void BM_GpuSlide1080p(benchmark::State& state) { RunGpuFrame(state, 1920, 1080, kNone, 0); }
void BM_GpuSlide480x270(benchmark::State& state) { RunGpuFrame(state, 480, 270, kNone, 0); }
void BM_GpuCrossFade1080p(benchmark::State& state) { RunGpuFrame(state, 1920, 1080, Effect(1, {}, {}, {}), 0); }
void BM_GpuCrossFade480x270(benchmark::State& state) { RunGpuFrame(state, 480, 270, Effect(1, {}, {}, {}), 0); }
void BM_GpuCrossFadeMoving1080p(benchmark::State& state) {
  RunGpuFrame(state, 1920, 1080, Effect(1, {}, {}, {}), 0, true);
}
void BM_GpuCircleSoft40_1080p(benchmark::State& state) {
  RunGpuFrame(state, 1920, 1080, Effect(3, {2}, {50, 50}, {}), 40);
}
void BM_GpuCircleSoft40_480x270(benchmark::State& state) {
  RunGpuFrame(state, 480, 270, Effect(3, {2}, {50, 50}, {}), 40);
}
void BM_GpuRollDiagonalVolume1080p(benchmark::State& state) {
  RunGpuFrame(state, 1920, 1080, Effect(9, {4, 11}, {0}, {100.f / 1920, 0.125f}), 0);
}
void BM_GpuCircleSoft40Moving1080p(benchmark::State& state) {
  RunGpuFrame(state, 1920, 1080, Effect(3, {2}, {50, 50}, {}), 40, true);
}
void BM_GpuRollDiagonalVolumeMoving1080p(benchmark::State& state) {
  RunGpuFrame(state, 1920, 1080, Effect(9, {4, 11}, {0}, {100.f / 1920, 0.125f}), 0, true);
}
void BM_GpuRollDiagonalVolume480x270(benchmark::State& state) {
  RunGpuFrame(state, 480, 270, Effect(9, {4, 11}, {0}, {100.f / 1920, 0.125f}), 0);
}
void BM_GpuFlip1080p(benchmark::State& state) { RunGpuFrame(state, 1920, 1080, Effect(10, {0}, {}, {0.5f}), 0); }
void BM_GpuFlip480x270(benchmark::State& state) { RunGpuFrame(state, 480, 270, Effect(10, {0}, {}, {0.5f}), 0); }

// On a shared machine the fastest run is the least disturbed one.
double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_RollDiagonalVolume)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_Broom)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_Clock)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_CircleSoft40)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_Mosaic64x36)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_GpuSlide1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);
BENCHMARK(BM_GpuCrossFade1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);
BENCHMARK(BM_GpuCircleSoft40_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);
BENCHMARK(BM_GpuRollDiagonalVolume1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);
BENCHMARK(BM_GpuCrossFadeMoving1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);
BENCHMARK(BM_GpuCircleSoft40Moving1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);
BENCHMARK(BM_GpuRollDiagonalVolumeMoving1080p)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", MinOf);
BENCHMARK(BM_GpuFlip1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);
BENCHMARK(BM_GpuSlide480x270)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);
BENCHMARK(BM_GpuCrossFade480x270)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);
BENCHMARK(BM_GpuCircleSoft40_480x270)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);
BENCHMARK(BM_GpuRollDiagonalVolume480x270)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);
BENCHMARK(BM_GpuFlip480x270)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);

}  // namespace

int main(int argc, char** argv) {
  return frame_fill::RunFrameBenchmarks(argc, argv);
}
