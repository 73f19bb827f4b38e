// Styled controls on a real X server (Xvfb with a window manager), driven by
// xdotool through a draw-form services window: a push button clicks only when
// released over it, Space and Enter click the focused button, Escape the
// cancel button, Tab moves the focus; the wheel over a scroll bar goes to the
// control that holds it; a dragged thumb stops at either end. The test starts
// its own server and skips when the programs are missing or the server does
// not come up. Waits are bounded.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/ovTimer2.h"
#include "app/winApplication.h"
#include "common/X11Session.h"
#include "forms/ovDrawFormServices.h"
#include "forms/ovStyledButton.h"
#include "forms/ovStyledScrollBar.h"
#include "platform/win32/winMessages.h"

namespace in_ovStyledControlsX11Test {

namespace {

class TClickCounter : public TEventHandler {
 public:
  explicit TClickCounter(TFrameControl* c) { c->GetEvents()->AddHandler(ceClick, this); }
  void HandleEvent(TRefObject*, int32_t, TRefObject*) override { ++count; }
  int count = 0;
};

// A box holding a scroll bar, scrolling it by a tenth per wheel step the
// way a list does.
class TWheelBox : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  void MouseEvent(TMouseEx& mouse) override {
    if (mouse.Kind == mkWheel && Bar) {
      ++Wheels;
      Bar->SetPosition(Bar->Position - 0.1f * float(mouse.Wheel.VerticalSteps), Bar->PageSize, true);
      ClaimInputOwner(mouse.Wheel, this);
    }
    TFrameControl::MouseEvent(mouse);
  }
  TStyledScrollBar* Bar = nullptr;
  int Wheels = 0;
};

class StyledControlsX11Window : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = x_.Start();
    if (!why.empty()) GTEST_SKIP() << why;
    savedMode_ = FormDrawMode;
    FormDrawMode = 0;
  }
  void TearDown() override {
    okClicks_ = cancelClicks_ = nullptr;
    services_ = nullptr;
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
  bool PumpUntil(Cond cond, int ms = 3000) {
    return x_.PumpUntil(cond, ms);
  }
  void Pump(int ms) { x_.Pump(ms); }
  bool XDoTool(const std::vector<std::string>& args) { return x_.XDoTool(args); }
  // Runs xdotool, then pumps until cond holds (bounded).
  bool Do(const std::vector<std::string>& args, const std::function<bool()>& cond) {
    return XDoTool(args) && PumpUntil(cond);
  }
  // The screen point of a control's point, as xdotool arguments.
  static std::vector<std::string> At(TFrameControl* c, int32_t x, int32_t y) {
    const TPoint p = c->Frame->ClientToScreen({x, y});
    return {std::to_string(p.X), std::to_string(p.Y)};
  }
  std::vector<std::string> MoveTo(TFrameControl* c, int32_t x, int32_t y) {
    std::vector<std::string> a{"mousemove", "--sync"};
    for (const std::string& s : At(c, x, y)) a.push_back(s);
    return a;
  }

  // A shown, focused 400 x 300 window: two buttons (the second the cancel
  // button) and a box with a vertical scroll bar 16 x 200 at its right.
  bool ShowFocused() {
    services_ = TRef<TDrawFormServices>::Adopt(new TDrawFormServices(0));
    services_->FreeOnClose = 0;
    services_->SetCaption(u"StyledControlsX11");
    services_->SetBoundsRect({100, 100, 500, 400});
    TFrameControl* root = services_->RootControl;
    ok_ = new TStyledButton(root->CreateChildFrame());
    ok_->SetPosition(20, 20);
    cancel_ = new TStyledButton(root->CreateChildFrame());
    cancel_->SetPosition(20, 80);
    ok_->ButtonHelper->CancelButton = cancel_;
    box_ = new TWheelBox(root->CreateChildFrame());
    box_->SetBounds({200, 20, 350, 220});
    bar_ = new TStyledScrollBar(box_->CreateChildFrame(), 0);
    bar_->SetBounds({134, 0, 150, 200});
    bar_->SetPosition(0.5f, 0.25f, false);
    box_->Bar = bar_;
    okClicks_ = MakeRef<TClickCounter>(ok_);
    cancelClicks_ = MakeRef<TClickCounter>(cancel_);
    services_->Show();
    TDrawFrameForm* form = services_->Form;
    const win32::HWND h = form->Controller()->Handle();
    const bool focused = x_.WaitForKeyboard(h, [&] { form->Activate(); });
    Pump(200);
    return focused && TX11Session::HasKeyboard(h);
  }
  // Presses the left button on a control's point and waits for the press to
  // arrive.
  bool PressOn(TStyledButton* b) {
    std::vector<std::string> a = MoveTo(b, b->Width / 2, b->Height / 2);
    a.insert(a.end(), {"mousedown", "1"});
    return Do(a, [b] { return b->MousePressed; });
  }
  // Moves the held pointer to a control's point and waits for cond.
  bool DragTo(TFrameControl* c, int32_t x, int32_t y, const std::function<bool()>& cond) {
    return Do(MoveTo(c, x, y), cond);
  }
  bool Release(TStyledButton* b) {
    return Do({"mouseup", "1"}, [b] { return !b->MousePressed; });
  }

  TX11Session x_;
  uint8_t savedMode_ = 1;
  TRef<TDrawFormServices> services_;
  TStyledButton* ok_ = nullptr;
  TStyledButton* cancel_ = nullptr;
  TWheelBox* box_ = nullptr;
  TStyledScrollBar* bar_ = nullptr;
  TRef<TClickCounter> okClicks_, cancelClicks_;
};

