// The file and folder requests: Execute's result and names for cancelled,
// empty, single and multiple choices, the owner a dialog runs over, and the
// factory hooks, empty until the desktop's dialogs are installed.
#include <gtest/gtest.h>

#include <vector>

#include "forms/FormServicesFakes.h"
#include "forms/FrameFakes.h"
#include "forms/ovFrameDialogs.h"
#include "forms/winFrameDialogs.h"

namespace in_ovFrameDialogsTest {

namespace {

// Answers Run with a scripted choice, as the user would.
class TScriptedOpen : public TFrameFormOpenDialog {
 public:
  using TFrameFormOpenDialog::TFrameFormOpenDialog;
  // Counts the files before adding any, so a test can tell whether Execute cleared the list before
  // calling Run. The choice is added even when accept is false, which imitates a dialog that is
  // cancelled after it has filled in names.
  bool Run(TFrameControl* control) override {
    ranFor = control;
    filesAtRun = Files->GetCount();
    for (const String& f : choice) Files->Add(f);
    return accept;
  }
  bool accept = false;
  std::vector<String> choice;
  TFrameControl* ranFor = nullptr;
  // -1 means Run was never called; 0 means it ran with an empty list.
  int32_t filesAtRun = -1;
};

TEST(ovFrameDialogs, ExecuteResultAndNames) {
  struct Case {
    const char* What;
    bool Accept;
    std::vector<String> Choice;
    bool Result;
    String FileName;
    int32_t Files;
  };
  const Case cases[] = {
      {"cancelled", false, {}, false, u"", 0},
      {"cancelled with names left behind", false, {u"/a"}, false, u"", 1},
      {"accepted without a file", true, {}, false, u"", 0},
      {"one file", true, {u"/shows/a.vek"}, true, u"/shows/a.vek", 1},
      {"several files", true, {u"/b", u"/a", u"/c"}, true, u"/b", 3},
  };
  for (const Case& c : cases) {
    auto d = MakeRef<TScriptedOpen>(nullptr, nullptr);
    // Leftovers of an earlier use: both the name and the list must be gone from the result,
    // whatever the outcome.
    d->FileName = u"/old/choice.vek";
    d->Files->Add(u"/stale");
    d->accept = c.Accept;
    d->choice = c.Choice;
    EXPECT_EQ(d->Execute(), c.Result) << c.What;
    EXPECT_EQ(d->filesAtRun, 0) << c.What;
    // The name is the first file in the order the dialog gave, so /b comes before /a without
    // sorting. It is empty whenever Execute returns false, even if a cancelled dialog left names
    // in Files.
    EXPECT_EQ(ToUTF8(d->FileName), ToUTF8(c.FileName)) << c.What;
    ASSERT_EQ(d->Files->GetCount(), c.Files) << c.What;
    for (int32_t i = 0; i < c.Files; ++i) EXPECT_EQ(ToUTF8(d->Files->Get(i)), ToUTF8(c.Choice[size_t(i)]));
  }
}

TEST(ovFrameDialogs, OwnerIsTheGivenFormElseTheControlsForm) {
  auto dev = MakeRef<TFakeDevice>();
  struct TPlain : TFrameControl {
    using TFrameControl::TFrameControl;
  };
  auto* root = new TPlain(TDrawFrame::CreateRoot(dev.Get()));
  auto* button = new TPlain(root->CreateChildFrame());
  auto form = MakeRef<TFakeFormServices>();
  auto other = MakeRef<TFakeFormServices>();
  // Ties the form to the control tree, so a request that knows only the button can find the form
  // through the button's root.
  form->SetRootControl(root);

  auto d = MakeRef<TScriptedOpen>(nullptr, button);
  EXPECT_EQ(d->OwnerServices(), form.Get());
  d->Execute();
  EXPECT_EQ(d->ranFor, button);
  // An explicit owner takes precedence over the form found through the control. With neither, as
  // in the last check, there is no owner.
  d->Owner = other.Get();
  EXPECT_EQ(d->OwnerServices(), other.Get());
  EXPECT_EQ(MakeRef<TScriptedOpen>(nullptr, nullptr)->OwnerServices(), nullptr);

  root->Release();
  LockFrames();
  UnlockFrames();
}

TEST(ovFrameDialogs, FactoryHooksAreEmptyUntilInstalled) {
  // The hooks are globals, so this holds only while no earlier test in the same process has left
  // them installed. That is also why they are cleared again below, before the checks on the
  // results.
  EXPECT_FALSE(OpenDialogFactory);
  EXPECT_FALSE(SaveDialogFactory);
  EXPECT_FALSE(FolderDialogFactory);
  InstallSystemFileDialogs();
  auto owner = MakeRef<TFakeFormServices>();
  // Calling an empty hook would throw, so a missing one yields null and is reported by the type
  // checks below.
  TRef<TFrameFormOpenDialog> open = OpenDialogFactory ? OpenDialogFactory(owner.Get(), nullptr) : nullptr;
  TRef<TFrameFormSaveDialog> save = SaveDialogFactory ? SaveDialogFactory(owner.Get(), nullptr) : nullptr;
  TRef<TFrameFormFolderDialog> folder = FolderDialogFactory ? FolderDialogFactory(owner.Get(), nullptr) : nullptr;
  OpenDialogFactory = nullptr;
  SaveDialogFactory = nullptr;
  FolderDialogFactory = nullptr;
  EXPECT_TRUE(dynamic_cast<TWinOpenDialog*>(open.Get()));
  EXPECT_TRUE(dynamic_cast<TWinSaveDialog*>(save.Get()));
  EXPECT_TRUE(dynamic_cast<TWinFolderDialog*>(folder.Get()));
  for (TFrameDialogRequest* d : {static_cast<TFrameDialogRequest*>(open.Get()),
                                 static_cast<TFrameDialogRequest*>(save.Get()),
                                 static_cast<TFrameDialogRequest*>(folder.Get())})
    if (d) {
      // Each factory has to pass on the owner it was given. The null test keeps a failed factory
      // from crashing the loop.
      EXPECT_EQ(d->Owner, owner.Get());
    }
}

}  // namespace

}  // namespace in_ovFrameDialogsTest
