// The playback engine on an off-screen device, the virtual process clock
// and the null sound device, with the real music player: opening and the
// window layout it reports, seeks and their sequence numbers, the overlay's
// seek, the position threshold, stop points that halt or loop, the end of a
// show that does not repeat, slides that start programs, old slides drawn
// frozen until a new set arrives, a device that becomes unusable, and the
// engine standing idle while nothing can change.
#include "player/ovVekEngine2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ovApplication.h"
#include "app/winApplication.h"
#include "common/Timing.h"
#include "imaging/ImagingTools.h"
#include "imaging/SysBitmap.h"
#include "player/TestNavBar.h"
#include "common/LockedLog.h"
#include "foundation/ovClock.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/udThreads2.h"
#include "media/ovVekMusicPlayer2.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/winMonitors.h"
#include "player/VekRootItem.h"
#include "player/WindowlessApp.h"
#include "player/ovFrameInterpolation.h"
#include "player/ovVekEngineUtils2.h"
#include "player/ovVekSlideLoader2.h"
#include "player/ovVekSource2.h"
#include "render/RenderTestUtils.h"
#include "render/ScreenTestUtils.h"
#include "show/ovMusicPlayerHook.h"
#include "show/ovVekActions.h"
#include "app/ovInputTypes.h"
#include "platform/win32/winPaths.h"
#include "show/ovVekBoxObject.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekObjectProps.h"

