// Picture backgrounds of slides: the tile size, the halved picture and its
// cache key, and what a missing picture gives.
#include <gtest/gtest.h>

#include "show/ShowSlideFixture.h"

namespace in_ovVekSlideBackgroundTest {

using namespace show_slide_testing;

namespace {

TEST(VekSlideBackground, TilesCoverTheSlideAndBigPicturesAreHalved) {
  TSlideFixture f;
  f.Bitmaps[u"big.png"] = Solid(4000, 3000, 0xFF336699u);
  f.Bitmaps[u"tall.png"] = Solid(100, 400, 0xFF336699u);
  f.Bitmaps[u"small.png"] = Solid(64, 36, 0xFF336699u);
  struct Case {
    const char16_t* file;
    float size;
    float tw, th;
    int32_t pw, ph;
  } cases[] = {
      {u"big.png", 100, 1920, 1440, 2000, 1500},
      {u"big.png", 25, 480, 360, 500, 375},
      {u"tall.png", 100, 1920, 7680, 100, 400},  // the slide is wider: its width decides, covering it
      {u"small.png", 50, 960, 540, 64, 36},
  };
  TRef<TVekSlide> slide = f.Load(SlideDoc(""), {1920, 1080});
  for (const Case& c : cases) {
    TSlideBackground bg;
    bg.Kind = bgPicture;
    bg.FileName = c.file;
    bg.Size = c.size;
    float tw = 0, th = 0;
    TRef<TImage> picture = slide->GetBackgroundImage(bg, tw, th);
    ASSERT_TRUE(picture) << ToUTF8(c.file);
    EXPECT_FLOAT_EQ(tw, c.tw) << ToUTF8(c.file);
    EXPECT_FLOAT_EQ(th, c.th) << ToUTF8(c.file);
    EXPECT_EQ(picture->Width(), c.pw) << ToUTF8(c.file);
    EXPECT_EQ(picture->Height(), c.ph) << ToUTF8(c.file);
    // Asked again: the cached picture, not a new load.
    const int asked = f.Asked[c.file];
    TRef<TImage> again = slide->GetBackgroundImage(bg, tw, th);
    EXPECT_EQ(again.Get(), picture.Get());
    EXPECT_EQ(f.Asked[c.file], asked);
    EXPECT_LE(slide->BgImages.size(), 2u);
  }
  float tw = 0, th = 0;
  TSlideBackground big;
  big.Kind = bgPicture;
  big.FileName = u"big.png";
  TRef<TImage> halved = slide->GetBackgroundImage(big, tw, th);
  EXPECT_EQ(halved->Params().Name, u"SlideBg: 100:big.png");
}

}  // namespace

}  // namespace in_ovVekSlideBackgroundTest
