// Halving 32-bit pictures: the row-pair halving (with its vector path for
// opaque runs) against a plain weighted mean written out pixel by pixel,
// over sizes that reach every edge case (odd sides, widths around the
// four-pixel runs) and over opaque, translucent and mixed pictures; and the
// JPEG store's halving while it decodes against halving its decoded level 0.
#include "imaging/BitmapHalving.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/StreamFixtures.h"
#include "imaging/ImagingTools.h"
#include "imaging/SysImage.h"
#include "imaging/SysJpegLoader.h"
#include "imaging/ovPixelFormat.h"

namespace in_BitmapHalvingTest {

using namespace testing_imaging;

namespace {

// The mean of the (up to) 2 x 2 pixels under half-size pixel (x, y),
// colours weighted by alpha, each value rounded half up.
TFColorA ReferenceHalf(const TDirectBitmap& s, int32_t x, int32_t y) {
  int64_t n = 0, a = 0, r = 0, g = 0, b = 0;
  for (int32_t j = 2 * y; j < std::min(2 * y + 2, s.Height()); ++j)
    for (int32_t i = 2 * x; i < std::min(2 * x + 2, s.Width()); ++i) {
      const TFColorA p = s.Pixels32(j)[i];
      ++n;
      a += p.A;
      r += int64_t{p.R} * p.A;
      g += int64_t{p.G} * p.A;
      b += int64_t{p.B} * p.A;
    }
  auto rounded = [](int64_t num, int64_t den) { return static_cast<uint8_t>((2 * num + den) / (2 * den)); };
  TFColorA o{0, 0, 0, rounded(a, n)};
  if (a > 0) o = {rounded(b, a), rounded(g, a), rounded(r, a), o.A};
  return o;
}

enum class Fill { Opaque, Translucent, Mixed, Clear };

TRef<TDirectBitmap> MakePicture(int32_t w, int32_t h, Fill fill, uint32_t seed) {
  auto p = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = rng();
      TFColorA& c = p->Pixels32(y)[x];
      c = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), 255};
      if (fill == Fill::Translucent) c.A = static_cast<uint8_t>(v >> 24);
      // Mostly opaque, a few pixels see-through or gone: runs of four take
      // both paths in one row.
      if (fill == Fill::Mixed && (v >> 24) < 24) c.A = static_cast<uint8_t>((v >> 24) * 10);
      if (fill == Fill::Clear) c.A = 0;
    }
  return p;
}

}  // namespace

TEST(BitmapHalving, EqualsTheWeightedMeanAtEverySizeAndAlpha) {
  const struct {
    int32_t w, h;
  } sizes[] = {{1, 1}, {2, 2}, {1, 7}, {7, 1}, {3, 3}, {8, 2}, {9, 3}, {10, 4}, {15, 5}, {16, 16}, {17, 9}, {33, 6}};
  const Fill fills[] = {Fill::Opaque, Fill::Translucent, Fill::Mixed, Fill::Clear};
  uint32_t seed = 1;
  for (const auto& size : sizes)
    for (Fill fill : fills) {
      SCOPED_TRACE(testing::Message() << size.w << " x " << size.h << " fill " << static_cast<int>(fill));
      const TRef<TDirectBitmap> source = MakePicture(size.w, size.h, fill, seed++);
      bool opaque = false;
      const TRef<TDirectBitmap> half = HalvedBitmap32(*source, &opaque);
      ASSERT_EQ(half->Width(), (size.w + 1) / 2);
      ASSERT_EQ(half->Height(), (size.h + 1) / 2);
      bool allOpaque = true;
      int32_t wrong = 0;
      for (int32_t y = 0; y < half->Height(); ++y)
        for (int32_t x = 0; x < half->Width(); ++x) {
          const TFColorA want = ReferenceHalf(*source, x, y);
          const TFColorA got = half->Pixels32(y)[x];
          allOpaque = allOpaque && want.A == 255;
          if (std::memcmp(&want, &got, 4) != 0 && wrong++ < 3)
            ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got.B) << " " << int(got.G) << " "
                          << int(got.R) << " " << int(got.A) << " against " << int(want.B) << " " << int(want.G)
                          << " " << int(want.R) << " " << int(want.A);
        }
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(opaque, allOpaque);
    }
}

