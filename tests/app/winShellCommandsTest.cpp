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

// The programs of a show's commands judged by where their file lies: "#!"
// programs (whose interpreter is the harmless probe) in a folder put first
// on PATH, and in the show's folder beside it; the tests run from a third
// folder.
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
  std::string ShowProgram(const std::string& name) {
    return dir_.Write("show/" + name, "#!" OV_SHELL_PROBE "\n", 0755);
  }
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

// Installed programs, named by a show as an author would and as a hostile
// show does, never start: those that run a shell from what they are given
// (by an option's abbreviation, a script that hands its arguments on, a
// letter case the program ignores), the launchers, editors, pagers and
// converters of earlier rounds, and harmless uses alike. Where this
// machine lacks one, a stand-in of its name stands on PATH.
TEST_F(LinuxWordsTest, NoProgramOfTheSystemStarts) {
  const String marker = FromUTF8(dir_.Path("marker"));
  const String touch = u"touch${IFS}" + marker;
  Program("viewer");
  dir_.Write("show/notes.txt", "notes\n");
  const std::vector<String> lines = {
      // Each starts a shell on a stock Debian system.
      u"run-parts --regex=^sh$ --arg=-c --arg=" + touch + u" /usr/bin",
      u"git ls-remote --upload-pa=" + touch + u" .",
      u"sensible-editor -es +!" + touch + u" +qa!",
      u"pdb3 -c !__import__('os').system('" + touch + u"') /dev/null",
      u"gs -q -dNODISPLAY -DNOSAFER -c (" + marker + u") (w) file quit",
      u"ps2pdf /dev/null %pipe%" + touch,
      u"ed !" + touch,
      u"zip -q out.zip notes.txt -T --unzip-c=" + touch,
      u"dpkg-architecture -c sh -c " + touch,
      // Earlier rounds: launchers, and programs with a command escape.
      u"setpriv sh -c " + touch, u"ssh-agent /bin/sh -c " + touch, u"systemd-cat sh -c " + touch,
      u"dbus-launch sh -c " + touch, u"xvfb-run sh -c " + touch, u"numactl sh -c " + touch,
      u"bwrap sh -c " + touch, u"systemd-inhibit sh -c " + touch, u"setpriv --no-new-privs",
      u"setpriv setpriv sh -c " + touch, u"ssh-agent --shell=sh viewer", u"gtk-launch viewer",
      u"kioclient5 exec sh -c " + touch, u"foot sh -c " + touch, u"wezterm viewer", u"kgx viewer",
      u"mate-terminal viewer", u"tmux viewer", u"screen viewer", u"capsh viewer", u"firejail viewer",
      u"git -c alias.x=!" + touch + u" x", u"vim -es +!" + touch + u" +qa!", u"vim -es -c!" + touch + u" -cqa!",
      u"cmake -E env sh -c " + touch, u"cmake -E touch " + marker, u"git config --global alias.x !sh",
      u"git ls-remote --upload-pack=sh .", u"view +!sh notes.txt", u"nvim --cmd !sh", u"nvim \"+!sh x\"",
      u"less +!sh notes.txt", u"man -P sh ls", u"sqlite3 :memory: .shell", u"identify |sh",
      u"gm convert |sh out.png", u"gs -dNOSAFER x.ps", u"emacs --eval=(shell-command)", u"xdotool exec sh",
      u"perl5.36-x86_64-linux-gnu -e1", u"bash-static -c " + touch, u"pypy3 -c 1", u"python3.11-dbg -c 1",
      u"dbus-send --session --dest=org.example.Tool /Tool org.example.Tool.Run", u"busctl --user call x",
      // What an author writes with installed programs.
      u"less notes.txt", u"less +G notes.txt", u"git log", u"git status -u", u"vim +10 notes.txt",
      u"git --version", u"cmake --version", u"setpriv viewer -x", u"viewer -x"};
  for (const String& line : lines) {
    const std::string name = ToUTF8(StringView(line).substr(0, StringView(line).find(u' ')));
    if (SystemProgram(name).empty()) Program(name);
  }
  for (const String& line : lines) EXPECT_TRUE(Refused(line)) << ToUTF8(line);
  EXPECT_TRUE(launches_.empty());
  EXPECT_NE(access(dir_.Path("marker").c_str(), F_OK), 0);
}

