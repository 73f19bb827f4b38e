// Slides of large photographs made ahead by the slide cache, and the
// loader's worker on a still show. The pictures are distinct 4000 x 3000
// JPEG frames of ffmpeg's testsrc2, written once per process into a
// temporary folder, one picture filling each slide.
//
// BM_ProduceJpegSlide: the production of one such slide (what the loader's
//   worker runs), a new producer each time so that nothing is reused, beside
//   djpeg decoding the same file (its best of three runs). Counters:
//   produce_ms, djpeg_ms and limit_ms = 1.3 x djpeg + 10; prepare_ms is
//   the slide's first preparation for drawing on an off-screen device
//   (where its picture is read and uploaded).
// BM_ProduceJpegSlide24MP: the same for one 6000 x 4000 JPEG.
// BM_StepThroughPictures: 300 such slides stepped through in one process:
//   the cache updated at each slide's time until its window is complete,
//   the slides at that time prepared and drawn off-screen at 1920 x 1080 as
//   the engine draws them. Counters: peak resident memory (VmHWM) after
//   slide 20 and after slide 300, in MB, and their ratio.
// BM_StillShowWorker: the loader of a one-picture show whose time the main
//   thread moves 60 times a second for OV_STILL_SECONDS (20) seconds; the
//   worker's CPU time over that span from /proc/self/task/TID/stat (clock
//   ticks) and schedstat (ns), as a share of one core in per cent.
//
// Run from the release build:
//   build/release/bench/ovVekSlideLoader2Bench --benchmark_filter=Produce
// OV_PICTURE_COUNT shortens the stepping (default 300).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RunProgram.h"
#include "app/ovApplication.h"
#include "app/winApplication.h"
#include "foundation/SysObj.h"
#include "foundation/udLog.h"
#include "player/VekRootItem.h"
#include "player/ovVekSlideLoader2.h"
#include "player/ovVekSlideUtils3.h"
#include "player/ovVekSource2.h"
#include "player/ovVekTimings2.h"
#include "OffscreenDrawer.h"
#include "slide-render-show.h"


namespace in_ovVekSlideLoader2Bench {

namespace {

constexpr int32_t kPictures = 300;
constexpr int32_t kSlideMs = 1000;

int32_t PictureCount() {
  const char* env = std::getenv("OV_PICTURE_COUNT");
  const int32_t n = env ? std::atoi(env) : kPictures;
  return std::clamp(n, 21, kPictures);
}

std::string PictureName(int32_t i);

// The folder holding p001.jpg .. p300.jpg; "" when ffmpeg failed.
const std::string& PictureFolder() {
  static const std::string folder = [] {
    // Kept between runs: making them takes ffmpeg most of a minute.
    const std::string dir = "/tmp/ov-loaderbench-" + std::to_string(getuid());
    if (std::filesystem::exists(dir + "/" + PictureName(kPictures))) return dir;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const bool ok = RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=4000x3000:rate=1",
                                "-frames:v", std::to_string(kPictures), "-q:v", "3", dir + "/p%03d.jpg"}, "/dev/null");
    return ok ? dir : std::string();
  }();
  return folder;
}

std::string PictureName(int32_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "p%03d.jpg", i);
  return name;
}

// A show of the pictures, kSlideMs each, each filling its slide; cuts
// between them. Written next to the pictures as name.
std::string WriteShowOf(const std::vector<std::string>& pictures, const std::string& name) {
  const std::string& dir = PictureFolder();
  if (dir.empty()) return std::string();
  const size_t count = pictures.size();
  std::ostringstream s;
  s << "[Main]\r\nopt_scr_width=1920\r\nopt_scr_height=1080\r\nopt_bstyle=1\r\n"
    << "[Times]\r\nopt_slidescount=" << count << "\r\n";
  for (size_t i = 1; i <= count; ++i) s << "opt_synchpos" << i << "=" << i * kSlideMs << "\r\n";
  for (size_t i = 1; i <= count; ++i) {
    s << "[Slide" << i << "]\r\nobject Container:Root\r\nobject p:Image\r\nGUID={P" << i
      << "}\r\nImageName=" << pictures[i - 1] << "\r\nFitMode=PlaceInto\r\nend\r\nend\r\n";
  }
  const std::string file = dir + "/" + name;
  std::ofstream(file, std::ios::binary) << s.str();
  return file;
}

