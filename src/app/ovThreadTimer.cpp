#include "app/ovThreadTimer.h"

#include <utility>

#include "foundation/SysLock.h"
#include "foundation/ovException.h"
#include "foundation/udTypes.h"

namespace {

// A tick the main thread has not handled within this time counts as lost.
constexpr int32_t kLostTickMs = 1000;

uint32_t Now() { return static_cast<uint32_t>(TickCount64()); }

// Holds the monitor's lock for a scope.
struct TMonitorLock {
  explicit TMonitorLock(TTimeMonitor* m) : monitor(m) { monitor->Lock(); }
  ~TMonitorLock() { monitor->Unlock(); }
  TTimeMonitor* monitor;
};

}  // namespace

// ---- TTimeMonitor

TTimeMonitor::TTimeMonitor() : WakeEvent(MakeRef<TEvent>()) {}

void TTimeMonitor::Dispose() {
  OnTick = nullptr;
  WakeEvent.Reset();
  TActiveMonitor::Dispose();
}

bool TTimeMonitor::InWorkerThread() {
  TMonitorLock guard(this);
  return worker_ == std::this_thread::get_id();
}

void TTimeMonitor::TimeLoop() {
  {
    TMonitorLock guard(this);
    worker_ = std::this_thread::get_id();
  }
  // The event outlives the owner's reference to it.
  TRef<TEvent> wake;
  {
    TMonitorLock guard(this);
    wake = WakeEvent;
  }
  bool wasRunning = false;
  uint32_t wait = kInfiniteWait;
  for (;;) {
    const bool signalled = wake->WaitFor(wait);
    TMonitorLock guard(this);
    if (StopRequested) break;
    wake->ResetEvent();
    // Only a wait that ran its full length ticks: a wake-up means the
    // configuration changed, which restarts the wait without a tick.
    if (!signalled && wasRunning && Running && wait == static_cast<uint32_t>(Interval) && OnTick) {
      // A copy: the callback may be cleared while it runs.
      auto tick = OnTick;
      tick(this);
    }
    wasRunning = Running;
    wait = Running ? static_cast<uint32_t>(Interval) : kInfiniteWait;
  }
}

// ---- TThreadTimer

TThreadTimer::TThreadTimer(TPostEventList* poster, uint32_t stopID, uint32_t tickID)
    : TCustomTimer(1000), poster_(poster), tickID_(tickID), stopID_(stopID) {
  OV_ASSERT(poster != nullptr, u"TThreadTimer: no poster");
  if (tickID_ == kNoID) {
    tickID_ = poster_->AllocEventID();
    ownsTickID_ = true;
  }
  poster_->AddHandler(tickID_, Handler());
  if (stopID_ != kNoID) poster_->AddHandler(stopID_, Handler());
}

void TThreadTimer::Dispose() {
  Shutdown();
  TCustomTimer::Dispose();
}

void TThreadTimer::Update() {
  if (!poster_) return;
  const bool run = GetEnabled() && GetInterval() != 0;
  if (!run && !monitor_) return;
  const bool created = !monitor_;
  if (created) {
    monitor_ = MakeRef<TTimeMonitor>();
    monitor_->WakeEvent->ResetEvent();
    monitor_->OnTick = [this](TTimeMonitor* sender) { PostTick(sender); };
  }
  {
    TMonitorLock guard(monitor_.Get());
    if (run != monitor_->Running || (run && GetInterval() != monitor_->Interval)) monitor_->WakeEvent->SetEvent();
    monitor_->Running = run;
    monitor_->Interval = GetInterval();
  }
  if (created) {
    TTimeMonitor* m = monitor_.Get();
    if (!m->Start([m] { m->TimeLoop(); }, false)) {
      // No worker: the timer stays silent, as a disabled one.
      monitor_.Reset();
    }
  }
}

void TThreadTimer::Shutdown() {
  if (monitor_) {
    TRef<TTimeMonitor> m = std::move(monitor_);
    bool onWorker;
    {
      TMonitorLock guard(m.Get());
      m->Terminate();
      m->OnTick = nullptr;
      m->Running = false;
      m->WakeEvent->SetEvent();
      onWorker = m->InWorkerThread();
    }
    // The last reference dropped by a refused tick ends the timer on its
    // own worker, which cannot wait for itself: the loop sees the stop
    // request when the tick returns and ends by itself.
    if (!onWorker) m->Stop();
  }
  if (poster_) {
    TPostEventList* poster = std::exchange(poster_, nullptr);
    if (stopID_ != kNoID) poster->RemoveHandler(stopID_, Handler());
    poster->RemoveHandler(tickID_, Handler());
    // Only an id taken here goes back; one given by the creator stays its.
    if (ownsTickID_) poster->FreeEventID(tickID_);
  }
}

void TThreadTimer::PostTick(TTimeMonitor*) {
  const uint32_t now = Now();
  if (static_cast<int32_t>(now - lastPost_) > kLostTickMs) tickPending_ = false;
  if (tickPending_ || !poster_) return;
  // The owner may have dropped the last reference just now; its Dispose then
  // waits for this lock to stop the worker. Such a timer is not posted (the
  // count taken here goes with the object).
  if (AddRef() == 1) return;
  tickPending_ = true;
  lastPost_ = now;
  // The queue releases the reference after dispatch.
  poster_->PostEvent(tickID_, TRef<TRefObject>::Adopt(this));
}

void TThreadTimer::HandleEvent(TRefObject* sender, uint32_t eventID, TRefObject* data) {
  if (!poster_ || sender != poster_) return;
  if (eventID == tickID_ && data == this) {
    // The next tick may be posted once this one is handled, however it
    // ended.
    auto handled = [this] {
      if (!monitor_) return;
      TMonitorLock guard(monitor_.Get());
      tickPending_ = false;
    };
    try {
      DoTimer();
    } catch (...) {
      handled();
      throw;
    }
    handled();
  } else if (stopID_ != kNoID && eventID == stopID_) {
    Shutdown();
  }
}
