/*
 * Implements form services on top of a draw form: a TServiceForm is the window, a TRootControl
 * fills it with controls, and TDrawFormServices is what callers hold. The services and the form
 * point at each other, and whichever is disposed first clears the other's pointer, so the
 * survivor's methods test for null and do little. Popups are kept in the owner's OwnedForms; they
 * close when the owner is pressed, hidden, activated or deactivated, and while open they receive
 * the owner's keys. Calls that may run handlers hold a reference to the form until they return.
 */
#include "forms/ovDrawFormServices.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/ovMenuServices.h"
#include "app/winFormColor.h"
#include "forms/ovDev3DDrawer.h"
#include "foundation/ovException.h"

// Read when services are constructed: nonzero asks for 3D drawing. Later changes do not touch
// existing forms.
uint8_t FormDrawMode = 1;

namespace {

// One slot for each colour scheme, filled on first use by GetStyles.
std::array<TRef<TControlStyles>, 2>& SharedStyles() {
  static std::array<TRef<TControlStyles>, 2> styles;
  return styles;
}

}  // namespace

void ResetSharedControlStyles() {
  // Roots that already took a set hold their own reference and go on using it; the next root
  // without one builds a new set.
  for (auto& s : SharedStyles()) s = nullptr;
}

// ---- Root control

void TRootControl::Dispose() {
  Styles = nullptr;
  TFrameControl::Dispose();
}

TControlStyles* TRootControl::GetStyles() {
  if (Styles) return Styles.Get();
  OV_ASSERT(StylesIndex < 2, u"TRootControl: no such colour scheme");
  TRef<TControlStyles>& shared = SharedStyles()[StylesIndex];
  if (!shared) {
    TStylesStore* store = GetStylesStore(StylesIndex);
    // Nothing is stored in this case, so a later call tries again; callers must expect null.
    if (!store) return nullptr;
    TDeviceDpi dpi;
    // The root that builds the shared set decides its DPI; later roots of the same scheme take the
    // set as it is.
    if (Frame && Frame->Device) dpi = TDeviceDpi{Frame->Device->DpiX, Frame->Device->DpiY};
    shared = MakeRef<TControlStyles>(store, dpi);
  }
  Styles = shared;
  return Styles.Get();
}

// ---- Service form

TServiceForm::TServiceForm(bool use3D, const TControllerFactory* controllerFactory)
    : TDrawFrameForm(use3D, controllerFactory) {}

bool TServiceForm::CloseOwnedForms() {
  if (!Services) return false;
  bool closed = false;
  // The newest popup goes first. It is taken off the list and loses its Owner before Close,
  // because hiding it would otherwise make it erase itself from this same list. The list is read
  // afresh on each pass since closing can change it.
  while (!Services->OwnedForms.empty()) {
    TDrawFormServices* owned = Services->OwnedForms.back();
    Services->OwnedForms.pop_back();
    owned->Owner = nullptr;
    closed = true;
    if (owned->Form) owned->Form->Close();
  }
  return closed;
}

void TServiceForm::MouseEvent(TShiftState shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  if (kind == maPress) CloseOwnedForms();
  TDrawFrameForm::MouseEvent(shift, x, y, button, kind);
}

void TServiceForm::Changed(uint8_t kind) {
  // Closing popups or the base handling may drop the last outside reference. Locals are destroyed
  // in reverse order, so EndUpdate runs while keep still holds the form.
  TRef<TOvForm> keep(this);
  BeginUpdate(1);
  struct TEnd {
    TServiceForm* f;
    ~TEnd() { f->EndUpdate(); }
  } end{this};
  if (kind == fuActivated || kind == fuDeactivated || kind == fuFrameMouseDown) {
    CloseOwnedForms();
  } else if (kind == fuVisible && !GetVisible()) {
    CloseOwnedForms();
    // A popup hidden by other means than its owner leaves the owner's list here, so that keys no
    // longer go to it.
    if (Services && Services->Owner) {
      auto& list = Services->Owner->OwnedForms;
      list.erase(std::remove(list.begin(), list.end(), Services), list.end());
      Services->Owner = nullptr;
    }
  }
  TDrawFrameForm::Changed(kind);
}

void TServiceForm::AdjustBounds(win32::RECT& rect) {
  TDrawFrameForm::AdjustBounds(rect);
  if (Services) KeepMinSize(rect, GetBoundsRect(), Services->MinSize.X, Services->MinSize.Y);
}

