// The main window: its navigation arithmetic on a show's time line, the
// small text helpers of its actions, dialogs and About box, and the window
// itself on form services without a window: opening shows from the command
// line, the version box, actions, keys, the wheel, the mouse's quiet first
// second, the close query with its run-on-exit rules and the run stack, the
// exit status, pausing while inactive, a jump that resumes, the keys that
// clear a halt, the About box; and, with the window's mouse monitor on a
// pointer and clock of the test, pointer hiding, the hand cursor and
// leaving the window.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "app/ovApplication.h"
#include "app/ovForms.h"
#include "app/ovVekThreads.h"
#include "app/ovTimer2.h"
#include "app/udCommandLine.h"
#include "app/winApplication.h"
#include "app/winScreenSaverUtils.h"
#include "common/Timing.h"
#include "forms/FormFakes.h"
#include "forms/FormServicesFakes.h"
#include "forms/FrameFakes.h"
#include "forms/ovDrawFormServices.h"
#include "forms/ovDrawFrameUtils.h"
#include "forms/ovFrameDialogs.h"
#include "foundation/ovClock.h"
#include "foundation/ovIni.h"
#include "foundation/ovLog.h"
#include "foundation/ovLocal.h"
#include "foundation/udLog.h"
#include "foundation/udThreads2.h"
#include "foundation/udTypes.h"
#include "imaging/ImagingTools.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/winShell.h"
#include "player/WindowlessApp.h"
#include "player/ovVekEngine2.h"
#include "player/ovVekLoader2.h"
#include "player/ovVekShowOpening.h"
#include "player/ovVekShowViewer.h"
#include "player/ovVekSource2.h"
#include "player/ovVekStartUp.h"
#include "player/program/MainUnit.h"
#include "player/program/ovVekProgram.h"
#include "show/ShowFilesFixture.h"
#include "show/ovVekFileAccessor2.h"
#include "widgets/WidgetFakes.h"
#include "widgets/ovFormUtils.h"
#include "widgets/ovFrameMessageBox.h"
#include "player/ovActions.h"

namespace in_MainUnitTest {

namespace {

const std::string kLibrary =
    "object TheEffect:AnEffect\ntime=1500\n"
    "object dissolve:dissolve\nstdidx=2\nchecked=1\nend\n"
    "object push:push\nstdidx=9\nkey=direction\ndirection=1111\nend\nend\n";

std::string Effect(const std::string& ref, int time) {
  return "object TheEffect:AnEffect\nref=" + ref + "\ntime=" + std::to_string(time) + "\nend\n";
}

// The show of a project document's text, its files on the real disk.
TRef<TVekSource> ShowOfText(const std::string& text) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  return MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
}

// Slides [0, 3000] cut, [3000, 6000] 1000 ms in, [6000, 6400] cut, [6400,
// 9000] 500 ms in; named a, b, c, b.
TRef<TVekSource> MakeShow(const std::string& repeat) {
  std::string text = "[Main]\n" + kLibrary + "opt_repeat=" + repeat +
                     "\n[Times]\nopt_slidescount=4\nopt_synchpos1=3000\nopt_synchpos2=6000\nopt_synchpos3=6400\n"
                     "opt_synchpos4=9000\n";
  const char* names[] = {"a", "b", "c", "b"};
  const std::string effects[] = {Effect("dissolve", 0), Effect("dissolve", 1000), Effect("push", 0),
                                 Effect("push", 500)};
  for (int i = 0; i < 4; ++i)
    text += "[Slide" + std::to_string(i + 1) + "]\nslideid=" + names[i] + "\n" + effects[i];
  return ShowOfText(text);
}

}  // namespace

TEST(MainUnit, SlideStartTimes) {
  TRef<TVekSource> stop = MakeShow("stop"), repeat = MakeShow("repeat");
  TMainSlideArithmetic s{stop.Get()}, r{repeat.Get()};
  struct Case {
    int32_t n, stop, repeat;
  };
  // A cut starts one ms in, except past the last slide of a show that stops.
  const Case cases[] = {{-5, 1, 1},         {0, 1, 1},         {1, 3000, 3000}, {2, 6001, 6001},
                        {3, 6400, 6400},    {4, 9000, 9001},   {5, 12000, 12000},
                        {INT_MAX, INT_MAX - 1, INT_MAX - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(s.SlideStartTime(c.n), c.stop);
    EXPECT_EQ(r.SlideStartTime(c.n), c.repeat);
  }
  EXPECT_TRUE(s.IsPastLastSlide(4));
  EXPECT_FALSE(s.IsPastLastSlide(3));
  EXPECT_FALSE(r.IsPastLastSlide(4));
  EXPECT_EQ(TMainSlideArithmetic{}.SlideStartTime(3), 0);
}

TEST(MainUnit, NextSlideTimes) {
  TRef<TVekSource> stop = MakeShow("close"), repeat = MakeShow("repeat");
  TMainSlideArithmetic s{stop.Get()}, r{repeat.Get()};
  struct Case {
    int32_t time;
    bool paused;
    int32_t stop, repeat;
  };
  const Case cases[] = {
      {0, false, 3000, 3000},      // before the show: slide 1
      {0, true, 4000, 4000},       // paused: after its incoming transition
      {500, false, 3000, 3000},
      {4000, false, 6001, 6001},   // a cut: one ms in, paused or not
      {4000, true, 6001, 6001},
      {6200, false, 6400, 6400},
      {6200, true, 6900, 6900},
      {8000, false, 6400, 9001},   // the last slide stays; a repeating show goes on
      {8000, true, 6900, 9001},
      {9001, true, 6900, 13000},
      {20000, false, 6400, 21000},
      {-2000000000, false, 1, 1},  // long before the show: the first slide
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.time) + (c.paused ? " paused" : ""));
    EXPECT_EQ(s.NextSlideTime(c.time, c.paused), c.stop);
    EXPECT_EQ(r.NextSlideTime(c.time, c.paused), c.repeat);
  }
  // Far into a repeating show the answer stays within the int32 range.
  EXPECT_GT(r.NextSlideTime(INT_MAX - 1, false), 0);
}

TEST(MainUnit, NextSlideTimesOfARepeatingShowWithoutLengthComeAtOnce) {
  // Every slide ends at 0: one repetition on is as far as the next slide can
  // be looked for (the walk used to go on to the last slide index).
  TRef<TVekSource> show = ShowOfText("[Main]\n[Times]\nopt_slidescount=2\n[Slide1]\n[Slide2]\n");
  TMainSlideArithmetic r{show.Get()};
  const auto start = std::chrono::steady_clock::now();
  for (int32_t time : {0, 1, 5000, INT_MAX - 1}) {
    SCOPED_TRACE(time);
    EXPECT_EQ(r.NextSlideTime(time, false), 1);
    EXPECT_EQ(r.NextSlideTime(time, true), 1);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(MainUnit, TheArithmeticOfAShowWithoutSlidesAnswersAtOnce) {
  // No slide to walk to, repeating or not: every answer is the empty show's
  // (a repeating one used to walk 2^31 slides for each step).
  for (const char* repeat : {"repeat", "stop", "close"}) {
    SCOPED_TRACE(repeat);
    TRef<TVekSource> show =
        ShowOfText(std::string("[Main]\nopt_repeat=") + repeat + "\n[Times]\nopt_slidescount=0\n");
    TMainSlideArithmetic r{show.Get()};
    const auto start = std::chrono::steady_clock::now();
    for (int32_t time : {0, 1, 5000, INT_MAX - 1}) {
      SCOPED_TRACE(time);
      EXPECT_EQ(r.NextSlideTime(time, false), 0);
      EXPECT_EQ(r.NextSlideTime(time, true), 0);
      EXPECT_EQ(r.PrevSlideTime(time), 0);
    }
    for (int32_t n : {0, 1, INT_MAX})
      EXPECT_EQ(r.SlideStartTime(n), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(MainUnit, PrevSlideTimes) {
  TRef<TVekSource> show = MakeShow("stop");
  TMainSlideArithmetic s{show.Get()};
  struct Case {
    int32_t time, expected;
  };
  const Case cases[] = {
      {8000, 6000},   // the slide before, after its incoming transition
      {6450, 4000},   // less than 500 ms past that: the one before
      {6400, 4000},   // a border belongs to the earlier slide
      {6000, 4000},
      {5000, 0},      // on the second slide: the start
      {2000, 0},
      {0, 0},         // before the show: never a negative time
      {-5000, 0},
      {INT_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(s.PrevSlideTime(c.time), c.expected);
  }
}

TEST(MainUnit, SlidesByName) {
  TRef<TVekSource> show = MakeShow("stop");
  TMainSlideArithmetic s{show.Get()};
  EXPECT_EQ(s.FindSlideByName(u"a"), 0);
  EXPECT_EQ(s.FindSlideByName(u"b"), 1);  // the first of two
  EXPECT_EQ(s.FindSlideByName(u"B"), -1);  // names compare with case
  EXPECT_EQ(s.FindSlideByName(u""), -1);
  EXPECT_EQ(TMainSlideArithmetic{}.FindSlideByName(u"a"), -1);
  EXPECT_EQ(s.SlideAt(4000), 1);
}

TEST(MainUnit, UrlPrefixes) {
  const std::vector<String> web = {u"http://", u"https://"};
  struct Case {
    const char16_t* url;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"example.org", u"http://example.org"},
      {u"HTTPS://Example.org/A", u"HTTPS://Example.org/A"},
      {u"http://x", u"http://x"},
      {u"https:/x", u"http://https:/x"},
      {u"", u"http://"},
  };
  for (const Case& c : cases) EXPECT_EQ(EnsureUrlPrefix(web, c.url), c.expected);
  EXPECT_EQ(EnsureUrlPrefix({u"mailto:"}, u"MailTo:a@b"), u"MailTo:a@b");
  EXPECT_EQ(EnsureUrlPrefix({u"mailto:"}, u"a@b"), u"mailto:a@b");
  EXPECT_EQ(EnsureUrlPrefix({}, u"x"), u"x");
}

TEST(MainUnit, FilterAndTitle) {
  EXPECT_EQ(BuildShowFilter({u"exe", u"vkshow", u"vekav"}, true), u"*.vekav;*.vkshow;*.exe");
  EXPECT_EQ(BuildShowFilter({u"exe", u"vkshow"}, false), u"*.exe;*.vkshow");
  EXPECT_EQ(BuildShowFilter({}, true), u"");
  EXPECT_EQ(GetVersionTitle(), u"Brinmoor 11.0");
}

namespace {

using showfiles_test::ShowTempDir;

// Whatever leaves the window's creation, std::exception or not, ends the
// run as an error (the line and the box, here a system box that writes its
// text where no video runs; status 2 before a show) after the screen-saver
// flag this process set is withdrawn.
TEST(MainUnitDeathTest, AnyErrorInTheRunEndsItAfterTheScreenSaverFlagIsWithdrawn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetScreenSaverUtils(MakeRef<TWinScreenSaverUtils>());
        GetScreenSaverUtils()->SetRunning();
        std::at_quick_exit([] { std::fprintf(stderr, ScreenSaverDeclared() ? "declared\n" : "withdrawn\n"); });
        ResetControllerFactory();
        SetControllerFactory([](TOvForm*) { throw 42; });
        RunMainForm(false);
      },
      testing::ExitedWithCode(2), "vekplayer: Unknown exception\n[^\n]* Error: Unknown exception\nwithdrawn\n");
}

// An error before the application exists (its hidden window cannot be
// made) is said in one line, and no show could play.
TEST(MainUnitDeathTest, AnErrorBeforeTheApplicationExistsIsSaidAndEndsWith2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ApplicationFactory = [] { throw Exception(u"the application window cannot be made"); };
        PlayerMain();
      },
      testing::ExitedWithCode(2), "vekplayer: the application window cannot be made\n");
}

std::atomic<bool> gLogFreed{false};

// Worker threads may still write to the current log while the process
// ends: it outlives the end.
TEST(MainUnitDeathTest, TheLogOutlivesTheEndOfTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        class TNotedLog : public TLog {
         public:
          void Dispose() override {
            gLogFreed = true;
            TLog::Dispose();
          }
        };
        SetCurrentLog(MakeRef<TNotedLog>());
        static TLog* const log = GetCurrentLog();
        std::at_quick_exit([] {
          log->Write(u"a worker's late line");
          std::fprintf(stderr, gLogFreed ? "freed\n" : "alive\n");
        });
        EndProcess(0);
      },
      testing::ExitedWithCode(0), "alive\n");
}

