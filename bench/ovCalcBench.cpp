// A compiled formula run by the stack machine beside the same formula
// written in C++: the machine should stay within a small factor of it.
#include <benchmark/benchmark.h>

#include <cmath>

#include "show/ovCalc.h"

namespace {

// Evaluates one formula per iteration in two ways. The machine side compiles the text once,
// outside the timed loop, and binds its two names to TBenchVar objects; each pass then changes
// their Value fields and runs the same commands again. The lambda side computes from the same
// inputs as a baseline.
class TBenchVar : public TCalcFunc {
 public:
  TBenchVar(std::string_view name) : TCalcFunc(name, 0, false) {}
  double Value = 0;
  void Calc(TCalcStack& stack) override { stack.Push(Value); }
};

void BM_FormulaMachine(benchmark::State& state) {
  TRef<TBenchVar> value = MakeRef<TBenchVar>("value");
  TRef<TBenchVar> time = MakeRef<TBenchVar>("T");
  TExpressionParser parser;
  parser.Text = TByteString("value + 20*Sin(T*Pi)");
  parser.Compile(0, kWholeRange, [&](const TByteString& text, int32_t start, int32_t length) -> TRef<TCalcFunc> {
    if (ByteStringCompareI(value->Name, text, start, length) == 0) return TRef<TCalcFunc>(value.Get());
    if (ByteStringCompareI(time->Name, text, start, length) == 0) return TRef<TCalcFunc>(time.Get());
    return nullptr;
  });
  TCalcStack stack;
  double t = 0;
  for (auto _ : state) {
    value->Value = t;
    time->Value = t * 0.001;
    // Each run starts from an empty stack, so results of earlier passes cannot pile up.
    stack.Count = 0;
    parser.Cmds.Run(stack);
    benchmark::DoNotOptimize(stack.Top);
    t += 1;
  }
}
BENCHMARK(BM_FormulaMachine);

void BM_FormulaLambda(benchmark::State& state) {
  auto fn = [](double value, double time) { return value + 20 * std::sin(time * 3.141592653589793); };
  double t = 0;
  for (auto _ : state) {
    double v = t, tm = t * 0.001;
    // Hides the inputs from the optimiser, so the sine is really computed each pass. At t = 500,
    // tm is 0.5 and r is 520.
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(tm);
    double r = fn(v, tm);
    benchmark::DoNotOptimize(r);
    t += 1;
  }
}
BENCHMARK(BM_FormulaLambda);

}  // namespace

BENCHMARK_MAIN();
