// Per-frame cost of a slide: 500 animated objects (moving, turning and
// scaling over six key frames, a third of them nested two deep) evaluated
// and laid out at advancing times, and the same slide asked again for an
// unchanged frame.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/ovIni.h"
#include "show/ovVekObjects4.h"
#include "show/ovVekSlide.h"

namespace {

// A rectangle of fixed size, so that every object has a real placement.
class TBenchBox : public TVekObject {
 public:
  using TVekObject::TVekObject;
  // The size is set after the base class has loaded, and again on every reload, so it does not
  // depend on the properties in the document.
  void LoadProps(TVekObjectProps* props, bool reload) override {
    TVekObject::LoadProps(props, reload);
    SetNaturalSize(160, 90);
  }
};

// The children's text goes in after the six key points and before the closing end, which is what
// nests them. Key times rise by 2000 with an offset of at most 400, so the last is at 10400 or
// earlier, inside the 12000 slide.
std::string Object(int i, const std::string& children) {
  std::string text = "object o" + std::to_string(i) + ":Box\nGUID={" + std::to_string(i) + "}\n";
  for (int k = 0; k < 6; ++k) {
    text += "object k:KeyPoint\nTime=" + std::to_string(k * 2000 + (i % 5) * 100) + "\n";
    text += "Opacity=" + std::to_string(50 + (k * 13 + i) % 50) + "\nPosition=" + std::to_string((i * 7 + k * 11) % 90 - 45) +
            "," + std::to_string((i * 3 + k * 17) % 90 - 45) + "\nScaleX=" + std::to_string(20 + k * 3) +
            "\nScaleY=" + std::to_string(20 + k * 2) + "\nAngle=" + std::to_string(k * 15) + "\nAngleY=" +
            std::to_string(k * 5) + "\nend\n";
  }
  return text + children + "end\n";
}

// Objects 0 to 497 form 166 chains of parent, child and grandchild. At i = 498 a chain would need
// object 500, so 498 and 499 stand alone: 500 objects, 168 of them directly under the root.
std::string Document() {
  std::string objects;
  int i = 0;
  while (i < 500) {
    if (i % 3 == 0 && i + 2 < 500) {
      objects += Object(i, Object(i + 1, Object(i + 2, "")));
      i += 3;
    } else {
      objects += Object(i, "");
      ++i;
    }
  }
  return "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=12000\n[Slide1]\nobject Container:Root\n" + objects +
         "end\n";
}

struct TBenchSlide {
  // Initialised before the constructor body runs, so it holds the hook as it was before the
  // replacement.
  TObjectFactory saved = ObjectFactoryHook();
  TRef<TIniFile> file = MakeRef<TIniFile>();
  TRef<TVekSlideHost> host =
      MakeRef<TVekSlideHost>([] { return TSize{1920, 1080}; }, [](StringView) { return nullptr; });
  TRef<TVekSlide> slide;

  TBenchSlide() {
    // Must be in place before LoadSlide, which creates the objects, or the boxes would not be
    // TBenchBox.
    ObjectFactoryHook() = [](uint8_t type, TVekObject* parent, TVekObjectProps* props) -> TRef<TVekObject> {
      if (type == vot_Box) return MakeRef<TBenchBox>(parent, props);
      return nullptr;
    };
    file->LoadFromText(Document());
    slide = MakeRef<TVekSlide>(host.Get(), 0, nullptr);
    slide->SetNaturalSize(1920, 1080);
    slide->LoadSlide(TIniList::FindSection(file.Get(), u"Main"), TIniList::FindSection(file.Get(), u"Slide1"),
                     TIniList::FindSection(file.Get(), u"Times"), false, 0, 0, 0, false);
    slide->SetTimeAndUpdate(0, true);  // the one-off sampling of display sizes
    slide->UpdateState(true);
  }
  ~TBenchSlide() {
    // The slide is released while the bench hook is still set and before the host, to which it was
    // given a plain pointer.
    slide = nullptr;
    ObjectFactoryHook() = saved;
  }
};

void BM_AnimatedSlideFrame(benchmark::State& state) {
  // Building, loading and the first update all happen here, outside the timed loop.
  TBenchSlide b;
  double time = 0;
  for (auto _ : state) {
    time += 16.7;
    // 718 steps reach 11990.6 and the next wraps to 0, so the time stays within the slide's 12000.
    if (time > 12000) time = 0;
    b.slide->SetTimeAndUpdate(time, true);
    b.slide->UpdateState(true);  // what drawing caches
    benchmark::DoNotOptimize(b.slide->GetChild(0)->Transform);
  }
}
BENCHMARK(BM_AnimatedSlideFrame)->Unit(benchmark::kMicrosecond);

void BM_UnchangedSlideFrame(benchmark::State& state) {
  TBenchSlide b;
  // Brings the slide to 5000 once, so each timed call repeats a time already set. UpdateState is
  // left out of the loop, unlike in BM_AnimatedSlideFrame.
  b.slide->SetTimeAndUpdate(5000, true);
  b.slide->UpdateState(true);
  for (auto _ : state) {
    b.slide->SetTimeAndUpdate(5000, true);
    benchmark::DoNotOptimize(b.slide->LastTime);
  }
}
BENCHMARK(BM_UnchangedSlideFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