// Form services that log what the main window asks of its window.
class TMainServices : public TFakeFormServices {
 public:
  void EndModal(int32_t result) override {
    log.push_back("end " + std::to_string(result));
    // The window closes: its close query decides.
    if (OnCloseQuery) log.push_back(OnCloseQuery() ? "closed" : "kept");
  }
  std::vector<std::string> log;
};

// Slides of 3 s (cuts), coloured, with extra lines for the "Main" section.
// Each slide has its root container, as saved documents do.
// The shows play in a bordered window, so that full screen is a change.
std::string Project(const std::string& main, int slides = 3) {
  std::string s = "[Main]\nVekVersion=8.1\nminorversion=34\nopt_scr_full=0\nopt_withoutborder=0\n" + main +
                  "[Times]\nopt_slidescount=" +
                  std::to_string(slides) + "\n";
  for (int i = 1; i <= slides; ++i) s += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(3000 * i) + "\n";
  for (int i = 1; i <= slides; ++i)
    s += "[Slide" + std::to_string(i) + "]\nslideid=s" + std::to_string(i) +
         "\nbstyle=1\nbcolor=$00FF00\nobject Container:Root\nend\n";
  return s;
}

// A main window on logged services with a fitted root control, the virtual
// process clock, the null sound device, and a command line of its own.
class MainFormWindowThreads : public player_test::WindowlessFormTest<TMainServices> {
 protected:
  void SetUp() override {
    WindowlessFormTest::SetUp();
    if (HasFatalFailure()) return;
    savedBox_ = FrameMessageBoxHook();
    FrameMessageBoxHook() = [this](TFormServices*, StringView text, StringView caption,
                                   const std::vector<String>& buttons, uint8_t icon) {
      std::string line = "box " + ToUTF8(caption) + " [" + ToUTF8(text) + "]";
      for (const String& b : buttons) line += " <" + ToUTF8(b) + ">";
      line += " icon " + std::to_string(icon);
      services->log.push_back(line);
      return boxAnswer;
    };
    savedDialog_ = OpenDialogFactory;
    form = TMainForm::Create(services.Get());
    form->Tokens = tokens.Get();
    form->Switches = switches.Get();
    // The frame loop never waits, and stops after a few frames whatever the
    // show does (the tests look at what the window asks, not at frames).
    form->Viewer->Animator->Wait = [](int32_t) { return false; };
    TPlayAnimator::TFrameEvent tick = form->Viewer->Animator->OnFrame;
    form->Viewer->Animator->OnFrame = [this, tick](double time, bool paused) {
      tick(time, paused);
      if (++frames % 5 == 0) form->Viewer->Animator->SetPaused(true);
    };
  }
  void TearDown() override {
    if (form) {
      // The frame loop ends before the window goes, as when the program ends.
      form->Viewer->SetPause(true);
      app->ProcessMessages();
      SetCurrentShowLocator(nullptr);
      OpenDialogFactory = savedDialog_;
      FrameMessageBoxHook() = savedBox_;
    }
    WindowlessFormTest::TearDown();
    RequestedExitCode() = 0;
    PlayerStoppedBeforeWindow() = false;
  }
  // The command line after the program's name.
  void CommandLine(const std::string& text) {
    tokens->Clear();
    switches = MakeRef<TCommandsStorage>();
    ParseCommandLine(u"vekplayer " + FromUTF8(text), tokens.Get(), switches.Get());
    form->Tokens = tokens.Get();
    form->Switches = switches.Get();
  }
  // A project document in the temporary folder; its Windows name.
  String Write(const std::string& name, const std::string& text) {
    dir.Write(name, text);
    return dir.Win(name);
  }
  // A packed show of the document text, name + ".vkshow"; its Windows name.
  String Packed(const std::string& name, const std::string& text) {
    dir.Write(name + "/Project.vek", text);
    EXPECT_TRUE(testing_imaging::RunProgram({OV_SHOW_PACK, dir.Linux(name), dir.Linux(name + ".vkshow")}));
    return dir.Win(name + ".vkshow");
  }
  std::string Quoted(const String& path) { return "\"" + ToUTF8(path) + "\""; }

  TFrameMessageBoxFunc savedBox_;
  TOpenDialogFactory savedDialog_;
  TMainForm* form = nullptr;
  TRef<TStringList> tokens = MakeRef<TStringList>();
  TRef<TCommandsStorage> switches = MakeRef<TCommandsStorage>();
  ShowTempDir dir;
  int frames = 0;
  // The answer of the player's message box (a shown box answers 0 or more).
  int32_t boxAnswer = 0;
};

TEST_F(MainFormWindowThreads, StartsOnTheShowItsCommandLineNamesAtTheSlideOrTimeAsked) {
  const String project = Write("a.vek", Project("opt_scr_caption=Hello\n"));
  struct Case {
    std::string Args;
    int32_t Position;
  };
  const Case cases[] = {
      {"-filename " + Quoted(project), 0},
      // Slide 2 is the start of slide index 1 (a cut: one ms in).
      {"-filename " + Quoted(project) + " -slide 2", 3001},
      {"-filename " + Quoted(project) + " -time 1500", 1499},
      {"-filename " + Quoted(project) + " -slide x", 0},
      {"-filename " + Quoted(project) + " -slide -5", 0},
      {"-filename " + Quoted(project) + " -slide 99999999999", 0},
      // A project document named first opens as with -filename.
      {Quoted(project) + " -slide 3", 6001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args);
    CommandLine(c.Args);
    ASSERT_TRUE(form->StartUp(String()));
    EXPECT_TRUE(form->FromFilenameSwitch);
    EXPECT_EQ(form->ProjectName, project);
    EXPECT_EQ(form->ShowFileName, project);
    EXPECT_EQ(ToUTF8(form->ShowFolder), ToUTF8(dir.Win()));
    EXPECT_EQ(form->Viewer->Position, c.Position);
    EXPECT_FALSE(form->Viewer->Paused);
    EXPECT_EQ(ToUTF8(services->GetCaption()), "Hello");
  }
  CommandLine("-filename " + Quoted(project) + " -startup -cover");
  ASSERT_TRUE(form->StartUp(String()));
  EXPECT_TRUE(form->StartupMode);
  EXPECT_TRUE(CoverMode());
}

TEST_F(MainFormWindowThreads, ShowsThatCannotPlayLeaveThePreviousShowAndSayWhy) {
  const String good = Write("good.vek", Project(""));
  CommandLine("-filename " + Quoted(good));
  ASSERT_TRUE(form->StartUp(String()));
  TVekShowLocator* current = CurrentShowLocator();
  ASSERT_NE(current, nullptr);

  // A project document that does not exist: its box, no dialog.
  const String missing = dir.Win("missing.vek");
  EXPECT_FALSE(form->OpenShow(missing, false, 0, false, false));
  // Packed shows that cannot be opened without a dialog: the default text.
  const String nothing = dir.Win("nothing.vkshow");
  EXPECT_FALSE(form->OpenShow(nothing, true, 0, false, true));
  // A protected show whose password is refused: no box of its own.
  const String locked = Write("locked.vek", Project("opt_usepass=1\nopt_pass=secret\n"));
  EXPECT_FALSE(form->OpenShow(locked, false, 0, false, false));

  ASSERT_EQ(services->log.size(), 2u);
  // The boxes name the files as the person knows them (Linux paths).
  EXPECT_EQ(services->log[0], "box " + ToUTF8(ErrorCaption()) + " [Can`t Load .vek File\r\"" +
                                  dir.Linux("missing.vek") + "\"] <Ok> icon 1");
  // The container's own message, then both names.
  EXPECT_NE(services->log[1].find("\"" + dir.Linux("nothing.vkshow") + "\" or \""), std::string::npos)
      << services->log[1];
  EXPECT_EQ(CurrentShowLocator(), current);
  EXPECT_EQ(form->ShowFileName, good);
}

