#include "app/winShellCommands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchFolder.h"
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
  const std::string tool = dir_.Write("vek-tool-5d1e.sh", "#!/bin/sh\n", 0755);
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
// each name in a folder put first on PATH; the show's folder beside it;
// the tests run from a third folder.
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
  std::string Program(const std::string& name) { return dir_.Write("bin/" + name, "#!/bin/sh\n", 0755); }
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
      "ld.so", "ld-linux-x86-64.so.2", "make",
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
