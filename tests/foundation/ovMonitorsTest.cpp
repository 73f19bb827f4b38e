/*
 * Exercises monitor locks, worker threads and post boxes with real threads. A test starts a worker
 * or a plain thread, learns from atomic flags how far it has come, and steers it through the
 * monitor: taking the lock wakes a waiting worker, and Terminate followed by Stop ends it. The
 * count of active threads is shared by all tests, so those that compare it first let earlier
 * workers finish. The post box tests count disposals instead, to show that an item is either kept
 * by the box or released.
 */
#include "foundation/ovMonitors.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/Timing.h"
#include "foundation/SysLock.h"

namespace in_ovMonitorsTest {

namespace {

using namespace testing_timing;

// Waits until the workers of earlier tests have let go of their monitors
// (a worker drops its reference just after its monitor reports state 3);
// returns the count then, 0.
int32_t SettledActiveThreadCount() {
  Eventually([] { return ActiveThreadCount() == 0; });
  return ActiveThreadCount();
}

// A monitor whose worker waits on it until the stop is requested.
class TWaitingMonitor : public TActiveMonitor {
 public:
  // The flag is optional and borrowed. It has to outlive the monitor, whose last reference may be
  // dropped on the worker thread.
  explicit TWaitingMonitor(std::atomic<bool>* disposed = nullptr) : disposed_(disposed) {}
  // Atomic, because tests poll these from their own thread without taking the lock.
  std::atomic<bool> tookLock{false};
  std::atomic<bool> sawStop{false};
  std::atomic<int> wakeUps{0};
  // Must match what Start was told, so that Run knows whether it already holds the lock.
  bool lockFirst = true;

  // The worker method: with lockFirst it runs holding the lock.
  void Run() {
    // Either way the code below runs with the lock held, which is what makes tookLock true to its
    // name.
    if (!lockFirst) Lock();
    tookLock.store(true);
    // Holding the lock a while shows that callers wait for the worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Any thread that takes the lock ends a Wait, not just one that asks for a stop, so the flag
    // is tested again after each wake-up.
    while (!StopRequested) {
      Wait();
      wakeUps.fetch_add(1);
    }
    sawStop.store(true);
    // Undoes only the Lock taken above. With lockFirst the lock was taken outside this method and
    // is left to be released there.
    if (!lockFirst) Unlock();
  }

  bool StartWorker(bool first) {
    // Has to be set before Start, as the worker may read it at once.
    lockFirst = first;
    return Start([this] { Run(); }, first);
  }

  void Dispose() override {
    if (disposed_) disposed_->store(true);
    TActiveMonitor::Dispose();
  }

 private:
  std::atomic<bool>* disposed_;
};

// Makes every new thread ask for an impossible stack, so that thread
// creation fails; restores the default on destruction.
class TThreadCreationFails {
 public:
  // The default attributes hold for the whole process: while this object lives, a std::thread
  // would fail to start as well. Keep its scope down to the one start that is meant to fail.
  TThreadCreationFails() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 2 to the power of 47 bytes is 128 TiB, more than can be mapped for a stack.
    pthread_attr_setstacksize(&attr, size_t{1} << 47);
    pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
  ~TThreadCreationFails() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_;
};

}  // namespace

// ---- ovMonitors::TMonitor

TEST(MonitorThreads, NestedLockIsFreeOnlyAfterTheLastUnlock) {
  auto monitor = MakeRef<ovMonitors::TMonitor>();
  monitor->Lock();
  monitor->Lock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    monitor->Lock();
    entered.store(true);
    monitor->Unlock();
  });
  // Takes the depth from 2 to 1, so the other thread must stay shut out. The pause gives it time
  // to enter if the lock were free too early.
  monitor->Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered.load());
  monitor->Unlock();
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST(MonitorThreads, WaitReturnsWhenAnotherThreadNextTakesTheLock) {
  auto monitor = MakeRef<ovMonitors::TMonitor>();
  std::atomic<bool> waiting{false}, resumed{false}, otherUnlocked{false};
  std::atomic<bool> resumedAfterUnlock{false};
  std::thread waiter([&] {
    monitor->Lock();
    monitor->Lock();  // Wait works at any depth
    // Set while the lock is held. Whoever sees it and then calls Lock can get in only after Wait
    // has given the lock up, so the wake-up cannot come too early.
    waiting.store(true);
    // Gives up both levels while waiting and takes both back before it returns, which is why two
    // Unlock calls follow.
    monitor->Wait();
    resumedAfterUnlock.store(otherUnlocked.load());
    resumed.store(true);
    monitor->Unlock();
    monitor->Unlock();
  });
  ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_FALSE(resumed.load());  // nobody took the lock yet
  monitor->Lock();               // free while the waiter waits; wakes it
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_FALSE(resumed.load());  // it continues only after this unlock
  // Set before the unlock, so the waiter finds it true only if it really went on after the lock
  // was released.
  otherUnlocked.store(true);
  monitor->Unlock();
  waiter.join();
  EXPECT_TRUE(resumedAfterUnlock.load());
  // The waiter left at its full depth: the lock is free again.
  std::thread([&] {
    monitor->Lock();
    monitor->Unlock();
  }).join();
}

