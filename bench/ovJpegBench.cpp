// JPEG decoding of a 24-megapixel photo-like picture at full and quarter
// scale: the program's decoder (memory copy, header, scaled decode into
// blue-green-red rows) beside libjpeg driven directly with djpeg's defaults
// and beside djpeg itself as a child process writing to /dev/null.
//
// The picture is made at start: a synthetic picture with smooth shading,
// edges and fine noise (so the entropy coder has work like a photo's),
// encoded by cjpeg at quality 90.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ovStream.h"
#include "imaging/ovImage.h"
#include "imaging/ovJpegPas.h"

extern char** environ;

namespace {

// On a shared machine the fastest of several runs is the least disturbed
// one: report it beside the mean and median (with --benchmark_repetitions).
double MinOf(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

bool Run(const std::vector<std::string>& args, const std::string& out, const std::string& in = "") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!in.empty()) posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Fixture {
  std::string dir;
  std::string jpegFile;
  std::vector<uint8_t> jpeg;

  Fixture() {
    char name[] = "/tmp/ov-jpegbench-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    dir = name;
    const std::string ppm = dir + "/photo.ppm";
    {
      std::ofstream f(ppm, std::ios::binary);
      f << "P6\n" << kWidth << " " << kHeight << "\n255\n";
      std::vector<uint8_t> row(kWidth * 3);
      uint32_t seed = 12345;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          seed = seed * 1664525u + 1013904223u;
          const int noise = static_cast<int>(seed >> 28) - 8;
          const double s = std::sin(x * 0.003) * std::cos(y * 0.004);
          const bool edge = ((x / 300) + (y / 250)) % 3 == 0;
          auto clamp = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
          row[3 * x + 0] = clamp(128 + 90 * s + noise + (edge ? 40 : 0));
          row[3 * x + 1] = clamp(100 + 60 * std::sin((x + y) * 0.002) + noise);
          row[3 * x + 2] = clamp(90 + 70 * std::cos(x * 0.0011 - y * 0.0017) + noise - (edge ? 30 : 0));
        }
        f.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
      }
    }
    jpegFile = dir + "/photo.jpg";
    if (!Run({"cjpeg", "-quality", "90", ppm}, jpegFile)) {
      jpegFile.clear();
      return;
    }
    std::ifstream f(jpegFile, std::ios::binary);
    jpeg.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    std::filesystem::remove(ppm);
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
  Fixture& fx = TheFixture();
  if (fx.jpeg.empty()) {
    state.SkipWithError("cjpeg is not available");
    return;
  }
  TRef<TMemoryStream> stream = MakeRef<TMemoryStream>();
  stream->Write(fx.jpeg.data(), static_cast<int32_t>(fx.jpeg.size()));
  const int scale = static_cast<int>(state.range(0));
  for (auto _ : state) {
    stream->SetPosition(0);
    TRef<TJpegLoader> loader = MakeRef<TJpegLoader>();
    loader->LoadFromStream(stream.Get(), stream->GetSize());
    TRef<TDirectBitmap> bitmap = loader->Decode(scale);
    benchmark::DoNotOptimize(bitmap->Pixels8(0));
  }
  state.SetLabel("ours");
}

// libjpeg with djpeg's defaults (accurate integer IDCT, fancy upsampling),
// into a fresh picture-sized buffer (what any decoder that keeps the picture
// must do) or, with streaming, into one reused row as djpeg does.
void LibjpegDecode(benchmark::State& state, bool streaming) {
  Fixture& fx = TheFixture();
  if (fx.jpeg.empty()) {
    state.SkipWithError("cjpeg is not available");
    return;
  }
  const int scale = static_cast<int>(state.range(0));
  for (auto _ : state) {
    jpeg_decompress_struct ci{};
    jpeg_error_mgr err{};
    ci.err = jpeg_std_error(&err);
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, fx.jpeg.data(), static_cast<unsigned long>(fx.jpeg.size()));
    jpeg_read_header(&ci, TRUE);
    ci.scale_num = 1;
    ci.scale_denom = 1u << scale;
    ci.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&ci);
    const size_t pitch = (static_cast<size_t>(ci.output_width) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> pixels(pitch * (streaming ? 1 : ci.output_height));
    while (ci.output_scanline < ci.output_height) {
      JSAMPROW row = pixels.data() + (streaming ? 0 : pitch * ci.output_scanline);
      jpeg_read_scanlines(&ci, &row, 1);
    }
    jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetLabel(streaming ? "libjpeg, one row buffer" : "libjpeg, whole picture");
}

