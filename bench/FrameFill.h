// What the frame benchmarks report of each frame: its wall time (mean, p90
// and the fastest) and its fill work, the fragment-shader invocations the GL
// pipeline counts, per pixel of the screen ("overdraw": 1 is every pixel
// shaded once). With --listing on a benchmark's command line the first
// timed frame of each benchmark is recorded and its clears, draws, copies
// and uploads are printed to standard error.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/d3d11/d3d11.h"

namespace frame_fill {

// Set by StripListingFlag.
inline bool& ListingWanted() {
  static bool wanted = false;
  return wanted;
}

// Removes "--listing" from the arguments (before the benchmark library
// reads them) and remembers it.
inline void StripListingFlag(int& argc, char** argv) {
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--listing") == 0) {
      ListingWanted() = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
}

// The main of a frame benchmark program: "--listing" taken out, then the
// benchmark library's own run. Its exit status.
inline int RunFrameBenchmarks(int argc, char** argv) {
  StripListingFlag(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// With --listing, the first time a title comes: draws one frame recorded
// and prints its operations to standard error.
inline void ListFrame(int64_t pixels, const std::function<void()>& frame, const std::string& title) {
  static std::vector<std::string> listed;  // the benchmark library runs each one several times
  if (!ListingWanted() || std::find(listed.begin(), listed.end(), title) != listed.end()) return;
  listed.push_back(title);
  std::vector<d3d11::TDrawRecord> records;
  d3d11::RecordDraws(&records);
  frame();
  d3d11::WaitIdle();
  d3d11::RecordDraws(nullptr);
  uint64_t fragments = 0;
  for (const d3d11::TDrawRecord& r : records)
    if (r.Op == d3d11::TDrawOp::Draw) fragments += r.Pixels;
  std::fprintf(stderr, "---- %s: %zu operations, %.3f fragments per pixel\n%s", title.c_str(), records.size(),
               static_cast<double>(fragments) / static_cast<double>(pixels), d3d11::DescribeDraws(records).c_str());
}

// Runs frame() once per iteration, each frame waited for, and sets the
// counters ms_mean, ms_p90, ms_min and overdraw (fragment-shader
// invocations per frame over pixels). frame(n) draws the whole frame n of
// the timed ones, counted from 0; frame(-1) an untimed one (the first, which
// may make the GPU objects, and the one listed).
inline void TimeFrames(benchmark::State& state, int64_t pixels, const std::function<void(int64_t)>& frame,
                       const std::string& title) {
  const bool counting = d3d11::TFragmentCounter::Supported();
  d3d11::TFragmentCounter counter;
  // The untimed frame runs under the counter too, so that the GL driver
  // makes its counting shader variants there and not in a timed frame.
  if (counting) counter.Begin();
  frame(-1);
  if (counting) counter.End();
  d3d11::WaitIdle();
  ListFrame(pixels, [&frame] { frame(-1); }, title);
  std::vector<double> ms;
  uint64_t fragments = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (counting) counter.Begin();
    frame(n++);
    if (counting) fragments += counter.End();
    d3d11::WaitIdle();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  if (ms.empty()) return;
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (double v : ms) sum += v;
  state.counters["ms_mean"] = sum / static_cast<double>(ms.size());
  state.counters["ms_p90"] = sorted[std::min(sorted.size() - 1, sorted.size() * 9 / 10)];
  state.counters["ms_min"] = sorted.front();
  if (counting)
    state.counters["overdraw"] =
        static_cast<double>(fragments) / static_cast<double>(ms.size()) / static_cast<double>(pixels);
  else
    state.SetLabel(title + " (no fragment counts)");
}

}  // namespace frame_fill
