// The main-thread post office. Worker monitors get a post box each; what a
// worker posts (asynchronous) or sends (waits until delivered) into its box
// travels through the application's event queue and reaches the box's
// callback on the main thread. Notifiers hear about every delivery before
// and after it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "app/ovEventUtils.h"
#include "foundation/SysObj.h"
#include "foundation/ovLists.h"
#include "foundation/ovMonitors.h"

class TApplication;
class TAppPostBox;
namespace ovAppPostman {
class TMessageItem;
}

// A box callback: runs on the main thread with the message's kind and data.
// It may take the data over by moving it out of data.
using TPostCallback = std::function<void(int32_t kind, TRef<TRefObject>& data)>;

class TAppPostman : public ovMonitors::TMonitor {
 public:
  TAppPostman();
  // Detaches the notifiers still attached and checks that no posted message
  // is waiting for delivery.
  void Dispose() override;

  // A new open box that delivers to callback.
  TRef<TAppPostBox> OpenPostBox(TPostCallback callback);

  // The notifier chain, newest first (main thread only).
  TNotifyItem*& NotifyChain() noexcept { return notifyHead_; }
  // The office's application event id; 0 until the first post or send.
  uint32_t EventID();
  // Posted messages not yet delivered.
  int32_t PendingCount();

 private:
  friend class TAppPostBox;
  friend class ovAppPostman::TMessageItem;
  using TMessageItem = ovAppPostman::TMessageItem;

  // Under the lock: true when the application takes events, after making
  // sure the office's handler is registered on it.
  bool EnsureOffice();
  // The handler on the application's event list (main thread).
  void Deliver(TRefObject* sender, uint32_t eventID, TRefObject* data);
  void CallNotifiers(int32_t kind, uint32_t eventID, TRefObject* data);
  // Drops a message from the pending list (a no-op when it is not there).
  void Forget(TMessageItem* message);

  TNotifyItem* notifyHead_ = nullptr;
  TRef<TList> messages_;
  uint32_t eventID_ = 0;
  // The application the handler is registered on, by its serial (a later
  // application may be made at the same address); 0 for none.
  uint64_t applicationSerial_ = 0;
};

namespace ovAppPostman {

// One message on its way. Releases its data and its box when freed.
class TMessageItem : public TRefObject {
 public:
  TMessageItem(int32_t kind, TRef<TRefObject> data, TAppPostBox* box);
  void Dispose() override;

  // Set on the main thread once the callback step was reached.
  std::atomic<bool> Handled{false};
  const int32_t Kind;
  TRef<TRefObject> Data;
  TRef<TAppPostBox> Box;
  // True while the message is in its postman's pending list (under the
  // postman's lock).
  bool Pending = false;
};

}  // namespace ovAppPostman

class TAppPostBox : public TPostBox {
 public:
  TAppPostBox(TAppPostman* postman, TPostCallback callback);
  void Dispose() override;

  // Inherited Post (value = kind, item = data): asynchronous delivery. True
  // means the office owns the data. False when the box is closed or the
  // application no longer takes events; the reference handed in is then
  // dropped, so a caller that wants the data back keeps a reference of its
  // own.

  // Clears the callback: later posts are refused and messages already on
  // their way reach nobody. When Close returns, no callback of the box is
  // running on another thread (a callback that closes its own box goes on).
  void Close() override;

  // Synchronous delivery: on the main thread the callback runs at once;
  // from another thread the call waits until the main thread delivered.
  // True when the delivery step was reached (also on a closed box); false
  // when the application no longer takes events. The data is released after
  // delivery unless the callback took it over. A callback's exception is
  // raised again here.
  virtual bool Send(int32_t kind, TRef<TRefObject> data);

  TAppPostman* Postman() const noexcept { return postman_.Get(); }

 protected:
  bool PostItem(int32_t value, TRef<TRefObject>& item) override;
  bool SendItem(int32_t value, TRef<TRefObject> item) override { return Send(value, std::move(item)); }

 private:
  friend class TAppPostman;
  // Main thread: runs the callback when the box still has one.
  void Call(ovAppPostman::TMessageItem* message);

  TRef<TAppPostman> postman_;
  // Guards the callback; held while it runs so that Close can wait for it.
  std::recursive_mutex callLock_;
  TPostCallback callback_;
};

// An active monitor whose worker hands its results to the main thread
// through a post box of the office. The constructor opens the box; Start
// (not the constructor, since the derived object must be complete before its
// Execute can run) starts the worker.
class TAppPostMonitor : public TActiveMonitor {
 public:
  TAppPostMonitor();
  // Closes the box first, so that no delivery reaches a monitor that is
  // going away, then releases it.
  void Dispose() override;

  // Closes the box (no further deliveries), then the inherited Terminate.
  void Terminate() override;
  // Starts the worker running Execute without taking the lock first. False
  // when a worker exists already or the start failed.
  virtual bool Start();

  TAppPostBox* PostBox() const noexcept { return postBox_.Get(); }

 protected:
  // The box callback (main thread).
  virtual void HandleMessage(int32_t kind, TRef<TRefObject>& data) = 0;
  // The worker body.
  virtual void Execute() = 0;

 private:
  TRef<TAppPostBox> postBox_;
};

// Hears about every delivery: Callback(0, id, message) before and
// Callback(1, id, nil) after it (main thread only).
class TPostmanEventNotifier : public TCallbackNotifyItem {
 public:
  // Attaches itself to the postman's chain; a nil postman is an assertion
  // failure.
  explicit TPostmanEventNotifier(TAppPostman* postman);
  void Dispose() override;

 private:
  TRef<TAppPostman> postman_;
};

// The office; made at start, freed at exit.
extern TAppPostman* Postman;
