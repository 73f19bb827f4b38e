#include "app/winShellCommands.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "app/winApplication.h"
#include "app/winForms.h"
#include "common/Timing.h"
#include "platform/win32/winShell.h"

namespace in_winShellCommandsTest {

namespace {

using win32::TShellLaunch;

TEST(CommandWord, IsTheBareProgramNameInLowerCase) {
  struct Case {
    const char16_t* command;
    const char16_t* word;
  };
  const Case cases[] = {
      {u"notepad.exe readme.txt", u"notepad"},
      {u"  \tCMD /c dir", u"cmd"},
      {u"C:\\Windows\\System32\\CMD.EXE", u"cmd"},
      {u"/usr/bin/Xterm -e top", u"xterm"},
      {u"\"C:\\Program Files\\Del.exe\" x", u"del"},
      {u"\"C:\\My Tools\\viewer.exe\"", u"viewer"},
      {u"@echo off", u"echo"},
      {u"\"cmd\"|more", u"cmdmore"},
      {u"echo a > b", u">"},
      {u"", u""},
      {u"   ", u""},
      {u"\"unbalanced", u"unbalanced"},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandWord(c.command), c.word) << ToUTF8(c.command);
}

TEST(IsAllowedCommand, RefusesTheProhibitedWordsAndRedirection) {
  struct Case {
    const char16_t* command;
    bool allowed;
  };
  const Case cases[] = {
      {u"notepad.exe readme.txt", true},
      {u"cmdtool.exe", true},
      {u"http://example.org/a,b", true},
      {u"C:\\Windows\\System32\\CMD.EXE", false},
      {u"cmd /c del x", false},
      {u"DEL x", false},
      {u"regsvr32 evil.dll", false},
      {u"\"C:\\Program Files\\Del.exe\"", false},
      {u"@format c:", false},
      {u"viewer.exe file.txt > out.txt", false},
      {u"net1", false},
      {u"tftp -i host get x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAllowedCommand(c.command), c.allowed) << ToUTF8(c.command);
}

TEST(SplitCommandLine, SplitsAtCommasOutsideQuotes) {
  EXPECT_EQ(SplitCommandLine(u"  one.exe a  "), (std::vector<String>{u"one.exe a"}));
  EXPECT_EQ(SplitCommandLine(u"a.exe, b.exe x ,c"), (std::vector<String>{u"a.exe", u"b.exe x", u"c"}));
  EXPECT_EQ(SplitCommandLine(u"\"C:\\a,b\\p.exe\" x, y"), (std::vector<String>{u"\"C:\\a,b\\p.exe\" x", u"y"}));
  EXPECT_EQ(SplitCommandLine(u"\"open, to the end"), (std::vector<String>{u"\"open, to the end"}));
  EXPECT_EQ(SplitCommandLine(u"a,,"), (std::vector<String>{u"a", u"", u""}));
}

TEST(SplitCommand, SeparatesTheFileFromItsParameters) {
  struct Case {
    const char16_t* command;
    const char16_t* file;
    const char16_t* parameters;
  };
  const Case cases[] = {
      {u"notepad.exe readme.txt", u"notepad.exe", u"readme.txt"},
      {u"\"C:\\My Prog\\p.exe\" -x", u"\"C:\\My Prog\\p.exe\"", u"-x"},
      {u"\"C:\\My Prog\\p.exe\"", u"\"C:\\My Prog\\p.exe\"", u""},
      {u"viewer \"my file.txt\"", u"viewer", u"\"my file.txt\""},
      {u"prog -a \"x y\" -b", u"prog", u"\"-a x y -b\""},
      {u"doc.pdf", u"doc.pdf", u""},
      {u"\"unbalanced path", u"\"unbalanced path\"", u""},
      {u"\"", u"\"\"", u""},
  };
  for (const Case& c : cases) {
    const TShellCommand parts = SplitCommand(c.command);
    EXPECT_EQ(parts.File, c.file) << ToUTF8(c.command);
    EXPECT_EQ(parts.Parameters, c.parameters) << ToUTF8(c.command);
  }
}

// Records launches instead of starting viewers, and refusals instead of
// showing a box.
class ShellCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousLauncher_ = win32::SetShellLauncher([this](const TShellLaunch& launch) {
      launches_.push_back(launch);
      return 0;
    });
    previousNotice_ = SetProhibitedCommandNotice([this](win32::HWND owner, const String& text) {
      notices_.push_back(text);
      owners_.push_back(owner);
    });
  }
  void TearDown() override {
    win32::SetShellLauncher(previousLauncher_);
    SetProhibitedCommandNotice(previousNotice_);
  }

  std::vector<TShellLaunch> launches_;
  std::vector<String> notices_;
  std::vector<win32::HWND> owners_;
  win32::TShellLauncher previousLauncher_;
  TProhibitedCommandNotice previousNotice_;
  TScratchFolder dir_;
};

TEST_F(ShellCommandsTest, AProhibitedCommandStopsTheWholeLine) {
  dir_.Write("readme.txt", "x");
  EXPECT_EQ(RunCommandLine(u"http://example.org, cmd /c del x", dir_.Win(), 0), 0);
  EXPECT_TRUE(launches_.empty());
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0], u"Command line contains prohibited command and will not be performed.");
  RunShowCommand(u"http://example.org > x");
  EXPECT_TRUE(launches_.empty());
  EXPECT_EQ(notices_.size(), 2u);
}

