#include "app/ovVekThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Timing.h"
#include "foundation/ovClock.h"
#include "foundation/ovException.h"
#include "foundation/udTypes.h"
#include "common/LockedLog.h"

namespace in_ovVekThreadsTest {

namespace {

using testing_timing::Clock;
using testing_timing::Eventually;
using testing_timing::MsSince;

// Records its life; message 1 fails an assertion, message 2 is counted.
class TStepThread : public TVekThread {
 public:
  TStepThread() : TVekThread(u"step test") {}
  std::atomic<int> Starts{0}, Steps{0}, Finishes{0}, Handled{0};
  std::atomic<std::thread::id> HandledOn;
  std::function<void()> OnFinish;

  void HandleMessage(TThreadEventList*, uint32_t id, TRefObject*, bool& handled) override {
    OV_ASSERT(id != 1, u"Unknown EventID");
    HandledOn = std::this_thread::get_id();
    ++Handled;
    handled = true;
  }
  void DoStart() override { ++Starts; }
  void DoStep() override {
    Queue()->ProcessMessages();
    ++Steps;
    SleepMs(1);
  }
  void DoFinish() override {
    ++Finishes;
    if (OnFinish) OnFinish();
    TVekThread::DoFinish();
  }
};

TEST(VekThreadThreads, LifeRunsStartStepsFinishAndMessagesOnTheWorker) {
  auto t = MakeRef<TStepThread>();
  EXPECT_FALSE(t->IsActive());
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->IsActive());
  EXPECT_TRUE(t->Queue()->SendEvent(2, nullptr));
  EXPECT_EQ(t->Handled.load(), 1);
  EXPECT_NE(t->HandledOn.load(), std::this_thread::get_id());
  ASSERT_TRUE(Eventually([&] { return t->Steps.load() >= 3; }));
  t->Stop();
  EXPECT_EQ(t->Starts.load(), 1);
  EXPECT_EQ(t->Finishes.load(), 1);
  EXPECT_FALSE(t->IsActive());
  EXPECT_TRUE(t->Queue()->IsClosed());
  EXPECT_FALSE(t->Queue()->SendEvent(2, nullptr)) << "a stopped thread's queue refuses sends";
}

std::atomic<int> gReported{0};
void NoteReport(StringView, StringView message) {
  if (ToUTF8(String(message)).find("Unknown EventID") != std::string::npos) gReported.fetch_add(1);
}

// An error in a step ends the worker with it: the queue closes (a send
// queued behind it does not wait for ever), DoFinish runs, and the error
// reaches the thread's entry, which reports it once and ends with code 1.
TEST(VekThreadThreads, AnErrorInAStepEndsTheWorkerWithItAndReleasesSenders) {
  testing_log::TCapturedLog log;
  const TThreadExceptionFunc previous = ThreadExceptionHook.exchange(&NoteReport);
  gReported = 0;
  auto t = MakeRef<TStepThread>();
  ASSERT_TRUE(t->Start());
  t->Queue()->PostEvent(1, nullptr);
  EXPECT_FALSE(t->Queue()->SendEvent(2, nullptr));
  ASSERT_TRUE(t->WaitFor(5000));
  ThreadExceptionHook = previous;
  EXPECT_EQ(t->Finishes.load(), 1);
  EXPECT_FALSE(t->IsActive());
  EXPECT_TRUE(t->Queue()->IsClosed());
  EXPECT_EQ(t->ExitCode(), 1);
  EXPECT_EQ(gReported.load(), 1);
  EXPECT_TRUE(log.Log->Has("Unknown EventID"));
  t->Stop();
}

TEST(VekThreadThreads, NeverStartedThreadStopsAtOnce) {
  auto t = MakeRef<TStepThread>();
  t->Stop();
  EXPECT_TRUE(t->Queue()->IsClosed());
  EXPECT_EQ(t->Steps.load(), 0);
}

TEST(VekThreadThreads, ReleaseStopsARunningWorkerBeforeTheObjectGoes) {
  std::atomic<int> finishedBeforeRelease{-1};
  auto t = MakeRef<TStepThread>();
  t->OnFinish = [&] { finishedBeforeRelease = 1; };
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(Eventually([&] { return t->Steps.load() >= 1; }));
  t.Reset();  // Dispose terminates and joins
  EXPECT_EQ(finishedBeforeRelease.load(), 1);
}


// ---- The kill thread

// Notes the order and thread of its release.
class TNoted : public TRefObject {
 public:
  TNoted(int id, std::mutex& m, std::vector<int>& order, std::vector<std::thread::id>& threads)
      : id_(id), m_(m), order_(order), threads_(threads) {}
  void Dispose() override {
    {
      std::lock_guard g(m_);
      order_.push_back(id_);
      threads_.push_back(std::this_thread::get_id());
    }
    TRefObject::Dispose();
  }

