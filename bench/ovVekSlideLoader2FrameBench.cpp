// GUI frames while the slide loader produces a big picture slide ahead.
//
// A two-slide show made at 1920 x 1080: the first slide a plain colour, the
// second a JPEG background (ffmpeg's testsrc2, made once per process): run
// 4000 the 4000 x 3000 picture; run 1920 a plain 1920 x 1080 one, the
// yardstick, drawn at its own size; run 2000 a 2000 x 1125 one, drawn
// slightly reduced as the big one's halved level is (2000 x 1500 filling
// the screen), without being big. The show time stands in the first slide; the loader's worker
// produces both slides of its window and prepares each one's GPU resources
// there (decoding the picture, cutting it into tiles and queueing their
// fills), while the GUI thread draws the first slide frame after frame into
// an off-screen 1920 x 1080 device, each frame waited for and paced to
// 60 Hz as a display would. The run ends when the second slide is prepared,
// its fills are all on the GPU and some more frames have passed; then the
// second slide is drawn once.
//
// Counters: frame_max_ms and frame_p99_ms (the GUI frames from the
// loader's start to the end of the uploads, but for the first frame that
// draws the first slide, where the GL driver compiles what drawing a slide
// needs: that frame is first_draw_ms), frames, produce_ms (the
// worker's time from the end of the first slide's preparation to the end of
// the second's: making the slide, decoding and queueing its fills;
// produce_cpu_ms the worker's CPU time over that span, which a loaded
// machine does not inflate),
// upload_frames (frames from the second slide's preparation until nothing
// is queued), big_draw_ms (the first frame that draws the big slide;
// big_draw_cpu_ms the GUI thread's CPU time in it, big_draw2_ms the frame
// after it, drawing the same), big_later_ms (the median of 20 frames after
// those, paced to 60 Hz) and, in the runs after the plain one,
// ratio_later_plain and ratio_later_max_plain (the median and the slowest
// of those frames over the plain picture's median; bound 1.5) and
// first_periods (big_draw_ms in periods of 60 Hz; bound 2) and
// djpeg_ms (djpeg decoding the same JPEG to /dev/null, the yardstick of the
// production, best of five runs; djpeg_cpu_ms its CPU time, also the best of
// five), produce_best_cpu_ms the least of the runs' produce_cpu_ms and ratio
// that over djpeg_cpu_ms; libjpeg_cpu_ms the same decode in this process
// (djpeg's settings, best of five) and ratio_libjpeg the production over it. With --frames every frame's
// time and the bytes still queued after it go to standard error, with the part of the frame spent waiting
// for the GPU at its end (which includes the queued fills carried out at
// the frame's first call into the GPU layer after the scene) and the GUI
// thread's CPU time and page faults in the frame, and the draws of one frame
// drawing the second slide, each with the fragments it shaded and, where it
// samples anisotropically, "aniso N". slide_draws counts the draws of that
// frame (recorded in every run, after the timed ones) and aniso_draws those
// of them that sample anisotropically: on a software renderer such a draw of
// a picture drawn reduced costs about twice one drawn texel for pixel, which
// is most of what the big picture's frames cost over the plain one's. Counters of the GUI
// thread over the frames while fills were queued: faults_max (page faults
// in one frame) and cpu_max_ms, which a loaded machine does not inflate as
// it does wall times.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RunProgram.h"
#include "app/ovApplication.h"
#include "app/winApplication.h"
#include "foundation/SysObj.h"
#include "foundation/udLog.h"
#include "platform/d3d11/d3d11.h"
#include "player/ovVekSlideLoader2.h"
#include "player/ovVekSource2.h"
#include "OffscreenDrawer.h"
#include "slide-render-show.h"

// Last: libjpeg's headers define plain macros (TRUE, FALSE).
#include <jpeglib.h>


namespace in_ovVekSlideLoader2FrameBench {

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

bool& FramesWanted() {
  static bool wanted = false;
  return wanted;
}

// The folder of the shows, made once; "" when it could not be made.
const std::string& ShowFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/ov-bigslidebench-XXXXXX";
    return mkdtemp(name) ? std::string(name) : std::string();
  }();
  return folder;
}

