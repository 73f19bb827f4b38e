/*
 * Holds the platform-independent state of a form and passes requests on to a controller that a
 * factory makes for it. A setter offers the new value to the controller first; if that declines,
 * the value goes as a TFormUpdate through ApplyUpdates, which stores it and then calls Changed for
 * what really differed. Changed, input and disposal reach listeners as events fired on the form's
 * TEvents list. Controllers report back through ApplyUpdates, FormChanged, PaintForm and
 * QueryClose, which tolerate a form that is already gone. A controller factory has to be available
 * before the first form is constructed.
 */
#include "app/ovForms.h"


#include "app/ovApplication.h"
#include "app/winFormColor.h"
#include "foundation/ovColors.h"
#include "foundation/ovException.h"

using win32::POINT;
using win32::RECT;

namespace {

// Head of the chain of live forms through next_, newest first; forms enter it at the end of their
// constructor and leave it at the start of Dispose.
TOvForm* gFirstForm = nullptr;
int32_t gFormCount = 0;
// Made on first use: the platform module installs it from its own
// initialiser, whatever the order of initialisation.
TControllerFactory& Factory() {
  static TControllerFactory factory;
  return factory;
}

// The notification method a controller installs in its input client; its
// type and controller identify it when it is swapped back.
struct TControllerNotify {
  TFormController* Controller;
  // Carries no state beyond the controller pointer, so SetInputClient can recognise its own
  // handler by type and pointer when it gets it back.
  void operator()(TTextInputClient* client, int32_t kind, int32_t data) const {
    Controller->InputClientNotify(client, kind, data);
  }
};

}  // namespace

void SetControllerFactory(TControllerFactory factory) {
  // A second factory is refused instead of silently replacing the first; ResetControllerFactory
  // has to come in between.
  OV_ASSERT(!Factory(), u"Form controller factory already installed");
  Factory() = std::move(factory);
}

void ResetControllerFactory() { Factory() = nullptr; }

int32_t FormCount() { return gFormCount; }
TOvForm* FirstForm() { return gFirstForm; }

TOvForm* FindFormByHandle(win32::HWND handle) {
  for (TOvForm* f = gFirstForm; f; f = f->NextForm(f))
    if (f->Controller() && f->Controller()->Handle() == handle) return f;
  return nullptr;
}

// ---- TOvForm

TOvForm::TOvForm(const TControllerFactory* factory) {
  owned_ = MakeRef<TList>();
  events_ = MakeRef<TEvents>(this, 16);
  // A factory passed in wins over the installed one, and an empty function object counts as none
  // in both places.
  const TControllerFactory* use = factory && *factory ? factory : (Factory() ? &Factory() : nullptr);
  OV_ASSERT(use, u"No form controller factory");
  (*use)(this);
  // The factory's result is not looked at: the TFormController constructor stores itself in
  // controller_, so that field shows whether one was made.
  OV_ASSERT(controller_, u"Form controller factory made no controller");
  formColor_ = controller_->GetFormColor();
  controller_->GetDefaultBounds(bounds_);
  adjustData_ = MakeRef<TAdjustBoundsData>();
  // The form is linked last, so a constructor that fails in an assertion or in the factory leaves
  // neither the chain nor the count changed.
  next_ = gFirstForm;
  gFirstForm = this;
  ++gFormCount;
}

void TOvForm::Dispose() {
  // Leave the list first: handlers of the disposing event must not find it.
  for (TOvForm** p = &gFirstForm; *p; p = &(*p)->next_) {
    if (*p == this) {
      *p = next_;
      --gFormCount;
      break;
    }
  }
  next_ = nullptr;
  // Fired while the owned objects and the controller still exist, so that handlers of this event
  // can still use them.
  if (events_) events_->Fire(feDisposing, nullptr);
  if (owned_) {
    owned_->FreeAll();
    owned_.Reset();
  }
  // The controller is told before the form drops its reference, as others may hold it longer than
  // the form lives.
  if (controller_) controller_->FormDisposing();
  controller_.Reset();
  events_.Reset();
  keyData_.Reset();
  mouseData_.Reset();
  wheelData_.Reset();
  adjustData_.Reset();
  TRefObject::Dispose();
}

void TOvForm::SetBoundsRect(const RECT& rect) {
  // A true result means the controller took care of the request, and the form neither adjusts the
  // rectangle nor stores it here. The other setters follow the same pattern.
  if (controller_->SetBounds(rect)) return;
  RECT r = rect;
  AdjustBounds(r);
  TFormUpdate u[2];
  // Size and position are sent together so that both are stored before either Changed call. The
  // listeners hear of the size first, then of the position.
  u[0].Kind = fuSize;
  u[0].Width = r.right - r.left;
  u[0].Height = r.bottom - r.top;
  u[1].Kind = fuPosition;
  u[1].X = r.left;
  u[1].Y = r.top;
  ApplyUpdates(u, 2);
}

