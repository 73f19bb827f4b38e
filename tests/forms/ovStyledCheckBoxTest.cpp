// Styled check boxes, radio buttons and speed buttons: sizes, hit parts,
// glyphs per state, the focus frame, radio selection through the round
// box, and the speed button's drop-down part and flat look.
#include "forms/ovStyledCheckBox.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "forms/ControlFakes.h"
#include "forms/ovStyledRadioButton.h"
#include "forms/ovStyledSpeedButton.h"

namespace in_ovStyledCheckBoxTest {

namespace {

using namespace control_test;
using drawer_test::Px;

// The pixels of a rectangle of the drawer, row by row.
std::vector<Px> Pixels(drawer_test::TMemDrawer& d, const TRect& r) {
  std::vector<Px> out;
  for (int32_t y = r.Top; y < r.Bottom; ++y)
    for (int32_t x = r.Left; x < r.Right; ++x) out.push_back(drawer_test::At(d.Buffer(), x, y));
  return out;
}

bool AllWhite(drawer_test::TMemDrawer& d, const TRect& r) {
  for (const Px& p : Pixels(d, r))
    if (!(p == Px{255, 255, 255})) return false;
  return true;
}

TEST(StyledCheckBox, SizeAndHitPartsAtBothScales) {
  struct Case {
    double dpi;
    bool mirrored;
    int32_t box, gap;
  } cases[] = {{96, false, 13, 6}, {144, false, 20, 9}, {96, true, 13, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << c.mirrored);
    TControlFixture f(1, c.dpi);
    auto* box = new TStyledCheckBox(f.root->CreateChildFrame());
    box->Mirrored = c.mirrored;
    box->GetCaption()->SetText(u"abc");  // 15 wide
    EXPECT_EQ(box->Width, 15 + c.gap + c.box);
    EXPECT_EQ(box->Height, c.box);
    box->Layout();
    const int32_t boxX = c.mirrored ? box->Width - c.box / 2 : c.box / 2;
    const int32_t gapX = c.mirrored ? 15 + c.gap / 2 : c.box + c.gap / 2;
    const int32_t capX = c.mirrored ? 3 : c.box + c.gap + 3;
    struct Probe {
      int32_t x, y, part;
    } probes[] = {{boxX, 2, cpBox}, {gapX, 2, cpGap}, {capX, 2, cpCaption}, {box->Width, 2, cpNone},
                  {boxX, c.box, cpNone}};
    for (const Probe& p : probes) EXPECT_EQ(box->PartAt(p.x, p.y), p.part) << p.x << "," << p.y;
    // Without AutoSize the width is kept; the height is always the box's.
    box->AutoSize = false;
    box->SetSize(100, 50);
    EXPECT_EQ(box->Width, 100);
    EXPECT_EQ(box->Height, c.box);
  }
}

TEST(StyledCheckBox, ClicksCycleTheGlyphs) {
  TControlFixture f(1, 96, 60, 20);
  auto* box = new TStyledCheckBox(f.root->CreateChildFrame());
  box->AllowGrayed = true;
  box->SetPosition(2, 2);
  auto clicks = MakeRef<TEventCounter>(box, ceClick);
  const TRect glyph{2, 2, 15, 15};
  std::vector<std::vector<Px>> seen;
  std::vector<uint8_t> states;
  for (int i = 0; i < 4; ++i) {
    auto drawer = f.Paint();
    seen.push_back(Pixels(*drawer, glyph));
    states.push_back(box->CheckState);
    f.Mouse(mkMove, 8, 8);
    f.Mouse(mkPress, 8, 8, mbLeft, ssLeft);
    f.Mouse(mkRelease, 8, 8, mbLeft, 0);
  }
  // Outline, "Check", "CheckNet", outline again.
  EXPECT_EQ(states, (std::vector<uint8_t>{0, 2, 1, 0}));
  EXPECT_EQ(clicks->count, 4);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1], seen[2]);
  EXPECT_NE(seen[0], seen[2]);
  EXPECT_EQ(seen[0], seen[3]);
  // A press released off the box does not toggle; a double-click record
  // neither presses nor toggles.
  ASSERT_EQ(box->CheckState, 2);  // the fourth click
  f.Mouse(mkPress, 8, 8, mbLeft, ssLeft);
  f.Mouse(mkMove, 59, 19, 0, ssLeft);
  f.Mouse(mkRelease, 59, 19, mbLeft, 0);
  f.Mouse(mkMove, 8, 8);
  f.Mouse(mkDoubleClick, 8, 8, mbLeft, ssLeft);
  f.Mouse(mkRelease, 8, 8, mbLeft, 0);
  EXPECT_EQ(box->CheckState, 2);
  EXPECT_EQ(clicks->count, 4);
}

