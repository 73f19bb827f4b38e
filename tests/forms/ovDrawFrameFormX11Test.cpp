// Draw-frame forms on a real X server (Xvfb with a window manager), driven
// by xdotool: the pointer leaving the window, a capture taken by another
// window while the button is down, and keys a control handles. The test
// starts its own server and skips when the programs are missing or the
// server does not come up. Waits are bounded.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "FrameFakes.h"
#include "app/ovTimer2.h"
#include "app/winApplication.h"
#include "common/X11Session.h"
#include "forms/ovDrawFrameForm.h"
#include "forms/winDrawForm.h"
#include "platform/win32/winMessages.h"

namespace in_ovDrawFrameFormX11Test {

namespace {

class TX11FrameForm : public TDrawFrameForm {
 public:
  TX11FrameForm() : TDrawFrameForm(false) {}
};

class DrawFrameFormX11WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = x_.Start();
    if (!why.empty()) GTEST_SKIP() << why;
    saved_ = SurfaceFactory();
    SurfaceFactory() = nullptr;
    InstallWinSurfaceFactory();
  }
  void TearDown() override {
    if (handler_) handler_->Release();
    handler_ = nullptr;
    form_.Reset();
    other_.Reset();
    LockFrames();
    UnlockFrames();
    x_.Stop([&] {
      SurfaceFactory() = saved_;
      FreeMultiTimer();
    });
  }
  template <typename Cond>
  bool PumpUntil(Cond cond, int ms = 3000) {
    return x_.PumpUntil(cond, ms);
  }
  bool XDoTool(const std::vector<std::string>& args) { return x_.XDoTool(args); }
  // A shown, focused form at (100, 100) of 400 x 300 with one control over
  // its whole client.
  bool ShowFocused() {
    form_ = TRef<TX11FrameForm>::Adopt(new TX11FrameForm());
    form_->SetCaption(u"DrawFrameFormX11");
    form_->SetBoundsRect({100, 100, 500, 400});
    TDrawFrame* f = form_->RootFrame()->InsertChild(0);
    handler_ = new TProbeHandler(&log_, "a", {0, 0, 400, 300});
    handler_->SetFrame(f);
    form_->SetVisible(true);
    const win32::HWND h = form_->Controller()->Handle();
    const bool focused = x_.WaitForKeyboard(h, [&] { form_->Activate(); });
    PumpUntil([] { return false; }, 200);
    log_.clear();
    return focused && TX11Session::HasKeyboard(h);
  }
  bool Seen(const std::string& what) const { return std::find(log_.begin(), log_.end(), what) != log_.end(); }
  bool SeenPrefix(const std::string& prefix) const {
    return std::any_of(log_.begin(), log_.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
  }

  TX11Session x_;
  TSurfaceFactory saved_;
  TRef<TX11FrameForm> form_;
  TRef<TX11FrameForm> other_;
  TProbeHandler* handler_ = nullptr;
  std::vector<std::string> log_;
};

using DrawFrameFormX11Window = DrawFrameFormX11WindowFixture;

}  // namespace

TEST_F(DrawFrameFormX11Window, LeavingTheWindowEndsTheHoverThroughThePoll) {
  ASSERT_TRUE(ShowFocused()) << "the window got no focus";
  const win32::POINT o = form_->ClientToScreen({0, 0});
  ASSERT_TRUE(XDoTool({"mousemove", "--sync", std::to_string(o.x + 40), std::to_string(o.y + 30)}));
  ASSERT_TRUE(PumpUntil([&] { return Seen("a:mouse0/0@40,30"); })) << ::testing::PrintToString(log_);
  EXPECT_TRUE(form_->MouseTimer().Enabled());
  // Far from the window: X reports nothing to it; the 50 ms poll notices.
  ASSERT_TRUE(XDoTool({"mousemove", "--sync", "900", "700"}));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] { return Seen("a:leave"); }, 3000)) << ::testing::PrintToString(log_);
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The poll runs every 50 ms; the bound leaves room for a loaded machine.
  EXPECT_LT(waited, 1000);
  // The poll stops itself once the pointer is away (a motion report still
  // queued on a loaded machine may restart it once).
  EXPECT_TRUE(PumpUntil([&] { return !form_->MouseTimer().Enabled(); }, 1000));
}

TEST_F(DrawFrameFormX11Window, ACaptureTakenByAnotherWindowEndsWithARelease) {
  ASSERT_TRUE(ShowFocused()) << "the window got no focus";
  const win32::POINT o = form_->ClientToScreen({0, 0});
  ASSERT_TRUE(XDoTool({"mousemove", "--sync", std::to_string(o.x + 50), std::to_string(o.y + 40), "mousedown", "1"}));
  ASSERT_TRUE(PumpUntil([&] { return Seen("a:mouse1/1@50,40"); })) << ::testing::PrintToString(log_);
  EXPECT_EQ(form_->CaptureActive, 1);
  // Another window takes the capture while the button is still down.
  other_ = TRef<TX11FrameForm>::Adopt(new TX11FrameForm());
  other_->SetBoundsRect({600, 100, 700, 200});
  other_->SetVisible(true);
  PumpUntil([] { return false; }, 100);
  win32::SetCapture(other_->Controller()->Handle());
  ASSERT_TRUE(PumpUntil([&] { return SeenPrefix("a:mouse2/1@"); }, 3000));
  EXPECT_EQ(form_->CaptureActive, 0);
  win32::ReleaseCapture();
  XDoTool({"mouseup", "1"});
}

