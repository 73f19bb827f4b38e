// The show viewer on form services without a window: where the window of
// each mode goes, the modes a show's document asks for, the engine's host
// events turned into window changes, the first paints, wheel records, and
// the frame loop on a virtual clock, which stops while the engine stands and
// starts again on a request or input.
#include "player/ovVekShowViewer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/udScreen.h"
#include "common/Timing.h"
#include "app/winApplication.h"
#include "forms/FormServicesFakes.h"
#include "forms/FrameFakes.h"
#include "foundation/ovClock.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/SysLock.h"
#include "foundation/udTypes.h"
#include "platform/dsound/dsound.h"
#include "player/ovVekEngine2.h"
#include "player/TestNavBar.h"
#include "player/WindowlessApp.h"
#include "player/ovVekSlideLoader2.h"
#include "player/ovVekSource2.h"
#include "show/ShowFilesFixture.h"
#include "show/ovVekFileAccessor2.h"

namespace in_ovVekShowViewerTest {

namespace {

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

std::string Text(const TRect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom);
}

TEST(ovVekShowViewer, WindowTargetsFitTheAreaWithTheirFrameAndAreCentred) {
  struct Case {
    const char* What;
    int32_t W, H, Mode;
    TRect Area;
    TSize Frame;
    TRect Want;
  };
  const TRect hd{0, 0, 1920, 1080};
  const Case cases[] = {
      // 2000 x 1500 with a 16 x 39 border: s = min(1041 / 1500, 1904 / 2000)
      // = 0.694, so 1388 x 1041 inside, 1404 x 1080 outside.
      {"scaled down with its border", 2000, 1500, vwmBordered, hd, {16, 39}, {258, 0, 1662, 1080}},
      {"fits: centred", 800, 450, vwmBorderless, hd, {0, 0}, {560, 315, 1360, 765}},
      {"full screen: the area", 800, 450, vwmFullScreen, hd, {0, 0}, hd},
      {"full screen on a second monitor", 1, 1, vwmFullScreen, {1920, -200, 3200, 824}, {0, 0},
       {1920, -200, 3200, 824}},
      {"odd sizes: halves toward zero", 801, 451, vwmBorderless, {-1921, -5, 0, 1080}, {0, 0},
       {-1361, 312, -560, 763}},
      {"wider than the area only", 3840, 1000, vwmBorderless, hd, {0, 0}, {0, 290, 1920, 790}},
      {"no width: the default size", 0, 450, vwmBorderless, hd, {0, 0}, {640, 300, 1280, 780}},
      {"negative height: the default size", 800, -3, vwmBordered, hd, {10, 30}, {635, 285, 1285, 795}},
  };
  for (const Case& c : cases) {
    const TRect got = ShowWindowTarget(c.W, c.H, c.Mode, c.Area, c.Frame);
    EXPECT_TRUE(SameRect(got, c.Want)) << c.What << ": " << Text(got) << ", want " << Text(c.Want);
  }
}

TRef<TIniFile> Document(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  return doc;
}

TEST(ovVekShowViewer, TheDocumentNamesTheWindowMode) {
  const TScreen::TScreenSize screen = Screen()->ScreenSize();
  struct Case {
    const char* Main;
    int32_t Mode;
    TSize Size;
  };
  const Case cases[] = {
      {"", vwmFullScreen, {screen.Width, screen.Height}},
      {"opt_scr_full=1\nopt_scr_width=300\n", vwmFullScreen, {screen.Width, screen.Height}},
      {"opt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=300\nopt_scr_height=200\n", vwmBordered, {300, 200}},
      {"opt_scr_full=0\nopt_scr_width=300\n", vwmBorderless, {300, 77}},
      {"opt_scr_full=0\nopt_withoutborder=1\n", vwmBorderless, {99, 77}},
      // Neither 0 nor 1: a window, with a border as the document says (as
      // the viewer and the engine lay the window out).
      {"opt_scr_full=2\nopt_withoutborder=0\n", vwmBordered, {99, 77}},
      {"opt_scr_full=2\n", vwmBorderless, {99, 77}},
  };
  for (const Case& c : cases) {
    TRef<TIniFile> doc = Document(std::string("[Main]\n") + c.Main + "[Times]\nopt_slidescount=0\n");
    auto source = MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
    TSize size{99, 77};
    EXPECT_EQ(GetShowWindowMode(source->MainSection(), size), c.Mode) << c.Main;
    EXPECT_EQ(size.Width, c.Size.Width) << c.Main;
    EXPECT_EQ(size.Height, c.Size.Height) << c.Main;
  }
}

TEST(ovVekShowViewer, SlideNumbersAreListedEachWithABlank) {
  const int32_t numbers[] = {3, 10, 0, -1};
  EXPECT_EQ(ToUTF8(SlideNumbersText(numbers, 4)), "3 10 0 -1 ");
  EXPECT_EQ(ToUTF8(SlideNumbersText(numbers, 0)), "");
}

// Form services that log what the viewer asks of the window.
class TLoggedServices : public TFakeFormServices {
 public:
  void SetFlag(int32_t flag, bool value) override {
    if (flag == ffFullScreen) log.push_back(std::string("full ") + (value ? "1" : "0"));
    if (flag == ffShown) log.push_back(std::string("shown ") + (value ? "1" : "0"));
    TFakeFormServices::SetFlag(flag, value);
  }
  void SetBoundsRect(const TRect& rect) override {
    log.push_back("bounds " + Text(rect));
    TFakeFormServices::SetBoundsRect(rect);
    if (onBounds) onBounds(rect);
  }
  void UpdateNow() override {
    ++updates;
    if (onUpdate) onUpdate();
  }
  std::vector<std::string> log;
  int updates = 0;
  // What a paint does (nothing drawn by default).
  std::function<void()> onUpdate;
  // A window's client area follows its bounds (none when not set).
  std::function<void(const TRect&)> onBounds;
};

std::string ShowText(const std::string& main) {
  std::string s = "[Main]\n" + main + "[Times]\nopt_slidescount=2\nopt_synchpos1=3000\nopt_synchpos2=6000\n";
  for (int i = 1; i <= 2; ++i) s += "[Slide" + std::to_string(i) + "]\nbstyle=1\nbcolor=$FF0000\nobject Container:Root\nend\n";
  // The help dialog, which fades in over the show when asked for.
  s += "[dialog_1_]\nhelp=1\nDialogPause=1\nobject Container:Root\nend\n";
  return s;
}

// A viewer on logged services with a fitted root control, the virtual
// process clock, the null sound device and a frame loop on its own clock
// that never waits.
class ShowViewerWindowThreads : public player_test::WindowlessFormTest<TLoggedServices> {
 protected:
  void SetUp() override {
    WindowlessFormTest::SetUp();
    if (HasFatalFailure()) return;
    services->bounds = {100, 100, 740, 460};
    viewer = TVekShowViewer::Create(services.Get());
    viewer->SetBorderStyle = [this](uint8_t style) { services->log.push_back("border " + std::to_string(style)); };
    viewer->GetFrameExtents = [this] { return extents; };
    viewer->Animator->Clock = [this] { return now; };
    viewer->Animator->Wait = [this](int32_t ms) {
      now += ms;
      return false;
    };
    TPlayAnimator::TFrameEvent tick = viewer->Animator->OnFrame;
    viewer->Animator->OnFrame = [this, tick](double time, bool paused) {
      ++frames;
      now += 5;
      // The overlay's fades run on the process clock.
      clock->Advance(frameMs);
      // The logged services draw nothing: the engine steps as a paint
      // would make it.
      if (stepEngine && viewer->Engine) viewer->Engine->Step(false);
      tick(time, paused);
      if (onFrame) onFrame(frames);
      // Never more than a few frames, whatever goes wrong.
      if (frames > maxFrames) viewer->Animator->SetPaused(true);
    };
  }
  void Open(const std::string& main) {
    TRef<TIniFile> doc = Document(ShowText(main));
    viewer->OpenShow(MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()).Get(), doc.Get(), 0);
  }
  // The area the viewer places its window in: the monitor of the display
  // switch, else (no monitor known) the screen.
  static TRect Area() {
    win32::RECT r{};
    udScreen::TMonitor::GetBoundsRect(Screen()->GetMonitor(GetDisplayMonitorIndex()), r);
    if (r.right > r.left && r.bottom > r.top) return {r.left, r.top, r.right, r.bottom};
    return {0, 0, Screen()->ScreenSize().Width, Screen()->ScreenSize().Height};
  }

