/*
 * Draws a 3D scene within a form's normal paint pass and runs an animation from a posted
 * application event. Paint works out the panel's rectangle in root coordinates, lets Draw3D set
 * the view and draw, then puts the old view back. Resuming the animator posts one event, whose
 * handler stays in RunLoop until the animator is paused or detached or the application terminates.
 * Messages are handled inside that loop and can change those flags, so they are tested again after
 * each step. LoopActive spans the time from posting to the loop's end and keeps a second loop from
 * starting.
 */
#include "forms/ovFrame3DPanel.h"

#include <algorithm>
#include <cmath>

#include "app/ovApplication.h"
#include "app/ovEventUtils.h"
#include "app/udCommandLine.h"
#include "app/udScreen.h"
#include "forms/ovDev3DDrawer.h"
#include "forms/ovDevDrawSurface.h"
#include "forms/ovDrawFormServices.h"
#include "foundation/ovException.h"
#include "foundation/udLog.h"
#include "foundation/ovNumeric.h"
#include "foundation/udTypes.h"
#include "platform/win32/winMessages.h"

// ---- Panel

TFrame3DPanel::TFrame3DPanel(TFrameControl* owner) : TFormComponent(owner) {
  for (TFrameControl* c = this; c; c = c->Parent) c->GetEvents()->AddHandler(ceMoved, this);
}

T3DScreen* TFrame3DPanel::GetScreen() {
  auto* services = dynamic_cast<TDrawFormServices*>(Services);
  return services ? services->Get3DScreen() : nullptr;
}

TViewParams TFrame3DPanel::PanelView(const TRect& rect) {
  const double w = double(rect.Right) - rect.Left, h = double(rect.Bottom) - rect.Top;
  TViewParams view;
  view.Viewport = rect;
  view.LogicalRect = TFloatRect{0, 0, float(w), float(h)};
  view.LogicalSize = TFloatPoint{float(w), float(h)};
  view.Translation = TFloatPoint{0, 0};
  // The shift counts in half panel sizes: a left edge at 100 with a width of 400 gives 0.5. Width
  // and height are divisors here, so rect must not be empty.
  view.ShiftX = 2 * double(rect.Left) / w;
  view.ShiftY = 2 * double(rect.Top) / h;
  return view;
}

void TFrame3DPanel::Draw3D(T3DScreen* screen, const TRect& rect, const TRect& /*clip*/) {
  screen->SetView(PanelView(rect));
  if (OnDraw3D) OnDraw3D(screen, rect);
}

void TFrame3DPanel::Paint(TFrameSurface& surface) {
  auto* dev = dynamic_cast<TDevDrawSurface*>(&surface);
  auto* drawer = dev ? dynamic_cast<TDev3DDrawer*>(dev->Drawer()) : nullptr;
  T3DScreen* screen = drawer ? drawer->Screen() : nullptr;
  if (!screen) return;
  // The panel's corner in the coordinates of its form's root control.
  TPoint origin = ClientToScreen(this, 0, 0);
  TFrameControl* root = Services && Services->RootControl ? Services->RootControl : GetRootControl(this);
  origin = root->ScreenToClient(origin.X, origin.Y);
  // Added as unsigned, because a signed sum past the 32-bit range would be undefined behaviour.
  const TRect rect{origin.X, origin.Y, int32_t(uint32_t(origin.X) + uint32_t(Width)),
                   int32_t(uint32_t(origin.Y) + uint32_t(Height))};
  TRect clip = rect;
  // A panel wholly outside the surface's clip costs no scene drawing.
  if (!IntersectRect(clip, surface.GetClip())) return;
  const TViewParams saved = screen->GetViewState();
  try {
    Draw3D(screen, rect, clip);
  } catch (const std::exception& e) {
    // Kept quiet after the first: a failing scene fails every frame.
    if (!paintFailureLogged_) GetCurrentLog()->Write(u"TFrame3DPanel.Draw3D failed: " + FromUTF8(e.what()));
    paintFailureLogged_ = true;
  } catch (...) {
    if (!paintFailureLogged_) GetCurrentLog()->Write(u"TFrame3DPanel.Draw3D failed");
    paintFailureLogged_ = true;
  }
  // Reached after a failed scene too, since both handlers above swallow the exception; what is
  // painted next would otherwise inherit the panel's view.
  screen->SetView(saved);
}

