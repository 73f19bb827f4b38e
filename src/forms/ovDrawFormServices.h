// The form services of the player's own windows: each owns a service form (a
// draw-frame form) whose tree has a root control at the top, which hands out
// the control styles of the form's colour scheme. The services add placement
// and window state, owned popups that close when their owner is touched,
// modal runs with a result, the input-method bracket, the menu services and
// a full repaint after a desktop switch. The allocator of new forms is
// installed at start-up.
// GUI thread only.
#pragma once

#include <cstdint>

#include <functional>
#include <vector>

#include "app/ovTextInputClient.h"
#include "app/winDesktops.h"
#include "forms/ovControlStyles.h"
#include "forms/ovDrawFrameForm.h"
#include "forms/ovFormServices.h"
#include "forms/ovFormsUtils.h"
#include "forms/ovFrameControls.h"

class T3DScreen;

// 1: new service forms draw through the 3D device when it is available;
// 0: through GDI (message boxes set it while they make their form).
extern uint8_t FormDrawMode;

class TRootControl : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  void Dispose() override;

  // Styles, else the shared styles of StylesIndex (made on first use over
  // this root's device), which the root then holds.
  TControlStyles* GetStyles() override;

  uint8_t StylesIndex = 0;
  TRef<TControlStyles> Styles;
};

// Drops the shared control styles of both schemes (tests, the end of the
// program).
void ResetSharedControlStyles();

class TDrawFormServices;

// The window of draw-form services: a draw-frame form whose tree has a root
// control at the top. Owned popup forms close when this form is clicked,
// activated, deactivated or hidden; the services' minimum size holds while
// an edge is dragged; closing hides or frees by the services' FreeOnClose.
class TServiceForm : public TDrawFrameForm {
 public:
  TServiceForm(bool use3D, const TControllerFactory* controllerFactory);
  void Dispose() override;
  void Changed(uint8_t kind) override;
  void AdjustBounds(win32::RECT& rect) override;
  void CloseQuery(uint8_t& action) override;
  void MouseEvent(TShiftState shift, int32_t x, int32_t y, int32_t button, uint8_t kind) override;

  // Closes the owned forms, the most recent first; true when there were any.
  bool CloseOwnedForms();

  TRootControl* Root = nullptr;           // owned
  TDrawFormServices* Services = nullptr;  // not owned
};

class TDrawFormServices : public TFormServices {
 public:
  // A new service form of kind (look, taskbar, root control, key routing).
  // controllerFactory nil: the installed one.
  explicit TDrawFormServices(uint8_t kind, const TControllerFactory* controllerFactory = nullptr);
  void Dispose() override;

  void SetEnabled(bool enabled) override;
  String GetCaption() override;
  void SetCaption(const String& text) override;
  bool GetFlag(int32_t flag) override;
  void SetFlag(int32_t flag, bool value) override;
  void GetBoundsRect(TRect& rect) override;
  void SetBoundsRect(const TRect& rect) override;
  bool IsForeground() override;
  TMenuServices* GetMenuServices() override;
  void SetDefaultCursor(int32_t cursor) override;
  bool ModalLoop(TFormServices* owner) override;
  void SetTextInputClient(TTextInputClient* client) override;
  TTextInputClient* GetTextInputClient() override;
  void UpdateNow() override;
  void ShowOwned(TFormServices* owner) override;
  void EndModal(int32_t result) override;
  void GetNormalBounds(TRect& rect) override;
  bool GetKeyState(uint32_t key) override;
  void SetTaskbarProgress(int32_t state, double value) override;
  // The 3D screen the form draws on; nil while it draws through GDI.
  T3DScreen* Get3DScreen();

  // Keys go to the most recent owned form while there is one.
  void FormKey(TKeyboardData* key);
  // Holds the form's painting while an input-method composition runs.
  void InputNotify(TTextInputClient* client, int32_t kind, int32_t data);
  // Everything is painted again after a desktop switch.
  void DesktopChanged();
  void MenuChanged(TRefObject* sender);

  TServiceForm* Form = nullptr;  // the form's own count; nil once it went
  TRef<TFormPosHelper> PosHelper;
  bool ModalResult = false;
  std::vector<TDrawFormServices*> OwnedForms;  // most recent last, not owned
  TDrawFormServices* Owner = nullptr;
  TRef<TMenuServices> MenuServices;
  TRef<TDesktopChangeHook> DesktopHook;
  std::function<void(TKeyboardData* key)> KeyDispatch;
  TTextInputNotify SavedInputHandler;
  int32_t CompositionLocks = 0;

 private:
  void LeaveOwner();
};

// The form-services allocator: the forms' background colour, then new
// services of kind.
TRef<TFormServices> AllocDrawFormServices(uint8_t kind, uint32_t baseColor);
// Makes AllocDrawFormServices the allocator of AllocFormServices (start-up).
void InstallDrawFormServices();
