#include "app/ovThreadTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "app/ovTimer2.h"
#include "foundation/ovClock.h"
#include "app/winApplication.h"
#include "foundation/SysLock.h"
#include "foundation/udTypes.h"

namespace in_ovThreadTimerTest {

namespace {

uint32_t Now() { return static_cast<uint32_t>(TickCount64()); }
int32_t Since(uint32_t start) { return static_cast<int32_t>(Now() - start); }

void NoShow(StringView) {}

// Ends the application's loop when a test hangs, so that it fails instead.
class TWatchdog {
 public:
  explicit TWatchdog(TApplication* app, int ms = 30000)
      : thread_([this, app, ms] {
          std::unique_lock lock(m_);
          if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; })) {
            fired = true;
            app->Terminate();
          }
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::atomic<bool> fired{false};

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// A Win32 application on the offscreen driver; the loop runs on the test's
// main thread.
class TimerAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    previousShow_ = AppExceptionHook.exchange(&NoShow);
    baseThreads_ = ActiveThreadCount();
    app = new TWinApplication();
    app->HandleNeeded();
  }
  void TearDown() override {
    // The shared multiplexer's tick timer belongs to this application.
    FreeMultiTimer();
    if (!app->Finalised()) app->Done();
    app->Release();
    AppExceptionHook = previousShow_;
    EXPECT_EQ(Application, nullptr);
  }
  // Runs the loop with a watchdog; false when the watchdog ended it.
  bool RunLoop() {
    TWatchdog dog(app);
    app->Run();
    return !dog.fired;
  }
  // Waits until the timer workers have ended.
  bool WorkersEnded() { return WaitForActiveThreads(5000) <= baseThreads_; }

  TWinApplication* app = nullptr;
  TAppExceptionFunc previousShow_ = nullptr;
  int32_t baseThreads_ = 0;
};

class ThreadTimerThreads : public TimerAppTest {};
class MultiTimerThreads : public TimerAppTest {};

TEST_F(ThreadTimerThreads, TicksRunOnTheMainThreadAndTheWorkerEndsWithTheLoop) {
  TRef<TCustomTimer> timer = TimerFactory();
  auto* threadTimer = dynamic_cast<TThreadTimer*>(timer.Get());
  ASSERT_NE(threadTimer, nullptr);
  EXPECT_EQ(threadTimer->Poster(), app);
  EXPECT_EQ(timer->GetInterval(), 1000);
  EXPECT_FALSE(timer->GetEnabled());
  EXPECT_EQ(threadTimer->Monitor(), nullptr);  // no worker before the first start

  std::vector<int32_t> times;
  bool onMain = true;
  uint32_t start = 0;
  timer->SetOnTimer([&](TRefObject* sender) {
    onMain = onMain && IsMainThread() && sender == timer.Get();
    times.push_back(Since(start));
    if (times.size() == 5) app->Terminate();
  });
  timer->SetInterval(40);
  start = Now();
  timer->SetEnabled(true);
  ASSERT_TRUE(RunLoop());
  ASSERT_GE(times.size(), 5u);
  EXPECT_TRUE(onMain);
  // The first tick comes one full interval after enabling, and the worker
  // posts each next one a full interval after the last. A handler may run
  // late (a busy machine delays the main thread) and so closer to the next
  // one, but never before its own post: the k-th runs no sooner than k
  // intervals after enabling (less the clock's millisecond rounding).
  for (size_t i = 0; i < times.size(); ++i) EXPECT_GE(times[i], 40 * static_cast<int32_t>(i + 1) - 2) << i;
  // The handlers of event id 0 stopped the worker and detached the timer.
  EXPECT_EQ(threadTimer->Monitor(), nullptr);
  EXPECT_EQ(threadTimer->Poster(), nullptr);
  EXPECT_TRUE(WorkersEnded());
}

TEST_F(ThreadTimerThreads, ABlockedMainThreadGetsOneTickPerSecondNotOnePerInterval) {
  TRef<TCustomTimer> timer = TimerFactory();
  int handled = 0;
  timer->SetOnTimer([&](TRefObject*) {
    if (++handled == 1) return;
  });
  int32_t queuedAfterBlock = -1, blockedMs = 0;
  // The main thread is busy for 3 s right after the timer starts.
  app->PostCall(
      [&](TRefObject*, int32_t, TRefObject*) {
        const uint32_t start = Now();
        SysSleep(3000);
        blockedMs = Since(start);
        queuedAfterBlock = app->QueuedCount();
        // Ends the loop once the ticks queued meanwhile have run.
        app->PostCall([&](TRefObject*, int32_t, TRefObject*) { app->Terminate(); }, nullptr, 0);
      },
      nullptr, 0);
  timer->SetInterval(10);
  timer->SetEnabled(true);
  ASSERT_TRUE(RunLoop());
  // One tick in flight, another each time the pending one is older than a
  // second: about 3, never the 300 intervals that passed.
  EXPECT_GE(queuedAfterBlock, 2);
  EXPECT_LE(queuedAfterBlock, blockedMs / 1000 + 1);
  EXPECT_GE(handled, queuedAfterBlock);
  EXPECT_TRUE(WorkersEnded());
}

