// Event handler lists: order of firing, removal, the lifetime of lists and
// handlers, and handlers that change the list while it fires.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ovEvents.h"
#include "foundation/ovException.h"

namespace in_ovEventsTest {

namespace {

using Log = std::vector<std::string>;

// Writes its name and the tag to the shared log, then runs an optional action. As the entry comes
// first, whatever a nested firing logs appears after the handler that caused it.
class TRecorder : public TEventHandler {
 public:
  TRecorder(std::string name, Log* log) : Name(std::move(name)), log_(log) {}
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override {
    LastSender = sender;
    LastData = data;
    log_->push_back(Name + ":" + std::to_string(tag));
    // The action may drop the test's last reference to this very recorder, so it depends on the
    // firing list holding the handler until the call returns.
    if (Action) Action();
  }
  void Dispose() override {
    if (Disposed) *Disposed = true;
    TEventHandler::Dispose();
  }

  std::string Name;
  std::function<void()> Action;
  TRefObject* LastSender = nullptr;
  TRefObject* LastData = nullptr;
  bool* Disposed = nullptr;

 private:
  Log* log_;
};

// Counts the Changed calls, which shows which operations report a change and how often, and can
// flag its own disposal through a pointer.
class TCountingEvents : public TEvents {
 public:
  using TEvents::TEvents;
  void Changed() override { ++ChangedCount; }
  void Dispose() override {
    if (Disposed) *Disposed = true;
    TEvents::Dispose();
  }
  int ChangedCount = 0;
  bool* Disposed = nullptr;
};

class EventsTest : public ::testing::Test {
 public:  // the table of ChangesWhileFiring reaches in through a reference
  TRef<TRecorder> Handler(const std::string& name) { return MakeRef<TRecorder>(name, &log); }
  // Handlers c, b, a registered for code 5 in that order: a fires first.
  void RegisterThree() {
    for (auto* h : {&c, &b, &a}) events->AddHandler(5, h->Get());
  }
  // Clears the log first, so the result holds this firing alone.
  Log Fire(int32_t code) {
    log.clear();
    events->Fire(code, nullptr);
    return log;
  }

