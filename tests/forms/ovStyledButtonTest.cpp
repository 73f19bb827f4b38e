// The styled push button: default size from the font's line height, the
// look of each state in both schemes, press / drag / release, Space and
// focus loss, and the size rules.
#include "forms/ovStyledButton.h"

#include <gtest/gtest.h>

#include <string>

#include "forms/ControlFakes.h"
#include "text/winFontUtils.h"

namespace in_ovStyledButtonTest {

namespace {

using namespace control_test;
using drawer_test::Px;

// Fake font whose line height is 13 (the system font at 96 DPI).
class TTallFonts : public font_test::TFakeFontUtils {
 public:
  void GetFontMetrics(TFontMetrics& m, const TFontParams&) override { m = {10, 3, 13}; }
};

struct ButtonFixture {
  // Fresh stores: a button style measures its font once per style item.
  bool reset = (ResetStylesStores(), true);
  TControlFixture f;
  font_test::TFontServiceScope tall{MakeRef<TTallFonts>()};
  TStyledButton* button = nullptr;
  explicit ButtonFixture(int32_t scheme = 1, double dpi = 96) : f(scheme, dpi, 300, 200) {
    button = new TStyledButton(f.root->CreateChildFrame());
    button->SetPosition(10, 10);
  }
  std::string Look() { return ToUTF8(button->LookName()); }
};

Px PxOf(uint32_t argb) { return {uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16)}; }

TEST(StyledButton, DefaultSizeFromTheLineHeight) {
  struct Case {
    int32_t scheme;
    double dpi;
    int32_t w, h;
  } cases[] = {
      {1, 96, 85, 25},   // 13 + 6 + 6
      {0, 96, 85, 25},   // the light section has the same keys
      {1, 144, 128, 31},  // round(127.5) to even; 13 + round(18)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scheme << " " << c.dpi);
    ButtonFixture b(c.scheme, c.dpi);
    EXPECT_EQ(b.button->Width, c.w);
    EXPECT_EQ(b.button->Height, c.h);
    // Exactly the default whatever is asked, in the default modes.
    b.button->SetSize(300, 3);
    EXPECT_EQ(b.button->Width, c.w);
    EXPECT_EQ(b.button->Height, c.h);
  }
}

TEST(StyledButton, DefaultHeightWithThePlatformFont) {
  ResetStylesStores();  // the button style measures its font once
  TControlFixture f(1, 96, 300, 200);
  font_test::TFontServiceScope real{MakeRef<TWinFontUtils>()};
  auto* b = new TStyledButton(f.root->CreateChildFrame());
  TFontMetrics m;
  FontUtils->GetFontMetrics(m, f.root->GetStyles()->Store->GetState(u"btn", u"def", 1)->Font);
  EXPECT_GT(m.Height, 8);
  EXPECT_LT(m.Height, 30);
  EXPECT_EQ(b->Width, 85);
  EXPECT_EQ(b->Height, m.Height + 12);
}

TEST(StyledButton, FaceOfEveryStateAndTheCorners) {
  for (int32_t scheme : {0, 1}) {
    SCOPED_TRACE(scheme);
    ButtonFixture b(scheme);
    TFrameButton* other = new TStyledButton(b.f.root->CreateChildFrame());
    other->SetPosition(10, 100);
    struct Step {
      const char* look;
      std::function<void()> make;
    } steps[] = {
        {"def", [] {}},
        {"hot", [&] { b.f.Mouse(mkMove, 50, 20); }},
        {"down", [&] { b.f.Mouse(mkPress, 50, 20, mbLeft, ssLeft); }},
        {"hot", [&] { b.f.Mouse(mkMove, 200, 150, 0, ssLeft); }},  // pressed, dragged out
        {"focused", [&] { b.f.Mouse(mkRelease, 200, 150, mbLeft, 0); }},
        {"def", [&] { b.f.root->SetFocusedChild(other); }},
        {"focused", [&] {
           b.f.root->SetFocusedChild(nullptr);
           b.button->SetDefault(true);
         }},
        {"down", [&] { b.button->SetDown(true); }},
        {"disabled", [&] { b.button->SetEnabled(false); }},
    };
    b.f.root->SetActive(true);
    for (const Step& s : steps) {
      SCOPED_TRACE(s.look);
      s.make();
      EXPECT_EQ(b.Look(), s.look);
      auto drawer = b.f.Paint();
      TStyleState* state = b.button->State;
      ASSERT_TRUE(state);
      if ((state->Fone >> 24) == 0xFF) {
        EXPECT_EQ(drawer_test::At(drawer->Buffer(), 10 + 42, 10 + 12), PxOf(state->Fone));
      }
      // The frame colour on the left edge, half way down.
      if ((state->FrameColor >> 24) == 0xFF && state->Generator && state->Generator->FrameWidth >= 1) {
        EXPECT_EQ(drawer_test::At(drawer->Buffer(), 10, 10 + 12), PxOf(state->FrameColor));
      }
    }
    // Light: square corners (the corner pixel is the frame); dark: rounded
    // (the corner shows the background). Neither sheet section has a
    // "hittest" state, so both hit through the shared rounded "def" box.
    b.button->SetEnabled(true);
    b.button->SetDown(false);
    auto drawer = b.f.Paint();
    const bool square = scheme == 0;
    EXPECT_EQ(drawer_test::At(drawer->Buffer(), 10, 10) == (Px{255, 255, 255}), !square);
    EXPECT_FALSE(b.button->ContainsPoint(0, 0));
    EXPECT_TRUE(b.button->ContainsPoint(42, 12));
  }
}

TEST(StyledButton, ClickNeedsReleaseOverTheButton) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> path;  // moves while held
    int32_t releaseX;
    int clicks;
  } cases[] = {
      {"release inside", {}, 50, 1},
      {"dragged out", {{200, 150}}, 200, 0},
      {"out and back", {{200, 150}, {40, 20}}, 40, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ButtonFixture b;
    auto clicks = MakeRef<TEventCounter>(b.button, ceClick);
    b.f.Mouse(mkMove, 50, 20);
    b.f.Mouse(mkPress, 50, 20, mbLeft, ssLeft);
    for (auto [x, y] : c.path) b.f.Mouse(mkMove, x, y, 0, ssLeft);
    b.f.Mouse(mkRelease, c.releaseX, c.releaseX == 200 ? 150 : 20, mbLeft, 0);
    EXPECT_EQ(clicks->count, c.clicks);
    EXPECT_FALSE(b.button->MousePressed);
  }
  // A double-click record neither presses nor clicks.
  ButtonFixture b;
  auto clicks = MakeRef<TEventCounter>(b.button, ceClick);
  b.f.Mouse(mkMove, 50, 20);
  b.f.Mouse(mkDoubleClick, 50, 20, mbLeft, ssLeft);
  EXPECT_FALSE(b.button->MousePressed);
  b.f.Mouse(mkRelease, 50, 20, mbLeft, 0);
  EXPECT_EQ(clicks->count, 0);
}