// The show whose second slide's background is a `width` x `height` JPEG
// (big.jpg for the 4000 x 3000 picture, plain.jpg for the 1920 x 1080 one),
// made once per size; "" when ffmpeg failed.
std::string BigShow(int32_t width = 4000, int32_t height = 3000) {
  if (ShowFolder().empty()) return std::string();
  const std::filesystem::path folder = ShowFolder();
  const std::string stem = width == 4000 ? "big" : width == 1920 ? "plain" : "p" + std::to_string(width);
  const std::filesystem::path project = folder / (stem + ".vek");
  if (std::filesystem::exists(project)) return project.string();
  const std::string jpeg = (folder / (stem + ".jpg")).string();
  if (!RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height), "-frames:v", "1",
                   "-q:v", "3", jpeg}))
    return std::string();
  std::ofstream doc(project);
  doc << "[Main]\nopt_scr_width=1920\nopt_scr_height=1080\nopt_bstyle=1\nopt_bcolor=$302418\n"
         "[Times]\nopt_slidescount=2\nopt_synchpos1=10000\nopt_synchpos2=20000\n"
         "[Slide1]\nobject Container:Root\nend\n"
         "[Slide2]\nbstyle=2\nbfn=" << stem << ".jpg\nobject Container:Root\nend\n";
  doc.close();
  return doc ? project.string() : std::string();
}

// The plain picture's later frames (median), the yardstick of the big
// picture's; 0 until the plain run has measured them.
double& PlainFrameMs() {
  static double ms = 0;
  return ms;
}

void IgnoreShown(StringView) {}

// What the worker reports of its productions.
struct TProductions {
  std::mutex Lock;
  Clock::time_point Prepared[2];
  double PreparedCpuMs[2] = {0, 0};  // the worker's CPU time then
  bool Done[2] = {false, false};
};

class TSlideItem : public TDrawItem {
 public:
  TDrawContainer* Container = nullptr;  // not owned
  double Time = 0;
  bool Draw(T3DDrawer* d) override {
    d->Screen->ClearTarget(0xFF000000u, true);
    if (Container && Container->Slide) {
      Container->SetTime(Time);
      d->DrawItem(Container->Slide.Get());
    }
    return true;
  }
};

// The calling thread's CPU time.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU time of the ended children waited for so far.
double ChildrenCpuMs() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Page faults of the calling thread so far (first touches of memory).
int64_t ThreadPageFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt + u.ru_majflt;
}

// CPU time of libjpeg decoding the file in this thread with djpeg's
// settings (its default IDCT, red-green-blue rows, one row buffer); -1 when
// the file cannot be read.
double LibjpegDecodeCpuMs(const std::string& file) {
  std::ifstream f(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return -1;
  const double start = ThreadCpuMs();
  jpeg_decompress_struct ci{};
  jpeg_error_mgr err{};
  ci.err = jpeg_std_error(&err);
  jpeg_create_decompress(&ci);
  jpeg_mem_src(&ci, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&ci, TRUE);
  jpeg_start_decompress(&ci);
  std::vector<uint8_t> row(static_cast<size_t>(ci.output_width) * static_cast<size_t>(ci.output_components));
  while (ci.output_scanline < ci.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&ci, &r, 1);
  }
  jpeg_finish_decompress(&ci);
  jpeg_destroy_decompress(&ci);
  benchmark::DoNotOptimize(row.data());
  return ThreadCpuMs() - start;
}

constexpr int32_t kLaterFrames = 20;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

