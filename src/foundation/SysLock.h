// The low-level thread layer: the millisecond clock since start, the pool of
// process-wide mutexes that guard module singletons, the per-thread start-up
// of worker threads with the count of live workers, and small atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// A wait time-out that means "no time-out".
inline constexpr uint32_t kInfiniteWait = 0xFFFFFFFFu;

// Sleeps the calling thread; 0 yields the processor.
void SysSleep(uint32_t ms);

// Milliseconds since the program started, as 32-bit unsigned arithmetic
// (differences are taken unsigned, so the wrap after 49 days is harmless):
// the low 32 bits of TickCount64, so it follows the process clock.
uint32_t MsecSinceStart();

// How a wait on a TSysMutex ended.
enum class TMutexWait { Entered, Abandoned, TimedOut };

// A mutex with the semantics the locks of this system rely on: recursive for
// the owning thread, timed acquisition, and abandonment: when a thread ends
// while it owns the mutex, the next thread that acquires it gets it with
// TMutexWait::Abandoned (and owns it). The state is shared with the threads
// that own it, so the object may be destroyed while another thread owns it.
class TSysMutex {
 public:
  TSysMutex();
  ~TSysMutex();
  TSysMutex(const TSysMutex&) = delete;
  TSysMutex& operator=(const TSysMutex&) = delete;

  // Waits up to ms milliseconds of the process clock (kInfiniteWait: no
  // time-out).
  TMutexWait Acquire(uint32_t ms);
  // Leaves one level of ownership; false when the caller does not own it.
  bool Release();

  struct TCore;

 private:
  std::shared_ptr<TCore> core_;
};

// ---- The pool of process-wide mutexes

// A pooled lock as modules keep it in a variable; nil until InitLock.
using TLockHandle = TSysMutex*;

// Creates a mutex (not owned), stores it in handle and appends it to the
// pool. The pool starts with 16 entries and doubles when full. Called
// during module start-up; the pool itself is not locked.
void InitLock(TLockHandle& handle);
// Waits without time-out; an abandoned mutex counts as entered. A nil
// handle is an assertion failure.
void EnterLock(TLockHandle handle);
void LeaveLock(TLockHandle handle);

// Number of pooled mutexes and the pool's capacity (for tests).
int32_t LockPoolCount();
int32_t LockPoolCapacity();

// One pooled lock held in a record.
struct TSysLock {
  TLockHandle Handle = nullptr;
  void Init() { InitLock(Handle); }
  void Enter() { EnterLock(Handle); }
  void Leave() { LeaveLock(Handle); }
};

// ---- Worker threads

// Registers the calling worker thread: unless shutdown has begun, counts it
// as live and returns true. (The per-thread COM start-up of the original
// platform has no meaning here; the counting stays.)
bool ThreadComInit();
// Unregisters a thread registered by ThreadComInit.
void ThreadComDone();
// Live worker threads registered now.
int32_t LiveThreadCount();

// The module's shutdown: from now on no worker registers; waits, yielding,
// until no worker is live or timeoutMs have passed; when none is live the
// pooled mutexes are dropped. Returns true when no worker was left. Runs
// at process exit with 5000 ms; may be called earlier (then exit does
// nothing more).
bool ShutdownSysLock(uint32_t timeoutMs = 5000);

// ---- Atomics and system information

// Interlocked compare-exchange of a pointer: stores newValue when target
// holds comparand. Returns the previous value.
void* AtomicCmpXchgPtr(std::atomic<void*>& target, void* newValue, void* comparand);

// Number of processors, read once; never 0.
int32_t ProcessorCount();
