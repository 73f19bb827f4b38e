// Draw-form services on a real X server (Xvfb with openbox): each kind's
// window as the window manager sees it (xprop), a popup that closes when its
// owner is clicked, the minimum size while the user drags either edge, and
// maximise then restore. Skips when the programs are missing or the server
// does not come up.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/ovTimer2.h"
#include "app/winApplication.h"
#include "common/X11Session.h"
#include "forms/ovDrawFormServices.h"
#include "platform/win32/winMessages.h"
#include "platform/win32/winWindows.h"

namespace in_ovDrawFormServicesX11Test {

namespace {

class DrawServicesX11Window : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = x_.Start({"/usr/bin/xdotool", "/usr/bin/xprop"});
    if (!why.empty()) GTEST_SKIP() << why;
    savedMode_ = FormDrawMode;
    FormDrawMode = 0;
  }
  void TearDown() override {
    made_.clear();
    const bool wasUp = x_.Up();
    x_.Stop([&] {
      LockFrames();
      UnlockFrames();
      ResetSharedControlStyles();
      FreeMultiTimer();
    });
    if (wasUp) FormDrawMode = savedMode_;
  }
  template <typename Cond>
  bool PumpUntil(Cond cond, int ms = 5000) {
    return x_.PumpUntil(cond, ms, 5);
  }
  void Pump(int ms) { x_.Pump(ms, 5); }
  TDrawFormServices* Make(uint8_t kind) {
    made_.push_back(TRef<TDrawFormServices>::Adopt(new TDrawFormServices(kind)));
    made_.back()->FreeOnClose = 0;
    return made_.back().Get();
  }
  static unsigned long XId(TDrawFormServices* s) { return TX11Session::XId(s->Form->Controller()->Handle()); }
  // xprop's answer for the window (the named properties only).
  std::string XProp(TDrawFormServices* s, const std::vector<std::string>& props) {
    return x_.XProp(XId(s), props);
  }
  bool XDoTool(const std::vector<std::string>& args) { return x_.XDoTool(args); }
  TDrawFormServices* Shown(uint8_t kind, TRect bounds) {
    TDrawFormServices* s = Make(kind);
    s->SetBoundsRect(bounds);
    s->Show();
    PumpUntil([&] { return XId(s) != 0 && !XProp(s, {"_NET_WM_STATE"}).empty(); }, 3000);
    Pump(150);
    return s;
  }

  TX11Session x_;
  uint8_t savedMode_ = 1;
  std::vector<TRef<TDrawFormServices>> made_;
};

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST_F(DrawServicesX11Window, KindsAsTheWindowManagerSeesThem) {
  struct Case {
    uint8_t Kind;
    bool Resizable, Decorated;
  };
  // Message boxes (3) keep their size and offer no maximise; popups (5) have
  // no frame. The taskbar flag has no X11 property of its own here.
  for (const Case& c : {Case{0, true, true}, Case{3, false, true}, Case{4, true, true}, Case{5, false, false}}) {
    TDrawFormServices* s = Shown(c.Kind, {100, 100, 400, 300});
    const std::string props = XProp(s, {"_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS", "WM_NORMAL_HINTS"});
    ASSERT_FALSE(props.empty()) << int(c.Kind);
    EXPECT_EQ(Has(props, "_NET_WM_ACTION_RESIZE"), c.Resizable) << int(c.Kind) << props;
    EXPECT_EQ(Has(props, "_NET_WM_ACTION_MAXIMIZE_HORZ"), c.Resizable) << int(c.Kind) << props;
    EXPECT_EQ(Has(props, "program specified maximum size: 300 by 200"), !c.Resizable) << int(c.Kind) << props;
    EXPECT_EQ(Has(props, "= 0x2, 0x0, 0x1"), c.Decorated) << int(c.Kind) << props;
    s->SetFlag(ffShown, false);
  }
}

