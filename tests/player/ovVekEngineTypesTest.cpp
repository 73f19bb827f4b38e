// The engine's host events: routing to the three host callbacks, stale
// positions dropped by sequence, command texts, the payload's life, and
// events posted from another thread reaching the GUI thread in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/winApplication.h"
#include "common/ProbeData.h"
#include "foundation/ovException.h"
#include "foundation/udThreads2.h"
#include "player/ovVekEngineTypes.h"

namespace in_ovVekEngineTypesTest {

namespace {

using testing_objects::TProbeData;

// Takes the place of the application's exception hook during a test; whatever text it is given is
// dropped.
void IgnoreShown(StringView) {}

// The smallest concrete engine: constructors come from the base and a step does nothing, so the
// events a test sees are the ones it posted itself.
class TTestEngine : public TCustomVekEngine {
 public:
  using TCustomVekEngine::TCustomVekEngine;
  void DoStep() override {}
};

// What reached the callbacks, as text lines.
struct TRecorder {
  // In order of arrival and without a lock: the tests read it on the thread that processes
  // messages, which is where the callbacks have to run.
  std::vector<std::string> Calls;
  // Sticky: it is and-ed on each call, so one callback on a wrong thread leaves it false for good.
  bool OnMain = true;
  // Sets just the chosen callbacks. The lambdas hold this recorder's address, so it must outlive
  // the engine's last event; the tests declare it before the engine for that.
  void Attach(TCustomVekEngine* e, bool first, bool position, bool event) {
    if (first)
      e->OnFirstFrame = [this](TCustomVekEngine*) {
        OnMain = OnMain && IsMainThread();
        Calls.push_back("first");
      };
    if (position)
      e->OnPosition = [this](TCustomVekEngine*, int32_t pos, int32_t dur, bool fin) {
        OnMain = OnMain && IsMainThread();
        Calls.push_back("pos " + std::to_string(pos) + " " + std::to_string(dur) + (fin ? " end" : ""));
      };
    if (event)
      e->OnEvent = [this](TCustomVekEngine*, TVekEventData* d) {
        OnMain = OnMain && IsMainThread();
        std::string s = "event " + std::to_string(d->EventNo);
        for (int32_t v : d->Ints) s += " " + std::to_string(v);
        // A string object adds its text in quotes, another object adds " obj", none adds nothing:
        // {6, 2} with a text becomes "event 12 6 2 'text'".
        if (auto* str = dynamic_cast<TStrValue*>(d->Obj.Get())) s += " '" + ToUTF8(str->Value) + "'";
        else if (d->Obj) s += " obj";
        Calls.push_back(s);
      };
  }
};

class EngineEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the application exists, since SDL reads the variable when its video
    // starts. The 1 replaces a value already set outside.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    previousShow_ = AppExceptionHook.exchange(&IgnoreShown);
    app = new TWinApplication();
    app->HandleNeeded();
  }
  void TearDown() override {
    // A test may have finalised the application itself. The pointer from new is then given up by
    // Release, not by delete.
    if (!app->Finalised()) app->Done();
    app->Release();
    // Put back last, so that an exception shown during Done still goes to the silent hook.
    AppExceptionHook = previousShow_;
  }
  TWinApplication* app = nullptr;
  TAppExceptionFunc previousShow_ = nullptr;
};

// Both suites share one fixture; the separate names let a gtest filter pick the thread tests
// alone.
class EngineEvents : public EngineEventsTest {};
class EngineEventsThreads : public EngineEventsTest {};

}  // namespace