  TVekShowViewer* viewer = nullptr;
  TRect extents{0, 0, 0, 0};
  double now = 1000;
  int frames = 0;
  int maxFrames = 50;
  // The process clock's advance in each frame.
  int64_t frameMs = 200;
  std::function<void(int)> onFrame;
  bool stepEngine = false;
};

// A viewer whose paints step the engine as a paint does and draw its
// overlay (its change flags clear, its dialogs count as drawn), counting the
// paints the frame loop makes; the loop's waits pass on the process clock
// as well. The show's slides are all made before a test goes on.
class StandingViewerWindowThreads : public ShowViewerWindowThreads {
 protected:
  void SetUp() override {
    ShowViewerWindowThreads::SetUp();
    if (HasFatalFailure()) return;
    savedBars = player_test::InstallTestBars();
    dir.Write("bar.txt", "[Common]\n");
    frameMs = 50;
    maxFrames = 400;
    viewer->Animator->Wait = [this](int32_t ms) {
      now += ms;
      clock->Advance(ms);
      return false;
    };
    services->onUpdate = [this] {
      if (!viewer->Engine) return;
      if (viewer->InFrame) ++loopPaints;
      viewer->Engine->Step(true);
      if (TThirdSlide* overlay = viewer->Engine->Overlay.Get()) {
        overlay->Invalid = false;
        overlay->TimeInvalid = false;
        std::fill(overlay->DialogDrawn.begin(), overlay->DialogDrawn.end(), true);
      }
    };
  }
  void TearDown() override {
    if (viewer && viewer->Engine) viewer->Engine->CloseShow(true);
    player_test::Bars().clear();
    NavBarFactory() = savedBars;
    ShowViewerWindowThreads::TearDown();
  }
  // Opens main with a bar and waits (in real time: the slide worker's)
  // until the slides of the time are made and ready.
  void OpenStanding(const std::string& main, bool bar = true) {
    Open("opt_scr_full=0\n" + (bar ? "opt_fcp=1\nopt_nav_inifile=" + ToUTF8(dir.Win("bar.txt")) + "\n" : "") + main);
    const auto start = testing_timing::Clock::now();
    while (!(viewer->Engine->Slides->Count() >= 2 && viewer->Engine->SlidesLoaded(true))) {
      ASSERT_LT(testing_timing::MsSince(start), 10000) << "the slides were not made";
      app->ProcessMessages();
      SysSleep(1);
    }
    app->ProcessMessages();
  }
  // The frames run until the loop stops (or the frame limit); then time
  // passes on the process clock, messages handled, for ms.
  void RunFor(int64_t ms) {
    app->ProcessMessages();
    for (int64_t t = 0; t < ms; t += 100) {
      clock->Advance(100);
      now += 100;
      app->ProcessMessages();
    }
  }

