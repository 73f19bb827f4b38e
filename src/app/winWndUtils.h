// Window handlers for windows made with a shared procedure: the handler is
// stored per window before the window exists and found again by the shared
// StoredHookProc. Also the clipboard-change listener of a window.
#pragma once

#include <functional>

#include "app/winWndAPI.h"

// A stored handler: gets the message record and answers the procedure's
// (pointer-sized) result.
using TStoredHookHandler = std::function<win32::LRESULT(TWndHookMsg& msg)>;

// Puts an entry (window, handler) at the head of the process-wide chain and
// returns StoredHookProc for the caller to install. Main thread only.
win32::WNDPROC StoreHook(win32::HWND window, TStoredHookHandler handler);
// The shared procedure: the handler of the window's first entry; 0 when the
// window has none.
win32::LRESULT StoredHookProc(win32::HWND window, uint32_t msg, win32::WPARAM wParam, win32::LPARAM lParam);
// Unlinks and frees the window's first entry; false when there is none.
bool RemoveStoredHook(win32::HWND window);

// Registers / unregisters the window for WM_CLIPBOARDUPDATE; false when the
// system cannot (the window does not exist, or was not registered).
bool AddClipboardListener(win32::HWND window);
bool RemoveClipboardListener(win32::HWND window);
