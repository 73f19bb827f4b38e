// Combo and list figures: opening a combo of 1,000 choices (the menu is
// filled, laid out and placed) beside measuring its 1,000 captions once
// through the platform's font service (shaping each); and one Down key in a
// list box of 10,000 items (focus, selection and scrolling into view).
// Targets: the opening within 3 times the measuring; Down under 1 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "forms/ovStyledButton.h"
#include "text/winFontUtils.h"
#include "widgets/PopupFakes.h"
#include "widgets/ovFrameComboBox.h"
#include "widgets/ovFrameListBox.h"

namespace {

using namespace control_test;
using namespace widget_test;

String Caption(int i) { return FromUTF8("Choice number " + std::to_string(i) + " of the list"); }

void BM_MeasureCaptions1000(benchmark::State& state) {
  auto fonts = MakeRef<TWinFontUtils>();
  font_test::TFontServiceScope scope{fonts};
  TControlFixture f(0);
  const TFontParams font = f.root->GetStyles()->TextFont;
  std::vector<String> captions;
  for (int i = 0; i < 1000; ++i) captions.push_back(Caption(i));
  for (auto _ : state) {
    int64_t sum = 0;
    for (const String& c : captions) {
      int32_t a, b;
      sum += fonts->GetTextExtent(font, c, 0, int32_t(c.size()), a, b);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_MeasureCaptions1000)->Unit(benchmark::kMillisecond);

void BM_ComboOpen1000(benchmark::State& state) {
  font_test::TFontServiceScope fonts{MakeRef<TWinFontUtils>()};
  TPopupScope popups({{0, 0, 1920, 1080}});
  TControlFixture f(0, 96, 400, 300);
  auto owner = MakeRef<TFakeFormServices>();
  owner->SetRootControl(f.root);
  f.root->SetActive(true);
  int64_t now = 0;
  const auto savedClock = ComboClock;
  ComboClock = [&now] { return now; };
  auto* button = static_cast<TFrameButton*>(ButtonFactoryHook(f.root, u"combo"));
  TComboHelper* combo = AttachComboHelper(nullptr, button, true);
  for (int i = 0; i < 1000; ++i) combo->Strings->Add(Caption(i));
  button->GetCaption()->SetText(Caption(500));
  for (auto _ : state) {
    button->Click();
    state.PauseTiming();
    combo->PopupMenu->Close();
    now += 1000;
    state.ResumeTiming();
  }
  ComboClock = savedClock;
  owner->SetRootControl(nullptr);
}
BENCHMARK(BM_ComboOpen1000)->Unit(benchmark::kMillisecond);

void BM_ListDown10000(benchmark::State& state) {
  font_test::TFontServiceScope fonts{MakeRef<TWinFontUtils>()};
  TControlFixture f(0, 96, 400, 400);
  auto* box = new TFrameListBox(f.root->CreateChildFrame());
  TFrameList* list = box->List;
  list->BeginUpdate();
  for (int i = 0; i < 10000; ++i) list->AddTextItem(Caption(i));
  list->EndUpdate();
  box->SetSize(300, 380);
  list->SetFocus();
  list->SetFocusedChild(list->GetItem(0));
  for (auto _ : state) {
    f.Key(kkDown, 40);
    if (list->GetFocusedItem()->ItemIndex == 9999) {
      state.PauseTiming();
      list->SetFocusedChild(list->GetItem(0));
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_ListDown10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