void BM_BigSlideProducedAhead(benchmark::State& state) {
  const bool plain = state.range(0) == 1920;
  const int32_t width = static_cast<int32_t>(state.range(0));
  const std::string file = width == 4000 ? BigShow() : BigShow(width, width * 9 / 16);
  if (file.empty()) {
    state.SkipWithError("the show's picture could not be made (ffmpeg)");
    return;
  }
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  const TAppExceptionFunc previousShown = AppExceptionHook.exchange(&IgnoreShown);
  auto* app = new TWinApplication();
  app->HandleNeeded();
  constexpr int32_t W = 1920, H = 1080;
  TOffscreenDrawer gpu;
  std::string error;
  if (OpenOffscreenDrawer(W, H, gpu, error) != 0) {
    state.SkipWithError(error.c_str());
    app->Done();
    app->Release();
    return;
  }
  gpu.Drawer->OffscreenMode = true;
  const std::filesystem::path jpeg =
      std::filesystem::path(file).replace_extension(".jpg");

  std::vector<double> cpuMaxima, faultMaxima;
  std::vector<double> maxima, p99s, produces, produceCpus, uploadFrames, bigDraws, frameCounts, firstDraws;
  std::vector<double> bigDrawCpus, bigDraws2, bigLater;
  std::vector<double> drawCounts, anisoCounts;
  for (auto _ : state) {
    slide_tools::TLoadedShow show;
    if (!slide_tools::OpenShow(file, show, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    TRef<TVekSource> source = show.Source;
    TProductions productions;
    T3DDrawer* drawer = gpu.Drawer.Get();
    TRef<TSlidesCache> inUse = MakeRef<TSlidesCache>();
    // A frame before the loader starts makes what every frame uses.
    auto item = MakeRef<TSlideItem>();
    drawer->DrawInScene(item.Get());
    d3d11::WaitIdle();

    auto loader = MakeRef<TVekSlideLoader>(
        source.Get(), false, [] { return TRect{0, 0, W, H}; },
        [&](TSlideCache&, TDrawContainer* c) {
          if (c->Slide) c->Slide->PrepareResources(drawer);
          if (c->SlideIndex < 0 || c->SlideIndex > 1) return;
          const double cpu = ThreadCpuMs();
          std::lock_guard g(productions.Lock);
          productions.PreparedCpuMs[c->SlideIndex] = cpu;
          productions.Prepared[c->SlideIndex] = Clock::now();
          productions.Done[c->SlideIndex] = true;
        },
        [&](TSlidesCache* set) { inUse->TakeFrom(*set); }, 1000, 3);

    std::vector<double> frames;
    std::vector<uint64_t> queued;
    std::vector<double> finishes, cpus;
    std::vector<int64_t> faults;
    const Clock::time_point start = Clock::now();
    Clock::time_point uploadsDone{};
    bool prepared = false;
    int32_t after = 0, sincePrepared = -1;
    size_t firstDraw = SIZE_MAX;  // the frame that first drew the first slide
    while (after < 30 && MsBetween(start, Clock::now()) < 60000) {
      const Clock::time_point t0 = Clock::now();
      const double cpu0 = ThreadCpuMs();
      const int64_t faults0 = ThreadPageFaults();
      app->ProcessMessages();
      item->Container = nullptr;
      for (int32_t i = 0; i < inUse->Count(); ++i)
        if (inUse->Item(i)->SlideIndex == 0) item->Container = inUse->Item(i);
      item->Time = 1000;
      if (item->Container && firstDraw == SIZE_MAX) firstDraw = frames.size();
      drawer->DrawInScene(item.Get());
      const Clock::time_point td = Clock::now();
      d3d11::WaitIdle();
      const Clock::time_point t1 = Clock::now();
      frames.push_back(MsBetween(t0, t1));
      finishes.push_back(MsBetween(td, t1));
      cpus.push_back(ThreadCpuMs() - cpu0);
      faults.push_back(ThreadPageFaults() - faults0);
      queued.push_back(d3d11::PendingUploadBytes());
      if (!prepared) {
        std::lock_guard g(productions.Lock);
        prepared = productions.Done[1];
      }
      if (prepared) {
        ++sincePrepared;
        if (d3d11::PendingWorkCount() == 0) {
          if (after == 0) uploadsDone = t1;
          ++after;
        }
      }
      // Paced as a 60 Hz display would.
      const auto next = t0 + std::chrono::microseconds(16667);
      if (Clock::now() < next) std::this_thread::sleep_until(next);
    }
    if (!prepared || after == 0) {
      state.SkipWithError("the big slide was not produced and uploaded within a minute");
      loader->Terminate();
      break;
    }
    (void)uploadsDone;
    std::vector<double> steady;
    for (size_t i = 0; i < frames.size(); ++i)
      if (i != firstDraw) steady.push_back(frames[i]);
    if (firstDraw < frames.size()) firstDraws.push_back(frames[firstDraw]);
    maxima.push_back(steady.empty() ? 0 : *std::max_element(steady.begin(), steady.end()));
    double cpuMax = 0;
    int64_t faultMax = 0;
    for (size_t i = 1; i < frames.size(); ++i)
      if (queued[i - 1] > 0 && i != firstDraw) {
        cpuMax = std::max(cpuMax, cpus[i]);
        faultMax = std::max(faultMax, faults[i]);
      }
    cpuMaxima.push_back(cpuMax);
    faultMaxima.push_back(static_cast<double>(faultMax));
    p99s.push_back(Percentile(steady, 0.99));
    frameCounts.push_back(static_cast<double>(frames.size()));
    produces.push_back(MsBetween(productions.Prepared[0], productions.Prepared[1]));
    produceCpus.push_back(productions.PreparedCpuMs[1] - productions.PreparedCpuMs[0]);
    uploadFrames.push_back(sincePrepared - after + 1);
    if (FramesWanted())
      for (size_t i = 0; i < frames.size(); ++i)
        std::fprintf(stderr,
                     "frame %zu: %.2f ms (%.2f ms of it waiting for the GPU; %.2f ms on the CPU, %lld page faults), "
                     "%llu bytes queued%s\n",
                     i, frames[i], finishes[i], cpus[i], static_cast<long long>(faults[i]),
                     static_cast<unsigned long long>(queued[i]), i == firstDraw ? " (the first slide's first draw)" : "");

    // The big slide drawn: its own fills are done by now.
    app->ProcessMessages();
    for (int32_t i = 0; i < inUse->Count(); ++i)
      if (inUse->Item(i)->SlideIndex == 1) item->Container = inUse->Item(i);
    item->Time = 10500;
    const Clock::time_point b0 = Clock::now();
    const double bc0 = ThreadCpuMs();
    drawer->DrawInScene(item.Get());
    d3d11::WaitIdle();
    bigDraws.push_back(MsBetween(b0, Clock::now()));
    bigDrawCpus.push_back(ThreadCpuMs() - bc0);
    // And once more: what the first draw costs beyond any later one.
    const Clock::time_point b1 = Clock::now();
    drawer->DrawInScene(item.Get());
    d3d11::WaitIdle();
    bigDraws2.push_back(MsBetween(b1, Clock::now()));
    {
      // What a frame drawing it issues (each draw with its fragments; not
      // timed): how many of its draws sample anisotropically.
      std::vector<d3d11::TDrawRecord> records;
      d3d11::RecordDraws(&records);
      drawer->DrawInScene(item.Get());
      d3d11::WaitIdle();
      d3d11::RecordDraws(nullptr);
      int32_t draws = 0, aniso = 0;
      for (const d3d11::TDrawRecord& r : records)
        if (r.Op == d3d11::TDrawOp::Draw) {
          ++draws;
          if (r.Anisotropy > 0) ++aniso;
        }
      drawCounts.push_back(draws);
      anisoCounts.push_back(aniso);
      if (FramesWanted())
        std::fprintf(stderr, "draws of a frame drawing the %s picture:\n%s", plain ? "plain" : "big",
                     d3d11::DescribeDraws(records).c_str());
    }
    // Later frames drawing it, paced as a display would.
    for (int32_t k = 0; k < kLaterFrames; ++k) {
      const Clock::time_point l0 = Clock::now();
      drawer->DrawInScene(item.Get());
      d3d11::WaitIdle();
      bigLater.push_back(MsBetween(l0, Clock::now()));
      const auto next = l0 + std::chrono::microseconds(16667);
      if (Clock::now() < next) std::this_thread::sleep_until(next);
    }

    item = nullptr;
    loader->Terminate();
    loader->WaitFinished(5000);
    while (loader->RefCount() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    loader = nullptr;
    app->ProcessMessages();
    inUse->ReleaseAll();
    inUse = nullptr;
    source = nullptr;
    d3d11::ProcessPendingWork();
  }
  auto mean = [](const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / static_cast<double>(v.size());
  };
  if (!maxima.empty()) {
    state.counters["frame_max_ms"] = *std::max_element(maxima.begin(), maxima.end());
    state.counters["frame_p99_ms"] = mean(p99s);
    if (!firstDraws.empty()) state.counters["first_draw_ms"] = *std::max_element(firstDraws.begin(), firstDraws.end());
    state.counters["cpu_max_ms"] = *std::max_element(cpuMaxima.begin(), cpuMaxima.end());
    state.counters["faults_max"] = *std::max_element(faultMaxima.begin(), faultMaxima.end());
    state.counters["frames"] = mean(frameCounts);
    state.counters["produce_ms"] = mean(produces);
    state.counters["produce_cpu_ms"] = mean(produceCpus);
    state.counters["upload_frames"] = mean(uploadFrames);
    state.counters["big_draw_ms"] = mean(bigDraws);
    state.counters["big_draw_cpu_ms"] = mean(bigDrawCpus);
    state.counters["big_draw2_ms"] = mean(bigDraws2);
    state.counters["slide_draws"] = mean(drawCounts);
    state.counters["aniso_draws"] = mean(anisoCounts);
    if (!bigLater.empty()) {
      const double later = Percentile(bigLater, 0.5);
      state.counters["big_later_ms"] = later;
      if (plain) {
        PlainFrameMs() = later;
      } else if (PlainFrameMs() > 0) {
        // Bounds: every later frame within 1.5 x a plain picture's, the
        // first within two periods of 60 Hz.
        state.counters["ratio_later_plain"] = later / PlainFrameMs();
        state.counters["ratio_later_max_plain"] =
            *std::max_element(bigLater.begin(), bigLater.end()) / PlainFrameMs();
        state.counters["first_periods"] = mean(bigDraws) / 16.667;
      }
    }
    // The yardstick: djpeg decoding the picture, the least disturbed of
    // five runs.
    double djpegMs = 1e9, djpegCpuMs = 1e9;
    for (int i = 0; i < 5; ++i) {
      const Clock::time_point d0 = Clock::now();
      const double c0 = ChildrenCpuMs();
      if (!RunProgram({"djpeg", "-outfile", "/dev/null", jpeg.string()})) break;
      djpegMs = std::min(djpegMs, MsBetween(d0, Clock::now()));
      djpegCpuMs = std::min(djpegCpuMs, ChildrenCpuMs() - c0);
    }
    double libjpeg = 1e9;
    for (int i = 0; i < 5; ++i) {
      const double ms = LibjpegDecodeCpuMs(jpeg.string());
      if (ms >= 0) libjpeg = std::min(libjpeg, ms);
    }
    if (libjpeg < 1e9) {
      double best = 1e9;
      for (double c : produceCpus) best = std::min(best, c);
      state.counters["libjpeg_cpu_ms"] = libjpeg;
      state.counters["ratio_libjpeg"] = best / libjpeg;
    }
    if (djpegMs < 1e9) {
      state.counters["djpeg_ms"] = djpegMs;
      state.counters["djpeg_cpu_ms"] = djpegCpuMs;
      double best = 1e9;
      for (double c : produceCpus) best = std::min(best, c);
      state.counters["produce_best_cpu_ms"] = best;
      state.counters["ratio"] = best / djpegCpuMs;
    }
  }
  gpu.Drawer = nullptr;
  gpu.Screen = nullptr;
  gpu.Device = nullptr;
  if (!app->Finalised()) app->Done();
  app->Release();
  AppExceptionHook = previousShown;
}
// The plain 1920 x 1080 picture first: the big one's ratios are to it.
BENCHMARK(BM_BigSlideProducedAhead)
    ->Arg(1920)
    ->Arg(4000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

}  // namespace in_ovVekSlideLoader2FrameBench

int main(int argc, char** argv) {
  LeakReportDisabled = true;
  SetCurrentLog(MakeRef<TStdLog>());
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--frames") == 0) {
      in_ovVekSlideLoader2FrameBench::FramesWanted() = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (!in_ovVekSlideLoader2FrameBench::ShowFolder().empty())
    std::filesystem::remove_all(in_ovVekSlideLoader2FrameBench::ShowFolder(), ec);
  return 0;
}