TEST(MonitorThreads, SleepUnlockedLetsOthersIn) {
  auto monitor = MakeRef<ovMonitors::TMonitor>();
  std::atomic<bool> sleeping{false}, slept{false};
  std::thread sleeper([&] {
    monitor->Lock();
    sleeping.store(true);
    monitor->SleepUnlocked(300);
    slept.store(true);
    monitor->Unlock();
  });
  ASSERT_TRUE(Eventually([&] { return sleeping.load(); }));
  monitor->Lock();
  // If the sleeper kept the lock, Lock above would return only after slept was set, and this check
  // would fail.
  EXPECT_FALSE(slept.load());
  monitor->Unlock();
  sleeper.join();
  EXPECT_TRUE(slept.load());
}

// ---- TActiveMonitor

TEST(ActiveMonitorThreads, LockFirstLifeCycle) {
  const int32_t activeBefore = SettledActiveThreadCount();
  std::atomic<bool> disposed{false};
  // Held by a plain pointer, so the test owns the creation reference and gives it back with
  // Release at the end.
  auto* monitor = new TWaitingMonitor(&disposed);
  EXPECT_EQ(monitor->GetState(), TActiveMonitor::kIdle);
  ASSERT_TRUE(monitor->StartWorker(true));
  EXPECT_EQ(ActiveThreadCount(), activeBefore + 1);

  // Returns only once the worker has taken the lock and released it.
  monitor->Lock();
  // Certain without polling: the worker gets the lock first and gives it up only in Wait, after it
  // has set the flag.
  EXPECT_TRUE(monitor->tookLock.load());
  EXPECT_EQ(monitor->GetState(), TActiveMonitor::kRunning);
  monitor->Unlock();

  EXPECT_FALSE(monitor->StartWorker(true));  // started once only
  // The worker is still waiting for a stop, so the 20 ms run out.
  EXPECT_FALSE(monitor->WaitFinished(20));

  monitor->Terminate();  // its Lock wakes the waiting worker
  monitor->Stop();
  EXPECT_TRUE(monitor->sawStop.load());
  EXPECT_EQ(monitor->GetState(), TActiveMonitor::kFinished);
  const auto start = Clock::now();
  // The worker has already finished, so this returns at once and does not use up the 5000 ms.
  EXPECT_TRUE(monitor->WaitFinished(5000));
  EXPECT_LT(MsSince(start), 1000);

  // The worker drops its own reference just after the state changed.
  monitor->Release();
  EXPECT_TRUE(Eventually([&] { return disposed.load(); }));
  EXPECT_TRUE(Eventually([&] { return ActiveThreadCount() == activeBefore; }));
}

TEST(ActiveMonitorThreads, RunWithoutTheLock) {
  auto monitor = MakeRef<TWaitingMonitor>();
  ASSERT_TRUE(monitor->StartWorker(false));
  EXPECT_EQ(monitor->GetState(), TActiveMonitor::kRunning);
  // Here nothing puts the worker's own Lock ahead of a caller's, so the test polls until the
  // worker has it.
  ASSERT_TRUE(Eventually([&] { return monitor->tookLock.load(); }));
  monitor->Terminate();
  EXPECT_TRUE(monitor->WaitFinished(-1));
  EXPECT_TRUE(monitor->sawStop.load());
  EXPECT_EQ(monitor->GetState(), TActiveMonitor::kFinished);
}

