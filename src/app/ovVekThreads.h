// The playback side's worker thread: a thread with its own message queue
// and a fixed life of start, repeated step, finish. The owner's step drains
// the queue; other threads post or send to it. Also the engine's
// deferred-release worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "foundation/ovMonitors.h"
#include "foundation/udThreads2.h"
#include "app/ovThreadEventList.h"

class TVekThread : public TThread {
 public:
  explicit TVekThread(String name = String());

  // Stops the worker (waiting at most DisposeWaitMs, then leaving it
  // detached and logged), then releases the queue; a worker left running
  // keeps the queue until it ends.
  void Dispose() override;

  // DoStart, DoStep until terminated, DoFinish. An exception of a step
  // closes the queue (no sender waits for a thread that no longer drains
  // it) and runs DoFinish, then leaves: the thread's entry reports it and
  // the thread ends with exit code 1.
  void Execute() override;
  // Closes the queue (releasing waiting senders), then sets Terminated.
  void Terminate() override;

  // Called first for every message; the base leaves handled false so that
  // the handlers registered on the queue by id run.
  virtual void HandleMessage(TThreadEventList* sender, uint32_t id, TRefObject* data, bool& handled);
  virtual void DoStart() {}
  // Clears Running.
  virtual void DoFinish();
  // One turn of the worker; it paces itself (sleeps).
  virtual void DoStep() = 0;
  // Starts the worker; Running receives the result.
  virtual bool Start();
  // Terminate, then waits for the worker without a time-out.
  virtual void Stop();

  TThreadEventList* Queue() const noexcept { return queue_.Get(); }
  bool IsActive() const noexcept { return Running.load(); }

  std::atomic<bool> Running{false};

 private:
  TRef<TThreadEventList> queue_;
};

// One object handed to the kill thread.
struct TKillItem {
  TRef<TRefObject> Obj;
  // Its worker must finish before it is released (an active monitor).
  bool Wait = false;
};

// The engine's deferred-release worker: objects whose destruction may block
// (a slide loader whose worker must stop first, a music player thread) are
// handed to it and released on its own thread, so that the GUI thread never
// waits for them. A thread is never killed: an active monitor handed over
// with Wait that has not finished within WaitTimeout is parked, and while
// any is parked the worker sweeps every SweepIntervalMs, releasing those
// that have finished. What is still parked when the kill thread goes is
// logged and left to end on its own (its worker holds the last reference).
// Idle, the worker sleeps on its monitor until an object is added or the
// stop is asked: nothing polls.
class TKillThread : public TActiveMonitor {
 public:
  // Starts the worker at once.
  explicit TKillThread(uint32_t waitTimeout);
  // Logs and lets go of what is still parked; the worker has ended (the
  // owner called Terminate and Stop), since it holds a reference itself.
  void Dispose() override;

  // Hands obj over (one reference); with wait, an active monitor is
  // released only once its worker has finished.
  void Add(TRef<TRefObject> obj, bool wait);

  // Objects waiting to be released, and objects parked (for tests).
  int32_t PendingCount();
  int32_t ParkedCount();

  const uint32_t WaitTimeout;
  // Time between sweeps while anything is parked (process clock).
  std::atomic<uint32_t> SweepIntervalMs{100};

 private:
  // The worker: one pass at a time until the stop was asked and nothing is
  // pending.
  void Run();
  // Releases the parked objects whose worker has finished.
  void Sweep();
  // Releases one item, or parks it.
  void Release(TKillItem& item);

  // All three with the monitor's lock held.
  std::deque<TKillItem> pending_;
  std::vector<TRef<TRefObject>> parked_;
  int32_t waitCount_ = 0;
};