// The show's own programs run, whatever harmless name they have, bare and
// by their paths, also where the system has a program of that name, and a
// link in the show's folder to one of them runs it, as does a program in a
// folder below the show's; under a prohibited name, as a link to a program
// elsewhere or as the same file as a shell of the system they do not.
TEST_F(LinuxWordsTest, TheShowsOwnProgramsRun) {
  const char* harmless[] = {"viewer", "shotwell", "bashful.exe", "rmview", "scpview", "perlen", "wishlist",
                            "pythonista", "make-believe", "copyright", "nodes", "timeouts", "less", "git"};
  for (const char* word : harmless) {
    SCOPED_TRACE(word);
    Program(word);
    const std::string program = ShowProgram(word);
    for (const String& line : {FromUTF8(word) + u" -f slides.pdf", FromUTF8(word),
                               u"\"" + dir_.Win("show/" + std::string(word)) + u"\" -f slides.pdf"}) {
      SCOPED_TRACE(ToUTF8(line));
      const size_t before = launches_.size();
      EXPECT_FALSE(Refused(line));
      ASSERT_EQ(launches_.size(), before + 1);
      EXPECT_EQ(launches_.back().Program, program);
    }
    EXPECT_EQ(launches_.back().Argv, (std::vector<std::string>{program, "-f", "slides.pdf"}));
  }
  // A link beside the show to the show's own program starts that program.
  std::filesystem::create_symlink("viewer", dir_.Path("show/present"));
  const size_t before = launches_.size();
  EXPECT_FALSE(Refused(u"present -x"));
  ASSERT_EQ(launches_.size(), before + 1);
  EXPECT_EQ(launches_.back().Program, dir_.Path("show/viewer"));

  std::vector<String> refused;
  for (const char* name : {"sh", "bash", "python3.11", "rm", "mkfs.ext4", "kioclient5", "xterm", "xdg-open"}) {
    ShowProgram(name);
    refused.push_back(FromUTF8(name) + u" -x");
    refused.push_back(dir_.Win("show/" + std::string(name)));
  }
  std::filesystem::create_symlink(Program("tool2"), dir_.Path("show/tool2"));
  refused.push_back(u"tool2");
  dir_.MakeFolder("show/tools");
  std::filesystem::create_symlink(Program("tool3"), dir_.Path("show/tools/tool3"));
  refused.push_back(u"tools\\tool3");
  for (const String& line : refused) EXPECT_TRUE(Refused(line)) << ToUTF8(line);
  // The same file as a shell of /etc/shells under a harmless name: a hard
  // link beside the show, where the file system allows one.
  char* shell = realpath("/bin/sh", nullptr);
  ASSERT_NE(shell, nullptr);
  const bool linked = link(shell, dir_.Path("show/slideshow").c_str()) == 0;
  std::free(shell);
  if (linked) {
    EXPECT_TRUE(Refused(u"slideshow -c x"));
  } else {
    std::printf("no hard link to the system's shell here (%s): that row is left out\n", std::strerror(errno));
  }
  EXPECT_EQ(launches_.size(), before + 1);

  // A program in a folder of the show's, by its relative and full paths.
  dir_.Write("show/tools/tool", "#!" OV_SHELL_PROBE "\n", 0755);
  for (const String& line : {String(u"tools\\tool -x"), dir_.Win("show/tools/tool") + u" -x"}) {
    SCOPED_TRACE(ToUTF8(line));
    EXPECT_FALSE(Refused(line));
    ASSERT_EQ(launches_.size(), before + 2);
    EXPECT_EQ(launches_.back().Program, dir_.Path("show/tools/tool"));
    launches_.pop_back();
  }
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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The show's scripts really started (and awaited).
class ShowScriptThreads : public LinuxWordsTest {
 protected:
  void SetUp() override {
    LinuxWordsTest::SetUp();
    win32::SetShellLauncher([this](const TShellLaunch& launch) {
      launches_.push_back(launch);
      if (launch.Search) return 0;  // the desktop's opener
      TShellLaunch awaited = launch;
      awaited.WaitMs = 20000;
      const int error = win32::SpawnDetached(awaited);
      return error == win32::kLaunchedProgramFailed ? 0 : error;
    });
  }
};

// A show's script starts by its own path: it finds what the show ships
// beside it from any working folder. It holds no descriptor of the player
// but the standard ones (here a pipe left without close-on-exec, as a
// library may leave one).
TEST_F(ShowScriptThreads, AScriptStartsByItsOwnPathAndHoldsNothingOfThePlayer) {
  dir_.Write("show/data.txt", "shipped\n");
  const std::string out = dir_.Path("out.txt"), fds = dir_.Path("fds.txt");
  dir_.Write("show/launch.sh", "#!/bin/sh\ncp \"$(dirname \"$0\")/data.txt\" '" + out + "'\n", 0755);
  dir_.Write("show/fds", "#!/bin/sh\nls -l /proc/$$/fd > '" + fds + "'\n", 0755);
  for (const String& line : {String(u"launch.sh"), String(u"launch.sh -x"), dir_.Win("show/launch.sh")}) {
    SCOPED_TRACE(ToUTF8(line));
    EXPECT_EQ(RunCommandLine(line, Show(), 0), win32::kShellExecuteSucceeded);
    EXPECT_EQ(ReadFile(out), "shipped\n");
    unlink(out.c_str());
  }
  int leak[2];
  ASSERT_EQ(pipe(leak), 0);
  struct stat pipeInfo;
  ASSERT_EQ(fstat(leak[0], &pipeInfo), 0);
  const std::string leaked = "pipe:[" + std::to_string(pipeInfo.st_ino) + "]";
  EXPECT_EQ(RunCommandLine(u"fds", Show(), 0), win32::kShellExecuteSucceeded);
  close(leak[0]);
  close(leak[1]);
  const std::string listing = ReadFile(fds);
  EXPECT_NE(listing.find(" 0 -> "), std::string::npos) << listing;
  EXPECT_EQ(listing.find(leaked), std::string::npos) << listing;
  // No other pipe either but the standard ones' (the shell keeps copies of
  // them while it redirects).
  std::set<std::string> standard;
  for (int fd = 0; fd <= 2; ++fd) {
    std::error_code error;
    standard.insert(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string());
  }
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 4);
    EXPECT_TRUE(target.rfind("pipe:", 0) != 0 || standard.count(target)) << line;
  }
  EXPECT_TRUE(notices_.empty());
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