void TFrame3DPanel::MouseEvent(TMouseEx& mouse) {
  TFormComponent::MouseEvent(mouse);
  if (mouse.Kind == mkPress && mouse.Button == mbLeft && !mouse.Captured) Click();
}

void TFrame3DPanel::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  if (tag == ceMoved) {
    // The parent chain is walked afresh, so a move sent by a control that is no longer above the
    // panel is ignored.
    for (TFrameControl* c = this; c; c = c->Parent) {
      if (sender == c) {
        PositionChanged();
        break;
      }
    }
  }
  TFormComponent::HandleEvent(sender, tag, data);
}

// ---- Frame loop

TPlayAnimator::TPlayAnimator(TFormServices* services, TClock clock) {
  OV_ASSERT(Application, u"TPlayAnimator needs the application");
  Services = services;
  if (services && services->Events) services->Events->AddHandler(0, this);
  Clock = clock ? std::move(clock) : TClock([] { return double(TickCount64()); });
  EventId = Application->AddNewHandler(TEventMethod::Of<&TPlayAnimator::PostedFrame>(this));
  // With no handles to wait for, WAIT_OBJECT_0 means that input has arrived; a timeout returns
  // another value and so gives false.
  Wait = [](int32_t ms) {
    return win32::MsgWaitForMultipleObjects(0, nullptr, win32::FALSE, win32::DWORD(ms), win32::QS_ALLINPUT) ==
           win32::WAIT_OBJECT_0;
  };
  FrameInterval = T3DScreen::FrameIntervalOf(Screen()->RefreshRate());
  Paused = 1;
}

void TPlayAnimator::Dispose() {
  Services = nullptr;
  const bool running = !Paused || LoopActive;
  if (Application && EventId) Application->RemoveHandler(EventId, TEventMethod::Of<&TPlayAnimator::PostedFrame>(this));
  TEventHandler::Dispose();
  // Checked last, on a value read at the start, so the event handler is already removed when the
  // assertion fails.
  OV_ASSERT(!running, u"TPlayAnimator released while running");
}

void TPlayAnimator::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  TEventHandler::HandleEvent(sender, tag, data);
  if (tag == 0 && Services && sender == Services) {
    Services = nullptr;
    // A running loop sees this at its next test and ends; Services is already nil by then.
    Detached = 1;
  }
}

void TPlayAnimator::SetPaused(bool value) {
  if (bool(Paused) == value) return;
  Paused = value;
  // Resuming while a loop is still active, say from OnFrame, posts nothing: that loop finds Paused
  // clear and carries on.
  if (!value && !LoopActive && Application) {
    if (Application->PostEvent(EventId, MakeRef<TSilentData>())) LoopActive = 1;
  }
  if (OnPausedChanged) OnPausedChanged(this);
}

void TPlayAnimator::PostedFrame(TRefObject* /*sender*/, uint32_t eventID, TRefObject* /*data*/) {
  OV_ASSERT(eventID == EventId && LoopActive, u"TPlayAnimator: frame event not requested");
  // Handlers run by the loop may drop the last other reference. Declared before end, keep is
  // destroyed after it, so LoopActive is cleared on a live object.
  TRef<TPlayAnimator> keep(this);
  struct TEnd {
    TPlayAnimator* self;
    ~TEnd() { self->LoopActive = 0; }
  } end{this};
  if (Services && Services->IsModal()) {
    SetPaused(true);
    return;
  }
  RunLoop();
}

