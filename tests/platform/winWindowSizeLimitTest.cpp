// Top-level windows never grow past the desktop: at creation, by MoveWindow
// and SetWindowPos, with the clamped size reported in WM_SIZE; child windows
// and sizes within the desktop are left as asked. On SDL's offscreen driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/winMonitors.h"
#include "platform/win32/winWindows.h"

namespace in_winWindowSizeLimitTest {

using namespace win32;

namespace {

std::vector<std::pair<int32_t, int32_t>>& Sizes() {
  static std::vector<std::pair<int32_t, int32_t>> sizes;
  return sizes;
}

LRESULT SizeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SIZE) Sizes().push_back({int32_t(LOWORD(lParam)), int32_t(HIWORD(lParam))});
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const char16_t kClass[] = u"TestSizeLimitWindow";

class WindowSizeLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    WNDCLASSW wc;
    wc.lpfnWndProc = &SizeProc;
    wc.lpszClassName = kClass;
    ASSERT_NE(RegisterClassW(wc), 0);
    desktopW = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    desktopH = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    ASSERT_GT(desktopW, 0);
    ASSERT_GT(desktopH, 0);
    Sizes().clear();
  }
  void TearDown() override {
    for (HWND h : windows) DestroyWindow(h);
    UnregisterClassW(kClass, 0);
    MSG m;
    while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) {
    }
    SDL_Quit();
  }
  HWND Make(DWORD style, HWND parent, int32_t w, int32_t h) {
    HWND hwnd = CreateWindowExW(0, kClass, u"w", style, 0, 0, w, h, parent, 0, 0, nullptr);
    if (hwnd) windows.insert(windows.begin(), hwnd);
    return hwnd;
  }
  static RECT Rect(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return r;
  }
  int32_t desktopW = 0, desktopH = 0;
  std::vector<HWND> windows;
};

TEST_F(WindowSizeLimit, TopLevelWindowsStayWithinTheDesktop) {
  struct Case {
    DWORD style;
    int32_t w, h;
  } cases[] = {
      {WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100000, 50},
      {WS_OVERLAPPEDWINDOW, 60, 40000},  // hidden windows too
      {WS_POPUP | WS_VISIBLE, 2147483647, 2147483647},
      {WS_OVERLAPPEDWINDOW, 120, 80},  // small enough: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    HWND h = Make(c.style, 0, c.w, c.h);
    ASSERT_NE(h, 0);
    const RECT r = Rect(h);
    EXPECT_EQ(r.right - r.left, std::min(c.w, desktopW));
    EXPECT_EQ(r.bottom - r.top, std::min(c.h, desktopH));
  }
}

TEST_F(WindowSizeLimit, MovesAndSizesAreClampedAndReported) {
  HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 200, 100);
  ASSERT_NE(top, 0);
  Sizes().clear();
  ASSERT_TRUE(MoveWindow(top, 5, 6, 70000, 300, TRUE));
  RECT r = Rect(top);
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.right - r.left, desktopW);
  EXPECT_EQ(r.bottom - r.top, std::min(300, desktopH));
  ASSERT_FALSE(Sizes().empty());
  EXPECT_EQ(Sizes().back().first, desktopW);
  ASSERT_TRUE(SetWindowPos(top, 0, 0, 0, 150, 33000, SWP_NOMOVE | SWP_NOZORDER));
  r = Rect(top);
  EXPECT_EQ(r.right - r.left, 150);
  EXPECT_EQ(r.bottom - r.top, desktopH);

  // A child may be larger than the desktop: only top-level windows are kept.
  HWND child = Make(WS_CHILD | WS_VISIBLE, top, 50000, 20);
  ASSERT_NE(child, 0);
  EXPECT_EQ(Rect(child).right - Rect(child).left, 50000);
  ASSERT_TRUE(MoveWindow(child, 0, 0, 40000, 40000, TRUE));
  EXPECT_EQ(Rect(child).bottom - Rect(child).top, 40000);
}

// The offscreen driver's display set to another size: the metrics, the
// monitor and the limit of top-level windows follow it, a window made full
// screen keeps the bounds it is given, and taking SDL's size again brings
// its own back.
TEST_F(WindowSizeLimit, TheOffscreenDisplayTakesTheSizeSetForIt) {
  SetOffscreenDisplaySize(3000, 2000);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3000);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 2000);
  MONITORINFO info;
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoA(reinterpret_cast<HMONITOR>(intptr_t{1}), &info));
  EXPECT_EQ(info.rcMonitor.right - info.rcMonitor.left, 3000);
  EXPECT_EQ(info.rcWork.bottom - info.rcWork.top, 2000);
  HWND top = Make(WS_POPUP | WS_VISIBLE, 0, 2500, 2100);
  ASSERT_NE(top, 0);
  RECT r = Rect(top);
  EXPECT_EQ(r.right - r.left, 2500);
  EXPECT_EQ(r.bottom - r.top, 2000);
  ASSERT_TRUE(SetWindowFullScreen(top, TRUE));
  ASSERT_TRUE(MoveWindow(top, 0, 0, 3000, 2000, TRUE));
  // What the full screen asks of SDL comes back as messages.
  MSG m;
  while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  r = Rect(top);
  EXPECT_EQ(r.right - r.left, 3000);
  EXPECT_EQ(r.bottom - r.top, 2000);
  SetOffscreenDisplaySize(0, 0);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), desktopW);
  ASSERT_TRUE(MoveWindow(top, 0, 0, 2500, 2100, TRUE));
  r = Rect(top);
  EXPECT_EQ(r.right - r.left, desktopW);
}

}  // namespace

}  // namespace in_winWindowSizeLimitTest
