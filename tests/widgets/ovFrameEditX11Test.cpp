// The frame edit on a real X server (Xvfb with a window manager), driven by
// xdotool through a draw-form services window: typing, Shift selections,
// word moves, double-click, the undo keys, the X clipboard both ways (read
// and written by xclip) and input-method text pushed into the live event
// queue. The test starts its own server and skips when the programs are
// missing or the server does not come up. Waits are bounded.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/ovClipbrd.h"
#include "app/ovTimer2.h"
#include "app/winApplication.h"
#include "common/ChildProcess.h"
#include "common/XServer.h"
#include "forms/ovDrawFormServices.h"
#include "platform/win32/winMessages.h"
#include "widgets/ovFrameEdit.h"

namespace {

class FrameEditX11Window : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"/usr/bin/xdotool", "/usr/bin/xclip", "/usr/bin/python3"})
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
  }
  void TearDown() override {
    services_ = nullptr;
    if (app_) {
      LockFrames();
      UnlockFrames();
      ResetSharedControlStyles();
      FreeMultiTimer();
      app_->ProcessMessages();
      app_->Done();
      app_->Release();
      FormDrawMode = savedMode_;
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
  // Runs a program while the event loop keeps serving (the clipboard is
  // ours to hand out); its exit code, -1 when it failed or took too long.
  int Run(const std::string& program, const std::vector<std::string>& argv, TChildProcess& p,
          const std::string& input = std::string()) {
    if (!p.Start(program, argv, {"DISPLAY=" + display_})) return -1;
    if (!input.empty() && write(p.InputFd(), input.data(), input.size()) != ssize_t(input.size())) return -1;
    p.CloseInput();
    int rc = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!p.WaitFor(5, rc)) {
      if (std::chrono::steady_clock::now() > end) return -1;
      app_->ProcessMessages();
    }
    return rc;
  }
  bool XDoTool(const std::vector<std::string>& args) {
    TChildProcess p;
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run("/usr/bin/xdotool", argv, p) == 0;
  }
  // Each chord's modifiers go down and come up in xdotool runs of their own,
  // with the events handled in between: the form reads modifiers as they
  // are when a key message is handled, which a chord sent at once can beat.
  bool Keys(const std::vector<std::string>& keys, const std::function<bool()>& cond) {
    for (const std::string& k : keys) {
      const size_t plus = k.rfind('+');
      if (plus == std::string::npos) {
        if (!XDoTool({"key", k})) return false;
        continue;
      }
      const std::string mods = k.substr(0, plus);
      if (!XDoTool({"keydown", mods})) return false;
      Pump(30);
      const bool ok = XDoTool({"key", k.substr(plus + 1)});
      Pump(30);
      if (!XDoTool({"keyup", mods}) || !ok) return false;
    }
    return PumpUntil(cond);
  }
  bool Type(const std::string& text) {
    const String before = Text();
    return XDoTool({"type", "--delay", "10", text}) &&
           PumpUntil([&] { return ToUTF8(Text()).size() >= ToUTF8(before).size() + text.size(); });
  }
  // The X clipboard's text as xclip prints it, through Python's repr so an
  // empty clipboard reads as b''.
  std::string ClipboardOut() {
    TChildProcess p;
    const std::string script =
        "import subprocess,sys\n"
        "r=subprocess.run(['/usr/bin/xclip','-selection','clipboard','-o'],capture_output=True,timeout=10)\n"
        "sys.stdout.write(r.stdout.decode('utf-8','replace')+'\\n' if r.returncode==0 else '<fail '+r.stderr.decode('utf-8','replace').strip()+'>\\n')\n";
    if (Run("/usr/bin/python3", {"python3", "-c", script}, p) != 0) return "<no run>";
    std::string line;
    return p.ReadLine(line, 2000) ? line : "<no output>";
  }
  bool ClipboardIn(const std::string& text) {
    TChildProcess p;
    return Run("/usr/bin/xclip", {"xclip", "-selection", "clipboard", "-i"}, p, text) == 0;
  }

  String Text() const { return edit_ ? edit_->GetText() : String(); }
  TFrameEditText* Inner() const { return edit_->Inner; }
  bool SelectionIs(int32_t anchor, int32_t caret) const {
    return Inner()->Anchor == anchor && Inner()->Caret == caret;
  }

  // A shown, focused 400 x 120 window with a frame edit 300 wide; the edit
  // has the focus.
  bool ShowFocused() {
    services_ = TRef<TDrawFormServices>::Adopt(new TDrawFormServices(0));
    services_->FreeOnClose = 0;
    services_->SetCaption(u"FrameEditX11");
    services_->SetBoundsRect({100, 100, 500, 220});
    TFrameControl* root = services_->RootControl;
    edit_ = CreateFrameEdit(root);
    edit_->SetBounds({20, 20, 320, 40});
    services_->Show();
    TDrawFrameForm* form = services_->Form;
    const win32::HWND h = form->Controller()->Handle();
    if (!PumpUntil([&] { return win32::GetActiveWindow() == h; }, 1500)) {
      form->Activate();
      PumpUntil([&] { return win32::GetActiveWindow() == h; }, 3000);
    }
    Pump(200);
    // The first keys xdotool sends to a new server can come before its
    // keyboard map settles: one harmless key first.
    XDoTool({"key", "shift"});
    Pump(200);
    Inner()->SetFocus();
    return win32::GetActiveWindow() == h && Inner()->Active;
  }

  TTestXServer server_;
  std::string display_;
  bool sdlUp_ = false;
  TWinApplication* app_ = nullptr;
  uint8_t savedMode_ = 1;
  TRef<TDrawFormServices> services_;
  TFrameEdit* edit_ = nullptr;
};

