/*
 * Checks the table of event handlers, the queue of posted and sent events built on it, and the
 * chain of notifiers around each dispatch. The test list records each wake-up number, and the
 * owner thread, the one that made the list, feeds the numbers to ProcessEvent or drains the queue
 * with ProcessAllEvents. Handlers and most counters are touched on that thread alone, so they need
 * no lock. A send from another thread blocks until the owner has dispatched its event, so the
 * owner has to pump before it joins the sender.
 */
#include "app/ovEventList.h"

#include <gtest/gtest.h>

#include "common/ProbeData.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace in_ovEventListTest {

namespace {

// A handler whose identity is its own address.
struct THandler {
  std::function<void(TRefObject* sender, uint32_t id, TRefObject* data)> Fn;
  // Pairs a captureless lambda, which converts to a plain function pointer, with this object's
  // address. Two calls on one handler give equal pairs, which is how RemoveHandler finds what
  // AddHandler stored. The handler must therefore stay at its address while it is registered.
  TEventMethod Method() {
    return {[](void* o, TRefObject* s, uint32_t id, TRefObject* d) { static_cast<THandler*>(o)->Fn(s, id, d); },
            this};
  }
};

using testing_objects::TProbeData;

// Data of this kind is dispatched to the handlers without the notifiers being called; the log in
// NotifiersHearBeforeAndAfterOldestFirst shows it.
class TSilentProbe : public TSilentData {};

// A list whose owner is the thread that made it; wake-ups are recorded for
// the owner to process (or refused, or answered by OnWakeUp).
class TTestList : public TPostEventListEx {
 public:
  TTestList() : TPostEventListEx(16, 1) {}

  bool WakeUp(int32_t sequence) override {
    // The hook is called before the mutex is taken, so it may block for long without holding up
    // the owner's access to the recorded wake-ups.
    if (OnWakeUp) return OnWakeUp(sequence);
    std::lock_guard guard(m_);
    if (Refuse) return false;
    wakeUps_.push_back(sequence);
    cv_.notify_all();
    return true;
  }
  // Decides how SendEvent works: on the owner thread the handlers are called directly, on another
  // thread the event is queued and waited for.
  bool InOwnerThread() override { return std::this_thread::get_id() == Owner; }

  // Owner: the next recorded wake-up, waiting up to 10 s.
  std::optional<int32_t> NextWakeUp() {
    std::unique_lock lock(m_);
    // False only when the time is up and the queue is still empty; the caller then gets an empty
    // optional.
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !wakeUps_.empty(); })) return std::nullopt;
    int32_t s = wakeUps_.front();
    wakeUps_.pop_front();
    return s;
  }
  // Owner: processes n wake-ups in the order they came.
  void Pump(int n) {
    for (int i = 0; i < n; ++i) {
      auto s = NextWakeUp();
      ASSERT_TRUE(s.has_value()) << "no wake-up after " << i;
      EXPECT_TRUE(ProcessEvent(*s));
    }
  }
  // Returns a copy and leaves the queue as it is, so the same wake-ups can still be pumped
  // afterwards.
  std::vector<int32_t> WakeUps() {
    std::lock_guard guard(m_);
    return {wakeUps_.begin(), wakeUps_.end()};
  }

  // Taken when the list is constructed, so the list has to be made on the thread that will pump
  // it.
  std::thread::id Owner = std::this_thread::get_id();
  bool Refuse = false;  // set before other threads post
  std::function<bool(int32_t)> OnWakeUp;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<int32_t> wakeUps_;
};

// ---- Handler table