void Libjpeg(benchmark::State& state) { LibjpegDecode(state, false); }
void LibjpegStreaming(benchmark::State& state) { LibjpegDecode(state, true); }

// The first decode in a process beside the later ones: a child process (this
// program again, with --first-decodes FILE) loads the picture through the
// loader registry as the show does (memory stream, JPEG loader, level 0 of
// its store) kFirstDecodes times and prints each time in milliseconds. The
// first pays for whatever the process sets up on first use; the last is
// the steady cost. Reported: the fastest first and steady times over the
// children run, and their ratio.
constexpr int kFirstDecodes = 5;

int FirstDecodes(const char* file) {
  std::ifstream f(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return 1;
  auto cpuMs = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  for (int i = 0; i < kFirstDecodes; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuMs();
    TRef<TImage> image = LoadImageFromBytes(bytes, u"photo.jpg");
    TBitmap* bitmap = image ? GetImageBitmap(image.Get()) : nullptr;
    if (!bitmap) return 1;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %.3f\n", ms, cpuMs() - cpuStart);
  }
  return 0;
}

void FirstDecode(benchmark::State& state) {
  Fixture& fx = TheFixture();
  if (fx.jpeg.empty()) {
    state.SkipWithError("cjpeg is not available");
    return;
  }
  const std::string out = fx.dir + "/first.txt";
  double firstMin = 1e30, steadyMin = 1e30, firstCpuMin = 1e30, steadyCpuMin = 1e30;
  for (auto _ : state) {
    if (!Run({"/proc/self/exe", "--first-decodes", fx.jpegFile}, out)) {
      state.SkipWithError("the child decode failed");
      return;
    }
    std::ifstream in(out);
    std::vector<double> ms, cpu;
    for (double v = 0, c = 0; in >> v >> c;) ms.push_back(v), cpu.push_back(c);
    if (ms.size() != kFirstDecodes) {
      state.SkipWithError("the child printed no times");
      return;
    }
    state.SetIterationTime(ms.front() / 1000);
    firstMin = std::min(firstMin, ms.front());
    steadyMin = std::min(steadyMin, ms.back());
    firstCpuMin = std::min(firstCpuMin, cpu.front());
    steadyCpuMin = std::min(steadyCpuMin, cpu.back());
  }
  // Wall time and the process's processor time (page faults included): on a
  // loaded machine the second says more.
  state.counters["first_ms"] = firstMin;
  state.counters["steady_ms"] = steadyMin;
  state.counters["first_per_steady"] = firstMin / steadyMin;
  state.counters["first_cpu_ms"] = firstCpuMin;
  state.counters["steady_cpu_ms"] = steadyCpuMin;
  state.counters["first_per_steady_cpu"] = firstCpuMin / steadyCpuMin;
  state.SetLabel("fresh process, loader registry, level 0");
}

// djpeg as a child process: start-up, reading the file, decoding and
// writing the PPM to /dev/null.
void Djpeg(benchmark::State& state) {
  Fixture& fx = TheFixture();
  if (fx.jpeg.empty()) {
    state.SkipWithError("cjpeg is not available");
    return;
  }
  const std::string scaleText = state.range(0) == 0 ? "1/1" : "1/" + std::to_string(1 << state.range(0));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!Run({"djpeg", "-scale", scaleText, fx.jpegFile}, "/dev/null")) {
      state.SkipWithError("djpeg failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetLabel("djpeg -scale " + scaleText);
}

}  // namespace

BENCHMARK(Ours)->Arg(0)->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", MinOf);
BENCHMARK(Libjpeg)->Arg(0)->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", MinOf);
BENCHMARK(LibjpegStreaming)->Arg(0)->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", MinOf);
BENCHMARK(Djpeg)->Arg(0)->Arg(2)->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", MinOf);

BENCHMARK(FirstDecode)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--first-decodes") == 0) return FirstDecodes(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