TEST_F(DrawFrameFormX11Window, AHandledKeyGivesNoCharacter) {
  ASSERT_TRUE(ShowFocused()) << "the window got no focus";
  std::vector<std::pair<uint8_t, uint16_t>> keys;
  bool handle = true;
  form_->OnKey = [&](TKeyboardData* k) {
    keys.push_back({k->Kind, k->KeyCode});
    if (handle && k->Kind == kkDown && k->KeyCode == 'A') k->Handled = 1;
  };
  ASSERT_TRUE(XDoTool({"key", "a"}));
  ASSERT_TRUE(PumpUntil([&] { return std::count(keys.begin(), keys.end(), std::make_pair(uint8_t(kkUp), uint16_t('A'))) > 0; }));
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), std::make_pair(uint8_t(kkChar), uint16_t('a'))), 0);
  keys.clear();
  handle = false;
  ASSERT_TRUE(XDoTool({"key", "a"}));
  ASSERT_TRUE(PumpUntil([&] { return std::count(keys.begin(), keys.end(), std::make_pair(uint8_t(kkUp), uint16_t('A'))) > 0; }));
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), std::make_pair(uint8_t(kkChar), uint16_t('a'))), 1);
}

// A modal form over a draw-frame owner, with real input: the dialog is
// transient for the owner; while it runs, the owner repaints the change it
// held back but ignores a real click and key; afterwards it takes them.
TEST_F(DrawFrameFormX11Window, AModalFormOverItsOwner) {
  if (access("/usr/bin/xprop", X_OK) != 0) GTEST_SKIP() << "xprop is not installed";
  ASSERT_TRUE(ShowFocused()) << "the window got no focus";
  std::vector<uint16_t> keys;
  form_->OnKey = [&](TKeyboardData* k) {
    if (k->Kind == kkDown) keys.push_back(k->KeyCode);
  };
  const win32::POINT o = form_->ClientToScreen({0, 0});
  const std::vector<std::string> click{"mousemove", "--sync", std::to_string(o.x + 50), std::to_string(o.y + 40),
                                       "click", "1"};
  other_ = TRef<TX11FrameForm>::Adopt(new TX11FrameForm());
  other_->SetCaption(u"DrawFrameFormX11Modal");
  other_->SetBoundsRect({600, 100, 800, 250});
  std::string transient;
  bool ran = false;
  int32_t lockDuring = -1;
  std::vector<std::string> logDuring;
  // The steps run inside the dialog's modal loop.
  TTimerRec step;
  step.Interval = 50;
  step.OnTimer = [&](TRefObject*) {
    // Once: ticks queued meanwhile arrive in the nested pumps below.
    if (ran) return;
    ran = true;
    lockDuring = form_->UpdateLock;
    const win32::HWND d = other_->Controller()->Handle();
    PumpUntil([&] { return TX11Session::XId(d) != 0; }, 2000);
    transient = x_.XProp(TX11Session::XId(d), {"WM_TRANSIENT_FOR"});
    XDoTool(click);
    XDoTool({"key", "a"});
    PumpUntil([] { return false; }, 300);
    logDuring = log_;
    other_->SetVisible(false);
  };
  // A change held back by the owner's bracket, as inside a click handler.
  form_->BeginUpdate(1);
  handler_->Invalidate();
  log_.clear();
  step.SetEnabled(true);
  other_->ShowModal(form_.Get());
  step.Clear();
  ASSERT_TRUE(ran);
  EXPECT_EQ(lockDuring, 0);
  EXPECT_EQ(form_->UpdateLock, 1);
  form_->EndUpdate();
  char ownerId[32];
  std::snprintf(ownerId, sizeof ownerId, "window id # 0x%lx", TX11Session::XId(form_->Controller()->Handle()));
  EXPECT_NE(transient.find(ownerId), std::string::npos) << transient;
  EXPECT_NE(std::find(logDuring.begin(), logDuring.end(), "a:paint"), logDuring.end())
      << ::testing::PrintToString(logDuring);
  EXPECT_FALSE(std::any_of(logDuring.begin(), logDuring.end(),
                           [](const std::string& s) { return s.rfind("a:mouse1/", 0) == 0; }))
      << ::testing::PrintToString(logDuring);
  EXPECT_TRUE(keys.empty());
  // The owner takes input again, the click made as the focus comes back to
  // it included (SDL's X11 back end dropped a click handled within 10 ms of
  // the focus arriving: 6 failures in 16 runs of the release build). Made
  // elsewhere: a synced move to where the pointer already is would wait for
  // motion that never comes; and farther than SDL's double-click radius of
  // 32 pixels from the click above, which may be less than the double-click
  // time ago: that would make this click the second of a series.
  log_.clear();
  ASSERT_TRUE(XDoTool({"mousemove", "--sync", std::to_string(o.x + 150), std::to_string(o.y + 120), "click", "1"}));
  EXPECT_TRUE(PumpUntil([&] { return Seen("a:mouse1/1@150,120"); })) << ::testing::PrintToString(log_);
}

}  // namespace in_ovDrawFrameFormX11Test
