// Vector text rendering from a warm glyph cache: a 1,500-glyph text (30
// lines of 50) at 48 pixels to the em, whole and per glyph, beside cairo
// filling the same outlines at the same places (one fill per glyph, and one
// fill for the whole text); and a text of 3,000 distinct DejaVu Sans glyphs,
// its render beside the cache lookups that render makes (three per glyph:
// the line's metrics, the glyph's metrics, its outline).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <set>
#include <vector>

#include "platform/win32/winFonts.h"
#include "platform/win32/winGdi.h"
#include "text/ovGlyphCache.h"
#include "text/ovTextProducer2.h"

#if OV_HAVE_CAIRO
#include <cairo.h>
#endif

namespace {

// Measures how long the text producer takes to turn laid-out text into pictures, and sets cairo
// fills and bare cache lookups beside it. Two texts are built on first use and kept for the whole
// process, so the benchmarks of one text share the same object and its layout is not timed. The
// producer benchmarks hand that text to a TTextProducer before their loop; the cairo ones first
// turn it into placed outlines. The smallest time over the repetitions is reported as min_of, with
// 0 for an empty list.
double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

// Outlines are made at 96 pixels to the em; half of that is 48.
constexpr double kScale = 0.5;

// The static holds whatever the first call got, a null included, so callers test the result and
// skip the benchmark.
TRef<TCachedVectorText> LatinText() {
  static TRef<TCachedVectorText> vt = [] {
    const String line = u"Sphinx of black quartz, judge my vow! 0123456789 W";  // 50 glyphs
    std::vector<String> lines(30, line);
    TFontParams font = DefaultFontParams();
    font.Name = u"Liberation Sans";
    return CreateCachedVectorText(font, lines);
  }();
  return vt;
}

// 3,000 characters DejaVu Sans covers (left-to-right letters and symbols,
// no marks), 60 to a line.
TRef<TCachedVectorText> DejaVuText() {
  // Asks the font which characters it covers, gathers the usable ones into lines, and builds the
  // text from them once.
  static TRef<TCachedVectorText> vt = [] {
    using namespace win32;
    HDC dc = GetDC(0);
    LOGFONTW lf{};
    lf.lfHeight = -96;
    const char16_t* face = u"DejaVu Sans";
    for (int i = 0; face[i]; ++i) lf.lfFaceName[i] = face[i];
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    // The call with null returns the size in bytes that the second call fills. Both need the font
    // selected into dc, since they report on the selected font.
    std::vector<uint8_t> buf(GetFontUnicodeRanges(dc, nullptr));
    auto* set = reinterpret_cast<GLYPHSET*>(buf.data());
    GetFontUnicodeRanges(dc, set);
    // The old font goes back first, because a font must not be deleted while it is selected into a
    // device context.
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(0, dc);
    // Besides marks and right-to-left scripts, this drops controls, the space and no-break space,
    // surrogates, which are no characters alone, and the variation selectors and byte order mark
    // at FE00 to FEFF.
    auto usable = [](uint32_t c) {
      return c > 0x20 && !(c >= 0x7F && c <= 0xA0) && !(c >= 0x300 && c <= 0x36F) && !(c >= 0x483 && c <= 0x489) &&
             !(c >= 0x590 && c <= 0x8FF) && !(c >= 0x1AB0 && c <= 0x1AFF) && !(c >= 0x1DC0 && c <= 0x1DFF) &&
             !(c >= 0x20D0 && c <= 0x20FF) && !(c >= 0xD800 && c <= 0xDFFF) && !(c >= 0xFB1D && c <= 0xFDFF) &&
             !(c >= 0xFE00 && c <= 0xFE2F) && !(c >= 0xFE70 && c <= 0xFEFF);
    };
    std::vector<String> lines;
    String line;
    int32_t count = 0;
    // The limit is tested in both loops: the inner test stops within a range, the outer one skips
    // the ranges left. The character is counted in 32 bits, so a range ending at FFFF ends instead
    // of wrapping to 0.
    for (DWORD r = 0; r < set->cRanges && count < 3000; ++r)
      for (uint32_t c = set->ranges[r].wcLow; c < set->ranges[r].wcLow + set->ranges[r].cGlyphs && count < 3000; ++c) {
        if (!usable(c)) continue;
        line.push_back(static_cast<char16_t>(c));
        ++count;
        if (line.size() == 60) {
          lines.push_back(line);
          line.clear();
        }
      }
    // Keeps a last short line when the font has fewer characters: 2,990 would give 49 full lines
    // and one of 50.
    if (!line.empty()) lines.push_back(line);
    TFontParams params = DefaultFontParams();
    params.Name = u"DejaVu Sans";
    return CreateCachedVectorText(params, lines);
  }();
  return vt;
}

// A glyph number means something only within its font, so the same number under two FontSpecs
// counts as two glyphs.
int32_t DistinctGlyphs(TCachedVectorText& vt) {
  std::set<std::pair<String, uint16_t>> ids;
  for (const auto& line : vt.Lines)
    for (const TGlyphPointer& p : line) ids.insert({p.FontSpec, p.Glyph});
  return static_cast<int32_t>(ids.size());
}

int32_t GlyphCount(TCachedVectorText& vt) {
  int32_t n = 0;
  for (const auto& line : vt.Lines) n += static_cast<int32_t>(line.size());
  return n;
}

void RenderWhole(benchmark::State& state, TRef<TCachedVectorText> vt) {
  if (!vt) {
    state.SkipWithError("no vector text");
    return;
  }
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(vt, false);
  // Each picture is released at the end of its pass, so the time includes freeing it as well as
  // rendering it.
  for (auto _ : state) {
    TRef<TImage> image = producer->RenderEx(0xFFFFFFFF, 0x00FFFFFF, kScale, false, false, {0, 0}, String());
    benchmark::DoNotOptimize(image.Get());
  }
  state.counters["glyphs"] = GlyphCount(*vt);
  state.counters["distinct"] = DistinctGlyphs(*vt);
}

void BM_LatinWhole(benchmark::State& state) { RenderWhole(state, LatinText()); }

void BM_LatinPerGlyph(benchmark::State& state) {
  TRef<TCachedVectorText> vt = LatinText();
  if (!vt) {
    state.SkipWithError("no vector text");
    return;
  }
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(vt, false);
  TTxtBmpList list;
  for (auto _ : state) {
    producer->RenderGlyphs(0xFFFFFFFF, 0x00FFFFFF, kScale, false, false, {0, 0}, list);
    benchmark::DoNotOptimize(list.Count);
    // Emptying the list is part of the timed work, and each pass starts with no glyphs from the
    // one before.
    list.Clear();
  }
}

void BM_DejaVu3000Whole(benchmark::State& state) { RenderWhole(state, DejaVuText()); }

// The lookups a whole render makes, and only those.
void BM_DejaVu3000Lookups(benchmark::State& state) {
  TRef<TCachedVectorText> vt = DejaVuText();
  if (!vt) {
    state.SkipWithError("no vector text");
    return;
  }
  for (auto _ : state) {
    // Three passes over the text make 9,000 lookups for 3,000 glyphs, while the glyphs counter
    // still reports 3,000.
    for (int32_t pass = 0; pass < 3; ++pass)
      for (const auto& line : vt->Lines)
        for (const TGlyphPointer& p : line) {
          // The lock is taken for each lookup and spans both finds, so its cost is part of the
          // measured time.
          EnterGlyphCacheLock();
          TGlyphCache* cache = FontCache().Find(p.FontSpec);
          benchmark::DoNotOptimize(cache ? cache->Find(p.Glyph) : nullptr);
          LeaveGlyphCacheLock();
        }
  }
  state.counters["glyphs"] = GlyphCount(*vt);
}

#if OV_HAVE_CAIRO
// The glyphs' outlines placed as the producer places them (left-aligned).
struct TPlacedGlyph {
  // The outline stays at 96 pixels to the em, while X and Y are already in pixels of the picture;
  // AppendPath scales only the outline.
  TPath Path;
  double X, Y;
};

// Also returns the picture size, with fractions cut off. Extent, bounds and line height come back
// scaled, but glyph positions and the ascent do not, so only those are multiplied by kScale. With
// Left 2 and a glyph at 100, X is 1 + 2 + 50 = 53.
std::vector<TPlacedGlyph> Placed(TVectorText& vt, int32_t& width, int32_t& height) {
  const TFloatPoint extent = VectorTextExtent(&vt, kScale, 0);
  width = static_cast<int32_t>(extent.X);
  height = static_cast<int32_t>(extent.Y);
  const TFloatRect bounds = GetVectorTextBounds(&vt, kScale, 0);
  const double lineHeight = VectorTextLineHeight(&vt, kScale);
  std::vector<TPlacedGlyph> out;
  for (int32_t i = 0; i < vt.LineCount; ++i)
    for (int32_t j = 0; j < vt.GetGlyphCount(i); ++j) {
      TPlacedGlyph g;
      vt.GetGlyphOutline(i, j, g.Path);
      g.X = 1 + bounds.Left + vt.GetGlyphInfo(i, j).X * kScale;
      g.Y = 1 + i * lineHeight + vt.Metrics.Ascent * kScale;
      out.push_back(std::move(g));
    }
  return out;
}

// Adds the outline to cairo's current path without filling it, so the caller decides how many
// glyphs share a fill. The last point is kept in cx and cy because a quadratic curve needs its
// start to become a cubic.
void AppendPath(cairo_t* cr, const TPlacedGlyph& g) {
  auto x = [&](const TPathItem& it) { return g.X + it.X * kScale; };
  auto y = [&](const TPathItem& it) { return g.Y + it.Y * kScale; };
  const TPath& p = g.Path;
  double cx = 0, cy = 0;
  for (int32_t i = 0; i < p.Count; ++i) {
    const TPathItem& it = p.Items[static_cast<size_t>(i)];
    if (it.Kind == pkMoveTo) {
      cairo_move_to(cr, x(it), y(it));
    } else if (it.Kind == pkLineTo) {
      cairo_line_to(cr, x(it), y(it));
    } else if (it.Kind == pkCubic && i + 2 < p.Count) {
      const TPathItem& c = p.Items[static_cast<size_t>(i + 1)];
      const TPathItem& e = p.Items[static_cast<size_t>(i + 2)];
      cairo_curve_to(cr, x(it), y(it), x(c), y(c), x(e), y(e));
      // A cubic takes three items; the loop's own step passes the third.
      i += 2;
      cx = x(e);
      cy = y(e);
      continue;
    } else if (i + 1 < p.Count) {
      const TPathItem& e = p.Items[static_cast<size_t>(i + 1)];
      const double qx = x(it), qy = y(it), ex = x(e), ey = y(e);
      // From 0,0 by 30,0 to 30,30 the cubic controls are 20,0 and 30,10.
      cairo_curve_to(cr, cx + 2.0 / 3 * (qx - cx), cy + 2.0 / 3 * (qy - cy), ex + 2.0 / 3 * (qx - ex),
                     ey + 2.0 / 3 * (qy - ey), ex, ey);
      ++i;
      cx = ex;
      cy = ey;
      continue;
    }
    cx = x(it);
    cy = y(it);
  }
}

void PaintCairo(benchmark::State& state, bool oneFill) {
  TRef<TCachedVectorText> vt = LatinText();
  if (!vt) {
    state.SkipWithError("no vector text");
    return;
  }
  int32_t w = 0, h = 0;
  const std::vector<TPlacedGlyph> glyphs = Placed(*vt, w, h);
  for (auto _ : state) {
    // A new picture each time, as the producer makes one.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    for (const TPlacedGlyph& g : glyphs) {
      AppendPath(cr, g);
      // cairo_fill clears the path, so each glyph is filled alone; without it the outlines pile up
      // for the single fill after the loop.
      if (!oneFill) cairo_fill(cr);
    }
    if (oneFill) cairo_fill(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
}

void BM_LatinCairoPerGlyphFill(benchmark::State& state) { PaintCairo(state, false); }
void BM_LatinCairoOneFill(benchmark::State& state) { PaintCairo(state, true); }
#endif

}  // namespace

BENCHMARK(BM_LatinWhole)->Unit(benchmark::kMillisecond)->ComputeStatistics("min_of", MinOf);
BENCHMARK(BM_LatinPerGlyph)->Unit(benchmark::kMillisecond)->ComputeStatistics("min_of", MinOf);
#if OV_HAVE_CAIRO
BENCHMARK(BM_LatinCairoPerGlyphFill)->Unit(benchmark::kMillisecond)->ComputeStatistics("min_of", MinOf);
BENCHMARK(BM_LatinCairoOneFill)->Unit(benchmark::kMillisecond)->ComputeStatistics("min_of", MinOf);
#endif
BENCHMARK(BM_DejaVu3000Whole)->Unit(benchmark::kMillisecond)->ComputeStatistics("min_of", MinOf);
BENCHMARK(BM_DejaVu3000Lookups)->Unit(benchmark::kMillisecond)->ComputeStatistics("min_of", MinOf);

BENCHMARK_MAIN();
