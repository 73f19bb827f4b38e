/*
 * Tests the application's event queue, posted calls, message loop and shutdown drain on a real
 * hidden window. The fixture creates one application per test on the test's own thread; workers
 * post or send, and Run on that thread dispatches what they queue. Terminate ends the loop, and
 * Done, called by Run or directly, drains what is left and finalises the application, after which
 * posts are refused. Workers are joined before the handlers and counters they use go out of scope.
 */
#include "app/winApplication.h"

#include <gtest/gtest.h>

#include "common/ProbeData.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace in_winApplicationTest {

using namespace win32;

namespace {

std::mutex ShownLock;
std::vector<String> Shown;
// The view does not own its text, so a String copy is stored; the lock lets the hook and the test
// work from different threads.
void CaptureShown(StringView message) {
  std::lock_guard guard(ShownLock);
  Shown.emplace_back(message);
}

using testing_objects::TProbeData;

// Method pairs a plain function with this object's address, so the object must stay in place while
// registered. Each call returns the same pair, so the one given to RemoveHandler equals the one
// that was added.
struct THandler {
  std::function<void(TRefObject*, uint32_t, TRefObject*)> Fn;
  TEventMethod Method() {
    return {[](void* o, TRefObject* s, uint32_t id, TRefObject* d) { static_cast<THandler*>(o)->Fn(s, id, d); },
            this};
  }
};

// A Win32 application with its hidden window, the exception display
// captured and the drain settings restored afterwards.
class WinAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    {
      std::lock_guard guard(ShownLock);
      Shown.clear();
    }
    previousShow_ = AppExceptionHook.exchange(&CaptureShown);
    // The reference from new belongs to the fixture until Release in TearDown.
    app = new TWinApplication();
    app->HandleNeeded();
  }
  void TearDown() override {
    // Tests that ran the loop to its end are finalised already; the others still need the drain
    // before the last reference goes.
    if (!app->Finalised()) app->Done();
    app->Release();
    // Reset only after Done, which must still see the settings chosen by the test.
    ShutdownDrain = TShutdownDrain();
    AppExceptionHook = previousShow_;
    EXPECT_EQ(Application, nullptr);
    EXPECT_EQ(WinApplication, nullptr);
  }
  std::vector<String> ShownMessages() {
    std::lock_guard guard(ShownLock);
    return Shown;
  }

  TWinApplication* app = nullptr;
  TAppExceptionFunc previousShow_ = nullptr;
};

class WinAppThreads : public WinAppTest {};
class WinAppWindow : public WinAppTest {};

TEST(WinAppDrain, TheTimeLeftIsAnUnsignedDifference) {
  // Time is left while now minus start, taken modulo 2^32, is below 30000. From 0xFFFFFF00 to
  // 30000 that is 256 + 30000 = 30256, so the time is up; from 100 to 99 it is 2^32 - 1.
  struct Case {
    uint32_t start, now;
    bool left;
  } cases[] = {
      {0, 0, true},          {0, 29999, true},           {0, 30000, false},
      {1000, 31000, false},  {0xFFFFFF00u, 0x100, true},  // across the wrap: 512 ms
      {0xFFFFFF00u, 30000, false}, {100, 99, false},      // a clock that went back counts as expired
  };
  for (const Case& c : cases) EXPECT_EQ(DrainTimeLeft(c.start, c.now, 30000), c.left) << c.start << " " << c.now;
  EXPECT_EQ(TShutdownDrain().TimeoutMs, 30000u);
  EXPECT_EQ(TShutdownDrain().PauseMs, 100u);
}

TEST_F(WinAppWindow, TheWakeUpMessageIsTheFirstPrivateNumber) {
  EXPECT_EQ(UserMessage, 5120u);
  EXPECT_EQ(Application, app);
  EXPECT_EQ(CustomWinApplication, app);
  EXPECT_NE(app->Handle(), 0);
  // Posted messages go to the queue of the thread that created the window, so this must be the
  // thread that runs the loop.
  EXPECT_EQ(GetWindowThreadProcessId(app->Handle(), nullptr), GetCurrentThreadId());
}