TEST_F(ShellCommandsTest, EveryCommandOfALineRuns) {
  RunShowCommand(u"http://example.org/a, \"mailto:x@example.org\" ,https://example.org/b");
  ASSERT_EQ(launches_.size(), 3u);
  EXPECT_EQ(launches_[0].Argv.back(), "http://example.org/a");
  EXPECT_EQ(launches_[1].Argv.back(), "mailto:x@example.org");
  EXPECT_EQ(launches_[2].Argv.back(), "https://example.org/b");
  EXPECT_TRUE(notices_.empty());
}

TEST_F(ShellCommandsTest, ADocumentNotFoundIsOpenedFromTheGivenFolder) {
  const std::string doc = dir_.Write("vek-shell-doc-7f3a.txt", "x");
  EXPECT_EQ(RunCommandLine(u"vek-shell-doc-7f3a.txt", dir_.Win(), 0), win32::kShellExecuteSucceeded);
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].Argv, (std::vector<std::string>{"xdg-open", doc}));
  EXPECT_EQ(launches_[0].WorkingFolder, dir_.Path());  // the second attempt: the folder as working folder
}

TEST_F(ShellCommandsTest, ARelativePathIsFinallyJoinedToTheFolder) {
  dir_.MakeFolder("sub");
  const std::string doc = dir_.Write("sub/vek-shell-doc-91c2.txt", "x");
  // Neither "sub\..." from the current folder nor the bare name in the
  // folder exists; the folder joined with the whole path does.
  EXPECT_EQ(RunCommandLine(u"sub\\vek-shell-doc-91c2.txt", dir_.Win() + u"\\", 0), win32::kShellExecuteSucceeded);
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].Argv, (std::vector<std::string>{"xdg-open", doc}));
  EXPECT_EQ(launches_[0].WorkingFolder, "");
}

TEST_F(ShellCommandsTest, AProgramWithParametersIsRetriedInTheFolder) {
  const std::string tool = dir_.Write("vek-tool-5d1e.sh", "#!" OV_SHELL_PROBE "\n", 0755);
  EXPECT_EQ(RunCommandLine(u"vek-tool-5d1e.sh -x \"a b\"", dir_.Win(), 0), win32::kShellExecuteSucceeded);
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].Program, tool);
  // The retry strips the quotes the split put around the parameters.
  EXPECT_EQ(launches_[0].Argv, (std::vector<std::string>{tool, "-x", "a", "b"}));
  EXPECT_EQ(launches_[0].WorkingFolder, dir_.Path());
}

