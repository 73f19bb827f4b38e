// The 3D drawer on llvmpipe: fills and pictures through a 3D screen on an
// off-screen device, the viewport kept on the clip, and the dirty area
// carried into the frame after the one that painted it.
#include "forms/ovDev3DDrawer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "DrawerTestTools.h"
#include "FormFakes.h"
#include "foundation/ovException.h"
#include "render/ScreenTestUtils.h"

namespace in_ovDev3DDrawerTest {

using render_test::Pixel;

namespace {

bool Same(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

struct TDrawer3D {
  TRef<T3DEngine> engine = TRef<T3DEngine>(Engine3D());
  TRef<TRendererDevice> device;
  TRef<TDev3DDrawer> drawer;
  int32_t w, h;
  TDrawer3D(int32_t width, int32_t height) : w(width), h(height) {
    device = engine->CreateOffscreenDevice(w, h);
    drawer = MakeRef<TDev3DDrawer>(device.Get());
    drawer->SetTarget(1, {0, 0, w, h});
  }
  TRef<TSysBitmap> Read() {
    T3DSurface* bb = nullptr;
    drawer->Screen()->Renderer->GetBackBuffer(bb);
    return render_test::ReadSurface(bb, w, h);
  }
};

int Channel(uint32_t argb, int shift) { return int((argb >> shift) & 0xFF); }

// Largest channel difference of the colour parts.
int Diff(uint32_t a, uint32_t b) {
  int d = 0;
  for (int s : {0, 8, 16}) d = std::max(d, std::abs(Channel(a, s) - Channel(b, s)));
  return d;
}

}  // namespace

TEST(Dev3DDrawerGpu, FillsClearBlendAndStayInsideTheirRectangles) {
  TDrawer3D t(32, 24);
  ASSERT_TRUE(t.drawer->Screen()->DeviceReady());
  EXPECT_EQ(t.drawer->GetKind(), 1);
  TDev3DDrawer* d = t.drawer.Get();
  d->BeginFrame({0, 0, 32, 24});
  EXPECT_EQ(d->DeviceValid, 1);
  d->FillRect({-10, -10, 100, 100}, 0xFFFFFFFF);  // covers the target: one clear
  d->FillRect({4, 4, 12, 12}, 0xFF0000FF);
  d->FillRect({16, 4, 24, 12}, 0x80000000);       // half black over white
  d->FillRect({0, 16, 8, 24}, 0x00FF0000);        // alpha 0: nothing
  TRect dirty;
  d->TakeDirtyRect(dirty);
  auto b = t.Read();
  EXPECT_EQ(Pixel(b.Get(), 4, 4) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(Pixel(b.Get(), 11, 11) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(Pixel(b.Get(), 12, 12) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(Pixel(b.Get(), 3, 4) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_LE(Diff(Pixel(b.Get(), 20, 8), 0x7F7F7F), 2);
  EXPECT_EQ(Pixel(b.Get(), 4, 20) & 0xFFFFFF, 0xFFFFFFu);
}

// Frames of the dirty-area carry-over: after SetTarget the whole target is
// repainted for two frames; later an area painted in frame n is dirty in
// frame n + 1 as well.
TEST(Dev3DDrawerGpu, AnAreaPaintedInOneFrameIsDirtyInTheNext) {
  TDrawer3D t(40, 30);
  TDev3DDrawer* d = t.drawer.Get();
  const TRect all{0, 0, 40, 30};
  struct TFrame {
    TRect added;
    TRect taken;
  };
  const TFrame frames[] = {
      {{1, 1, 5, 5}, {1, 1, 5, 5}},
      {{2, 2, 6, 6}, all},
      {{10, 10, 20, 20}, all},
      {{30, 0, 40, 4}, {10, 0, 40, 20}},  // last frame's area and this one
      {{0, 0, 0, 0}, {30, 0, 40, 4}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  int n = 0;
  for (const TFrame& f : frames) {
    d->BeginFrame(EmptyRect);
    if (!IsEmptyRect(f.added)) d->AddDirtyRect(f.added);
    TRect taken{9, 9, 9, 9};
    d->TakeDirtyRect(taken);
    EXPECT_TRUE(Same(taken, f.taken) || (IsEmptyRect(taken) && IsEmptyRect(f.taken)))
        << "frame " << n << ": " << taken.Left << "," << taken.Top << "," << taken.Right << "," << taken.Bottom;
    ++n;
  }
}

TEST(Dev3DDrawerGpu, PicturesHonourScaleRotationAndOpacity) {
  TDrawer3D t(64, 64);
  TDev3DDrawer* d = t.drawer.Get();
  auto pic = drawer_test::MakePicture(8, 8, false, [](int32_t, int32_t) -> uint32_t { return 0xFF00FF00; });
  d->BeginFrame({0, 0, 64, 64});
  d->FillRect({0, 0, 64, 64}, 0xFF000000);
  TImagePlacement p;
  p.Origin = {4, 4};
  p.SetAxes({2, 0}, {0, 2});  // 16 x 16 at (4, 4)
  d->DrawBitmap(pic.Get(), {0, 0, 64, 64}, p);
  TImagePlacement turned;
  turned.Origin = {48, 28};
  turned.SetAxes({0, 1}, {-1, 0});  // a quarter turn: lands on (40..48, 28..36)
  turned.Opacity = 0.5f;
  d->DrawBitmap(pic.Get(), {0, 0, 64, 64}, turned);
  // A clip narrower than the picture cuts it.
  TImagePlacement clipped;
  clipped.Origin = {4, 48};
  d->DrawBitmap(pic.Get(), {4, 48, 8, 64}, clipped);
  TRect dirty;
  d->TakeDirtyRect(dirty);
  auto b = t.Read();
  EXPECT_LE(Diff(Pixel(b.Get(), 5, 5), 0x00FF00), 2);
  EXPECT_LE(Diff(Pixel(b.Get(), 18, 18), 0x00FF00), 2);
  EXPECT_LE(Diff(Pixel(b.Get(), 22, 22), 0), 2);
  EXPECT_LE(Diff(Pixel(b.Get(), 44, 32), 0x008000), 3);
  EXPECT_LE(Diff(Pixel(b.Get(), 50, 32), 0), 2);
  EXPECT_LE(Diff(Pixel(b.Get(), 5, 50), 0x00FF00), 2);
  EXPECT_LE(Diff(Pixel(b.Get(), 9, 50), 0), 2);
  EXPECT_TRUE(Same(d->Viewport, {4, 48, 8, 64}));
}

// The placement's mode reaches the picture's texture: point sampling keeps
// a scaled picture's pixels hard, smooth edges antialias a turned
// picture's outline; mode 0 does neither. The same pictures (one texture
// each) are drawn in frame after frame, so each draw sets its mode again.
TEST(Dev3DDrawerGpu, ThePlacementModeChangesSamplingAndEdges) {
  auto stripes = drawer_test::MakePicture(2, 1, false, [](int32_t x, int32_t) -> uint32_t {
    return x == 0 ? 0xFF000000 : 0xFFFFFFFF;
  });
  auto white = drawer_test::MakePicture(16, 16, false, [](int32_t, int32_t) -> uint32_t { return 0xFFFFFFFF; });
  struct TRun {
    int greyInStripes;  // pixels of the scaled stripes neither black nor white
    int greyEdges;      // pixels of the turned square neither black nor white
  };
  TDrawer3D t(64, 64);
  TDev3DDrawer* d = t.drawer.Get();
  auto draw = [&](uint8_t mode) {
    d->BeginFrame({0, 0, 64, 64});
    d->FillRect({0, 0, 64, 64}, 0xFF000000);
    TImagePlacement scaled;
    scaled.Origin = {0, 0};
    scaled.SetAxes({16, 0}, {0, 16});  // 32 x 16
    scaled.Mode = mode;
    d->DrawBitmap(stripes.Get(), {0, 0, 64, 64}, scaled);
    TImagePlacement turned;
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    turned.Origin = {40, 24};
    turned.SetAxes({c, s}, {-s, c});
    turned.Mode = mode;
    d->DrawBitmap(white.Get(), {0, 0, 64, 64}, turned);
    TRect dirty;
    d->TakeDirtyRect(dirty);
    auto b = t.Read();
    TRun r{0, 0};
    auto grey = [&](int32_t x, int32_t y) {
      const int v = Channel(Pixel(b.Get(), x, y), 8);
      return v > 8 && v < 247;
    };
    for (int32_t x = 0; x < 32; ++x) r.greyInStripes += grey(x, 8);
    for (int32_t y = 20; y < 64; ++y)
      for (int32_t x = 20; x < 64; ++x) r.greyEdges += grey(x, y);
    return r;
  };
  const TRun plain = draw(0), nearest = draw(ipmNearest), smooth = draw(ipmSmoothEdges),
             plainAgain = draw(0);
  // Bilinear: the step from black to white is a ramp over the middle.
  EXPECT_GE(plain.greyInStripes, 8);
  EXPECT_EQ(plain.greyEdges, 0);
  EXPECT_EQ(nearest.greyInStripes, 0);
  EXPECT_EQ(nearest.greyEdges, 0);
  EXPECT_GE(smooth.greyInStripes, 8);
  EXPECT_GE(smooth.greyEdges, 20);
  EXPECT_EQ(plainAgain.greyInStripes, plain.greyInStripes);
  EXPECT_EQ(plainAgain.greyEdges, 0);
}

TEST(Dev3DDrawerGpu, AMissingDeviceIsAnAssertion) {
  EXPECT_THROW(MakeRef<TDev3DDrawer>(nullptr), EAssertionFailed);
}

namespace {
class TBlankForm : public TDrawForm {
 public:
  using TDrawForm::TDrawForm;
  void PaintSurface(TDevDrawSurface*) override {}
};
}  // namespace

// With a controller that is not the window one, the window factory passes:
// mode 1 gets the 3D drawer, and so does mode 0 (nothing else could serve).
TEST(Dev3DDrawerGpu, FactoryChainGivesFormsThe3DDrawer) {
  const TSurfaceFactory saved = SurfaceFactory();
  SurfaceFactory() = nullptr;
  InstallDev3DSurfaceFactory();
  InstallDev3DSurfaceFactory();  // once only
  ASSERT_NE(SurfaceFactory().target<TDev3DSurfaceFactory>(), nullptr);
  EXPECT_EQ(SurfaceFactory().target<TDev3DSurfaceFactory>()->Previous.target<TDev3DSurfaceFactory>(), nullptr);
  const TControllerFactory fake = [](TOvForm* f) { MakeRef<form_test::TFakeController>(f); };
  for (uint8_t mode : {1, 0}) {
    auto f = TRef<TBlankForm>::Adopt(new TBlankForm(mode, &fake));
    ASSERT_NE(f->Surface(), nullptr);
    EXPECT_TRUE(f->IsHardwareDrawing()) << int(mode);
    EXPECT_NE(dynamic_cast<TDrawDevice2*>(static_cast<TDev3DDrawer*>(f->Surface()->Drawer())->Device()), nullptr);
  }
  SurfaceFactory() = saved;
}

}  // namespace in_ovDev3DDrawerTest
