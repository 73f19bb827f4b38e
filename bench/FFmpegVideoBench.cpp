// Video decoding through the player's FFmpeg binding: a 1080p H.264 clip
// decoded in software on one thread with every frame written into image
// planes (FillYUVImage), beside the ffmpeg program decoding the same clip
// (ffmpeg -threads 1 -i clip -f null -); and FillYUVImage of one 1080p
// frame beside a memcpy of its bytes.
//
// The clip (testsrc2, 1920x1080, 25 fps, 4 s) is made at start by ffmpeg.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/udFileStream.h"
#include "imaging/ImagingTools.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "media/FFMpegDll2.h"
#include "media/FFMpegUtils2.h"
#include "platform/win32/winPaths.h"
#include "render/YUVImage.h"
#include "common/VideoFrames.h"

namespace {

using testing_imaging::RunProgram;

constexpr int32_t kW = 1920, kH = 1080;

struct Fixture {
  testing_imaging::TempDir dir;
  std::string clip;
  Fixture() {
    clip = dir.File("clip.mp4");
    RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=4",
                "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-pix_fmt", "yuv420p", clip});
  }
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

using testing_video::TMemoryYUV;

void BM_DecodeAndFill1080p(benchmark::State& state) {
  Fixture& f = TheFixture();
  if (!FFMpegLoaded()) {
    state.SkipWithError("FFmpeg missing");
    return;
  }
  TRef<TMemoryYUV> image = MakeRef<TMemoryYUV>(kW, kH);
  int64_t frames = 0;
  for (auto _ : state) {
    TRef<TStream> s(OpenFileStreamRead(win32::LinuxToWinPath(f.clip)));
    TRef<TFFMpegVideo> v = MakeRef<TFFMpegVideo>();
    v->RequestedThreads = 1;
    if (!s || !v->Open(s.Get(), u"clip.mp4")) {
      state.SkipWithError("clip missing");
      return;
    }
    TFFVideoFormatConvertor* conv = nullptr;
    while (v->DecodeNextFrame(INT64_MIN + 1)) {
      FillYUVImage(image.Get(), v->CurrentFrame, v->FrameInfo.Format, conv);
      ++frames;
    }
    TRefObject::Free(conv);
  }
  state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndFill1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FfmpegProgramDecode1080p(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state)
    if (!RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", f.clip, "-f", "null", "-"})) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
}
BENCHMARK(BM_FfmpegProgramDecode1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// One decoded frame, kept for the copy benchmarks.
struct OneFrame {
  TRef<TStream> stream;
  TRef<TFFMpegVideo> video;
  bool ok = false;
  OneFrame() {
    if (!FFMpegLoaded()) return;
    stream = TRef<TStream>(OpenFileStreamRead(win32::LinuxToWinPath(TheFixture().clip)));
    video = MakeRef<TFFMpegVideo>();
    ok = stream && video->Open(stream.Get(), u"clip.mp4") && video->DecodeNextFrame(INT64_MIN + 1) &&
         video->CurrentFrame && video->FrameInfo.Format == AV_PIX_FMT_YUV420P;
  }
};

OneFrame& TheFrame() {
  static OneFrame f;
  return f;
}

void BM_FillYUVImage1080p(benchmark::State& state) {
  OneFrame& f = TheFrame();
  if (!f.ok) {
    state.SkipWithError("no frame");
    return;
  }
  TRef<TMemoryYUV> image = MakeRef<TMemoryYUV>(kW, kH);
  TFFVideoFormatConvertor* conv = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(FillYUVImage(image.Get(), f.video->CurrentFrame, AV_PIX_FMT_YUV420P, conv));
  TRefObject::Free(conv);
  state.SetBytesProcessed(state.iterations() * int64_t(kW) * kH * 3 / 2);
}
BENCHMARK(BM_FillYUVImage1080p)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfThatFrame(benchmark::State& state) {
  OneFrame& f = TheFrame();
  if (!f.ok) {
    state.SkipWithError("no frame");
    return;
  }
  const AVFrame* fr = f.video->CurrentFrame;
  std::vector<uint8_t> y(size_t(kW) * kH), u(size_t(kW / 2) * (kH / 2)), v(u.size());
  for (auto _ : state) {
    // Row by row like the planes' rows, each plane from its own line size.
    for (int32_t r = 0; r < kH; ++r) std::memcpy(&y[size_t(r) * kW], fr->data[0] + ptrdiff_t(r) * fr->linesize[0], kW);
    for (int32_t r = 0; r < kH / 2; ++r) {
      std::memcpy(&u[size_t(r) * (kW / 2)], fr->data[1] + ptrdiff_t(r) * fr->linesize[1], kW / 2);
      std::memcpy(&v[size_t(r) * (kW / 2)], fr->data[2] + ptrdiff_t(r) * fr->linesize[2], kW / 2);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kW) * kH * 3 / 2);
}
BENCHMARK(BM_MemcpyOfThatFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