TEST(EventList, HandlersRunOldestFirstAndARemovedOneIsSkipped) {
  // The arguments are the number of buckets and the first id that AllocEventID gives out.
  auto list = MakeRef<TEventList>(8, 1);
  std::vector<int> calls;
  THandler a, b, c;
  a.Fn = [&](TRefObject*, uint32_t, TRefObject*) {
    calls.push_back(1);
    // Removes b while the call that would reach it is already under way. b must be skipped and c
    // still reached, which gives 1, 3.
    list->RemoveHandler(7, b.Method());
  };
  b.Fn = [&](TRefObject*, uint32_t, TRefObject*) { calls.push_back(2); };
  c.Fn = [&](TRefObject*, uint32_t, TRefObject*) { calls.push_back(3); };
  list->AddHandler(7, a.Method());
  list->AddHandler(7, b.Method());
  list->AddHandler(7, c.Method());
  list->CallHandlers(nullptr, 7, nullptr);
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));

  // A handler added during a call is not called by it.
  calls.clear();
  THandler late;
  late.Fn = [&](TRefObject*, uint32_t, TRefObject*) { calls.push_back(9); };
  c.Fn = [&](TRefObject*, uint32_t, TRefObject*) {
    calls.push_back(3);
    list->AddHandler(7, late.Method());
  };
  list->CallHandlers(nullptr, 7, nullptr);
  // b is still gone from the first part, and late, added by c during this very call, has to wait.
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
  calls.clear();
  list->RemoveHandler(7, a.Method());
  list->CallHandlers(nullptr, 7, nullptr);
  // c adds late a second time during this call, yet 9 appears once, from the registration made in
  // the call before.
  EXPECT_EQ(calls, (std::vector<int>{3, 9}));
}

TEST(EventList, SenderIdAndDataReachTheHandler) {
  auto list = MakeRef<TEventList>(8, 1);
  auto data = MakeRef<TSilentProbe>();
  THandler h;
  TRefObject* seenSender = nullptr;
  uint32_t seenID = 0;
  TRefObject* seenData = nullptr;
  h.Fn = [&](TRefObject* s, uint32_t id, TRefObject* d) {
    seenSender = s;
    seenID = id;
    seenData = d;
  };
  list->AddHandler(3, h.Method());
  list->CallHandlers(list.Get(), 3, data.Get());
  EXPECT_EQ(seenSender, list.Get());
  EXPECT_EQ(seenID, 3u);
  EXPECT_EQ(seenData, data.Get());
}

TEST(EventList, IdsSharingABucketKeepSeparateHandlers) {
  auto list = MakeRef<TEventList>(4, 1);  // 1 and 5 share bucket 1
  int one = 0, five = 0;
  THandler h1, h5;
  h1.Fn = [&](TRefObject*, uint32_t, TRefObject*) { ++one; };
  h5.Fn = [&](TRefObject*, uint32_t, TRefObject*) { ++five; };
  list->AddHandler(1, h1.Method());
  list->AddHandler(5, h5.Method());
  list->CallHandlers(nullptr, 5, nullptr);
  // Sharing a bucket is not enough: the id itself has to match for a handler to be called.
  EXPECT_EQ(one, 0);
  EXPECT_EQ(five, 1);
  // Removing a pair that does not exist (handler of 1 on id 5) is ignored.
  list->RemoveHandler(5, h1.Method());
  list->CallHandlers(nullptr, 1, nullptr);
  // Had the removal above matched on the handler alone, h1 would be gone and this would still be
  // 0.
  EXPECT_EQ(one, 1);
}

TEST(EventList, BucketCountIsClampedAndTheArrayGrowsOnlyAsWritten) {
  // Bucket counts outside 1 to 4096 are moved to the nearer limit.
  EXPECT_EQ(MakeRef<TEventList>(0, 1)->BucketCount(), 1);
  EXPECT_EQ(MakeRef<TEventList>(100000, 1)->BucketCount(), 4096);
  auto list = MakeRef<TEventList>(1024, 1);
  // No array exists until the first handler is added, whatever the bucket count.
  EXPECT_EQ(list->BucketArrayLength(), 0);
  THandler h;
  h.Fn = [](TRefObject*, uint32_t, TRefObject*) {};
  list->AddHandler(10, h.Method());
  // Id 10 falls in bucket 10 of 1024, and reaching index 10 takes 11 elements.
  EXPECT_EQ(list->BucketArrayLength(), 11);
  // 1034 % 1024 = 10, so the array has no need to grow.
  list->AddHandler(1034, h.Method());  // the same bucket as 10
  list->AddHandler(3, h.Method());
  EXPECT_EQ(list->BucketArrayLength(), 11);
  list->RemoveHandler(10, h.Method());  // not the only item of its bucket
  EXPECT_EQ(list->BucketArrayLength(), 11);
  list->RemoveHandler(1034, h.Method());  // the only item of the last element
  // Emptying the last bucket takes off one element only. Buckets 4 to 9 are empty as well, but the
  // length goes to 10 and not down to the 4 that bucket 3 would need.
  EXPECT_EQ(list->BucketArrayLength(), 10);
  list->Clear();
  EXPECT_EQ(list->BucketArrayLength(), 0);
}

