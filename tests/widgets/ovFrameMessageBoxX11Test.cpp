// The message box on a real X server (Xvfb with openbox), driven by xdotool
// while its modal loop runs: Return, Escape and Alt+F4 give the indices of
// the default button, the cancel button and the caller's cancel index. Its
// lines with the installed font equal the breaking rule run here on hb-shape
// advances of the font file the font layer chose. Huge messages (100,000
// characters without a blank, 10,000 carriage returns) show and close. The
// test starts its own server and skips when the programs are missing; every
// wait is bounded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ovTimer2.h"
#include "common/ChildProcess.h"
#include "common/X11Session.h"
#include "forms/ovDrawFormServices.h"
#include "forms/ovStyledButton.h"
#include "text/ovTextServices.h"
#include "platform/FontTestTools.h"
#include "platform/win32/winFonts.h"
#include "platform/win32/winMessages.h"
#include "platform/win32/winMonitors.h"
#include "text/winFontUtils.h"
#include "widgets/ovFrameMessageBox.h"

namespace in_ovFrameMessageBoxX11Test {

namespace {

// Units per em from the font file's head table (TrueType or OpenType).
int FileUpem(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u16 = [&](size_t p) { return p + 2 <= d.size() ? (d[p] << 8) | d[p + 1] : 0; };
  auto u32 = [&](size_t p) { return p + 4 <= d.size() ? (uint32_t(u16(p)) << 16) | uint32_t(u16(p + 2)) : 0u; };
  const int tables = u16(4);
  for (int i = 0; i < tables; ++i) {
    const size_t rec = 12 + size_t(i) * 16;
    if (rec + 16 <= d.size() && std::string(d.begin() + long(rec), d.begin() + long(rec) + 4) == "head")
      return u16(u32(rec + 8) + 18);
  }
  return 0;
}

// The message box of a visible service form, or nil.
TFrameMessageBox* FindBox(TServiceForm** formOut) {
  for (TOvForm* f = FirstForm(); f; f = TOvForm::NextForm(f)) {
    auto* sf = dynamic_cast<TServiceForm*>(f);
    if (!sf || !sf->Root || !f->GetVisible()) continue;
    for (TFrameControl* c : sf->Root->Children)
      if (auto* box = dynamic_cast<TFrameMessageBox*>(c)) {
        if (formOut) *formOut = sf;
        return box;
      }
  }
  return nullptr;
}

class FrameMessageBoxX11Window : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = x_.Start();
    if (!why.empty()) GTEST_SKIP() << why;
    savedAlloc_ = AllocFormFunc;
    InstallDrawFormServices();
    // A hidden main form: the application ends when its last form goes.
    main_ = TRef<TDrawFormServices>::Adopt(new TDrawFormServices(0));
    savedButtons_ = ButtonFactoryHook;
    ButtonFactoryHook = [](TFrameControl* parent, StringView name) -> TFrameControl* {
      auto* b = new TStyledButton(parent->CreateChildFrame());
      b->SetName(name);
      return b;
    };
  }
  void TearDown() override {
    x_.Stop([&] {
      ButtonFactoryHook = savedButtons_;
      AllocFormFunc = savedAlloc_;
      main_ = nullptr;
      LockFrames();
      UnlockFrames();
      ResetSharedControlStyles();
      FreeMultiTimer();
    });
  }

  // True when keys sent now reach the box (TX11Session::HasKeyboard) and
  // the focused control is the button focusButton names (any when -1).
  static bool HasTheKeyboard(TServiceForm* form, TFrameMessageBox* box, int32_t focusButton) {
    if (!TX11Session::HasKeyboard(form->Controller()->Handle())) return false;
    if (focusButton < 0) return true;
    if (size_t(focusButton) >= box->Buttons.size()) return false;
    TFrameButton* button = box->Buttons[size_t(focusButton)];
    return button->ButtonHelper && button->ButtonHelper->FocusedButton == button;
  }