void TPlayAnimator::RunLoop() {
  // Time stands still across a pause. With Time 1000 and the clock at 5000 the offset becomes
  // -4000, and a frame at clock 5016 gets time 1016.
  Resync = 1;
  if (Paused) return;
  double offset = 0;
  bool failureLogged = false;
  do {
    const double t = Clock();
    if (Resync) {
      // This frame keeps the time of the last one.
      offset = Time - t;
      Resync = 0;
    } else {
      Time = t + offset;
    }
    if (OnFrame) {
      try {
        OnFrame(Time, Paused);
      } catch (const std::exception& e) {
        if (!failureLogged) GetCurrentLog()->Write(u"TPlayAnimator.OnFrame failed: " + FromUTF8(e.what()));
        failureLogged = true;
      } catch (...) {
        if (!failureLogged) GetCurrentLog()->Write(u"TPlayAnimator.OnFrame failed");
        failureLogged = true;
      }
    }
    Application->ProcessMessages();
    if (Detached || Paused) break;
    if (!Resync) {
      // At an interval of 16 ms, a frame of 10 ms waits, one of 20 ms goes straight on with its
      // full time counted, and one of 50 ms or more resyncs.
      const int64_t elapsed = RoundHalfEven64(Clock() - t);
      if (elapsed < FrameInterval)
        WaitForPeriod(t);
      else if (elapsed >= std::max<int64_t>(3 * int64_t(FrameInterval), 50))
        Resync = 1;  // a late frame: the stall is not added to the time
    }
    if (Detached || Paused) break;
    Sleep();
    if (Detached || Paused) break;
  } while (Application && !Application->Terminated());
}

void TPlayAnimator::WaitForPeriod(double start) {
  for (;;) {
    const int64_t left = int64_t(FrameInterval) - RoundHalfEven64(Clock() - start);
    // A false result from Wait means the remaining time ran out. After a message the rest is
    // computed again, so a burst of input does not lengthen the period.
    if (left <= 0 || !Wait || !Wait(int32_t(left))) return;
    Application->ProcessMessages();
    if (Detached || Paused || !Application || Application->Terminated()) return;
  }
}

void TPlayAnimator::Sleep() {
  while (NextFrameAt && Wait && Application && !Application->Terminated()) {
    // Whole milliseconds, rounded up: the frame after the sleep is not
    // early. Long sleeps wait in slices (the wait takes 32 bits).
    const double left = std::ceil(NextFrameAt() - Clock());
    // Written as a negation so that a NaN from the callback also ends the sleep.
    if (!(left > 0)) return;
    if (Wait(int32_t(std::min(left, 1e9)))) {
      Application->ProcessMessages();
      if (Detached || Paused) return;
    }
  }
}

// ---- Switches

bool HasDesktopAlignSwitch() {
  TCommandsStorage* commands = Commands();
  return commands && commands->Find(u"desktopalign");
}

int32_t GetDisplayMonitorIndex(TCommandsStorage* commands, int32_t monitorCount, int32_t primary) {
  TCommand* display = commands ? commands->Find(u"display") : nullptr;
  if (display && display->ParamCount() > 0) {
    // Users count from 1, so "display 2" gives index 1. A value of 0 becomes -1 and falls through
    // to the primary monitor; 64 bits keep the subtraction from overflowing.
    const int64_t index = int64_t(display->GetParam(0)->AsInteger(0)) - 1;
    if (index >= 0 && index < monitorCount) return int32_t(index);
  }
  // The primary monitor, looked for from the last down to the second.
  for (int32_t i = monitorCount - 1; i >= 1; --i)
    if (i == primary) return i;
  // Also the answer when there are no monitors or primary is out of range, so the result need not
  // be a valid index into an empty list.
  return 0;
}

int32_t GetDisplayMonitorIndex() {
  // Without a hook the list is empty, which makes the result 0 whatever the switch says.
  const TWorkAreas areas = WorkAreasHook ? WorkAreasHook() : TWorkAreas{};
  return GetDisplayMonitorIndex(Commands(), int32_t(areas.Areas.size()), areas.Primary);
}
