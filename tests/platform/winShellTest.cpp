/*
 * Checks how Windows shell calls are carried out on Linux: splitting parameters, deciding whether
 * a name is a program, a document or an address, and turning the outcome into Windows codes. The
 * ShellExecuteTest cases put a recording launcher in place of the real one, so each call can be
 * read back as program, arguments and working folder, while answer_ plays the launch's result.
 * Their files lie in a scratch folder that goes in as a Windows path and is compared as a Linux
 * path. The SpawnDetached tests do start programs, and the ShellFolders tests change the process's
 * environment and put it back.
 */
#include "platform/win32/winShell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace in_winShellTest {

namespace {

using namespace win32;

// Owns a new folder under /tmp and removes it with everything in it on destruction. As a fixture
// member it is made anew for each test and outlives TearDown.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/vek-shell-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }
  // The same folder in the form the shell calls take, on drive Z: with backslashes.
  String Win() const { return LinuxToWinPath(path_); }
  // Writes a file and returns its Linux path. The temporary stream is closed at the end of its
  // statement, so the content is on file before the mode is set. chmod is needed because a stream
  // creates files without executable bits, and it also makes the mode independent of the umask.
  std::string Write(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::string path_;
};

// Records every launch instead of starting anything.
class ShellExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The launcher holds a pointer to this fixture, so TearDown must put the previous one back
    // before the fixture is destroyed.
    previous_ = SetShellLauncher([this](const TShellLaunch& launch) {
      launches_.push_back(launch);
      return answer_;
    });
  }
  void TearDown() override { SetShellLauncher(previous_); }

  std::vector<TShellLaunch> launches_;
  // What the recording launcher returns: 0 for started, an errno value, or kLaunchedProgramFailed.
  int answer_ = 0;
  TShellLauncher previous_;
  ScratchFolder dir_;
};

