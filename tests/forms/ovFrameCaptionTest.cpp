// Caption, panel and image controls: ellipsis, direction, child rows, change
// reports, alpha hit tests, the disabled picture and the panel's colours.
#include "forms/ovFrameCaption.h"

#include <gtest/gtest.h>

#include "forms/ControlFakes.h"
#include "foundation/ovColors.h"

namespace in_ovFrameCaptionTest {

namespace {

using namespace control_test;
using drawer_test::Px;

String PartText(TFrameCaption* c) {
  auto* e = dynamic_cast<TImageTextElement*>(c->PartLayout.Get());
  return e ? e->GetText() : String(u"<none>");
}

// "abcdef" is 4+5+6+3+4+5 = 27 pixels wide in the fake font, "…" 5.
TEST(FrameCaption, FitsTheLongestBeginningBeforeTheEllipsis) {
  struct Case {
    int32_t width, mode;
    const char16_t* part;
    int32_t drawn;
  } cases[] = {
      {40, 1, u"<none>", 27},  // fits: whole text
      {27, 1, u"<none>", 27},  // exactly
      {26, 2, u"abcd", 23},    // 26 - 5 = 21 holds "abcd" (18)
      {20, 2, u"abc", 20},     // 15 holds "abc" exactly
      {9, 2, u"a", 9},         // 4 holds "a" exactly
      {8, 2, u"<none>", 5},    // 3 holds nothing: only the ellipsis
      {5, 2, u"<none>", 5},    // the ellipsis does not fit either: drawn alone
      {0, 0, u"<none>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    TControlFixture f;
    TFrameCaption* cap = CreateFrameCaption(f.root, u"abcdef");
    cap->SetSize(c.width, 10);
    EXPECT_EQ(cap->LayoutMode, c.mode);
    EXPECT_EQ(PartText(cap), String(c.part));
    if (c.mode == 2) {
      ASSERT_TRUE(cap->EllipsisLayout);
    }
    TRect r{0, 0, 0, 0};
    cap->GetClientRect(r);
    if (c.mode == 1) {
      EXPECT_EQ(r.Right - r.Left, c.drawn);
    }
    if (c.mode == 2) {
      EXPECT_EQ(r.Right, c.width);
    }
    // The drawn box is what a non-transparent caption answers to.
    cap->MouseTransparent = false;
    EXPECT_EQ(cap->ContainsPoint(cap->TextX + c.drawn - 1, cap->TextY), c.drawn > 0);
    EXPECT_FALSE(cap->ContainsPoint(cap->TextX + c.drawn, cap->TextY));
  }
}

TEST(FrameCaption, DirectionFromTheFirstStrongCharacter) {
  struct Case {
    const char16_t* text;
    bool rtl;
  } cases[] = {
      {u"12\u05D0bc", true},   // Hebrew after digits
      {u"12ab\u05D0", false},  // Latin first
      {u"123", false},         // no strong character
      {u"\u0627", true},       // Arabic letter
      {u"\u00F7\u05D0", true},  // U+00F7 is outside the L ranges
      {u"\u0450x", false},     // U+0450 is neither; x decides
      {u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.text));
    EXPECT_EQ(IsRightToLeftText(c.text), c.rtl);
  }
  // Automatic alignment puts right-to-left text at the right edge.
  TControlFixture f;
  TFrameCaption* cap = CreateFrameCaption(f.root, u"12\u05D0");
  cap->SetSize(50, 10);
  ASSERT_TRUE(cap->RightToLeft);
  ASSERT_EQ(cap->LayoutMode, 1);
  EXPECT_EQ(cap->TextX, 50 - cap->TextLayout->GetWidth());
  cap->SetAlignment(2);
  EXPECT_EQ(cap->TextX, 0);
  cap->SetAlignment(1);
  EXPECT_EQ(cap->TextX, (50 - cap->TextLayout->GetWidth()) / 2);
}

TEST(FrameCaption, SameTextTwiceRebuildsNothing) {
  TControlFixture f;
  TFrameCaption* cap = CreateFrameCaption(f.root, u"");
  cap->SetSize(60, 10);
  auto changes = MakeRef<TEventCounter>(cap, ceChanged);
  cap->SetText(u"hello");
  EXPECT_EQ(changes->count, 1);
  TTextElement* layout = cap->TextLayout.Get();
  ASSERT_TRUE(layout);
  cap->SetText(u"hello");
  EXPECT_EQ(changes->count, 1);
  EXPECT_EQ(cap->TextLayout.Get(), layout);
  // The filter runs before the comparison.
  cap->TextFilter = [](String& out, StringView in) { out = String(in) + u"!"; };
  cap->SetText(u"hello");
  EXPECT_EQ(cap->Text, u"hello!");
  EXPECT_EQ(changes->count, 2);
}

TEST(FrameCaption, ChildrenShareTheRowByBaseline) {
  TControlFixture f;
  TFrameCaption* cap = CreateFrameCaption(f.root, u"ab");  // 9 wide, ascent 4, height 5
  cap->ChildSpacing = 2;
  auto* icon = new TPlainControl(cap->CreateChildFrame());
  icon->SetSize(10, 12);  // no baseline: centred
  auto* mark = new TPlainControl(cap->CreateChildFrame());
  mark->SetSize(6, 8);
  mark->Baseline = 7;
  cap->SetSize(40, 20);
  cap->SetAlignment(2);
  // Children first (left to left-to-right text), then the text after the spacing.
  EXPECT_EQ(icon->GetPosition().X, 0);
  EXPECT_EQ(icon->GetPosition().Y, 4);
  EXPECT_EQ(mark->GetPosition().X, 10);
  EXPECT_EQ(cap->TextX, 18);
  EXPECT_EQ(cap->TextY, (20 - 5) / 2);
  EXPECT_EQ(cap->Baseline, 7 + 4);
  EXPECT_EQ(mark->GetPosition().Y, cap->Baseline - 7);
  // Preferred sizes: spacing not counted; the row's ascent plus descent.
  EXPECT_EQ(cap->GetPreferredWidth(), 10 + 6 + 9);
  EXPECT_EQ(cap->GetPreferredHeight(0), 12);
  // Placement 2: text left, children against the right edge; a resized
  // child lays the row out again.
  cap->ChildPlacement = 2;
  cap->Layout();
  EXPECT_EQ(cap->TextX, 0);
  EXPECT_EQ(icon->GetPosition().X, 40 - 16);
  mark->SetSize(8, 8);
  EXPECT_EQ(icon->GetPosition().X, 40 - 18);
}

TEST(FrameCaption, LeftPressClicksOnlyWhenNotTransparent) {
  TControlFixture f;
  TFrameCaption* cap = CreateFrameCaption(f.root, u"abc");
  cap->SetSize(40, 10);
  auto clicks = MakeRef<TEventCounter>(cap, ceClick);
  f.Mouse(mkPress, cap->TextX + 1, cap->TextY + 1, mbLeft, ssLeft);
  f.Mouse(mkRelease, cap->TextX + 1, cap->TextY + 1, mbLeft, 0);
  EXPECT_EQ(clicks->count, 0);
  cap->MouseTransparent = false;
  f.Mouse(mkPress, cap->TextX + 1, cap->TextY + 1, mbLeft, ssLeft);
  f.Mouse(mkRelease, cap->TextX + 1, cap->TextY + 1, mbLeft, 0);
  EXPECT_EQ(clicks->count, 1);
}

uint32_t HalfRed(int32_t x, int32_t) { return x < 2 ? 0x00000000 : 0xC8FF0000; }

TEST(FrameImage, HitThresholdAndAlpha) {
  TControlFixture f;
  TFrameImage* img = CreateFrameImage(f.root);
  img->SetImage(drawer_test::MakePicture(4, 2, true, HalfRed).Get(), false, 0);
  ASSERT_EQ(img->Width, 4);
  struct Case {
    int32_t threshold, x;
    bool hit;
  } cases[] = {
      {256, 3, false},  // a new image control is never hit
      {1, 0, false},    // transparent pixel
      {1, 3, true},     {200, 3, true}, {201, 3, false},
      {0, 0, true},     // 0: the rectangle
      {1, 4, false},    // outside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threshold << "@" << c.x);
    img->HitThreshold = c.threshold;
    EXPECT_EQ(img->ContainsPoint(c.x, 1), c.hit);
  }
  // The offset moves the picture under the point; a back colour counts.
  img->HitThreshold = 1;
  img->SetDrawParams({0, 0}, {2, 0}, {1, 0}, {0, 1});
  EXPECT_TRUE(img->ContainsPoint(0, 1));
  EXPECT_FALSE(img->ContainsPoint(2, 1));
  img->SetBackColor(0x01000000);
  EXPECT_TRUE(img->ContainsPoint(2, 1));
  // A scaled placement maps the point back through the axes.
  img->SetBackColor(0);
  img->SetDrawParams({0, 0}, {0, 0}, {0.5f, 0}, {0, 1});
  EXPECT_TRUE(img->ContainsPoint(1, 1));   // picture x 2
  EXPECT_FALSE(img->ContainsPoint(0, 1));  // picture x 0
  // An axis pair that cannot be inverted hits nothing and paints nothing.
  img->SetDrawParams({0, 0}, {0, 0}, {1, 0}, {2, 0});
  EXPECT_FALSE(img->BasisValid);
  EXPECT_FALSE(img->ContainsPoint(3, 1));
}

TEST(FrameImage, DisabledPictureHasHalfTheAlpha) {
  struct Case {
    bool enabled;
    int32_t mode;
    int32_t alpha;
  } cases[] = {{true, 0, 200}, {false, 0, 100}, {false, 1, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << "/" << c.mode);
    TControlFixture f(1, 96, 8, 4);
    TFrameImage* img = CreateFrameImage(f.root);
    img->SetImage(drawer_test::MakePicture(4, 2, true, HalfRed).Get(), false, 0);
    img->DisabledMode = c.mode;
    img->SetEnabled(c.enabled);
    auto drawer = f.Paint();
    // Red over white: G and B are 255 - alpha (within rounding).
    const Px p = drawer_test::At(drawer->Buffer(), 3, 1);
    EXPECT_EQ(p.R, 255);
    EXPECT_NEAR(p.G, 255 - c.alpha, 2);
    EXPECT_EQ(drawer_test::At(drawer->Buffer(), 0, 1), (Px{255, 255, 255}));
    EXPECT_EQ(drawer_test::At(drawer->Buffer(), 5, 1), (Px{255, 255, 255}));
  }
}

TEST(FrameImage, SizeModes) {
  TControlFixture f;
  TFrameImage* img = CreateFrameImage(f.root);
  auto pic = drawer_test::MakePicture(4, 2, true, HalfRed);
  img->SetImage(pic.Get(), false, 0);
  img->SetDrawParams({0, 0}, {1, 1}, {2, 0}, {0, 2});
  img->SetImage(pic.Get(), false, 2);  // keeps placement and size
  EXPECT_EQ(img->Placement.Kind, 1);
  img->SetSize(9, 9);
  img->SetImage(pic.Get(), false, 1);  // resets the placement only
  EXPECT_EQ(img->Placement.Kind, 0);
  EXPECT_EQ(img->Width, 9);
  img->SetImage(nullptr, false, 0);
  EXPECT_EQ(img->Width, 0);
  EXPECT_EQ(img->Height, 0);
}

TEST(FramePanel, InvisibleColourDrawsNothingAndPassesTheBackColour) {
  TControlFixture f(1, 96, 20, 10);
  TFramePanel* panel = CreateFramePanel(f.root, u"");
  panel->SetSize(20, 10);
  panel->SetColor(0x00FF0000);
  auto drawer = f.Paint(0xFF00FF00);
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), 5, 5), (Px{0, 255, 0}));
  TFontParams inherited, mine;
  inherited.ColorFlag = 1;
  f.root->GetFont(inherited);
  panel->GetFont(mine);
  EXPECT_TRUE(SameColorPair(inherited, mine));
  // A visible colour paints and becomes the back colour of a transparent font.
  panel->SetColor(0xFF0000FF);
  drawer = f.Paint(0xFF00FF00);
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), 5, 5), (Px{255, 0, 0}));
  panel->GetFont(mine);
  if (mine.ColorFlag) {
    EXPECT_EQ(mine.Color2.B, 255);
  }
  // Mouse modes.
  EXPECT_TRUE(panel->ContainsPoint(1, 1));
  panel->MouseMode = 0;
  EXPECT_FALSE(panel->ContainsPoint(1, 1));
}

TEST(FramePanel, TextPositionByAlignment) {
  TControlFixture f;
  TFramePanel* panel = CreateFramePanel(f.root, u"abc");  // 15 wide, 5 high
  panel->SetSize(40, 11);
  struct Case {
    uint8_t align;
    int32_t width, x;
  } cases[] = {{0, 40, 12}, {1, 40, 0}, {2, 40, 25}, {0, 10, 0}, {2, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.align) << "/" << c.width);
    panel->SetTextAlign(c.align);
    panel->SetSize(c.width, 11);
    EXPECT_EQ(panel->TextX, c.x);
    EXPECT_EQ(panel->TextY, 3);
    EXPECT_EQ(panel->Baseline, 3 + 4);
  }
  EXPECT_EQ(panel->GetPreferredWidth(), 15);
  EXPECT_EQ(panel->GetPreferredHeight(0), 5);
}

}  // namespace

}  // namespace in_ovFrameCaptionTest
