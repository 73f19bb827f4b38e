// PNG decoding of large pictures: the program's decoder (chunks, inflate,
// unfilter, de-interlace, rows converted straight into a bitmap of the
// picture's format, taken as the picture loader takes it)
// beside libpng reading the same bytes from memory into 8-bit blue-green-red
// (alpha) rows with png_read_image.
//
// The pictures are made at start with ImageMagick from one synthetic
// photo-like picture: 24-bit colour, a 256-colour palette, 16-bit RGBA and
// an interlaced 24-bit picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ovStream.h"
#include "imaging/ImagingTools.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPng.h"
#include "imaging/SysPngUtils.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovPixelFormat.h"

#if OV_HAVE_LIBPNG
#include <png.h>
#endif


namespace {

// On a shared machine the fastest of several runs is the least disturbed
// one: report it beside the mean and median (with --benchmark_repetitions).
double MinOf(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

using testing_imaging::RunProgram;

enum Kind { kPhoto24, kPalette, kRgba16, kInterlaced, kKinds };
const char* const kNames[kKinds] = {"photo24", "palette", "rgba16", "interlaced"};

struct Fixture {
  std::string dir;
  std::vector<uint8_t> files[kKinds];

  Fixture() {
    char name[] = "/tmp/ov-pngbench-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    dir = name;
    const std::string ppm = dir + "/photo.ppm";
    {
      std::ofstream f(ppm, std::ios::binary);
      f << "P6\n" << kWidth << " " << kHeight << "\n255\n";
      std::vector<uint8_t> row(kWidth * 3);
      uint32_t seed = 777;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          seed = seed * 1664525u + 1013904223u;
          const int noise = static_cast<int>(seed >> 29) - 4;
          auto clamp = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
          row[3 * x + 0] = clamp(128 + 100 * std::sin(x * 0.004) * std::cos(y * 0.003) + noise);
          row[3 * x + 1] = clamp(110 + 70 * std::sin((x + 2 * y) * 0.0015) + noise);
          row[3 * x + 2] = clamp(100 + 80 * std::cos(x * 0.001 - y * 0.002) + noise);
        }
        f.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
      }
    }
    const std::vector<std::string> commands[kKinds] = {
        {"convert", ppm, "PNG24:" + dir + "/photo24.png"},
        {"convert", ppm, "-dither", "None", "-colors", "256", "PNG8:" + dir + "/palette.png"},
        {"convert", ppm, "(", "+clone", "-colorspace", "gray", ")", "-alpha", "off", "-compose", "CopyOpacity",
         "-composite", "-depth", "16", "PNG64:" + dir + "/rgba16.png"},
        {"convert", ppm, "-interlace", "PNG", "PNG24:" + dir + "/interlaced.png"},
    };
    for (int k = 0; k < kKinds; ++k) {
      if (!RunProgram(commands[k])) continue;
      std::ifstream f(dir + "/" + kNames[k] + ".png", std::ios::binary);
      files[k].assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  ~Fixture() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void Ours(benchmark::State& state) {
  const std::vector<uint8_t>& file = TheFixture().files[state.range(0)];
  if (file.empty()) {
    state.SkipWithError("ImageMagick could not make the picture");
    return;
  }
  TRef<TMemoryStream> stream = MakeRef<TMemoryStream>();
  stream->Write(file.data(), static_cast<int32_t>(file.size()));
  for (auto _ : state) {
    stream->SetPosition(0);
    TPNGObject png;
    png.LoadFromStream(stream.Get());
    TRef<TSysBitmap> bitmap = PngTakeBitmap(png);
    benchmark::DoNotOptimize(bitmap->ScanLine(0));
  }
  state.SetLabel(std::string("ours ") + kNames[state.range(0)]);
}

#if OV_HAVE_LIBPNG

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (count > r->size - r->pos) png_error(png, "read past end");
  std::memcpy(out, r->data + r->pos, count);
  r->pos += count;
}

// The same output as ours: 8-bit samples, blue-green-red, alpha where the
// picture has any (palette pictures always get it, as ours do).
//
// Two places for the rows: a new bitmap per picture, as ours (and as any
// picture loader: the bitmap is handed on), and a plain vector. The vector
// of one iteration is freed and the next one gets the same memory back from
// the heap, already mapped: that variant pays no page faults at all, which
// on this machine's virtualised memory are a large part of the work.
void LibpngInto(benchmark::State& state, bool newBitmap) {
  const std::vector<uint8_t>& file = TheFixture().files[state.range(0)];
  if (file.empty()) {
    state.SkipWithError("ImageMagick could not make the picture");
    return;
  }
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{file.data(), file.size(), 0};
    std::vector<png_bytep> rows;
    std::vector<uint8_t> pixels;
    TRef<TDirectBitmap> bitmap;
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      state.SkipWithError("libpng failed");
      return;
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    rows.resize(height);
    if (newBitmap) {
      const bool alpha = png_get_channels(png, info) == 4;
      bitmap = MakeRef<TDirectBitmap>(int32_t(width), int32_t(height), alpha ? pfA8R8G8B8 : pfR8G8B8);
      for (png_uint_32 y = 0; y < height; ++y) rows[y] = bitmap->Pixels8(int32_t(y));
    } else {
      pixels.resize(rowBytes * height);
      for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + rowBytes * y;
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(rows[0]);
  }
  state.SetLabel(std::string(newBitmap ? "libpng, new bitmap " : "libpng, reused memory ") +
                 kNames[state.range(0)]);
}

void Libpng(benchmark::State& state) { LibpngInto(state, false); }
void LibpngNewBitmap(benchmark::State& state) { LibpngInto(state, true); }

BENCHMARK(Libpng)->DenseRange(0, kKinds - 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", MinOf);
BENCHMARK(LibpngNewBitmap)->DenseRange(0, kKinds - 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", MinOf);

#endif

}  // namespace

BENCHMARK(Ours)->DenseRange(0, kKinds - 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", MinOf);

BENCHMARK_MAIN();
