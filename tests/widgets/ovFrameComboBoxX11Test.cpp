// The combo list on a real X server (Xvfb with openbox): the list opens as
// an override-redirect window exactly under the button while the owner
// stays the active window, opens above the button near the bottom of the
// screen and right-aligned near its right edge, and closes when the owner
// window is moved. Skips when the programs are missing or the server does
// not come up.
#include <SDL.h>
#include <SDL_syswm.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/ovTimer2.h"
#include "app/winApplication.h"
#include "common/ChildProcess.h"
#include "common/XServer.h"
#include "forms/ovDrawFormServices.h"
#include "forms/ovStyledButton.h"
#include "platform/win32/winMessages.h"
#include "widgets/ovFrameComboBox.h"

namespace {

class ComboX11Window : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"/usr/bin/xdotool", "/usr/bin/xwininfo"})
      if (access(p, X_OK) != 0) GTEST_SKIP() << p << " is not installed";
    const std::string why = server_.Start();
    if (!why.empty()) GTEST_SKIP() << why;
    display_ = server_.Display();
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL cannot use the X server: " << SDL_GetError();
    sdlUp_ = true;
    app_ = new TWinApplication();
    app_->HandleNeeded();
    savedMode_ = FormDrawMode;
    FormDrawMode = 0;
    savedAlloc_ = AllocFormFunc;
    InstallDrawFormServices();
  }
  void TearDown() override {
    button_ = nullptr;
    combo_ = nullptr;
    owner_ = nullptr;
    if (app_) {
      LockFrames();
      UnlockFrames();
      ResetSharedControlStyles();
      FreeMultiTimer();
      app_->ProcessMessages();
      app_->Done();
      app_->Release();
      FormDrawMode = savedMode_;
      AllocFormFunc = savedAlloc_;
    }
    if (sdlUp_) SDL_Quit();
  }
  template <typename Cond>
  bool PumpUntil(Cond cond, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      app_->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
  }
  // Runs a program with the test's display (bounded); its output followed
  // by a blank, or "" on failure.
  std::string Run(const std::vector<std::string>& args) {
    TChildProcess p;
    if (!p.Start(args[0], args, {"DISPLAY=" + display_})) return "";
    int rc = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!p.WaitFor(5, rc)) {
      if (std::chrono::steady_clock::now() > end) return "";
      app_->ProcessMessages();
    }
    std::string out;
    for (const std::string& line : p.ReadLines(2000)) out += line + "\n";
    return rc == 0 ? out + " " : "";
  }
  static unsigned long XId(TFormServices* s) {
    auto* d = dynamic_cast<TDrawFormServices*>(s);
    if (!d || !d->Form) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* w = win32::GetSDLWindow(d->Form->Controller()->Handle());
    if (!w || !SDL_GetWindowWMInfo(w, &info)) return 0;
    return info.info.x11.window;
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
    if (!PumpUntil([&] { return win32::GetActiveWindow() == hwnd; }, 1500)) {
      form->Activate();
      PumpUntil([&] { return win32::GetActiveWindow() == hwnd; }, 3000);
    }
    Pump(200);
    return win32::GetActiveWindow() == hwnd;
  }
  // Clicks the button through the X server and waits for the list.
  bool OpenByClick() {
    const TPoint p = TFrameControl::ClientToScreen(button_, button_->Width / 2, button_->Height / 2);
    if (Run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(p.X), std::to_string(p.Y), "click", "1"})
            .empty())
      return false;
    return PumpUntil([&] { return combo_->PopupMenu && combo_->PopupMenu->FormServices()->IsVisible(); });
  }
  // xwininfo's absolute corner and override-redirect state of the list.
  bool ListWindow(int& x, int& y, int& w, int& h, bool& overrideRedirect) {
    const unsigned long id = XId(combo_->PopupMenu->FormServices());
    std::string info;
    PumpUntil([&] {
      info = Run({"/usr/bin/xwininfo", "-id", std::to_string(id)});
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

  TTestXServer server_;
  std::string display_;
  bool sdlUp_ = false;
  TWinApplication* app_ = nullptr;
  uint8_t savedMode_ = 1;
  TAllocFormFunc savedAlloc_;
  TRef<TDrawFormServices> owner_;
  TFrameButton* button_ = nullptr;
  TComboHelper* combo_ = nullptr;
};

TEST_F(ComboX11Window, ListUnderTheButtonWhileTheOwnerKeepsTheFocus) {
  if (!ShowOwner(100, 100, 400, 300, 20, 30, 5, "choice ")) GTEST_SKIP() << "the window got no focus";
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
  const std::string active = Run({"/usr/bin/xdotool", "getactivewindow"});
  EXPECT_EQ(std::strtoul(active.c_str(), nullptr, 10), XId(owner_.Get())) << active;
  ASSERT_TRUE(!Run({"/usr/bin/xdotool", "key", "--clearmodifiers", "Down"}).empty());
  EXPECT_TRUE(PumpUntil([&] { return combo_->PopupMenu->GetSelectedIndex() == 2; })) <<
      combo_->PopupMenu->GetSelectedIndex();
  // Moving the owner closes the list.
  ASSERT_FALSE(Run({"/usr/bin/xdotool", "windowmove", std::to_string(XId(owner_.Get())), "150", "120"}).empty());
  EXPECT_TRUE(PumpUntil([&] { return !combo_->PopupMenu->FormServices()->IsVisible(); }));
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
    if (!ShowOwner(c.x, c.y, 240, 200, c.bx, 150, 12, c.prefix)) GTEST_SKIP() << "the window got no focus";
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
    Pump(50);
    combo_ = nullptr;
    button_ = nullptr;
    owner_ = nullptr;
    Pump(100);
  }
}

}  // namespace
