// Event lists: numeric event ids with handler methods registered on them,
// and the list with a queue through which any thread posts an event (it runs
// later) or sends one (the sender waits) so that the handlers run on the
// list's owner thread. Notifier items hear about every queued event before
// and after its handlers run.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/udThreads2.h"
#include "app/ovEventUtils.h"

// A handler method: code and the object it is called on. Two methods are
// equal when both are equal, so a handler can be removed by the same pair
// that added it.
struct TEventMethod {
  using TCode = void (*)(void* object, TRefObject* sender, uint32_t eventID, TRefObject* data);

  TCode Code = nullptr;
  void* Object = nullptr;

  // The member function Member of obj.
  template <auto Member, typename T>
  static TEventMethod Of(T* obj) {
    return {[](void* o, TRefObject* sender, uint32_t id, TRefObject* data) {
              (static_cast<T*>(o)->*Member)(sender, id, data);
            },
            obj};
  }

  explicit operator bool() const noexcept { return Code != nullptr; }
  void operator()(TRefObject* sender, uint32_t eventID, TRefObject* data) const {
    Code(Object, sender, eventID, data);
  }
  friend bool operator==(const TEventMethod& a, const TEventMethod& b) noexcept {
    return a.Code == b.Code && a.Object == b.Object;
  }
};

class TCustomEventList : public TRefObject {
 public:
  virtual uint32_t AllocEventID() = 0;
  virtual void AddHandler(uint32_t id, const TEventMethod& method) = 0;
  virtual void RemoveHandler(uint32_t id, const TEventMethod& method) = 0;
  virtual void CallHandlers(TRefObject* sender, uint32_t id, TRefObject* data) = 0;
};

// One registered handler; a bucket chain owns one reference to it.
class TEventListItem : public TRefObject {
 public:
  TEventListItem(uint32_t id, const TEventMethod& method) : EventID(id), Method(method) {}
  TEventListItem* Next = nullptr;
  const uint32_t EventID;
  const TEventMethod Method;
};

class TEventList : public TCustomEventList {
 public:
  static constexpr int32_t kMaxBuckets = 4096;

  // bucketCount is clamped to 1..4096; the first id handed out is firstID.
  TEventList(int32_t bucketCount, uint32_t firstID);
  void Dispose() override;

  // The most recently freed id, else the counter's next value.
  uint32_t AllocEventID() override;
  // Makes id available again (last in, first out). Handlers still
  // registered on it stay; a double free is not detected.
  virtual void FreeEventID(uint32_t id);

  // The new handler goes to the head of its bucket chain, so that handlers
  // of one id run oldest first.
  void AddHandler(uint32_t id, const TEventMethod& method) override;
  // AllocEventID, then AddHandler; returns the id.
  uint32_t AddNewHandler(const TEventMethod& method);
  // Unlinks the first item with this id and method; a missing pair is
  // ignored.
  void RemoveHandler(uint32_t id, const TEventMethod& method) override;
  // Calls the handlers of id oldest first, on the calling thread, with the
  // list unlocked. A handler removed by an earlier one of the same call is
  // skipped; one added during the call is not called. An exception of a
  // handler ends the call.
  void CallHandlers(TRefObject* sender, uint32_t id, TRefObject* data) override;

  // Releases every handler.
  virtual void Clear();

  int32_t BucketCount() const noexcept { return bucketCount_; }
  // Length of the bucket array (it grows only to the highest index written).
  int32_t BucketArrayLength();

 protected:
  // The chain from item on; leaves the list lock (entered by the caller).
  virtual void CallChain(TEventListItem* item, TRefObject* sender, uint32_t id, TRefObject* data);
  // Under the list lock.
  virtual TEventListItem* GetBucket(uint32_t id);
  virtual void SetBucket(uint32_t id, TEventListItem* head);

  TCriticalSection& Lock() { return *lock_; }

 private:
  int32_t BucketIndex(uint32_t id) const noexcept {
    return static_cast<int32_t>(id % static_cast<uint32_t>(bucketCount_));
  }

  std::vector<TEventListItem*> buckets_;
  TRef<TCriticalSection> lock_;
  int32_t bucketCount_;
  TRef<TInterlockedCounter> idCounter_;
  std::vector<uint32_t> freeIDs_;
};

