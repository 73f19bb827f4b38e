#include "app/winShellCommands.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScratchFolder.h"
#include "app/winApplication.h"
#include "app/winForms.h"
#include "common/Timing.h"
#include "foundation/ovLog.h"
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
      // Parameters that held a quote are quoted, even with nothing else.
      {u"prog \"\"", u"prog", u"\"\""},
      {u"prog \" \"  ", u"prog", u"\"\""},
      {u"\"C:\\p.exe\"\"\"", u"\"C:\\p.exe\"", u"\"\""},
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
// the scratch folder really started (and awaited): scripts that leave a
// marker file behind, and the probe, which leaves a record. The system's
// programs and the stand-ins for them are really started only for the
// rows that say so (what they would do there is known); otherwise, as
// the desktop's opener, they are only recorded. $PATH also holds ".", a
// folder relative to the working folder.
class ShellCommandJudgeThreads : public LinuxWordsTest {
 protected:
  void SetUp() override {
    LinuxWordsTest::SetUp();
    setenv("PATH", (dir_.Path("bin") + ":.:" + savedPath_).c_str(), 1);
    record_ = dir_.Path("record.txt");
    setenv("OV_SHELL_PROBE_OUT", record_.c_str(), 1);
    scratch_ = RealPath(dir_.Path()) + "/";
    win32::SetShellLauncher([this](const TShellLaunch& launch) {
      launches_.push_back(launch);
      const std::string program = RealPath(launch.Program);
      const bool own = program.rfind(scratch_, 0) == 0 && !standIns_.count(program);
      if (launch.Search || !(own || real_)) return 0;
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
  static std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    const std::string result = real ? real : "";
    std::free(real);
    return result;
  }
  // A script in the show's folder that leaves the marker when it runs.
  std::string Script(const std::string& name, const std::string& firstLine) {
    return dir_.Write("show/" + name, firstLine + "\ntouch '" + Marker() + "'\n", 0755);
  }
  std::string Marker() const { return dir_.Path("marker"); }
  // True once when the probe left its record.
  bool ProbeRan() { return unlink(record_.c_str()) == 0; }
  // True once when the marker was left (a script or a shell ran).
  bool MarkerLeft() { return unlink(Marker().c_str()) == 0 || rmdir(Marker().c_str()) == 0; }
  // The system's program of that name as $PATH finds it; empty when this
  // machine has none.
  static std::string SystemProgram(const std::string& name) {
    std::string_view rest = std::getenv("PATH");
    while (!rest.empty()) {
      const std::string_view folder = rest.substr(0, rest.find(':'));
      rest.remove_prefix(std::min(rest.size(), folder.size() + 1));
      const std::string path = std::string(folder) + "/" + name;
      if (!folder.empty() && folder[0] == '/' && access(path.c_str(), X_OK) == 0) return path;
    }
    return std::string();
  }
  // A stand-in in the folder on $PATH: a copy of a system program, named as
  // the program it stands for.
  std::string StandIn(const std::string& name, const std::string& copyOf) {
    const std::string path = dir_.Path("bin/" + name);
    std::filesystem::copy_file(copyOf, path, std::filesystem::copy_options::overwrite_existing);
    standIns_.insert(RealPath(path));
    return path;
  }

  enum TOutcome { kRefused, kRuns, kScriptRuns, kOpens, kNothing, kStarted };
  struct Case {
    String line;
    TOutcome outcome;
    std::string path;   // the program started, or the document opened
    bool real = false;  // the system's program or a stand-in really starts
  };
  // Runs each line from the show's folder: kRuns, the probe ran as path;
  // kScriptRuns, the script at path left the marker; kStarted, path was
  // started. A line that leaves the marker otherwise started a shell.
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(ToUTF8(c.line));
      launches_.clear();
      real_ = c.real;
      const size_t notices = notices_.size();
      RunCommandLine(c.line, Show(), 0);
      EXPECT_EQ(notices_.size(), notices + (c.outcome == kRefused ? 1 : 0));
      EXPECT_EQ(ProbeRan(), c.outcome == kRuns);
      EXPECT_EQ(MarkerLeft(), c.outcome == kScriptRuns);
      switch (c.outcome) {
        case kRefused:
        case kNothing: EXPECT_TRUE(launches_.empty()); break;
        case kRuns:
        case kScriptRuns:
        case kStarted:
          EXPECT_EQ(launches_.size(), 1u);
          if (!launches_.empty()) {
            EXPECT_EQ(RealPath(launches_[0].Program), RealPath(c.path));
          }
          break;
        case kOpens:
          EXPECT_EQ(launches_.size(), 1u);
          if (!launches_.empty()) {
            EXPECT_EQ(launches_[0].Argv, (std::vector<std::string>{"xdg-open", c.path}));
          }
          break;
      }
    }
  }

