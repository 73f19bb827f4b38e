#include "foundation/SysLock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/ovClock.h"
#include "foundation/ovException.h"
#include "foundation/udTypes.h"

// ---- TSysMutex

struct TSysMutex::TCore {
  std::mutex m;
  std::condition_variable cv;
  std::thread::id owner;
  int32_t count = 0;
  // Set when the owner ended while holding the mutex; the next acquirer
  // takes it over and learns it.
  bool abandoned = false;
};

namespace {

// The mutexes the calling thread owns. When the thread ends, each is left
// abandoned, so that the next acquirer gets it instead of waiting forever.
struct THeldMutexes {
  std::thread::id self = std::this_thread::get_id();
  std::vector<std::shared_ptr<TSysMutex::TCore>> cores;

  ~THeldMutexes() {
    for (auto& core : cores) {
      std::lock_guard<std::mutex> guard(core->m);
      if (core->owner != self) continue;
      core->owner = std::thread::id();
      core->count = 0;
      core->abandoned = true;
      core->cv.notify_one();
    }
  }
};

THeldMutexes& Held() {
  thread_local THeldMutexes held;
  return held;
}

}  // namespace

TSysMutex::TSysMutex() : core_(std::make_shared<TCore>()) {}
TSysMutex::~TSysMutex() = default;

TMutexWait TSysMutex::Acquire(uint32_t ms) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(core_->m);
  if (core_->owner == self) {
    ++core_->count;
    return TMutexWait::Entered;
  }
  auto isFree = [this] { return core_->count == 0; };
  if (ms == kInfiniteWait) {
    core_->cv.wait(lock, isFree);
  } else if (!ClockWaitFor(core_->cv, lock, ms, isFree)) {
    return TMutexWait::TimedOut;
  }
  core_->owner = self;
  core_->count = 1;
  const bool abandoned = std::exchange(core_->abandoned, false);
  lock.unlock();
  Held().cores.push_back(core_);
  return abandoned ? TMutexWait::Abandoned : TMutexWait::Entered;
}

bool TSysMutex::Release() {
  {
    std::lock_guard<std::mutex> guard(core_->m);
    if (core_->count == 0 || core_->owner != std::this_thread::get_id()) return false;
    if (--core_->count > 0) return true;
    core_->owner = std::thread::id();
    core_->cv.notify_one();
  }
  auto& cores = Held().cores;
  auto it = std::find(cores.begin(), cores.end(), core_);
  if (it != cores.end()) cores.erase(it);
  return true;
}

// ---- Module state

namespace {

struct TSysLockState {
  // Guards the pool: modules normally create their locks at start-up on the
  // main thread, but a lock made later from a worker must not corrupt it.
  std::mutex poolLock;
  std::vector<std::unique_ptr<TSysMutex>> pool;
  int32_t capacity = 0;
  std::atomic<bool> shuttingDown{false};
  std::atomic<int32_t> liveThreads{0};
  std::atomic<bool> shutdownDone{false};
};

// Runs the module's shutdown at process exit.
struct TSysLockFinalizer {
  ~TSysLockFinalizer() { ShutdownSysLock(5000); }
};

// Never destroyed: detached workers and late finalisers may still use it.
// The first use also registers the shutdown, so that a module that uses
// this one during its start-up is shut down before it.
TSysLockState& State() {
  static TSysLockState* state = new TSysLockState;
  static TSysLockFinalizer finalizer;
  return *state;
}

[[maybe_unused]] const bool kStarted = [] {
  State();
  MsecSinceStart();
  return true;
}();

}  // namespace

void SysSleep(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
  } else {
    SleepMs(ms);
  }
}

uint32_t MsecSinceStart() { return static_cast<uint32_t>(TickCount64()); }

void InitLock(TLockHandle& handle) {
  TSysLockState& s = State();
  auto mutex = std::make_unique<TSysMutex>();
  std::lock_guard<std::mutex> guard(s.poolLock);
  if (static_cast<int32_t>(s.pool.size()) >= s.capacity) {
    s.capacity = s.capacity == 0 ? 16 : s.capacity * 2;
    s.pool.reserve(static_cast<size_t>(s.capacity));
  }
  handle = mutex.get();
  s.pool.push_back(std::move(mutex));
}

void EnterLock(TLockHandle handle) {
  OV_ASSERT(handle != nullptr, String());
  // An abandoned mutex is owned by the caller now: it counts as entered.
  if (handle->Acquire(kInfiniteWait) == TMutexWait::TimedOut) OV_FAIL(String());
}

void LeaveLock(TLockHandle handle) {
  if (handle) handle->Release();
}

int32_t LockPoolCount() {
  TSysLockState& s = State();
  std::lock_guard<std::mutex> guard(s.poolLock);
  return static_cast<int32_t>(s.pool.size());
}

int32_t LockPoolCapacity() {
  TSysLockState& s = State();
  std::lock_guard<std::mutex> guard(s.poolLock);
  return s.capacity;
}

bool ThreadComInit() {
  TSysLockState& s = State();
  if (s.shuttingDown.load()) return false;
  s.liveThreads.fetch_add(1);
  return true;
}

void ThreadComDone() { State().liveThreads.fetch_sub(1); }

int32_t LiveThreadCount() { return State().liveThreads.load(); }

bool ShutdownSysLock(uint32_t timeoutMs) {
  TSysLockState& s = State();
  if (s.shutdownDone.exchange(true)) return s.liveThreads.load() <= 0;
  s.shuttingDown.store(true);
  // Real time: the process must end even under a virtual clock nobody
  // advances any more.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (s.liveThreads.load() > 0 && std::chrono::steady_clock::now() < end) SysSleep(1);
  // The pooled mutexes stay allocated: module variables still point at
  // them, and the process is ending.
  return s.liveThreads.load() <= 0;
}

void* AtomicCmpXchgPtr(std::atomic<void*>& target, void* newValue, void* comparand) {
  target.compare_exchange_strong(comparand, newValue);
  return comparand;
}

int32_t ProcessorCount() {
  static const int32_t count = [] {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int32_t>(n);
  }();
  return count;
}
