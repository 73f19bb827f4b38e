// The process clock: the one time base of the millisecond tick
// (TickCount64, MsecSinceStart) and of every timed wait of the threads
// (events, thread ends, timed mutexes, monitor sleeps). The program reads the
// monotonic clock; tests install a virtual clock (TVirtualClock) that moves
// only when told to, so that a wait of ten seconds ends at once when the
// test advances the clock past it.
//
// Sleeps that only pace or back off (SleepMs, SysSleep) stay in real time:
// they wait for nothing, and a loop that polls with them must never stall on
// a clock nobody advances.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Nanoseconds since the clock started (at program load). Never decreases,
// also when a virtual clock is installed or removed: each clock continues
// from the other's last reading.
int64_t ClockNowNs();
inline int64_t ClockNowMs() { return ClockNowNs() / 1'000'000; }

// A wait time-out in milliseconds that means "no time-out".
inline constexpr uint32_t kClockInfinite = 0xFFFFFFFFu;
// The process-clock time ms milliseconds from now; kClockInfinite gives
// INT64_MAX.
int64_t ClockDeadlineNs(uint32_t ms);

namespace ovClockDetail {
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t deadlineNs,
               bool (*done)(void*), void* context);
}  // namespace ovClockDetail

// Waits on cv, whose mutex lock holds, until done() holds or the process
// clock reaches deadlineNs; answers done(). The lock may be left and taken
// again between checks, as with any condition variable. Under a virtual
// clock the wait ends when the clock is advanced to the deadline or the
// virtual clock is removed (the rest of the wait then runs on the real
// clock).
template <typename Pred>
bool ClockWaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t deadlineNs,
                    Pred done) {
  return ovClockDetail::WaitUntil(cv, lock, deadlineNs, [](void* p) { return static_cast<bool>((*static_cast<Pred*>(p))()); },
                                  &done);
}

// The same for ms milliseconds from now (kClockInfinite: no time-out).
template <typename Pred>
bool ClockWaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms, Pred done) {
  if (ms == kClockInfinite) {
    cv.wait(lock, done);
    return true;
  }
  return ClockWaitUntil(cv, lock, ClockDeadlineNs(ms), std::move(done));
}

// Lets ms milliseconds of the process clock pass (0 returns at once).
void ClockSleepMs(uint32_t ms);

// Installs a virtual process clock for the object's lifetime (tests). It
// starts at the current reading and moves only by Advance; timed waits whose
// deadline an advance reaches end at once, later ones keep waiting. Objects
// may nest: they share one virtual time, and the real clock comes back
// (continuing from the virtual reading) when the last one goes.
class TVirtualClock {
 public:
  TVirtualClock();
  ~TVirtualClock();
  TVirtualClock(const TVirtualClock&) = delete;
  TVirtualClock& operator=(const TVirtualClock&) = delete;

  // Moves the clock forward (a negative step is ignored).
  void Advance(int64_t ms) { AdvanceNs(ms * 1'000'000); }
  void AdvanceNs(int64_t ns);
  int64_t NowMs() const { return ClockNowMs(); }

  // Timed waits sleeping on the virtual clock now.
  static int32_t Waiters();
  // Blocks (in real time, at most realTimeoutMs) until at least count timed
  // waits sleep on the virtual clock; true when they do. Lets a test
  // advance the clock only once the thread it drives has begun its wait.
  static bool AwaitWaiters(int32_t count, uint32_t realTimeoutMs = 10000);
};
