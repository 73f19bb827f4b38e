// A show slide in steady state allocates nothing per frame, evaluated at
// advancing times and drawn off-screen after a few frames over the same
// span: a slide with a picture background, an animated gradient box, a
// framed picture, animated texts and a masked view port; a slide with an
// animated GIF (a frame atlas) moving over the background; and the
// transition between two such slides through one of the show's custom
// transitions (an effect slide of its own drawing the two rendered slides).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/AllocationCount.h"
#include "render/DrawManager3D3.h"
#include "show/ShowSlideFixture.h"
#include "show/VekSlideEffect.h"

namespace in_SlideFrameAllocationsTest {

using namespace show_slide_testing;

namespace {

// The frame: opaque black, then the slide, or the transition from Out to
// In at its progress.
class TFrameItem : public TDrawItem {
 public:
  TVekSlide *Out = nullptr, *In = nullptr;
  double Progress = 0;
  TViewParams View;
  bool Draw(T3DDrawer* d) override {
    d->Screen->ClearTarget(0xFF000000u, true);
    if (Out)
      d->DrawTransition(Out, In, In->Transition.Get(), Progress, View, In->NaturalSize);
    else
      d->DrawItem(In);
    return true;
  }
};

std::string Moving(const std::string& first, const std::string& last) {
  return "object k0:KeyPoint\nTime=0\n" + first + "end\nobject k1:KeyPoint\nTime=4000\n" + last + "end\n";
}

const std::string kMain = "[Main]\nopt_bstyle=2\nopt_bfn=back.png\n";

const std::string kObjects =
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
            Obj("Content", "MaskContent", "{7}", "", Obj("Fill", "Box", "{8}", "Size=60,40\nColor1=#00FF00\n")));

// Two frames side by side, shown in turn every 100 ms.
const std::string kGif =
    Obj("Anim", "AniImage", "{9}",
        "ImageName=anim.gif\nAnimEnable=1\nAnimColumns=2\nAnimRows=1\nAnimCount=2\nAnimInterval=100\n",
        Moving("Position=-10,0\nScaleX=40\nScaleY=40\n", "Position=10,5\nScaleX=40\nScaleY=40\n"));

// Slide 1 with the objects, slide 2 with the GIF, coming in through the
// effect slide "Effect": the outgoing buffer, and over it the incoming one
// fading in.
const std::string kShow =
    kMain + "[Times]\nopt_slidescount=2\nopt_synchpos1=10000\nopt_synchpos2=20000\n[Slide1]\nobject Container:Root\n" +
    kObjects + "end\n[Slide2]\nobject Container:Root\n" + kGif + "end\n" +
    "[Effect]\nCustomEffTime=1000\nbstyle=1\nbcolor=$000000\nobject Container:Root\n" +
    Obj("Out", "Image", "{o}", "ReplaceWithEffectBuffer=1\n") +
    Obj("In", "Image", "{i}", "ReplaceWithEffectBuffer=2\n",
        KeyAt0("Opacity=0\n") + "object k:KeyPoint\nTime=1000\nOpacity=100\nend\n") +
    "end\n";

TEST(SlideFrameAllocationsGpu, SteadyFramesOfAnimatedSlidesAndCustomTransitionsAllocateNothing) {
  constexpr int32_t W = 1280, H = 720;
  struct TCase {
    const char* Name;
    std::string Doc;
    bool Transition;  // slide 2 coming in through the show's "Effect"
  };
  const TCase cases[] = {
      {"animated slide", SlideDoc(kObjects, kMain), false},
      {"animated GIF", SlideDoc(kGif, kMain), false},
      {"custom transition", kShow, true},
  };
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
  InstallSlideEffectFilter();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSlideFixture f;
    f.Frame = {W, H};
    f.Bitmaps[u"back.png"] = Solid(W, H, 0xFF203040u);
    f.Bitmaps[u"pic.png"] = Solid(400, 300, 0xFFC08020u);
    auto atlas = MakeRef<TDirectBitmap>(400, 200, pfA8R8G8B8);
    FillBitmapRect(*atlas, {0, 0, 200, 200}, 0xFFFF0000u);
    FillBitmapRect(*atlas, {200, 0, 400, 200}, 0xFF00FF00u);
    f.Bitmaps[u"anim.gif|framesatlas"] = atlas;
    auto producer = MakeRef<TDocProducer>();
    TRef<TVekSlide> out, in;
    if (c.Transition) {
      f.Host->DesignSize = {W, H};
      f.File = MakeRef<TIniFile>();
      ASSERT_TRUE(f.File->LoadFromText(c.Doc));
      producer->Host = f.Host.Get();
      producer->Doc = f.File.Get();
      producer->Design = producer->View = {W, H};
      out = producer->MakeSlide(0);
      in = producer->MakeSlide(1);
      auto t = MakeRef<TVekFilter>();
      t->Effect = MakeRef<TVekEffect>(TVekEffect::kCustomSlideEffect);
      t->Effect->Resource = TRef<TRefObject>(TIniList::FindSection(f.File.Get(), u"Effect"));
      t->Time = 1000;
      in->Transition = t;
    } else {
      in = f.Load(c.Doc, {W, H});
    }
    ASSERT_TRUE(in);
    auto frame = MakeRef<TFrameItem>();
    frame->Out = out.Get();
    frame->In = in.Get();
    frame->View = view;
    // Both slides move on; a transition goes through its middle, 200 to
    // 800 of its 1000.
    auto draw = [&](double ms) {
      for (TVekSlide* s : {out.Get(), in.Get()})
        if (s) s->SetTimeAndUpdate(s->Timing.Start + ms, true);
      frame->Progress = 200 + std::fmod(ms, 600);
      drawer->DrawInScene(frame.Get());
    };
    for (TVekSlide* s : {out.Get(), in.Get()})
      if (s) {
        s->SetTimeAndUpdate(s->Timing.Start, true);
        s->PrepareResources(drawer.Get());
      }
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
    if (in->Transition) in->Transition->Filter.Reset();
    frame.Reset();
    in.Reset();
    out.Reset();
  }
  SlideEffectFilterFactory = nullptr;
  drawer.Reset();
}

}  // namespace

}  // namespace in_SlideFrameAllocationsTest
