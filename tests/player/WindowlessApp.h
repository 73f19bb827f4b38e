// What the player's tests without a window share: the application object
// on SDL's off-screen driver, shown exceptions ignored, the null sound device
// on the process clock and a virtual process clock; and, for tests of a
// window on fake form services, SDL's video, a fake drawing device and a
// fitted 640 x 360 root control.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/winApplication.h"
#include "forms/FrameFakes.h"
#include "forms/ovDrawFrames.h"
#include "forms/ovFrameControls.h"
#include "foundation/ovClock.h"
#include "foundation/ovException.h"
#include "platform/dsound/dsound.h"

namespace player_test {

inline void IgnoreShown(StringView) {}

// StartApplication in SetUp, EndApplication last in TearDown (after the
// clock is reset and whatever runs on the application has gone).
class WindowlessAppTest : public ::testing::Test {
 protected:
  void StartApplication() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    previousShown_ = AppExceptionHook.exchange(&IgnoreShown);
    dsound::ResetDevice();
    dsound::SetOutputMode(dsound::TOutputMode::Null);
    dsound::SetNullClock([] { return ClockNowNs(); });
    clock = std::make_unique<TVirtualClock>();
    app = new TWinApplication();
    app->HandleNeeded();
  }
  void EndApplication() {
    if (!app) return;  // never started
    if (!app->Finalised()) app->Done();
    app->Release();
    app = nullptr;
    dsound::ResetDevice();
    dsound::SetOutputMode(dsound::TOutputMode::Auto);
    AppExceptionHook = previousShown_;
  }

  TAppExceptionFunc previousShown_ = nullptr;
  std::unique_ptr<TVirtualClock> clock;
  TWinApplication* app = nullptr;
};

// The root control a window's panel needs.
class TPlainRoot : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
};

// A window's test on form services of type TServices (a fake form services
// class) with a fitted root control: SetUp and TearDown of a fixture call
// these first and last.
template <class TServices>
class WindowlessFormTest : public WindowlessAppTest {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // The screen's size comes from SDL's display.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    StartApplication();
    dev = MakeRef<TFakeDevice>();
    root = new TPlainRoot(TDrawFrame::CreateRoot(dev.Get()));
    root->SetSize(640, 360);
    services->SetRootControl(root);
  }
  void TearDown() override {
    clock.reset();
    if (root) {
      root->Release();
      root = nullptr;
    }
    if (app) app->ProcessMessages();
    LockFrames();
    UnlockFrames();
    EndApplication();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  TRef<TFakeDevice> dev;
  TRef<TServices> services = MakeRef<TServices>();
  TFrameControl* root = nullptr;
};

}  // namespace player_test