  // Runs show (which runs the box modally); meanwhile, once the box has the
  // keyboard (HasTheKeyboard), xdotool sends keys. A watchdog closes the
  // box after 20 s so that nothing hangs. onShown runs once the box is up
  // (it may handle messages: the box must still be up after it).
  // Afterwards what the keys left in the queues (releases after the box
  // closed) is handled here, so that nothing reaches the next box.
  int32_t RunWithKeys(const std::function<int32_t()>& show, const std::string& keys,
                      const std::function<void(TFrameMessageBox*)>& onShown = nullptr, int32_t focusButton = -1) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TChildProcess> tool;
    bool activated = false, seen = false, busy = false;
    TTimerRec driver;
    driver.Interval = 20;
    driver.OnTimer = [&](TRefObject*) {
      TServiceForm* form = nullptr;
      TFrameMessageBox* box = FindBox(&form);
      const auto waited = std::chrono::steady_clock::now() - start;
      if (!box) return;
      if (busy) return;  // a tick while onShown runs the message loop
      if (!seen) {
        seen = true;
        busy = true;
        if (onShown) onShown(box);
        busy = false;
        box = FindBox(&form);
        if (!box) return;
      }
      if (waited > std::chrono::seconds(20)) {
        ADD_FAILURE() << "the box did not close" << (tool ? "" : " (it never had the keyboard)");
        form->Close();
        return;
      }
      if (tool) return;
      if (!HasTheKeyboard(form, box, focusButton)) {
        if (!activated && waited > std::chrono::seconds(2)) {
          activated = true;
          form->Activate();
        }
        return;
      }
      tool = std::make_unique<TChildProcess>();
      std::vector<std::string> argv{"xdotool", "key", "--clearmodifiers", keys};
      if (!tool->Start("/usr/bin/xdotool", argv, {"DISPLAY=" + x_.Display()})) ADD_FAILURE() << "xdotool did not start";
    };
    driver.SetEnabled(true);
    const int32_t result = show();
    driver.Stop();
    if (tool) {
      int rc = -1;
      EXPECT_TRUE(tool->WaitFor(10000, rc));
      // xdotool has ended, so the server has sent every event of its keys;
      // they are handled now, while no box is up.
      x_.Pump(100);
    }
    EXPECT_TRUE(seen);
    return result;
  }

  TX11Session x_;
  TAllocFormFunc savedAlloc_;
  TControlFactory savedButtons_;
  TRef<TDrawFormServices> main_;
};

TEST_F(FrameMessageBoxX11Window, ReturnEscapeAndAltF4GiveTheIndices) {
  struct Case {
    std::vector<String> buttons;
    int32_t defaultIndex, cancelIndex;
    const char* keys;
    int32_t want;
  } cases[] = {
      {{u"&Yes", u"&No"}, 0, 1, "Return", 0},
      {{u"&Yes", u"&No"}, 0, 1, "Escape", 1},
      {{u"&Yes", u"&No"}, 0, 1, "alt+F4", 1},
      {{}, 0, 7, "Return", 0},  // the lone Ok
      {{}, 0, 7, "Escape", 0},
      {{}, 0, 7, "alt+F4", 7},  // closed: the caller's cancel index
      {{u"Abort", u"Retry", u"Ignore"}, 1, 2, "Return", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buttons.size() << " buttons, " << c.keys);
    const int32_t got = RunWithKeys(
        [&] {
          return FrameMessageBox(nullptr, u"Do you want to go on?\r\nThe second line.", u"MessageBoxX11", c.buttons,
                                 TMsgBoxImage{}, c.defaultIndex, c.cancelIndex);
        },
        c.keys, nullptr, c.defaultIndex);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(FindBox(nullptr), nullptr);
  }
}

// A box minimized through the window manager (X unmaps it) stays open, as
// a minimized window does on Windows; restored, Return answers its default.
TEST_F(FrameMessageBoxX11Window, AMinimizedBoxStaysOpenAndAnswersWhenRestored) {
  bool minimized = false, restored = false;
  const int32_t got = RunWithKeys(
      [&] { return FrameMessageBox(nullptr, u"Minimize me.", u"MessageBoxX11", {}, TMsgBoxImage{}, 0, 5); },
      "Return",
      [&](TFrameMessageBox*) {
        TServiceForm* form = nullptr;
        FindBox(&form);
        ASSERT_NE(form, nullptr);
        const win32::HWND h = form->Controller()->Handle();
        ASSERT_TRUE(x_.PumpUntil([&] { return TX11Session::XId(h) != 0; }));
        const std::string xid = std::to_string(TX11Session::XId(h));
        ASSERT_TRUE(x_.XDoTool({"windowminimize", "--sync", xid}));
        minimized = x_.PumpUntil([&] { return win32::IsIconic(h) != 0; });
        EXPECT_TRUE(FindBox(nullptr)) << "the minimized box is gone";
        ASSERT_TRUE(x_.XDoTool({"windowactivate", "--sync", xid}));
        restored = x_.PumpUntil([&] { return !win32::IsIconic(h); });
      },
      0);
  EXPECT_TRUE(minimized);
  EXPECT_TRUE(restored);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(FindBox(nullptr), nullptr);
}