TEST(StyledButton, SpaceAndFocusLoss) {
  ButtonFixture b;
  TFrameButton* other = new TStyledButton(b.f.root->CreateChildFrame());
  auto clicks = MakeRef<TEventCounter>(b.button, ceClick);
  b.f.root->SetActive(true);
  b.button->SetFocus();
  EXPECT_TRUE(b.f.Key(kkDown, 32));
  EXPECT_EQ(b.Look(), "down");
  EXPECT_TRUE(b.f.Key(kkUp, 32));
  EXPECT_EQ(clicks->count, 1);
  // Held, then the focus moves away: no click at the key-up.
  b.f.Key(kkDown, 32);
  b.f.root->SetFocusedChild(other);
  EXPECT_NE(b.Look(), "down");
  b.f.Key(kkUp, 32);
  EXPECT_EQ(clicks->count, 1);
  // A disabled button ignores Space.
  b.button->SetFocus();
  b.button->SetEnabled(false);
  EXPECT_FALSE(b.button->KeyPressed);
}

TEST(StyledButton, SizeRulesFollowTheCaption) {
  ButtonFixture b;  // "abc" is 15 wide and 13 high in this font; margins 10 + 10
  b.button->GetCaption()->SetText(u"abc");
  struct Case {
    uint8_t mode;
    int32_t w;
  } cases[] = {{3, 85}, {4, 35}, {5, 85}, {6, 35}, {0, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    b.button->SetWidthMode(c.mode);
    b.button->SetSize(40, 25);
    EXPECT_EQ(b.button->Width, c.w);
  }
  // Fitting the height: the caption's line plus the margins.
  b.button->SetHeightMode(4);
  EXPECT_EQ(b.button->Height, 13 + 12);
  // The caption fills the content rectangle; the baseline follows it.
  const TRect content = b.button->Caption->GetBounds();
  EXPECT_EQ(content.Left, 10);
  EXPECT_EQ(content.Top, 6);
  EXPECT_EQ(content.Right, b.button->Width - 10);
  EXPECT_EQ(b.button->Baseline, b.button->Caption->Baseline + 6);
}

TEST(StyledButton, BadSheetValuesGiveTheDefaults) {
  struct Case {
    const char* defW;
    const char* margins;
    const char* face;
    int32_t w, h;
  } cases[] = {
      {"60", "1,2,3,4", "", 60, 5 + 6},
      {"nan", "-1,6,10,6", "", 85, 5 + 10},
      {"-5", "x", "", 85, 5 + 10},
      {"1e9", "1e999,1,1,1", "", 85, 5 + 10},
      {"1e999", "", "", 85, 5 + 10},
      {"", "0,0,0,0", "frame=1e9\n  round=1e9\n", 85, 5},
      {"85", "10,6,10,6", "frame=-3\n  round=nan\n  typ=9patch\n", 85, 5 + 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.defW << " / " << c.margins << " / " << c.face);
    const std::string face = c.face;
    std::string sheet = "[darkcolors]\nmin=#383838\nmax=#F0F0F0\n[btn]\n";
    if (*c.defW) sheet += std::string("def_w=") + c.defW + "\n";
    if (*c.margins) sheet += std::string("content_marg=") + c.margins + "\n";
    if (!face.empty()) sheet += "object def\n  " + face + "end\n";
    TRef<TStylesStore> store = StoreFromText(sheet);
    ASSERT_TRUE(store);
    TControlFixture f(store.Get(), 96, 200, 100);
    auto* b = new TStyledButton(f.root->CreateChildFrame());
    EXPECT_EQ(b->Width, c.w);
    EXPECT_EQ(b->Height, c.h);
    f.Paint();  // whatever the face keys, painting stays within the bitmap
  }
}

}  // namespace

}  // namespace in_ovStyledButtonTest