TEST(EventList, FreedIdsComeBackLastInFirstOut) {
  auto list = MakeRef<TEventList>(16, 1);
  EXPECT_EQ(list->AllocEventID(), 1u);  // id 0 is never handed out
  EXPECT_EQ(list->AllocEventID(), 2u);
  // Ids can be given back without having been allocated: the counter stands at 3 here. Freed ids
  // are used up first, 7 then 5, and only then does the counter go on with 3.
  list->FreeEventID(5);
  list->FreeEventID(7);
  EXPECT_EQ(list->AllocEventID(), 7u);
  EXPECT_EQ(list->AllocEventID(), 5u);
  EXPECT_EQ(list->AllocEventID(), 3u);
  THandler h;
  h.Fn = [](TRefObject*, uint32_t, TRefObject*) {};
  // Allocates an id and registers the handler under it in one step, so it continues the same
  // counter.
  EXPECT_EQ(list->AddNewHandler(h.Method()), 4u);
  EXPECT_EQ(MakeRef<TEventList>(16, 1000)->AllocEventID(), 1000u);
}

TEST(EventList, AHandlerExceptionEndsTheCallAndReleasesThePins) {
  auto list = MakeRef<TEventList>(8, 1);
  int after = 0;
  THandler bad, good;
  bad.Fn = [](TRefObject*, uint32_t, TRefObject*) { throw std::runtime_error("boom"); };
  good.Fn = [&](TRefObject*, uint32_t, TRefObject*) { ++after; };
  list->AddHandler(2, bad.Method());
  list->AddHandler(2, good.Method());
  // Taken after the handlers are registered, so a difference after the throw can only come from
  // objects the call itself left behind.
  int64_t live = LiveObjectCount();
  EXPECT_THROW(list->CallHandlers(nullptr, 2, nullptr), std::runtime_error);
  // The exception ends the whole call, so handlers after the throwing one are not reached.
  EXPECT_EQ(after, 0);
  EXPECT_EQ(LiveObjectCount(), live);
  // The list stays usable: its lock was left.
  list->RemoveHandler(2, bad.Method());
  list->CallHandlers(nullptr, 2, nullptr);
  EXPECT_EQ(after, 1);
}

// ---- Queue on the owner thread

TEST(PostEventList, SequenceNumbersWrapToZeroAfterTheLargest) {
  auto list = MakeRef<TTestList>();
  std::atomic<int> disposed = 0;
  // Starts one below the largest number, so three posts cover the last two values and the wrap.
  // Going on by plain addition would overflow a signed 32-bit integer.
  list->SetNextSequence(TPostEventListEx::kMaxSequence - 1);
  for (int i = 0; i < 3; ++i) list->PostEvent(9, nullptr);
  EXPECT_EQ(list->WakeUps(), (std::vector<int32_t>{2147483646, 2147483647, 0}));
  EXPECT_EQ(list->NextSequence(), 1);
  // Nothing is registered for id 9; such events still count as processed and leave the queue.
  list->Pump(3);
  EXPECT_EQ(list->QueuedCount(), 0);
  EXPECT_EQ(disposed, 0);
}

