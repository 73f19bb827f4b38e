// Thread primitives as reference-counted objects: critical sections,
// events, mutexes with abandonment, an interlocked counter and the named
// worker thread TThread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/SysLock.h"
#include "foundation/SysObj.h"
#include "foundation/ovException.h"
#include "foundation/ovString.h"

OV_DECLARE_EXCEPTION(EThreadError, TCommonException)
OV_DECLARE_EXCEPTION(EMutexTakeOwnershipError, EThreadError)

// True on the thread that started the program (recorded at module start).
bool IsMainThread();

// A lock that the owning thread may enter again (recursive). Also usable
// with std::lock_guard / std::scoped_lock.
class TCriticalSection : public TRefObject {
 public:
  void Enter() { cs_.lock(); }
  void Leave() { cs_.unlock(); }
  bool TryEnter() { return cs_.try_lock(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex cs_;
};

// A manual-reset event, created unsignalled: it stays signalled until reset,
// and every waiter passes while it is.
class TEvent : public TRefObject {
 public:
  bool SetEvent();
  bool ResetEvent();
  // True only when the event was signalled within ms milliseconds of the
  // process clock (kInfiniteWait: no time-out).
  bool WaitFor(uint32_t ms);
  // The same until the process clock reaches deadlineNs (ClockNowNs terms;
  // INT64_MAX: no time-out): a deadline fixed before the call, which a
  // clock moved meanwhile does not push back.
  bool WaitUntilNs(int64_t deadlineNs);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

// A mutex, not initially owned, recursive for its owner. Once an
// acquisition met it abandoned (its owner thread ended while holding it),
// it refuses every later acquisition.
class TMutex : public TRefObject {
 public:
  // Waits up to ms milliseconds (kInfiniteWait: no time-out). True when the
  // caller now owns the mutex. abandoned receives the Abandoned flag; when
  // it is set the result is false (a mutex obtained in that state is
  // released again at once).
  bool Acquire(uint32_t ms, bool& abandoned);
  bool Acquire(uint32_t ms) {
    bool abandoned = false;
    return Acquire(ms, abandoned);
  }
  // Acquire without time-out.
  bool AcquireInfinite() { return Acquire(kInfiniteWait); }
  // Leaves one level of ownership; false when the caller does not own it.
  bool Release() { return mutex_.Release(); }
  bool Abandoned() const { return abandoned_.load(); }

 private:
  TSysMutex mutex_;
  std::atomic<bool> abandoned_{false};
};

// A lock on a mutex: entering waits without time-out, and a mutex abandoned
// by a thread that ended while holding it counts as entered.
class TSafeCriticalSection : public TRefObject {
 public:
  void Enter();
  void Leave();
  void lock() { Enter(); }
  void unlock() { Leave(); }
  // True once an entry took over an abandoned mutex.
  bool TookOverAbandoned() const { return abandoned_.load(); }

 private:
  TSysMutex mutex_;
  std::atomic<bool> abandoned_{false};
};

class TInterlockedCounter : public TRefObject {
 public:
  explicit TInterlockedCounter(int32_t start = 0) : value_(start) {}
  // Returns the new value.
  int32_t Increment() { return value_.fetch_add(1) + 1; }
  int32_t Value() const { return value_.load(); }

 private:
  std::atomic<int32_t> value_;
};

// Life of a TThread: Idle after creation, Starting from Start until the
// worker is about to run Execute, Running while it does, Finished when it
// returned (or the worker ended without running it). A finished thread
// may be started again.
enum class TThreadState : uint8_t { Idle, Starting, Running, Finished };

// Shows the exception that ended a worker thread, on that thread; the
// application installs its message box here. Whatever is installed, the
// exception is also written to the current log.
using TThreadExceptionFunc = void (*)(StringView threadName, StringView message);
extern std::atomic<TThreadExceptionFunc> ThreadExceptionHook;

// A named worker thread. Descendants implement Execute, which polls
// Terminated and returns. A thread is never killed: when its worker does not
// end within DisposeWaitMs of the object's destruction (or when Kill is
// called), it is logged and left to run detached; the object's memory is
// then kept until the worker has ended.
class TThread : public TRefObject {
 public:
  explicit TThread(String name);

  // Terminate, wait up to DisposeWaitMs for the worker, else log and detach.
  void Dispose() override;

  // The work of the thread.
  virtual void Execute() = 0;
  // Sets Terminated; Execute is expected to see it and return.
  virtual void Terminate();

  // Starts a new worker; false when the thread is running (nothing changes
  // then) or the system refused a new thread.
  bool Start();
  // True from Start until Execute returned.
  bool IsRunning() const;
  // True when the worker has ended, or the thread was never started, within
  // ms milliseconds of the process clock; the wait for the start and the wait for the end each
  // use the full time-out. Not to be called on the worker itself.
  bool WaitFor(uint32_t ms);
  bool WaitForever() { return WaitFor(kInfiniteWait); }
  // The system this runs on cannot end a thread safely: a running worker is
  // logged and detached instead of being killed.
  void Kill();

  // Scheduling priority in the Win32 steps (-15..15, 0 normal), relative
  // to the priority the worker started with. On Linux a step is one nice
  // value of the worker's own (nice = its starting nice - p), applied at
  // once to a running worker, else when it starts. A lower priority is
  // taken only where the worker may come back to its starting one
  // (RLIMIT_NICE or CAP_SYS_NICE), and a priority the system refuses is not
  // taken: GetPriority then still answers the one in force.
  int32_t GetPriority() const;
  void SetPriority(int32_t p);
  // The worker's system thread id while it runs; 0 otherwise.
  int32_t SystemThreadId() const;

  TThreadState State() const;
  // 0 after a normal return of Execute, 1 when an exception ended it.
  int32_t ExitCode() const;

  // An object whose worker is still running when its last reference goes
  // (left running after the dispose time-out, or freed from its own
  // worker) is destroyed when the worker ends: the worker keeps what it
  // uses. Memory of an object destroyed while its worker runs is likewise
  // released when the worker ends.
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;

  const String Name;
  // Written by Terminate and cleared by Start; read by Execute.
  std::atomic<bool> Terminated{false};
  // How long destruction waits for the worker.
  std::atomic<uint32_t> DisposeWaitMs{3000};

  struct TControl;

 protected:
  ~TThread() override;
  // Destroys the object now, or hands it to a worker still running.
  void FreeInstance() override;

  // Runs on the worker instead of Execute when the process has begun to
  // shut down and no new worker may run; the thread then ends at once.
  virtual void ExecuteDeclined() {}

 private:
  static void ThreadProc(std::shared_ptr<TControl> control, TThread* self);
  // Logs why the worker is left running and lets it go.
  void Detach(StringView reason);

  std::shared_ptr<TControl> control_;
  std::thread thread_;
};

// Whether a thread lowered to a higher nice value may return to nice: the
// soft RLIMIT_NICE allows it (20 - nice <= limit) or the process may raise
// priorities (CAP_SYS_NICE).
bool NiceMayReturnTo(int32_t nice, uint64_t niceLimit, bool mayRaise);
// The same for this process's own limit and capability.
bool PriorityMayReturnTo(int32_t nice);
