// Opening a 500-slide show whose library holds 30 transitions (ten kinds,
// three custom ones with variants) beside loading its document alone: the
// opened show reads its options, builds its effect model and pool and its
// time line once, and must stay within half a load on top of it.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/ovIni.h"
#include "player/ovVekSource2.h"
#include "show/ovVekFileAccessor2.h"

namespace {

constexpr int kSlides = 500;
constexpr int kEffects = 30;

const std::string& ShowText() {
  static std::string text;
  if (!text.empty()) return text;
  static const char* const kKinds[] = {"dissolve", "hourhand", "shapes", "gates", "page",
                                       "mosaic",   "push",     "slide",  "curling", "flip", "swap"};
  static const int kStdIndex[] = {2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  text = "[Main]\r\nopt_scr_width=1920\r\nopt_scr_height=1080\r\nopt_repeat=repeat\r\n"
         "object TheEffect:AnEffect\r\n  time=1500\r\n";
  for (int e = 0; e < kEffects; ++e) {
    const std::string n = std::to_string(e);
    if (e % 10 == 9) {
      text += "  object custom" + n + ":custom\r\n    stdidx=" + std::to_string(100 + e) +
              "\r\n    checked=1\r\n    key=style\r\n    style=11\r\n  end\r\n";
      continue;
    }
    const int k = e % 11;
    text += "  object e" + n + ":" + kKinds[k] + "\r\n    stdidx=" + std::to_string(kStdIndex[k]) +
            "\r\n    checked=1\r\n    time=" + std::to_string(800 + 10 * e) +
            "\r\n    action=11\r\n    direction=111111111\r\n    cols=4\r\n    rows=3\r\n  end\r\n";
  }
  text += "end\r\n[Times]\r\nopt_slidescount=" + std::to_string(kSlides) + "\r\n";
  for (int s = 1; s <= kSlides; ++s) text += "opt_synchpos" + std::to_string(s) + "=" + std::to_string(s * 4000) + "\r\n";
  for (int s = 1; s <= kSlides; ++s) {
    const std::string n = std::to_string(s);
    text += "[Slide" + n + "]\r\nslideid=slide " + n + "\r\nPers_EndAction=timer\r\n";
    const char* ref = s % 3 == 0 ? "default" : s % 3 == 1 ? "defowntime" : kKinds[s % 11];
    text += std::string("object TheEffect:AnEffect\r\n  ref=") + ref + "\r\n  time=900\r\nend\r\n"
            "object Root:Root\r\n  object p:Image\r\n    ImageName=pictures\\p" + n + ".jpg\r\n"
            "    object k1:KeyPoint\r\n      Time=0\r\n      Position=0,0\r\n    end\r\n"
            "    object k2:KeyPoint\r\n      Time=3000\r\n      Position=10,0\r\n    end\r\n  end\r\nend\r\n";
  }
  return text;
}

void BM_LoadShowDocument(benchmark::State& state) {
  const std::string& text = ShowText();
  for (auto _ : state) {
    TRef<TIniFile> doc = MakeRef<TIniFile>();
    benchmark::DoNotOptimize(doc->LoadFromText(text));
  }
}
BENCHMARK(BM_LoadShowDocument)->Unit(benchmark::kMillisecond);

// Load plus the opened show: the figure to hold against the load alone.
void BM_OpenShow(benchmark::State& state) {
  const std::string& text = ShowText();
  auto accessor = MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>());
  for (auto _ : state) {
    TRef<TIniFile> doc = MakeRef<TIniFile>();
    doc->LoadFromText(text);
    TRef<TVekSource> source = MakeRef<TVekSource>(doc, accessor);
    benchmark::DoNotOptimize(source->SlideCount());
  }
}
BENCHMARK(BM_OpenShow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
