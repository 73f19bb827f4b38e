// The load callback: long-running loaders call LoadCallback between steps
// and abandon their work when it answers false. SetLoadPriority chooses
// what it does:
//   0  go on at once;
//   1  go on, yielding the processor (a zero-length sleep) when more than
//      5 ms have passed since the last yield;
//   2  the same with a 1 ms sleep;
//   3  cancel: every call answers false.
// Loaders call it from any thread; the mode is set on the main thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/SysObj.h"

// The callback: called with the asking object; false cancels the load.
using TLoadCallbackFunc = bool (*)(TRefObject* sender);

// The installed callback (one of TDefCallBack's, or another installed by
// the program).
extern std::atomic<TLoadCallbackFunc> LoadCallback;

// Calls the installed callback.
inline bool CallLoadCallback(TRefObject* sender) { return LoadCallback.load(std::memory_order_acquire)(sender); }

// The four callbacks of the load modes.
class TDefCallBack {
 public:
  static bool Go(TRefObject* sender);
  static bool YieldZero(TRefObject* sender);
  static bool YieldOne(TRefObject* sender);
  static bool Cancel(TRefObject* sender);
};

// Installs the callback of mode (0..3; another value is an assertion
// failure) when the mode changes, and restarts the yield interval. Mode 2
// asks for the high process priority and leaving it for the normal one.
void SetLoadPriority(int32_t mode);
int32_t GetLoadPriority();

// What the callbacks and SetLoadPriority use of the system. Tests replace
// them; nil means the system's.
struct TLoadCallbackSystem {
  // The millisecond clock (32-bit, wrapping).
  uint32_t (*Tick)() = nullptr;
  void (*Sleep)(uint32_t ms) = nullptr;
  // Asks for the high (true) or the normal (false) process priority. The
  // system's does nothing: raising the priority of a process needs a
  // privilege that the player does not have, and a failed raise followed by
  // a "restore" could change a priority the user chose.
  void (*SetHighPriority)(bool high) = nullptr;
};
extern TLoadCallbackSystem LoadCallbackSystem;
