#include "app/ovAppPostman.h"

#include <gtest/gtest.h>

#include "common/ProbeData.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "app/winApplication.h"
#include "foundation/SysLock.h"

namespace in_ovAppPostmanTest {

namespace {

using testing_objects::TProbeData;

void IgnoreShown(StringView) {}

// A Win32 application (offscreen), as the office's deliveries need one.
class PostmanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    previousShow_ = AppExceptionHook.exchange(&IgnoreShown);
    app = new TWinApplication();
    app->HandleNeeded();
  }
  void TearDown() override {
    if (!app->Finalised()) app->Done();
    app->Release();
    AppExceptionHook = previousShow_;
    EXPECT_EQ(Postman->PendingCount(), 0);
  }
  TWinApplication* app = nullptr;
  TAppExceptionFunc previousShow_ = nullptr;
};

class AppPostmanThreads : public PostmanTest {};
class AppPostmanWindow : public PostmanTest {};

// A worker that posts Count numbered results, sends one last result and
// then ends the application's loop.
class TCountingMonitor : public TAppPostMonitor {
 public:
  static constexpr int Count = 500;
  std::atomic<int>* Disposed = nullptr;
  // Main thread only.
  std::vector<int> Received;
  bool OnMain = true;
  // Set by the callback of the sent result; read by the worker after Send.
  std::atomic<bool> SentSeen{false};
  std::atomic<bool> SendResult{false};
  std::atomic<bool> SeenWhenSendReturned{false};
  std::atomic<int> Refused{0};

 protected:
  void HandleMessage(int32_t kind, TRef<TRefObject>& data) override {
    OnMain = OnMain && IsMainThread();
    Received.push_back(static_cast<TProbeData*>(data.Get())->Value);
    if (kind == 1) SentSeen = true;
  }
  void Execute() override {
    for (int i = 0; i < Count; ++i)
      if (!PostBox()->Post(0, MakeRef<TProbeData>(Disposed, i))) ++Refused;
    SendResult = PostBox()->Send(1, MakeRef<TProbeData>(Disposed, Count));
    SeenWhenSendReturned = SentSeen.load();
    Application->Terminate();
  }
};

TEST_F(AppPostmanThreads, AWorkersMessagesReachItsCallbackOnTheMainThreadInOrder) {
  std::atomic<int> disposed = 0;
  auto monitor = MakeRef<TCountingMonitor>();
  monitor->Disposed = &disposed;
  ASSERT_TRUE(monitor->Start());
  app->Run();
  monitor->Terminate();
  monitor->Stop();
  EXPECT_EQ(monitor->Refused, 0);
  EXPECT_TRUE(monitor->SendResult);
  EXPECT_TRUE(monitor->SeenWhenSendReturned);  // Send returned after the callback ran
  EXPECT_TRUE(monitor->OnMain);
  ASSERT_EQ(monitor->Received.size(), static_cast<size_t>(TCountingMonitor::Count + 1));
  for (int i = 0; i <= TCountingMonitor::Count; ++i) EXPECT_EQ(monitor->Received[i], i);
  EXPECT_EQ(disposed, TCountingMonitor::Count + 1);
  EXPECT_NE(Postman->EventID(), 0u);
}

// A worker that posts until its box is closed.
class TFloodMonitor : public TAppPostMonitor {
 public:
  std::atomic<int> Posted{0};
  std::atomic<int>* Disposed = nullptr;
  std::atomic<int> Handled{0};

 protected:
  void HandleMessage(int32_t, TRef<TRefObject>&) override { ++Handled; }
  void Execute() override {
    while (PostBox()->Post(0, MakeRef<TProbeData>(Disposed, 0))) {
      ++Posted;
      SysSleep(1);
    }
  }
};

TEST_F(AppPostmanThreads, TerminateClosesTheBoxSoTheWorkersLatePostsAreRefused) {
  std::atomic<int> disposed = 0;
  auto monitor = MakeRef<TFloodMonitor>();
  monitor->Disposed = &disposed;
  ASSERT_TRUE(monitor->Start());
  while (monitor->Posted < 50) app->ProcessMessages();
  monitor->Terminate();
  monitor->Stop();  // the worker saw its post refused and ended
  const int handledBefore = monitor->Handled;
  app->Terminate();
  app->Run();  // the drain delivers what is still queued, to nobody
  EXPECT_EQ(monitor->Handled, handledBefore);
  EXPECT_EQ(disposed, monitor->Posted + 1);  // every posted message and the refused one
}