TEST_F(StyledControlsX11Window, AButtonClicksOnlyWhenReleasedOverIt) {
  ASSERT_TRUE(ShowFocused()) << "the window got no focus";
  struct Case {
    const char* name;
    bool backIn;
    int clicks;
  } cases[] = {{"dragged out", false, 0}, {"out and back in", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    okClicks_->count = 0;
    ASSERT_TRUE(PressOn(ok_));
    EXPECT_EQ(ToUTF8(ok_->LookName()), "down");
    // Out of the button (still inside the window): it shows hot, not down.
    ASSERT_TRUE(DragTo(ok_, ok_->Width / 2, ok_->Height + 30, [&] { return !ok_->Hot; }));
    EXPECT_TRUE(ok_->MousePressed);
    if (c.backIn) {
      ASSERT_TRUE(DragTo(ok_, ok_->Width / 2 + 5, ok_->Height / 2, [&] { return ok_->Hot; }));
    }
    ASSERT_TRUE(Release(ok_));
    Pump(50);
    EXPECT_EQ(okClicks_->count, c.clicks);
    XDoTool(MoveTo(ok_, -50, ok_->Height + 100));
  }
}

TEST_F(StyledControlsX11Window, KeysClickFocusAndCancel) {
  ASSERT_TRUE(ShowFocused()) << "the window got no focus";
  // A click gives the first button the focus.
  ASSERT_TRUE(PressOn(ok_));
  ASSERT_TRUE(Release(ok_));
  ASSERT_EQ(services_->RootControl->FocusedChild, ok_);
  okClicks_->count = 0;
  struct Case {
    const char* key;
    int ok, cancel;  // clicks each button has seen by then
  } cases[] = {
      {"space", 1, 0},
      {"Return", 2, 0},
      {"Escape", 2, 1},  // the cancel button, whichever has the focus
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_TRUE(Do({"key", c.key}, [&] { return okClicks_->count == c.ok && cancelClicks_->count == c.cancel; }))
        << okClicks_->count << " " << cancelClicks_->count;
    Pump(50);
    EXPECT_EQ(okClicks_->count, c.ok);
    EXPECT_EQ(cancelClicks_->count, c.cancel);
  }
  // Tab moves the focus to the next button, Shift+Tab back; neither clicks.
  EXPECT_TRUE(Do({"key", "Tab"}, [&] { return services_->RootControl->FocusedChild == cancel_; }));
  EXPECT_TRUE(Do({"key", "shift+Tab"}, [&] { return services_->RootControl->FocusedChild == ok_; }));
  // Space goes to the first button again.
  EXPECT_TRUE(Do({"key", "space"}, [&] { return okClicks_->count == 3; }));
  Pump(50);
  EXPECT_EQ(okClicks_->count, 3);
  EXPECT_EQ(cancelClicks_->count, 1);
}

TEST_F(StyledControlsX11Window, TheWheelOverAScrollBarGoesToItsHolder) {
  ASSERT_TRUE(ShowFocused()) << "the window got no focus";
  ASSERT_TRUE(XDoTool(MoveTo(bar_, 8, 150)));
  Pump(50);
  const float before = bar_->Position;
  // Button 5 is a step down: the holder scrolls its bar forwards.
  ASSERT_TRUE(Do({"click", "5"}, [&] { return box_->Wheels >= 1; }));
  Pump(50);
  EXPECT_EQ(box_->Wheels, 1);
  EXPECT_GT(bar_->Position, before);
  ASSERT_TRUE(Do({"click", "4"}, [&] { return box_->Wheels >= 2; }));
  Pump(50);
  EXPECT_NEAR(bar_->Position, before, 1e-6);
}

TEST_F(StyledControlsX11Window, ADraggedThumbPinsAtTheEnds) {
  ASSERT_TRUE(ShowFocused()) << "the window got no focus";
  TStyledThumb* thumb = bar_->Thumb;
  ASSERT_TRUE(thumb);
  const int32_t s = bar_->Thickness();
  const int32_t length = thumb->Height;
  ASSERT_EQ(length, 42);  // round((200 - 32) * 0.25)
  ASSERT_EQ(thumb->Frame->ClientToScreen({0, 0}).Y - bar_->Frame->ClientToScreen({0, 0}).Y, 79);  // 16 + round(126 * 0.5)
  const TPoint grab = thumb->Frame->ClientToScreen({s / 2, length / 2});
  ASSERT_TRUE(Do({"mousemove", "--sync", std::to_string(grab.X), std::to_string(grab.Y), "mousedown", "1"},
                 [&] { return (thumb->Flags & tfPressed) != 0; }));
  struct Case {
    const char* name;
    int32_t y;  // pointer target in the bar, past the end
    float position;
    int32_t top;  // the thumb's top in the bar
  } cases[] = {
      {"past the top", -100, 0.0f, s},
      {"past the bottom", 300, 1.0f, 200 - s - length},
      {"back past the top", -60, 0.0f, s},
  };
  int32_t y = 79 + length / 2;  // the grab point in the bar
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Small steps so the drag follows the pointer all the way.
    std::vector<std::string> a;
    for (int i = 1; i <= 4; ++i) {
      const std::vector<std::string> p = At(bar_, s / 2, y + (c.y - y) * i / 4);
      a.insert(a.end(), {"mousemove", "--sync", p[0], p[1]});
    }
    y = c.y;
    EXPECT_TRUE(Do(a, [&] { return bar_->Position == c.position; })) << bar_->Position;
    Pump(50);
    EXPECT_EQ(bar_->Position, c.position);
    const TPoint top = thumb->Frame->ClientToScreen({0, 0});
    const TPoint barTop = bar_->Frame->ClientToScreen({0, 0});
    EXPECT_EQ(top.Y - barTop.Y, c.top);
    EXPECT_EQ(thumb->Height, length);
  }
  XDoTool({"mouseup", "1"});
  Pump(50);
  EXPECT_EQ(bar_->Position, 0.0f);
}

}  // namespace

}  // namespace in_ovStyledControlsX11Test
