// Affine picture drawing: a 4000 x 3000 picture turned by 10 degrees and
// halved into a 1920 x 1080 frame with the bilinear drawer, beside pixman's
// bilinear transform of the same picture (32-bit pixels, its fast path)
// into the same frame. Also a 64 x 64 nine-patch stretched to 1920 x 1080.
//
// Run with --benchmark_repetitions=N: the "min" row is the least disturbed
// run on a shared machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/SysBilinearDrawer.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovNinePatchUtils.h"

#if OV_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

constexpr int kSourceW = 4000, kSourceH = 3000, kFrameW = 1920, kFrameH = 1080;

// Source pixel (x, y) lands at O + (x + 0.5) U + (y + 0.5) V: turned by 10
// degrees, halved, centred in the frame.
struct TTransform {
  double ux, uy, vx, vy, ox, oy;
};
TTransform FrameTransform() {
  const double a = 10 * 3.14159265358979 / 180, s = 0.5;
  TTransform t{s * std::cos(a), s * std::sin(a), -s * std::sin(a), s * std::cos(a), 0, 0};
  t.ox = kFrameW / 2.0 - (kSourceW / 2.0) * t.ux - (kSourceH / 2.0) * t.vx;
  t.oy = kFrameH / 2.0 - (kSourceW / 2.0) * t.uy - (kSourceH / 2.0) * t.vy;
  return t;
}

// A photo-like picture: smooth waves and some noise, B, G, R(, X).
void FillPicture(uint8_t* const* rows, int bytes) {
  std::mt19937 rng(1);
  for (int y = 0; y < kSourceH; ++y)
    for (int x = 0; x < kSourceW; ++x) {
      uint8_t* p = rows[y] + bytes * x;
      p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.01) + rng() % 8);
      p[1] = static_cast<uint8_t>(128 + 100 * std::cos(y * 0.013) + rng() % 8);
      p[2] = static_cast<uint8_t>((x + y) / 32);
      if (bytes == 4) p[3] = 255;
    }
}

// Argument: 24 for an "R8G8B8" picture (inner cells copy), 32 for an
// opaque "A8R8G8B8" one (inner cells blend by alpha).
void OursAffine(benchmark::State& state) {
  const bool wide = state.range(0) == 32;
  TRef<TSysBitmap> source = CreateSysDirectBitmap(kSourceW, kSourceH, wide ? pfA8R8G8B8 : pfR8G8B8);
  FillPicture(source->ScanLines().data(), wide ? 4 : 3);
  TRef<TSysBitmap> frame = CreateSysDirectBitmap(kFrameW, kFrameH, pfR8G8B8);
  const TTransform t = FrameTransform();
  TRef<TBilinearDrawer> drawer = MakeRef<TBilinearDrawer>();
  drawer->SetSource(source.Get(), false);
  for (auto _ : state) {
    drawer->Prepare({0, 0, kFrameW, kFrameH}, {static_cast<float>(t.ox), static_cast<float>(t.oy)},
                    {static_cast<float>(t.ux), static_cast<float>(t.uy)},
                    {static_cast<float>(t.vx), static_cast<float>(t.vy)});
    drawer->Draw(*frame);
    benchmark::DoNotOptimize(frame->ScanLine(kFrameH / 2)[3 * kFrameW / 2]);
  }
}

#if OV_HAVE_PIXMAN
void PixmanAffine(benchmark::State& state) {
  std::vector<uint32_t> sourcePixels(static_cast<size_t>(kSourceW) * kSourceH);
  std::vector<uint8_t*> rows(kSourceH);
  for (int y = 0; y < kSourceH; ++y) rows[y] = reinterpret_cast<uint8_t*>(sourcePixels.data() + static_cast<size_t>(y) * kSourceW);
  FillPicture(rows.data(), 4);
  std::vector<uint32_t> framePixels(static_cast<size_t>(kFrameW) * kFrameH);
  pixman_image_t* source =
      pixman_image_create_bits(PIXMAN_x8r8g8b8, kSourceW, kSourceH, sourcePixels.data(), kSourceW * 4);
  pixman_image_t* frame = pixman_image_create_bits(PIXMAN_x8r8g8b8, kFrameW, kFrameH, framePixels.data(), kFrameW * 4);
  // pixman maps frame points to source points: the inverse transform.
  const TTransform t = FrameTransform();
  const double det = t.ux * t.vy - t.vx * t.uy;
  const double a = t.vy / det, b = -t.vx / det, c = -t.uy / det, d = t.ux / det;
  pixman_transform_t m;
  pixman_transform_init_identity(&m);
  m.matrix[0][0] = pixman_double_to_fixed(a);
  m.matrix[0][1] = pixman_double_to_fixed(b);
  m.matrix[0][2] = pixman_double_to_fixed(-(a * t.ox + b * t.oy));
  m.matrix[1][0] = pixman_double_to_fixed(c);
  m.matrix[1][1] = pixman_double_to_fixed(d);
  m.matrix[1][2] = pixman_double_to_fixed(-(c * t.ox + d * t.oy));
  pixman_image_set_transform(source, &m);
  pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, frame, 0, 0, 0, 0, 0, 0, kFrameW, kFrameH);
    benchmark::DoNotOptimize(framePixels[framePixels.size() / 2]);
  }
  pixman_image_unref(frame);
  pixman_image_unref(source);
}
BENCHMARK(PixmanAffine)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
#endif

BENCHMARK(OursAffine)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);

// A 64 x 64 nine-patch with 16-pixel margins and a centre of many colours
// (no fill shortcut), stretched over an opaque 1920 x 1080 frame.
void NinePatchStretch(benchmark::State& state) {
  TRef<TDirectBitmap> picture = MakeRef<TDirectBitmap>(64, 64, pfA8R8G8B8);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      TFColorA& p = picture->Pixels32(y)[x];
      p = {static_cast<uint8_t>(4 * x), static_cast<uint8_t>(4 * y), static_cast<uint8_t>(x ^ y),
           static_cast<uint8_t>(state.range(0) != 0 ? 255 : 128 + x)};
    }
  T9Patch patch;
  PrepareDirectTarget(patch, picture.Get(), 16, 16, 16, 16);
  TRef<TDirectBitmap> frame = MakeRef<TDirectBitmap>(kFrameW, kFrameH, pfA8R8G8B8);
  FillBitmapRect(*frame, {0, 0, kFrameW, kFrameH}, 0xFF336699u);
  for (auto _ : state) {
    Draw9Patch(*frame, {0, 0, kFrameW, kFrameH}, patch);
    benchmark::DoNotOptimize(frame->Pixels32(kFrameH / 2)[kFrameW / 2]);
  }
}
// Argument 1: an opaque picture; 0: a translucent one (every pixel blended).
BENCHMARK(NinePatchStretch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);

}  // namespace

BENCHMARK_MAIN();
