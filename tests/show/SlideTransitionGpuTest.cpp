// A transition between two real slides drawn through an effect slide of its
// own: the effect slide's buffer images show the two rendered slides, so
// the frame at the start is the outgoing slide, near the end the incoming
// one and in between the mix the effect slide's own key frames give; the
// effect slide can take either slide's background and background layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "render/Dev3DEffects2.h"
#include "render/DrawManager3D3.h"
#include "show/ShowSlideFixture.h"
#include "show/VekSlideEffect.h"
#include "show/ovVekImageObject.h"
#include "show/ovVekSlideProducer.h"

namespace in_SlideTransitionGpuTest {

using namespace show_slide_testing;

namespace {

std::string Box(const std::string& name, const std::string& color, const std::string& pos) {
  return Obj(name, "Box", "{" + name + "}",
             "Size=60,40\nColor1=" + color + "\nPosMode=Absolute\n" +
                 KeyAt0("Position=" + pos + "\nScaleX=37.5\nScaleY=37.5\n"));
}

// Slide 1: red-brown with a green layer box (top left) and a white box
// (bottom right); slide 2: blue with a yellow layer box (top right) and a
// magenta box (bottom left). Boxes span 10..70 / 90..150 by 10..50 / 70..110.
std::string Doc(const std::string& effect) {
  return "[Main]\nopt_bstyle=1\nopt_bcolor=$000000\n[Times]\nopt_slidescount=2\nopt_synchpos1=5000\n"
         "opt_synchpos2=10000\n"
         "[Slide1]\nbstyle=1\nbcolor=$C03020\nobject Container:Root\n" +
         Box("LayerA", "#00FF00", "-40,-30") + Obj("Split", "Splitter", "{s1}", "") + Box("TopA", "#FFFFFF", "40,30") +
         "end\n[Slide2]\nbstyle=1\nbcolor=$2040C0\nobject Container:Root\n" + Box("LayerB", "#FFFF00", "40,-30") +
         Obj("Split", "Splitter", "{s2}", "") + Box("TopB", "#FF00FF", "-40,30") + "end\n" + effect;
}

// The effect slide of a cross-fade: the outgoing buffer, and over it the
// incoming one fading in over the second.
const std::string kFade =
    "[Effect]\nCustomEffTime=1000\nbstyle=1\nbcolor=$000000\nobject Container:Root\n" +
    Obj("Out", "Image", "{o}", "ReplaceWithEffectBuffer=1\n") +
    Obj("In", "Image", "{i}", "ReplaceWithEffectBuffer=2\n",
        KeyAt0("Opacity=0\n") + "object k:KeyPoint\nTime=1000\nOpacity=100\nend\n") +
    "end\n";

struct TRgb {
  double R, G, B;
};
TRgb Rgb(uint32_t c) { return {double((c >> 16) & 255), double((c >> 8) & 255), double(c & 255)}; }
TRgb Mix(TRgb a, TRgb b, double t) { return {a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t}; }

class TTransitionFrame : public TDrawItem {
 public:
  TVekSlide *Out = nullptr, *In = nullptr;
  double Time = 0;
  TViewParams View;
  bool Draw(T3DDrawer* d) override {
    d->Screen->ClearTarget(0xFF000000u, true);
    d->DrawTransition(Out, In, In->Transition.Get(), Time, View, In->NaturalSize);
    return true;
  }
};

class TSlideFrame : public TDrawItem {
 public:
  TVekSlide* Slide = nullptr;
  bool Draw(T3DDrawer* d) override {
    d->Screen->ClearTarget(0xFF000000u, true);
    d->DrawItem(Slide);
    return true;
  }
};

// The slide drawn into a sharpen target as the root item draws a sharpened
// frame; notes the target stack around the slide.
class TSharpenedSlideFrame : public TDrawItem {
 public:
  TVekSlide* Slide = nullptr;
  bool Sharpened = false;
  size_t TargetsBefore = 0, TargetsAfter = 0;
  T3DSurface *CurrentBefore = nullptr, *CurrentAfter = nullptr;
  bool Draw(T3DDrawer* d) override {
    d->Screen->ClearTarget(0xFF000000u, true);
    Sharpened = d->BeginSharpen();
    if (!Sharpened) return false;
    TargetsBefore = d->Screen->TargetStack.size();
    CurrentBefore = d->Screen->Renderer->GetRenderTarget();
    d->DrawRoot(Slide, T3DDrawer::MakeView(d->SharpenSavedView));
    TargetsAfter = d->Screen->TargetStack.size();
    CurrentAfter = d->Screen->Renderer->GetRenderTarget();
    d->EndSharpen(0);
    return true;
  }
};

class SlideTransitionGpu : public ::testing::Test {
 protected:
  TSlideFixture f;
  TRef<TDocProducer> producer = MakeRef<TDocProducer>();
  TRef<TVekSlide> a, b;
  TRef<TRendererDevice> device;
  TRef<T3DScreen> screen;
  TRef<T3DDrawer> drawer;
  TViewParams view;

