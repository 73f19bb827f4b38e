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

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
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
#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "render/DrawManager3D3.h"
#include "player/ovFrameInterpolation.h"
#include "player/TestNavBar.h"
#include "player/WindowlessApp.h"
#include "player/ovVekEngine2.h"
#include "player/ovVekEngineUtils2.h"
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

// A slide of a show made by Slides: its end (ms), the length of the
// dissolve it comes in by, its colour ("$BBGGRR") and lines of its own.
struct TSlideText {
  int End, In;
  std::string Colour, Lines;
};

// A red text "HHHH" below the middle that turns blue under the pointer and
// green while pressed (its action the next slide).
const char* const kLabel =
    "object Label:Text\nGUID={T1}\nText=\"HHHH\"\nTextColor=#FF0000\nTextColorHover=#0000FF\n"
    "TextColorClick=#00FF00\nFontStyle=Bold\nAction=nextslide\n"
    "object k0:KeyPoint\nTime=0\nPosition=0,0\nScaleX=40\nScaleY=40\nend\nend\n";

// A show that does not repeat, of those slides, each with the text (or,
// without slideText, its help dialog with it: a slide that shows a text
// keeps the frame loop awake); its help dialog (which pauses the show when
// asked) holds a box above left of the middle that jumps to slide 2.
std::string Slides(const std::vector<TSlideText>& slides, bool dialogPauses = true, bool slideText = true) {
  std::string s =
      "[Main]\nVekVersion=8.1\nminorversion=34\nopt_scr_full=0\nopt_repeat=stop\n"
      "object TheEffect:AnEffect\ntime=0\nobject dissolve:dissolve\nstdidx=2\nchecked=1\nend\nend\n"
      "[Times]\nopt_slidescount=" + std::to_string(slides.size()) + "\n";
  for (size_t i = 0; i < slides.size(); ++i)
    s += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(slides[i].End) + "\n";
  for (size_t i = 0; i < slides.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    s += "[Slide" + n + "]\nslideid=s" + n + "\nbstyle=1\nbcolor=" + slides[i].Colour +
         "\nobject TheEffect:AnEffect\nref=dissolve\ntime=" + std::to_string(slides[i].In) + "\nend\n" +
         slides[i].Lines + "object Container:Root\n" + (slideText ? kLabel : "") + "end\n";
  }
  s += std::string("[dialog_1_]\nhelp=1\nDialogPause=") + (dialogPauses ? "1" : "0") +
       "\nobject Container:Root\nobject Jump:Box\nGUID={B1}\nSize=100,100\nAction=gotoslide(2)\n"
       "object k0:KeyPoint\nTime=0\nPosition=-40,-40\nScaleX=10\nScaleY=10\nend\nend\n" +
       (slideText ? "" : kLabel) + "end\n";
  return s;
}

// Where the text and the dialog's box lie in the 640 x 360 view (the text
// from 136 to 500 across and 180 to 316 down, the box from 180 to 214 and
// 164 to 190).
constexpr int32_t kTextX = 320, kTextY = 250, kBoxX = 197, kBoxY = 172;

// Slides [0, 1000], [1000, 2000] (in from 1600), a still 20 s slide
// [2000, 22000], then [22000, 42000] and [42000, 44000].
const std::vector<int> kEnds = {1000, 2000, 22000, 42000, 44000};
constexpr int32_t kStillStart = 2001, kStillEnd = 22000, kNextStart = 22001;

// A row's limit in real time: a GUI thread that never comes back to the
// test (blocked inside the player) is reported with the last state it told,
// and the program ends, rather than standing until the test's time limit.
class TWatchdog {
 public:
  explicit TWatchdog(std::chrono::seconds limit) : limit_(limit), worker_([this] { Watch(); }) {}
  ~TWatchdog() {
    {
      std::lock_guard guard(lock_);
      stop_ = true;
    }
    stopped_.notify_all();
    worker_.join();
  }
  void Tell(std::string state) {
    std::lock_guard guard(lock_);
    state_ = std::move(state);
  }

