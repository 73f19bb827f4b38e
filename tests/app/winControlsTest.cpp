// Native child controls inside a form window: one window class per control
// class, fonts, label clicks and the picture panel's fitted picture.
#include <SDL.h>
#include <gtest/gtest.h>

#include "app/ovForms.h"
#include "app/winCommonControls.h"
#include "app/winControls.h"
#include "platform/win32/winWindows.h"

namespace in_winControlsTest {

using namespace win32;

namespace {

// Gives a test one visible form whose native window is the parent of the controls it makes. SDL
// runs on its offscreen driver, so no display is needed.
class ControlWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL picks its video driver during SDL_Init, so the variable has to be set first.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    form_ = TRef<TOvForm>::Adopt(new TOvForm());
    form_->SetBoundsRect({0, 0, 400, 300});
    form_->SetVisible(true);
    parent_ = form_->Controller()->Handle();
  }
  void TearDown() override {
    // The loader is a global that outlives the test; clearing it keeps one test's lambda from
    // serving the next.
    PanelPictureLoader = nullptr;
    // The form goes while SDL is still running, and the messages it leaves behind are drained
    // before SDL_Quit.
    form_.Reset();
    MSG m;
    while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) {
    }
    SDL_Quit();
  }
  TRef<TOvForm> form_;
  HWND parent_ = 0;
};

using ControlWindow = ControlWindowFixture;

}  // namespace

TEST_F(ControlWindow, LabelsShareOneClassAndKeepFontAndText) {
  int32_t before = ControlClassRegistrations();
  auto a = TWinControl::Make<TWinLabel>(parent_);
  auto b = TWinControl::Make<TWinLabel>(parent_);
  // Two labels cost one registration when the count started at 0, and none when an earlier test in
  // the same process had already registered a class.
  EXPECT_EQ(ControlClassRegistrations(), before + (before == 0 ? 1 : 0));
  ASSERT_NE(a->Handle(), 0);
  ASSERT_NE(b->Handle(), a->Handle());
  EXPECT_EQ(GetParent(a->Handle()), parent_);
  EXPECT_EQ(a->ClassName(), u"TWinLabel");
  // Created 31 x 13 as a static text.
  RECT r = a->GetBounds();
  EXPECT_EQ(r.right - r.left, 31);
  EXPECT_EQ(r.bottom - r.top, 13);
  // The number need not be a real font: the control only has to hand back the value it was given.
  SendMessageW(a->Handle(), WM_SETFONT, 42, 0);
  EXPECT_EQ(a->Font(), 42);
  EXPECT_EQ(SendMessageW(a->Handle(), WM_GETFONT, 0, 0), 42);
  a->SetText(u"12 KB");
  char16_t buf[16];
  GetWindowTextW(a->Handle(), buf, 16);
  EXPECT_EQ(String(buf), u"12 KB");
  a->SetBounds({5, 6, 105, 26});
  r = a->GetBounds();
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.right, 105);
  a->Show(true);
  EXPECT_TRUE(IsWindowVisible(a->Handle()));
  a->Show(false);
  EXPECT_FALSE(IsWindowVisible(a->Handle()));
  // The handle is copied because the label object is gone after Reset.
  HWND h = a->Handle();
  a.Reset();
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(ControlWindow, LabelClicksOnlyWhenReleasedInside) {
  auto label = TWinControl::Make<TWinLabel>(parent_);
  int clicks = 0;
  label->OnClick = [&](TWinLabel* l) {
    EXPECT_EQ(l, label.Get());
    ++clicks;
  };
  HWND h = label->Handle();
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(6, 6));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(GetCapture(), 0);
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(100, 6));  // left the label
  EXPECT_EQ(clicks, 1);
  SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(6, 6));  // no press before
  EXPECT_EQ(clicks, 1);
}

TEST_F(ControlWindow, ImagePanelFitsItsPictureOncePerSize) {
  // The loader for "lying" claims 40 x 20, which is 800 pixels, but delivers 10. The panel has to
  // refuse such a picture rather than read past its end.
  PanelPictureLoader = [](const String& name, TPanelPicture& p) {
    if (name == u"missing") return false;
    p.Width = 40;
    p.Height = 20;
    p.Pixels.assign(name == u"lying" ? 10 : 800, 0xFF112233u);
    return true;
  };
  auto panel = TWinControl::Make<TImagePanel>(parent_);
  panel->SetBounds({0, 0, 100, 100});
  EXPECT_FALSE(panel->LoadPicture(u"missing"));
  EXPECT_FALSE(panel->LoadPicture(u"lying"));
  EXPECT_FALSE(panel->HasImage());
  ASSERT_TRUE(panel->LoadPicture(u"slide.jpg"));
  // Fitting happens while painting, so a paint is forced before the result is looked at.
  UpdateWindow(panel->Handle());
  ASSERT_NE(panel->Fitted(), nullptr);
  EXPECT_EQ(panel->FitCount(), 1);
  EXPECT_EQ(panel->Fitted()->Width, 40);  // never enlarged
  RECT pr = panel->PictureRect();
  // The picture is centred: (100 - 40) / 2 = 30 across and (100 - 20) / 2 = 40 down.
  EXPECT_EQ(pr.left, 30);
  EXPECT_EQ(pr.top, 40);
  InvalidateRect(panel->Handle(), nullptr, FALSE);
  UpdateWindow(panel->Handle());
  EXPECT_EQ(panel->FitCount(), 1);  // same size: the fitted picture is kept
  // A new size drops the fitted picture until the next paint. Then 40 x 20 is halved to 20 x 10,
  // and (20 - 10) / 2 puts its top at 5.
  panel->SetBounds({0, 0, 20, 20});
  EXPECT_EQ(panel->Fitted(), nullptr);
  UpdateWindow(panel->Handle());
  EXPECT_EQ(panel->FitCount(), 2);
  EXPECT_EQ(panel->Fitted()->Width, 20);
  EXPECT_EQ(panel->Fitted()->Height, 10);
  EXPECT_EQ(panel->PictureRect().top, 5);
}

}  // namespace in_winControlsTest
