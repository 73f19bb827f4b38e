// Forms on a real X server (Xvfb with a window manager), driven by xdotool:
// real key presses with their text input, a real double click and a drag
// that leaves the window. The test starts its own server and skips when the
// programs are missing or the server does not come up.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/winApplication.h"
#include "app/winForms.h"
#include "common/X11Session.h"
#include "platform/win32/winWindows.h"

namespace in_winFormsX11Test {

using namespace win32;

namespace {

struct TSeenEvent {
  int32_t Code;
  uint8_t Action;
  int32_t Key;
  int32_t X, Y;
};

class TX11Log : public TEventHandler {
 public:
  void HandleEvent(TRefObject*, int32_t tag, TRefObject* data) override {
    if (tag == feKey) {
      auto* k = static_cast<TKeybordData*>(data);
      Seen.push_back({tag, k->Action, k->Key, 0, 0});
    } else if (tag == feMouse) {
      auto* m = static_cast<ovForms::TMouseData*>(data);
      if (m->Action != maMove || Moves) Seen.push_back({tag, m->Action, m->Button, m->X, m->Y});
    }
  }
  std::vector<TSeenEvent> Seen;
  bool Moves = false;
};

class FormX11WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = x_.Start();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    x_.Stop([&] { form_.Reset(); });
  }
  void Pump(int ms) { x_.Pump(ms, 5); }
  template <typename Cond>
  bool PumpUntil(Cond cond, int ms = 5000) {
    return x_.PumpUntil(cond, ms, 5);
  }
  bool XDoTool(const std::vector<std::string>& args) { return x_.XDoTool(args); }
  // A shown, focused form.
  TOvForm* ShowFocused(TX11Log* log) {
    form_ = TRef<TOvForm>::Adopt(new TOvForm());
    for (int32_t code : {feKey, feMouse}) form_->Events()->AddHandler(code, log);
    form_->SetCaption(u"FormX11");
    form_->SetBoundsRect({100, 100, 500, 400});
    form_->SetVisible(true);
    x_.WaitForKeyboard(form_->Controller()->Handle(), [&] { form_->Activate(); });
    Pump(200);
    return form_.Get();
  }

  TX11Session x_;
  TRef<TOvForm> form_;
};

using FormX11Window = FormX11WindowFixture;

}  // namespace

TEST_F(FormX11Window, RealKeysGiveVirtualKeysAndCharacters) {
  auto log = MakeRef<TX11Log>();
  TOvForm* f = ShowFocused(log.Get());
  ASSERT_TRUE(TX11Session::HasKeyboard(f->Controller()->Handle())) << "the window got no focus";
  ASSERT_TRUE(XDoTool({"key", "--delay", "30", "a", "shift+b", "Return", "F5"}));
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& e : log->Seen)
      if (e.Code == feKey && e.Action == kaKeyUp && e.Key == VK_F1 + 4) return true;
    return false;
  }));
  std::vector<int32_t> downs, chars;
  for (auto& e : log->Seen) {
    if (e.Action == kaKeyDown) downs.push_back(e.Key);
    if (e.Action == kaChar) chars.push_back(e.Key);
  }
  EXPECT_EQ(downs, (std::vector<int32_t>{'A', VK_SHIFT, 'B', VK_RETURN, VK_F1 + 4}));
  EXPECT_EQ(chars, (std::vector<int32_t>{'a', 'B', 13}));
}

