/*
 * Puts Win32-style placement, enabling, activation and cursor calls onto SDL2. The style words
 * kept with a window decide its frame: SetWindowPos may edit them, SDLFlagsOfStyle turns them into
 * SDL flags, and both the frame refresh and GetWindowFrameExtents work from that result. Raising,
 * focusing, flashing and reframing an SDL window happen on the video thread only; from other
 * threads SetWindowPos still moves the window, stores styles and sends its message. Cursors are
 * records in one table behind one mutex, and SetCursor and DestroyCursor turn a record into a live
 * SDL cursor through ShowLocked.
 */
#include "platform/win32/winWindows.h"
#include "platform/win32/winX11.h"

#include <SDL.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace win32 {

namespace {

// An id of 0 never matches, so callers skip their SDL work while no video thread is known.
bool OnVideoThread() {
  DWORD v = GetVideoThreadId();
  return v != 0 && v == GetCurrentThreadId();
}

}  // namespace

uint32_t SDLFlagsOfStyle(DWORD style, DWORD exStyle) {
  uint32_t flags = 0;
  if (style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
  // WS_CAPTION is two bits in Win32 (WS_BORDER and WS_DLGFRAME), so the whole mask is compared:
  // WS_BORDER alone still gives a borderless window. WS_POPUP is borderless even with a full
  // caption.
  if ((style & WS_POPUP) || (style & WS_CAPTION) != WS_CAPTION) flags |= SDL_WINDOW_BORDERLESS;
  if (exStyle & WS_EX_TOOLWINDOW) flags |= SDL_WINDOW_SKIP_TASKBAR;
  if (exStyle & WS_EX_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  // A window that is never activated is a popup: on X11 it bypasses the
  // window manager (override-redirect), so it sits exactly where it is put
  // and the focus stays with its owner.
  if (exStyle & WS_EX_NOACTIVATE) flags |= SDL_WINDOW_POPUP_MENU | SDL_WINDOW_SKIP_TASKBAR;
  return flags;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, UINT flags) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Skipped only when both flags are set. With one of them, the other half is filled from the
  // current rectangle: SWP_NOMOVE on a window at 100,50 with cx 640 and cy 480 becomes
  // MoveWindow(100, 50, 640, 480).
  if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) {
    RECT r;
    GetWindowRect(hwnd, &r);
    // For a minimized window the kept half comes from its normal position, the place it is
    // restored to.
    if (IsIconic(hwnd)) {
      WINDOWPLACEMENT wp;
      GetWindowPlacement(hwnd, &wp);
      r = wp.rcNormalPosition;
    }
    int32_t nx = (flags & SWP_NOMOVE) ? r.left : x;
    int32_t ny = (flags & SWP_NOMOVE) ? r.top : y;
    int32_t nw = (flags & SWP_NOSIZE) ? r.right - r.left : std::max(0, cx);
    int32_t nh = (flags & SWP_NOSIZE) ? r.bottom - r.top : std::max(0, cy);
    MoveWindow(hwnd, nx, ny, nw, nh, TRUE);
  }
  if (!(flags & SWP_NOZORDER) && (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)) {
    DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    DWORD want = insertAfter == HWND_TOPMOST ? (ex | WS_EX_TOPMOST) : (ex & ~WS_EX_TOPMOST);
    if (want != ex) SetWindowLongPtrW(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(want));
    // Forces the refresh below, which is what carries the topmost bit from the stored style to
    // SDL.
    flags |= SWP_FRAMECHANGED;
  }
  SDL_Window* sdl = GetSDLWindow(hwnd);
  if (sdl && OnVideoThread()) {
    if (flags & SWP_FRAMECHANGED) {
      uint32_t want = SDLFlagsOfStyle(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                                      static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
      // Goes through the helper because SDL itself waits without limit for a shown window to
      // become viewable; the helper bounds that wait and may put the change off.
      SetSDLWindowBordered(sdl, !(want & SDL_WINDOW_BORDERLESS));
      SDL_SetWindowResizable(sdl, (want & SDL_WINDOW_RESIZABLE) ? SDL_TRUE : SDL_FALSE);
      SDL_SetWindowAlwaysOnTop(sdl, (want & SDL_WINDOW_ALWAYS_ON_TOP) ? SDL_TRUE : SDL_FALSE);
    }
    // SDL_RaiseWindow also takes the input focus, so SWP_NOACTIVATE has to suppress it.
    if (!(flags & SWP_NOZORDER) && insertAfter == HWND_TOP && !(flags & SWP_NOACTIVATE)) SDL_RaiseWindow(sdl);
  }
  // Comes last, so that a receiver reading the placement and styles back finds the new ones.
  SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, 0);
  return TRUE;
}

