#include "app/ovEventList.h"

#include <algorithm>
#include <mutex>

#include "foundation/ovException.h"

// ---- TEventList

TEventList::TEventList(int32_t bucketCount, uint32_t firstID)
    : lock_(MakeRef<TCriticalSection>()),
      bucketCount_(std::clamp(bucketCount, 1, kMaxBuckets)),
      idCounter_(MakeRef<TInterlockedCounter>(static_cast<int32_t>(firstID))) {}

void TEventList::Dispose() {
  Clear();
  lock_.Reset();
  idCounter_.Reset();
  TCustomEventList::Dispose();
}

uint32_t TEventList::AllocEventID() {
  {
    std::lock_guard guard(*lock_);
    if (!freeIDs_.empty()) {
      uint32_t id = freeIDs_.back();
      freeIDs_.pop_back();
      return id;
    }
  }
  // The counter holds the next id plus one once incremented; unsigned
  // arithmetic keeps the wrap defined.
  return static_cast<uint32_t>(idCounter_->Increment()) - 1u;
}

void TEventList::FreeEventID(uint32_t id) {
  std::lock_guard guard(*lock_);
  if (freeIDs_.size() == freeIDs_.capacity()) freeIDs_.reserve(std::max<size_t>(8, freeIDs_.capacity() * 2));
  freeIDs_.push_back(id);
}

TEventListItem* TEventList::GetBucket(uint32_t id) {
  size_t index = static_cast<size_t>(BucketIndex(id));
  return index < buckets_.size() ? buckets_[index] : nullptr;
}

void TEventList::SetBucket(uint32_t id, TEventListItem* head) {
  size_t index = static_cast<size_t>(BucketIndex(id));
  if (buckets_.size() <= index) buckets_.resize(index + 1, nullptr);
  buckets_[index] = head;
}

int32_t TEventList::BucketArrayLength() {
  std::lock_guard guard(*lock_);
  return static_cast<int32_t>(buckets_.size());
}

void TEventList::AddHandler(uint32_t id, const TEventMethod& method) {
  auto* item = new TEventListItem(id, method);
  std::lock_guard guard(*lock_);
  item->Next = GetBucket(id);
  SetBucket(id, item);
}

uint32_t TEventList::AddNewHandler(const TEventMethod& method) {
  uint32_t id = AllocEventID();
  AddHandler(id, method);
  return id;
}

void TEventList::RemoveHandler(uint32_t id, const TEventMethod& method) {
  TEventListItem* found = nullptr;
  {
    std::lock_guard guard(*lock_);
    TEventListItem* prev = nullptr;
    for (TEventListItem* item = GetBucket(id); item; prev = item, item = item->Next) {
      if (item->EventID != id || !(item->Method == method)) continue;
      found = item;
      if (prev) {
        prev->Next = item->Next;
      } else {
        SetBucket(id, item->Next);
        // The only item of the last element: the array ends before it.
        size_t index = static_cast<size_t>(BucketIndex(id));
        if (!item->Next && index + 1 == buckets_.size()) buckets_.resize(index);
      }
      break;
    }
  }
  if (found) found->Release();
}

void TEventList::CallHandlers(TRefObject* sender, uint32_t id, TRefObject* data) {
  lock_->Enter();
  CallChain(GetBucket(id), sender, id, data);
}

void TEventList::CallChain(TEventListItem* item, TRefObject* sender, uint32_t id, TRefObject* data) {
  // Pin the matching items while the chain cannot change, newest first;
  // then call them unlocked, oldest first. A pinned item whose count fell
  // to the pin alone was removed meanwhile and is skipped.
  std::vector<TRef<TEventListItem>> pinned;
  try {
    for (; item; item = item->Next)
      if (item->EventID == id) pinned.emplace_back(item);
  } catch (...) {
    lock_->Leave();
    throw;
  }
  lock_->Leave();
  for (size_t i = pinned.size(); i > 0; --i) {
    TEventListItem* p = pinned[i - 1].Get();
    if (p->RefCount() > 1) p->Method(sender, id, data);
    pinned[i - 1].Reset();
  }
}

void TEventList::Clear() {
  std::vector<TEventListItem*> items;
  {
    std::lock_guard guard(*lock_);
    for (TEventListItem* head : buckets_)
      for (TEventListItem* item = head; item; item = item->Next) items.push_back(item);
    buckets_.clear();
  }
  for (TEventListItem* item : items) item->Release();
}

