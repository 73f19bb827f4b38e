// The playback side's worker thread: a thread with its own message queue
// and a fixed life of start, repeated step, finish. The owner's step drains
// the queue; other threads post or send to it.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/udThreads2.h"
#include "app/ovThreadEventList.h"

class TVekThread : public TThread {
 public:
  explicit TVekThread(String name = String());

  // Stops the worker (waiting at most DisposeWaitMs, then leaving it
  // detached and logged), then releases the queue; a worker left running
  // keeps the queue until it ends.
  void Dispose() override;

  // DoStart, DoStep until terminated, DoFinish. An exception of a step is
  // caught here and logged; the queue is then closed so that no sender
  // waits for a thread that no longer drains it.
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
