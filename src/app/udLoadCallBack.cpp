#include "app/udLoadCallBack.h"

#include "foundation/SysLock.h"
#include "foundation/ovException.h"

std::atomic<TLoadCallbackFunc> LoadCallback{&TDefCallBack::Go};
TLoadCallbackSystem LoadCallbackSystem;

namespace {

// The process starts in mode 0 (LoadCallback is Go).
std::atomic<int32_t> LoadMode{0};
// The tick of the last yield; loaders on several threads share it.
std::atomic<uint32_t> LastYield{0};

uint32_t Now() { return LoadCallbackSystem.Tick ? LoadCallbackSystem.Tick() : MsecSinceStart(); }

// Yields with a sleep of ms when more than 5 ms have passed since the last
// yield (the difference taken unsigned, so the clock's wrap is harmless).
bool YieldEvery(uint32_t ms) {
  const uint32_t now = Now();
  uint32_t last = LastYield.load(std::memory_order_relaxed);
  if (now - last > 5 && LastYield.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    if (LoadCallbackSystem.Sleep)
      LoadCallbackSystem.Sleep(ms);
    else
      SysSleep(ms);
  }
  return true;
}

void SetHighPriority(bool high) {
  if (LoadCallbackSystem.SetHighPriority) LoadCallbackSystem.SetHighPriority(high);
}

}  // namespace

bool TDefCallBack::Go(TRefObject*) { return true; }
bool TDefCallBack::YieldZero(TRefObject*) { return YieldEvery(0); }
bool TDefCallBack::YieldOne(TRefObject*) { return YieldEvery(1); }
bool TDefCallBack::Cancel(TRefObject*) { return false; }

void SetLoadPriority(int32_t mode) {
  OV_ASSERT(mode >= 0 && mode <= 3, u"SetLoadPriority: invalid mode");
  const int32_t old = LoadMode.load();
  if (mode == old) return;
  LoadMode = mode;
  LastYield = Now();
  static constexpr TLoadCallbackFunc kCallbacks[4] = {&TDefCallBack::Go, &TDefCallBack::YieldZero,
                                                      &TDefCallBack::YieldOne, &TDefCallBack::Cancel};
  LoadCallback.store(kCallbacks[mode], std::memory_order_release);
  if (mode == 2)
    SetHighPriority(true);
  else if (old == 2)
    SetHighPriority(false);
}

int32_t GetLoadPriority() { return LoadMode.load(); }
