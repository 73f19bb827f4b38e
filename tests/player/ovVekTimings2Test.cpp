// The shared show time: written by one thread, read by others.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "player/ovVekTimings2.h"

namespace in_ovVekTimings2Test {

TEST(Timing, ChangesAreReported) {
  int calls = 0;
  auto timing = MakeRef<TTiming>([&calls] { ++calls; });
  TRef<ITiming> face = timing;
  EXPECT_EQ(face->GetTime(), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    double time;
    bool changed;
  };
  const TCase cases[] = {{0, false}, {1500, true}, {1500, false}, {-3, true}, {nan, true}, {nan, false}, {7, true}};
  int want = 0;
  for (const TCase& c : cases) {
    EXPECT_EQ(timing->SetSharedTime(c.time), c.changed) << c.time;
    want += c.changed ? 1 : 0;
    EXPECT_EQ(calls, want);
    if (std::isnan(c.time))
      EXPECT_TRUE(std::isnan(face->GetTime()));
    else
      EXPECT_EQ(face->GetTime(), c.time);
  }
  // Without a listener nothing is called.
  auto quiet = MakeRef<TTiming>();
  EXPECT_TRUE(quiet->SetSharedTime(5));
  EXPECT_EQ(quiet->GetTime(), 5);
}

// The engine writes rising times while a reader follows: every reading is
// a time that was written, never going back.
TEST(TimingThreads, ReadersSeeWrittenTimes) {
  std::atomic<int> told{0};
  auto timing = MakeRef<TTiming>([&told] { told.fetch_add(1, std::memory_order_relaxed); });
  constexpr int kSteps = 20000;
  std::thread writer([&] {
    for (int i = 1; i <= kSteps; ++i) timing->SetSharedTime(i * 0.5);
  });
  double last = 0;
  bool ordered = true, whole = true;
  while (last < kSteps * 0.5) {
    const double t = timing->GetTime();
    if (t < last) ordered = false;
    if (std::fmod(t, 0.5) != 0) whole = false;
    last = t;
  }
  writer.join();
  EXPECT_TRUE(ordered);
  EXPECT_TRUE(whole);
  EXPECT_EQ(told.load(), kSteps);
}

}  // namespace in_ovVekTimings2Test