TEST(PostEventList, EachWakeUpDispatchesItsOwnItemAndReleasesTheData) {
  auto list = MakeRef<TTestList>();
  std::atomic<int> disposed = 0;
  std::vector<int> seen;
  THandler h;
  h.Fn = [&](TRefObject* sender, uint32_t, TRefObject* d) {
    EXPECT_EQ(sender, list.Get());
    seen.push_back(static_cast<TProbeData*>(d)->Value);
  };
  list->AddHandler(4, h.Method());
  EXPECT_TRUE(list->PostEvent(4, MakeRef<TProbeData>(&disposed, 1)));
  EXPECT_TRUE(list->PostEvent(4, MakeRef<TProbeData>(&disposed, 2)));
  EXPECT_TRUE(list->PostEvent(4, MakeRef<TProbeData>(&disposed, 3)));
  auto wakeUps = list->WakeUps();
  ASSERT_EQ(wakeUps.size(), 3u);
  // The sequence number selects the item, not its place in the queue: the third event runs while
  // the first two stay queued.
  EXPECT_TRUE(list->ProcessEvent(wakeUps[2]));
  EXPECT_EQ(seen, (std::vector<int>{3}));
  EXPECT_EQ(disposed, 1);
  EXPECT_FALSE(list->ProcessEvent(wakeUps[2]));  // gone
  // Drains what is left in posting order without needing the recorded wake-ups, hence 1, 2 after
  // the 3.
  list->ProcessAllEvents();
  EXPECT_EQ(seen, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(disposed, 3);
}

TEST(PostEventList, ARefusedPostDiscardsTheDataAtOnce) {
  auto list = MakeRef<TTestList>();
  list->Refuse = true;
  std::atomic<int> disposed = 0;
  int calls = 0;
  THandler h;
  h.Fn = [&](TRefObject*, uint32_t, TRefObject*) { ++calls; };
  list->AddHandler(4, h.Method());
  // WakeUp refuses, so the event comes back out of the queue and its data is released before
  // PostEvent returns false.
  EXPECT_FALSE(list->PostEvent(4, MakeRef<TProbeData>(&disposed)));
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(list->QueuedCount(), 0);
  list->ProcessAllEvents();
  EXPECT_EQ(calls, 0);
}

TEST(PostEventList, SendOnTheOwnerThreadCallsAtOnceWithoutNotifiers) {
  auto list = MakeRef<TTestList>();
  std::atomic<int> disposed = 0;
  auto data = MakeRef<TProbeData>(&disposed);
  int calls = 0, notes = 0;
  THandler h;
  h.Fn = [&](TRefObject*, uint32_t, TRefObject* d) {
    EXPECT_EQ(d, data.Get());
    ++calls;
  };
  list->AddHandler(4, h.Method());
  auto notifier = MakeRef<TEventNotifier>();
  notifier->Callback = [&](int32_t, uint32_t, TRefObject*) { ++notes; };
  notifier->Owner = list.Get();
  AttachNotifyItem(notifier.Get(), list->NotifyChain());
  // The calling thread is the owner, so the handler runs inside this call. Nothing is queued, no
  // wake-up is asked for and the notifiers are passed over.
  EXPECT_TRUE(list->SendEvent(4, data.Get()));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(notes, 0);
  EXPECT_TRUE(list->WakeUps().empty());
  EXPECT_EQ(disposed, 0);  // the data stays the sender's
}

TEST(PostEventList, NotifiersHearBeforeAndAfterOldestFirst) {
  auto list = MakeRef<TTestList>();
  std::vector<std::string> log;
  THandler h;
  TRef<TEventNotifier> late;
  h.Fn = [&](TRefObject*, uint32_t id, TRefObject*) {
    log.push_back("handler " + std::to_string(id));
    // The depth is 1 while a handler runs and back to 0 once the dispatch ends. The dispatched id
    // can be read during the same span.
    EXPECT_EQ(list->DispatchDepth(), 1);
    EXPECT_EQ(list->DispatchedEventID(), id);
    // Later runs of the handler find late already set, so it is attached just once, during the
    // first event.
    if (!late) {
      // Attached during the dispatch: no "after" call for this event.
      late = MakeRef<TEventNotifier>();
      late->Owner = list.Get();
      late->Callback = [&](int32_t kind, uint32_t eid, TRefObject*) {
        log.push_back("late " + std::to_string(kind) + " " + std::to_string(eid));
      };
      AttachNotifyItem(late.Get(), list->NotifyChain());
    }
  };
  list->AddHandler(4, h.Method());
  list->AddHandler(5, h.Method());
  TRef<TEventNotifier> n[2];
  for (int i = 0; i < 2; ++i) {
    n[i] = MakeRef<TEventNotifier>();
    // The owner is set by hand beside the attaching; the list clears it again when it is disposed.
    n[i]->Owner = list.Get();
    // i is captured by value because the callback outlives the loop.
    n[i]->Callback = [&log, i](int32_t kind, uint32_t id, TRefObject* d) {
      log.push_back("n" + std::to_string(i) + " " + std::to_string(kind) + " " + std::to_string(id) +
                    (d ? " data" : ""));
    };
    AttachNotifyItem(n[i].Get(), list->NotifyChain());
  }
  EXPECT_GT(n[1]->ID, n[0]->ID);
  std::atomic<int> disposed = 0;
  list->PostEvent(4, MakeRef<TProbeData>(&disposed));
  list->PostEvent(5, MakeRef<TSilentProbe>());
  list->PostEvent(5, nullptr);
  list->Pump(3);
  // Kind 0 is the call before the handler and kind 1 the one after it, which no longer carries the
  // data: "n0 0 4 data" but "n0 1 4". late misses the first event's closing call and the silent
  // second event, then takes part in the third from the start.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "n0 0 4 data", "n1 0 4 data", "handler 4", "n0 1 4", "n1 1 4",  //
                     "handler 5",                                                     // silent
                     "n0 0 5", "n1 0 5", "late 0 5", "handler 5", "n0 1 5", "n1 1 5", "late 1 5"}));
  EXPECT_EQ(list->DispatchDepth(), 0);

  // Disposing a notifier detaches it.
  n[0].Reset();
  std::vector<TNotifyItem*> chain;
  for (TNotifyItem* item = list->NotifyChain(); item; item = item->Next) chain.push_back(item);
  // The chain itself runs from newest to oldest, the reverse of the order in which the notifiers
  // are called.
  EXPECT_EQ(chain, (std::vector<TNotifyItem*>{late.Get(), n[1].Get()}));
  // The list's disposal clears the owner of the notifiers left.
  list.Reset();
  // n[1] is still held here and outlives the list. With the pointers cleared, its own disposal has
  // no freed list to reach for.
  EXPECT_EQ(n[1]->Owner, nullptr);
  EXPECT_EQ(n[1]->Next, nullptr);
}

