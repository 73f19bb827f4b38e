#include "app/winDialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/winApplication.h"
#include "app/winXPFileDialogs.h"
#include "ScratchFolder.h"

namespace in_winDialogsTest {

namespace {

// A stand-in dialog program first on PATH: it records its arguments
// (NUL-separated) and prints the answer the test chose.
class FileDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Write("zenity",
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$FAKE_DIALOG_LOG\"\n"
                  "printf '%s' \"$FAKE_DIALOG_OUT\"\n"
                  "exit \"${FAKE_DIALOG_RC:-0}\"\n",
                  0755);
    const char* path = getenv("PATH");
    savedPath_ = path ? path : "";
    setenv("PATH", (folder_.Path() + ":" + savedPath_).c_str(), 1);
    setenv("FAKE_DIALOG_LOG", folder_.Path("args").c_str(), 1);
    savedProgram_ = FileDialogProgram;
    FileDialogProgram = "zenity";
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("FAKE_DIALOG_OUT");
    unsetenv("FAKE_DIALOG_RC");
    FileDialogProgram = savedProgram_;
  }
  void Answer(const std::string& out, int rc = 0) {
    setenv("FAKE_DIALOG_OUT", out.c_str(), 1);
    setenv("FAKE_DIALOG_RC", std::to_string(rc).c_str(), 1);
  }
  std::vector<std::string> Args() {
    std::ifstream in(folder_.Path("args"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<std::string> args;
    std::string all = ss.str(), cur;
    for (char c : all) {
      if (c == '\0') {
        args.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    return args;
  }
  TScratchFolder folder_;
  std::string savedPath_;
  std::string savedProgram_;
};

TEST_F(FileDialogs, OpenWithFilterFolderAndMultiSelect) {
  folder_.Write("a.png", "x");
  folder_.Write("b c.png", "x");
  TOpenDialog d;
  d.Options |= ofAllowMultiSelect;
  d.InitialDir = folder_.Win();
  d.FileName = u"start.png";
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
  EXPECT_EQ(d.FileName, folder_.Win("a.png"));
}

TEST_F(FileDialogs, SaveAsksBeforeOverwritingAndAddsTheDefaultExtension) {
  TSaveDialog d;
  d.Options |= ofOverwritePrompt;
  d.FileName = folder_.Win("old.vek");
  d.DefaultExt = u"vek";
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
  d.Filter = u"Ignored|*.x";
  Answer(folder_.Path() + "\n");
  ASSERT_TRUE(d.Run());
  EXPECT_EQ(NativeModalDepth, 0);
  EXPECT_EQ(Args(), (std::vector<std::string>{"--file-selection", "--directory", "--filename=" + folder_.Path() + "/"}));
  EXPECT_EQ(d.FileName, folder_.Win());
}

TEST_F(FileDialogs, CancelFailureAndMissingProgramKeepTheName) {
  struct TCase {
    std::string out;
    int rc;
    const char* program;
  } cases[] = {
      {"", 1, "zenity"},                            // cancelled
      {"/tmp/x\n", 5, "zenity"},                    // failed, whatever it printed
      {"", 0, "zenity"},                            // confirmed but no name
      {"/tmp/x\n", 0, "no-such-dialog-program-here"},  // not installed
  };
  for (const TCase& c : cases) {
    FileDialogProgram = c.program;
    TOpenDialog d;
    d.FileName = u"Z:\\keep.vek";
    d.Files->Add(u"stale");
    Answer(c.out, c.rc);
    EXPECT_FALSE(d.Execute()) << c.rc;
    EXPECT_EQ(d.FileName, u"Z:\\keep.vek");
    EXPECT_EQ(d.Files->GetCount(), 0);
  }
}

TEST(FileDialogArgs, FilterEntriesWithoutPatternsAreLeftOut) {
  TFileDialogRequest r;
  r.Filter = u"Shows|*.vek|Nothing";
  r.FilterIndex = 9;  // out of range: the first type
  auto args = BuildFileDialogArgs(r);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[2], "--file-filter=Shows | *.vek");
  EXPECT_EQ(SplitDialogOutput("a\n\nb\r\n"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace

}  // namespace in_winDialogsTest