TEST_F(ShellCommandsTest, MalformedLinesFailWithoutRunningAnything) {
  const char16_t* lines[] = {u"\"", u"\"\"", u"\"C:\\prog, x", u",,,", u"   ", u"\"a\"b\"c", u"C:\\none\\x.exe \"open"};
  for (const char16_t* line : lines) {
    EXPECT_LE(RunCommandLine(line, dir_.Win(), 0), 32) << ToUTF8(line);
  }
  EXPECT_TRUE(launches_.empty());
  EXPECT_TRUE(notices_.empty());
}

TEST_F(ShellCommandsTest, PrintingGoesThroughThePrintVerb) {
  const std::string page = dir_.Write("page.bmp", "BM");
  EXPECT_EQ(ShellPrintFile(dir_.Win("page.bmp")), win32::kShellExecuteSucceeded);
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].Argv, (std::vector<std::string>{"lp", page}));
  EXPECT_EQ(ShellPrintFile(dir_.Win("missing.bmp")), win32::SE_ERR_FNF);
}

// The Linux programs judged by the file that will run: a "#!" program of
// each name (whose interpreter is the harmless probe) in a folder put first
// on PATH; the show's folder beside it; the tests run from a third folder.
class LinuxWordsTest : public ShellCommandsTest {
 protected:
  void SetUp() override {
    ShellCommandsTest::SetUp();
    dir_.MakeFolder("bin");
    dir_.MakeFolder("show");
    dir_.MakeFolder("elsewhere");
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    setenv("PATH", (dir_.Path("bin") + ":" + savedPath_).c_str(), 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;
    ASSERT_EQ(chdir(dir_.Path("elsewhere").c_str()), 0);
    win32::ClearFolderCache();
  }
  void TearDown() override {
    EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
    setenv("PATH", savedPath_.c_str(), 1);
    ShellCommandsTest::TearDown();
  }
  std::string Program(const std::string& name) { return dir_.Write("bin/" + name, "#!" OV_SHELL_PROBE "\n", 0755); }
  String Show() const { return dir_.Win("show"); }
  // Runs the line from the show's folder; true when it was refused, and
  // then nothing started.
  bool Refused(const String& line) {
    const size_t notices = notices_.size(), launches = launches_.size();
    RunCommandLine(line, Show(), 0);
    if (notices_.size() == notices) return false;
    EXPECT_EQ(notices_.size(), notices + 1);
    EXPECT_EQ(launches_.size(), launches) << "refused, yet started: " << ToUTF8(line);
    return true;
  }

  std::string savedPath_, savedCwd_;
};

TEST_F(LinuxWordsTest, AProgramIsRefusedBareByPathThroughALinkAndWithADotAfterIt) {
  const char* words[] = {
      // Interpreters and launchers that run their arguments as a command.
      "sh", "bash", "dash", "busybox", "zsh", "fish", "env", "python", "python3", "python3.11", "perl",
      "perl5.36.0", "ruby", "node", "awk", "mawk", "tclsh8.6", "wish8.6", "xargs", "nohup", "setsid",
      "timeout", "watch", "find", "sudo", "pkexec", "doas", "x-terminal-emulator", "gnome-terminal.wrapper",
      "time", "setarch", "prlimit", "strace", "ltrace", "gdb", "valgrind", "chroot", "unshare", "nsenter",
      "ld.so", "ld-linux-x86-64.so.2", "make", "coreutils", "dbus-run-session",
      // Senders of D-Bus calls, which start any method of any desktop service.
      "dbus-send", "gdbus", "busctl", "qdbus", "qdbus-qt5",
      // Deleters, copiers, movers and what changes files.
      "rm", "shred", "unlink", "truncate", "mv", "cp", "dd", "install", "rsync", "ln", "sed", "touch", "patch",
      "cat", "tar",
      // Formatters and disk tools.
      "mkfs", "mkfs.ext4", "fdisk", "parted", "wipefs", "fsck.vfat",
      // Schedulers.
      "at", "batch", "crontab", "systemd-run",
      // Remote copy.
      "scp", "ssh", "sftp", "curl", "wget", "nc", "nc.openbsd", "telnet.netkit"};
  int n = 0;
  for (const char* word : words) {
    SCOPED_TRACE(word);
    const std::string program = Program(word);
    const String name = FromUTF8(word);
    EXPECT_TRUE(Refused(name + u" -x")) << "bare";
    EXPECT_TRUE(Refused(u"\"" + dir_.Win("bin/" + std::string(word)) + u"\" -x")) << "by its Windows path";
    EXPECT_TRUE(Refused(FromUTF8(program) + u" -x")) << "by its Linux path";
    EXPECT_TRUE(Refused(FromUTF8(program) + u"/. -x")) << "with /.";
    // A harmless name in the show's folder that is a link to the program,
    // with parameters and without.
    const std::string link = "harmless" + std::to_string(++n);
    std::filesystem::create_symlink(program, dir_.Path("show/" + link));
    EXPECT_TRUE(Refused(FromUTF8(link) + u" -x")) << "through a link";
    EXPECT_TRUE(Refused(FromUTF8(link))) << "through a link, alone";
    EXPECT_TRUE(Refused(u"Z:\\no\\such\\folder\\" + FromUTF8(link))) << "through a link, by a path elsewhere";
  }
  EXPECT_TRUE(launches_.empty());
}

TEST_F(LinuxWordsTest, TheShellOfTheSystemIsRefusedHoweverItIsNamed) {
  const char16_t* lines[] = {u"/bin/sh -c x", u"/bin/sh/. -c x", u"\"/bin/sh/.\" -c x", u"/bin//./sh -c x",
                             u"/bin/../bin/sh -c x", u"sh -c x", u"Z:\\bin\\SH -c x", u"/usr/bin/env sh -c x"};
  for (const char16_t* line : lines) EXPECT_TRUE(Refused(line)) << ToUTF8(line);
  // A link in the show's folder to the system's shell.
  std::filesystem::create_symlink("/bin/sh", dir_.Path("show/viewer"));
  EXPECT_TRUE(Refused(u"viewer -c x"));
  EXPECT_TRUE(launches_.empty());
}

TEST_F(LinuxWordsTest, AProgramItsWrittenNameDoesNotNameIsRefused) {
  const std::string program = Program("viewer");
  EXPECT_TRUE(Refused(FromUTF8(program) + u"/."));
  EXPECT_TRUE(Refused(FromUTF8(program) + u"/. slides.pdf"));
  EXPECT_TRUE(launches_.empty());
  // Named as it is, it runs.
  EXPECT_FALSE(Refused(FromUTF8(program) + u" slides.pdf"));
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].Program, program);
}

