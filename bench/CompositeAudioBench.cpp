// Ten minutes of a composite soundtrack of four overlapping WAV items (each
// with an offset into its file and fades) mixed to 44100 Hz stereo.
//
// Ours: the description opened as the player opens it and read to its
// duration in 64 KiB reads. sox: the same timeline rendered the way one
// would by hand, each item cut, faded, scaled and delayed to a file
// (trim, fade t, vol, pad), then the four mixed (-m) to raw samples on
// /dev/null; all five runs of sox are timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/ImagingTools.h"
#include "media/ovAudioSource.h"
#include "media/ovCompositeAudioSource.h"
#include "media/ovCompositeClasses.h"
#include "platform/win32/winPaths.h"

namespace {

double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

using testing_imaging::RunProgram;

struct TItem {
  const char* file;
  int32_t timeLine, begin, duration;
  std::vector<TVolumeItem> fade;
  std::vector<std::string> soxEffects;
};

struct Fixture {
  std::string dir;
  String text;
  std::vector<std::vector<std::string>> soxRuns;
  Fixture() {
    char name[] = "/tmp/ov-mixbench-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    dir = name;
    const char* tones[] = {"220", "330", "440", "550"};
    for (int i = 0; i < 4; ++i) {
      const std::string f = dir + "/" + std::string(1, static_cast<char>('a' + i)) + ".wav";
      if (!RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", f, "synth", "200", "sine", tones[i], "vol",
                       "0.4"}))
        return;
    }
    const std::vector<TItem> items = {
        {"a.wav", 0, 10000, 180000, {{0, 0}, {2000, 1000}, {178000, 1000}, {180000, 0}},
         {"trim", "10", "180", "fade", "t", "2", "180", "2", "fade", "t", "0.01", "180", "0.01"}},
        {"b.wav", 150000, 0, 200000, {{0, 700}}, {"vol", "0.7", "pad", "150"}},
        {"c.wav", 330000, 5000, 150000, {{0, 1000}, {140000, 1000}, {150000, 0}},
         {"trim", "5", "150", "fade", "t", "0", "150", "10", "fade", "t", "0.01", "150", "0.01", "pad", "330"}},
        {"d.wav", 450000, 0, 150000, {{0, 0}, {1000, 1000}},
         {"trim", "0", "150", "fade", "t", "1", "fade", "t", "0", "150", "0.01", "pad", "450"}},
    };
    TRef<TCompositeParams> p = MakeRef<TCompositeParams>();
    p->Duration = 600000;
    std::vector<std::string> mix = {"sox", "-D", "-m"};
    for (size_t i = 0; i < items.size(); ++i) {
      const TItem& it = items[i];
      const std::string path = dir + "/" + it.file;
      TCompositeItem* item = p->AddItem(win32::LinuxToWinPath(path), it.timeLine);
      item->BeginTime = it.begin;
      item->Duration = it.duration;
      TVolumeParams* fade = item->AddFade();
      for (const TVolumeItem& v : it.fade) fade->AddPoint(v.Time, v.Volume);
      const std::string out = dir + "/item" + std::to_string(i) + ".wav";
      std::vector<std::string> run = {"sox", "-D", path, out};
      run.insert(run.end(), it.soxEffects.begin(), it.soxEffects.end());
      soxRuns.push_back(run);
      mix.insert(mix.end(), {"-v", "1", out});
    }
    mix.insert(mix.end(), {"-t", "raw", "/dev/null", "trim", "0", "600"});
    soxRuns.push_back(mix);
    text = p->SaveToText();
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

void OursComposite(benchmark::State& state) {
  const Fixture& f = TheFixture();
  if (f.text.empty()) {
    state.SkipWithError("sox could not make the items");
    return;
  }
  std::vector<uint8_t> buf(1 << 16);
  int64_t silent = 0, total = 0;
  for (auto _ : state) {
    silent = total = 0;
    TRef<TAudioSource> mix = CreateSourceOrComposite(f.text, 0, 44100);
    if (!mix) {
      state.SkipWithError("no composite");
      return;
    }
    int64_t left = mix->Size;
    while (left > 0) {
      const int32_t n = mix->Read(buf.data(), static_cast<int32_t>(std::min<int64_t>(left, 1 << 16)));
      if (n <= 0) break;
      left -= n;
      // Whole silent reads, a check that the items really sound.
      silent += std::all_of(buf.begin(), buf.begin() + n, [](uint8_t b) { return b == 0; }) ? n : 0;
      total += n;
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["silent"] = total > 0 ? static_cast<double>(silent) / static_cast<double>(total) : 1.0;
}

void SoxRender(benchmark::State& state) {
  const Fixture& f = TheFixture();
  if (f.text.empty()) {
    state.SkipWithError("sox could not make the items");
    return;
  }
  for (auto _ : state)
    for (const auto& run : f.soxRuns)
      if (!RunProgram(run)) state.SkipWithError("sox failed");
}

}  // namespace

BENCHMARK(SoxRender)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK(OursComposite)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK_MAIN();
