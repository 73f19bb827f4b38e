// The pointer-move detector: which samples count as moves, and the idle
// clock on a virtual process clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "foundation/ovClock.h"
#include "player/MouseMoveDetection.h"

namespace in_MouseMoveDetectionTest {

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

struct TSample {
  int32_t X, Y;
  bool Moved;
};

struct TMoveCase {
  const char* Name;
  std::vector<TSample> Samples;
};

}  // namespace

TEST(MouseMoveDetector, SamplesThatCountAsMoves) {
  const TMoveCase cases[] = {
      {"first sample never moves", {{500, 500, false}}},
      {"first sample far away still only stores", {{kMax, kMin, false}, {kMax, kMin, false}}},
      {"exactly 5 (3 + 2) is jitter", {{100, 100, false}, {103, 102, false}, {97, 98, false}}},
      {"6 counts", {{100, 100, false}, {103, 103, true}, {103, 103, false}}},
      {"6 along one axis, negative direction", {{100, 100, false}, {100, 94, true}}},
      // Jitter never moves the reference, so a slow drift counts once it
      // adds up.
      {"slow drift adds up",
       {{10, 10, false}, {11, 10, false}, {12, 10, false}, {13, 10, false}, {14, 10, false}, {15, 10, false},
        {16, 10, true}, {17, 10, false}}},
      {"a counted move becomes the reference", {{0, 0, false}, {10, 0, true}, {14, 0, false}, {4, 0, true}}},
      {"negative coordinates", {{-3, -3, false}, {-6, -6, true}}},
      // Distances beyond 32 bits: a move off to the far corner and back.
      {"opposite extremes", {{kMin, kMin, false}, {kMax, kMax, true}, {kMin, kMin, true}, {kMin, kMin + 5, false}}},
      {"off-window position and back", {{-100, 40, false}, {kMax, kMax, true}, {-100, 40, true}}},
  };
  for (const TMoveCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TMouseMoveDetector> d = MakeRef<TMouseMoveDetector>();
    int32_t counted = 1;
    for (size_t i = 0; i < c.Samples.size(); ++i) {
      const TSample& s = c.Samples[i];
      EXPECT_EQ(d->Moved(s.X, s.Y), s.Moved) << "sample " << i << " (" << s.X << ", " << s.Y << ")";
      if (s.Moved) ++counted;
      EXPECT_EQ(d->Count, counted) << "sample " << i;
    }
  }
}

TEST(MouseMoveDetector, JitterLeavesStateAlone) {
  TVirtualClock clock;
  TRef<TMouseMoveDetector> d = MakeRef<TMouseMoveDetector>();
  d->Moved(50, 50);
  ASSERT_TRUE(d->Moved(60, 50));
  const uint32_t tick = d->LastMoveTick;
  EXPECT_EQ(tick, static_cast<uint32_t>(clock.NowMs()));
  clock.Advance(300);
  EXPECT_FALSE(d->Moved(63, 52));
  EXPECT_EQ(d->LastX, 60);
  EXPECT_EQ(d->LastY, 50);
  EXPECT_EQ(d->LastMoveTick, tick);
  EXPECT_EQ(d->Count, 2);
}

TEST(MouseMoveDetector, StillnessOnVirtualClock) {
  TVirtualClock clock;
  TRef<TMouseMoveDetector> d = MakeRef<TMouseMoveDetector>();
  d->IdleLimit = 1000;
  d->Moved(0, 0);
  ASSERT_TRUE(d->Moved(20, 0));
  // The time left until idle is when IsIdle turns.
  EXPECT_EQ(d->MsUntilIdle(), 1001);
  EXPECT_FALSE(d->IsIdle());
  clock.Advance(400);
  EXPECT_EQ(d->MsUntilIdle(), 601);
  clock.Advance(600);
  EXPECT_EQ(d->MsUntilIdle(), 1);
  EXPECT_FALSE(d->IsIdle()) << "idle only after more than the limit";
  clock.Advance(1);
  EXPECT_EQ(d->MsUntilIdle(), 0);
  EXPECT_TRUE(d->IsIdle());

  // A real move wakes it; jitter does not.
  ASSERT_TRUE(d->Moved(0, 0));
  EXPECT_FALSE(d->IsIdle());
  clock.Advance(900);
  EXPECT_FALSE(d->Moved(2, 3));
  clock.Advance(101);
  EXPECT_TRUE(d->IsIdle()) << "jitter must not restart the idle clock";
}

TEST(MouseMoveDetector, SetActive) {
  TVirtualClock clock;
  TRef<TMouseMoveDetector> d = MakeRef<TMouseMoveDetector>();
  d->IdleLimit = 2000;
  d->Moved(0, 0);
  ASSERT_TRUE(d->Moved(100, 100));

  // Active: idle at once, and stays so.
  d->SetActive(true);
  EXPECT_FALSE(d->Restart);
  EXPECT_TRUE(d->IsIdle());
  EXPECT_TRUE(d->IsIdle());

  // Inactive: the next query restarts the idle clock, once.
  clock.Advance(5000);
  d->SetActive(false);
  EXPECT_TRUE(d->Restart);
  EXPECT_EQ(d->MsUntilIdle(), 2001) << "the whole limit from the next query";
  EXPECT_TRUE(d->Restart) << "asking for the time left changes nothing";
  EXPECT_FALSE(d->IsIdle());
  EXPECT_FALSE(d->Restart);
  EXPECT_EQ(d->LastMoveTick, static_cast<uint32_t>(clock.NowMs()));
  clock.Advance(2000);
  EXPECT_FALSE(d->IsIdle());
  clock.Advance(1);
  EXPECT_TRUE(d->IsIdle()) << "the restart happens at one query only";

  // Inactive, then active before any query: idle at once.
  d->SetActive(false);
  d->SetActive(true);
  EXPECT_TRUE(d->IsIdle());
}

TEST(MouseMoveDetector, IdleAcrossTickWrap) {
  TVirtualClock clock;
  TRef<TMouseMoveDetector> d = MakeRef<TMouseMoveDetector>();
  // A limit longer than the program has run: the last move lies before the
  // tick's zero and wraps round in 32 bits.
  d->IdleLimit = kMax - 10;
  d->SetActive(true);
  EXPECT_GT(d->LastMoveTick, static_cast<uint32_t>(clock.NowMs()));
  EXPECT_TRUE(d->IsIdle());

  // Last moves set behind the clock in 32-bit arithmetic.
  d->IdleLimit = 25;
  d->LastMoveTick = static_cast<uint32_t>(clock.NowMs()) - 30u;  // 30 ms ago
  EXPECT_TRUE(d->IsIdle());
  d->LastMoveTick = static_cast<uint32_t>(clock.NowMs()) - 20u;
  EXPECT_EQ(d->MsUntilIdle(), 6);
  EXPECT_FALSE(d->IsIdle());
  clock.Advance(6);
  EXPECT_TRUE(d->IsIdle());
}

}  // namespace in_MouseMoveDetectionTest
