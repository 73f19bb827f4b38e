// Style-sheet faces and icons beside cairo drawing the same shapes at the
// same sizes: a rounded, framed button face at 1.5 (a fresh render each time,
// as when a state's view is first made) and the round "CheckOpt" dot.
#include <benchmark/benchmark.h>

#include "forms/ovStyleBoxes.h"
#include "forms/ovVectorIcons.h"

#if OV_HAVE_CAIRO
#include <cairo.h>
#endif

namespace {

// Times two renderers, the style sheet's box generator and its vector icon, and draws the same
// shapes with cairo for comparison. The generator and the parsed icon are set up before their
// loops, so only Render is timed there. The cairo versions make and destroy a surface and a
// context inside the loop, so their times include that work.
constexpr int kW = 128, kH = 38;  // an 85 x 25 button at 144 DPI

void BM_BoxFace(benchmark::State& state) {
  auto g = MakeRef<TBoxGenerator>(1.5f);
  g->FillColor = 0xFFE1E1E1;
  g->FrameColor = 0xFF0078D7;
  g->FrameWidth = 1;
  g->Radius = 3;
  for (auto _ : state) benchmark::DoNotOptimize(g->Render(kW, kH));
}
BENCHMARK(BM_BoxFace)->Unit(benchmark::kMicrosecond);

// Each pair counts from the pair before it, not from its curve's start as in SVG: 10,6.5 followed
// by 0,1.932 and -1.932,1.568 and -1.568,0 gives 10,8.432 and 8.068,10 and 6.5,10, the first curve
// of the cairo version.
const char kCheckOpt[] =
    "[icons]\nobject CheckOpt\nsize=13,13\nobject layer1:vl\n"
    "path=m 10,6.5 c 0,1.932 -1.932,1.568 -1.568,0 c -1.932,0 -1.568,-1.568 0,-1.932 c 0,-1.932 1.568,-1.568 "
    "1.932,0 c 1.932,0 1.568,1.569 0,1.932\nend\nend\n";

void BM_IconCheckOpt(benchmark::State& state) {
  auto sheet = MakeRef<TIniFile>();
  sheet->LoadFromText(kCheckOpt);
  auto icon = MakeRef<TVectorIcon>();
  icon->Load(TIniList::FindObject(TIniList::FindSection(sheet.Get(), u"icons"), u"CheckOpt"));
  for (auto _ : state) benchmark::DoNotOptimize(icon->Render(20, 20, 0xFF000000, 0));
}
BENCHMARK(BM_IconCheckOpt)->Unit(benchmark::kMicrosecond);

#if OV_HAVE_CAIRO
// A quadratic curve equals the cubic whose controls lie two thirds of the way from each end to the
// quadratic control. The top right corner from 122.75,0.75 by 127.25,0.75 to 127.25,5.25 gets the
// controls 125.75,0.75 and 127.25,2.25.
void QuadAsCubic(cairo_t* cr, double x0, double y0, double cx, double cy, double x2, double y2) {
  cairo_curve_to(cr, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0), x2 + 2.0 / 3 * (cx - x2),
                 y2 + 2.0 / 3 * (cy - y2), x2, y2);
}

void BM_BoxFaceCairo(benchmark::State& state) {
  // A stroke lies half on each side of its path, so the path is inset by e = 0.75 and w is 128 -
  // 1.5 = 126.5. The frame then covers 0 to 1.5 at the left and ends exactly at 128.
  const double pen = 1.5, e = pen / 2, r = 4.5, x = e, y = e, w = kW - pen, h = kH - pen;
  for (auto _ : state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(s);
    cairo_move_to(cr, x + r, y);
    cairo_line_to(cr, x + w - r, y);
    QuadAsCubic(cr, x + w - r, y, x + w, y, x + w, y + r);
    cairo_line_to(cr, x + w, y + h - r);
    QuadAsCubic(cr, x + w, y + h - r, x + w, y + h, x + w - r, y + h);
    cairo_line_to(cr, x + r, y + h);
    QuadAsCubic(cr, x + r, y + h, x, y + h, x, y + h - r);
    cairo_line_to(cr, x, y + r);
    QuadAsCubic(cr, x, y + r, x, y, x + r, y);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0xE1 / 255.0, 0xE1 / 255.0, 0xE1 / 255.0, 1);
    // Keeps the path for the stroke, where cairo_fill would clear it; the frame is drawn last,
    // over the fill.
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, pen);
    cairo_set_source_rgba(cr, 0, 0x78 / 255.0, 0xD7 / 255.0, 1);
    cairo_stroke(cr);
    cairo_surface_flush(s);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
}
BENCHMARK(BM_BoxFaceCairo)->Unit(benchmark::kMicrosecond);

void BM_IconCheckOptCairo(benchmark::State& state) {
  const double k = 20.0 / 13;
  for (auto _ : state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, k, k);
    cairo_move_to(cr, 10, 6.5);
    cairo_curve_to(cr, 10, 8.432, 8.068, 10, 6.5, 10);
    cairo_curve_to(cr, 4.568, 10, 3, 8.432, 3, 6.5);
    cairo_curve_to(cr, 3, 4.568, 4.568, 3, 6.5, 3);
    cairo_curve_to(cr, 8.432, 3, 10, 4.569, 10, 6.501);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill(cr);
    cairo_surface_flush(s);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
}
BENCHMARK(BM_IconCheckOptCairo)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
