// The display as one process-wide object: monitors with their rectangles and
// work areas, the monitor under a rectangle, screen size, cursor position,
// pixels per inch, refresh rate, colour depth, and keeping the display awake.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/SysObj.h"
#include "platform/win32/winMonitors.h"

namespace udScreen {

// One monitor as enumerated when the screen object was made.
class TMonitor {
 public:
  TMonitor(win32::HMONITOR handle, int32_t index) : Handle(handle), Index(index) {}

  win32::HMONITOR Handle;
  int32_t Index;

  // The monitor rectangle; (0, 0, 0, 0) when the system cannot say. For a nil
  // monitor the invalid rectangle.
  static void GetBoundsRect(const TMonitor* monitor, win32::RECT& rect);
  // The work rectangle; (0, 0, 0, 0) when the system cannot say.
  void GetWorkArea(win32::RECT& rect) const;
  bool IsPrimary() const;
};

}  // namespace udScreen

// (MaxInt, MaxInt, MinInt, MinInt): contains nothing, width and height < 0.
inline constexpr win32::RECT kInvalidRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

class TScreen : public TRefObject {
 public:
  TScreen();

  int32_t MonitorCount() const { return static_cast<int32_t>(monitors_.size()); }
  // Nil when out of range.
  udScreen::TMonitor* GetMonitor(int32_t index) const;
  // The monitor overlapping rect the most (the first on a tie); nil for an
  // empty rect or when none overlaps.
  udScreen::TMonitor* MonitorFromRect(const win32::RECT& rect) const;
  // The union of all monitor rectangles, added to rect.
  bool GetDesktopRect(win32::RECT& rect) const;
  bool GetWorkArea(win32::RECT& rect) const;
  win32::POINT GetCursorPos() const;
  struct TScreenSize {
    int32_t Width, Height;
  };
  TScreenSize ScreenSize() const;
  int32_t RefreshRate() const;
  struct TPixelsPerInch {
    int32_t X, Y;
  };
  // Read once and cached.
  TPixelsPerInch PixelsPerInch();
  float ScaleFactor() const { return 1.0f; }
  int32_t ColorDepth() const;
  // The system is called only when the state changes; the state is kept
  // only when the call succeeded.
  void SetKeepAwake(bool on);
  bool KeepAwake() const { return keepAwake_; }

 protected:
  void Dispose() override;

 private:
  bool keepAwake_ = false;
  std::vector<std::unique_ptr<udScreen::TMonitor>> monitors_;
  int32_t ppiX_ = 0, ppiY_ = 0;
};

// Created on first use.
TScreen* Screen();

// The two monitor functions, bound to the system's on first use; before
// that (and where the system has none) the single-monitor replacements.
using TEnumDisplayMonitorsFunc = win32::BOOL (*)(win32::HDC, const win32::RECT*, win32::MONITORENUMPROC,
                                                 win32::LPARAM);
using TGetMonitorInfoAFunc = win32::BOOL (*)(win32::HMONITOR, win32::MONITORINFO*);
extern TEnumDisplayMonitorsFunc EnumDisplayMonitorsHook;
extern TGetMonitorInfoAFunc GetMonitorInfoAHook;

// The one monitor the replacements know.
inline win32::HMONITOR const kSingleMonitor = reinterpret_cast<win32::HMONITOR>(0x12340042);
// One monitor covering the primary screen; a device context is not supported
// (the result is FALSE).
win32::BOOL SingleMonitorEnumDisplayMonitors(win32::HDC dc, const win32::RECT* clip,
                                             win32::MONITORENUMPROC proc, win32::LPARAM data);
win32::BOOL SingleMonitorGetMonitorInfoA(win32::HMONITOR monitor, win32::MONITORINFO* info);

// The system call SetKeepAwake makes; replaceable by tests.
extern win32::DWORD (*SetThreadExecutionStateHook)(win32::DWORD flags);
