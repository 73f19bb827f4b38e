// Button objects in slides: the style and its Aqua fallback, the width the
// caption asks for, the state pictures before and after preparation, and
// the opacities of the picture and the caption.
#include "show/ovVekButtonObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/DrawManager3D3.h"
#include "show/ButtonGenerator2.h"
#include "show/ShowSlideFixture.h"
#include "show/ovVekTextObject.h"

namespace in_ovVekButtonObjectTest {

using namespace show_slide_testing;

namespace {

// Serves as a caption aspect that cannot be computed, for the case where the width must still come
// out as a plain number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A 30 x 40 style cut into 10-pixel borders, one picture per state.
std::string StyleIni(const std::string& colour) {
  std::string ini;
  // Each state has its own picture name, so a picture made for one state can be told from those of
  // the other two.
  const char* states[3][2] = {{"NormalState", "n.png"}, {"HoverState", "h.png"}, {"ClickState", "c.png"}};
  for (auto& s : states) {
    const std::string p = s[1];
    // Each value is a picture name followed by left, top, right and bottom. The columns cut at 0,
    // 10, 20, 30 and the rows at 0, 10, 30, 40, so the nine pieces tile the picture without gaps
    // and the centre is 10 x 20. The last cut, 40, is the button height the cases below rely on.
    ini += std::string("[") + s[0] + "]\nLeftTop=" + p + ",0,0,10,10\nTop=" + p + ",10,0,20,10\nRightTop=" + p +
           ",20,0,30,10\nLeft=" + p + ",0,10,10,30\nCenter=" + p + ",10,10,20,30\nRight=" + p +
           ",20,10,30,30\nLeftBottom=" + p + ",0,30,10,40\nBottom=" + p + ",10,30,20,40\nRightBottom=" + p +
           ",20,30,30,40\n";
  }
  // The colour differs per style, so the caption's red value later tells which style was applied.
  // BtnOffset=20 is what GetCaptionMargin returns, and BtnMinWidth=0 leaves the width to the
  // caption.
  return ini + "[TextParams]\nColor=" + colour + "\nBtnOffset=20\nBtnMinWidth=0\n";
}

class VekButtonObject : public ::testing::Test {
 protected:
  void SetUp() override { InstallButtonImageMakers(); }
  void TearDown() override {
    // The hooks are found by name prefix and are not owned by the fixture, so they would stay
    // installed after the test if they were not cleared here.
    for (const char16_t* p : {u"Button: ", u"CustomBtn:"}) GeneratedImageHook(p) = nullptr;
  }

  // A show with the style "Glass" (and "Aqua" when asked) under /btn/.
  static void AddStyles(TSlideFixture& f, bool aqua) {
    f.Host->ButtonFolder = u"/btn/";
    f.Source->Files[u"/btn/Glass/btn.ini"] = StyleIni("10,20,30");
    // Only the ini file depends on the flag. The Aqua pictures are added below in either case, so
    // a style counts as absent when its btn.ini is absent.
    if (aqua) f.Source->Files[u"/btn/Aqua/btn.ini"] = StyleIni("200,100,50");
    for (const char16_t* style : {u"Glass", u"Aqua"}) {
      f.Bitmaps[String(u"/btn/") + style + u"/n.png"] = Solid(30, 40, 0xFF102030);
      f.Bitmaps[String(u"/btn/") + style + u"/h.png"] = Solid(30, 40, 0xFF405060);
      f.Bitmaps[String(u"/btn/") + style + u"/c.png"] = Solid(30, 40, 0xFF708090);
    }
  }

  // The caption is a Text child nested in the button. Its scale of 80 is where the factor 32 in
  // the expected widths comes from: 80 percent of the 40-pixel height.
  static std::string ButtonDoc(const std::string& body, const std::string& caption = "Text=\"Go\"\n") {
    return SlideDoc(Obj("B", "Button", "{1}", body, KeyAt0("ScaleX=20\nScaleY=20\n") +
                                                        Obj("C", "Text", "{2}", caption, KeyAt0("ScaleX=80\nScaleY=80\n"))));
  }