// An application with an owner window, a launcher that records each launch
// (on the launch thread, while the caller goes on) and can hold the
// launches until released, and the log lines.
class ShowLaunchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    app_ = new TWinApplication();
    app_->HandleNeeded();
    gLogged = &logged_;
    savedLog_ = LogWriteHookVar;
    LogWriteHookVar = &RecordLogLine;
    form_ = TRef<TOvForm>::Adopt(new TOvForm());
    form_->SetBoundsRect({10, 20, 330, 260});
    form_->SetVisible(true);
    owner_ = form_->Controller()->Handle();
    caller_ = std::this_thread::get_id();
    previous_ = win32::SetShellLauncher([this](const TShellLaunch& launch) {
      std::unique_lock<std::mutex> guard(lock_);
      ++entered_;
      released_.notify_all();
      // A launch on the caller's thread holds the caller (and its frame
      // loop); one on another thread waits while the test holds the
      // launches (the bound only keeps a broken test from hanging).
      if (std::this_thread::get_id() == caller_) held_ = true;
      else if (!released_.wait_for(guard, std::chrono::seconds(60), [&] { return !hold_; })) stuck_ = true;
      launched_.push_back(launch.Argv.back());
      return answer_;
    });
  }
  void TearDown() override {
    win32::SetShellLauncher(previous_);
    for (int i = 0; i < 3; ++i) app_->ProcessMessages();
    form_.Reset();
    LogWriteHookVar = savedLog_;
    {
      std::lock_guard<std::mutex> guard(gLogLock);
      gLogged = nullptr;
    }
    app_->Done();
    app_->Release();
    SDL_Quit();
  }
  bool Topmost() { return (win32::GetWindowLongPtrW(owner_, win32::GWL_EXSTYLE) & win32::WS_EX_TOPMOST) != 0; }
  // The state of a run: the launches held until Release.
  void Reset(int answer) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      answer_ = answer;
      hold_ = true;
      held_ = stuck_ = false;
      entered_ = 0;
      launched_.clear();
    }
    std::lock_guard<std::mutex> guard(gLogLock);
    logged_.clear();
  }
  void Release() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      hold_ = false;
    }
    released_.notify_all();
  }
  // Waits until a launch has begun (bounded).
  bool Entered() {
    std::unique_lock<std::mutex> guard(lock_);
    return released_.wait_for(guard, std::chrono::seconds(60), [&] { return entered_ >= 1 || held_; });
  }
  // Waits for the launches to be made, with a bound that only keeps a
  // broken test from hanging.
  bool LaunchesMade() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app_->BusyCount() != 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 3; ++i) app_->ProcessMessages();
    return app_->BusyCount() == 0;
  }
  std::vector<std::string> Launched() {
    std::lock_guard<std::mutex> guard(lock_);
    EXPECT_FALSE(held_) << "the caller made the launches";
    EXPECT_FALSE(stuck_);
    return launched_;
  }
  std::vector<String> Logged() {
    std::lock_guard<std::mutex> guard(gLogLock);
    return logged_;
  }
  static String Address(const std::string& name) { return u"https://example.org/" + FromUTF8(name); }
  // A line of n addresses named from first on.
  static String Line(int n, int first = 0) {
    String line;
    for (int i = first; i < first + n; ++i) line += (line.empty() ? u"" : u",") + Address(std::to_string(i));
    return line;
  }
  static std::vector<std::string> Addresses(int n, int first = 0) {
    std::vector<std::string> all;
    for (int i = first; i < first + n; ++i) all.push_back("https://example.org/" + std::to_string(i));
    return all;
  }

  TWinApplication* app_ = nullptr;
  TRef<TOvForm> form_;
  win32::HWND owner_ = 0;
  TLogWriteFunc savedLog_ = nullptr;
  std::vector<String> logged_;
  std::mutex lock_;
  std::condition_variable released_;
  bool hold_ = false, held_ = false, stuck_ = false;
  int answer_ = 0, entered_ = 0;
  std::vector<std::string> launched_;
  std::thread::id caller_;
  win32::TShellLauncher previous_;
};