// A relative name is the current folder's: found there it plays; found
// nowhere, the box and the line name it there (not in the program's folder).
TEST_F(MainFormWindowThreads, ARelativeNameIsReportedInTheCurrentFolder) {
  Write("cwd/here.vek", Project(""));
  const String previous = GetCurrentDirEx(false);
  ASSERT_TRUE(SetCurrentDirEx(dir.Win("cwd")));
  struct Case {
    const char* commandLine;
    bool plays;
    std::string named;
  };
  const Case cases[] = {
      {"-filename here.vek", true, dir.Linux("cwd/here.vek")},
      {"-filename missing.vek", false, dir.Linux("cwd/missing.vek")},
      {"missing.vek", false, dir.Linux("cwd/missing.vek")},
      {"-filename sub/missing.vek", false, dir.Linux("cwd/sub/missing.vek")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    services->log.clear();
    CommandLine(c.commandLine);
    testing::internal::CaptureStderr();
    const bool played = form->StartUp(String());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(played, c.plays);
    if (c.plays) {
      EXPECT_EQ(ToUTF8(DisplayPath(form->ProjectName)), c.named);
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(services->log, std::vector<std::string>{"box " + ToUTF8(ErrorCaption()) + " [Can`t Load .vek File\r\"" +
                                                      c.named + "\"] <Ok> icon 1"});
    EXPECT_EQ(err, "vekplayer: Can`t Load .vek File \"" + c.named + "\"\n");
  }
  SetCurrentDirEx(previous);
}

TEST_F(MainFormWindowThreads, DocumentsThatCannotPlayAreRefusedWithTheBoxAndLeaveThePreviousShow) {
  const String good = Write("good.vek", Project(""));
  CommandLine("-filename " + Quoted(good));
  ASSERT_TRUE(form->StartUp(String()));
  TVekShowLocator* current = CurrentShowLocator();
  ASSERT_NE(current, nullptr);
  std::string three = Project("");
  three.replace(three.find("opt_slidescount=3"), 17, "opt_slidescount=4");
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a slide counted beyond the slides", three},
      {"a slide end below 0", "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=-1\n[Slide1]\n"},
      {"slide ends that go back", "[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=900\nopt_synchpos2=500\n"},
      {"a counted slide without its section",
       "[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=500\nopt_synchpos2=900\n[Slide1]\n"},
      {"no Main section", "[Times]\nopt_slidescount=1\nopt_synchpos1=-1\n"},
      {"an empty file", ""},
      {"a text file", "Dear reader,\nthis is no show.\n"},
      {"bytes", std::string("\x89\x00\xff[\x01]\x02=\x03\n\xfe", 12)},
      // Nothing to play: refused at once, not played black.
      {"only a Main section", "[Main]\n"},
      {"no slides counted", "[Main]\nopt_repeat=repeat\n[Times]\nopt_slidescount=0\n[Slide1]\nbstyle=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services->log.clear();
    const String bad = Write("bad.vek", c.text);
    testing::internal::CaptureStderr();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(form->OpenShow(bad, false, 0, false, false));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string text = "Can`t Load .vek File\r\"" + dir.Linux("bad.vek") + "\"";
    EXPECT_EQ(services->log, std::vector<std::string>{"box " + ToUTF8(ErrorCaption()) + " [" + text + "] <Ok> icon 1"});
    // The same text, as one line, for a person at a terminal.
    EXPECT_EQ(err, "vekplayer: Can`t Load .vek File \"" + dir.Linux("bad.vek") + "\"\n");
    EXPECT_EQ(CurrentShowLocator(), current);
    EXPECT_EQ(form->ShowFileName, good);
    // As the first show, the start-up fails (the program then ends).
    CommandLine("-filename " + Quoted(bad));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(form->StartUp(String()));
    testing::internal::GetCapturedStderr();
  }
}

// Before the window shows, an error ends the start-up as every start-up
// failure does: its box (of its own) and line; no process is left without
// a window, and no show played.
TEST_F(MainFormWindowThreads, AnErrorBeforeTheWindowShowsEndsTheLoop) {
  const String good = Write("good.vek", Project(""));
  CommandLine("-filename " + Quoted(good));
  ASSERT_TRUE(form->StartUp(String()));
  MainForm = form;
  const TAppExceptionFunc previous = AppExceptionHook.exchange(&HandleUncaught);
  PlayerStoppedByError() = false;
  PlayerStoppedBeforeWindow() = false;
  EXPECT_EQ(PlayerExitStatus(), 0);
  Application->PostCall([](TRefObject*, int32_t, TRefObject*) { throw EConvertError(u"boom"); }, nullptr, 0);
  testing::internal::CaptureStderr();
  app->ProcessMessages();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(app->Terminated());
  EXPECT_TRUE(PlayerStoppedByError());
  EXPECT_EQ(err, "vekplayer: boom\n");
  EXPECT_EQ(services->log, std::vector<std::string>{"box " + ToUTF8(ErrorCaption()) + " [boom] <Ok> icon 1"});
  EXPECT_EQ(PlayerExitStatus(), 2);
  SetCurrentShowLocator(nullptr);
  EXPECT_EQ(PlayerExitStatus(), 2);
  AppExceptionHook = previous;
  PlayerStoppedByError() = false;
  PlayerStoppedBeforeWindow() = false;
  MainForm = nullptr;
}

// Once the show plays, an error in a step is shown in the box over the
// window and as one line, and the loop goes on; an error while the box is
// up is not a second box. The end status says an error happened.
TEST_F(MainFormWindowThreads, AnErrorInALaterStepIsShownAndTheLoopGoesOn) {
  const String good = Write("good.vek", Project(""));
  CommandLine("-filename " + Quoted(good));
  ASSERT_TRUE(form->StartUp(String()));
  form->Services->Show();
  MainForm = form;
  const TAppExceptionFunc previous = AppExceptionHook.exchange(&HandleUncaught);
  PlayerStoppedByError() = false;
  const TFrameMessageBoxFunc logged = FrameMessageBoxHook();
  FrameMessageBoxHook() = [&](TFormServices* owner, StringView text, StringView caption,
                              const std::vector<String>& buttons, uint8_t icon) {
    EXPECT_EQ(owner, form->Services);
    // A fault that repeats while the box is up.
    HandleUncaught(u"again");
    return logged(owner, text, caption, buttons, icon);
  };
  Application->PostCall([](TRefObject*, int32_t, TRefObject*) { throw EConvertError(u"boom"); }, nullptr, 0);
  bool after = false;
  Application->PostCall([&after](TRefObject*, int32_t, TRefObject*) { after = true; }, nullptr, 0);
  testing::internal::CaptureStderr();
  app->ProcessMessages();
  const std::string err = testing::internal::GetCapturedStderr();
  FrameMessageBoxHook() = logged;
  EXPECT_FALSE(app->Terminated());
  EXPECT_TRUE(after) << "the loop went on";
  EXPECT_EQ(services->log, std::vector<std::string>{"box " + ToUTF8(ErrorCaption()) + " [boom] <Ok> icon 1"});
  EXPECT_EQ(err, "vekplayer: boom\n");
  EXPECT_TRUE(PlayerStoppedByError());
  EXPECT_EQ(PlayerExitStatus(), 3);
  AppExceptionHook = previous;
  PlayerStoppedByError() = false;
  MainForm = nullptr;
}

namespace {
class TRaisingThread : public TThread {
 public:
  TRaisingThread() : TThread(u"raiser") {}
  void Execute() override { throw EConvertError(u"worker boom"); }
};
// A playback worker (the music player's kind) whose step raises once.
class TRaisingStepThread : public TVekThread {
 public:
  TRaisingStepThread() : TVekThread(u"step raiser") {}
  void DoStep() override {
    SleepMs(1);
    throw EConvertError(u"worker boom");
  }
};
}  // namespace

// The program's own display shows a worker's error, also one raised by a
// playback worker's step: the box over the window and its line, on the
// main thread, and the end status says an error happened.
TEST_F(MainFormWindowThreads, TheProgramShowsAWorkersError) {
  const String good = Write("good.vek", Project(""));
  CommandLine("-filename " + Quoted(good));
  ASSERT_TRUE(form->StartUp(String()));
  form->Services->Show();
  MainForm = form;
  const TAppExceptionFunc previousApp = AppExceptionHook.load();
  const TThreadExceptionFunc previousThread = ThreadExceptionHook.load();
  InstallErrorDisplays();
  const std::function<TRef<TThread>()> makers[] = {[] { return TRef<TThread>(MakeRef<TRaisingThread>()); },
                                                   [] { return TRef<TThread>(MakeRef<TRaisingStepThread>()); }};
  for (const auto& make : makers) {
    PlayerStoppedByError() = false;
    services->log.clear();
    testing::internal::CaptureStderr();
    TRef<TThread> thread = make();
    SCOPED_TRACE(ToUTF8(thread->Name));
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(thread->WaitFor(5000));
    EXPECT_EQ(thread->ExitCode(), 1);
    app->ProcessMessages();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(services->log, std::vector<std::string>{"box " + ToUTF8(ErrorCaption()) + " [worker boom] <Ok> icon 1"});
    EXPECT_EQ(err, "vekplayer: worker boom\n");
    EXPECT_FALSE(app->Terminated());
    EXPECT_EQ(PlayerExitStatus(), 3);
  }
  AppExceptionHook = previousApp;
  ThreadExceptionHook = previousThread;
  PlayerStoppedByError() = false;
  MainForm = nullptr;
}

// The status the player ends with: 2 when no show plays (unless the
// open-file dialog was cancelled, a normal end), 3 when an error stopped a
// playing show (whatever the show asked for), else what action 16 asked.
TEST_F(MainFormWindowThreads, TheExitStatusSaysHowThePlayerEnded) {
  const String good = Write("good.vek", Project(""));
  struct Case {
    const char* What;
    bool Show, Stopped, Cancelled;
    int32_t Requested;
    int32_t Status;
  };
  const Case cases[] = {
      {"a show ended normally", true, false, false, 0, 0},
      {"a show ended by action 16", true, false, false, 1, 1},
      {"an error after action 16", true, true, false, 1, 3},
      {"the dialog cancelled", false, false, true, 0, 0},
      {"the dialog cancelled, then an error", false, true, true, 0, 2},
      {"no show", false, false, false, 1, 2},
  };
  MainForm = form;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    SetCurrentShowLocator(nullptr);
    if (c.Show) {
      ASSERT_TRUE(form->OpenShow(good, false, 0, false, true));
    }
    PlayerStoppedByError() = c.Stopped;
    form->DialogCancelled = c.Cancelled;
    RequestedExitCode() = c.Requested;
    EXPECT_EQ(PlayerExitStatus(), c.Status);
  }
  MainForm = nullptr;
  PlayerStoppedByError() = false;
  form->DialogCancelled = false;
}

TEST_F(MainFormWindowThreads, AShowItCannotOpenOffersTheOpenFileDialog) {
  struct Case {
    bool Choose;
    bool Want;
  };
  const String good = Write("good.vek", Project(""));
  for (const Case& c : {Case{false, false}, Case{true, false}}) {
    SCOPED_TRACE(c.Choose);
    String filter;
    class TFakeOpenDialog : public TFrameFormOpenDialog {
     public:
      using TFrameFormOpenDialog::TFrameFormOpenDialog;
      bool Run(TFrameControl*) override {
        *seenFilter = Filter;
        if (choice.empty()) return false;
        Files->Add(choice);
        return true;
      }
      String* seenFilter = nullptr;
      String choice;
    };
    OpenDialogFactory = [&](TFormServices* owner, TFrameControl* control) -> TRef<TFrameFormOpenDialog> {
      auto d = MakeRef<TFakeOpenDialog>(owner, control);
      d->seenFilter = &filter;
      // A project document is not a packed show: the dialog's own open
      // fails too, without a second box.
      if (c.Choose) d->choice = good;
      return d;
    };
    services->log.clear();
    form->DialogCancelled = false;
    EXPECT_EQ(form->OpenShow(dir.Win("nothing.vkshow"), true, 0, false, false), c.Want);
    EXPECT_EQ(ToUTF8(filter), "Vek Slideshow|*.vekav;*.vkshow;*.exe|All Files|*.*");
    EXPECT_EQ(form->DialogCancelled, !c.Choose);
    // The dialog's own failed open shows its box; the outer open none.
    EXPECT_EQ(services->log.size(), c.Choose ? 1u : 0u);
  }
}

// Without a dialog (its program missing or failing) the show that cannot
// be opened is an error: the box and the line say why, and the program ends
// as a show that could not play (2), not as a cancel.
TEST_F(MainFormWindowThreads, ADialogThatCannotRunIsAnErrorNotACancel) {
  class TBrokenOpenDialog : public TFrameFormOpenDialog {
   public:
    using TFrameFormOpenDialog::TFrameFormOpenDialog;
    bool Run(TFrameControl*) override {
      throw Exception(u"the file dialog program \"zenity\" could not be started: No such file or directory");
    }
  };
  OpenDialogFactory = [](TFormServices* owner, TFrameControl* control) -> TRef<TFrameFormOpenDialog> {
    return MakeRef<TBrokenOpenDialog>(owner, control);
  };
  MainForm = form;
  form->DialogCancelled = false;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(form->OpenShow(dir.Win("nothing.vkshow"), true, 0, false, false));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string why = "the file dialog program \"zenity\" could not be started: No such file or directory";
  EXPECT_EQ(services->log, std::vector<std::string>{"box " + ToUTF8(ErrorCaption()) + " [" + why + "] <Ok> icon 1"});
  // The show's own line comes before the dialog was asked for.
  EXPECT_EQ(err, "vekplayer: " + dir.Linux("nothing.vkshow") + ": not found\nvekplayer: " + why + "\n");
  EXPECT_FALSE(form->DialogCancelled);
  EXPECT_EQ(PlayerExitStatus(), 2);
  MainForm = nullptr;
}

TEST_F(MainFormWindowThreads, PackedShowsOfAnotherFormatVersionGetTheVersionBox) {
  struct Case {
    std::string Version;
    int32_t Answer;
    std::string Box;
  };
  const std::string newer = "box Brinmoor [" +
                            ToUTF8(LocalizeText(u"MSG:INVALID_PLAYER_VERSION:The \"Brinmoor\" version is out of "
                                                u"date. Download new version.")) +
                            "] <" + ToUTF8(LocalizeText(u"BTN:DOWNLOAD_PLAYER:Download VekPlayer")) + "> <" +
                            ToUTF8(LocalizeText(u"BTN:CLOSE:Close")) + "> icon 2";
  const std::string older =
      "box Brinmoor [" + ToUTF8(LocalizeText(u"MSG:INVALID_FILE_VERSION:VEK AV Show File version is out of date.")) +
      "] <" + ToUTF8(LocalizeText(u"BTN:CLOSE:Close")) + "> icon 2";
  const Case cases[] = {
      {"minorversion=35\n", 1, newer},
      // The download address is a setting, empty by default: nothing runs.
      {"minorversion=35\n", 0, newer},
      {"minorversion=32\n", 0, older},
      // No version at all counts as -1.
      {"", 0, older},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version);
    const std::string folder = "v" + std::to_string(++n);
    dir.Write(folder + "/Project.vek", "[Main]\nVekVersion=8.1\n" + c.Version + "[Times]\nopt_slidescount=0\n");
    const std::string packed = folder + ".vkshow";
    // As it is: without "--asis" the packer would give the document 34.
    ASSERT_TRUE(testing_imaging::RunProgram({OV_SHOW_PACK, dir.Linux(folder), dir.Linux(packed), "--asis"}));
    services->log.clear();
    boxAnswer = c.Answer;
    EXPECT_FALSE(form->OpenShow(dir.Win(packed), true, 0, false, true));
    ASSERT_EQ(services->log.size(), 1u);
    EXPECT_EQ(services->log[0], c.Box);
    EXPECT_EQ(CurrentShowLocator(), nullptr);
  }
  // A project document of any version opens.
  const String project = Write("old.vek", "[Main]\nminorversion=20\n[Times]\nopt_slidescount=1\nopt_synchpos1=1000\n"
                                          "[Slide1]\nbstyle=1\nobject Container:Root\nend\n");
  services->log.clear();
  EXPECT_TRUE(form->OpenShow(project, false, 0, false, true));
  EXPECT_TRUE(services->log.empty());
}

