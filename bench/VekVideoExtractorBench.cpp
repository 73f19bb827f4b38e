// Playing a 1080p30 H.264 clip (testsrc2, 10 s, made at start by ffmpeg)
// through the video frame extractor as fast as frames come: every frame is
// taken from the store (waiting for the worker when it is not there yet),
// filled into three memory planes on the way. Beside it the ffmpeg program
// decoding the same clip to nothing, with -threads 1, -threads 4 and its
// default.
//
// Each benchmark reports per pass the process CPU time (every thread;
// ffmpeg's as the child's) as cpu_ms and the wall time as wall_ms.
//
// A consumer slower than the clip: a 10 s 1080p30 clip with a key frame
// every second, its frames taken at show times stepping by 1000 / HZ ms (a
// frame loop at HZ), as the video object takes them; cpu_ms per pass, the
// source's seeks (a request farther ahead than the source decodes forward
// seeks back to a key frame) and the frames taken.
//
// Heavy clips (made on first use, 10 s of testsrc2 under moving noise so
// that the encoder spends its bits): 1080p30 at 68 Mbit/s, 1080p60 at
// 40 Mbit/s and 2160p30 at 80 Mbit/s, each played through the extractor
// with the decoder's threads and decoded by `ffmpeg -i clip -f null -` in
// the same pass: ext_ms and ffmpeg_ms (wall), ratio = ext_ms / ffmpeg_ms,
// realtime = the clip's length / ext_ms, mbit = the clip's bit rate.
//
// Seeks: a 20 s 1080p30 clip with the encoder's default key frame interval
// (250 frames), the exact frame at T through the extractor: "warm" from an
// open extractor that has shown frame 0 (Seek with wait, then the frame),
// "cold" including opening the file and the decoder; beside `ffmpeg -ss T
// -i clip -frames:v 1 -f null -` (its process start included; ffmpeg_start_ms
// is that start alone, the wall time of ffmpeg on a one-frame 16 x 16
// input, and net_ratio = warm_ms / (ffmpeg_ms - ffmpeg_start_ms)).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/VideoFrames.h"
#include "foundation/udFileStream.h"
#include "imaging/ImagingTools.h"
#include "media/FFMpegDll2.h"
#include "media/FFMpegVideoSource2.h"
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

// An extractor with two frame images of w x h over the clip, as the video
// object plays it; nil when the clip does not open.
TRef<TVekVideoExtractor> OpenExtractor(const std::string& clip, int32_t w, int32_t h, bool multiThreaded) {
  TRef<TStream> stream(OpenFileStreamRead(win32::LinuxToWinPath(clip)));
  if (!stream) return {};
  TRef<TFrameSource> source = CreateVideoSource(stream.Get(), true, u"clip.mp4", false, multiThreaded);
  if (!source) return {};
  TRef<TVekVideoExtractor> ext = MakeRef<TVekVideoExtractor>(source, true);
  for (int i = 0; i < 2; ++i) ext->PutFrame(MakeRef<testing_video::TMemoryYUV>(w, h).Get());
  return ext;
}

// Takes the frame of time t (ms) from the store, seeking with wait while
// it is not there; true when the frame taken is frame n.
bool TakeExact(TVekVideoExtractor* ext, double t, int32_t n) {
  TVideoItem item;
  bool exact = ext->TakeNearestFrame(item, t, 0);
  for (int tries = 0; tries < 10 && !exact; ++tries) {
    ext->StoreFrame(item);
    ext->Seek(t, true);
    exact = ext->TakeNearestFrame(item, t, 0);
  }
  exact = exact && item.FrameNumber == n;
  ext->StoreFrame(item);
  return exact;
}

void CloseExtractor(TVekVideoExtractor* ext) {
  ext->ClearFrames();
  ext->AwaitFinish(10000);
}

