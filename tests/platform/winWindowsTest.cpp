// Placement, enabling, key state and cursors of the window layer, on SDL's
// offscreen driver.
#include "platform/win32/winWindows.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace in_winWindowsTest {

using namespace win32;

namespace {

// Only the message and its wParam are kept, so tests can check which messages came and in what
// order, but not the positions or sizes carried in lParam.
struct TSeenMsg {
  UINT msg;
  WPARAM wParam;
};

// The window procedure is a plain function with no access to the fixture, so the log is a
// function-local static that both sides reach. It outlives each test, which is why SetUp empties
// it.
std::vector<TSeenMsg>& Log() {
  static std::vector<TSeenMsg> log;
  return log;
}

// Each entry is made before the default handling runs, so a logged message sent from within
// DefWindowProcW would land after the one that caused it. Everything is passed on, so logging does
// not alter the window's behaviour.
LRESULT LoggingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_WINDOWPOSCHANGED || msg == WM_ENABLE || msg == WM_MOVE || msg == WM_SIZE)
    Log().push_back({msg, wParam});
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const char16_t kClass[] = u"TestPlacementWindow";

class PlacementWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to precede SDL_Init, which picks the video driver; the last argument overrides a value
    // already in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    WNDCLASSW wc;
    wc.lpfnWndProc = &LoggingProc;
    wc.lpszClassName = kClass;
    ASSERT_NE(RegisterClassW(wc), 0);
    hwnd_ = CreateWindowExW(0, kClass, u"w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20, 200, 100, 0, 0, 0,
                            nullptr);
    ASSERT_NE(hwnd_, 0);
    // Creating a visible window may already log messages; tests must see only those they cause.
    Log().clear();
  }
  void TearDown() override {
    // The window goes before its class, since Windows refuses to unregister a class still in use.
    // Messages left over are then discarded undispatched, and SDL ends last.
    DestroyWindow(hwnd_);
    UnregisterClassW(kClass, 0);
    MSG m;
    while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) {
    }
    SDL_SetModState(KMOD_NONE);
    SDL_Quit();
  }
  HWND hwnd_ = 0;
};

using PlacementWindow = PlacementWindowFixture;

}  // namespace

TEST_F(PlacementWindow, SetWindowPosMovesSizesAndReports) {
  ASSERT_TRUE(SetWindowPos(hwnd_, 0, 30, 40, 300, 150, SWP_NOZORDER | SWP_NOACTIVATE));
  RECT r;
  GetWindowRect(hwnd_, &r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  // Right and bottom are position plus size: 30 + 300 = 330 and 40 + 150 = 190.
  EXPECT_EQ(r.right, 330);
  EXPECT_EQ(r.bottom, 190);
  ASSERT_FALSE(Log().empty());
  EXPECT_EQ(Log().back().msg, WM_WINDOWPOSCHANGED);
  // NOMOVE / NOSIZE keep what they say.
  SetWindowPos(hwnd_, 0, 0, 0, 50, 60, SWP_NOMOVE | SWP_NOZORDER);
  GetWindowRect(hwnd_, &r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.right - r.left, 50);
  SetWindowPos(hwnd_, 0, 5, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  GetWindowRect(hwnd_, &r);
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.bottom - r.top, 60);
  // Topmost sets the extended style and the SDL flag.
  SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_NE(static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)) & WS_EX_TOPMOST, 0u);
  SetWindowPos(hwnd_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)) & WS_EX_TOPMOST, 0u);
  // (The offscreen driver keeps its creation flags, so the SDL side of a
  // frame change is not visible here.)
  EXPECT_FALSE(SetWindowPos(0x7FFF0000, 0, 0, 0, 1, 1, 0));
}