TEST(SplitShellParameters, SplitsAsTheProgramSplitsItsOwnCommandLine) {
  struct Case {
    const char16_t* text;
    std::vector<std::string> args;
  };
  // Quotes only switch splitting at blanks off and on and are dropped themselves, so x"a b"y is
  // one argument, "xa by". An empty pair still makes an argument, an empty one. The results are
  // UTF-8, so the surrogate pair in the last case comes out as four bytes.
  const Case cases[] = {
      {u"", {}},
      {u"   \t ", {}},
      {u"a b", {"a", "b"}},
      {u"\"x y\" z", {"x y", "z"}},
      {u"x\"a b\"y", {"xa by"}},
      {u"\"\"", {""}},
      {u"\"open to the end", {"open to the end"}},  // an unbalanced quote swallows the rest
      {u"a\tb\r\nc", {"a", "b", "c"}},
      {u"C:\\dir\\ \"back\\\"", {"C:\\dir\\", "back\\"}},  // no escape character
      {u"\u00e9t\u00e9 \U0001F600", {"\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitShellParameters(c.text), c.args) << ToUTF8(c.text);
}

TEST_F(ShellExecuteTest, WebAndMailAddressesOpenOnlyWithTheirThreeSchemes) {
  struct Case {
    const char16_t* address;
    HINSTANCE_RESULT result;
  };
  // Schemes are compared without regard to letter case, and one surrounding pair of quotes is
  // taken off before the check. Any other scheme is refused before a launcher is called.
  const Case cases[] = {
      {u"http://example.org/a?b=c&d", kShellExecuteSucceeded},
      {u"HTTPS://example.org", kShellExecuteSucceeded},
      {u"mailto:someone@example.org", kShellExecuteSucceeded},
      {u"\"https://example.org/quoted\"", kShellExecuteSucceeded},
      {u"file:///etc/passwd", SE_ERR_ACCESSDENIED},
      {u"javascript:alert(1)", SE_ERR_ACCESSDENIED},
      {u"smb://server/share", SE_ERR_ACCESSDENIED},
      {u"ftp://example.org", SE_ERR_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    launches_.clear();
    EXPECT_EQ(ShellExecuteW(0, u"", c.address, u"--ignored", u"", 5), c.result) << ToUTF8(c.address);
    if (c.result == kShellExecuteSucceeded) {
      ASSERT_EQ(launches_.size(), 1u);
      EXPECT_EQ(launches_[0].Program, "xdg-open");
      // Search means that the program is given by bare name and looked for in $PATH.
      EXPECT_TRUE(launches_[0].Search);
      String bare = c.address;
      if (bare.front() == u'"') bare = bare.substr(1, bare.size() - 2);
      // The argument list is exactly the opener and the address: "--ignored" must not reach the
      // opener, where it could be read as an option.
      EXPECT_EQ(launches_[0].Argv, (std::vector<std::string>{"xdg-open", ToUTF8(bare)}));
    } else {
      EXPECT_TRUE(launches_.empty());
    }
  }
  launches_.clear();
  // An address can only be opened; a print verb has no handler, even with a permitted scheme.
  EXPECT_EQ(ShellExecuteW(0, u"print", u"http://example.org", u"", u"", 1), SE_ERR_NOASSOC);
  EXPECT_TRUE(launches_.empty());
}

TEST_F(ShellExecuteTest, DocumentsAndFoldersGoToTheDesktopsOpener) {
  const std::string doc = dir_.Write("Report.txt", "text", 0755);  // executable bits, yet no program
  mkdir((dir_.Path() + "/sub").c_str(), 0755);
  // A relative name is taken from the directory, case-insensitively.
  EXPECT_EQ(ShellExecuteW(0, u"open", u"report.TXT", u"-x", dir_.Win(), 1), kShellExecuteSucceeded);
  ASSERT_EQ(launches_.size(), 1u);
  // The path handed over has the spelling found on disk, Report.txt, not the one asked for. The
  // parameter "-x" is dropped, since a document takes none.
  EXPECT_EQ(launches_[0].Argv, (std::vector<std::string>{"xdg-open", doc}));
  EXPECT_EQ(launches_[0].WorkingFolder, dir_.Path());

  EXPECT_EQ(ShellExecuteW(0, u"", dir_.Win() + u"\\sub", u"", u"", 1), kShellExecuteSucceeded);
  ASSERT_EQ(launches_.size(), 2u);
  EXPECT_EQ(launches_[1].Argv, (std::vector<std::string>{"xdg-open", dir_.Path() + "/sub"}));
  // Without a directory argument the working folder stays empty instead of being derived from the
  // file's path.
  EXPECT_EQ(launches_[1].WorkingFolder, "");
}

TEST_F(ShellExecuteTest, ProgramsStartDirectlyWithTheirArguments) {
  const std::string script = dir_.Write("tool.sh", "#!/bin/sh\nexit 0\n", 0755);
  EXPECT_EQ(ShellExecuteW(0, u"", u"tool.sh", u"-a \"b c\" d;rm", dir_.Win(), 5), kShellExecuteSucceeded);
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].Program, script);
  // The full path is known, so $PATH is not consulted.
  EXPECT_FALSE(launches_[0].Search);
  // Shell syntax is only text: ";rm" stays part of an argument.
  EXPECT_EQ(launches_[0].Argv, (std::vector<std::string>{script, "-a", "b c", "d;rm"}));
  EXPECT_EQ(launches_[0].WorkingFolder, dir_.Path());
}

TEST_F(ShellExecuteTest, MissingFilesAndFoldersGiveTheCodesCallersRetryOn) {
  struct Case {
    String verb, file, directory;
    HINSTANCE_RESULT result;
  };
  // A missing last component gives SE_ERR_FNF and a missing folder before it SE_ERR_PNF, whether
  // that folder comes from the file's path or from the directory argument. An empty name, also in
  // quotes, counts as a missing file. The folder in the "edit" case exists, so there the verb is
  // what fails.
  const Case cases[] = {
      {u"", dir_.Win() + u"\\missing.txt", u"", SE_ERR_FNF},
      {u"", dir_.Win() + u"\\nofolder\\missing.txt", u"", SE_ERR_PNF},
      {u"", u"missing.txt", dir_.Win(), SE_ERR_FNF},
      {u"", u"x.txt", dir_.Win() + u"\\nofolder", SE_ERR_PNF},
      {u"", u"C:\\Windows\\notepad.exe", u"", SE_ERR_PNF},  // other drives do not exist
      {u"", u"", u"", SE_ERR_FNF},
      {u"", u"\"\"", u"", SE_ERR_FNF},
      {u"print", dir_.Win() + u"\\missing.txt", u"", SE_ERR_FNF},
      {u"edit", dir_.Win(), u"", SE_ERR_NOASSOC},
      {u"", u"vek-no-such-program-4711", u"", SE_ERR_FNF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShellExecuteW(0, c.verb, c.file, u"", c.directory, 1), c.result) << ToUTF8(c.file);
  // The list is not cleared between the cases, so this one check covers them all.
  EXPECT_TRUE(launches_.empty());
}

TEST_F(ShellExecuteTest, PrintingHandsTheFileToLp) {
  const std::string doc = dir_.Write("page.txt", "text");
  // The verb is recognised in any letter case.
  EXPECT_EQ(ShellExecuteW(0, u"PRINT", dir_.Win() + u"\\page.txt", u"", u"", 1), kShellExecuteSucceeded);
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].Program, "lp");
  EXPECT_EQ(launches_[0].Argv, (std::vector<std::string>{"lp", doc}));
  // lp's answer is awaited: a failing lp is no print.
  EXPECT_EQ(launches_[0].WaitMs, kPrintWaitMs);
  // lp was started but reported failure, and the caller gets the same code as for a file type
  // without a handler.
  answer_ = kLaunchedProgramFailed;
  EXPECT_EQ(ShellExecuteW(0, u"print", dir_.Win() + u"\\page.txt", u"", u"", 1), SE_ERR_NOASSOC);
  answer_ = 0;
  // A folder cannot be printed.
  EXPECT_EQ(ShellExecuteW(0, u"print", dir_.Win(), u"", u"", 1), SE_ERR_NOASSOC);
}

// What a launch comes to, found without starting anything: what
// ShellExecuteW then starts or hands over.
TEST_F(ShellExecuteTest, TheTargetOfALaunchIsFoundWithoutStartingIt) {
  using TKind = TShellTarget::TKind;
  const std::string doc = dir_.Write("Talk.pdf", "%PDF", 0755);  // executable bits, yet no program
  const std::string tool = dir_.Write("tool", "#!/bin/sh\n", 0755);
  struct Case {
    String file, directory;
    TKind kind;
    std::string path;
    HINSTANCE_RESULT error;
  };
  // An empty path in a row means that the path is not compared, as for "sh", whose place depends
  // on $PATH. The error counts for Missing rows only.
  const Case cases[] = {
      {u"talk.PDF", dir_.Win(), TKind::Document, doc, 0},
      {dir_.Win(), u"", TKind::Document, dir_.Path(), 0},
      {u"\"tool\"", dir_.Win(), TKind::Program, tool, 0},
      {dir_.Win() + u"\\tool\\.", u"", TKind::Program, tool, 0},  // "." is collapsed as Windows does
      {u"sh", u"", TKind::Program, "", 0},                        // in $PATH
      {u"https://example.org/x", u"", TKind::Address, "https://example.org/x", 0},
      {u"ftp://example.org/x", u"", TKind::Missing, "", SE_ERR_ACCESSDENIED},
      {u"missing.pdf", dir_.Win(), TKind::Missing, "", SE_ERR_FNF},
      {u"x.pdf", dir_.Win() + u"\\nofolder", TKind::Missing, "", SE_ERR_PNF},
      {u"Z:\\dev\\null", u"", TKind::Missing, "", SE_ERR_ACCESSDENIED},  // a device is neither
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.file));
    const TShellTarget t = FindShellTarget(c.file, c.directory);
    EXPECT_EQ(t.Kind, c.kind);
    if (c.kind == TKind::Missing) {
      EXPECT_EQ(t.Error, c.error);
    }
    if (!c.path.empty()) {
      EXPECT_EQ(t.Path, c.path);
    }
    if (c.kind != TKind::Missing) {
      // The rows that are found give either no directory or the scratch folder, so these two
      // values cover them.
      EXPECT_EQ(t.WorkingFolder, c.directory.empty() ? "" : dir_.Path());
    }
  }
  const TShellTarget sh = FindShellTarget(u"sh", u"");
  EXPECT_TRUE(sh.Searched);
  EXPECT_EQ(sh.RunName, "sh");
  // Only the last component is certain, since the folder that holds sh differs between systems.
  EXPECT_EQ(sh.Path.substr(sh.Path.rfind('/')), "/sh");
  // The same kind of bare name is not marked as searched when the given directory already holds
  // it.
  EXPECT_FALSE(FindShellTarget(u"tool", dir_.Win()).Searched);
  // Nothing started.
  EXPECT_TRUE(launches_.empty());
  // And ShellExecuteW starts what was found: the program found in $PATH
  // sees the name it was asked by.
  EXPECT_EQ(ShellExecuteW(0, u"", u"sh", u"-c x", u"", 1), kShellExecuteSucceeded);
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].Program, sh.RealPath);  // its own file, links followed
  EXPECT_EQ(launches_[0].Argv, (std::vector<std::string>{"sh", "-c", "x"}));
}

