// MP3 decoding of a whole file: 60 s of 44100 Hz stereo from ffmpeg's
// libmp3lame at 192 kbit/s.
//
// Ours: the file opened through the source chain (the length scan included)
// and read to its end in 64 KiB reads. mpg123: the program decoding the same
// file to raw samples on /dev/null (`mpg123 -s`), process start included.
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
  std::string dir, mp3;
  Fixture() {
    char name[] = "/tmp/ov-mp3bench-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    dir = name;
    const std::string file = dir + "/song.mp3";
    if (RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                    "aevalsrc=0.4*sin(440*2*PI*t)+0.2*sin(3000*2*PI*t)|0.4*sin(660*2*PI*t)+0.1*random(0):s=44100:d=60",
                    "-c:a", "libmp3lame", "-b:a", "192k", "-y", file}))
      mp3 = file;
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

void OursMp3(benchmark::State& state) {
  const Fixture& f = TheFixture();
  if (f.mp3.empty()) {
    state.SkipWithError("ffmpeg could not make the MP3");
    return;
  }
  const String name = win32::LinuxToWinPath(f.mp3);
  std::vector<uint8_t> buf(1 << 16);
  int64_t bytes = 0;
  for (auto _ : state) {
    TRef<TAudioSource> source = CreateAudioSourceFromFile(name, 0);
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
BENCHMARK_MAIN();
