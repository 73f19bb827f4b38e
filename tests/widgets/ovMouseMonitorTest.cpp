// The mouse monitor on an injected clock and pointer: idling with its 4-pixel
// slack and 32-bit tick, entering and leaving with the poll timer, the
// hidden form, ignored mouse input, activation and capture reports, and
// monitors released from their own handlers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/ovForms.h"
#include "app/ovTimer2.h"
#include "forms/FormFakes.h"
#include "foundation/ovException.h"
#include "widgets/ovFormUtils.h"

namespace in_ovMouseMonitorTest {

namespace {

using form_test::Ctl;

// Ticks come only when the test calls the poll event.
class TStillTimer : public TCustomTimer {
 public:
  TStillTimer() : TCustomTimer(1000) {}
  void Update() override {}
};

// The fake form's client area lies at screen (100, 200) .. (164, 248).
class MouseMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeMultiTimer();
    previous_ = std::exchange(TimerFactory, []() -> TRef<TCustomTimer> { return MakeRef<TStillTimer>(); });
    form = MakeRef<TOvForm>(&form_test::kFakeController);
    form->SetVisible(true);
  }
  void TearDown() override {
    form.Reset();
    FreeMultiTimer();
    TimerFactory = previous_;
  }
  TMouseMonitor* NewMonitor(bool releaseWithForm) {
    return new TMouseMonitor(
        form.Get(), releaseWithForm, [this] { return now; }, [this] { return cursor; });
  }
  // The form's mouse event after the pointer moved to (x, y) on the screen.
  void MoveTo(int32_t x, int32_t y) {
    cursor = {x, y};
    if (form) form->MouseEvent(0, x - 100, y - 200, 0, maMove);
  }
  void Poll(TMouseMonitor* m) {
    ASSERT_TRUE(m->Polling());
    TMultiTimerEvent* e = m->PollEvent();
    e->Method(e);
  }

  TTimerFactoryFunc previous_ = nullptr;
  TRef<TOvForm> form;
  int64_t now = 1000;
  win32::POINT cursor{0, 0};
};

TEST_F(MouseMonitor, IdleAfterTheDelayWithoutMovesBeyondFourPixels) {
  TRef<TMouseMonitor> m = TRef<TMouseMonitor>::Adopt(NewMonitor(false));
  int idleChanges = 0;
  m->OnIdleChanged = [&](TMouseMonitor*) { ++idleChanges; };
  MoveTo(120, 220);
  m->SetHideDelay(3000);  // restarts the idle clock at (120, 220)
  struct Step {
    int64_t advance;
    int32_t dx, dy;  // from the position of the last activity
    bool idle;
  } steps[] = {
      {2999, 0, 0, false},  // 3 s not yet passed
      {1, 4, 4, false},     // exactly 3000: not more than the delay
      {1, 4, -4, true},     // 3001 and only 4 pixels: idle
      {500, 4, 4, true},    // the idle check re-based the position; 4 px still nothing
      {10, 5, 0, false},    // 5 pixels wakes it
      // After a long pause the check runs first and re-bases the position
      // to the moved pointer, so this move leaves it idle.
      {3001, 0, -5, true},
  };
  win32::POINT base{120, 220};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "+" << s.advance << " d" << s.dx << "," << s.dy);
    now += s.advance;
    MoveTo(base.x + s.dx, base.y + s.dy);
    EXPECT_EQ(m->Idle(), s.idle);
    if (s.dx > 4 || s.dx < -4 || s.dy > 4 || s.dy < -4 || m->Idle()) base = cursor;
  }
  EXPECT_EQ(idleChanges, 3);
}