// A program starts by its own path (links followed), and only while that
// path names the file that was found: once another file takes the name,
// nothing starts. A document is handed over by its name.
TEST_F(ShellExecuteTest, AProgramStartsByItsOwnPathWhileThatNamesTheFileFound) {
  using TKind = TShellTarget::TKind;
  const std::string tool = dir_.Write("tool", "#!/bin/sh\n", 0755);
  // The link's target is relative, so it means the file "tool" beside it, and goes on doing so
  // after that file is replaced below.
  symlink("tool", (dir_.Path() + "/link").c_str());
  struct Case {
    String file, directory;
    std::string runName;
  };
  // runName is the path as asked for, which becomes the first argument. For the link it stays the
  // link's path, while RealPath leads to tool.
  const Case cases[] = {{u"tool", dir_.Win(), tool},
                        {dir_.Win() + u"\\tool", u"", tool},
                        {u"link", dir_.Win(), dir_.Path() + "/link"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.file));
    const TShellTarget t = FindShellTarget(c.file, c.directory);
    ASSERT_EQ(t.Kind, TKind::Program);
    ASSERT_NE(t.File, nullptr);
    EXPECT_EQ(t.RunName, c.runName);
    EXPECT_EQ(t.RealPath, tool);
    launches_.clear();
    EXPECT_EQ(ShellExecuteTarget(t, u"-a \"b c\""), kShellExecuteSucceeded);
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0].Program, tool);
    EXPECT_EQ(launches_[0].Argv, (std::vector<std::string>{c.runName, "-a", "b c"}));
    // Another file takes the name: nothing starts.
    dir_.Write("other", "#!/bin/sh\n", 0755);
    // rename puts a different file under the same path in one step. The target t was found before
    // that, so its path still exists but no longer names the file it was made for.
    ASSERT_EQ(rename((dir_.Path() + "/other").c_str(), tool.c_str()), 0);
    EXPECT_EQ(ShellExecuteTarget(t, u"-x"), SE_ERR_FNF);
    // The one launch is the earlier, successful one. The next case looks the name up again and so
    // accepts the replacement as its own file.
    EXPECT_EQ(launches_.size(), 1u);
  }
  // A document and an address go to the desktop's opener by name.
  dir_.Write("talk.pdf", "%PDF");
  for (const String& file : {String(u"talk.pdf"), String(u"https://example.org/x")}) {
    launches_.clear();
    EXPECT_EQ(ShellExecuteTarget(FindShellTarget(file, dir_.Win()), u"-x"), kShellExecuteSucceeded);
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0].Program, "xdg-open");
  }
  // A target that was not found can still be passed on: its error comes back as the result.
  EXPECT_EQ(ShellExecuteTarget(FindShellTarget(u"missing", dir_.Win()), u""), SE_ERR_FNF);
}

