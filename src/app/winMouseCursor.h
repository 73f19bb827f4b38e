// Mouse cursors by numeric id (-1 none, 0..9 the system cursors, 1000 and
// above the custom cursors made here), the content of layered windows, and
// the dark title bar.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "platform/win32/winMessages.h"

inline constexpr int32_t kCursorNone = -1;
inline constexpr int32_t kFirstCustomCursor = 1000;

// The cursor of an id: a custom one for 1000..1000 + count - 1, none (0) for
// -1, else the system cursor of the table (the arrow for unknown ids).
win32::HCURSOR CursorHandleOfId(int32_t id);
// Shows the id's cursor. True when it already shows, or when the cursor
// (or "none" for -1) was set and a cursor was shown before; false when the
// id's cursor cannot be had.
bool SetCursorById(int32_t id);
// Makes the window under the mouse choose its cursor again (WM_SETCURSOR).
void RefreshCursor();

// A custom cursor from a name: a known name gives its id; "@name" (two
// characters at least) the cursor resource name of the program, a ".cur"
// file stored as a resource of type "CURSOR"; anything else a cursor file
// (".cur", or ".ico" with the hot spot in the middle). Loaded at the
// default cursor size (32 x 32), scaled when the file has no entry of that
// size. The cursor joins the table (not owned) and its id is remembered
// under the name; 0 when nothing could be loaded.
int32_t CursorFromName(const String& name);
// A custom cursor from level 0 of a picture of the imaging library (its
// TImage) and the hot spot; the cursor is owned by the table. 0 for nil or
// a picture without pixels.
int32_t CursorFromImage(TRefObject* image, int32_t hotX, int32_t hotY);
// A custom cursor from a top-down 32-bit BGRA picture (straight alpha) and
// its hot spot; the cursor is owned by the table. 0 on failure.
int32_t CursorFromPixels(const uint32_t* bgra, int32_t width, int32_t height, int32_t hotX, int32_t hotY);
int32_t CustomCursorCount();

// The two ways other subsystems make custom cursors: CursorFromName and
// CursorFromImage.
using TCursorByNameHook = std::function<int32_t(const String& name)>;
using TCursorByImageHook = std::function<int32_t(TRefObject* image, int32_t hotX, int32_t hotY)>;
extern TCursorByNameHook CreateCursorByNameHook;
extern TCursorByImageHook CreateCursorByImageHook;

// The pixels a layered window would show: each pixel's alpha scaled by
// opacity (256ths) and, below 255, its colours premultiplied. In place.
void PrepareLayeredPixels(uint32_t* bgra, size_t count, int32_t opacity);
// Layered per-pixel content has no counterpart on the window layer: the
// pixels are prepared and the answer is false, which callers handle as
// "unsupported".
bool UpdateLayered(win32::HWND window, const uint32_t* bgra, int32_t width, int32_t height, int32_t opacity,
                   bool clickThrough);

// The dark title bar belongs to the window manager's theme here: always
// false. DwmSetWindowAttribute answers E_NOTIMPL.
bool SetDarkTitleBar(win32::HWND window, bool on);
inline constexpr int32_t E_NOTIMPL_RESULT = static_cast<int32_t>(0x80004001u);
int32_t DwmSetWindowAttribute(win32::HWND window, uint32_t attribute, const void* value, uint32_t size);