TEST(PostEventList, AttachAndDetachKeepTheChain) {
  TNotifyItem* head = nullptr;
  auto a = MakeRef<TCallbackNotifyItem>();
  auto b = MakeRef<TCallbackNotifyItem>();
  auto c = MakeRef<TCallbackNotifyItem>();
  // Each item is put in front of the head, so after three calls the chain is c, b, a.
  AttachNotifyItem(a.Get(), head);
  AttachNotifyItem(b.Get(), head);
  AttachNotifyItem(c.Get(), head);
  EXPECT_EQ(head, c.Get());
  EXPECT_EQ(b->ID, a->ID + 1);
  // Takes out a middle item: c must now point to a, and b must keep no link into the chain.
  EXPECT_TRUE(DetachNotifyItem(b.Get(), head));
  EXPECT_EQ(b->Next, nullptr);
  EXPECT_EQ(c->Next, a.Get());
  // An item that is not in the chain is reported with false and changes nothing.
  EXPECT_FALSE(DetachNotifyItem(b.Get(), head));
  // Removing the first item moves the head, which is why the head is passed by reference.
  EXPECT_TRUE(DetachNotifyItem(c.Get(), head));
  EXPECT_TRUE(DetachNotifyItem(a.Get(), head));
  EXPECT_EQ(head, nullptr);
  EXPECT_THROW(AttachNotifyItem(nullptr, head), EAssertionFailed);
}

