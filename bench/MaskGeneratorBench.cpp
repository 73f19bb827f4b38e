// Each preset mask kind drawn at 1920 x 1080: a mask made when a slide is
// prepared should cost no more than one 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "show/MaskGenerator.h"

namespace {

double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

void Mask(benchmark::State& state) {
  TPresetMaskParams p;
  p.MaskWidth = 1920;
  p.MaskHeight = 1080;
  p.MaskKind = static_cast<uint8_t>(state.range(0));
  p.MaskSoft = p.MaskKind == kMaskLens ? 50 : 20;
  p.MaskAmount = p.MaskKind == kMaskRoundRect ? 40 : 4;
  p.MaskPhase = 10;
  p.MaskAngle = 30;
  // The second argument is the wave direction (1: stripes across the rows).
  p.MaskOrientation = static_cast<int32_t>(state.range(1));
  TRef<TMaskGenerator> gen = MakeRef<TMaskGenerator>();
  for (auto _ : state) {
    TRef<TSysBitmap> b = gen->RenderBitmap(p);
    benchmark::DoNotOptimize(b->ScanLine(0));
  }
}

// The floor under every kind: a new 1920 x 1080 picture with each row
// written once (fresh pages cost their first touch).
void BlankPicture(benchmark::State& state) {
  for (auto _ : state) {
    TRef<TSysBitmap> b = CreateSysDirectBitmap(1920, 1080, pfR8G8B8);
    for (int32_t y = 0; y < b->Height(); ++y) std::memset(b->ScanLine(y), 128, 1920 * 3);
    benchmark::DoNotOptimize(b->ScanLine(0));
  }
}

}  // namespace

BENCHMARK(BlankPicture)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK(Mask)->ArgsProduct({{0, 1, 2, 3, 4}, {0}})->Args({3, 1})->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);

BENCHMARK_MAIN();