  std::string record_, scratch_;
  std::set<std::string> standIns_;
  bool real_ = false;
};

// A script is judged as any program is: by its own name and the name it
// is run by, never by its interpreter; only an interpreter that the
// working folder would decide is refused.
TEST_F(ShellCommandJudgeThreads, WhatRunsIsJudgedAScriptAsAnyProgram) {
  const std::string viewer = Program("viewer");
  Program("sh");  // what env finds first on $PATH: the probe
  const std::string showProgram = dir_.Write("show/showprog", "#!" OV_SHELL_PROBE "\n", 0755);
  dir_.Write("elsewhere/cwdprog", "#!" OV_SHELL_PROBE "\n", 0755);
  for (const char* name : {"dbus-send", "gdbus", "busctl", "qdbus"}) Program(name);
  const std::string script = Script("myscript", "#!/bin/sh");
  // The same bytes with the run bit, named as a document.
  const std::string notes = Script("notes2.pdf", "#!/bin/sh");
  const std::string envsh = Script("envsh", "#!/usr/bin/env sh");
  const std::string envsplit = Script("envsplit", "#!/usr/bin/env -S sh -e");
  const std::string envlong = Script("envlong", "#!/usr/bin/env --split-string=sh");
  const std::string envcluster = Script("envcluster", "#!/usr/bin/env -vS sh");
  const std::string envoptions = Script("envoptions", "#!/usr/bin/env -S -i -u HOME A=1 sh -e");
  Script("envexpand", "#!/usr/bin/env -S ${SHELL}");  // env puts in the value of $SHELL
  Script("envnothing", "#!/usr/bin/env");
  Script("envcwd", "#!/usr/bin/env cwdprog");                  // found through "." only
  Script("envpath", "#!/usr/bin/env -S PATH=. viewer");        // found in the working folder
  Script("envunset", "#!/usr/bin/env -S -u PATH viewer");      // not in the system's search path
  const std::string nested = Script("nested", "#!" + script);  // a script whose interpreter is a script
  Script("relative", "#!viewer");                              // taken from the working folder
  Script("deeprelative", "#!" + dir_.Path("show/relative"));   // so is its interpreter's
  const std::string envViewer = dir_.Write("show/envviewer", "#!/usr/bin/env -S A=1 viewer -x\n", 0755);
  std::filesystem::create_symlink(viewer, dir_.Path("show/cp"));  // a harmless program run as "cp"

  Check({
      {u"myscript", kScriptRuns, script},
      {u"myscript -x", kScriptRuns, script},
      {dir_.Win("show/myscript"), kScriptRuns, script},
      {u"notes2.pdf", kOpens, notes},
      {u"envsh", kRuns, envsh},
      {u"envsplit", kRuns, envsplit},
      {u"envlong", kRuns, envlong},
      {u"envcluster", kRuns, envcluster},
      {u"envoptions", kScriptRuns, envoptions},  // env -i: the system's sh, from its own search path
      {u"envexpand", kRefused, ""},
      {u"envnothing", kRefused, ""},
      {u"envcwd", kRefused, ""},
      {u"envpath", kRefused, ""},
      {u"envunset", kRefused, ""},
      {u"nested", kScriptRuns, nested},
      {u"relative", kRefused, ""},
      {u"deeprelative", kRefused, ""},
      {u"envviewer", kRuns, envViewer},
      {dir_.Win("show/cp") + u" -x", kRefused, ""},
      {u"dbus-send --session --dest=org.example.Tool /Tool org.example.Tool.Run", kRefused, ""},
      {u"gdbus call --session --dest org.example.Tool", kRefused, ""},
      {u"busctl --user call org.example.Tool", kRefused, ""},
      {u"qdbus org.example.Tool /Tool Run", kRefused, ""},
      // Interpreters named in the command stay refused.
      {u"sh myscript", kRefused, ""},
      {u"/bin/sh -c \"touch " + FromUTF8(Marker()) + u"\"", kRefused, ""},
      // A bare name: in the show's folder and in the absolute folders of
      // $PATH, never in the current folder.
      {u"cwdprog", kNothing, ""},
      {u"cwdprog -x", kNothing, ""},
      {u"showprog", kRuns, showProgram},
      {u"showprog -x", kRuns, showProgram},
      {u"viewer -x", kRuns, viewer},
  });
}

