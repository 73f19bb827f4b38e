// Draw forms: the surface chosen by the factory chain, kept on the client
// size, switched between drawers, and (on SDL's offscreen driver) the
// window form whose paint message presents the back buffer on the window.
#include "forms/ovDrawForm.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "FormFakes.h"
#include "app/winApplication.h"
#include "app/winForms.h"
#include "app/ovTimer2.h"
#include "forms/winDrawForm.h"
#include "platform/win32/winMessages.h"

namespace in_ovDrawFormTest {

using namespace form_test;
using drawer_test::Px;

namespace {

// Paints the whole drawer in Color and counts its paint callbacks.
class TProbeForm : public TDrawForm {
 public:
  using TDrawForm::TDrawForm;
  void PaintSurface(TDevDrawSurface* s) override {
    ++Paints;
    s->FillRect({0, 0, Width(), Height()}, Color);
  }
  int Paints = 0;
  uint32_t Color = 0xFFFF0000;
};

TRef<TProbeForm> MakeProbe(uint8_t mode) { return TRef<TProbeForm>::Adopt(new TProbeForm(mode, &kFakeController)); }

}  // namespace


TEST(DrawForm, ModeChoosesTheDrawerAndFallsBackToSoftware) {
  TFakeFactories factories;
  auto hw = MakeProbe(1);
  ASSERT_NE(hw->Surface(), nullptr);
  EXPECT_TRUE(hw->IsHardwareDrawing());
  auto sw = MakeProbe(0);
  EXPECT_FALSE(sw->IsHardwareDrawing());
  factories.Have3D = false;
  auto fallback = MakeProbe(1);
  EXPECT_FALSE(fallback->IsHardwareDrawing());
  // No factory: no surface, and every surface operation is a no-op.
  SurfaceFactory() = nullptr;
  auto bare = MakeProbe(1);
  EXPECT_EQ(bare->Surface(), nullptr);
  EXPECT_FALSE(bare->IsHardwareDrawing());
  bare->SetVisible(true);
  bare->SetDrawMode(0);
  bare->Paint({0, 0, 10, 10});
  EXPECT_EQ(bare->Surface(), nullptr);
  EXPECT_EQ(bare->Paints, 0);
}

TEST(DrawForm, SizeChangesRetargetAndRepaintOnlyWhenAsked) {
  TFakeFactories factories;
  auto f = MakeProbe(0);
  f->SizeChanged(false);
  TDevDrawer* d = f->Surface()->Drawer();
  EXPECT_EQ(d->Width(), 64);
  EXPECT_EQ(d->Height(), 48);
  EXPECT_EQ(d->Target(), 7);
  EXPECT_EQ(f->Paints, 0);
  // Becoming visible resizes and paints everything.
  f->SetVisible(true);
  EXPECT_EQ(f->Paints, 1);
  EXPECT_EQ(FormPixel(f.Get(), 63, 47), (Px{0, 0, 255}));
  // A new size while visible: retargeted and painted again.
  f->SetBoundsRect({0, 0, 30, 20});
  EXPECT_EQ(d->Width(), 30);
  EXPECT_GE(f->Paints, 2);
  // The paint-message fallback paints the whole form whatever the rect.
  const int before = f->Paints;
  f->Color = 0xFF00FF00;
  f->Paint({0, 0, 1, 1});
  EXPECT_EQ(f->Paints, before + 1);
  EXPECT_EQ(FormPixel(f.Get(), 29, 19), (Px{0, 255, 0}));
}

TEST(DrawForm, SwitchingModeRebuildsOnlyWhenTheKindDiffers) {
  TFakeFactories factories;
  auto f = MakeProbe(0);
  f->SetVisible(true);
  TDevDrawSurface* first = f->Surface();
  const int calls = factories.calls, paints = f->Paints;
  f->SetDrawMode(0);
  EXPECT_EQ(f->Surface(), first);
  EXPECT_EQ(factories.calls, calls);
  f->SetDrawMode(1);
  // A new surface was made (its address may be the freed one's).
  EXPECT_EQ(factories.calls, calls + 1);
  EXPECT_TRUE(f->IsHardwareDrawing());
  EXPECT_EQ(f->Paints, paints + 1);  // visible: the new surface is painted at once
  EXPECT_EQ(f->Surface()->Drawer()->Width(), 64);
  // A hidden form switches without painting.
  f->SetVisible(false);
  const int hiddenPaints = f->Paints;
  f->SetDrawMode(0);
  EXPECT_FALSE(f->IsHardwareDrawing());
  EXPECT_EQ(f->Paints, hiddenPaints);
}

TEST(DrawForm, CloseHidesAndAsksToFree) {
  TFakeFactories factories;
  auto f = MakeProbe(0);
  f->SetVisible(true);
  uint8_t action = caNone;
  f->CloseQuery(action);
  EXPECT_EQ(action, caFree);
  EXPECT_FALSE(f->GetVisible());
}

// ---- The window form on SDL's offscreen driver -----------------------------

class DrawFormWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    app_ = new TWinApplication();
    app_->HandleNeeded();
    saved_ = SurfaceFactory();
    SurfaceFactory() = nullptr;
    InstallWinSurfaceFactory();
  }
  void TearDown() override {
    form_.Reset();
    Pump();
    SurfaceFactory() = saved_;
    app_->Done();
    app_->Release();
    FreeMultiTimer();
    SDL_Quit();
  }
  void Pump() {
    for (int i = 0; i < 3; ++i) app_->ProcessMessages();
  }
  uint32_t WindowPixel(int x, int y) {
    SDL_Surface* s = SDL_GetWindowSurface(win32::GetSDLWindow(form_->Controller()->Handle()));
    return static_cast<const uint32_t*>(s->pixels)[y * (s->pitch / 4) + x] & 0xFFFFFF;
  }
  TWinApplication* app_ = nullptr;
  TSurfaceFactory saved_;
  TRef<TProbeForm> form_;
};

