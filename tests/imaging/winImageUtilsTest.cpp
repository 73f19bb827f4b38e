// Thumbnails: fitting a size into a box, the mip level a thumbnail starts
// from, the 24-bit (flattened) and 32-bit results, and missing pictures.
#include "imaging/winImageUtils.h"

#include <gtest/gtest.h>

#include <atomic>

#include "imaging/DrawFixtures.h"
#include "imaging/SysBitmapResize.h"
#include "imaging/SysImage.h"

namespace in_winImageUtilsTest {

using namespace testing_draw;

namespace {

// Serves one level-0 bitmap; the store halves it for the other levels.
class TLevelStore : public TSysBitmapStore {
 public:
  TLevelStore(TSysBitmap* bitmap, bool deliver = true)
      : TSysBitmapStore(u"thumb", bitmap->Size(), bitmap->PixelFormat(), {}), bitmap_(bitmap), deliver_(deliver) {}
  // Highest level requested so far, or -1 while LoadBitmap has not been called.
  std::atomic<int32_t> DeepestLevel{-1};
  void LoadBitmap(TLevelBitmap& r, int32_t level) override {
    DeepestLevel = std::max(DeepestLevel.load(), level);
    // Returning with r untouched means no bitmap was delivered. Levels above 0 take this path even
    // in a working store; with deliver_ false, level 0 does too.
    if (level != 0 || !deliver_) return;
    r.Bitmap = bitmap_;
    r.Level = 0;
  }
  void Dispose() override {
    bitmap_.Reset();
    TSysBitmapStore::Dispose();
  }

