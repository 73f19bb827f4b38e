// Frames through the GPU draw manager on an off-screen screen:
// - a slide: a 6000 x 4000 picture in tiles fitted to the screen, 30 filled
//   quads, a blurred group, a group at nested opacity, a stencil mask and a
//   1080p video frame, at 1920 x 1080 and at 480 x 270;
// - 200 textured quads (four pictures) and 200 filled quads at 1920 x 1080;
// - a 1080p video frame written into the plane textures, beside a memcpy of
//   the same bytes.
// Each frame waits for the GL work to finish. "submit_ms" is the wall time
// before that wait (our code plus the GL calls it makes, which may wait for
// the rasteriser themselves); "cpu_ms" the drawing thread's CPU time in the
// same span (our code and the GL driver's work on that thread: an upper
// bound of our CPU share); the benchmark's own time is the whole frame, and
// ms_mean, ms_p90, ms_min and overdraw are as FrameFill.h describes them
// (--listing prints each benchmark's passes).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FrameFill.h"
#include "imaging/SysImage.h"
#include "platform/d3d11/d3d11.h"
#include "render/DrawManager3D3.h"

namespace {

class TBodyItem : public TDrawItem {
 public:
  std::function<void(T3DDrawer*)> Body;
  float Blur = 0, Opacity = 100;
  bool Nested = false;
  float GetBlur() override { return Blur; }
  float GetOpacity() override { return Opacity; }
  bool HasNestedOpacity() override { return Nested; }
  bool Draw(T3DDrawer* d) override {
    if (Body) Body(d);
    return true;
  }
};

TRef<TImage> Pattern(int32_t w, int32_t h, uint32_t seed) {
  auto b = CreateSysBitmapOfSize({w, h}, DefaultPixelFormat);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(b->ScanLine(y));
    for (int32_t x = 0; x < w; ++x)
      row[x] = 0xFF000000u | ((x + seed * 40) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x ^ y) & 0xFF);
  }
  return ImageFromBitmap(b.Get(), false, u"pattern");
}

struct TBench {
  int32_t W, H;
  TRef<TRendererDevice> device;
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();
  TRef<T3DDrawer> drawer;
  TRef<TBT601Volume> volume;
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
    volume = MakeRef<TBT601Volume>(screen.Get());
    volume->GetTexture();
  }
  ~TBench() {
    volume.Reset();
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
    d3d11::TObjectCounts before;
    // The first frame makes the GPU objects.
    frame_fill::TimeFrames(
        state, int64_t{W} * H,
        [&](int64_t n) {
          if (n == 0) before = d3d11::ObjectsMade();
          const double c0 = ThreadCpuMs();
          const auto t0 = std::chrono::steady_clock::now();
          drawer->DrawInScene(frame);
          const auto t1 = std::chrono::steady_clock::now();
          if (n < 0) return;
          cpu += ThreadCpuMs() - c0;
          submit += std::chrono::duration<double, std::milli>(t1 - t0).count();
        },
        std::to_string(W) + "x" + std::to_string(H));
    const double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["submit_ms"] = benchmark::Counter(submit / n);
    state.counters["cpu_ms"] = benchmark::Counter(cpu / n);
    // Frames after the first make no GL object.
    const d3d11::TObjectCounts after = d3d11::ObjectsMade();
    state.counters["gl_textures_made"] = benchmark::Counter(static_cast<double>(after.Textures - before.Textures));
  }
};

// A frame of yuv420p planes, rows top first.
struct TFrameBytes {
  int32_t w, h;
  std::vector<uint8_t> bytes;
  TFrameBytes(int32_t width, int32_t height) : w(width), h(height), bytes(static_cast<size_t>(width * height * 3 / 2)) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 1931);
  }
  void WriteInto(T3DYUV* image) const {
    const uint8_t* src = bytes.data();
    for (int32_t p = 0; p < 3; ++p) {
      const int32_t pw = p ? w / 2 : w, ph = p ? h / 2 : h;
      TRef<TBitmap> b = image->LockPlane(p);
      if (!b) return;
      auto* sb = static_cast<TSysBitmap*>(b.Get());
      for (int32_t r = 0; r < ph; ++r) std::memcpy(sb->ScanLine(r), src + r * pw, static_cast<size_t>(pw));
      image->UnlockPlane(p, b);
      src += pw * ph;
    }
    image->CommitPlanes();
  }
};

