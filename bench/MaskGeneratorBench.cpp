// Each preset mask kind drawn at 1920 x 1080: a mask made when a slide is
// prepared should cost no more than one 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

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
  TRef<TMaskGenerator> gen = MakeRef<TMaskGenerator>();
  for (auto _ : state) {
    TRef<TSysBitmap> b = gen->RenderBitmap(p);
    benchmark::DoNotOptimize(b->ScanLine(0));
  }
}

}  // namespace

BENCHMARK(Mask)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);

BENCHMARK_MAIN();
