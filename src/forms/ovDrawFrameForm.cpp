/*
 * Turns the window's key, mouse, wheel, size and paint callbacks into work on a tree of frames.
 * The input handlers open an update bracket; what the frames invalidate meanwhile only marks the
 * form device and its surface, and the last EndUpdate flushes it. PaintSurface then updates the
 * marked frames before it draws them. Three counters tie this together: UpdateLock defers the
 * flush, DispatchDepth turns away nested input, and the device's PaintDepth drops invalidations
 * made while drawing.
 */
#include "forms/ovDrawFrameForm.h"

#include <algorithm>
#include <exception>

#include "app/ovApplication.h"
#include "app/udScreen.h"
#include "forms/ovImageTextElement.h"
#include "foundation/udTypes.h"

namespace {

// Adds 1 for the life of the guard (also when the body throws).
struct TDepthGuard {
  int32_t& N;
  explicit TDepthGuard(int32_t& n) : N(n) { ++N; }
  ~TDepthGuard() { --N; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;
};

// BeginUpdate for the life of the guard; EndUpdate also after an exception.
// While an exception unwinds, one raised by the flush is dropped: the first
// one is what the caller must see.
struct TUpdateGuard {
  TDrawFrameForm* Form;
  // Compared as a count, not as a yes or no, so a guard made inside a destructor during unwinding
  // can still tell its own normal exit from a new exception.
  int Unwinding;
  explicit TUpdateGuard(TDrawFrameForm* form) : Form(form), Unwinding(std::uncaught_exceptions()) {
    Form->BeginUpdate(1);
  }
  // Destructors are noexcept by default, so without noexcept(false) an exception from the flush
  // would end the program.
  ~TUpdateGuard() noexcept(false) {
    if (std::uncaught_exceptions() == Unwinding) {
      Form->EndUpdate();
      return;
    }
    try {
      Form->EndUpdate();
    } catch (...) {
    }
  }
  TUpdateGuard(const TUpdateGuard&) = delete;
  TUpdateGuard& operator=(const TUpdateGuard&) = delete;
};

TPoint ToPoint(win32::POINT p) { return {p.x, p.y}; }

}  // namespace

// ---- TFormDevice

void TFormDevice::SetUpdatesPending(bool pending) {
  if (Form && Form->RefreshTimer()) Form->RefreshTimer()->SetEnabled(pending);
}

int32_t TFormDevice::UpdateMouse(TDrawFrame* root) {
  // Cleared before the dispatch, so a key handler that already updated the mouse spares KeyEvent
  // its own call afterwards.
  ModifiersChanged = 0;
  const int32_t cursor = TFrameDevice::UpdateMouse(root);
  if (Form) Form->SetCursor(cursor);
  return cursor;
}

TPoint TFormDevice::GetScreenOrigin(TDrawFrame*) {
  if (!Form) return {0, 0};
  return ToPoint(Form->ClientToScreen({0, 0}));
}

void TFormDevice::InvalidateRect(const TRect& rect) {
  if (!Form || !Form->Surface() || PaintDepth > 0) return;
  if (IsEmptyRect(rect)) {
    // Only an update pass is asked for here; Dirty stays as it was, since there is no area to
    // repaint.
    UpdateRequested = 1;
    return;
  }
  TDevDrawSurface* s = Form->Surface();
  s->Origin = {0, 0};
  s->AddDirtyRect(rect);
  Dirty = 1;
}

TRef<TTextElement> TFormDevice::CreateTextLayout(StringView text, int32_t start, int32_t count,
                                                 const TFontParams& font, int32_t flags) {
  return TRef<TTextElement>(CreateImageTextElement(text, start, count, font, flags).Get());
}

void TFormDevice::GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) {
  if (Form && Form->Surface())
    Form->Surface()->GetFontMetrics(metrics, font);
  else
    metrics = TFontMetrics{};
}

// ---- TDrawFrameForm