TEST(ActiveMonitorThreads, WaitFinishedTimesOutOnAWorkerThatGoesOn) {
  auto monitor = MakeRef<TActiveMonitor>();
  std::atomic<bool> gate{false};
  auto* raw = monitor.Get();
  // The method looks only at the gate and ignores a requested stop. The gate must therefore be
  // opened before Stop, which would otherwise wait without end. Stop also keeps gate and monitor
  // alive for as long as the worker uses them.
  ASSERT_TRUE(monitor->Start(
      [&gate, raw] {
        while (!gate.load()) raw->SleepUnlocked(2);
      },
      true));
  const auto start = Clock::now();
  EXPECT_FALSE(monitor->WaitFinished(100));
  const int64_t waited = MsSince(start);
  // Five milliseconds of slack allow for clock rounding. The upper bound is wide because a busy
  // machine may wake the thread late.
  EXPECT_GE(waited, 95);
  EXPECT_LT(waited, 3000);
  gate.store(true);
  monitor->Stop();
  EXPECT_EQ(monitor->GetState(), TActiveMonitor::kFinished);
}

TEST(ActiveMonitorThreads, RaisingMethodEndsTheWorkerQuietly) {
  auto monitor = MakeRef<TActiveMonitor>();
  // An exception that leaves a thread's function ends the whole process, so it has to be caught
  // within the worker. The monitor must still reach its final state, or Stop would not return.
  ASSERT_TRUE(monitor->Start([] { throw std::runtime_error("worker"); }, false));
  monitor->Stop();
  EXPECT_EQ(monitor->GetState(), TActiveMonitor::kFinished);
}

TEST(ActiveMonitorThreads, EmptyMethodIsAnAssertion) {
  auto monitor = MakeRef<TActiveMonitor>();
  // The refusal comes before any change of state, so the monitor is still idle afterwards.
  EXPECT_THROW(monitor->Start(nullptr, true), EAssertionFailed);
  EXPECT_EQ(monitor->GetState(), TActiveMonitor::kIdle);
}

TEST(ActiveMonitorThreads, FailedStartLeavesTheMonitorUsable) {
  for (bool lockFirst : {true, false}) {
    SCOPED_TRACE(lockFirst);
    auto monitor = MakeRef<TWaitingMonitor>();
    const int32_t activeBefore = SettledActiveThreadCount();
    {
      // Lives only for this block, so that the second start below finds the normal stack size
      // again.
      TThreadCreationFails fail;
      EXPECT_FALSE(monitor->StartWorker(lockFirst));
    }
    // The reference and the active count meant for the worker must both be taken back when no
    // thread comes into being.
    EXPECT_EQ(monitor->RefCount(), 1);
    EXPECT_EQ(ActiveThreadCount(), activeBefore);
    EXPECT_EQ(monitor->GetState(), TActiveMonitor::kIdle);
    monitor->Lock();  // would wait forever in state 1
    monitor->Unlock();
    // A failed start does not use up the single start a monitor has.
    ASSERT_TRUE(monitor->StartWorker(lockFirst));
    ASSERT_TRUE(Eventually([&] { return monitor->tookLock.load(); }));
    monitor->Terminate();
    monitor->Stop();
    EXPECT_EQ(monitor->GetState(), TActiveMonitor::kFinished);
  }
}

TEST(ActiveMonitorThreads, WorkerMayDropTheLastReference) {
  const int32_t activeBefore = SettledActiveThreadCount();
  const int32_t liveBefore = LiveThreadCount();
  std::atomic<bool> disposed{false};
  auto* monitor = new TWaitingMonitor(&disposed);
  ASSERT_TRUE(monitor->StartWorker(true));
  // Only asks for the stop and does not wait. After the Release that follows, the test may no
  // longer touch the monitor and watches it through the local flag and the thread counts.
  monitor->Terminate();
  monitor->Release();  // the worker still holds one reference
  ASSERT_TRUE(Eventually([&] { return disposed.load(); }));
  EXPECT_TRUE(Eventually([&] { return ActiveThreadCount() == activeBefore; }));
  // Polled, since the thread itself ends a little after the monitor's disposal. At most, not
  // equal, because unrelated threads may have ended meanwhile.
  EXPECT_TRUE(Eventually([&] { return LiveThreadCount() <= liveBefore; }));
  EXPECT_EQ(WaitForActiveThreads(1000), activeBefore);
}

TEST(ActiveMonitorThreads, WaitForActiveThreadsTimesOut) {
  auto monitor = MakeRef<TWaitingMonitor>();
  ASSERT_TRUE(monitor->StartWorker(true));
  const auto start = Clock::now();
  // Returns the number still active when the 50 ms are over; this worker is among them.
  EXPECT_GE(WaitForActiveThreads(50), 1);
  EXPECT_GE(MsSince(start), 45);
  monitor->Terminate();
  monitor->Stop();
}

