// A slide of every drawn kind rendered off-screen (a solid background, a
// gradient box, a framed picture, a GIF atlas frame and a masked view port)
// against an ImageMagick composition of the same smooth pictures; probes
// stay away from the edges, where sampling and antialiasing differ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "imaging/ImagingTools.h"
#include "render/DrawManager3D3.h"
#include "show/ShowSlideFixture.h"

namespace in_ShowObjectsGpuTest {

using namespace show_slide_testing;
using namespace testing_imaging;

namespace {

std::string ReadAll(const std::string& file) {
  const Bytes b = ReadFileBytes(file);
  return std::string(b.begin(), b.end());
}

// The frame: opaque black, then the slide.
class TFrameItem : public TDrawItem {
 public:
  // Not owned: the slide has to outlive the DrawInScene call that draws this item.
  TVekSlide* Slide = nullptr;
  bool Draw(T3DDrawer* d) override {
    d->Screen->ClearTarget(0xFF000000u, true);
    d->DrawItem(Slide);
    return true;
  }
};

// Positions count from the slide's centre at 80,60, so the gradient box at -40,-30 is centred on
// 40,30; ScaleX 37.5 gives it 60 of 160 pixels, and it covers 10..70 by 10..50. The picture keeps
// its 40 x 30 pixels at 100,15 inside a 3 pixel border, the GIF frame fills 20 x 20 at 30,80 and
// the view port covers 90..150 by 70..110. SetUpTestSuite places the same shapes by hand, so a
// changed position or scale here needs a matching -geometry there.
const std::string kDoc = SlideDoc(
    Obj("Grad", "Box", "{1}",
        "Size=60,40\nFillMode=HGradient\nColor1=#FF0000\nColor2=#0000FF\nPosMode=Absolute\n" +
            KeyAt0("Position=-40,-30\nScaleX=37.5\nScaleY=37.5\n")) +
        Obj("Pic", "Image", "{2}",
            "ImageName=pic.png\nEnableBorder=1\nBorderWidth=10\nBorderColor=#FFFFFF\nPosMode=Absolute\n"
            "Filtering=Nearest\n" +
                KeyAt0("Position=40,-30\nScaleX=30\nScaleY=30\n")) +
        Obj("Anim", "AniImage", "{3}",
            "ImageName=anim.gif\nAnimEnable=1\nAnimColumns=2\nAnimRows=1\nAnimCount=2\nAnimInterval=100\n"
            "PosMode=Absolute\n" +
                KeyAt0("Position=-40,30\nScaleX=16.666666\nScaleY=16.666666\n")) +
        Obj("Port", "Viewport", "{4}", "Size=60,40\nPosMode=Absolute\n" + KeyAt0("Position=40,30\nScaleX=37.5\nScaleY=37.5\n"),
            Obj("Stencil", "MaskStencil", "{5}", "",
                Obj("Fade", "Box", "{6}", "Size=60,40\nFillMode=HGradient\nColor1=#FFFFFF\nColor2=#000000\n")) +
                Obj("Content", "MaskContent", "{7}", "", Obj("Fill", "Box", "{8}", "Size=60,40\nColor1=#00FF00\n"))),
    "[Main]\nopt_bstyle=1\nopt_bcolor=$203040\n");

// Every picture and expected frame is made by two ImageMagick runs for the
// whole suite.
class ShowObjectsGpu : public ::testing::Test {
 protected:
  // ok_ stays false unless both runs succeed. Without the convert program this returns early and
  // SetUp skips the tests; a temporary folder that could not be made fails them instead.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    if (!HaveProgram("convert") || !dir_->Ok()) return;
    auto f = [](const char* n) { return dir_->File(n); };
    // The first run writes pic.png and drops it with +delete, so only the red and lime frames
    // reach the GIF; their delay of 10 hundredths of a second equals AnimInterval=100. The second
    // run builds each expected frame in its own parentheses. The gradient is made 124 rows high
    // and cropped from row 2, matching a quad that starts 2 pixels above the slide and ends 2
    // below. For the tiles the picture is doubled to 80 x 60 and shifted by 40,30, so one tile
    // spans 40..120 by 30..90.
    ok_ = RunProgram({"convert", "-size", "40x30", "gradient:yellow-blue", "-write", f("pic.png"), "+delete", "-delay",
                      "10", "-size", "20x20", "xc:red", "xc:lime", "-loop", "0", f("anim.gif")}) &&
          RunProgram({"convert", "(", "-size", "160x120", "xc:#203040",
                      "(", "-size", "40x60", "gradient:red-blue", "-rotate", "-90", ")", "-geometry", "+10+10",
                      "-composite", "(", f("pic.png"), "-bordercolor", "white", "-border", "3", ")", "-geometry",
                      "+97+12", "-composite", "(", "-size", "20x20", "xc:lime", ")", "-geometry", "+30+80",
                      "-composite", "(", "-size", "60x40", "xc:lime", "(", "-size", "40x60", "gradient:white-black",
                      "-rotate", "-90", ")", "-alpha", "off", "-compose", "copy_opacity", "-composite", ")",
                      "-compose", "over", "-geometry", "+90+70", "-composite", "-depth", "8", "-write",
                      f("objects.ppm"), ")", "+delete",
                      "(", "-size", "160x124", "gradient:#FF8000-#0040FF", "-crop", "160x120+0+2", "+repage", "-depth",
                      "8", "-write",
                      f("gradient.ppm"), ")", "+delete",
                      "(", "-size", "160x120", "(", f("pic.png"), "-filter", "Triangle", "-resize", "80x60!", ")",
                      "-write", "mpr:tile", "+delete", "-tile-offset", "+40+30", "tile:mpr:tile", ")", "-depth", "8",
                      f("tiled.ppm")});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The first slide of doc at the time, drawn off-screen at 160 x 120.
  static TRef<TDirectBitmap> Render(const std::string& doc, double time) {
    TSlideFixture f;
    // The fixture's Bitmaps stay empty here, so its image provider answers null and the pictures
    // have to come from these bytes. OpenStream matches whole names only, hence the second entry
    // for the atlas name.
    for (const char* n : {"pic.png", "anim.gif"}) f.Source->Files[FromASCII(n)] = ReadAll(dir_->File(n));
    f.Source->Files[u"anim.gif|framesatlas"] = ReadAll(dir_->File("anim.gif"));
    TRef<TVekSlide> slide = f.Load(doc, {160, 120});
    TRef<T3DEngine> engine(Engine3D());
    if (!engine) return nullptr;
    TRef<TRendererDevice> device = engine->CreateOffscreenDevice(160, 120);
    auto screen = MakeRef<T3DScreen>();
    if (device) screen->SetDevice(device.Get());
    // Covers a device that could not be created as well as one that is not ready; the caller's
    // ASSERT_TRUE then fails on the null result.
    if (!screen->DeviceReady()) return nullptr;
    // Viewport, logical rectangle and logical size all equal the target, so one slide unit is one
    // pixel and probes can use slide coordinates.
    TViewParams view;
    view.Viewport = {0, 0, 160, 120};
    view.LogicalRect = {0, 0, 160, 120};
    view.LogicalSize = {160, 120};
    screen->SetView(view);
    auto drawer = MakeRef<T3DDrawer>(screen.Get());
    drawer->InitShaders();
    drawer->CurrentView = view;
    slide->SetTimeAndUpdate(time, true);
    slide->PrepareResources(drawer.Get());
    auto frame = MakeRef<TFrameItem>();
    frame->Slide = slide.Get();
    drawer->OffscreenMode = true;
    drawer->DrawInScene(frame.Get());
    TRef<TImage> shot = drawer->SaveRenderTarget();
    if (!shot) return nullptr;
    // A plain pointer obtained through the shot, which is released on return, so the pixels are
    // copied into a bitmap the caller owns.
    auto* b = static_cast<TDirectBitmap*>(shot->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()));
    TRef<TDirectBitmap> copy = MakeRef<TDirectBitmap>(160, 120, pfA8R8G8B8);
    copy->CopyFrom(b);
    return copy;
  }