TEST_F(WinAppThreads, PostsFromFourThreadsRunInOrderOnTheMainThreadUntilAWorkerTerminates) {
  constexpr int kThreads = 4, kEach = 1000;
  // Starting at -1 makes 0 the only number accepted as a thread's first event.
  std::vector<int> last(kThreads, -1);
  int total = 0;
  bool inOrder = true, onMain = true;
  std::atomic<int> disposed = 0;
  THandler h;
  h.Fn = [&](TRefObject*, uint32_t, TRefObject* d) {
    onMain = onMain && IsMainThread();
    auto* p = static_cast<TProbeData*>(d);
    // The value holds both thread and position: 2005 is event 5 of thread 2. Order is required
    // within a thread, not between threads.
    int t = p->Value / kEach, i = p->Value % kEach;
    if (i != last[t] + 1) inOrder = false;
    last[t] = i;
    ++total;
  };
  uint32_t id = app->AddNewHandler(h.Method());
  int stopHandlers = 0;
  THandler stop;
  stop.Fn = [&](TRefObject*, uint32_t, TRefObject*) { ++stopHandlers; };
  // Nothing in this test posts event 0; the application raises it when it terminates. Two calls of
  // Terminate must still lead to one run.
  app->AddHandler(0, stop.Method());
  // Run occupies the test's thread, so another one waits for the posters. It calls Terminate only
  // after joining them, when all 4000 events have been posted.
  std::thread boss([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) app->PostEvent(id, MakeRef<TProbeData>(&disposed, t * kEach + i));
      });
    for (auto& th : threads) th.join();
    app->Terminate();
    app->Terminate();
  });
  app->Run();
  boss.join();
  EXPECT_TRUE(app->Terminated());
  EXPECT_TRUE(app->Finalised());
  EXPECT_TRUE(inOrder);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(total, kThreads * kEach);
  EXPECT_EQ(disposed, kThreads * kEach);
  EXPECT_EQ(stopHandlers, 1);
  // One quit message only: none is left behind.
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, 0, WM_QUIT, WM_QUIT, PM_REMOVE));
  // Refused after finalisation.
  EXPECT_FALSE(app->PostEvent(id, MakeRef<TProbeData>(&disposed)));
  // A refused post still takes over its data and releases it, hence one disposal more.
  EXPECT_EQ(disposed, kThreads * kEach + 1);
  EXPECT_FALSE(app->PostCall([](TRefObject*, int32_t, TRefObject*) {}, nullptr, 0));
  app->RemoveHandler(0, stop.Method());
  app->RemoveHandler(id, h.Method());
}

TEST_F(WinAppThreads, SendFromAWorkerCarriesTheHandlersFailureBack) {
  std::atomic<int> calls = 0;
  THandler h;
  h.Fn = [&](TRefObject*, uint32_t, TRefObject*) {
    EXPECT_TRUE(IsMainThread());
    // Only the first call throws, so the second send shows that the loop and the handler keep
    // working after a failure.
    if (++calls == 1) throw std::runtime_error("refused on the main thread");
  };
  uint32_t id = app->AddNewHandler(h.Method());
  std::string caught;
  bool second = false;
  std::thread worker([&] {
    try {
      app->SendEvent(id, nullptr);
    } catch (const std::exception& e) {
      caught = e.what();
    }
    // The first send has come back with its exception by now, and the loop is ended only after
    // this one returns too.
    second = app->SendEvent(id, nullptr);
    app->Terminate();
  });
  app->Run();
  worker.join();
  EXPECT_EQ(caught, "refused on the main thread");
  EXPECT_TRUE(second);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(ShownMessages().empty());  // the sender handled it
  app->RemoveHandler(id, h.Method());
}