void TOvForm::SetCaption(const String& text) {
  if (controller_->SetCaption(text)) return;
  TFormUpdate u;
  u.Kind = fuCaption;
  u.Caption = text;
  ApplyUpdate(u);
}

void TOvForm::SetCursor(int32_t id) {
  if (controller_->SetCursor(id)) return;
  TFormUpdate u;
  u.Kind = fuCursor;
  u.CursorId = id;
  ApplyUpdate(u);
}

void TOvForm::SetVisible(bool visible) {
  // Cleared on every direct call, shown or hidden; Show sets it again afterwards.
  popup_ = false;
  if (controller_->SetVisible(visible)) return;
  TFormUpdate u;
  u.Kind = fuVisible;
  u.Visible = visible;
  ApplyUpdate(u);
}

void TOvForm::SetShowInTaskbar(bool value) {
  if (controller_->SetShowInTaskbar(value)) return;
  TFormUpdate u;
  u.Kind = fuShowInTaskbar;
  u.ShowInTaskbar = value;
  ApplyUpdate(u);
}

void TOvForm::SetZOrder(uint8_t mode) {
  if (controller_->SetZOrder(mode)) return;
  TFormUpdate u;
  u.Kind = fuZOrder;
  u.ZOrder = mode;
  ApplyUpdate(u);
}

void TOvForm::SetWindowState(uint8_t state) {
  if (controller_->SetWindowState(state)) return;
  TFormUpdate u;
  u.Kind = fuWindowState;
  u.WindowState = state;
  ApplyUpdate(u);
}

void TOvForm::SetBorderStyle(uint8_t style) {
  if (controller_->SetBorderStyle(style)) return;
  TFormUpdate u;
  u.Kind = fuBorderStyle;
  u.BorderStyle = style;
  ApplyUpdate(u);
}

void TOvForm::SetBorderIcons(uint8_t icons) {
  if (controller_->SetBorderIcons(icons)) return;
  TFormUpdate u;
  u.Kind = fuBorderIcons;
  u.BorderIcons = icons;
  ApplyUpdate(u);
}

bool TOvForm::GetFullScreen() { return controller_->GetFullScreen(); }
void TOvForm::SetFullScreen(bool on) { controller_->SetFullScreen(on); }
bool TOvForm::IsActive() { return controller_->IsActive(); }
bool TOvForm::HasMouseCapture() { return controller_->HasMouseCapture(); }

RECT TOvForm::GetClientRect() {
  RECT r;
  controller_->GetClientRect(r);
  return r;
}

TOvForm::TSize TOvForm::GetClientSize() {
  RECT r = GetClientRect();
  return {r.right - r.left, r.bottom - r.top};
}

POINT TOvForm::ClientToScreen(POINT p) { return controller_->ClientToScreen(p); }
POINT TOvForm::ScreenToClient(POINT p) { return controller_->ScreenToClient(p); }
bool TOvForm::IsPointOnForm(int32_t x, int32_t y) { return controller_->IsPointOnForm({x, y}); }
void TOvForm::Activate() { controller_->Activate(); }

void TOvForm::Close() {
  // A form with an open modal child cannot be closed through here; the request is dropped.
  if (controller_->ModalChild()) return;
  controller_->Close();
}

void TOvForm::ApplyUpdates(const TFormUpdate* updates, int32_t count) {
  OV_ASSERT(count >= 1, u"ApplyUpdates without updates");
  // Listeners run inside the update and may release the last other reference to the form.
  TRef<TOvForm> keep(this);
  ApplyFrom(updates, count);
}

// Stores the updates from last to first on the way into the recursion and reports them from first
// to last on the way out. No listener therefore sees a half-applied set. For {size, position} the
// order is: store position, store size, Changed(fuSize), Changed(fuPosition); an entry that
// altered nothing is not reported.
void TOvForm::ApplyFrom(const TFormUpdate* updates, int32_t count) {
  const TFormUpdate& last = updates[count - 1];
  bool changed = ApplyOne(last);
  if (count > 1) ApplyFrom(updates, count - 1);
  if (changed) Changed(last.Kind);
}

