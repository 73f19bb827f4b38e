/*
 * Tests that time reads, sleeps and timed waits follow one process clock, which a TVirtualClock
 * takes over while it exists. The threaded tests share a pattern: install a virtual clock, start a
 * blocking wait in a TWaitRun, let AwaitWaiters confirm that the wait has registered, then advance
 * the clock and check when and how the wait returns. Real time serves only as a check, through
 * short sleeps that would expose a wait ending too early and through kPromptMs as the limit for a
 * wake-up.
 */
#include "foundation/ovClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Timing.h"
#include "foundation/SysLock.h"
#include "foundation/ovMonitors.h"
#include "foundation/udThreads2.h"
#include "foundation/udTypes.h"

namespace in_ovClockTest {

namespace {

using namespace testing_timing;

// Real time a woken wait may take to return on a loaded machine.
constexpr int64_t kPromptMs = 3000;

// Runs wait on its own thread and reports when and how it returned.
class TWaitRun {
 public:
  explicit TWaitRun(std::function<bool()> wait)
      : thread_([this, wait = std::move(wait)] {
          const bool result = wait();
          // The result is stored before the done flag, so whoever sees Done() true can rely on the
          // result being there.
          result_.store(result);
          done_.store(true);
        }) {}
  ~TWaitRun() {
    if (thread_.joinable()) thread_.join();
  }
  bool Done() const { return done_.load(); }
  // Waits (real time) for the wait to return; its result.
  bool Finish() {
    // The join makes the stored result final before it is read. It also leaves the thread
    // unjoinable, so Finish may be called once per run; the destructor then skips its own join.
    thread_.join();
    return result_.load();
  }