  TNavBarFactory savedBars;
  showfiles_test::ShowTempDir dir;
  int loopPaints = 0;
};

TEST_F(ShowViewerWindowThreads, IsMadePausedWithoutAnEngineAndFitsItsRoot) {
  EXPECT_TRUE(viewer->Paused);
  EXPECT_EQ(viewer->Engine, nullptr);
  EXPECT_EQ(viewer->Width, 640);
  EXPECT_EQ(viewer->Height, 360);
  EXPECT_THROW(TVekShowViewer::Create(nullptr), EAssertionFailed);
  // Nothing to pause, seek or ask without an engine.
  viewer->SetPause(false);
  EXPECT_TRUE(viewer->Paused);
  viewer->RequestSnapshot();
  EXPECT_FALSE(viewer->MouseInput(0, 1, 1, 0, 0));
  app->ProcessMessages();
  EXPECT_EQ(frames, 0);
}

TEST_F(ShowViewerWindowThreads, HostEventsOfTheWindowLayoutChangeTheWindow) {
  const TRect area = Area();
  ASSERT_GT(area.Right - area.Left, 0);
  const int32_t areaW = area.Right - area.Left, areaH = area.Bottom - area.Top;
  struct Case {
    const char* What;
    std::string Main;
    TRect Extents;
    std::vector<std::string> Want;  // what one layout event does
  };
  const TRect big = ShowWindowTarget(2 * areaW, 2 * areaH, vwmBordered, area, {10, 40});
  const TRect small = ShowWindowTarget(300, 200, vwmBorderless, area, {0, 0});
  const Case cases[] = {
      {"full screen over the window (it overlaps the monitor)", "",
       {0, 0, 0, 0},
       {"full 1", "bounds " + Text(area)}},
      {"borderless", "opt_scr_full=0\nopt_scr_width=300\nopt_scr_height=200\n",
       {0, 0, 0, 0},
       {"border 0", "bounds " + Text(small)}},
      // The window manager's frame is outside the form's bounds.
      {"bordered, larger than the monitor", "opt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=" +
           std::to_string(2 * areaW) + "\nopt_scr_height=" + std::to_string(2 * areaH) + "\n",
       {5, 30, 5, 10},
       {"border 1", "border 1",
        "bounds " + Text({big.Left + 5, big.Top + 30, big.Right - 5, big.Bottom - 10})}},
  };
  bool first = true;
  for (const Case& c : cases) {
    extents = c.Extents;
    // A window, not full screen, whose bounds are its root's.
    services->flags[ffFullScreen] = false;
    services->bounds = {100, 100, 740, 460};
    services->log.clear();
    Open(c.Main);
    // Pending until a layout was applied.
    EXPECT_EQ(viewer->WindowModePending, !first) << c.What;
    // The first show's document gives its layout at once (the engine is
    // made then); every show's engine reports it.
    const std::vector<std::string> once = services->log;
    EXPECT_EQ(once, first ? c.Want : std::vector<std::string>{}) << c.What;
    first = false;
    services->flags[ffFullScreen] = false;
    services->bounds = {100, 100, 740, 460};
    services->log.clear();
    app->ProcessMessages();
    EXPECT_EQ(services->log, c.Want) << c.What;
    EXPECT_FALSE(viewer->WindowModePending) << c.What;
  }
}

