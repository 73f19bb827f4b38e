// The message box with a 5,000-character message in the installed font:
// making the box, breaking the text into lines and laying it out, beside one
// shaping of the whole text (one hb_shape of the font file, and one
// measurement through the font layer). The box should cost at most three
// shapings.
#include <benchmark/benchmark.h>
#include <hb.h>

#include <string>

#include "forms/ControlFakes.h"
#include "platform/win32/winFonts.h"
#include "text/ovTextServices.h"
#include "text/winFontUtils.h"
#include "widgets/ovFrameMessageBox.h"

namespace {

String Message(size_t length) {
  const String piece =
      u"The player could not open the show file because another program holds it; close that program "
      u"and try again, or choose another copy of the show. ";
  String s;
  while (s.size() < length) s += piece;
  s.resize(length);
  return s;
}

// A root over a frame device whose layouts measure through the installed
// font service, with the light scheme's styles at 96 DPI.
struct TBoxRoot {
  TRef<control_test::TTextDevice> dev = MakeRef<control_test::TTextDevice>();
  control_test::TRootControl* root = nullptr;
  TBoxRoot() {
    auto* styles = new TControlStyles(GetStylesStore(0), TDeviceDpi{96, 96});
    root = new control_test::TRootControl(TDrawFrame::CreateRoot(dev.Get()), styles);
    styles->Release();
    root->SetSize(800, 600);
  }
  ~TBoxRoot() {
    root->Release();
    LockFrames();
    UnlockFrames();
  }
  TFrameMessageBox* Build(const String& text) {
    auto* box = TFormComponent::Create<TFrameMessageBox>(root, false, true, true);
    box->AddButton(u"OK");
    box->AddTextLine(text, 420);
    return box;
  }
};

TFontParams LineFont() {
  TBoxRoot r;
  TFrameMessageBox* box = r.Build(u"x");
  const TFontParams font = box->Lines[0]->Font;
  box->Release();
  return font;
}

void BM_MessageBoxBuild(benchmark::State& state) {
  const String text = Message(size_t(state.range(0)));
  TBoxRoot r;
  size_t lines = 0;
  for (auto _ : state) {
    TFrameMessageBox* box = r.Build(text);
    lines = box->Lines.size();
    box->Release();
    LockFrames();
    UnlockFrames();
  }
  state.counters["lines"] = double(lines);
}
BENCHMARK(BM_MessageBoxBuild)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_FontLayerMeasureOnce(benchmark::State& state) {
  const String text = Message(size_t(state.range(0)));
  const TFontParams font = LineFont();
  for (auto _ : state) benchmark::DoNotOptimize(FontUtils->GetTextWidth(font, text, 0, int32_t(text.size())));
}
BENCHMARK(BM_FontLayerMeasureOnce)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_HbShapeOnce(benchmark::State& state) {
  const String text = Message(size_t(state.range(0)));
  const TFontParams font = LineFont();
  win32::HFONT hf = CreateFontHandle(font);
  std::string file;
  int index = 0;
  String family;
  if (!win32::GetFontFileInfo(hf, file, index, family)) {
    win32::DeleteObject(hf);
    state.SkipWithError("no font file");
    return;
  }
  win32::DeleteObject(hf);
  hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
  hb_face_t* face = hb_face_create(blob, unsigned(index));
  hb_font_t* hbFont = hb_font_create(face);
  hb_buffer_t* buf = hb_buffer_create();
  const hb_feature_t noKern{HB_TAG('k', 'e', 'r', 'n'), 0, 0, ~0u};
  for (auto _ : state) {
    hb_buffer_reset(buf);
    hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), 0, int(text.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(hbFont, buf, &noKern, 1);
    benchmark::DoNotOptimize(hb_buffer_get_length(buf));
  }
  hb_buffer_destroy(buf);
  hb_font_destroy(hbFont);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_HbShapeOnce)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