  void SetUp() override {
    InstallSlideEffectFilter();
    f.Frame = {160, 120};
    f.Host->DesignSize = {160, 120};
    T3DEngine* engine = Engine3D();
    if (!engine) GTEST_SKIP() << "no GPU engine";
    device = engine->CreateOffscreenDevice(160, 120);
    screen = MakeRef<T3DScreen>();
    if (device) screen->SetDevice(device.Get());
    if (!screen->DeviceReady()) GTEST_SKIP() << "no off-screen device";
    view.Viewport = {0, 0, 160, 120};
    view.LogicalRect = {0, 0, 160, 120};
    view.LogicalSize = {160, 120};
    screen->SetView(view);
    drawer = MakeRef<T3DDrawer>(screen.Get());
    drawer->InitShaders();
    drawer->CurrentView = view;
  }
  void TearDown() override {
    a = b = nullptr;
    drawer = nullptr;
    screen = nullptr;
    device = nullptr;
    SlideEffectFilterFactory = nullptr;
  }

  // Both slides of the document, the second with a custom transition
  // described by its "Effect" section, evaluated and prepared.
  void Load(const std::string& effect, double duration = 1000) {
    f.File = MakeRef<TIniFile>();
    ASSERT_TRUE(f.File->LoadFromText(Doc(effect)));
    producer->Host = f.Host.Get();
    producer->Doc = f.File.Get();
    a = producer->MakeSlide(0);
    b = producer->MakeSlide(1);
    auto t = MakeRef<TVekFilter>();
    t->Effect = MakeRef<TVekEffect>(TVekEffect::kCustomSlideEffect);
    t->Effect->Resource = TRef<TRefObject>(TIniList::FindSection(f.File.Get(), u"Effect"));
    t->Time = duration;
    b->Transition = t;
    for (TVekSlide* s : {a.Get(), b.Get()}) {
      s->SetTimeAndUpdate(s->Timing.Start, true);
      s->PrepareResources(drawer.Get());
    }
  }

  TRealSlideFilter* Filter() { return dynamic_cast<TRealSlideFilter*>(b->Transition->Filter.Get()); }

  TRef<TDirectBitmap> Shot() {
    TRef<TImage> shot = drawer->SaveRenderTarget();
    if (!shot) return nullptr;
    auto* bm = static_cast<TDirectBitmap*>(shot->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()));
    auto copy = MakeRef<TDirectBitmap>(160, 120, pfA8R8G8B8);
    copy->CopyFrom(bm);
    return copy;
  }
  TRef<TDirectBitmap> RenderSlide(TVekSlide* s) {
    auto frame = MakeRef<TSlideFrame>();
    frame->Slide = s;
    drawer->OffscreenMode = true;
    drawer->DrawInScene(frame.Get());
    return Shot();
  }
  TRef<TDirectBitmap> RenderTransition(double time) {
    auto frame = MakeRef<TTransitionFrame>();
    frame->Out = a.Get();
    frame->In = b.Get();
    frame->Time = time;
    frame->View = view;
    drawer->OffscreenMode = true;
    drawer->DrawInScene(frame.Get());
    return Shot();
  }

