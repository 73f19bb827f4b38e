// A show slide in steady state allocates nothing per frame: a picture
// background, an animated gradient box, a framed picture, animated texts
// and a masked view port, evaluated at advancing times and drawn
// off-screen, after a few frames over the same span.
#include <gtest/gtest.h>

#include <string>

#include "common/AllocationCount.h"
#include "render/DrawManager3D3.h"
#include "show/ShowSlideFixture.h"

namespace in_SlideFrameAllocationsTest {

using namespace show_slide_testing;

namespace {

// The frame: opaque black, then the slide.
class TFrameItem : public TDrawItem {
 public:
  TVekSlide* Slide = nullptr;
  bool Draw(T3DDrawer* d) override {
    d->Screen->ClearTarget(0xFF000000u, true);
    d->DrawItem(Slide);
    return true;
  }
};

std::string Moving(const std::string& first, const std::string& last) {
  return "object k0:KeyPoint\nTime=0\n" + first + "end\nobject k1:KeyPoint\nTime=4000\n" + last + "end\n";
}

const std::string kDoc = SlideDoc(
    Obj("Grad", "Box", "{1}", "Size=60,40\nFillMode=HGradient\nColor1=#FF0000\nColor2=#0000FF\n",
        Moving("Position=-30,-20\nScaleX=20\nScaleY=20\nOpacity=40\n",
               "Position=-20,-25\nScaleX=25\nScaleY=20\nAngle=30\nOpacity=100\n")) +
        Obj("Pic", "Image", "{2}", "ImageName=pic.png\nEnableBorder=1\nBorderWidth=10\nBorderColor=#FFFFFF\n",
            Moving("Position=30,-20\nScaleX=20\nScaleY=20\n", "Position=25,-15\nScaleX=22\nScaleY=22\n")) +
        Obj("Title", "Text", "{3}", "Text=\"Steady frames\"\nTextColor=#FFFFFF\nFontStyle=Bold\n",
            Moving("Position=0,10\nScaleX=22\nScaleY=22\nOpacity=0\n", "Position=0,20\nScaleX=22\nScaleY=22\nOpacity=100\n")) +
        Obj("Port", "Viewport", "{4}", "Size=60,40\n" + Moving("Position=30,30\nScaleX=25\nScaleY=25\n", "Position=28,30\nScaleX=25\nScaleY=25\n"),
            Obj("Stencil", "MaskStencil", "{5}", "",
                Obj("Fade", "Box", "{6}", "Size=60,40\nFillMode=HGradient\nColor1=#FFFFFF\nColor2=#000000\n")) +
                Obj("Content", "MaskContent", "{7}", "", Obj("Fill", "Box", "{8}", "Size=60,40\nColor1=#00FF00\n"))),
    "[Main]\nopt_bstyle=2\nopt_bfn=back.png\n");

TEST(SlideFrameAllocationsGpu, SteadyFramesOfAnAnimatedSlideAllocateNothing) {
  constexpr int32_t W = 1280, H = 720;
  TSlideFixture f;
  f.Frame = {W, H};
  f.Bitmaps[u"back.png"] = Solid(W, H, 0xFF203040u);
  f.Bitmaps[u"pic.png"] = Solid(400, 300, 0xFFC08020u);
  TRef<TVekSlide> slide = f.Load(kDoc, {W, H});
  ASSERT_TRUE(slide);
  TRef<T3DEngine> engine(Engine3D());
  TRef<TRendererDevice> device = engine ? engine->CreateOffscreenDevice(W, H) : nullptr;
  auto screen = MakeRef<T3DScreen>();
  if (device) screen->SetDevice(device.Get());
  if (!screen->DeviceReady()) GTEST_SKIP() << "no off-screen GPU device";
  screen->MinFrameInterval = 0;
  TViewParams view;
  view.Viewport = {0, 0, W, H};
  view.LogicalRect = {0, 0, float(W), float(H)};
  view.LogicalSize = {float(W), float(H)};
  screen->SetView(view);
  auto drawer = MakeRef<T3DDrawer>(screen.Get());
  drawer->InitShaders();
  drawer->CurrentView = view;
  drawer->OffscreenMode = true;
  auto frame = MakeRef<TFrameItem>();
  frame->Slide = slide.Get();
  auto draw = [&](double ms) {
    slide->SetTimeAndUpdate(slide->Timing.Start + ms, true);
    drawer->DrawInScene(frame.Get());
  };
  slide->SetTimeAndUpdate(slide->Timing.Start, true);
  slide->PrepareResources(drawer.Get());
  for (int i = 0; i < 10; ++i) draw(1000 + i * 40);
  const long allocations = alloc_count::AllocationsDuring([&] {
    for (int i = 0; i < 6; ++i) draw(1020 + i * 40);
  });
  EXPECT_EQ(allocations, 0);
  // The frames were drawn: the background at a corner, the objects over it.
  TRef<TImage> shot = drawer->SaveRenderTarget();
  ASSERT_TRUE(shot);
  auto* b = static_cast<TDirectBitmap*>(shot->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()));
  ASSERT_TRUE(b);
  const TFColorA corner = b->Pixels32(3)[3];
  EXPECT_EQ((corner.R << 16 | corner.G << 8 | corner.B), 0x203040);
  int covered = 0;
  for (int32_t y = 0; y < H; y += 8)
    for (int32_t x = 0; x < W; x += 8) {
      const TFColorA p = b->Pixels32(y)[x];
      covered += (p.R << 16 | p.G << 8 | p.B) != 0x203040;
    }
  EXPECT_GT(covered, W / 8 * H / 8 / 20);
  frame.Reset();
  slide.Reset();
  drawer.Reset();
}

}  // namespace

}  // namespace in_SlideFrameAllocationsTest
