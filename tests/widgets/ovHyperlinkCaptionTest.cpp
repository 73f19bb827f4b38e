// Link handlers of captions: the disabled grey, the hot link look, hover
// switched off with and without pass-through, one handler per caption, and
// the caption going first.
#include <gtest/gtest.h>

#include "forms/ControlFakes.h"
#include "foundation/ovColors.h"
#include "widgets/ovFrameCaptionUtils.h"

namespace in_ovHyperlinkCaptionTest {

namespace {

using namespace control_test;

bool SameColor(TFColor a, TFColor b) { return a.R == b.R && a.G == b.G && a.B == b.B; }

struct TLinkFixture {
  TControlFixture f;
  TFramePanel* under = nullptr;
  TFrameCaption* cap = nullptr;
  TLinkFixture() {
    under = CreateFramePanel(f.root, u"");
    under->SetBounds({0, 0, 100, 40});
    cap = CreateFrameCaption(f.root, u"abcdef");
    cap->SetBounds({10, 10, 90, 30});
  }
  // A point on the text and one in the caption beside it (root coordinates).
  TPoint OnText() const { return {10 + cap->TextX + 2, 10 + cap->TextY + 1}; }
  TPoint BesideText() const { return {10 + 79, 10 + cap->TextY + 1}; }
};

TEST(HyperlinkCaption, DisabledGreyAndBackToTheAttachedFont) {
  TLinkFixture t;
  TFontParams own = t.cap->Font;
  own.Style = 1;
  own.Color = RGBRec(1, 2, 3);
  t.cap->SetFont(own, 0);
  THyperlinkHelper* link = GetHyperlinkHelper(t.cap);
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(t.cap->MouseTransparent);
  TControlStyles* styles = t.cap->GetStyles();
  ASSERT_NE(styles, nullptr);

  t.cap->SetEnabled(false);
  EXPECT_TRUE(SameColor(t.cap->Font.Color, RGBRecOfARGB(styles->Shadow3D)));
  EXPECT_EQ(t.cap->Font.Style, 1);  // only the colour changes
  // A disabled caption never looks hot.
  const TPoint p = t.OnText();
  t.f.Mouse(mkMove, p.X, p.Y, 0, 0);
  EXPECT_TRUE(SameColor(t.cap->Font.Color, RGBRecOfARGB(styles->Shadow3D)));

  t.cap->SetEnabled(true);
  t.f.Mouse(mkMove, 0, 39, 0, 0);
  EXPECT_TRUE(SameColor(t.cap->Font.Color, RGBRec(1, 2, 3)));
  EXPECT_EQ(t.cap->Font.Style, 1);
  // Asking again gives the same handler.
  EXPECT_EQ(GetHyperlinkHelper(t.cap), link);
  EXPECT_EQ(GetHyperlinkHelper(nullptr), nullptr);
  int links = 0;
  for (auto& tag : t.cap->GetTags()) links += dynamic_cast<THyperlinkHelper*>(tag.Get()) != nullptr;
  EXPECT_EQ(links, 1);
}

TEST(HyperlinkCaption, HotOnlyOverTheText) {
  TLinkFixture t;
  const TFontParams normal = t.cap->Font;
  THyperlinkHelper* link = GetHyperlinkHelper(t.cap);
  TControlStyles* styles = t.cap->GetStyles();
  struct Step {
    TPoint at;
    bool hot;
  };
  const Step steps[] = {
      {t.OnText(), true},
      {t.BesideText(), false},  // in the caption but past the text
      {t.OnText(), true},
      {{1, 1}, false},  // off the caption: it hears a leave
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.at.X << "," << s.at.Y);
    t.f.Mouse(mkMove, s.at.X, s.at.Y, 0, 0);
    EXPECT_EQ(link->Hot(), s.hot);
    if (s.hot) {
      EXPECT_EQ(t.cap->Font.Style, 4);
      EXPECT_TRUE(SameColor(t.cap->Font.Color, styles->LinkFont.Color));
    } else {
      EXPECT_EQ(t.cap->Font.Style, normal.Style);
      EXPECT_TRUE(SameColor(t.cap->Font.Color, normal.Color));
    }
  }
}

TEST(HyperlinkCaption, NoHoverWithPassThroughLetsTheMouseThrough) {
  struct Case {
    bool passThrough;
    bool captionHit;
  } cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passThrough);
    TLinkFixture t;
    t.under->MouseMode = 2;  // clicks on a left press
    auto underClicks = MakeRef<TEventCounter>(t.under, ceClick);
    auto capMouse = MakeRef<TEventCounter>(t.cap, ceMouse);
    THyperlinkHelper* link = GetHyperlinkHelper(t.cap);
    link->SetNoHover(true);
    link->SetPassThrough(c.passThrough);
    EXPECT_EQ(t.cap->MouseTransparent, c.passThrough);
    const TPoint p = t.OnText();
    t.f.Mouse(mkMove, p.X, p.Y, 0, 0);
    t.f.Mouse(mkPress, p.X, p.Y, mbLeft, ssLeft);
    t.f.Mouse(mkRelease, p.X, p.Y, mbLeft, 0);
    EXPECT_FALSE(link->Hot());
    EXPECT_NE(t.cap->Font.Style, 4);
    EXPECT_EQ(capMouse->count > 0, c.captionHit);
    EXPECT_EQ(underClicks->count > 0, !c.captionHit);
    // Hover back on: the caption takes the mouse again and lights up.
    link->SetNoHover(false);
    EXPECT_FALSE(t.cap->MouseTransparent);
    t.f.Mouse(mkMove, p.X + 1, p.Y, 0, 0);
    EXPECT_TRUE(link->Hot());
  }
}

TEST(HyperlinkCaption, CaptionDestroyedBeforeItsHandler) {
  TLinkFixture t;
  TRef<THyperlinkHelper> held(GetHyperlinkHelper(t.cap));
  t.cap->Release();  // the parent's count: the caption goes
  LockFrames();
  UnlockFrames();
  EXPECT_EQ(held->Caption(), nullptr);
  held->SetNoHover(true);  // harmless without a caption
  held->SetNoHover(false);
}

}  // namespace

}  // namespace in_ovHyperlinkCaptionTest
