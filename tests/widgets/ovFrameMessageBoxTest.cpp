// The message box without a window: its lines against the breaking rule run
// here on the same measurements (additive and not), the layout's margins,
// minimum and even sizes, the button indices Enter, Escape and closing give,
// the check box, and long or many-lined messages measured a bounded number
// of times.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "forms/ControlFakes.h"
#include "widgets/WidgetFakes.h"
#include "widgets/ovFrameMessageBox.h"

namespace in_ovFrameMessageBoxTest {

namespace {

using namespace control_test;
using namespace widget_test;
// Not the forms library's root control.
using control_test::TRootControl;

// The fake font, optionally with a pair that shapes narrower than its
// characters ("fi" 6 pixels less, as a ligature would), counting the
// characters it measures.
class TCountingFont : public font_test::TFakeFontUtils {
 public:
  bool Ligature = false;
  int64_t CharsMeasured = 0;
  int32_t GetTextExtent(const TFontParams& font, StringView text, int32_t start, int32_t count, int32_t& a,
                        int32_t& c) override {
    CharsMeasured += count;
    TFakeFontUtils::GetTextExtent(font, text, start, count, a, c);
    return Measure(text.substr(size_t(start), size_t(count)));
  }
  int32_t GetTextWidth(const TFontParams&, StringView text, int32_t start, int32_t count) override {
    CharsMeasured += count;
    return Measure(text.substr(size_t(start), size_t(count)));
  }
  int32_t Measure(StringView s) const {
    int32_t w = Width(s, 0, int32_t(s.size()));
    if (Ligature)
      for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == u'f' && s[i + 1] == u'i') w -= 6;
    return w;
  }
};

// What a line shows: no "&" and no line feed.
String Filtered(StringView s) {
  String out;
  for (char16_t c : s)
    if (c != u'&' && c != u'\n') out.push_back(c);
  return out;
}

// The breaking rule as written: show the remaining text; while it is wider
// than the limit, split off its last word (trailing blanks, then the
// characters above 32 before them) and put it before the rest; a single
// word stays; then go on with the rest.
std::vector<String> RuleLines(const TCountingFont& font, StringView text, int32_t maxWidth) {
  std::vector<String> lines;
  String pending(text);
  for (;;) {
    String rest, remaining = pending;
    for (;;) {
      const int32_t w = font.Measure(Filtered(remaining));
      if (w <= maxWidth) break;
      size_t p = remaining.size();
      while (p > 0 && remaining[p - 1] <= 32) --p;
      while (p > 0 && remaining[p - 1] > 32) --p;
      const String word = remaining.substr(p);
      const String before = remaining.substr(0, p);
      if (before.empty()) break;  // the word stays on its line
      remaining = before;
      rest = word + rest;
    }
    lines.push_back(Filtered(remaining));
    if (rest.empty()) break;
    pending = rest;
  }
  return lines;
}

struct TBoxFixture {
  TRef<TCountingFont> font = MakeRef<TCountingFont>();
  font_test::TFontServiceScope fontScope{font};
  TRef<TTextDevice> dev = MakeRef<TTextDevice>();
  TRootControl* root = nullptr;
  TFixedButtonScope buttons{75, 23};
  explicit TBoxFixture(double dpi = 96) {
    auto* styles = new TControlStyles(GetStylesStore(1), TDeviceDpi{dpi, dpi});
    root = new TRootControl(TDrawFrame::CreateRoot(dev.Get()), styles);
    styles->Release();
    root->SetSize(100, 100);
  }
  ~TBoxFixture() {
    root->Release();
    LockFrames();
    UnlockFrames();
  }
  TFrameMessageBox* NewBox() { return TFormComponent::Create<TFrameMessageBox>(root, false, true, true); }
};

std::vector<String> BoxLines(TFrameMessageBox* box) {
  std::vector<String> lines;
  for (TFrameCaption* c : box->Lines) lines.push_back(c->Text);
  return lines;
}

TEST(FrameMessageBox, LinesFollowTheBreakingRule) {
  const char16_t* texts[] = {
      u"",
      u"one",
      u"The quick brown fox jumps over the lazy dog again and again",
      u"Supercalifragilisticexpialidocious is a long word indeed",
      u"   leading blanks then words that wrap around",
      u"trailing blanks    ",
      u"tabs\tand\tother\x01controls between words here",
      u"an & between words, and&joined, & alone & &",
      u"\nsecond part after a return and line feed",
      u"fine filing finish fifth fiction fix fill figure final",
      u"emoji \U0001F600\U0001F600\U0001F600 and more \U0001F600 words",
      u"aaaa bbbb cccc dddd eeee ffff gggg",
  };
  const int32_t widths[] = {0, 20, 50, 84, 85, 130, 420};
  for (bool ligature : {false, true}) {
    for (const char16_t* text : texts) {
      for (int32_t maxWidth : widths) {
        SCOPED_TRACE(testing::Message() << "lig " << ligature << " max " << maxWidth << " '" << ToUTF8(text) << "'");
        TBoxFixture f;
        f.font->Ligature = ligature;
        TFrameMessageBox* box = f.NewBox();
        box->AddTextLine(text, maxWidth);
        const std::vector<String> want = RuleLines(*f.font, text, maxWidth);
        const std::vector<String> got = BoxLines(box);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(ToUTF8(got[i]), ToUTF8(want[i])) << i;
          EXPECT_EQ(box->Lines[i]->Width, f.font->Measure(want[i])) << i;
        }
      }
    }
  }
}

