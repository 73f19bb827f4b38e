#include "app/winControls.h"

#include "foundation/ovException.h"
#include "foundation/udTypes.h"
#include "platform/win32/winMonitors.h"
#include "platform/win32/winWindows.h"

using namespace win32;

namespace {

TWinControl* gCreatingControl = nullptr;
int32_t gRegistrations = 0;

// A static text: keeps its text and takes the mouse while the left button
// is down, so that a click can be told from a press that leaves.
LRESULT StaticTextProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_LBUTTONDOWN) SetCapture(hwnd);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

int32_t ControlClassRegistrations() { return gRegistrations; }

LRESULT ControlCreationProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  OV_ASSERT(GetCurrentThreadId() == MainThreadID, u"Control created outside the main thread");
  TWinControl* c = gCreatingControl;
  if (!c) return 0;
  gCreatingControl = nullptr;
  c->handle_ = window;
  c->hookPrev_ = TWndAPI::HookWindow(window, [c](TWndHookMsg& m) { return static_cast<int32_t>(c->WndProc(m)); });
  TWndHookMsg m{window, msg, wParam, lParam};
  return c->WndProc(m);
}

void TWinControl::CreateParams(TCreateParams& p) {
  p = TCreateParams();
  p.Style = WS_CHILD;
}

void TWinControl::CreateWindowOf(HWND parent) {
  TCreateParams p;
  CreateParams(p);
  FillWindowClass(p.WindowClass);
  p.ClassName = className_;
  p.WindowClass.lpszClassName = p.ClassName.c_str();
  defaultProc_ = p.WindowClass.lpfnWndProc;
  WNDCLASSW existing;
  if (!GetClassInfoW(kProgramModule, p.ClassName, &existing) || existing.lpfnWndProc != &ControlCreationProc) {
    UnregisterClassW(p.ClassName, kProgramModule);
    WNDCLASSW wc = p.WindowClass;
    wc.lpfnWndProc = &ControlCreationProc;
    wc.hInstance = kProgramModule;
    if (!RegisterClassW(wc)) RaiseLastSystemError();
    ++gRegistrations;
  }
  gCreatingControl = this;
  HWND h = CreateWindowExW(p.ExStyle, p.ClassName, p.Caption, p.Style, p.X, p.Y, p.Width, p.Height, parent, 0,
                           kProgramModule, p.Param);
  gCreatingControl = nullptr;
  if (!h) RaiseLastSystemError();
  SetParentWindow(parent);
}

void TWinControl::Dispose() {
  if (handle_) {
    HWND h = handle_;
    DestroyWindow(h);
    handle_ = 0;
  }
  TRefObject::Dispose();
}

void TWinControl::SetParentWindow(HWND parent) {
  SetWindowLongPtrW(handle_, GWLP_HWNDPARENT, parent);
  LRESULT font = parent ? SendMessageW(parent, WM_GETFONT, 0, 0) : 0;
  SendMessageW(handle_, WM_SETFONT, static_cast<WPARAM>(font), 0);
}

RECT TWinControl::GetBounds() {
  WINDOWPLACEMENT wp;
  GetWindowPlacement(handle_, &wp);
  return wp.rcNormalPosition;
}

void TWinControl::SetBounds(const RECT& r) {
  SetWindowPos(handle_, 0, r.left, r.top, r.right - r.left, r.bottom - r.top, 0x34);
}

void TWinControl::SetText(const String& text) { SetWindowTextW(handle_, text); }

void TWinControl::Show(bool visible) { ShowWindow(handle_, visible ? SW_SHOW : SW_HIDE); }

LRESULT TWinControl::CallDefault(TWndHookMsg& m) {
  return WndAPIClass->CallWindowProc(defaultProc_, m.Window, m.Msg, m.WParam, m.LParam);
}

LRESULT TWinControl::WndProc(TWndHookMsg& m) {
  if (m.Msg == WM_GETFONT && font_ != 0) return font_;
  if (m.Msg == WM_SETFONT) font_ = static_cast<int64_t>(m.WParam);
  LRESULT r = CallDefault(m);
  // The subclass ends with WM_DESTROY, the window's last message that
  // reaches the control.
  if (m.Msg == WM_DESTROY) handle_ = 0;
  return r;
}

// ---- TWinLabel

void TWinLabel::CreateParams(TCreateParams& p) {
  TWinControl::CreateParams(p);
  p.Width = 31;
  p.Height = 13;
  p.ExStyle |= 0x20;  // WS_EX_TRANSPARENT
}

void TWinLabel::FillWindowClass(WNDCLASSW& wc) {
  // The system's static-text class where the window layer has one; else a
  // plain class that keeps its text (the layer's default procedure does).
  if (!GetClassInfoW(0, u"STATIC", &wc) && !GetClassInfoW(kProgramModule, u"STATIC", &wc)) {
    wc = WNDCLASSW();
    wc.lpfnWndProc = &StaticTextProc;
  }
}

LRESULT TWinLabel::WndProc(TWndHookMsg& m) {
  if (m.Msg == 0x0014) return 1;  // WM_ERASEBKGND
  HWND self = Handle();
  LRESULT r = TWinControl::WndProc(m);
  if (m.Msg == WM_LBUTTONUP && self && GetCapture() == self) {
    RECT rc;
    GetClientRect(self, &rc);
    int32_t x = GET_X_LPARAM(m.LParam), y = GET_Y_LPARAM(m.LParam);
    ReleaseCapture();
    if (x >= rc.left && y >= rc.top && x < rc.right && y < rc.bottom && OnClick) OnClick(this);
  }
  return r;
}

// ---- TWinPanel

void TWinPanel::FillWindowClass(WNDCLASSW& wc) {
  wc = WNDCLASSW();
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = &DefWindowProcW;
  wc.hCursor = LoadSystemCursor(IDC_ARROW);
}