  static TRgb At(TDirectBitmap* bm, int x, int y) {
    const TFColorA p = bm->Pixels32(y)[x];
    return {double(p.R), double(p.G), double(p.B)};
  }
  // Worst channel difference over the inner pixels of the rectangle.
  static void ExpectRegion(const char* what, TDirectBitmap* got, int x0, int y0, int x1, int y1,
                           const std::function<TRgb(int, int)>& expected) {
    double worst = 0;
    int wx = 0, wy = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const TRgb g = At(got, x, y), e = expected(x, y);
        for (double d : {std::fabs(g.R - e.R), std::fabs(g.G - e.G), std::fabs(g.B - e.B)})
          if (d > worst) worst = d, wx = x, wy = y;
      }
    EXPECT_LE(worst, 3) << what << " at " << wx << "," << wy << ": " << At(got, wx, wy).R << " " << At(got, wx, wy).G
                        << " " << At(got, wx, wy).B;
  }
};

// The places to look at: the four box interiors, the centre and the
// margins, away from the edges where antialiasing differs.
struct TRegion {
  const char* what;
  int x0, y0, x1, y1;
};
const TRegion kRegions[] = {{"top left box", 14, 14, 66, 46},   {"top right box", 94, 14, 146, 46},
                            {"bottom left box", 14, 74, 66, 106}, {"bottom right box", 94, 74, 146, 106},
                            {"centre", 74, 54, 86, 66},          {"left margin", 1, 1, 6, 118}};

TEST_F(SlideTransitionGpu, AFadeEffectSlideShowsBothRenderedSlides) {
  Load(kFade);
  ASSERT_NE(Filter(), nullptr);
  TVekSlide* effect = Filter()->Slide.Get();
  ASSERT_EQ(effect->ChildCount(), 2);
  auto* in = dynamic_cast<TVekImage*>(effect->GetChild(1));
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->RequestedName, u"SlideEffectBuffer:2, 160, 120");

  TRef<TDirectBitmap> ra = RenderSlide(a.Get()), rb = RenderSlide(b.Get());
  ASSERT_TRUE(ra && rb);
  ASSERT_NE(rb->Pixels32(60)[80].B, ra->Pixels32(60)[80].B);
  struct TCase {
    double time;
  };
  for (const TCase c : {TCase{0}, TCase{250}, TCase{500}, TCase{999}}) {
    TRef<TDirectBitmap> got = RenderTransition(c.time);
    ASSERT_TRUE(got);
    // The effect slide follows the progress on its own time line ...
    EXPECT_NEAR(effect->LocalTime, c.time, 1e-3) << c.time;
    // ... and its key frames give the incoming slide's share.
    const double share = in->GetOpacity() / 100.0;
    EXPECT_NEAR(share, c.time / 1000.0, 1e-3) << c.time;
    for (const TRegion& r : kRegions)
      ExpectRegion((std::string(r.what) + " at " + std::to_string(c.time)).c_str(), got.Get(), r.x0, r.y0, r.x1,
                   r.y1, [&](int x, int y) { return Mix(At(ra.Get(), x, y), At(rb.Get(), x, y), share); });
    // The slide textures were bound for the frame only.
    for (int i = 0; i < 2; ++i) {
      auto* image = dynamic_cast<TVekImage*>(effect->GetChild(i));
      ASSERT_TRUE(image->Image);
      EXPECT_EQ(image->Image->FindAttachment<TCustomTexture>(), nullptr) << i;
    }
  }
  // After the transition the incoming slide is drawn by itself.
  TRef<TDirectBitmap> after = RenderTransition(1000);
  for (const TRegion& r : kRegions)
    ExpectRegion(r.what, after.Get(), r.x0, r.y0, r.x1, r.y1, [&](int x, int y) { return At(rb.Get(), x, y); });
}

