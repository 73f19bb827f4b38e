// The playback engine on an off-screen device, the virtual process clock
// and the null sound device, with the real music player: opening and the
// window layout it reports, seeks and their sequence numbers, the overlay's
// seek, the position threshold, stop points that halt or loop, the end of a
// show that does not repeat, slides that start programs, old slides drawn
// frozen until a new set arrives, a device that becomes unusable, and the
// engine standing idle while nothing can change.
#include "player/ovVekEngine2.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/ovApplication.h"
#include "app/winApplication.h"
#include "common/Timing.h"
#include "foundation/ovClock.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/udThreads2.h"
#include "media/ovVekMusicPlayer2.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/winMonitors.h"
#include "player/VekRootItem.h"
#include "player/ovFrameInterpolation.h"
#include "player/ovVekEngineUtils2.h"
#include "player/ovVekSlideLoader2.h"
#include "player/ovVekSource2.h"
#include "render/RenderTestUtils.h"
#include "render/ScreenTestUtils.h"
#include "show/ovMusicPlayerHook.h"
#include "show/ovVekFileAccessor2.h"

namespace in_ovVekEngine2Test {

namespace {

using render_test::TScreenFixture;

void IgnoreShown(StringView) {}

constexpr int32_t kViewW = 64, kViewH = 36;

// Slide colours, one per slide (wrapping).
const char* const kColors[] = {"FF0000", "0000FF", "00FF00", "FFFF00", "FF00FF", "00FFFF"};

// A show of count slides of slideMs each, cut from one to the next; main
// goes into "Main" and slide[i] into slide i + 1.
std::string ShowText(int32_t count, int32_t slideMs, const std::string& main = "",
                     const std::map<int32_t, std::string>& slide = {}) {
  std::string s = "[Main]\nopt_scr_full=0\n" + main + "[Times]\nopt_slidescount=" + std::to_string(count) + "\n";
  for (int32_t i = 1; i <= count; ++i) s += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * slideMs) + "\n";
  for (int32_t i = 0; i < count; ++i) {
    s += "[Slide" + std::to_string(i + 1) + "]\nbstyle=1\nbcolor=$" + kColors[i % 6] + "\n";
    auto it = slide.find(i);
    if (it != slide.end()) s += it->second;
    s += "object Container:Root\nend\n";
  }
  return s;
}

TRef<TVekSource> MakeSource(const std::string& text) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  return MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
}

