// A hover change among N controls of a draw-frame form, from the mouse
// event to the present on the window: the pointer alternates between two
// controls, so every iteration repaints two of them through the DIB drawer
// and presents the area on the (offscreen) SDL window. N = 1,000 and 10,000.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/ovTimer2.h"
#include "app/winApplication.h"
#include "forms/ovDrawFrameForm.h"
#include "forms/winDrawForm.h"

namespace {

double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

// A 16 x 12 control that paints darker while hovered.
class THoverControl : public TFrameHandler {
 public:
  void GetClientRect(TRect& r) override { r = {0, 0, 16, 12}; }
  void Paint(TFrameSurface& s) override {
    if (auto* ds = dynamic_cast<TDevDrawSurface*>(&s)) ds->FillRect({0, 0, 16, 12}, Hot ? 0xFF204080 : 0xFFC0D0E0);
  }
  int32_t HitTest(TMouseEx& m) override { return m.X >= 0 && m.Y >= 0 && m.X < 16 && m.Y < 12 ? 1 : 0; }
  void MouseEvent(TMouseEx&) override {
    if (!Hot) {
      Hot = true;
      Invalidate();
    }
  }
  void MouseLeave() override {
    Hot = false;
    Invalidate();
  }
  bool Hot = false;
};

class TBenchForm : public TDrawFrameForm {
 public:
  TBenchForm() : TDrawFrameForm(false) {}
};

void BM_HoverChange(benchmark::State& state) {
  const int32_t count = int32_t(state.range(0));
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no SDL video");
    return;
  }
  auto* app = new TWinApplication();
  app->HandleNeeded();
  InstallWinSurfaceFactory();
  std::vector<THoverControl*> controls;
  {
    auto form = TRef<TBenchForm>::Adopt(new TBenchForm());
    // 100 columns of 16 x 12 cells; 10,000 controls fill 1600 x 1200.
    const int32_t rows = (count + 99) / 100;
    form->SetBoundsRect({0, 0, 1600, rows * 12});
    for (int32_t i = 0; i < count; ++i) {
      TDrawFrame* f = form->RootFrame()->InsertChild(form->RootFrame()->ChildCount());
      f->SetPosition((i % 100) * 16, (i / 100) * 12);
      auto* c = new THoverControl();
      c->SetFrame(f);
      controls.push_back(c);
    }
    form->SetVisible(true);
    for (int i = 0; i < 3; ++i) app->ProcessMessages();
    bool left = true;
    for (auto _ : state) {
      // Middle of the form: two neighbouring controls.
      const int32_t y = (rows / 2) * 12 + 5;
      form->MouseEvent(0, left ? 50 * 16 + 5 : 51 * 16 + 5, y, mbNone, maMove);
      left = !left;
    }
    form->Hide();
    for (THoverControl* c : controls) c->Release();
    form.Reset();
    LockFrames();
    UnlockFrames();
  }
  FreeMultiTimer();
  app->Done();
  app->Release();
  SDL_Quit();
}
BENCHMARK(BM_HoverChange)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", MinOf)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