// The tools open a show through the main window's own opening and only
// answer its boxes: a show the window plays they play too, with the same
// show current and the same state of a published project (its program then
// stands for it); a show the window refuses they refuse, saying what the
// box said or why.
TEST_F(MainFormWindowThreads, TheUnattendedOpeningIsTheMainWindowsOwn) {
  const String exe = dir.Win("pub/Show.exe");
  dir.Write("old/Project.vek", "[Main]\nVekVersion=8.1\nminorversion=35\n[Times]\nopt_slidescount=0\n");
  ASSERT_TRUE(testing_imaging::RunProgram({OV_SHOW_PACK, dir.Linux("old"), dir.Linux("old.vkshow"), "--asis"}));
  const String packed = Packed("a", Project(""));
  const String project = Write("p/show.vek", Project(""));
  const String published = Write("q/show.vek", Project("opt_exefn=" + ToUTF8(exe) + "\n"));
  const String missing = dir.Win("missing.vek");
  const String empty = Write("e/show.vek", Project("", 0));
  const String locked = Write("l/show.vek", Project("opt_usepass=1\nopt_pass=secret\n"));
  const String newer =
      LocalizeText(u"MSG:INVALID_PLAYER_VERSION:The \"Brinmoor\" version is out of date. Download new version.");
  struct Case {
    std::vector<String> Names;  // opened in turn; the last one counts
    bool Opens;
    String Message;  // what the tools say of a refused show
  };
  const Case cases[] = {
      {{packed}, true, u""},
      {{dir.Win("a.exe")}, true, u""},
      {{project}, true, u""},
      {{published}, true, u""},
      // The program a project was published as opens that project.
      {{published, exe}, true, u""},
      {{missing}, false, u"Can`t Load .vek File\r\"" + DisplayPath(missing) + u"\""},
      {{dir.Win("old.vkshow")}, false, newer},
      {{empty}, false, kNoSlidesText},
      {{locked}, false, u"the show asks for a password"},
  };
  struct TState {
    bool Opened = false;
    std::string Document, ExeName, Project;
    bool operator==(const TState&) const = default;
  };
  const auto state = [](bool opened) {
    TVekShowLocator* current = CurrentShowLocator();
    return TState{opened, current ? ToUTF8(current->DocumentName) : "", ToUTF8(ExeFN()), ToUTF8(ProjectPath())};
  };
  const auto reset = [] {
    SetCurrentShowLocator(nullptr);
    ExeFN().clear();
    ProjectPath().clear();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.Names.back()));
    reset();
    bool opened = false;
    for (const String& name : c.Names) opened = form->OpenShow(name, IsPackedShowName(name), 0, false, true);
    const TState window = state(opened);
    EXPECT_EQ(window.Opened, c.Opens);
    reset();
    String message;
    for (const String& name : c.Names) {
      message.clear();
      opened = static_cast<bool>(OpenShowUnattended(name, message));
    }
    const TState unattended = state(opened);
    EXPECT_TRUE(unattended == window) << unattended.Document << " " << unattended.ExeName << " "
                                      << unattended.Project << " / " << window.Document << " "
                                      << window.ExeName << " " << window.Project;
    EXPECT_EQ(ToUTF8(message), ToUTF8(c.Message));
  }
  // The main window plays a published project as its program.
  reset();
  ASSERT_TRUE(form->OpenShow(published, false, 0, false, true));
  EXPECT_EQ(form->ShowFileName, exe);
  EXPECT_EQ(ExeFN(), exe);
  EXPECT_EQ(ProjectPath(), published);
  reset();
}

