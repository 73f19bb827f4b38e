// The native form window: TWinFormController creates and owns the top-level
// window of one TOvForm, turns its messages into the form's key, mouse,
// wheel and change events, and changes the window on the form's behalf.
// Installed as the process-wide controller factory when the module starts.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "app/ovForms.h"
#include "app/winHooks.h"
#include "platform/win32/winMessages.h"

// The window procedure of the "TOvForm" class: binds a new window to the
// controller creating it, then hands every message to that controller.
win32::LRESULT FormClassProc(win32::HWND window, win32::UINT msg, win32::WPARAM wParam, win32::LPARAM lParam);

class TCustomWinFormController : public TFormController {
 public:
  using TFormController::TFormController;
  virtual bool HandleAllocated() = 0;
  virtual void CreateHandle() = 0;
  virtual void RecreateHandle() = 0;
};

// Replaces the controller's own painting when assigned.
using TFormPaintHandler =
    std::function<void(TFormController* controller, win32::HWND window, TWndMessage& msg, bool& handled)>;

class TWinFormController : public TCustomWinFormController {
 public:
  explicit TWinFormController(TOvForm* form);

  bool HandleAllocated() override { return handle_ != 0; }
  void CreateHandle() override;
  void RecreateHandle() override;
  win32::HWND Handle() override;

  void GetDefaultBounds(win32::RECT& rect) override;
  bool HasMouseCapture() override;
  win32::POINT ClientToScreen(win32::POINT p) override;
  win32::POINT ScreenToClient(win32::POINT p) override;
  bool IsPointOnForm(win32::POINT screen) override;
  bool SetBounds(const win32::RECT& rect) override;
  bool SetCaption(const String& text) override;
  bool SetCursor(int32_t id) override;
  bool SetVisible(bool visible) override;
  bool SetShowInTaskbar(bool value) override;
  bool SetZOrder(uint8_t mode) override;
  bool SetWindowState(uint8_t state) override;
  bool SetBorderStyle(uint8_t style) override;
  bool SetBorderIcons(uint8_t icons) override;
  void SetFullScreen(bool on) override;
  void Flash() override;
  void Activate() override;
  void Close() override;
  void SetCapture() override;
  void ReleaseCapture() override;
  void Invalidate() override;
  void InvalidateRect(const win32::RECT& rect) override;
  void GetClientRect(win32::RECT& rect) override;
  win32::POINT GetClientOrigin() override;
  bool IsActive() override;
  bool GetFullScreen() override { return fullScreen_; }
  uint32_t GetFormColor() override;
  void ShowModal(TFormController* owner) override;
  void Show(TFormController* owner) override;
  void InputClientNotify(TTextInputClient* client, int32_t kind, int32_t data) override;
  void SetImeInfo(const TImeInfo& info) override;
  bool KeyState(uint16_t virtualKey) override;
  bool SetTaskbarProgress(uint8_t state, float value) override;
  bool SetLayeredImage(const uint32_t* bgra, int32_t width, int32_t height, int32_t opacity) override;
  void FormDisposing() override;

  TFormPaintHandler PaintHandler;
  bool AutoMouseCapture = true;
  TWinFormController* ModalOwner() const { return modalOwner_; }
  bool HasDarkTitleBar() const { return darkTitleBar_; }

  // The procedure of every form window.
  win32::LRESULT WindowMethod(win32::HWND window, uint32_t msg, win32::WPARAM wParam, win32::LPARAM lParam);

 protected:
  void Dispose() override;

 private:
  friend win32::LRESULT FormClassProc(win32::HWND, win32::UINT, win32::WPARAM, win32::LPARAM);
  void DestroyHandle();
  void Restyle(uint8_t kind);
  void HandleMessage(win32::HWND window, TWndMessage& m, bool& handled);
  void AfterDefault(win32::HWND window, TWndMessage& m);
  void ApplyPlacement(win32::HWND window);
  uint8_t StateFromPlacement(win32::HWND window);
  void ShowWithState(uint8_t state);
  void TranslateMouse(TWndMessage& m);
  void TranslateWheel(TWndMessage& m);
  bool TranslateKey(TWndMessage& m);
  void SendKey(TShiftState shift, uint16_t key, uint8_t action);
  void ApplyImeInfo(bool position, bool font);

  win32::HWND handle_ = 0;
  uint8_t styleGuard_ = 0;
  uint8_t progressState_ = 0;
  float progressValue_ = 0;
  int32_t altValue_ = 0;
  int32_t altMode_ = 0;
  uint8_t lastKeyAction_ = 0;
  bool lastKeyConsumed_ = false;
  bool painted_ = false;
  int32_t imeX_ = 0, imeY_ = 0;
  TFontParams imeFont_;
  bool darkTitleBar_ = false;
  bool keyTakenByClient_ = false;
  bool fullScreen_ = false;
  uint8_t savedBorderStyle_ = 0;
  bool savedMaximized_ = false;
  win32::RECT savedBounds_;
  TWinFormController* modalOwner_ = nullptr;
};

// Style and extended style of a form's window from its state; a border
// style above 6 is an assertion failure.
void ComputeFormStyles(const TOvForm& form, uint32_t& style, uint32_t& exStyle);

// The show command of a window state (bit 1 minimised, bit 2 maximised).
int32_t ShowCommandForState(uint8_t state);

// The character of an Alt+keypad code: mode 2 (leading 0) reads values
// 33..255 in the ANSI code page, mode 3 in the OEM code page (437); 1..31
// are the display glyphs of code page 437 and 32 is a space; anything else
// gives 0.
char16_t AltCodeToChar(int32_t value, int32_t mode);

// The window the form layer captured the mouse for lives in winApplication
// (FormCaptureWindow); the wheel accumulator is shared by all forms.
void ResetWheelAccumulator();
