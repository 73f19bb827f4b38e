#include "foundation/ovMonitors.h"

#include <algorithm>
#include <utility>

#include "foundation/ovClock.h"
#include "foundation/ovException.h"
#include "foundation/SysLock.h"

namespace {

std::atomic<int32_t> activeThreads{0};

// Waits at process exit for the workers of active monitors.
struct TMonitorsFinalizer {
  // Uses the lock module first, so that its own shutdown runs after this.
  TMonitorsFinalizer() { LiveThreadCount(); }
  ~TMonitorsFinalizer() { WaitForActiveThreads(10000); }
};

[[maybe_unused]] const TMonitorsFinalizer kFinalizer;

// Runs the action when the scope is left, also by an exception.
template <typename F>
struct TFinally {
  F action;
  ~TFinally() { action(); }
};
template <typename F>
TFinally(F) -> TFinally<F>;

}  // namespace

namespace ovMonitors {

TMonitor::TMonitor() : event_(MakeRef<TEvent>()) {}

void TMonitor::Dispose() {
  event_.Reset();
  TRefObject::Dispose();
}

void TMonitor::Lock() {
  lock_.lock();
  // The owner keeps exactly one entry of the critical section, however
  // deeply it nests.
  if (++LockCount > 1) lock_.unlock();
  event_->SetEvent();
}

void TMonitor::Unlock() {
  if (--LockCount == 0) lock_.unlock();
}

void TMonitor::Wait() { Wait(kInfiniteWait); }

bool TMonitor::Wait(uint32_t ms) {
  waitLock_.lock();
  event_->ResetEvent();
  const int32_t saved = std::exchange(LockCount, 0);
  lock_.unlock();
  TFinally relock{[&] {
    waitLock_.unlock();
    lock_.lock();
    LockCount = saved;
    event_->SetEvent();
  }};
  SysSleep(0);
  // Every acquisition of the lock by another thread sets the event.
  return event_->WaitFor(ms);
}

void TMonitor::SleepUnlocked(uint32_t ms) {
  const int32_t saved = std::exchange(LockCount, 0);
  lock_.unlock();
  TFinally relock{[&] {
    lock_.lock();
    LockCount = saved;
    event_->SetEvent();
  }};
  ClockSleepMs(ms);
}

}  // namespace ovMonitors

// ---- TActiveThread

void TActiveThread::Execute() {
  TActiveMonitor* monitor = Monitor.load();
  if (!monitor) return;
  bool locked = false;
  // Start wrote the state before this thread was created.
  if (monitor->State == TActiveMonitor::kStarting) {
    monitor->ovMonitors::TMonitor::Lock();
    monitor->State = TActiveMonitor::kRunning;
    locked = true;
  }
  try {
    Method();
  } catch (...) {
    // A failing worker method ends the worker quietly.
  }
  if (!locked) monitor->ovMonitors::TMonitor::Lock();
  monitor->State = TActiveMonitor::kFinished;
  monitor->workerRunning_.store(false);
  monitor->finished_->SetEvent();
  Monitor.store(nullptr);
  monitor->Unlock();
  // May free the monitor, and with it this object: nothing of this object
  // is used after the release.
  monitor->Release();
}

void TActiveThread::ExecuteDeclined() {
  // The process is shutting down: the method never runs, but the monitor
  // must not wait for a worker that will not come.
  TActiveMonitor* monitor = Monitor.load();
  if (!monitor) return;
  monitor->ovMonitors::TMonitor::Lock();
  monitor->State = TActiveMonitor::kFinished;
  monitor->workerRunning_.store(false);
  monitor->finished_->SetEvent();
  Monitor.store(nullptr);
  monitor->Unlock();
  monitor->Release();
}

// ---- TActiveMonitor

void TActiveMonitor::Dispose() {
  if (ActiveThread) {
    OV_ASSERT(ActiveThread->Monitor.load() == nullptr, String());
    TRefObject::Free(std::exchange(ActiveThread, nullptr));
    activeThreads.fetch_sub(1);
  }
  finished_.Reset();
  ovMonitors::TMonitor::Dispose();
}

void TActiveMonitor::Lock() {
  ovMonitors::TMonitor::Lock();
  while (State == kStarting) Wait();
}

void TActiveMonitor::Terminate() {
  Lock();
  StopRequested = true;
  Unlock();
}

bool TActiveMonitor::Start(std::function<void()> method, bool lockFirst) {
  OV_ASSERT(static_cast<bool>(method), String());
  ovMonitors::TMonitor::Lock();
  TFinally unlock{[this] { Unlock(); }};
  if (ActiveThread) return false;
  State = lockFirst ? kStarting : kRunning;
  auto* thread = new TActiveThread(u"ActiveThread:" + FromUTF8(ClassName()));
  thread->Method = std::move(method);
  // Attach: the worker holds one reference to the monitor while it serves.
  OV_ASSERT(RefCount() >= 1, String());
  thread->Monitor.store(this);
  AddRef();
  ActiveThread = thread;
  workerRunning_.store(true);
  if (!thread->Start()) {
    workerRunning_.store(false);
    thread->Monitor.store(nullptr);
    ActiveThread = nullptr;
    Release();
    TRefObject::Free(thread);
    // Left in state 1 or 2 the monitor would block every later Lock or Stop.
    State = kIdle;
    return false;
  }
  activeThreads.fetch_add(1);
  return true;
}

void TActiveMonitor::Stop() {
  Lock();
  while (State == kRunning) Wait();
  Unlock();
}

bool TActiveMonitor::WaitFinished(int32_t ms) {
  if (ms == -1) {
    Stop();
    return true;
  }
  Lock();
  const bool running = State == kRunning;
  Unlock();
  // The worker sets the event when it finishes: no polling.
  if (running) finished_->WaitFor(static_cast<uint32_t>(ms));
  Lock();
  const bool finished = State != kRunning;
  Unlock();
  return finished;
}

bool TActiveMonitor::AwaitFinish(uint32_t ms) {
  if (!workerRunning_.load()) return true;
  if (finished_) finished_->WaitFor(ms);
  return !workerRunning_.load();
}

uint8_t TActiveMonitor::GetState() {
  ovMonitors::TMonitor::Lock();
  const uint8_t state = State;
  Unlock();
  return state;
}

int32_t ActiveThreadCount() { return activeThreads.load(); }

int32_t WaitForActiveThreads(uint32_t ms) {
  const uint32_t start = MsecSinceStart();
  for (;;) {
    const int32_t count = activeThreads.load();
    if (count <= 0 || MsecSinceStart() - start >= ms) return count;
    SysSleep(10);
  }
}

// ---- TPostBox

bool TPostBox::Post(int32_t value, TRef<TRefObject> item) {
  Lock();
  TFinally unlock{[this] { Unlock(); }};
  if (!Closed && PostItem(value, item)) {
    item.Reset();
    return true;
  }
  item.Reset();
  return false;
}

void TPostBox::Close() {
  Lock();
  TFinally unlock{[this] { Unlock(); }};
  if (Closed) return;
  Closed = true;
  DoClose();
}

bool TPostBox::IsClosed() {
  Lock();
  const bool closed = Closed;
  Unlock();
  return closed;
}