TDrawFrameForm::TDrawFrameForm(bool use3D, const TControllerFactory* controllerFactory)
    : TDrawForm(use3D ? 1 : 0, controllerFactory) {
  TickCount = [] { return static_cast<uint32_t>(TickCount64()); };
  CursorPos = [] { return Screen()->GetCursorPos(); };
  keyboardData_ = MakeRef<TKeyboardData>();
  const int32_t rate = std::clamp(Screen()->RefreshRate(), 60, 1000);
  // The clamp keeps the divisor above zero and the interval between 1 and 16 ms: 60 Hz gives 16,
  // 144 Hz gives 6, and a reported rate of 0 counts as 60.
  refreshInterval_ = static_cast<int32_t>(1000.0 / rate);
  if (Application != nullptr) {
    refreshTimer_ = MakeRef<TThreadTimer>(Application, TThreadTimer::kNoID, TThreadTimer::kNoID);
    refreshTimer_->SetInterval(refreshInterval_);
    refreshTimer_->SetOnTimer([this](TRefObject*) { RefreshTick(); });
  }
  mouseTimer_.Interval = 50;
  mouseTimer_.OnTimer = [this](TRefObject*) { MouseTick(); };
  const auto ppi = Screen()->PixelsPerInch();
  formDevice_ = MakeRef<TFormDevice>(float(ppi.X), float(ppi.Y));
  formDevice_->Form = this;
  rootFrame_ = TRef<TDrawFrame>::Adopt(TDrawFrame::CreateRoot(formDevice_.Get()));
  DefaultCursor = 0;
  if (Postman != nullptr) {
    postmanNotifier_ = MakeRef<TPostmanEventNotifier>(Postman);
    postmanNotifier_->Callback = [this](int32_t kind, uint32_t, TRefObject*) { PostmanEvent(kind); };
  }
}

void TDrawFrameForm::Dispose() {
  if (postmanNotifier_) {
    // The callback captures this, so it is cut first in case someone else still holds the
    // notifier.
    postmanNotifier_->Callback = nullptr;
    postmanNotifier_.Reset();
  }
  if (refreshTimer_) {
    refreshTimer_->SetEnabled(false);
    refreshTimer_.Reset();
  }
  mouseTimer_.Clear();
  rootFrame_.Reset();
  // The device is counted and may outlive the form; its methods test Form, so clearing it turns
  // them into no-ops or defaults.
  if (formDevice_) formDevice_->Form = nullptr;
  formDevice_.Reset();
  TDrawForm::Dispose();
  keyboardData_.Reset();
}

void TDrawFrameForm::BeginUpdate(int32_t count) {
  UpdateLock += count;
  // Locks the frames once whatever the count, to mirror the single unlock in ReleaseUpdateLock.
  // After three nested BeginUpdate(1) the frame lock is 3; releasing makes it 2, and
  // BeginUpdate(3) makes it 3 again for the three EndUpdate calls to come.
  LockFrames();
}

void TDrawFrameForm::EndUpdate() {
  OV_ASSERT(UpdateLock > 0, u"EndUpdate without BeginUpdate");
  // Runs after Flush, even when that throws. UpdateLock is therefore still 1 during the flush, and
  // a bracket opened inside it goes to 2 and back without flushing again.
  struct TRelease {
    int32_t& Lock;
    ~TRelease() {
      UnlockFrames();
      --Lock;
    }
  } release{UpdateLock};
  if (UpdateLock == 1) Flush();
}

void TDrawFrameForm::Flush() {
  TFormDevice* d = formDevice_.Get();
  if (!d || !(d->Dirty || d->UpdateRequested || ForcePaint)) return;
  d->ProcessUpdates();
  LastPaintTick = TickCount();
  ForcePaint = 0;
  // Tested again because ForcePaint alone may have led here with nothing to paint, or
  // ProcessUpdates may have added work. While the form is hidden or has no surface the marks stay
  // for a later flush.
  if ((d->Dirty || d->UpdateRequested) && Surface() && GetVisible()) Surface()->Paint({0, 0, 0, 0});
}

int32_t TDrawFrameForm::ReleaseUpdateLock() {
  const int32_t old = UpdateLock;
  if (UpdateLock > 0) {
    // A lock of 3 becomes 1, so this one EndUpdate flushes and leaves 0. The caller gets 3 back
    // and must pass it to BeginUpdate, or the outer EndUpdate calls would be unmatched.
    UpdateLock = 1;
    EndUpdate();
  }
  return old;
}

void TDrawFrameForm::PostmanEvent(int32_t event) {
  if (event == 0)
    BeginUpdate(1);
  else if (event == 1)
    EndUpdate();
  else
    OV_FAIL(u"Unknown Notifier event");
}

