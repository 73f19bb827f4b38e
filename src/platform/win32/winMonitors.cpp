/*
 * Answers Windows desktop queries from SDL's video state: monitors, screen metrics, the work area,
 * the pointer, the refresh rate and the screen saver. Rectangles come from DisplayBounds, which
 * puts a size set through SetOffscreenDisplaySize in place of SDL's, so enumeration, monitor info,
 * metrics and work area agree. EnumDisplayMonitors hands out handles that GetMonitorInfoA turns
 * back into display indices through DisplayOf. The only state kept here is that size and the last
 * execution flags, held in atomics.
 */
#include "platform/win32/winMonitors.h"

#include <SDL.h>

#include "platform/win32/winX11.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace win32 {

namespace {

bool VideoRunning() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// Right and bottom are exclusive: x 100 with w 50 gives left 100, right 150.
RECT ToRect(const SDL_Rect& r) { return RECT{r.x, r.y, r.x + r.w, r.y + r.h}; }

// Strict comparisons, so rectangles that only share an edge do not meet, and an empty one meets
// nothing.
bool Intersects(const RECT& a, const RECT& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) &&
         std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// Undoes the index-plus-one handle. A null handle becomes -1 and is refused, as is an index past
// the current display count.
int DisplayOf(HMONITOR monitor) {
  const auto index = reinterpret_cast<intptr_t>(monitor) - 1;
  if (!VideoRunning() || index < 0 || index >= SDL_GetNumVideoDisplays()) return -1;
  return static_cast<int>(index);
}

std::atomic<DWORD> gExecutionState{ES_CONTINUOUS};

std::atomic<int32_t> gOffscreenWidth{0}, gOffscreenHeight{0};

// SDL's display bounds (usable: the work area), with the size set for the
// offscreen driver's display; non-zero on failure, as SDL answers.
int DisplayBounds(int display, SDL_Rect* bounds, bool usable) {
  const int rc = usable ? SDL_GetDisplayUsableBounds(display, bounds) : SDL_GetDisplayBounds(display, bounds);
  // Only the size is replaced; the origin stays SDL's. The usable area gets the same full size.
  if (rc == 0 && OffscreenDisplaySizeSet()) {
    bounds->w = gOffscreenWidth.load();
    bounds->h = gOffscreenHeight.load();
  }
  return rc;
}

}  // namespace

bool OffscreenDisplaySizeSet() {
  const char* driver = VideoRunning() ? SDL_GetCurrentVideoDriver() : nullptr;
  return gOffscreenWidth.load() > 0 && driver && std::strcmp(driver, "offscreen") == 0;
}

void SetOffscreenDisplaySize(int32_t width, int32_t height) {
  // Both sizes are stored or neither: 800 x 0 is kept as 0 x 0. OffscreenDisplaySizeSet relies on
  // this when it tests the width alone.
  const bool set = width > 0 && height > 0;
  gOffscreenWidth = set ? width : 0;
  gOffscreenHeight = set ? height : 0;
}

BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
  if (proc == nullptr || dc != nullptr || !VideoRunning()) return FALSE;
  const int count = SDL_GetNumVideoDisplays();
  if (count < 1) return FALSE;
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds;
    // A display that fails is skipped, but later ones keep their SDL index in the handle.
    if (DisplayBounds(i, &bounds, false) != 0) continue;
    RECT rect = ToRect(bounds);
    if (clip != nullptr && !Intersects(rect, *clip)) continue;
    if (!proc(reinterpret_cast<HMONITOR>(static_cast<intptr_t>(i) + 1), nullptr, &rect, data))
      break;
  }
  return TRUE;
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
  // The caller must set cbSize first, as it tells which structure info points to; the default of 0
  // is refused.
  if (info == nullptr || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA)))
    return FALSE;
  const int display = DisplayOf(monitor);
  if (display < 0) return FALSE;
  SDL_Rect bounds, usable;
  if (DisplayBounds(display, &bounds, false) != 0) return FALSE;
  if (DisplayBounds(display, &usable, true) != 0) usable = bounds;
  info->rcMonitor = ToRect(bounds);
  info->rcWork = ToRect(usable);
  // SDL lists the primary display first.
  info->dwFlags = display == 0 ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXA)) {
    auto* ex = static_cast<MONITORINFOEXA*>(info);
    std::snprintf(ex->szDevice, sizeof ex->szDevice, "DISPLAY%d", display + 1);
  }
  return TRUE;
}

int GetSystemMetrics(int index) {
  if (!VideoRunning() || SDL_GetNumVideoDisplays() < 1) return 0;
  SDL_Rect primary;
  if (DisplayBounds(0, &primary, false) != 0) return 0;
  if (index == SM_CXSCREEN) return primary.w;
  if (index == SM_CYSCREEN) return primary.h;
  if (index == SM_CMONITORS) return SDL_GetNumVideoDisplays();
  RECT all{0, 0, 0, 0};
  // The first rectangle is taken as it is; merging it with the zero rectangle would wrongly
  // stretch the result to the origin. Displays spanning x -1280 to 0 and 0 to 1920 give left -1280
  // and width 3200.
  bool first = true;
  for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
    SDL_Rect r;
    if (DisplayBounds(i, &r, false) != 0) continue;
    const RECT rect = ToRect(r);
    if (first) {
      all = rect;
      first = false;
    } else {
      all = {std::min(all.left, rect.left), std::min(all.top, rect.top),
             std::max(all.right, rect.right), std::max(all.bottom, rect.bottom)};
    }
  }
  switch (index) {
    case SM_XVIRTUALSCREEN: return all.left;
    case SM_YVIRTUALSCREEN: return all.top;
    case SM_CXVIRTUALSCREEN: return all.right - all.left;
    case SM_CYVIRTUALSCREEN: return all.bottom - all.top;
    default: return 0;
  }
}

BOOL SystemParametersInfoW(UINT action, UINT, void* param, UINT) {
  if (action != SPI_GETWORKAREA || param == nullptr || !VideoRunning()) return FALSE;
  SDL_Rect usable;
  if (SDL_GetNumVideoDisplays() < 1 || DisplayBounds(0, &usable, true) != 0) return FALSE;
  *static_cast<RECT*>(param) = ToRect(usable);
  return TRUE;
}

BOOL GetCursorPos(POINT* point) {
  if (point == nullptr || !VideoRunning()) return FALSE;
  int x = 0, y = 0;
  SDL_Window* ours = SDL_GetKeyboardFocus() ? SDL_GetKeyboardFocus() : SDL_GetMouseFocus();
  // SDL's global mouse state is the fallback when the X11 query gives no position.
  if (!X11PointerPosition(ours, x, y)) SDL_GetGlobalMouseState(&x, &y);
  *point = POINT{x, y};
  return TRUE;
}

int GetPrimaryRefreshRate() {
  if (!VideoRunning() || SDL_GetNumVideoDisplays() < 1) return 0;
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(0, &mode) != 0) return 0;
  return mode.refresh_rate;
}

DWORD SetThreadExecutionState(DWORD flags) {
  if (!VideoRunning()) return 0;
  if (flags & ES_DISPLAY_REQUIRED)
    SDL_DisableScreenSaver();
  else
    SDL_EnableScreenSaver();
  // Swaps in the new flags and returns the old in one step; the first call returns ES_CONTINUOUS.
  return gExecutionState.exchange(flags);
}

}  // namespace win32