  struct Probe {
    const char* what;
    int x0, y0, x1, y1;  // inclusive, inside the object
  };
  // Returns void because the ASSERT_ macros require it; their failure leaves only this function,
  // not the calling test. Each probe is judged by its worst single channel difference, reported
  // with the first pixel that has it, and passes up to 3 of 255.
  static void Compare(TDirectBitmap* got, const char* expectedFile, std::initializer_list<Probe> probes) {
    Picture expected;
    ASSERT_TRUE(DecodePnm(ReadFileBytes(dir_->File(expectedFile)), expected)) << expectedFile;
    ASSERT_EQ(expected.Width, 160);
    for (const Probe& p : probes) {
      int worst = 0, wx = 0, wy = 0;
      for (int y = p.y0; y <= p.y1; ++y)
        for (int x = p.x0; x <= p.x1; ++x) {
          const TFColorA g = got->Pixels32(y)[x];
          const int d[3] = {std::abs(g.R - expected.At(x, y, 0)), std::abs(g.G - expected.At(x, y, 1)),
                            std::abs(g.B - expected.At(x, y, 2))};
          for (int c : d)
            if (c > worst) worst = c, wx = x, wy = y;
        }
      EXPECT_LE(worst, 3) << p.what << " at " << wx << "," << wy;
    }
  }

  void SetUp() override {
    // Tested before ok_, which is false in this case too: otherwise a machine without ImageMagick
    // would fail rather than skip.
    if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    ASSERT_TRUE(ok_) << "ImageMagick did not make the pictures";
  }