// One pass: every frame of a clip of frames frames at rate through an
// extractor with two frame images, as the video object plays it.
bool PlayThroughExtractor(const std::string& clip, int32_t w, int32_t h, double rate, int32_t frames,
                          bool multiThreaded) {
  TRef<TVekVideoExtractor> ext = OpenExtractor(clip, w, h, multiThreaded);
  if (!ext) return false;
  bool ok = ext->Params.FrameCount == frames;
  for (int32_t n = 0; n < frames && ok; ++n) ok = TakeExact(ext.Get(), n * 1000.0 / rate, n);
  CloseExtractor(ext.Get());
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
  Measure(state, RUSAGE_SELF, [&] { return PlayThroughExtractor(f.clip, kW, kH, 30.0, kFrames, multiThreaded); });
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

// The heavy clips, made on first use.
struct HeavyClip {
  const char* name;
  int32_t w, h, rate;
  const char* bitrate;
};
constexpr HeavyClip kHeavy[] = {
    {"1080p30 68 Mbit/s", 1920, 1080, 30, "68M"},
    {"1080p60", 1920, 1080, 60, "40M"},
    {"2160p30", 3840, 2160, 30, "80M"},
};
constexpr int32_t kHeavySeconds = 10;

double WallMs(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The path of heavy clip i, made when missing ("" when ffmpeg fails).
const std::string& HeavyClipPath(size_t i) {
  static std::map<size_t, std::string> made;
  auto it = made.find(i);
  if (it != made.end()) return it->second;
  const HeavyClip& c = kHeavy[i];
  std::string path = TheFixture().dir.File("heavy" + std::to_string(i) + ".mp4");
  const std::string src = "testsrc2=s=" + std::to_string(c.w) + "x" + std::to_string(c.h) +
                          ":r=" + std::to_string(c.rate) + ":d=" + std::to_string(kHeavySeconds) +
                          ",noise=alls=24:allf=t+u";
  if (!RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", src, "-c:v", "libx264", "-preset",
                   "veryfast", "-bf", "2", "-b:v", c.bitrate, "-maxrate", c.bitrate, "-bufsize", c.bitrate,
                   "-pix_fmt", "yuv420p", path}))
    path.clear();
  return made.emplace(i, path).first->second;
}

void BM_ExtractorBesideFfmpegHeavy(benchmark::State& state) {
  const size_t i = size_t(state.range(0));
  const HeavyClip& c = kHeavy[i];
  const std::string& clip = HeavyClipPath(i);
  if (clip.empty() || !FFMpegLoaded()) {
    state.SkipWithError("no clip or no FFmpeg");
    return;
  }
  struct stat st{};
  stat(clip.c_str(), &st);
  state.SetLabel(c.name);
  const int32_t frames = c.rate * kHeavySeconds;
  double ext = 0, ff = 0;
  int64_t passes = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!PlayThroughExtractor(clip, c.w, c.h, c.rate, frames, true)) {
      state.SkipWithError("the extractor missed a frame");
      return;
    }
    ext += WallMs(t0);
    t0 = std::chrono::steady_clock::now();
    if (!RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-f", "null", "-"})) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    ff += WallMs(t0);
    ++passes;
  }
  ext /= double(passes);
  ff /= double(passes);
  state.counters["ext_ms"] = ext;
  state.counters["ffmpeg_ms"] = ff;
  state.counters["ratio"] = ext / ff;
  state.counters["realtime"] = kHeavySeconds * 1000.0 / ext;
  state.counters["mbit"] = double(st.st_size) * 8.0 / 1e6 / kHeavySeconds;
}
BENCHMARK(BM_ExtractorBesideFfmpegHeavy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The clip of the slow consumers, made on first use.
const std::string& KeyEverySecondClip() {
  static const std::string path = [] {
    std::string p = TheFixture().dir.File("gop30.mp4");
    if (!RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=10",
                     "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "30", "-pix_fmt", "yuv420p", p}))
      p.clear();
    return p;
  }();
  return path;
}

// state.range(0): the consumer's rate (Hz).
void BM_ExtractorSlowConsumer(benchmark::State& state) {
  const std::string& clip = KeyEverySecondClip();
  if (clip.empty() || !FFMpegLoaded()) {
    state.SkipWithError("no clip or no FFmpeg");
    return;
  }
  const double step = 1000.0 / double(state.range(0));
  int64_t seeks = 0, taken = 0, passes = 0;
  Measure(state, RUSAGE_SELF, [&] {
    TRef<TStream> stream(OpenFileStreamRead(win32::LinuxToWinPath(clip)));
    if (!stream) return false;
    TRef<TFrameSource> source = CreateVideoSource(stream.Get(), true, u"clip.mp4", false, true);
    auto* ff = dynamic_cast<TVideoSource2*>(source.Get());
    if (!ff) return false;
    TRef<TVekVideoExtractor> ext = MakeRef<TVekVideoExtractor>(source, true);
    for (int i = 0; i < 2; ++i) ext->PutFrame(MakeRef<testing_video::TMemoryYUV>(kW, kH).Get());
    bool ok = true;
    for (double t = 0; t < kFrames * 1000.0 / 30.0 && ok; t += step, ++taken)
      ok = TakeExact(ext.Get(), t, ext->FrameAtTime(t));
    CloseExtractor(ext.Get());
    seeks += ff->Seeks;
    ++passes;
    return ok;
  });
  if (passes == 0) return;
  state.counters["seeks"] = double(seeks) / double(passes);
  state.counters["taken"] = double(taken) / double(passes);
}
BENCHMARK(BM_ExtractorSlowConsumer)->Arg(30)->Arg(15)->Arg(10)->Arg(8)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The seek clip, made on first use.
const std::string& SeekClip() {
  static const std::string path = [] {
    std::string p = TheFixture().dir.File("seek.mp4");
    if (!RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=20",
                     "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-pix_fmt", "yuv420p", p}))
      p.clear();
    return p;
  }();
  return path;
}