// Installed programs that run what they are given, really run where this
// machine has them (a marker shows that they started a shell), else
// through stand-ins: launchers judged by the program they would start,
// programs with a command escape refused when the arguments use it,
// interpreters and shells under other names, and the same file under a
// harmless name. Ordinary uses of them still run.
TEST_F(ShellCommandJudgeThreads, InstalledProgramsThatRunWhatTheyAreGiven) {
  // $PATH without ".": what a launcher starts can be told.
  setenv("PATH", (dir_.Path("bin") + ":" + savedPath_).c_str(), 1);
  const std::string viewer = Program("viewer");
  // What the shells these programs would start do (arguments carry no
  // blanks: the parameters of a command with quotes become one argument).
  const String touch = u"touch${IFS}" + FromUTF8(Marker());
  const std::string env = SystemProgram("env");
  ASSERT_FALSE(env.empty());
  std::vector<Case> cases;
  // A launcher that would start a shell, and the harmless viewer.
  const auto launcher = [&](const std::string& name, const std::string& path) {
    const String word = FromUTF8(name);
    cases.push_back({word + u" sh -c " + touch, kRefused, "", true});
    cases.push_back({word + u" /bin/sh -c " + touch, kRefused, "", true});
    cases.push_back({word + u" viewer -x", kRuns, path, true});
  };
  for (const char* name : {"setpriv", "ssh-agent"}) {
    const std::string path = SystemProgram(name);
    ASSERT_FALSE(path.empty()) << name << " is installed by scripts/setup";
    launcher(name, path);
  }
  // Stand-ins: copies of env, named as the launchers they stand for.
  for (const char* name : {"systemd-cat", "dbus-launch", "xvfb-run", "numactl", "bwrap", "systemd-inhibit"})
    launcher(name, StandIn(name, env));
  const std::string setpriv = SystemProgram("setpriv");
  cases.push_back({u"setpriv --inh-caps=-all viewer -x", kRuns, setpriv, true});
  cases.push_back({u"setpriv --no-new-privs", kRefused, "", true});          // no program
  cases.push_back({u"dbus-launch --exit-with-session", kRefused, "", true});  // no program
  cases.push_back({u"setpriv ./viewer", kRefused, "", true});                 // none found from here
  cases.push_back({u"setpriv env viewer", kRefused, "", true});               // a launcher refused outright
  cases.push_back({u"setpriv setpriv sh -c " + touch, kRefused, "", true});
  cases.push_back({u"setpriv \"viewer -x\" \"sh -c x\"", kRefused, "", true});  // one argument, two programs
  cases.push_back({u"ssh-agent --shell=sh viewer", kRefused, "", true});      // a program as an option's value
  // Launchers given to launchers with arguments without end: the judge's
  // work is bounded, and what it cannot tell within it is refused.
  String many = u"setpriv setpriv setpriv";
  for (int i = 0; i < 2000; ++i) many += u" viewer";
  cases.push_back({many, kRefused, ""});

  // Launchers whose program a desktop file, a file type or a terminal's
  // shell decides, and programs that start a shell of their own: refused
  // whatever they are given.
  for (const char* name : {"gtk-launch", "kioclient5", "kioclient", "kfmclient", "foot", "wezterm", "kgx",
                           "mate-terminal", "tmux", "screen", "capsh", "firejail"}) {
    if (SystemProgram(name).empty()) StandIn(name, env);
    cases.push_back({FromUTF8(name) + u" exec sh -c " + touch, kRefused, ""});
    cases.push_back({FromUTF8(name) + u" viewer", kRefused, ""});
  }

  // Programs with a command escape: the escape is refused, other uses run.
  const std::string git = SystemProgram("git"), vim = SystemProgram("vim"), cmake = SystemProgram("cmake");
  ASSERT_FALSE(git.empty() || vim.empty() || cmake.empty()) << "git, vim and cmake are installed by scripts/setup";
  cases.push_back({u"git -c alias.x=!" + touch + u" x", kRefused, "", true});
  cases.push_back({u"vim -es +!" + touch + u" +qa!", kRefused, "", true});
  cases.push_back({u"vim -es -c!" + touch + u" -cqa!", kRefused, "", true});
  cases.push_back({u"cmake -E env sh -c " + touch, kRefused, "", true});
  cases.push_back({u"cmake -E touch " + FromUTF8(Marker()), kRefused, "", true});
  cases.push_back({u"git --version", kStarted, git, true});
  cases.push_back({u"cmake --version", kStarted, cmake, true});
  for (const char16_t* line : {u"git config --global alias.x !sh", u"git ls-remote --upload-pack=sh .",
                               u"view +!sh notes.txt", u"nvim --cmd !sh", u"nvim \"+!sh x\"", u"less +!sh notes.txt",
                               u"man -P sh ls", u"sqlite3 :memory: .shell", u"identify |sh", u"gm convert |sh out.png",
                               u"gs -dNOSAFER x.ps", u"emacs --eval=(shell-command)", u"xdotool exec sh"}) {
    const std::string name = ToUTF8(StringView(line).substr(0, StringView(line).find(u' ')));
    if (SystemProgram(name).empty()) StandIn(name, env);
    cases.push_back({line, kRefused, ""});
  }

  // Perl under its name with a version and an architecture, really
  // started where it is here, else a stand-in; interpreters and shells
  // under other names: stand-ins that are shells.
  std::vector<std::string> others{"bash-static", "zsh-static", "mksh-static", "lksh", "posh", "yash", "pwsh",
                                  "pypy3", "luajit", "python3.11-dbg", "busybox-static", "sh.distrib"};
  struct utsname machine;
  ASSERT_EQ(uname(&machine), 0);
  bool perl = false;
  for (int minor = 20; minor < 60 && !perl; ++minor) {
    const std::string name = "perl5." + std::to_string(minor) + "-" + machine.machine + "-linux-gnu";
    perl = !SystemProgram(name).empty();
    if (perl) cases.push_back({FromUTF8(name) + u" -emkdir+q(" + FromUTF8(Marker()) + u")", kRefused, "", true});
  }
  if (!perl) others.push_back("perl5.36-x86_64-linux-gnu");
  for (const std::string& name : others) {
    StandIn(name, "/bin/sh");
    cases.push_back({FromUTF8(name) + u" -c " + touch, kRefused, "", true});
  }

  // The same file as a listed program under a harmless name: a hard link
  // beside the show to a shell on $PATH.
  StandIn("zsh", "/bin/sh");
  ASSERT_EQ(link(dir_.Path("bin/zsh").c_str(), dir_.Path("show/slideshow").c_str()), 0);
  cases.push_back({u"slideshow -c " + touch, kRefused, "", true});
  // What only begins like them still runs.
  for (const char* name : {"setprivate", "gitk-viewer", "vimeo", "sh-viewer", "perl-tidy-view", "pypyx"})
    cases.push_back({FromUTF8(name) + u" -x", kRuns, Program(name)});
  // Documents and addresses are never refused by these names.
  const std::string doc = dir_.Write("show/git.pdf", "x");
  cases.push_back({u"git.pdf", kOpens, doc});
  cases.push_back({u"https://example.org/vim/sh", kOpens, "https://example.org/vim/sh"});
  Check(cases);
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

// A link beside the show flipped by a second thread between an allowed
// program and the system's shell: the file that was judged is the file
// that runs, so the shell never runs (every launch is awaited, so what ran
// has left its trace when the line returns).
class ShellLaunchThreads : public ShellCommandsTest {};

TEST_F(ShellLaunchThreads, AFlippedLinkNeverRunsWhatWasNotJudged) {
  dir_.MakeFolder("show");
  const std::string viewer = dir_.Path("show/viewer");
  std::filesystem::copy_file(OV_SHELL_PROBE, viewer);
  const std::string record = dir_.Path("record.txt"), marker = dir_.Path("marker");
  setenv("OV_SHELL_PROBE_OUT", record.c_str(), 1);
  win32::SetShellLauncher([](const TShellLaunch& launch) {
    TShellLaunch awaited = launch;
    awaited.WaitMs = 20000;
    const int error = win32::SpawnDetached(awaited);
    return error == win32::kLaunchedProgramFailed ? 0 : error;
  });
  const std::string link = dir_.Path("show/app"), next = dir_.Path("show/app.next");
  std::filesystem::create_symlink("viewer", link);
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (uint64_t n = 0; !stop.load(); ++n) {
      unlink(next.c_str());
      if (symlink(n % 2 ? "viewer" : "/bin/sh", next.c_str()) == 0) rename(next.c_str(), link.c_str());
    }
  });
  int shell = 0, allowed = 0;
  const String line = u"app -c touch${IFS}" + FromUTF8(marker);
  for (int i = 0; i < 200; ++i) {
    RunCommandLine(line, dir_.Win("show"), 0);
    if (unlink(marker.c_str()) == 0) ++shell;
    if (unlink(record.c_str()) == 0) ++allowed;
  }
  stop = true;
  flipper.join();
  unsetenv("OV_SHELL_PROBE_OUT");
  std::printf("of 200 launches: the shell ran %d times, the allowed program %d, %zu were refused\n", shell, allowed,
              notices_.size());
  EXPECT_EQ(shell, 0);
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

