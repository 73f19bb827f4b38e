// The one way the program reaches the Win32 window functions: TWndAPI, whose
// operations are virtual, reached through the process-wide WndAPIClass so a
// replacement (a test double, another platform) is installed in one place.
// Also the subclassing of windows with method handlers (HookWindow), and
// MainThreadID, the thread that started the program.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "platform/win32/winMessages.h"

// What CreateWindow is given. Extra is not passed on to the system.
struct TWndCreateParams {
  String ClassName;
  String Caption;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  win32::HWND Parent = 0;
  void* Extra = nullptr;
};

// The show commands of TWndAPI::ShowWindow, in this order.
enum class TWndShowState : uint8_t {
  Hide,             // SW_HIDE
  Maximize,         // SW_MAXIMIZE
  Minimize,         // SW_MINIMIZE
  Restore,          // SW_RESTORE
  Show,             // SW_SHOW
  ShowDefault,      // SW_SHOWDEFAULT
  ShowMaximized,    // SW_SHOWMAXIMIZED
  ShowMinimized,    // SW_SHOWMINIMIZED
  ShowMinNoActive,  // SW_SHOWMINNOACTIVE
  ShowNA,           // SW_SHOWNA
  ShowNoActivate,   // SW_SHOWNOACTIVATE
  ShowNormal,       // SW_SHOWNORMAL
};

// The system code of a show state.
int32_t ShowStateCode(TWndShowState state);

// The message as HookWindow handlers and stored-hook handlers get it. (The
// record is not packed: nothing outside the program reads it.)
struct TWndHookMsg {
  win32::HWND Window = 0;
  uint32_t Msg = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
};

// A HookWindow handler; its 32-bit result is sign-extended into the window
// procedure's result.
using TWndHookHandler = std::function<int32_t(TWndHookMsg& msg)>;

class TWndAPI : public TRefObject {
 public:
  // Text buffers: length UTF-16 characters; FreeText frees them.
  virtual char16_t* AllocText(int32_t length);
  virtual void FreeText(char16_t* buffer);
  // Nil for an empty string, else a new buffer with the characters and a zero.
  virtual char16_t* TextToBuffer(const String& s);
  // length below 0: the zero-terminated text; else exactly length characters.
  virtual void BufferToText(String& s, const char16_t* buffer, int32_t length);
  virtual uint16_t RegisterClass(const win32::WNDCLASSW& wc);
  virtual bool UnregisterClass(const String& className, win32::HINSTANCE instance);
  // CreateWindowExW with the parameters, no menu, the program's module and
  // the creation parameter.
  virtual win32::HWND CreateWindow(const TWndCreateParams& params, void* createParam);
  virtual bool DestroyWindow(win32::HWND window);
  // immediate: ShowWindow with the state's code; otherwise only the stored
  // placement's show command is set (read, changed, written back).
  virtual bool ShowWindow(win32::HWND window, TWndShowState state, bool immediate);
  virtual win32::LRESULT CallWindowProc(win32::WNDPROC proc, win32::HWND window, uint32_t msg,
                                        win32::WPARAM wParam, win32::LPARAM lParam);
  virtual win32::LRESULT DefWindowProc(win32::HWND window, uint32_t msg, win32::WPARAM wParam,
                                       win32::LPARAM lParam);
  // True unless GetMessageW answered 0 (WM_QUIT).
  virtual bool GetMessage(win32::MSG& msg, win32::HWND window, uint32_t first, uint32_t last);
  virtual bool PeekMessage(win32::MSG& msg, win32::HWND window, uint32_t first, uint32_t last,
                           uint32_t removeFlags);
  // Sleeps until a message is in the calling thread's queue (nothing is
  // taken from it).
  virtual void WaitMessage();
  virtual bool PostMessage(win32::HWND window, uint32_t msg, win32::WPARAM wParam, win32::LPARAM lParam);
  virtual win32::LRESULT SendMessage(win32::HWND window, uint32_t msg, win32::WPARAM wParam,
                                     win32::LPARAM lParam);
  virtual bool SendNotifyMessage(win32::HWND window, uint32_t msg, win32::WPARAM wParam,
                                 win32::LPARAM lParam);
  virtual void TranslateMessage(const win32::MSG& msg);
  virtual win32::LRESULT DispatchMessage(const win32::MSG& msg);
  virtual void GetWindowText(String& text, win32::HWND window);
  virtual bool SetWindowText(win32::HWND window, const String& text);
  // Index as the system numbers it: GWLP_WNDPROC -4, GWLP_HWNDPARENT -8,
  // GWL_STYLE -16 ...
  virtual win32::LONG_PTR GetWindowLongPtr(win32::HWND window, int8_t index);
  virtual win32::LONG_PTR SetWindowLongPtr(win32::HWND window, int8_t index, win32::LONG_PTR value);
  // The window rectangle; for a minimised window its restored rectangle; for
  // a child window in its parent's client coordinates.
  virtual win32::RECT GetWindowBounds(win32::HWND window);
  virtual int32_t MessageBox(win32::HWND owner, const String& text, const String& caption, uint32_t flags);
  virtual uint32_t RegisterWindowMessage(const String& name);

  // Subclasses a window with a handler (main thread only; the window must
  // exist): its procedure becomes the shared hook procedure, and the
  // previous one is returned. The handler gets every message; WM_DESTROY
  // reaches it once and ends the subclass.
  static win32::WNDPROC HookWindow(win32::HWND window, TWndHookHandler handler);
  // Ends a subclass made by HookWindow; previousProc is what it returned. When
  // another subclass sits above, messages keep flowing to previousProc and
  // the entry goes as soon as the hook procedure is on top again or the
  // window is destroyed. A window without a hook entry is ignored.
  static void UnhookWindow(win32::HWND window, win32::WNDPROC previousProc);
  // The shared procedure of hooked windows.
  static win32::LRESULT HookWndProc(win32::HWND window, uint32_t msg, win32::WPARAM wParam,
                                    win32::LPARAM lParam);
};

// The replaceable process-wide TWndAPI: WndAPIClass->GetMessage(...). A
// plain TWndAPI is made on first use; Exchange installs a replacement.
class TWndAPIHolder {
 public:
  constexpr TWndAPIHolder() = default;
  TWndAPI* operator->() const { return Get(); }
  TWndAPI& operator*() const { return *Get(); }
  TWndAPI* Get() const;
  // Installs api (nil: back to the plain TWndAPI); returns the previous one.
  TRef<TWndAPI> Exchange(TRef<TWndAPI> api) const;
};

extern const TWndAPIHolder WndAPIClass;

// The thread that ran the module's initialisation: the main thread.
extern const win32::DWORD& MainThreadID;

// WndAPIClass->DefWindowProc.
win32::LRESULT DefWndProc(win32::HWND window, uint32_t msg, win32::WPARAM wParam, win32::LPARAM lParam);

// Fills a six-integer box (left, top, front, right, bottom, back).
template <typename TBox>
void InitWndBounds(TBox& box, int32_t left, int32_t top, int32_t front, int32_t right, int32_t bottom,
                   int32_t back) {
  box.left = left;
  box.top = top;
  box.front = front;
  box.right = right;
  box.bottom = bottom;
  box.back = back;
}
