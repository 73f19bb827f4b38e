// The mouse monitor of a form: whether the pointer is inside the form's
// client area (looked at on the form's mouse events, on its leave event and
// when it is shown or hidden), whether it has been idle longer than a delay
// (the main window hides it then; while the pointer is inside, a timer is
// due when the delay runs out), and the form's activation and capture
// changes, each reported through a handler. Nothing polls.
//
// Handlers may release the monitor (also from the form's destroying event):
// the monitor keeps itself alive until it is done with the call.
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "app/ovEvents.h"
#include "app/ovTimer2.h"
#include "platform/win32/winMessages.h"

class TOvForm;

class TMouseMonitor : public TEventHandler {
 public:
  using TNotify = std::function<void(TMouseMonitor* sender)>;
  using TActivateNotify = std::function<void(TMouseMonitor* sender, bool active)>;
  // Milliseconds on a monotonic clock; the monitor keeps the low 32 bits.
  using TClock = std::function<int64_t()>;
  using TCursorFunc = std::function<win32::POINT()>;

  // form must not be nil (assertion). With releaseWithForm the form's
  // destruction drops the creator's reference. clock and cursor default to
  // the system's tick and pointer position.
  TMouseMonitor(TOvForm* form, bool releaseWithForm, TClock clock = {}, TCursorFunc cursor = {});
  void Dispose() override;
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;

  void SetOnEnter(TNotify handler) { OnEnter = std::move(handler); }
  // Also takes the current inside state and starts polling when inside.
  void SetOnLeave(TNotify handler);
  bool MouseInside();
  // Marks activity now at the pointer's position, with the given idle state.
  void Touch(bool idle);
  // Below 0 counts as 0 (never idle); a change restarts the idle clock.
  void SetHideDelay(int32_t ms);
  // The pointer position in screen coordinates.
  win32::POINT CursorPos() const;
  // Looks at the pointer and the idle delay, as every event does.
  void Check();

  TOvForm* Form() const { return form_; }
  bool Inside() const { return inside_; }
  bool Idle() const { return idle_; }
  int32_t HideDelay() const { return hideDelay_; }
  // The idle timer runs: the pointer is inside, the delay is set and has
  // not run out. Its event while it runs (tests drive it), else nil; its
  // interval is the time left.
  bool IdleTimerRunning() const { return idleTimer_.Enabled(); }
  TMultiTimerEvent* IdleTimerEvent() const { return idleTimer_.Event; }
  int32_t IdleTimerInterval() const { return idleTimer_.Interval; }

  TNotify OnEnter, OnLeave, OnCapture, OnIdleChanged, OnCheck;
  TActivateNotify OnActivate;
  // Mouse events of the form are ignored.
  bool NoMouse = false;
  bool ReleaseWithForm = false;

 private:
  void Detach();
  void MouseMoved();
  uint32_t Now() const;
  // Starts the idle timer for the time left of the delay, or stops it.
  void UpdateIdleTimer(bool inside);

  TOvForm* form_;  // not owned
  TClock clock_;
  TCursorFunc cursor_;
  TTimerRec idleTimer_;
  bool inside_ = false;
  int32_t hideDelay_ = 0;
  bool idle_ = false;
  win32::POINT lastPos_{-2147483647, -2147483647};
  uint32_t lastActivityTick_ = 0;
};