TEST_F(MainFormWindowThreads, ActionsNavigatePauseAndCloseTheWindow) {
  const String project = Write("a.vek", Project(""));
  CommandLine("-filename " + Quoted(project));
  ASSERT_TRUE(form->StartUp(String()));
  TVekShowViewer* v = form->Viewer;
  struct Case {
    const char* What;
    int32_t Kind, Number;
    std::string Text;
    int32_t From;
    bool Paused;
    bool Result;
    int32_t Position;
    bool PausedAfter;
  };
  const Case cases[] = {
      {"next slide keeps playing", 3, 0, "", 1000, false, true, 3001, false},
      {"next slide paused", 3, 0, "", 1000, true, true, 3001, true},
      {"previous slide from the second: the show's start", 2, 0, "", 4000, false, true, 0, false},
      {"previous slide, late in the third", 2, 0, "", 7000, false, true, 3000, false},
      {"pause", 5, 0, "", 1000, false, true, 1000, true},
      {"pause again plays", 5, 0, "", 1000, true, true, 1000, false},
      {"first slide pauses", 13, 0, "", 7000, false, true, 0, true},
      {"slide by number", 7, 3, "", 1000, true, true, 6001, true},
      {"slide by name", 7, -1, "s2", 1000, true, true, 3001, true},
      {"unknown slide name: the first slide", 7, -1, "zz", 5000, true, true, 1, true},
      {"a time", 19, 4321, "", 1000, true, true, 4321, true},
      {"nothing for 4", 4, 0, "", 1000, true, false, 1000, true},
      {"nothing for 15", 15, 0, "", 1000, true, false, 1000, true},
      {"nothing for 18", 18, 0, "", 1000, true, false, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    v->SeekAndPause(c.From, c.Paused);
    EXPECT_EQ(form->DoAction(TVekActionInfo{c.Kind, c.Number, FromUTF8(c.Text)}), c.Result);
    EXPECT_EQ(v->Position, c.Position);
    EXPECT_EQ(v->Paused, c.PausedAfter);
  }
  EXPECT_TRUE(services->log.empty());
  // Exit: the window closes (no run-on-exit program, no run stack).
  EXPECT_TRUE(form->DoAction(TVekActionInfo{16, 0, {}}));
  EXPECT_EQ(RequestedExitCode(), 1);
  EXPECT_EQ(services->log, (std::vector<std::string>{"end 1", "closed"}));
  EXPECT_TRUE(app->TerminateRequested());
}

// An action filter sees every action first and holds back those it
// answers false for: DoAction then answers false and does nothing; the key
// handler's actions pass it too.
TEST_F(MainFormWindowThreads, AnActionFilterHoldsActionsBack) {
  const String project = Write("a.vek", Project(""));
  CommandLine("-filename " + Quoted(project));
  ASSERT_TRUE(form->StartUp(String()));
  TVekShowViewer* v = form->Viewer;
  std::vector<int32_t> seen;
  form->ActionFilter = [&](const TVekActionInfo& action) {
    seen.push_back(action.Kind);
    return action.Kind != 16 && action.Kind != 5;
  };
  v->SeekAndPause(1000, true);
  EXPECT_FALSE(form->DoAction(TVekActionInfo{5, 0, {}}));
  EXPECT_TRUE(v->Paused);
  EXPECT_FALSE(form->DoAction(TVekActionInfo{16, 0, {}}));
  EXPECT_EQ(RequestedExitCode(), 0);
  EXPECT_TRUE(services->log.empty());
  EXPECT_FALSE(app->TerminateRequested());
  EXPECT_TRUE(form->DoAction(TVekActionInfo{19, 4321, {}}));
  EXPECT_EQ(v->Position, 4321);
  uint16_t right = 39;
  form->HandleKey(0, right, 1);
  EXPECT_EQ(v->Position, 6001);
  EXPECT_EQ(seen, (std::vector<int32_t>{5, 16, 19, 3}));
  form->ActionFilter = nullptr;
}

TEST_F(MainFormWindowThreads, TheCloseQueryRunsTheExitProgramOnlyWhenAskedAndReturnsThroughTheRunStack) {
  const String first = Write("first.vek", Project(""));
  const String second = Packed("second", Project("opt_runapponexit=2\nopt_runapponexitfn=" + ToUTF8(first) + "\n"));
  CommandLine("-filename " + Quoted(first));
  ASSERT_TRUE(form->StartUp(String()));
  form->Viewer->SeekAndPause(6500, false);

  // Action 14 opens the other show and remembers where the first one was.
  EXPECT_TRUE(form->DoAction(TVekActionInfo{14, 0, u"\"" + second + u"\""}));
  EXPECT_EQ(form->ShowFileName, second);
  ASSERT_EQ(form->RunStack.size(), 1u);
  EXPECT_EQ(ToUTF8(form->RunStack[0]->URI), Quoted(first) + " -slide 3");

  // The system's close button: nothing requested, so the run-on-exit
  // option (mode 2 only after the last slide anyway) is not looked at and
  // the stack is not used: the application ends.
  services->log.clear();
  EXPECT_TRUE(form->CloseQuery());
  EXPECT_TRUE(app->TerminateRequested());
  ASSERT_EQ(form->RunStack.size(), 1u);
}

// A command of the show that is not found from the working folder is
// looked for in the show's folder, wherever the player was started.
TEST_F(MainFormWindowThreads, AShowsCommandIsFoundBesideTheShowFromAnyWorkingFolder) {
  const String show = Write("show/Project.vek", Project(""));
  dir.Write("show/readme.txt", "read me");
  dir.Write("elsewhere/.keep", "");
  CommandLine("-filename " + Quoted(show));
  ASSERT_TRUE(form->StartUp(String()));
  // The launches are made by a thread of their own, after the action.
  std::mutex lock;
  std::vector<win32::TShellLaunch> launched;
  const win32::TShellLauncher savedLauncher = win32::SetShellLauncher([&](const win32::TShellLaunch& launch) {
    std::lock_guard<std::mutex> guard(lock);
    launched.push_back(launch);
    return 0;
  });
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.Linux("elsewhere").c_str()), 0);
  EXPECT_TRUE(form->DoAction(TVekActionInfo{10, 0, u"readme.txt"}));
  EXPECT_TRUE(testing_timing::Eventually([&] { return app->BusyCount() == 0; }));
  EXPECT_EQ(chdir(cwd), 0);
  win32::SetShellLauncher(savedLauncher);
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].Argv, (std::vector<std::string>{"xdg-open", dir.Linux("show/readme.txt")}));
  EXPECT_EQ(launched[0].WorkingFolder, dir.Linux("show") + "/");
}

TEST_F(MainFormWindowThreads, TheExitActionReturnsToTheShowItCameFrom) {
  const String first = Write("first.vek", Project(""));
  const String second = Packed("second", Project(""));
  CommandLine("-filename " + Quoted(first));
  ASSERT_TRUE(form->StartUp(String()));
  form->Viewer->SeekAndPause(3500, false);
  EXPECT_TRUE(form->DoAction(TVekActionInfo{14, 0, u"\"" + second + u"\""}));
  services->log.clear();
  // The first exit reopens the first show at its slide; the window stays.
  EXPECT_TRUE(form->DoAction(TVekActionInfo{1, 0, {}}));
  EXPECT_EQ(services->log, (std::vector<std::string>{"end 1", "kept"}));
  EXPECT_EQ(form->ShowFileName, first);
  EXPECT_EQ(form->Viewer->Position, 3001);
  EXPECT_TRUE(form->RunStack.empty());
  EXPECT_FALSE(app->TerminateRequested());
  // The second ends the program.
  services->log.clear();
  EXPECT_TRUE(form->DoAction(TVekActionInfo{1, 0, {}}));
  EXPECT_EQ(services->log, (std::vector<std::string>{"end 1", "closed"}));
  EXPECT_TRUE(app->TerminateRequested());
}

TEST_F(MainFormWindowThreads, AnotherShowThatIsNoShowIsRefusedWithItsBox) {
  const String first = Write("first.vek", Project(""));
  CommandLine("-filename " + Quoted(first));
  ASSERT_TRUE(form->StartUp(String()));
  dir.Write("plain.txt", "hello");
  struct Case {
    int32_t Kind;
    std::string Name;
    std::string Box;
    std::vector<std::string> After;
  };
  const std::string plain = ToUTF8(dir.Win("plain.txt")), none = ToUTF8(dir.Win("none.vkshow"));
  // The boxes name the files by their Linux paths.
  const Case cases[] = {
      {14, plain,
       "box " + ToUTF8(ErrorCaption()) + " [Not a Kalvora show or file corrupted:\r" + dir.Linux("plain.txt") +
           "] <Ok> icon 1",
       {}},
      {14, none,
       "box " + ToUTF8(ErrorCaption()) + " [Kalvora show file not found:\r" + dir.Linux("none.vkshow") + "] <Ok> icon 1",
       {}},
  };
  for (const Case& c : cases) {
    services->log.clear();
    form->Viewer->SeekAndPause(1000, true);
    EXPECT_FALSE(form->DoAction(TVekActionInfo{c.Kind, 0, u"\"" + FromUTF8(c.Name) + u"\""}));
    ASSERT_FALSE(services->log.empty());
    EXPECT_EQ(services->log[0], c.Box);
    EXPECT_EQ(form->ShowFileName, first);
    EXPECT_TRUE(form->RunStack.empty());
  }
}

