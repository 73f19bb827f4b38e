// Top-level forms that know nothing of the window system. A TOvForm holds
// the form's state and reports every change and every input event through
// its TEvents list; a TFormController maps it onto a native window. Each
// setter first offers the value to the controller: true means the window was
// asked and the form's state follows later, when the window system reports
// it as TFormUpdate records; false makes the form apply the value itself.
//
// GUI thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>

#include "app/ovEvents.h"
#include "app/ovInputTypes.h"
#include "app/ovTextInputClient.h"
#include "foundation/SysObj.h"
#include "foundation/ovFontParams.h"
#include "foundation/ovLists.h"
#include "foundation/ovString.h"
#include "platform/win32/winMessages.h"

class TOvForm;
class TFormController;

// Kinds of TFormUpdate; the form event of kind k is k + 1.
enum : uint8_t {
  fuActivated = 0,
  fuDeactivated = 1,
  fuCaption = 2,
  fuCaptureChanged = 3,  // announced through Changed only
  fuCursor = 4,
  fuVisible = 5,
  fuPosition = 6,
  fuSize = 7,
  fuShowInTaskbar = 8,
  fuZOrder = 9,
  fuWindowState = 10,
  fuBorderStyle = 11,
  fuBorderIcons = 12,
  fuFrameMouseDown = 13,  // announced through Changed only
};

// Form event codes besides 1..14 (= update kind + 1).
enum : int32_t {
  feDisposing = 0,
  feKey = 20,
  feMouse = 21,
  feWheel = 22,
  feAdjustBounds = 23,
  feMouseLeave = 24,  // the pointer left the form's window
};

// Window state bits.
enum : uint8_t { wsMinimized = 1, wsMaximized = 2 };
// Border icon bits.
enum : uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
// Close actions.
enum : uint8_t { caNone = 0, caHide = 1, caFree = 2, caMinimize = 3 };
// Key actions of TKeybordData: what the form's key handlers read (key up
// is 0, key down 1).
enum : uint8_t { kaKeyUp = 0, kaKeyDown = 1, kaChar = 2 };
// Mouse actions of ovForms::TMouseData (buttons: mbLeft... of ovInputTypes).
enum : uint8_t { maMove = 0, maPress = 1, maRelease = 2, maDoubleClick = 3 };

// One change of one property; only the field of the kind is meaningful.
struct TFormUpdate {
  uint8_t Kind = 0;
  int32_t X = 0, Y = 0;
  int32_t Width = 0, Height = 0;
  String Caption;
  int32_t CursorId = 0;
  bool Visible = false;
  bool ShowInTaskbar = false;
  uint8_t ZOrder = 0;
  uint8_t WindowState = 0;
  uint8_t BorderStyle = 0;
  uint8_t BorderIcons = 0;
};

class TKeybordData : public TRefObject {
 public:
  TShiftState Shift = 0;
  uint16_t Key = 0;  // virtual key, or the UTF-16 unit for kaChar; 0 after the event: consumed
  uint8_t Action = 0;
};

namespace ovForms {
class TMouseData : public TRefObject {
 public:
  TShiftState Shift = 0;
  int32_t X = 0, Y = 0;  // client pixels
  int32_t Button = 0;
  uint8_t Action = 0;
};
}  // namespace ovForms

class TMouseWheelData : public TRefObject {
 public:
  TShiftState Shift = 0;
  int32_t X = 0, Y = 0;
  TWheelInput Wheel;
};

class TAdjustBoundsData : public TRefObject {
 public:
  win32::RECT Rect;
};

// Receives a new form and creates its controller (which attaches itself).
using TControllerFactory = std::function<void(TOvForm* form)>;

// Installs the process-wide factory; a second one is an assertion failure.
void SetControllerFactory(TControllerFactory factory);
// Removes the installed factory (start-up code and tests that install
// their own).
void ResetControllerFactory();
int32_t FormCount();
TOvForm* FirstForm();
// The first form whose controller's Handle is handle, else nil.
TOvForm* FindFormByHandle(win32::HWND handle);

class TOvForm : public TRefObject {
 public:
  // factory nil: the installed one.
  explicit TOvForm(const TControllerFactory* factory = nullptr);
  void Dispose() override;

  // Nil for a nil form.
  static TOvForm* NextForm(const TOvForm* form) { return form ? form->next_ : nullptr; }

  TFormController* Controller() const { return controller_.Get(); }
  TEvents* Events() const { return events_.Get(); }
  TList* OwnedObjects() const { return owned_.Get(); }