BOOL GetWindowFrameExtents(HWND hwnd, RECT* extents) {
  if (!extents) return FALSE;
  *extents = RECT{};
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  SDL_Window* sdl = GetSDLWindow(hwnd);
  // The window exists, so the answer is TRUE with the extents left at 0.
  if (!sdl || !OnVideoThread()) return TRUE;
  const uint32_t want = SDLFlagsOfStyle(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                                        static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
  // The query below waits for a side other than 0; a borderless window would use up the full 500
  // ms.
  if (want & SDL_WINDOW_BORDERLESS) return TRUE;
  int l = 0, t = 0, r = 0, b = 0;
  if (X11FrameExtents(sdl, true, 500, l, t, r, b)) *extents = RECT{l, t, r, b};
  return TRUE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  bool wasDisabled = (style & WS_DISABLED) != 0;
  // Already in the wanted state: no style write and no WM_ENABLE. Enabling an enabled window
  // compares false with false and answers FALSE, "was not disabled".
  if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
  DWORD want = enable ? (style & ~WS_DISABLED) : (style | WS_DISABLED);
  // Stored before WM_ENABLE is sent, so a handler that calls IsWindowEnabled sees the new state.
  SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(want));
  if (!enable && GetCapture() == hwnd) ReleaseCapture();
  SendMessageW(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  return (static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & WS_DISABLED) ? FALSE : TRUE;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

HWND SetActiveWindow(HWND hwnd) {
  // Read before the raise, so the answer is the window that was active when the call began.
  HWND prev = GetActiveWindow();
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  SDL_Window* sdl = GetSDLWindow(hwnd);
  if (sdl && OnVideoThread()) {
    SDL_RaiseWindow(sdl);
    SDL_SetWindowInputFocus(sdl);
  }
  return prev;
}

void SwitchToThisWindow(HWND hwnd, BOOL) { SetActiveWindow(hwnd); }

BOOL FlashWindowEx(HWND hwnd, DWORD flags, UINT, DWORD) {
  SDL_Window* sdl = GetSDLWindow(hwnd);
  if (!sdl || !OnVideoThread()) return FALSE;
  // Any value but FLASHW_STOP gives one brief flash; the count and timeout are ignored.
  SDL_FlashOperation op = flags == FLASHW_STOP ? SDL_FLASH_CANCEL : SDL_FLASH_BRIEFLY;
  return SDL_FlashWindow(sdl, op) == 0 ? TRUE : FALSE;
}

// ---- Cursors
//
// A cursor handle keeps how to make its SDL cursor, not the SDL cursor: SDL
// frees its cursors when video stops, so the one SDL cursor alive is the one
// shown, made when it is set and freed when another replaces it.

namespace {

// Either Idc is set and Pixels is empty, or Idc is 0 and Pixels holds Width * Height entries.
// Shared marks a handle that DestroyCursor refuses.
struct TCursorRec {
  int32_t Idc = 0;               // system cursor id, 0 for a picture
  std::vector<uint32_t> Pixels;  // top-down BGRA
  int32_t Width = 0, Height = 0, HotX = 0, HotY = 0;
  bool Shared = false;
};

// All fields are guarded by lock.
struct TCursorState {
  std::mutex lock;
  std::unordered_map<HCURSOR, TCursorRec> cursors;
  std::unordered_map<int32_t, HCURSOR> system;
  // Counts up only, so a destroyed handle is not given out again and 0 stays free to mean
  // "hidden".
  HCURSOR next = 0x1000;
  HCURSOR current = 0;
  // Tells "never set", reported as the arrow, from "set to 0", which is a hidden cursor.
  bool currentSet = false;
  SDL_Cursor* shown = nullptr;  // made by us and set in SDL
};

// Never deleted, so the table stays usable while static objects are destroyed at exit.
TCursorState& C() {
  static TCursorState* s = new TCursorState;
  return *s;
}

bool SystemCursorOf(int32_t idc, SDL_SystemCursor& out) {
  switch (idc) {
    case IDC_ARROW: out = SDL_SYSTEM_CURSOR_ARROW; return true;
    case IDC_IBEAM: out = SDL_SYSTEM_CURSOR_IBEAM; return true;
    case IDC_WAIT: out = SDL_SYSTEM_CURSOR_WAIT; return true;
    case IDC_CROSS: out = SDL_SYSTEM_CURSOR_CROSSHAIR; return true;
    case IDC_SIZENWSE: out = SDL_SYSTEM_CURSOR_SIZENWSE; return true;
    case IDC_SIZENESW: out = SDL_SYSTEM_CURSOR_SIZENESW; return true;
    case IDC_SIZEWE: out = SDL_SYSTEM_CURSOR_SIZEWE; return true;
    case IDC_SIZENS: out = SDL_SYSTEM_CURSOR_SIZENS; return true;
    case IDC_SIZEALL: out = SDL_SYSTEM_CURSOR_SIZEALL; return true;
    case IDC_HAND: out = SDL_SYSTEM_CURSOR_HAND; return true;
    default: return false;
  }
}

SDL_Cursor* MakeSDLCursor(const TCursorRec& rec) {
  if (rec.Idc) {
    SDL_SystemCursor id;
    return SystemCursorOf(rec.Idc, id) ? SDL_CreateSystemCursor(id) : nullptr;
  }
  // The surface borrows the record's pixels instead of copying them; a row is width * 4 bytes, 128
  // for a 32-pixel picture.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(rec.Pixels.data()), rec.Width,
                                                      rec.Height, 32, rec.Width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!s) return nullptr;
  SDL_Cursor* c = SDL_CreateColorCursor(s, rec.HotX, rec.HotY);
  SDL_FreeSurface(s);
  return c;
}

// Shows rec's cursor (nullptr: hides it) and frees the one we showed before,
// unless SDL no longer shows it (video was stopped and started again).
void ShowLocked(const TCursorRec* rec) {
  // Callers hold the cursor lock. Without video the old SDL cursor is already gone, so its pointer
  // is dropped, not freed.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    C().shown = nullptr;
    return;
  }
  SDL_Cursor* old = C().shown;
  // Only compares addresses: after a video restart old may point to freed memory and must not be
  // passed to SDL.
  bool oldLive = old && SDL_GetCursor() == old;
  C().shown = nullptr;
  if (!rec) {
    SDL_ShowCursor(SDL_DISABLE);
  } else {
    SDL_Cursor* c = MakeSDLCursor(*rec);
    // When the cursor cannot be made, SDL's default is shown and shown stays null, so the default
    // is never freed as ours.
    SDL_SetCursor(c ? c : SDL_GetDefaultCursor());
    SDL_ShowCursor(SDL_ENABLE);
    C().shown = c;
  }
  // Freed last, once its replacement has been set.
  if (oldLive && old != C().shown) SDL_FreeCursor(old);
}

}  // namespace