void TDrawFrameForm::KeyEvent(TShiftState shift, uint16_t& key, uint8_t kind) {
  if (DispatchDepth > 0 || !OnKey || !formDevice_) return;
  TUpdateGuard update(this);
  TFormDevice* d = formDevice_.Get();
  // Declared after the update guard and so destroyed before it: the mouse update falls inside the
  // bracket and its changes are painted by the same flush. The device is tested because OnKey may
  // have disposed the form.
  struct TAfter {
    TDrawFrameForm* F;
    ~TAfter() {
      if (F->formDevice_ && F->formDevice_->ModifiersChanged) F->formDevice_->UpdateMouse(F->rootFrame_.Get());
    }
  } after{this};
  d->ModifiersChanged = 0;
  if (kind == kkUp || kind == kkDown) {
    int32_t bit = -1;
    switch (key) {
      case 16: bit = 1; break;
      case 17: bit = 3; break;
      case 18: bit = 2; break;
      case 91:
      case 92: bit = 0; break;
      default: break;
    }
    if (bit >= 0) d->ModifiersChanged = d->SetModifier(bit, kind == kkDown) ? 1 : 0;
  }
  // One record serves all key events, so a handler must not keep it for later. The local reference
  // holds it even if the handler disposes the form.
  TRef<TKeyboardData> data = keyboardData_;
  data->KeyCode = key;
  data->Shift = shift;
  data->Kind = kind;
  data->Handled = 0;
  OnKey(data.Get());
  if (data->Handled) key = 0;
}

bool TDrawFrameForm::IsInsideClient(const TPoint& point, const TPoint& screenPoint) {
  if (point.X < 0 || point.Y < 0) return false;
  const win32::RECT r = GetClientRect();
  if (point.X < r.left || point.X >= r.right || point.Y < r.top || point.Y >= r.bottom) return false;
  return IsPointOnForm(screenPoint.X, screenPoint.Y);
}

void TDrawFrameForm::SetMouseTimer(bool on) {
  if (on && mouseTimer_.Enabled()) return;
  mouseTimer_.SetEnabled(on);
}

void TDrawFrameForm::MouseEvent(TShiftState shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  if (InputDisabled || DispatchDepth > 0) return;
  // A handler may drop the last reference to the form. This one is declared first and so released
  // last, after both guards have used the form's counters.
  TRef<TDrawFrameForm> keep(this);
  TUpdateGuard update(this);
  TDepthGuard depth(DispatchDepth);
  if (formDevice_ && rootFrame_) {
    const TPoint point{x, y};
    const TPoint origin = formDevice_->GetScreenOrigin(rootFrame_.Get());
    // Wrapping keeps coordinates near the int32 limits defined; such points
    // are outside every client anyway.
    const TPoint screen{int32_t(uint32_t(origin.X) + uint32_t(x)), int32_t(uint32_t(origin.Y) + uint32_t(y))};
    // Remembered so that the event ending a capture still reaches the frames when the pointer is
    // outside. With shift 0 the next line clears CaptureActive, yet the dispatch below runs.
    const bool wasCaptured = CaptureActive;
    if (CaptureActive && !(shift & 0x70)) CaptureActive = 0;
    if (!CaptureActive && kind == maPress && (button == mbLeft || button == mbRight || button == mbMiddle)) {
      // A press outside the client captures nothing. During a capture this block is skipped, so
      // CaptureButton stays the button that began it.
      CaptureActive = IsInsideClient(point, screen) ? 1 : 0;
      CaptureButton = uint32_t(button);
    }
    const bool inside = IsInsideClient(point, screen);
    if (CaptureActive || inside || wasCaptured) {
      formDevice_->DefaultCursor = DefaultCursor;
      const int32_t cursor =
          formDevice_->DispatchMouse(rootFrame_.Get(), point, screen, shift, kind, uint32_t(button), inside);
      SetCursor(cursor);
      if (CaptureActive || inside) SetMouseTimer(true);
    }
  }
  TDrawForm::MouseEvent(shift, x, y, button, kind);
}

bool TDrawFrameForm::MouseWheel(TShiftState shift, int32_t x, int32_t y, TWheelInput& wheel) {
  if (InputDisabled || DispatchDepth > 0) return false;
  TRef<TDrawFrameForm> keep(this);
  TUpdateGuard update(this);
  bool taken = false;
  if (formDevice_ && rootFrame_) taken = formDevice_->DispatchWheel(rootFrame_.Get(), shift, wheel);
  // Called even when a frame took the wheel; either one taking it counts.
  const bool inherited = TDrawForm::MouseWheel(shift, x, y, wheel);
  return taken || inherited;
}