TEST_F(WinAppThreads, ACallCancelledByAWorkerBeforeTheLoopRunsNeverRuns) {
  std::atomic<int> cancelledRuns = 0, runs = 0;
  std::thread worker([&] {
    auto handle = app->PostCall([&](TRefObject*, int32_t, TRefObject*) { ++cancelledRuns; }, nullptr, 1);
    ASSERT_TRUE(handle);
    handle->Cancel();
    // The returned handle is dropped at once and the call still runs; giving up a handle does not
    // cancel it.
    app->PostCall([&](TRefObject*, int32_t v, TRefObject*) { runs += v; }, nullptr, 2);
    handle.Reset();
    // Posted last, so it ends the loop after the calls before it have had their turn.
    app->PostCall([&](TRefObject*, int32_t, TRefObject*) { app->Terminate(); }, nullptr, 0);
  });
  // Joining before Run makes certain that the cancel comes before any dispatching.
  worker.join();
  app->Run();
  EXPECT_EQ(cancelledRuns, 0);
  EXPECT_EQ(runs, 2);
}

TEST_F(WinAppThreads, AFullMessageQueueRefusesTheWakeUpAndTheEventIsTakenBack) {
  std::atomic<int> disposed = 0;
  std::atomic<int> calls = 0;
  THandler h;
  h.Fn = [&](TRefObject*, uint32_t, TRefObject*) { ++calls; };
  uint32_t id = app->AddNewHandler(h.Method());
  // The loop does not run: the main thread's queue fills up.
  int accepted = 0;
  while (accepted < 20000 && app->PostEvent(id, MakeRef<TProbeData>(&disposed))) ++accepted;
  EXPECT_LT(accepted, 20000);
  EXPECT_EQ(disposed, 1);  // the refused event's data
  EXPECT_EQ(app->QueuedCount(), accepted);
  bool sent = true;
  // With the queue full, the send has to return false instead of waiting for a loop that is not
  // running.
  std::thread sender([&] { sent = app->SendEvent(id, nullptr); });
  sender.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(app->QueuedCount(), accepted);
  app->Done();  // the drain runs what was accepted
  EXPECT_EQ(calls, accepted);
  // Each accepted event's data is released once by the drain; the one extra is the refused event
  // from above.
  EXPECT_EQ(disposed, accepted + 1);
  app->RemoveHandler(id, h.Method());
}

TEST_F(WinAppWindow, AnExceptionWhileDispatchingCancelsTheCaptureAndIsShown) {
  std::vector<UINT> seen;
  struct TCancelHook {
    std::vector<UINT>* Seen;
    void OnMessage(HWND, TWndMessage& m, bool&) { Seen->push_back(m.Msg); }
  } hook{&seen};
  auto method = MakeMsgHook<&TCancelHook::OnMessage>(&hook);
  HookManager->AddHooks(app, {WM_CANCELMODE}, method);
  // The window holds the mouse capture when the call throws, and the hook records the
  // WM_CANCELMODE that follows.
  SetCapture(app->Handle());
  int after = 0;
  app->PostCall([](TRefObject*, int32_t, TRefObject*) { throw Exception(u"call failed"); }, nullptr, 0);
  // This second call runs only if the loop survives the exception of the first.
  app->PostCall([&](TRefObject*, int32_t, TRefObject*) {
    ++after;
    app->Terminate();
  }, nullptr, 0);
  app->Run();
  ReleaseCapture();
  HookManager->RemoveHooks(app, {WM_CANCELMODE}, method);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(ShownMessages(), (std::vector<String>{u"call failed"}));
  EXPECT_EQ(seen, (std::vector<UINT>{WM_CANCELMODE}));
}

TEST_F(WinAppWindow, ProcessMessagesConsumesTheQuitMessageAndEndsTheLoop) {
  int calls = 0;
  app->PostCall([&](TRefObject*, int32_t, TRefObject*) { ++calls; }, nullptr, 0);
  app->Terminate();
  // The wake-up's own mouse pump may take the quit message (the quit is
  // taken whatever the range); either way the pump ends the loop.
  EXPECT_GE(app->ProcessMessages(), 1);
  EXPECT_TRUE(app->Terminated());
  EXPECT_EQ(calls, 1);
  app->Run();  // returns at once, through the drain
  EXPECT_TRUE(app->Finalised());
}

