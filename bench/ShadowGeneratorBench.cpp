// The shadow of a 1920 x 1080 picture at Size 16 through the generator
// (source bitmap, halving to the pixel budget, blur and contour) beside
// ImageMagick extracting the alpha and blurring it with sigma 16 on one
// thread. ImageMagick's figures include starting the program and reading
// and writing the picture: ConvertCopy measures that alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/ImagingTools.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "show/ShadowGenerator.h"

namespace {

// Compares a shadow rendered in this process with an outside program blurring the same picture.
// The first call of Data draws the picture once, as a TImage for Ours and as a raw file for the
// two convert runs, and the static fixture deletes its files at program exit. Each benchmark
// fetches the fixture before its loop, so drawing is not timed. The registrations at the end add a
// row with the smallest result over the repetitions.
double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Fixture {
  TRef<TImage> image;
  std::string dir, raw, out;
  Fixture() {
    TRef<TSysBitmap> b = CreateSysDirectBitmap(kWidth, kHeight, DefaultPixelFormat);
    char name[] = "/tmp/ov-shadowgen-bench-XXXXXX";
    dir = mkdtemp(name) ? name : "/tmp";
    raw = dir + "/in.rgba";
    out = dir + "/out.pgm";
    std::ofstream f(raw, std::ios::binary);
    std::vector<uint8_t> rgba(kWidth * 4);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = b->ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        // A disc on a clear ground with a soft rim.
        const int dx = x - 960, dy = y - 540, d2 = dx * dx + dy * dy;
        const uint8_t a = d2 < 400 * 400 ? 255 : d2 < 420 * 420 ? static_cast<uint8_t>((420 * 420 - d2) / 64) : 0;
        // Both copies hold one colour in different byte orders: the raw file is R, G, B, A, and
        // the bitmap row has the first and third bytes swapped. Keep the two lines in step, or the
        // two sides work on different pictures.
        row[4 * x] = 40, row[4 * x + 1] = 80, row[4 * x + 2] = 120, row[4 * x + 3] = a;
        rgba[4 * x] = 120, rgba[4 * x + 1] = 80, rgba[4 * x + 2] = 40, rgba[4 * x + 3] = a;
      }
      f.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
    }
    image = ImageFromBitmap(b.Get(), false, u"pic.png");
  }
  ~Fixture() {
    // The files go first because rmdir removes only an empty directory.
    std::remove(raw.c_str());
    std::remove(out.c_str());
    rmdir(dir.c_str());
  }
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

using testing_imaging::RunProgram;

void Ours(benchmark::State& state) {
  TShadowParams p;
  p.Rect = {0, 0, kWidth, kHeight};
  p.FileName = u"pic.png";
  // Matches the sigma in ConvertBlur's "0x16"; change both together to keep the comparison fair.
  p.Size = 16;
  p.MarginAlpha = 0;
  p.GradientKind = 8;
  p.AlphaFrom = 255;
  p.AlphaTo = 255;
  const TRef<TImage> image = Data().image;
  for (auto _ : state) {
    // A new generator each pass, so nothing held by an earlier one can shorten the render. The
    // callback hands back the prepared image whatever name it is given, so no file is read.
    TRef<TShadowGenerator> gen = MakeRef<TShadowGenerator>(TResampleCallback{});
    TRef<TImage> shadow = gen->Render(p, [&](const String&) { return image; });
    benchmark::DoNotOptimize(shadow.Get());
  }
}

void ConvertBlur(benchmark::State& state) {
  const Fixture& d = Data();
  // Raw pixels carry no header, so convert has to be told the size, here "1920x1080", and the
  // depth.
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  for (auto _ : state)
    if (!RunProgram({"convert", "-limit", "thread", "1", "-size", size, "-depth", "8", "rgba:" + d.raw, "-alpha",
                     "extract", "-blur", "0x16", d.out}))
      state.SkipWithError("convert failed");
}

// Must stay the same command as ConvertBlur apart from -blur: the difference between the two times
// is then the cost of the blur.
void ConvertCopy(benchmark::State& state) {
  const Fixture& d = Data();
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  for (auto _ : state)
    if (!RunProgram({"convert", "-limit", "thread", "1", "-size", size, "-depth", "8", "rgba:" + d.raw, "-alpha",
                     "extract", d.out}))
      state.SkipWithError("convert failed");
}

}  // namespace

BENCHMARK(Ours)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
// The work happens in a child process, whose CPU time is not counted for this one, so wall time is
// used.
BENCHMARK(ConvertBlur)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);
BENCHMARK(ConvertCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", MinOf);

BENCHMARK_MAIN();
