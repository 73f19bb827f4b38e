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

// The halved picture's pixels: each the mean of the 2 x 2 pixels it covers
// (fewer at the odd right column and bottom row), colours weighted by
// alpha, rounded half up. The picture mixes opaque blocks with
// transparent and half-transparent pixels.
TEST(VekSlideBackground, HalvedPixelsAreAlphaWeightedMeans) {
  TSlideFixture f;
  auto p = MakeRef<TDirectBitmap>(5, 3, pfA8R8G8B8);
  const uint32_t rows[3][5] = {
      {0xFF0A141Eu, 0xFF0B151Fu, 0x00FF0000u, 0x80C86432u, 0xFF010203u},
      {0xFF0D1721u, 0xFF0C1620u, 0x400000C8u, 0x0000FF00u, 0xFF050607u},
      {0xFF646464u, 0x00323232u, 0x00000000u, 0x00000000u, 0xFF070809u},
  };
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      const uint32_t c = rows[y][x];
      p->Pixels32(y)[x] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16),
                           static_cast<uint8_t>(c >> 24)};
    }
  f.Bitmaps[u"mixed.png"] = p;
  TRef<TVekSlide> slide = f.Load(SlideDoc(""), {1920, 1080});
  TSlideBackground bg;
  bg.Kind = bgPicture;
  bg.FileName = u"mixed.png";
  bg.Size = 0.1f;  // a tile of 1.8 x 1.08: halved once
  float tw = 0, th = 0;
  TRef<TImage> picture = slide->GetBackgroundImage(bg, tw, th);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->Width(), 3);
  ASSERT_EQ(picture->Height(), 2);
  TBitmap* got = picture->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>());
  auto* direct = dynamic_cast<TDirectBitmap*>(got);
  ASSERT_TRUE(direct);
  const uint32_t want[2][3] = {
      {0xFF0C1620u, 0x30854364u, 0xFF030405u},  // opaque block; mixed alphas; the odd column
      {0x80646464u, 0x00000000u, 0xFF070809u},  // the odd row: half covered, nothing, one pixel
  };
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      const TFColorA c = direct->Pixels32(y)[x];
      const uint32_t argb = uint32_t{c.A} << 24 | uint32_t{c.R} << 16 | uint32_t{c.G} << 8 | c.B;
      EXPECT_EQ(argb, want[y][x]) << x << "," << y;
    }
}

}  // namespace

}  // namespace in_ovVekSlideBackgroundTest
