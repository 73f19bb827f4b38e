// Windows, window classes and messages of the Win32 subset, over SDL2.
//
// Window handles are small integers. A window with an SDL window behind it
// (a top-level window shown while SDL video runs, made on the video thread)
// is known to SDL by its own window id; hidden windows that are never shown
// (the application's message window, windows made where SDL video does not
// run) have no SDL window and take their handles from a separate range
// starting at kFirstMessageWindow. WindowFromSDLWindowID maps the one to the
// other, so callers never need to know which kind a handle is.
//
// Every thread that makes windows or asks for messages has its own queue of
// posted messages {hwnd, msg, wParam, lParam, time}, as on Windows. Posting
// is allowed from any thread; a thread blocked in GetMessageW is woken by a
// condition variable, or, on the video thread (the thread that made the
// first SDL window), by a registered SDL user event so that SDL input wakes
// it too. Messages sent to a window of another thread are queued for that
// thread and the sender waits (still answering messages sent to itself)
// until the owner has handled them; a send to a thread that ends first, or
// to a window destroyed first, completes with result 0.
//
// SDL events are read on the video thread inside GetMessageW and
// PeekMessageW and become the messages the window procedures expect: mouse
// input (client coordinates, MK_* flags, capture, double clicks for classes
// with CS_DBLCLKS, the wheel in 1/120 units with screen coordinates), keys
// as virtual-key codes with Windows-style scan codes in the long parameter,
// text input as UTF-16 WM_CHAR, WM_PAINT (made when nothing else waits,
// from the window's invalid flag), and the sent notifications WM_SIZE,
// WM_MOVE, WM_SHOWWINDOW, WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS, WM_CLOSE
// and WM_CLIPBOARDUPDATE, delivered directly as Windows delivers sent
// messages inside GetMessageW.
//
// No exception leaves a window procedure called by this layer
// (DispatchMessageW, SendMessageW, the sent notifications): it is caught and
// handed to the dispatch-exception handler, and the call answers 0.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/ovString.h"
#include "platform/win32/winErrors.h"
#include "platform/win32/winFiles.h"

struct SDL_Window;
union SDL_Event;

namespace win32 {

using UINT = uint32_t;
using WORD = uint16_t;
using ATOM = uint16_t;
using SHORT = int16_t;
using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;
using LONG_PTR = int64_t;
using HWND = int64_t;
using HINSTANCE = HMODULE;
using HICON = int64_t;
using HCURSOR = int64_t;
using HBRUSH = int64_t;
using HMENU = int64_t;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
  int32_t x = 0;
  int32_t y = 0;
};

struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;  // cursor position in screen coordinates when the message was made
};

struct WNDCLASSW {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int32_t cbClsExtra = 0;
  int32_t cbWndExtra = 0;
  HINSTANCE hInstance = 0;
  HICON hIcon = 0;
  HCURSOR hCursor = 0;
  HBRUSH hbrBackground = 0;
  const char16_t* lpszMenuName = nullptr;
  const char16_t* lpszClassName = nullptr;  // required, zero-terminated
};

