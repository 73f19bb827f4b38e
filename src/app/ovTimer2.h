// Timers: the abstract timer whose OnTimer handler runs on the main thread,
// the process-wide factory of the default timer, and the multiplexer that
// lets any number of embedded timer records share one tick timer.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/ovLists.h"

// A handler called with the object that fired.
using TTimerMethod = std::function<void(TRefObject* sender)>;

class TCustomTimer : public TRefObject {
 public:
  explicit TCustomTimer(int32_t interval) : interval_(interval) {}
  // Disables the timer first when it is enabled.
  void Dispose() override;

  // Each stores the value and calls Update only when the value changes.
  virtual void SetEnabled(bool value);
  virtual void SetInterval(int32_t value);
  // Stores the method; calls Update unless the old and the new method are
  // both unassigned.
  virtual void SetOnTimer(TTimerMethod method);
  // Makes the running timer follow enabled and interval.
  virtual void Update() = 0;

  bool GetEnabled() const noexcept { return enabled_; }
  // Milliseconds.
  int32_t GetInterval() const noexcept { return interval_; }
  const TTimerMethod& GetOnTimer() const noexcept { return onTimer_; }

  // Calls OnTimer(this) when the timer is enabled and the handler assigned.
  void DoTimer();

 private:
  int32_t interval_;
  bool enabled_ = false;
  TTimerMethod onTimer_;
};

// Makes a new timer (disabled); the application module installs the
// default one. A plain function pointer, so that it is set before any
// module start-up code can run.
using TTimerFactoryFunc = TRef<TCustomTimer> (*)();
extern TTimerFactoryFunc TimerFactory;

// One event of a timer multiplexer. Tick values are 32-bit milliseconds
// compared by their signed difference, so the wrap is harmless.
class TTimerEvent : public TRefObject {
 public:
  TTimerEvent(TTimerMethod method, int32_t interval, int32_t tag)
      : Interval(interval), Tag(tag), Method(std::move(method)) {}
  const int32_t Interval;
  // Carried for the handler.
  const int32_t Tag;
  // Called with the event as Sender.
  const TTimerMethod Method;
  // Grid points passed in total, and those of the last call that were not
  // called (the handler runs once however late it is).
  int32_t FiredCount = 0;
  int32_t MissedCount = 0;
};

class TMultiTimerEvent : public TTimerEvent {
 public:
  using TTimerEvent::TTimerEvent;
  // The list holds one use; a tick holds one more while it handles the
  // event. The event goes when the last use is dropped.
  int32_t UseCount = 0;
  uint32_t StartTick = 0;
  uint32_t DueTick = 0;
};

// Multiplexes events on one tick timer from TimerFactory. Main thread only.
class TMultiTimer : public TRefObject {
 public:
  // TimerFactory must be installed.
  TMultiTimer();
  // No event may be left.
  void Dispose() override;

  // Nil when the interval is not positive or the method is unassigned. The
  // first call is due one interval from now.
  TMultiTimerEvent* AddEvent(TTimerMethod method, int32_t interval, int32_t tag);
  // Drops the use of the caller (the list's); at zero the event goes and
  // the tick timer is disabled when no event is left.
  void ReleaseEvent(TMultiTimerEvent* event);

  int32_t EventCount() const noexcept { return events_->GetCount(); }
  TCustomTimer* TickTimer() const noexcept { return tickTimer_.Get(); }

 private:
  void OnTick(TRefObject* sender);
  // Removes the event at index, whose last use was dropped, and frees it.
  void RemoveAt(int32_t index, TMultiTimerEvent* event);

  TRef<TCustomTimer> tickTimer_;
  TRef<TList> events_;
  // The due tick the tick timer was last armed for (-1 at creation).
  uint32_t armedDue_ = 0xFFFFFFFFu;
};

// The shared multiplexer, nil until the first timer record starts.
TMultiTimer* MultiTimer();
// Frees the shared multiplexer (the module does so at exit; tests that run
// several applications do so between them, since its tick timer belongs to
// one application). No event may be left.
void FreeMultiTimer();

// A timer embedded in its owner; all of them share the multiplexer. Main
// thread only. Owners call Clear when they are destroyed.
struct TTimerRec {
  // The event while running, nil when stopped (not an owning reference:
  // the multiplexer's list holds the event).
  TMultiTimerEvent* Event = nullptr;
  TTimerMethod OnTimer;
  int32_t Interval = 0;
  int32_t Tag = 0;

  bool Enabled() const noexcept { return Event != nullptr; }
  // Starts only with a method and a non-zero interval (a negative interval
  // does not start either).
  void SetEnabled(bool value);
  // Each restarts a running timer.
  void SetInterval(int32_t value);
  void SetOnTimer(TTimerMethod method);
  void Stop();
  void Clear() { Stop(); }

  // Makes the multiplexer on first use and adds the event.
  static TMultiTimerEvent* AddMultiTimerEvent(TTimerMethod method, int32_t interval, int32_t tag);
};
