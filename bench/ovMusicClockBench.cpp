// The playback clock against the device on SDL's disk driver: the clock is
// read every 10 ms for CLOCK_BENCH_SECONDS (default 600) while the driver
// writes the device's output to a file; the device time is the file's
// length in milliseconds of sound. Reported: the largest distance between
// the clock's and the device's progress after the first 2 s (the budget is
// 15 ms), with its median and 99th percentile, the share of comparisons
// beyond 15 ms, and how often the driver's thread wrote late (on a loaded
// machine the disk driver falls behind real time and does not catch up,
// which a sound card does not do).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/ovMusic.h"
#include "media/winWaveOut.h"
#include "platform/dsound/dsound.h"

namespace {

double FileMs(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return 0;
  return static_cast<double>(st.st_size) / 176.4;
}

void BM_ClockOnDiskDriver(benchmark::State& state) {
  const char* env = std::getenv("CLOCK_BENCH_SECONDS");
  const int64_t seconds = env ? std::atoll(env) : 600;
  // CLOCK_BENCH_TRACE=1 prints seconds, clock, device and distance at every
  // comparison.
  const bool trace = std::getenv("CLOCK_BENCH_TRACE") != nullptr;
  char dir[] = "/tmp/ov-clockbench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string file = std::string(dir) + "/out.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  dsound::ResetDevice();
  SetDefaultWaveOut(MakeRef<TDSWaveOut>());
  double worst = 0;
  std::vector<double> distances;
  int64_t lateWrites = 0;
  for (auto _ : state) {
    auto player = MakeRef<TAudioPlayer>(0);
    const double clock0 = player->GetTime();
    const double device0 = FileMs(file);
    double clockBase = 0, deviceBase = 0, lastDevice = device0;
    bool based = false;
    auto lastChange = std::chrono::steady_clock::now();
    const auto start = std::chrono::steady_clock::now();
    auto lastRead = start;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto now = std::chrono::steady_clock::now();
      const double d = FileMs(file);
      // The file grows a period at a time: the device time is exact just
      // after it grew, so the clock is compared at those moments; between
      // them it is read every 10 ms as a player reads it.
      if (d == lastDevice) {
        if (now - lastRead >= std::chrono::milliseconds(10)) {
          player->GetTime();
          lastRead = now;
        }
        continue;
      }
      lastDevice = d;
      if (!based) lastChange = now;
      const double t = player->GetTime() - clock0;
      lastRead = now;
      const double since = std::chrono::duration<double>(now - start).count();
      if (since < 2.0) continue;
      if (!based) {
        clockBase = t;
        deviceBase = d - device0;
        based = true;
        continue;
      }
      const double distance = (t - clockBase) - (d - device0 - deviceBase);
      worst = std::max(worst, std::fabs(distance));
      distances.push_back(std::fabs(distance));
      // A write more than two periods after the one before: the driver's
      // thread was held up, and the device fell behind real time.
      if (now - lastChange > std::chrono::microseconds(46440)) ++lateWrites;
      lastChange = now;
      if (trace) std::fprintf(stderr, "%.3f %.1f %.1f %.1f\n", since, t - clockBase, d - device0 - deviceBase, distance);
      if (since >= static_cast<double>(seconds)) break;
    }
    if (dsound::OutputIsNull()) state.SkipWithError("the disk driver is not available");
  }
  state.counters["max_distance_ms"] = worst;
  if (!distances.empty()) {
    std::sort(distances.begin(), distances.end());
    state.counters["p50_distance_ms"] = distances[distances.size() / 2];
    state.counters["p99_distance_ms"] = distances[distances.size() * 99 / 100];
    const auto over = distances.end() - std::upper_bound(distances.begin(), distances.end(), 15.0);
    state.counters["share_over_15ms"] = static_cast<double>(over) / static_cast<double>(distances.size());
  }
  state.counters["late_device_writes"] = static_cast<double>(lateWrites);
  SetDefaultWaveOut(nullptr);
  dsound::ResetDevice();
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_ClockOnDiskDriver)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
