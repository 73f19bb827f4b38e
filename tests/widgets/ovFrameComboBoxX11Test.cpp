// The combo list on a real X server (Xvfb with openbox): the list opens as
// an override-redirect window exactly under the button while the owner
// stays the active window, opens above the button near the bottom of the
// screen and right-aligned near its right edge, and closes when the owner
// window is moved. Skips when the programs are missing or the server does
// not come up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/ovTimer2.h"
#include "common/X11Session.h"
#include "forms/ovDrawFormServices.h"
#include "forms/ovStyledButton.h"
#include "platform/win32/winMessages.h"
#include "widgets/ovFrameComboBox.h"

namespace in_ovFrameComboBoxX11Test {

namespace {

class ComboX11Window : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = x_.Start({"/usr/bin/xdotool", "/usr/bin/xwininfo"});
    if (!why.empty()) GTEST_SKIP() << why;
    savedMode_ = FormDrawMode;
    FormDrawMode = 0;
    savedAlloc_ = AllocFormFunc;
    InstallDrawFormServices();
  }
  void TearDown() override {
    button_ = nullptr;
    combo_ = nullptr;
    owner_ = nullptr;
    const bool up = x_.Up();
    x_.Stop([] {
      LockFrames();
      UnlockFrames();
      ResetSharedControlStyles();
      FreeMultiTimer();
    });
    if (up) {
      FormDrawMode = savedMode_;
      AllocFormFunc = savedAlloc_;
    }
  }
  // Runs an outside program with the test's display (bounded); its output,
  // or "" when it fails.
  std::string Output(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program.substr(program.rfind('/') + 1)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    return x_.Run(program, argv, &out) ? out : "";
  }
  static unsigned long XId(TFormServices* s) {
    auto* d = dynamic_cast<TDrawFormServices*>(s);
    return d && d->Form ? TX11Session::XId(d->Form->Controller()->Handle()) : 0;
  }
  // A shown, active owner window at (x, y) with a combo button at (bx, by)
  // in it.
  bool ShowOwner(int32_t x, int32_t y, int32_t w, int32_t h, int32_t bx, int32_t by, int items,
                 const char* prefix) {
    owner_ = TRef<TDrawFormServices>::Adopt(new TDrawFormServices(0));
    owner_->FreeOnClose = 0;
    owner_->SetBoundsRect({x, y, x + w, y + h});
    button_ = static_cast<TFrameButton*>(ButtonFactoryHook(owner_->RootControl, u"combo"));
    button_->SetPosition(bx, by);
    combo_ = AttachComboHelper(nullptr, button_, true);
    for (int i = 0; i < items; ++i) combo_->Strings->Add(FromUTF8(prefix + std::to_string(i)));
    button_->GetCaption()->SetText(u"choice 1");
    owner_->Show();
    TDrawFrameForm* form = owner_->Form;
    const win32::HWND hwnd = form->Controller()->Handle();
    const bool focused = x_.WaitForKeyboard(hwnd, [&] { form->Activate(); });
    x_.Pump(200);
    return focused && TX11Session::HasKeyboard(hwnd);
  }
  // Clicks the button through the X server and waits for the list.
  bool OpenByClick() {
    const TPoint p = TFrameControl::ClientToScreen(button_, button_->Width / 2, button_->Height / 2);
    if (!x_.XDoTool({"mousemove", "--sync", std::to_string(p.X), std::to_string(p.Y), "click", "1"})) return false;
    return x_.PumpUntil([&] { return combo_->PopupMenu && combo_->PopupMenu->FormServices()->IsVisible(); });
  }
  // xwininfo's absolute corner and override-redirect state of the list.
  bool ListWindow(int& x, int& y, int& w, int& h, bool& overrideRedirect) {
    const unsigned long id = XId(combo_->PopupMenu->FormServices());
    std::string info;
    x_.PumpUntil([&] {
      info = Output("/usr/bin/xwininfo", {"-id", std::to_string(id)});
      return info.find("Map State: IsViewable") != std::string::npos;
    });
    auto field = [&](const std::string& name) {
      const size_t at = info.find(name);
      return at == std::string::npos ? -99999 : std::atoi(info.c_str() + at + name.size());
    };
    x = field("Absolute upper-left X:");
    y = field("Absolute upper-left Y:");
    w = field("Width:");
    h = field("Height:");
    overrideRedirect = info.find("Override Redirect State: yes") != std::string::npos;
    return x != -99999;
  }

