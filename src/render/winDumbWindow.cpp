#include "render/winDumbWindow.h"

#include "app/winWndAPI.h"
#include "foundation/ovException.h"

using namespace win32;

namespace {
ATOM classAtom = 0;
TDumbWindow* creatingWindow = nullptr;  // the object whose window is being made
}  // namespace

LRESULT TDumbWindow::CreationProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Serves the messages of creation, before the object's handler takes the
  // window over (its base handling is the default one as well).
  if (creatingWindow && creatingWindow->Handle == 0) creatingWindow->Handle = window;
  return WndAPIClass->DefWindowProc(window, msg, wParam, lParam);
}

void TDumbWindow::WndProc(TMessage& message) {
  message.Result = WndAPIClass->DefWindowProc(Handle, message.Msg, message.WParam, message.LParam);
}

int32_t TDumbWindow::Handler(TWndHookMsg& msg) {
  TMessage m{msg.Msg, msg.WParam, msg.LParam, 0};
  WndProc(m);
  if (msg.Msg == WM_DESTROY) Handle = 0;
  return static_cast<int32_t>(m.Result);
}

void TDumbWindow::EnsureWindow() {
  if (Handle != 0) return;
  if (classAtom == 0) {
    WNDCLASSW wc;
    wc.lpfnWndProc = &TDumbWindow::CreationProc;
    wc.lpszClassName = u"TDumbWindow";
    classAtom = WndAPIClass->RegisterClass(wc);
    OV_ASSERT(classAtom != 0, u"TDumbWindow class not registered");
  }
  TWndCreateParams p;
  p.ClassName = u"TDumbWindow";
  p.Style = WS_POPUP;
  p.ExStyle = WS_EX_TOOLWINDOW;
  creatingWindow = this;
  const HWND h = WndAPIClass->CreateWindow(p, nullptr);
  creatingWindow = nullptr;
  if (Handle == 0) Handle = h;
  OV_ASSERT(Handle != 0, u"TDumbWindow window not created");
  HookedHandle = Handle;
  Hook = TWndAPI::HookWindow(Handle, [this](TWndHookMsg& msg) { return Handler(msg); });
}

void TDumbWindow::SetBounds(const TRect& rect) {
  EnsureWindow();
  // Placed, never shown.
  MoveWindow(Handle, rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top, FALSE);
}

void TDumbWindow::Dispose() {
  if (Handle != 0) WndAPIClass->DestroyWindow(Handle);
  Handle = 0;
  if (Hook) {
    TWndAPI::UnhookWindow(HookedHandle, Hook);
    Hook = nullptr;
    HookedHandle = 0;
  }
  TRefObject::Dispose();
}
