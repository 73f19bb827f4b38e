/*
 * Runs the open, save and folder dialogs against a fake dialog program that records its arguments
 * and plays back a prepared answer. A test fills in the dialog's fields, calls Answer, then
 * Execute or Run, and compares the recorded command line with the names the dialog took from the
 * output. Exit status 1 counts as a cancel, while other failures surface as exceptions from Run.
 * Run also raises the global NativeModalDepth around Execute, and the tests check that it falls
 * back to 0. The last test calls the argument builder and the output splitter directly, without a
 * program.
 */
#include "app/winDialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/FakeDialogProgram.h"
#include "app/winApplication.h"
#include "app/winXPFileDialogs.h"
#include "common/LockedLog.h"
#include "foundation/ovException.h"

namespace in_winDialogsTest {

namespace {

// Answer has to come before the dialog runs, and Args is read afterwards.
class FileDialogs : public ::testing::Test {
 protected:
  void Answer(const std::string& out, int rc = 0) { program_.Answer(out, rc); }
  std::vector<std::string> Args() { return program_.Args(); }
  TFakeDialogProgram program_;
  // Refers to the folder inside program_, so it must stay declared after it: members are
  // initialised in the order of their declaration.
  const TScratchFolder& folder_ = program_.Folder();
};

TEST_F(FileDialogs, OpenWithFilterFolderAndMultiSelect) {
  folder_.Write("a.png", "x");
  folder_.Write("b c.png", "x");
  TOpenDialog d;
  d.Options |= ofAllowMultiSelect;
  d.InitialDir = folder_.Win();
  d.FileName = u"start.png";
  // The text is a list of name and pattern pairs. "Odd" has no pattern and is dropped, and
  // FilterIndex 2, counted from 1, moves "All files" to the front of the arguments.
  d.Filter = u"Pictures|*.png;*.jpg|All files|*.*|Odd";
  d.FilterIndex = 2;
  Answer(folder_.Path("a.png") + "\n" + folder_.Path("b c.png") + "\n");
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(Args(), (std::vector<std::string>{"--file-selection", "--multiple", "--separator=\n",
                                              "--filename=" + folder_.Path() + "/start.png",
                                              "--file-filter=All files | *.*",
                                              "--file-filter=Pictures | *.png *.jpg"}));
  ASSERT_EQ(d.Files->GetCount(), 2);
  EXPECT_EQ(d.Files->Get(0), folder_.Win("a.png"));
  EXPECT_EQ(d.Files->Get(1), folder_.Win("b c.png"));
  // With several files chosen, FileName takes the first of them.
  EXPECT_EQ(d.FileName, folder_.Win("a.png"));
}

TEST_F(FileDialogs, SaveAsksBeforeOverwritingAndAddsTheDefaultExtension) {
  TSaveDialog d;
  d.Options |= ofOverwritePrompt;
  d.FileName = folder_.Win("old.vek");
  d.DefaultExt = u"vek";
  // The answer "new" has no extension, so DefaultExt is added and the result ends in "new.vek".
  Answer(folder_.Path("new") + "\n");
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(Args(), (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                              "--filename=" + folder_.Path() + "/old.vek"}));
  EXPECT_EQ(d.FileName, folder_.Win("new") + u".vek");
  EXPECT_EQ(d.Files->GetCount(), 1);
}

TEST_F(FileDialogs, FolderPickerStartsInTheFolder) {
  TOpenDialog d;
  d.PickFolder = 1;
  d.InitialDir = folder_.Win();
  // A folder picker passes no filter on. The slash at the end of the expected file name argument
  // makes the program start inside the folder instead of selecting it in its parent.
  d.Filter = u"Ignored|*.x";
  Answer(folder_.Path() + "\n");
  ASSERT_TRUE(d.Run());
  EXPECT_EQ(NativeModalDepth, 0);
  EXPECT_EQ(Args(), (std::vector<std::string>{"--file-selection", "--directory", "--filename=" + folder_.Path() + "/"}));
  EXPECT_EQ(d.FileName, folder_.Win());
}

TEST_F(FileDialogs, CancelAndAnEmptyAnswerKeepTheName) {
  // In each case Execute returns false and keeps FileName, but the list in Files is emptied, so
  // the "stale" entry must not survive.
  struct TCase {
    std::string out;
    int rc;
  } cases[] = {
      {"", 1},           // cancelled
      {"/tmp/x\n", 1},   // cancelled, whatever it printed
      {"", 0},           // confirmed but no name
  };
  for (const TCase& c : cases) {
    TOpenDialog d;
    d.FileName = u"Z:\\keep.vek";
    d.Files->Add(u"stale");
    Answer(c.out, c.rc);
    EXPECT_FALSE(d.Execute()) << c.rc;
    EXPECT_EQ(d.FileName, u"Z:\\keep.vek");
    EXPECT_EQ(d.Files->GetCount(), 0);
  }
}

// The dialog program's own warnings go to the log, a line each, never to
// the player's standard error; a flood of them neither stalls the dialog
// nor fills the log.
TEST_F(FileDialogs, TheProgramsWarningsGoToTheLog) {
  // Each line has 34 characters of fixed text plus its number and line end, about 115,000 bytes in
  // all. That is more than the 64 KiB a Linux pipe normally holds, so a program whose warnings
  // nobody reads would block before it could answer.
  std::string flood;
  for (int i = 0; i < 3000; ++i) flood += "(zenity:42): Gtk-WARNING **: line " + std::to_string(i) + "\n";
  struct TCase {
    const char* what;
    std::string warnings;
    // The number of log lines expected; 0 marks the flood, where only upper limits are checked.
    size_t lines;
  } cases[] = {
      {"a few", "(zenity:42): Gtk-WARNING **: no display\r\n\nsecond\nlast without an end", 3},
      {"more than a pipe holds", flood, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing_log::TCapturedLog log;
    program_.Warn(c.warnings);
    TOpenDialog d;
    Answer(folder_.Path("a.png") + "\n");
    testing::internal::CaptureStderr();
    // The result is kept until the capture has ended, so that nothing the checks report lands in
    // the captured text.
    const bool chosen = d.Execute();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(chosen);
    EXPECT_EQ(d.FileName, folder_.Win("a.png"));
    const std::vector<std::string> lines = log.Log->Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "File dialog: (zenity:42): Gtk-WARNING **: " + std::string(c.lines ? "no display" : "line 0"));
    // The carriage return and the empty line vanish, and the last line is logged although no line
    // end follows it.
    if (c.lines) {
      EXPECT_EQ(lines, (std::vector<std::string>{lines[0], "File dialog: second", "File dialog: last without an end"}));
    } else {
      size_t bytes = 0;
      for (const std::string& l : lines) bytes += l.size();
      // The log must hold less than was written, in lines as well as in bytes.
      EXPECT_LT(lines.size(), 3000u);
      EXPECT_LT(bytes, 100000u);
    }
  }
}

// A dialog program that is missing or fails is no answer of the user's:
// an error that names the program (the caller tells the person).
TEST_F(FileDialogs, AMissingOrFailingProgramIsAnErrorNamingIt) {
  // A name printed before a failing status is not accepted. In the last row the status plays no
  // part, since that program cannot be started at all.
  struct TCase {
    std::string out;
    int rc;
    const char* program;
    const char* says;
  } cases[] = {
      {"/tmp/x\n", 5, "zenity", "the file dialog program \"zenity\" failed (ended with status 5)"},
      {"", 255, "zenity", "the file dialog program \"zenity\" failed (ended with status 255)"},
      {"/tmp/x\n", 0, "no-such-dialog-program-here",
       "the file dialog program \"no-such-dialog-program-here\" could not be started: No such file or directory"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.program);
    FileDialogProgram = c.program;  // the fake restores it
    TOpenDialog d;
    d.FileName = u"Z:\\keep.vek";
    Answer(c.out, c.rc);
    try {
      d.Run();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(ToUTF8(e.Message()), c.says);
    }
    EXPECT_EQ(d.FileName, u"Z:\\keep.vek");
    // The modal depth the run raised is let go on the error too.
    EXPECT_EQ(NativeModalDepth, 0);
  }
}

TEST_F(FileDialogs, TheTitleReachesTheDialog) {
  TSaveDialog d;
  d.Title = u"Save the show \u00e9";
  Answer(folder_.Path("x.vek") + "\n");
  ASSERT_TRUE(d.Execute());
  // The title goes out as UTF-8, so U+00E9 becomes the two bytes C3 A9. With no name or folder set
  // there is no file name argument, and without ofOverwritePrompt no confirmation is asked for.
  EXPECT_EQ(Args(), (std::vector<std::string>{"--file-selection", "--save", "--title=Save the show \xC3\xA9"}));
}

TEST_F(FileDialogs, RunIsANativeModalLoop) {
  // Notes the depth from within Execute, the only moment it is raised. The starting value -1 would
  // show that Execute was not reached.
  struct TCounting : TOpenDialog {
    bool Execute() override {
      depth = NativeModalDepth;
      return TOpenDialog::Execute();
    }
    int32_t depth = -1;
  };
  auto d = MakeRef<TCounting>();
  Answer(folder_.Path("a") + "\n");
  EXPECT_TRUE(d->Run());
  EXPECT_EQ(d->depth, 1);
  EXPECT_EQ(NativeModalDepth, 0);
}

TEST(FileDialogArgs, FilterEntriesWithoutPatternsAreLeftOut) {
  TFileDialogRequest r;
  r.Filter = u"Shows|*.vek|Nothing";
  r.FilterIndex = 9;  // out of range: the first type
  auto args = BuildFileDialogArgs(r);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[2], "--file-filter=Shows | *.vek");
  // Empty lines and carriage returns are not names and are left out.
  EXPECT_EQ(SplitDialogOutput("a\n\nb\r\n"), (std::vector<std::string>{"a", "b"}));
  // An owner that has no window of the X server behind it attaches nothing.
  r.Owner = 987654;
  EXPECT_EQ(BuildFileDialogArgs(r).size(), 3u);
}

}  // namespace

}  // namespace in_winDialogsTest