// A file named as a document is handed to the desktop's opener even when
// it may be executed and starts like a program.
TEST_F(ShellExecuteTest, AFileNamedAsADocumentIsNoProgram) {
  using TKind = TShellTarget::TKind;
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x7f escape.
  const std::string elf = "\x7f" "ELF\x02\x01\x01";
  struct Case {
    std::string name, content;
    TKind kind;
  };
  // The last extension decides, in any letter case: notes.pdf.run is a program although it
  // contains ".pdf", and a file named just "pdf" has no extension at all. Every file is written
  // executable and with a program's first bytes, so only the name differs in kind.
  const Case cases[] = {
      {"notes2.pdf", "#!/bin/sh\n", TKind::Document}, {"Slides.PDF", "#!/bin/sh\n", TKind::Document},
      {"page.html", "#!/bin/sh\n", TKind::Document},  {"readme.txt", elf, TKind::Document},
      {"photo.jpeg", elf, TKind::Document},            {"clip.mp4", "#!/bin/sh\n", TKind::Document},
      {"letter.docx", elf, TKind::Document},           {"tool", "#!/bin/sh\n", TKind::Program},
      {"tool.sh", "#!/bin/sh\n", TKind::Program},     {"tool.bin", elf, TKind::Program},
      {"pdf", elf, TKind::Program},                    {"notes.pdf.run", "#!/bin/sh\n", TKind::Program},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Write(c.name, c.content, 0755);
    const TShellTarget t = FindShellTarget(FromUTF8(c.name), dir_.Win());
    EXPECT_EQ(t.Kind, c.kind);
    EXPECT_EQ(t.Path, path);
    launches_.clear();
    EXPECT_EQ(ShellExecuteW(0, u"", FromUTF8(c.name), u"", dir_.Win(), 1), kShellExecuteSucceeded);
    ASSERT_EQ(launches_.size(), 1u);
    // A document appears as an argument of the opener, whereas a program is launched by its own
    // path.
    EXPECT_EQ(launches_[0].Program, c.kind == TKind::Document ? "xdg-open" : path);
    unlink(path.c_str());
  }
}