std::mutex gLogLock;
std::vector<String>* gLogged = nullptr;

void RecordLogLine(StringView text) {
  std::lock_guard<std::mutex> guard(gLogLock);
  if (gLogged) gLogged->emplace_back(text);
}

// The show's commands are launched by a thread of their own: the caller
// (the show's frame loop) returns while the first launch still waits, and
// of a line of 5,000 commands only the first kMaxLineCommands run, with a
// log line for the rest. A topmost owner steps back for the launches and
// comes to the top again when none succeeded. Lines that wait for their
// launches are bounded too.
TEST(ShellCommandsWindowThreads, ALongLineLaunchesTheBoundWithoutHoldingTheCaller) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  auto* app = new TWinApplication();
  app->HandleNeeded();
  std::vector<String> logged;
  gLogged = &logged;
  const TLogWriteFunc savedLog = LogWriteHookVar;
  LogWriteHookVar = &RecordLogLine;
  {
    auto form = TRef<TOvForm>::Adopt(new TOvForm());
    form->SetBoundsRect({10, 20, 330, 260});
    form->SetVisible(true);
    const win32::HWND owner = form->Controller()->Handle();
    const auto topmost = [&] { return (win32::GetWindowLongPtrW(owner, win32::GWL_EXSTYLE) & win32::WS_EX_TOPMOST) != 0; };
    std::mutex lock;
    std::condition_variable released;
    bool release = false, held = false, stuck = false;
    int answer = 0, entered = 0;
    std::vector<std::string> launched;
    const std::thread::id caller = std::this_thread::get_id();
    const win32::TShellLauncher previous = win32::SetShellLauncher([&](const TShellLaunch& launch) {
      std::unique_lock<std::mutex> guard(lock);
      ++entered;
      released.notify_all();
      // A launch on the caller's thread holds the caller (and its frame
      // loop); one on another thread waits until the caller, back from the
      // call, releases the launches (the bound only keeps a broken test
      // from hanging).
      if (std::this_thread::get_id() == caller) held = true;
      else if (!released.wait_for(guard, std::chrono::seconds(60), [&] { return release; })) stuck = true;
      launched.push_back(launch.Argv.back());
      return answer;
    });
    // Waits for the launches to be made, with a bound that only keeps a
    // broken test from hanging.
    const auto launchesMade = [&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (app->BusyCount() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (int i = 0; i < 3; ++i) app->ProcessMessages();
      return app->BusyCount() == 0;
    };
    // The state of a run; then the launches released, once the caller has
    // returned (and none has been made).
    const auto reset = [&](int launchAnswer) {
      {
        std::lock_guard<std::mutex> guard(lock);
        answer = launchAnswer;
        release = held = stuck = false;
        entered = 0;
        launched.clear();
      }
      std::lock_guard<std::mutex> guard(gLogLock);
      logged.clear();
    };
    const auto releaseLaunches = [&](bool noneMade) {
      {
        std::lock_guard<std::mutex> guard(lock);
        if (noneMade) {
          EXPECT_TRUE(launched.empty());
        }
        release = true;
      }
      released.notify_all();
    };
    String line;
    for (int i = 0; i < 5000; ++i) line += u"https://example.org/" + FromUTF8(std::to_string(i)) + u",";
    struct Case {
      int answer;
      bool topmostAfter;
    };
    for (const Case& c : {Case{0, false}, Case{EACCES, true}}) {
      SCOPED_TRACE(c.answer);
      form->SetZOrder(1);
      ASSERT_TRUE(topmost());
      reset(c.answer);
      RunShowCommandFor(owner, line, u"");
      EXPECT_FALSE(topmost());  // stepped back for the launches
      releaseLaunches(true);
      ASSERT_TRUE(launchesMade());
      std::lock_guard<std::mutex> guard(lock);
      EXPECT_FALSE(held) << "the caller made the launches";
      EXPECT_FALSE(stuck);
      ASSERT_EQ(launched.size(), kMaxLineCommands);
      for (size_t i = 0; i < launched.size(); ++i) EXPECT_EQ(launched[i], "https://example.org/" + std::to_string(i));
      std::lock_guard<std::mutex> logGuard(gLogLock);
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_NE(logged[0].find(u"5001 commands"), String::npos) << ToUTF8(logged[0]);
      EXPECT_EQ(topmost(), c.topmostAfter);
    }
    // While one line's launch waits, kMaxPendingLines more lines wait their
    // turn; one more is dropped, with a log line.
    reset(0);
    RunShowCommandFor(0, u"https://example.org/first", u"");
    {
      // The launch thread has taken the line and waits in its launch.
      std::unique_lock<std::mutex> guard(lock);
      ASSERT_TRUE(released.wait_for(guard, std::chrono::seconds(60), [&] { return entered == 1 || held; }));
    }
    for (size_t i = 0; i <= kMaxPendingLines; ++i)
      RunShowCommandFor(0, u"https://example.org/" + FromUTF8(std::to_string(i)), u"");
    releaseLaunches(false);
    ASSERT_TRUE(launchesMade());
    {
      std::lock_guard<std::mutex> guard(lock);
      EXPECT_FALSE(held);
      EXPECT_FALSE(stuck);
      ASSERT_EQ(launched.size(), 1 + kMaxPendingLines);
      EXPECT_EQ(launched.front(), "https://example.org/first");
      EXPECT_EQ(launched.back(), "https://example.org/" + std::to_string(kMaxPendingLines - 1));
      std::lock_guard<std::mutex> logGuard(gLogLock);
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_NE(logged[0].find(u"dropped"), String::npos) << ToUTF8(logged[0]);
    }
    win32::SetShellLauncher(previous);
    for (int i = 0; i < 3; ++i) app->ProcessMessages();
  }
  LogWriteHookVar = savedLog;
  {
    std::lock_guard<std::mutex> guard(gLogLock);
    gLogged = nullptr;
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