TEST(StyledCheckBox, FocusFrameAndDisabledText) {
  TControlFixture f(1, 96, 60, 20);
  auto* box = new TStyledCheckBox(f.root->CreateChildFrame());
  box->GetCaption()->SetText(u"abc");
  box->SetPosition(2, 2);
  auto plain = f.Paint();
  f.root->SetActive(true);
  box->SetFocus();
  auto focused = f.Paint();
  const TRect cap = box->GetCaption()->GetBounds();
  const uint32_t c = box->Style->GetState(u"focused")->FrameColor;
  // The caption's 5-pixel line centred in 13: the frame runs one pixel
  // outside it, left and right of the caption.
  EXPECT_EQ(drawer_test::At(focused->Buffer(), 2 + cap.Left - 1, 2 + 6), (Px{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)}));
  EXPECT_EQ(drawer_test::At(plain->Buffer(), 2 + cap.Left - 1, 2 + 6), (Px{255, 255, 255}));
  // Disabled: the text colour is the 3D shadow.
  box->SetEnabled(false);
  TFontParams font;
  box->GetCaption()->GetFont(font);
  const uint32_t shadow = f.root->GetStyles()->Shadow3D;
  EXPECT_EQ(font.Color.R, uint8_t(shadow >> 16));
  EXPECT_EQ(font.Color.B, uint8_t(shadow));
}

TEST(StyledRadioButton, BoxAndCaptionSelect) {
  TControlFixture f(1, 96, 100, 60);
  TStyledRadioButton* r[2];
  for (int i = 0; i < 2; ++i) {
    r[i] = new TStyledRadioButton(f.root->CreateChildFrame());
    r[i]->GetCaption()->SetText(u"abc");
    r[i]->SetPosition(2, 2 + 20 * i);
  }
  auto clicks = MakeRef<TEventCounter>(r[1], ceClick);
  auto before = f.Paint();
  // Hovering the round box shows its "hot" state.
  f.Mouse(mkMove, 2 + 6, 22 + 6);
  EXPECT_EQ(ToUTF8(r[1]->Box->LookName()), "hot");
  // Press on the box: checked and clicked at the press.
  f.Mouse(mkPress, 2 + 6, 22 + 6, mbLeft, ssLeft);
  EXPECT_TRUE(r[1]->Checked);
  EXPECT_EQ(clicks->count, 1);
  f.Mouse(mkRelease, 2 + 6, 22 + 6, mbLeft, 0);
  EXPECT_EQ(clicks->count, 1);
  EXPECT_TRUE(r[1]->Box->Glyph);
  auto after = f.Paint();
  EXPECT_NE(Pixels(*before, {2, 22, 15, 35}), Pixels(*after, {2, 22, 15, 35}));
  // Press on the first one's caption selects it and clears the second.
  f.Mouse(mkMove, 2 + 22, 2 + 6);
  f.Mouse(mkPress, 2 + 22, 2 + 6, mbLeft, ssLeft);
  f.Mouse(mkRelease, 2 + 22, 2 + 6, mbLeft, 0);
  EXPECT_TRUE(r[0]->Checked);
  EXPECT_FALSE(r[1]->Checked);
  EXPECT_FALSE(r[1]->Box->Glyph);
  // The box's transparent corner is not part of it.
  EXPECT_FALSE(r[1]->Box->ContainsPoint(0, 0));
}

struct SpeedFixture : TControlFixture {
  TStyledSpeedButton* b;
  TRef<TEventCounter> clicks;
  std::vector<int32_t> parts;
  explicit SpeedFixture(bool dropDown) : TControlFixture(1, 96, 100, 60) {
    b = new TStyledSpeedButton(root->CreateChildFrame());
    b->SetPosition(10, 10);
    b->SetHasDropDown(dropDown);
    clicks = MakeRef<TEventCounter>(b, ceClick);
    b->GetEvents()->AddHandler(ceClick, MakeRef<TPartRecorder>(this).Get());
  }
  class TPartRecorder : public TEventHandler {
   public:
    explicit TPartRecorder(SpeedFixture* f) : f_(f) { f->recorders.push_back(TRef<TPartRecorder>(this)); }
    void HandleEvent(TRefObject*, int32_t, TRefObject*) override {
      f_->parts.push_back(f_->b->ClickedPart);
    }

   private:
    SpeedFixture* f_;
  };
  std::vector<TRef<TPartRecorder>> recorders;
};