void Slide(benchmark::State& state, int32_t w, int32_t h) {
  TBench b(w, h);
  if (!b.Ready()) {
    state.SkipWithError("no off-screen device");
    return;
  }
  TRef<TImage> photo = Pattern(6000, 4000, 1);
  TRef<T3DYUV> video = b.drawer->CreateVideoImage(1920, 1080, false);
  TFrameBytes frameBytes(1920, 1080);
  frameBytes.WriteInto(video.Get());
  const float sx = static_cast<float>(w) / 1920, sy = static_cast<float>(h) / 1080;

  auto quads = MakeRef<TBodyItem>();
  quads->Body = [&](T3DDrawer* d) {
    for (int i = 0; i < 30; ++i) {
      TFilledQuadParams p;
      p.Width = 120 * sx;
      p.Height = 60 * sy;
      p.FillKind = static_cast<uint8_t>(i % 9);
      p.Color1 = 0xC0FF8040u;
      p.Color2 = 0xC04080FFu;
      p.EdgeLeft = p.EdgeRight = p.EdgeTop = p.EdgeBottom = i % 2;
      d->DrawFilledQuad({(40 + (i % 10) * 180) * sx, (700 + (i / 10) * 100) * sy, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, p);
    }
  };
  auto blurred = MakeRef<TBodyItem>();
  blurred->Blur = 8000;
  blurred->Body = [&](T3DDrawer* d) { d->DrawSolidQuad({100 * sx, 100 * sy, 0}, {500 * sx, 100 * sy}, {100 * sx, 400 * sy}, 0xFFFFFFFFu); };
  auto inner = MakeRef<TBodyItem>();
  inner->Body = [&](T3DDrawer* d) {
    d->DrawSolidQuad({600 * sx, 100 * sy, 0}, {900 * sx, 100 * sy}, {600 * sx, 400 * sy}, 0xFFFF0000u);
    d->DrawSolidQuad({700 * sx, 200 * sy, 0}, {1000 * sx, 200 * sy}, {700 * sx, 500 * sy}, 0xFF00FF00u);
  };
  auto nested = MakeRef<TBodyItem>();
  nested->Nested = true;
  nested->Opacity = 60;
  nested->Body = [&](T3DDrawer* d) { d->DrawItem(inner.Get()); };
  auto maskShape = MakeRef<TBodyItem>();
  maskShape->Body = [&](T3DDrawer* d) { d->DrawSolidQuad({1100 * sx, 100 * sy, 0}, {1400 * sx, 100 * sy}, {1100 * sx, 400 * sy}, 0xFFFFFFFFu); };
  auto maskContent = MakeRef<TBodyItem>();
  maskContent->Body = [&](T3DDrawer* d) { d->DrawSolidQuad({1050 * sx, 50 * sy, 0}, {1450 * sx, 50 * sy}, {1050 * sx, 450 * sy}, 0xFF2080FFu); };

  auto frame = MakeRef<TBodyItem>();
  frame->Body = [&](T3DDrawer* d) {
    d->Screen->ClearTarget(0xFF000000u, true);
    TTextureQuadParams p;
    // The photograph fitted to the screen at the mip level that suits it.
    const double scale = std::min(static_cast<double>(w) / 6000, static_cast<double>(h) / 4000);
    p.MipLevel = 0;
    while (scale * (1 << (p.MipLevel + 1)) <= 1.0) ++p.MipLevel;
    d->DrawTextureQuad(photo.Get(), {0, 0, 0}, {0, 0}, {static_cast<float>(scale), 0, 0}, {0, static_cast<float>(scale), 0}, p);
    d->DrawItem(quads.Get());
    d->DrawItem(blurred.Get());
    d->DrawItem(nested.Get());
    d->DrawMasked(maskShape.Get(), maskContent.Get(), nullptr, 100, 0, {0, 0});
    TVideoFrameParams v;
    v.Crop = {0, 0, 1920, 1080};
    v.Grading.Lookup1 = v.Grading.Lookup2 = b.volume.Get();
    d->DrawVideoFrame(video.Get(), {1300 * sx, 600 * sy, 0}, {0, 0}, {0.3f * sx, 0, 0}, {0, 0.3f * sy, 0}, v);
  };
  b.Run(state, frame.Get());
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
BENCHMARK(BM_MemcpyOfA1080pFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  frame_fill::StripListingFlag(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