// A layout handler takes the show's layouts instead of the window (a tool
// that lays the window out itself): the first when the engine is made and
// every one the engine reports; the window is left as it is and the
// viewer takes its view.
TEST_F(ShowViewerWindowThreads, ALayoutHandlerTakesTheLayoutsInsteadOfTheWindow) {
  std::vector<std::string> layouts;
  viewer->OnLayout = [&](int32_t w, int32_t h, int32_t mode) {
    layouts.push_back(std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(mode));
  };
  Open("opt_scr_full=0\nopt_scr_width=300\nopt_scr_height=200\n");
  EXPECT_EQ(layouts, std::vector<std::string>{"300x200 2"});
  EXPECT_FALSE(viewer->WindowModePending);
  app->ProcessMessages();
  EXPECT_EQ(layouts, (std::vector<std::string>{"300x200 2", "300x200 2"}));
  EXPECT_TRUE(services->log.empty()) << services->log.front();
  EXPECT_EQ(viewer->Engine->DrawController->GetViewRect().Right, viewer->Width);
}

// What the viewer hands the engine is told as it does: pauses and plays
// that change the state, seeks at or above 0, the requests it posts.
TEST_F(ShowViewerWindowThreads, WhatTheViewerAsksOfTheEngineIsTold) {
  using R = TVekShowViewer::TRequest;
  std::vector<std::pair<R, int32_t>> told;
  viewer->OnRequest = [&](TVekShowViewer*, R request, int32_t ms) { told.push_back({request, ms}); };
  viewer->SetPause(false);  // no engine: nothing
  Open("");
  viewer->SetPause(false);
  viewer->SetPause(false);
  viewer->SeekAndPause(1500, true);
  viewer->SetPosition(-1);
  viewer->ShowHelp();
  viewer->CloseDialog();
  viewer->RequestSnapshot();
  const std::vector<std::pair<R, int32_t>> want = {{R::Play, 0},    {R::Seek, 1500},       {R::Pause, 1500},
                                                   {R::Help, 1500}, {R::CloseDialog, 1500}, {R::Snapshot, 1500}};
  EXPECT_EQ(told, want);
  viewer->SetPause(true);
  app->ProcessMessages();
}

TEST_F(ShowViewerWindowThreads, FullScreenAwayFromTheMonitorMovesThereFirst) {
  const TRect area = Area();
  // Left of the monitor, 200 x 100: centred on it, then full screen.
  services->bounds = {area.Left - 5000, area.Top, area.Left - 4800, area.Top + 100};
  Open("");
  const int32_t left = (area.Left + area.Right - 200) / 2, top = (area.Top + area.Bottom - 100) / 2;
  const std::vector<std::string> want = {"bounds " + Text({left, top, left + 200, top + 100}), "full 1",
                                         "bounds " + Text(area)};
  EXPECT_EQ(std::vector<std::string>(services->log.begin(), services->log.begin() + 3), want);
}

// Every change of the view lays the overlay out for it: the size its bar is
// placed in and dialog clicks are mapped through, the cover flag, and the
// full-screen state that permits a video bar's exit button. A show opened
// later is laid out for the view it opens into.
TEST_F(ShowViewerWindowThreads, EveryViewChangeLaysTheOverlayOutForTheView) {
  const TNavBarFactory savedBars = player_test::InstallTestBars();
  showfiles_test::ShowTempDir dir;
  dir.Write("video.txt", "[Common]\nVideoStyle=1\n");
  const std::string bar = "opt_fcp=1\nopt_nav_inifile=" + ToUTF8(dir.Win("video.txt")) + "\n";
  Open("opt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=300\nopt_scr_height=200\n" + bar);
  app->ProcessMessages();
  ASSERT_TRUE(viewer->Engine && viewer->Engine->Overlay && viewer->Engine->Overlay->NavPanel);
  struct Step {
    const char* What;
    int32_t Width, Height;
    bool FullScreen, Cover;
  };
  const Step steps[] = {
      {"a resize", 500, 300, false, false},
      {"full screen", 800, 600, true, false},
      {"cover", 1024, 576, true, true},
      {"back in a window", 320, 180, false, true},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.What);
    services->flags[ffFullScreen] = st.FullScreen;
    viewer->CoverMode = st.Cover;
    root->SetSize(st.Width, st.Height);
    app->ProcessMessages();
    ASSERT_EQ(viewer->Width, st.Width);
    TThirdSlide* overlay = viewer->Engine->Overlay.Get();
    EXPECT_EQ(overlay->ViewSize.Width, st.Width);
    EXPECT_EQ(overlay->ViewSize.Height, st.Height);
    EXPECT_EQ(overlay->CoverMode, st.Cover);
    // A bordered show's video bar may end the show only full screen.
    ASSERT_FALSE(player_test::Bars().empty());
    EXPECT_EQ(player_test::Bars().back()->ExitWired, st.FullScreen);
    // The video bar's picture (40 x 10) at the bottom centre of the view.
    EXPECT_EQ(Text(overlay->NavRect), Text({st.Width / 2 - 20, st.Height - 10, st.Width / 2 + 20, st.Height}));
  }
  // Another show (borderless), whose window is of another size (the
  // window's client area follows its bounds): its overlay is laid out for
  // it.
  services->flags[ffFullScreen] = false;
  services->onBounds = [this](const TRect& r) { root->SetSize(r.Right - r.Left, r.Bottom - r.Top); };
  Open("opt_scr_full=0\nopt_scr_width=400\nopt_scr_height=250\n" + bar);
  app->ProcessMessages();
  services->onBounds = nullptr;
  ASSERT_EQ(viewer->Width, 400);
  ASSERT_TRUE(viewer->Engine->Overlay);
  EXPECT_EQ(viewer->Engine->Overlay->ViewSize.Width, 400);
  EXPECT_EQ(viewer->Engine->Overlay->ViewSize.Height, 250);
  EXPECT_EQ(Text(viewer->Engine->Overlay->NavRect), Text({180, 240, 220, 250}));
  viewer->Engine->CloseShow(true);
  player_test::Bars().clear();
  NavBarFactory() = savedBars;
}

