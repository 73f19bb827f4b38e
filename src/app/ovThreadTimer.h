// The default timer: a small worker thread sleeps for the interval and posts
// a tick to an event list (normally the application), so that OnTimer runs
// on that list's owner thread. At most one tick is in flight per timer.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "app/ovEventList.h"
#include "app/ovTimer2.h"
#include "foundation/ovMonitors.h"
#include "foundation/udThreads2.h"

// A monitor whose worker runs the time loop. Everything below is guarded by
// the monitor's lock.
class TTimeMonitor : public TActiveMonitor {
 public:
  TTimeMonitor();
  void Dispose() override;

  // Signalled on every change of the configuration and at the stop.
  TRef<TEvent> WakeEvent;
  // Called on the worker, with the lock held and the monitor as Sender,
  // each time an interval has passed while running.
  std::function<void(TTimeMonitor* sender)> OnTick;
  bool Running = false;
  int32_t Interval = 0;

  // The worker's method: waits, ticks, follows the configuration, until the
  // stop is requested.
  void TimeLoop();
  // True on the worker running TimeLoop.
  bool InWorkerThread();

 private:
  std::thread::id worker_;
};

class TThreadTimer : public TCustomTimer {
 public:
  // A stop or tick id meaning none (tick id: take a new one from the
  // poster).
  static constexpr uint32_t kNoID = 0xFFFFFFFFu;

  // Interval 1000 ms, disabled. The poster must be given; it must outlive
  // the timer unless its stop id is posted or called first (the default
  // timer stops at id 0, which the application calls when its loop ends).
  TThreadTimer(TPostEventList* poster, uint32_t stopID, uint32_t tickID);
  // Shutdown, then inherited.
  void Dispose() override;

  // Starts, reconfigures or parks the worker.
  void Update() override;
  // Ends the worker thread (waiting for it) and detaches from the poster.
  // Afterwards the timer no longer ticks.
  void Shutdown();

  TPostEventList* Poster() const noexcept { return poster_; }
  uint32_t TickID() const noexcept { return tickID_; }
  // For tests: the monitor, nil until first enabled.
  TTimeMonitor* Monitor() const noexcept { return monitor_.Get(); }

 private:
  // On the worker, under the monitor's lock.
  void PostTick(TTimeMonitor* sender);
  void HandleEvent(TRefObject* sender, uint32_t eventID, TRefObject* data);
  TEventMethod Handler() { return TEventMethod::Of<&TThreadTimer::HandleEvent>(this); }

  TRef<TTimeMonitor> monitor_;
  TPostEventList* poster_ = nullptr;
  uint32_t tickID_ = kNoID;
  uint32_t stopID_ = kNoID;
  bool ownsTickID_ = false;
  // Guarded by the monitor's lock.
  bool tickPending_ = false;
  uint32_t lastPost_ = 0;
};