TEST_F(ThreadTimerThreads, ASlowHandlerCoalescesTicks) {
  TRef<TCustomTimer> timer = TimerFactory();
  std::vector<int32_t> times;
  const uint32_t start = Now();
  timer->SetOnTimer([&](TRefObject*) {
    times.push_back(Since(start));
    SysSleep(100);  // ten intervals
    if (times.size() == 6) app->Terminate();
  });
  timer->SetInterval(10);
  timer->SetEnabled(true);
  ASSERT_TRUE(RunLoop());
  ASSERT_GE(times.size(), 6u);
  // No backlog: each tick follows the end of the previous handler, never a
  // burst of queued ones.
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 100) << i;
  EXPECT_EQ(app->QueuedCount(), 0);
}

TEST_F(ThreadTimerThreads, EnablingDisablingAndIntervalChangesRestartTheWait) {
  TRef<TCustomTimer> timer = TimerFactory();
  std::vector<int32_t> times;
  uint32_t start = 0;
  int32_t changedAt = -1, reenabledAt = -1;
  timer->SetOnTimer([&](TRefObject*) { times.push_back(Since(start)); });
  timer->SetInterval(1000);
  // Script, on the main thread through deferred calls from a helper thread:
  // at 120 ms the interval becomes 1500 (the wait restarts, no tick at
  // 1000); after the next tick the timer is disabled for 400 ms, then
  // enabled. The old interval leaves the deferred change 880 ms to arrive
  // on a loaded machine, and a wait that did not restart still ticks at
  // 1000, well before 1500 after the change.
  std::thread script([&] {
    SysSleep(120);
    app->PostCall(
        [&](TRefObject*, int32_t, TRefObject*) {
          changedAt = Since(start);
          timer->SetInterval(1500);
        },
        nullptr, 0);
  });
  bool disabledOnce = false;
  timer->SetOnTimer([&](TRefObject*) {
    times.push_back(Since(start));
    if (!disabledOnce) {
      disabledOnce = true;
      timer->SetEnabled(false);
      app->PostCall(
          [&](TRefObject*, int32_t, TRefObject*) {
            SysSleep(400);
            reenabledAt = Since(start);
            timer->SetEnabled(true);
          },
          nullptr, 0);
    } else {
      app->Terminate();
    }
  });
  start = Now();
  timer->SetEnabled(true);
  const bool ok = RunLoop();
  script.join();
  ASSERT_TRUE(ok);
  ASSERT_EQ(times.size(), 2u);
  ASSERT_GE(changedAt, 0);
  ASSERT_GE(reenabledAt, 0);
  // The first tick is a full new interval after the change.
  EXPECT_GE(times[0] - changedAt, 1495);
  // Nothing while disabled; the first tick a full interval after enabling.
  EXPECT_GE(times[1] - reenabledAt, 1495);
}

TEST_F(ThreadTimerThreads, DisposingAnEnabledTimerEndsItsWorker) {
  {
    auto idle = MakeRef<TThreadTimer>(app, TThreadTimer::kNoID, TThreadTimer::kNoID);
    idle->SetEnabled(true);  // 1000 ms: no tick yet
    ASSERT_NE(idle->Monitor(), nullptr);
    EXPECT_EQ(ActiveThreadCount(), baseThreads_ + 1);
  }
  EXPECT_TRUE(WorkersEnded());

  auto timer = MakeRef<TThreadTimer>(app, TThreadTimer::kNoID, TThreadTimer::kNoID);
  timer->SetInterval(5);
  int ticks = 0;
  timer->SetOnTimer([&](TRefObject*) { ++ticks; });
  timer->SetEnabled(true);
  const uint32_t start = Now();
  while (app->QueuedCount() == 0 && Since(start) < 5000) SysSleep(5);
  ASSERT_EQ(app->QueuedCount(), 1);
  SysSleep(50);
  EXPECT_EQ(app->QueuedCount(), 1);  // at most one tick in flight
  // The queued tick pins the timer until the queue lets it go; its handler
  // still runs, since the owner's release does not disable the timer.
  timer.Reset();
  app->ProcessAllEvents();
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(WorkersEnded());
}