TEST_F(MouseMonitor, IdleClockSurvivesTheTickWrap) {
  struct Case {
    int64_t start;
  } cases[] = {{0xFFFFF000LL}, {0x1FFFFFF00LL}, {(1LL << 40) - 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    now = c.start;
    TRef<TMouseMonitor> m = TRef<TMouseMonitor>::Adopt(NewMonitor(false));
    m->SetHideDelay(3000);
    now += 2000;
    m->Check();
    EXPECT_FALSE(m->Idle());
    now += 1001;
    m->Check();
    EXPECT_TRUE(m->Idle());
  }
}

TEST_F(MouseMonitor, ZeroDelayNeverIdlesAndKeepsAnEarlierIdleState) {
  TRef<TMouseMonitor> m = TRef<TMouseMonitor>::Adopt(NewMonitor(false));
  m->SetHideDelay(100);
  now += 101;
  m->Check();
  ASSERT_TRUE(m->Idle());
  m->SetHideDelay(0);
  EXPECT_TRUE(m->Idle());
  MoveTo(150, 240);  // moves no longer wake it
  now += 1000000;
  MoveTo(10, 10);
  EXPECT_TRUE(m->Idle());
  m->Touch(false);
  EXPECT_FALSE(m->Idle());
  now += 1000000;
  m->Check();
  EXPECT_FALSE(m->Idle());
  m->SetHideDelay(-5);  // counts as 0
  EXPECT_EQ(m->HideDelay(), 0);
}

TEST_F(MouseMonitor, EnterLeavePollingAndTheHiddenForm) {
  TRef<TMouseMonitor> m = TRef<TMouseMonitor>::Adopt(NewMonitor(false));
  std::vector<char> log;
  m->SetOnEnter([&](TMouseMonitor*) { log.push_back('E'); });
  cursor = {110, 210};
  m->SetOnLeave([&](TMouseMonitor*) { log.push_back('L'); });
  // Inside when the leave handler came: inside at once, polling, no enter.
  EXPECT_TRUE(m->Inside());
  EXPECT_TRUE(m->Polling());
  EXPECT_TRUE(log.empty());

  struct Step {
    win32::POINT at;
    char how;  // p poll, h hide, s show
    bool inside;
  } steps[] = {
      {{163, 247}, 'p', true},   // last pixel of the client area
      {{164, 247}, 'p', false},  // right edge is outside
      {{120, 220}, 's', true},
      {{120, 220}, 'h', false},  // hidden: outside whatever the pointer
      {{120, 220}, 's', true},
      {{100, 200}, 'm', true},
      {{99, 200}, 'm', false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.at.x << "," << s.at.y << " " << s.how);
    cursor = s.at;
    if (s.how == 'p') Poll(m.Get());
    if (s.how == 'h') form->SetVisible(false);
    if (s.how == 's') {
      form->SetVisible(false);
      form->SetVisible(true);
    }
    if (s.how == 'm') MoveTo(s.at.x, s.at.y);
    EXPECT_EQ(m->Inside(), s.inside);
    EXPECT_EQ(m->Polling(), s.inside);
  }
  EXPECT_EQ(std::string(log.begin(), log.end()), "LELEL");
  // Without either handler nothing is inside and nothing polls.
  TRef<TMouseMonitor> bare = TRef<TMouseMonitor>::Adopt(NewMonitor(false));
  cursor = {120, 220};
  bare->Check();
  EXPECT_FALSE(bare->Inside());
  EXPECT_FALSE(bare->Polling());
  EXPECT_TRUE(bare->MouseInside());
}

TEST_F(MouseMonitor, NoMouseIgnoresMouseEventsOnly) {
  TRef<TMouseMonitor> m = TRef<TMouseMonitor>::Adopt(NewMonitor(false));
  int checks = 0;
  m->OnCheck = [&](TMouseMonitor*) { ++checks; };
  m->SetHideDelay(100);
  now += 101;
  m->Check();
  ASSERT_TRUE(m->Idle());
  checks = 0;
  m->NoMouse = true;
  MoveTo(150, 230);
  MoveTo(10, 10);
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(m->Idle());
  form->SetVisible(false);  // other events still run the check
  EXPECT_EQ(checks, 1);
  m->NoMouse = false;
  MoveTo(150, 230);
  EXPECT_EQ(checks, 2);
  EXPECT_FALSE(m->Idle());
}

TEST_F(MouseMonitor, ActivationCaptureAndBadArguments) {
  TRef<TMouseMonitor> m = TRef<TMouseMonitor>::Adopt(NewMonitor(false));
  std::vector<int> seen;
  m->OnActivate = [&](TMouseMonitor*, bool active) { seen.push_back(active ? 1 : 0); };
  m->OnCapture = [&](TMouseMonitor*) { seen.push_back(4); };
  m->HandleEvent(form.Get(), fuActivated + 1, nullptr);
  m->HandleEvent(form.Get(), fuDeactivated + 1, nullptr);
  Ctl(form.Get()).Captured = true;
  m->HandleEvent(form.Get(), fuCaptureChanged + 1, nullptr);  // the form holds it: quiet
  Ctl(form.Get()).Captured = false;
  m->HandleEvent(form.Get(), fuCaptureChanged + 1, nullptr);
  EXPECT_EQ(seen, (std::vector<int>{1, 0, 4}));
  EXPECT_THROW(m->HandleEvent(form.Get(), 3, nullptr), EAssertionFailed);
  EXPECT_THROW(m->HandleEvent(form.Get(), -1, nullptr), EAssertionFailed);
  EXPECT_THROW(TMouseMonitor(nullptr, false), EAssertionFailed);
}

TEST_F(MouseMonitor, ReleasedWithItsFormWhileInside) {
  TMouseMonitor* m = NewMonitor(true);  // the form's destruction takes this reference
  int leaves = 0;
  cursor = {120, 220};
  m->SetOnLeave([&](TMouseMonitor* sender) {
    ++leaves;
    EXPECT_EQ(sender->Form(), nullptr);
  });
  ASSERT_TRUE(m->Polling());
  const int64_t before = LiveObjectCount();
  form.Reset();
  EXPECT_EQ(leaves, 1);
  EXPECT_LT(LiveObjectCount(), before);  // the monitor went with the form
}

TEST_F(MouseMonitor, HandlersMayReleaseTheMonitor) {
  struct Case {
    const char* where;
  } cases[] = {{"leave on a poll"}, {"idle on a move"}, {"leave on hiding"}, {"check on dispose"}};
  {
    // The shared timer multiplexer is made once and stays: make it first.
    cursor = {120, 220};
    TRef<TMouseMonitor> warm = TRef<TMouseMonitor>::Adopt(NewMonitor(false));
    warm->SetOnLeave([](TMouseMonitor*) {});
    ASSERT_TRUE(warm->Polling());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    form->SetVisible(true);
    cursor = {120, 220};
    const int64_t before = LiveObjectCount();
    TMouseMonitor* m = NewMonitor(false);
    const std::string where = c.where;
    if (where == "leave on a poll" || where == "leave on hiding")
      m->SetOnLeave([](TMouseMonitor* s) { s->Release(); });
    if (where == "idle on a move") {
      m->SetHideDelay(10);
      m->OnIdleChanged = [](TMouseMonitor* s) { s->Release(); };
    }
    if (where == "leave on a poll") {
      cursor = {0, 0};
      Poll(m);
    } else if (where == "idle on a move") {
      now += 11;
      MoveTo(121, 221);
    } else if (where == "leave on hiding") {
      form->SetVisible(false);
    } else {
      int checks = 0;
      m->OnCheck = [&](TMouseMonitor*) { ++checks; };
      m->Release();
      EXPECT_EQ(checks, 1);  // the detach's last check
    }
    EXPECT_EQ(LiveObjectCount(), before);
    // The form no longer calls it.
    form->SetVisible(true);
    MoveTo(130, 230);
  }
}

}  // namespace

}  // namespace in_ovMouseMonitorTest
