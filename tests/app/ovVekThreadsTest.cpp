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
#include "foundation/ovException.h"
#include "foundation/udTypes.h"
#include "common/LockedLog.h"

namespace in_ovVekThreadsTest {

namespace {

using testing_timing::Eventually;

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

TEST(VekThreadThreads, AssertionInAStepIsLoggedAndReleasesSenders) {
  testing_log::TCapturedLog log;
  auto t = MakeRef<TStepThread>();
  ASSERT_TRUE(t->Start());
  // The failing message ends the worker; a send queued behind it must not
  // wait for ever.
  t->Queue()->PostEvent(1, nullptr);
  EXPECT_FALSE(t->Queue()->SendEvent(2, nullptr));
  ASSERT_TRUE(t->WaitFor(5000));
  EXPECT_EQ(t->Finishes.load(), 1);
  EXPECT_FALSE(t->IsActive());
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

}  // namespace

}  // namespace in_ovVekThreadsTest
