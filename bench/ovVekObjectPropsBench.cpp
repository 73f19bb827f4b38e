// Per-frame costs of the animation model: evaluating 1,000 property objects
// (six key frames, a value and a time modifier each) at advancing times,
// baking a three-filter chain into the 32 x 1024 grading table, and the
// easing curve read through its cut form beside bisection.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/ovIni.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "show/ColorGradeGenerator.h"
#include "show/ovCalcSplines.h"
#include "show/ovVekObjectProps.h"

namespace {

// Objects nest by text alone: whatever comes before an object's end line belongs to it, so each
// key point must be closed before its object and the root last of all.
std::string Document(int objects) {
  std::string text = "object root:Frame\n";
  for (int i = 0; i < objects; ++i) {
    text += "object o" + std::to_string(i) + ":Image\nGUID=g" + std::to_string(i) + "\n";
    for (int k = 0; k < 6; ++k) {
      // The remainder staggers the key times between objects but stays below the 1700 step, so
      // times rise within an object. For i = 1, k = 1 it gives 1700 + 138 = 1838, and no key
      // passes 8999.
      text += "object k:KeyPoint\nTime=" + std::to_string(k * 1700 + (i * 37 + k * 101) % 500) + "\n";
      text += "Opacity=" + std::to_string((k * 23 + i) % 100) + "\nPosition=" + std::to_string(k * 10 + i % 7) + "," +
              std::to_string(k * 5) + "\nScaleX=" + std::to_string(90 + k) + "\nZoom=" + std::to_string(100 + k * 10) +
              "\n";
      // Both modifiers go inside the second key point, before its end line, so an object has one
      // pair and not one per key.
      if (k == 1) {
        text += "object m:Mod\ndst=Pos.Y\nfn=value + 20*Sin(T*Pi)\nend\n";
        text += "object e:Mod\ndst=Pos.T\nfn=value*value\nend\n";
      }
      text += "end\n";
    }
    text += "end\n";
  }
  return text + "end\n";
}

void BM_Evaluate1000Objects(benchmark::State& state) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(Document(1000));
  TRef<TVekObjectProps> root = MakeRef<TVekObjectProps>();
  // The 10000 matches the wrap in the loop below. Loading happens before the loop, so parsing is
  // not timed.
  root->Load(TIniList::FirstObject(doc.Get()), {10000, 0, 0});
  double t = 0;
  for (auto _ : state) {
    root->Calc(t, true);
    // Index 999 is the last of the 1,000 children; change it together with the count given to
    // Document.
    benchmark::DoNotOptimize(root->Children.Get(999)->Values[2]);
    t += 16.7;
    // 598 steps reach 9986.6 and the next passes 10000, so one sweep is 599 evaluations.
    if (t > 10000) t = 0;
  }
}
BENCHMARK(BM_Evaluate1000Objects)->Unit(benchmark::kMicrosecond);

void BM_ThreeFilterFill(benchmark::State& state) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(
      "object k:KeyPoint\n"
      "object Levels:Filter\nInputMin=10\nend\n"
      "object HSL:Filter\nHue=30\nSaturation=20\nLightness=-10\nend\n"
      "object BrightContrast:Filter\nBrightness=10\nContrast=20\nend\nend\n");
  TIniList* key = TIniList::FirstObject(doc.Get());
  TRef<TObjectFilter> chain;
  // Starts from a null chain. Each round moves the chain so far into Prepend and keeps the result,
  // so the order of the filters in the text decides the order of the chain.
  for (int32_t i = 0; i < TObjectList::GetCount(key->Objects.Get()); ++i)
    chain = Prepend(CreateFilter(TObjectList::GetItem(key->Objects.Get(), i)), std::move(chain));
  // Made once and refilled on each pass, so its allocation stays out of the timing.
  TRef<TSysBitmap> table = CreateSysBitmap(LUTWidth, LUTRows, pfA8R8G8B8);
  for (auto _ : state) {
    FillGradeImage(*table, nullptr, true, chain.Get());
    benchmark::DoNotOptimize(table->ScanLine(500)[7]);
  }
}
BENCHMARK(BM_ThreeFilterFill)->Unit(benchmark::kMicrosecond);

// x advances slowly, as a time position does from frame to frame.
void BM_SplineCut(benchmark::State& state) {
  // The cut is built before the loop, so only Evaluate is timed. The control points must equal
  // those in BM_SplineBisection for the two results to compare.
  TRef<TCubicBezier> cut = MakeQSplineCut({0.42f, 0}, {0.58f, 1});
  double x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cut->Evaluate(x));
    x += 0.001;
    if (x > 1) x = 0;
  }
}
BENCHMARK(BM_SplineCut);

void BM_SplineBisection(benchmark::State& state) {
  TRef<TCubicBezier> curve = MakeRef<TCubicBezier>();
  double x = 0;
  for (auto _ : state) {
    // Takes the control points on each call, unlike the cut, and walks the same x sequence from 0
    // to 1.
    benchmark::DoNotOptimize(QSplineGraphValue(*curve, x, {0.42f, 0}, {0.58f, 1}));
    x += 0.001;
    if (x > 1) x = 0;
  }
}
BENCHMARK(BM_SplineBisection);

}  // namespace

BENCHMARK_MAIN();
