// The requests of controls answered by the desktop's dialog program (a
// stand-in that records its arguments): several files, a name to save to
// and a folder, each with what the request asked for and what the user
// chose; a cancelled dialog changes nothing.
#include "forms/winFrameDialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/FakeDialogProgram.h"
#include "app/winApplication.h"

namespace in_winFrameDialogsTest {

namespace {

// folder_ refers into program_ and must stay declared after it, since members are initialised in
// that order. Path gives names as the dialog program prints them, Win the form that the dialog
// objects hold.
class FrameDialogs : public ::testing::Test {
 protected:
  TFakeDialogProgram program_;
  const TScratchFolder& folder_ = program_.Folder();
};

TEST_F(FrameDialogs, OpenOneOrSeveralFilesWithTheTitle) {
  // Both cases answer with two names. Without kOpenMultiSelect only the first is taken, hence
  // Files is 1 there.
  struct Case {
    const char* What;
    int32_t Options;
    std::vector<std::string> Chosen;
    std::vector<std::string> Args;
    size_t Files;
  } cases[] = {
      {"one file", 0, {"a.vek", "b.vek"}, {"--file-selection", "--title=Open a show", "--file-filter=Shows | *.vek"}, 1},
      {"several files",
       kOpenMultiSelect,
       {"a.vek", "b c.vek"},
       {"--file-selection", "--multiple", "--separator=\n", "--title=Open a show", "--file-filter=Shows | *.vek"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto d = MakeRef<TWinOpenDialog>(nullptr, nullptr);
    d->Options = c.Options;
    d->Title = u"Open a show";
    d->Filter = u"Shows|*.vek";
    d->FilterIndex = 1;
    std::string out;
    // One name per line, which agrees with the newline separator requested in the second case.
    for (const std::string& name : c.Chosen) out += folder_.Path(name) + "\n";
    program_.Answer(out);
    ASSERT_TRUE(d->Execute());
    // Compares the order of the arguments too. The filter pair Shows|*.vek must arrive with spaces
    // around its bar.
    EXPECT_EQ(program_.Args(), c.Args);
    ASSERT_EQ(size_t(d->Files->GetCount()), c.Files);
    for (size_t i = 0; i < c.Files; ++i) EXPECT_EQ(d->Files->Get(int32_t(i)), folder_.Win(c.Chosen[i]));
    EXPECT_EQ(d->FileName, folder_.Win(c.Chosen[0]));
    // The depth must be back at 0 once Execute returns, or the modal state would outlast the
    // dialog.
    EXPECT_EQ(NativeModalDepth, 0);
  }
}

TEST_F(FrameDialogs, SaveAsksBeforeReplacingWhenTold) {
  struct Case {
    int32_t Options;
    std::vector<std::string> Args;
  } cases[] = {
      {0, {"--file-selection", "--save", "--title=Save as", "--filename=" + folder_.Path() + "/old.vek"}},
      {kSaveOverwritePrompt,
       {"--file-selection", "--save", "--confirm-overwrite", "--title=Save as",
        "--filename=" + folder_.Path() + "/old.vek"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    auto d = MakeRef<TWinSaveDialog>(nullptr, nullptr);
    d->Options = c.Options;
    d->Title = u"Save as";
    d->FileName = folder_.Win("old.vek");
    d->DefaultExt = u"vek";
    program_.Answer(folder_.Path("new") + "\n");
    ASSERT_TRUE(d->Run(nullptr));
    EXPECT_EQ(program_.Args(), c.Args);
    // The answer "new" has no extension, so DefaultExt is added with a dot: new.vek.
    EXPECT_EQ(d->FileName, folder_.Win("new") + u".vek");
  }
}

TEST_F(FrameDialogs, FolderStartsInTheFolderAndTakesTheChoice) {
  folder_.MakeFolder("chosen");
  auto d = MakeRef<TWinFolderDialog>(nullptr, nullptr);
  d->Folder = folder_.Win();
  program_.Answer(folder_.Path("chosen") + "\n");
  ASSERT_TRUE(d->Run(nullptr));
  // The slash at the end marks the start folder as one to open, not as a name to select in its
  // parent.
  EXPECT_EQ(program_.Args(),
            (std::vector<std::string>{"--file-selection", "--directory", "--filename=" + folder_.Path() + "/"}));
  EXPECT_EQ(d->Folder, folder_.Win("chosen"));
}

TEST_F(FrameDialogs, CancelledDialogsChangeNothing) {
  // Set once, this empty answer with status 1 serves as the cancel for all three dialogs below.
  program_.Answer("", 1);
  auto open = MakeRef<TWinOpenDialog>(nullptr, nullptr);
  open->FileName = u"Z:\\old.vek";
  EXPECT_FALSE(open->Execute());
  // Unlike the save and folder dialogs, which keep their old value, a cancelled open dialog ends
  // with an empty FileName and no files.
  EXPECT_EQ(open->FileName, u"");
  EXPECT_EQ(open->Files->GetCount(), 0);
  auto save = MakeRef<TWinSaveDialog>(nullptr, nullptr);
  save->FileName = u"Z:\\old.vek";
  EXPECT_FALSE(save->Run(nullptr));
  EXPECT_EQ(save->FileName, u"Z:\\old.vek");
  auto folder = MakeRef<TWinFolderDialog>(nullptr, nullptr);
  folder->Folder = u"Z:\\tmp";
  EXPECT_FALSE(folder->Run(nullptr));
  EXPECT_EQ(folder->Folder, u"Z:\\tmp");
  EXPECT_EQ(NativeModalDepth, 0);
}

}  // namespace

}  // namespace in_winFrameDialogsTest
