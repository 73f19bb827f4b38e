// Colour grading of show objects: which lookups the key frames around the
// current time hand to the drawer (none, per-channel tables or volumes, the
// picture's colour-management table), where the time lies between them,
// and when the lookup textures are filled again: only when a key frame's
// chain, a filter's revision or the base table changes, or the device lost
// the texture; never for an unchanged slide.
#include <gtest/gtest.h>

#include "render/ScreenTestUtils.h"
#include "show/ShowSlideFixture.h"
#include "show/ovVekImageObject.h"

namespace in_ovVekObjectGradingTest {

using namespace show_slide_testing;

namespace {

const char* const kInvert = "object Invert:Filter\nend\n";
const char* const kSepia = "object Colorization:Filter\nColor=155,130,99\nend\n";
const char* const kOffSepia = "object Colorization:Filter\nColor=155,130,99\nDisable=1\nend\n";
const char* const kBright = "object BrightContrast:Filter\nbright=20\nend\n";

std::string Key(int time, const std::string& filters, const std::string& extra = "") {
  return "object k:KeyPoint\nTime=" + std::to_string(time) + "\n" + extra + filters + "end\n";
}

struct TGradingFixture {
  render_test::TScreenFixture gpu{8, 8};
  TRef<T3DDrawer> drawer = MakeRef<T3DDrawer>(gpu.screen.Get());
  TSlideFixture f;
  TRef<TVekSlide> slide;