TEST_F(ThreadTimerThreads, ATimerWithoutPosterIsRefused) {
  EXPECT_THROW(MakeRef<TThreadTimer>(nullptr, 0, TThreadTimer::kNoID), EAssertionFailed);
}

TEST_F(MultiTimerThreads, ALateHandlerFiresOnceCountsMissedTicksAndKeepsTheGrid) {
  TTimerRec rec;
  struct TCall {
    int32_t fired, missed, dueAfterStart;
  };
  std::vector<TCall> calls;
  rec.Interval = 100;
  rec.Tag = 7;
  bool tagOk = true, onMain = true;
  rec.OnTimer = [&](TRefObject* sender) {
    auto* e = static_cast<TMultiTimerEvent*>(sender);
    tagOk = tagOk && e->Tag == 7;
    onMain = onMain && IsMainThread();
    calls.push_back({e->FiredCount, e->MissedCount, static_cast<int32_t>(e->DueTick - e->StartTick)});
    if (calls.size() == 1) SysSleep(250);  // late for the next two grid points
    if (calls.size() == 3) {
      rec.Stop();
      app->Terminate();
    }
  };
  rec.SetEnabled(true);
  ASSERT_TRUE(rec.Enabled());
  ASSERT_TRUE(RunLoop());
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(tagOk);
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(rec.Enabled());
  EXPECT_GE(calls[1].missed, 2);
  EXPECT_EQ(calls[1].fired - calls[0].fired, calls[1].missed + 1);
  for (const TCall& c : calls) {
    EXPECT_EQ(c.dueAfterStart % 100, 0) << c.dueAfterStart;
    EXPECT_EQ(c.dueAfterStart, (c.fired + 1) * 100);
  }
  ASSERT_NE(MultiTimer(), nullptr);
  EXPECT_EQ(MultiTimer()->EventCount(), 0);
  EXPECT_FALSE(MultiTimer()->TickTimer()->GetEnabled());
  EXPECT_TRUE(WorkersEnded());
}

// ---- The multiplexer alone, over a timer that only ticks when told.

class TManualTimer : public TCustomTimer {
 public:
  TManualTimer() : TCustomTimer(1000) {}
  void Update() override { ++Updates; }
  int Updates = 0;
};

class MultiTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeMultiTimer();
    previous_ = std::exchange(TimerFactory, []() -> TRef<TCustomTimer> { return MakeRef<TManualTimer>(); });
  }
  void TearDown() override {
    FreeMultiTimer();
    TimerFactory = previous_;
  }
  static TCustomTimer* Tick() { return MultiTimer()->TickTimer(); }
  TTimerFactoryFunc previous_ = nullptr;
};

TEST_F(MultiTimerTest, RecordsWithoutMethodOrIntervalDoNotStart) {
  struct Case {
    bool method;
    int32_t interval;
  } cases[] = {{false, 100}, {true, 0}, {true, -5}};
  for (const Case& c : cases) {
    TTimerRec rec;
    rec.Interval = c.interval;
    if (c.method) rec.OnTimer = [](TRefObject*) {};
    rec.SetEnabled(true);
    EXPECT_FALSE(rec.Enabled()) << c.method << " " << c.interval;
    rec.Clear();
  }
}

TEST_F(MultiTimerTest, TheTickTimerIsArmedForTheEarliestEventAndStopsWhenIdle) {
  TTimerRec slow, fast;
  slow.Interval = 500;
  slow.OnTimer = [](TRefObject*) {};
  fast.Interval = 50;
  fast.OnTimer = [](TRefObject*) {};
  slow.SetEnabled(true);
  EXPECT_TRUE(Tick()->GetEnabled());
  EXPECT_EQ(Tick()->GetInterval(), 500);
  fast.SetEnabled(true);
  EXPECT_EQ(Tick()->GetInterval(), 50);  // due earlier: armed again
  EXPECT_EQ(MultiTimer()->EventCount(), 2);
  fast.SetInterval(80);  // restarts the record with its new interval
  EXPECT_TRUE(fast.Enabled());
  EXPECT_EQ(fast.Event->Interval, 80);
  slow.Stop();
  EXPECT_TRUE(Tick()->GetEnabled());
  fast.SetEnabled(false);
  EXPECT_FALSE(Tick()->GetEnabled());
  EXPECT_EQ(MultiTimer()->EventCount(), 0);
}

