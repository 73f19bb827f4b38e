// Decoding whole files: 60 s of 44100 Hz stereo from ffmpeg's libmp3lame at
// 192 kbit/s, and the same sound as 48 kHz Opus converted to the device
// format (44100 Hz, 16-bit, stereo).
//
// Ours: the file opened through the source chain (the MP3 length scan
// included), converted where needed, and read to its end in 64 KiB reads.
// References: `mpg123 -s` and `ffmpeg -ar 44100 -ac 2 -f s16le` writing the
// same samples to /dev/null, process start included.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/ImagingTools.h"
#include "media/ovAudioSource.h"
#include "platform/win32/winPaths.h"

namespace {

double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

using testing_imaging::RunProgram;

struct Fixture {
  std::string dir, mp3, opus;
  Fixture() {
    char name[] = "/tmp/ov-mp3bench-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    dir = name;
    const std::string file = dir + "/song.mp3";
    if (RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                    "aevalsrc=0.4*sin(440*2*PI*t)+0.2*sin(3000*2*PI*t)|0.4*sin(660*2*PI*t)+0.1*random(0):s=44100:d=60",
                    "-c:a", "libmp3lame", "-b:a", "192k", "-y", file}))
      mp3 = file;
    const std::string opusFile = dir + "/song.opus";
    if (!mp3.empty() && RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", mp3, "-ar", "48000", "-c:a", "libopus",
                                    "-b:a", "128k", "-y", opusFile}))
      opus = opusFile;
  }
  ~Fixture() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

// Reads the file through the chains to its end in the device format.
void DecodeOurs(benchmark::State& state, const std::string& file) {
  if (file.empty()) {
    state.SkipWithError("ffmpeg could not make the file");
    return;
  }
  const String name = win32::LinuxToWinPath(file);
  std::vector<uint8_t> buf(1 << 16);
  int64_t bytes = 0;
  for (auto _ : state) {
    TRef<TAudioSource> source = ConvertAudioSource(CreateAudioSourceFromFile(name, 0), StereoFormat16(44100));
    if (!source) {
      state.SkipWithError("no source");
      return;
    }
    bytes = 0;
    for (int32_t n; (n = source->Read(buf.data(), static_cast<int32_t>(buf.size()))) > 0;) bytes += n;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void OursMp3(benchmark::State& state) { DecodeOurs(state, TheFixture().mp3); }
void OursOpus(benchmark::State& state) { DecodeOurs(state, TheFixture().opus); }

void FfmpegOpus(benchmark::State& state) {
  const Fixture& f = TheFixture();
  if (f.opus.empty()) {
    state.SkipWithError("ffmpeg could not make the Opus file");
    return;
  }
  for (auto _ : state)
    if (!RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", f.opus, "-ar", "44100", "-ac", "2", "-f", "s16le",
                     "-y", "/dev/null"}))
      state.SkipWithError("ffmpeg failed");
}

void Mpg123Program(benchmark::State& state) {
  const Fixture& f = TheFixture();
  if (f.mp3.empty()) {
    state.SkipWithError("ffmpeg could not make the MP3");
    return;
  }
  for (auto _ : state)
    if (!RunProgram({"mpg123", "-q", "-s", f.mp3}, "/dev/null")) state.SkipWithError("mpg123 failed");
}

}  // namespace

BENCHMARK(Mpg123Program)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK(OursMp3)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK(FfmpegOpus)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK(OursOpus)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK_MAIN();