 private:
  int id_;
  std::mutex& m_;
  std::vector<int>& order_;
  std::vector<std::thread::id>& threads_;
};

// A stand-in for a slide loader: its worker runs until the stop is asked
// and then takes StopDelay more (or until Release is set, when stuck).
class TSlowStopper : public TActiveMonitor {
 public:
  explicit TSlowStopper(std::atomic<bool>* disposed) : disposed_(disposed) {
    Start([this] { Run(); }, false);
  }
  std::atomic<bool> Stuck{false};
  std::atomic<bool> Free{false};
  void Dispose() override {
    EXPECT_FALSE(WorkerRunning()) << "released before its worker ended";
    disposed_->store(true);
    TActiveMonitor::Dispose();
  }

 private:
  void Run() {
    Lock();
    while (!StopRequested) Wait();
    Unlock();
    while (Stuck.load() && !Free.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::atomic<bool>* disposed_;
};

void StopKillThread(TRef<TKillThread>& k) {
  k->Terminate();
  k->Stop();
  k.Reset();
}

TEST(KillThreadThreads, ReleasesInArrivalOrderOnItsOwnThread) {
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  auto k = MakeRef<TKillThread>(1000);
  for (int i = 0; i < 5; ++i) k->Add(MakeRef<TNoted>(i, m, order, threads), i % 2 == 0);
  k->Add(nullptr, false);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard g(m);
    return order.size() == 5;
  }));
  std::lock_guard g(m);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (std::thread::id id : threads) EXPECT_NE(id, std::this_thread::get_id());
  StopKillThread(k);
}

TEST(KillThreadThreads, StopReleasesWhatIsStillPending) {
  TVirtualClock clock;  // never advanced: only the stopper's end frees the worker
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::atomic<bool> disposed{false};
  auto k = MakeRef<TKillThread>(1000);
  auto stopper = MakeRef<TSlowStopper>(&disposed);
  stopper->Stuck = true;
  stopper->Terminate();
  TSlowStopper* raw = stopper.Get();
  k->Add(std::move(stopper), true);
  ASSERT_TRUE(TVirtualClock::AwaitWaiters(1)) << "the worker waits for the stopper";
  for (int i = 0; i < 20; ++i) k->Add(MakeRef<TNoted>(i, m, order, threads), false);
  k->Terminate();
  raw->Free = true;
  // The stop was asked with 20 objects pending: the worker releases them
  // all before it ends.
  k->Stop();
  // Its own worker may hold the last reference a moment longer.
  EXPECT_TRUE(Eventually([&] { return disposed.load(); }));
  EXPECT_EQ(k->PendingCount(), 0);
  {
    std::lock_guard g(m);
    EXPECT_EQ(order.size(), 20u);
  }
  // Handed over after the worker ended: released with the kill thread.
  k->Add(MakeRef<TNoted>(99, m, order, threads), false);
  EXPECT_EQ(k->PendingCount(), 1);
  k.Reset();
  std::lock_guard g(m);
  EXPECT_EQ(order.back(), 99);
}

