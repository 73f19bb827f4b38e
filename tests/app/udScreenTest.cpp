/*
 * Tests the screen object and its monitors in two settings. FakeMonitors points the process-wide
 * monitor hooks at a fixed pair of monitors, which gives exact overlaps and a primary monitor that
 * is not the first; udScreenWindow starts SDL's offscreen driver and compares the results with its
 * one display. In both, the fixture is set up before the test creates its TScreen, and the hooks
 * or the video subsystem are given back afterwards.
 */
#include "app/udScreen.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace in_udScreenTest {

using namespace win32;

namespace {

// Two side-by-side 100 x 100 monitors, the second primary, seen through the
// monitor hooks.
const RECT kMonitors[] = {{0, 0, 100, 100}, {100, 0, 200, 100}};

// Handles are the index plus one, so the first monitor does not get a null handle; FakeInfo
// subtracts the one again. A false from proc ends the list early.
BOOL FakeEnum(HDC, const RECT*, MONITORENUMPROC proc, LPARAM data) {
  for (intptr_t i = 0; i < 2; ++i) {
    // The callback takes a pointer to a writable rectangle, so it gets a copy and the table stays
    // constant.
    RECT r = kMonitors[i];
    if (!proc(reinterpret_cast<HMONITOR>(i + 1), nullptr, &r, data)) break;
  }
  return TRUE;
}

BOOL FakeInfo(HMONITOR monitor, MONITORINFO* info) {
  const auto i = reinterpret_cast<intptr_t>(monitor) - 1;
  if (i < 0 || i > 1) return FALSE;
  info->rcMonitor = kMonitors[i];
  // The work area ends at 90 instead of 100, so a test can tell it from the full bounds.
  info->rcWork = {kMonitors[i].left, 0, kMonitors[i].right, 90};
  info->dwFlags = i == 1 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

class FakeMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    savedEnum_ = EnumDisplayMonitorsHook;
    savedInfo_ = GetMonitorInfoAHook;
    EnumDisplayMonitorsHook = &FakeEnum;
    GetMonitorInfoAHook = &FakeInfo;
  }
  void TearDown() override {
    EnumDisplayMonitorsHook = savedEnum_;
    GetMonitorInfoAHook = savedInfo_;
  }
  TEnumDisplayMonitorsFunc savedEnum_;
  TGetMonitorInfoAFunc savedInfo_;
};

TEST_F(FakeMonitors, MonitorFromRectTakesTheLargestOverlap) {
  auto screen = MakeRef<TScreen>();
  ASSERT_EQ(screen->MonitorCount(), 2);
  EXPECT_EQ(screen->GetMonitor(2), nullptr);
  EXPECT_EQ(screen->GetMonitor(-1), nullptr);
  struct Case {
    RECT Rect;
    int Expected;  // index, -1 for nil
  };
  // With every height at 10, the widths decide: 40 to 150 covers 60 x 10 = 600 pixels of the first
  // monitor and 50 x 10 = 500 of the second, while 60 to 160 covers 400 and 600.
  const Case cases[] = {
      {{50, 10, 150, 20}, 0},     // equal halves: the first in the list
      {{40, 10, 150, 20}, 0},     // more on the first
      {{60, 10, 160, 20}, 1},     // more on the second
      {{300, 300, 400, 400}, -1}, // off every monitor
      {{10, 10, 10, 50}, -1},     // empty
      {{-50, -50, 500, 500}, 0},  // covers both fully: tie
  };
  for (const Case& c : cases) {
    auto* m = screen->MonitorFromRect(c.Rect);
    EXPECT_EQ(m ? m->Index : -1, c.Expected) << c.Rect.left << "," << c.Rect.right;
  }
  RECT desktop{};
  EXPECT_TRUE(screen->GetDesktopRect(desktop));
  // The desktop spans both monitors, from 0 to 200.
  EXPECT_EQ(desktop.right, 200);
  EXPECT_TRUE(screen->GetMonitor(1)->IsPrimary());
  EXPECT_FALSE(screen->GetMonitor(0)->IsPrimary());
  RECT work;
  screen->GetMonitor(1)->GetWorkArea(work);
  EXPECT_EQ(work.bottom, 90);
}

TEST(udScreen, NilMonitorHasTheInvalidRectangle) {
  RECT r;
  udScreen::TMonitor::GetBoundsRect(nullptr, r);
  // Widened to 64 bits because left is the largest 32-bit value, and subtracting it from a
  // negative right would overflow a 32-bit int.
  EXPECT_LT(r.right - int64_t{r.left}, 0);
  EXPECT_LT(r.bottom - int64_t{r.top}, 0);
  EXPECT_EQ(r.left, 2147483647);
}