  Log log;
  // Must be declared before events, whose initializer uses it; members are initialized in order of
  // declaration.
  TRef<TRefObject> sender = MakeRef<TRefObject>();
  TRef<TCountingEvents> events = MakeRef<TCountingEvents>(sender.Get(), 7);
  // These are the only lasting references: being registered does not keep a handler alive, so
  // resetting one of them disposes it.
  TRef<TRecorder> a = Handler("a"), b = Handler("b"), c = Handler("c"), d = Handler("d");
  int calls = 0;
};

TEST_F(EventsTest, FiresTheMostRecentRegistrationFirst) {
  RegisterThree();
  TRef<TRefObject> data = MakeRef<TRefObject>();
  EXPECT_TRUE(events->Fire(5, data.Get()));
  EXPECT_EQ(log, (Log{"a:5", "b:5", "c:5"}));
  EXPECT_EQ(a->LastSender, sender.Get());
  EXPECT_EQ(a->LastData, data.Get());
  // False means that no handler is registered for the code.
  EXPECT_FALSE(events->Fire(6, nullptr));
  EXPECT_EQ(events->ChangedCount, 3);
}

TEST_F(EventsTest, CodesSharingABucketStayApart) {
  // A single bucket puts all codes together, so only a comparison of the code itself can keep them
  // apart.
  TRef<TCountingEvents> one = MakeRef<TCountingEvents>(sender.Get(), 1);
  one->AddHandler(1, a.Get());
  // The handler receives the tag 20 in place of the code, which is why the log shows "b:20" for
  // code 2.
  one->AddTaggedHandler(2, 20, b.Get());
  one->AddHandler(1, c.Get());
  one->AddHandlers({2, 3, 1}, a.Get());
  one->Fire(1, nullptr);
  // a is registered twice for code 1 and fires twice, on both sides of c, newest first.
  EXPECT_EQ(log, (Log{"a:1", "c:1", "a:1"}));
  log.clear();
  one->Fire(2, nullptr);
  EXPECT_EQ(log, (Log{"a:2", "b:20"}));
  // Negative codes hash safely too.
  one->AddHandler(-3, b.Get());
  log.clear();
  EXPECT_TRUE(one->Fire(-3, nullptr));
  // In C++ -3 % 7 is -3, which would be an index before the first bucket. With one bucket the
  // remainder is 0, so the list with seven is asked too.
  EXPECT_FALSE(events->Fire(-3, nullptr));
  EXPECT_EQ(log, Log{"b:-3"});
}

TEST_F(EventsTest, RemoveHandlerTakesTheMostRecentRegistration) {
  events->AddTaggedHandler(5, 1, a.Get());
  events->AddHandler(5, b.Get());
  events->AddTaggedHandler(5, 2, a.Get());
  const int changed = events->ChangedCount;
  EXPECT_TRUE(events->RemoveHandler(5, a.Get()));
  EXPECT_EQ(events->ChangedCount, changed + 1);
  // The registration with tag 2 is gone; the older one with tag 1 remains and fires after b.
  EXPECT_EQ(Fire(5), (Log{"b:5", "a:1"}));
  EXPECT_FALSE(events->RemoveHandler(6, a.Get()));
  EXPECT_FALSE(events->RemoveHandler(5, c.Get()));
  // Neither failed removal reported a change.
  EXPECT_EQ(events->ChangedCount, changed + 1);
}

TEST_F(EventsTest, RemoveHandlerObjectLeavesOtherListsAlone) {
  TRef<TCountingEvents> other = MakeRef<TCountingEvents>(sender.Get(), 3);
  events->AddHandlers({1, 2, 3}, a.Get());
  other->AddHandler(1, a.Get());
  events->AddHandler(2, b.Get());
  const int changed = events->ChangedCount;
  EXPECT_TRUE(events->RemoveHandlerObject(a.Get()));
  // Three registrations are removed but one change is reported for the whole call.
  EXPECT_EQ(events->ChangedCount, changed + 1);
  EXPECT_EQ(events->HandlerCount(), 1);
  EXPECT_FALSE(events->Fire(1, nullptr));
  EXPECT_EQ(Fire(2), Log{"b:2"});
  log.clear();
  EXPECT_TRUE(other->Fire(1, nullptr));
  EXPECT_EQ(log, Log{"a:1"});
  EXPECT_FALSE(events->RemoveHandlerObject(a.Get()));
  EXPECT_EQ(events->ChangedCount, changed + 1);
}

TEST_F(EventsTest, ADisposedHandlerLeavesEveryList) {
  TRef<TCountingEvents> other = MakeRef<TCountingEvents>(sender.Get(), 3);
  events->AddHandlers({1, 2}, a.Get());
  other->AddHandler(1, a.Get());
  events->AddHandler(1, b.Get());
  const int changedHere = events->ChangedCount, changedThere = other->ChangedCount;
  a.Reset();
  // Here the change is reported per registration: two in this list and one in the other, unlike
  // the single report of RemoveHandlerObject.
  EXPECT_EQ(events->ChangedCount, changedHere + 2);
  EXPECT_EQ(other->ChangedCount, changedThere + 1);
  EXPECT_EQ(Fire(1), Log{"b:1"});
  EXPECT_FALSE(events->Fire(2, nullptr));
  EXPECT_FALSE(other->Fire(1, nullptr));
  EXPECT_EQ(other->HandlerCount(), 0);
}

TEST_F(EventsTest, ADisposedListLeavesItsHandlersConsistent) {
  TRef<TCountingEvents> other = MakeRef<TCountingEvents>(sender.Get(), 3);
  // The registrations of a are interleaved: one in other, two in events, one more in other. Those
  // of the list disposed below thus lie between two that must survive.
  other->AddHandler(1, a.Get());
  events->AddHandlers({1, 2}, a.Get());
  other->AddHandler(2, a.Get());
  events.Reset();
  log.clear();
  EXPECT_TRUE(other->Fire(2, nullptr));
  EXPECT_TRUE(other->Fire(1, nullptr));
  EXPECT_EQ(log, (Log{"a:2", "a:1"}));
  // Disposing the handler must not reach the freed list (the sanitizer
  // would see it).
  a.Reset();
  EXPECT_EQ(other->HandlerCount(), 0);
}

TEST_F(EventsTest, LinksAreReusedAndTheArrayNeverShrinks) {
  EXPECT_EQ(events->LinkCapacity(), 0);
  for (int32_t code = 0; code < 4; ++code) events->AddHandler(code, a.Get());
  EXPECT_EQ(events->LinkCapacity(), 4);
  events->AddHandler(4, a.Get());
  // The fifth registration doubles the capacity from 4 to 8.
  EXPECT_EQ(events->LinkCapacity(), 8);
  events->RemoveHandlerObject(a.Get());
  EXPECT_EQ(events->LinkCapacity(), 8);
  // Eight new registrations fit in the links freed above; if freed links were not reused, the
  // array would have to grow.
  for (int32_t code = 0; code < 8; ++code) events->AddHandler(code, b.Get());
  EXPECT_EQ(events->LinkCapacity(), 8);
  EXPECT_EQ(events->HandlerCount(), 8);
  for (int32_t code = 0; code < 8; ++code) EXPECT_EQ(Fire(code), Log{"b:" + std::to_string(code)});
}

TEST_F(EventsTest, ANewRegistrationIsSeenByTheNextFire) {
  events->AddHandler(5, a.Get());
  EXPECT_EQ(Fire(5), Log{"a:5"});
  events->AddHandler(5, b.Get());
  // Firing between the changes would expose a list that went on using handlers remembered from an
  // earlier firing.
  EXPECT_EQ(Fire(5), (Log{"b:5", "a:5"}));
  events->RemoveHandler(5, b.Get());
  EXPECT_EQ(Fire(5), Log{"a:5"});
}

// What a handler does to the list while code 5 fires (a, then b, then c).
TEST_F(EventsTest, ChangesWhileFiring) {
  // Setup installs the action on the fixture. During is the log of the firing in which the change
  // happens, After that of the next one.
  struct Case {
    const char* Name;
    std::function<void(EventsTest&)> Setup;
    Log During;
    Log After;
  } cases[] = {
      {"the next handler is removed",
       [](EventsTest& t) { t.a->Action = [&t] { t.events->RemoveHandler(5, t.b.Get()); }; },
       {"a:5", "c:5"}, {"a:5", "c:5"}},
      {"the running handler removes itself",
       [](EventsTest& t) { t.a->Action = [&t] { t.events->RemoveHandler(5, t.a.Get()); }; },
       {"a:5", "b:5", "c:5"}, {"b:5", "c:5"}},
      {"a handler added while firing waits for the next firing",
       [](EventsTest& t) {
         t.a->Action = [&t] {
           if (t.calls++ == 0) t.events->AddHandler(5, t.d.Get());
         };
       },
       {"a:5", "b:5", "c:5"}, {"d:5", "a:5", "b:5", "c:5"}},
      {"the next handler is disposed",
       [](EventsTest& t) { t.a->Action = [&t] { t.b.Reset(); }; },
       {"a:5", "c:5"}, {"a:5", "c:5"}},
      {"a handler disposes itself",
       [](EventsTest& t) { t.a->Action = [&t] { t.a.Reset(); }; },
       {"a:5", "b:5", "c:5"}, {"b:5", "c:5"}},
      {"the later handlers are removed by the middle one",
       [](EventsTest& t) { t.b->Action = [&t] { t.events->RemoveHandlerObject(t.c.Get()); }; },
       {"a:5", "b:5"}, {"a:5", "b:5"}},
      {"a nested firing of another code removes the next handler",
       [](EventsTest& t) {
         // d listens to code 7 only. The trace is a:5, then d:7 from the nested firing, which
         // removes b, so the outer one goes on with c:5.
         t.events->AddHandler(7, t.d.Get());
         t.d->Action = [&t] { t.events->RemoveHandler(5, t.b.Get()); };
         t.a->Action = [&t] { t.events->Fire(7, nullptr); };
       },
       {"a:5", "d:7", "c:5"}, {"a:5", "c:5"}},
      {"a nested firing of the same code",
       [](EventsTest& t) {
         t.a->Action = [&t] {
           // The counter stops endless recursion: the inner firing calls a again, which now does
           // nothing. It logs a, b, c in full before the outer one resumes with b and c, giving a,
           // a, b, c, b, c.
           if (t.calls++ == 0) t.events->Fire(5, nullptr);
         };
       },
       {"a:5", "a:5", "b:5", "c:5", "b:5", "c:5"}, {"a:5", "b:5", "c:5"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    log.clear();
    calls = 0;
    // Each case gets a new list and new handlers, so no registration or action is carried over
    // from the case before.
    events = MakeRef<TCountingEvents>(sender.Get(), 7);
    a = Handler("a");
    b = Handler("b");
    c = Handler("c");
    d = Handler("d");
    RegisterThree();
    k.Setup(*this);
    EXPECT_TRUE(events->Fire(5, nullptr));
    EXPECT_EQ(log, k.During);
    // One case has disposed a by now, hence the test. Clearing the action keeps After a plain view
    // of what the list holds.
    if (a) a->Action = nullptr;
    EXPECT_EQ(Fire(5), k.After);
  }
}

TEST_F(EventsTest, AHandlerMayReleaseTheLastHolderOfTheList) {
  bool listGone = false;
  events->Disposed = &listGone;
  RegisterThree();
  // The handler empties the fixture's reference in the middle of the call, so the firing is
  // started through a plain pointer and the list has to hold itself until Fire returns.
  TCountingEvents* raw = events.Get();
  a->Action = [this] { events.Reset(); };
  EXPECT_TRUE(raw->Fire(5, nullptr));
  EXPECT_TRUE(listGone);
  // b and c still fire after a has let go of the list; disposal waits for the end of the firing.
  EXPECT_EQ(log, (Log{"a:5", "b:5", "c:5"}));
}

TEST_F(EventsTest, AnExceptionLeavesTheListUsable) {
  RegisterThree();
  b->Action = [] { throw std::runtime_error("handler failed"); };
  EXPECT_THROW(events->Fire(5, nullptr), std::runtime_error);
  // The exception ends the firing at b, so c is not called.
  EXPECT_EQ(log, (Log{"a:5", "b:5"}));
  // A count of 1 leaves just the fixture's own reference: those taken for the firing were given
  // back although it ended by an exception.
  EXPECT_EQ(events->RefCount(), 1);
  EXPECT_EQ(a->RefCount(), 1);
  b->Action = nullptr;
  EXPECT_TRUE(events->RemoveHandler(5, c.Get()));
  EXPECT_EQ(Fire(5), (Log{"a:5", "b:5"}));
}

TEST_F(EventsTest, AssertionsNameTheModule) {
  try {
    events->AddHandler(1, nullptr);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Module(), "ovEvents");
  }
  TRef<TEvents> noSender = MakeRef<TEvents>(nullptr, 3);
  // A list can be made without a sender, but firing it asserts, even with no handler registered
  // for the code.
  EXPECT_THROW(noSender->Fire(1, nullptr), EAssertionFailed);
  // The rejected null handler left no registration behind.
  EXPECT_EQ(events->HandlerCount(), 0);
}

}  // namespace

}  // namespace in_ovEventsTest