TEST_F(WinAppWindow, ClipboardNotifiersHearChangesOldestFirst) {
  std::vector<int> order;
  auto a = MakeRef<TClipbrdNotifier>();
  auto b = MakeRef<TClipbrdNotifier>();
  a->OnChange = [&](TRefObject* s) {
    EXPECT_EQ(s, a.Get());
    order.push_back(1);
  };
  b->OnChange = [&](TRefObject*) { order.push_back(2); };
  // Sent rather than posted, so the window handles it before the call returns and no loop is
  // needed.
  SendMessageW(app->Handle(), WM_CLIPBOARDUPDATE, 0, 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Released notifiers leave the list, so the second change adds only another 2.
  a.Reset();
  SendMessageW(app->Handle(), WM_CLIPBOARDUPDATE, 0, 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 2}));
}

TEST_F(WinAppThreads, TheDrainRunsEventsOfABusyObjectUntilItIsDone) {
  std::atomic<int> disposed = 0;
  auto busy = MakeRef<TProbeData>(&disposed);
  std::atomic<int> calls = 0;
  THandler h;
  h.Fn = [&](TRefObject*, uint32_t, TRefObject*) { ++calls; };
  uint32_t id = app->AddNewHandler(h.Method());
  // Registered before Terminate, so the drain that follows the loop has to keep running for the
  // worker.
  app->AddBusyObject(busy.Get());
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the loop has ended by now
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(app->PostEvent(id, nullptr));
    EXPECT_TRUE(app->SendEvent(id, nullptr));
    // Comes after the last send, because once no busy object is left the drain may finish and
    // refuse further events.
    app->RemoveBusyObject(busy.Get());
  });
  app->Terminate();
  auto start = std::chrono::steady_clock::now();
  app->Run();
  worker.join();
  // Five posted events and one sent, all handled after the loop had ended.
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(app->BusyCount(), 0);
  // Well below the default bound of 30 seconds, so the drain must have ended through the removal
  // and not by running out of time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  app->RemoveHandler(id, h.Method());
}

std::atomic<uint32_t> FakeClock = 0;
std::atomic<int> FakeClockReads = 0;
// Each reading is 10000 ms after the one before. The offset is 2^32 - 16384, so the readings lie
// at -16384, -6384, 3616 and 13616 around the wrap, which falls between the second and the third.
uint32_t ReadFakeClock() {
  ++FakeClockReads;
  return FakeClock.fetch_add(10000) + 0xFFFFC000u;  // starts just before the wrap
}

TEST_F(WinAppWindow, ABusyObjectThatStaysMakesTheDrainGiveUpAfterItsBound) {
  ShutdownDrain.Tick = &ReadFakeClock;
  ShutdownDrain.PauseMs = 5;
  FakeClock = 0;
  FakeClockReads = 0;
  std::atomic<int> disposed = 0;
  // The test keeps the reference from new, so the object outlives the failed drain and is released
  // only after it has been unregistered.
  auto* busy = new TProbeData(&disposed);
  int calls = 0;
  app->PostCall([&](TRefObject*, int32_t, TRefObject*) { ++calls; }, nullptr, 0);
  app->AddBusyObject(busy);
  // Giving up is reported as an assertion failure, yet the application counts as finalised and
  // TearDown does not drain again.
  EXPECT_THROW(app->Done(), EAssertionFailed);
  EXPECT_TRUE(app->Finalised());
  EXPECT_EQ(calls, 1);
  // The start, then one reading before each pass: 10000 and 20000 ms after
  // the start are within the bound, 30000 is not (two passes).
  EXPECT_EQ(FakeClockReads, 4);
  app->RemoveBusyObject(busy);
  busy->Release();
}

}  // namespace

}  // namespace in_winApplicationTest
