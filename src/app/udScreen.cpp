#include "app/udScreen.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/winGdi.h"

using namespace win32;

namespace {

// On Linux the system's monitor functions are always present; binding still
// happens on first call so that a test may install its own first.
BOOL BindEnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
  EnumDisplayMonitorsHook = &win32::EnumDisplayMonitors;
  return EnumDisplayMonitorsHook(dc, clip, proc, data);
}

BOOL BindGetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
  GetMonitorInfoAHook = &win32::GetMonitorInfoA;
  return GetMonitorInfoAHook(monitor, info);
}

bool IsRectEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

bool Intersect(const RECT& a, const RECT& b, RECT& out) {
  out = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return out.left < out.right && out.top < out.bottom;
}

BOOL AppendMonitor(HMONITOR monitor, HDC, RECT*, LPARAM data) {
  auto* list = reinterpret_cast<std::vector<std::unique_ptr<udScreen::TMonitor>>*>(data);
  list->push_back(std::make_unique<udScreen::TMonitor>(monitor, static_cast<int32_t>(list->size())));
  return TRUE;
}

int32_t ScreenDeviceCaps(int index) {
  HDC dc = GetDC(0);
  if (dc == nullptr) return 0;
  const int32_t value = GetDeviceCaps(dc, index);
  ReleaseDC(0, dc);
  return value;
}

}  // namespace

TEnumDisplayMonitorsFunc EnumDisplayMonitorsHook = &BindEnumDisplayMonitors;
TGetMonitorInfoAFunc GetMonitorInfoAHook = &BindGetMonitorInfoA;
DWORD (*SetThreadExecutionStateHook)(DWORD flags) = &win32::SetThreadExecutionState;

BOOL SingleMonitorEnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
  if (proc == nullptr || dc != nullptr) return FALSE;
  RECT rect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (clip != nullptr) {
    RECT inside;
    if (!Intersect(rect, *clip, inside)) return TRUE;
  }
  return proc(kSingleMonitor, dc, &rect, data);
}

BOOL SingleMonitorGetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
  if (monitor != kSingleMonitor || info == nullptr || info->cbSize < sizeof(MONITORINFO)) return FALSE;
  info->rcMonitor = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &info->rcWork, 0)) return FALSE;
  info->dwFlags = MONITORINFOF_PRIMARY;
  if (info->cbSize >= sizeof(MONITORINFOEXA)) {
    auto* ex = static_cast<MONITORINFOEXA*>(info);
    std::memset(ex->szDevice, 0, sizeof ex->szDevice);
    std::memcpy(ex->szDevice, "DISPLAY", 7);
  }
  return TRUE;
}

namespace udScreen {

void TMonitor::GetBoundsRect(const TMonitor* monitor, RECT& rect) {
  if (monitor == nullptr) {
    rect = kInvalidRect;
    return;
  }
  MONITORINFOEXA info;
  info.cbSize = sizeof info;
  rect = GetMonitorInfoAHook(monitor->Handle, &info) ? info.rcMonitor : RECT{0, 0, 0, 0};
}

void TMonitor::GetWorkArea(RECT& rect) const {
  MONITORINFO info;
  info.cbSize = sizeof info;
  rect = GetMonitorInfoAHook(Handle, &info) ? info.rcWork : RECT{0, 0, 0, 0};
}

bool TMonitor::IsPrimary() const {
  MONITORINFO info;
  info.cbSize = sizeof info;
  return GetMonitorInfoAHook(Handle, &info) && (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
}

}  // namespace udScreen

TScreen::TScreen() {
  EnumDisplayMonitorsHook(nullptr, nullptr, &AppendMonitor, reinterpret_cast<LPARAM>(&monitors_));
}

void TScreen::Dispose() {
  monitors_.clear();
  TRefObject::Dispose();
}

udScreen::TMonitor* TScreen::GetMonitor(int32_t index) const {
  if (index < 0 || index >= MonitorCount()) return nullptr;
  return monitors_[static_cast<size_t>(index)].get();
}

udScreen::TMonitor* TScreen::MonitorFromRect(const RECT& rect) const {
  if (IsRectEmpty(rect)) return nullptr;
  udScreen::TMonitor* best = nullptr;
  int64_t bestArea = -1;
  for (const auto& monitor : monitors_) {
    RECT bounds, inside;
    udScreen::TMonitor::GetBoundsRect(monitor.get(), bounds);
    if (!Intersect(bounds, rect, inside)) continue;
    const int64_t area = int64_t{inside.right - inside.left} * (inside.bottom - inside.top);
    if (area > bestArea) {
      bestArea = area;
      best = monitor.get();
    }
  }
  return best;
}

bool TScreen::GetDesktopRect(RECT& rect) const {
  struct TUnion {
    RECT* Rect;
  } acc{&rect};
  auto add = [](HMONITOR, HDC, RECT* r, LPARAM data) -> BOOL {
    RECT& u = *reinterpret_cast<TUnion*>(data)->Rect;
    if (IsRectEmpty(u)) {
      u = *r;
    } else {
      u = {std::min(u.left, r->left), std::min(u.top, r->top), std::max(u.right, r->right),
           std::max(u.bottom, r->bottom)};
    }
    return TRUE;
  };
  if (EnumDisplayMonitorsHook(nullptr, nullptr, add, reinterpret_cast<LPARAM>(&acc))) return true;
  // No desktop window on Linux: its rectangle is the virtual screen's.
  const RECT virtualScreen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                           GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                           GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  if (!IsRectEmpty(virtualScreen)) {
    rect = virtualScreen;
    return true;
  }
  rect = {0, 0, 0, 0};
  return false;
}

bool TScreen::GetWorkArea(RECT& rect) const {
  return SystemParametersInfoW(SPI_GETWORKAREA, 0, &rect, 0) != FALSE;
}

POINT TScreen::GetCursorPos() const {
  POINT p;
  win32::GetCursorPos(&p);
  return p;
}

TScreen::TScreenSize TScreen::ScreenSize() const {
  return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

int32_t TScreen::RefreshRate() const { return GetPrimaryRefreshRate(); }

TScreen::TPixelsPerInch TScreen::PixelsPerInch() {
  if (ppiX_ == 0 && ppiY_ == 0) {
    ppiX_ = ScreenDeviceCaps(LOGPIXELSX);
    ppiY_ = ScreenDeviceCaps(LOGPIXELSY);
  }
  return {ppiX_, ppiY_};
}

int32_t TScreen::ColorDepth() const { return ScreenDeviceCaps(BITSPIXEL); }

void TScreen::SetKeepAwake(bool on) {
  if (on == keepAwake_) return;
  const DWORD flags = on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED) : ES_CONTINUOUS;
  if (SetThreadExecutionStateHook(flags) != 0) keepAwake_ = on;
}

namespace {
TRef<TScreen> gScreen;
}

TScreen* Screen() {
  if (!gScreen) gScreen = MakeRef<TScreen>();
  return gScreen.Get();
}
