// The window functions the form layer needs beyond winMessages: placement
// with z-order and frame changes, enabling, activation, key state and mouse
// cursors, over SDL2.
//
// Windows have no frame of their own here (the window manager draws it), so
// a window's outer rectangle is its client rectangle on the screen. The
// frame styles map to SDL flags: WS_CAPTION (without WS_POPUP) gives a
// bordered window, WS_THICKFRAME a resizable one, WS_EX_TOPMOST an
// always-on-top one.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/winMessages.h"

namespace win32 {

// ---- Placement

// The frame the window manager draws around a top-level window, in pixels
// on each side (left, top, right, bottom): all 0 for a borderless window,
// off the X11 driver or where no window manager says. On X11 it is read from
// _NET_FRAME_EXTENTS; a bordered window whose manager has not set it yet
// (not mapped, or its border just changed) is asked for it
// (_NET_REQUEST_FRAME_EXTENTS) and awaited for at most 500 ms. FALSE for a
// window that does not exist.
BOOL GetWindowFrameExtents(HWND hwnd, RECT* extents);

// Makes a top-level window cover the monitor it is on as the window
// manager's full-screen state (_NET_WM_STATE_FULLSCREEN on X11), or leaves
// that state. The window's own rectangle follows as the system reports it.
// Asked for before the window is first shown, it is taken when it is shown.
// FALSE for a window that does not exist.
BOOL SetWindowFullScreen(HWND hwnd, BOOL fullScreen);


inline constexpr HWND HWND_TOP = 0;
inline constexpr HWND HWND_BOTTOM = 1;
inline constexpr HWND HWND_TOPMOST = -1;
inline constexpr HWND HWND_NOTOPMOST = -2;

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;

// Moves and sizes the window (unless SWP_NOMOVE / SWP_NOSIZE), sets or
// clears WS_EX_TOPMOST for HWND_TOPMOST / HWND_NOTOPMOST (unless
// SWP_NOZORDER), re-applies the frame styles to the SDL window for
// SWP_FRAMECHANGED, and then sends WM_WINDOWPOSCHANGED (lParam 0: the
// receiver reads the new placement itself).
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, UINT flags);

// The SDL window flags a style pair asks for (only the frame-related ones).
uint32_t SDLFlagsOfStyle(DWORD style, DWORD exStyle);

// ---- Enabling

// Sets or clears WS_DISABLED and sends WM_ENABLE when it changed. Answers
// whether the window was disabled before. Input to a disabled window is
// dropped by its owner (the form controller), as Windows never delivers it.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);

// ---- Activation

// The active window of ours (as SDL last reported the focus), 0 for none.
HWND GetForegroundWindow();
// Raises the window and asks SDL for the input focus; the activation is
// reported later through WM_ACTIVATE when the window system confirms it.
// Answers the previously active window.
HWND SetActiveWindow(HWND hwnd);
void SwitchToThisWindow(HWND hwnd, BOOL altTab);

inline constexpr DWORD FLASHW_STOP = 0;
inline constexpr DWORD FLASHW_ALL = 3;
// Asks the window manager to draw attention to the window (once, briefly);
// false when the window has no SDL window or SDL cannot.
BOOL FlashWindowEx(HWND hwnd, DWORD flags, UINT count, DWORD timeoutMs);

// ---- Keys

// High bit (0x8000 as a negative SHORT) when the key is down, low bit for
// the toggled lock keys (Caps Lock, Num Lock, Scroll Lock); 0 for codes
// outside 0..255. Keys and mouse buttons as they were when the input message
// the calling thread took last from its queue was made, as on Windows: a
// key message handled after later key events were read (a quick Ctrl+P)
// still sees its modifiers. A thread that took none yet sees the input as
// translated so far. (Defined with the message queue.)
SHORT GetKeyState(int32_t virtualKey);

// ---- Cursors

// System cursor ids.
inline constexpr int32_t IDC_ARROW = 32512;
inline constexpr int32_t IDC_IBEAM = 32513;
inline constexpr int32_t IDC_WAIT = 32514;
inline constexpr int32_t IDC_CROSS = 32515;
inline constexpr int32_t IDC_SIZENWSE = 32642;
inline constexpr int32_t IDC_SIZENESW = 32643;
inline constexpr int32_t IDC_SIZEWE = 32644;
inline constexpr int32_t IDC_SIZENS = 32645;
inline constexpr int32_t IDC_SIZEALL = 32646;
inline constexpr int32_t IDC_HAND = 32649;

// A shared handle for a system cursor id (the same handle on every call), 0
// for an unknown id. The handle exists even where SDL cannot draw that
// cursor (SDL's default one is shown then).
HCURSOR LoadSystemCursor(int32_t idc);
// A cursor from a top-down 32-bit BGRA picture with straight alpha; 0 for
// an empty picture or more than 256 pixels per side. Free with DestroyCursor.
HCURSOR CreateColorCursor(const uint32_t* bgra, int32_t width, int32_t height, int32_t hotX, int32_t hotY);
// The picture and hot spot of a cursor made by CreateColorCursor (what
// GetIconInfo reads of a colour cursor); FALSE for any other handle.
BOOL GetColorCursorPicture(HCURSOR cursor, std::vector<uint32_t>& bgra, int32_t& width, int32_t& height,
                           int32_t& hotX, int32_t& hotY);
// Only cursors made by CreateColorCursor are destroyed (the arrow replaces
// one being shown); shared ones stay.
BOOL DestroyCursor(HCURSOR cursor);
// Shows the cursor (0 hides it); answers the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

}  // namespace win32
