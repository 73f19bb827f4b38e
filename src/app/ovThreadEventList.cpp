#include "app/ovThreadEventList.h"

#include <mutex>
#include <utility>

#include "foundation/ovException.h"

namespace ovThreadEventList {

TMessageItem::TMessageItem(uint32_t id, TRef<TRefObject> data, bool sent) : ID(id), Data(std::move(data)) {
  if (sent) Event = TRef<TEvent>::Adopt(new TEvent());
}

void TMessageItem::Dispose() {
  Data.Reset();
  Event.Reset();
  TRefObject::Dispose();
}

void TMessageItem::Complete(bool handled) {
  Handled.store(handled);
  if (Event) Event->SetEvent();
}

}  // namespace ovThreadEventList

using ovThreadEventList::TMessageItem;

TThreadEventList::TThreadEventList()
    : TPostEventList(1024, 1), queueLock_(TRef<TSafeCriticalSection>::Adopt(new TSafeCriticalSection())) {}

void TThreadEventList::Dispose() {
  Close();
  MessageHandler = nullptr;
  TPostEventList::Dispose();
}

bool TThreadEventList::Enqueue(TMessageItem* item) {
  {
    std::lock_guard guard(*queueLock_);
    if (closed_) return false;
    messages_.push_back(item);
  }
  if (wake_) wake_->SetEvent();
  return true;
}

bool TThreadEventList::PostEvent(uint32_t id, TRef<TRefObject> data) {
  if (IsClosed()) return false;  // data is released on return
  auto* item = new TMessageItem(id, std::move(data), false);
  if (Enqueue(item)) return true;
  item->Release();
  return false;
}

bool TThreadEventList::SendEvent(uint32_t id, TRefObject* data) {
  if (IsClosed()) return false;
  // The queue's reference and the sender's: whichever side finishes last
  // frees the message.
  auto* item = new TMessageItem(id, TRef<TRefObject>(data), true);
  item->AddRef();
  if (!Enqueue(item)) {
    item->Release();
    item->Release();
    return false;
  }
  item->Event->WaitFor(kInfiniteWait);
  const bool handled = item->Handled.load();
  // The data goes back to the caller untouched: drop the message's own
  // reference here, not on the owner thread.
  item->Data.Reset();
  item->Release();
  return handled;
}

void TThreadEventList::ProcessMessages() {
  for (;;) {
    TMessageItem* item = nullptr;
    {
      std::lock_guard guard(*queueLock_);
      if (closed_ || messages_.empty()) return;
      item = messages_.front();
      messages_.pop_front();
    }
    // The sender must resume whatever the handlers do.
    struct TCompletion {
      TMessageItem* Item;
      bool Handled = false;
      ~TCompletion() {
        Item->Complete(Handled);
        Item->Release();
      }
    } completion{item};
    CallHandlers(this, item->ID, item->Data.Get());
    completion.Handled = true;
  }
}

void TThreadEventList::CallHandlers(TRefObject* sender, uint32_t id, TRefObject* data) {
  bool handled = false;
  if (MessageHandler) MessageHandler(this, id, data, handled);
  if (!handled) TPostEventList::CallHandlers(sender, id, data);
}

void TThreadEventList::Close() {
  std::deque<TMessageItem*> dropped;
  {
    std::lock_guard guard(*queueLock_);
    if (closed_) return;
    closed_ = true;
    dropped.swap(messages_);
    for (TMessageItem* item : dropped) item->Complete(false);
  }
  // Released outside the lock: a message's data may take long to free.
  for (TMessageItem* item : dropped) item->Release();
}

bool TThreadEventList::IsClosed() {
  std::lock_guard guard(*queueLock_);
  return closed_;
}

int32_t TThreadEventList::QueuedCount() {
  std::lock_guard guard(*queueLock_);
  return static_cast<int32_t>(messages_.size());
}
