// Monitors, screen metrics, the cursor position and keeping the display
// awake, over SDL's video displays.
//
// A monitor handle is the display's index plus one (never 0). Everything
// answers the Windows failure value (FALSE, 0) while SDL video is not
// running, as the callers expect of a machine without a desktop.
#pragma once

#include <cstdint>

#include "platform/win32/winMessages.h"

namespace win32 {

using HMONITOR = struct HMONITOR__*;
using HDC = struct HDC__*;

inline constexpr DWORD MONITORINFOF_PRIMARY = 1;
inline constexpr int CCHDEVICENAME = 32;

struct MONITORINFO {
  DWORD cbSize = 0;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags = 0;
};
static_assert(sizeof(MONITORINFO) == 40);

struct MONITORINFOEXA : MONITORINFO {
  char szDevice[CCHDEVICENAME] = {};
};
static_assert(sizeof(MONITORINFOEXA) == 72);

using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC dc, RECT* rect, LPARAM data);

// Calls proc for each display whose rectangle meets clip (all when clip is
// nil), in SDL's display order (the primary first). Device contexts are not
// supported here: with a DC it fails.
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data);
// Fills a MONITORINFO (cbSize 40) or MONITORINFOEXA (cbSize 72; the device
// name is "DISPLAY<n>" with n counted from 1).
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_XVIRTUALSCREEN = 76;
inline constexpr int SM_YVIRTUALSCREEN = 77;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;
inline constexpr int SM_CMONITORS = 80;
int GetSystemMetrics(int index);

inline constexpr UINT SPI_GETWORKAREA = 0x0030;
// Only SPI_GETWORKAREA: the primary display's usable area into param (a RECT).
BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* param, UINT winIni);

BOOL GetCursorPos(POINT* point);

// The size SDL's offscreen driver gives its one display (1024 x 768) can be
// set for a program that draws windows off-screen at another size: the
// monitors, the screen metrics and the work area (and with them the limit
// of top-level windows) then report width x height there, and a window
// made full screen keeps the bounds it is given (SDL would size it to its
// own display). 0 x 0 takes SDL's own size again; other drivers are not
// affected.
void SetOffscreenDisplaySize(int32_t width, int32_t height);
// A size was set for the offscreen driver's display, and that driver runs.
bool OffscreenDisplaySizeSet();

// The primary display's refresh rate in Hz, 0 when unknown.
int GetPrimaryRefreshRate();

inline constexpr DWORD ES_SYSTEM_REQUIRED = 0x00000001;
inline constexpr DWORD ES_DISPLAY_REQUIRED = 0x00000002;
inline constexpr DWORD ES_CONTINUOUS = 0x80000000;
// With ES_DISPLAY_REQUIRED the screen saver is held off; without it allowed
// again. Returns the previous state, 0 when video is not running.
DWORD SetThreadExecutionState(DWORD flags);

}  // namespace win32