TEST_F(LinuxWordsTest, OtherProgramsRun) {
  // Names that only begin like a prohibited one.
  const char* words[] = {"viewer", "shotwell", "bashful.exe", "rmview", "scpview", "perlen", "wishlist",
                         "pythonista", "make-believe", "copyright", "nodes", "timeouts"};
  for (const char* word : words) {
    SCOPED_TRACE(word);
    const std::string program = Program(word);
    const size_t before = launches_.size();
    EXPECT_FALSE(Refused(FromUTF8(word) + u" -f slides.pdf"));
    ASSERT_EQ(launches_.size(), before + 1);
    EXPECT_EQ(launches_.back().Program, program);
    EXPECT_EQ(launches_.back().Argv, (std::vector<std::string>{word, "-f", "slides.pdf"}));
  }
  EXPECT_TRUE(notices_.empty());
}

TEST_F(LinuxWordsTest, DocumentsBesideTheShowOpenFromAnyWorkingFolder) {
  // Programs of the same names stand on PATH: a document is no program.
  const char* names[] = {"install.pdf", "Service.html", "script.pdf", "find.html",    "watch.mp4", "cat.jpg",
                         "tar.gz",      "timeout.txt",  "wishlist.html", "perlen.jpg", "sh.txt"};
  for (const char* name : {"install", "service", "script", "find", "watch", "cat", "tar", "timeout", "wish", "perl"})
    Program(name);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string doc = dir_.Write("show/" + std::string(name), "x");
    const size_t before = launches_.size();
    EXPECT_FALSE(Refused(FromUTF8(name)));
    ASSERT_EQ(launches_.size(), before + 1);
    EXPECT_EQ(launches_.back().Argv, (std::vector<std::string>{"xdg-open", doc}));
    EXPECT_EQ(launches_.back().WorkingFolder, dir_.Path("show"));
    // By its full path, too.
    EXPECT_FALSE(Refused(dir_.Win("show/" + std::string(name))));
    ASSERT_EQ(launches_.size(), before + 2);
    EXPECT_EQ(launches_.back().Argv, (std::vector<std::string>{"xdg-open", doc}));
  }
  // Addresses: only the words of Windows shows count there.
  const char16_t* addresses[] = {u"https://example.org/rm", u"\"HTTP://example.org/shop/install\"",
                                 u"mailto:x@example.org", u"http://example.org/bin/sh"};
  for (const char16_t* address : addresses) EXPECT_FALSE(Refused(address)) << ToUTF8(address);
  EXPECT_TRUE(Refused(u"https://example.org/del"));
  EXPECT_EQ(notices_.size(), 1u);
}

