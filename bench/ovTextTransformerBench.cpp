// Per-glyph text animation: one time step of 2,000 glyphs (words of five
// glyphs, lines of twelve words) while every glyph is moving, with the
// default spec and with a styled spec ordered by lines, words and glyphs.
#include <benchmark/benchmark.h>

#include "text/ovTextTransformer.h"

namespace {

TRef<TTextTransformer> MakeText(const char* spec, int32_t glyphs) {
  TRef<TTextTransformer> t = CreateTextTransformer(FromUTF8(spec), 1);
  for (int32_t i = 0; i < glyphs; ++i) t->AddGlyphRun(20, 30, (i % 60) * 20, (i / 60) * 30, i / 60, i / 5);
  t->Reset();
  return t;
}

void RunSteps(benchmark::State& state, const char* spec) {
  TRef<TTextTransformer> t = MakeText(spec, static_cast<int32_t>(state.range(0)));
  // Times inside the in phase, where every glyph is part-way in.
  float time = 0.1f;
  for (auto _ : state) {
    t->SetTime(time);
    time = time == 0.1f ? 0.11f : 0.1f;
    benchmark::DoNotOptimize(t->Params.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SetTimeDefaultSpec(benchmark::State& state) {
  RunSteps(state, "{mod:3,in:{ord:1,dur:30,glstl:\"Fade\",gl:{g1:{dir:0,time:100000}}},out:{effstl:\".eq\",dur:30}}");
}
BENCHMARK(BM_SetTimeDefaultSpec)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_SetTimeRotatingStyle(benchmark::State& state) {
  RunSteps(state,
           "{mod:3,in:{ord:7,dur:30,glstl:\"ZoomRotate\",ln:{g1:{dir:0,time:100000}},wd:{g1:{dir:2,time:100000}},"
           "gl:{g1:{dir:1,time:100000}}},out:{effstl:\".rev\",dur:30}}");
}
BENCHMARK(BM_SetTimeRotatingStyle)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