namespace in_ovVekEngine2Test {

namespace {

using render_test::TScreenFixture;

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

class EngineTest : public player_test::WindowlessAppTest {
 protected:
  void SetUp() override {
    StartApplication();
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
    EndApplication();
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
  // Neither 0 nor 1: a window, its border as the document says.
  for (const char* border : {"0", "1"}) {
    host = THostLog();
    std::string two = ShowText(4, 1000, std::string("opt_withoutborder=") + border + "\n");
    two.replace(two.find("opt_scr_full=0"), 14, "opt_scr_full=2");
    engine->OpenShow(MakeSource(two), 0, false);
    ASSERT_TRUE(Deliver([&] { return host.Count(vekEventLayout) == 1; }));
    for (const auto& e : host.Events)
      if (e[0] == vekEventLayout) {
        EXPECT_EQ(e, (std::vector<int32_t>{vekEventLayout, kViewW, kViewH, border[0] == '0' ? 1 : 2})) << border;
      }
  }
  // A reopen reports no layout.
  host = THostLog();
  engine->OpenShow(MakeSource(full), 0, true);
  Frame(5);
  EXPECT_EQ(host.Count(vekEventLayout), 0);
}

// Each slide set taken is logged with its slides' numbers as whole decimal
// numbers, also those of a far repetition of a repeating show.
TEST_F(EngineGpuThreads, TheLogListsTheSlidesTakenByTheirWholeNumbers) {
  testing_log::TCapturedLog log;
  // Repetition 25000 of a show of four slides: slide 100000 on.
  Open(ShowText(4, 1000, "opt_repeat=repeat\n"), 25000.0 * 4000 + 500);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  std::string want = "Slides ";
  for (int32_t i = 0; i < engine->Slides->Count(); ++i) want += std::to_string(engine->Slides->Item(i)->SlideIndex) + " ";
  ASSERT_GT(engine->Slides->Count(), 0);
  EXPECT_EQ(engine->Slides->Item(0)->SlideIndex, 100000);
  std::string last;
  for (const std::string& line : log.Log->Lines())
    if (const size_t at = line.find("Slides "); at != std::string::npos) last = line.substr(at);
  EXPECT_EQ(last, want);
  // The engine's threads write to the log until they end: they end before
  // the log goes.
  clock.reset();
  engine.Reset();
  app->ProcessMessages();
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
  // Held here, the old player keeps its address while the new one is made.
  TRef<TShowMusicPlayer> old = engine->MusicPlayer;
  engine->OpenShow(MakeSource(ShowText(3, 2000)), 1000, false);
  EXPECT_FALSE(engine->Active);
  ASSERT_TRUE(engine->MusicPlayer);
  EXPECT_NE(engine->MusicPlayer.Get(), old.Get());
  old = nullptr;
  EXPECT_EQ(engine->SharedTime(), 1000);
  ASSERT_TRUE(Started());
  ASSERT_TRUE(PlayTo(1500));
  EXPECT_NEAR(engine->MusicPlayer->GetTime(), engine->SharedTime(), 100);
}

namespace {
// Worker errors reported while a test runs.
std::atomic<int> gWorkerErrors{0};
void CountWorkerError(StringView, StringView) { gWorkerErrors.fetch_add(1); }
}  // namespace

// A music step that raises ends the music's thread with its error, told
// once; the show does not wait for that music: it plays on without it, and
// a seek afterwards is taken and runs on from its target.
TEST_F(EngineGpuThreads, AShowWhoseMusicEndedByAnErrorPlaysOnWithoutIt) {
  static std::atomic<bool> raise{false};
  raise = false;
  // Set before any player is made, cleared after the last one has gone.
  ShowMusicStepHook() = [](int64_t sleepUntilNs) {
    if (sleepUntilNs == -1 && raise.exchange(false)) throw EConvertError(u"music step failed");
  };
  const TThreadExceptionFunc previous = ThreadExceptionHook.exchange(&CountWorkerError);
  struct TRestore {
    std::function<void()> Run;
    ~TRestore() { Run(); }
  } restore{[&] {
    engine.Reset();
    app->ProcessMessages();
    ThreadExceptionHook = previous;
    ShowMusicStepHook() = nullptr;
  }};
  gWorkerErrors = 0;
  Open(ShowText(4, 1000), 0, false);
  ASSERT_TRUE(Started());
  ASSERT_TRUE(PlayTo(500));
  TRef<TShowMusicPlayer> music = engine->MusicPlayer;
  raise = true;
  // The music's thread waits on the test's clock: frames move it.
  ASSERT_TRUE(Until([&] { return music->State() == TThreadState::Finished; }));
  EXPECT_EQ(music->ExitCode(), 1);
  music = nullptr;
  // It plays on.
  const double before = engine->SharedTime();
  EXPECT_TRUE(PlayTo(before + 300));
  EXPECT_EQ(engine->MusicPlayer.Get(), nullptr);
  engine->SetPosition(2500);
  EXPECT_TRUE(Until([&] { return engine->Active && engine->CoversCurrentTime(); }));
  EXPECT_GE(engine->SharedTime(), 2500);
  EXPECT_LT(engine->SharedTime(), 2700);
  EXPECT_TRUE(PlayTo(3000));
  EXPECT_EQ(gWorkerErrors.load(), 1);
  // Another show has its music again.
  engine->OpenShow(MakeSource(ShowText(3, 2000)), 0, false);
  EXPECT_TRUE(Started());
  EXPECT_NE(engine->MusicPlayer.Get(), nullptr);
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

// The show time the clock gives without a step: a running show's moves on
// with the clock while the shared time stands (the frames that would step
// it are left out), up to where the next step stops (a plain stop point);
// a show that stands gives its shared time.
TEST_F(EngineGpuThreads, TheClockTimeMovesWithTheClockBetweenStepsUpToTheStop) {
  Open(ShowText(4, 1000, "", {{1, "Pers_EndAction=pause\n"}}), 500, false);
  ASSERT_TRUE(Started());
  ASSERT_TRUE(PlayTo(1000));
  const double stepped = engine->SharedTime();
  EXPECT_NEAR(engine->ClockTime(), stepped, 25);
  clock->Advance(400);
  EXPECT_EQ(engine->SharedTime(), stepped);
  EXPECT_NEAR(engine->ClockTime(), stepped + 400, 25);
  clock->Advance(2000);
  EXPECT_EQ(engine->ClockTime(), 2000);
  EXPECT_EQ(engine->SharedTime(), stepped);
  engine->SetPause(true);
  Frame(20);
  EXPECT_FALSE(engine->Active);
  clock->Advance(400);
  EXPECT_EQ(engine->ClockTime(), engine->SharedTime());
}

TEST_F(EngineGpuThreads, ARepeatingShowWithoutLengthLooksForItsStopPointOnce) {
  // Every slide ends at 0: no slide ever ends after the time, whatever the
  // repetition. The search stops after two repetitions instead of walking
  // to the last slide index (2^31 of them: tens of seconds each time).
  const auto start = std::chrono::steady_clock::now();
  Open(ShowText(3, 0), 0, false);
  for (double t : {0.0, 1.0, 5000.0, 2e9}) {
    SCOPED_TRACE(t);
    const TRepStopInfo stop = engine->FindStopPoint(t);
    EXPECT_FALSE(stop.Valid);
  }
  for (int i = 0; i < 10; ++i) Frame(20);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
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

// Every slide's program runs once where the show passes it: the first and
// the last slide of a show, and the one slide of a show of one.
TEST_F(EngineGpuThreads, TheFirstAndTheLastSlideAndTheOnlySlideStartTheirPrograms) {
  struct Case {
    int32_t count;
    std::map<int32_t, std::string> slides;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {1, {{0, "Pers_RunApp=1\nRunAppFN=only.exe\n"}}, {"only.exe"}},
      {3, {{0, "Pers_RunApp=1\nRunAppFN=first.exe\n"}, {2, "Pers_RunApp=1\nRunAppFN=last.exe\n"}},
       {"first.exe", "last.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    host = THostLog();
    Open(ShowText(c.count, 1000, "", c.slides), 0, false);
    EXPECT_EQ(engine->RunAppIndex, 0);
    EXPECT_EQ(engine->RunAppTime, 1);
    ASSERT_TRUE(Started());
    // Every slide passed, up to the end of the show's first pass.
    ASSERT_TRUE(PlayTo(c.count * 1000 - 10));
    EXPECT_EQ(host.Texts, c.texts);
  }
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

// ---- Mouse, actions, dialogs and snapshots

namespace in_ovVekEngine2Test {

namespace {

// The show's help page (it pauses the show) and a named dialog that does
// not pause it.
const std::string kDialogs =
    "[dialog_1_]\nhelp=1\nDialogPause=1\nobject Container:Root\nend\n"
    "[dialog_Named]\nDialogPause=0\nobject Container:Root\nend\n";

TVekActionInfo Act(int32_t kind, int32_t param = 0, const char16_t* text = u"") {
  TVekActionInfo a;
  a.Kind = kind;
  a.SlideNumber = param;
  a.Text = text;
  return a;
}

TEngineMouse MouseAt(int32_t x, int32_t y, uint8_t action, int32_t button = 0) {
  TEngineMouse m;
  m.X = x;
  m.Y = y;
  m.Action = action;
  m.Button = button;
  m.Shift = action == 1 ? ssLeft : 0;
  return m;
}

// A box over the whole slide that runs action when clicked (in a root of
// its own: the slide takes the first root).
std::string ActionBox(const std::string& action) {
  return "object Container:Root\nobject Box1:Box\nGUID={B0}\nSize=100,100\nAction=" + action +
         "\nobject k0:KeyPoint\nTime=0\nPosition=0,0\nScaleX=100\nScaleY=100\nend\nend\nend\n";
}

std::vector<std::vector<int32_t>> Commands(const THostLog& log) {
  std::vector<std::vector<int32_t>> out;
  for (const auto& e : log.Events)
    if (e[0] == vekEventCommand) out.push_back(e);
  return out;
}

}  // namespace

TEST_F(EngineGpuThreads, ActionsShowAndCloseTheShowsDialogsAndHandEverythingElseToTheHost) {
  Open(ShowText(4, 1000) + kDialogs, 500);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  ASSERT_TRUE(engine->Overlay);
  TThirdSlide* overlay = engine->Overlay.Get();
  // Runs frames until a dialog's fade has ended.
  auto settle = [&] {
    for (int i = 0; i < 30; ++i) Frame(20);
  };
  struct Step {
    const char* what;
    TVekActionInfo action;
    bool result;
    std::vector<int32_t> command;  // event 12 posted, empty: none
    std::vector<std::u16string> dialogs;  // afterwards, once settled
  };
  const Step steps[] = {
      {"nothing", Act(vak_None), false, {}, {}},
      {"close without a dialog reaches the host", Act(vak_CloseDialog), true, {vekEventCommand, 16, 0}, {}},
      {"help", Act(vak_Help), true, {}, {u"help"}},
      {"pause goes to the host", Act(vak_Pause), true, {vekEventCommand, 5, 0}, {u"help"}},
      {"help again closes it", Act(vak_Help), true, {}, {}},
      {"a named dialog", Act(vak_OpenDialog, 0, u"Named"), true, {}, {u"Named"}},
      {"a missing dialog shows nothing", Act(vak_OpenDialog, 0, u"None"), true, {}, {u"Named"}},
      {"close with a dialog", Act(vak_CloseDialog), true, {}, {}},
      {"help before a jump", Act(vak_Help), true, {}, {u"help"}},
      {"a jump ends the pausing dialog, then reaches the host", Act(vak_GotoSlide, 2), true,
       {vekEventCommand, 7, 2}, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    host = THostLog();
    EXPECT_EQ(engine->HandleAction(s.action), s.result);
    app->ProcessMessages();
    const auto commands = Commands(host);
    if (s.command.empty()) {
      EXPECT_TRUE(commands.empty());
    } else {
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_EQ(commands[0], s.command);
    }
    settle();
    std::vector<std::u16string> shown;
    for (const auto& d : overlay->Dialogs) shown.push_back(d->DialogName);
    EXPECT_EQ(shown, s.dialogs);
  }
}

TEST_F(EngineGpuThreads, ADialogThatPausesTheShowStopsItUntilItIsRemoved) {
  Open(ShowText(4, 1000) + kDialogs, 0, false);
  ASSERT_TRUE(Started());
  ASSERT_TRUE(PlayTo(200));
  engine->HandleAction(Act(vak_Help));
  Frame(20);
  EXPECT_FALSE(engine->Active);
  EXPECT_TRUE(engine->HasOverlayDialog());
  const double stood = engine->SharedTime();
  for (int i = 0; i < 10; ++i) Frame(20);
  EXPECT_EQ(engine->SharedTime(), stood);
  // Closed with its fade: the show runs on once it is gone.
  engine->HandleAction(Act(vak_CloseDialog));
  ASSERT_TRUE(Until([&] { return !engine->HasOverlayDialog(); }, 20));
  ASSERT_TRUE(Started());
  ASSERT_TRUE(PlayTo(stood + 100));
  // A dialog that does not pause leaves the show running.
  engine->HandleAction(Act(vak_OpenDialog, 0, u"Named"));
  Frame(20);
  EXPECT_TRUE(engine->HasOverlayDialog());
  EXPECT_TRUE(engine->Active);
}

TEST_F(EngineGpuThreads, APausedEngineWantsFramesWhileADialogFades) {
  Open(ShowText(4, 1000) + kDialogs, 500);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  Frame(20);
  EXPECT_TRUE(engine->IsIdle());
  engine->HandleAction(Act(vak_Help));
  EXPECT_TRUE(engine->OverlayWantsFrames());
  EXPECT_FALSE(engine->IsIdle());
  ASSERT_TRUE(Until([&] { return !engine->OverlayWantsFrames(); }, 20));
  EXPECT_EQ(engine->Overlay->TopDialog()->Opacity, 100);
  EXPECT_TRUE(engine->IsIdle());
  engine->HandleAction(Act(vak_CloseDialog));
  EXPECT_FALSE(engine->IsIdle());
  ASSERT_TRUE(Until([&] { return !engine->HasOverlayDialog(); }, 20));
  EXPECT_TRUE(engine->IsIdle());
}

TEST_F(EngineGpuThreads, TheViewersThreeMessagesRunOnTheNextStep) {
  Open(ShowText(4, 1000) + kDialogs, 500);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  Frame(20);
  TRef<TImage> snapshot;
  engine->OnEvent = [&](TCustomVekEngine*, TVekEventData* d) {
    if (d->EventNo == vekEventSnapshot) snapshot = TRef<TImage>(dynamic_cast<TImage*>(d->Obj.Get()));
  };
  ASSERT_TRUE(engine->Queue()->PostEvent(engineMsgHelp, nullptr));
  EXPECT_FALSE(engine->HasOverlayDialog());
  Frame(20);
  ASSERT_TRUE(engine->HasOverlayDialog());
  EXPECT_EQ(engine->Overlay->TopDialog()->DialogName, u"help");
  for (int i = 0; i < 20; ++i) Frame(20);  // the fade-in ends
  ASSERT_TRUE(engine->Queue()->PostEvent(engineMsgCloseDialog, nullptr));
  EXPECT_FALSE(engine->Overlay->Closing);
  Frame(20);
  EXPECT_TRUE(engine->Overlay->Closing);
  ASSERT_TRUE(Until([&] { return !engine->HasOverlayDialog(); }, 20));
  ASSERT_TRUE(engine->Queue()->PostEvent(engineMsgSnapshot, nullptr));
  app->ProcessMessages();
  EXPECT_FALSE(snapshot);
  Frame(20);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->Width(), kViewW);
  EXPECT_EQ(snapshot->Height(), kViewH);
  // Any other message is a fault of the caller.
  ASSERT_TRUE(engine->Queue()->PostEvent(99, nullptr));
  EXPECT_THROW(engine->Step(false), EAssertionFailed);
}

TEST_F(EngineGpuThreads, ASnapshotBeforeTheDrawManagerExistsIsNotTaken) {
  MakeEngine();
  int snapshots = 0;
  engine->OnEvent = [&](TCustomVekEngine*, TVekEventData* d) { snapshots += d->EventNo == vekEventSnapshot; };
  engine->Snapshot();
  app->ProcessMessages();
  EXPECT_EQ(snapshots, 0);
}

TEST_F(EngineGpuThreads, TheMouseTriesTheOverlayFirstThenTheSlidesThenTheDefaultAction) {
  // Slide 1 is empty; slide 2 is covered by a box that goes back a slide.
  player_test::Bars().clear();
  const TNavBarFactory previous = player_test::InstallTestBars();
  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  {
    std::ofstream(dir.File("bar.txt")) << "[Common]\n";
  }
  const std::string main = "opt_fcp=1\nopt_nav_inifile=" + ToUTF8(win32::LinuxToWinPath(dir.File("bar.txt"))) +
                           "\nopt_newnavbuttons_count=1\nopt_newnavbutton1=pause\nopt_cp=Bottom\n";
  Open(ShowText(4, 1000, main, {{1, ActionBox("prevslide")}}), 500);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  Frame(20);
  ASSERT_TRUE(engine->Overlay && engine->Overlay->NavPanel);
  const TRect bar = engine->Overlay->NavRect;
  const int32_t bx = bar.Left + 1, by = (bar.Top + bar.Bottom) / 2;
  struct Case {
    const char* what;
    int32_t time;
    int32_t x, y;
    int32_t defaultKind;
    int32_t command;  // the action of event 12 after press and release; 0: none
    bool hovering;
  };
  const Case cases[] = {
      {"empty slide area: the default action", 500, 32, 10, vak_NextSlide, vak_NextSlide, false},
      {"empty slide area without a default action", 500, 32, 10, vak_None, 0, false},
      {"an object's action wins over the default", 1500, 32, 10, vak_NextSlide, vak_PrevSlide, true},
      {"the bar's button before the slide's object", 1500, bx, by, vak_NextSlide, vak_Pause, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine->SetPosition(c.time);
    ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
    Frame(20);
    host = THostLog();
    engine->HandleMouse(MouseAt(c.x, c.y, 1, 1), Act(vak_None));
    engine->HandleMouse(MouseAt(c.x, c.y, 2, 1), Act(c.defaultKind));
    app->ProcessMessages();
    std::vector<int32_t> got;
    for (const auto& e : Commands(host))
      if (e[1] != 20) got.push_back(e[1]);  // 20: over the bar, no action
    if (c.command == 0) {
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(got, std::vector<int32_t>{c.command});
    }
    EXPECT_EQ(engine->IsHovering(), c.hovering) << ToUTF8(engine->HoverName);
    // After the release the record is a move.
    EXPECT_EQ(engine->Mouse.Action, 0);
    EXPECT_EQ(engine->Mouse.Button, 0);
  }
  EXPECT_EQ(engine->HoverName, u"NavPanel");
  // The engine keeps its bar; the fixture releases the engine.
  NavBarFactory() = previous;
}

TEST_F(EngineGpuThreads, MouseCoordinatesAtTheEndsOf32BitsHitNothing) {
  Open(ShowText(4, 1000, "", {{0, ActionBox("nextslide")}}) + kDialogs, 500);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  engine->HandleAction(Act(vak_Help));
  Frame(20);
  host = THostLog();
  const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  for (int32_t x : {lo, hi})
    for (int32_t y : {lo, hi, 0})
      for (uint8_t a : {1, 2, 0}) engine->HandleMouse(MouseAt(x, y, a, 1), Act(vak_None));
  app->ProcessMessages();
  EXPECT_TRUE(Commands(host).empty());
  EXPECT_FALSE(engine->IsHovering());
}

// The logo over a red slide, half transparent at the bottom-right corner:
// the frame read back equals ImageMagick's composition within 2 levels.
TEST_F(EngineGpuThreads, TheLogoIsDrawnAsImageMagickCompositesIt) {
  ASSERT_TRUE(testing_imaging::HaveProgram("convert")) << "ImageMagick is installed by scripts/setup";
  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string logo = dir.File("logo.png"), want = dir.File("want.rgb");
  ASSERT_TRUE(testing_imaging::RunProgram({"convert", "-size", "16x9", "xc:", "-channel", "G", "-fx", "i/w",
                                           "-channel", "B", "-fx", "j/h", "-channel", "R", "-fx", "0.2", "+channel",
                                           "-depth", "8", "PNG24:" + logo}));
  ASSERT_TRUE(testing_imaging::RunProgram({"convert", "-size", "64x36", "xc:#FF0000", "(", logo, "-alpha", "set",
                                           "-channel", "A", "-evaluate", "set", "50%", "+channel", ")", "-geometry",
                                           "+48+27", "-composite", "-depth", "8", "rgb:" + want}));
  const std::vector<uint8_t> ref = testing_imaging::ReadFileBytes(want);
  ASSERT_EQ(ref.size(), 64u * 36 * 3);
  const std::string main = "opt_scr_width=64\nopt_scr_height=36\nopt_logo=1\nopt_logo_size=25\nopt_logo_pos=7\n"
                           "opt_logo_opacity=50\nopt_logo_fn=" + ToUTF8(win32::LinuxToWinPath(logo)) + "\n";
  Open(ShowText(4, 1000, main), 500);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  Frame(20);
  ASSERT_EQ(engine->Overlay->LogoIndex, 0);
  TRef<TSysBitmap> b = screen->Read();
  int32_t worst = 0;
  for (int32_t y = 0; y < kViewH; ++y)
    for (int32_t x = 0; x < kViewW; ++x) {
      const uint8_t* p = b->ScanLine(y) + x * 4;  // B, G, R, A
      const uint8_t* r = &ref[static_cast<size_t>((y * 64 + x) * 3)];
      worst = std::max({worst, std::abs(p[2] - r[0]), std::abs(p[1] - r[1]), std::abs(p[0] - r[2])});
    }
  EXPECT_LE(worst, 2);
  EXPECT_EQ(Pixel(10, 10), 0xFF0000u);
  EXPECT_NE(Pixel(60, 33), 0xFF0000u);
}

// A snapshot is the frame as drawn, without the navigation bar.
TEST_F(EngineGpuThreads, ASnapshotIsTheFrameWithoutTheNavigationBar) {
  player_test::Bars().clear();
  const TNavBarFactory previous = player_test::InstallTestBars();
  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  {
    std::ofstream(dir.File("bar.txt")) << "[Common]\n";
  }
  ASSERT_TRUE(testing_imaging::RunProgram({"convert", "-size", "16x9", "xc:#2040C0", "PNG24:" + dir.File("logo.png")}));
  const std::string main = "opt_scr_width=64\nopt_scr_height=36\nopt_fcp=1\nopt_nav_viewscale=30\nopt_nav_inifile=" +
                           ToUTF8(win32::LinuxToWinPath(dir.File("bar.txt"))) +
                           "\nopt_logo=1\nopt_logo_size=25\nopt_logo_pos=5\nopt_logo_fn=" +
                           ToUTF8(win32::LinuxToWinPath(dir.File("logo.png"))) + "\n";
  Open(ShowText(4, 1000, main), 500);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime(); }));
  Frame(20);
  TRef<TSysBitmap> frame = screen->Read();
  const TRect bar = engine->Overlay->NavRect;
  ASSERT_GT(bar.Right, bar.Left);
  const int32_t bx = (bar.Left + bar.Right) / 2, by = (bar.Top + bar.Bottom) / 2;
  EXPECT_EQ(Pixel(bx, by), 0x00FF00u);  // the bar
  EXPECT_EQ(Pixel(2, 2), 0x2040C0u);    // the logo at the top left
  TRef<TImage> shot;
  engine->OnEvent = [&](TCustomVekEngine*, TVekEventData* d) {
    if (d->EventNo == vekEventSnapshot) shot = TRef<TImage>(dynamic_cast<TImage*>(d->Obj.Get()));
  };
  engine->Snapshot();
  app->ProcessMessages();
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->Width(), kViewW);
  ASSERT_EQ(shot->Height(), kViewH);
  TBitmap* pixels = shot->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>());
  ASSERT_TRUE(pixels);
  std::vector<uint32_t> row(kViewW);
  for (int32_t y = 0; y < kViewH; ++y) {
    pixels->GetPixels32(row, 0, 0, y, kViewW);
    for (int32_t x = 0; x < kViewW; ++x) {
      uint32_t drawn;
      std::memcpy(&drawn, frame->ScanLine(y) + x * 4, 4);
      const bool inBar = x >= bar.Left && x < bar.Right && y >= bar.Top && y < bar.Bottom;
      const uint32_t want = inBar ? 0xFF0000u : (drawn & 0xFFFFFFu);
      ASSERT_EQ(row[static_cast<size_t>(x)] & 0xFFFFFFu, want) << x << "," << y;
    }
  }
  // The screen shows the bar again on the next frame.
  Frame(20);
  EXPECT_EQ(Pixel(bx, by), 0x00FF00u);
  // The engine keeps its bar; the fixture releases the engine.
  NavBarFactory() = previous;
}

}  // namespace in_ovVekEngine2Test

// ---- A show opened at or past its end

namespace in_ovVekEngine2Test {

// A start at or past the end (clamped to it) of a show that does not repeat:
// the engine is not idle until one step has reported the end, so the
// viewer's frame loop runs that step; then it stands. A repeating show plays
// on from there.
TEST_F(EngineGpuThreads, AShowOpenedAtOrPastItsEndReportsTheEndOnItsFirstStep) {
  struct Case {
    const char* name;
    const char* main;
    int32_t start;
    int32_t finished;
  };
  const Case cases[] = {
      {"closes, far past the end", "opt_repeat=close\n", 99999, 1},
      {"closes, at the end", "opt_repeat=close\n", 4000, 1},
      {"stops, one ms past the end", "opt_repeat=stop\n", 4001, 1},
      {"repeats, past the end", "", 99999, 0},
  };
  auto accessor = MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>());
  MakeEngine(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host = THostLog();
    TRef<TIniFile> doc = MakeRef<TIniFile>();
    doc->LoadFromText(ShowText(4, 1000, c.main));
    engine->OpenShowFrom(accessor, doc, true, true, c.start);
    EXPECT_EQ(engine->SharedTime(), 4000);
    EXPECT_FALSE(engine->IsIdle());
    if (c.finished) {
      Frame(20);
      Deliver([&] { return host.Finished() > 0; });
      for (int i = 0; i < 5; ++i) Frame(20);  // later steps report nothing more
      ASSERT_EQ(host.Finished(), 1);
      const std::vector<int32_t> end{4000, 4000, 1};
      EXPECT_EQ(std::count(host.Positions.begin(), host.Positions.end(), end), 1);
      EXPECT_EQ(engine->SharedTime(), 4000);
      EXPECT_FALSE(engine->Active);
      EXPECT_TRUE(engine->IsIdle());
    } else {
      ASSERT_TRUE(Started());
      ASSERT_TRUE(PlayTo(4100));
      EXPECT_EQ(host.Finished(), 0);
      EXPECT_FALSE(engine->IsIdle());
    }
  }
}

// ---- Frames whose picture changed

namespace {

// The effect library of a show's "Main" and a slide's incoming effect.
const std::string kEffects =
    "object TheEffect:AnEffect\ntime=1500\nobject dissolve:dissolve\nstdidx=2\nchecked=1\nend\nend\n";
std::string InEffect(const std::string& ref, int32_t ms) {
  return "object TheEffect:AnEffect\nref=" + ref + "\ntime=" + std::to_string(ms) + "\nend\n";
}

// A box of the given action that crosses its slide from x1 to x2 (percent
// positions) in its first second.
std::string MovingBox(int32_t x1, int32_t x2, const std::string& action = "") {
  return "object Container:Root\nobject Box1:Box\nGUID={B0}\nSize=100,100\n" +
         (action.empty() ? std::string() : "Action=" + action + "\n") +
         "object k0:KeyPoint\nTime=0\nPosition=" + std::to_string(x1) + ",0\nScaleX=100\nScaleY=100\nend\n"
         "object k1:KeyPoint\nTime=1000\nPosition=" + std::to_string(x2) + ",0\nScaleX=100\nScaleY=100\nend\n"
         "end\nend\n";
}

struct TFrameSeen {
  double Time;
  bool Due;
  bool InTransition;
};

}  // namespace

// The frame loop's step tells whether the frame's picture changed: a still
// slide is drawn once and then not again, a moving object and a transition
// in every frame; the picture on screen after the frames left out is the
// one a full draw gives.
TEST_F(EngineGpuThreads, OnlyFramesWhosePictureChangedAreDrawn) {
  // Slide 1 [0, 1000] still; slide 2 [1000, 2000] dissolves in over 400 ms
  // and a box crosses it; slide 3 [2000, 3000] still (cuts name an effect
  // of no time: the library's own lasts 1.5 s).
  Open(ShowText(3, 1000, kEffects,
                {{0, InEffect("dissolve", 0)},
                 {1, InEffect("dissolve", 400) + MovingBox(-300, 300)},
                 {2, InEffect("dissolve", 0)}}),
       0, false);
  std::vector<TFrameSeen> seen;
  // One frame of the loop: the step, and the draw when it is due; the
  // slides of the frame's time are there first (the worker runs in real
  // time).
  auto frame = [&](int64_t ms) {
    clock->Advance(ms);
    const double next = engine->SharedTime() + (engine->Active ? double(ms) : 0.0);
    EXPECT_TRUE(Deliver([&] { return engine->Slides->CoversTime(next); }));
    const bool due = engine->StepFrame();
    seen.push_back({engine->SharedTime(), due, engine->RootItem->InTransition});
    if (due) engine->DrawFrame();
    app->ProcessMessages();
  };
  const auto start = testing_timing::Clock::now();
  while (!engine->Active && testing_timing::MsSince(start) < 10000) {
    frame(0);
    SysSleep(1);
  }
  ASSERT_TRUE(engine->Active);
  std::vector<TRef<TSysBitmap>> shots;
  for (double sample : {600.0, 2600.0}) {
    while (engine->SharedTime() < sample) frame(20);
    // What the screen holds against the frame drawn afresh.
    TRef<TSysBitmap> kept = screen->Read();
    engine->DrawFrame();
    TRef<TSysBitmap> fresh = screen->Read();
    ASSERT_EQ(kept->Width(), fresh->Width());
    bool same = true;
    for (int32_t y = 0; y < kept->Height(); ++y)
      same = same && std::memcmp(kept->ScanLine(y), fresh->ScanLine(y), size_t(kept->Width()) * 4) == 0;
    EXPECT_TRUE(same) << "at " << engine->SharedTime();
  }
  EXPECT_EQ(Pixel(kViewW / 2, kViewH / 2), 0x00FF00u);  // slide 3
  while (engine->SharedTime() < 2900) frame(20);

  int32_t firstDrawn = 0, stillDrawn = 0, still = 0, moving = 0, movingDrawn = 0, transition = 0;
  for (const TFrameSeen& f : seen) {
    if (f.Time == 0) firstDrawn += f.Due;
    const bool stands = (f.Time >= 100 && f.Time <= 900) || (f.Time >= 2100 && f.Time <= 2900);
    still += stands;
    stillDrawn += stands && f.Due;
    if (f.Time > 1000 && f.Time < 1980) {
      ++moving;
      movingDrawn += f.Due;
    }
    if (f.InTransition) {
      ++transition;
      EXPECT_TRUE(f.Due) << "transition frame at " << f.Time;
    }
  }
  EXPECT_GE(firstDrawn, 1);
  EXPECT_GT(still, 60);
  EXPECT_EQ(stillDrawn, 0);
  EXPECT_GT(moving, 40);
  EXPECT_EQ(movingDrawn, moving);
  EXPECT_GE(transition, 15);
}

// While the picture of a running show stands, the frame loop leaves the
// frames out up to the engine's next change on the time line. Run as the
// viewer runs it (after a frame that drew nothing, the clock jumps to the
// next change when that is more than a period away), the show draws at
// exactly the times at which stepping every period draws, with the same
// pictures, and steps only a few times over each still stretch.
TEST_F(EngineGpuThreads, TheLoopSleepsToTheNextChangeAndDrawsWhatEveryPeriodDraws) {
  // Slide 1 [0, 2000]: a box that stands until 500, moves to 800, then
  // stands again; slide 2 [2000, 4000] dissolves in over 300 ms, then
  // stands; slide 3 [4000, 6000] is cut in and stands.
  const std::string box =
      "object Container:Root\nobject Box1:Box\nGUID={B0}\nSize=100,100\n"
      "object k0:KeyPoint\nTime=0\nPosition=-20,0\nend\n"
      "object k1:KeyPoint\nTime=500\nPosition=-20,0\nend\n"
      "object k2:KeyPoint\nTime=800\nPosition=20,0\nend\n"
      "object k3:KeyPoint\nTime=1200\nPosition=20,0\nend\nend\nend\n";
  const std::string show = ShowText(3, 2000, kEffects + "opt_repeat=stop\n",
                                    {{0, InEffect("dissolve", 0) + box},
                                     {1, InEffect("dissolve", 300)},
                                     {2, InEffect("dissolve", 0)}});
  constexpr int64_t kPeriod = 20;
  struct TStep {
    double Time;
    bool Due;
  };
  // Plays the show from 0 to 5500 ms; sleeping: as the viewer's loop.
  auto play = [&](bool sleeping, std::vector<TStep>& steps, std::vector<std::string>& mismatches) {
    Open(show, 0, false);
    int64_t advance = 0;
    auto frame = [&] {
      clock->Advance(advance);
      const double next = engine->SharedTime() + (engine->Active ? double(advance) : 0.0);
      EXPECT_TRUE(Deliver([&] { return engine->Slides->CoversTime(next); }));
      const bool due = engine->StepFrame();
      if (engine->Active) steps.push_back({engine->SharedTime(), due});
      if (due) engine->DrawFrame();
      app->ProcessMessages();
      advance = kPeriod;
      if (sleeping && !due && engine->Active) {
        const double wait = engine->NextChangeTime() - engine->SharedTime();
        if (wait > double(kPeriod)) {
          engine->FramesSkipped();
          advance = int64_t(std::ceil(std::min(wait, 1e6)));
        }
      }
      // Stepping every period, the clock is taken as it is too: both runs
      // step on the same times, unsmoothed.
      if (!sleeping) engine->FramesSkipped();
    };
    const auto start = testing_timing::Clock::now();
    advance = 0;
    while (!engine->Active && testing_timing::MsSince(start) < 10000) {
      frame();
      advance = 0;
      SysSleep(1);
    }
    ASSERT_TRUE(engine->Active);
    // The music clock stands until the music thread takes the run request.
    // Frames stepped meanwhile would reach the engine's frame-time smoother
    // as steps of nothing (as many as the thread is late): past its warm-up
    // they make it trail the music clock by up to its stray for the rest of
    // the run, and the sleeping loop, waking by the smoothed time, would
    // land that far past each change. Both runs start with the clock running.
    ASSERT_TRUE(Deliver([&] { return engine->MusicPlayer->RequestsTaken(); }));
    advance = kPeriod;
    for (double sample : {1500.0, 3500.0, 5400.0}) {
      while (engine->Active && engine->SharedTime() < sample) frame();
      // What the screen holds against the frame drawn afresh.
      TRef<TSysBitmap> kept = screen->Read();
      engine->DrawFrame();
      TRef<TSysBitmap> fresh = screen->Read();
      bool same = kept->Width() == fresh->Width();
      for (int32_t y = 0; same && y < kept->Height(); ++y)
        same = std::memcmp(kept->ScanLine(y), fresh->ScanLine(y), size_t(kept->Width()) * 4) == 0;
      if (!same) mismatches.push_back("at " + std::to_string(engine->SharedTime()));
    }
  };
  std::vector<TStep> every, slept;
  std::vector<std::string> everyMismatches, sleptMismatches;
  play(false, every, everyMismatches);
  play(true, slept, sleptMismatches);
  EXPECT_TRUE(everyMismatches.empty()) << everyMismatches.front();
  EXPECT_TRUE(sleptMismatches.empty()) << sleptMismatches.front();
  ASSERT_FALSE(every.empty());
  ASSERT_FALSE(slept.empty());

  // The frames drawn: the same stretches of the show, from after the start
  // (where the first frame drew depends on when the slides came) up to
  // where both ran. The music clock is pulled towards the sound device,
  // which runs in real time beside the virtual clock, by a millisecond a
  // read: the two runs' show times part by a few milliseconds, more in the
  // run that reads every period. Each frame drawn in one run lies within a
  // period of one drawn in the other, and the runs draw as many frames but
  // for the one a change may fall on either side of.
  const double end = std::min(every.back().Time, slept.back().Time);
  auto drawn = [&](const std::vector<TStep>& steps) {
    std::vector<double> times;
    for (const TStep& s : steps)
      if (s.Due && s.Time > 100 && s.Time <= end) times.push_back(s.Time);
    return times;
  };
  const std::vector<double> drawnSlept = drawn(slept), drawnEvery = drawn(every);
  auto within = [&](const std::vector<double>& times, const std::vector<double>& others) {
    std::vector<double> apart;
    for (double t : times)
      if (std::none_of(others.begin(), others.end(), [&](double o) { return std::fabs(t - o) <= double(kPeriod); }))
        apart.push_back(t);
    return apart;
  };
  EXPECT_EQ(within(drawnSlept, drawnEvery), std::vector<double>{});
  EXPECT_EQ(within(drawnEvery, drawnSlept), std::vector<double>{});
  EXPECT_LE(std::abs(int64_t(drawnSlept.size()) - int64_t(drawnEvery.size())), 3)
      << drawnSlept.size() << " drawn asleep, " << drawnEvery.size() << " every period";
  // The wakes are on the changes: the box starting to move, slide 2 and
  // slide 3 coming in (a step within the pull of the clock, see above).
  for (double change : {500.0, 2000.0, 4000.0})
    EXPECT_TRUE(std::any_of(slept.begin(), slept.end(), [&](const TStep& s) { return std::fabs(s.Time - change) <= 3; }))
        << "no step at " << change;
  // Over each still stretch a few steps, not one per period (the 25 to 70
  // periods each lasts). A set the loader delivers late on a busy machine,
  // and the uploads it brings, wake the loop a period later each: up to 5.
  auto stepsIn = [&](const std::vector<TStep>& steps, double from, double to) {
    return std::count_if(steps.begin(), steps.end(), [&](const TStep& s) { return s.Time > from && s.Time < to; });
  };
  for (auto [from, to] : {std::pair{0.0, 500.0}, {820.0, 2000.0}, {2320.0, 4000.0}, {4000.0, 5400.0}}) {
    EXPECT_LE(stepsIn(slept, from, to), 5) << "still from " << from << " to " << to << ": steps at " << [&] {
      std::string times;
      for (const TStep& s : slept)
        if (s.Time > from && s.Time < to) times += std::to_string(s.Time) + (s.Due ? " (drawn) " : " ");
      return times;
    }();
    EXPECT_GE(stepsIn(every, from, to), (to - from) / kPeriod - 2) << "still from " << from << " to " << to;
  }
}

// The music clock stands at its end limit (the stop point, or the end of a
// show that does not repeat), and the show time is that clock less the
// offset taken when the show started: a clock that ran a few milliseconds
// before the start was taken left the show short of the limit for ever,
// stepped every period or asleep between changes. Stepped as the viewer
// steps it, the show reaches its stop or its end whatever the offset.
TEST_F(EngineGpuThreads, TheShowReachesItsStopOrEndWhenItsClockStartedAhead) {
  struct Case {
    const char* name;
    std::string show;
    double stop;
    bool halted;
    int32_t finished;
  };
  const Case cases[] = {
      {"a show that closes at its end", ShowText(2, 400, "opt_repeat=close\n"), 800, false, 1},
      {"a pause at the first slide's end", ShowText(2, 400, "", {{0, "Pers_EndAction=pause\n"}}), 400, true, 0},
  };
  constexpr int64_t kPeriod = 20;
  for (const Case& c : cases) {
    for (double ahead : {0.0, 3.0, 15.0}) {
      SCOPED_TRACE(std::string(c.name) + ", the clock ahead by " + std::to_string(ahead));
      host = THostLog();
      Open(c.show, 0, false);
      ASSERT_TRUE(Started());
      auto* music = dynamic_cast<TVekMusicPlayer*>(engine->MusicPlayer.Get());
      ASSERT_NE(music, nullptr);
      // The music thread has its end limit: the clock stops there.
      ASSERT_TRUE(Deliver([&] { return music->EndLimit() == c.stop; }));
      // The offset the start takes when the music clock ran meanwhile.
      engine->TimeBase += ahead;
      int64_t advance = kPeriod;
      // As the viewer's loop: a frame that drew nothing sleeps to the next
      // change when that is more than a period away. The music thread feeds
      // the device in real time: each frame gives it a moment, and a show
      // that stands short of its stop is given 10 s of real time.
      const auto began = testing_timing::Clock::now();
      while (!engine->IsIdle() && testing_timing::MsSince(began) < 10000) {
        SysSleep(1);
        clock->Advance(advance);
        app->ProcessMessages();
        const bool due = engine->StepFrame();
        if (due) engine->DrawFrame();
        app->ProcessMessages();
        advance = kPeriod;
        if (!due && engine->Active) {
          const double wait = engine->NextChangeTime() - engine->SharedTime();
          if (wait > double(kPeriod)) {
            engine->FramesSkipped();
            advance = int64_t(std::ceil(std::min(wait, 1e6)));
          }
        }
      }
      EXPECT_EQ(engine->SharedTime(), c.stop) << "stands short of its stop";
      EXPECT_FALSE(engine->Active);
      EXPECT_EQ(engine->Halted, c.halted);
      EXPECT_EQ(host.Finished(), c.finished);
      engine.Reset();
      app->ProcessMessages();
    }
  }
}

// The show starts where it stands: the prepared slides are made ready for
// the current time, also when the show moved since they were made (a seek
// while paused within the slides prepared).
namespace {

class TPrefetchBox : public TVekBox {
 public:
  using TVekBox::TVekBox;
  void Prefetch(T3DDrawer* drawer, double time1, double time2) override {
    {
      std::lock_guard<std::mutex> guard(Lock());
      Times().push_back({time1, time2});
    }
    TVekBox::Prefetch(drawer, time1, time2);
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::pair<double, double>>& Times() {
    static std::vector<std::pair<double, double>> times;
    return times;
  }
  static std::vector<std::pair<double, double>> Take() {
    std::lock_guard<std::mutex> guard(Lock());
    std::vector<std::pair<double, double>> times;
    times.swap(Times());
    return times;
  }
};

}  // namespace

namespace {

// Every box of the shows opened while it lives is a TBox; the factory before
// it comes back at its end.
template <typename TBox>
class TBoxFactoryScope {
 public:
  TBoxFactoryScope() : saved_(ObjectFactoryHook()) {
    ObjectFactoryHook() = [saved = saved_](uint8_t type, TVekObject* parent,
                                           TVekObjectProps* props) -> TRef<TVekObject> {
      if (type == vot_Box) return MakeRef<TBox>(parent, props);
      return saved(type, parent, props);
    };
  }
  ~TBoxFactoryScope() { ObjectFactoryHook() = saved_; }
  TBoxFactoryScope(const TBoxFactoryScope&) = delete;
  TBoxFactoryScope& operator=(const TBoxFactoryScope&) = delete;

 private:
  const TObjectFactory saved_;
};

}  // namespace

TEST_F(EngineGpuThreads, StartingMakesThePreparedSlidesReadyForTheCurrentTime) {
  TBoxFactoryScope<TPrefetchBox> boxes;
  // The box is on slide 1 only [0, 2000].
  Open(ShowText(3, 2000, "", {{0, MovingBox(0, 10)}}), 0);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime() && engine->SlidesLoaded(true); }));
  engine->SetPosition(700);
  ASSERT_TRUE(Until([&] { return engine->CoversCurrentTime() && engine->SlidesLoaded(true); }));
  TPrefetchBox::Take();
  engine->SetPause(false);
  ASSERT_TRUE(Started());
  const std::vector<std::pair<double, double>> times = TPrefetchBox::Take();
  EXPECT_NE(std::find(times.begin(), times.end(), std::make_pair(700.0, 700.0)), times.end())
      << "prepared " << times.size() << " times";
}

// After a seek or an open the show starts as soon as the slides visible at
// the time are in hand and ready (and the one starting within the next
// second is in hand): a slide further ahead that is still being made or
// not yet ready does not hold the start. The music moves to the time while
// the slides are made.
namespace {

// A box whose slide is held back: its making (the loader's per-slide
// preparation) waits while the gate is closed, or it reports itself not
// ready while the gate is closed.
class TGateBox : public TVekBox {
 public:
  enum TMode { Production, Readiness };
  using TVekBox::TVekBox;
  void Prefetch(T3DDrawer* drawer, double time1, double time2) override {
    {
      std::unique_lock<std::mutex> guard(Lock());
      // Bounded: a test that fails never hangs here.
      Changed().wait_for(guard, std::chrono::seconds(20), [] { return Mode() != Production || !Closed(); });
    }
    TVekBox::Prefetch(drawer, time1, time2);
  }
  int32_t GetReadiness(T3DDrawer* drawer, double time) override {
    {
      std::lock_guard<std::mutex> guard(Lock());
      if (Mode() == Readiness && Closed()) return readyNot;
    }
    return TVekBox::GetReadiness(drawer, time);
  }
  static void Set(TMode mode, bool closed) {
    {
      std::lock_guard<std::mutex> guard(Lock());
      Mode() = mode;
      Closed() = closed;
    }
    Changed().notify_all();
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::condition_variable& Changed() {
    static std::condition_variable changed;
    return changed;
  }
  static TMode& Mode() {
    static TMode mode = Production;
    return mode;
  }
  static bool& Closed() {
    static bool closed = false;
    return closed;
  }
};

}  // namespace

TEST_F(EngineGpuThreads, TheShowStartsOnceTheSlidesVisibleAtTheTimeAreReady) {
  TBoxFactoryScope<TGateBox> boxes;
  struct TRestore {
    ~TRestore() { TGateBox::Set(TGateBox::Production, false); }
  } restore;
  struct Case {
    TGateBox::TMode mode;
    int32_t slide;   // the held slide (slides of 2000 ms, cut)
    double start;    // where the show opens
    bool startsHeld; // the show starts while the slide is held
  };
  const Case cases[] = {
      {TGateBox::Production, 2, 500, true},   // starts 3500 ms later
      {TGateBox::Readiness, 2, 500, true},    // in hand, not ready, not visible
      {TGateBox::Production, 1, 1500, false}, // starts within the second
      {TGateBox::Readiness, 0, 500, false},   // visible
      {TGateBox::Production, 0, 500, false},  // visible
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("slide " + std::to_string(c.slide) + (c.mode == TGateBox::Production ? " made late" : " not ready") +
                 " at " + std::to_string(c.start));
    TGateBox::Set(c.mode, true);
    engine.Reset();
    app->ProcessMessages();
    Open(ShowText(4, 2000, "", {{c.slide, MovingBox(0, 10)}}), c.start, false);
    // The music is moved to the time and gets ready while the slides are
    // held back.
    ASSERT_TRUE(Until([&] { return engine->MusicPlayer && engine->MusicPlayer->IsReady(); }));
    EXPECT_EQ(engine->MusicPlayer->GetTime(), c.start);
    if (c.startsHeld) {
      EXPECT_TRUE(Until([&] { return engine->Active; }));
      EXPECT_TRUE(engine->Slides->CoversTime(engine->SharedTime()));
    } else {
      // Stepped on while held: the show stands at its time.
      for (int32_t i = 0; i < 40; ++i) {
        Frame(5);
        SysSleep(1);
      }
      EXPECT_FALSE(engine->Active);
      EXPECT_EQ(engine->SharedTime(), c.start);
    }
    TGateBox::Set(c.mode, false);
    ASSERT_TRUE(Until([&] { return engine->Active; }));
    // Once running, the held slide is in hand before its time comes.
    ASSERT_TRUE(Until([&] {
      for (int32_t i = 0; i < engine->Slides->Count(); ++i)
        if (engine->Slides->Item(i)->SlideIndex == c.slide) return true;
      return engine->SharedTime() > 2000.0 * c.slide;
    }));
    EXPECT_TRUE(engine->Slides->CoversTime(engine->SharedTime()));
  }
}

// A slide that is slow to produce does not hold the show's clock: once the
// show runs, the engine goes on while the slides in hand cover the time,
// draws them frozen at the last covered time when they no longer do, and
// takes the late slide up where the time line stands when it comes. The
// slow producer is a box whose making waits for a gate (on the slide
// worker), so nothing depends on how long anything takes.
namespace {

class TGate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(guard, [&] { return open_; });
  }
  bool Entered() {
    std::lock_guard<std::mutex> guard(lock_);
    return entered_;
  }
  void Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

TGate* gSlowGate = nullptr;

class TSlowBox : public TVekBox {
 public:
  TSlowBox(TVekObject* parent, TVekObjectProps* props) : TVekBox(parent, props) {
    if (gSlowGate) gSlowGate->Wait();
  }
};

}  // namespace

TEST_F(EngineGpuThreads, ASlideSlowToProduceDoesNotHoldTheClock) {
  TGate gate;
  gSlowGate = &gate;
  TBoxFactoryScope<TSlowBox> boxes;
  // Opened before anything can fail, so that the worker never stays behind
  // the gate.
  struct TRestore {
    TGate& g;
    ~TRestore() {
      g.Open();
      gSlowGate = nullptr;
    }
  } restore{gate};
  // Slides of 1000 ms: red, blue, green, and yellow with a box on it (the
  // slow one). From 500 the window is slides 1-3; slide 4 is asked for once
  // the show passes 1000.
  Open(ShowText(5, 1000, "", {{3, MovingBox(0, 0)}}), 500, false);
  ASSERT_TRUE(Started());
  const double start = engine->SharedTime();
  const int64_t virtualStart = ClockNowMs();
  // Frames of 20 ms to 3500 with slide 4 held at the gate.
  bool stood = false;
  double atGate = -1;
  // The slide worker runs in real time while these frames jump the virtual
  // clock: each frame gives it a moment, and when the frames are done
  // before it came to slide 4, the engine steps on with the clock standing
  // until it does.
  while (ClockNowMs() - virtualStart < 3000) {
    Frame(20);
    SysSleep(1);
    stood = stood || !engine->Active;
    if (atGate < 0 && gate.Entered()) atGate = engine->SharedTime();
  }
  const auto framesDone = testing_timing::Clock::now();
  while (!gate.Entered() && testing_timing::MsSince(framesDone) < 10000) {
    Frame(0);
    SysSleep(1);
  }
  if (atGate < 0 && gate.Entered()) atGate = engine->SharedTime();
  ASSERT_TRUE(gate.Entered()) << "slide 4 was never asked for";
  EXPECT_GT(atGate, 1000) << "slide 4 was asked for once the show passed slide 1";
  EXPECT_FALSE(stood) << "the clock was held";
  // The show time kept to the clock, past the end of the slides in hand. The
  // music thread fills the device in real time while the frames here jump
  // the virtual clock, so on a loaded machine the music clock is pulled a
  // little towards the device (80 ms seen over these 150 frames); a clock
  // held where the slides in hand end would stand 500 ms behind.
  constexpr double kPullMs = 150;
  EXPECT_NEAR(engine->SharedTime() - start, static_cast<double>(ClockNowMs() - virtualStart), kPullMs);
  EXPECT_GT(engine->SharedTime(), 3500 - kPullMs);
  EXPECT_FALSE(engine->Slides->CoversTime(engine->SharedTime()));
  EXPECT_EQ(Pixel(kViewW / 2, kViewH / 2), 0x00FF00u) << "slide 3 frozen at the last covered time";
  // Produced at last: the show goes on where the time line stands.
  gate.Open();
  ASSERT_TRUE(Until([&] { return Pixel(kViewW / 2, kViewH / 2) != 0x00FF00u; }, 20));
  EXPECT_TRUE(engine->Active);
  EXPECT_FALSE(stood);
  EXPECT_GE(engine->SharedTime(), 3500 - kPullMs);
  EXPECT_LT(engine->SharedTime(), 4000);
  // Slide 4 is drawn: its box (black, over the view) in place of the
  // frozen green.
  ASSERT_GT(engine->Slides->Count(), 0);
  EXPECT_EQ(engine->Slides->Item(0)->SlideIndex, 3);
  EXPECT_EQ(Pixel(kViewW / 2, kViewH / 2), 0x000000u) << "slide 4's box";
}

}  // namespace in_ovVekEngine2Test