int gExecutionCalls = 0;
// Zero is how the system call reports failure, so the fake returns a nonzero state to count as a
// success.
DWORD CountExecutionState(DWORD) {
  ++gExecutionCalls;
  return ES_CONTINUOUS;
}

TEST_F(FakeMonitors, KeepAwakeCallsTheSystemOnlyOnChange) {
  auto* saved = SetThreadExecutionStateHook;
  SetThreadExecutionStateHook = &CountExecutionState;
  auto screen = MakeRef<TScreen>();
  // Cleared after the screen exists, so that only calls caused by SetKeepAwake are counted.
  gExecutionCalls = 0;
  screen->SetKeepAwake(true);
  screen->SetKeepAwake(true);
  EXPECT_EQ(gExecutionCalls, 1);
  EXPECT_TRUE(screen->KeepAwake());
  screen->SetKeepAwake(false);
  EXPECT_EQ(gExecutionCalls, 2);
  // A failed call keeps the old state.
  SetThreadExecutionStateHook = [](DWORD) -> DWORD { return 0; };
  screen->SetKeepAwake(true);
  EXPECT_FALSE(screen->KeepAwake());
  // Put back by hand, since the fixture restores only the two monitor hooks.
  SetThreadExecutionStateHook = saved;
}

// The real displays, through SDL's offscreen driver (one 1024 x 768 display).
class udScreenWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL picks its driver when the video subsystem starts, so the variable has to be set before
    // that.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

TEST_F(udScreenWindow, RealDisplaysAndReplacements) {
  auto screen = MakeRef<TScreen>();
  ASSERT_EQ(screen->MonitorCount(), SDL_GetNumVideoDisplays());
  RECT bounds;
  udScreen::TMonitor::GetBoundsRect(screen->GetMonitor(0), bounds);
  EXPECT_EQ(bounds.right - bounds.left, 1024);
  EXPECT_EQ(bounds.bottom - bounds.top, 768);
  EXPECT_TRUE(screen->GetMonitor(0)->IsPrimary());
  EXPECT_EQ(screen->ScreenSize().Width, 1024);
  // Only the corner from 1000,700 to 1024,768 lies on the display; an overlap of 24 x 68 pixels is
  // enough.
  EXPECT_EQ(screen->MonitorFromRect({1000, 700, 1200, 900}), screen->GetMonitor(0));
  EXPECT_EQ(screen->ColorDepth(), 32);
  EXPECT_EQ(screen->PixelsPerInch().X, 96);

  // The single-monitor replacements describe the same screen.
  MONITORINFOEXA info;
  // cbSize tells the function which structure it was given, so the caller must fill it in before
  // the call.
  info.cbSize = sizeof info;
  ASSERT_TRUE(SingleMonitorGetMonitorInfoA(kSingleMonitor, &info));
  EXPECT_EQ(info.rcMonitor.right, 1024);
  EXPECT_STREQ(info.szDevice, "DISPLAY");
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  // One byte short of a MONITORINFO, which takes 4 + 16 + 16 + 4 = 40 bytes.
  info.cbSize = 39;
  EXPECT_FALSE(SingleMonitorGetMonitorInfoA(kSingleMonitor, &info));
  // The size is valid again, so the refusal can only come from the foreign handle.
  info.cbSize = sizeof(MONITORINFO);
  EXPECT_FALSE(SingleMonitorGetMonitorInfoA(reinterpret_cast<HMONITOR>(1), &info));

  int calls = 0;
  // A callback passed as a plain function pointer cannot capture, so the counter travels through
  // the LPARAM.
  auto count = [](HMONITOR m, HDC, RECT*, LPARAM data) -> BOOL {
    ++*reinterpret_cast<int*>(data);
    return m == kSingleMonitor;
  };
  EXPECT_TRUE(SingleMonitorEnumDisplayMonitors(nullptr, nullptr, count, reinterpret_cast<LPARAM>(&calls)));
  const RECT away{5000, 5000, 5100, 5100};
  // A rectangle off the screen is not a failure: the call succeeds without reaching the callback,
  // and the count stays at 1.
  EXPECT_TRUE(SingleMonitorEnumDisplayMonitors(nullptr, &away, count, reinterpret_cast<LPARAM>(&calls)));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(SingleMonitorEnumDisplayMonitors(nullptr, nullptr, nullptr, 0));
}

}  // namespace

}  // namespace in_udScreenTest
