#include "foundation/ovClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

Steady::time_point ClockStart() {
  static const Steady::time_point start = Steady::now();
  return start;
}

// Fixes the start when the program is loaded, not at the first reading.
[[maybe_unused]] const Steady::time_point kClockStartFixed = ClockStart();

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - ClockStart()).count();
}

// A timed wait sleeping on the virtual clock. Lives on the waiting thread's
// stack while it is listed; woken is written under *mutex.
struct TClockWaiter {
  std::mutex* mutex;
  std::condition_variable* cv;
  int64_t deadline;
  bool woken = false;
};

struct TClockState {
  // Guards waiters, installs and every change of the virtual time. A waiter
  // never holds its own mutex while it takes this one; Advance takes the
  // waiters' mutexes under it.
  std::mutex lock;
  std::condition_variable waitersChanged;
  std::vector<TClockWaiter*> waiters;
  int32_t installs = 0;
  std::atomic<bool> isVirtual{false};
  std::atomic<int64_t> virtualNs{0};
  // Added to the monotonic reading, so that the real clock continues from
  // where a removed virtual clock stood.
  std::atomic<int64_t> realOffsetNs{0};
};

// Never destroyed: detached workers may still wait at process exit.
TClockState& S() {
  static TClockState* state = new TClockState;
  return *state;
}

// With s.lock held.
void Wake(TClockWaiter& w) {
  std::lock_guard<std::mutex> guard(*w.mutex);
  w.woken = true;
  w.cv->notify_all();
}

}  // namespace

int64_t ClockNowNs() {
  TClockState& s = S();
  if (s.isVirtual.load(std::memory_order_acquire)) return s.virtualNs.load(std::memory_order_acquire);
  return s.realOffsetNs.load(std::memory_order_relaxed) + SteadyNs();
}

int64_t ClockDeadlineNs(uint32_t ms) {
  if (ms == kClockInfinite) return std::numeric_limits<int64_t>::max();
  return ClockNowNs() + int64_t{ms} * 1'000'000;
}

namespace ovClockDetail {

bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t deadlineNs,
               bool (*done)(void*), void* context) {
  TClockState& s = S();
  for (;;) {
    if (done(context)) return true;
    const int64_t now = ClockNowNs();
    if (now >= deadlineNs) return false;
    if (!s.isVirtual.load(std::memory_order_acquire)) {
      // Woken early (notified or spuriously) the loop checks again.
      if (deadlineNs - now > (int64_t{1} << 62))
        cv.wait(lock);
      else
        cv.wait_until(lock, Steady::now() + std::chrono::nanoseconds(deadlineNs - now));
      continue;
    }
    TClockWaiter w{lock.mutex(), &cv, deadlineNs};
    lock.unlock();
    {
      std::lock_guard<std::mutex> guard(s.lock);
      // Checked again under the clock's lock: an advance or a removal just
      // before would otherwise go unseen.
      if (s.isVirtual.load() && s.virtualNs.load() < deadlineNs) {
        s.waiters.push_back(&w);
        s.waitersChanged.notify_all();
      } else {
        w.woken = true;
      }
    }
    lock.lock();
    while (!w.woken && !done(context)) cv.wait(lock);
    lock.unlock();
    {
      std::lock_guard<std::mutex> guard(s.lock);
      auto it = std::find(s.waiters.begin(), s.waiters.end(), &w);
      if (it != s.waiters.end()) {
        s.waiters.erase(it);
        s.waitersChanged.notify_all();
      }
    }
    lock.lock();
  }
}

}  // namespace ovClockDetail

void ClockSleepMs(uint32_t ms) {
  if (ms == 0) return;
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  ClockWaitFor(cv, lock, ms, [] { return false; });
}

TVirtualClock::TVirtualClock() {
  TClockState& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.installs++ > 0) return;
  s.virtualNs.store(ClockNowNs(), std::memory_order_release);
  s.isVirtual.store(true, std::memory_order_release);
}

TVirtualClock::~TVirtualClock() {
  TClockState& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (--s.installs > 0) return;
  s.realOffsetNs.store(s.virtualNs.load() - SteadyNs(), std::memory_order_relaxed);
  s.isVirtual.store(false, std::memory_order_release);
  // Every virtual wait goes on against the real clock.
  for (TClockWaiter* w : s.waiters) Wake(*w);
}

void TVirtualClock::AdvanceNs(int64_t ns) {
  if (ns <= 0) return;
  TClockState& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  const int64_t now = s.virtualNs.load() + ns;
  s.virtualNs.store(now, std::memory_order_release);
  for (TClockWaiter* w : s.waiters)
    if (!w->woken && w->deadline <= now) Wake(*w);
}

int32_t TVirtualClock::Waiters() {
  TClockState& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  int32_t n = 0;
  for (TClockWaiter* w : s.waiters) n += w->woken ? 0 : 1;
  return n;
}

bool TVirtualClock::AwaitWaiters(int32_t count, uint32_t realTimeoutMs) {
  TClockState& s = S();
  std::unique_lock<std::mutex> lock(s.lock);
  return s.waitersChanged.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] {
    int32_t n = 0;
    for (TClockWaiter* w : s.waiters) n += w->woken ? 0 : 1;
    return n >= count;
  });
}
