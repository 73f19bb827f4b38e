// The main window's input against the show's clock, through the viewer's
// own frame loop as the program runs it (on draw-form services whose form
// draws through an off-screen 3D device) on the virtual process clock: the
// loop's waits are the test's, which let the clock pass; while the picture
// of a still slide stands the loop sleeps, and an input the main window's
// own handler takes 7 s into the sleep finds the show time the clock says.
// At a stop point every key, click and button that goes on starts the show
// within a period. And clicks on a show drawn covering the view ("cover")
// hit what is drawn where they land.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/ovApplication.h"
#include "app/ovTimer2.h"
#include "app/udCommandLine.h"
#include "common/Timing.h"
#include "forms/FormFakes.h"
#include "forms/ovDev3DDrawer.h"
#include "forms/ovDrawFormServices.h"
#include "foundation/SysLock.h"
#include "foundation/ovClock.h"
#include "foundation/ovNumeric.h"
#include "player/TestNavBar.h"
#include "player/WindowlessApp.h"
#include "player/ovVekEngine2.h"
#include "player/ovVekLoader2.h"
#include "player/ovVekShowViewer.h"
#include "player/ovVekSlideLoader2.h"
#include "player/ovVekSource2.h"
#include "player/program/MainUnit.h"
#include "render/RenderTestUtils.h"
#include "show/ShowFilesFixture.h"
#include "show/ovMusicPlayerHook.h"