// A store that decodes and halves row pairs as they come gives what halving
// its decoded level 0 gives, and holds no level 0 afterwards; once level 0
// is held (or the picture is turned on loading) it leaves the halving to the
// caller.
TEST(BitmapHalving, AJpegHalvedWhileDecodingEqualsItsLevelZeroHalved) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const struct {
    const char* name;
    int32_t w, h;
    std::vector<std::string> options;
  } kinds[] = {{"colour, odd sides", 157, 93, {}},
               {"colour, even sides", 64, 48, {}},
               {"greyscale, one row", 45, 1, {"-grayscale"}},
               {"progressive", 99, 70, {"-progressive"}}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    Picture p{k.w, k.h, 3, Bytes(static_cast<size_t>(k.w) * k.h * 3)};
    std::mt19937 rng(static_cast<uint32_t>(k.w * 1000 + k.h));
    for (size_t i = 0; i < p.Pixels.size(); ++i)
      p.Pixels[i] = static_cast<uint8_t>((i * 7 / 3) % 256 ^ (rng() & 0x1F));
    ASSERT_TRUE(WriteFileBytes(dir.File("in.ppm"), EncodePnm(p)));
    std::vector<std::string> args{"cjpeg", "-quality", "85"};
    args.insert(args.end(), k.options.begin(), k.options.end());
    args.insert(args.end(), {"-outfile", dir.File("out.jpg"), dir.File("in.ppm")});
    ASSERT_TRUE(RunProgram(args));
    const Bytes jpeg = ReadFileBytes(dir.File("out.jpg"));

    const TRef<TImage> fused = LoadImage(testing_streams::MemoryWith(jpeg).Get(), u"a.jpg", false);
    const TRef<TImage> plain = LoadImage(testing_streams::MemoryWith(jpeg).Get(), u"b.jpg", false);
    ASSERT_TRUE(fused && plain);
    bool opaque = false;
    const TRef<TDirectBitmap> halvedWhileDecoding = fused->Store()->DecodeFirstLevelHalved(opaque);
    ASSERT_TRUE(halvedWhileDecoding);
    EXPECT_TRUE(opaque);
    EXPECT_FALSE(fused->Store()->HoldsLevel(0));
    auto* level0 = dynamic_cast<TDirectBitmap*>(plain->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()));
    ASSERT_TRUE(level0);
    const TRef<TDirectBitmap> halvedAfter = HalvedBitmap32(*level0);
    ASSERT_EQ(halvedWhileDecoding->Width(), halvedAfter->Width());
    ASSERT_EQ(halvedWhileDecoding->Height(), halvedAfter->Height());
    for (int32_t y = 0; y < halvedAfter->Height(); ++y)
      ASSERT_EQ(std::memcmp(halvedWhileDecoding->Pixels32(y), halvedAfter->Pixels32(y),
                            static_cast<size_t>(halvedAfter->Width()) * 4),
                0)
          << "row " << y;
    // Level 0 held: the caller halves it.
    EXPECT_FALSE(plain->Store()->DecodeFirstLevelHalved(opaque));
    // A picture turned as it loads: the caller halves level 0 after the turn.
    const TImageLoadCallback turn = [](TImageParams&) { return Rotate180Hook(); };
    const TRef<TBitmapStore> turned =
        CreateBitmapStore(testing_streams::MemoryWith(jpeg).Get(), u"c.jpg", false, turn);
    ASSERT_TRUE(turned);
    EXPECT_FALSE(turned->DecodeFirstLevelHalved(opaque));
  }
}

}  // namespace in_BitmapHalvingTest