TEST_F(DrawServicesX11Window, PopupClosesWhenItsOwnerIsClicked) {
  TDrawFormServices* main = Shown(0, {100, 100, 500, 400});
  TDrawFormServices* popup = Make(5);
  popup->SetBoundsRect({150, 150, 250, 250});
  popup->ShowOwned(main);
  ASSERT_TRUE(PumpUntil([&] { return popup->IsVisible(); }, 2000));
  ASSERT_EQ(main->OwnedForms.size(), 1u);
  const std::string id = std::to_string(XId(main));
  // Inside the owner's client, away from the popup.
  ASSERT_TRUE(XDoTool({"mousemove", "--window", id, "350", "250", "click", "1"}));
  EXPECT_TRUE(PumpUntil([&] { return !popup->IsVisible(); }, 3000));
  EXPECT_TRUE(main->OwnedForms.empty());
}

TEST_F(DrawServicesX11Window, DraggingEitherEdgeStopsAtTheMinimumSize) {
  struct Case {
    const char* Edge;
    int GrabX;     // in the 400-wide client: the window manager resizes the nearer edge
    int Step;      // pointer move per step, 5 steps: 250 px inwards
    bool KeepsRight;
  };
  for (const Case& c : {Case{"right", 370, -50, false}, Case{"left", 30, 50, true}}) {
    TDrawFormServices* s = Shown(0, {100, 100, 500, 400});
    s->SetMinSize({300, 200});
    Pump(100);
    TRect before;
    s->GetBoundsRect(before);
    ASSERT_EQ(before.Right - before.Left, 400) << c.Edge;
    // Alt + right button drags the nearer edge in openbox's default bindings;
    // small steps so the window manager follows the pointer.
    std::vector<std::string> args{"mousemove", "--window", std::to_string(XId(s)), std::to_string(c.GrabX), "150",
                                  "keydown", "alt", "mousedown", "3"};
    for (int i = 0; i < 5; ++i)
      args.insert(args.end(), {"sleep", "0.05", "mousemove_relative", "--", std::to_string(c.Step), "0"});
    args.insert(args.end(), {"sleep", "0.1", "mouseup", "3", "keyup", "alt"});
    ASSERT_TRUE(XDoTool(args)) << c.Edge;
    // Unbounded, the drag would leave 150 px; the edge stops at 300 and the
    // other edge stays where it was.
    const bool stopped = PumpUntil([&] {
      TRect r;
      s->GetBoundsRect(r);
      return r.Right - r.Left == 300;
    }, 3000);
    Pump(150);
    TRect after;
    s->GetBoundsRect(after);
    EXPECT_TRUE(stopped) << c.Edge << ": " << after.Left << ".." << after.Right;
    EXPECT_EQ(after.Right - after.Left, 300) << c.Edge;
    EXPECT_EQ(after.Bottom - after.Top, 300) << c.Edge;
    if (c.KeepsRight)
      EXPECT_EQ(after.Right, before.Right) << c.Edge;
    else
      EXPECT_EQ(after.Left, before.Left) << c.Edge;
    s->SetFlag(ffShown, false);
    Pump(50);
  }
}

TEST_F(DrawServicesX11Window, MaximiseThenRestoreReturnsToTheBounds) {
  TDrawFormServices* s = Shown(0, {100, 100, 500, 400});
  TRect before;
  s->GetBoundsRect(before);
  s->SetFlag(ffMaximized, true);
  ASSERT_TRUE(PumpUntil([&] {
    TRect r;
    s->GetBoundsRect(r);
    return s->GetFlag(ffMaximized) && r.Right - r.Left > 400;
  }, 3000));
  s->SetFlag(ffMaximized, false);
  EXPECT_TRUE(PumpUntil([&] {
    TRect r;
    s->GetBoundsRect(r);
    return !s->GetFlag(ffMaximized) && r.Right - r.Left == 400 && r.Bottom - r.Top == 300;
  }, 3000));
  TRect after;
  s->GetBoundsRect(after);
  EXPECT_EQ(after.Left, before.Left);
  EXPECT_EQ(after.Top, before.Top);
  EXPECT_EQ(after.Right - after.Left, before.Right - before.Left);
}