// What WM_NCCREATE and WM_CREATE carry in the long parameter (a pointer).
struct CREATESTRUCTW {
  void* lpCreateParams = nullptr;
  HINSTANCE hInstance = 0;
  HMENU hMenu = 0;
  HWND hwndParent = 0;
  int32_t cy = 0;
  int32_t cx = 0;
  int32_t y = 0;
  int32_t x = 0;
  LONG style = 0;
  const char16_t* lpszName = nullptr;
  const char16_t* lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

// GetWindowPlacement / SetWindowPlacement; length is 44 as on Windows.
struct WINDOWPLACEMENT {
  UINT length = 44;
  UINT flags = 0;
  UINT showCmd = 0;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};

// ---- Numbers

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

// Handles of windows without an SDL window start here.
inline constexpr HWND kFirstMessageWindow = 0x10000;
// Parent that makes a message-only window (never an SDL window).
inline constexpr HWND HWND_MESSAGE = -3;

inline constexpr int32_t CW_USEDEFAULT = static_cast<int32_t>(0x80000000u);

// Window messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_STYLECHANGING = 0x007C;
inline constexpr UINT WM_STYLECHANGED = 0x007D;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
inline constexpr UINT WM_NCXBUTTONDOWN = 0x00AB;
inline constexpr UINT WM_KEYFIRST = 0x0100;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_DEADCHAR = 0x0103;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_KEYLAST = 0x0109;
inline constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MENUCHAR = 0x0120;
inline constexpr UINT WM_CHANGEUISTATE = 0x0127;
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_XBUTTONDOWN = 0x020B;
inline constexpr UINT WM_XBUTTONUP = 0x020C;
inline constexpr UINT WM_XBUTTONDBLCLK = 0x020D;
// The range the application pumps to keep mouse input flowing.
inline constexpr UINT WM_MOUSELAST = 0x020D;
inline constexpr UINT WM_MOUSEHWHEEL = 0x020E;
inline constexpr UINT WM_SIZING = 0x0214;
// WM_SIZING's wParam: the edge being dragged. A window-manager resize is
// reported as WMSZ_BOTTOMRIGHT (X11 does not say which edge moved).
inline constexpr WPARAM WMSZ_BOTTOMRIGHT = 8;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_MOVING = 0x0216;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;
// Sent to a window whenever the pointer leaves it (SDL's leave event); no
// TrackMouseEvent is needed for it.
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_CLIPBOARDUPDATE = 0x031D;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000u;
inline constexpr DWORD WS_POPUP = 0x80000000u;
inline constexpr DWORD WS_CHILD = 0x40000000u;
inline constexpr DWORD WS_MINIMIZE = 0x20000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_DISABLED = 0x08000000u;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000u;
inline constexpr DWORD WS_CAPTION = 0x00C00000u;
inline constexpr DWORD WS_BORDER = 0x00800000u;
inline constexpr DWORD WS_DLGFRAME = 0x00400000u;
inline constexpr DWORD WS_VSCROLL = 0x00200000u;
inline constexpr DWORD WS_HSCROLL = 0x00100000u;
inline constexpr DWORD WS_SYSMENU = 0x00080000u;
inline constexpr DWORD WS_THICKFRAME = 0x00040000u;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000u;
// Extended styles.
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080u;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100u;
inline constexpr DWORD WS_EX_CONTEXTHELP = 0x00000400u;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000u;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000u;
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000u;
// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;

// GetWindowLongPtrW / SetWindowLongPtrW indexes.
inline constexpr int32_t GWLP_WNDPROC = -4;
inline constexpr int32_t GWLP_HINSTANCE = -6;
inline constexpr int32_t GWLP_HWNDPARENT = -8;
inline constexpr int32_t GWLP_ID = -12;
inline constexpr int32_t GWL_STYLE = -16;
inline constexpr int32_t GWL_EXSTYLE = -20;
inline constexpr int32_t GWLP_USERDATA = -21;

// PeekMessageW flags.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// ShowWindow commands.
inline constexpr int32_t SW_HIDE = 0;
inline constexpr int32_t SW_SHOWNORMAL = 1;
inline constexpr int32_t SW_NORMAL = 1;
inline constexpr int32_t SW_SHOWMINIMIZED = 2;
inline constexpr int32_t SW_SHOWMAXIMIZED = 3;
inline constexpr int32_t SW_MAXIMIZE = 3;
inline constexpr int32_t SW_SHOWNOACTIVATE = 4;
inline constexpr int32_t SW_SHOW = 5;
inline constexpr int32_t SW_MINIMIZE = 6;
inline constexpr int32_t SW_SHOWMINNOACTIVE = 7;
inline constexpr int32_t SW_SHOWNA = 8;
inline constexpr int32_t SW_RESTORE = 9;
inline constexpr int32_t SW_SHOWDEFAULT = 10;
// WINDOWPLACEMENT flags.
inline constexpr UINT WPF_RESTORETOMAXIMIZED = 0x0002;

// Mouse-message key flags (word parameter).
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
inline constexpr WPARAM MK_XBUTTON1 = 0x0020;
inline constexpr WPARAM MK_XBUTTON2 = 0x0040;
inline constexpr WORD XBUTTON1 = 1;
inline constexpr WORD XBUTTON2 = 2;
inline constexpr int32_t WHEEL_DELTA = 120;

// WM_ACTIVATE states, WM_SIZE kinds.
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;
inline constexpr WPARAM WA_CLICKACTIVE = 2;
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// Hit-test codes, mouse-activation answers, system commands.
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT MA_NOACTIVATE = 3;
inline constexpr WPARAM SC_SIZE = 0xF000;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr LRESULT MNC_CLOSE = 1;

// MessageBoxW types and answers.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr int32_t IDOK = 1;
inline constexpr int32_t IDCANCEL = 2;
inline constexpr int32_t IDRETRY = 4;
inline constexpr int32_t IDYES = 6;
inline constexpr int32_t IDNO = 7;

// Virtual-key codes.
inline constexpr UINT VK_LBUTTON = 0x01;
inline constexpr UINT VK_RBUTTON = 0x02;
inline constexpr UINT VK_CANCEL = 0x03;
inline constexpr UINT VK_MBUTTON = 0x04;
inline constexpr UINT VK_XBUTTON1 = 0x05;
inline constexpr UINT VK_XBUTTON2 = 0x06;
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_CLEAR = 0x0C;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_PAUSE = 0x13;
inline constexpr UINT VK_CAPITAL = 0x14;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_SELECT = 0x29;
inline constexpr UINT VK_PRINT = 0x2A;
inline constexpr UINT VK_EXECUTE = 0x2B;
inline constexpr UINT VK_SNAPSHOT = 0x2C;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_HELP = 0x2F;
// '0'..'9' are 0x30..0x39, 'A'..'Z' are 0x41..0x5A.
inline constexpr UINT VK_LWIN = 0x5B;
inline constexpr UINT VK_RWIN = 0x5C;
inline constexpr UINT VK_APPS = 0x5D;
inline constexpr UINT VK_SLEEP = 0x5F;
inline constexpr UINT VK_NUMPAD0 = 0x60;
inline constexpr UINT VK_NUMPAD9 = 0x69;
inline constexpr UINT VK_MULTIPLY = 0x6A;
inline constexpr UINT VK_ADD = 0x6B;
inline constexpr UINT VK_SEPARATOR = 0x6C;
inline constexpr UINT VK_SUBTRACT = 0x6D;
inline constexpr UINT VK_DECIMAL = 0x6E;
inline constexpr UINT VK_DIVIDE = 0x6F;
inline constexpr UINT VK_F1 = 0x70;  // VK_F1 + n - 1 up to VK_F24 (0x87)
inline constexpr UINT VK_F10 = 0x79;
inline constexpr UINT VK_F24 = 0x87;
inline constexpr UINT VK_NUMLOCK = 0x90;
inline constexpr UINT VK_SCROLL = 0x91;
inline constexpr UINT VK_LSHIFT = 0xA0;
inline constexpr UINT VK_RSHIFT = 0xA1;
inline constexpr UINT VK_LCONTROL = 0xA2;
inline constexpr UINT VK_RCONTROL = 0xA3;
inline constexpr UINT VK_LMENU = 0xA4;
inline constexpr UINT VK_RMENU = 0xA5;
inline constexpr UINT VK_BROWSER_BACK = 0xA6;
inline constexpr UINT VK_BROWSER_FORWARD = 0xA7;
inline constexpr UINT VK_BROWSER_REFRESH = 0xA8;
inline constexpr UINT VK_BROWSER_STOP = 0xA9;
inline constexpr UINT VK_BROWSER_SEARCH = 0xAA;
inline constexpr UINT VK_BROWSER_FAVORITES = 0xAB;
inline constexpr UINT VK_BROWSER_HOME = 0xAC;
inline constexpr UINT VK_VOLUME_MUTE = 0xAD;
inline constexpr UINT VK_VOLUME_DOWN = 0xAE;
inline constexpr UINT VK_VOLUME_UP = 0xAF;
inline constexpr UINT VK_MEDIA_NEXT_TRACK = 0xB0;
inline constexpr UINT VK_MEDIA_PREV_TRACK = 0xB1;
inline constexpr UINT VK_MEDIA_STOP = 0xB2;
inline constexpr UINT VK_MEDIA_PLAY_PAUSE = 0xB3;
inline constexpr UINT VK_OEM_1 = 0xBA;       // ;:
inline constexpr UINT VK_OEM_PLUS = 0xBB;    // =+
inline constexpr UINT VK_OEM_COMMA = 0xBC;
inline constexpr UINT VK_OEM_MINUS = 0xBD;
inline constexpr UINT VK_OEM_PERIOD = 0xBE;
inline constexpr UINT VK_OEM_2 = 0xBF;       // /?
inline constexpr UINT VK_OEM_3 = 0xC0;       // `~
inline constexpr UINT VK_OEM_4 = 0xDB;       // [{
inline constexpr UINT VK_OEM_5 = 0xDC;       // \|
inline constexpr UINT VK_OEM_6 = 0xDD;       // ]}
inline constexpr UINT VK_OEM_7 = 0xDE;       // '"
inline constexpr UINT VK_OEM_102 = 0xE2;     // the extra key of ISO keyboards

// The parts of the two message parameters.
inline constexpr WORD LOWORD(uint64_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(uint64_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr int32_t GET_X_LPARAM(LPARAM lp) { return static_cast<int16_t>(lp & 0xFFFF); }
inline constexpr int32_t GET_Y_LPARAM(LPARAM lp) { return static_cast<int16_t>((lp >> 16) & 0xFFFF); }
inline constexpr int32_t GET_WHEEL_DELTA_WPARAM(WPARAM wp) { return static_cast<int16_t>(HIWORD(wp)); }
inline constexpr LPARAM MAKELPARAM(int32_t lo, int32_t hi) {
  return static_cast<LPARAM>(static_cast<int32_t>((static_cast<uint32_t>(hi) & 0xFFFF) << 16 |
                                                  (static_cast<uint32_t>(lo) & 0xFFFF)));
}
inline constexpr WPARAM MAKEWPARAM(int32_t lo, int32_t hi) {
  return static_cast<uint32_t>(MAKELPARAM(lo, hi));
}

// ---- Threads

// The calling thread's id (the kernel's thread id) and the process id.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// ---- Window classes

// Registers a class; the atom, or 0 with ERROR_CLASS_ALREADY_EXISTS when a
// class of that name (compared case-insensitively) exists, or
// ERROR_INVALID_PARAMETER without a name or procedure. Classes are
// process-wide; the instance is recorded but not part of the key.
ATOM RegisterClassW(const WNDCLASSW& wc);
// False with ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while
// windows of the class exist.
BOOL UnregisterClassW(StringView className, HINSTANCE instance);
// Copies the registration of a class; false when there is none.
BOOL GetClassInfoW(HINSTANCE instance, StringView className, WNDCLASSW* wc);

// ---- Windows

// Makes a window of a registered class on the calling thread, which owns
// it. WM_NCCREATE and WM_CREATE are sent with a CREATESTRUCTW; FALSE from
// the first or -1 from the second destroys the window and returns 0. A
// top-level window (no WS_CHILD, parent not HWND_MESSAGE) made with
// WS_VISIBLE on the video thread gets an SDL window at once; one made
// hidden gets it when first shown; CW_USEDEFAULT places and sizes it.
HWND CreateWindowExW(DWORD exStyle, StringView className, StringView windowName, DWORD style,
                     int32_t x, int32_t y, int32_t width, int32_t height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param);
// Owner thread only (ERROR_ACCESS_DENIED otherwise). Sends WM_DESTROY, then
// WM_NCDESTROY, releases the capture and focus it held, drops its posted
// messages and its SDL window.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// The owner thread's id (and, when processId is given, the process id);
// 0 for a handle that is not a window.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

// Values of a window. GWLP_WNDPROC gives and takes a WNDPROC as LONG_PTR
// (reinterpret_cast); setting it subclasses the window. GWLP_USERDATA is
// free for the owner of the window. Unknown indexes answer 0 with
// ERROR_INVALID_PARAMETER (Windows' ERROR_INVALID_INDEX is not needed).
// Setting GWL_STYLE or GWL_EXSTYLE sends WM_STYLECHANGING and
// WM_STYLECHANGED with a STYLESTRUCT.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int32_t index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int32_t index, LONG_PTR value);
struct STYLESTRUCT {
  DWORD styleOld = 0;
  DWORD styleNew = 0;
};
HWND GetParent(HWND hwnd);

// Calls a window procedure (the previous one of a subclass chain).
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The default processing: WM_CLOSE destroys the window, WM_SETTEXT and
// WM_GETTEXT(LENGTH) keep the window text (lParam points to zero-terminated
// UTF-16 text / a buffer of wParam characters), WM_PAINT validates the
// window, WM_NCCREATE answers TRUE, WM_ERASEBKGND 1, WM_NCHITTEST HTCLIENT,
// WM_MOUSEACTIVATE 1 (MA_ACTIVATE), everything else 0.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Text of the window (WM_SETTEXT / WM_GETTEXT through the window procedure).
BOOL SetWindowTextW(HWND hwnd, StringView text);
int32_t GetWindowTextLengthW(HWND hwnd);
// Copies at most maxCount - 1 characters and a zero; returns the count.
int32_t GetWindowTextW(HWND hwnd, char16_t* buffer, int32_t maxCount);

// Visibility and placement. ShowWindow answers whether the window was
// visible before and sends WM_SHOWWINDOW (and WM_SIZE for a change of
// state); the first show of a top-level window made on the video thread
// creates its SDL window.
BOOL ShowWindow(HWND hwnd, int32_t cmdShow);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* wp);
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* wp);
// Screen rectangles; the client rectangle starts at 0,0. Windows have no
// frame of their own here (the window manager draws it), so the window
// rectangle equals the client area's screen rectangle.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* pt);
BOOL ScreenToClient(HWND hwnd, POINT* pt);
// Moves and sizes a window (screen coordinates for top-level windows);
// sends WM_MOVE and WM_SIZE for what changed.
BOOL MoveWindow(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height, BOOL repaint);
// The visible top-level window whose rectangle holds the point (the one with
// the mouse focus first), else 0.
HWND WindowFromPoint(POINT pt);

// Invalid region, reduced to one rectangle per window (the union of what
// was invalidated, cut to the client; nullptr is the whole client): WM_PAINT
// comes when the thread's queue has nothing else for the asked range.
// ValidateRect validates only when rect (or nullptr) covers the whole
// invalid rectangle.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// The invalid rectangle (empty when valid); true when there is one.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
// Sends WM_PAINT at once when the window is invalid.
BOOL UpdateWindow(HWND hwnd);

// Mouse capture (process-wide): mouse messages go to the capture window,
// in its client coordinates, wherever the mouse is. A change sends
// WM_CAPTURECHANGED to the window that loses it (lParam: the new one).
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

// Activation and focus as SDL last reported them (0 when none of ours).
HWND GetActiveWindow();
HWND GetFocus();

// ---- Messages

// Appends to the queue of the window's owner thread (hwnd 0: the calling
// thread's queue). False with ERROR_INVALID_WINDOW_HANDLE for a handle that
// is not a window, ERROR_NOT_ENOUGH_QUOTA when the queue holds 10000
// messages (as Windows limits it).
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Appends a message without window to a thread's queue. False with
// ERROR_INVALID_THREAD_ID when the thread has no queue (it never made a
// window nor asked for messages). A posted WM_QUIT is an ordinary message
// that GetMessageW answers with false.
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
inline BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostThreadMessageW(threadId, msg, wParam, lParam);
}
// On the owner thread a direct call of the window procedure; from another
// thread the message waits in the owner's queue until the owner handles it
// in GetMessageW/PeekMessageW (the sender answers messages sent to it in
// the meantime). 0 for a handle that is not a window.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
inline LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(hwnd, msg, wParam, lParam);
}
// Like SendMessageW on the owner thread; from another thread queued as a
// sent message without waiting.
BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The calling thread's quit request: GetMessageW answers WM_QUIT (wParam
// = exitCode) once no posted message remains. Posting WM_QUIT to a thread
// with PostThreadMessageW works from any thread.
void PostQuitMessage(int32_t exitCode);

