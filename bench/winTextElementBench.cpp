// Text layout and glyph outlines: a 10,000-character paragraph of Latin,
// Hebrew, Arabic, Devanagari, combining marks and emoji laid out as one
// element, and the outline of each glyph of it.
#include <benchmark/benchmark.h>

#include "text/winTextElement.h"
#include "text/winTextVectorizer.h"

namespace {

String Paragraph(size_t length) {
  const String piece =
      u"The quick brown fox \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD jumps "
      u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 over "
      u"\u0915\u093F\u0928\u094D\u0926\u0940 the lazy d\u00F6g e\u0301 \U0001F600 42. ";
  String s;
  while (s.size() < length) s += piece;
  s.resize(length);
  if (s.back() >= 0xD800 && s.back() <= 0xDBFF) s.back() = u' ';
  return s;
}

void BM_LayoutMixedParagraph(benchmark::State& state) {
  const String text = Paragraph(static_cast<size_t>(state.range(0)));
  const TFontParams font = MakeFontParams(u"Arial", 12, 0, TFColor{}, TFColor{}, 1);
  for (auto _ : state) {
    auto e = MakeRef<TWinTextElement>(font, 0);
    e->InsertText(0, text, 0, static_cast<int32_t>(text.size()));
    benchmark::DoNotOptimize(e->GetWidth());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LayoutMixedParagraph)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OutlinePerGlyph(benchmark::State& state) {
  TRef<TVectorizer> v = VectorizerHook()();
  const TFontParams font = MakeFontParams(u"Arial", 72, 0, TFColor{}, TFColor{}, 1);
  TRef<TTextElementEx> e = v->CreateTextElement(font, Paragraph(400), 0, 0);
  std::vector<TGlyphID> ids;
  for (int32_t i = 0; i < e->GetGlyphCount(); ++i) {
    TGlyphInfo info;
    e->GetGlyphInfo(i, info);
    ids.push_back(info.ID);
  }
  TPath path;
  size_t i = 0;
  for (auto _ : state) {
    v->GetGlyphOutlines(ids[i++ % ids.size()], path);
    benchmark::DoNotOptimize(path.Count);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutlinePerGlyph)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