TEST_F(DrawFormWindow, PaintsThroughTheDibAndPresentsOnTheWindow) {
  form_ = TRef<TProbeForm>::Adopt(new TProbeForm(0));
  auto* surface = dynamic_cast<TWinDrawSurface*>(form_->Surface());
  ASSERT_NE(surface, nullptr);
  ASSERT_NE(dynamic_cast<TWinDevDrawer*>(surface->Drawer()), nullptr);
  EXPECT_FALSE(form_->IsHardwareDrawing());
  form_->SetBoundsRect({10, 20, 170, 140});
  form_->SetVisible(true);
  Pump();
  EXPECT_GE(form_->Paints, 1);
  EXPECT_EQ(surface->Drawer()->Width(), 160);
  EXPECT_EQ(WindowPixel(159, 119), 0xFF0000u);
  // A refresh of a small area repaints nothing more and presents the
  // back buffer (the nested paint message copies it).
  form_->Color = 0xFF0000FF;
  const int paints = form_->Paints;
  surface->Paint({0, 0, 160, 120});
  EXPECT_EQ(form_->Paints, paints + 1);
  EXPECT_EQ(WindowPixel(0, 0), 0x0000FFu);
  EXPECT_EQ(surface->Painting, 0);
  EXPECT_EQ(surface->Refreshing, 0);
  // A system paint request (the window uncovered) repaints through the form.
  form_->Color = 0xFF00FF00;
  win32::InvalidateRect(form_->Controller()->Handle(), nullptr, win32::FALSE);
  win32::UpdateWindow(form_->Controller()->Handle());
  EXPECT_EQ(form_->Paints, paints + 2);
  EXPECT_EQ(WindowPixel(80, 60), 0x00FF00u);
  // Switching to 3D where the chain has no 3D factory keeps the DIB drawer.
  form_->SetDrawMode(1);
  EXPECT_NE(dynamic_cast<TWinDrawSurface*>(form_->Surface()), nullptr);
  EXPECT_FALSE(form_->IsHardwareDrawing());
}

}  // namespace in_ovDrawFormTest
