// The owner of a control's file dialog on a real X server (Xvfb with
// openbox): the dialog program is attached to the window of the form that
// asks, whether the request names that form or only a control on it.
// Skips when the server does not come up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/FakeDialogProgram.h"
#include "app/ovTimer2.h"
#include "common/X11Session.h"
#include "forms/ovDrawFormServices.h"
#include "forms/winFrameDialogs.h"

namespace in_winFrameDialogsX11Test {

namespace {

class FrameDialogsX11Window : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = x_.Start({});
    if (!why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    form_.Reset();
    x_.Stop([] {
      LockFrames();
      UnlockFrames();
      ResetSharedControlStyles();
      FreeMultiTimer();
    });
  }

  TX11Session x_;
  TRef<TDrawFormServices> form_;
  TFakeDialogProgram program_;
};

bool Has(const std::vector<std::string>& args, const std::string& arg) {
  for (const std::string& a : args)
    if (a == arg) return true;
  return false;
}

TEST_F(FrameDialogsX11Window, TheDialogIsAttachedToTheAskingForm) {
  form_ = TRef<TDrawFormServices>::Adopt(new TDrawFormServices(0));
  form_->FreeOnClose = 0;
  form_->SetBoundsRect(TRect{40, 40, 240, 200});
  form_->Show();
  const win32::HWND window = form_->Form->Controller()->Handle();
  ASSERT_TRUE(x_.PumpUntil([&] { return TX11Session::XId(window) != 0; }));
  const std::string attach = "--attach=" + std::to_string(TX11Session::XId(window));
  struct TPlain : TFrameControl {
    using TFrameControl::TFrameControl;
  };
  auto* button = new TPlain(form_->RootControl->CreateChildFrame());

  struct Case {
    const char* What;
    TFormServices* Owner;
    TFrameControl* Control;
  } cases[] = {{"the owner form", form_.Get(), nullptr}, {"a control's form", nullptr, button}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(FrameDialogOwnerWindow(*MakeRef<TWinFolderDialog>(c.Owner, c.Control), c.Control), window);
    auto open = MakeRef<TWinOpenDialog>(c.Owner, c.Control);
    program_.Answer(program_.Folder().Path("a.vek") + "\n");
    ASSERT_TRUE(open->Execute());
    EXPECT_TRUE(Has(program_.Args(), attach)) << ::testing::PrintToString(program_.Args());
    EXPECT_TRUE(Has(program_.Args(), "--modal"));
    auto save = MakeRef<TWinSaveDialog>(c.Owner, c.Control);
    program_.Answer(program_.Folder().Path("b.vek") + "\n");
    ASSERT_TRUE(save->Run(c.Control));
    EXPECT_TRUE(Has(program_.Args(), attach));
  }
}

}  // namespace

}  // namespace in_winFrameDialogsX11Test