 private:
  TRef<TSysBitmap> bitmap_;
  bool deliver_;
};

// Gives the pixel as 0xAARRGGBB for either depth. 24-bit pixels lie in memory as B, G, R and have
// no alpha, so FF is put in and both depths compare against the same kind of constant.
uint32_t DibPixel(TFastDIB& dib, int32_t x, int32_t y) {
  TRef<TDibBitmap> b = DibBitmapFromFastDIB(&dib, false);
  const uint8_t* p = b->ScanLine(y) + b->BytesPerPixel() * x;
  return b->BytesPerPixel() == 4 ? LoadPixel32(b->ScanLine(y), x)
                                 : 0xFF000000u | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

}  // namespace

TEST(Thumbnail, FitSizeKeepsProportionsInsideTheBox) {
  // The tighter side sets the scale: 400x300 in 100x100 is bound by its width, and 300 * 100 / 400
  // gives 75. A side that would round to 0 is raised to 1, but a picture with a zero side gives
  // 0x0.
  struct Case {
    int32_t w, h, mw, mh, ew, eh;
  } cases[] = {
      {400, 300, 100, 100, 100, 75},
      {300, 400, 100, 100, 75, 100},
      {100, 100, 50, 80, 50, 50},
      {30, 20, 300, 300, 300, 200},   // enlarges
      {5, 2, 3, 100, 3, 1},           // 1.2 rounds to 1
      {2, 5, 100, 5, 2, 5},
      {1, 1000, 100, 100, 1, 100},    // thinner than a pixel: still one
      {1000, 1, 100, 100, 100, 1},
      {0, 10, 100, 100, 0, 0},
  };
  for (const Case& c : cases) {
    const TSize s = FitSize(c.w, c.h, c.mw, c.mh);
    EXPECT_EQ(s.Width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(s.Height, c.eh) << c.w << "x" << c.h;
  }
}

TEST(Thumbnail, LargePictureStartsFromTheLevelAboveTheBox) {
  TRef<TSysBitmap> big = CreateSysDirectBitmap(4000, 3000, pfR8G8B8);
  FillSysBitmapRect(*big, {0, 0, 4000, 3000}, 0xFF336699u);
  TRef<TLevelStore> store = MakeRef<TLevelStore>(big.Get());
  TRef<TImage> image = MakeRef<TImage>(store.Get());
  TRef<TFastDIB> dib = MakeThumbnail(image.Get(), 200, 200, {0, 0, 0}, false, false);
  ASSERT_TRUE(dib);
  // Level 3 is 500x375, 2.5 times the 200x150 result. Level 4, at 250x187, would still cover it
  // but is not the expected start.
  EXPECT_EQ(store->DeepestLevel.load(), 3);
  EXPECT_EQ(dib->Width(), 200);
  // A DIB's height can be negative to mark top-down rows, so only its magnitude is compared.
  EXPECT_EQ(std::abs(dib->Height()), 150);
  EXPECT_EQ(dib->BitCount(), 24);
  // The source is one solid colour, so a corner blended with the black background or left unfilled
  // would show up here.
  EXPECT_EQ(DibPixel(*dib, 0, 0), 0xFF336699u);
  EXPECT_EQ(DibPixel(*dib, 199, 149), 0xFF336699u);
  EXPECT_EQ(DibPixel(*dib, 100, 70), 0xFF336699u);
}

// A picture with alpha: flattened over the background in 24 bits, or kept
// in 32 bits with the background colour at alpha 0 where it is clear.
TEST(Thumbnail, AlphaPicturesFlattenOrKeepTheirAlpha) {
  TRef<TSysBitmap> picture = CreateSysDirectBitmap(40, 20, pfA8R8G8B8);
  // Right and bottom edges are exclusive: columns 0 to 19 are clear, 20 to 39 opaque.
  FillSysBitmapRect(*picture, {0, 0, 20, 20}, 0x00000000u);
  FillSysBitmapRect(*picture, {20, 0, 40, 20}, 0xFF10A040u);
  TRef<TLevelStore> store = MakeRef<TLevelStore>(picture.Get());
  TRef<TImage> image = MakeRef<TImage>(store.Get());
  const TFColor background{0x30, 0x20, 0x10};  // B, G, R

  // The last argument asks for flattening. 40x20 is enlarged to 80x40, which puts the seam between
  // the halves at x = 40; the pixels checked lie far from it, where filtering cannot mix the two.
  TRef<TFastDIB> flat = MakeThumbnail(image.Get(), 80, 80, background, false, true);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->BitCount(), 24);
  EXPECT_EQ(flat->Width(), 80);
  EXPECT_EQ(std::abs(flat->Height()), 40);
  EXPECT_EQ(DibPixel(*flat, 2, 20), 0xFF102030u);
  EXPECT_EQ(DibPixel(*flat, 77, 20), 0xFF10A040u);

  TRef<TFastDIB> kept = MakeThumbnail(image.Get(), 80, 80, background, false, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->BitCount(), 32);
  EXPECT_EQ(DibPixel(*kept, 2, 20), 0x00102030u);
  EXPECT_EQ(DibPixel(*kept, 77, 20), 0xFF10A040u);

  // With the fifth argument true the picture is not enlarged and stays 40x20 in the 80x80 box.
  TRef<TFastDIB> small = MakeThumbnail(image.Get(), 80, 80, background, true, false);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->Width(), 40);
  EXPECT_EQ(std::abs(small->Height()), 20);
}

TEST(Thumbnail, MissingPicturesAndEmptyBoxes) {
  EXPECT_FALSE(MakeThumbnail(nullptr, 10, 10, {0, 0, 0}, false, false));
  TRef<TSysBitmap> picture = CreateSysDirectBitmap(8, 8, pfR8G8B8);
  // This store still reports an 8x8 size and a format, so the failure only appears when pixels are
  // requested.
  TRef<TLevelStore> broken = MakeRef<TLevelStore>(picture.Get(), false);
  TRef<TImage> image = MakeRef<TImage>(broken.Get());
  EXPECT_FALSE(MakeThumbnail(image.Get(), 10, 10, {0, 0, 0}, false, false));
  // An empty or negative box throws even though this image cannot load, so the bad box is not
  // reported as a missing picture.
  EXPECT_THROW(MakeThumbnail(image.Get(), 0, 10, {0, 0, 0}, false, false), EAssertionFailed);
  EXPECT_THROW(MakeThumbnail(image.Get(), 10, -1, {0, 0, 0}, false, false), EAssertionFailed);
}

}  // namespace in_winImageUtilsTest
