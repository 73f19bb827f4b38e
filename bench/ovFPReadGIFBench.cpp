// GIF decoding of a whole animation: 300 frames of 480 x 270 made by ffmpeg
// with a generated palette (its encoder crops each frame to what changed and
// marks unchanged pixels transparent).
//
// Ours: the first frame and every later one as the frames atlas takes them
// (a new 32-bit bitmap per frame, indices through the frame's palette);
// skipping: the first frame decoded, every later one passed over.
// giflib: DGifSlurp of the same bytes from memory, then every frame's
// indices through its colour map into a new 32-bit buffer of the frame's
// size, with the graphic control's transparent index at alpha 0.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ovStream.h"
#include "imaging/ImagingTools.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovFPReadGIF.h"

#if OV_HAVE_GIFLIB
#include <gif_lib.h>
#endif


namespace {

// On a shared machine the fastest of several runs is the least disturbed
// one: report it beside the mean and median (with --benchmark_repetitions).
double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

using testing_imaging::RunProgram;

struct Fixture {
  std::string dir;
  std::vector<uint8_t> file;
  Fixture() {
    char name[] = "/tmp/ov-gifbench-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    dir = name;
    const std::string gif = dir + "/anim.gif";
    if (!RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=480x270:rate=25:duration=12",
              "-filter_complex", "split[a][b];[a]palettegen[p];[b][p]paletteuse", "-y", gif}))
      return;
    std::ifstream f(gif, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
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

TRef<TMemoryStream> StreamOfFixture(benchmark::State& state) {
  const std::vector<uint8_t>& file = TheFixture().file;
  if (file.empty()) {
    state.SkipWithError("ffmpeg could not make the animation");
    return nullptr;
  }
  TRef<TMemoryStream> stream = MakeRef<TMemoryStream>();
  stream->Write(file.data(), static_cast<int32_t>(file.size()));
  return stream;
}

void OursDecodeAll(benchmark::State& state) {
  TRef<TMemoryStream> stream = StreamOfFixture(state);
  if (!stream) return;
  int64_t frames = 0;
  for (auto _ : state) {
    TRef<TFPReaderGif> reader = MakeRef<TFPReaderGif>();
    TRef<TDirectBitmap> frame;
    reader->ReadFirstFrame(stream.Get(), frame);
    while (frame) {
      benchmark::DoNotOptimize(frame->Pixels8(0));
      ++frames;
      reader->ReadFrameBitmap(stream.Get(), frame);
    }
  }
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  state.SetLabel("ours, every frame decoded");
}

void OursSkipAll(benchmark::State& state) {
  TRef<TMemoryStream> stream = StreamOfFixture(state);
  if (!stream) return;
  int64_t frames = 0;
  for (auto _ : state) {
    TRef<TFPReaderGif> reader = MakeRef<TFPReaderGif>();
    TRef<TDirectBitmap> frame;
    reader->ReadFirstFrame(stream.Get(), frame);
    ++frames;
    while (reader->SkipToNextFrame(stream.Get())) ++frames;
  }
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  state.SetLabel("ours, first frame decoded, the rest skipped");
}

#if OV_HAVE_GIFLIB
struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(count), r->size - r->pos);
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

void GiflibSlurp(benchmark::State& state) {
  const std::vector<uint8_t>& file = TheFixture().file;
  if (file.empty()) {
    state.SkipWithError("ffmpeg could not make the animation");
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    MemoryReader reader{file.data(), file.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) {
      state.SkipWithError("giflib failed");
      if (gif) DGifCloseFile(gif, &error);
      return;
    }
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& image = gif->SavedImages[i];
      const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
      uint32_t colors[256] = {};
      for (int c = 0; map && c < map->ColorCount && c < 256; ++c) {
        const GifColorType& g = map->Colors[c];
        colors[c] = 0xFF000000u | (uint32_t{g.Red} << 16) | (uint32_t{g.Green} << 8) | g.Blue;
      }
      GraphicsControlBlock gcb;
      if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK && gcb.TransparentColor >= 0)
        colors[gcb.TransparentColor & 255] &= 0x00FFFFFFu;
      const size_t n = static_cast<size_t>(image.ImageDesc.Width) * static_cast<size_t>(image.ImageDesc.Height);
      std::vector<uint32_t> pixels(n);
      for (size_t p = 0; p < n; ++p) pixels[p] = colors[image.RasterBits[p]];
      benchmark::DoNotOptimize(pixels.data());
      ++frames;
    }
    DGifCloseFile(gif, &error);
  }
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  state.SetLabel("giflib DGifSlurp and palette lookup");
}

BENCHMARK(GiflibSlurp)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
#endif

}  // namespace

BENCHMARK(OursDecodeAll)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK(OursSkipAll)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK_MAIN();
