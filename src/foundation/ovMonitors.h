// The worker pattern: a monitor (a recursive lock with a wait that returns
// when another thread next takes the lock), an active monitor served by its
// own worker thread, and a closable post box for message objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "foundation/SysObj.h"
#include "foundation/udThreads2.h"

namespace ovMonitors {

class TMonitor : public TRefObject {
 public:
  TMonitor();
  void Dispose() override;

  // Takes the lock (again, for the owner) and signals every waiter.
  virtual void Lock();
  // Leaves one level; the lock is free when the outermost level is left.
  void Unlock();
  // Called with the lock held at any depth: frees the lock, waits until
  // another thread next takes it, then takes it back (blocking until that
  // thread has unlocked) at the same depth. One waiter at a time; a second
  // one queues.
  void Wait();
  // Wait, but for at most ms milliseconds of the process clock
  // (kInfiniteWait: no time-out); false when the time ran out first. The
  // lock is held again on return either way.
  bool Wait(uint32_t ms);
  // Frees the lock for ms milliseconds of the process clock, then takes it
  // back at the same depth (also when the sleep is left by an exception).
  void SleepUnlocked(uint32_t ms);

 protected:
  // Nesting depth of the owner; only touched with the lock held.
  int32_t LockCount = 0;

 private:
  std::recursive_mutex lock_;
  std::recursive_mutex waitLock_;
  TRef<TEvent> event_;
};

}  // namespace ovMonitors

class TActiveMonitor;

// The worker thread of a TActiveMonitor: runs one method of the monitor.
class TActiveThread : public TThread {
 public:
  explicit TActiveThread(String name) : TThread(std::move(name)) {}
  void Execute() override;

  // The monitor served (one reference held while attached), nil once the
  // worker has finished.
  std::atomic<TActiveMonitor*> Monitor{nullptr};
  std::function<void()> Method;

 protected:
  void ExecuteDeclined() override;
};

// A monitor served by its own worker thread.
class TActiveMonitor : public ovMonitors::TMonitor {
 public:
  static constexpr uint8_t kIdle = 0;
  static constexpr uint8_t kStarting = 1;
  static constexpr uint8_t kRunning = 2;
  static constexpr uint8_t kFinished = 3;

  void Dispose() override;

  // The inherited Lock; then, while the worker has not yet taken the lock
  // (state 1), waits: callers block until the worker has begun.
  void Lock() override;
  // Requests the stop: StopRequested := true under the lock, which also
  // wakes a worker waiting on the monitor.
  virtual void Terminate();

  // Starts the worker running method (which must not be empty). With
  // lockFirst the worker takes the lock before the method runs and the
  // method runs holding it. False when a worker already exists or the start
  // failed; a failed start leaves the monitor as it was (state 0).
  bool Start(std::function<void()> method, bool lockFirst);
  // Waits until the worker's method has returned. Does not request the stop
  // itself: owners call Terminate first.
  void Stop();
  // -1: Stop, then true. Otherwise waits up to ms milliseconds of the
  // process clock for the method to return; true when it has. The wait ends
  // as soon as the worker finishes.
  bool WaitFinished(int32_t ms);

  // The state (0 idle, 1 starting, 2 running, 3 finished), read under the
  // lock.
  uint8_t GetState();

  // True from a successful Start until the worker's method has returned.
  // Never takes the lock, so a worker stuck while holding it cannot block
  // the caller.
  bool WorkerRunning() const { return workerRunning_.load(); }
  // Waits up to ms milliseconds of the process clock until WorkerRunning is
  // false; answers whether it is. Never takes the lock.
  bool AwaitFinish(uint32_t ms);

 protected:
  friend class TActiveThread;
  // All three are read and written with the lock held.
  TActiveThread* ActiveThread = nullptr;
  uint8_t State = kIdle;
  bool StopRequested = false;

 private:
  // Set once the worker's method has returned (state 3).
  TRef<TEvent> finished_ = MakeRef<TEvent>();
  std::atomic<bool> workerRunning_{false};
};

// Active monitors started and not yet disposed, process-wide.
int32_t ActiveThreadCount();
// Polls every 10 ms until no active monitor is left or ms milliseconds
// have passed; returns the number left. Runs at process exit with 10000 ms.
int32_t WaitForActiveThreads(uint32_t ms);

// A monitor that accepts message objects for a receiver and can be closed.
class TPostBox : public ovMonitors::TMonitor {
 public:
  // Under the lock: when the box is open and PostItem takes the item over,
  // true. Otherwise the item is released and the result is false; the
  // caller keeps no reference in either case.
  virtual bool Post(int32_t value, TRef<TRefObject> item);
  // Closes the box once; DoClose runs on the first call only.
  virtual void Close();
  bool IsClosed();

 protected:
  // Called with the lock held on an open box. Returns true when it took the
  // item over (moving it out of item); whatever is left in item is released.
  virtual bool PostItem(int32_t value, TRef<TRefObject>& item) = 0;
  // Called with the lock held when the box closes.
  virtual void DoClose() {}
  // The synchronous send of descendants; true when the item was delivered.
  virtual bool SendItem(int32_t value, TRef<TRefObject> item) = 0;

  bool Closed = false;
};