TEST_F(AppPostmanWindow, SendOnTheMainThreadDeliversAtOnceBetweenTheNotifications) {
  std::vector<String> log;
  std::atomic<int> disposed = 0;
  auto box = Postman->OpenPostBox([&](int32_t kind, TRef<TRefObject>& data) {
    log.push_back(u"callback " + FromASCII(std::to_string(kind)) +
                  u" " + FromASCII(std::to_string(static_cast<TProbeData*>(data.Get())->Value)));
  });
  TRef<TPostmanEventNotifier> late;
  auto early = MakeRef<TPostmanEventNotifier>(Postman);
  auto second = MakeRef<TPostmanEventNotifier>(Postman);
  early->Callback = [&](int32_t kind, uint32_t id, TRefObject* data) {
    EXPECT_EQ(id, Postman->EventID());
    log.push_back(kind == 0 ? u"early before" : u"early after");
    EXPECT_EQ(data != nullptr, kind == 0);
    // Attached during the delivery: hears its end.
    if (kind == 0 && !late) {
      late = MakeRef<TPostmanEventNotifier>(Postman);
      late->Callback = [&](int32_t k, uint32_t, TRefObject*) { log.push_back(k == 0 ? u"late before" : u"late after"); };
    }
  };
  second->Callback = [&](int32_t kind, uint32_t, TRefObject*) { log.push_back(kind == 0 ? u"second before" : u"second after"); };
  EXPECT_TRUE(box->Send(7, MakeRef<TProbeData>(&disposed, 3)));
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(log, (std::vector<String>{u"early before", u"second before", u"callback 7 3", u"early after",
                                      u"second after", u"late after"}));
  late.Reset();
  second.Reset();
  early.Reset();
  EXPECT_EQ(Postman->NotifyChain(), nullptr);
}

TEST_F(AppPostmanWindow, OneEventIdServesEveryBoxAndACallbackMayKeepTheData) {
  std::atomic<int> disposed = 0;
  TRef<TRefObject> kept;
  std::vector<int> order;
  auto a = Postman->OpenPostBox([&](int32_t, TRef<TRefObject>& data) {
    order.push_back(static_cast<TProbeData*>(data.Get())->Value);
    kept = std::move(data);
  });
  auto b = Postman->OpenPostBox(
      [&](int32_t, TRef<TRefObject>& data) { order.push_back(static_cast<TProbeData*>(data.Get())->Value); });
  EXPECT_TRUE(a->Post(0, MakeRef<TProbeData>(&disposed, 1)));
  const uint32_t id = Postman->EventID();
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(b->Post(0, MakeRef<TProbeData>(&disposed, 2)));
  EXPECT_EQ(Postman->EventID(), id);
  EXPECT_EQ(Postman->PendingCount(), 2);
  app->Terminate();
  app->Run();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(disposed, 1);  // the second one; the first is kept
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->RefCount(), 1);
  kept.Reset();
  EXPECT_EQ(disposed, 2);
}

TEST_F(AppPostmanWindow, AClosedBoxRefusesPostsAndItsMessagesOnTheWayReachNobody) {
  std::atomic<int> disposed = 0;
  int calls = 0;
  auto box = Postman->OpenPostBox([&](int32_t, TRef<TRefObject>&) { ++calls; });
  EXPECT_TRUE(box->Post(0, MakeRef<TProbeData>(&disposed, 1)));
  box->Close();
  auto mine = MakeRef<TProbeData>(&disposed, 2);
  EXPECT_FALSE(box->Post(0, TRef<TRefObject>(mine)));
  EXPECT_EQ(mine->RefCount(), 1);  // the caller's reference is all that is left
  EXPECT_EQ(disposed, 0);
  // A send still reaches the delivery step, with nobody to call.
  EXPECT_TRUE(box->Send(0, MakeRef<TProbeData>(&disposed, 3)));
  app->Terminate();
  app->Run();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(disposed, 2);
}

TEST_F(AppPostmanWindow, AfterTheLoopEndedPostAndSendAreRefused) {
  std::atomic<int> disposed = 0;
  int calls = 0;
  auto box = Postman->OpenPostBox([&](int32_t, TRef<TRefObject>&) { ++calls; });
  app->Terminate();
  app->ProcessMessages();
  ASSERT_TRUE(app->Terminated());
  auto mine = MakeRef<TProbeData>(&disposed, 1);
  EXPECT_FALSE(box->Post(0, TRef<TRefObject>(mine)));
  EXPECT_EQ(mine->RefCount(), 1);
  EXPECT_FALSE(box->Send(0, MakeRef<TProbeData>(&disposed, 2)));
  EXPECT_EQ(disposed, 1);  // the sent data is released
  EXPECT_EQ(calls, 0);
}

TEST_F(AppPostmanWindow, ACallbacksFailureReachesTheSenderAfterTheClosingNotification) {
  std::vector<int> kinds;
  auto box = Postman->OpenPostBox([](int32_t, TRef<TRefObject>&) { throw Exception(u"callback failed"); });
  auto notifier = MakeRef<TPostmanEventNotifier>(Postman);
  notifier->Callback = [&](int32_t kind, uint32_t, TRefObject*) { kinds.push_back(kind); };
  EXPECT_THROW(box->Send(0, nullptr), Exception);
  EXPECT_EQ(kinds, (std::vector<int>{0, 1}));
}

TEST(AppPostman, ANotifierNeedsAPostman) {
  EXPECT_THROW(MakeRef<TPostmanEventNotifier>(nullptr), EAssertionFailed);
}

}  // namespace

}  // namespace in_ovAppPostmanTest