TEST(StyledSpeedButton, SizeFromTheSheet) {
  struct Case {
    bool dropDown;
    int32_t w, h;
  } cases[] = {{false, 29, 27}, {true, 45, 27}};
  for (const Case& c : cases) {
    SpeedFixture f(c.dropDown);
    EXPECT_EQ(f.b->Width, c.w);
    EXPECT_EQ(f.b->Height, c.h);
    // A long caption widens it by the margins (10 + 10).
    f.b->GetCaption()->SetText(u"abcdefabcdef");  // 54 wide
    EXPECT_EQ(f.b->Width, 54 + 20 + (c.dropDown ? 16 : 0));
  }
}

TEST(StyledSpeedButton, BadSheetValuesGiveTheDefaults) {
  struct Case {
    const char* keys;
    int32_t w, h, drop;
  } cases[] = {
      {"def_w=40\ndef_h=20\ndrop_w=10\n", 50, 20, 10},
      {"def_w=-1\ndef_h=nan\ndrop_w=1e999\n", 48, 32, 16},
      {"def_w=1e9\ndef_h=-\ndrop_w=#FF\n", 48, 32, 16},
      {"", 48, 32, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    TRef<TStylesStore> store =
        StoreFromText(std::string("[darkcolors]\nmin=#383838\nmax=#F0F0F0\n[spdbtn]\n") + c.keys);
    ASSERT_TRUE(store);
    TControlFixture f(store.Get(), 96, 100, 60);
    auto* b = new TStyledSpeedButton(f.root->CreateChildFrame());
    b->SetHasDropDown(true);
    EXPECT_EQ(b->Style->DropWidth, c.drop);
    EXPECT_EQ(b->Width, c.w);
    EXPECT_EQ(b->Height, c.h);
  }
}

TEST(StyledSpeedButton, DropDownPartOpensAtThePress) {
  SpeedFixture f(true);  // 45 wide at x 10: drop-down part x 39..54
  f.b->AutoToggle = true;
  f.Mouse(mkMove, 50, 20);
  f.Mouse(mkPress, 50, 20, mbLeft, ssLeft);
  EXPECT_EQ(f.parts, (std::vector<int32_t>{2}));
  EXPECT_FALSE(f.b->MousePressed);
  EXPECT_STRNE(ToUTF8(f.b->LookName()).c_str(), "down");
  f.Mouse(mkRelease, 50, 20, mbLeft, 0);
  EXPECT_EQ(f.clicks->count, 1);
  EXPECT_EQ(f.b->ClickedPart, 0);
  // The main part clicks at the release; with a drop-down it does not toggle.
  f.Mouse(mkMove, 20, 20);
  f.Mouse(mkPress, 20, 20, mbLeft, ssLeft);
  EXPECT_EQ(ToUTF8(f.b->LookName()), "down");
  f.Mouse(mkRelease, 20, 20, mbLeft, 0);
  EXPECT_EQ(f.parts, (std::vector<int32_t>{2, 1}));
  EXPECT_FALSE(f.b->Down);
  // Without one, AutoToggle toggles Down.
  f.b->SetHasDropDown(false);
  f.Mouse(mkPress, 20, 20, mbLeft, ssLeft);
  f.Mouse(mkRelease, 20, 20, mbLeft, 0);
  EXPECT_TRUE(f.b->Down);
  // A double-click record neither presses nor clicks.
  f.Mouse(mkDoubleClick, 20, 20, mbLeft, ssLeft);
  f.Mouse(mkRelease, 20, 20, mbLeft, 0);
  EXPECT_EQ(f.clicks->count, 3);
}

TEST(StyledSpeedButton, FlatShowsNoFaceUntilHovered) {
  SpeedFixture f(false);
  const TRect area{10, 10, 10 + f.b->Width, 10 + f.b->Height};
  EXPECT_TRUE(f.b->Flat);
  EXPECT_TRUE(AllWhite(*f.Paint(), area));
  f.Mouse(mkMove, 20, 20);
  EXPECT_EQ(ToUTF8(f.b->LookName()), "hot");
  EXPECT_FALSE(AllWhite(*f.Paint(), area));
  f.Mouse(mkMove, 90, 50);
  EXPECT_TRUE(AllWhite(*f.Paint(), area));
  f.b->SetFlat(false);
  EXPECT_FALSE(AllWhite(*f.Paint(), area));
  f.b->SetEnabled(false);
  EXPECT_EQ(ToUTF8(f.b->LookName()), "disabled");
}

}  // namespace

}  // namespace in_ovStyledCheckBoxTest
