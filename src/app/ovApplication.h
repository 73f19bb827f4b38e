// The application object: the one event list whose owner is the main
// thread. Any thread posts events and deferred calls to it; the main thread
// runs their handlers between window messages. The platform variant
// (winApplication) adds the window, the message loop and the shutdown drain.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "app/ovEventList.h"
#include "foundation/SysObj.h"
#include "foundation/ovString.h"

// A deferred call's method, run on the main thread with the values given to
// PostCall.
using TCallMethod = std::function<void(TRefObject* sender, int32_t value, TRefObject* data)>;

// One deferred call. The queue and the caller each hold their own
// reference, so either may drop theirs on any thread at any time; Cancel
// is what stops a call that has not run yet.
class TCallHandle : public TRefObject {
 public:
  TCallHandle(TCallMethod method, TRefObject* sender, int32_t value, TRef<TRefObject> data);
  void Dispose() override;

  // The call will not run unless it is running already. Any thread.
  void Cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
  bool Cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

  // Main thread: runs the method unless cancelled; later calls do nothing.
  void Run();

 private:
  TCallMethod method_;
  TRefObject* sender_;
  int32_t value_;
  TRef<TRefObject> data_;
  std::atomic<bool> cancelled_{false};
};

class TApplication : public TPostEventListEx {
 public:
  // There is one application at a time: creating a second one while the
  // first exists is an assertion failure.
  TApplication();
  void Dispose() override;

  virtual void Done() = 0;
  virtual bool Terminated() = 0;
  virtual String GetTitle() = 0;
  virtual void SetTitle(const String& text) = 0;
  virtual void HandleNeeded() = 0;
  virtual void Run() = 0;
  // Handles the pending window messages; the number handled.
  virtual int32_t ProcessMessages() = 0;
  // Sleeps until a message is pending (a modal loop between its passes);
  // an application without a queue to wait on sleeps 1 ms.
  virtual void WaitMessage();
  // Any thread, any number of times: the first call sets the request and
  // calls OnTerminate on the calling thread.
  virtual void Terminate();
  // Objects that keep the shutdown drain going while they are listed.
  virtual void AddBusyObject(TRefObject* obj) = 0;
  virtual void RemoveBusyObject(TRefObject* obj) = 0;

  // Runs method(sender, value, data) later on the main thread. Any thread.
  // The handle lets the caller cancel the call; dropping it does not. Nil
  // when the application refuses events (it is shutting down); data is
  // then released.
  TRef<TCallHandle> PostCall(TCallMethod method, TRefObject* sender, int32_t value,
                             TRef<TRefObject> data = nullptr);

  bool TerminateRequested() const noexcept { return terminateRequested_.load(); }
  uint32_t CallEventID() const noexcept { return callEventID_; }
  // Counts the applications made in this process (from 1): an identity that,
  // unlike the address, a later application never shares.
  uint64_t Serial() const noexcept { return serial_; }

  std::function<void(TRefObject* sender)> OnTerminate;

 private:
  void CallHandler(TRefObject* sender, uint32_t eventID, TRefObject* data);

  uint64_t serial_ = 0;
  std::atomic<bool> terminateRequested_{false};
  uint32_t callEventID_ = 0;
};

// The application; set by its constructor and cleared by its Dispose. Set
// on the main thread before any worker uses it.
extern TApplication* Application;

// Creates the application; the platform module installs it.
extern std::function<void()> ApplicationFactory;
