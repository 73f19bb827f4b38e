// The software drawer on a full-HD "R8G8B8" back buffer: a translucent fill
// and a scaled picture beside pixman doing the same on r8g8b8 (OVER of a
// solid colour; a bilinear scaled SRC copy), and an opaque fill beside
// memset of the same rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "forms/SysDevDrawer.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"

#if OV_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kPicW = 640, kPicH = 360;

double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

class TBenchDrawer : public TSysDevDrawer {
 protected:
  TRef<TSysBitmap> CreateBuffer(int32_t width, int32_t height) override {
    return TRef<TSysBitmap>(CreateSysDirectBitmap(width, height, pfR8G8B8).Get());
  }
};

TRef<TBenchDrawer> MakeFrame() {
  auto d = MakeRef<TBenchDrawer>();
  d->SetTarget(1, {0, 0, kW, kH});
  d->FillRect({0, 0, kW, kH}, 0xFF406080);
  d->AddDirtyRect({0, 0, kW, kH});
  return d;
}

TRef<TImage> MakePicture() {
  TRef<TSysDirectWrapper> b = CreateSysDirectBitmap(kPicW, kPicH, pfR8G8B8);
  for (int y = 0; y < kPicH; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < kPicW * 3; ++x) row[x] = uint8_t(x * 7 + y * 3);
  }
  return ImageFromBitmap(b.Get(), false);
}

void OursTranslucentFill(benchmark::State& state) {
  auto d = MakeFrame();
  for (auto _ : state) {
    d->FillRect({0, 0, kW, kH}, 0x80FF8040);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(OursTranslucentFill)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);

void OursOpaqueFill(benchmark::State& state) {
  auto d = MakeFrame();
  for (auto _ : state) {
    d->FillRect({0, 0, kW, kH}, 0xFF808080);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(OursOpaqueFill)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);

void MemsetOpaqueFill(benchmark::State& state) {
  std::vector<uint8_t> rows(size_t{kW} * 3 * kH);
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) std::memset(rows.data() + size_t{kW} * 3 * y, 0x80, size_t{kW} * 3);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(MemsetOpaqueFill)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);

// A 640 x 360 picture scaled to the whole frame; the scaled copy is made
// once and kept (as in a paint pass that redraws it), so this measures the
// per-frame copy. Arg 1 rebuilds it every time (a new scale each frame).
void OursScaledPicture(benchmark::State& state) {
  auto d = MakeFrame();
  auto pic = MakePicture();
  TImagePlacement p;
  p.SetAxes({3, 0}, {0, 3});
  for (auto _ : state) {
    if (state.range(0) != 0) p.Cache.Reset();
    d->DrawBitmap(pic.Get(), {0, 0, kW, kH}, p);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(OursScaledPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);

#if OV_HAVE_PIXMAN
void PixmanTranslucentFill(benchmark::State& state) {
  std::vector<uint32_t> pixels(size_t{kW} * 3 * kH / 4, 0x40608040u);
  pixman_image_t* frame = pixman_image_create_bits(PIXMAN_r8g8b8, kW, kH, pixels.data(), kW * 3);
  pixman_color_t c{0x8080, 0x4040, 0x2020, 0x8080};
  pixman_image_t* solid = pixman_image_create_solid_fill(&c);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, frame, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(solid);
  pixman_image_unref(frame);
}
BENCHMARK(PixmanTranslucentFill)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);

void PixmanScaledPicture(benchmark::State& state) {
  std::vector<uint32_t> pixels(size_t{kW} * 3 * kH / 4);
  std::vector<uint32_t> source(size_t{kPicW} * 3 * kPicH / 4);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint32_t(i * 2654435761u);
  pixman_image_t* frame = pixman_image_create_bits(PIXMAN_r8g8b8, kW, kH, pixels.data(), kW * 3);
  pixman_image_t* pic = pixman_image_create_bits(PIXMAN_r8g8b8, kPicW, kPicH, source.data(), kPicW * 3);
  pixman_transform_t m;
  pixman_transform_init_scale(&m, pixman_double_to_fixed(1.0 / 3), pixman_double_to_fixed(1.0 / 3));
  pixman_image_set_transform(pic, &m);
  pixman_image_set_filter(pic, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, pic, nullptr, frame, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(pic);
  pixman_image_unref(frame);
}
BENCHMARK(PixmanScaledPicture)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
#endif

}  // namespace

BENCHMARK_MAIN();
