// Waiting helpers for the threading tests: bounds are generous so that a
// loaded two-core machine does not make them flaky.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include <time.h>

namespace testing_timing {

using Clock = std::chrono::steady_clock;

inline int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls until cond holds or about 5 s have passed.
template <typename Cond>
bool Eventually(Cond cond) {
  const auto start = Clock::now();
  while (!cond()) {
    if (MsSince(start) > 5000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Processor time of the calling thread, in seconds: what a bound on the cost
// of a call measures, unlike the wall clock, which a loaded machine stretches.
inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace testing_timing