TEST_F(ShowViewerWindowThreads, TheFirstFrameShowsTheWindowAndPositionsReachTheMainWindow) {
  Open("opt_scr_full=0\n");
  app->ProcessMessages();
  std::vector<std::pair<int32_t, bool>> positions;
  viewer->OnPosition = [&](TVekShowViewer*, int32_t position, bool ended) { positions.push_back({position, ended}); };
  ASSERT_TRUE(viewer->Engine->PostHostEvent(vekEventFirstFrame, {}));
  ASSERT_TRUE(viewer->Engine->PostHostEvent(vekEventPosition, {viewer->Engine->RequestSeq(), 1500, 6000, 0}));
  services->log.clear();
  app->ProcessMessages();
  EXPECT_EQ(services->log, std::vector<std::string>{"shown 1"});
  EXPECT_EQ(viewer->Position, 1500);
  EXPECT_EQ(viewer->Duration, 6000);
  EXPECT_EQ(positions, (std::vector<std::pair<int32_t, bool>>{{1500, false}}));
}

TEST_F(ShowViewerWindowThreads, ActionsAndSnapshotsReachTheMainWindow) {
  Open("opt_scr_full=0\n");
  std::vector<std::string> actions;
  viewer->OnAction = [&](TVekShowViewer*, const TVekActionInfo& a) {
    actions.push_back(std::to_string(a.Kind) + " " + std::to_string(a.SlideNumber) + " " + ToUTF8(a.Text));
  };
  int snapshots = 0;
  viewer->OnSnapshot = [&](TVekShowViewer*, TImage*) { ++snapshots; };
  viewer->Engine->PostCommandEvent(7, 2, u"");
  viewer->Engine->PostCommandEvent(11, 0, u"notes.txt");
  viewer->Engine->PostHostEvent(vekEventSnapshot, {});
  viewer->Engine->PostHostEvent(99, {1, 2});
  app->ProcessMessages();
  EXPECT_EQ(actions, (std::vector<std::string>{"7 2 ", "11 0 notes.txt"}));
  EXPECT_EQ(snapshots, 1);
}

TEST_F(ShowViewerWindowThreads, TheFirstTwoPaintsOnlyQueueAnUpdate) {
  TGridSurface surface(640, 360);
  for (int i = 0; i < 3; ++i) {
    dev->ProcessUpdates();
    dev->pendingCalls.clear();
    viewer->Paint(surface);
    const bool queued = !dev->pendingCalls.empty() && dev->pendingCalls.back();
    EXPECT_EQ(queued, i < 2) << "paint " << i;
  }
  EXPECT_EQ(viewer->PaintCount, 3);
}

TEST_F(ShowViewerWindowThreads, WheelNotchesArePassedOnIn120thsAndEmptyRecordsNot) {
  std::vector<int32_t> deltas;
  std::vector<uint8_t> kinds;
  viewer->OnWheel = [&](TVekShowViewer*, TShiftState, int32_t, int32_t, int32_t d) { deltas.push_back(d); };
  viewer->OnMouse = [&](TVekShowViewer*, TShiftState, int32_t, int32_t, uint32_t, uint8_t kind) { kinds.push_back(kind); };
  viewer->CursorId = 4;
  for (int32_t steps : {0, -2, 1, INT32_MIN}) {
    auto wheel = MakeRef<TMouseEx>();
    wheel->Kind = mkWheel;
    wheel->Wheel = MakeWheelInput(steps, 0, nullptr);
    viewer->MouseEvent(*wheel);
    EXPECT_EQ(wheel->Cursor, 4u);
  }
  auto move = MakeRef<TMouseEx>();
  move->Kind = mkMove;
  viewer->MouseEvent(*move);
  // In 1/120 notches, saturated.
  EXPECT_EQ(deltas, (std::vector<int32_t>{-240, 120, INT32_MIN}));
  EXPECT_EQ(kinds, std::vector<uint8_t>{mkMove});
}