// Each row has a new engine, whose sequence starts at 0. The integers of event 2 are sequence,
// position, duration and end flag: {4, 1500, 9000, 0} after four NextRequestSeq calls matches
// sequence 4 and gives "pos 1500 9000". A flag of 7 counts as set.
TEST_F(EngineEvents, EventsReachTheirCallbacks) {
  struct Case {
    const char* name;
    int32_t eventNo;
    std::vector<int32_t> ints;
    int32_t seeks;  // NextRequestSeq calls before the event is delivered
    bool first, position, event;  // which callbacks are set
    // Empty when nobody may be called. Events 1 and 2 do not fall back to OnEvent: without their
    // own callback they vanish even though OnEvent is set.
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"first frame", 1, {}, 0, true, true, true, {"first"}},
      {"first frame without its callback", 1, {}, 0, false, true, true, {}},
      {"current position", 2, {4, 1500, 9000, 0}, 4, true, true, true, {"pos 1500 9000"}},
      {"finished position", 2, {1, 9000, 9000, 7}, 1, true, true, true, {"pos 9000 9000 end"}},
      {"no seek yet: sequence 0 is current", 2, {0, 20, 9000, 0}, 0, true, true, true, {"pos 20 9000"}},
      {"stale position: 3 after the sequence became 4", 2, {3, 1500, 9000, 0}, 4, true, true, true, {}},
      {"position from a later sequence", 2, {5, 1500, 9000, 0}, 4, true, true, true, {}},
      {"position without its callback", 2, {0, 1500, 9000, 0}, 0, true, false, true, {}},
      {"short position payload", 2, {0, 1500}, 0, true, true, true, {}},
      {"command without the other callbacks", 12, {7, 3}, 0, false, false, true, {"event 12 7 3"}},
      {"layout", 17, {800, 600, 1}, 0, false, false, true, {"event 17 800 600 1"}},
      {"unknown number", 99, {}, 0, true, true, true, {"event 99"}},
      {"unknown number, no callback", 99, {}, 0, true, true, false, {}},
  };
  for (const Case& c : cases) {
    TRecorder rec;
    auto engine = MakeRef<TTestEngine>(app);
    rec.Attach(engine.Get(), c.first, c.position, c.event);
    for (int i = 0; i < c.seeks; ++i) engine->NextRequestSeq();
    ASSERT_TRUE(engine->PostHostEvent(c.eventNo, c.ints)) << c.name;
    EXPECT_TRUE(rec.Calls.empty()) << c.name << ": posting never calls at once";
    app->ProcessAllEvents();
    EXPECT_EQ(rec.Calls, c.want) << c.name;
  }
}

TEST_F(EngineEvents, CommandTextsTravelAsObjectsAndAnEmptyTextAsNone) {
  TRecorder rec;
  auto engine = MakeRef<TTestEngine>(app);
  rec.Attach(engine.Get(), true, true, true);
  bool owns[2] = {true, true};
  int n = 0;
  // Copied before OnEvent is replaced, so the wrapper can note the ownership flag and still pass
  // the event on to the recorder.
  auto record = engine->OnEvent;
  engine->OnEvent = [&](TCustomVekEngine* e, TVekEventData* d) {
    // The bound keeps a surplus event from writing past the array; it would still show up in the
    // recorded calls.
    if (n < 2) owns[n++] = d->OwnsObj;
    record(e, d);
  };
  engine->PostCommandEvent(5, 0, u"");
  engine->PostCommandEvent(6, 2, u"C:\\shows\\next.vek");
  app->ProcessAllEvents();
  EXPECT_EQ(rec.Calls, (std::vector<std::string>{"event 12 5 0", "event 12 6 2 'C:\\shows\\next.vek'"}));
  // An empty text travels without an object, so there is nothing for the payload to own.
  EXPECT_FALSE(owns[0]);
  EXPECT_TRUE(owns[1]);
}

