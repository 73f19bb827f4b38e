// The framed edit on a control tree with the fake font (5 pixels high): its
// size rule, box images and their names, the outline fade on an injected
// clock, and the disabled state.
#include "widgets/ovFrameEdit.h"

#include <gtest/gtest.h>

#include "forms/ControlFakes.h"
#include "widgets/WidgetFakes.h"

namespace in_ovFrameEditTest {

namespace {

using control_test::TControlFixture;
using control_test::TEventCounter;
using widget_test::TClipboardScope;

struct TFrameEditFixture {
  TClipboardScope clip;
  TControlFixture fx;
  TFrameEdit* edit;
  int64_t now = 100000;

  explicit TFrameEditFixture(int32_t w = 120, int32_t h = 24) {
    edit = CreateFrameEdit(fx.root);
    edit->Clock = [this] { return now; };
    edit->Inner->Clock = [this] { return now; };
    edit->SetBounds({10, 10, 10 + w, 10 + h});
  }
  String BoxName() { return edit->BoxImage ? edit->BoxImage->Params().Name : String(u"(none)"); }
};

drawer_test::Px PxOf(uint32_t argb) { return {uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16)}; }

TEST(ToggleFader, FadesLinearlyAndReversesFromWhereItIs) {
  TToggleFader f;
  EXPECT_EQ(f.GetValue(0), 0.0);
  EXPECT_TRUE(f.SetTarget(1, 50, 1000));
  EXPECT_DOUBLE_EQ(f.GetValue(1025), 0.5);
  // Reversed halfway: back over the elapsed part at the 30 ms speed.
  EXPECT_TRUE(f.SetTarget(0, 30, 1025));
  EXPECT_TRUE(f.Running);
  EXPECT_DOUBLE_EQ(f.GetValue(1034), 0.2);
  EXPECT_GT(f.GetValue(1039), 0.0);
  EXPECT_EQ(f.GetValue(1040), 0.0);
  EXPECT_FALSE(f.Running);
  // Nothing to do: same target, not running.
  EXPECT_FALSE(f.SetTarget(0, 30, 2000));
  // A zero duration jumps.
  EXPECT_TRUE(f.SetTarget(1, 0, 2000));
  EXPECT_FALSE(f.Running);
  EXPECT_EQ(f.GetValue(2000), 1.0);
}

TEST(ToggleFader, KeepsItsPrecisionAfterMonthsOfUptime) {
  // 49.7 days and more: past the wrap of a 32-bit millisecond counter.
  const int64_t base = int64_t{1} << 33;
  TToggleFader f;
  f.SetTarget(1, 50, base);
  EXPECT_DOUBLE_EQ(f.GetValue(base + 10), 0.2);
  EXPECT_DOUBLE_EQ(f.GetValue(base + 49), 0.98);
  EXPECT_EQ(f.GetValue(base + 50), 1.0);
}

TEST(EditBoxImage, Names) {
  EXPECT_EQ(ToUTF8(EditBoxImageName(120, 24, 0, false, true)), "DefEditTh:120,24,0,FT");
  EXPECT_EQ(ToUTF8(EditBoxImageName(120, 24, 256, false, true)), "DefEditTh:120,24,256,FT");
  EXPECT_EQ(ToUTF8(EditBoxImageName(7, 13, 128, true, false)), "DefEditTh:7,13,128,TF");
}

TEST(FrameEdit, HeightIsOneLinePlusTheBoxWhateverIsAsked) {
  for (int32_t asked : {0, 5, 13, 24, 500}) {
    TFrameEditFixture f(120, asked);
    EXPECT_EQ(f.edit->Height, 13) << asked;
    const TRect r = f.edit->Inner->GetBounds();
    EXPECT_TRUE(r.Left == 5 && r.Top == 4 && r.Right == 115 && r.Bottom == 9) << asked;
    EXPECT_EQ(f.edit->Baseline, 4 + 4);
  }
  TFrameEditFixture f;
  f.edit->SetText(u"hello world");  // 45 px
  EXPECT_EQ(f.edit->GetPreferredWidth(), 55);
  EXPECT_EQ(f.edit->GetPreferredHeight(120), 13);
}

TEST(FrameEdit, BoxImageNamesFollowTheFade) {
  TFrameEditFixture f;
  EXPECT_EQ(ToUTF8(f.BoxName()), "DefEditTh:120,13,0,FT");
  f.edit->Inner->SetFocus();
  EXPECT_TRUE(f.edit->BoxFader.Running);
  f.now += 25;
  f.fx.Paint();
  EXPECT_EQ(ToUTF8(f.BoxName()), "DefEditTh:120,13,128,FT");
  f.now += 25;
  f.fx.dev->ProcessUpdates();
  f.fx.Paint();
  EXPECT_EQ(ToUTF8(f.BoxName()), "DefEditTh:120,13,256,FT");
  EXPECT_FALSE(f.edit->BoxFader.Running);
  // Reversed after 25 ms of fading out... first fade out fully: 30 ms.
  f.fx.root->SetFocusedChild(nullptr);
  f.now += 30;
  f.fx.Paint();
  EXPECT_EQ(ToUTF8(f.BoxName()), "DefEditTh:120,13,0,FT");
}

TEST(FrameEdit, ReversedFadeReturnsOverTheElapsedPart) {
  TFrameEditFixture f;
  f.edit->Inner->SetFocus();
  f.now += 25;
  f.fx.root->SetFocusedChild(nullptr);
  ASSERT_FALSE(f.edit->Active);
  f.now += 14;
  EXPECT_GT(f.edit->BoxFader.GetValue(f.now), 0.0);
  f.now += 1;
  EXPECT_EQ(f.edit->BoxFader.GetValue(f.now), 0.0);
}

// The fixture's scheme is the built-in sheet's "darkcolors": blend factors
// run from "min" #383838 (0) to "max" #F0F0F0 (1), each channel rounded.
// "txt" "def": "framecolor" 0.8 -> 56 + 184 * 0.8 = 203.2 (#CBCBCB), "fone"
// -0.1 -> 37.6 (#262626); "3DShadow" 0.4 -> 129.6 (#828282); "selfone"
// #0078D7 is the outline of a focused edit once its fade is over.
constexpr uint32_t kDarkTextFrame = 0xCBCBCB, kDarkTextFone = 0x262626, kDarkShadow3D = 0x828282,
                   kDarkSelFone = 0x0078D7;

TEST(FrameEdit, PaintsOutlineAndFieldColours) {
  struct TCase {
    bool highlighted, enabled;
    uint32_t outline;
  };
  for (TCase tc : {TCase{false, true, kDarkTextFrame}, TCase{true, true, kDarkSelFone},
                   TCase{false, false, kDarkShadow3D}}) {
    TFrameEditFixture f;
    if (tc.highlighted) {
      f.edit->Inner->SetFocus();
      f.now += 100;
    }
    if (!tc.enabled) f.edit->SetEnabled(false);
    auto drawer = f.fx.Paint();
    EXPECT_EQ(drawer_test::At(drawer->Buffer(), 10, 10), PxOf(tc.outline)) << tc.highlighted << tc.enabled;
    EXPECT_EQ(drawer_test::At(drawer->Buffer(), 129, 22), PxOf(tc.outline));
    EXPECT_EQ(drawer_test::At(drawer->Buffer(), 12, 11), PxOf(kDarkTextFone));
  }
}

TEST(FrameEdit, DisabledRefusesTypingAndReportsNoMouse) {
  TFrameEditFixture f;
  f.edit->SetText(u"abc");
  f.edit->Inner->SetFocus();
  f.edit->SetEnabled(false);
  EXPECT_TRUE(f.edit->Inner->ReadOnly);
  f.fx.Key(kkChar, u'x');
  EXPECT_EQ(ToUTF8(f.edit->GetText()), "abc");
  auto mouse = MakeRef<TEventCounter>(f.edit, ceMouse);
  auto click = MakeRef<TEventCounter>(f.edit, ceClick);
  f.fx.Mouse(mkMove, 11, 11, mbNone);
  f.fx.Mouse(mkPress, 11, 11);
  f.fx.Mouse(mkRelease, 11, 11);
  EXPECT_EQ(mouse->count, 0);
  EXPECT_EQ(click->count, 0);
  // Greyed text: the inner edit's font is the shadow colour.
  TFontParams font;
  f.edit->Inner->GetFont(font);
  EXPECT_EQ(font.Color.R, uint8_t(kDarkShadow3D >> 16));
  EXPECT_EQ(font.Color.G, uint8_t(kDarkShadow3D >> 8));
  EXPECT_EQ(font.Color.B, uint8_t(kDarkShadow3D));
  f.edit->SetEnabled(true);
  EXPECT_FALSE(f.edit->Inner->ReadOnly);
}

TEST(FrameEdit, BoxClicksAndInnerChangesAreReported) {
  TFrameEditFixture f;
  auto click = MakeRef<TEventCounter>(f.edit, ceClick);
  auto changed = MakeRef<TEventCounter>(f.edit, ceChanged);
  f.fx.Mouse(mkPress, 11, 11);  // on the box, outside the inner edit
  EXPECT_EQ(click->count, 1);
  EXPECT_EQ(f.edit->PressedPart, 0);
  EXPECT_EQ(ToUTF8(f.BoxName()).substr(0, 25), "DefEditTh:120,13,0,TT");
  f.fx.Mouse(mkRelease, 11, 11);
  EXPECT_EQ(f.edit->PressedPart, -1);
  f.edit->SetText(u"x");
  EXPECT_GE(changed->count, 1);
}

TEST(FrameEdit, HoverOverTheInnerEditHighlights) {
  TFrameEditFixture f;
  f.fx.Mouse(mkMove, 30, 15, mbNone);
  EXPECT_EQ(f.edit->PointerOverInner, 1);
  EXPECT_EQ(f.edit->BoxFader.Target, 1);
  f.fx.Mouse(mkMove, 190, 190, mbNone);
  EXPECT_EQ(f.edit->PointerOverInner, 0);
  EXPECT_EQ(f.edit->PointerOverBox, 0);
  EXPECT_EQ(f.edit->BoxFader.Target, 0);
}

TEST(FrameEdit, ZeroWidthHasNoBoxImage) {
  TFrameEditFixture f(0, 24);
  EXPECT_EQ(f.edit->BoxImage, nullptr);
  f.fx.Paint();
}

}  // namespace

}  // namespace in_ovFrameEditTest