// Stores one value and returns whether it differed from the old one. It calls no listener itself,
// which lets ApplyFrom delay the reports until all values are in.
bool TOvForm::ApplyOne(const TFormUpdate& u) {
  switch (u.Kind) {
    case fuActivated:
      if (active_) return false;
      if (controller_ && controller_->ModalChild()) {
        // The owner of an open modal form stays inactive: the modal form
        // takes the activation and draws attention to itself.
        controller_->ModalChild()->Activate();
        controller_->ModalChild()->Flash();
        return false;
      }
      active_ = true;
      return true;
    case fuDeactivated:
      if (!active_) return false;
      active_ = false;
      return true;
    case fuCaption:
      if (caption_ == u.Caption) return false;
      caption_ = u.Caption;
      return true;
    case fuCursor:
      if (cursor_ == u.CursorId) return false;
      cursor_ = u.CursorId;
      return true;
    case fuVisible:
      if (visible_ == u.Visible) return false;
      visible_ = u.Visible;
      return true;
    case fuPosition: {
      if (u.X == bounds_.left && u.Y == bounds_.top) return false;
      // The size is read before bounds_ is overwritten, because a move keeps it: {10, 10, 110, 60}
      // moved to 20, 30 becomes {20, 30, 120, 80}.
      int32_t w = Width(), h = Height();
      bounds_ = {u.X, u.Y, u.X + w, u.Y + h};
      return true;
    }
    case fuSize:
      if (u.Width == Width() && u.Height == Height()) return false;
      // The top left corner stays put. Together with a position update this works on the new
      // corner when the position stands later in the array, as in SetBoundsRect.
      bounds_.right = bounds_.left + u.Width;
      bounds_.bottom = bounds_.top + u.Height;
      return true;
    case fuShowInTaskbar:
      if (showInTaskbar_ == u.ShowInTaskbar) return false;
      showInTaskbar_ = u.ShowInTaskbar;
      return true;
    case fuZOrder:
      if (zOrder_ == u.ZOrder) return false;
      zOrder_ = u.ZOrder;
      return true;
    case fuWindowState:
      if (windowState_ == u.WindowState) return false;
      windowState_ = u.WindowState;
      return true;
    case fuBorderStyle:
      if (borderStyle_ == u.BorderStyle) return false;
      borderStyle_ = u.BorderStyle;
      return true;
    case fuBorderIcons:
      if (borderIcons_ == u.BorderIcons) return false;
      borderIcons_ = u.BorderIcons;
      return true;
    default:
      OV_FAIL(u"Invalid form update kind");
  }
}

void TOvForm::Paint(const RECT&) {}

void TOvForm::Changed(uint8_t kind) {
  // Event codes for changes are the update kind plus 1, so the fu and fe constants must keep the
  // same order. Listeners hear of a new size before Resize runs.
  events_->Fire(kind + 1, nullptr);
  if (kind == fuSize) Resize();
}

void TOvForm::AdjustBounds(RECT& rect) {
  // Handlers edit the rectangle in the shared data object, and what the last one leaves there
  // becomes the result; without handlers the rectangle comes back unchanged.
  adjustData_->Rect = rect;
  events_->Fire(feAdjustBounds, adjustData_.Get());
  rect = adjustData_->Rect;
}

// The default answer to a close request is to hide the form; an override can put another action
// here.
void TOvForm::CloseQuery(uint8_t& action) { action = caHide; }

void TOvForm::Resize() {}

void TOvForm::KeyEvent(TShiftState shift, uint16_t& key, uint8_t action) {
  if (!keyData_) keyData_ = MakeRef<TKeybordData>();
  // The data object is made once and refilled for each key, so a handler that wants the values
  // later has to copy them.
  keyData_->Shift = shift;
  keyData_->Key = key;
  keyData_->Action = action;
  events_->Fire(feKey, keyData_.Get());
  // Handlers can replace the key, and the caller sees the changed value through its reference.
  key = keyData_->Key;
}

void TOvForm::MouseEvent(TShiftState shift, int32_t x, int32_t y, int32_t button, uint8_t action) {
  if (!mouseData_) mouseData_ = MakeRef<ovForms::TMouseData>();
  mouseData_->Shift = shift;
  mouseData_->X = x;
  mouseData_->Y = y;
  mouseData_->Button = button;
  mouseData_->Action = action;
  events_->Fire(feMouse, mouseData_.Get());
}

void TOvForm::MouseLeave() { events_->Fire(feMouseLeave, nullptr); }

bool TOvForm::MouseWheel(TShiftState shift, int32_t x, int32_t y, TWheelInput& wheel) {
  if (!wheelData_) wheelData_ = MakeRef<TMouseWheelData>();
  wheelData_->Shift = shift;
  wheelData_->X = x;
  wheelData_->Y = y;
  wheelData_->Wheel = wheel;
  events_->Fire(feWheel, wheelData_.Get());
  // Handlers work on a copy of the wheel input; only the owner they set in it is taken over,
  // through ClaimInputOwner.
  return ClaimInputOwner(wheel, wheelData_->Wheel.Owner);
}

void TOvForm::ShowModal(TOvForm* owner) {
  if (visible_) return;
  popup_ = false;
  controller_->ShowModal(owner ? owner->Controller() : nullptr);
}