// ---- TEventNotifier

void TEventNotifier::Dispose() {
  bool found = true;
  if (Owner) {
    found = DetachNotifyItem(this, Owner->NotifyChain());
    Callback = nullptr;
    Owner = nullptr;
  }
  TCallbackNotifyItem::Dispose();
  OV_ASSERT(found, u"AppPostman: Notifier not found");
}

// ---- TPostEventListEx

TPostEventListEx::TPostEventListEx(int32_t bucketCount, uint32_t firstID)
    : TPostEventList(bucketCount, firstID),
      queueLock_(MakeRef<TCriticalSection>()),
      sendLock_(MakeRef<TSafeCriticalSection>()),
      completion_(MakeRef<TEvent>()) {}

void TPostEventListEx::Dispose() {
  // The owner drains the queue before; whatever is left now is never
  // dispatched. A sender still waiting is released with a failure.
  TEventItem* items = nullptr;
  {
    std::lock_guard guard(*queueLock_);
    items = std::exchange(head_, nullptr);
    tail_ = nullptr;
  }
  while (items) {
    TEventItem* item = items;
    items = item->Next;
    if (item->Completion) {
      *item->Failure = std::make_exception_ptr(
          Exception(u"Event list disposed before the event was dispatched"));
      item->Completion->SetEvent();
    }
    FreeItem(item);
  }
  {
    std::lock_guard guard(*sendLock_);
    completion_.Reset();
  }
  sendLock_.Reset();
  queueLock_.Reset();
  bool allNotifiers = true;
  while (notifyHead_) {
    TNotifyItem* item = notifyHead_;
    DetachNotifyItem(item, notifyHead_);
    if (auto* notifier = dynamic_cast<TEventNotifier*>(item))
      notifier->Owner = nullptr;
    else
      allNotifiers = false;
  }
  TPostEventList::Dispose();
  OV_ASSERT(allNotifiers, u"TPostEventListEx: a notify item that is no TEventNotifier");
}

bool TPostEventListEx::InOwnerThread() { return IsMainThread(); }

void TPostEventListEx::FreeItem(TEventItem* item) {
  // A sent event's data stays with its sender.
  if (!item->Completion) TRefObject::Free(item->Data);
  delete item;
}

int32_t TPostEventListEx::QueueEvent(uint32_t id, TRefObject* data, bool front, TEvent* completion,
                                     std::exception_ptr* failure) {
  auto* item = new TEventItem{0, id, data, completion, failure, nullptr};
  std::lock_guard guard(*queueLock_);
  item->Sequence = nextSequence_;
  nextSequence_ = nextSequence_ == kMaxSequence ? 0 : nextSequence_ + 1;
  if (front) {
    item->Next = head_;
    head_ = item;
    if (!tail_) tail_ = item;
  } else {
    if (tail_)
      tail_->Next = item;
    else
      head_ = item;
    tail_ = item;
  }
  return item->Sequence;
}

TEventItem* TPostEventListEx::UnqueueEvent(int32_t sequence) {
  std::lock_guard guard(*queueLock_);
  TEventItem* prev = nullptr;
  for (TEventItem* item = head_; item; prev = item, item = item->Next) {
    if (item->Sequence != sequence) continue;
    (prev ? prev->Next : head_) = item->Next;
    if (tail_ == item) tail_ = prev;
    item->Next = nullptr;
    return item;
  }
  return nullptr;
}

TEventItem* TPostEventListEx::UnqueueHead() {
  std::lock_guard guard(*queueLock_);
  TEventItem* item = head_;
  if (!item) return nullptr;
  head_ = item->Next;
  if (tail_ == item) tail_ = nullptr;
  item->Next = nullptr;
  return item;
}

bool TPostEventListEx::PostEvent(uint32_t id, TRef<TRefObject> data) {
  int32_t sequence = QueueEvent(id, data.Get(), false, nullptr, nullptr);
  data.Detach();  // the queued item owns the reference now
  bool woken = false;
  try {
    woken = WakeUp(sequence);
  } catch (...) {
    if (TEventItem* item = UnqueueEvent(sequence)) FreeItem(item);
    throw;
  }
  if (woken) return true;
  // Refused: take the event back and discard it with its data. When it is
  // gone already, a drain on the owner thread took it and runs it.
  TEventItem* item = UnqueueEvent(sequence);
  if (!item) return true;
  FreeItem(item);
  return false;
}

