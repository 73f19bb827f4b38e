// Button bitmaps: a 1920-wide preset button should take under 2 ms and a
// themed state picture (1202 x 402, rounded rectangle, gradient and
// stroke) under 10 ms; a 1920-wide themed button from a drawn state
// picture is measured beside them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "foundation/ovIni.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "show/ButtonGenerator2.h"
#include "show/ovBtnWizzard.h"

namespace {

double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

const char* const kStyle =
    "[NormalState]\nLeftTop=n.png,0,0,12,10\nTop=n.png,12,0,108,10\nRightTop=n.png,108,0,120,10\n"
    "Right=n.png,108,10,120,30\nRightBottom=n.png,108,30,120,40\nBottom=n.png,12,30,108,40\n"
    "LeftBottom=n.png,0,30,12,40\nLeft=n.png,0,10,12,30\nCenter=n.png,12,10,108,30\n";

const char16_t* const kTheme =
    u"{\"None\": {\"Border\": {\"Radius\": 0.4, \"Width\": 0.08, \"Color\": \"FF202020\"},"
    u" \"FillColor\": {\"FillType\": 2, \"Color1\": \"FFFFFFFF\", \"Color2\": \"FF804000\","
    u" \"Color3\": \"FFC08040\"}}}";

void PresetButton(benchmark::State& state) {
  TRef<TSysDirectWrapper> b = CreateSysDirectBitmap(120, 40, pfA8R8G8B8);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 120; ++x) b->Rows32(y)[x] = TFColorA{uint8_t(x), uint8_t(y), uint8_t(x + y), 255};
  TRef<TImage> picture = ImageFromBitmapHook()(b.Get(), false, String());
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(kStyle);
  TRef<TButtonProducer> p = MakeRef<TButtonProducer>();
  p->Name = u"Bench";
  p->OnGetImage = [picture](const String&) { return picture; };
  p->LoadFromIni(doc.Get());
  for (auto _ : state) {
    TRef<TImage> button = p->MakeButton(0, false, 1920, 0, 0, 0);
    benchmark::DoNotOptimize(button.Get());
  }
}

void ThemeStatePicture(benchmark::State& state) {
  TRef<TButtonGenerator> g = MakeRef<TButtonGenerator>();
  g->LoadTheme(kTheme);
  for (auto _ : state) {
    TRef<TImage> image = g->MakeStateImage(0);
    benchmark::DoNotOptimize(image.Get());
  }
}

void ThemedButton(benchmark::State& state) {
  TRef<TButtonGenerator> g = MakeRef<TButtonGenerator>();
  TRef<TButtonProducer> p = MakeRef<TButtonProducer>();
  p->LoadCustom(kTheme, [&g](const String& name) { return MakeCustomBtnImage(*g, name); });
  for (auto _ : state) {
    TRef<TImage> button = p->MakeButton(0, true, 1920, 0, 0, 0);
    benchmark::DoNotOptimize(button.Get());
  }
}

}  // namespace

BENCHMARK(PresetButton)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK(ThemeStatePicture)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK(ThemedButton)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);

BENCHMARK_MAIN();