void TOvForm::Show(TOvForm* owner) {
  if (visible_) return;
  controller_->Show(owner ? owner->Controller() : nullptr);
  // Set after the controller call, because the base controller's Show goes through SetVisible,
  // which clears the flag.
  popup_ = true;
}

// ---- TFormController

TFormController::TFormController(TOvForm* form) : form_(form) {
  OV_ASSERT(form, u"Form controller without form");
  // Attaches the controller during its own construction, so the form can use it as soon as the
  // factory returns.
  form->controller_ = TRef<TFormController>(this);
}

void TFormController::Dispose() {
  // Hand the client its own handler back; a controller going away does not
  // judge who replaced it.
  if (inputClient_) TTextInputClient::SwapHandler(inputClient_.Get(), std::move(previousNotify_));
  inputClient_.Reset();
  TRefObject::Dispose();
}

bool TFormController::IsPointOnForm(POINT screen) {
  POINT p = ScreenToClient(screen);
  RECT r;
  GetClientRect(r);
  // Right and bottom edges are outside: a client area 100 wide accepts x from 0 to 99.
  return p.x >= 0 && p.y >= 0 && p.x < r.right - r.left && p.y < r.bottom - r.top;
}

bool TFormController::IsActive() { return form_ && form_->GetActiveFlag(); }

uint32_t TFormController::GetFormColor() {
  TFColor c;
  if (GetFormBackColor(c)) return ColorFromRGBRec(c, 255);
  return 0xFFFFFFFF;
}

void TFormController::ShowModal(TFormController* owner) {
  if (owner) {
    // An owner has one modal child at a time; a second request returns without showing anything.
    if (owner->modalChild_) return;
    owner->modalChild_ = this;
  }
  struct TEnd {
    TFormController* owner;
    TFormController* self;
    ~TEnd() {
      if (!owner) return;
      // The link is cleared before the activation below, since the owner's form would otherwise
      // refuse to become active and pass the activation to the modal child.
      if (owner->modalChild_ == self) owner->modalChild_ = nullptr;
      try {
        if (owner->form_) owner->form_->Activate();
      } catch (...) {
        // The loop's own exception, if any, is the one that matters.
      }
    }
  } end{owner, this};
  TRef<TFormController> keep(this);
  TRef<TFormController> keepOwner(owner);
  form_->SetVisible(true);
  // Returns when the form's visible flag is cleared or the application terminates. The flag is
  // tested again before waiting, because the messages just processed may have hidden the form and
  // the wait would then hold up the return.
  while (form_->GetVisible() && Application && !Application->Terminated()) {
    Application->ProcessMessages();
    // Until the next message: whatever hides the form or ends the program
    // comes as one.
    if (form_->GetVisible() && !Application->Terminated()) Application->WaitMessage();
  }
}

void TFormController::Show(TFormController*) { form_->SetVisible(true); }

void TFormController::InputClientNotify(TTextInputClient* client, int32_t kind, int32_t data) {
  if (kind == tinSelectionChanged) SelectionChanged(client);
  // The client's earlier handler is still called for every kind, so installing the controller's
  // own does not cut it off.
  if (previousNotify_) previousNotify_(client, kind, data);
}

void TFormController::SetInputClient(TTextInputClient* client) {
  if (client == inputClient_.Get()) return;
  if (inputClient_) {
    // Puts the earlier handler back and checks that the one removed is this controller's. A
    // handler installed on top by someone else would be lost here, so that case is an assertion
    // failure.
    TTextInputNotify back = TTextInputClient::SwapHandler(inputClient_.Get(), previousNotify_);
    const TControllerNotify* mine = back.target<TControllerNotify>();
    OV_ASSERT(mine && mine->Controller == this, u"Invalid InputClient handler");
  }
  inputClient_ = TRef<TTextInputClient>(client);
  if (client) {
    // The client's current handler is kept both for forwarding in InputClientNotify and for the
    // later swap back.
    previousNotify_ = TTextInputClient::SwapHandler(client, TControllerNotify{this});
  } else {
    previousNotify_ = nullptr;
  }
}

void TFormController::FormChanged(uint8_t kind) {
  if (form_) form_->Changed(kind);
}

void TFormController::PaintForm(const RECT& rect) {
  if (form_) form_->Paint(rect);
}

void TFormController::ApplyUpdates(const TFormUpdate* updates, int32_t count) {
  if (form_) form_->ApplyUpdates(updates, count);
}

uint8_t TFormController::QueryClose() {
  // While a modal child is open the answer is caNone without asking the form; the same answer is
  // given when the form is gone.
  if (modalChild_) return caNone;
  uint8_t action = caNone;
  if (form_) form_->CloseQuery(action);
  return action;
}

TInputBoxFunc& InputBoxHook() {
  // A function-local static exists from the first call on, so the hook can be assigned during
  // static initialisation of another module.
  static TInputBoxFunc hook;
  return hook;
}
