// The overlay on its own: the checks it makes when created, the logo's
// place and size, when a navigation panel is made, the dialogs' life
// (shown, faded in, toggled, closed, removed) on the virtual clock, the
// navigation bar's fades while the mouse rests, the mouse order (dialogs,
// then the panel) and the exit control's one rule. A bar of the test's own
// stands in for the real ones where the test needs to know its picture.
#include "player/VekThirdSlide3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ovClock.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/ovNumeric.h"
#include "imaging/ImagingTools.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "player/TestNavBar.h"
#include "player/VekRootItem.h"
#include "show/CustomNavBar.h"
#include "show/ShowFilesFixture.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekSlideHost.h"

namespace in_VekThirdSlide3Test {

namespace {

using player_test::Bars;
using player_test::TTestBar;

class ThirdSlideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_unique<TVirtualClock>();
    clock_->Advance(100000);
    previousFactory_ = player_test::InstallTestBars();
    dir_.Write("bar.txt", "[Common]\nVideoStyle=0\n");
    dir_.Write("video.txt", "[Common]\nVideoStyle=1\n");
  }
  void TearDown() override {
    overlay.Reset();
    Bars().clear();
    NavBarFactory() = previousFactory_;
    clock_.reset();
  }
  // An overlay over a show whose "Main" holds main.
  TRef<TThirdSlide> Make(const std::string& main, TSize view = {64, 36}, bool noNavigation = false,
                         bool logoOnly = false) {
    doc = MakeRef<TIniFile>();
    doc->LoadFromText("[Main]\n" + main);
    overlay = MakeRef<TThirdSlide>(
        accessor.Get(), doc.Get(), 4000, 0.5, view, [] { return true; }, [this](double ms) { seeks.push_back(ms); },
        [](float) {}, [this] { ++toggles; }, noNavigation, logoOnly, root.Get(), nullptr);
    return overlay;
  }
  std::string Bar(const std::string& more = "") const {
    return "opt_fcp=1\nopt_nav_inifile=" + ToUTF8(dir_.Win("bar.txt")) + "\nopt_newnavbuttons_count=1\n"
           "opt_newnavbutton1=pause\n" + more;
  }
  TRef<TVekDialog> Dialog(const std::string& name, bool pauses = true) {
    auto d = MakeRef<TVekDialog>(host.Get(), 0, nullptr);
    d->DialogName = FromUTF8(name);
    d->DialogPause = pauses;
    d->SetNaturalSize(64, 36);
    return d;
  }
  // A frame: every shown dialog counts as drawn (as Draw marks them).
  void Drawn() { overlay->DialogDrawn.assign(overlay->Dialogs.size(), true); }
  float Opacity(int32_t i) const { return overlay->Dialogs[static_cast<size_t>(i)]->Opacity; }
  void Advance(int64_t ms) { clock_->Advance(ms); }

  std::unique_ptr<TVirtualClock> clock_;
  TNavBarFactory previousFactory_;
  showfiles_test::ShowTempDir dir_;
  TRef<TVekFileAccessor> accessor = MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>());
  TRef<TRootItem> root = MakeRef<TRootItem>(true);
  TRef<TVekSlideHost> host =
      MakeRef<TVekSlideHost>([] { return TSize{64, 36}; }, [](StringView) { return nullptr; }, u"", accessor);
  TRef<TIniFile> doc;
  TRef<TThirdSlide> overlay;
  std::vector<double> seeks;
  int toggles = 0;
};

}  // namespace

// ---- Creation