TEST_F(FormX11Window, RealDoubleClickAndDragOutside) {
  auto log = MakeRef<TX11Log>();
  TOvForm* f = ShowFocused(log.Get());
  RECT b = f->GetBoundsRect();
  std::string x = std::to_string(b.left + 40), y = std::to_string(b.top + 30);
  ASSERT_TRUE(XDoTool({"mousemove", "--sync", x, y, "click", "--repeat", "2", "--delay", "80", "1"}));
  ASSERT_TRUE(PumpUntil([&] { return log->Seen.size() >= 5; }));
  std::vector<uint8_t> actions;
  for (auto& e : log->Seen) actions.push_back(e.Action);
  EXPECT_EQ(actions, (std::vector<uint8_t>{maPress, maRelease, maPress, maDoubleClick, maRelease}));
  EXPECT_EQ(log->Seen[0].X, 40);
  EXPECT_EQ(log->Seen[0].Y, 30);

  // Press, leave the window to the right, release there: the form keeps
  // the mouse until the release.
  log->Seen.clear();
  log->Moves = true;
  std::string outX = std::to_string(b.right + 150);
  ASSERT_TRUE(XDoTool({"mousedown", "1", "mousemove", "--sync", outX, y, "mouseup",
                       "1"}));
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& e : log->Seen)
      if (e.Action == maRelease) return true;
    return false;
  }));
  bool outside = false;
  for (auto& e : log->Seen)
    if (e.X >= b.right - b.left) outside = true;
  EXPECT_TRUE(outside);
  // The release reaches the form at its outside position; a motion event
  // the server sends after it may follow in the same batch.
  auto release = std::find_if(log->Seen.begin(), log->Seen.end(),
                              [](const auto& e) { return e.Action == maRelease; });
  ASSERT_NE(release, log->Seen.end());
  EXPECT_EQ(release->X, b.right + 150 - b.left);
  EXPECT_FALSE(f->HasMouseCapture());
}

// A top-level window with an owner is transient for the owner's X window,
// so the window manager keeps it above the owner: with the owner given at
// creation, set later, or shown only after the owned window. Taking the
// owner away takes the mark away.
TEST_F(FormX11Window, OwnedWindowsAreTransientForTheirOwner) {
  if (access("/usr/bin/xprop", X_OK) != 0) GTEST_SKIP() << "xprop is not installed";
  WNDCLASSW wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"OwnedX11Test";
  RegisterClassW(wc);  // already there when the test repeats
  struct Case {
    const char* name;
    bool ownerAtCreation;
    bool ownerShownFirst;
  };
  for (const Case& c : {Case{"owner at creation", true, true}, Case{"owner set later", false, true},
                        Case{"owner shown last", true, false}}) {
    SCOPED_TRACE(c.name);
    const HWND owner =
        CreateWindowExW(0, u"OwnedX11Test", u"owner", WS_OVERLAPPEDWINDOW, 100, 100, 300, 200, 0, 0, 0, nullptr);
    const HWND owned = CreateWindowExW(0, u"OwnedX11Test", u"owned", WS_OVERLAPPEDWINDOW, 150, 150, 200, 100,
                                       c.ownerAtCreation ? owner : 0, 0, 0, nullptr);
    ASSERT_NE(owner, 0);
    ASSERT_NE(owned, 0);
    for (HWND h : c.ownerShownFirst ? std::vector<HWND>{owner, owned} : std::vector<HWND>{owned, owner}) {
      ShowWindow(h, SW_SHOWNOACTIVATE);
      Pump(50);
    }
    ASSERT_TRUE(PumpUntil([&] { return TX11Session::XId(owner) != 0 && TX11Session::XId(owned) != 0; }, 3000));
    if (!c.ownerAtCreation) SetWindowLongPtrW(owned, GWLP_HWNDPARENT, owner);
    // xprop names the window the property points at, or says "not found".
    auto transientFor = [&](HWND h) {
      const std::string out = x_.XProp(TX11Session::XId(h), {"WM_TRANSIENT_FOR"});
      if (out.find("WM_TRANSIENT_FOR") == std::string::npos) return std::string("(xprop failed)");
      const size_t at = out.find("window id # ");
      return at == std::string::npos ? std::string("none") : out.substr(at + 12, out.find('\n', at) - at - 12);
    };
    char ownerId[32];
    std::snprintf(ownerId, sizeof ownerId, "0x%lx", TX11Session::XId(owner));
    EXPECT_EQ(transientFor(owned), ownerId);
    EXPECT_EQ(transientFor(owner), "none");
    SetWindowLongPtrW(owned, GWLP_HWNDPARENT, 0);
    EXPECT_EQ(transientFor(owned), "none");
    DestroyWindow(owned);
    DestroyWindow(owner);
    Pump(50);
  }
}

}  // namespace in_winFormsX11Test