// Without a directory, a relative name is taken from the current folder
// for documents only: a program there is never started. A bare name then
// goes on to $PATH; another relative name is not found, so that the
// caller tries its own folder.
TEST_F(ShellExecuteTest, AProgramIsNeverStartedFromTheCurrentFolder) {
  using TKind = TShellTarget::TKind;
  // The current folder belongs to the whole process, so it is kept here and set back at the end,
  // before the fixture removes the folder the test moved into.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
  ClearFolderCache();
  mkdir((dir_.Path() + "/sub").c_str(), 0755);
  const std::string doc = dir_.Write("doc.txt", "text");
  dir_.Write("cwdprog", "#!/bin/sh\n", 0755);
  dir_.Write("sub/cwdprog", "#!/bin/sh\n", 0755);
  // A decoy: the search for "sh" must pass over this file and find the one in $PATH.
  dir_.Write("sh", "#!/bin/sh\n", 0755);  // a program of $PATH's name
  struct Case {
    String file;
    TKind kind;
    std::string path;  // "" for a program found in $PATH
  };
  // The programs exist and are executable, yet each relative spelling of them gives Missing. The
  // document in the same folder is found, so it is the kind of file that makes the difference.
  const Case cases[] = {
      {u"doc.txt", TKind::Document, doc},
      {u"cwdprog", TKind::Missing, ""},
      {u"\"cwdprog\"", TKind::Missing, ""},
      {u".\\cwdprog", TKind::Missing, ""},
      {u"sub\\cwdprog", TKind::Missing, ""},
      {u"sub/cwdprog", TKind::Missing, ""},
      {u"sh", TKind::Program, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.file));
    const TShellTarget t = FindShellTarget(c.file, u"");
    EXPECT_EQ(t.Kind, c.kind);
    if (c.kind == TKind::Missing) {
      EXPECT_EQ(t.Error, SE_ERR_FNF);
      EXPECT_EQ(ShellExecuteW(0, u"", c.file, u"", u"", 1), SE_ERR_FNF);
    } else if (c.kind == TKind::Program) {
      EXPECT_TRUE(t.Searched);
      // rfind from position 0 tests for a prefix, so npos means that the program found does not
      // lie in the scratch folder.
      EXPECT_EQ(t.Path.rfind(dir_.Path(), 0), std::string::npos) << t.Path;
    } else {
      EXPECT_EQ(t.Path, c.path);
    }
  }
  // With the current folder given as the directory, its program is found.
  EXPECT_EQ(FindShellTarget(u"cwdprog", dir_.Win()).Kind, TKind::Program);
  EXPECT_TRUE(launches_.empty());
  EXPECT_EQ(chdir(saved), 0);
}