TEST(PostEventList, APostedHandlersExceptionLeavesAfterTheNotificationsAndFreesTheItem) {
  auto list = MakeRef<TTestList>();
  std::atomic<int> disposed = 0;
  std::vector<int> kinds;
  auto notifier = MakeRef<TEventNotifier>();
  notifier->Owner = list.Get();
  notifier->Callback = [&](int32_t kind, uint32_t, TRefObject*) { kinds.push_back(kind); };
  AttachNotifyItem(notifier.Get(), list->NotifyChain());
  THandler h;
  h.Fn = [](TRefObject*, uint32_t, TRefObject*) { throw std::runtime_error("handler failed"); };
  list->AddHandler(4, h.Method());
  list->PostEvent(4, MakeRef<TProbeData>(&disposed));
  auto s = list->NextWakeUp();
  ASSERT_TRUE(s);
  // With a posted event no sender is waiting, so the exception leaves through ProcessEvent on the
  // owner thread.
  EXPECT_THROW(list->ProcessEvent(*s), std::runtime_error);
  // The closing notification is still sent when the handler throws, so notifiers see matching
  // pairs.
  EXPECT_EQ(kinds, (std::vector<int>{0, 1}));
  EXPECT_EQ(list->DispatchDepth(), 0);
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(list->QueuedCount(), 0);
}

// ---- Cross-thread posting and sending

TEST(PostEventListThreads, PostsFromFourThreadsArriveInEachThreadsOrder) {
  auto list = MakeRef<TTestList>();
  constexpr int kThreads = 4, kEach = 2000;
  // Starting at -1 makes 0 the first value expected from each thread.
  std::vector<int> last(kThreads, -1);
  int total = 0;
  bool inOrder = true;
  THandler h;
  h.Fn = [&](TRefObject*, uint32_t, TRefObject* d) {
    EXPECT_EQ(std::this_thread::get_id(), list->Owner);
    auto* p = static_cast<TProbeData*>(d);
    // Undoes t * kEach + i from the posting side: 6005 / 2000 = 3 and 6005 % 2000 = 5, the sixth
    // post of thread 3. Order is checked within each thread only, as posts of different threads
    // may mix freely.
    int t = p->Value / kEach, i = p->Value % kEach;
    if (i != last[t] + 1) inOrder = false;
    last[t] = i;
    ++total;
  };
  list->AddHandler(4, h.Method());
  std::atomic<int> disposed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) list->PostEvent(4, MakeRef<TProbeData>(&disposed, t * kEach + i));
    });
  // Pumps while the threads are still posting; each of the 8000 posts brings one wake-up.
  list->Pump(kThreads * kEach);
  for (auto& th : threads) th.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(total, kThreads * kEach);
  EXPECT_EQ(disposed, kThreads * kEach);
}

TEST(PostEventListThreads, SendReturnsAfterTheHandlerRanOnTheOwner) {
  auto list = MakeRef<TTestList>();
  std::atomic<int> disposed = 0;
  auto data = MakeRef<TProbeData>(&disposed, 42);
  std::atomic<bool> ran = false;
  THandler h;
  h.Fn = [&](TRefObject*, uint32_t, TRefObject* d) {
    EXPECT_EQ(std::this_thread::get_id(), list->Owner);
    EXPECT_EQ(d, data.Get());
    // The delay gives a send that returned too early time to be caught with ran still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ran = true;
  };
  list->AddHandler(4, h.Method());
  bool sent = false, ranWhenReturned = false;
  std::thread sender([&] {
    sent = list->SendEvent(4, data.Get());
    ranWhenReturned = ran;
  });
  // Must come before the join: the sender is blocked until the owner has processed its event.
  list->Pump(1);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(ranWhenReturned);
  // A sent event only borrows its data, so the list must not have released it.
  EXPECT_EQ(disposed, 0);
}