TEST_F(MainFormWindowThreads, KeysRunTheirActionsAndTheStartupReturnEndsWithOne) {
  const String project = Write("a.vek", Project(""));
  CommandLine("-filename " + Quoted(project));
  ASSERT_TRUE(form->StartUp(String()));
  TVekShowViewer* v = form->Viewer;
  v->SeekAndPause(1000, true);
  uint16_t key = 39;  // Right: the next slide
  form->HandleKey(0, key, 1);
  EXPECT_EQ(v->Position, 3001);
  // Alt+Return has no binding: it toggles full screen.
  key = 13;
  form->HandleKey(4, key, 1);
  EXPECT_TRUE(services->GetFullScreen());
  key = 13;
  form->HandleKey(4, key, 1);
  EXPECT_FALSE(services->GetFullScreen());
  EXPECT_TRUE(services->log.empty());
  // In start-up mode Return is action 16.
  CommandLine("-filename " + Quoted(project) + " -startup");
  ASSERT_TRUE(form->StartUp(String()));
  key = 13;
  form->HandleKey(0, key, 1);
  EXPECT_EQ(RequestedExitCode(), 1);
  EXPECT_EQ(services->log, (std::vector<std::string>{"end 1", "closed"}));
}

TEST_F(MainFormWindowThreads, TheWheelMovesByNotchesOrSlidesUnlessTheShowLocksIt) {
  struct Case {
    std::string Main;
    uint8_t Modifiers;
    int32_t Delta;
    int32_t From;
    int32_t Want;
  };
  const Case cases[] = {
      {"", 0, -120, 1000, 1700},
      {"", 0, 120, 1000, 300},
      // Whatever unit the viewer passes, 120 is one notch.
      {"", 0, -60, 1000, 1350},
      {"", 0, 240, 1000, 0},
      {"", 0, INT_MIN, 1000, INT_MAX},
      {"", 8, -120, 1000, 3001},
      {"", 8, 120, 4000, 0},
      {"opt_lockwheel=1\n", 0, -120, 1000, 1000},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Modifiers) + " " + std::to_string(c.Delta) + " " + c.Main);
    const String project = Write("w" + std::to_string(++n) + ".vek", Project(c.Main));
    ASSERT_TRUE(form->OpenShow(project, false, 0, false, true));
    form->Viewer->SeekAndPause(c.From, true);
    form->ViewerWheel(c.Modifiers, 0, 0, c.Delta);
    EXPECT_EQ(form->Viewer->Position, c.Want);
  }
}

TEST_F(MainFormWindowThreads, ClicksInTheFirstSecondAreIgnored) {
  const String project = Write("a.vek", Project("opt_fcp=1\n"));
  ASSERT_TRUE(form->OpenShow(project, false, 0, false, true));
  // A double click toggles full screen (opt_fcp) once the second is over.
  form->CreatedTick = static_cast<uint32_t>(TickCount64());
  form->ViewerMouse(0, 10, 10, 1, 3);
  EXPECT_FALSE(services->GetFullScreen());
  clock->Advance(999);
  form->ViewerMouse(0, 10, 10, 1, 3);
  EXPECT_FALSE(services->GetFullScreen());
  clock->Advance(1);
  form->ViewerMouse(0, 10, 10, 1, 3);
  EXPECT_TRUE(services->GetFullScreen());
}


// "-time" at or past the end: a show that closes at its end closes on the
// first frame (the engine reports the end once, the window ends with 0);
// shows that stop or repeat stay open.
TEST_F(MainFormWindowThreads, AShowStartedAtOrPastItsEndClosesWhenItClosesAtItsEnd) {
  struct Case {
    const char* What;
    std::string Main;
    int32_t Time;
    bool Closes;
  };
  const Case cases[] = {
      {"closes, far past the end", "opt_repeat=close\n", 99999, true},
      {"closes, one ms past the end", "opt_repeat=close\n", 9002, true},
      {"closes, at the end", "opt_repeat=close\n", 9001, true},
      {"stops, past the end", "opt_repeat=stop\n", 99999, false},
      {"repeats, past the end", "", 99999, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A closed window is done with its show: each case gets a fresh one.
    if (n > 0) {
      TearDown();
      SetUp();
      services->log.clear();
    }
    // Each frame of the loop steps the engine, as the window's paint of the
    // viewer does (these services paint nothing).
    TPlayAnimator::TFrameEvent tick = form->Viewer->Animator->OnFrame;
    form->Viewer->Animator->OnFrame = [this, tick](double time, bool paused) {
      tick(time, paused);
      if (form->Viewer->Engine) form->Viewer->Engine->Step(false);
    };
    const String project = Write("end" + std::to_string(++n) + ".vek", Project(c.Main));
    CommandLine("-filename " + Quoted(project) + " -time " + std::to_string(c.Time));
    ASSERT_TRUE(form->StartUp(String()));
    EXPECT_FALSE(form->Viewer->Paused);
    // The frame loop runs until the window is asked to end (10 s of real
    // time at most: the slide worker runs in real time); a show that stays
    // gets 100 rounds of messages.
    const auto began = SDL_GetTicks64();
    for (int i = 0; services->log.empty(); ++i) {
      app->ProcessMessages();
      if (c.Closes ? SDL_GetTicks64() - began > 10000 : i > 100) break;
      SDL_Delay(1);
    }
    if (c.Closes) {
      EXPECT_EQ(services->log, (std::vector<std::string>{"end 1", "closed"}));
      EXPECT_TRUE(app->TerminateRequested());
      EXPECT_EQ(RequestedExitCode(), 0);
    } else {
      EXPECT_TRUE(services->log.empty());
      EXPECT_FALSE(app->TerminateRequested());
    }
  }
}

// A box with an action crosses the slide under a pointer that stands
// still: the hand cursor comes with the frame that brought the box there,
// and goes with the one that took it away, without a mouse event.
TEST_F(MainFormWindowThreads, TheCursorFollowsAnObjectThatMovesUnderAStillPointer) {
  // The box goes from the left of the slide over its middle to the right
  // in slide 1's first two seconds.
  std::string text = Project("opt_pausewheninactive=0\n");
  const std::string root = "object Container:Root\nend\n";
  const std::string box =
      "object Container:Root\nobject Box1:Box\nGUID={B0}\nSize=100,100\nAction=nextslide\n"
      "object k0:KeyPoint\nTime=0\nPosition=-400,0\nScaleX=100\nScaleY=100\nend\n"
      "object k1:KeyPoint\nTime=1000\nPosition=0,0\nScaleX=100\nScaleY=100\nend\n"
      "object k2:KeyPoint\nTime=2000\nPosition=400,0\nScaleX=100\nScaleY=100\nend\nend\nend\n";
  text.replace(text.find(root), root.size(), box);
  const String project = Write("hover.vek", text);
  CommandLine("-filename " + Quoted(project));
  // The loop runs on (the fixture stops it every five frames); once the
  // show plays, each frame moves the clock by 20 ms. The cursor is written
  // down at each frame.
  std::vector<std::pair<double, int32_t>> cursors;
  const auto began = SDL_GetTicks64();
  bool pointed = false;
  TPlayAnimator::TFrameEvent tick = form->Viewer->Animator->OnFrame;
  form->Viewer->Animator->OnFrame = [&, tick](double time, bool paused) {
    if (!pointed) {
      // The pointer comes to the middle of the view once, before the box
      // (after the window's quiet first second).
      pointed = true;
      form->CreatedTick = static_cast<uint32_t>(TickCount64()) - 10000;
      form->ViewerMouse(0, 320, 180, 0, mkMove);
      EXPECT_EQ(form->Viewer->CursorId, 0);
    }
    tick(time, paused);
    form->Viewer->Animator->SetPaused(false);
    TVekEngine* engine = form->Viewer->Engine;
    // A show that does not run yet is stepped by the window's paint, which
    // these services do not make.
    if (engine && !engine->Active) engine->Step(false);
    const bool active = engine && engine->Active;
    if (active) {
      cursors.push_back({engine->SharedTime(), form->Viewer->CursorId});
      clock->Advance(20);
    } else {
      SDL_Delay(1);
    }
    if ((active && engine->SharedTime() > 2500) || SDL_GetTicks64() - began > 10000)
      form->Viewer->Animator->SetPaused(true);
  };
  // The loop's frames after the test (the fixture's end) are the fixture's.
  struct TRestore {
    TPlayAnimator* animator;
    TPlayAnimator::TFrameEvent tick;
    ~TRestore() { animator->OnFrame = tick; }
  } restore{form->Viewer->Animator.Get(), tick};
  ASSERT_TRUE(form->StartUp(String()));
  ASSERT_TRUE(form->Viewer->Engine);
  while (!form->Viewer->Animator->Paused && SDL_GetTicks64() - began < 10000) app->ProcessMessages();
  ASSERT_FALSE(cursors.empty());
  EXPECT_GT(cursors.back().first, 2500);
  // Off the middle at first, over it around 1 s, off it again at the end.
  std::vector<int32_t> changes;
  for (const auto& c : cursors)
    if (changes.empty() || changes.back() != c.second) changes.push_back(c.second);
  EXPECT_EQ(changes, (std::vector<int32_t>{0, 4, 0}));
  for (const auto& c : cursors) {
    const int32_t want = c.first < 400 || c.first > 1600 ? 0 : c.first > 900 && c.first < 1100 ? 4 : c.second;
    EXPECT_EQ(c.second, want) << "at " << c.first;
  }
}

TEST_F(MainFormWindowThreads, AnInactiveWindowPausesTheShowAndItsActivationRestoresThePause) {
  struct Case {
    std::string Main;
    bool Paused;
    bool PausedInactive, PausedAgain;
  };
  const Case cases[] = {
      {"", false, true, false},  // the option is on by default
      {"", true, true, true},    // a paused show stays paused
      {"opt_pausewheninactive=1\n", false, true, false},
      {"opt_pausewheninactive=0\n", false, false, false},
      {"opt_pausewheninactive=0\n", true, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Main + (c.Paused ? "paused" : "playing"));
    const String project = Write("i" + std::to_string(++n) + ".vek", Project(c.Main));
    ASSERT_TRUE(form->OpenShow(project, false, 0, false, true));
    form->Viewer->SeekAndPause(1000, c.Paused);
    form->ActivationChanged(false);
    EXPECT_EQ(form->Viewer->Paused, c.PausedInactive);
    form->ActivationChanged(true);
    EXPECT_EQ(form->Viewer->Paused, c.PausedAgain);
    EXPECT_EQ(form->Viewer->Position, 1000);
  }
  // Without a show there is nothing to pause or restore.
  SetCurrentShowLocator(nullptr);
  form->Viewer->SetPause(false);
  form->PausedBeforeDeactivation = true;
  form->ActivationChanged(true);
  EXPECT_FALSE(form->Viewer->Paused);
}

// A jump to a slide pauses the show; when it was playing, the window's
// deferred update plays it again once the engine has the slides of the new
// time, and until then stays paused and looks again at the next update.
TEST_F(MainFormWindowThreads, AJumpWhilePlayingResumesOnceTheSlidesOfTheNewTimeAreReady) {
  const String project = Write("a.vek", Project(""));
  CommandLine("-filename " + Quoted(project));
  ASSERT_TRUE(form->StartUp(String()));
  TVekShowViewer* v = form->Viewer;
  ASSERT_NE(v->Engine, nullptr);

  // Paused: the jump leaves it paused and asks for nothing.
  v->SeekAndPause(1000, true);
  EXPECT_TRUE(form->DoAction(TVekActionInfo{7, 2, {}}));
  EXPECT_EQ(v->Position, 3001);
  EXPECT_TRUE(v->Paused);
  EXPECT_FALSE(form->ResumeAfterJump);
  EXPECT_FALSE(dev->IsQueued(form));

  // Playing: paused at the new time, the update queued.
  v->SeekAndPause(1000, false);
  EXPECT_TRUE(form->DoAction(TVekActionInfo{7, -1, u"s3"}));
  EXPECT_EQ(v->Position, 6001);
  EXPECT_TRUE(v->Paused);
  EXPECT_TRUE(form->ResumeAfterJump);
  ASSERT_TRUE(dev->IsQueued(form));
  // The updates run until the slides are there (the slide worker runs in
  // real time: 10 s at most).
  const auto began = SDL_GetTicks64();
  while (form->ResumeAfterJump && SDL_GetTicks64() - began < 10000) {
    const bool covered = v->Engine->CoversCurrentTime();
    dev->ProcessUpdates();
    if (covered) {
      EXPECT_FALSE(form->ResumeAfterJump);
    } else if (form->ResumeAfterJump) {
      // Not yet: still paused, and looked at again.
      EXPECT_TRUE(v->Paused);
      EXPECT_TRUE(dev->IsQueued(form));
    }
    app->ProcessMessages();
    SDL_Delay(1);
  }
  EXPECT_FALSE(form->ResumeAfterJump);
  EXPECT_FALSE(v->Paused);
  EXPECT_GE(v->Position, 6001);
  EXPECT_LT(v->Position, 9000);
}

// With "opt_synchpermitcontrol" false the keys have no navigation, but
// the pause and forward keys still let a show go on that a stop point
// halted; other keys and key releases leave it halted.
TEST_F(MainFormWindowThreads, WithoutControlThePauseAndForwardKeysClearAHalt) {
  struct Case {
    std::string Main;
    uint16_t Key;
    uint8_t Kind;
    bool Halted;
  };
  const std::string fixed = "opt_synchpermitcontrol=0\n";
  std::vector<Case> cases;
  for (uint16_t key : {19, 32, 34, 39, 167, 176, 179}) {
    cases.push_back({fixed, key, 1, false});
    cases.push_back({fixed, key, 2, true});  // a release
  }
  for (uint16_t key : {13, 33, 37, 38, 40, 36, 35, 65, 178, 177, 166}) cases.push_back({fixed, key, 1, true});
  // With control the bound keys do it through their actions (next slide,
  // pause); unbound keys do nothing.
  cases.push_back({"", 39, 1, false});
  cases.push_back({"", 32, 1, false});
  cases.push_back({"", 65, 1, true});
  cases.push_back({"", 13, 1, true});
  std::string opened = "?";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Main + " key " + std::to_string(c.Key) + " kind " + std::to_string(c.Kind));
    if (c.Main != opened) {
      const String project = Write("h" + std::to_string(++n) + ".vek", Project(c.Main));
      ASSERT_TRUE(form->OpenShow(project, false, 0, false, true));
      opened = c.Main;
    }
    TVekEngine* engine = form->Viewer->Engine;
    ASSERT_NE(engine, nullptr);
    form->Viewer->SeekAndPause(4000, false);
    engine->Halted = true;
    uint16_t key = c.Key;
    form->HandleKey(0, key, c.Kind);
    EXPECT_EQ(engine->Halted, c.Halted);
    // Clearing a halt is not a navigation: the time stays.
    EXPECT_EQ(form->Viewer->Position, 4000);
    EXPECT_FALSE(form->Viewer->Paused);
  }
  // Without a halt those keys do nothing at all.
  ASSERT_TRUE(form->OpenShow(Write("h0.vek", Project(fixed)), false, 0, false, true));
  form->Viewer->SeekAndPause(4000, true);
  for (uint16_t key : {19, 32, 34, 39, 167, 176, 179}) {
    SCOPED_TRACE(key);
    uint16_t k = key;
    form->HandleKey(0, k, 1);
    EXPECT_FALSE(form->Viewer->Engine->Halted);
    EXPECT_EQ(form->Viewer->Position, 4000);
    EXPECT_TRUE(form->Viewer->Paused);
  }
  EXPECT_TRUE(services->log.empty());
}