  // State.
  const win32::RECT& GetBoundsRect() const { return bounds_; }
  int32_t Width() const { return bounds_.right - bounds_.left; }
  int32_t Height() const { return bounds_.bottom - bounds_.top; }
  const String& GetCaption() const { return caption_; }
  int32_t GetCursor() const { return cursor_; }
  bool GetVisible() const { return visible_; }
  uint8_t GetZOrder() const { return zOrder_; }
  uint8_t GetWindowState() const { return windowState_; }
  uint8_t GetBorderStyle() const { return borderStyle_; }
  uint8_t GetBorderIcons() const { return borderIcons_; }
  bool GetShowInTaskbar() const { return showInTaskbar_; }
  bool GetActiveFlag() const { return active_; }
  bool IsPopup() const { return popup_; }
  uint32_t FormColor() const { return formColor_; }

  // Setters: offered to the controller first.
  void SetBoundsRect(const win32::RECT& rect);
  void SetCaption(const String& text);
  void SetCursor(int32_t id);
  void SetVisible(bool visible);
  void SetShowInTaskbar(bool value);
  void SetZOrder(uint8_t mode);
  void SetWindowState(uint8_t state);
  void SetBorderStyle(uint8_t style);
  void SetBorderIcons(uint8_t icons);
  bool GetFullScreen();
  void SetFullScreen(bool on);
  bool IsActive();
  bool HasMouseCapture();
  win32::RECT GetClientRect();
  struct TSize {
    int32_t Width, Height;
  };
  TSize GetClientSize();
  win32::POINT ClientToScreen(win32::POINT p);
  win32::POINT ScreenToClient(win32::POINT p);
  bool IsPointOnForm(int32_t x, int32_t y);
  void Activate();
  void Close();
  void Hide() { SetVisible(false); }

  // Applies count records, the last first, then fires the change events in
  // array order (see the class comment). count must be at least 1.
  void ApplyUpdates(const TFormUpdate* updates, int32_t count);
  void ApplyUpdate(const TFormUpdate& update) { ApplyUpdates(&update, 1); }

  // Overridable behaviour.
  virtual void Paint(const win32::RECT& rect);
  virtual void Changed(uint8_t kind);
  virtual void AdjustBounds(win32::RECT& rect);
  virtual void CloseQuery(uint8_t& action);
  virtual void Resize();
  virtual void KeyEvent(TShiftState shift, uint16_t& key, uint8_t action);
  virtual void MouseEvent(TShiftState shift, int32_t x, int32_t y, int32_t button, uint8_t action);
  // The pointer left the window: fires feMouseLeave.
  virtual void MouseLeave();
  // True when a handler took the wheel input.
  virtual bool MouseWheel(TShiftState shift, int32_t x, int32_t y, TWheelInput& wheel);
  virtual void ShowModal(TOvForm* owner);
  virtual void Show(TOvForm* owner);

 private:
  friend class TFormController;
  // Applies updates[0..count) from the last; fires Changed for the last when
  // it changed, after the earlier ones were applied and announced.
  void ApplyFrom(const TFormUpdate* updates, int32_t count);
  bool ApplyOne(const TFormUpdate& u);

  TOvForm* next_ = nullptr;
  TRef<TFormController> controller_;
  TRef<TList> owned_;
  TRef<TEvents> events_;
  win32::RECT bounds_;
  String caption_;
  int32_t cursor_ = 0;
  bool visible_ = false;
  uint8_t zOrder_ = 0;
  uint8_t windowState_ = 0;
  uint8_t borderStyle_ = 1;
  bool active_ = false;
  bool showInTaskbar_ = false;
  TRef<TKeybordData> keyData_;
  TRef<ovForms::TMouseData> mouseData_;
  TRef<TMouseWheelData> wheelData_;
  TRef<TAdjustBoundsData> adjustData_;
  uint8_t borderIcons_ = biSystemMenu | biMinimize | biMaximize;
  uint32_t formColor_ = 0xFFFFFFFF;
  bool popup_ = false;
};

class TFormController : public TRefObject {
 public:
  // Attaches itself as the form's controller; a nil form is an assertion
  // failure. The form's bounds are filled from GetDefaultBounds by the form
  // once the controller is complete.
  explicit TFormController(TOvForm* form);

  TOvForm* Form() const { return form_; }
  TFormController* ModalChild() const { return modalChild_; }
  TTextInputClient* InputClient() const { return inputClient_.Get(); }