TEST_F(ShowViewerWindowThreads, TheFrameLoopRunsWhilePlayingAndStopsWhenTheShowStands) {
  Open("opt_scr_full=0\n");
  app->ProcessMessages();
  EXPECT_EQ(frames, 0);  // opened paused: no loop
  onFrame = [&](int n) {
    if (n == 3) viewer->SetPause(true);
  };
  viewer->SetPause(false);
  EXPECT_TRUE(viewer->Engine->IsIdle() == false);
  app->ProcessMessages();
  EXPECT_EQ(frames, 3);
  EXPECT_FALSE(viewer->Animator->LoopActive);
  EXPECT_TRUE(viewer->Animator->Paused);
  // Standing, nothing runs however often the queue is looked at.
  for (int i = 0; i < 5; ++i) app->ProcessMessages();
  EXPECT_EQ(frames, 3);
}

TEST_F(ShowViewerWindowThreads, AHaltedShowStopsTheLoopWhilePlaying) {
  Open("opt_scr_full=0\n");
  // A stop point is reached in the second frame: the third sees it.
  onFrame = [&](int n) {
    if (n == 2) viewer->Engine->Halted = true;
  };
  viewer->SetPause(false);
  app->ProcessMessages();
  EXPECT_EQ(frames, 3);
  EXPECT_FALSE(viewer->Paused);
  EXPECT_TRUE(viewer->Animator->Paused);
  EXPECT_FALSE(viewer->Animator->LoopActive);
  // A seek clears the halt: the loop runs again.
  onFrame = [&](int n) {
    if (n == 5) viewer->SetPause(true);
  };
  viewer->SetPosition(4000);
  EXPECT_EQ(viewer->Position, 4000);
  app->ProcessMessages();
  EXPECT_EQ(frames, 5);
}

// A show that pauses while its window cannot be seen (the default): once
// the window is minimised its device is not usable, the engine stands and
// the loop stops; the paint of the window shown again starts it.
TEST_F(ShowViewerWindowThreads, AMinimisedWindowStandsThePlayingShowUntilItIsPaintedAgain) {
  Open("opt_scr_full=0\n");
  stepEngine = true;
  onFrame = [&](int n) {
    if (n == 2) services->SetFlag(ffMinimized, true);
  };
  viewer->SetPause(false);
  app->ProcessMessages();
  EXPECT_FALSE(viewer->Paused) << "not paused by anybody";
  EXPECT_FALSE(viewer->Engine->Active);
  EXPECT_TRUE(viewer->Engine->IsIdle());
  EXPECT_TRUE(viewer->Animator->Paused);
  const int stood = frames;
  EXPECT_LE(stood, 4);
  for (int i = 0; i < 5; ++i) app->ProcessMessages();
  EXPECT_EQ(frames, stood);
  // Shown again: painted (the first two paints only queue an update).
  services->SetFlag(ffMinimized, false);
  onFrame = [&](int n) {
    if (n == stood + 3) viewer->SetPause(true);
  };
  TGridSurface surface(640, 360);
  for (int i = 0; i < 3; ++i) viewer->Paint(surface);
  EXPECT_FALSE(viewer->Engine->IsIdle());
  app->ProcessMessages();
  EXPECT_EQ(frames, stood + 3);
}

TEST_F(ShowViewerWindowThreads, AskingForHelpWhilePausedWakesTheLoop) {
  Open("opt_scr_full=0\n");
  app->ProcessMessages();
  ASSERT_TRUE(viewer->Paused);
  // Paused and still: input changes nothing.
  viewer->MouseInput(0, 10, 10, 0, 0);
  app->ProcessMessages();
  EXPECT_EQ(frames, 0);
  // The request waits in the engine's queue for its next step: the loop
  // must run for it (the logged services draw nothing, so the engine steps
  // as a paint would make it; that the loop stops once the dialog's fade
  // has ended is the engine's idle rule, tested with real drawing there).
  stepEngine = true;
  viewer->ShowHelp();
  app->ProcessMessages();
  EXPECT_GE(frames, 1);
  EXPECT_TRUE(viewer->Engine->HasOverlayDialog());
  EXPECT_TRUE(viewer->Paused);
}

TEST_F(ShowViewerWindowThreads, ASeekOrASlideSetWhilePausedDrawsOnceWithoutRunningTheLoop) {
  Open("opt_scr_full=0\n");
  app->ProcessMessages();
  const int before = services->updates;
  viewer->SeekAndPause(2500, true);
  EXPECT_EQ(viewer->Position, 2500);
  EXPECT_DOUBLE_EQ(viewer->Engine->SharedTime(), 2500);
  // The paused engine asks to be drawn at the new time: drawn at once.
  const int drawn = services->updates;
  EXPECT_GT(drawn, before);
  app->ProcessMessages();
  EXPECT_EQ(frames, 0);
  // A slide set arriving asks for a repaint, which draws at once too.
  const int repainted = services->updates;
  viewer->Engine->OnRedraw();
  EXPECT_GT(services->updates, repainted);
  app->ProcessMessages();
  EXPECT_EQ(frames, 0);
  // Negative times are no seek.
  viewer->SetPosition(-1);
  EXPECT_EQ(viewer->Position, 2500);
}

