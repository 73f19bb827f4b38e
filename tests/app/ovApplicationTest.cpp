/*
 * Checks the application object through a subclass that has no windows and plays the message loop
 * itself. Posting a call makes the base class ask WakeUp for a wake-up, which the subclass queues;
 * Pump later takes the sequence numbers out on the test's thread and hands them to ProcessEvent,
 * where the call runs. So a posted call does nothing until the test pumps, and the number pumped
 * has to match the number posted. The other tests cover the global pointer to the single
 * application and the terminate callback.
 */
#include "app/ovApplication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace in_ovApplicationTest {

namespace {

// An application without windows: wake-ups are kept for the test's main
// thread, which plays the message loop.
class TQueueApplication : public TApplication {
 public:
  // Runs on whichever thread posts, hence the lock. Returning false is the refusal that makes
  // PostCall hand back an empty handle.
  bool WakeUp(int32_t sequence) override {
    std::lock_guard guard(m_);
    if (Closed) return false;
    wakeUps_.push_back(sequence);
    cv_.notify_all();
    return true;
  }
  // Main thread: processes n wake-ups.
  void Pump(int n) {
    for (int i = 0; i < n; ++i) {
      std::unique_lock lock(m_);
      // A failed assertion leaves only Pump, not the calling test, whose later checks still run.
      // The time limit turns a lost wake-up into a failure instead of a hang.
      ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !wakeUps_.empty(); }));
      int32_t s = wakeUps_.front();
      wakeUps_.pop_front();
      // The lock has to be gone before the call runs: a call that posts again would enter WakeUp
      // and lock the same non-recursive mutex.
      lock.unlock();
      EXPECT_TRUE(ProcessEvent(s));
    }
  }
  void Close() {
    std::lock_guard guard(m_);
    Closed = true;
  }

  void Done() override {}
  bool Terminated() override { return false; }
  String GetTitle() override { return {}; }
  void SetTitle(const String&) override {}
  void HandleNeeded() override {}
  void Run() override {}
  int32_t ProcessMessages() override { return 0; }
  void AddBusyObject(TRefObject*) override {}
  void RemoveBusyObject(TRefObject*) override {}

  bool Closed = false;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<int32_t> wakeUps_;
};

class TProbeData : public TRefObject {
 public:
  explicit TProbeData(std::atomic<int>* disposed) : disposed_(disposed) {}
  // Counts the disposal before the base class finishes it. The counter belongs to the test and
  // must outlive the object.
  void Dispose() override {
    ++*disposed_;
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* disposed_;
};

class ApplicationObject : public ::testing::Test {
 protected:
  void SetUp() override { app = MakeRef<TQueueApplication>(); }
  TRef<TQueueApplication> app;
};

TEST_F(ApplicationObject, IsTheGlobalApplicationWhileItLives) {
  EXPECT_EQ(Application, app.Get());
  EXPECT_THROW(MakeRef<TQueueApplication>(), EAssertionFailed);
  // The rejected second construction must not have replaced or cleared the global pointer.
  EXPECT_EQ(Application, app.Get());
  // The call id comes from the list's own ids, which start at 1.
  EXPECT_EQ(app->CallEventID(), 1u);
  app.Reset();
  EXPECT_EQ(Application, nullptr);
}

TEST_F(ApplicationObject, TerminateCallsOnTerminateOnce) {
  int calls = 0;
  app->OnTerminate = [&](TRefObject* sender) {
    EXPECT_EQ(sender, app.Get());
    ++calls;
  };
  app->Terminate();
  app->Terminate();
  EXPECT_TRUE(app->TerminateRequested());
  EXPECT_EQ(calls, 1);
}

TEST_F(ApplicationObject, ADeferredCallRunsWithItsValuesOnTheMainThread) {
  std::atomic<int> disposed = 0;
  // The sender shares the counter with the data but lives until the test ends, so the 1 expected
  // at the end comes from the data alone.
  auto sender = MakeRef<TProbeData>(&disposed);
  int calls = 0;
  auto handle = app->PostCall(
      [&](TRefObject* s, int32_t value, TRefObject* data) {
        EXPECT_EQ(s, sender.Get());
        EXPECT_EQ(value, -7);
        EXPECT_NE(dynamic_cast<TProbeData*>(data), nullptr);
        ++calls;
      },
      sender.Get(), -7, MakeRef<TProbeData>(&disposed));
  ASSERT_TRUE(handle);
  app->Pump(1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(disposed, 0);  // the caller's handle still holds the data
  handle.Reset();          // dropping it after the run is safe
  EXPECT_EQ(disposed, 1);
}

TEST_F(ApplicationObject, ACancelledCallNeverRuns) {
  int calls = 0;
  auto handle = app->PostCall([&](TRefObject*, int32_t, TRefObject*) { ++calls; }, nullptr, 0);
  // Fire and forget: the handle is dropped at once, the call still runs.
  app->PostCall([&](TRefObject*, int32_t, TRefObject*) { calls += 10; }, nullptr, 0);
  handle->Cancel();
  // The cancelled call still has its wake-up in the queue, so two are pumped for one call that
  // runs. The sum is 10, not 11.
  app->Pump(2);
  EXPECT_EQ(calls, 10);
}

TEST_F(ApplicationObject, APostAfterShutdownReturnsNilAndReleasesTheData) {
  app->Close();
  std::atomic<int> disposed = 0;
  int calls = 0;
  auto handle = app->PostCall([&](TRefObject*, int32_t, TRefObject*) { ++calls; }, nullptr, 0,
                              MakeRef<TProbeData>(&disposed));
  EXPECT_FALSE(handle);
  // The data was handed over as a temporary, so a refused post has to let go of it before
  // returning.
  EXPECT_EQ(disposed, 1);
  EXPECT_FALSE(app->PostEvent(app->CallEventID(), nullptr));
  EXPECT_EQ(calls, 0);
}

class ApplicationObjectThreads : public ApplicationObject {};

TEST_F(ApplicationObjectThreads, WorkersCancelAndReleaseHandlesWhileTheMainThreadRunsCalls) {
  constexpr int kThreads = 4, kEach = 500;
  std::atomic<int> ran = 0, cancelledRan = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // Odd values of i are cancelled: 250 of 500 per thread, 1000 of 2000 in total. The other
        // 1000 must all run, while of the cancelled ones any number from 0 to 1000 may have run
        // first.
        bool cancel = i % 2 == 1;
        auto handle = app->PostCall(
            [&, cancel](TRefObject*, int32_t, TRefObject*) { ++(cancel ? cancelledRan : ran); }, nullptr, i);
        ASSERT_TRUE(handle);
        // Cancel races with the main thread's run; the handle is dropped
        // whether or not the call ran.
        if (cancel) handle->Cancel();
      }
    });
  // Pumping goes on while the workers still post. Cancelled calls are counted too, as their
  // wake-ups arrive all the same.
  app->Pump(kThreads * kEach);
  for (auto& th : threads) th.join();
  EXPECT_EQ(ran, kThreads * kEach / 2);
  EXPECT_LE(cancelledRan, kThreads * kEach / 2);
}

TEST_F(ApplicationObjectThreads, TerminateFromSeveralThreadsCallsOnTerminateOnce) {
  // Atomic because the callback may run on any of the four threads.
  std::atomic<int> calls = 0;
  app->OnTerminate = [&](TRefObject*) { ++calls; };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { app->Terminate(); });
  for (auto& th : threads) th.join();
  EXPECT_EQ(calls, 1);
}

}  // namespace

}  // namespace in_ovApplicationTest