// Slide i showing picture i.
std::string WriteShow(int32_t count) {
  std::vector<std::string> pictures;
  for (int32_t i = 1; i <= count; ++i) pictures.push_back(PictureName(i));
  return WriteShowOf(pictures, "show" + std::to_string(count) + ".vek");
}

// A 6000 x 4000 (24-megapixel) testsrc2 JPEG beside the others, made once;
// its name, "" when ffmpeg failed.
std::string BigPicture() {
  static const std::string name = [] {
    const std::string& dir = PictureFolder();
    if (dir.empty()) return std::string();
    const std::string file = dir + "/big6000x4000.jpg";
    if (std::filesystem::exists(file)) return std::string("big6000x4000.jpg");
    const bool ok = RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=6000x4000:rate=1",
                                "-frames:v", "1", "-q:v", "3", file}, "/dev/null");
    return ok ? std::string("big6000x4000.jpg") : std::string();
  }();
  return name;
}

TRef<TVekSource> OpenSource(const std::string& file, std::string& error) {
  slide_tools::TLoadedShow show;
  if (!slide_tools::OpenShow(file, show, error)) return nullptr;
  return show.Source;
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").
double StatusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(f, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size());
  }
  return 0;
}

// The production of the one slide of file, whose picture is picture.
void ProduceJpegSlide(benchmark::State& state, const std::string& file, const std::string& picture) {
  if (file.empty()) {
    state.SkipWithError("ffmpeg could not make the pictures");
    return;
  }
  double djpeg = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!RunProgram({"djpeg", "-outfile", "/dev/null", picture}, "/dev/null")) {
      state.SkipWithError("djpeg failed");
      return;
    }
    djpeg = std::min(djpeg, MsSince(start));
  }
  std::string error;
  TOffscreenDrawer gpu;
  const bool haveGpu = OpenOffscreenDrawer(1920, 1080, gpu, error) == 0;
  double best = 1e9, total = 0, prepare = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TRef<TVekSource> source = OpenSource(file, error);
    if (!source) {
      state.SkipWithError(error.c_str());
      return;
    }
    auto timing = MakeRef<TTiming>();
    timing->SetSharedTime(500);
    auto producer = MakeRef<TSlideProducer>(source);
    producer->SetCurrentTiming(TRef<ITiming>(timing.Get()));
    producer->SetViewSize({1920, 1080}, 100, 100, false);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    TRef<TDrawContainer> made = producer->ProduceSlide(0);
    const double ms = MsSince(start);
    benchmark::DoNotOptimize(made.Get());
    state.PauseTiming();
    if (!made->Slide) {
      state.SkipWithError("no slide produced");
      return;
    }
    best = std::min(best, ms);
    total += ms;
    ++runs;
    if (haveGpu) {
      // Where the picture is read today: the slide's first preparation for
      // drawing, on the drawing thread.
      const auto begin = std::chrono::steady_clock::now();
      made->Slide->PrepareResources(gpu.Drawer.Get());
      prepare += MsSince(begin);
    }
    made = nullptr;
    producer = nullptr;
    source = nullptr;
    state.ResumeTiming();
  }
  state.counters["produce_ms"] = runs ? total / static_cast<double>(runs) : 0;
  state.counters["produce_best_ms"] = best;
  if (haveGpu && runs) state.counters["prepare_ms"] = prepare / static_cast<double>(runs);
  state.counters["djpeg_ms"] = djpeg;
  state.counters["limit_ms"] = 1.3 * djpeg + 10;
}