// What reached the host.
struct THostLog {
  std::vector<std::vector<int32_t>> Positions;  // {position, duration, finished}
  std::vector<std::vector<int32_t>> Events;     // {number, ints...}
  std::vector<std::string> Texts;               // of event 12
  int32_t FirstFrames = 0;
  int32_t Finished() const {
    int32_t n = 0;
    for (const auto& p : Positions) n += p[2];
    return n;
  }
  int32_t Count(int32_t no) const {
    int32_t n = 0;
    for (const auto& e : Events) n += e[0] == no;
    return n;
  }
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    previousShown_ = AppExceptionHook.exchange(&IgnoreShown);
    dsound::ResetDevice();
    dsound::SetOutputMode(dsound::TOutputMode::Null);
    dsound::SetNullClock([] { return ClockNowNs(); });
    clock = std::make_unique<TVirtualClock>();
    app = new TWinApplication();
    app->HandleNeeded();
    screen = std::make_unique<TScreenFixture>(kViewW, kViewH);
  }
  void TearDown() override {
    // The real clock first: the music threads end their current step's
    // wait on the process clock before they stop.
    clock.reset();
    if (engine) {
      engine.Reset();
      app->ProcessMessages();
    }
    screen.reset();
    if (!app->Finalised()) app->Done();
    app->Release();
    dsound::ResetDevice();
    dsound::SetOutputMode(dsound::TOutputMode::Auto);
    AppExceptionHook = previousShown_;
  }

  void MakeEngine(bool paused = true) {
    engine = MakeRef<TVekEngine>(screen->screen.Get(), paused, false);
    engine->DrawController->SetViewRect({0, 0, kViewW, kViewH});
    engine->OnPosition = [this](TCustomVekEngine*, int32_t pos, int32_t dur, bool fin) {
      host.Positions.push_back({pos, dur, fin ? 1 : 0});
    };
    engine->OnFirstFrame = [this](TCustomVekEngine*) { ++host.FirstFrames; };
    engine->OnEvent = [this](TCustomVekEngine*, TVekEventData* d) {
      std::vector<int32_t> e{d->EventNo};
      e.insert(e.end(), d->Ints.begin(), d->Ints.end());
      host.Events.push_back(e);
      if (auto* s = dynamic_cast<TStrValue*>(d->Obj.Get())) host.Texts.push_back(ToUTF8(s->Value));
    };
    engine->OnRedraw = [this] { ++redraws; };
  }
  void Open(const std::string& text, double startMs, bool paused = true) {
    if (!engine) MakeEngine(paused);
    engine->OpenShow(MakeSource(text), startMs, false);
  }
  // One frame: the virtual clock moves on by ms, the posted work is
  // delivered and the engine steps.
  void Frame(int64_t ms) {
    clock->Advance(ms);
    app->ProcessMessages();
    engine->Step(false);
    app->ProcessMessages();
  }
  // Frames of ms until cond holds; false when it has not after 10 s of real
  // time (the slide worker and the music threads run in real time).
  template <typename Cond>
  bool Until(Cond cond, int64_t ms = 5) {
    const auto start = testing_timing::Clock::now();
    for (;;) {
      Frame(ms);
      if (cond()) return true;
      if (testing_timing::MsSince(start) > 10000) return false;
      SysSleep(1);
    }
  }
  // Delivers what is posted, without a step, until cond holds.
  template <typename Cond>
  bool Deliver(Cond cond) {
    const auto start = testing_timing::Clock::now();
    for (;;) {
      app->ProcessMessages();
      if (cond()) return true;
      if (testing_timing::MsSince(start) > 10000) return false;
      SysSleep(1);
    }
  }
  bool Started() {
    return Until([&] { return engine->Active; });
  }
  // Plays until the show time reaches t (the engine must be running).
  bool PlayTo(double t, int64_t frameMs = 20) {
    return Until([&] { return !engine->Active || engine->SharedTime() >= t; }, frameMs) && engine->SharedTime() >= t;
  }
  uint32_t Pixel(int32_t x, int32_t y) {
    TRef<TSysBitmap> b = screen->Read();
    uint32_t p;
    std::memcpy(&p, b->ScanLine(y) + x * 4, 4);
    return p & 0xFFFFFFu;
  }

  TAppExceptionFunc previousShown_ = nullptr;
  std::unique_ptr<TVirtualClock> clock;
  TWinApplication* app = nullptr;
  std::unique_ptr<TScreenFixture> screen;
  TRef<TVekEngine> engine;
  THostLog host;
  int32_t redraws = 0;
};

class EngineGpuThreads : public EngineTest {};

}  // namespace

// ---- Opening and requests

