// Thin wrappers around native child windows: a control creates one child
// window of its own window class (named as the control's class), subclasses
// it and hands its messages to a virtual window procedure. TWinLabel is a
// static text that reports clicks, TWinPanel a plain panel.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "app/winWndAPI.h"
#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "platform/win32/winMessages.h"

struct TCreateParams {
  String Caption;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  void* Param = nullptr;
  win32::WNDCLASSW WindowClass;
  String ClassName;
};

inline constexpr uint32_t WM_SETFONT = 0x0030;
inline constexpr uint32_t WM_GETFONT = 0x0031;

class TWinControl : public TRefObject {
 public:
  // Makes the control and its child window of parent (two steps, so that
  // the creation may call the control's own virtual operations).
  template <typename T, typename... A>
  static TRef<T> Make(win32::HWND parent, A&&... args) {
    TRef<T> c = MakeRef<T>(std::forward<A>(args)...);
    c->CreateWindowOf(parent);
    return c;
  }

  void Dispose() override;

  win32::HWND Handle() const { return handle_; }
  int64_t Font() const { return font_; }
  const String& ClassName() const { return className_; }

  void SetParentWindow(win32::HWND parent);
  // The normal-position rectangle.
  win32::RECT GetBounds();
  void SetBounds(const win32::RECT& rect);
  void SetText(const String& text);
  void Show(bool visible);

  virtual void CreateParams(TCreateParams& params);
  virtual void FillWindowClass(win32::WNDCLASSW& wc) = 0;
  virtual win32::LRESULT WndProc(TWndHookMsg& msg);

 protected:
  // className: the object's class name, also the name of its window class.
  explicit TWinControl(String className) : className_(std::move(className)) {}
  void CreateWindowOf(win32::HWND parent);
  win32::LRESULT CallDefault(TWndHookMsg& msg);

 private:
  friend win32::LRESULT ControlCreationProc(win32::HWND, win32::UINT, win32::WPARAM, win32::LPARAM);
  win32::HWND handle_ = 0;
  int64_t font_ = 0;
  win32::WNDPROC defaultProc_ = nullptr;
  win32::WNDPROC hookPrev_ = nullptr;
  String className_;
};

// Serves the first message of a control's window (binding it), then
// forwards to the default procedure.
win32::LRESULT ControlCreationProc(win32::HWND window, win32::UINT msg, win32::WPARAM wParam, win32::LPARAM lParam);

class TWinLabel : public TWinControl {
 public:
  TWinLabel() : TWinControl(u"TWinLabel") {}
  std::function<void(TWinLabel* label)> OnClick;
  void CreateParams(TCreateParams& params) override;
  void FillWindowClass(win32::WNDCLASSW& wc) override;
  win32::LRESULT WndProc(TWndHookMsg& msg) override;
};

class TWinPanel : public TWinControl {
 public:
  TWinPanel() : TWinControl(u"TWinPanel") {}
  void FillWindowClass(win32::WNDCLASSW& wc) override;

 protected:
  explicit TWinPanel(String className) : TWinControl(std::move(className)) {}
};

// How many times a window class was registered by this module (tests).
int32_t ControlClassRegistrations();