namespace in_MainUnitInputTest {

namespace {

using render_test::TLogScope;

// Key codes.
constexpr uint16_t kSpace = 32, kPause = 19, kRight = 39, kLeft = 37, kPageDown = 34, kF1 = 112;

// A show of cut slides ending at ends (ms) with the lines of "Main" given
// and lines of its own for a slide (index from 0); slide 2 comes in by a
// 600 ms dissolve. The help dialog pauses the show.
std::string Show(const std::string& main, const std::vector<int>& ends, int extraSlide = -1,
                 const std::string& extra = "") {
  std::string s =
      "[Main]\nVekVersion=8.1\nminorversion=34\nopt_scr_full=0\n"
      "object TheEffect:AnEffect\ntime=0\nobject dissolve:dissolve\nstdidx=2\nchecked=1\nend\nend\n" +
      main + "[Times]\nopt_slidescount=" + std::to_string(ends.size()) + "\n";
  for (size_t i = 0; i < ends.size(); ++i)
    s += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(ends[i]) + "\n";
  for (size_t i = 0; i < ends.size(); ++i) {
    s += "[Slide" + std::to_string(i + 1) + "]\nslideid=s" + std::to_string(i + 1) +
         "\nbstyle=1\nbcolor=$00FF00\nobject TheEffect:AnEffect\nref=dissolve\ntime=" + (i == 1 ? "600" : "0") +
         "\nend\n";
    if (static_cast<int>(i) == extraSlide) s += extra;
    s += "object Container:Root\nend\n";
  }
  s += "[dialog_1_]\nhelp=1\nDialogPause=1\nobject Container:Root\nend\n";
  return s;
}

// Slides [0, 1000], [1000, 2000] (in from 1600), a still 20 s slide
// [2000, 22000], then [22000, 42000] and [42000, 44000].
const std::vector<int> kEnds = {1000, 2000, 22000, 42000, 44000};
constexpr int32_t kStillStart = 2001, kStillEnd = 22000, kNextStart = 22001;

// The main window on draw-form services over a form without a window whose
// surface is the 3D device's, its viewer's frame loop as the program has it
// but for its waits, which are the test's: they let the virtual clock pass,
// or, while work that runs in real time is under way (the slide worker, the
// music thread taking a request), wait for it in real time with the clock
// standing. An input is handed to the main window as a message of the
// window's would be, when the script says.
class MainFormInputGpuThreads : public player_test::WindowlessAppTest {
 public:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    StartApplication();
    savedSurfaces_ = SurfaceFactory();
    SurfaceFactory() = nullptr;
    InstallDev3DSurfaceFactory();
    savedBars_ = player_test::InstallTestBars();
    dir.Write("bar.txt", "[Common]\n");
    services = TRef<TDrawFormServices>::Adopt(new TDrawFormServices(0, &form_test::kFakeController));
    ASSERT_NE(services->Form, nullptr);
    services->Form->SetBoundsRect({100, 200, 740, 560});
    services->Form->SetVisible(true);
    form = TMainForm::Create(services.Get());
    form->Tokens = tokens.Get();
    form->Switches = switches.Get();
    // Clicks count from the start.
    form->CreatedTick = static_cast<uint32_t>(TickCount64()) - kMouseQuietMs;
    realWait_ = form->Viewer->Animator->Wait;
    form->Viewer->Animator->Wait = [this](int32_t ms) { return Wait(ms); };
    period = form->Viewer->Animator->FrameInterval;
    phase = kStarting;
    phaseBegan = testing_timing::Clock::now();
    seen = {};
  }
  void TearDown() override {
    // The real clock first: the workers the show's release waits for (the
    // slide worker, the music threads) end their waits on the process
    // clock. The frame loop waits in real time from here on.
    if (form) form->Viewer->Animator->Wait = realWait_;
    clock.reset();
    if (form) {
      form->Viewer->SetPause(true);
      if (form->Viewer->Engine) form->Viewer->Engine->CloseShow(true);
      app->ProcessMessages();
      SetCurrentShowLocator(nullptr);
    }
    services.Reset();
    form = nullptr;
    if (app) app->ProcessMessages();
    LockFrames();
    UnlockFrames();
    FreeMultiTimer();
    player_test::Bars().clear();
    NavBarFactory() = savedBars_;
    SurfaceFactory() = savedSurfaces_;
    EndApplication();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  TVekEngine* Engine() { return form->Viewer->Engine; }

  // Each case on a window of its own (the one before may have changed it),
  // its input 7 s into the loop's sleep (asleep) or handed over by the test.
  void StartRow(bool asleep) {
    if (rows_++ > 0) {
      TearDown();
      SetUp();
    }
    asleepInput = asleep;
  }

  // Opens text at time ms and plays it, as the start-up does.
  void Play(const std::string& text, int32_t ms) {
    dir.Write("show.vek", text);
    ASSERT_TRUE(form->OpenShow(dir.Win("show.vek"), false, ms, true, true));
    form->Viewer->SetPause(false);
  }

  // The slides of the time's window are all in hand (a set arriving later
  // would wake the loop).
  bool Settled(TVekEngine* e) {
    if (!e->Source || e->Slides->Count() == 0) return false;
    const int32_t at = std::max(0, e->Source->SlideAtTime(e->SharedTime()));
    const int32_t want = std::min(3, e->Source->SlideCount() - at);
    return e->Slides->Count() >= want && e->Slides->Item(0)->SlideIndex == at;
  }
  // Work that runs in real time is under way: the show starting (slides
  // made, the music moved), the music thread taking the run request, the
  // slide worker making the window.
  bool Busy() {
    TVekEngine* e = Engine();
    if (!e || !e->SlideLoader) return true;
    if (e->Active) return (e->MusicPlayer && !e->MusicPlayer->RequestsTaken()) || !Settled(e);
    return !e->Stands();
  }
  // The show time the clock says.
  double ClockSays() {
    TVekEngine* e = Engine();
    return e->Active && e->MusicPlayer ? e->MusicPlayer->GetTime() - e->TimeBase : e->SharedTime();
  }

  // The script: the input and whether it comes 7 s into the loop's first
  // sleep over a settled, running show (else when the test hands it over).
  std::function<void()> input;
  bool asleepInput = true;
  enum TPhase { kStarting, kAfter, kDone } phase = kStarting;
  double clockSays = 0;
  int64_t inputAt = 0;
  testing_timing::Clock::time_point phaseBegan = testing_timing::Clock::now();
  size_t logMark = 0;
  // What the show was like at the first turn of the loop after the input
  // with nothing under way (or once the test gave up waiting).
  struct TSeen {
    bool Taken = false;
    double Time = 0;
    bool Active = false;
    int64_t AfterMs = 0;
    std::vector<double> Held;  // the "Clock held at" times logged since the input
  } seen;

  void Deliver() {
    clockSays = ClockSays();
    inputAt = clock->NowMs();
    logMark = log.log->Lines().size();
    phase = kAfter;
    phaseBegan = testing_timing::Clock::now();
    input();
  }
  void See() {
    if (seen.Taken) return;
    TVekEngine* e = Engine();
    seen.Taken = true;
    seen.Time = e->SharedTime();
    seen.Active = e->Active;
    seen.AfterMs = clock->NowMs() - inputAt;
    const std::vector<std::string> lines = log.log->Lines();
    const std::string held = "TVekEngine: Clock held at ";
    for (size_t i = logMark; i < lines.size(); ++i)
      if (lines[i].rfind(held, 0) == 0) seen.Held.push_back(std::stod(lines[i].substr(held.size())));
    phase = kDone;
  }
  bool GaveUp() { return testing_timing::MsSince(phaseBegan) > 15000; }

  bool Wait(int32_t ms) {
    if (phase == kAfter && (!Busy() || GaveUp())) See();
    if (phase == kDone || (phase == kStarting && GaveUp())) {
      form->Viewer->Animator->SetPaused(true);
      return false;
    }
    if (Busy()) return realWait_(1);
    if (phase == kStarting && asleepInput && ms > period) {
      // The loop sleeps over the still slide: 7 s pass, then the input
      // comes as a message.
      EXPECT_GE(ms, 7000) << "the loop sleeps only " << ms << " ms";
      clock->Advance(7000);
      Application->PostCall([this](TRefObject*, int32_t, TRefObject*) { Deliver(); }, nullptr, 0);
      return true;
    }
    clock->Advance(ms);
    return false;
  }
  // Runs the window's message loop (the frame loop within it) until the
  // script is done, or gave up starting.
  void Run() {
    while (phase != kDone && !(phase == kStarting && GaveUp())) {
      app->ProcessMessages();
      if (phase == kAfter && form->Viewer->Animator->Paused && (!Busy() || GaveUp())) See();
      SysSleep(1);
    }
  }

  TLogScope log;
  TRef<TDrawFormServices> services;
  TMainForm* form = nullptr;
  TRef<TStringList> tokens = MakeRef<TStringList>();
  TRef<TCommandsStorage> switches = MakeRef<TCommandsStorage>();
  showfiles_test::ShowTempDir dir;
  int32_t period = 15;

 private:
  TSurfaceFactory savedSurfaces_;
  TNavBarFactory savedBars_;
  TPlayAnimator::TWaitFunc realWait_;
  int rows_ = 0;
};

void Key(TMainForm* form, uint16_t code) {
  uint16_t key = code;
  form->HandleKey(0, key, 1);
}

void Click(TMainForm* form, int32_t x, int32_t y) {
  form->ViewerMouse(0, x, y, 1, 1);
  form->ViewerMouse(0, x, y, 1, 2);
}

}  // namespace

// A still slide; the loop sleeps over it; 7 s in, an input: the show time
// afterwards is where the clock put it, and the clock, where it stopped,
// was held at the clock's time (not at the frame before the sleep).
TEST_F(MainFormInputGpuThreads, InputWhileTheLoopSleepsFindsTheClocksTime) {
  struct Case {
    const char* What;
    std::function<void(MainFormInputGpuThreads&)> Input;
    // The show time afterwards from the clock's at the input.
    std::function<double(MainFormInputGpuThreads&, double)> Want;
    bool Runs;  // the show runs on afterwards
  };
  auto same = [](MainFormInputGpuThreads&, double c) { return c; };
  auto next = [](MainFormInputGpuThreads&, double) { return double(kNextStart); };
  const Case cases[] = {
      {"Space", [](MainFormInputGpuThreads& t) { Key(t.form, kSpace); }, same, false},
      {"Pause", [](MainFormInputGpuThreads& t) { Key(t.form, kPause); }, same, false},
      {"deactivation", [](MainFormInputGpuThreads& t) { t.form->ActivationChanged(false); }, same, false},
      {"minimising", [](MainFormInputGpuThreads& t) { t.services->SetFlag(ffMinimized, true); }, same, false},
      {"the help dialog, which pauses", [](MainFormInputGpuThreads& t) { Key(t.form, kF1); }, same, false},
      {"a wheel notch on", [](MainFormInputGpuThreads& t) { t.form->ViewerWheel(0, 320, 180, -120); },
       [](MainFormInputGpuThreads&, double c) { return std::trunc(c) + 700; }, true},
      {"a wheel notch back", [](MainFormInputGpuThreads& t) { t.form->ViewerWheel(0, 320, 180, 120); },
       [](MainFormInputGpuThreads&, double c) { return std::trunc(c) - 700; }, true},
      {"Right", [](MainFormInputGpuThreads& t) { Key(t.form, kRight); }, next, true},
      // Past the first 500 ms of the slide: the previous slide's start
      // after its transition.
      {"Left", [](MainFormInputGpuThreads& t) { Key(t.form, kLeft); },
       [](MainFormInputGpuThreads& t, double c) { return double(t.form->PrevSlideTime(int32_t(c))); }, true},
      {"a click mapped to the next slide", [](MainFormInputGpuThreads& t) { Click(t.form, 320, 180); }, next, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    StartRow(true);
    input = [this, &c] { c.Input(*this); };
    Play(Show("opt_leftmouse=Next slide\n", kEnds), kStillStart);
    Run();
    ASSERT_TRUE(seen.Taken) << "no input came";
    EXPECT_GT(clockSays, kStillStart + 6900);
    EXPECT_LT(clockSays, kStillEnd);
    const double want = c.Want(*this, clockSays);
    EXPECT_NEAR(seen.Time, want, period) << "clock at the input " << clockSays;
    EXPECT_EQ(seen.Active, c.Runs);
    EXPECT_LE(seen.AfterMs, period);
    // Every stop of the clock (a pause, a seek) took the clock's time.
    ASSERT_FALSE(seen.Held.empty());
    for (double held : seen.Held) EXPECT_NEAR(held, clockSays, period);
  }
}

// At a stop point (a slide that ends with "pause") the loop stands; the
// keys, the click and the bar's button that go on start the show within a
// period.
TEST_F(MainFormInputGpuThreads, AtAStopPointWhatGoesOnStartsTheShowWithinAPeriod) {
  struct Case {
    const char* What;
    std::function<void(MainFormInputGpuThreads&)> Input;
  };
  const Case cases[] = {
      {"Right", [](MainFormInputGpuThreads& t) { Key(t.form, kRight); }},
      {"Page Down", [](MainFormInputGpuThreads& t) { Key(t.form, kPageDown); }},
      {"Space", [](MainFormInputGpuThreads& t) { Key(t.form, kSpace); }},
      {"Pause", [](MainFormInputGpuThreads& t) { Key(t.form, kPause); }},
      {"a click mapped to the next slide", [](MainFormInputGpuThreads& t) { Click(t.form, 320, 100); }},
      // The button bar clicks on the release.
      {"the bar's play button",
       [](MainFormInputGpuThreads& t) {
         player_test::Bars().back()->ClickOnRelease = true;
         const TRect r = t.Engine()->Overlay->NavRect;
         Click(t.form, r.Left + 1, r.Top + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    StartRow(false);
    Play(Show("opt_leftmouse=Next slide\nopt_fcp=1\nopt_nav_inifile=" + ToUTF8(dir.Win("bar.txt")) +
                  "\nopt_newnavbuttons_count=1\nopt_newnavbutton1=pause\n",
              kEnds, 2, "Pers_EndAction=pause\n"),
         kStillEnd - 500);
    // The show plays to the stop point, where the loop stops.
    while (!GaveUp() && !(form->Viewer->Animator->Paused && Engine() && Engine()->Halted)) {
      app->ProcessMessages();
      SysSleep(1);
    }
    ASSERT_TRUE(Engine()->Halted) << "no stop";
    ASSERT_FALSE(Engine()->Active);
    EXPECT_EQ(Engine()->SharedTime(), kStillEnd);
    ASSERT_TRUE(Engine()->Overlay && Engine()->Overlay->NavRect.Right > Engine()->Overlay->NavRect.Left);
    // The input, as the window's message loop hands it over.
    input = [this, &c] { c.Input(*this); };
    Deliver();
    Run();
    ASSERT_TRUE(seen.Taken);
    EXPECT_TRUE(seen.Active) << "the show did not go on";
    EXPECT_FALSE(Engine()->Halted);
    EXPECT_LE(seen.AfterMs, period);
    EXPECT_GE(seen.Time, kStillEnd);
    EXPECT_LE(seen.Time, kStillEnd + period);
  }
}

// Under "cover" the slide frame covers the view, cropped at the sides, and
// so do the show's dialogs: a click lands on what is drawn under it. A box
// (a tenth of the frame's height) left of the middle of a 16:9 show in a
// square view: covered, the slide frame (640 x 360) reaches 140 pixels
// beyond either side and the box lies from x = 34 to 70 of the view;
// fitted (360 x 202, 79 rows down), from 98 to 118.
TEST_F(MainFormInputGpuThreads, ClicksHitWhatIsDrawnUnderThemFittedOrCovering) {
  const std::string box =
      "object Container:Root\nobject Box1:Box\nGUID={B0}\nSize=100,100\nAction=nextslide\n"
      "object k0:KeyPoint\nTime=0\nPosition=-40,0\nScaleX=10\nScaleY=10\nend\nend\nend\n";
  struct Case {
    const char* What;
    bool Cover, Dialog;
    int32_t X;
    bool Fires;
  };
  const Case cases[] = {
      {"a slide covering the view: where the box is drawn", true, false, 52, true},
      {"a slide covering the view: where a fitted one would be", true, false, 108, false},
      {"a fitted slide: where the box is drawn", false, false, 108, true},
      {"a fitted slide: beside it", false, false, 52, false},
      {"a dialog covering the view: where the box is drawn", true, true, 52, true},
      {"a dialog covering the view: where a fitted one would be", true, true, 108, false},
      {"a fitted dialog: where the box is drawn", false, true, 108, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    StartRow(false);
    // Two slides of 20 s; the box on the first slide, or in the help dialog.
    std::string text = Show("", {20000, 40000});
    const std::string root = "object Container:Root\nend\n";
    const size_t at = c.Dialog ? text.find("[dialog_1_]") : text.find("[Slide1]");
    text.replace(text.find(root, at), root.size(), box);
    dir.Write("show.vek", text);
    CoverMode() = c.Cover;
    ASSERT_TRUE(form->OpenShow(dir.Win("show.vek"), false, 1000, true, true));
    ASSERT_TRUE(form->Viewer->Paused);
    TVekEngine* e = Engine();
    // The window the show asks for (the engine's layout event), then made
    // square.
    app->ProcessMessages();
    services->Form->SetBoundsRect({100, 200, 460, 560});
    app->ProcessMessages();
    ASSERT_EQ(form->Viewer->Width, 360);
    ASSERT_EQ(form->Viewer->Height, 360);
    // The slides made for the view: their frame covers it (640 x 360) or
    // fits it (360 x 202).
    const float frameWidth = c.Cover ? 640 : 360;
    auto made = [&] {
      if (e->Slides->Count() < 2 || !e->CoversCurrentTime() || !e->SlidesLoaded(true)) return false;
      for (int32_t i = 0; i < e->Slides->Count(); ++i)
        if (e->Slides->Item(i)->NaturalSize.X != frameWidth) return false;
      return true;
    };
    // The worker makes them again at most every 100 ms of the process clock
    // (the paused show's time stands meanwhile).
    const auto began = testing_timing::Clock::now();
    while (!made() && testing_timing::MsSince(began) < 15000) {
      app->ProcessMessages();
      clock->Advance(10);
      SysSleep(1);
    }
    ASSERT_TRUE(made()) << "the slides were not made for the view";
    ASSERT_EQ(e->SlideLoader->FillMode(), c.Cover);
    if (c.Dialog) {
      Key(form, kF1);
      while (!e->HasOverlayDialog() && testing_timing::MsSince(began) < 15000) {
        app->ProcessMessages();
        SysSleep(1);
      }
      ASSERT_TRUE(e->HasOverlayDialog());
      EXPECT_EQ(e->Overlay->CoverMode, c.Cover);
    }
    ASSERT_EQ(form->Viewer->Position, 1000);
    Click(form, c.X, 180);
    app->ProcessMessages();
    // The box's action: the next slide, paused after its transition in.
    EXPECT_EQ(form->Viewer->Position, c.Fires ? 20600 : 1000);
  }
  CoverMode() = false;
}

}  // namespace in_MainUnitInputTest