TEST_F(EngineGpuThreads, OpeningReportsTheShowsWindowLayout) {
  struct Case {
    const char* main;
    std::vector<int32_t> want;  // width, height, mode
  };
  const int32_t sw = win32::GetSystemMetrics(win32::SM_CXSCREEN), sh = win32::GetSystemMetrics(win32::SM_CYSCREEN);
  const Case cases[] = {
      {"", {kViewW, kViewH, 2}},  // the fixture's show is not full screen
      {"opt_scr_width=800\nopt_scr_height=600\n", {800, 600, 2}},
      {"opt_scr_width=800\nopt_withoutborder=0\n", {800, kViewH, 1}},
      {"opt_withoutborder=1\n", {kViewW, kViewH, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main);
    host = THostLog();
    Open(ShowText(4, 1000, c.main), 0);
    ASSERT_TRUE(Deliver([&] { return host.Count(vekEventLayout) == 1; }));
    for (const auto& e : host.Events)
      if (e[0] == vekEventLayout) {
        EXPECT_EQ(std::vector<int32_t>(e.begin() + 1, e.end()), c.want);
      }
  }
  // Full screen: the screen's size, mode 0.
  host = THostLog();
  std::string full = ShowText(4, 1000);
  full.replace(full.find("opt_scr_full=0"), 14, "opt_scr_full=1");
  engine->OpenShow(MakeSource(full), 0, false);
  ASSERT_TRUE(Deliver([&] { return host.Count(vekEventLayout) == 1; }));
  for (const auto& e : host.Events)
    if (e[0] == vekEventLayout) {
      EXPECT_EQ(e, (std::vector<int32_t>{vekEventLayout, sw, sh, 0}));
    }
  // A reopen reports no layout.
  host = THostLog();
  engine->OpenShow(MakeSource(full), 0, true);
  Frame(5);
  EXPECT_EQ(host.Count(vekEventLayout), 0);
}

TEST_F(EngineGpuThreads, TwoSeeksInARowAreBothTakenAndOnlyTheLastPositionIsReported) {
  Open(ShowText(4, 1000), 0);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  host = THostLog();
  engine->SetPosition(1500);
  EXPECT_EQ(engine->ActiveSeq, 1);
  EXPECT_EQ(engine->SharedTime(), 1500);
  engine->Step(false);  // posts the position of the first seek
  engine->SetPosition(2500);
  EXPECT_EQ(engine->ActiveSeq, 2);
  EXPECT_EQ(engine->SharedTime(), 2500);
  EXPECT_EQ(engine->PendingRequest, nullptr);
  engine->Step(false);
  app->ProcessMessages();
  ASSERT_EQ(host.Positions.size(), 1u);
  EXPECT_EQ(host.Positions[0], (std::vector<int32_t>{2500, 4000, 0}));
}

TEST_F(EngineGpuThreads, SeeksWithoutAShowOrToANegativeTimeAreIgnored) {
  MakeEngine();
  engine->SetPosition(1000);
  EXPECT_EQ(engine->RequestSeq(), 0);
  engine->Step(false);  // no show: nothing happens
  Open(ShowText(4, 1000), 0);
  engine->SetPosition(-1);
  EXPECT_EQ(engine->RequestSeq(), 0);
  EXPECT_EQ(engine->SharedTime(), 0);
}

TEST_F(EngineGpuThreads, ASeekWhilePausedClearsTheHaltAndAsksForARepaintOnceTheSlidesCoverIt) {
  Open(ShowText(6, 1000), 0);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  engine->Halted = true;
  redraws = 0;
  engine->SetPosition(4500);
  EXPECT_FALSE(engine->Halted);
  EXPECT_FALSE(engine->Active);
  const int32_t afterSeek = redraws;  // the request's own repaint
  EXPECT_EQ(afterSeek, 1);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  EXPECT_GT(redraws, afterSeek);
  for (int i = 0; i < 5; ++i) Frame(20);
  EXPECT_FALSE(engine->Active);
  EXPECT_EQ(engine->SharedTime(), 4500);
}

TEST_F(EngineGpuThreads, TheOverlaysSeekToTheSameTargetIsTakenOnceUntilAButtonPress) {
  Open(ShowText(4, 1000), 0);
  struct Step {
    const char* what;  // "seek" or "press"
    double ms;
    int32_t seq;  // RequestSeq afterwards
  };
  const Step steps[] = {{"seek", 1200.4, 1}, {"seek", 1200.4, 1}, {"seek", 1300, 2},  {"seek", 1300, 2},
                        {"press", 0, 2},     {"seek", 1300, 3},   {"seek", 1200.4, 4}};
  for (const Step& s : steps) {
    if (std::string(s.what) == "press") {
      TEngineMouse m;
      m.Action = 1;
      engine->SetMouse(m);
    } else {
      engine->OverlaySeek(s.ms);
    }
    EXPECT_EQ(engine->RequestSeq(), s.seq) << s.what << " " << s.ms;
  }
  EXPECT_EQ(engine->SharedTime(), 1200);  // the nearest whole millisecond
}

TEST_F(EngineGpuThreads, APositionChangeOfMoreThan20MsIsReported) {
  Open(ShowText(4, 1000), 1000);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  struct Case {
    double time;
    int32_t reported;  // -1: none
  };
  // From the last report at 1000 ms.
  const Case cases[] = {{1020, -1},      {980, -1},   {1020.5, 1020}, {1040.5, 1040},
                        {1060, -1},      {1020, -1},  {1060.6, 1060}, {3999.9, 3999}};
  host = THostLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    host.Positions.clear();
    engine->TimeBase = c.time;  // the frozen show time
    Frame(0);
    if (c.reported < 0) {
      EXPECT_TRUE(host.Positions.empty());
    } else {
      ASSERT_EQ(host.Positions.size(), 1u);
      EXPECT_EQ(host.Positions[0][0], c.reported);
    }
  }
}

