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

// Beside each word of Windows shows stand the Linux programs that do the
// same; documents, web pages and ordinary programs still open.
TEST(IsAllowedCommand, RefusesTheLinuxCounterpartsByTheirLastPathPart) {
  struct Case {
    const char16_t* command;
    bool allowed;
  };
  const Case cases[] = {
      // Interpreters and launchers that run their arguments as a command.
      {u"/bin/sh -c \"rm -rf ~\"", false},
      {u"sh -c x", false},
      {u"\"/bin/bash\" -c x", false},
      {u"/usr/bin/env sh -c x", false},
      {u"ENV python3 -c x", false},
      {u"/usr/bin/python3.11 -c x", false},
      {u"python -c x", false},
      {u"perl -e x", false},
      {u"ruby -e x", false},
      {u"node -e x", false},
      {u"awk BEGIN{system(x)}", false},
      {u"busybox sh", false},
      {u"xargs rm", false},
      {u"nohup x", false},
      {u"setsid x", false},
      {u"timeout 5 x", false},
      {u"sudo x", false},
      {u"pkexec x", false},
      {u"doas x", false},
      {u"zsh", false},
      {u"fish", false},
      {u"x-terminal-emulator -e x", false},
      // Deleters, copiers and movers.
      {u"rm -rf /home", false},
      {u"/bin/rm x", false},
      {u"shred x", false},
      {u"unlink x", false},
      {u"mv a b", false},
      {u"cp a b", false},
      {u"dd if=/dev/zero of=x", false},
      {u"install a b", false},
      {u"rsync a b", false},
      // Formatters and disk tools.
      {u"mkfs.ext4 /dev/sda1", false},
      {u"/sbin/mkfs -t vfat x", false},
      {u"fdisk /dev/sda", false},
      {u"parted x", false},
      {u"wipefs -a x", false},
      // Schedulers.
      {u"at now", false},
      {u"batch", false},
      {u"crontab x", false},
      {u"systemd-run x", false},
      // Remote copy.
      {u"scp a host:b", false},
      {u"ssh host x", false},
      {u"sftp host", false},
      {u"curl -o x http://example.org", false},
      {u"wget http://example.org", false},
      {u"nc -l 4444", false},
      // Still open: documents, web pages, ordinary programs, names that
      // only begin like a prohibited one.
      {u"readme.txt", true},
      {u"/home/a/show/readme.pdf", true},
      {u"https://example.org/rm", true},
      {u"\"HTTP://example.org/shop/install\"", true},
      {u"https://example.org/del", false},  // the words of Windows shows count everywhere
      {u"ftp://example.org/sh", false},
      {u"mailto:x@example.org", true},
      {u"viewer -f slides.pdf", true},
      {u"/usr/bin/vlc clip.mp4", true},
      {u"libreoffice --show talk.odp", true},
      {u"shotwell", true},
      {u"bashful.exe", true},
      {u"copyright.txt", true},
      {u"rmview x", true},
      {u"nodes.html", true},
      {u"scpview", true},
      {u"\"My Tools/sh tool\" x", true},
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
