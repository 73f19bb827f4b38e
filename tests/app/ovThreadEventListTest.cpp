/*
 * Checks a message queue that other threads fill and its owner drains with ProcessMessages. A post
 * hands its data reference to the queue and returns at once, while a send blocks until its message
 * has been handled or the queue closes, and the data stays with the sender. The tests of a blocked
 * sender run SendEvent through std::async and let the test thread act as the owner. Who owns the
 * data is read from a disposal counter shared with the probes and from reference counts.
 */
#include "app/ovThreadEventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/ProbeData.h"
#include "common/Timing.h"

namespace in_ovThreadEventListTest {

namespace {

using testing_objects::TProbeData;
using testing_timing::Eventually;

// Adopt takes over the object's first reference without adding one, so a probe starts with a count
// of 1 and dropping that reference raises the counter. The counter is held by raw pointer, so it
// must outlive every probe; the tests declare it before the queue.
TRef<TRefObject> Probe(std::atomic<int>* disposed, int value = 0) {
  return TRef<TRefObject>::Adopt(new TProbeData(disposed, value));
}

// Records the values of the messages' data in the order they were handled.
struct TRecorder {
  std::vector<int> Seen;
  void Attach(TThreadEventList* q) {
    // The lambda captures the recorder's address, so the recorder must stay in place for as long
    // as the queue may drain.
    q->MessageHandler = [this](TThreadEventList*, uint32_t, TRefObject* data, bool& handled) {
      Seen.push_back(data ? static_cast<TProbeData*>(data)->Value : -1);
      // Marks the message as handled, which is also what makes a waiting SendEvent return true.
      handled = true;
    };
  }
};

TEST(ThreadEventListThreads, PostedMessagesRunInOrderAndFreeTheirData) {
  std::atomic<int> disposed{0};
  auto q = MakeRef<TThreadEventList>();
  TRecorder rec;
  rec.Attach(q.Get());
  // Posted from another thread, drained here.
  std::thread poster([&] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(q->PostEvent(7, Probe(&disposed, i)));
  });
  // After the join all 50 posts are in and nothing has drained yet, so the next two checks cannot
  // race.
  poster.join();
  EXPECT_EQ(disposed.load(), 0);
  EXPECT_EQ(q->QueuedCount(), 50);
  q->ProcessMessages();
  ASSERT_EQ(rec.Seen.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(rec.Seen[i], i);
  EXPECT_EQ(disposed.load(), 50);
  EXPECT_EQ(q->QueuedCount(), 0);
}

TEST(ThreadEventListThreads, ClosedQueueRefusesPostsAndSendsWithoutBlocking) {
  std::atomic<int> disposed{0};
  auto q = MakeRef<TThreadEventList>();
  EXPECT_TRUE(q->PostEvent(1, Probe(&disposed)));
  q->Close();
  EXPECT_TRUE(q->IsClosed());
  EXPECT_EQ(disposed.load(), 1) << "closing releases the queued message";
  EXPECT_FALSE(q->PostEvent(1, Probe(&disposed)));
  EXPECT_EQ(disposed.load(), 2) << "a post to a closed queue frees its data at once";
  TRef<TRefObject> mine = Probe(&disposed);
  // This send runs on the test thread with nobody draining, so a closed queue that still waited
  // would hang here.
  EXPECT_FALSE(q->SendEvent(1, mine.Get()));
  EXPECT_EQ(mine->RefCount(), 1) << "a refused send leaves the data with the caller";
  q->Close();  // closing twice is harmless
  EXPECT_EQ(disposed.load(), 2);
}

// An owner that sleeps on the wake event resets it, drains, then sleeps:
// a post or a send from another thread ends the sleep; a refused one does
// not.
TEST(ThreadEventListThreads, EveryQueuedMessageSetsTheWakeEvent) {
  std::atomic<int> disposed{0};
  auto q = MakeRef<TThreadEventList>();
  TRecorder rec;
  rec.Attach(q.Get());
  auto wake = MakeRef<TEvent>();
  q->SetWakeEvent(wake);
  EXPECT_FALSE(wake->WaitFor(0));
  std::thread poster([&] { EXPECT_TRUE(q->PostEvent(7, Probe(&disposed, 1))); });
  EXPECT_TRUE(wake->WaitFor(10000)) << "the post wakes the owner";
  poster.join();
  // The reset comes before the drain: a message arriving in between sets the event again. The
  // other way round, the reset could wipe out the signal of a message posted just after the drain,
  // and the owner would sleep on it.
  wake->ResetEvent();
  q->ProcessMessages();
  EXPECT_EQ(rec.Seen, std::vector<int>{1});
  EXPECT_FALSE(wake->WaitFor(0));
  // A sender waits for the owner, which the message woke.
  TRef<TRefObject> sent = Probe(&disposed, 2);
  auto sender = std::async(std::launch::async, [&] { return q->SendEvent(7, sent.Get()); });
  EXPECT_TRUE(wake->WaitFor(10000));
  wake->ResetEvent();
  EXPECT_TRUE(Eventually([&] {
    q->ProcessMessages();
    return rec.Seen.size() == 2;
  }));
  q->Close();  // releases the sender should its message never have come
  EXPECT_TRUE(sender.get());
  EXPECT_EQ(rec.Seen, (std::vector<int>{1, 2}));
  EXPECT_FALSE(q->PostEvent(7, Probe(&disposed, 3)));
  EXPECT_FALSE(wake->WaitFor(0)) << "a refused post wakes nobody";
}

TEST(ThreadEventListThreads, SendWaitsForTheOwnerAndLeavesTheDataWithTheSender) {
  std::atomic<int> disposed{0};
  auto q = MakeRef<TThreadEventList>();
  // Atomic so that the comparison stays well defined even if the handler ran on the sender's
  // thread.
  std::atomic<std::thread::id> handledOn;
  q->MessageHandler = [&](TThreadEventList*, uint32_t id, TRefObject* data, bool& handled) {
    handledOn = std::this_thread::get_id();
    EXPECT_EQ(id, 12u);
    static_cast<TProbeData*>(data)->AddRef();  // the handler may keep it
    static_cast<TProbeData*>(data)->Release();
    handled = true;
  };
  TRef<TRefObject> data = Probe(&disposed, 5);
  auto sent = std::async(std::launch::async, [&] { return q->SendEvent(12, data.Get()); });
  // Without this wait the drain could find an empty queue, and sent.get() would then block
  // forever.
  ASSERT_TRUE(Eventually([&] { return q->QueuedCount() == 1; }));
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
      << "the sender waits until the owner drains";
  q->ProcessMessages();
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(handledOn.load(), std::this_thread::get_id());
  EXPECT_EQ(disposed.load(), 0);
  EXPECT_EQ(data->RefCount(), 1);
}

TEST(ThreadEventListThreads, CloseReleasesAWaitingSenderWithItsData) {
  std::atomic<int> disposed{0};
  auto q = MakeRef<TThreadEventList>();
  TRef<TRefObject> data = Probe(&disposed);
  auto sent = std::async(std::launch::async, [&] { return q->SendEvent(3, data.Get()); });
  // Makes sure Close meets a sender that is already waiting, not one refused on arrival.
  ASSERT_TRUE(Eventually([&] { return q->QueuedCount() == 1; }));
  q->Close();
  EXPECT_FALSE(sent.get()) << "not handled";
  EXPECT_EQ(disposed.load(), 0);
  EXPECT_EQ(data->RefCount(), 1);
}

TEST(ThreadEventListThreads, HandlerExceptionStillReleasesTheSender) {
  auto q = MakeRef<TThreadEventList>();
  q->MessageHandler = [](TThreadEventList*, uint32_t, TRefObject*, bool&) { throw std::runtime_error("boom"); };
  auto sent = std::async(std::launch::async, [&] { return q->SendEvent(3, nullptr); });
  ASSERT_TRUE(Eventually([&] { return q->QueuedCount() == 1; }));
  // The exception passes through ProcessMessages to its caller, while the sender wakes with false
  // because handled was never set.
  EXPECT_THROW(q->ProcessMessages(), std::runtime_error);
  EXPECT_FALSE(sent.get());
}

TEST(ThreadEventListThreads, MessageHandlerDecidesWhetherIdHandlersRun) {
  struct TCase {
    bool SetHandled;
    bool HasMessageHandler;
    int ExpectIdCalls;
  };
  // In the last case no message handler is installed, so SetHandled has no effect and the id
  // handler runs.
  const TCase cases[] = {{true, true, 0}, {false, true, 1}, {false, false, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "handled " << c.SetHandled << " handler " << c.HasMessageHandler);
    auto q = MakeRef<TThreadEventList>();
    int methodCalls = 0, idCalls = 0;
    if (c.HasMessageHandler)
      q->MessageHandler = [&](TThreadEventList* sender, uint32_t, TRefObject*, bool& handled) {
        EXPECT_EQ(sender, q.Get());
        ++methodCalls;
        handled = c.SetHandled;
      };
    struct TIdHandler {
      int* Calls;
      void On(TRefObject*, uint32_t, TRefObject*) { ++*Calls; }
    } idHandler{&idCalls};
    q->AddHandler(9, TEventMethod::Of<&TIdHandler::On>(&idHandler));
    q->PostEvent(9, nullptr);
    q->PostEvent(10, nullptr);  // no id handler: nothing more happens
    q->ProcessMessages();
    // The message handler sees both ids, 9 and 10, hence 2; the id handler is registered for 9
    // alone and runs at most once.
    EXPECT_EQ(methodCalls, c.HasMessageHandler ? 2 : 0);
    EXPECT_EQ(idCalls, c.ExpectIdCalls);
  }
}

}  // namespace

}  // namespace in_ovThreadEventListTest