TEST(ActiveMonitorThreads, StartAfterShutdownDoesNotHang) {
  // Runs the child as a fresh start of the test program, not as a mere fork of a process that has
  // already used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The shutdown happens in a child process, so the other tests keep a working lock system. The
  // exit code tells the step that failed: 2 the shutdown, 3 the start, 4 a worker that did not
  // finish or ran its method after all.
  EXPECT_EXIT(
      {
        if (!ShutdownSysLock(2000)) std::_Exit(2);
        auto monitor = MakeRef<TWaitingMonitor>();
        if (!monitor->StartWorker(true)) std::_Exit(3);
        monitor->Lock();  // the worker never runs the method
        const bool finished = monitor->GetState() == TActiveMonitor::kFinished;
        monitor->Unlock();
        if (!finished || monitor->tookLock.load()) std::_Exit(4);
        monitor->Stop();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- TPostBox

namespace {

class TItem : public TRefObject {
 public:
  // The counter is atomic because refused items are disposed of on the posting threads.
  explicit TItem(std::atomic<int>* disposed) : disposed_(disposed) {}
  void Dispose() override {
    disposed_->fetch_add(1);
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* disposed_;
};

class TTestBox : public TPostBox {
 public:
  bool accept = true;
  int doCloseCalls = 0;
  // Holds one reference per accepted item, so these are released when the box goes.
  std::vector<std::pair<int32_t, TRef<TRefObject>>> items;

  // Takes the lock because posts from other threads may be growing the vector.
  int32_t ItemCount() {
    Lock();
    const auto n = static_cast<int32_t>(items.size());
    Unlock();
    return n;
  }

 protected:
  // Moves the reference out only on acceptance. On refusal item stays with the caller, whose
  // reference then releases it. It takes no lock itself, so the caller must hold it.
  bool PostItem(int32_t value, TRef<TRefObject>& item) override {
    if (!accept) return false;
    items.emplace_back(value, std::move(item));
    return true;
  }
  void DoClose() override { ++doCloseCalls; }
  bool SendItem(int32_t value, TRef<TRefObject> item) override {
    return PostItem(value, item);
  }
};

}  // namespace

TEST(PostBoxThreads, PostTakesTheItemOrReleasesIt) {
  struct Case {
    bool closed;
    bool accept;
    bool posted;
  };
  // Taken when open and accepting, refused when open but not accepting, and refused when closed
  // although PostItem would accept.
  for (const Case& c : {Case{false, true, true}, Case{false, false, false},
                        Case{true, true, false}}) {
    SCOPED_TRACE(testing::Message() << "closed " << c.closed << " accept " << c.accept);
    std::atomic<int> disposed{0};
    auto box = MakeRef<TTestBox>();
    box->accept = c.accept;
    if (c.closed) box->Close();
    EXPECT_EQ(box->Post(7, MakeRef<TItem>(&disposed)), c.posted);
    EXPECT_EQ(box->ItemCount(), c.posted ? 1 : 0);
    // The box got the only reference, so a refused item is gone by now, while a posted one lives
    // until the box is reset. Either way the final count is 1, not 2.
    EXPECT_EQ(disposed.load(), c.posted ? 0 : 1);
    box.Reset();
    EXPECT_EQ(disposed.load(), 1);
  }
}

TEST(PostBoxThreads, CloseRunsDoCloseOnce) {
  auto box = MakeRef<TTestBox>();
  EXPECT_FALSE(box->IsClosed());
  box->Close();
  box->Close();
  EXPECT_TRUE(box->IsClosed());
  EXPECT_EQ(box->doCloseCalls, 1);
}

TEST(PostBoxThreads, ConcurrentPostsAndClose) {
  std::atomic<int> disposed{0};
  std::atomic<int> accepted{0};
  auto box = MakeRef<TTestBox>();
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        if (box->Post(t, MakeRef<TItem>(&disposed))) accepted.fetch_add(1);
    });
  // Makes it likely that Close falls among the posts. The sums below hold wherever it falls.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  box->Close();
  // All posters must be done first, since accepted is raised only after Post has returned.
  for (auto& t : posters) t.join();
  EXPECT_EQ(box->ItemCount(), accepted.load());
  // Three threads post 200 items each. If 250 were accepted, 350 are disposed of here and the
  // other 250 when the box goes.
  EXPECT_EQ(disposed.load(), 600 - accepted.load());
  box.Reset();
  EXPECT_EQ(disposed.load(), 600);
}

}  // namespace in_ovMonitorsTest
