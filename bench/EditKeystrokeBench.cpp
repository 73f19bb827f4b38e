// One keystroke in an active edit text control holding 100, 1,000 and
// 32,767 characters of words, with the platform's font service: typing a
// character and taking it back with Backspace (two keystrokes, each one new
// layout), and Ctrl+Right (no new layout), beside one HarfBuzz shaping of
// the same text in a font file of the system. Targets: a keystroke at most
// twice one shaping, and under 16.7 ms up to 1,000 characters.
#include <benchmark/benchmark.h>
#include <hb.h>

#include <string>

#include "forms/ControlFakes.h"
#include "text/winFontUtils.h"
#include "widgets/ovStdFrameEdit.h"

namespace {

using namespace control_test;

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

String Words(int32_t n) {
  static const char16_t* words[] = {u"lorem ", u"ipsum ", u"dolor ", u"sit ", u"amet, ", u"consectetur ",
                                    u"adipiscing ", u"elit. "};
  String s;
  for (int i = 0; int32_t(s.size()) < n; ++i) s += words[i % 8];
  s.resize(size_t(n));
  return s;
}

struct TEditRig {
  font_test::TFontServiceScope fonts{MakeRef<TWinFontUtils>()};
  TControlFixture fx{1, 96, 400, 40};
  TFrameEditText* edit;

  explicit TEditRig(int32_t n) {
    edit = CreateFrameEditText(fx.root, u"e");
    edit->SetBounds({5, 5, 305, 25});
    edit->SetText(Words(n));
    edit->SetFocus();
    edit->Select(n, n);
  }
  void Key(uint8_t kind, uint16_t code, TShiftState shift = 0) {
    auto key = MakeRef<TKeyboardData>();
    key->Kind = kind;
    key->KeyCode = code;
    key->Shift = shift;
    edit->KeyEvent(*key);
  }
};

void BM_EditTypeAndBackspace(benchmark::State& state) {
  TEditRig rig(int32_t(state.range(0)) - 1);
  for (auto _ : state) {
    rig.Key(kkChar, u'x');
    rig.Key(kkDown, 8);
  }
  state.counters["keys"] = benchmark::Counter(2.0 * double(state.iterations()), benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_EditTypeAndBackspace)->Arg(100)->Arg(1000)->Arg(kEditMaxLength)->Unit(benchmark::kMicrosecond);

void BM_EditCtrlRight(benchmark::State& state) {
  TEditRig rig(int32_t(state.range(0)));
  rig.edit->Select(0, 0);
  // Built once: caret moves keep the layout.
  rig.edit->Store->GetTextWidth();
  for (auto _ : state) {
    if (rig.edit->Caret >= rig.edit->Length()) rig.edit->Select(0, 0);
    rig.Key(kkDown, 39, ssCtrl);
  }
}
BENCHMARK(BM_EditCtrlRight)->Arg(100)->Arg(1000)->Arg(kEditMaxLength)->Unit(benchmark::kMicrosecond);

void BM_HbShape(benchmark::State& state) {
  hb_blob_t* blob = hb_blob_create_from_file(kFontFile);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_font_set_scale(font, 12 * 64, 12 * 64);
  const String text = Words(int32_t(state.range(0)));
  hb_buffer_t* buf = hb_buffer_create();
  for (auto _ : state) {
    hb_buffer_reset(buf);
    hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), 0, int(text.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(font, buf, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_glyph_positions(buf, nullptr));
  }
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_HbShape)->Arg(100)->Arg(1000)->Arg(kEditMaxLength)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