struct TFadeFrame {
  int64_t Tick;
  float Before, After;  // the fading picture's opacity
  bool Painted;
};

// Each frame whose picture's opacity moved was painted; with onlyThen, no
// frame whose opacity stood.
void ExpectPaintedWhileMoving(const std::vector<TFadeFrame>& seen, bool onlyThen) {
  for (const TFadeFrame& f : seen) {
    if (f.After != f.Before) {
      EXPECT_TRUE(f.Painted) << "frame at " << f.Tick << ": " << f.Before << " to " << f.After;
    } else if (onlyThen) {
      EXPECT_FALSE(f.Painted) << "frame at " << f.Tick << " standing at " << f.After;
    }
  }
}

// A paused show whose bar never hides stands: once a frame found nothing
// changed, the loop paints nothing more and stops, however long the show
// stands; a change of the bar under the pointer is drawn once.
TEST_F(StandingViewerWindowThreads, APausedShowWithABarThatNeverHidesDrawsNothingOnceItStands) {
  std::vector<TFadeFrame> seen;
  int painted = loopPaints;
  onFrame = [&](int) {
    seen.push_back({TickCount64(), 0, 0, loopPaints != painted});
    painted = loopPaints;
  };
  OpenStanding("");
  TThirdSlide* overlay = viewer->Engine->Overlay.Get();
  ASSERT_TRUE(overlay && overlay->NavPanel);
  ASSERT_EQ(overlay->GetNavOpacity(), 100);
  EXPECT_TRUE(viewer->Engine->OverlayWantsFrames());
  RunFor(3000);
  // The frames that draw the slides and the bar come first (the slide set
  // asks for one); once one found nothing changed, or the loop stopped,
  // nothing more.
  auto stood = std::find_if(seen.begin(), seen.end(), [](const TFadeFrame& f) { return !f.Painted; });
  EXPECT_LE(stood - seen.begin(), 2) << "frames drawn before the show stood";
  const int64_t since = stood == seen.end() ? 0 : stood->Tick;
  EXPECT_EQ(std::count_if(stood, seen.end(), [](const TFadeFrame& f) { return f.Painted; }), 0)
      << "frames drawn in the " << TickCount64() - since << " ms after the show stood";
  EXPECT_TRUE(viewer->Animator->Paused);
  // The pointer comes over the bar and rests there, and the bar's picture
  // changes (the test bar makes a new one on its next update).
  seen.clear();
  player_test::Bars().back()->Picture.Reset();
  const TRect r = overlay->NavRect;
  viewer->MouseInput(0, r.Left + 1, r.Top + 1, 0, 0);
  viewer->MouseInput(0, r.Left + 20, r.Top + 2, 0, 0);
  RunFor(3000);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const TFadeFrame& f) { return f.Painted; }), 1);
  EXPECT_TRUE(viewer->Animator->Paused);
}

// A bar that hides fades in on a move, stands while the pointer moves
// within its idle limit (the loop sleeps meanwhile), fades out after it and
// then stands hidden: every frame of both fades is drawn, no other.
TEST_F(StandingViewerWindowThreads, AFadingBarDrawsEveryFrameOfItsFadesAndNoOther) {
  OpenStanding("opt_hidenavbar=1\nopt_nav_hideinterval=1\nopt_nav_fadein=500\nopt_nav_hidefadeout=1000\n");
  TThirdSlide* overlay = viewer->Engine->Overlay.Get();
  ASSERT_TRUE(overlay && overlay->NavPanel);
  RunFor(500);
  ASSERT_EQ(overlay->GetNavOpacity(), 0);
  ASSERT_TRUE(viewer->Animator->Paused);
  std::vector<TFadeFrame> seen;
  float before = overlay->GetNavOpacity();
  int painted = loopPaints;
  onFrame = [&](int) {
    seen.push_back({TickCount64(), before, overlay->GetNavOpacity(), loopPaints != painted});
    before = overlay->GetNavOpacity();
    painted = loopPaints;
  };
  // A move away from the bar.
  viewer->MouseInput(0, 300, 100, 0, 0);
  viewer->MouseInput(0, 320, 100, 0, 0);
  const int64_t moved = TickCount64();
  RunFor(4000);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(overlay->GetNavOpacity(), 0);
  EXPECT_TRUE(viewer->Animator->Paused);
  ExpectPaintedWhileMoving(seen, true);
  // In: 500 ms; out: from 1 s after the move, 1000 ms; 60 ms frames. The
  // bar standing shown in between costs a frame or two, not a period each.
  int fadeIn = 0, fadeOut = 0, standing = 0;
  for (const TFadeFrame& f : seen) {
    fadeIn += f.After > f.Before;
    fadeOut += f.After < f.Before;
    standing += f.Before == 100 && f.After == 100 && f.Tick > moved + 600 && f.Tick < moved + 1000;
  }
  EXPECT_GE(fadeIn, 6);
  EXPECT_GE(fadeOut, 12);
  EXPECT_LE(standing, 2);
}