class TPostEventList : public TEventList {
 public:
  using TEventList::TEventList;
  // Queues the event for the owner thread; data passes to the list (it is
  // released after the handlers ran, or at once when the list refuses the
  // event). Callable from any thread. True when the event was queued and
  // its owner woken (or a drain already took it); false when it was
  // discarded.
  virtual bool PostEvent(uint32_t id, TRef<TRefObject> data) = 0;
  // Runs the handlers on the owner thread and returns after they ran; data
  // stays the caller's. False when the list refused the event.
  virtual bool SendEvent(uint32_t id, TRefObject* data) = 0;
};

// One queued event.
struct TEventItem {
  int32_t Sequence = 0;
  uint32_t EventID = 0;
  // One reference owned by the item for a posted event; borrowed from the
  // sender for a sent one.
  TRefObject* Data = nullptr;
  // Set only for sent events: signalled after the handlers ran.
  TEvent* Completion = nullptr;
  // Where a sent event's handler failure goes back to the sender.
  std::exception_ptr* Failure = nullptr;
  TEventItem* Next = nullptr;
};

class TPostEventListEx;

// A notifier attached to a list's chain; it detaches itself when disposed.
class TEventNotifier : public TCallbackNotifyItem {
 public:
  void Dispose() override;
  TPostEventListEx* Owner = nullptr;
};

class TPostEventListEx : public TPostEventList {
 public:
  // Sequence numbers run from 0 to this value, then start at 0 again.
  static constexpr int32_t kMaxSequence = 2147483647;

  TPostEventListEx(int32_t bucketCount, uint32_t firstID);
  void Dispose() override;

  bool PostEvent(uint32_t id, TRef<TRefObject> data) override;
  // On the owner thread the handlers are called at once (no queue, no
  // notifier). From another thread one sender at a time queues the event at
  // the front and waits until the owner ran it. A handler's exception is
  // raised again in the sender. When the owner cannot be woken the event is
  // taken back out of the queue and the result is false.
  bool SendEvent(uint32_t id, TRefObject* data) override;

  // True on the thread that runs the queued handlers (here: the main
  // thread).
  virtual bool InOwnerThread();
  // Must make the owner thread call ProcessEvent(sequence) later; false
  // when it cannot (the list no longer accepts events).
  virtual bool WakeUp(int32_t sequence) = 0;

  // Owner thread: dispatches the queued item with this sequence number;
  // false when there is none. A posted event's handler exception leaves
  // through here after the item was freed; a sent event's goes back to its
  // sender instead.
  bool ProcessEvent(int32_t sequence);
  // Owner thread: dispatches the queue head until the queue is empty.
  void ProcessAllEvents();

  // The notifier chain (owner thread only).
  TNotifyItem*& NotifyChain() noexcept { return notifyHead_; }
  int32_t DispatchDepth() const noexcept { return dispatchDepth_; }
  uint32_t DispatchedEventID() const noexcept { return dispatchedID_; }

  // For tests: the sequence number the next queued event gets, and the
  // number of queued events.
  int32_t NextSequence();
  int32_t QueuedCount();
  void SetNextSequence(int32_t sequence);

 protected:
  // Returns the new item's sequence number.
  int32_t QueueEvent(uint32_t id, TRefObject* data, bool front, TEvent* completion,
                     std::exception_ptr* failure);
  TEventItem* UnqueueEvent(int32_t sequence);
  TEventItem* UnqueueHead();

 private:
  struct TNotifyState {
    int32_t Depth;
    uint32_t EventID;
    int32_t Watermark;
  };
  // Runs the handlers of an unqueued item between the notifications and
  // frees it; a sent item's sender is signalled whatever happens.
  bool Dispatch(TEventItem* item);
  void BeginNotify(uint32_t id, TRefObject* data);
  void EndNotify(uint32_t id, const TNotifyState& saved);
  void RestoreNotify(const TNotifyState& saved);
  // Notifies, oldest first, the notifiers whose id is at most maxID.
  void CallNotifiers(int32_t kind, uint32_t id, TRefObject* data, int32_t maxID);
  static void FreeItem(TEventItem* item);

  TRef<TCriticalSection> queueLock_;
  TRef<TSafeCriticalSection> sendLock_;
  TRef<TEvent> completion_;
  int32_t nextSequence_ = 0;
  TEventItem* head_ = nullptr;
  TEventItem* tail_ = nullptr;
  TNotifyItem* notifyHead_ = nullptr;
  int32_t dispatchDepth_ = 0;
  uint32_t dispatchedID_ = 0;
  int32_t watermark_ = -1;
};