 private:
  std::atomic<bool> done_{false}, result_{false};
  // Declared after the flags on purpose: members are initialised in declaration order, and the new
  // thread may write to both flags at once.
  std::thread thread_;
};

}  // namespace

TEST(Clock, TickAndMsecSinceStartFollowTheVirtualClock) {
  const int64_t realBefore = TickCount64();
  {
    TVirtualClock clock;
    const int64_t t0 = TickCount64();
    EXPECT_GE(t0, realBefore) << "the virtual clock starts where the real one stood";
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(TickCount64(), t0) << "real time does not move a virtual clock";
    clock.Advance(12345);
    EXPECT_EQ(TickCount64(), t0 + 12345);
    EXPECT_EQ(clock.NowMs(), t0 + 12345);
    // The 32-bit reading is the low half of the 64-bit count, so the expected value is cut the
    // same way.
    EXPECT_EQ(MsecSinceStart(), static_cast<uint32_t>(t0 + 12345));
    clock.Advance(-50);
    EXPECT_EQ(TickCount64(), t0 + 12345) << "the clock never goes back";
    const int64_t ns = ClockNowNs();
    // The two steps add up to exactly 1,000,000 ns, so the millisecond count rises by one whatever
    // fraction the clock started with: t0 + 12345 becomes t0 + 12346.
    clock.AdvanceNs(999'999);
    EXPECT_EQ(ClockNowNs(), ns + 999'999);
    clock.AdvanceNs(1);
    EXPECT_EQ(ClockNowNs(), ns + 1'000'000);
    EXPECT_EQ(TickCount64(), t0 + 12346);
  }
  // The real clock continues from the virtual reading and moves again.
  const int64_t after = TickCount64();
  EXPECT_GE(after, realBefore + 12346);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Asks for 25 ms after a 30 ms sleep, leaving room for the granularity of the clocks.
  EXPECT_GE(TickCount64(), after + 25);
}

TEST(Clock, NestedVirtualClocksShareOneTime) {
  TVirtualClock outer;
  const int64_t t0 = TickCount64();
  {
    TVirtualClock inner;
    inner.Advance(100);
    EXPECT_EQ(outer.NowMs(), t0 + 100);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(TickCount64(), t0 + 100) << "the outer clock is still installed";
  outer.Advance(5);
  EXPECT_EQ(TickCount64(), t0 + 105);
}

TEST(ClockThreads, TenSecondWaitEndsWhenTheClockPassesIt) {
  TVirtualClock clock;
  auto event = MakeRef<TEvent>();
  TWaitRun run([&] { return event->WaitFor(10000); });
  // The wait must be registered before the clock moves. If it began after the advance of 9999, its
  // 10000 ms would count from there and the last step of 1 ms would not end it.
  ASSERT_TRUE(TVirtualClock::AwaitWaiters(1));
  clock.Advance(9999);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(run.Done()) << "1 ms before its deadline the wait goes on";
  const auto start = Clock::now();
  clock.Advance(1);
  EXPECT_FALSE(run.Finish()) << "a timed-out wait answers false";
  EXPECT_LT(MsSince(start), kPromptMs);
  // A wait that has returned no longer counts as a waiter.
  EXPECT_EQ(TVirtualClock::Waiters(), 0);
}

TEST(ClockThreads, AnAdvanceEndsOnlyTheWaitsItPasses) {
  TVirtualClock clock;
  auto a = MakeRef<TEvent>(), b = MakeRef<TEvent>();
  TWaitRun shortWait([&] { return a->WaitFor(1000); });
  TWaitRun longWait([&] { return b->WaitFor(5000); });
  ASSERT_TRUE(TVirtualClock::AwaitWaiters(2));
  clock.Advance(1000);
  EXPECT_FALSE(shortWait.Finish());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(longWait.Done());
  EXPECT_EQ(TVirtualClock::Waiters(), 1);
  // 1000 + 3999 = 4999, one short of the longer wait's 5000; the next step of 1 reaches it.
  clock.Advance(3999);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(longWait.Done());
  clock.Advance(1);
  EXPECT_FALSE(longWait.Finish());
}

// A deadline fixed before the wait begins holds even when the clock moved
// in between; one already passed answers at once.
TEST(ClockThreads, AWaitUntilADeadlineEndsThereThoughTheClockMovedBeforeIt) {
  TVirtualClock clock;
  auto event = MakeRef<TEvent>();
  // The deadline lies at 10 ms from here. The clock moves 6 before the wait starts and 4 after, so
  // the wait ends at 10; a wait counting its 10 ms from its own start would still be blocked.
  const int64_t deadline = ClockDeadlineNs(10);
  clock.Advance(6);
  TWaitRun run([&] { return event->WaitUntilNs(deadline); });
  ASSERT_TRUE(TVirtualClock::AwaitWaiters(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(run.Done());
  const auto start = Clock::now();
  clock.Advance(4);
  EXPECT_FALSE(run.Finish());
  EXPECT_LT(MsSince(start), kPromptMs);
  EXPECT_FALSE(event->WaitUntilNs(deadline)) << "a passed deadline";
  event->SetEvent();
  EXPECT_TRUE(event->WaitUntilNs(INT64_MAX)) << "no time-out, signalled";
}

TEST(ClockThreads, SignalledWaitsEndWithoutTheClockMoving) {
  TVirtualClock clock;
  const int64_t t0 = clock.NowMs();
  auto timed = MakeRef<TEvent>(), untimed = MakeRef<TEvent>();
  TWaitRun timedWait([&] { return timed->WaitFor(10000); });
  TWaitRun untimedWait([&] { return untimed->WaitFor(kInfiniteWait); });
  // One waiter is enough here. The untimed wait may start before or after its SetEvent, since an
  // event set beforehand still satisfies a later wait.
  ASSERT_TRUE(TVirtualClock::AwaitWaiters(1));
  const auto start = Clock::now();
  timed->SetEvent();
  untimed->SetEvent();
  EXPECT_TRUE(timedWait.Finish());
  EXPECT_TRUE(untimedWait.Finish());
  EXPECT_LT(MsSince(start), kPromptMs);
  EXPECT_EQ(clock.NowMs(), t0);
}

TEST(ClockThreads, RemovingTheVirtualClockHandsWaitsToTheRealOne) {
  auto event = MakeRef<TEvent>();
  // Lives outside the block so that the wait outlasts the virtual clock it started under.
  std::unique_ptr<TWaitRun> run;
  const auto start = Clock::now();
  {
    TVirtualClock clock;
    run = std::make_unique<TWaitRun>([&] { return event->WaitFor(150); });
    ASSERT_TRUE(TVirtualClock::AwaitWaiters(1));
    clock.Advance(100);
  }
  // 50 ms remain, now in real time.
  EXPECT_FALSE(run->Finish());
  EXPECT_LT(MsSince(start), kPromptMs);
}

// Every timed wait of the thread layer reads the process clock: each case
// starts a wait of 5000 ms that nothing ends but the clock.
struct TTimedWaitCase {
  const char* what;
  // Prepares the blocking state and answers the wait to run on a thread.
  std::function<std::function<bool()>()> make;
};

// Its worker loop polls in real time and ends only on release, so no advance of the virtual clock
// can finish the work by itself.
class TBusyMonitor : public TActiveMonitor {
 public:
  std::atomic<bool> release{false};
  void Run() {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

class TBusyThread : public TThread {
 public:
  TBusyThread() : TThread(u"busy") {}
  std::atomic<bool> release{false};
  void Execute() override {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST(ClockThreads, EveryTimedWaitOfTheThreadLayerFollowsTheClock) {
  const TTimedWaitCase cases[] = {
      {"event", [] {
         auto e = MakeRef<TEvent>();
         return std::function<bool()>([e] { return e->WaitFor(5000); });
       }},
      {"timed mutex held elsewhere", [] {
         auto m = MakeRef<TMutex>();
         auto owner = std::make_shared<std::promise<void>>();
         // Two promises order the threads: held tells that the mutex is taken before the timed
         // Acquire can start, and owner keeps it taken until that Acquire has returned. Both are
         // shared because the detached thread may outlive the lambda that made them.
         auto held = std::make_shared<std::promise<void>>();
         std::thread([m, owner, held] {
           m->AcquireInfinite();
           held->set_value();
           owner->get_future().wait();
           m->Release();
         }).detach();
         held->get_future().wait();
         return std::function<bool()>([m, owner] {
           const bool got = m->Acquire(5000);
           owner->set_value();
           return got;
         });
       }},
      {"thread end", [] {
         auto t = MakeRef<TBusyThread>();
         t->Start();
         // Past its start, so that the wait below is the one for its end.
         Eventually([&] { return t->State() == TThreadState::Running; });
         return std::function<bool()>([t] {
           const bool ended = t->WaitFor(5000);
           // Released only after the timed wait has answered, so that the thread can end and its
           // end cannot be mistaken for the time-out.
           t->release.store(true);
           return ended;
         });
       }},
      {"active monitor finish", [] {
         auto m = MakeRef<TBusyMonitor>();
         TBusyMonitor* raw = m.Get();
         m->Start([raw] { raw->Run(); }, false);
         return std::function<bool()>([m] {
           const bool finished = m->WaitFinished(5000);
           m->release.store(true);
           m->Stop();
           return finished;
         });
       }},
      {"timed monitor wait", [] {
         auto m = MakeRef<ovMonitors::TMonitor>();
         return std::function<bool()>([m] {
           m->Lock();
           const bool woken = m->Wait(5000);
           m->Unlock();
           return woken;
         });
       }},
      {"monitor sleep", [] {
         auto m = MakeRef<ovMonitors::TMonitor>();
         return std::function<bool()>([m] {
           m->Lock();
           m->SleepUnlocked(5000);
           m->Unlock();
           // The sleep has no result of its own; false matches what the timed-out waits answer, so
           // one check fits all cases.
           return false;
         });
       }},
      {"clock sleep", [] {
         return std::function<bool()>([] {
           ClockSleepMs(5000);
           return false;
         });
       }},
  };
  for (const TTimedWaitCase& c : cases) {
    SCOPED_TRACE(c.what);
    TVirtualClock clock;
    // make() runs here on the test thread, with the clock already installed, and sets up the
    // blocking state; only the function it returns runs on the new thread.
    TWaitRun run(c.make());
    ASSERT_TRUE(TVirtualClock::AwaitWaiters(1));
    clock.Advance(4999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(run.Done());
    const auto start = Clock::now();
    clock.Advance(1);
    EXPECT_FALSE(run.Finish()) << "the wait timed out";
    EXPECT_LT(MsSince(start), kPromptMs);
  }
}

TEST(ClockThreads, ActiveMonitorWaitFinishedEndsWhenTheWorkerDoes) {
  // A virtual clock that never moves: only the worker's end can end it.
  TVirtualClock clock;
  auto m = MakeRef<TBusyMonitor>();
  TBusyMonitor* raw = m.Get();
  ASSERT_TRUE(m->Start([raw] { raw->Run(); }, false));
  // The limit of 60000 ms cannot be reached on a clock that stands still, so a true result must
  // come from the worker ending.
  TWaitRun run([&] { return m->WaitFinished(60000); });
  ASSERT_TRUE(TVirtualClock::AwaitWaiters(1));
  m->release.store(true);
  EXPECT_TRUE(run.Finish());
  m->Stop();
}

TEST(ClockThreads, ManyWaitersAndAdvancesRace) {
  // Waits of 1..40 ms against advances of 1 ms from another thread: every
  // wait ends, none is lost between its check and its sleep.
  TVirtualClock clock;
  std::atomic<bool> stop{false};
  std::thread advancer([&] {
    while (!stop.load()) {
      clock.Advance(1);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> waiters;
  std::atomic<int> ended{0};
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&, i] {
      auto e = MakeRef<TEvent>();
      // The remainder plus 1 keeps each wait within 1 to 40 ms and varies the order per thread:
      // for i = 1, k = 3 gives 7 ms and k = 20 gives 1 ms.
      for (int k = 1; k <= 40; ++k) e->WaitFor(static_cast<uint32_t>((k * (i + 1)) % 40 + 1));
      ended.fetch_add(1);
    });
  }
  // The waiters are joined before the advancer is stopped, because without further advances their
  // remaining waits would never end.
  for (auto& t : waiters) t.join();
  stop.store(true);
  advancer.join();
  EXPECT_EQ(ended.load(), 8);
}

}  // namespace in_ovClockTest