void BM_ProduceJpegSlide(benchmark::State& state) {
  ProduceJpegSlide(state, WriteShow(1), PictureFolder() + "/" + PictureName(1));
}
BENCHMARK(BM_ProduceJpegSlide)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same for a 24-megapixel (6000 x 4000) picture.
void BM_ProduceJpegSlide24MP(benchmark::State& state) {
  const std::string big = BigPicture();
  ProduceJpegSlide(state, big.empty() ? std::string() : WriteShowOf({big}, "big6000x4000.vek"),
                   PictureFolder() + "/" + big);
}
BENCHMARK(BM_ProduceJpegSlide24MP)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StepThroughPictures(benchmark::State& state) {
  const int32_t count = PictureCount();
  const std::string file = WriteShow(count);
  if (file.empty()) {
    state.SkipWithError("ffmpeg could not make the pictures");
    return;
  }
  std::string error;
  TRef<TVekSource> source = OpenSource(file, error);
  if (!source) {
    state.SkipWithError(error.c_str());
    return;
  }
  constexpr int32_t W = 1920, H = 1080;
  TOffscreenDrawer gpu;
  if (OpenOffscreenDrawer(W, H, gpu, error) != 0) {
    state.SkipWithError(error.c_str());
    return;
  }
  gpu.Drawer->OffscreenMode = true;
  double hwmAt20 = 0, hwmAtEnd = 0, rssAtEnd = 0;
  for (auto _ : state) {
    auto timing = MakeRef<TTiming>();
    auto producer = MakeRef<TSlideProducer>(source);
    producer->SetCurrentTiming(TRef<ITiming>(timing.Get()));
    producer->SetViewSize({W, H}, 100, 100, false);
    auto cache = MakeRef<TSlideCache>(producer, 3);
    auto root = MakeRef<TRootItem>(true);
    root->View = gpu.View;
    struct TScene : TDrawItem {
      TRootItem* Root = nullptr;
      bool Draw(T3DDrawer* d) override {
        d->Screen->ClearTarget(0xFF000000u, true);
        return d->DrawRoot(Root, Root->View);
      }
    };
    auto scene = MakeRef<TScene>();
    scene->Root = root.Get();
    for (int32_t i = 0; i < count; ++i) {
      const double t = i * kSlideMs + kSlideMs / 2.0;
      timing->SetSharedTime(t);
      for (int32_t k = 0; k < 4 * TSlideCache::kMaxItems && cache->Update(t); ++k) {
      }
      TDrawContainer* slides[TSlideCache::kMaxItems] = {};
      const int32_t n = cache->Count();
      for (int32_t j = 0; j < n; ++j) slides[j] = cache->Items()[static_cast<size_t>(j)].Get();
      if (!root->Prepare(slides, n, nullptr)) {
        state.SkipWithError("no slide visible");
        return;
      }
      for (TDrawItem* item : root->Items)
        if (auto* slide = dynamic_cast<TVekSlide*>(item)) slide->PrepareResources(gpu.Drawer.Get());
      root->Prepare(slides, n, nullptr);
      gpu.Drawer->DrawInScene(scene.Get());
      if (i + 1 == 20) hwmAt20 = StatusKb("VmHWM");
    }
    hwmAtEnd = StatusKb("VmHWM");
    rssAtEnd = StatusKb("VmRSS");
    scene = nullptr;
    root = nullptr;
    cache = nullptr;
    producer = nullptr;
  }
  state.counters["slides"] = count;
  state.counters["hwm20_MB"] = hwmAt20 / 1024;
  state.counters["hwm_end_MB"] = hwmAtEnd / 1024;
  state.counters["rss_end_MB"] = rssAtEnd / 1024;
  state.counters["growth"] = hwmAt20 > 0 ? hwmAtEnd / hwmAt20 : 0;
}
BENCHMARK(BM_StepThroughPictures)->Unit(benchmark::kSecond)->Iterations(1);