// The help dialog fades in over the paused show, frame by frame, and the
// loop stops once it stands.
TEST_F(StandingViewerWindowThreads, AFadingDialogDrawsEveryFrameOfItsFade) {
  OpenStanding("", false);
  RunFor(500);
  ASSERT_TRUE(viewer->Animator->Paused);
  std::vector<TFadeFrame> seen;
  auto opacity = [&] {
    TVekDialog* d = viewer->Engine->Overlay ? viewer->Engine->Overlay->TopDialog() : nullptr;
    return d ? d->Opacity : -1.0f;
  };
  float before = opacity();
  int painted = loopPaints;
  onFrame = [&](int) {
    seen.push_back({TickCount64(), before, opacity(), loopPaints != painted});
    before = opacity();
    painted = loopPaints;
  };
  viewer->ShowHelp();
  RunFor(2000);
  EXPECT_EQ(opacity(), 100);
  EXPECT_TRUE(viewer->Animator->Paused);
  ExpectPaintedWhileMoving(seen, false);
  int fading = 0;
  for (const TFadeFrame& f : seen) fading += f.After != f.Before && f.Before >= 0;
  EXPECT_GE(fading, 3);
  // Once it stands, nothing more is drawn.
  const int stood = loopPaints;
  RunFor(2000);
  EXPECT_EQ(loopPaints, stood);
}

// A dialog that pauses the show holds it as a pause does: once its fade is
// over the loop stands, whether the show was paused or playing (it used to
// paint every frame over a playing show). A move that changes the dialog
// (its button under the pointer, and away from it) is drawn at once.
TEST_F(StandingViewerWindowThreads, ADialogThatPausesTheShowStandsAndItsButtonsHoverIsDrawnAtOnce) {
  const std::string button =
      "object Container:Root\nobject Go:Button\nGUID={10}\nTheme=Glass\nAction=nextslide\n"
      "object k:KeyPoint\nTime=0\nScaleX=20\nScaleY=20\nend\nend\nend\n";
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "playing" : "paused");
    if (playing) {
      TearDown();
      SetUp();
    }
    std::string text = ShowText("opt_scr_full=0\nopt_pausewheninactive=0\n");
    const std::string root = "object Container:Root\nend\n";
    text.replace(text.find(root, text.find("[dialog_1_]")), root.size(), button);
    viewer->OpenShow(MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()).Get(), Document(text).Get(), 0);
    const auto start = testing_timing::Clock::now();
    while (!(viewer->Engine->Slides->Count() >= 2 && viewer->Engine->SlidesLoaded(true))) {
      ASSERT_LT(testing_timing::MsSince(start), 10000) << "the slides were not made";
      app->ProcessMessages();
      SysSleep(1);
    }
    if (playing) {
      // The music gets ready for the start on its own thread in real time,
      // while the loop's frames pass on the test's clock: until the show
      // starts, each frame leaves it a millisecond and the frame limit moves
      // along (no further than the wait's own limit).
      onFrame = [this, start](int) {
        if (viewer->Engine->Active || testing_timing::MsSince(start) > 10000) return;
        SysSleep(1);
        maxFrames = frames + 300;
      };
      viewer->SetPause(false);
      while (!viewer->Engine->Active) {
        ASSERT_LT(testing_timing::MsSince(start), 10000) << "the show did not start";
        RunFor(100);
        SysSleep(1);
      }
      onFrame = nullptr;
    }
    // The frames from here on (the start of a playing show took some).
    maxFrames = frames + 300;
    viewer->ShowHelp();
    RunFor(2000);
    ASSERT_TRUE(viewer->Engine->HasOverlayDialog());
    EXPECT_FALSE(viewer->Engine->Active);
    EXPECT_TRUE(viewer->Engine->Stands());
    const int stood = loopPaints, frameCount = frames;
    RunFor(2000);
    EXPECT_EQ(loopPaints, stood);
    EXPECT_EQ(frames, frameCount) << "the loop ran on";
    // The pointer comes over the dialog's button (in its middle): its look
    // changes, drawn at once.
    int updates = services->updates;
    viewer->MouseInput(0, 320, 180, 0, 0);
    EXPECT_EQ(ToUTF8(viewer->Engine->HoverName), "TVekButton");
    EXPECT_EQ(services->updates, updates + 1);
    // It leaves the button: drawn at once again; no frame loop runs for it.
    updates = services->updates;
    viewer->MouseInput(0, 5, 5, 0, 0);
    EXPECT_EQ(ToUTF8(viewer->Engine->HoverName), "");
    EXPECT_EQ(services->updates, updates + 1);
    RunFor(500);
    EXPECT_TRUE(viewer->Animator->Paused);
    EXPECT_EQ(loopPaints, stood);
  }
}

}  // namespace

}  // namespace in_ovVekShowViewerTest