TEST_F(EngineGpuThreads, PositionsPast2To31MsAreReportedWithinTheShowLength) {
  Open(ShowText(4, 1000), 0);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  host = THostLog();
  engine->TimeBase = 536871.0 * 4000 + 1500;  // past 2^31 ms: 536871 shows of 4 s and 1.5 s
  Frame(0);
  ASSERT_FALSE(host.Positions.empty());
  EXPECT_EQ(host.Positions.back()[0], 1500);
}

// ---- Running, stop points and the end

TEST_F(EngineGpuThreads, TheMusicPlayerIsTheRealOneAndOpeningWhilePlayingReplacesIt) {
  Open(ShowText(4, 1000), 0, false);
  ASSERT_TRUE(engine->MusicPlayer);
  EXPECT_NE(dynamic_cast<TVekMusicPlayer*>(engine->MusicPlayer.Get()), nullptr);
  ASSERT_TRUE(Started());
  ASSERT_TRUE(PlayTo(500));
  TShowMusicPlayer* old = engine->MusicPlayer.Get();
  engine->OpenShow(MakeSource(ShowText(3, 2000)), 1000, false);
  EXPECT_FALSE(engine->Active);
  ASSERT_TRUE(engine->MusicPlayer);
  EXPECT_NE(engine->MusicPlayer.Get(), old);
  EXPECT_EQ(engine->SharedTime(), 1000);
  ASSERT_TRUE(Started());
  ASSERT_TRUE(PlayTo(1500));
  EXPECT_NEAR(engine->MusicPlayer->GetTime(), engine->SharedTime(), 100);
}

