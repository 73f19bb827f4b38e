// The first paint of a 144-DPI dialog of 100 styled controls (buttons, check
// boxes, radio buttons, speed buttons, scroll bars) through the software
// drawer: cold (fresh style stores: every view and glyph rendered, captions
// laid out) and warm (the controls exist; views are shared). The text is
// the platform's font service. Target: cold under one 16.7 ms frame, warm
// under 1 ms.
#include <benchmark/benchmark.h>

#include <memory>

#include "forms/ControlFakes.h"
#include "forms/ovStyledButton.h"
#include "forms/ovStyledCheckBox.h"
#include "forms/ovStyledRadioButton.h"
#include "forms/ovStyledScrollBar.h"
#include "forms/ovStyledSpeedButton.h"
#include "text/winFontUtils.h"

namespace {

using namespace control_test;

constexpr int32_t kW = 1200, kH = 900;

struct TDialog {
  TRef<TTextDevice> dev = MakeRef<TTextDevice>();
  TRootControl* root = nullptr;
  TRef<drawer_test::TMemDrawer> drawer = drawer_test::MakeDrawer(kW, kH);
  TRef<TDevDrawSurface> surface = MakeRef<TDevDrawSurface>(drawer.Get());

  TDialog() {
    auto* styles = new TControlStyles(GetStylesStore(1), TDeviceDpi{144, 144});
    root = new TRootControl(TDrawFrame::CreateRoot(dev.Get()), styles);
    styles->Release();
    root->SetSize(kW, kH);
    for (int32_t i = 0; i < 100; ++i) {
      const int32_t x = 10 + (i % 5) * 235, y = 10 + (i / 5) * 44;
      TFrameControl* c = nullptr;
      switch (i % 10) {
        case 0: case 1: case 2: case 3: {
          auto* b = new TStyledButton(root->CreateChildFrame());
          b->GetCaption()->SetText(u"&Button");
          c = b;
          break;
        }
        case 4: case 5: {
          auto* b = new TStyledCheckBox(root->CreateChildFrame());
          b->GetCaption()->SetText(u"Check box");
          b->SetState(uint8_t(i % 3));
          c = b;
          break;
        }
        case 6: case 7: {
          auto* b = new TStyledRadioButton(root->CreateChildFrame());
          b->GetCaption()->SetText(u"Radio");
          b->SetChecked(i % 4 == 2);
          c = b;
          break;
        }
        case 8: {
          auto* b = new TStyledSpeedButton(root->CreateChildFrame());
          b->SetFlat(false);
          b->SetHasDropDown(true);
          b->GetCaption()->SetText(u"Tool");
          c = b;
          break;
        }
        default: {
          auto* b = new TStyledScrollBar(root->CreateChildFrame(), 1);
          b->SetSize(200, 0);
          b->SetPosition(0.3f, 0.2f, false);
          c = b;
        }
      }
      c->SetPosition(x, y);
    }
  }
  ~TDialog() {
    root->Release();
    LockFrames();
    UnlockFrames();
  }
  void Paint() {
    const TRect all{0, 0, kW, kH};
    dev->UpdateFrames(root->Frame, {0, 0}, all);
    surface->OnPaint = [&](TDevDrawSurface* s) { dev->PaintFrames(*s, root->Frame, {0, 0}, all); };
    surface->Paint(all);
  }
};

void BM_DialogCold(benchmark::State& state) {
  font_test::TFontServiceScope fonts{MakeRef<TWinFontUtils>()};
  for (auto _ : state) {
    state.PauseTiming();
    ResetStylesStores();
    GetStylesStore(1);  // the sheet is parsed once per program
    state.ResumeTiming();
    auto dialog = std::make_unique<TDialog>();
    dialog->Paint();
    benchmark::DoNotOptimize(dialog->drawer->Buffer());
    state.PauseTiming();
    dialog.reset();
    state.ResumeTiming();
  }
  ResetStylesStores();
}
BENCHMARK(BM_DialogCold)->Unit(benchmark::kMillisecond);

void BM_DialogWarm(benchmark::State& state) {
  font_test::TFontServiceScope fonts{MakeRef<TWinFontUtils>()};
  TDialog dialog;
  dialog.Paint();
  for (auto _ : state) {
    dialog.Paint();
    benchmark::DoNotOptimize(dialog.drawer->Buffer());
  }
}
BENCHMARK(BM_DialogWarm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