  TX11Session x_;
  uint8_t savedMode_ = 1;
  TAllocFormFunc savedAlloc_;
  TRef<TDrawFormServices> owner_;
  TFrameButton* button_ = nullptr;
  TComboHelper* combo_ = nullptr;
};

TEST_F(ComboX11Window, ListUnderTheButtonWhileTheOwnerKeepsTheFocus) {
  ASSERT_TRUE(ShowOwner(100, 100, 400, 300, 20, 30, 5, "choice ")) << "the window got no focus";
  ASSERT_TRUE(OpenByClick());
  int x, y, w, h;
  bool overrideRedirect = false;
  ASSERT_TRUE(ListWindow(x, y, w, h, overrideRedirect));
  const TPoint corner = TFrameControl::ClientToScreen(button_, 0, button_->Height);
  EXPECT_TRUE(overrideRedirect);
  EXPECT_EQ(x, corner.X);
  EXPECT_EQ(y, corner.Y);
  EXPECT_GE(w, button_->Width);
  // The owner is still the active window, and keys reach the list.
  const std::string active = Output("/usr/bin/xdotool", {"getactivewindow"});
  EXPECT_EQ(std::strtoul(active.c_str(), nullptr, 10), XId(owner_.Get())) << active;
  ASSERT_TRUE(x_.XDoTool({"key", "--clearmodifiers", "Down"}));
  EXPECT_TRUE(x_.PumpUntil([&] { return combo_->PopupMenu->GetSelectedIndex() == 2; })) <<
      combo_->PopupMenu->GetSelectedIndex();
  // Moving the owner closes the list.
  ASSERT_TRUE(x_.XDoTool({"windowmove", std::to_string(XId(owner_.Get())), "150", "120"}));
  EXPECT_TRUE(x_.PumpUntil([&] { return !combo_->PopupMenu->FormServices()->IsVisible(); }));
  EXPECT_EQ(ToUTF8(button_->GetCaption()->Text), "choice 1");
}

TEST_F(ComboX11Window, AboveNearTheBottomAndRightAlignedNearTheRightEdge) {
  struct Case {
    const char* name;
    int32_t x, y;  // owner window
    int32_t bx;    // button in it
    const char* prefix;
    bool above, right;
  };
  // The screen is 1024 x 768.
  const Case cases[] = {
      {"near the bottom", 100, 520, 20, "choice ", true, false},
      {"near the right edge", 780, 100, 140, "a choice much wider than the button ", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ShowOwner(c.x, c.y, 240, 200, c.bx, 150, 12, c.prefix)) << "the window got no focus";
    ASSERT_TRUE(OpenByClick());
    int x, y, w, h;
    bool overrideRedirect = false;
    ASSERT_TRUE(ListWindow(x, y, w, h, overrideRedirect));
    const TPoint tl = TFrameControl::ClientToScreen(button_, 0, 0);
    if (c.above) EXPECT_EQ(y + h, tl.Y);
    else EXPECT_EQ(y, tl.Y + button_->Height);
    if (c.right) EXPECT_EQ(x + w, tl.X + button_->Width);
    else EXPECT_EQ(x, tl.X);
    EXPECT_LE(x + w, 1024);
    EXPECT_LE(y + h, 768);
    combo_->PopupMenu->Close();
    x_.Pump(50);
    combo_ = nullptr;
    button_ = nullptr;
    owner_ = nullptr;
    x_.Pump(100);
  }
}

}  // namespace

}  // namespace in_ovFrameComboBoxX11Test