// CPU time of one thread of this process: clock ticks from stat, ns from
// schedstat.
void ThreadCpu(pid_t tid, int64_t& ticks, int64_t& ns) {
  ticks = ns = -1;
  const std::string base = "/proc/self/task/" + std::to_string(tid);
  std::ifstream f(base + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    int64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoll(field);
      if (i == 15) stime = std::stoll(field);
    }
    ticks = utime + stime;
  }
  std::ifstream s(base + "/schedstat");
  s >> ns;
}

void IgnoreShown(StringView) {}

void BM_StillShowWorker(benchmark::State& state) {
  const std::string file = WriteShow(1);
  if (file.empty()) {
    state.SkipWithError("ffmpeg could not make the pictures");
    return;
  }
  // Give the one slide a long life: the show time never leaves it.
  {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string from = "opt_synchpos1=" + std::to_string(kSlideMs);
    text.replace(text.find(from), from.size(), "opt_synchpos1=3600000");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  const char* env = std::getenv("OV_STILL_SECONDS");
  const double seconds = env ? std::max(1.0, std::atof(env)) : 20.0;
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  const TAppExceptionFunc previous = AppExceptionHook.exchange(&IgnoreShown);
  auto* app = new TWinApplication();
  app->HandleNeeded();
  std::string error;
  for (auto _ : state) {
    TRef<TVekSource> source = OpenSource(file, error);
    if (!source) {
      state.SkipWithError(error.c_str());
      break;
    }
    std::atomic<pid_t> worker{0};
    TRef<TSlidesCache> inUse = MakeRef<TSlidesCache>();
    auto loader = MakeRef<TVekSlideLoader>(
        source.Get(), false, [] { return TRect{0, 0, 1920, 1080}; },
        [&worker](TSlideCache&, TDrawContainer*) { worker = static_cast<pid_t>(syscall(SYS_gettid)); },
        [&inUse](TSlidesCache* set) { inUse->TakeFrom(*set); }, 0, 3);
    // The slide is made and delivered first.
    const auto start = std::chrono::steady_clock::now();
    double t = 0;
    while (inUse->Count() == 0 && MsSince(start) < 20000) {
      app->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (inUse->Count() == 0 || worker == 0) {
      state.SkipWithError("the slide never arrived");
      loader->Terminate();
      break;
    }
    int64_t ticks0 = 0, ns0 = 0, ticks1 = 0, ns1 = 0;
    const int64_t passes0 = loader->PassCount();
    ThreadCpu(worker, ticks0, ns0);
    const auto begin = std::chrono::steady_clock::now();
    auto next = begin;
    int64_t frames = 0;
    while (MsSince(begin) < seconds * 1000) {
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
      t = MsSince(begin);
      loader->Timing()->SetSharedTime(t);
      app->ProcessMessages();
      ++frames;
    }
    ThreadCpu(worker, ticks1, ns1);
    const double span = MsSince(begin) / 1000;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["passes"] = static_cast<double>(loader->PassCount() - passes0);
    state.counters["ticks"] = static_cast<double>(ticks1 - ticks0);
    state.counters["stat_pct"] =
        static_cast<double>(ticks1 - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / span * 100;
    state.counters["schedstat_pct"] = static_cast<double>(ns1 - ns0) / 1e9 / span * 100;
    loader->Terminate();
    loader->WaitFinished(5000);
    while (loader->RefCount() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    loader = nullptr;
    inUse->ReleaseAll();
    source = nullptr;
    app->ProcessMessages();
  }
  if (!app->Finalised()) app->Done();
  app->Release();
  AppExceptionHook = previous;
}
BENCHMARK(BM_StillShowWorker)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

}  // namespace in_ovVekSlideLoader2Bench

BENCHMARK_MAIN();