  static int32_t Requests(const TSlideFixture& f) {
    // Adds up the counts of all names, so a repeated request for a known picture shows as well as
    // one for a new picture.
    int32_t n = 0;
    for (const auto& [name, count] : f.Asked) n += count;
    return n;
  }
};

TEST_F(VekButtonObject, WidthFromCaptionMarginOffsetAndMinimum) {
  TSlideFixture f;
  AddStyles(f, true);
  TRef<TVekSlide> slide = f.Load(ButtonDoc("Theme=Glass\n"));
  auto* button = dynamic_cast<TVekButton*>(slide->GetChild(0));
  ASSERT_NE(button, nullptr);
  ASSERT_NE(button->Caption, nullptr);
  EXPECT_EQ(button->ButtonHeight, 40);
  EXPECT_FLOAT_EQ(button->GetCaptionMargin(), 20);
  // The aspect is the caption's width over its height. A minimum of 600 is a percentage of the
  // height: 600 x 40 / 100 = 240, which beats the 200 from the caption, while a minimum of -1 has
  // no effect. An aspect of NaN gives the same 40 as an aspect of 0, and 1e300 has to be capped
  // before it becomes an integer.
  struct Case {
    float minWidth, offsetX;
    double aspect;
    int32_t width;
  } cases[] = {
      {0, 100, 5, 200},  // 40 + 32 x 5
      {600, 100, 5, 240},
      {0, 100, 0, 40},  // never narrower than high
      {-1, 100, 5, 200},
      {0, 100, kNaN, 40},
      {1e9f, 100, 5, 32769},  // beyond the picture limits: refused by the producer
      {0, -1e9f, 5, 40},
      {0, 100, 1e300, 32769},
  };
  for (const Case& c : cases) {
    // Both fields are written directly for each case, so no case inherits a value from the one
    // before, and only UpdateButtonWidth computes the result.
    button->BtnMinWidth = c.minWidth;
    button->BtnOffsetX = c.offsetX;
    button->UpdateButtonWidth(c.aspect);
    EXPECT_EQ(button->ButtonWidth, c.width) << c.minWidth << " " << c.offsetX << " " << c.aspect;
  }
}

TEST_F(VekButtonObject, InSlideWidthFollowsTheCaptionText) {
  // A minimum of -1 marks the row whose width goes beyond what a picture can have; it is never
  // compared as a width.
  struct Case {
    std::string body;
    int32_t minimum;  // 0: the caption's width decides
  } cases[] = {{"Theme=Glass\n", 0}, {"Theme=Glass\nBtnMinWidth=600\n", 240}, {"Theme=Glass\nBtnMinWidth=0\n", 0},
               {"Theme=Glass\nBtnMinWidth=1e9\n", -1}, {"Theme=Glass\nBtnMinWidth=-1\n", 0}};
  for (const Case& c : cases) {
    TSlideFixture f;
    AddStyles(f, true);
    TRef<TVekSlide> slide = f.Load(ButtonDoc(c.body, "Text=\"Wide caption\\nsecond\\nthird\"\n"));
    slide->SetTimeAndUpdate(0, true);
    auto* button = dynamic_cast<TVekButton*>(slide->GetChild(0));
    ASSERT_TRUE(button && button->Caption) << c.body;
    // The document holds a backslash and an n between the lines; a button caption keeps just the
    // first line, so the other two cannot affect the measured size.
    EXPECT_EQ(button->Caption->Lines, std::vector<String>{u"Wide caption"});
    const TFloatPoint size = button->Caption->TextSize;
    // The height is the divisor of the aspect below, so it has to be positive before going on.
    ASSERT_GT(size.Y, 0);
    // Repeats the width rule with the size really measured, since the text's width depends on the
    // font. A caption of 100 x 20 would give 40 + 32 x 5 = 200.
    const int32_t fromCaption = static_cast<int32_t>(std::nearbyint(40 + 32 * double{size.X} / size.Y));
    if (c.minimum < 0) {
      // Too wide for a picture: no button picture, and nothing else breaks.
      EXPECT_TRUE(!button->Image || button->Image->Width() != button->ButtonWidth) << c.body;
      continue;
    }
    // A minimum of 0 never wins here because the caption's width is at least 40; with 240 the
    // larger of the two decides.
    EXPECT_EQ(button->ButtonWidth, std::max(fromCaption, c.minimum)) << c.body;
    ASSERT_TRUE(button->Image) << c.body;
    EXPECT_EQ(button->Image->Width(), button->ButtonWidth);
    EXPECT_EQ(button->Image->Height(), 40);
  }
}

TEST_F(VekButtonObject, PreparedStatesSwitchWithoutNewRequests) {
  TSlideFixture f;
  AddStyles(f, true);
  TRef<TVekSlide> slide = f.Load(ButtonDoc("Theme=Glass\n"));
  slide->SetTimeAndUpdate(0, true);
  auto* button = dynamic_cast<TVekButton*>(slide->GetChild(0));
  ASSERT_TRUE(button && button->Image);
  const int32_t width = button->ButtonWidth;
  // The name carries the style, the state and the width, so a change of state alone already makes
  // a different picture name.
  EXPECT_EQ(button->RequestedName, ButtonImageName(u"Glass", 0, width, 0, 0, 0));
  // Before preparation a state asks for its own picture.
  button->SetVisualState(1);
  EXPECT_EQ(button->RequestedName, ButtonImageName(u"Glass", 1, width, 0, 0, 0));
  EXPECT_EQ(button->Caption->TextState, 1);
  // Goes back to the normal state so that preparation starts from it and Image can be compared
  // with NormalImage afterwards.
  button->SetVisualState(0);

  auto screen = MakeRef<T3DScreen>();
  auto drawer = MakeRef<T3DDrawer>(screen.Get());
  button->PrepareResources(drawer.Get());
  ASSERT_TRUE(button->NormalImage && button->HoverImage && button->ClickImage);
  EXPECT_EQ(button->Image.Get(), button->NormalImage.Get());
  // Both counts are taken after preparation, which may itself ask for pictures; only what the
  // switching adds is measured.
  const int32_t asked = Requests(f);
  const int32_t renders = button->Caption->RenderCount;
  for (int32_t round = 0; round < 3; ++round)
    for (uint8_t state : {1, 2, 0}) {
      // The order 1, 2, 0 repeated three times covers hover to click, click to normal and normal
      // to hover, each followed by a slide update that could trigger a new request.
      button->SetVisualState(state);
      slide->SetTimeAndUpdate(0, true);
      const TImage* expected = state == 1 ? button->HoverImage.Get() : state == 2 ? button->ClickImage.Get()
                                                                                  : button->NormalImage.Get();
      // Compares the handles themselves: the prepared image has to be shown, not an equal picture
      // fetched again.
      EXPECT_EQ(button->Image.Get(), expected) << int(state);
      EXPECT_EQ(button->Caption->TextState, state);
    }
  EXPECT_EQ(Requests(f), asked);
  EXPECT_EQ(button->Caption->RenderCount, renders);
  // The three pictures are the style's state pictures.
  EXPECT_NE(button->HoverImage->Store(), button->NormalImage->Store());
  EXPECT_NE(button->ClickImage->Store(), button->HoverImage->Store());
}

TEST_F(VekButtonObject, MissingStylesFallBackToAquaAndThemeIgnoresCase) {
  struct Case {
    std::string theme;
    bool aqua;
    String expected;
    uint8_t captionRed;  // after the style changes: the caption takes its colour
  } cases[] = {
      {"Glass", true, u"Glass", 10},
      {"Missing", true, u"Aqua", 200},
      {"../Glass", true, u"Aqua", 200},
      {std::string(100000, 'a'), true, u"Aqua", 200},
      {"Missing", false, u"Aqua", 255},  // no Aqua either: no style, no picture
  };
  for (const Case& c : cases) {
    TSlideFixture f;
    AddStyles(f, c.aqua);
    TRef<TVekSlide> slide = f.Load(ButtonDoc("Theme=" + c.theme + "\n"));
    slide->SetTimeAndUpdate(0, true);
    auto* button = dynamic_cast<TVekButton*>(slide->GetChild(0));
    ASSERT_TRUE(button && button->Caption) << c.theme.substr(0, 20);
    EXPECT_EQ(ToUTF8(button->Theme), ToUTF8(c.expected)) << c.theme.substr(0, 20);
    // A picture of the button's own width is expected exactly when Aqua exists, because each row
    // without a usable style of its own falls back to it.
    EXPECT_EQ(static_cast<bool>(button->Image && button->Image->Width() == button->ButtonWidth), c.aqua);
    // Setting the current name again would change nothing, so another theme goes in between to
    // make the second call a real change that recolours the caption.
    button->SetTheme(u"Other");
    button->SetTheme(FromUTF8(c.theme));
    EXPECT_EQ(button->Caption->ColorNormal.R, c.captionRed) << c.theme.substr(0, 20);
    EXPECT_EQ(button->Caption->ColorClick.R, c.captionRed) << c.theme.substr(0, 20);
  }
  // The same name in other letters changes nothing.
  TSlideFixture f;
  AddStyles(f, true);
  TRef<TVekSlide> slide = f.Load(ButtonDoc("Theme=Aqua\n"));
  slide->SetTimeAndUpdate(0, true);
  auto* button = dynamic_cast<TVekButton*>(slide->GetChild(0));
  ASSERT_TRUE(button && button->Image);
  const TImage* shown = button->Image.Get();
  // Neither the spelling of the stored name nor the image handle may change, so the comparison has
  // to come before any reload.
  button->SetTheme(u"aqua");
  EXPECT_EQ(ToUTF8(button->Theme), "Aqua");
  EXPECT_EQ(button->Image.Get(), shown);
}

TEST_F(VekButtonObject, ButtonOpacityDimsOnlyThePicture) {
  TSlideFixture f;
  AddStyles(f, true);
  TRef<TVekSlide> slide = f.Load(SlideDoc(Obj("B", "Button", "{1}", "Theme=Glass\nBtnOpacity=50\n",
                                              KeyAt0("ScaleX=20\nScaleY=20\nOpacity=80\n") +
                                                  Obj("C", "Text", "{2}", "Text=\"Go\"\n",
                                                      KeyAt0("ScaleX=80\nScaleY=80\nOpacity=50\n")))));
  slide->SetTimeAndUpdate(0, true);
  auto* button = dynamic_cast<TVekButton*>(slide->GetChild(0));
  ASSERT_TRUE(button && button->Caption);
  // With key opacities of 80 and 50, the picture draws at 80 x 0.5 = 40 and the caption at 80 x 50
  // / 100 = 40. If BtnOpacity reached the caption too, it would draw at 20.
  EXPECT_FLOAT_EQ(button->GetDrawOpacity(), button->GetOpacity() * 0.5f);
  EXPECT_FLOAT_EQ(button->Caption->GetDrawOpacity(), button->GetOpacity() * button->Caption->GetOpacity() / 100);
}

}  // namespace

}  // namespace in_ovVekButtonObjectTest