// The rule as written, on widths of text ranges: show the remaining text;
// while it is wider than the limit split off its last word (trailing blanks,
// then the characters above 32 before them); a single word stays.
std::vector<std::u16string> RuleLines(const std::function<int32_t(size_t, size_t)>& width,
                                      const std::u16string& text, int32_t maxWidth) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.size();
    while (width(start, end) > maxWidth) {
      size_t p = end;
      while (p > start && text[p - 1] <= 32) --p;
      while (p > start && text[p - 1] > 32) --p;
      if (p == start) break;
      end = p;
    }
    lines.push_back(text.substr(start, end - start));
    if (end == text.size()) break;
    start = end;
  }
  return lines;
}

TEST_F(FrameMessageBoxX11Window, LinesFollowTheRuleOnHbShapeWidths) {
  if (access("/usr/bin/hb-shape", X_OK) != 0) GTEST_SKIP() << "hb-shape is not installed";
  TFrameMessageBox* box = TFrameMessageBox::Create();
  TRef<TFormServices> services = TRef<TFormServices>::Adopt(box->Services);
  // Probe the font of a line: its face file and pixel size.
  box->AddTextLine(u"probe", INT32_MAX);
  const TFontParams font = box->Lines[0]->Font;
  win32::HFONT hf = CreateFontHandle(font);
  std::string file;
  int index = 0;
  String family;
  ASSERT_TRUE(win32::GetFontFileInfo(hf, file, index, family));
  win32::DeleteObject(hf);
  int32_t dpiX = 96, dpiY = 96;
  GetScreenDPI(dpiX, dpiY);
  win32::LOGFONTW lf;
  ASSERT_TRUE(MakeLogFont(lf, dpiX, font.Name, font.Size, font.Style));
  const int ppem = -lf.lfHeight;
  const int upem = FileUpem(file);
  ASSERT_GT(upem, 0) << file;
  ASSERT_GT(ppem, 0);
  std::printf("[ info ] line font %s, %d px, upem %d\n", file.c_str(), ppem, upem);
  // A caption's width is the advance plus the overhangs of its first and
  // last characters (negative A and C widths), as its text is drawn whole.
  win32::HDC dc = win32::GetDC(0);
  win32::HFONT measureFont = CreateFontHandle(font);
  win32::HGDIOBJ oldFont = win32::SelectObject(dc, measureFont);
  auto overhangs = [&](const std::u16string& s) {
    win32::ABC first{}, last{};
    win32::GetCharABCWidthsW(dc, s.front(), s.front(), &first);
    win32::GetCharABCWidthsW(dc, s.back(), s.back(), &last);
    return -std::min(first.abcA, 0) - std::min(last.abcC, 0);
  };
  // Per character, the rounded advances of its glyphs from one hb-shape run
  // of the whole text (no kerning; these texts have no ligatures, so a
  // range's width is the sum over its characters).
  auto hbAdvances = [&](const std::u16string& text) {
    std::vector<int32_t> adv(text.size(), 0);
    for (const fonttest::THbGlyph& g : fonttest::HbShape(file, ToUTF8(text), "ltr"))
      if (g.Cluster >= 0 && size_t(g.Cluster) < adv.size())
        adv[size_t(g.Cluster)] += int32_t(std::floor(double(g.Advance) * ppem / upem + 0.5));
    return adv;
  };

  const std::u16string texts[] = {
      u"The quick brown fox jumps over the lazy dog, and the lazy dog does not mind at all; "
      u"it sleeps on while the fox goes round and round the garden looking for the way out.",
      u"Cyrillic \u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 \u044d\u0442\u0438\u0445 "
      u"\u043c\u044f\u0433\u043a\u0438\u0445 \u0444\u0440\u0430\u043d\u0446\u0443\u0437\u0441\u043a\u0438\u0445 "
      u"\u0431\u0443\u043b\u043e\u043a, \u0434\u0430 \u0432\u044b\u043f\u0435\u0439 \u0436\u0435 \u0447\u0430\u044e",
      u"Averyveryverylongwordwithoutanyblankthatcannotbebrokenanywhereatallnotevenonce then short words",
  };
  const int32_t widths[] = {120, 250, 420};
  for (const std::u16string& text : texts) {
    for (int32_t maxWidth : widths) {
      SCOPED_TRACE(testing::Message() << maxWidth << " " << ToUTF8(text.substr(0, 20)));
      const size_t first = box->Lines.size();
      box->AddTextLine(text, maxWidth);
      const std::vector<int32_t> adv = hbAdvances(text);
      ASSERT_EQ(adv.size(), text.size());
      auto width = [&](size_t a, size_t b) {
        if (a >= b) return 0;
        int32_t w = 0;
        for (size_t i = a; i < b; ++i) w += adv[i];
        return w + overhangs(text.substr(a, b - a));
      };
      const std::vector<std::u16string> want = RuleLines(width, text, maxWidth);
      ASSERT_EQ(box->Lines.size() - first, want.size());
      size_t at = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(ToUTF8(box->Lines[first + i]->Text), ToUTF8(want[i])) << i;
        EXPECT_EQ(box->Lines[first + i]->Width, width(at, at + want[i].size())) << i;
        at += want[i].size();
      }
    }
  }
  win32::SelectObject(dc, oldFont);
  win32::DeleteObject(measureFont);
  win32::ReleaseDC(0, dc);
  box->Release();
  services.Reset();
}