TEST_F(EngineGpuThreads, StopPointsHaltOrLoopAndANonRepeatingShowEndsOnce) {
  struct Case {
    const char* name;
    std::string show;
    double from;
    double until;  // played until
    bool halted;
    double time;  // SharedTime afterwards (-1: anything past until)
    int32_t finished;
  };
  const Case cases[] = {
      {"pause at the last slide of a show that stops", ShowText(4, 1000, "opt_repeat=stop\n", {{3, "Pers_EndAction=pause\n"}}),
       2500, 4000, true, 4000, 0},
      {"pause at slide 2", ShowText(4, 1000, "", {{1, "Pers_EndAction=pause\n"}}), 500, 2000, true, 2000, 0},
      {"a show that stops ends once", ShowText(4, 1000, "opt_repeat=stop\n"), 2500, 4000, false, 4000, 1},
      {"a repeating show never ends", ShowText(4, 1000), 3500, 4500, false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host = THostLog();
    Open(c.show, c.from, false);
    ASSERT_TRUE(Started());
    // The clock runs up to the point and stops there.
    ASSERT_TRUE(Until([&] { return engine->SharedTime() >= c.until || engine->Halted; }, 20));
    for (int i = 0; i < 20; ++i) Frame(20);  // later frames change nothing
    EXPECT_EQ(engine->Halted, c.halted);
    if (c.time >= 0) {
      EXPECT_EQ(engine->SharedTime(), c.time);
      EXPECT_FALSE(engine->Active);
      EXPECT_TRUE(engine->IsIdle());
    } else {
      EXPECT_GT(engine->SharedTime(), c.until);
      EXPECT_TRUE(engine->Active);
      EXPECT_FALSE(engine->IsIdle());
      EXPECT_FALSE(engine->StopPoint.Valid);
      EXPECT_EQ(engine->StopPoint.Time, static_cast<double>(3.4e38f));
    }
    EXPECT_EQ(host.Finished(), c.finished);
    if (c.halted) {
      // A seek clears the halt and the show runs on.
      engine->SetPosition(static_cast<int32_t>(c.from));
      EXPECT_FALSE(engine->Halted);
      ASSERT_TRUE(Started());
    }
  }
}

TEST_F(EngineGpuThreads, ALoopPointJumpsBackByWholeLoopLengths) {
  // Slide 2 (1000..2000) loops: its length is 1000 ms.
  Open(ShowText(4, 1000, "", {{1, "Pers_EndAction=loop\n"}}), 1500, false);
  EXPECT_TRUE(engine->StopPoint.Valid);
  EXPECT_EQ(engine->StopPoint.Time, 2000);
  EXPECT_EQ(engine->StopPoint.LoopLength, 1000);
  ASSERT_TRUE(Started());
  // Reaching the end: back by one loop.
  ASSERT_TRUE(Until([&] { return !engine->Active; }, 20));
  EXPECT_GE(engine->SharedTime(), 1000);
  EXPECT_LT(engine->SharedTime(), 2000);
  EXPECT_FALSE(engine->Halted);
  ASSERT_TRUE(Started());
  // An overshoot of 3.25 loops lands before the stop as well.
  engine->Clock->Hold(true);
  engine->TimeBase -= 3250;
  Frame(0);
  EXPECT_FALSE(engine->Active);
  EXPECT_GE(engine->SharedTime(), 1000);
  EXPECT_LT(engine->SharedTime(), 2000);
  EXPECT_TRUE(engine->StopPoint.Valid);
  ASSERT_TRUE(Started());
}

TEST_F(EngineGpuThreads, ASlideThatStartsAProgramReportsItOnceAlsoAfterASeekToItsStart) {
  Open(ShowText(4, 1000, "", {{2, "Pers_RunApp=1\nRunAppFN=tool.exe\n"}}), 500, false);
  EXPECT_EQ(engine->RunAppIndex, 2);
  EXPECT_EQ(engine->RunAppTime, 2001);
  ASSERT_TRUE(Started());
  ASSERT_TRUE(PlayTo(3500));
  EXPECT_EQ(host.Texts, (std::vector<std::string>{"tool.exe"}));
  EXPECT_EQ(host.Count(vekEventCommand), 1);
  for (const auto& e : host.Events)
    if (e[0] == vekEventCommand) {
      EXPECT_EQ(e, (std::vector<int32_t>{vekEventCommand, 10, 0}));
    }
  // A seek exactly to the slide's start runs it again, once.
  engine->SetPosition(2000);
  EXPECT_EQ(engine->RunAppTime, 2001);
  ASSERT_TRUE(Started());
  ASSERT_TRUE(PlayTo(2900));
  EXPECT_EQ(host.Count(vekEventCommand), 2);
  // Past the slide's start it does not: the search looks one show length
  // ahead of the target, and the next repetition's slide 3 lies beyond.
  engine->SetPosition(2002);
  EXPECT_EQ(engine->RunAppIndex, kNoPointIndex);
  ASSERT_TRUE(Started());
  ASSERT_TRUE(PlayTo(2900));
  EXPECT_EQ(host.Count(vekEventCommand), 2);
}

TEST_F(EngineGpuThreads, AnUnpreparedSeekTargetDrawsTheOldSlidesFrozenUntilTheNewSetArrives) {
  Open(ShowText(6, 1000), 500, false);
  ASSERT_TRUE(Started());
  ASSERT_TRUE(PlayTo(600));
  EXPECT_EQ(Pixel(kViewW / 2, kViewH / 2), 0xFF0000u);  // slide 1
  EXPECT_GE(host.FirstFrames, 1);
  engine->SetPosition(4500);
  // Steps without delivering the new set: the old slides stay.
  engine->Step(true);
  engine->Step(false);
  EXPECT_FALSE(engine->CoversCurrentTime());
  EXPECT_EQ(Pixel(kViewW / 2, kViewH / 2), 0xFF0000u);
  EXPECT_EQ(engine->RootItem->TimeOffset, 0);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  Frame(0);
  EXPECT_EQ(Pixel(kViewW / 2, kViewH / 2), 0xFF00FFu);  // slide 5 (4000..5000)
}

TEST_F(EngineGpuThreads, AnUnusableDeviceStopsTheShowUntilItIsBack) {
  Open(ShowText(4, 1000), 0, false);
  ASSERT_TRUE(Started());
  ASSERT_TRUE(PlayTo(300));
  const int32_t firstFrames = host.FirstFrames;
  EXPECT_EQ(firstFrames, 1);
  screen->screen->DeviceLost();
  Frame(20);
  EXPECT_FALSE(engine->Active);
  const double stood = engine->SharedTime();
  // The off-screen device comes back with the next scene the step begins:
  // the show starts again from scratch and reports its first frame again.
  ASSERT_TRUE(Started());
  ASSERT_TRUE(PlayTo(stood + 100));
  EXPECT_EQ(host.FirstFrames, firstFrames + 1);
}

TEST_F(EngineGpuThreads, WithoutPauseWhenInactiveAnUnusableDeviceDoesNotStopTheShow) {
  Open(ShowText(4, 1000, "opt_pausewheninactive=0\n"), 0, false);
  ASSERT_TRUE(Started());
  ASSERT_TRUE(PlayTo(300));
  screen->screen->DeviceLost();
  Frame(20);
  EXPECT_TRUE(engine->Active);
}

TEST_F(EngineGpuThreads, PausedOrWithoutAShowTheEngineStandsIdle) {
  MakeEngine();
  EXPECT_TRUE(engine->IsIdle());
  Open(ShowText(4, 1000), 0);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  EXPECT_TRUE(engine->IsIdle());
  engine->SetPause(false);
  EXPECT_FALSE(engine->IsIdle());
  ASSERT_TRUE(Started());
  EXPECT_FALSE(engine->IsIdle());
  engine->SetPause(true);
  Frame(20);
  EXPECT_FALSE(engine->Active);
  EXPECT_TRUE(engine->IsIdle());
  // Paused, the show time stands whatever the clock does.
  const double t = engine->SharedTime();
  for (int i = 0; i < 10; ++i) Frame(100);
  EXPECT_EQ(engine->SharedTime(), t);
}

}  // namespace in_ovVekEngine2Test

namespace in_ovVekEngine2Test {

TEST_F(EngineGpuThreads, OpeningFromADocumentNeedsOneAndClampsTheStartToTheShowsLength) {
  MakeEngine();
  auto accessor = MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>());
  EXPECT_THROW(engine->OpenShowFrom(accessor, nullptr, true, true, 0), EAssertionFailed);
  EXPECT_EQ(engine->Source, nullptr);
  struct Case {
    int32_t start;
    double want;
  };
  for (const Case& c : {Case{1500, 1500}, Case{4000, 4000}, Case{90000, 4000}}) {
    TRef<TIniFile> doc = MakeRef<TIniFile>();
    doc->LoadFromText(ShowText(4, 1000));
    engine->OpenShowFrom(accessor, doc, true, true, c.start);
    ASSERT_NE(engine->Source, nullptr);
    EXPECT_EQ(engine->SharedTime(), c.want) << c.start;
    EXPECT_EQ(engine->TimeBase, c.want) << c.start;
  }
}

}  // namespace in_ovVekEngine2Test
