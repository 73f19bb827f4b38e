/*
 * Turns a form's events into the monitor's notices. HandleEvent sorts the events; Check compares
 * the pointer with the stored inside state and the time since the last activity with the delay.
 * Touch writes the activity time, the reference position and the idle state together, and
 * UpdateIdleTimer sets a timer whose event runs Check again. Detach forgets the form, after which
 * the pointer counts as outside.
 */
#include "widgets/ovFormUtils.h"

#include <algorithm>
#include <cstdlib>

#include "app/ovForms.h"
#include "app/udScreen.h"
#include "foundation/ovException.h"
#include "foundation/udTypes.h"

namespace in_ovFormUtils {
// A move of more than this many pixels on either axis is activity.
constexpr int64_t kMoveSlack = 4;
}  // namespace in_ovFormUtils

TMouseMonitor::TMouseMonitor(TOvForm* form, bool releaseWithForm, TClock clock, TCursorFunc cursor)
    : ReleaseWithForm(releaseWithForm), form_(form), clock_(std::move(clock)), cursor_(std::move(cursor)) {
  OV_ASSERT(form != nullptr, u"TMouseMonitor without a form");
  // HandleEvent needs a case for each tag listed here, since its default branch fails.
  form->Events()->AddHandlers({feDisposing, fuCaptureChanged + 1, feMouse, feMouseLeave, fuVisible + 1,
                               fuActivated + 1, fuDeactivated + 1},
                              this);
}

void TMouseMonitor::Dispose() {
  // Cleared first, so that Detach does not release a reference while the monitor is already being
  // disposed of.
  ReleaseWithForm = false;
  Detach();
  idleTimer_.Clear();
  TEventHandler::Dispose();
}

uint32_t TMouseMonitor::Now() const {
  return static_cast<uint32_t>(clock_ ? clock_() : TickCount64());
}

win32::POINT TMouseMonitor::CursorPos() const { return cursor_ ? cursor_() : Screen()->GetCursorPos(); }

void TMouseMonitor::HandleEvent(TRefObject*, int32_t tag, TRefObject*) {
  TRef<TMouseMonitor> keep(this);  // a handler may release the monitor
  switch (tag) {
    case feDisposing:
      Detach();
      break;
    case fuActivated + 1:
      if (OnActivate) OnActivate(this, true);
      break;
    case fuDeactivated + 1:
      if (OnActivate) OnActivate(this, false);
      break;
    case fuCaptureChanged + 1:
      if (form_ && !form_->HasMouseCapture() && OnCapture) OnCapture(this);
      break;
    case fuVisible + 1:
    case feMouseLeave:
      Check();
      break;
    case feMouse:
      if (!NoMouse) {
        // Check goes first: once the delay has passed it stores the current position, so
        // MouseMoved then measures no distance and only a later move ends the idle state.
        Check();
        MouseMoved();
      }
      break;
    default:
      OV_FAIL(u"TMouseMonitor: unexpected form event");
  }
}

void TMouseMonitor::SetOnLeave(TNotify handler) {
  OnLeave = std::move(handler);
  if (MouseInside()) {
    // Set before Check, so a pointer already inside is not reported to OnEnter.
    inside_ = true;
    Check();
  }
}

bool TMouseMonitor::MouseInside() {
  if (!form_ || !form_->GetVisible()) return false;
  const win32::POINT p = form_->ScreenToClient(CursorPos());
  const win32::RECT r = form_->GetClientRect();
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

void TMouseMonitor::Check() {
  TRef<TMouseMonitor> keep(this);
  if (OnCheck) OnCheck(this);
  bool inside = false;
  // With neither handler set the pointer counts as outside here, so the idle timer stays off and
  // the delay is looked at only when Check is called.
  if (OnEnter || OnLeave) {
    inside = MouseInside();
    if (inside != inside_) {
      inside_ = inside;
      const TNotify& handler = inside ? OnEnter : OnLeave;
      if (handler) handler(this);
    }
  }
  // Unsigned difference: right across the 32-bit tick's wrap.
  if (hideDelay_ > 0 && Now() - lastActivityTick_ > static_cast<uint32_t>(hideDelay_)) Touch(true);
  UpdateIdleTimer(inside);
}

void TMouseMonitor::UpdateIdleTimer(bool inside) {
  if (!inside || !form_ || idle_ || hideDelay_ <= 0) {
    idleTimer_.Stop();
    return;
  }
  // Due once the delay has passed by a millisecond (it counts as passed
  // only when exceeded).
  const uint32_t passed = Now() - lastActivityTick_;
  // With a delay of 1000 and 300 passed this gives 701, so the timer is due at 1001.
  const uint32_t left = passed > static_cast<uint32_t>(hideDelay_) ? 1 : static_cast<uint32_t>(hideDelay_) - passed + 1;
  const int32_t interval = static_cast<int32_t>(std::min<uint32_t>(left, 0x7FFFFFFFu));
  if (idleTimer_.Enabled() && idleTimer_.Interval == interval) return;
  idleTimer_.OnTimer = [this](TRefObject*) { Check(); };
  idleTimer_.Interval = interval;
  idleTimer_.Stop();
  idleTimer_.SetEnabled(true);
}

void TMouseMonitor::MouseMoved() {
  if (hideDelay_ == 0) return;
  const win32::POINT p = CursorPos();
  const int64_t dx = int64_t(p.x) - lastPos_.x, dy = int64_t(p.y) - lastPos_.y;
  // The distance is taken from the last Touch, not the last event, so slow moves add up: 3 pixels
  // and then 2 more make 5 and count.
  if (std::llabs(dx) > in_ovFormUtils::kMoveSlack || std::llabs(dy) > in_ovFormUtils::kMoveSlack) Touch(false);
}

void TMouseMonitor::Touch(bool idle) {
  lastActivityTick_ = Now();
  lastPos_ = CursorPos();
  const bool changed = idle != idle_;
  idle_ = idle;
  // Activity starts the delay again.
  UpdateIdleTimer(inside_);
  if (!changed) return;
  TRef<TMouseMonitor> keep(this);
  if (OnIdleChanged) OnIdleChanged(this);
}

void TMouseMonitor::SetHideDelay(int32_t ms) {
  if (ms < 0) ms = 0;
  if (ms == hideDelay_) return;
  hideDelay_ = ms;
  Touch(idle_);
}

void TMouseMonitor::Detach() {
  if (!form_) return;
  TRef<TMouseMonitor> keep(this);
  form_->Events()->RemoveHandlerObject(this);
  // Cleared before Check, so MouseInside is false and a pointer that was inside is still reported
  // as leaving.
  form_ = nullptr;
  Check();
  if (ReleaseWithForm) {
    ReleaseWithForm = false;
    Release();
  }
}
