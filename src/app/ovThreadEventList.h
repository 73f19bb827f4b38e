// The message queue of a worker thread: any thread posts a message (fire
// and forget) or sends one (and waits until it was handled); the owner
// drains the queue itself, from its own step, and polls unless it gave the
// queue an event to set with every message. Closing the queue is final and
// releases every waiting sender.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "app/ovEventList.h"
#include "foundation/SysObj.h"
#include "foundation/udThreads2.h"

namespace ovThreadEventList {

// One queued message. A message owns its data; a sent message also carries
// the completion event its sender waits on and a second reference held by
// the sender.
class TMessageItem : public TRefObject {
 public:
  TMessageItem(uint32_t id, TRef<TRefObject> data, bool sent);
  void Dispose() override;

  // Signals the sender of a sent message (no-op for a posted one).
  void Complete(bool handled);

  const uint32_t ID;
  TRef<TRefObject> Data;
  TRef<TEvent> Event;  // only on a sent message
  std::atomic<bool> Handled{false};
};

}  // namespace ovThreadEventList

class TThreadEventList : public TPostEventList {
 public:
  // Called first for every message, on the draining thread; leaving handled
  // false passes the message on to the handlers registered for its id.
  using TMessageHandler =
      std::function<void(TThreadEventList* sender, uint32_t id, TRefObject* data, bool& handled)>;

  TThreadEventList();
  void Dispose() override;

  // Queues {id, data}; the queue owns data from here on. A closed queue
  // releases data at once and answers false.
  bool PostEvent(uint32_t id, TRef<TRefObject> data) override;
  // Queues {id, data} and waits, without time-out, until the owner handled
  // it or the queue was closed; data stays the caller's. True when the
  // message was handled. Never to be called on the draining thread.
  bool SendEvent(uint32_t id, TRefObject* data) override;

  // Owner thread: handles the queued messages oldest first until the queue
  // is empty or closed. A handler's exception leaves through here after the
  // message was completed (its sender released).
  void ProcessMessages();

  // MessageHandler first, then, unless it handled the message, the
  // handlers registered for id.
  void CallHandlers(TRefObject* sender, uint32_t id, TRefObject* data) override;

  // Releases every waiting sender, drops the queued messages and refuses
  // every later one.
  void Close();
  bool IsClosed();
  // Number of queued messages (0 once closed).
  int32_t QueuedCount();

  // Set by the owner before other threads use the queue.
  TMessageHandler MessageHandler;
  // Set after every message queued, so that an owner sleeping on it wakes
  // for the message; nil: the owner polls. Set by the owner before other
  // threads use the queue. An owner resets the event before it drains, so
  // that a message queued after the drain ends its next sleep.
  void SetWakeEvent(TRef<TEvent> event) { wake_ = std::move(event); }

 private:
  // True when queued; false when the queue was closed.
  bool Enqueue(ovThreadEventList::TMessageItem* item);

  TRef<TSafeCriticalSection> queueLock_;
  std::deque<ovThreadEventList::TMessageItem*> messages_;  // one reference each
  bool closed_ = false;
  TRef<TEvent> wake_;
};