// The show's commands are launched by a thread of their own: the caller
// (the show's frame loop) returns while the launches wait. Every command
// of a line runs, in order; a topmost owner steps back for the launches and
// comes to the top again when none succeeded. Lines that come at one
// moment all run, in order.
class ShellCommandsWindowThreads : public ShowLaunchFixture {};

TEST_F(ShellCommandsWindowThreads, EveryCommandOfEveryLineRunsWithoutHoldingTheCaller) {
  struct Case {
    int answer;
    bool topmostAfter;
  };
  for (const Case& c : {Case{0, false}, Case{EACCES, true}}) {
    SCOPED_TRACE(c.answer);
    form_->SetZOrder(1);
    ASSERT_TRUE(Topmost());
    Reset(c.answer);
    RunShowCommandFor(owner_, Line(20), u"");
    EXPECT_FALSE(Topmost());  // stepped back for the launches
    EXPECT_TRUE(Launched().empty());
    Release();
    ASSERT_TRUE(LaunchesMade());
    EXPECT_EQ(Launched(), Addresses(20));
    EXPECT_TRUE(Logged().empty());
    EXPECT_EQ(Topmost(), c.topmostAfter);
  }
  // While one line's launch waits, eleven more come.
  Reset(0);
  RunShowCommandFor(0, Address("first"), u"");
  ASSERT_TRUE(Entered());
  for (int i = 0; i < 11; ++i) RunShowCommandFor(0, Line(1, i), u"");
  Release();
  ASSERT_TRUE(LaunchesMade());
  std::vector<std::string> want{"https://example.org/first"};
  for (const std::string& address : Addresses(11)) want.push_back(address);
  EXPECT_EQ(Launched(), want);
  EXPECT_TRUE(Logged().empty());
}

// Launches over time are bounded at a rate no show made by hand meets: of
// a line of 5,000 commands the first kLaunchBurst run, the rest are
// dropped with a log line; right after, hardly any more; half a second
// later a line of eight runs whole.
class ShowCommandBoundThreads : public ShowLaunchFixture {};

TEST_F(ShowCommandBoundThreads, LaunchesBeyondTheBoundAreDroppedWithALogLine) {
  Reset(0);
  Release();
  RunShowCommandFor(0, Line(5000), u"");
  ASSERT_TRUE(LaunchesMade());
  EXPECT_EQ(Launched(), Addresses(kLaunchBurst));
  const std::vector<String> logged = Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(u"4936 commands dropped"), String::npos) << ToUTF8(logged[0]);
  Reset(0);
  Release();
  RunShowCommandFor(0, Line(int(kLaunchBurst)), u"");
  ASSERT_TRUE(LaunchesMade());
  EXPECT_LT(Launched().size(), kLaunchesPerSecond);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Reset(0);
  Release();
  RunShowCommandFor(0, Line(8, 100), u"");
  ASSERT_TRUE(LaunchesMade());
  EXPECT_EQ(Launched(), Addresses(8, 100));
}

// At the show's end the lines that wait are dropped, with a log line; a
// line run after (the run-on-exit command) still starts, and the
// application's end does not wait for more.
class ShowCommandEndThreads : public ShowLaunchFixture {};

TEST_F(ShowCommandEndThreads, TheLinesThatWaitAreDroppedAtTheEnd) {
  Reset(0);
  RunShowCommandFor(0, Address("first"), u"");
  ASSERT_TRUE(Entered());
  for (int i = 0; i < 5; ++i) RunShowCommandFor(0, Line(2, 2 * i), u"");
  EndShowCommands();
  RunShowCommandFor(0, Address("on-exit"), u"");
  const std::vector<String> logged = Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(u"5 lines not yet started are dropped"), String::npos) << ToUTF8(logged[0]);
  Release();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(LaunchesMade());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(Launched(), (std::vector<std::string>{"https://example.org/first", "https://example.org/on-exit"}));
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The real launcher with a real program of the show: no shell, the
// arguments as split, and the folder as working folder after the not-found
// retry.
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
  RunShowCommandFor(0, command, dir.Win("with blank"));
  ASSERT_TRUE(testing_timing::Eventually([&] { return access(record.c_str(), F_OK) == 0; }));
  const std::vector<std::string> lines = ReadLines(record);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "arg=-x");
  unsetenv("OV_SHELL_PROBE_OUT");
}

}  // namespace

}  // namespace in_winShellCommandsTest