// The first event has no integers and its object is kept, the second has one and is not. After
// delivery one probe is gone, the second; the first goes when the host lets go, which makes two.
TEST_F(EngineEvents, ThePayloadIsReleasedAfterTheHandlersUnlessTheHostKeepsIt) {
  std::atomic<int> disposed = 0;
  auto engine = MakeRef<TTestEngine>(app);
  TRef<TRefObject> kept;
  engine->OnEvent = [&](TCustomVekEngine*, TVekEventData* d) {
    if (d->Ints.empty()) kept = d->Obj;  // the host takes its own reference
  };
  engine->PostHostEvent(14, {}, MakeRef<TProbeData>(&disposed, 1), true);
  engine->PostHostEvent(14, {1}, MakeRef<TProbeData>(&disposed, 2), true);
  // Both probes are still held by their queued events.
  EXPECT_EQ(disposed.load(), 0);
  app->ProcessAllEvents();
  EXPECT_EQ(disposed.load(), 1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(static_cast<TProbeData*>(kept.Get())->Value, 1);
  kept.Reset();
  EXPECT_EQ(disposed.load(), 2);
}

TEST_F(EngineEvents, IdsAndSequences) {
  auto a = MakeRef<TTestEngine>(app);
  auto b = MakeRef<TTestEngine>(app);
  EXPECT_NE(a->HostEventID(), b->HostEventID());
  EXPECT_EQ(a->RequestSeq(), 0);
  // The new value is returned, not the old one, and each engine counts for itself: b stays at 0
  // while a reaches 2.
  EXPECT_EQ(a->NextRequestSeq(), 1);
  EXPECT_EQ(a->NextRequestSeq(), 2);
  EXPECT_EQ(a->RequestSeq(), 2);
  EXPECT_EQ(b->RequestSeq(), 0);
  // Another engine's id and a nil payload reach nobody.
  TRecorder rec;
  rec.Attach(a.Get(), true, true, true);
  // Dispatched directly, without the queue. Event 1 would record "first" if the id were a's, so an
  // empty list shows that the id is compared.
  a->DispatchHostEvent(app, b->HostEventID(), MakeRef<TVekEventData>(1, std::vector<int32_t>{}, nullptr, false).Get());
  a->DispatchHostEvent(app, a->HostEventID(), nullptr);
  EXPECT_TRUE(rec.Calls.empty());
}

TEST_F(EngineEvents, AReleasedEngineHearsNothingMore) {
  TRecorder rec;
  auto engine = MakeRef<TTestEngine>(app);
  rec.Attach(engine.Get(), true, true, true);
  // Read while the engine lives; it is needed after the release to call the handlers under the old
  // id.
  const uint32_t id = engine->HostEventID();
  engine->PostHostEvent(12, {1, 1});
  engine.Reset();
  app->ProcessAllEvents();  // the queued event finds no handler
  // Besides the queued event, a direct call under the old id must find no handler either.
  app->CallHandlers(app, id, MakeRef<TVekEventData>(1, std::vector<int32_t>{}, nullptr, false).Get());
  EXPECT_TRUE(rec.Calls.empty());
}

TEST_F(EngineEvents, AnEngineNeedsAHost) {
  EXPECT_THROW(MakeRef<TTestEngine>(nullptr), EAssertionFailed);
}

TEST_F(EngineEventsThreads, EventsPostedFromAnotherThreadArriveOnTheGuiThreadInOrder) {
  TRecorder rec;
  auto engine = MakeRef<TTestEngine>(app);
  rec.Attach(engine.Get(), true, true, true);
  constexpr int kEvents = 2000;
  std::atomic<int> refused = 0;
  std::thread poster([&] {
    for (int i = 0; i < kEvents; ++i) {
      // Three kinds take turns: 0 is a position, 1 a command with text "x", 2 a first frame, 4 a
      // command without text. No seek is made, so sequence 0 stays current and no position is
      // dropped as stale.
      bool ok = i % 3 == 0   ? engine->PostHostEvent(2, {0, i, kEvents, 0})
                : i % 3 == 1 ? engine->PostCommandEvent(i, 0, i % 2 ? u"x" : u"")
                             : engine->PostHostEvent(1, {});
      if (!ok) ++refused;
    }
  });
  // A lost event would leave the loop waiting for ever; the deadline turns that into a failed
  // count.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (rec.Calls.size() < kEvents && std::chrono::steady_clock::now() < deadline) {
    if (app->ProcessMessages() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Joined before the first ASSERT: returning from the test with a joinable std::thread would
  // terminate the program.
  poster.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_EQ(rec.Calls.size(), static_cast<size_t>(kEvents));
  EXPECT_TRUE(rec.OnMain);
  for (int i = 0; i < kEvents; ++i) {
    // Rebuilds the text from the index alone, so a swapped, missing or doubled event shows at its
    // place: entry 1 must be "event 12 1 0 'x'", entry 3 "pos 3 2000".
    const std::string want = i % 3 == 0   ? "pos " + std::to_string(i) + " " + std::to_string(kEvents)
                             : i % 3 == 1 ? "event 12 " + std::to_string(i) + " 0" + (i % 2 ? " 'x'" : "")
                                          : "first";
    ASSERT_EQ(rec.Calls[static_cast<size_t>(i)], want) << "event " << i;
  }
}

}  // namespace in_ovVekEngineTypesTest