TEST_F(FrameEditX11Window, TypingSelectionsWordMovesAndDoubleClick) {
  if (!ShowFocused()) GTEST_SKIP() << "the window got no focus";
  ASSERT_TRUE(Type("hello world"));
  EXPECT_EQ(ToUTF8(Text()), "hello world");
  EXPECT_TRUE(SelectionIs(11, 11));
  ASSERT_TRUE(Keys({"shift+Left", "shift+Left"}, [&] { return SelectionIs(11, 9); }));
  struct TStep {
    std::vector<std::string> keys;
    int32_t anchor, caret;
  };
  const TStep steps[] = {
      {{"Home", "Right", "Right"}, 2, 2},
      {{"ctrl+Right"}, 6, 6},
      {{"ctrl+Right"}, 11, 11},
      {{"ctrl+Left"}, 6, 6},
      {{"Right", "Right", "ctrl+Left"}, 6, 6},
      {{"ctrl+Left"}, 0, 0},
      {{"shift+ctrl+Right"}, 0, 6},
      {{"shift+End"}, 0, 11},
  };
  for (const TStep& s : steps) {
    EXPECT_TRUE(Keys(s.keys, [&] { return SelectionIs(s.anchor, s.caret); }))
        << s.keys.back() << ": " << Inner()->Anchor << ".." << Inner()->Caret;
  }
  // Double-clicks at the caret x of 8 and of 6.
  struct TClick {
    int32_t index, anchor, caret;
  };
  for (TClick c : {TClick{8, 6, 11}, TClick{6, 0, 6}}) {
    const int32_t x = Inner()->Store->GetCaretX(c.index) - Inner()->ScrollX;
    const TPoint p = Inner()->Frame->ClientToScreen({x, Inner()->Height / 2});
    ASSERT_TRUE(XDoTool({"mousemove", "--sync", std::to_string(p.X), std::to_string(p.Y)}));
    // A first click settles the window manager's focus (becoming active
    // again selects everything) and places the caret.
    auto placed = [&] { return SelectionIs(c.index, c.index); };
    ASSERT_TRUE(XDoTool({"click", "1"}));
    if (!PumpUntil(placed, 1500)) {
      Pump(600);
      ASSERT_TRUE(XDoTool({"click", "1"}) && PumpUntil(placed)) << Inner()->Anchor << ".." << Inner()->Caret;
    }
    Pump(550);  // the next click starts a new pair
    EXPECT_TRUE(XDoTool({"click", "--repeat", "2", "--delay", "40", "1"}) &&
                PumpUntil([&] { return SelectionIs(c.anchor, c.caret); }))
        << c.index << ": " << Inner()->Anchor << ".." << Inner()->Caret;
    Pump(550);  // no third click joins the next pair
  }
}