TEST(FrameMessageBox, LayoutMarginsMinimumAndEvenSizes) {
  // Fake font: line height 5; "ab" is 4 + 5 = 9 pixels wide.
  struct Case {
    double dpi;
    const char16_t* text;
    int32_t buttons;
    int32_t iconW, iconH;
    int32_t width, height, textX, firstY;
  } cases[] = {
      // Without an icon: text at 16; a short text gives the 250 minimum.
      {96, u"ab", 1, 0, 0, 250, 54, 16, 24},
      // Two lines (height 10); the content 10 + 48 = 58.
      {96, u"ab\rab", 2, 0, 0, 250, 58, 16, 24},
      // An icon 32 x 31: text at 24 + 32 + 16; the height 31 + 48 = 79 -> 80;
      // the line centred: 24 + (31 - 5) / 2 = 37.
      {96, u"ab", 1, 32, 31, 250, 80, 72, 37},
      // Four buttons of 75 with gaps of 8 and margins of 10: 344.
      {96, u"ab", 4, 0, 0, 344, 54, 16, 24},
      // 144 DPI: 375 minimum; the margins 36 each way.
      {144, u"ab", 1, 0, 0, 376, 78, 24, 36},  // 375 made even
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " " << ToUTF8(c.text) << " " << c.buttons << " icon " << c.iconW);
    TBoxFixture f(c.dpi);
    TFrameMessageBox* box = f.NewBox();
    if (c.iconW > 0) {
      TMsgBoxImage icon;
      icon.Bitmap = drawer_test::MakePicture(c.iconW, c.iconH, true, [](int32_t, int32_t) { return 0xFF00FF00u; });
      box->SetIconImage(box->Image, icon, false);
      EXPECT_EQ(box->Image->GetPosition().X, box->Scale(24));
    }
    box->SetText(c.text, u"\r", 420);
    for (int32_t i = 0; i < c.buttons; ++i) box->AddButton(u"B&" + std::u16string(1, char16_t(u'0' + i)));
    EXPECT_EQ(box->TextPanel->Width, c.width);
    EXPECT_EQ(box->TextPanel->Height, c.height);
    EXPECT_EQ(box->TextPanel->Width % 2, 0);
    EXPECT_EQ(box->TextPanel->Height % 2, 0);
    EXPECT_EQ(box->Lines[0]->GetPosition().X, c.textX);
    EXPECT_EQ(box->Lines[0]->GetPosition().Y, c.firstY);
    // The row: twice a button high, under the text panel; buttons from
    // the right margin, the last added rightmost.
    EXPECT_EQ(box->ButtonRow->GetBounds().Top, c.height);
    EXPECT_EQ(box->ButtonRow->Height, 46);
    const int32_t last = c.buttons - 1;
    EXPECT_EQ(box->GetButton(last)->GetPosition().X, c.width - box->Scale(10) - 75);
    EXPECT_EQ(box->GetButton(last)->GetPosition().Y, 11);
    if (c.buttons > 1) {
      EXPECT_EQ(box->GetButton(last - 1)->GetPosition().X, c.width - box->Scale(10) - 150 - box->Scale(8));
    }
    EXPECT_EQ(box->GetButton(c.buttons), nullptr);
    EXPECT_EQ(box->GetButton(-1), nullptr);
    EXPECT_EQ(box->GetButton(0)->GetCaption()->Text, String(u"B0"));
    EXPECT_EQ(box->Width, c.width);
    EXPECT_EQ(box->Height, c.height + 46);
  }
}