void TServiceForm::CloseQuery(uint8_t& action) {
  // A false answer from the handler vetoes the close before FreeOnClose is looked at.
  if (Services && Services->OnCloseQuery && !Services->OnCloseQuery()) {
    action = caNone;
    return;
  }
  const uint8_t freeOnClose = Services ? Services->FreeOnClose : 0;
  if (freeOnClose == 0) {
    action = caHide;
  } else if (freeOnClose == 1) {
    action = caFree;
  } else {
    // Set before the failure is raised, so action holds a valid choice even then.
    action = caHide;
    OV_FAIL(u"Invalid FreeOnClose");
  }
}

void TServiceForm::Dispose() {
  CloseOwnedForms();
  if (Root) {
    Root->DestroyChildren();
    Root->Styles = nullptr;
  }
  // The services outlive their window inert; their holders release them.
  if (TDrawFormServices* s = std::exchange(Services, nullptr)) s->Form = nullptr;
  if (TRootControl* r = std::exchange(Root, nullptr)) r->Release();
  TDrawFrameForm::Dispose();
}

// ---- Draw-form services

TDrawFormServices::TDrawFormServices(uint8_t kind, const TControllerFactory* controllerFactory)
    : TFormServices(kind) {
  // The raw pointer keeps the count that comes with new; Dispose gives it back with Release.
  Form = new TServiceForm(FormDrawMode != 0, controllerFactory);
  ApplyFormKindStyle(Form, kind);
  if (kind == fkPopup || kind == fkPopupTool) Form->SetShowInTaskbar(false);
  PosHelper = MakeRef<TFormPosHelper>(Form);
  Form->SetShowInTaskbar(FormKindStyle(kind).InTaskbar);
  // The form keeps its root frame; the root control holds a count of its own.
  Form->RootFrame()->AddRef();
  auto* root = new TRootControl(Form->RootFrame());
  root->StylesIndex = uint8_t(CurrentColorScheme);
  KeyDispatch = [root](TKeyboardData* key) { root->DispatchKey(*key); };
  Form->OnKey = [this](TKeyboardData* key) { FormKey(key); };
  Form->OnResize = [root](int32_t w, int32_t h) { root->SetSize(w, h); };
  Form->OnMove = [root] { root->Moved(); };
  // OnResize was hooked after the form was created, so the root is given the current client size
  // by hand.
  const TOvForm::TSize client = Form->GetClientSize();
  root->SetSize(client.Width, client.Height);
  SetRootControl(root);
  // Root and Services are set late; until then the form's handlers find null and skip the work on
  // popups and services.
  Form->Root = root;
  Form->Services = this;
  DesktopHook = MakeRef<TDesktopChangeHook>();
  DesktopHook->OnChange = [this](TRefObject*) { DesktopChanged(); };
}

void TDrawFormServices::Dispose() {
  // Done first because it needs the form's controller to restore the client's handler and end the
  // updates still held for it.
  SetTextInputClient(nullptr);
  DesktopHook = nullptr;
  PosHelper = nullptr;
  LeaveOwner();
  if (TServiceForm* form = std::exchange(Form, nullptr)) {
    // Needs form->Services, so it runs before the link is cut. The link is cut before Release so
    // that the form's Dispose does not reach back into these services.
    form->CloseOwnedForms();
    form->Services = nullptr;
    form->Release();
  }
  TFormServices::Dispose();
  OwnedForms.clear();
  MenuServices = nullptr;
}

void TDrawFormServices::LeaveOwner() {
  if (!Owner) return;
  auto& list = Owner->OwnedForms;
  // The owner's list holds plain pointers, so an entry left behind would outlive this object.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  Owner = nullptr;
}

void TDrawFormServices::SetEnabled(bool enabled) {
  if (bool(Enabled) == enabled) return;
  TFormServices::SetEnabled(enabled);
  if (Form) Form->InputDisabled = !enabled;
}

String TDrawFormServices::GetCaption() { return Form ? Form->GetCaption() : String(); }

void TDrawFormServices::SetCaption(const String& text) {
  if (Form) Form->SetCaption(text);
}

bool TDrawFormServices::GetFlag(int32_t flag) {
  if (!Form) return false;
  switch (flag) {
    case ffShown: return Form->GetVisible();
    case ffMinimized: return Form->GetWindowState() & wsMinimized;
    case ffMaximized: return Form->GetWindowState() & wsMaximized;
    case ffFullScreen: return Form->GetFullScreen();
    case ffHardwareDrawing: return Form->IsHardwareDrawing();
    default: return false;
  }
}