  TGradingFixture() { f.Bitmaps[u"pic.png"] = Solid(8, 8, 0xFF808080u); }
  ~TGradingFixture() {
    slide = nullptr;
    drawer = nullptr;
  }
  TVekObject* Load(const std::string& kind, const std::string& keys) {
    const std::string body = kind == "Image" ? "ImageName=pic.png\n" : "Size=8,8\n";
    slide = f.Load(SlideDoc(Obj("O", kind, "{1}", body + keys)));
    slide->SetTimeAndUpdate(0, true);
    return slide->GetChild(0);
  }
  TColorGradingParams At(TVekObject* o, double time) {
    slide->SetTimeAndUpdate(time, true);
    TColorGradingParams p;
    o->GetColorGrading(p, drawer.Get());
    return p;
  }
};

bool IsVolume(TCustomColoringTexture* t) {
  auto* g = dynamic_cast<TCustomColorGradeTexture*>(t);
  return g && g->Volume;
}

}  // namespace

TEST(VekObjectGrading, KeyFramesChainsGiveTheLookupsAndTheirBlend) {
  struct TCase {
    const char* name;
    std::string kind, keys;
    double time;
    uint8_t mode;  // 0 none, 1 volume, 2 per channel
    float factor;  // -1: both lookups are the last key frame's
  };
  const TCase cases[] = {
      {"no filters", "Image", Key(0, "") + Key(1000, ""), 500, 0, 0},
      {"per-channel filters", "Image", Key(0, kInvert) + Key(1000, kBright), 250, 2, 0.25f},
      {"a colour mix on either side makes volumes", "Image", Key(0, kInvert) + Key(1000, kSepia), 750, 1, 0.75f},
      {"a chain on the later key frame only", "Box", Key(0, "") + Key(1000, kBright), 500, 2, 0.5f},
      {"a disabled colour mix counts for nothing", "Box", Key(0, kOffSepia), 0, 0, 0},
      {"a disabled colour mix leaves the other filters' kind", "Box", Key(0, std::string(kOffSepia) + kInvert), 0,
       2, -1},
      {"key frames without the colour group", "Image", Key(0, kSepia, "grps=191\n"), 0, 0, 0},
      {"past the last key frame", "Box", Key(0, kInvert) + Key(1000, kSepia), 5000, 1, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TGradingFixture g;
    ASSERT_TRUE(g.gpu.screen->DeviceReady());
    TVekObject* o = g.Load(c.kind, c.keys);
    ASSERT_TRUE(o);
    const TColorGradingParams p = g.At(o, c.time);
    EXPECT_EQ(p.Mode, c.mode);
    if (c.mode == 0) {
      EXPECT_FALSE(p.Lookup1);
      EXPECT_FALSE(p.Lookup2);
      continue;
    }
    ASSERT_TRUE(p.Lookup1 && p.Lookup2);
    EXPECT_TRUE(p.Lookup1->EngineTexture && p.Lookup2->EngineTexture);
    EXPECT_EQ(IsVolume(p.Lookup1), c.mode == 1);
    EXPECT_EQ(IsVolume(p.Lookup2), c.mode == 1);
    if (c.factor >= 0) {
      EXPECT_NEAR(p.Factor, c.factor, 1e-6);
      EXPECT_NE(p.Lookup1, p.Lookup2);
    } else {
      // One key frame, or a time past the last one: both lookups are the
      // last key frame's.
      ASSERT_FALSE(o->GradeWrappers.empty());
      EXPECT_EQ(p.Lookup1, o->GradeWrappers.back()->Texture.Get());
      EXPECT_EQ(p.Lookup2, o->GradeWrappers.back()->Texture.Get());
    }
  }
}

TEST(VekObjectGrading, TexturesAreFilledOnlyWhenSomethingChanged) {
  TGradingFixture g;
  ASSERT_TRUE(g.gpu.screen->DeviceReady());
  TVekObject* o = g.Load("Image", Key(0, kBright) + Key(1000, kSepia) + Key(2000, ""));
  const uint64_t start = ColorGradeTextureFills();
  g.At(o, 100);
  EXPECT_EQ(ColorGradeTextureFills() - start, 2u);  // the two key frames around the time
  // A wrapper for every key frame with a chain; the one without is made
  // when a draw needs it.
  EXPECT_EQ(o->GradeWrappers.size(), 2u);

  // An unchanged slide, and moving inside the same pair of key frames.
  uint64_t before = ColorGradeTextureFills();
  for (int frame = 0; frame < 100; ++frame) g.At(o, 100 + frame * 5);
  EXPECT_EQ(ColorGradeTextureFills() - before, 0u);

  // The next pair: the third key frame's table is made once.
  before = ColorGradeTextureFills();
  g.At(o, 1500);
  g.At(o, 1600);
  EXPECT_EQ(ColorGradeTextureFills() - before, 1u);
  ASSERT_EQ(o->GradeWrappers.size(), 3u);

  // A filter's new revision refills the tables of its key frame only.
  TObjectFilter* bright = o->Props->KeyFrames.Get(0)->Filters.Get();
  ASSERT_TRUE(bright);
  EXPECT_EQ(bright->SetParamValue(0, u"40"), 1);
  EXPECT_TRUE(Load(bright, bright->Node));
  before = ColorGradeTextureFills();
  g.At(o, 500);
  g.At(o, 600);
  EXPECT_EQ(ColorGradeTextureFills() - before, 1u);

  // A texture the device dropped is made and filled again before it is used.
  TColorGradeWrapper* w = o->GradeWrappers[0].Get();
  w->Texture->ReleaseDeviceObjects();
  before = ColorGradeTextureFills();
  const TColorGradingParams p = g.At(o, 700);
  EXPECT_EQ(ColorGradeTextureFills() - before, 1u);
  ASSERT_EQ(p.Lookup1, w->Texture.Get());
  EXPECT_TRUE(w->Texture->EngineTexture);
}

TEST(VekObjectGrading, ThePicturesColourTableIsTheBaseOfEveryLookup) {
  TGradingFixture g;
  ASSERT_TRUE(g.gpu.screen->DeviceReady());
  auto* image = dynamic_cast<TVekImage*>(g.Load("Image", Key(0, "") + Key(1000, kBright)));
  ASSERT_TRUE(image);
  TRef<TSysBitmap> lut = CreateSysBitmap(LUTWidth, LUTRows, pfR8G8B8);
  FillIdentityLUT(*lut);
  image->ColorLUT = lut;
  // With a table every key frame gets a volume over it, filters or not.
  TColorGradingParams p = g.At(image, 0);
  EXPECT_EQ(p.Mode, 1);
  ASSERT_TRUE(IsVolume(p.Lookup1) && IsVolume(p.Lookup2));
  EXPECT_EQ(static_cast<TCustomColorGradeTexture*>(p.Lookup1)->Source, lut.Get());
  EXPECT_EQ(image->GradeWrappers.size(), 2u);

  // A new picture brings a new table: the textures take it (the old one is
  // not read again).
  TRef<TSysBitmap> other = CreateSysBitmap(LUTWidth, LUTRows, pfR8G8B8);
  FillIdentityLUT(*other);
  image->ColorLUT = other;
  const uint64_t before = ColorGradeTextureFills();
  p = g.At(image, 0);
  EXPECT_EQ(ColorGradeTextureFills() - before, 2u);
  EXPECT_EQ(static_cast<TCustomColorGradeTexture*>(p.Lookup1)->Source, other.Get());
  EXPECT_EQ(static_cast<TCustomColorGradeTexture*>(p.Lookup2)->Source, other.Get());

  // Without a table the filters decide again.
  image->ColorLUT = nullptr;
  p = g.At(image, 500);
  EXPECT_EQ(p.Mode, 2);
  EXPECT_EQ(static_cast<TCustomColorGradeTexture*>(p.Lookup1)->Source, nullptr);
}

TEST(VekObjectGrading, WithoutKeyFramesThePicturesTableAloneGrades) {
  TGradingFixture g;
  ASSERT_TRUE(g.gpu.screen->DeviceReady());
  auto* image = dynamic_cast<TVekImage*>(g.Load("Image", ""));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->Props->KeyFrames.Count, 0);
  // No table, no key frames: nothing grades and nothing is made.
  TColorGradingParams p = g.At(image, 0);
  EXPECT_EQ(p.Mode, 0);
  EXPECT_FALSE(p.Lookup1);
  EXPECT_TRUE(image->GradeWrappers.empty());

  // A picture with its own profile is still seen through its table.
  TRef<TSysBitmap> lut = CreateSysBitmap(LUTWidth, LUTRows, pfR8G8B8);
  FillIdentityLUT(*lut);
  image->ColorLUT = lut;
  uint64_t before = ColorGradeTextureFills();
  p = g.At(image, 0);
  EXPECT_EQ(p.Mode, 1);
  ASSERT_TRUE(p.Lookup1 && IsVolume(p.Lookup1));
  EXPECT_EQ(p.Lookup1, p.Lookup2);
  EXPECT_EQ(p.Factor, 0.0f);
  EXPECT_TRUE(p.Lookup1->EngineTexture);
  EXPECT_EQ(static_cast<TCustomColorGradeTexture*>(p.Lookup1)->Source, lut.Get());
  EXPECT_EQ(ColorGradeTextureFills() - before, 1u);
  EXPECT_EQ(image->GradeWrappers.size(), 1u);
  // Later frames reuse the filled volume.
  before = ColorGradeTextureFills();
  for (int frame = 0; frame < 20; ++frame) EXPECT_EQ(g.At(image, frame * 40).Lookup1, p.Lookup1);
  EXPECT_EQ(ColorGradeTextureFills() - before, 0u);

  // A box has no table: without key frames it is never graded.
  TVekObject* box = g.Load("Box", "");
  ASSERT_TRUE(box);
  EXPECT_EQ(g.At(box, 0).Mode, 0);
  EXPECT_TRUE(box->GradeWrappers.empty());
}

TEST(VekObjectGrading, NothingIsMadeWithoutADevice) {
  TSlideFixture f;
  f.Bitmaps[u"pic.png"] = Solid(8, 8, 0xFF808080u);
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();  // no device
  TRef<T3DDrawer> drawer = MakeRef<T3DDrawer>(screen.Get());
  TRef<TVekSlide> slide = f.Load(SlideDoc(Obj("O", "Image", "{1}", "ImageName=pic.png\n" + Key(0, kSepia))));
  slide->SetTimeAndUpdate(0, true);
  TColorGradingParams p;
  const uint64_t before = ColorGradeTextureFills();
  slide->GetChild(0)->GetColorGrading(p, drawer.Get());
  EXPECT_EQ(p.Mode, 0);
  EXPECT_FALSE(p.Lookup1);
  EXPECT_EQ(ColorGradeTextureFills(), before);
  slide = nullptr;
}

}  // namespace in_ovVekObjectGradingTest
