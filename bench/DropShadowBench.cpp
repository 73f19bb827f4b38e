// Drop shadows of a 1920 x 1080 mask at radius 10 and 40: the program's
// shrink-and-enlarge blur (TDropShadow.Build, linear contour) beside
// ImageMagick's Gaussian blur of the same mask with sigma = radius on one
// thread. ImageMagick's figures include starting the program and reading
// and writing the mask: ConvertCopy measures that alone, to be subtracted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/ImagingTools.h"
#include "imaging/DropShadow2.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"


namespace {

// On a shared machine the fastest of several runs is the least disturbed.
double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A rounded panel with a hole and a soft-edged disc: opaque, transparent
// and fractional alpha.
uint8_t MaskValue(int x, int y) {
  const int dx = std::max({160 - x, 0, x - (kWidth - 160)}), dy = std::max({140 - y, 0, y - (kHeight - 140)});
  const bool panel = dx * dx + dy * dy < 120 * 120 && x > 40 && x < kWidth - 40 && y > 20 && y < kHeight - 20;
  const int hx = x - 700, hy = y - 500;
  const int hole = hx * hx + hy * hy;
  if (!panel) return 0;
  if (hole < 150 * 150) return 0;
  if (hole < 160 * 160) return static_cast<uint8_t>((hole - 150 * 150) * 255 / (160 * 160 - 150 * 150));
  return 255;
}

struct Fixture {
  TRef<TSysBitmap> mask;
  std::string dir, pgm, out;
  Fixture() {
    mask = CreateSysDirectBitmap(kWidth, kHeight, pfA8);
    char name[] = "/tmp/ov-shadow-bench-XXXXXX";
    dir = mkdtemp(name) ? name : "/tmp";
    pgm = dir + "/mask.pgm";
    out = dir + "/out.pgm";
    std::ofstream f(pgm, std::ios::binary);
    f << "P5\n" << kWidth << " " << kHeight << "\n255\n";
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = mask->ScanLine(y);
      for (int x = 0; x < kWidth; ++x) row[x] = MaskValue(x, y);
      f.write(reinterpret_cast<const char*>(row), kWidth);
    }
  }
  ~Fixture() {
    std::remove(pgm.c_str());
    std::remove(out.c_str());
    rmdir(dir.c_str());
  }
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

using testing_imaging::RunProgram;

void Ours(benchmark::State& state) {
  TSysBitmap& mask = *Data().mask;
  TRef<TDropShadow> shadow = MakeRef<TDropShadow>(TResampleCallback{});
  shadow->SetRadius(static_cast<double>(state.range(0)));
  for (auto _ : state) {
    shadow->Build(mask);
    benchmark::DoNotOptimize(shadow->Mask->ScanLine(0));
  }
}

void ConvertBlur(benchmark::State& state) {
  const Fixture& d = Data();
  const std::string sigma = "0x" + std::to_string(state.range(0));
  for (auto _ : state)
    if (!RunProgram({"convert", "-limit", "thread", "1", d.pgm, "-blur", sigma, d.out})) state.SkipWithError("convert failed");
}

void ConvertCopy(benchmark::State& state) {
  const Fixture& d = Data();
  for (auto _ : state)
    if (!RunProgram({"convert", "-limit", "thread", "1", d.pgm, d.out})) state.SkipWithError("convert failed");
}

}  // namespace

BENCHMARK(Ours)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK(ConvertBlur)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);
BENCHMARK(ConvertCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);

BENCHMARK_MAIN();