TEST(KillThreadThreads, AMonitorThatStopsInTimeIsReleasedAfterItsWorkerEnds) {
  std::atomic<bool> disposed{false};
  auto k = MakeRef<TKillThread>(1000);
  auto loader = MakeRef<TSlowStopper>(&disposed);
  loader->Terminate();
  k->Add(loader, true);
  loader.Reset();
  ASSERT_TRUE(Eventually([&] { return disposed.load(); }));
  EXPECT_EQ(k->ParkedCount(), 0);
  StopKillThread(k);
}

TEST(KillThreadThreads, ALateStopperIsParkedSweptAndNeverBlocksLaterItems) {
  TVirtualClock clock;
  std::atomic<bool> disposed{false};
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  auto k = MakeRef<TKillThread>(1000);
  auto loader = MakeRef<TSlowStopper>(&disposed);
  loader->Stuck = true;
  loader->Terminate();
  ASSERT_TRUE(Eventually([&] { return TVirtualClock::Waiters() == 0; }))
      << "an idle kill thread has no timed wait";
  TSlowStopper* raw = loader.Get();
  k->Add(std::move(loader), true);
  // The kill thread gives it 1000 ms of the clock.
  ASSERT_TRUE(TVirtualClock::AwaitWaiters(1));
  clock.Advance(999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(k->ParkedCount(), 0);
  clock.Advance(1);
  ASSERT_TRUE(Eventually([&] { return k->ParkedCount() == 1; }));
  // Parked, it sweeps on a timed wait; a later item goes meanwhile.
  k->Add(MakeRef<TNoted>(7, m, order, threads), false);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard g(m);
    return order.size() == 1;
  }));
  EXPECT_FALSE(disposed.load());
  ASSERT_TRUE(TVirtualClock::AwaitWaiters(1));
  EXPECT_EQ(TVirtualClock::Waiters(), 1) << "one sweep timer while parked";
  // The worker ends; the next sweep releases it.
  raw->Free = true;
  ASSERT_TRUE(Eventually([&] { return !raw->WorkerRunning(); }));
  ASSERT_TRUE(TVirtualClock::AwaitWaiters(1));
  clock.Advance(k->SweepIntervalMs.load());
  ASSERT_TRUE(Eventually([&] { return disposed.load(); }));
  EXPECT_EQ(k->ParkedCount(), 0);
  ASSERT_TRUE(Eventually([&] { return TVirtualClock::Waiters() == 0; }))
      << "with nothing parked it sleeps untimed again";
  StopKillThread(k);
}

TEST(KillThreadThreads, WhatStillRunsAtTheEndIsLoggedAndLeft) {
  testing_log::TCapturedLog log;
  std::atomic<bool> disposed{false};
  auto k = MakeRef<TKillThread>(50);
  auto loader = MakeRef<TSlowStopper>(&disposed);
  loader->Stuck = true;
  loader->Terminate();
  TSlowStopper* raw = loader.Get();
  // Keeps the object (and so raw) valid until the end of the test.
  TRef<TSlowStopper> keep = loader;
  k->Add(std::move(loader), true);
  ASSERT_TRUE(Eventually([&] { return k->ParkedCount() == 1; }));
  const auto start = Clock::now();
  StopKillThread(k);
  EXPECT_LT(MsSince(start), 3000) << "the kill thread does not wait for a parked worker";
  // The kill thread's own worker may hold its last reference a moment
  // longer and so run its Dispose after StopKillThread returned: the
  // stopper is kept stuck until the line is there.
  EXPECT_TRUE(Eventually([&] { return log.Log->Has("TSlowStopper still runs and is left to end on its own"); }));
  EXPECT_FALSE(disposed.load());
  raw->Free = true;
  keep.Reset();
  ASSERT_TRUE(Eventually([&] { return disposed.load(); })) << "freed when its worker ended";
}

}  // namespace

}  // namespace in_ovVekThreadsTest
