// Anti-aliased filling of vector shapes into a 1920 x 1080 32-bit canvas:
// the program's raster painter beside cairo's image backend drawing the
// same geometry (solid opaque colour, non-zero rule).
//
//   Star:   one 10,000-edge star (5,000 spikes) across the canvas.
//   Glyphs: 2,000 glyph-like outlines of 48 pixels (quadratic contours as
//           fonts have them, with a counter), each its own fill.
//   Text:   2,000 real glyph outlines of a 48-pixel font (the vector text
//           service's outlines of "Arial"), each its own fill.
//
// Run with --benchmark_repetitions=5 and compare the min_of aggregates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/ovBitmap.h"
#include "imaging/ovRasterizerUtils.h"
#include "text/ovTextVectorizer.h"

#if OV_HAVE_CAIRO
#include <cairo.h>
#endif

namespace {

double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

TPath Star() {
  TPath p;
  const int edges = 10000;
  for (int i = 0; i < edges; ++i) {
    const double a = i * 2 * M_PI / edges;
    const double r = i % 2 ? 250 : 530;
    PathAddItem(p, static_cast<float>(960 + r * std::cos(a)), static_cast<float>(540 + r * std::sin(a)),
                i == 0 ? pkMoveTo : pkLineTo);
  }
  return p;
}

// A glyph of about 48 pixels at (x, y): an outer bowl and a counter, made of
// quadratic curves, and a stem.
void AddGlyph(TPath& p, float x, float y, int variant) {
  const float s = 48.0f / 100.0f;
  auto pt = [&](float u, float v, int32_t kind) { PathAddItem(p, x + u * s, y + v * s, kind); };
  const float w = 60 + 8 * static_cast<float>(variant % 5);
  // Bowl, clockwise.
  pt(10 + w / 2, 10, pkMoveTo);
  pt(10 + w, 10, pkQuadratic);
  pt(10 + w, 50, pkQuadratic);
  pt(10 + w, 90, pkQuadratic);
  pt(10 + w / 2, 90, pkQuadratic);
  pt(10, 90, pkQuadratic);
  pt(10, 50, pkQuadratic);
  pt(10, 10, pkQuadratic);
  pt(10 + w / 2, 10, pkQuadratic);
  // Counter, counter-clockwise.
  pt(10 + w / 2, 24, pkMoveTo);
  pt(24, 24, pkQuadratic);
  pt(24, 50, pkQuadratic);
  pt(24, 76, pkQuadratic);
  pt(10 + w / 2, 76, pkQuadratic);
  pt(w - 4, 76, pkQuadratic);
  pt(w - 4, 50, pkQuadratic);
  pt(w - 4, 24, pkQuadratic);
  pt(10 + w / 2, 24, pkQuadratic);
  // Stem.
  pt(w - 2, 2, pkMoveTo);
  pt(w + 12, 2, pkLineTo);
  pt(w + 12, 98, pkLineTo);
  pt(w - 2, 98, pkLineTo);
}

std::vector<TPath> Glyphs() {
  std::vector<TPath> glyphs(2000);
  for (int i = 0; i < 2000; ++i) {
    const float x = static_cast<float>((i % 48) * 40) + 0.37f * static_cast<float>(i % 7);
    const float y = static_cast<float>((i / 48) * 26 % (kHeight - 48)) + 0.29f * static_cast<float>(i % 5);
    AddGlyph(glyphs[static_cast<size_t>(i)], x, y, i);
  }
  return glyphs;
}

// 2,000 outlines of the glyphs of a pangram at 36 points (48 pixels at 96
// pixels per inch), laid out in rows over the canvas; empty when the
// platform has no vector text service.
std::vector<TPath> TextGlyphs() {
  std::vector<TPath> glyphs;
  TRef<TVectorizer> v = VectorizerHook()();
  if (!v) return glyphs;
  const TFontParams font = MakeFontParams(u"Arial", 36, 0, TFColor{}, TFColor{}, 1);
  TRef<TTextElementEx> e = v->CreateTextElement(font, u"TheQuickBrownFoxJumpsOverTheLazyDog0123456789", 0, 0);
  std::vector<TPath> shapes;
  for (int32_t i = 0; i < e->GetGlyphCount(); ++i) {
    TGlyphInfo info;
    e->GetGlyphInfo(i, info);
    TPath p;
    if (v->GetGlyphOutlines(info.ID, p) && p.Count > 0) shapes.push_back(p);
  }
  if (shapes.empty()) return glyphs;
  for (int i = 0; i < 2000; ++i) {
    TPath p = shapes[static_cast<size_t>(i) % shapes.size()];
    const float x = static_cast<float>((i % 48) * 40) + 0.31f * static_cast<float>(i % 3);
    const float y = static_cast<float>(48 + (i / 48) * 25 % (kHeight - 60));
    for (int32_t k = 0; k < p.Count; ++k) {
      p.Items[static_cast<size_t>(k)].X += x;
      p.Items[static_cast<size_t>(k)].Y += y;
    }
    glyphs.push_back(p);
  }
  return glyphs;
}

void PaintOurs(benchmark::State& state, const std::vector<TPath>& paths) {
  if (paths.empty()) {
    state.SkipWithError("no glyph outlines");
    return;
  }
  TRef<TDirectBitmap> canvas = MakeRef<TDirectBitmap>(kWidth, kHeight, pfA8R8G8B8);
  TRef<TRasterHelper> painter = MakeRef<TRasterHelper>();
  painter->Color = 0xFF204080;
  for (auto _ : state) {
    painter->BeginPaintOn(canvas.Get());
    for (const TPath& p : paths) painter->FillPath(p, false);
    painter->EndPaint();
    benchmark::ClobberMemory();
  }
}

void BM_StarOurs(benchmark::State& state) { PaintOurs(state, {Star()}); }
void BM_GlyphsOurs(benchmark::State& state) { PaintOurs(state, Glyphs()); }
void BM_TextOurs(benchmark::State& state) { PaintOurs(state, TextGlyphs()); }

#if OV_HAVE_CAIRO
void PaintCairo(benchmark::State& state, const std::vector<TPath>& paths) {
  if (paths.empty()) {
    state.SkipWithError("no glyph outlines");
    return;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0x20 / 255.0, 0x40 / 255.0, 0x80 / 255.0, 1);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  for (auto _ : state) {
    for (const TPath& p : paths) {
      double cx = 0, cy = 0;
      for (int32_t i = 0; i < p.Count; ++i) {
        const TPathItem& it = p.Items[static_cast<size_t>(i)];
        if (it.Kind == pkMoveTo) {
          cairo_move_to(cr, it.X, it.Y);
        } else if (it.Kind == pkLineTo) {
          cairo_line_to(cr, it.X, it.Y);
        } else if (it.Kind == pkCubic) {
          const TPathItem& c = p.Items[static_cast<size_t>(i + 1)];
          const TPathItem& e = p.Items[static_cast<size_t>(i + 2)];
          cairo_curve_to(cr, it.X, it.Y, c.X, c.Y, e.X, e.Y);
          i += 2;
          cx = e.X;
          cy = e.Y;
          continue;
        } else {
          const TPathItem& e = p.Items[static_cast<size_t>(i + 1)];
          cairo_curve_to(cr, cx + 2.0 / 3 * (it.X - cx), cy + 2.0 / 3 * (it.Y - cy), e.X + 2.0 / 3 * (it.X - e.X),
                         e.Y + 2.0 / 3 * (it.Y - e.Y), e.X, e.Y);
          ++i;
          cx = e.X;
          cy = e.Y;
          continue;
        }
        cx = it.X;
        cy = it.Y;
      }
      cairo_fill(cr);
    }
    cairo_surface_flush(surface);
    benchmark::ClobberMemory();
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void BM_StarCairo(benchmark::State& state) { PaintCairo(state, {Star()}); }
void BM_GlyphsCairo(benchmark::State& state) { PaintCairo(state, Glyphs()); }
void BM_TextCairo(benchmark::State& state) { PaintCairo(state, TextGlyphs()); }
#endif

}  // namespace

BENCHMARK(BM_StarOurs)->Unit(benchmark::kMillisecond)->ComputeStatistics("min_of", MinOf);
BENCHMARK(BM_GlyphsOurs)->Unit(benchmark::kMillisecond)->ComputeStatistics("min_of", MinOf);
BENCHMARK(BM_TextOurs)->Unit(benchmark::kMillisecond)->ComputeStatistics("min_of", MinOf);
#if OV_HAVE_CAIRO
BENCHMARK(BM_StarCairo)->Unit(benchmark::kMillisecond)->ComputeStatistics("min_of", MinOf);
BENCHMARK(BM_GlyphsCairo)->Unit(benchmark::kMillisecond)->ComputeStatistics("min_of", MinOf);
BENCHMARK(BM_TextCairo)->Unit(benchmark::kMillisecond)->ComputeStatistics("min_of", MinOf);
#endif

BENCHMARK_MAIN();