// Which background the effect slide draws, at progress 0.25. The effect
// slide has no objects and its own cyan background.
TEST_F(SlideTransitionGpu, TheEffectSlideTakesTheChosenBackgroundAndLayer) {
  const TRgb cyan = Rgb(0x00FFFF), bgA = Rgb(0xC03020), bgB = Rgb(0x2040C0), green = Rgb(0x00FF00),
             yellow = Rgb(0xFFFF00);
  const double t = 64 / 255.0;  // the blend's alpha at 0.25
  struct TCase {
    int bg;
    TRgb centre, topLeft, topRight, bottomRight;
  };
  const TCase cases[] = {
      {0, cyan, cyan, cyan, cyan},
      {-1, cyan, cyan, cyan, cyan},
      {4, cyan, cyan, cyan, cyan},
      // The outgoing slide's background and layer; its other objects not.
      {1, bgA, green, bgA, bgA},
      {2, bgB, bgB, yellow, bgB},
      // The incoming background and layer fade in over the outgoing ones.
      {3, Mix(bgA, bgB, t), Mix(green, bgB, t), Mix(bgA, yellow, t), Mix(bgA, bgB, t)},
  };
  for (const TCase& c : cases) {
    Load("[Effect]\nCustomEffTime=1000\nCustomEffBg=" + std::to_string(c.bg) +
         "\nbstyle=1\nbcolor=$00FFFF\nobject Container:Root\nend\n");
    ASSERT_NE(Filter(), nullptr);
    TRef<TDirectBitmap> got = RenderTransition(250);
    ASSERT_TRUE(got);
    const std::string what = "CustomEffBg " + std::to_string(c.bg);
    auto expect = [&](const char* where, int x0, int y0, int x1, int y1, TRgb e) {
      ExpectRegion((what + ", " + where).c_str(), got.Get(), x0, y0, x1, y1, [&](int, int) { return e; });
    };
    expect("centre", 74, 54, 86, 66, c.centre);
    expect("top left", 14, 14, 66, 46, c.topLeft);
    expect("top right", 94, 14, 146, 46, c.topRight);
    expect("bottom right", 94, 74, 146, 106, c.bottomRight);
    // Nothing of the two slides stays with the effect slide after the frame.
    EXPECT_TRUE(Filter()->Slide->BackgroundObjects.empty()) << what;
    EXPECT_TRUE(Filter()->Slide->Background2Objects.empty()) << what;
  }
}

// The second background of a custom transition drawn without a layer, over
// a black first one, at the blend's alpha 255 - trunc((1 - blend) x 255).
// A gradient takes that alpha once, from its colours; a solid colour goes
// through the drawer's solid quad, whose opacity is its colour's alpha, so
// it takes it twice.
TEST_F(SlideTransitionGpu, ASecondBackgroundWithoutALayerFadesInByItsBlend) {
  f.File = MakeRef<TIniFile>();
  ASSERT_TRUE(f.File->LoadFromText("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n"
                                   "[Slide1]\nbstyle=1\nbcolor=$000000\nobject Container:Root\nend\n"));
  producer->Host = f.Host.Get();
  producer->Doc = f.File.Get();
  a = producer->MakeSlide(0);
  struct TCase {
    float blend;
    uint8_t kind;  // 0 solid, 1 horizontal gradient, 2 vertical gradient
    int alpha;
  };
  const TCase cases[] = {{0.25f, 1, 64},  {0.5f, 1, 128}, {0.75f, 1, 192}, {0.25f, 2, 64},
                         {0.75f, 2, 192}, {1.0f, 2, 255}, {0.5f, 0, 64}};
  for (const TCase& c : cases) {
    const std::string what = "kind " + std::to_string(c.kind) + " at " + std::to_string(c.blend);
    // White to black: kind 1 from left to right, kind 2 from top to bottom.
    a->SetBackground2(c.blend, c.kind, 0xFFFFFF, 0x000000, u"", 100);
    a->SetTimeAndUpdate(a->Timing.Start, true);
    TRef<TDirectBitmap> got = RenderSlide(a.Get());
    ASSERT_TRUE(got) << what;
    const double k = c.alpha / 255.0;
    // The quad is the slide grown by 2 pixels on every side; colours are
    // interpolated between its corners, pixel centres sampled.
    ExpectRegion(what.c_str(), got.Get(), 0, 0, 159, 119, [&](int x, int y) {
      double white = 1;
      if (c.kind == 1) white = 1 - (x + 0.5 + 2) / 164.0;
      if (c.kind == 2) white = 1 - (y + 0.5 + 2) / 124.0;
      const double v = 255 * white * k;
      return TRgb{v, v, v};
    });
    if (c.kind != 0) {
      // Where the gradient is white the frame shows the alpha itself.
      EXPECT_NEAR(At(got.Get(), 0, 0).R, c.alpha * (c.kind == 1 ? 161.5 / 164 : 121.5 / 124), 2) << what;
    }
  }
}