HCURSOR LoadSystemCursor(int32_t idc) {
  SDL_SystemCursor id;
  if (!SystemCursorOf(idc, id)) return 0;
  std::lock_guard<std::mutex> g(C().lock);
  auto it = C().system.find(idc);
  if (it != C().system.end()) return it->second;
  TCursorRec rec;
  rec.Idc = idc;
  rec.Shared = true;
  HCURSOR h = C().next++;
  C().cursors[h] = std::move(rec);
  C().system[idc] = h;
  return h;
}

HCURSOR CreateColorCursor(const uint32_t* bgra, int32_t width, int32_t height, int32_t hotX, int32_t hotY) {
  // The limit also keeps the pixel count small, at most 256 * 256 = 65536.
  if (!bgra || width <= 0 || height <= 0 || width > 256 || height > 256) return 0;
  TCursorRec rec;
  rec.Pixels.assign(bgra, bgra + static_cast<size_t>(width) * static_cast<size_t>(height));
  rec.Width = width;
  rec.Height = height;
  // SDL refuses a hot spot outside the picture; with width 32, a hotX of 40 becomes 31.
  rec.HotX = std::clamp(hotX, 0, width - 1);
  rec.HotY = std::clamp(hotY, 0, height - 1);
  std::lock_guard<std::mutex> g(C().lock);
  HCURSOR h = C().next++;
  C().cursors[h] = std::move(rec);
  return h;
}

BOOL GetColorCursorPicture(HCURSOR cursor, std::vector<uint32_t>& bgra, int32_t& width, int32_t& height,
                           int32_t& hotX, int32_t& hotY) {
  std::lock_guard<std::mutex> g(C().lock);
  auto it = C().cursors.find(cursor);
  // System cursors hold no picture. On FALSE the outputs are left untouched.
  if (it == C().cursors.end() || it->second.Idc != 0) return FALSE;
  bgra = it->second.Pixels;
  width = it->second.Width;
  height = it->second.Height;
  hotX = it->second.HotX;
  hotY = it->second.HotY;
  return TRUE;
}

BOOL DestroyCursor(HCURSOR cursor) {
  // Must come before the guard: LoadSystemCursor takes the same mutex, which is not recursive, and
  // would deadlock under it.
  HCURSOR arrow = LoadSystemCursor(IDC_ARROW);
  std::lock_guard<std::mutex> g(C().lock);
  auto it = C().cursors.find(cursor);
  if (it == C().cursors.end() || it->second.Shared) return FALSE;
  // The arrow takes over before the record is erased, so current never names a missing handle.
  if (C().currentSet && C().current == cursor) {
    C().current = arrow;
    ShowLocked(&C().cursors[arrow]);
  }
  C().cursors.erase(cursor);
  return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR arrow = LoadSystemCursor(IDC_ARROW);
  std::lock_guard<std::mutex> g(C().lock);
  HCURSOR prev = C().currentSet ? C().current : arrow;
  // An unknown handle changes nothing and answers the cursor still in effect. The check also keeps
  // the lookup below from inserting an empty record.
  if (cursor != 0 && !C().cursors.count(cursor)) return prev;
  C().current = cursor;
  C().currentSet = true;
  ShowLocked(cursor ? &C().cursors[cursor] : nullptr);
  return prev;
}

HCURSOR GetCursor() {
  HCURSOR arrow = LoadSystemCursor(IDC_ARROW);
  std::lock_guard<std::mutex> g(C().lock);
  // Answers 0 while the cursor is hidden, and the arrow until SetCursor is first used.
  return C().currentSet ? C().current : arrow;
}

}  // namespace win32