TEST(FrameMessageBox, WideWordsAmpersandsAndLineFeeds) {
  TBoxFixture f;
  TFrameMessageBox* box = f.NewBox();
  // A word wider than the limit keeps its line and widens the box.
  const String word(200, u'w');  // 200 x 6 = 1200 pixels
  box->AddTextLine(u"a " + word + u" b", 100);
  ASSERT_EQ(box->Lines.size(), 3u);
  EXPECT_EQ(box->Lines[1]->Text, word + u" ");
  EXPECT_EQ(box->TextPanel->Width, 16 + f.font->Measure(word + u" ") + 16 + 1);  // made even
  // A carriage return and line feed: the second part starts with the line
  // feed, which the line does not show.
  TFrameMessageBox* crlf = f.NewBox();
  crlf->AddTextLine(u"One.", 420);
  crlf->AddTextLine(u"\nTwo.", 420);
  ASSERT_EQ(crlf->Lines.size(), 2u);
  EXPECT_EQ(crlf->Lines[1]->Text, String(u"Two."));
  EXPECT_EQ(crlf->Lines[1]->Width, f.font->Measure(u"Two."));
  // An ampersand between two words: the words joined without it.
  TFrameMessageBox* amp = f.NewBox();
  amp->AddTextLine(u"Save&Close", 420);
  EXPECT_EQ(amp->Lines[0]->Text, String(u"SaveClose"));
  // An extra control sits 15 under the text, one more pixel down.
  auto* extra = CreateFramePanel(amp->TextPanel, u"");
  extra->SetSize(300, 20);
  EXPECT_EQ(amp->AddControl(extra), 0);
  EXPECT_EQ(extra->GetPosition().X, 16);
  EXPECT_EQ(extra->GetPosition().Y, 24 + 15 + 5 + 1);
  EXPECT_EQ(amp->TextPanel->Width, 16 + 300 + 16);
  EXPECT_EQ(amp->TextPanel->Height, 5 + 1 + 20 + 48);
}

// The dialog through a form from the allocator hook; its modal loop runs
// the test's action.
struct TDialogFixture : TBoxFixture {
  TAllocFormFunc savedAlloc = AllocFormFunc;
  TRef<TModalServices> services;
  std::function<bool()> action;
  TDialogFixture() {
    AllocFormFunc = [this](uint8_t kind, uint32_t) -> TRef<TFormServices> {
      EXPECT_EQ(kind, kFormKindDialog);
      services = MakeRef<TModalServices>();
      services->SetRootControl(root);
      services->modal = [this](TFormServices*) { return action ? action() : false; };
      return services;
    };
  }
  ~TDialogFixture() { AllocFormFunc = savedAlloc; }
  TFrameMessageBox* Box() const {
    for (TFrameControl* c : root->Children)
      if (auto* b = dynamic_cast<TFrameMessageBox*>(c)) return b;
    return nullptr;
  }
  bool Key(uint16_t code) {
    auto key = MakeRef<TKeyboardData>();
    key->Kind = kkDown;
    key->KeyCode = code;
    root->DispatchKey(*key);
    return !services->Results.empty() && services->Results.back() == 1;
  }
};

TEST(FrameMessageBox, IndicesOfEnterEscapeAndClosing) {
  struct Case {
    std::vector<String> buttons;
    int32_t defaultIndex, cancelIndex;
    char action;  // r Return, e Escape, c closed
    int32_t want;
  } cases[] = {
      {{}, 0, 5, 'r', 0},  // the lone "Ok" is default and cancel
      {{}, 0, 5, 'e', 0},
      {{}, 0, 5, 'c', 5},  // closing gives the caller's cancel index
      {{u"Yes", u"No"}, 0, 1, 'r', 0},
      {{u"Yes", u"No"}, 0, 1, 'e', 1},
      {{u"Yes", u"No"}, 0, 1, 'c', 1},
      {{u"A", u"B", u"C"}, 2, 0, 'r', 2},
      {{u"A", u"B", u"C"}, 2, 0, 'e', 0},
      {{u"A", u"B", u"C"}, 1, -1, 'e', -1},  // no cancel button: Escape does nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buttons.size() << " buttons, " << c.action);
    TDialogFixture f;
    f.action = [&]() -> bool {
      EXPECT_EQ(f.services->caption, String(u"Title"));
      EXPECT_EQ(f.services->FreeOnClose, 0);
      if (c.action == 'r') return f.Key(13);
      if (c.action == 'e') return f.Key(27);
      return false;
    };
    const int32_t got =
        FrameMessageBox(nullptr, u"Message", u"Title", c.buttons, TMsgBoxImage{}, c.defaultIndex, c.cancelIndex);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(f.Box(), nullptr);  // released
  }
}