// Waits for a message of the calling thread. Filters: hwnd 0 takes every
// message of the thread, hwnd -1 only messages without window, another
// hwnd that window's messages; first..last (both 0: all) limit the message
// number. WM_QUIT is taken whatever the filters. Messages sent from other
// threads are handled first. Answers 0 for WM_QUIT, -1 (with
// ERROR_INVALID_WINDOW_HANDLE) for a hwnd that is not a window, else 1.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT first, UINT last);
// The same without waiting; PM_REMOVE takes the message out of the queue
// (a WM_PAINT stays until the window is validated, as on Windows).
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT first, UINT last, UINT removeFlags);
// MsgWaitForMultipleObjects without objects: waits until a message is in
// the calling thread's queue (posted, sent, input or paint, as PeekMessageW
// would find it) or ms milliseconds have passed; INFINITE waits for a
// message only. WAIT_OBJECT_0 for a message (nothing is taken from the
// queue), WAIT_TIMEOUT when the time passed; WAIT_FAILED with
// ERROR_INVALID_PARAMETER when objects are given (the layer has none to wait
// on). wakeMask is not looked at: every message ends the wait.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD INFINITE_WAIT = 0xFFFFFFFFu;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;
DWORD MsgWaitForMultipleObjects(DWORD count, const void* handles, BOOL waitAll, DWORD ms, DWORD wakeMask);
// Translation of key messages: for WM_KEYDOWN / WM_SYSKEYDOWN of keys that
// give no text input (Backspace, Tab, Enter, Escape, Ctrl+letter) posts
// WM_CHAR / WM_SYSCHAR at the front of the queue; the characters of
// printable keys come from SDL's text input instead. True when a character
// was posted.
BOOL TranslateMessage(const MSG* msg);
// Calls the window procedure of msg->hwnd; nothing for a message without
// window. An exception is caught and handed to the dispatch-exception
// handler; the answer is then 0.
LRESULT DispatchMessageW(const MSG* msg);