// The hand shows over an object of the show that has an action, except a
// button (which draws its own hover state); a hidden pointer stays hidden.
TEST_F(MainFormWindowThreads, TheHandShowsOverAnActionThatIsNoButton) {
  const String project = Write("a.vek", Project(""));
  ASSERT_TRUE(form->OpenShow(project, false, 0, false, true));
  TVekEngine* engine = form->Viewer->Engine;
  ASSERT_NE(engine, nullptr);
  struct Case {
    int32_t Before;
    const char16_t* Hover;
    int32_t After;
  };
  const Case cases[] = {
      {0, u"", 0},  {0, u"TVekPicture", 4}, {0, u"TVekButton", 0},  {4, u"TVekButton", 0},
      {4, u"", 0},  {4, u"TVekText", 4},    {0, u"NavPanel", 4},    {0, u"tvekbutton", 4},
      {-1, u"TVekPicture", -1}, {-1, u"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.Hover) + " from " + std::to_string(c.Before));
    form->Viewer->CursorId = c.Before;
    engine->HoverName = c.Hover;
    form->UpdateCursor();
    EXPECT_EQ(form->Viewer->CursorId, c.After);
  }
  engine->HoverName.clear();
}

TEST_F(MainFormWindowThreads, TheMenuShowsTheAboutBoxOnceMadeAndClosesTheWindow) {
  widget_test::TFixedButtonScope buttons{75, 23};
  // The box's form: its own root on a device of its own, kept with the box
  // for the rest of the program as the player keeps it.
  class TBoxServices : public widget_test::TModalServices {
   public:
    TBoxServices() {
      auto* r = new player_test::TPlainRoot(TDrawFrame::CreateRoot(device.Get()));
      r->SetSize(500, 300);
      SetRootControl(r);
      bounds = TRect{0, 0, 500, 300};
    }
    void Dispose() override {
      TFrameControl* r = RootControl;
      TModalServices::Dispose();
      if (r) r->Release();
    }
    TRef<TFakeDevice> device = MakeRef<TFakeDevice>();
  };
  // Each run: the owner it ran over, and the button pressed (-1: the box
  // is closed otherwise).
  std::vector<TFormServices*> owners;
  int32_t press = 0;
  TFrameMessageBox* seen = nullptr;
  const TAllocFormFunc savedAlloc = AllocFormFunc;
  int made = 0;
  TBoxServices* boxServices = nullptr;
  AllocFormFunc = [&](uint8_t kind, uint32_t) -> TRef<TFormServices> {
    ++made;
    EXPECT_EQ(kind, kFormKindDialog);
    auto s = MakeRef<TBoxServices>();
    boxServices = s.Get();
    s->modal = [&](TFormServices* owner) {
      owners.push_back(owner);
      TFrameMessageBox* box = nullptr;
      for (TFrameControl* c : boxServices->RootControl->Children)
        if (auto* b = dynamic_cast<TFrameMessageBox*>(c)) box = b;
      EXPECT_NE(box, nullptr);
      if (!box) return false;
      EXPECT_EQ(box->Clicked, -1);
      seen = box;
      if (press >= 0) box->Buttons[size_t(press)]->Click();
      return press >= 0;
    };
    return s;
  };
  std::vector<std::string> launched;
  const win32::TShellLauncher savedLauncher = win32::SetShellLauncher([&](const win32::TShellLaunch& launch) {
    std::string line;
    for (const std::string& a : launch.Argv) line += (line.empty() ? "" : " ") + a;
    launched.push_back(line);
    return 0;
  });
  const String savedSite = PlayerSiteAddress();
  PlayerSiteAddress() = u"https://example.org/player";

  TAction* about = form->MainActions->Find(kActionAbout);
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->Execute());
  ASSERT_EQ(made, 1);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(ToUTF8(boxServices->caption), "Brinmoor 11.0");
  ASSERT_EQ(seen->Buttons.size(), 2u);
  EXPECT_EQ(seen->Buttons[0]->GetCaption()->Text, LocalizeText(u"BTN:VISIT_SITE:Visit Site"));
  EXPECT_EQ(seen->Buttons[1]->GetCaption()->Text, LocalizeText(u"BTN:OK:Ok"));
  EXPECT_TRUE(seen->Buttons[0]->IsDefault());
  ASSERT_NE(seen->Buttons[1]->ButtonHelper, nullptr);
  EXPECT_EQ(seen->Buttons[1]->ButtonHelper->CancelButton, seen->Buttons[1]);
  String text;
  for (TFrameCaption* line : seen->Lines) text += line->Text + u"|";
  EXPECT_EQ(text.rfind(LocalizeText(u"MSG:About:Brinmoor") + u"|", 0), 0u) << ToUTF8(text);
  EXPECT_EQ(owners, std::vector<TFormServices*>{services.Get()});
  // The first button visits the site.
  EXPECT_EQ(launched, std::vector<std::string>{"xdg-open https://example.org/player"});

  // Later runs show the same box: the Ok button, closing it, and the first
  // button without a site address run nothing.
  launched.clear();
  for (int32_t p : {1, -1, 0}) {
    SCOPED_TRACE(p);
    press = p;
    if (p == 0) PlayerSiteAddress().clear();
    EXPECT_TRUE(about->Execute());
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(launched.empty());
  }
  EXPECT_EQ(owners.size(), 4u);
  PlayerSiteAddress() = savedSite;
  win32::SetShellLauncher(savedLauncher);
  AllocFormFunc = savedAlloc;
  EXPECT_TRUE(services->log.empty());

  // The other menu command closes the window.
  EXPECT_TRUE(form->MainActions->Find(kActionQuit)->Execute());
  EXPECT_EQ(services->log, (std::vector<std::string>{"end 1", "closed"}));
}