TEST(FrameMessageBox, CheckBoxAndForeignClicks) {
  struct TPlainCheck : TFrameCheckBox {
    using TFrameCheckBox::TFrameCheckBox;
    TFrameCaption* GetCaption() override {
      if (!Caption) Caption = CreateFrameCaption(this, u"");
      return Caption;
    }
    TFrameCaption* Caption = nullptr;
  };
  const TControlFactory savedHook = CheckBoxFactoryHook;
  CheckBoxFactoryHook = [](TFrameControl* parent, StringView) -> TFrameControl* {
    return new TPlainCheck(parent->CreateChildFrame());
  };
  for (bool initially : {false, true}) {
    TDialogFixture f;
    f.action = [&]() -> bool {
      TFrameMessageBox* box = f.Box();
      EXPECT_EQ(box->Extras.size(), 1u);
      auto* check = dynamic_cast<TFrameCheckBox*>(box->Extras[0]);
      EXPECT_NE(check, nullptr);
      if (!check) return false;
      EXPECT_EQ(check->IsChecked(), initially);
      EXPECT_EQ(check->GetCaption()->Text, String(u"Do not ask again"));
      check->SetChecked(!initially);
      // A click from a control that is not one of the box's buttons.
      auto* stranger = CreateFramePanel(box->TextPanel, u"");
      box->HandleEvent(stranger, ceClick, nullptr);
      EXPECT_EQ(box->Clicked, -1);
      EXPECT_TRUE(f.services->Results.empty());
      box->GetButton(1)->Click();
      EXPECT_EQ(box->Clicked, 1);
      return true;
    };
    bool checked = initially;
    const String buttons[] = {u"&Yes", u"&No"};
    EXPECT_EQ(FrameMessageBoxEx(nullptr, u"Really?", u"Q", u"Do not ask &again", buttons, checked, TMsgBoxImage{},
                                0, 1),
              1);
    EXPECT_EQ(checked, !initially);
  }
  CheckBoxFactoryHook = savedHook;
}

TEST(FrameMessageBox, LongAndManyLinedMessagesAreMeasuredBoundedly) {
  struct Case {
    const char* what;
    String text;
    size_t lines;
    int64_t maxCharsMeasured;  // bound on shaped characters
  } cases[] = {
      {"100,000 characters without blanks", String(100000, u'x'), 1, 3 * 100000},
      {"10,000 carriage returns", String(10000, u'\r'), 10001, 1000},
      {"5,000 characters of words", [] {
         String s;
         while (s.size() < 5000) s += u"lorem ipsum dolor sit amet ";
         return s.substr(0, 5000);
       }(),
       0, 3 * 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDialogFixture f;
    f.action = [&]() -> bool {
      TFrameMessageBox* box = f.Box();
      if (c.lines) {
        EXPECT_EQ(box->Lines.size(), c.lines);
      }
      for (TFrameCaption* line : box->Lines) EXPECT_LE(line->Width, c.lines == 1 ? INT32_MAX : 420);
      return f.Key(13);
    };
    f.font->CharsMeasured = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(FrameMessageBox(nullptr, c.text, u"Big", {}, TMsgBoxImage{}, 0, 0), 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LE(f.font->CharsMeasured, c.maxCharsMeasured);
    std::printf("[ info ] %s: %.1f ms, %lld characters measured\n", c.what, ms,
                static_cast<long long>(f.font->CharsMeasured));
  }
}

}  // namespace

// The icon stays the caller's: the box holds its own reference while it
// shows and lets it go when released (the standard icons of the installed
// box are such images).
TEST(FrameMessageBox, TheCallersIconOutlivesTheBox) {
  TDialogFixture f;
  TMsgBoxImage icon;
  icon.Bitmap = drawer_test::MakePicture(32, 32, true, [](int32_t, int32_t) { return 0xFF00FF00u; });
  f.action = [&]() -> bool {
    EXPECT_EQ(icon.Bitmap->RefCount(), 2);
    return f.Key(13);
  };
  EXPECT_EQ(FrameMessageBox(nullptr, u"Message", u"Title", {}, icon, 0, 0), 0);
  EXPECT_EQ(f.Box(), nullptr);
  EXPECT_EQ(icon.Bitmap->RefCount(), 1);
}

}  // namespace in_ovFrameMessageBoxTest
