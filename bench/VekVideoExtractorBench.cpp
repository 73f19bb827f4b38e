// Playing a 1080p30 H.264 clip (testsrc2, 10 s, made at start by ffmpeg)
// through the video frame extractor as fast as frames come: every frame is
// taken from the store (waiting for the worker when it is not there yet),
// filled into three memory planes on the way. Beside it the ffmpeg program
// decoding the same clip to nothing, with -threads 1, -threads 4 and its
// default.
//
// Each benchmark reports per pass the process CPU time (every thread;
// ffmpeg's as the child's) as cpu_ms and the wall time as wall_ms.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/VideoFrames.h"
#include "foundation/udFileStream.h"
#include "imaging/ImagingTools.h"
#include "media/FFMpegDll2.h"
#include "platform/win32/winPaths.h"
#include "player/VekVideoExtractor.h"
#include "render/ovVideoSource.h"

namespace in_VekVideoExtractorBench {

using testing_imaging::RunProgram;

constexpr int32_t kW = 1920, kH = 1080, kFrames = 300;

struct Fixture {
  testing_imaging::TempDir dir;
  std::string clip;
  bool ok = false;
  Fixture() {
    clip = dir.File("clip.mp4");
    ok = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=10",
                     "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip});
  }
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

double CpuMs(int who) {
  rusage u{};
  getrusage(who, &u);
  return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1000.0 +
         (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1000.0;
}

// Times each pass of body (which answers false on failure) in CPU and wall
// time, CPU time of the process (who: RUSAGE_SELF) or of its children.
template <typename Body>
void Measure(benchmark::State& state, int who, Body body) {
  double cpu = 0, wall = 0;
  int64_t passes = 0;
  for (auto _ : state) {
    const double c0 = CpuMs(who);
    const auto w0 = std::chrono::steady_clock::now();
    if (!body()) {
      state.SkipWithError("decode failed");
      return;
    }
    wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
    cpu += CpuMs(who) - c0;
    ++passes;
  }
  if (passes == 0) return;
  state.counters["cpu_ms"] = cpu / double(passes);
  state.counters["wall_ms"] = wall / double(passes);
}

// One pass: every frame of the clip through an extractor with two frame
// images, as the video object plays it.
bool PlayThroughExtractor(const std::string& clip, bool multiThreaded) {
  TRef<TStream> stream(OpenFileStreamRead(win32::LinuxToWinPath(clip)));
  if (!stream) return false;
  TRef<TFrameSource> source = CreateVideoSource(stream.Get(), true, u"clip.mp4", false, multiThreaded);
  if (!source) return false;
  TRef<TVekVideoExtractor> ext = MakeRef<TVekVideoExtractor>(source, true);
  source.Reset();
  for (int i = 0; i < 2; ++i) ext->PutFrame(MakeRef<testing_video::TMemoryYUV>(kW, kH).Get());
  bool ok = ext->Params.FrameCount == kFrames;
  for (int32_t n = 0; n < kFrames && ok; ++n) {
    const double t = n * 1000.0 / 30.0;
    TVideoItem item;
    bool exact = ext->TakeNearestFrame(item, t, 0);
    for (int tries = 0; tries < 10 && !exact; ++tries) {
      ext->StoreFrame(item);
      ext->Seek(t, true);
      exact = ext->TakeNearestFrame(item, t, 0);
    }
    ok = exact && item.FrameNumber == n;
    ext->StoreFrame(item);
  }
  ext->ClearFrames();
  ext->AwaitFinish(10000);
  return ok;
}

void BM_ExtractorPlays1080p30(benchmark::State& state) {
  Fixture& f = TheFixture();
  if (!f.ok || !FFMpegLoaded()) {
    state.SkipWithError("no clip or no FFmpeg");
    return;
  }
  const bool multiThreaded = state.range(0) != 0;
  state.SetLabel(multiThreaded ? "decoder threads from the cores" : "one decoder thread");
  Measure(state, RUSAGE_SELF, [&] { return PlayThroughExtractor(f.clip, multiThreaded); });
}
BENCHMARK(BM_ExtractorPlays1080p30)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FfmpegProgramDecodes1080p30(benchmark::State& state) {
  Fixture& f = TheFixture();
  if (!f.ok) {
    state.SkipWithError("no clip");
    return;
  }
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
  if (state.range(0) > 0) {
    args.insert(args.end(), {"-threads", std::to_string(state.range(0))});
    state.SetLabel("-threads " + std::to_string(state.range(0)));
  } else {
    state.SetLabel("default threads");
  }
  args.insert(args.end(), {"-i", f.clip, "-f", "null", "-"});
  Measure(state, RUSAGE_CHILDREN, [&] { return RunProgram(args); });
}
BENCHMARK(BM_FfmpegProgramDecodes1080p30)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace in_VekVideoExtractorBench

BENCHMARK_MAIN();