// What the program that will actually run comes to, with the programs of
// the scratch folder really started (and awaited): scripts that would
// leave a marker file behind, and the probe, which leaves a record. What
// lies outside it (the desktop's opener, the system's programs) is only
// recorded, never started. $PATH also holds ".", a folder relative to the
// working folder.
class ShellCommandJudgeThreads : public LinuxWordsTest {
 protected:
  void SetUp() override {
    LinuxWordsTest::SetUp();
    setenv("PATH", (dir_.Path("bin") + ":.:" + savedPath_).c_str(), 1);
    record_ = dir_.Path("record.txt");
    setenv("OV_SHELL_PROBE_OUT", record_.c_str(), 1);
    char* real = realpath(dir_.Path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    scratch_ = std::string(real) + "/";
    std::free(real);
    win32::SetShellLauncher([this](const TShellLaunch& launch) {
      launches_.push_back(launch);
      char* program = realpath(launch.Program.c_str(), nullptr);
      const bool inside = program && std::string(program).rfind(scratch_, 0) == 0;
      std::free(program);
      if (!inside) return 0;
      TShellLaunch awaited = launch;
      awaited.WaitMs = 20000;
      const int error = win32::SpawnDetached(awaited);
      return error == win32::kLaunchedProgramFailed ? 0 : error;
    });
  }
  void TearDown() override {
    unsetenv("OV_SHELL_PROBE_OUT");
    LinuxWordsTest::TearDown();
  }
  // A script in the show's folder that leaves the marker when it runs.
  std::string Script(const std::string& name, const std::string& firstLine) {
    return dir_.Write("show/" + name, firstLine + "\ntouch '" + Marker() + "'\n", 0755);
  }
  std::string Marker() const { return dir_.Path("marker"); }
  // True once when the probe left its record.
  bool ProbeRan() { return unlink(record_.c_str()) == 0; }

  std::string record_, scratch_;
};

TEST_F(ShellCommandJudgeThreads, WhatRunsIsJudgedScriptsByTheirInterpreters) {
  const std::string viewer = Program("viewer");
  const std::string showProgram = dir_.Write("show/showprog", "#!" OV_SHELL_PROBE "\n", 0755);
  dir_.Write("elsewhere/cwdprog", "#!" OV_SHELL_PROBE "\n", 0755);
  for (const char* name : {"dbus-send", "gdbus", "busctl", "qdbus"}) Program(name);
  const std::string script = Script("myscript", "#!/bin/sh");
  // The same bytes with the run bit, named as a document.
  const std::string notes = Script("notes2.pdf", "#!/bin/sh");
  Script("envsh", "#!/usr/bin/env sh");
  Script("envsplit", "#!/usr/bin/env -S sh -e");
  Script("envlong", "#!/usr/bin/env --split-string=sh");
  Script("envcluster", "#!/usr/bin/env -vS sh");
  Script("envoptions", "#!/usr/bin/env -S -i -u HOME A=1 sh -e");
  Script("envexpand", "#!/usr/bin/env -S ${SHELL}");  // env puts in the value of $SHELL
  Script("envnothing", "#!/usr/bin/env");
  Script("envcwd", "#!/usr/bin/env cwdprog");  // found through "." only
  Script("nested", "#!" + script);              // a script whose interpreter is a script
  Script("relative", "#!viewer");               // taken from the working folder
  const std::string envViewer = dir_.Write("show/envviewer", "#!/usr/bin/env -S A=1 viewer -x\n", 0755);
  std::filesystem::create_symlink(viewer, dir_.Path("show/cp"));  // a harmless program run as "cp"

  enum TOutcome { kRefused, kRuns, kOpens, kNothing };
  struct Case {
    String line;
    TOutcome outcome;
    std::string path;  // the program started, or the document opened
  };
  const Case cases[] = {
      {u"myscript", kRefused, ""},
      {u"myscript -x", kRefused, ""},
      {dir_.Win("show/myscript"), kRefused, ""},
      {u"notes2.pdf", kOpens, notes},
      {u"envsh", kRefused, ""},
      {u"envsplit", kRefused, ""},
      {u"envlong", kRefused, ""},
      {u"envcluster", kRefused, ""},
      {u"envoptions", kRefused, ""},
      {u"envexpand", kRefused, ""},
      {u"envnothing", kRefused, ""},
      {u"envcwd", kRefused, ""},
      {u"nested", kRefused, ""},
      {u"relative", kRefused, ""},
      {u"envviewer", kRuns, envViewer},
      {dir_.Win("show/cp") + u" -x", kRefused, ""},
      {u"dbus-send --session --dest=org.example.Tool /Tool org.example.Tool.Run", kRefused, ""},
      {u"gdbus call --session --dest org.example.Tool", kRefused, ""},
      {u"busctl --user call org.example.Tool", kRefused, ""},
      {u"qdbus org.example.Tool /Tool Run", kRefused, ""},
      // A bare name: in the show's folder and in the absolute folders of
      // $PATH, never in the current folder.
      {u"cwdprog", kNothing, ""},
      {u"cwdprog -x", kNothing, ""},
      {u"showprog", kRuns, showProgram},
      {u"showprog -x", kRuns, showProgram},
      {u"viewer -x", kRuns, viewer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.line));
    launches_.clear();
    const size_t notices = notices_.size();
    RunCommandLine(c.line, Show(), 0);
    EXPECT_EQ(notices_.size(), notices + (c.outcome == kRefused ? 1 : 0));
    EXPECT_EQ(ProbeRan(), c.outcome == kRuns);
    switch (c.outcome) {
      case kRefused:
      case kNothing: EXPECT_TRUE(launches_.empty()); break;
      case kRuns:
        ASSERT_EQ(launches_.size(), 1u);
        EXPECT_EQ(launches_[0].Program, c.path);
        break;
      case kOpens:
        ASSERT_EQ(launches_.size(), 1u);
        EXPECT_EQ(launches_[0].Argv, (std::vector<std::string>{"xdg-open", c.path}));
        break;
    }
  }
  EXPECT_NE(access(Marker().c_str(), F_OK), 0) << "a refused script ran";
}

