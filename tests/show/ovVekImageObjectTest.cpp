// Image objects: the names they ask the accessor for, frame-atlas timing,
// border and crop rectangles, and their key defaults.
#include "show/ovVekImageObject.h"

#include <gtest/gtest.h>

#include <limits>

#include "show/ShowSlideFixture.h"

namespace in_ovVekImageObjectTest {

using namespace show_slide_testing;

namespace {

// Builds an enabled atlas from a grid, a frame count and an interval text. As the cases below
// show, a repeat of 0 runs endlessly and the offset delays the start of the first frame.
TImageAnimationParams Atlas(int32_t cols, int32_t rows, int32_t count, const std::string& intervals,
                            int32_t repeat, double offset = 0) {
  TImageAnimationParams a;
  a.Enabled = true;
  a.Columns = cols;
  a.Rows = rows;
  a.Count = count;
  a.RepeatCount = repeat;
  a.Offset = offset;
  ParsePercentList(TByteString(intervals), a);
  return a;
}

// Pins the frame choice by arithmetic. Four frames of 100 make a pass of 400, so two passes end at
// 800 and later times hold frame 3. An interval list shorter than the frame count goes on with its
// last entry, so "100,200" at 350 lies in frame 2, which runs from 300 to 500.
TEST(VekImageAtlas, FrameAtTimeFollowsIntervalsPassesAndOffset) {
  struct Case {
    // Settings of the case; the calls to Atlas build them anew for each row, so no row affects
    // another.
    TImageAnimationParams a;
    double t;
    int32_t frame;
  } cases[] = {
      {Atlas(2, 2, 4, "100", 2), 0, 0},
      {Atlas(2, 2, 4, "100", 2), 100, 0},  // a frame's own end still shows it
      {Atlas(2, 2, 4, "100", 2), 399, 3},
      {Atlas(2, 2, 4, "100", 2), 800, 3},
      {Atlas(2, 2, 4, "100", 2), 801, 3},  // stopped on the last frame
      {Atlas(2, 2, 4, "100", 0), 450, 0},  // endless: the second pass
      {Atlas(2, 2, 4, "100", 0), 1e15 + 150, 1},
      {Atlas(2, 2, 4, "100", 3), 1e15, 3},
      {Atlas(2, 2, 4, "100", 0, 500), 600, 0},
      {Atlas(2, 2, 4, "100", 0, 500), 601, 1},
      {Atlas(2, 2, 4, "100", 0, 500), -1e9, 0},
      {Atlas(2, 2, 4, "100,200", 0), 350, 2},  // 100, 200, 200, 200
      {Atlas(3, 1, 3, "0,0,100", 0), 1e12 + 5, 2},  // zero frames are passed over
      {Atlas(3, 1, 3, "-50,100,100", 0), 150, 2},  // negatives count as 0
      {Atlas(2, 1, 2, "0,0", 0), 50, 0},
      {Atlas(4, 4, 2, "100", 0), 150, 1},  // fewer frames than cells
      {Atlas(1, 1, 4, "100", 0), 150, 0},
      {Atlas(2, 2, 4, "100", 0), std::numeric_limits<double>::quiet_NaN(), 0},
      {Atlas(2, 2, 4, "100", 0), std::numeric_limits<double>::infinity(), 0},
      {Atlas(2, 2, 4, "100", 1), std::numeric_limits<double>::infinity(), 3},
      // Two billion frames: answered without stepping through them.
      {Atlas(50000, 50000, 2000000000, "100,50", 0), 100 + 50 * 1000000 + 1, 1000001},
      {Atlas(50000, 50000, 2000000000, "100,50", 2), 1e15, 1999999999},
  };
  // With two billion frames, frame 0 ends at 100 and frames 1 to 1000000 end at 100 + 50 x
  // 1000000, so one unit more must give frame 1000001.
  for (const Case& c : cases) EXPECT_EQ(AtlasFrameAt(c.a, c.t), c.frame) << c.t;
  // While enabled, these settings show frame 1 at time 150; switched off, they must give frame 0
  // whatever the time.
  TImageAnimationParams off = Atlas(2, 2, 4, "100", 0);
  off.Enabled = false;
  EXPECT_EQ(AtlasFrameAt(off, 150), 0);
}

// The image's draw settings reach the drawer's quad record slot by slot.
TEST(VekImageDrawParams, EverySettingReachesTheQuadRecord) {
  // Neighbouring slots get different values, such as 3 columns and 4 rows, so that two swapped
  // slots fail a check.
  TImageDrawParams p;
  p.Antialiased = true;
  p.HasAlpha = true;
  p.Opacity = 42.5f;
  p.Filtering = filterNearest;
  p.SourceRect = {1, 2, 30, 40};
  p.Prepared = true;
  p.TextColor = {10, 20, 30};
  p.MipLevel = 2;
  p.MipLodBias = -0.5f;
  p.FrameAtlas = true;
  p.Columns = 3;
  p.Rows = 4;
  p.BorderColor = 0xFF102030u;
  p.Grading.Mode = 1;
  p.Grading.Factor = 0.25f;
  p.RestoreAlpha = 2;
  const TTextureQuadParams q = TextureQuadParamsOf(p);
  EXPECT_EQ(q.Perspective, 1);  // smoothed edges come with the camera path
  EXPECT_EQ(q.Premultiplied, 1);
  // The fractions used here, 42.5, -0.5 and 0.25, are exact in binary, so plain equality is
  // enough.
  EXPECT_EQ(q.Opacity, 42.5f);
  EXPECT_EQ(q.Filtering, TFilteringMode::fm_Nearest);
  EXPECT_EQ(q.Crop.Right, 30);
  EXPECT_EQ(q.Crop.Bottom, 40);
  EXPECT_EQ(q.UseTint, 1);
  EXPECT_EQ(q.Tint.G, 20);
  EXPECT_EQ(q.MipLevel, 2);
  // The mip bias travels in the record's TileParam slot, not in a field of its own name.
  EXPECT_EQ(q.TileParam, -0.5f);
  EXPECT_EQ(q.AtlasMode, 1);
  EXPECT_EQ(q.AtlasColumns, 3);
  EXPECT_EQ(q.AtlasRows, 4);
  // The draw settings name no frame, so the index stays at -1 even with the atlas switched on,
  // just as in the default record below.
  EXPECT_EQ(q.FrameIndex, -1);
  EXPECT_EQ(q.Grading.Mode, 1);
  EXPECT_EQ(q.Grading.Factor, 0.25f);
  EXPECT_EQ(q.RenderMode, 2);  // the restore-alpha setting
  // The defaults: no smoothing, straight alpha, the drawer's filter.
  const TTextureQuadParams d = TextureQuadParamsOf(TImageDrawParams{});
  EXPECT_EQ(d.Perspective, 0);
  EXPECT_EQ(d.Premultiplied, 0);
  EXPECT_EQ(d.Filtering, TFilteringMode::fm_Default);
  EXPECT_EQ(d.RenderMode, 0);
  EXPECT_EQ(d.FrameIndex, -1);
}

// The atlas suffix needs both the atlas flag and a lower-case ".gif" ending. Only a restore-alpha
// setting of 1 adds the mask prefix, 2 leaves the name alone, and prefix and suffix can meet in
// one name.
TEST(VekImageNames, RequestNamesTable) {
  struct Case {
    const char16_t* image;
    int32_t restoreAlpha;
    bool atlas;
    const char16_t* asked;
  } cases[] = {
      {u"photo.gif", 0, true, u"photo.gif|framesatlas"},
      {u"photo.GIF", 0, true, u"photo.GIF"},
      {u"photo.gif", 0, false, u"photo.gif"},
      {u"a.png", 1, false, u"Mask: a.png"},
      {u"a.png", 2, false, u"a.png"},
      {u"a.gif", 1, true, u"Mask: a.gif|framesatlas"},
  };
  for (const Case& c : cases) EXPECT_EQ(ImageRequestName(c.image, c.restoreAlpha, c.atlas), c.asked);
}

TEST(VekImageObject, LoadsThroughTheAccessorWithBorderCropAndEffectBuffers) {
  TSlideFixture f;
  f.Bitmaps[u"pic.png"] = Solid(400, 300, 0xFF808080u);
  // The object with RestoreAlpha=1 asks for this name, so the picture has to be registered under
  // it as well.
  f.Bitmaps[u"Mask: pic.png"] = Solid(400, 300, 0xFF808080u);
  // The frame differs from the 1920 x 1080 slide on purpose: the buffer names below show which of
  // the two sizes goes where.
  f.Frame = {1280, 720};
  TRef<TVekSlide> slide = f.Load(
      SlideDoc(Obj("Framed", "Image", "{1}", "ImageName=pic.png\nEnableBorder=1\nBorderWidth=10\n") +
               Obj("Cropped", "Image", "{2}", "ImageName=pic.png\nEnableCrop=1\nCropRect=10,20,30,0\nMipLodBias=0.25\n") +
               Obj("Plain", "Image", "{3}", "ImageName=pic.png\nRestoreAlpha=1\n") +
               Obj("Buffer", "Image", "{4}", "ReplaceWithEffectBuffer=2\n")),
      {1920, 1080});
  slide->SetTimeAndUpdate(0, true);
  ASSERT_EQ(slide->ChildCount(), 4);
  auto* framed = dynamic_cast<TVekImage*>(slide->GetChild(0));
  ASSERT_NE(framed, nullptr);
  // 10 % of the 300-pixel height on each side.
  EXPECT_FLOAT_EQ(framed->BorderOffset.X, 30);
  // The border counts on both sides: 400 + 2 x 30 = 460 and 300 + 2 x 30 = 360. The natural size
  // takes over the bordered width.
  EXPECT_FLOAT_EQ(framed->FrameOuterSize.X, 460);
  EXPECT_FLOAT_EQ(framed->FrameOuterSize.Y, 360);
  EXPECT_FLOAT_EQ(framed->NaturalSize.X, 460);
  EXPECT_FLOAT_EQ(framed->MipLodBias, 0);  // the key's default, not the constructor's

  auto* cropped = dynamic_cast<TVekImage*>(slide->GetChild(1));
  ASSERT_NE(cropped, nullptr);
  // The crop values are percentages cut from each side: left 10 % of 400 is 40, top 20 % of 300 is
  // 60, right is 400 - 120 = 280, and a bottom of 0 keeps 300.
  EXPECT_FLOAT_EQ(cropped->ContentRect.Left, 40);
  EXPECT_FLOAT_EQ(cropped->ContentRect.Top, 60);
  EXPECT_FLOAT_EQ(cropped->ContentRect.Right, 280);
  EXPECT_FLOAT_EQ(cropped->ContentRect.Bottom, 300);
  EXPECT_FLOAT_EQ(cropped->MipLodBias, 0.25f);

  auto* plain = dynamic_cast<TVekImage*>(slide->GetChild(2));
  EXPECT_EQ(plain->RequestedName, u"Mask: pic.png");
  auto* buffer = dynamic_cast<TVekImage*>(slide->GetChild(3));
  // This node has no ImageName key; the object fills the name with the slide's size.
  EXPECT_EQ(buffer->ImageName, u"1920, 1080");
  // The request lists the buffer number, then the frame size, then the slide size.
  EXPECT_EQ(buffer->RequestedName, u"EffectResource:2, 1280, 720, 1920, 1080");
  slide->IsEffectSlide = true;
  // Dropping the picture and loading again makes a new request under the changed slide flag. An
  // effect slide uses another prefix and leaves the frame size out of the name.
  buffer->Image = nullptr;
  buffer->LoadImage();
  EXPECT_EQ(buffer->RequestedName, u"SlideEffectBuffer:2, 1920, 1080");
  ASSERT_TRUE(buffer->Image);
  // The buffer's picture has the frame's 1280 pixels, while the content size stays in slide units
  // at 1920.
  EXPECT_EQ(buffer->Image->Width(), 1280);
  EXPECT_EQ(buffer->GetContentSize().Width, 1920);

  // Never loaded from a node: the constructor's bias.
  auto props = MakeRef<TVekObjectProps>();
  // The object gets a plain pointer to props, which is declared first and so is destroyed after
  // it.
  auto loose = MakeRef<TVekImage>(nullptr, props.Get());
  EXPECT_FLOAT_EQ(loose->MipLodBias, -0.5f);
  EXPECT_EQ(loose->ImageIndex, kNoImageIndex);
}

TEST(VekImageObject, AtlasSizeIsOneCellAndNameChangesParkThePicture) {
  TSlideFixture f;
  f.Bitmaps[u"anim.gif|framesatlas"] = Solid(90, 40, 0xFF00FF00u);
  f.Bitmaps[u"other.png"] = Solid(10, 10, 0xFF0000FFu);
  TRef<TVekSlide> slide = f.Load(SlideDoc(Obj(
      "Anim", "AniImage", "{1}", "ImageName=anim.gif\nAnimEnable=1\nAnimColumns=3\nAnimRows=2\nAnimCount=6\n")));
  slide->SetTimeAndUpdate(0, true);
  auto* anim = dynamic_cast<TVekImage*>(slide->GetChild(0));
  ASSERT_NE(anim, nullptr);
  // One cell of the 90 x 40 picture in 3 columns and 2 rows is 90 / 3 = 30 by 40 / 2 = 20.
  EXPECT_FLOAT_EQ(anim->NaturalSize.X, 30);
  EXPECT_FLOAT_EQ(anim->NaturalSize.Y, 20);
  EXPECT_EQ(anim->MipLevel, 0);
  TImage* first = anim->Image.Get();
  anim->SetImageName(u"other.png");
  // A name change does not drop the old picture at once. It is held in PendingRelease until the
  // next LoadImage, which must leave that slot empty.
  EXPECT_EQ(anim->PendingRelease.Get(), first);
  // Takes the grid of 3 x 2 away, so that the natural width is the new picture's full 10 pixels
  // and not one cell of it.
  anim->SetAnimationParams(DefaultImageAnimationParams);
  anim->LoadImage();
  EXPECT_EQ(anim->RequestedName, u"other.png");
  EXPECT_FALSE(anim->PendingRelease);
  EXPECT_FLOAT_EQ(anim->NaturalSize.X, 10);
}

// An image kind that stands for texts and buttons, which derive from images.
class TDerivedImage : public TVekImage {
 public:
  using TVekImage::TVekImage;
};

TEST(VekImageSearch, MainAndIndexedPicturesAreExactImagesDepthFirst) {
  TSlideFixture f;
  // Only this picture is registered, with unequal sides, so a width of 7 can come from no other
  // object.
  f.Bitmaps[u"b.png"] = Solid(7, 5, 0xFF000000u);
  TRef<TVekSlide> slide = f.Load(SlideDoc(
      Obj("Group", "Frame", "{1}", "",
          Obj("NoIndex", "Image", "{2}", "ImageName=a.png\n") + Obj("Deep", "Image", "{3}", "ImageName=b.png\nImageIndex=2\n")) +
      Obj("Later", "Image", "{4}", "ImageName=c.png\nImageIndex=1\n")));
  slide->SetTimeAndUpdate(0, true);
  String name;
  TSize size{-1, -1};
  // "Deep" wins although "Later" has the lower index: the search takes the first image in
  // depth-first order that has an index, and "NoIndex" has none.
  TVekObject* main = FindMainImageHook()(slide.Get(), name, size);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(std::string(main->Name.View()), "Deep");
  EXPECT_EQ(name, u"b.png");
  EXPECT_EQ(size.Width, 7);
  TVekObject* one = FindImageByIndexHook()(slide.Get(), 1, name, size);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(std::string(one->Name.View()), "Later");
  // An index that no image carries gives null.
  EXPECT_EQ(FindImageByIndexHook()(slide.Get(), 9, name, size), nullptr);

  // A subclass with an index is passed over, its children are not.
  // The property objects outlive the objects, as in a loaded tree.
  auto props = MakeRef<TVekObjectProps>();
  auto childProps = MakeRef<TVekObjectProps>();
  auto derived = MakeRef<TDerivedImage>(nullptr, props.Get());
  derived->ImageIndex = 1;
  EXPECT_EQ(FindMainImage(derived.Get(), name, size), nullptr);
  // Passing the parent to the constructor is enough to make the child reachable for the search
  // from the parent.
  auto child = MakeRef<TVekImage>(derived.Get(), childProps.Get());
  child->ImageIndex = 4;
  EXPECT_EQ(FindMainImage(derived.Get(), name, size), child.Get());
  EXPECT_EQ(FindImageByIndex(derived.Get(), 4, name, size), child.Get());
}

}  // namespace

}  // namespace in_ovVekImageObjectTest