TEST_F(ShellExecuteTest, LaunchFailuresMapToShellCodes) {
  dir_.Write("doc.txt", "text");
  const std::string script = dir_.Write("run.sh", "#!/bin/sh\n", 0755);
  // The same errno has two meanings: for a document it is the opener that is missing, for a
  // program it is the program itself. Hence SE_ERR_NOASSOC for doc.txt and SE_ERR_FNF for run.sh.
  answer_ = ENOENT;  // no xdg-open installed: no handler, not "file not found"
  EXPECT_EQ(ShellExecuteW(0, u"", u"doc.txt", u"", dir_.Win(), 1), SE_ERR_NOASSOC);
  EXPECT_EQ(ShellExecuteW(0, u"", u"run.sh", u"", dir_.Win(), 1), SE_ERR_FNF);
  answer_ = EACCES;
  EXPECT_EQ(ShellExecuteW(0, u"", u"run.sh", u"", dir_.Win(), 1), SE_ERR_ACCESSDENIED);
}

// The child is reaped by a thread of its own.
TEST(SpawnDetachedThreads, StartsAProgramInItsWorkingFolder) {
  ScratchFolder dir;
  const std::string mark = dir.Path() + "/mark";
  TShellLaunch launch;
  launch.Program = "/usr/bin/touch";
  // The name is relative, so the file appears in the scratch folder only if the child really
  // changed to its working folder.
  launch.Argv = {"touch", "mark"};
  launch.WorkingFolder = dir.Path();
  ASSERT_EQ(SpawnDetached(launch), 0);
  bool made = false;
  // SpawnDetached does not wait here, so the file may appear later. The loop asks about once a
  // millisecond and gives up after 5000 tries, at least five seconds.
  for (int i = 0; i < 5000 && !made; ++i) {
    made = access(mark.c_str(), F_OK) == 0;
    if (!made) usleep(1000);
  }
  EXPECT_TRUE(made);
  launch.Program = dir.Path() + "/none";
  // A program that cannot be started is reported to the caller as an errno, although the launch is
  // detached.
  EXPECT_EQ(SpawnDetached(launch), ENOENT);
}