// A launch that finds nothing after all (a script whose interpreter is
// missing) goes on to the next attempt, and that one is judged too.
TEST_F(ShellCommandJudgeThreads, EachAttemptIsJudgedJustBeforeItsLaunch) {
  dir_.MakeFolder("elsewhere/tools");
  const std::string broken = dir_.Write("elsewhere/tools/tool", "#!/vek-no-such-interpreter-3e1f\n", 0755);
  std::filesystem::create_symlink(Program("rm"), dir_.Path("show/tool"));
  EXPECT_EQ(RunCommandLine(dir_.Win("elsewhere/tools/tool"), Show(), 0), 0);
  ASSERT_EQ(launches_.size(), 1u);  // the first attempt, which found no interpreter
  EXPECT_EQ(launches_[0].Program, broken);
  EXPECT_EQ(notices_.size(), 1u);
  EXPECT_FALSE(ProbeRan());
}

// A topmost owner, as its form sees it: no longer topmost while a command
// launches, so that what opens can come to the front; topmost again only
// when the launch failed.
TEST(ShellCommandsWindow, ATopmostOwnerStepsBackForTheLaunch) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  auto* app = new TWinApplication();
  app->HandleNeeded();
  {
    auto form = TRef<TOvForm>::Adopt(new TOvForm());
    form->SetBoundsRect({10, 20, 330, 260});
    form->SetVisible(true);
    const win32::HWND owner = form->Controller()->Handle();
    const auto topmost = [&] {
      const bool style = (win32::GetWindowLongPtrW(owner, win32::GWL_EXSTYLE) & win32::WS_EX_TOPMOST) != 0;
      EXPECT_EQ(form->GetZOrder(), style ? 1 : 0);
      return style;
    };
    int answer = 0;
    std::vector<bool> duringLaunch;
    const win32::TShellLauncher previous = win32::SetShellLauncher([&](const TShellLaunch&) {
      duringLaunch.push_back(topmost());
      return answer;
    });
    struct Case {
      int answer;
      bool topmostAfter;
    };
    for (const Case& c : {Case{EACCES, true}, Case{0, false}}) {
      SCOPED_TRACE(c.answer);
      form->SetZOrder(1);
      ASSERT_TRUE(topmost());
      answer = c.answer;
      duringLaunch.clear();
      RunCommandLine(u"https://example.org/", u"", owner);
      EXPECT_EQ(duringLaunch, std::vector<bool>{false});
      EXPECT_EQ(topmost(), c.topmostAfter);
    }
    win32::SetShellLauncher(previous);
    for (int i = 0; i < 3; ++i) app->ProcessMessages();
  }
  app->Done();
  app->Release();
  SDL_Quit();
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The real launcher with a real program: no shell, the arguments as split,
// and the folder as working folder after the not-found retry.
TEST(ShellCommandsThreads, AProgramIsStartedWithoutAShell) {
  TScratchFolder dir;
  const std::string program = dir.Path("vek-probe-2b8c");
  std::filesystem::copy_file(OV_SHELL_PROBE, program);
  const std::string record = dir.Path("record.txt");
  setenv("OV_SHELL_PROBE_OUT", record.c_str(), 1);

  RunShowCommandFor(0, u"vek-probe-2b8c alpha;rm \"beta $(gamma)\"", dir.Win());
  ASSERT_TRUE(testing_timing::Eventually([&] { return access(record.c_str(), F_OK) == 0; }));
  EXPECT_EQ(ReadLines(record), (std::vector<std::string>{"arg=alpha;rm", "arg=beta", "arg=$(gamma)",
                                                          "cwd=" + dir.Path()}));
  unlink(record.c_str());

  // A quoted absolute path with a blank and its parameter.
  dir.MakeFolder("with blank");
  const std::string spaced = dir.Path("with blank/probe");
  std::filesystem::copy_file(OV_SHELL_PROBE, spaced);
  String command = u"\"";
  command += dir.Win("with blank\\probe");
  command += u"\" -x";
  RunShowCommand(command);
  ASSERT_TRUE(testing_timing::Eventually([&] { return access(record.c_str(), F_OK) == 0; }));
  const std::vector<std::string> lines = ReadLines(record);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "arg=-x");
  unsetenv("OV_SHELL_PROBE_OUT");
}

}  // namespace

}  // namespace in_winShellCommandsTest