  static inline TempDir* dir_ = nullptr;
  static inline bool ok_ = false;
};

TEST_F(ShowObjectsGpu, ObjectsMatchAnImageMagickComposition) {
  // At 150 ms and 100 ms a frame the GIF is in its second frame, index 1, the lime one in the
  // composition; time 0 would show the red one.
  TRef<TDirectBitmap> got = Render(kDoc, 150);
  ASSERT_TRUE(got);
  Compare(got.Get(), "objects.ppm",
          {{"background", 2, 60, 80, 66},
           {"gradient box", 13, 13, 66, 46},
           {"border", 98, 13, 99, 46},
           {"picture", 103, 18, 136, 41},
           {"atlas frame 1", 33, 83, 46, 96},
           {"masked view port", 93, 73, 146, 106}});
}

TEST_F(ShowObjectsGpu, GradientAndTiledBackgrounds) {
  TRef<TDirectBitmap> gradient =
      Render(SlideDoc("", "[Main]\nopt_bstyle=3\nopt_bcolorstyle=1\nopt_bcolor1=$FF8000\nopt_bcolor2=$0040FF\n"), 0);
  ASSERT_TRUE(gradient);
  // The background quad reaches 2 pixels beyond the slide on every side.
  Compare(gradient.Get(), "gradient.ppm", {{"vertical gradient", 3, 3, 156, 116}});
  // Half-size tiles of 80 x 60, one centred on the slide.
  TRef<TDirectBitmap> tiled = Render(SlideDoc("", "[Main]\nopt_bstyle=2\nopt_bfn=pic.png\nopt_bsize=50\n"), 0);
  ASSERT_TRUE(tiled);
  // With the centred tile at 40..120 by 30..90, seams lie at x = 40 and 120 and at y = 30 and 90.
  // The probes leave out at least 3 pixels on each side of them, where filtering may blend
  // neighbouring tiles.
  Compare(tiled.Get(), "tiled.ppm",
          {{"corner tile", 3, 3, 36, 26}, {"centre tile", 44, 34, 116, 86}, {"opposite corner", 124, 94, 156, 116}});
}

}  // namespace

namespace {

// Whether a slide's background covers a 1:1 view with opaque pixels, so
// that a frame beginning with it needs no clear.
struct TCoverCase {
  const char* what;
  // Must end in a newline, since the root object block is appended directly.
  std::string slideKeys;  // before the slide's objects
  bool covers;
};

TEST(SlideCoversView, OnlyOpaqueBackgroundsThroughAOneToOneViewCover) {
  TSlideFixture f;
  f.Frame = {160, 120};
  f.Bitmaps[u"opaque.png"] = Solid(64, 36, 0xFF336699u);
  f.Bitmaps[u"holed.png"] = Solid(64, 36, 0xFF336699u);
  // One pixel of 64 x 36 = 2304 with alpha 254 instead of 255 is enough to make the whole picture
  // count as not opaque.
  f.Bitmaps[u"holed.png"]->Pixels32(20)[30].A = 254;
  TRef<T3DEngine> engine(Engine3D());
  ASSERT_TRUE(engine);
  TRef<TRendererDevice> device = engine->CreateOffscreenDevice(160, 120);
  auto screen = MakeRef<T3DScreen>();
  if (device) screen->SetDevice(device.Get());
  ASSERT_TRUE(screen->DeviceReady());
  TViewParams view;
  view.Viewport = {0, 0, 160, 120};
  view.LogicalRect = {0, 0, 160, 120};
  view.LogicalSize = {160, 120};
  screen->SetView(view);
  auto drawer = MakeRef<T3DDrawer>(screen.Get());
  drawer->CurrentView = view;
  // These keys have no opt_ prefix because they go into [Slide1]. [Main] asks for style 1
  // throughout, so the two false cases also show that the slide's own background decides.
  const TCoverCase cases[] = {
      {"a solid colour", "bstyle=1\nbcolor=$203040\n", true},
      {"a gradient", "bstyle=3\nbcolorstyle=1\nbcolor1=$203040\nbcolor2=$607890\n", true},
      {"an opaque picture", "bstyle=2\nbfn=opaque.png\n", true},
      {"a picture with one pixel not opaque", "bstyle=2\nbfn=holed.png\n", false},
      {"a missing picture", "bstyle=2\nbfn=none.png\n", false},
  };
  for (const TCoverCase& c : cases) {
    const std::string doc = "[Main]\nopt_bstyle=1\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\n" +
                            c.slideKeys + "object Container:Root\nend\n";
    TRef<TVekSlide> slide = f.Load(doc, {160, 120});
    slide->SetTimeAndUpdate(0, true);
    EXPECT_EQ(slide->CoversViewOpaquely(drawer.Get()), c.covers) << c.what;
    // The answer is already false here, so the checks below would prove nothing.
    if (!c.covers) continue;
    // Drawn as a picture of a transition, or through a view that scales,
    // the same slide does not count as covering.
    slide->EffectSource = true;
    EXPECT_FALSE(slide->CoversViewOpaquely(drawer.Get())) << c.what << " as an effect source";
    // Put back so that the scaling view is the only reason left for a false answer.
    slide->EffectSource = false;
    TViewParams scaled = view;
    // 80 x 60 units over a 160 x 120 viewport scale by two. Only the screen's view changes; the
    // drawer's CurrentView stays as it was.
    scaled.LogicalSize = {80, 60};
    screen->SetView(scaled);
    EXPECT_FALSE(slide->CoversViewOpaquely(drawer.Get())) << c.what << " through a scaling view";
    // The screen is shared by the cases, so the next one needs the 1:1 view again.
    screen->SetView(view);
  }
}

}  // namespace

}  // namespace in_ShowObjectsGpuTest