// A number in 0xC000..0xFFFF for a name (case-insensitive), the same for
// every call with the name; 0 for an empty name.
UINT RegisterWindowMessageW(StringView name);

// ---- Clipboard change notification

// Registered windows receive WM_CLIPBOARDUPDATE when SDL reports a change.
BOOL AddClipboardFormatListener(HWND hwnd);
BOOL RemoveClipboardFormatListener(HWND hwnd);

// ---- Message boxes

// A modal message box through SDL (with the owner's SDL window when it has
// one); without SDL video or when SDL cannot show it the text goes to
// standard error. Answers the chosen button's id; IDOK for MB_OK, else
// IDCANCEL (or IDNO for MB_YESNO) when nothing could be shown.
int32_t MessageBoxW(HWND owner, StringView text, StringView caption, UINT type);

// ---- Exceptions inside window procedures

// Called inside the catch block (std::current_exception() is the
// exception) for an exception that escaped a window procedure, with the
// message being handled. The default handler sends WM_CANCELMODE to the
// capture window (when one holds the capture) and writes the message to
// standard error. Returns the previous handler; an empty function restores
// the default.
using TWndProcExceptionHandler = std::function<void(HWND hwnd, UINT msg)>;
TWndProcExceptionHandler SetWndProcExceptionHandler(TWndProcExceptionHandler handler);

// ---- SDL

// The SDL window of a handle (nullptr for windows without one) and the
// handle of an SDL window id (0 when it is not ours).
SDL_Window* GetSDLWindow(HWND hwnd);
HWND WindowFromSDLWindowID(uint32_t windowId);
// The thread that reads SDL events: the one that made the first SDL window
// (0 before that).
DWORD GetVideoThreadId();
// Translates one SDL event as the video thread does while it waits for
// messages (for callers that read SDL events themselves).
void TranslateSDLEvent(const SDL_Event& event);
// The SDL scancode of the key whose events translate into virtual key vk
// (with Num Lock on; the main keyboard's key before the keypad's), 0 when
// no key does: for a program that types keys as SDL events.
int ScancodeOfVirtualKey(UINT vk);

}  // namespace win32