 private:
  void Watch() {
    std::unique_lock guard(lock_);
    if (stopped_.wait_for(guard, limit_, [this] { return stop_; })) return;
    std::fprintf(stderr, "MainFormInputGpuThreads: a row stood for %lld s; last seen: %s\n",
                 static_cast<long long>(limit_.count()), state_.c_str());
    std::fflush(stderr);
    std::abort();
  }
  const std::chrono::seconds limit_;
  std::mutex lock_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::string state_ = "nothing told";
  std::thread worker_;  // last: it runs once the rest is made
};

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
    shows = nullptr;
    shownAfter = -1;
    watchFor = 0;
    whenRunning = nullptr;
    wakeLate = 0;
    recordFrames = false;
    drawn.clear();
    gaveUp.clear();
    asleepAdvance = 7000;
    watchdog_ = std::make_unique<TWatchdog>(std::chrono::seconds(120));
  }
  void TearDown() override {
    // The real clock first: the workers the show's release waits for (the
    // slide worker, the music threads) end their waits on the process
    // clock. The frame loop waits in real time from here on.
    if (form) form->Viewer->Animator->Wait = realWait_;
    watchdog_.reset();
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
    // The window begins with the first slide visible at the time (one whose
    // outgoing transition runs, too), as the loader finds it from the
    // window it made last (at a slide's end, the slide that ends or the
    // next, by the side the time came from).
    int32_t cursor = e->Slides->Item(0)->SlideIndex, at = 0, last = 0;
    if (!e->Source->FindSlideWindow(e->SharedTime(), cursor, at, last)) return true;
    at = std::max(at, 0);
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

  // The script: the input and whether it comes into the loop's first sleep
  // over a settled, running show, asleepAdvance ms into it (else when the
  // test hands it over).
  std::function<void()> input;
  bool asleepInput = true;
  int64_t asleepAdvance = 7000;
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
  // The table's rows: after the input, whether the frame on screen shows
  // the change; shownAfter is the clock's ms from the input to the first
  // look that found it (-1: never). Without it, See as above.
  std::function<bool()> shows;
  int64_t shownAfter = -1;
  // Each frame drawn (a loop's or a paint's): the show time it drew and the
  // time the clock said then, once recordFrames is set.
  struct TDrawn {
    double Time, Clock;
  };
  bool recordFrames = false;
  std::vector<TDrawn> drawn;
  // The timing rows: the frames run on for this many ms of the clock after
  // the input (0: not a timing row).
  int64_t watchFor = 0;
  // A phase gave up: where it stood.
  std::string gaveUp;
  int32_t wakeLate = 0;
  // Input handed over once, at the first wait of the loop over the running
  // show with its slides made (before the script's input).
  std::function<void()> whenRunning;

  void Deliver() {
    clockSays = ClockSays();
    inputAt = clock->NowMs();
    logMark = log.log->Lines().size();
    NewPhase(kAfter);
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
    NewPhase(kDone);
  }
  void NewPhase(TPhase next) {
    phase = next;
    phaseBegan = testing_timing::Clock::now();
  }
  // Every phase waits 15 s of real time at most for work under way.
  bool GaveUp() { return testing_timing::MsSince(phaseBegan) > 15000; }
  // Ends the script where it stands, with the state told.
  void GiveUp(const std::string& where) {
    if (phase == kDone) return;
    gaveUp = where + ": " + State();
    ADD_FAILURE() << "gave up " << gaveUp;
    if (phase == kAfter && !shows) See();
    NewPhase(kDone);
  }
  // Where the window, its loop and the show stand.
  std::string State() {
    std::ostringstream out;
    static const char* const kPhases[] = {"starting", "after the input", "done"};
    out << "phase " << kPhases[phase] << " for " << testing_timing::MsSince(phaseBegan) << " ms, clock "
        << (clock ? clock->NowMs() : -1) << " ms";
    TPlayAnimator* a = form ? form->Viewer->Animator.Get() : nullptr;
    if (a) out << "; loop " << (a->Paused ? "paused" : "unpaused") << (a->LoopActive ? ", active" : ", not active");
    TVekEngine* e = form ? Engine() : nullptr;
    if (!e) return out.str() + "; no engine";
    out << "; engine " << (e->Active ? "active" : "inactive") << (e->Paused ? ", paused" : "")
        << (e->Halted ? ", halted" : "") << (e->HasOverlayDialog() ? ", dialog" : "")
        << (e->EndReported ? ", ended" : "") << (e->Stands() ? ", stands" : "") << (e->IsIdle() ? ", idle" : "")
        << (e->FrameAsked() ? ", frame asked" : "") << "; time " << e->SharedTime();
    if (e->SlideLoader) {
      out << ", clock says " << ClockSays() << "; slides";
      for (int32_t i = 0; i < e->Slides->Count(); ++i) out << " " << e->Slides->Item(i)->SlideIndex;
      out << (e->Slides->CoversTime(e->SharedTime()) ? " covering" : " not covering")
          << (e->SlidesLoaded(true) ? ", ready" : ", not ready");
    }
    if (e->MusicPlayer)
      out << "; music " << (e->MusicPlayer->IsReady() ? "ready" : "not ready")
          << (e->MusicPlayer->RequestsTaken() ? "" : ", requests waiting");
    out << (Busy() ? "; busy" : "");
    return out.str();
  }
  // A look after the input: a frame drawn is noted; a row of the table
  // ends once the frame shows the change, or a period after the input with
  // nothing under way, or when the loop stands with nothing under way.
  void Look() {
    TellWatchdog();
    TVekEngine* e = Engine();
    if (e && e->FrameDrawn) {
      e->FrameDrawn = false;
      if (recordFrames) drawn.push_back({e->SharedTime(), ClockSays()});
    }
    if (phase == kAfter && watchFor > 0) {
      if (clock->NowMs() - inputAt >= watchFor) NewPhase(kDone);
      return;
    }
    if (phase != kAfter || !shows) return;
    if (shows()) {
      shownAfter = clock->NowMs() - inputAt;
      NewPhase(kDone);
      return;
    }
    if (Busy() || SlidesComing()) return;
    if (clock->NowMs() - inputAt > period || form->Viewer->Animator->Paused) NewPhase(kDone);
  }
  // The slides of the show's time are being made, or readied (their
  // pictures, their text): a show that stands shows them once they are.
  bool SlidesComing() {
    TVekEngine* e = Engine();
    return e && e->SlideLoader && (!Settled(e) || !e->SlidesLoaded(true));
  }
  // The pixels of the frame on screen within 40 of colour (R, G, B) in each
  // channel; -1 when there is none. The form has no window to present to:
  // the back buffer keeps the frame last drawn.
  int Count(const uint8_t* rgb) {
    T3DDrawer* drawer = Engine() && Engine()->DrawController ? Engine()->DrawController->Drawer() : nullptr;
    T3DSurface* back = nullptr;
    if (!drawer || !drawer->DeviceReady() || !drawer->Screen->Renderer->GetBackBuffer(back) || !back) return -1;
    const TPoint size = back->GetSize();
    TRef<TSysBitmap> bitmap = CreateSysBitmapOfSize({size.X, size.Y}, pfA8R8G8B8);
    if (!bitmap || !back->CopyToBitmap(bitmap.Get())) return -1;
    std::vector<uint32_t> row(static_cast<size_t>(size.X));
    int n = 0;
    for (int32_t y = 0; y < size.Y; ++y) {
      bitmap->GetPixels32(row, 0, 0, y, size.X);
      for (const uint32_t p : row)
        if (std::abs(int((p >> 16) & 255) - rgb[0]) <= 40 && std::abs(int((p >> 8) & 255) - rgb[1]) <= 40 &&
            std::abs(int(p & 255) - rgb[2]) <= 40)
          ++n;
    }
    return n;
  }

  bool Wait(int32_t ms) {
    Look();
    if (phase == kAfter && !shows && !watchFor && (!Busy() || GaveUp())) See();
    if (phase != kDone && GaveUp()) GiveUp("the loop's wait");
    if (phase == kDone) {
      form->Viewer->Animator->SetPaused(true);
      return false;
    }
    if (Busy()) return realWait_(1);
    if (phase == kStarting && whenRunning && Engine()->Active && !SlidesComing()) {
      // Handed over as a message of the window's would be.
      Application->PostCall([f = std::move(whenRunning)](TRefObject*, int32_t, TRefObject*) { f(); }, nullptr, 0);
      whenRunning = nullptr;
      return true;
    }
    if (phase == kStarting && asleepInput && ms > period) {
      // The loop sleeps over the still slide: asleepAdvance ms pass, then
      // the input comes as a message.
      EXPECT_GE(ms, asleepAdvance) << "the loop sleeps only " << ms << " ms";
      clock->Advance(asleepAdvance);
      Application->PostCall([this](TRefObject*, int32_t, TRefObject*) { Deliver(); }, nullptr, 0);
      return true;
    }
    // A sleep of the loop (longer than a period) ends late by wakeLate ms,
    // as a timed wait does.
    clock->Advance(ms > period ? ms + wakeLate : ms);
    return false;
  }
  // Runs the window's message loop (the frame loop within it) until the
  // script is done. A phase whose work stays under way, or whose loop
  // stands neither paused nor running, gives up, telling where it stood.
  void Run() {
    while (phase != kDone) {
      app->ProcessMessages();
      Look();
      TPlayAnimator* a = form->Viewer->Animator.Get();
      if (phase == kAfter && !shows && !watchFor && a->Paused && (!Busy() || GaveUp())) See();
      // Outside the loop's frame: an unpaused loop has its frame queued.
      if (phase != kDone && !a->Paused && !a->LoopActive) GiveUp("the loop stands unpaused");
      if (phase != kDone && GaveUp()) GiveUp("the message loop");
      SysSleep(1);
    }
  }
  // Runs the message loop until done() or the phase gave up.
  bool RunUntil(const std::function<bool()>& done, const std::string& what) {
    while (!done()) {
      if (GaveUp()) {
        GiveUp(what);
        return false;
      }
      app->ProcessMessages();
      Look();
      SysSleep(1);
    }
    return true;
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
  std::unique_ptr<TWatchdog> watchdog_;
  testing_timing::Clock::time_point toldAt_ = testing_timing::Clock::now();

 public:
  // The watchdog hears where the test stands, every 100 ms at most.
  void TellWatchdog() {
    if (!watchdog_ || testing_timing::MsSince(toldAt_) < 100) return;
    toldAt_ = testing_timing::Clock::now();
    watchdog_->Tell(State());
  }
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
    ASSERT_TRUE(RunUntil([&] { return form->Viewer->Animator->Paused && Engine() && Engine()->Halted; }, "no stop"));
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

// Whatever made the show stand (paused, halted at a slide that ends with
// "pause", at the end of a show that does not repeat, under a dialog that
// pauses it) or the loop sleep (a still slide of a running show), what the
// screen shows changes with the input: a seek by the wheel, the pointer onto
// a text with a hover colour, a press on it, a dialog's button that jumps.
// The frame on screen shows the change within one period.
TEST_F(MainFormInputGpuThreads, WhatChangesWhileTheShowStandsIsDrawnWithinAPeriod) {
  enum class TStand { Paused, Halted, AtEnd, UnderDialog, Asleep };
  enum class TChange { Wheel, Hover, Press, DialogButton };
  static const char* const kStands[] = {"paused", "halted at a stop", "at the end", "under a dialog that pauses",
                                        "asleep on a still slide"};
  static const char* const kChanges[] = {"a wheel notch", "the pointer onto the text", "a press on the text",
                                         "the dialog's button"};
  static const uint8_t kSlide2[3] = {255, 0, 255}, kHover[3] = {0, 0, 255}, kPressed[3] = {0, 255, 0};
  // [0, 4000] grey, [4000, 8000] magenta, [8000, 8500] yellow.
  auto slides = [](bool halt) {
    return std::vector<TSlideText>{{4000, 0, "$808080", halt ? "Pers_EndAction=pause\n" : ""},
                                   {8000, 0, "$FF00FF", ""},
                                   {8500, 0, "$00FFFF", ""}};
  };
  for (const TStand stand : {TStand::Paused, TStand::Halted, TStand::AtEnd, TStand::UnderDialog, TStand::Asleep}) {
    for (const TChange change : {TChange::Wheel, TChange::Hover, TChange::Press, TChange::DialogButton}) {
      SCOPED_TRACE(std::string(kStands[int(stand)]) + ", " + kChanges[int(change)]);
      StartRow(stand == TStand::Asleep);
      // Asleep: from 1000 the loop sleeps until slide 1 ends; 2500 ms in
      // comes the input.
      asleepAdvance = 2500;
      // The loop sleeps only over a slide without a text: the text under
      // the pointer is the dialog's then.
      const bool asleep = stand == TStand::Asleep;
      const bool dialog = change == TChange::DialogButton || stand == TStand::UnderDialog ||
                          (asleep && (change == TChange::Hover || change == TChange::Press));
      dir.Write("show.vek", Slides(slides(stand == TStand::Halted), stand == TStand::UnderDialog, !asleep));
      const int32_t start = stand == TStand::AtEnd ? 8200 : stand == TStand::Asleep ? 1000 : 3500;
      ASSERT_TRUE(form->OpenShow(dir.Win("show.vek"), false, start, true, true));
      TVekEngine* e = Engine();
      TPlayAnimator* loop = form->Viewer->Animator.Get();
      // Stood: the loop stopped with the slides of the time drawn (or, for
      // the sleeping loop, the show running over them).
      auto stood = [&] {
        if (Busy() || SlidesComing() || !e->Overlay || e->Overlay->DialogFading()) return false;
        switch (stand) {
          case TStand::Paused: return loop->Paused && e->Paused;
          case TStand::Halted: return loop->Paused && e->Halted;
          case TStand::AtEnd: return loop->Paused && e->EndReported;
          case TStand::UnderDialog: return loop->Paused && e->HasOverlayDialog();
          case TStand::Asleep: return e->Active;
        }
        return false;
      };
      // Before the show plays (paused) or once it stands: the loop stops
      // once the dialog has faded in.
      auto openDialog = [&] {
        Key(form, kF1);
        ASSERT_TRUE(RunUntil(
            [&] {
              return e->HasOverlayDialog() && !e->Overlay->DialogFading() && loop->Paused && !Busy() &&
                     !SlidesComing();
            },
            "no dialog"));
      };
      // A dialog over the sleeping loop is shown before the show plays; one
      // that pauses the show while it plays; over a show that stands, once
      // it does.
      const bool dialogFirst = asleep && dialog;
      if (dialogFirst) {
        ASSERT_TRUE(RunUntil([&] { return !SlidesComing(); }, "no slides"));
        openDialog();
      }
      if (stand == TStand::UnderDialog) whenRunning = [this] { Key(form, kF1); };
      if (stand != TStand::Paused) form->Viewer->SetPause(false);
      if (stand != TStand::Asleep) {
        ASSERT_TRUE(RunUntil(stood, "the show does not stand"));
        if (dialog && stand != TStand::UnderDialog) openDialog();
      }
      // The press comes with the pointer on the text already.
      if (change == TChange::Press) form->ViewerMouse(0, kTextX, kTextY, 0, 0);
      if (change == TChange::Press && !asleep) {
        ASSERT_TRUE(RunUntil(stood, "the pointer moved"));
      }
      const uint8_t* colour = change == TChange::Hover ? kHover : change == TChange::Press ? kPressed : kSlide2;
      // The new slide fills most of the view; the text is a few hundred
      // pixels.
      const int least = change == TChange::Wheel || change == TChange::DialogButton ? 640 * 360 / 4 : 50;
      shows = [this, colour, least] { return Count(colour) >= least; };
      input = [this, change, stand] {
        switch (change) {
          case TChange::Wheel:
            form->ViewerWheel(0, kTextX, kTextY, stand == TStand::AtEnd ? 120 : -120);
            break;
          case TChange::Hover:
            form->ViewerMouse(0, kTextX, kTextY, 0, 0);
            break;
          case TChange::Press:
            form->ViewerMouse(ssLeft, kTextX, kTextY, 1, 1);
            break;
          case TChange::DialogButton:
            Click(form, kBoxX, kBoxY);
            break;
        }
      };
      if (stand == TStand::Asleep) {
        // The input comes 2500 ms into the loop's sleep.
        Run();
      } else {
        EXPECT_FALSE(shows()) << "shown before the input: " << State();
        Deliver();
        Run();
      }
      ASSERT_TRUE(gaveUp.empty());
      EXPECT_GE(shownAfter, 0) << "never shown: " << State();
      EXPECT_LE(shownAfter, period) << State();
    }
  }
}

// A show reaches a stop point while the loop sleeps over a still slide (the
// loop wakes a little late, as a timed wait does, and the step after the
// sleep brings the time up to the clock and finds the stop on the way),
// after transitions long enough to fill the clock's smoothing.
// Going on from the stop, every frame's show time lies from the stop to a
// period ahead of the clock. A slide that loops, reached the same way, never
// draws a frame before its loop start.
TEST_F(MainFormInputGpuThreads, GoingOnFromAStopReachedAsleepKeepsToTheClock) {
  struct Case {
    const char* What;
    const char* EndAction;
  };
  // [0, 1000], [1000, 5000] in by 1500 ms (its loop start 2500), then
  // [5000, 9000] in by 1500 ms.
  auto slides = [](const std::string& end) {
    return std::vector<TSlideText>{{1000, 0, "$808080", ""},
                                   {5000, 1500, "$FF00FF", "Pers_EndAction=" + end + "\n"},
                                   {9000, 1500, "$00FFFF", ""}};
  };
  constexpr double kStop = 5000, kLoopStart = 2500;
  {
    SCOPED_TRACE("a stop");
    StartRow(false);
    wakeLate = 3;
    recordFrames = true;
    Play(Slides(slides("pause"), true, false), 0);
    TVekEngine* e = Engine();
    ASSERT_TRUE(RunUntil([&] { return form->Viewer->Animator->Paused && e->Halted; }, "no stop"));
    EXPECT_GT(e->Clock->Count, TFrameInterpolator::kRingSize) << "the smoothing is not full";
    EXPECT_EQ(e->SharedTime(), kStop);
    // The loop slept over the still slide: no frame between the end of its
    // transition and the stop.
    for (const TDrawn& d : drawn) EXPECT_FALSE(d.Time > 2600 && d.Time < kStop) << "a frame at " << d.Time;
    drawn.clear();
    input = [this] { Key(form, kRight); };
    watchFor = 1000;
    Deliver();
    Run();
    ASSERT_TRUE(gaveUp.empty());
    ASSERT_GE(drawn.size(), 20u);
    std::string times;
    for (const TDrawn& d : drawn) times += " " + std::to_string(int(d.Time)) + "/" + std::to_string(int(d.Clock));
    for (const TDrawn& d : drawn) {
      EXPECT_GE(d.Time, kStop) << "drawn/clock:" << times;
      EXPECT_LE(d.Time - d.Clock, period) << "drawn/clock:" << times;
    }
  }
  {
    SCOPED_TRACE("a loop");
    StartRow(false);
    wakeLate = 3;
    recordFrames = true;
    Play(Slides(slides("loop"), true, false), 0);
    TVekEngine* e = Engine();
    // Three rounds of the loop, from the start on.
    input = [] {};
    watchFor = 5000 + 3 * 2500 + 100;
    Deliver();
    Run();
    ASSERT_TRUE(gaveUp.empty());
    EXPECT_GT(e->Clock->Count, TFrameInterpolator::kRingSize) << "the smoothing is not full";
    std::string times;
    for (const TDrawn& d : drawn) times += " " + std::to_string(int(d.Time));
    // Each round ends at the loop point; the still picture from the loop
    // start on is drawn again only when it changed. Until the loop start
    // the times of the frames drawn grow (the slide's transition); once one
    // reached it, none lies before it.
    int rounds = 0;
    for (const std::string& line : log.log->Lines())
      if (line.find("Stop by Barrier") != std::string::npos) ++rounds;
    EXPECT_GE(rounds, 3);
    const auto reached = std::find_if(drawn.begin(), drawn.end(), [&](const TDrawn& d) { return d.Time >= kLoopStart; });
    ASSERT_NE(reached, drawn.end()) << "drawn:" << times;
    for (auto d = reached; d != drawn.end(); ++d) EXPECT_GE(d->Time, kLoopStart) << "drawn:" << times;
  }
}

}  // namespace in_MainUnitInputTest