  virtual void GetDefaultBounds(win32::RECT& rect) = 0;
  virtual bool HasMouseCapture() = 0;
  virtual win32::POINT ClientToScreen(win32::POINT p) = 0;
  virtual win32::POINT ScreenToClient(win32::POINT p) = 0;
  virtual bool IsPointOnForm(win32::POINT screen);
  virtual bool SetBounds(const win32::RECT& rect) = 0;
  virtual bool SetCaption(const String& text) = 0;
  virtual bool SetCursor(int32_t id) = 0;
  virtual bool SetVisible(bool visible) = 0;
  virtual bool SetShowInTaskbar(bool value) = 0;
  virtual bool SetZOrder(uint8_t mode) = 0;
  virtual bool SetWindowState(uint8_t state) = 0;
  virtual bool SetBorderStyle(uint8_t style) = 0;
  virtual bool SetBorderIcons(uint8_t icons) = 0;
  virtual void SetFullScreen(bool on) = 0;
  virtual void Flash() {}
  virtual void Activate() = 0;
  virtual void Close() = 0;
  virtual void SetCapture() = 0;
  virtual void ReleaseCapture() = 0;
  virtual void Invalidate() = 0;
  virtual void InvalidateRect(const win32::RECT& rect) = 0;
  virtual void GetClientRect(win32::RECT& rect) = 0;
  virtual win32::POINT GetClientOrigin() = 0;
  virtual win32::HWND Handle() = 0;
  virtual bool IsActive();
  virtual bool GetFullScreen() = 0;
  virtual uint32_t GetFormColor();
  // The modal loop: runs until the form is hidden or the application ends.
  virtual void ShowModal(TFormController* owner);
  virtual void Show(TFormController* owner);
  virtual void InputClientNotify(TTextInputClient* client, int32_t kind, int32_t data);
  virtual void SelectionChanged(TTextInputClient*) {}
  virtual void SetInputClient(TTextInputClient* client);
  struct TImeInfo {
    bool Active = false;
    int32_t X = 0, Y = 0;
    TFontParams* Font = nullptr;
  };
  virtual void SetImeInfo(const TImeInfo&) {}
  virtual bool KeyState(uint16_t) { return false; }
  virtual bool SetTaskbarProgress(uint8_t, float) { return false; }
  // bgra: top-down straight-alpha 32-bit pixels; opacity in 256ths.
  virtual bool SetLayeredImage(const uint32_t*, int32_t, int32_t, int32_t) { return false; }
  // The form is being disposed: the window goes, the form link is dropped.
  virtual void FormDisposing() { form_ = nullptr; }

  void FormChanged(uint8_t kind);
  void PaintForm(const win32::RECT& rect);
  void ApplyUpdates(const TFormUpdate* updates, int32_t count);
  // 0 while a modal child is open, else what the form's CloseQuery says.
  uint8_t QueryClose();

 protected:
  void Dispose() override;

  TOvForm* form_;  // not owned: the form owns its controller
  TFormController* modalChild_ = nullptr;

 private:
  TRef<TTextInputClient> inputClient_;
  TTextInputNotify previousNotify_;
};

// A form without a native window, its client area at the screen's origin
// and its first bounds given: every setter declines, so the form applies
// changes itself and fires its events at once.
class TWindowlessFormController : public TFormController {
 public:
  TWindowlessFormController(TOvForm* form, const win32::RECT& bounds) : TFormController(form), bounds_(bounds) {}
  void GetDefaultBounds(win32::RECT& r) override { r = bounds_; }
  bool HasMouseCapture() override { return false; }
  win32::POINT ClientToScreen(win32::POINT p) override { return p; }
  win32::POINT ScreenToClient(win32::POINT p) override { return p; }
  bool SetBounds(const win32::RECT&) override { return false; }
  bool SetCaption(const String&) override { return false; }
  bool SetCursor(int32_t) override { return false; }
  bool SetVisible(bool) override { return false; }
  bool SetShowInTaskbar(bool) override { return false; }
  bool SetZOrder(uint8_t) override { return false; }
  bool SetWindowState(uint8_t) override { return false; }
  bool SetBorderStyle(uint8_t) override { return false; }
  bool SetBorderIcons(uint8_t) override { return false; }
  void SetFullScreen(bool) override {}
  void Activate() override {}
  void Close() override {}
  void SetCapture() override {}
  void ReleaseCapture() override {}
  void Invalidate() override {}
  void InvalidateRect(const win32::RECT&) override {}
  void GetClientRect(win32::RECT& r) override { r = {0, 0, form_->Width(), form_->Height()}; }
  win32::POINT GetClientOrigin() override { return {0, 0}; }
  win32::HWND Handle() override { return 0; }
  bool GetFullScreen() override { return false; }

 private:
  win32::RECT bounds_;
};

// ---- The input box for code below the widgets

class TFormServices;

// Asks the user for one value in the player's input box: owner (nil for
// none), the value shown first and changed on OK, the "|"-separated choices
// (empty: free text), prompt, caption, the two button texts and whether the
// typed characters are hidden. True when the box ended with OK.
using TInputBoxFunc = std::function<bool(TFormServices* owner, String& value, StringView choices, StringView prompt,
                                         StringView caption, StringView okCaption, StringView cancelCaption,
                                         bool password)>;
// Empty until the widgets library installs its box at start-up (tests put a
// fake one here). Callers treat an empty hook as a cancelled box.
TInputBoxFunc& InputBoxHook();