TEST_F(ThirdSlideTest, AnAccessorAndADocumentWithMainAreRequired) {
  auto noMain = MakeRef<TIniFile>();
  noMain->LoadFromText("[Times]\nopt_slidescount=1\n");
  auto withMain = MakeRef<TIniFile>();
  withMain->LoadFromText("[Main]\n");
  struct Case {
    const char* name;
    TVekFileAccessor* accessor;
    TIniFile* doc;
  };
  const Case cases[] = {{"no accessor", nullptr, withMain.Get()},
                        {"no document", accessor.Get(), nullptr},
                        {"no Main", accessor.Get(), noMain.Get()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(MakeRef<TThirdSlide>(c.accessor, c.doc, 0, 0, TSize{64, 36}, nullptr, nullptr, nullptr, nullptr,
                                      false, false, nullptr, nullptr),
                 EAssertionFailed);
  }
  EXPECT_NO_THROW(MakeRef<TThirdSlide>(accessor.Get(), withMain.Get(), 0, 0, TSize{64, 36}, nullptr, nullptr, nullptr,
                                       nullptr, false, false, nullptr, nullptr));
}

TEST_F(ThirdSlideTest, TheNavigationPanelIsMadeOnlyWhenTheShowAsksAndTheCursorMayShow) {
  struct Case {
    const char* name;
    std::string main;
    bool noNavigation, logoOnly;
    bool panel;
  };
  const Case cases[] = {
      {"no opt_fcp", "opt_nav_inifile=x\n", false, false, false},
      {"opt_fcp", Bar(), false, false, true},
      {"opt_hidecursor 0", Bar("opt_hidecursor=0\n"), false, false, true},
      {"opt_hidecursor 1 suppresses it", Bar("opt_hidecursor=1\n"), false, false, false},
      {"logo only", Bar(), false, true, false},
      {"no navigation", Bar(), true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.main, {64, 36}, c.noNavigation, c.logoOnly);
    EXPECT_EQ(overlay->NavPanel != nullptr, c.panel);
    if (c.panel) {
      ASSERT_TRUE(overlay->NavPanel->Bar);
      // The bar's picture became an entry at the panel's place.
      ASSERT_NE(overlay->NavImageIndex, TThirdSlide::kNoIndex);
      EXPECT_TRUE(overlay->Images[static_cast<size_t>(overlay->NavImageIndex)].Image);
      EXPECT_EQ(overlay->NavOpacity, 100);
    } else {
      EXPECT_EQ(overlay->NavOpacity, 0);  // wants no frames
      EXPECT_EQ(overlay->NavState(), 0);
    }
  }
}

TEST_F(ThirdSlideTest, ButtonNamesAreTakenByNumberWhateverTheCount) {
  // A count of 2^31 - 1 looks only at the keys there are.
  Make("opt_fcp=1\nopt_nav_inifile=" + ToUTF8(dir_.Win("bar.txt")) +
       "\nopt_newnavbuttons_count=2147483647\nopt_newnavbutton3=pause\nopt_newnavbutton1=exit\n"
       "opt_newnavbutton0=zero\nopt_newnavbutton2x=bad\n");
  ASSERT_TRUE(overlay->NavPanel);
  EXPECT_EQ(overlay->NavPanel->ButtonNames, (std::vector<String>{u"exit", String(), u"pause"}));
}

// ---- The logo

TEST_F(ThirdSlideTest, TheLogoIsPlacedByPositionAndOffsetInTheDesignArea) {
  ASSERT_TRUE(testing_imaging::HaveProgram("convert")) << "ImageMagick is installed by scripts/setup";
  ASSERT_TRUE(testing_imaging::RunProgram({"convert", "-size", "100x50", "xc:#3060C0", "PNG24:" + dir_.Linux("logo.png")}));
  struct Case {
    int32_t position;
    int32_t offset;
    TPoint want;  // top-left in the 1000 x 500 design area; the logo is 200 x 100
  };
  const Case cases[] = {
      {0, 0, {0, 200}},       // left
      {1, 0, {400, 0}},       // top
      {2, 0, {800, 200}},     // right
      {3, 0, {400, 400}},     // bottom
      {4, 10, {400, 200}},    // centre: the offset moves nothing
      {9, 0, {400, 200}},     // any other value centres
      {-1, 0, {400, 200}},
      {5, 10, {50, 25}},      // left-top, 10 % of the half area inwards
      {6, 0, {800, 0}},       // right-top
      {7, 10, {750, 375}},    // right-bottom
      {8, 0, {0, 400}},       // left-bottom
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    Make("opt_scr_width=1000\nopt_scr_height=500\nopt_logo=1\nopt_logo_size=20\nopt_logo_fn=" +
         ToUTF8(dir_.Win("logo.png")) + "\nopt_logo_pos=" + std::to_string(c.position) +
         "\nopt_logo_offset=" + std::to_string(c.offset) + "\nopt_logo_opacity=40\n");
    ASSERT_EQ(overlay->LogoIndex, 0);
    const TOverlayImage& e = overlay->Images[0];
    EXPECT_EQ(e.Position.X, c.want.X);
    EXPECT_EQ(e.Position.Y, c.want.Y);
    EXPECT_FLOAT_EQ(e.ScaleX, 2);
    EXPECT_FLOAT_EQ(e.ScaleY, 2);
    EXPECT_FLOAT_EQ(e.Params.Opacity, 40);
    EXPECT_TRUE(e.InDesign);
  }
}

TEST_F(ThirdSlideTest, ALargeLogoIsHalvedBeforeUseAndALogoOfNoSizeIsNone) {
  ASSERT_TRUE(testing_imaging::RunProgram({"convert", "-size", "400x200", "xc:#3060C0", "PNG24:" + dir_.Linux("big.png")}));
  const std::string base =
      "opt_scr_width=1000\nopt_scr_height=500\nopt_logo=1\nopt_logo_fn=" + ToUTF8(dir_.Win("big.png")) + "\n";
  struct Case {
    std::string more;
    int32_t width;  // of the picture used; 0: no logo
    float scale;
  };
  const Case cases[] = {
      {"opt_logo_size=10\n", 100, 1},   // target 50 high: four times larger, halved twice
      {"opt_logo_size=20\n", 200, 1},   // target 100: halved once
      {"opt_logo_size=40\n", 400, 1},   // target 200: not twice as large in both
      {"opt_logo_size=80\n", 400, 2},   // enlarged, never halved
      {"opt_logo_size=0\n", 0, 0},
      {"opt_logo_size=-5\n", 0, 0},
      {"opt_logo_size=0.00001\n", 0, 0},  // rounds to no height, and halving stops at 1 x 1
      {"opt_logo=0\nopt_logo_size=10\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.more);
    Make(base + c.more);
    if (c.width == 0) {
      EXPECT_EQ(overlay->LogoIndex, TThirdSlide::kNoIndex);
      EXPECT_TRUE(overlay->Images.empty());
      continue;
    }
    ASSERT_EQ(overlay->LogoIndex, 0);
    EXPECT_EQ(overlay->Images[0].Image->Width(), c.width);
    EXPECT_EQ(overlay->Images[0].Image->Height(), c.width / 2);
    EXPECT_FLOAT_EQ(overlay->Images[0].ScaleX, c.scale);
  }
}

// ---- Dialogs

TEST_F(ThirdSlideTest, ADialogFadesInOver200MsOnceDrawnAndShowingItAgainFadesItOut) {
  Make("");
  overlay->ShowDialog(Dialog("help"));
  ASSERT_EQ(overlay->Dialogs.size(), 1u);
  EXPECT_TRUE(overlay->Invalid);
  // Not drawn yet: the fade waits.
  Advance(500);
  overlay->Update(0);
  EXPECT_EQ(Opacity(0), 0);
  Drawn();
  struct Step {
    int64_t advance;
    float opacity;
  };
  for (const Step& s : {Step{0, 0}, Step{50, 25}, Step{100, 75}, Step{50, 100}, Step{1000, 100}}) {
    Advance(s.advance);
    overlay->Update(0);
    EXPECT_FLOAT_EQ(Opacity(0), s.opacity) << s.advance;
  }
  // The same name again toggles: it fades out and is removed.
  overlay->ShowDialog(Dialog("help"));
  ASSERT_EQ(overlay->Dialogs.size(), 1u);
  EXPECT_TRUE(overlay->Closing);
  for (const Step& s : {Step{0, 100}, Step{100, 50}, Step{100, 0}}) {
    Advance(s.advance);
    overlay->Update(0);
    ASSERT_EQ(overlay->Dialogs.size(), 1u);
    EXPECT_FLOAT_EQ(Opacity(0), s.opacity) << s.advance;
  }
  // A dialog shown during the fade-out is dropped.
  overlay->ShowDialog(Dialog("other"));
  EXPECT_EQ(overlay->Dialogs.size(), 1u);
  overlay->Update(0);
  EXPECT_TRUE(overlay->Dialogs.empty());
  EXPECT_FALSE(overlay->Closing);
  EXPECT_FALSE(overlay->DialogPausesShow());
}

// The frame loop of a standing show stops once no fade runs. A frame that
// ends past the fade's end has drawn the value of the time it began: the
// fade runs on until the dialog takes its end value (or is removed).
TEST_F(ThirdSlideTest, AFadeRunsUntilItsEndValueIsTakenAlsoAfterASlowFrame) {
  Make("");
  overlay->ShowDialog(Dialog("help"));
  Drawn();
  EXPECT_TRUE(overlay->DialogFading());
  overlay->Update(0);
  Advance(20);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(Opacity(0), 10);
  Advance(400);  // the frame drawn at 10 % ends here
  EXPECT_TRUE(overlay->DialogFading());
  EXPECT_EQ(overlay->MsToNextChange(), 0);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(Opacity(0), 100);
  EXPECT_FALSE(overlay->DialogFading());
  EXPECT_EQ(overlay->MsToNextChange(), TThirdSlide::kNoChange);

  overlay->CloseDialog(-1);
  overlay->Update(0);
  Advance(20);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(Opacity(0), 90);
  Advance(400);
  EXPECT_TRUE(overlay->DialogFading());
  overlay->Update(0);
  EXPECT_FLOAT_EQ(Opacity(0), 0);
  EXPECT_TRUE(overlay->DialogFading());
  overlay->Update(0);
  EXPECT_TRUE(overlay->Dialogs.empty());
  EXPECT_FALSE(overlay->DialogFading());
  EXPECT_EQ(overlay->MsToNextChange(), TThirdSlide::kNoChange);
}

TEST_F(ThirdSlideTest, ClosingWithoutADialogDoesNothingAndRemovingOneThatIsNotThereIsAnError) {
  Make("");
  overlay->CloseDialog(-1);
  EXPECT_FALSE(overlay->Closing);
  overlay->ShowDialog(Dialog("a"));
  EXPECT_THROW(overlay->RemoveDialog(1), EAssertionFailed);
  overlay->RemoveDialog(-1);
  EXPECT_TRUE(overlay->Dialogs.empty());
  EXPECT_THROW(overlay->RemoveDialog(-1), EAssertionFailed);
  overlay->ShowDialog(nullptr);
  EXPECT_TRUE(overlay->Dialogs.empty());
}

TEST_F(ThirdSlideTest, ANewDialogEndsTheFadeInOfThePreviousOne) {
  Make("");
  overlay->ShowDialog(Dialog("a"));
  Drawn();
  overlay->Update(0);
  Advance(50);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(Opacity(0), 25);
  overlay->ShowDialog(Dialog("b"));
  ASSERT_EQ(overlay->Dialogs.size(), 2u);
  EXPECT_FLOAT_EQ(Opacity(0), 100);
  EXPECT_EQ(overlay->FadeIndex, 1);
  Drawn();
  overlay->Update(0);
  Advance(100);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(Opacity(0), 100);
  EXPECT_FLOAT_EQ(Opacity(1), 50);
  EXPECT_EQ(overlay->TopDialog()->DialogName, u"b");
  EXPECT_EQ(overlay->FindDialog(u"a"), 0);
  EXPECT_EQ(overlay->FindDialog(u"c"), -1);
}

TEST_F(ThirdSlideTest, EndingTheInteractionRemovesPausingDialogsAndFadesOutTheTopOne) {
  Make("");
  overlay->ShowDialog(Dialog("a", true));
  overlay->ShowDialog(Dialog("b", false));
  overlay->ShowDialog(Dialog("c", true));
  overlay->ShowDialog(Dialog("d", false));
  EXPECT_TRUE(overlay->DialogPausesShow());
  overlay->EndInteraction();
  ASSERT_EQ(overlay->Dialogs.size(), 3u);
  EXPECT_EQ(overlay->Dialogs[0]->DialogName, u"b");
  EXPECT_EQ(overlay->Dialogs[1]->DialogName, u"c");
  EXPECT_TRUE(overlay->Closing);
  EXPECT_EQ(overlay->FadeIndex, 1);
  Drawn();
  overlay->Update(0);
  Advance(200);
  overlay->Update(0);
  overlay->Update(0);
  ASSERT_EQ(overlay->Dialogs.size(), 2u);
  EXPECT_FALSE(overlay->DialogPausesShow());
}

// ---- The navigation bar

TEST_F(ThirdSlideTest, AHiddenBarFadesInOnMovementAndOutAfterTheIdleLimitUnlessHovered) {
  Make(Bar("opt_hidenavbar=1\nopt_nav_hideinterval=3\nopt_nav_hidefadeout=1000\nopt_nav_fadein=500\n"));
  ASSERT_TRUE(overlay->NavPanel);
  EXPECT_TRUE(overlay->NavHidden);
  EXPECT_EQ(overlay->NavOpacity, 0);
  const size_t bar = static_cast<size_t>(overlay->NavImageIndex);
  TVekActionInfo action;
  TVekObject* hit = nullptr;
  bool handled = false;
  auto move = [&](int32_t x, int32_t y) { overlay->HandleMouse(0, x, y, 0, 0, action, hit, handled); };
  move(5, 5);  // the first sample only places the pointer
  Advance(4000);
  overlay->Update(0);
  EXPECT_TRUE(overlay->NavHidden);
  EXPECT_EQ(overlay->Images[bar].Params.Opacity, 0);
  move(20, 5);  // a real move: the bar fades in over 500 ms
  struct Step {
    int64_t advance;
    float opacity;
  };
  overlay->Update(0);
  EXPECT_FALSE(overlay->NavHidden);
  for (const Step& s : {Step{0, 0}, Step{250, 50}, Step{250, 100}, Step{2000, 100}}) {
    Advance(s.advance);
    overlay->Update(0);
    EXPECT_FLOAT_EQ(overlay->Images[bar].Params.Opacity, s.opacity) << s.advance;
  }
  // 3 s after the move (2.5 s passed): still shown; past it, it fades out
  // over 1000 ms.
  Advance(501);
  overlay->Update(0);
  EXPECT_TRUE(overlay->NavHidden);
  for (const Step& s : {Step{0, 100}, Step{500, 50}, Step{500, 0}}) {
    Advance(s.advance);
    overlay->Update(0);
    EXPECT_FLOAT_EQ(overlay->Images[bar].Params.Opacity, s.opacity) << s.advance;
  }
  // Hovering the bar (bottom centre of the window) keeps it shown.
  const TRect r = overlay->NavRect;
  move((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  EXPECT_EQ(overlay->NavState(), 2);
  EXPECT_TRUE(handled);
  overlay->Update(0);
  Advance(500);
  overlay->Update(0);
  for (int i = 0; i < 5; ++i) {
    Advance(2000);
    overlay->Update(0);
  }
  EXPECT_FALSE(overlay->NavHidden);
  EXPECT_FLOAT_EQ(overlay->Images[bar].Params.Opacity, 100);
}

TEST_F(ThirdSlideTest, NegativeFadesAreNoFades) {
  Make(Bar("opt_hidenavbar=1\nopt_nav_hideinterval=1\nopt_nav_hidefadeout=-1000\nopt_nav_fadein=-5\n"));
  EXPECT_EQ(overlay->NavFadeOut, 0);
  EXPECT_EQ(overlay->NavFadeIn, 0);
  TVekActionInfo action;
  TVekObject* hit = nullptr;
  bool handled = false;
  overlay->HandleMouse(0, 5, 5, 0, 0, action, hit, handled);
  overlay->HandleMouse(0, 30, 5, 0, 0, action, hit, handled);
  overlay->Update(0);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(overlay->Images[static_cast<size_t>(overlay->NavImageIndex)].Params.Opacity, 100);
  Advance(1001);
  overlay->Update(0);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(overlay->Images[static_cast<size_t>(overlay->NavImageIndex)].Params.Opacity, 0);
}

TEST_F(ThirdSlideTest, TheVideoBarsExitControlFollowsOneRuleAtCreationAndRelayout) {
  struct Case {
    const char* main;
    bool created;     // allowed at creation
    bool fullScreen;  // of the relayout
    bool allowed;     // allowed after it
  };
  const Case cases[] = {
      {"opt_scr_full=1\n", true, true, true},
      {"opt_scr_full=0\n", true, false, true},  // borderless unless the show says otherwise
      {"opt_scr_full=0\nopt_withoutborder=0\n", false, false, false},
      {"opt_scr_full=0\nopt_withoutborder=0\n", false, true, true},
      {"opt_scr_full=1\nopt_nav_videoexit=0\n", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main);
    Make("opt_fcp=1\nopt_nav_inifile=" + ToUTF8(dir_.Win("video.txt")) + "\n" + c.main);
    ASSERT_FALSE(Bars().empty());
    EXPECT_EQ(Bars().back()->ExitWired, c.created);
    overlay->UpdateLayout({80, 40}, false, c.fullScreen);
    EXPECT_EQ(Bars().back()->ExitWired, c.allowed);
    EXPECT_EQ(overlay->ViewSize.Width, 80);
  }
}

TEST_F(ThirdSlideTest, TheViewSizeFollowsEveryLayoutAlsoWithoutAPanel) {
  Make("");
  ASSERT_FALSE(overlay->NavPanel);
  struct Step {
    TSize view;
    bool cover, fullScreen;
    TSize first;  // FirstViewSize afterwards
  };
  const Step steps[] = {
      {{100, 50}, false, true, {0, 0}},   // full screen: not the first windowed size
      {{80, 40}, true, false, {80, 40}},  // the first windowed size
      {{120, 60}, false, false, {80, 40}},
  };
  for (const Step& st : steps) {
    overlay->UpdateLayout(st.view, st.cover, st.fullScreen);
    EXPECT_EQ(overlay->ViewSize.Width, st.view.Width);
    EXPECT_EQ(overlay->ViewSize.Height, st.view.Height);
    EXPECT_EQ(overlay->CoverMode, st.cover);
    EXPECT_EQ(overlay->FirstViewSize.Width, st.first.Width);
    EXPECT_EQ(overlay->FirstViewSize.Height, st.first.Height);
  }
  // The dialogs' mouse mapping uses the new size: a 64 x 36 dialog fitted
  // into 120 x 60 is 107 wide, centred.
  EXPECT_EQ(MapViewToDesign(60, 30, overlay->ViewSize, {64, 36}, false).X, 32);
}

// ---- The mouse

TEST_F(ThirdSlideTest, ThePanelTakesMovesPressesAndReleasesButNotTheNoneAction) {
  Make(Bar());
  ASSERT_TRUE(overlay->NavPanel);
  TTestBar* bar = Bars().back().Get();
  const TRect r = overlay->NavRect;
  ASSERT_GT(r.Right, r.Left);
  TVekActionInfo action;
  TVekObject* hit = nullptr;
  bool handled = false;
  struct Case {
    uint8_t mouseAction;
    int32_t x;
    int32_t kind;  // the action returned
    bool handled;
    size_t barEvents;  // events the bar has seen afterwards
  };
  const int32_t left = r.Left + 1, y = (r.Top + r.Bottom) / 2;
  const Case cases[] = {
      {3, left, vak_None, false, 0},           // none: not the panel's
      {0, left, kNavActionOverBar, true, 1},   // move over the bar
      {1, left, vak_Pause, true, 2},           // press on the "pause" button
      {2, left, kNavActionOverBar, true, 3},   // release
      {0, r.Right + 5, vak_None, false, 4},    // leaving: the bar hears it once more
      {0, r.Right + 6, vak_None, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mouseAction) << " at " << c.x);
    overlay->HandleMouse(0, c.x, y, 1, c.mouseAction, action, hit, handled);
    EXPECT_EQ(action.Kind, c.kind);
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(hit, nullptr);
    EXPECT_EQ(bar->Events.size(), c.barEvents);
  }
  EXPECT_THROW(overlay->HandleMouse(0, 0, 0, 1, 4, action, hit, handled), EAssertionFailed);
}

TEST_F(ThirdSlideTest, CoordinatesAtTheEndsOf32BitsAreSafe) {
  Make(Bar());
  overlay->ShowDialog(Dialog("a"));
  const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  TVekActionInfo action;
  TVekObject* hit = nullptr;
  bool handled = true;
  for (int32_t x : {lo, hi, 0})
    for (int32_t y : {lo, hi, 0})
      for (uint8_t a : {0, 1, 2}) {
        overlay->HandleMouse(0, x, y, 1, a, action, hit, handled);
        if (x != 0 || y != 0) {
          EXPECT_FALSE(handled);
          EXPECT_EQ(action.Kind, vak_None);
        }
      }
  const TPoint far = MapViewToDesign(hi, lo, {64, 36}, {1920, 1080}, false);
  EXPECT_EQ(far.X, kIntIndefinite32);
  const TPoint mid = MapViewToDesign(32, 18, {64, 36}, {1920, 1080}, false);
  EXPECT_EQ(mid.X, 960);
  EXPECT_EQ(mid.Y, 540);
  // Letterboxed: a 4:3 design in a 16:9 view starts 8 pixels in.
  EXPECT_EQ(MapViewToDesign(8, 0, {64, 36}, {800, 600}, false).X, 0);
  EXPECT_EQ(MapViewToDesign(56, 36, {64, 36}, {800, 600}, false).X, 800);
}

// The pointer is mapped through the design fitted in whole pixels and
// centred: x' = (x - (view width - fitted width) / 2) / fitted width x
// design width, to the nearest (halves to even), likewise y. Fitted inside
// the view, or, under "cover", covering it (cropped at the sides that
// reach beyond it), as the slides and dialogs are drawn.
TEST(VekThirdSlide3, ThePointerMapsThroughTheDesignFittedInWholePixels) {
  struct Case {
    TSize View;
    TFloatPoint Design;
    bool Cover;
    TPoint Pointer, Want;
  };
  const Case cases[] = {
      // 1920 x 1080 in 1366 x 768: 1365 x 768, half a pixel in.
      {{1366, 768}, {1920, 1080}, false, {683, 384}, {960, 540}},
      {{1366, 768}, {1920, 1080}, false, {0, 0}, {-1, 0}},            // -0.70
      {{1366, 768}, {1920, 1080}, false, {5, 16}, {6, 22}},           // 6.33, 22.5
      {{1366, 768}, {1920, 1080}, false, {1365, 767}, {1919, 1079}},  // 1919.30, 1078.59
      // 1920 x 1080 in 1280 x 1024: 1280 x 720, 152 rows down; every
      // column is 1.5 design pixels wide.
      {{1280, 1024}, {1920, 1080}, false, {3, 7}, {4, -218}},         // 4.5, -217.5
      {{1280, 1024}, {1920, 1080}, false, {1, 153}, {2, 2}},          // 1.5, 1.5
      {{1280, 1024}, {1920, 1080}, false, {1279, 871}, {1918, 1078}}, // 1918.5, 1078.5
      // Equal aspects fit exactly; a 4:3 design is pillarboxed.
      {{640, 360}, {1920, 1080}, false, {321, 181}, {963, 543}},
      {{64, 36}, {800, 600}, false, {8, 0}, {0, 0}},
      {{64, 36}, {800, 600}, false, {56, 36}, {800, 600}},
      // Covering: a 16:9 slide frame of 1778 x 1000 in a 1000 x 1000 view
      // reaches 389 pixels beyond either side; the design is that frame.
      {{1000, 1000}, {1778, 1000}, true, {100, 500}, {489, 500}},
      {{1000, 1000}, {1778, 1000}, true, {0, 0}, {389, 0}},
      {{1000, 1000}, {1778, 1000}, true, {999, 999}, {1388, 999}},
      // A 1920 x 1080 design covering 1280 x 1024: 1820 x 1024, 270
      // pixels beyond either side, 1.0549 design pixels a view pixel.
      {{1280, 1024}, {1920, 1080}, true, {0, 0}, {285, 0}},            // 284.8
      // A 4:3 design covering a 16:9 view: cropped at the top and bottom.
      {{64, 36}, {800, 600}, true, {0, 0}, {0, 75}},                   // 75
      // No design, or no view: nothing can be hit.
      {{640, 360}, {0, 0}, false, {10, 10}, {kIntIndefinite32, kIntIndefinite32}},
      {{0, 0}, {1920, 1080}, false, {0, 0}, {kIntIndefinite32, kIntIndefinite32}},
  };
  for (const Case& c : cases) {
    const TPoint got = MapViewToDesign(c.Pointer.X, c.Pointer.Y, c.View, c.Design, c.Cover);
    const std::string where = std::to_string(c.View.Width) + "x" + std::to_string(c.View.Height) +
                              (c.Cover ? " cover" : "") + " at " + std::to_string(c.Pointer.X) + "," +
                              std::to_string(c.Pointer.Y);
    EXPECT_EQ(got.X, c.Want.X) << where;
    EXPECT_EQ(got.Y, c.Want.Y) << where;
  }
}

}  // namespace in_VekThirdSlide3Test
