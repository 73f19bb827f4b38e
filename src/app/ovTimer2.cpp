#include "app/ovTimer2.h"

#include <cstdio>
#include <exception>
#include <limits>
#include <utility>

#include "foundation/ovException.h"
#include "foundation/udTypes.h"

TTimerFactoryFunc TimerFactory = nullptr;

namespace {

TMultiTimer* multiTimer = nullptr;

uint32_t Now() { return static_cast<uint32_t>(TickCount64()); }

// Signed difference a - b of two wrapping tick values.
int32_t TickDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

struct TTimer2Module {
  ~TTimer2Module() {
    try {
      FreeMultiTimer();
    } catch (const std::exception& e) {
      ReportReleaseFailure(e);
    }
  }
} Module;

}  // namespace

// ---- TCustomTimer

void TCustomTimer::Dispose() {
  if (enabled_) SetEnabled(false);
  onTimer_ = nullptr;
  TRefObject::Dispose();
}

void TCustomTimer::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  Update();
}

void TCustomTimer::SetInterval(int32_t value) {
  if (interval_ == value) return;
  interval_ = value;
  Update();
}

void TCustomTimer::SetOnTimer(TTimerMethod method) {
  const bool wasAssigned = static_cast<bool>(onTimer_);
  onTimer_ = std::move(method);
  if (wasAssigned || onTimer_) Update();
}

void TCustomTimer::DoTimer() {
  if (!enabled_ || !onTimer_) return;
  // A handler may replace itself while it runs.
  TTimerMethod handler = onTimer_;
  handler(this);
}

// ---- TMultiTimer

TMultiTimer::TMultiTimer() {
  OV_ASSERT(TimerFactory != nullptr, u"TMultiTimer: no TimerFactory");
  events_ = MakeRef<TList>();
  tickTimer_ = TimerFactory();
  tickTimer_->SetOnTimer([this](TRefObject* sender) { OnTick(sender); });
}

void TMultiTimer::Dispose() {
  const bool empty = !events_ || events_->GetCount() == 0;
  // Events left behind are a fault of their owners; they are freed anyway.
  if (events_) {
    for (int32_t i = 0; i < events_->GetCount(); ++i) TRefObject::Free(static_cast<TMultiTimerEvent*>(events_->Get(i)));
    events_->Clear();
  }
  if (tickTimer_) {
    tickTimer_->SetOnTimer(nullptr);
    tickTimer_.Reset();
  }
  events_.Reset();
  TRefObject::Dispose();
  OV_ASSERT(empty, u"TMultiTimer: events left at disposal");
}

TMultiTimerEvent* TMultiTimer::AddEvent(TTimerMethod method, int32_t interval, int32_t tag) {
  if (interval <= 0 || !method) return nullptr;
  auto* event = new TMultiTimerEvent(std::move(method), interval, tag);
  const uint32_t now = Now();
  event->StartTick = now;
  event->DueTick = now + static_cast<uint32_t>(interval);
  event->UseCount = 1;
  events_->Add(event);
  if (!tickTimer_->GetEnabled() || TickDiff(armedDue_, event->DueTick) > 0) {
    tickTimer_->SetInterval(interval);
    armedDue_ = event->DueTick;
    tickTimer_->SetEnabled(true);
  }
  return event;
}

void TMultiTimer::RemoveAt(int32_t index, TMultiTimerEvent* event) {
  events_->Delete(index);
  if (events_->GetCount() == 0) tickTimer_->SetEnabled(false);
  TRefObject::Free(event);
}

void TMultiTimer::ReleaseEvent(TMultiTimerEvent* event) {
  OV_ASSERT(event != nullptr, u"TMultiTimer: no event");
  if (--event->UseCount > 0) return;
  const int32_t index = events_->IndexOf(event);
  if (index >= 0) {
    RemoveAt(index, event);
  } else {
    TRefObject::Free(event);
  }
}

void TMultiTimer::OnTick(TRefObject*) {
  // Keeps this object alive should a handler free the multiplexer.
  TRef<TMultiTimer> self(this);
  const uint32_t now = Now();
  int32_t minimum = std::numeric_limits<int32_t>::max();
  int32_t index = 0;
  while (index < events_->GetCount()) {
    auto* event = static_cast<TMultiTimerEvent*>(events_->Get(index));
    OV_ASSERT(event != nullptr, u"TMultiTimer: no event");
    ++event->UseCount;
    // Drops the use taken here, also when the handler raises.
    auto dropUse = [&] {
      // A handler may have removed events before this one: find it again
      // rather than trusting the index, so that none is skipped.
      const int32_t at = events_->IndexOf(event);
      if (at >= 0) index = at;
      if (--event->UseCount == 0) {
        // Stopped meanwhile: it goes now, and the next event moves up.
        if (at >= 0) {
          RemoveAt(at, event);
        } else {
          TRefObject::Free(event);
        }
      } else {
        ++index;
      }
    };
    try {
      int32_t remaining = TickDiff(event->DueTick, now);
      if (remaining < 1) {
        int32_t n = 0;
        do {
          ++n;
          event->DueTick += static_cast<uint32_t>(event->Interval);
          remaining = TickDiff(event->DueTick, now);
        } while (remaining < 1);
        event->MissedCount = n - 1;
        event->FiredCount += n;
        event->Method(event);
      }
      if (remaining < minimum) minimum = remaining;
    } catch (...) {
      dropUse();
      throw;
    }
    dropUse();
  }
  // The next tick comes when the nearest event is due: sooner after a late
  // tick, and later again once that event has fired (a tick timer left at a
  // late tick's last millisecond would wake the program a thousand times a
  // second for as long as any event lives).
  if (tickTimer_ && minimum != std::numeric_limits<int32_t>::max()) {
    if (minimum != tickTimer_->GetInterval()) tickTimer_->SetInterval(minimum);
    armedDue_ = now + static_cast<uint32_t>(minimum);
  }
}

TMultiTimer* MultiTimer() { return multiTimer; }

void FreeMultiTimer() { TRefObject::Free(std::exchange(multiTimer, nullptr)); }

// ---- TTimerRec

TMultiTimerEvent* TTimerRec::AddMultiTimerEvent(TTimerMethod method, int32_t interval, int32_t tag) {
  if (!multiTimer) multiTimer = new TMultiTimer();
  return multiTimer->AddEvent(std::move(method), interval, tag);
}

void TTimerRec::SetEnabled(bool value) {
  if (value == Enabled()) return;
  if (!value) {
    Stop();
  } else if (OnTimer && Interval != 0) {
    Event = AddMultiTimerEvent(OnTimer, Interval, Tag);
  }
}

void TTimerRec::SetInterval(int32_t value) {
  if (value == Interval) return;
  Interval = value;
  if (Enabled()) {
    Stop();
    SetEnabled(true);
  }
}

void TTimerRec::SetOnTimer(TTimerMethod method) {
  OnTimer = std::move(method);
  if (Enabled()) {
    Stop();
    SetEnabled(true);
  }
}

void TTimerRec::Stop() {
  if (!Event) return;
  OV_ASSERT(multiTimer != nullptr, u"TTimerRec: no multi-timer");
  multiTimer->ReleaseEvent(std::exchange(Event, nullptr));
}
