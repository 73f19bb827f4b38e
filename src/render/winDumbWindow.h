// A hidden window that a device (or the audio output) can be bound to: made
// on first use, never shown, destroyed with the object. Main thread only.
#pragma once

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "platform/win32/winMessages.h"

struct TWndHookMsg;

class TDumbWindow : public TRefObject {
 public:
  win32::HWND Handle = 0;
  win32::HWND HookedHandle = 0;
  win32::WNDPROC Hook = nullptr;

  struct TMessage {
    uint32_t Msg = 0;
    win32::WPARAM WParam = 0;
    win32::LPARAM LParam = 0;
    win32::LRESULT Result = 0;
  };
  // DefWindowProc of the message.
  virtual void WndProc(TMessage& message);
  void Dispose() override;
  // Makes sure the window exists, then places it hidden (no z-order, no
  // redraw, no activation).
  void SetBounds(const TRect& rect);
  // Registration or creation failing is an assertion failure.
  void EnsureWindow();

 private:
  int32_t Handler(TWndHookMsg& msg);
  static win32::LRESULT CreationProc(win32::HWND window, win32::UINT msg, win32::WPARAM wParam,
                                     win32::LPARAM lParam);
};