// Needs no fixture: the flags come from the style bits alone. They are compared whole, so an extra
// flag fails as well as a missing one. WS_BORDER without the full WS_CAPTION still counts as
// borderless.
TEST(PlacementStyles, SDLFlagsOfStyles) {
  struct TCase {
    DWORD style, ex;
    uint32_t flags;
  } cases[] = {
      {WS_POPUP, 0, SDL_WINDOW_BORDERLESS},
      {WS_CAPTION | WS_THICKFRAME, 0, SDL_WINDOW_RESIZABLE},
      {WS_CAPTION, WS_EX_TOOLWINDOW, SDL_WINDOW_SKIP_TASKBAR},
      {WS_POPUP | WS_BORDER, WS_EX_TOPMOST, SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP},
      // Never activated: a popup that bypasses the window manager.
      {WS_POPUP | WS_BORDER, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW,
       SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_POPUP_MENU},
  };
  for (const TCase& c : cases) EXPECT_EQ(SDLFlagsOfStyle(c.style, c.ex), c.flags) << c.style;
}

TEST_F(PlacementWindow, EnableWindowTogglesAndNotifies) {
  EXPECT_TRUE(IsWindowEnabled(hwnd_));
  // EnableWindow returns whether the window was disabled before the call, not whether it
  // succeeded, hence false here and true for the next two calls.
  EXPECT_FALSE(EnableWindow(hwnd_, FALSE));  // was enabled
  EXPECT_FALSE(IsWindowEnabled(hwnd_));
  EXPECT_TRUE(EnableWindow(hwnd_, FALSE));   // already disabled: no message
  EXPECT_TRUE(EnableWindow(hwnd_, TRUE));
  EXPECT_TRUE(IsWindowEnabled(hwnd_));
  // wParam holds the new state, so the three calls above leave just 0 and then 1.
  std::vector<WPARAM> enables;
  for (auto& s : Log())
    if (s.msg == WM_ENABLE) enables.push_back(s.wParam);
  EXPECT_EQ(enables, (std::vector<WPARAM>{0, 1}));
  // A disabled window loses the capture.
  SetCapture(hwnd_);
  EnableWindow(hwnd_, FALSE);
  EXPECT_EQ(GetCapture(), 0);
}

TEST_F(PlacementWindow, CursorsBySystemIdAndFromPictures) {
  HCURSOR arrow = LoadSystemCursor(IDC_ARROW);
  ASSERT_NE(arrow, 0);
  // Loading the same id again gives the same handle, and an unknown id gives 0.
  EXPECT_EQ(LoadSystemCursor(IDC_ARROW), arrow);
  EXPECT_EQ(LoadSystemCursor(12345), 0);
  HCURSOR hand = LoadSystemCursor(IDC_HAND);
  EXPECT_NE(hand, arrow);
  SetCursor(arrow);
  // SetCursor returns the cursor it replaces, so each check here depends on the call before it.
  EXPECT_EQ(SetCursor(hand), arrow);
  EXPECT_EQ(GetCursor(), hand);
  EXPECT_EQ(SetCursor(0), hand);  // hides it
  EXPECT_EQ(GetCursor(), 0);
  EXPECT_EQ(SetCursor(arrow), 0);
  // Custom cursors: bounded size; shared cursors are never destroyed.
  std::vector<uint32_t> px(32 * 32, 0xFF00FF00u);
  // The hot spot (40, -3) lies outside the 32 x 32 picture, and creation must still succeed.
  HCURSOR custom = CreateColorCursor(px.data(), 32, 32, 40, -3);
  ASSERT_NE(custom, 0);
  EXPECT_EQ(CreateColorCursor(px.data(), 0, 32, 0, 0), 0);
  // The buffer holds 1024 pixels, enough for 257 x 1, so it is the width that gets refused.
  EXPECT_EQ(CreateColorCursor(px.data(), 257, 1, 0, 0), 0);
  EXPECT_EQ(CreateColorCursor(nullptr, 1, 1, 0, 0), 0);
  SetCursor(custom);
  // Destroyed while it is the current cursor; the second attempt fails because the handle is
  // already gone.
  EXPECT_TRUE(DestroyCursor(custom));
  EXPECT_FALSE(DestroyCursor(custom));
  EXPECT_FALSE(DestroyCursor(arrow));
  EXPECT_EQ(GetCursor(), arrow);  // the destroyed cursor no longer shows
}

}  // namespace in_winWindowsTest
