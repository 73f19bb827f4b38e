// The frame edit on a real X server (Xvfb with a window manager), driven by
// xdotool through a draw-form services window: typing, Shift selections,
// word moves, double-click, the undo keys, the X clipboard both ways (read
// and written by xclip) and input-method text pushed into the live event
// queue. The test starts its own server and skips when the programs are
// missing or the server does not come up. Waits are bounded.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/ovClipbrd.h"
#include "app/ovTimer2.h"
#include "common/X11Session.h"
#include "forms/ovDrawFormServices.h"
#include "platform/win32/winMessages.h"
#include "widgets/ovFrameEdit.h"

namespace in_ovFrameEditX11Test {

namespace {

class FrameEditX11Window : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = x_.Start({"/usr/bin/xdotool", "/usr/bin/xclip", "/usr/bin/python3"});
    if (!why.empty()) GTEST_SKIP() << why;
    savedMode_ = FormDrawMode;
    FormDrawMode = 0;
  }
  void TearDown() override {
    services_ = nullptr;
    const bool up = x_.Up();
    x_.Stop([] {
      LockFrames();
      UnlockFrames();
      ResetSharedControlStyles();
      FreeMultiTimer();
    });
    if (up) FormDrawMode = savedMode_;
  }
  // Each chord's modifiers go down and come up in xdotool runs of their own,
  // with the events handled in between: the form reads modifiers as they
  // are when a key message is handled, which a chord sent at once can beat.
  bool Keys(const std::vector<std::string>& keys, const std::function<bool()>& cond) {
    for (const std::string& k : keys) {
      const size_t plus = k.rfind('+');
      if (plus == std::string::npos) {
        if (!x_.XDoTool({"key", k})) return false;
        continue;
      }
      const std::string mods = k.substr(0, plus);
      if (!x_.XDoTool({"keydown", mods})) return false;
      x_.Pump(30);
      const bool ok = x_.XDoTool({"key", k.substr(plus + 1)});
      x_.Pump(30);
      if (!x_.XDoTool({"keyup", mods}) || !ok) return false;
    }
    return x_.PumpUntil(cond);
  }
  bool Type(const std::string& text) {
    const String before = Text();
    return x_.XDoTool({"type", "--delay", "10", text}) &&
           x_.PumpUntil([&] { return ToUTF8(Text()).size() >= ToUTF8(before).size() + text.size(); });
  }
  // The X clipboard's text as xclip prints it, through Python's repr so an
  // empty clipboard reads as b''.
  std::string ClipboardOut() {
    const std::string script =
        "import subprocess,sys\n"
        "r=subprocess.run(['/usr/bin/xclip','-selection','clipboard','-o'],capture_output=True,timeout=10)\n"
        "sys.stdout.write(r.stdout.decode('utf-8','replace')+'\\n' if r.returncode==0 else '<fail '+r.stderr.decode('utf-8','replace').strip()+'>\\n')\n";
    std::string out;
    if (!x_.Run("/usr/bin/python3", {"python3", "-c", script}, &out)) return "<no run>";
    if (out.empty()) return "<no output>";
    return out.substr(0, out.find('\n'));
  }
  bool ClipboardIn(const std::string& text) {
    return x_.Run("/usr/bin/xclip", {"xclip", "-selection", "clipboard", "-i"}, nullptr, text);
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
    x_.WaitForKeyboard(h, [&] { form->Activate(); });
    x_.Pump(200);
    // The first keys xdotool sends to a new server can come before its
    // keyboard map settles: one harmless key first.
    x_.XDoTool({"key", "shift"});
    x_.Pump(200);
    Inner()->SetFocus();
    // The harmless key's release has come back before the first real key.
    return x_.PumpUntil([&] { return TX11Session::HasKeyboard(h); }, 2000) && Inner()->Active;
  }

  TX11Session x_;
  uint8_t savedMode_ = 1;
  TRef<TDrawFormServices> services_;
  TFrameEdit* edit_ = nullptr;
};

TEST_F(FrameEditX11Window, TypingSelectionsWordMovesAndDoubleClick) {
  ASSERT_TRUE(ShowFocused()) << "the window got no focus";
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
    ASSERT_TRUE(x_.XDoTool({"mousemove", "--sync", std::to_string(p.X), std::to_string(p.Y)}));
    // A first click settles the window manager's focus (becoming active
    // again selects everything) and places the caret.
    auto placed = [&] { return SelectionIs(c.index, c.index); };
    ASSERT_TRUE(x_.XDoTool({"click", "1"}));
    if (!x_.PumpUntil(placed, 1500)) {
      x_.Pump(600);
      ASSERT_TRUE(x_.XDoTool({"click", "1"}) && x_.PumpUntil(placed)) << Inner()->Anchor << ".." << Inner()->Caret;
    }
    x_.Pump(550);  // the next click starts a new pair
    EXPECT_TRUE(x_.XDoTool({"click", "--repeat", "2", "--delay", "40", "1"}) &&
                x_.PumpUntil([&] { return SelectionIs(c.anchor, c.caret); }))
        << c.index << ": " << Inner()->Anchor << ".." << Inner()->Caret;
    x_.Pump(550);  // no third click joins the next pair
  }
}

TEST_F(FrameEditX11Window, UndoKeys) {
  ASSERT_TRUE(ShowFocused()) << "the window got no focus";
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
  ASSERT_TRUE(ShowFocused()) << "the window got no focus";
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
  ASSERT_TRUE(ShowFocused()) << "the window got no focus";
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
  ASSERT_TRUE(x_.PumpUntil([&] { return ToUTF8(Text()) == "a\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"; }))
      << ToUTF8(Text());
  EXPECT_TRUE(Keys({"ctrl+z"}, [&] { return ToUTF8(Text()) == "a"; })) << ToUTF8(Text());
}

}  // namespace

}  // namespace in_ovFrameEditX11Test
