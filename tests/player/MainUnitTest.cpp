// The main window: its navigation arithmetic on a show's time line, the
// small text helpers of its actions, dialogs and About box, and the window
// itself on form services without a window: opening shows from the command
// line, the version box, actions, keys, the wheel, the mouse's quiet first
// second, the close query with its run-on-exit rules and the run stack.
#include <SDL.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "app/udCommandLine.h"
#include "app/winApplication.h"
#include "forms/FormServicesFakes.h"
#include "forms/FrameFakes.h"
#include "forms/ovDrawFrameUtils.h"
#include "forms/ovFrameDialogs.h"
#include "foundation/ovClock.h"
#include "foundation/ovIni.h"
#include "foundation/ovLocal.h"
#include "foundation/udTypes.h"
#include "imaging/ImagingTools.h"
#include "platform/dsound/dsound.h"
#include "player/WindowlessApp.h"
#include "player/ovVekEngine2.h"
#include "player/ovVekLoader2.h"
#include "player/ovVekShowViewer.h"
#include "player/ovVekSource2.h"
#include "player/ovVekStartUp.h"
#include "player/program/MainUnit.h"
#include "show/ShowFilesFixture.h"
#include "show/ovVekFileAccessor2.h"

namespace in_MainUnitTest {

namespace {

const std::string kLibrary =
    "object TheEffect:AnEffect\ntime=1500\n"
    "object dissolve:dissolve\nstdidx=2\nchecked=1\nend\n"
    "object push:push\nstdidx=9\nkey=direction\ndirection=1111\nend\nend\n";

std::string Effect(const std::string& ref, int time) {
  return "object TheEffect:AnEffect\nref=" + ref + "\ntime=" + std::to_string(time) + "\nend\n";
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
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  return MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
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
  EXPECT_EQ(services->log[0], "box " + ToUTF8(ErrorCaption()) + " [Can`t Load .vek File\r\"" + ToUTF8(missing) +
                                  "\"] <Ok> icon 1");
  // The container's own message, then both names.
  EXPECT_NE(services->log[1].find("\"" + ToUTF8(nothing) + "\" or \""), std::string::npos) << services->log[1];
  EXPECT_EQ(CurrentShowLocator(), current);
  EXPECT_EQ(form->ShowFileName, good);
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
    ASSERT_TRUE(testing_imaging::RunProgram({OV_SHOW_PACK, dir.Linux(folder), dir.Linux(packed)}));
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
  const Case cases[] = {
      {14, plain, "box " + ToUTF8(ErrorCaption()) + " [Not a Kalvora show or file corrupted:\r" + plain + "] <Ok> icon 1", {}},
      {14, none, "box " + ToUTF8(ErrorCaption()) + " [Kalvora show file not found:\r" + none + "] <Ok> icon 1", {}},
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

}  // namespace

}  // namespace in_MainUnitTest