// A carriage return and line feed between sentences: the second part starts
// with the line feed, which the installed font would draw as a missing-glyph
// box; the line shows nothing for it.
TEST_F(FrameMessageBoxX11Window, TheLineFeedOpeningALineDrawsNothing) {
  TFrameMessageBox* box = TFrameMessageBox::Create();
  TRef<TFormServices> services = TRef<TFormServices>::Adopt(box->Services);
  box->AddTextLine(u"First.", INT32_MAX);
  box->AddTextLine(u"\nSecond.", INT32_MAX);
  ASSERT_EQ(box->Lines.size(), 2u);
  const TFontParams font = box->Lines[1]->Font;
  EXPECT_GT(FontUtils->GetTextWidth(font, u"\n", 0, 1), 0);  // the font has no glyph for it
  EXPECT_EQ(ToUTF8(box->Lines[1]->Text), "Second.");
  EXPECT_EQ(box->Lines[1]->Width, FontUtils->GetTextWidth(font, u"Second.", 0, 7));
  box->Release();
  services.Reset();
}

TEST_F(FrameMessageBoxX11Window, HugeMessagesShowAndClose) {
  struct Case {
    const char* what;
    String text;
  } cases[] = {
      {"100,000 characters without blanks", String(100000, u'x')},
      {"10,000 carriage returns", String(10000, u'\r')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double shownAfterMs = -1;
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t got = RunWithKeys(
        [&] { return FrameMessageBox(nullptr, c.text, u"Huge", {}, TMsgBoxImage{}, 0, 3); }, "Return",
        [&](TFrameMessageBox* box) {
          shownAfterMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
          TRect bounds;
          box->Services->GetBoundsRect(bounds);
          const int32_t desktopW = win32::GetSystemMetrics(win32::SM_CXVIRTUALSCREEN);
          const int32_t desktopH = win32::GetSystemMetrics(win32::SM_CYVIRTUALSCREEN);
          EXPECT_LE(bounds.Right - bounds.Left, desktopW);
          EXPECT_LE(bounds.Bottom - bounds.Top, desktopH);
        });
    EXPECT_EQ(got, 0);
    std::printf("[ info ] %s: shown after %.0f ms\n", c.what, shownAfterMs);
  }
}

}  // namespace

}  // namespace in_ovFrameMessageBoxX11Test