TEST_F(MultiTimerTest, ALateTickFiresOnceCountsTheMissedGridPointsAndLowersTheInterval) {
  TTimerRec rec;
  rec.Interval = 100;
  int calls = 0;
  rec.OnTimer = [&](TRefObject*) { ++calls; };
  rec.SetEnabled(true);
  TMultiTimerEvent* e = rec.Event;
  Tick()->DoTimer();  // not due yet
  EXPECT_EQ(calls, 0);
  SysSleep(360);
  const uint32_t before = Now();
  Tick()->DoTimer();
  const int32_t passed = static_cast<int32_t>(before - e->StartTick);
  EXPECT_EQ(calls, 1);
  EXPECT_GE(e->MissedCount, 2);
  EXPECT_EQ(e->FiredCount, e->MissedCount + 1);
  EXPECT_EQ(e->FiredCount, passed / 100);
  EXPECT_EQ(static_cast<int32_t>(e->DueTick - e->StartTick), (e->FiredCount + 1) * 100);
  // The tick timer now waits only until the next grid point.
  EXPECT_LE(Tick()->GetInterval(), 100);
  EXPECT_GE(Tick()->GetInterval(), 1);
  rec.Clear();
}

TEST_F(MultiTimerTest, AfterALateTickTheIntervalGoesBackUpToTheNearestEvent) {
  TVirtualClock clock;
  TTimerRec rec;
  rec.Interval = 100;
  int calls = 0;
  rec.OnTimer = [&](TRefObject*) { ++calls; };
  rec.SetEnabled(true);
  // A tick 3 ms before the event is due leaves the timer those 3 ms.
  clock.Advance(97);
  Tick()->DoTimer();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Tick()->GetInterval(), 3);
  // Once the event fired, the timer waits for its next one, not for the few
  // milliseconds of the last wait.
  clock.Advance(3);
  Tick()->DoTimer();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Tick()->GetInterval(), 100);
  // A second event due sooner still arms the timer for itself.
  TTimerRec fast;
  fast.Interval = 20;
  fast.OnTimer = [](TRefObject*) {};
  fast.SetEnabled(true);
  EXPECT_EQ(Tick()->GetInterval(), 20);
  clock.Advance(20);
  Tick()->DoTimer();
  EXPECT_EQ(Tick()->GetInterval(), 20);
  fast.Clear();
  rec.Clear();
}

TEST_F(MultiTimerTest, StoppingInsideAHandlerSkipsNoOtherEvent) {
  // Four records due in the same tick: the first stops itself, the third
  // stops the second (already handled); the fourth must still run.
  TTimerRec recs[4];
  int calls[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    recs[i].Interval = 1;
    recs[i].Tag = i;
  }
  recs[0].OnTimer = [&](TRefObject*) {
    ++calls[0];
    recs[0].Stop();
  };
  recs[1].OnTimer = [&](TRefObject*) { ++calls[1]; };
  recs[2].OnTimer = [&](TRefObject*) {
    ++calls[2];
    recs[1].Stop();  // an event already handled in this tick goes at once
  };
  recs[3].OnTimer = [&](TRefObject*) { ++calls[3]; };
  for (auto& r : recs) r.SetEnabled(true);
  SysSleep(5);
  Tick()->DoTimer();
  EXPECT_EQ(calls[0], 1);
  EXPECT_EQ(calls[1], 1);
  EXPECT_EQ(calls[2], 1);
  EXPECT_EQ(calls[3], 1);  // not skipped although two events left before it
  EXPECT_FALSE(recs[0].Enabled());
  EXPECT_FALSE(recs[1].Enabled());
  EXPECT_EQ(MultiTimer()->EventCount(), 2);
  SysSleep(5);
  Tick()->DoTimer();
  EXPECT_EQ(calls[0], 1);
  EXPECT_EQ(calls[2], 2);
  EXPECT_EQ(calls[3], 2);
  for (auto& r : recs) r.Clear();
  EXPECT_FALSE(Tick()->GetEnabled());
}

TEST_F(MultiTimerTest, InternalChecks) {
  TTimerRec rec;
  rec.Interval = 10;
  rec.OnTimer = [](TRefObject*) {};
  rec.SetEnabled(true);
  EXPECT_THROW(FreeMultiTimer(), EAssertionFailed);  // an event is left
  EXPECT_EQ(MultiTimer(), nullptr);
  EXPECT_THROW(rec.Stop(), EAssertionFailed);  // no multi-timer any more
  TimerFactory = nullptr;
  TTimerRec other;
  other.Interval = 10;
  other.OnTimer = [](TRefObject*) {};
  EXPECT_THROW(other.SetEnabled(true), EAssertionFailed);
}

}  // namespace

}  // namespace in_ovThreadTimerTest