// state.range(0): the seek's target in ms.
void BM_ExtractorSeekBesideFfmpeg(benchmark::State& state) {
  const std::string& clip = SeekClip();
  if (clip.empty() || !FFMpegLoaded()) {
    state.SkipWithError("no clip or no FFmpeg");
    return;
  }
  const double t = double(state.range(0));
  double warm = 0, cold = 0, ff = 0, start = 0;
  int64_t passes = 0;
  char target[32];
  std::snprintf(target, sizeof target, "%.3f", t / 1000.0);
  for (auto _ : state) {
    TRef<TVekVideoExtractor> ext = OpenExtractor(clip, kW, kH, true);
    if (!ext || !TakeExact(ext.Get(), 0, 0)) {
      state.SkipWithError("no first frame");
      return;
    }
    const int32_t n = ext->FrameAtTime(t);
    auto t0 = std::chrono::steady_clock::now();
    ext->Seek(t, true);
    bool ok = TakeExact(ext.Get(), t, n);
    warm += WallMs(t0);
    CloseExtractor(ext.Get());
    ext.Reset();
    t0 = std::chrono::steady_clock::now();
    ext = OpenExtractor(clip, kW, kH, true);
    if (ext) {
      ext->Seek(t, true);
      ok = ok && TakeExact(ext.Get(), t, n);
    }
    cold += WallMs(t0);
    if (!ext || !ok) {
      state.SkipWithError("the seek missed its frame");
      return;
    }
    CloseExtractor(ext.Get());
    t0 = std::chrono::steady_clock::now();
    if (!RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-ss", target, "-i", clip, "-frames:v", "1", "-f", "null",
                     "-"})) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    ff += WallMs(t0);
    t0 = std::chrono::steady_clock::now();
    if (!RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=s=16x16:d=0.04", "-f", "null",
                     "-"})) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    start += WallMs(t0);
    ++passes;
  }
  start /= double(passes);
  warm /= double(passes);
  cold /= double(passes);
  ff /= double(passes);
  state.counters["warm_ms"] = warm;
  state.counters["cold_ms"] = cold;
  state.counters["ffmpeg_ms"] = ff;
  state.counters["warm_ratio"] = warm / ff;
  state.counters["cold_ratio"] = cold / ff;
  state.counters["ffmpeg_start_ms"] = start;
  state.counters["net_ratio"] = warm / (ff - start);
}
BENCHMARK(BM_ExtractorSeekBesideFfmpeg)->Arg(3300)->Arg(7900)->Arg(15500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace in_VekVideoExtractorBench

BENCHMARK_MAIN();