void TDrawFrameForm::ShowModal(TOvForm* owner) {
  auto* frameOwner = dynamic_cast<TDrawFrameForm*>(owner);
  TRef<TDrawFrameForm> keepOwner(frameOwner);
  int32_t old = 0;
  if (frameOwner) {
    // Done before DispatchDepth rises, so the owner's pending changes are painted before the modal
    // run. Called from an owner's mouse handler, the lock goes from 1 to 0 and is put back to 1
    // afterwards, which the handler's own guard then ends.
    old = frameOwner->ReleaseUpdateLock();
    ++frameOwner->DispatchDepth;
  }
  struct TRestore {
    TDrawFrameForm* Owner;
    int32_t Old;
    ~TRestore() {
      if (!Owner) return;
      --Owner->DispatchDepth;
      if (Old > 0) Owner->BeginUpdate(Old);
    }
  } restore{frameOwner, old};
  TDrawForm::ShowModal(owner);
}

void TDrawFrameForm::PositionChanged() {
  if (!OnMove) return;
  TUpdateGuard update(this);
  OnMove();
}

void TDrawFrameForm::SizeChanged(bool) {
  TUpdateGuard update(this);
  TDrawForm::SizeChanged(false);
  const TSize size = GetClientSize();
  if (formDevice_) {
    formDevice_->InvalidateRect({0, 0, size.Width, size.Height});
    // Set directly because InvalidateRect with a non-empty rectangle only sets Dirty, and the
    // frames need an update pass for the new size too.
    formDevice_->UpdateRequested = 1;
  }
  if (OnResize) OnResize(size.Width, size.Height);
}

void TDrawFrameForm::PaintSurface(TDevDrawSurface* surface) {
  TFormDevice* d = formDevice_.Get();
  if (!d || !surface) return;
  // Invalidations made during the pass were dropped, but a frame that
  // marked itself keeps its marks, and marked frames never ask again: keep
  // the update request for the next flush instead of losing the tree.
  struct TClear {
    TFormDevice* D;
    TDrawFrame* Root;
    ~TClear() {
      D->UpdateRequested = Root && (Root->Flags & dfUpdatePending) ? 1 : 0;
      D->Dirty = 0;
    }
  } clear{d, rootFrame_.Get()};
  TRect r;
  if (surface->GetPaintRect(r)) d->Dirty = 1;
  TDevDrawer* drawer = surface->Drawer();
  const TRect visible{0, 0, drawer ? drawer->Width() : 0, drawer ? drawer->Height() : 0};
  // Runs before PaintDepth is raised, so areas invalidated by the update still count; the paint
  // rectangle is read again below to include them.
  if (d->UpdateRequested) d->UpdateFrames(rootFrame_.Get(), {0, 0}, visible);
  if (d->Dirty && surface->GetPaintRect(r)) {
    surface->FillRect({0, 0, Width(), Height()}, FormColor());
    TDepthGuard painting(d->PaintDepth);
    d->PaintFrames(*surface, rootFrame_.Get(), {0, 0}, r);
  }
}

void TDrawFrameForm::RefreshTick() {
  TUpdateGuard update(this);
  const uint32_t now = TickCount();
  const int32_t interval = refreshTimer_ ? refreshTimer_->GetInterval() : refreshInterval_;
  // Forces a flush once more than half an interval has passed: at 16 ms, 8 ms gives 16 and does
  // not, 9 ms gives 18 and does. The unsigned difference stays right when the tick wraps.
  if (2ull * uint32_t(now - LastPaintTick) > uint64_t(std::max(interval, 0))) ForcePaint = 1;
}

void TDrawFrameForm::MouseTick() {
  if (InputDisabled || DispatchDepth > 0 || !formDevice_ || !rootFrame_) return;
  TRef<TDrawFrameForm> keep(this);
  const TPoint screen = ToPoint(CursorPos());
  const TPoint origin = formDevice_->GetScreenOrigin(rootFrame_.Get());
  const TPoint point{int32_t(uint32_t(screen.X) - uint32_t(origin.X)), int32_t(uint32_t(screen.Y) - uint32_t(origin.Y))};
  const bool inside = IsInsideClient(point, screen);
  // The window lost the capture without a release arriving, so one is made up with the button that
  // began it. If the pointer is also outside, the same tick goes on to stop the poll and send the
  // exit.
  if (CaptureActive && !HasMouseCapture()) {
    CaptureActive = 0;
    TUpdateGuard update(this);
    TDepthGuard depth(DispatchDepth);
    SetCursor(formDevice_->DispatchMouse(rootFrame_.Get(), point, screen, 0, maRelease, CaptureButton, inside));
  }
  if (CaptureActive || inside) return;
  SetMouseTimer(false);
  TUpdateGuard update(this);
  TDepthGuard depth(DispatchDepth);
  formDevice_->MouseExit(rootFrame_.Get(), point, screen);
}
