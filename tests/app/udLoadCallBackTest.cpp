/*
 * Tests how the load callback behaves in its modes, then the screen saver declaration, the desktop
 * change hooks and the form background colour. The mode tests swap the functions in
 * LoadCallbackSystem for a clock moved by hand and two recorders, so no real time passes and each
 * sleep or priority request can be compared as a list. The remaining tests use the process-wide
 * objects directly.
 */
#include "app/udLoadCallBack.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/winDesktops.h"
#include "app/winFormColor.h"
#include "app/winScreenSaverUtils.h"
#include "foundation/ovException.h"

namespace in_udLoadCallBackTest {

namespace {

uint32_t FakeNow = 0;
std::vector<uint32_t> Sleeps;
std::vector<bool> PriorityRequests;

class LoadCallBackModes : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeNow = 1000;
    Sleeps.clear();
    PriorityRequests.clear();
    LoadCallbackSystem.Tick = [] { return FakeNow; };
    LoadCallbackSystem.Sleep = [](uint32_t ms) { Sleeps.push_back(ms); };
    LoadCallbackSystem.SetHighPriority = [](bool high) { PriorityRequests.push_back(high); };
  }
  void TearDown() override {
    // The mode goes back to 0 while the recorders are still in place; leaving mode 2 asks for a
    // priority change, which would otherwise reach the real system function.
    SetLoadPriority(0);
    LoadCallbackSystem = TLoadCallbackSystem();
  }
};

TEST_F(LoadCallBackModes, YieldingModesSleepWhenMoreThanFiveMillisecondsPassed) {
  struct Case {
    int32_t mode;
    uint32_t sleep;
  } cases[] = {{1, 0}, {2, 1}};
  for (const Case& c : cases) {
    SetLoadPriority(0);
    Sleeps.clear();
    SetLoadPriority(c.mode);
    // A loader asking every millisecond for 30 ms yields every 6 ms.
    for (int i = 1; i <= 30; ++i) {
      ++FakeNow;
      EXPECT_TRUE(CallLoadCallback(nullptr));
    }
    // The interval must exceed 5 ms, so sleeps fall at 6, 12, 18, 24 and 30 ms: five in all, each
    // with the mode's own argument.
    EXPECT_EQ(Sleeps, std::vector<uint32_t>(5, c.sleep)) << c.mode;
  }
}

TEST_F(LoadCallBackModes, ModeZeroGoesOnAndModeThreeCancelsTheFirstCall) {
  EXPECT_EQ(GetLoadPriority(), 0);
  // 100 ms is well past the yield interval, yet mode 0 does not sleep.
  FakeNow += 100;
  EXPECT_TRUE(CallLoadCallback(nullptr));
  EXPECT_TRUE(Sleeps.empty());
  SetLoadPriority(3);
  EXPECT_FALSE(CallLoadCallback(nullptr));
  EXPECT_THROW(SetLoadPriority(4), EAssertionFailed);
  EXPECT_THROW(SetLoadPriority(-1), EAssertionFailed);
  // The rejected values 4 and -1 must leave the earlier mode in force.
  EXPECT_EQ(GetLoadPriority(), 3);
}

TEST_F(LoadCallBackModes, OnlyEnteringAndLeavingModeTwoTouchesThePriority) {
  SetLoadPriority(1);
  SetLoadPriority(0);
  EXPECT_TRUE(PriorityRequests.empty());
  SetLoadPriority(2);
  // Entering mode 2 again makes no second request; the single false comes from leaving it for mode
  // 1.
  SetLoadPriority(2);
  SetLoadPriority(1);
  EXPECT_EQ(PriorityRequests, (std::vector<bool>{true, false}));
}

TEST_F(LoadCallBackModes, TheYieldIntervalSurvivesTheClocksWrap) {
  FakeNow = 0xFFFFFFFEu;
  SetLoadPriority(1);
  // Five steps from 0xFFFFFFFE pass zero and end at 3, so the unsigned difference is 5 and no
  // yield is due; at 4 it is 6 and one is.
  FakeNow = 3;  // 5 ms later
  CallLoadCallback(nullptr);
  EXPECT_TRUE(Sleeps.empty());
  FakeNow = 4;
  CallLoadCallback(nullptr);
  EXPECT_EQ(Sleeps.size(), 1u);
}

TEST(ScreenSaverFlag, TheDeclarationIsRecordedOnceAndWithdrawnOnce) {
  auto* utils = GetScreenSaverUtils();
  ASSERT_NE(dynamic_cast<TWinScreenSaverUtils*>(utils), nullptr);
  // The result tells whether there was a declaration to withdraw, so it is false here and again
  // after the first withdrawal.
  EXPECT_FALSE(utils->ClearRunning());  // nothing declared
  EXPECT_TRUE(utils->SetRunning());
  EXPECT_TRUE(utils->SetRunning());
  EXPECT_TRUE(ScreenSaverDeclared());
  EXPECT_TRUE(utils->IsRunning());
  EXPECT_TRUE(utils->ClearRunning());
  EXPECT_FALSE(utils->ClearRunning());
  EXPECT_FALSE(ScreenSaverDeclared());
  utils->SetRunning();
  ResetScreenSaverRunning();
  EXPECT_FALSE(ScreenSaverDeclared());
}

TEST(DesktopChange, HooksHearTheChangeNewestFirstAndLeaveTheChainWhenReleased) {
  std::vector<int> order;
  auto a = MakeRef<TDesktopChangeHook>();
  auto b = MakeRef<TDesktopChangeHook>();
  auto c = MakeRef<TDesktopChangeHook>();
  a->OnChange = [&](TRefObject* s) {
    EXPECT_EQ(s, a.Get());
    order.push_back(1);
  };
  b->OnChange = [&](TRefObject*) { order.push_back(2); };
  c->OnChange = [&](TRefObject*) { order.push_back(3); };
  EXPECT_FALSE(TDesktopChangeHook::SystemHookInstalled());  // no desktop switch on Linux
  TDesktopChangeHook::NotifyChange();
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  // Dropping the only reference takes the middle hook out of the chain; its neighbours must stay
  // linked.
  b.Reset();
  order.clear();
  TDesktopChangeHook::NotifyChange();
  EXPECT_EQ(order, (std::vector<int>{3, 1}));
}

TEST(FormBackColor, WhiteUntilSet) {
  // Values other than white show that the colour is filled in even when the result is false.
  TFColor color{1, 2, 3};
  EXPECT_FALSE(GetFormBackColor(color));
  EXPECT_EQ(color.B, 255);
  EXPECT_EQ(color.G, 255);
  EXPECT_EQ(color.R, 255);
  SetFormBackColor(RGBRec(10, 20, 30));
  EXPECT_TRUE(GetFormBackColor(color));
  EXPECT_EQ(color.R, 10);
  EXPECT_EQ(color.G, 20);
  EXPECT_EQ(color.B, 30);
}

}  // namespace

}  // namespace in_udLoadCallBackTest