// An awaited program answers by its exit; one still running at the bound
// counts as started (and is reaped later).
TEST(SpawnDetachedThreads, AnAwaitedProgramAnswersByItsExit) {
  struct Case {
    std::vector<std::string> argv;
    int32_t waitMs;
    int result;
  };
  // The 60000 ms are only an upper bound, as the shells end at once. The third one kills itself,
  // so it ends by a signal without an exit code and still counts as failed. The sleep outlasts its
  // 50 ms and gives 0.
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, 60000, 0},
      {{"/bin/sh", "-c", "exit 1"}, 60000, kLaunchedProgramFailed},
      {{"/bin/sh", "-c", "kill -9 $$"}, 60000, kLaunchedProgramFailed},
      {{"/bin/sleep", "2"}, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    TShellLaunch launch;
    launch.Program = c.argv[0];
    launch.Argv = c.argv;
    launch.WaitMs = c.waitMs;
    EXPECT_EQ(SpawnDetached(launch), c.result);
  }
}

TEST(ShellFolders, FollowTheXdgBaseDirectories) {
  const char* keep[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "HOME"};
  // Holds only the variables that were set, so that the end of the test can tell an unset variable
  // from an empty one.
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : keep)
    if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
  setenv("HOME", "/home/someone", 1);
  // The values cover three rules: a trailing slash is dropped, a relative path is ignored in
  // favour of the default under HOME, and of a list the first folder is taken.
  setenv("XDG_CONFIG_HOME", "/cfg/here/", 1);
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("XDG_DATA_DIRS", "/opt/share:/usr/share", 1);
  String path;
  EXPECT_TRUE(SHGetSpecialFolderPathW(0, path, CSIDL_APPDATA, 0));
  EXPECT_EQ(path, u"Z:\\cfg\\here");
  EXPECT_TRUE(SHGetSpecialFolderPathW(0, path, CSIDL_LOCAL_APPDATA, 0));
  EXPECT_EQ(path, u"Z:\\home\\someone\\.local\\share");
  EXPECT_TRUE(SHGetSpecialFolderPathW(0, path, CSIDL_COMMON_APPDATA, 0));
  EXPECT_EQ(path, u"Z:\\opt\\share");
  // With the variables gone the defaults apply: /usr/local/share for common data and .config under
  // HOME.
  unsetenv("XDG_DATA_DIRS");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_TRUE(SHGetSpecialFolderPathW(0, path, CSIDL_COMMON_APPDATA, 0));
  EXPECT_EQ(path, u"Z:\\usr\\local\\share");
  EXPECT_TRUE(SHGetSpecialFolderPathW(0, path, CSIDL_APPDATA, 0));
  EXPECT_EQ(path, u"Z:\\home\\someone\\.config");
  // A folder number that is not supported fails and also clears the path left by the call before.
  EXPECT_FALSE(SHGetSpecialFolderPathW(0, path, 5, 0));
  EXPECT_TRUE(path.empty());

  ScratchFolder dir;
  setenv("XDG_DATA_HOME", (dir.Path() + "/a/b").c_str(), 1);
  // The last argument asks for the folder to be created. Neither a nor b exists yet, so both
  // levels have to be made.
  EXPECT_TRUE(SHGetSpecialFolderPathW(0, path, CSIDL_LOCAL_APPDATA, 1));
  struct stat st;
  EXPECT_EQ(stat((dir.Path() + "/a/b").c_str(), &st), 0);

  // All four are removed first, so a variable that was unset before the test is unset again; the
  // saved ones are then put back.
  for (const char* name : keep) unsetenv(name);
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
}

TEST(ShellFolders, ThereIsNoWindowsFolder) {
  // The buffer starts with a letter in it, so the check for 0 shows that the failing call itself
  // wrote the empty string.
  char16_t buffer[261] = {u'x'};
  EXPECT_EQ(GetSystemWindowsDirectoryW(buffer, 261), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(buffer[0], 0);
}

}  // namespace

}  // namespace in_winShellTest