TEST_F(DrawServicesX11Window, FullScreenIsTheWindowManagersStateAndLeavingItRestoresTheBounds) {
  TDrawFormServices* s = Shown(0, {100, 100, 500, 400});
  s->SetFullScreen(true);
  SDL_Rect screen{};
  ASSERT_EQ(SDL_GetDisplayBounds(0, &screen), 0);
  const int w = screen.w, h = screen.h;
  EXPECT_TRUE(PumpUntil([&] {
    TRect r;
    s->GetBoundsRect(r);
    return Has(XProp(s, {"_NET_WM_STATE"}), "_NET_WM_STATE_FULLSCREEN") && r.Right - r.Left == w &&
           r.Bottom - r.Top == h;
  }, 3000)) << XProp(s, {"_NET_WM_STATE"});
  s->SetFullScreen(false);
  EXPECT_TRUE(PumpUntil([&] {
    TRect r;
    s->GetBoundsRect(r);
    return !Has(XProp(s, {"_NET_WM_STATE"}), "_NET_WM_STATE_FULLSCREEN") && r.Right - r.Left == 400 &&
           r.Bottom - r.Top == 300;
  }, 3000)) << XProp(s, {"_NET_WM_STATE"});
  s->SetFlag(ffShown, false);
  // Asked for before the window was ever shown: full screen once shown.
  TDrawFormServices* hidden = Make(0);
  hidden->SetBoundsRect({50, 50, 250, 150});
  hidden->SetFullScreen(true);
  hidden->Show();
  EXPECT_TRUE(PumpUntil([&] {
    TRect r;
    hidden->GetBoundsRect(r);
    return XId(hidden) != 0 && Has(XProp(hidden, {"_NET_WM_STATE"}), "_NET_WM_STATE_FULLSCREEN") &&
           r.Right - r.Left == w && r.Bottom - r.Top == h;
  }, 5000)) << XProp(hidden, {"_NET_WM_STATE"});
}

TEST_F(DrawServicesX11Window, TheFrameExtentsAreTheWindowManagersBorder) {
  TDrawFormServices* s = Shown(0, {100, 100, 500, 400});
  win32::RECT framed{};
  ASSERT_TRUE(win32::GetWindowFrameExtents(s->Form->Controller()->Handle(), &framed));
  // openbox's title bar is on top; its sides are as _NET_FRAME_EXTENTS says.
  EXPECT_GT(framed.top, 10);
  EXPECT_GE(framed.left, 0);
  EXPECT_GT(framed.top, framed.bottom);
  const std::string props = XProp(s, {"_NET_FRAME_EXTENTS"});
  EXPECT_TRUE(Has(props, std::to_string(framed.left) + ", " + std::to_string(framed.right) + ", " +
                             std::to_string(framed.top) + ", " + std::to_string(framed.bottom)))
      << props;
  // Without a border there is no frame, also right after the change.
  s->Form->SetBorderStyle(0);
  win32::RECT bare{1, 1, 1, 1};
  ASSERT_TRUE(win32::GetWindowFrameExtents(s->Form->Controller()->Handle(), &bare));
  EXPECT_EQ(bare.left + bare.top + bare.right + bare.bottom, 0);
  // A border given back is awaited until the window manager has drawn it.
  s->Form->SetBorderStyle(1);
  win32::RECT again{};
  ASSERT_TRUE(win32::GetWindowFrameExtents(s->Form->Controller()->Handle(), &again));
  EXPECT_EQ(again.top, framed.top);
  EXPECT_FALSE(win32::GetWindowFrameExtents(0x7FFFFFF0, &again));
}

}  // namespace

}  // namespace in_ovDrawFormServicesX11Test