void TDrawFormServices::SetFlag(int32_t flag, bool value) {
  if (!Form) return;
  // A handler run by the change may dispose of these services; this count keeps the window alive
  // until the switch ends.
  TRef<TOvForm> keep(Form);
  switch (flag) {
    case ffShown:
      if (Form->GetVisible() != value) Form->SetVisible(value);
      break;
    case ffMinimized:
    case ffMaximized: {
      const uint8_t bit = flag == ffMinimized ? wsMinimized : wsMaximized;
      const uint8_t state = Form->GetWindowState();
      // Changes one bit and keeps the rest: minimizing a maximized form leaves the maximized bit
      // set, and clearing the minimized bit brings that state back.
      Form->SetWindowState(value ? uint8_t(state | bit) : uint8_t(state & ~bit));
      break;
    }
    case ffFullScreen:
      if (Form->GetFullScreen() != value) {
        Form->SetFullScreen(value);
        // Form is tested again because switching to full screen can run handlers that clear it.
        if (Form && RootControl) {
          const TOvForm::TSize client = Form->GetClientSize();
          RootControl->SetSize(client.Width, client.Height);
        }
      }
      break;
    case ffHardwareDrawing:
      Form->SetDrawMode(value ? 1 : 0);
      break;
    default:
      break;
  }
}

void TDrawFormServices::GetBoundsRect(TRect& rect) {
  if (!Form) {
    rect = EmptyRect;
    return;
  }
  const win32::RECT& r = Form->GetBoundsRect();
  rect = TRect{r.left, r.top, r.right, r.bottom};
}

void TDrawFormServices::SetBoundsRect(const TRect& rect) {
  if (Form) Form->SetBoundsRect(win32::RECT{rect.Left, rect.Top, rect.Right, rect.Bottom});
}

bool TDrawFormServices::IsForeground() { return Form && Form->IsActive(); }

TMenuServices* TDrawFormServices::GetMenuServices() {
  // Created on first use, since a window handle is needed; if the form, controller or factory is
  // not there yet, the next call tries again.
  if (!MenuServices && Form && Form->Controller() && MenuServicesFactory) {
    TMenuStyleInfo info;
    if (TControlStyles* styles = RootControl ? RootControl->GetStyles() : nullptr) {
      info.Dark = styles->IsDark();
      info.Font = styles->DefFont;
      const uint32_t mid = styles->Store->BlendColor(0.5);
      // Unpacks ARGB from the top: 0xFF804020 gives red 0x80, green 0x40 and blue 0x20.
      info.DisabledText = RGBRec(uint8_t(mid >> 16), uint8_t(mid >> 8), uint8_t(mid));
    }
    MenuServices = MenuServicesFactory(Form->Controller()->Handle(), info);
    if (MenuServices) MenuServices->OnClientHeightChanged = [this](TRefObject* sender) { MenuChanged(sender); };
  }
  return MenuServices.Get();
}

void TDrawFormServices::MenuChanged(TRefObject* sender) {
  // Aims the surface at the client area again and repaints. A notice from a menu object that is no
  // longer the current one is ignored.
  if (Form && sender == MenuServices.Get()) Form->SizeChanged(true);
}

void TDrawFormServices::SetDefaultCursor(int32_t cursor) {
  TFormServices::SetDefaultCursor(cursor);
  if (Form) Form->DefaultCursor = cursor;
}

bool TDrawFormServices::ModalLoop(TFormServices* owner) {
  // Starts as false, so a window closed without EndModal answers false.
  ModalResult = false;
  if (!Form) return false;
  auto* drawOwner = dynamic_cast<TDrawFormServices*>(owner);
  TRef<TOvForm> keep(Form);
  Form->ShowModal(drawOwner ? drawOwner->Form : nullptr);
  return ModalResult;
}

void TDrawFormServices::EndModal(int32_t result) {
  if (!Form) {
    ModalResult = false;
    return;
  }
  Form->Close();
  ModalResult = result != 0;
}

void TDrawFormServices::ShowOwned(TFormServices* owner) {
  if (!Form || Form->GetVisible()) return;
  TRef<TOvForm> keep(Form);
  if (auto* drawOwner = dynamic_cast<TDrawFormServices*>(owner)) {
    // A form has one owner at a time, so it leaves the former owner's list before joining another.
    LeaveOwner();
    Owner = drawOwner;
    Form->Show(drawOwner->Form);
    // Added after Show, not before: showing the popup can deactivate the owner, which closes
    // whatever is on its list, and that would include this form. The checks cover handlers that
    // hid the popup or changed its owner in the meantime.
    if (Form && Form->GetVisible() && Owner == drawOwner) drawOwner->OwnedForms.push_back(this);
  } else {
    Form->Show(nullptr);
  }
}