// With a transparent background the two slides are rendered without their
// backgrounds and background layers: the effect slide's own background
// shows through where they have nothing.
TEST_F(SlideTransitionGpu, ATransparentBackgroundLeavesTheLayersToTheEffectSlide) {
  Load("[Effect]\nCustomEffTime=1000\nTransparentBg=1\nbstyle=1\nbcolor=$00FFFF\nobject Container:Root\n" +
       Obj("Out", "Image", "{o}", "ReplaceWithEffectBuffer=1\n") + "end\n");
  ASSERT_NE(Filter(), nullptr);
  EXPECT_TRUE(Filter()->MarkSources);
  TRef<TDirectBitmap> got = RenderTransition(100);
  ASSERT_TRUE(got);
  auto expect = [&](const char* where, int x0, int y0, int x1, int y1, TRgb e) {
    ExpectRegion(where, got.Get(), x0, y0, x1, y1, [&](int, int) { return e; });
  };
  expect("centre", 74, 54, 86, 66, Rgb(0x00FFFF));
  expect("layer box", 14, 14, 66, 46, Rgb(0x00FFFF));
  expect("top box", 94, 74, 146, 106, Rgb(0xFFFFFF));
  EXPECT_FALSE(a->EffectSource);
}

// A slide layer whose target cannot be made (the pool's second target gets
// no engine texture, as when GPU memory runs out) while the slide is drawn
// into its caller's sharpen target: the caller's target stays current and
// the slide still reaches the frame through it.
TEST_F(SlideTransitionGpu, ASlideLayerThatCannotBeMadeLeavesTheCallersTarget) {
  Load(kFade);
  a->SetLayerObjects(nullptr, b.Get());
  ASSERT_FALSE(a->Background2Objects.empty());
  TRenderTargetManager* pool = drawer->TargetPool.Get();
  ASSERT_NE(pool, nullptr);
  TRef<T3DScreen> lost = MakeRef<T3DScreen>();  // no device: no texture can be made
  auto failing =
      MakeRef<TRenderTargetTexture>(lost.Get(), pool->Size, pool->Premultiplied, pool->Wide, pool->ThirdFlag);
  {
    // Taken in this order: a working target, then the failing one.
    TRef<TRenderTargetTexture> working = pool->Acquire(screen.Get());
    pool->Release(failing.Get());
    pool->Release(working.Get());
  }
  auto frame = MakeRef<TSharpenedSlideFrame>();
  frame->Slide = a.Get();
  drawer->OffscreenMode = true;
  drawer->DrawInScene(frame.Get());
  TRef<TDirectBitmap> got = Shot();
  ASSERT_TRUE(frame->Sharpened);
  EXPECT_EQ(frame->TargetsAfter, frame->TargetsBefore);
  EXPECT_EQ(frame->CurrentAfter, frame->CurrentBefore);
  ASSERT_TRUE(got);
  ExpectRegion("centre", got.Get(), 74, 54, 86, 66, [](int, int) { return Rgb(0xC03020); });
  ExpectRegion("top box", got.Get(), 94, 74, 146, 106, [](int, int) { return Rgb(0xFFFFFF); });
  // The failing target went back to the pool; it leaves before its screen.
  auto it = std::find(pool->FreeTargets.begin(), pool->FreeTargets.end(), failing.Get());
  ASSERT_NE(it, pool->FreeTargets.end());
  pool->FreeTargets.erase(it);
  failing->Release();
  a->Background2Objects.clear();
}

