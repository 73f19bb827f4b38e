// The mouse monitor on an injected clock and pointer: idling with its 4-pixel
// slack and 32-bit tick, the idle timer due when the delay runs out, entering
// and leaving on the form's events with nothing polling, the hidden form,
// ignored mouse input, activation and capture reports, and monitors released
// from their own handlers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/ovForms.h"
#include "app/ovTimer2.h"
#include "common/StillTimer.h"
#include "forms/FormFakes.h"
#include "foundation/ovException.h"
#include "widgets/ovFormUtils.h"

namespace in_ovMouseMonitorTest {

namespace {

using form_test::Ctl;

using testing_timer::TStillTimer;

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
  // The form's leave event after the pointer went to (x, y) on the screen.
  void LeaveTo(int32_t x, int32_t y) {
    cursor = {x, y};
    form->MouseLeave();
  }
  void FireIdleTimer(TMouseMonitor* m) {
    ASSERT_TRUE(m->IdleTimerRunning());
    TMultiTimerEvent* e = m->IdleTimerEvent();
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

// While the pointer is inside, the idle timer is due when the delay runs
// out (it counts as passed once exceeded); activity starts it again, idling
// or leaving stops it, and outside nothing runs at all.
TEST_F(MouseMonitor, TheIdleTimerIsDueWhenTheDelayRunsOut) {
  TRef<TMouseMonitor> m = TRef<TMouseMonitor>::Adopt(NewMonitor(false));
  int idleChanges = 0;
  m->OnIdleChanged = [&](TMouseMonitor*) { ++idleChanges; };
  MoveTo(120, 220);
  m->SetOnLeave([](TMouseMonitor*) {});
  EXPECT_FALSE(m->IdleTimerRunning()) << "no delay, no timer";
  m->SetHideDelay(3000);
  ASSERT_TRUE(m->IdleTimerRunning());
  EXPECT_EQ(m->IdleTimerInterval(), 3001);
  struct Step {
    int64_t advance;
    char how;  // m move 10 px, s small move (2 px), t timer fires
    bool idle;
    int32_t interval;  // 0: not running
  } steps[] = {
      {1000, 's', false, 2001},  // a small move is no activity
      {1000, 'm', false, 3001},  // a move starts the delay again
      {2000, 't', false, 1001},  // an early tick waits for the rest
      {1001, 't', true, 0},      // due: idle, and the timer stops
      {10, 'm', false, 3001},    // activity: running again
      {3001, 't', true, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "+" << s.advance << " " << s.how);
    now += s.advance;
    if (s.how == 'm') MoveTo(cursor.x + 10, 220);
    if (s.how == 's') MoveTo(cursor.x + 2, 220);
    if (s.how == 't') FireIdleTimer(m.Get());
    EXPECT_EQ(m->Idle(), s.idle);
    EXPECT_EQ(m->IdleTimerRunning(), s.interval != 0);
    if (s.interval) {
      EXPECT_EQ(m->IdleTimerInterval(), s.interval);
    }
  }
  EXPECT_EQ(idleChanges, 3);
  // Leaving stops it; outside, activity starts nothing.
  MoveTo(130, 220);
  ASSERT_TRUE(m->IdleTimerRunning());
  LeaveTo(10, 10);
  EXPECT_FALSE(m->Inside());
  EXPECT_FALSE(m->IdleTimerRunning());
  m->Touch(false);
  EXPECT_FALSE(m->IdleTimerRunning());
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

TEST_F(MouseMonitor, EnterAndLeaveOnTheFormsEventsAndTheHiddenForm) {
  TRef<TMouseMonitor> m = TRef<TMouseMonitor>::Adopt(NewMonitor(false));
  std::vector<char> log;
  m->SetOnEnter([&](TMouseMonitor*) { log.push_back('E'); });
  cursor = {110, 210};
  m->SetOnLeave([&](TMouseMonitor*) { log.push_back('L'); });
  // Inside when the leave handler came: inside at once, no enter; without a
  // hide delay no timer runs.
  EXPECT_TRUE(m->Inside());
  EXPECT_FALSE(m->IdleTimerRunning());
  EXPECT_TRUE(log.empty());

  struct Step {
    win32::POINT at;
    char how;  // l leave event, h hide, s show, m move
    bool inside;
  } steps[] = {
      {{163, 247}, 'l', true},   // last pixel of the client area
      {{164, 247}, 'l', false},  // right edge is outside
      {{120, 220}, 's', true},
      {{120, 220}, 'h', false},  // hidden: outside whatever the pointer
      {{120, 220}, 's', true},
      {{100, 200}, 'm', true},
      {{99, 200}, 'm', false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.at.x << "," << s.at.y << " " << s.how);
    cursor = s.at;
    if (s.how == 'l') LeaveTo(s.at.x, s.at.y);
    if (s.how == 'h') form->SetVisible(false);
    if (s.how == 's') {
      form->SetVisible(false);
      form->SetVisible(true);
    }
    if (s.how == 'm') MoveTo(s.at.x, s.at.y);
    EXPECT_EQ(m->Inside(), s.inside);
    EXPECT_FALSE(m->IdleTimerRunning());
  }
  EXPECT_EQ(std::string(log.begin(), log.end()), "LELEL");
  // Without either handler nothing is inside and nothing polls.
  TRef<TMouseMonitor> bare = TRef<TMouseMonitor>::Adopt(NewMonitor(false));
  cursor = {120, 220};
  bare->Check();
  EXPECT_FALSE(bare->Inside());
  EXPECT_FALSE(bare->IdleTimerRunning());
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
  ASSERT_TRUE(m->Inside());
  const int64_t before = LiveObjectCount();
  form.Reset();
  EXPECT_EQ(leaves, 1);
  EXPECT_LT(LiveObjectCount(), before);  // the monitor went with the form
}

TEST_F(MouseMonitor, HandlersMayReleaseTheMonitor) {
  struct Case {
    const char* where;
  } cases[] = {{"leave on a leave event"}, {"idle on the timer"}, {"idle on a move"}, {"leave on hiding"},
               {"check on dispose"}};
  {
    // The shared timer multiplexer is made once and stays: make it first.
    cursor = {120, 220};
    TRef<TMouseMonitor> warm = TRef<TMouseMonitor>::Adopt(NewMonitor(false));
    warm->SetOnLeave([](TMouseMonitor*) {});
    warm->SetHideDelay(1000);
    ASSERT_TRUE(warm->IdleTimerRunning());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    form->SetVisible(true);
    cursor = {120, 220};
    const int64_t before = LiveObjectCount();
    TMouseMonitor* m = NewMonitor(false);
    const std::string where = c.where;
    if (where == "leave on a leave event" || where == "leave on hiding")
      m->SetOnLeave([](TMouseMonitor* s) { s->Release(); });
    if (where == "idle on a move" || where == "idle on the timer") {
      if (where == "idle on the timer") m->SetOnLeave([](TMouseMonitor*) {});
      m->SetHideDelay(10);
      m->OnIdleChanged = [](TMouseMonitor* s) { s->Release(); };
    }
    if (where == "leave on a leave event") {
      LeaveTo(0, 0);
    } else if (where == "idle on the timer") {
      now += 11;
      FireIdleTimer(m);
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