void TDrawFormServices::FormKey(TKeyboardData* key) {
  // While a popup is open, the newest one takes the key, and this form does not see it even when
  // the popup is disabled.
  if (!OwnedForms.empty()) {
    TDrawFormServices* popup = OwnedForms.back();
    if (!popup->Form) return;
    TRef<TOvForm> keep(popup->Form);
    TServiceForm* f = popup->Form;
    f->BeginUpdate(1);
    struct TEnd {
      TServiceForm* f;
      ~TEnd() { f->EndUpdate(); }
    } end{f};
    if (popup->Enabled && popup->KeyDispatch) popup->KeyDispatch(key);
    return;
  }
  if (Enabled && KeyDispatch) KeyDispatch(key);
}

void TDrawFormServices::SetTextInputClient(TTextInputClient* client) {
  TFormController* controller = Form ? Form->Controller() : nullptr;
  if (!controller || client == controller->InputClient()) return;
  if (TTextInputClient* current = controller->InputClient()) {
    // Each begin-key notice still open holds one BeginUpdate. The old client's end-key notices
    // will no longer count once it is replaced, so they are settled here.
    while (CompositionLocks > 0) {
      --CompositionLocks;
      Form->EndUpdate();
    }
    // Gives the old client back the handler it had before this object put its own in front.
    TTextInputClient::SwapHandler(current, std::move(SavedInputHandler));
    SavedInputHandler = nullptr;
  }
  controller->SetInputClient(client);
  if (client) {
    // The client's former handler is saved, and InputNotify passes notices on to it.
    SavedInputHandler = TTextInputClient::SwapHandler(
        client, [this](TTextInputClient* c, int32_t kind, int32_t data) { InputNotify(c, kind, data); });
  } else {
    SavedInputHandler = nullptr;
  }
}

TTextInputClient* TDrawFormServices::GetTextInputClient() {
  TFormController* controller = Form ? Form->Controller() : nullptr;
  return controller ? controller->InputClient() : nullptr;
}

void TDrawFormServices::InputNotify(TTextInputClient* client, int32_t kind, int32_t data) {
  TFormController* controller = Form ? Form->Controller() : nullptr;
  const bool current = controller && client == controller->InputClient();
  // Holds updates from begin key to end key. Two begins and one end leave CompositionLocks at 1;
  // an end without a begin is skipped, so EndUpdate is not called once too often.
  if (current && kind == tinBeginKey) {
    Form->BeginUpdate(1);
    ++CompositionLocks;
  } else if (current && kind == tinEndKey && CompositionLocks > 0) {
    --CompositionLocks;
    Form->EndUpdate();
  }
  if (SavedInputHandler) SavedInputHandler(client, kind, data);
}

void TDrawFormServices::DesktopChanged() {
  if (RootControl)
    for (TFrameControl* c : RootControl->Children) c->Invalidate();
  UpdateNow();
}

void TDrawFormServices::UpdateNow() {
  if (!Form) return;
  TRef<TOvForm> keep(Form);
  Form->BeginUpdate(1);
  Form->EndUpdate();
}

void TDrawFormServices::GetNormalBounds(TRect& rect) {
  // The helper is gone after Dispose, so the current bounds stand in for the normal ones.
  if (!PosHelper) {
    GetBounds(this, rect);
    return;
  }
  const win32::RECT& r = PosHelper->NormalBounds;
  rect = TRect{r.left, r.top, r.right, r.bottom};
}

bool TDrawFormServices::GetKeyState(uint32_t key) {
  TFormController* controller = Form ? Form->Controller() : nullptr;
  return controller && controller->KeyState(uint16_t(key));
}

void TDrawFormServices::SetTaskbarProgress(int32_t state, double value) {
  if (TFormController* controller = Form ? Form->Controller() : nullptr)
    controller->SetTaskbarProgress(uint8_t(state), float(value));
}

T3DScreen* TDrawFormServices::Get3DScreen() {
  TDevDrawSurface* surface = Form ? Form->Surface() : nullptr;
  auto* drawer = surface ? dynamic_cast<TDev3DDrawer*>(surface->Drawer()) : nullptr;
  // Null for a software drawer or without a form. The screen belongs to the drawer, so do not keep
  // the pointer across a change of draw mode, which replaces the drawer.
  return drawer ? drawer->Screen() : nullptr;
}

TRef<TFormServices> AllocDrawFormServices(uint8_t kind, uint32_t baseColor) {
  // Must come before the form is created: a new surface compares its default text colour with this
  // background and may swap the font's colours.
  SetFormBackColor(RGBRec(uint8_t(baseColor >> 16), uint8_t(baseColor >> 8), uint8_t(baseColor)));
  // Adopt takes over the count that comes with new instead of adding another.
  return TRef<TFormServices>::Adopt(new TDrawFormServices(kind));
}

void InstallDrawFormServices() { AllocFormFunc = &AllocDrawFormServices; }