TEST(PostEventListThreads, AHandlersExceptionGoesBackToTheSender) {
  auto list = MakeRef<TTestList>();
  int calls = 0;
  THandler h;
  h.Fn = [&](TRefObject*, uint32_t, TRefObject*) {
    // Only the first event fails; the second checks that the list still works after it.
    if (++calls == 1) throw std::runtime_error("handler failed");
  };
  list->AddHandler(4, h.Method());
  std::string caught;
  bool second = false;
  std::thread sender([&] {
    try {
      list->SendEvent(4, nullptr);
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    // The send lock was left: another send goes through.
    second = list->SendEvent(4, nullptr);
  });
  // The second wake-up comes only after the sender has caught the first exception and sent again,
  // so Pump waits for it in between.
  list->Pump(2);  // the owner sees no exception
  sender.join();
  EXPECT_EQ(caught, "handler failed");
  EXPECT_TRUE(second);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(list->QueuedCount(), 0);
}

TEST(PostEventListThreads, AFailedWakeUpTakesTheSentEventBackOut) {
  auto list = MakeRef<TTestList>();
  list->Refuse = true;
  std::atomic<int> disposed = 0;
  int calls = 0;
  THandler h;
  h.Fn = [&](TRefObject*, uint32_t, TRefObject*) { ++calls; };
  list->AddHandler(4, h.Method());
  bool sent = true;
  {
    auto data = MakeRef<TProbeData>(&disposed);
    // A separate thread is needed: on the owner thread SendEvent would call the handler directly
    // and never ask for the wake-up that is refused here.
    std::thread sender([&] { sent = list->SendEvent(4, data.Get()); });
    sender.join();
  }
  EXPECT_FALSE(sent);
  EXPECT_EQ(disposed, 1);  // freed by its owner, not by the list
  EXPECT_EQ(list->QueuedCount(), 0);
  list->ProcessAllEvents();  // nothing left that points at the freed data
  EXPECT_EQ(calls, 0);
}

TEST(PostEventListThreads, AnEventADrainTookWhileTheWakeUpFailedStillCompletes) {
  // The owner's drain takes the event between its queuing and the refused
  // wake-up: the sender must wait for it rather than return over it.
  auto list = MakeRef<TTestList>();
  std::atomic<bool> drained = false;
  std::mutex m;
  std::condition_variable cv;
  bool queued = false;
  // Runs on the sending thread. It reports that the event is queued, holds the sender until the
  // owner has drained the list, and only then refuses the wake-up.
  list->OnWakeUp = [&](int32_t) {
    {
      std::lock_guard guard(m);
      queued = true;
    }
    cv.notify_all();
    while (!drained) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  };
  std::atomic<int> calls = 0;
  THandler h;
  h.Fn = [&](TRefObject*, uint32_t, TRefObject*) { ++calls; };
  list->AddHandler(4, h.Method());
  list->AddHandler(5, h.Method());
  std::atomic<int> disposed = 0;
  bool sent = false, posted = false;
  std::thread sender([&] { sent = list->SendEvent(4, nullptr); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return queued; });
    // Cleared for the second round, so that the wait there answers to the poster's wake-up and not
    // to this one.
    queued = false;
  }
  // Runs while the sender is still inside WakeUp, so a list lock held across that call would block
  // here for good.
  list->ProcessAllEvents();
  drained = true;
  sender.join();
  // The handler did run, so the send reports success although its wake-up was refused.
  EXPECT_TRUE(sent);
  // Must be reset before the poster starts, or the hook would refuse at once without waiting for
  // the drain.
  drained = false;
  std::thread poster([&] { posted = list->PostEvent(5, MakeRef<TProbeData>(&disposed)); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return queued; });
  }
  list->ProcessAllEvents();
  drained = true;
  poster.join();
  // The same holds for a post: the drain has dispatched the event and released its data, so the
  // refusal must neither report failure nor release it again.
  EXPECT_TRUE(posted);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(disposed, 1);
}

TEST(PostEventListThreads, ADrainRunsASentEventBeforeEarlierPosts) {
  auto list = MakeRef<TTestList>();
  std::vector<uint32_t> order;
  THandler h;
  h.Fn = [&](TRefObject*, uint32_t id, TRefObject*) { order.push_back(id); };
  list->AddHandler(4, h.Method());
  list->AddHandler(5, h.Method());
  list->PostEvent(4, nullptr);
  list->PostEvent(4, nullptr);
  // Sent from another thread so that the event is queued. The loop below waits for the count of 3,
  // as a drain started earlier could miss it.
  std::thread sender([&] { list->SendEvent(5, nullptr); });
  while (list->QueuedCount() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  list->ProcessAllEvents();
  sender.join();
  // The event sent last comes first, since a thread is blocked on it; the posts keep their own
  // order.
  EXPECT_EQ(order, (std::vector<uint32_t>{5, 4, 4}));
}

}  // namespace

}  // namespace in_ovEventListTest