bool TPostEventListEx::SendEvent(uint32_t id, TRefObject* data) {
  if (InOwnerThread()) {
    CallHandlers(this, id, data);
    return true;
  }
  std::exception_ptr failure;
  {
    std::lock_guard sendGuard(*sendLock_);
    completion_->ResetEvent();
    int32_t sequence = QueueEvent(id, data, true, completion_.Get(), &failure);
    bool woken = false;
    try {
      woken = WakeUp(sequence);
    } catch (...) {
      // The item must not outlive this call: it points at the caller's data.
      if (TEventItem* item = UnqueueEvent(sequence))
        FreeItem(item);
      else
        completion_->WaitFor(kInfiniteWait);
      throw;
    }
    if (!woken) {
      if (TEventItem* item = UnqueueEvent(sequence)) {
        FreeItem(item);
        return false;
      }
      // A drain on the owner thread took the event: it runs now.
    }
    completion_->WaitFor(kInfiniteWait);
  }
  if (failure) std::rethrow_exception(failure);
  return true;
}

void TPostEventListEx::BeginNotify(uint32_t id, TRefObject* data) {
  int32_t watermark = -1;
  if (notifyHead_ && !dynamic_cast<TSilentData*>(data)) {
    // Notifiers attached by the notifiers themselves hear nothing of this
    // event.
    watermark = notifyHead_->ID;
    CallNotifiers(0, id, data, watermark);
  }
  watermark_ = watermark;
  dispatchedID_ = id;
  ++dispatchDepth_;
}

void TPostEventListEx::EndNotify(uint32_t id, const TNotifyState& saved) {
  OV_ASSERT(dispatchDepth_ >= 1, u"EndNotify without BeginNotify");
  int32_t watermark = watermark_;
  try {
    if (watermark >= 0) CallNotifiers(1, id, nullptr, watermark);
  } catch (...) {
    RestoreNotify(saved);
    throw;
  }
  RestoreNotify(saved);
}

void TPostEventListEx::RestoreNotify(const TNotifyState& saved) {
  dispatchDepth_ = saved.Depth;
  dispatchedID_ = saved.EventID;
  watermark_ = saved.Watermark;
}

void TPostEventListEx::CallNotifiers(int32_t kind, uint32_t id, TRefObject* data, int32_t maxID) {
  // The chain lists the newest first; each notifier is pinned while the
  // others run, so one may detach itself or another.
  std::vector<TRef<TNotifyItem>> items;
  for (TNotifyItem* item = notifyHead_; item; item = item->Next)
    if (item->ID <= maxID) items.emplace_back(item);
  for (size_t i = items.size(); i > 0; --i) {
    items[i - 1]->Notify(kind, id, data);
    items[i - 1].Reset();
  }
}

bool TPostEventListEx::Dispatch(TEventItem* item) {
  TNotifyState saved{dispatchDepth_, dispatchedID_, watermark_};
  std::exception_ptr failure;
  try {
    BeginNotify(item->EventID, item->Data);
    try {
      CallHandlers(this, item->EventID, item->Data);
    } catch (...) {
      failure = std::current_exception();
    }
    EndNotify(item->EventID, saved);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (item->Completion) {
    // The sender learns of a failure and goes on; nothing of the item may
    // be touched once it is signalled. The failure is moved so that this
    // thread holds no reference to it after the signal.
    TEvent* completion = item->Completion;
    if (failure) *item->Failure = std::move(failure);
    item->Data = nullptr;
    FreeItem(item);
    completion->SetEvent();
    return true;
  }
  FreeItem(item);
  if (failure) std::rethrow_exception(failure);
  return true;
}

bool TPostEventListEx::ProcessEvent(int32_t sequence) {
  TEventItem* item = UnqueueEvent(sequence);
  return item ? Dispatch(item) : false;
}

void TPostEventListEx::ProcessAllEvents() {
  while (TEventItem* item = UnqueueHead()) Dispatch(item);
}

int32_t TPostEventListEx::NextSequence() {
  std::lock_guard guard(*queueLock_);
  return nextSequence_;
}

void TPostEventListEx::SetNextSequence(int32_t sequence) {
  std::lock_guard guard(*queueLock_);
  nextSequence_ = sequence;
}

int32_t TPostEventListEx::QueuedCount() {
  std::lock_guard guard(*queueLock_);
  int32_t n = 0;
  for (TEventItem* item = head_; item; item = item->Next) ++n;
  return n;
}