// Creation without drawing: sizes handed to the effect producer, the
// fallbacks and the checks.
TEST(SlideEffectFilter, CreationSizesFallbacksAndChecks) {
  TSlideFixture f;
  f.File = MakeRef<TIniFile>();
  ASSERT_TRUE(f.File->LoadFromText(Doc("[Effect]\nCustomEffTime=700\nCustomEffBg=2\nobject Container:Root\nend\n"
                                       "[Sized]\nopt_scr_width=800\nopt_scr_height=600\nobject Container:Root\nend\n")));
  auto producer = MakeRef<TDocProducer>();
  producer->Host = f.Host.Get();
  producer->Doc = f.File.Get();
  producer->Design = {1280, 720};
  producer->Scale = {150, 150};
  producer->Fill = true;
  TRef<TVekSlide> slide = producer->MakeSlide(0);
  slide->Props->SetCurrentValue(kFieldScaleX, 150);
  slide->Props->SetCurrentValue(kFieldScaleY, 150);

  TIniList* effect = TIniList::FindSection(f.File.Get(), u"Effect");
  TRef<TDrawFilter> made = TRealSlideFilter::Create(slide.Get(), effect);
  auto* filter = dynamic_cast<TRealSlideFilter*>(made.Get());
  ASSERT_NE(filter, nullptr);
  auto* own = dynamic_cast<TDocProducer*>(filter->Producer.Get());
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, producer.Get());
  EXPECT_EQ(own->Design.Width, 1920);
  EXPECT_EQ(own->Design.Height, 1080);
  EXPECT_EQ(own->View.Width, 1920);
  EXPECT_EQ(own->View.Height, 1080);
  EXPECT_FLOAT_EQ(own->Scale.X, 150);
  EXPECT_TRUE(own->Fill);
  EXPECT_EQ(filter->CustomEffBg, 2);
  EXPECT_FALSE(filter->MarkSources);
  ASSERT_TRUE(filter->Slide);
  EXPECT_TRUE(filter->Slide->IsEffectSlide);
  EXPECT_EQ(filter->SlideItem, filter->Slide.Get());
  filter->SetProgress(1);
  EXPECT_DOUBLE_EQ(filter->Slide->LocalTime, 700);
  filter->SetProgress(0.5f);
  EXPECT_DOUBLE_EQ(filter->Slide->LocalTime, 350);

  made = TRealSlideFilter::Create(slide.Get(), TIniList::FindSection(f.File.Get(), u"Sized"));
  own = dynamic_cast<TDocProducer*>(dynamic_cast<TRealSlideFilter*>(made.Get())->Producer.Get());
  EXPECT_EQ(own->Design.Width, 800);
  EXPECT_EQ(own->Design.Height, 600);

  // No description: a cross-fade.
  made = TRealSlideFilter::Create(slide.Get(), nullptr);
  EXPECT_EQ(typeid(*made), typeid(TAlphaFilter));

  // The owner must be a slide made by a producer.
  auto orphan = MakeRef<TVekSlide>(f.Host.Get(), 0, nullptr);
  EXPECT_THROW(TRealSlideFilter::Create(orphan.Get(), effect), EAssertionFailed);
  auto box = MakeRef<TAlphaFilter>();
  EXPECT_THROW(TRealSlideFilter::Create(box.Get(), effect), EAssertionFailed);
}

}  // namespace

}  // namespace in_SlideTransitionGpuTest