// The main window on draw-form services over a form without a window (its
// controller records the cursor it is asked to show), with the mouse
// monitor the window made, re-made on the test's pointer and clock with
// the handlers the window gave it. The form's client area lies at screen
// (100, 200) and is 640 x 360.
class MainFormPointerWindowThreads : public player_test::WindowlessAppTest {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    StartApplication();
    services = TRef<TDrawFormServices>::Adopt(new TDrawFormServices(0, &form_test::kFakeController));
    ASSERT_NE(services->Form, nullptr);
    services->Form->SetBoundsRect({100, 200, 740, 560});
    services->Form->SetVisible(true);
    form = TMainForm::Create(services.Get());
    form->Viewer->Animator->Wait = [](int32_t) { return false; };
    TPlayAnimator::TFrameEvent tick = form->Viewer->Animator->OnFrame;
    form->Viewer->Animator->OnFrame = [this, tick](double time, bool paused) {
      tick(time, paused);
      if (++frames % 5 == 0) form->Viewer->Animator->SetPaused(true);
    };
    ASSERT_NE(form->MouseMonitor, nullptr);
    TRef<TMouseMonitor> made = form->MouseMonitor;
    auto m = TRef<TMouseMonitor>::Adopt(new TMouseMonitor(
        made->Form(), false, [this] { return now; }, [this] { return cursor; }));
    m->OnEnter = std::exchange(made->OnEnter, nullptr);
    m->OnIdleChanged = std::exchange(made->OnIdleChanged, nullptr);
    m->OnCheck = std::exchange(made->OnCheck, nullptr);
    m->OnActivate = std::exchange(made->OnActivate, nullptr);
    m->SetOnLeave(std::exchange(made->OnLeave, nullptr));
    m->NoMouse = made->NoMouse;
    form->MouseMonitor = m;
    made.Reset();
    monitor = m.Get();
    // Clicks count from the start.
    form->CreatedTick = static_cast<uint32_t>(TickCount64()) - 1000;
  }
  void TearDown() override {
    if (form) {
      form->Viewer->SetPause(true);
      app->ProcessMessages();
      SetCurrentShowLocator(nullptr);
    }
    services.Reset();
    clock.reset();
    if (app) app->ProcessMessages();
    LockFrames();
    UnlockFrames();
    // The idle timer's thread posts to the application.
    FreeMultiTimer();
    EndApplication();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // A show document in the temporary folder, opened.
  void Open(const std::string& main) {
    const std::string name = "p" + std::to_string(++shows) + ".vek";
    dir.Write(name, Project(main));
    ASSERT_TRUE(form->OpenShow(dir.Win(name), false, 0, false, true));
  }
  // The pointer moves to (x, y) on the screen: the form's mouse event.
  void MoveTo(int32_t x, int32_t y) {
    cursor = {x, y};
    services->Form->MouseEvent(0, x - 100, y - 200, 0, maMove);
  }
  // The cursors the window was asked to show since the last call.
  std::vector<int32_t> Shown() {
    return std::exchange(form_test::Ctl(services->Form).Cursors, {});
  }

  TRef<TDrawFormServices> services;
  form_test::TFakeFactories factories;
  TMainForm* form = nullptr;
  TMouseMonitor* monitor = nullptr;  // held by the window
  showfiles_test::ShowTempDir dir;
  int shows = 0;
  int frames = 0;
  int64_t now = 100000;
  win32::POINT cursor{300, 300};
};

TEST_F(MainFormPointerWindowThreads, ThePointerHidesAsTheShowAsks) {
  struct Case {
    std::string Main;
    int32_t Delay;
    bool HiddenAtOnce;
    bool ShownByAMove;
  };
  const Case cases[] = {
      {"", 0, false, true},
      {"opt_hidecursor=0\n", 0, false, true},
      {"opt_hidecursor=3\n", 0, false, true},
      // Always hidden: a move does not show it.
      {"opt_hidecursor=1\nopt_hc2_hideinterval=2\n", 0, true, false},
      // Hidden at once; a move shows it until it rests for the interval.
      {"opt_hidecursor=2\nopt_hc2_hideinterval=3\n", 3000, true, true},
      {"opt_hidecursor=2\n", 0, true, false},
      {"opt_hidecursor=2\nopt_hc2_hideinterval=-4\n", 0, true, false},
      {"opt_hidecursor=2\nopt_hc2_hideinterval=99999999\n", INT32_MAX, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Main);
    MoveTo(300, 300);
    Open(c.Main);
    EXPECT_EQ(monitor->HideDelay(), c.Delay);
    EXPECT_EQ(monitor->Idle(), c.HiddenAtOnce);
    EXPECT_EQ(form->Viewer->CursorId, c.HiddenAtOnce ? -1 : 0);
    Shown();
    // A move of more than 4 pixels.
    now += 10;
    MoveTo(310, 300);
    EXPECT_EQ(monitor->Idle(), !c.ShownByAMove);
    EXPECT_EQ(form->Viewer->CursorId, c.ShownByAMove ? 0 : -1);
    if (c.Delay == 3000) {
      // The window shows what the viewer asks.
      ASSERT_FALSE(Shown().empty());
      EXPECT_EQ(services->Form->GetCursor(), 0);
      // Resting for the interval hides it again, through the idle timer.
      now += 3000;
      monitor->Check();
      EXPECT_FALSE(monitor->Idle());
      now += 1;
      ASSERT_TRUE(monitor->IdleTimerRunning());
      TMultiTimerEvent* e = monitor->IdleTimerEvent();
      e->Method(e);
      EXPECT_TRUE(monitor->Idle());
      EXPECT_EQ(form->Viewer->CursorId, -1);
      ASSERT_FALSE(Shown().empty());
      EXPECT_EQ(services->Form->GetCursor(), -1);
      // Small moves leave it hidden.
      MoveTo(313, 297);
      EXPECT_EQ(form->Viewer->CursorId, -1);
    }
  }
}

// The pointer resting on the navigation panel stays: the idle state is
// cleared again at once. Elsewhere it hides, also over an action.
TEST_F(MainFormPointerWindowThreads, ThePointerRestingOnTheNavigationPanelStays) {
  Open("opt_hidecursor=2\nopt_hc2_hideinterval=1\n");
  TVekEngine* engine = form->Viewer->Engine;
  ASSERT_NE(engine, nullptr);
  // The engine's last hit test found Hover; the cursor already follows it.
  struct Case {
    const char16_t* Hover;
    int32_t Cursor;
    bool Hidden;
  };
  const Case cases[] = {{u"NavPanel", 4, false}, {u"", 0, true}, {u"TVekPicture", 4, true}, {u"navpanel", 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.Hover));
    now += 10;
    MoveTo(cursor.x == 300 ? 320 : 300, 300);
    ASSERT_FALSE(monitor->Idle());
    engine->HoverName = c.Hover;
    form->Viewer->CursorId = c.Cursor;
    now += 1001;
    monitor->Check();
    EXPECT_EQ(monitor->Idle(), c.Hidden);
    EXPECT_EQ(form->Viewer->CursorId == -1, c.Hidden) << form->Viewer->CursorId;
  }
  engine->HoverName.clear();
}

// Leaving the window sends the viewer a move far outside it, so that hover
// effects end; inside nothing is sent.
TEST_F(MainFormPointerWindowThreads, LeavingTheWindowEndsTheHoverOfTheShow) {
  Open("");
  TVekEngine* engine = form->Viewer->Engine;
  ASSERT_NE(engine, nullptr);
  MoveTo(300, 300);
  ASSERT_TRUE(monitor->Inside());
  engine->Mouse = {};
  // The pointer leaves: the form's leave event.
  cursor = {50, 50};
  services->Form->MouseLeave();
  EXPECT_FALSE(monitor->Inside());
  EXPECT_EQ(engine->Mouse.X, INT32_MAX);
  EXPECT_EQ(engine->Mouse.Y, INT32_MAX);
  // Called while the pointer is inside, it sends nothing.
  MoveTo(300, 300);
  engine->Mouse = {};
  form->MouseOutside();
  EXPECT_EQ(engine->Mouse.X, 0);
  // A hidden window has the pointer outside it.
  services->Form->SetVisible(false);
  form->MouseOutside();
  EXPECT_EQ(engine->Mouse.X, INT32_MAX);
}

// The form's activation reaches the window through the monitor.
TEST_F(MainFormPointerWindowThreads, TheFormsActivationPausesAndRestoresTheShow) {
  Open("");
  form->Viewer->SeekAndPause(2000, false);
  TFormUpdate update;
  update.Kind = fuActivated;
  services->Form->ApplyUpdate(update);
  ASSERT_TRUE(services->Form->GetActiveFlag());
  EXPECT_FALSE(form->Viewer->Paused);
  update.Kind = fuDeactivated;
  services->Form->ApplyUpdate(update);
  EXPECT_TRUE(form->Viewer->Paused);
  update.Kind = fuActivated;
  services->Form->ApplyUpdate(update);
  EXPECT_FALSE(form->Viewer->Paused);
}

}  // namespace

}  // namespace in_MainUnitTest