TEST_F(FrameEditX11Window, UndoKeys) {
  if (!ShowFocused()) GTEST_SKIP() << "the window got no focus";
  edit_->SetText(u"abcdef");
  Inner()->Select(6, 6);
  struct TStep {
    std::vector<std::string> keys;
    const char* text;
  };
  const TStep steps[] = {
      {{"BackSpace", "BackSpace", "BackSpace"}, "abc"},
      {{"ctrl+z"}, "abcdef"},
      {{"ctrl+y"}, "abc"},
      {{"ctrl+z"}, "abcdef"},
      {{"ctrl+shift+z"}, "abc"},
      {{"alt+BackSpace"}, "abcdef"},
      // Ctrl+Backspace on the restored selection does nothing; at the end
      // it takes the word.
      {{"ctrl+BackSpace"}, "abcdef"},
      {{"End", "ctrl+BackSpace"}, ""},
  };
  for (const TStep& s : steps) {
    EXPECT_TRUE(Keys(s.keys, [&] { return ToUTF8(Text()) == s.text; })) << s.keys.back() << ": " << ToUTF8(Text());
  }
}

TEST_F(FrameEditX11Window, ClipboardBothWays) {
  if (!ShowFocused()) GTEST_SKIP() << "the window got no focus";
  edit_->SetText(u"hello world");
  Inner()->Select(5, 0);
  ASSERT_NE(Clipboard, nullptr);
  EXPECT_TRUE(Keys({"ctrl+c"}, [&] { return ToUTF8(Clipboard->GetText()) == "hello"; }));
  EXPECT_EQ(ClipboardOut(), "hello");
  // Delete on a selection leaves the clipboard alone.
  ASSERT_TRUE(Keys({"Delete"}, [&] { return ToUTF8(Text()) == " world"; }));
  EXPECT_EQ(ClipboardOut(), "hello");
  // A password edit hands out empty text.
  Inner()->SetPasswordChar(u'*');
  Inner()->Select(6, 0);
  EXPECT_TRUE(Keys({"ctrl+c"}, [&] { return Clipboard->GetText().empty(); }));
  EXPECT_EQ(ClipboardOut(), "");
  Inner()->SetPasswordChar(0);
  // Text put there by another program pastes by Ctrl+V and Shift+Insert.
  ASSERT_TRUE(ClipboardIn("XY"));
  Inner()->Select(0, 0);
  EXPECT_TRUE(Keys({"ctrl+v"}, [&] { return ToUTF8(Text()) == "XY world"; })) << ToUTF8(Text());
  EXPECT_TRUE(Keys({"shift+Insert"}, [&] { return ToUTF8(Text()) == "XYXY world"; })) << ToUTF8(Text());
}

TEST_F(FrameEditX11Window, InputMethodTextIsOneUndoStep) {
  if (!ShowFocused()) GTEST_SKIP() << "the window got no focus";
  edit_->SetText(u"a");
  // A caret move ends the run the typing would otherwise join.
  Inner()->Select(0, 0);
  Inner()->Select(1, 1);
  const uint32_t id = SDL_GetWindowID(win32::GetSDLWindow(services_->Form->Controller()->Handle()));
  SDL_Event e{};
  e.type = SDL_TEXTEDITING;
  e.edit.windowID = id;
  std::strcpy(e.edit.text, "\xE3\x81\xAB\xE3\x81\xBB");
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  t.text.windowID = id;
  std::strcpy(t.text.text, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
  ASSERT_EQ(SDL_PushEvent(&t), 1);
  ASSERT_TRUE(PumpUntil([&] { return ToUTF8(Text()) == "a\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"; })) << ToUTF8(Text());
  EXPECT_TRUE(Keys({"ctrl+z"}, [&] { return ToUTF8(Text()) == "a"; })) << ToUTF8(Text());
}

}  // namespace
