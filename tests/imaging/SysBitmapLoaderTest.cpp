// BMP files through the loader registry: the good files of the BMP suite
// against their reference renderings.
#include "imaging/SysBitmapLoader.h"

#include <gtest/gtest.h>

#include "common/StreamFixtures.h"
#include "imaging/BmpSuite.h"
#include "imaging/ImagingTools.h"
#include "imaging/ovPixelFormat.h"

namespace in_SysBitmapLoaderTest {

using namespace testing_imaging;
using testing_streams::MemoryWith;

namespace {

// A 5- or 6-bit channel spread over 0..255 with its high bits repeated.
int Widen(uint32_t v, int bits) { return bits == 5 ? int((v << 3) | (v >> 2)) : int((v << 2) | (v >> 4)); }

}  // namespace

TEST(BmpLoaderOracle, GoodFilesThroughLoadImage) {
  if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  for (const auto& [file, ref] : testing_bmpsuite::kGoodFiles) {
    SCOPED_TRACE(file);
    auto s = MemoryWith(ReadFileBytes(testing_bmpsuite::kSuite + "g/" + file + ".bmp"));
    TRef<TImage> image = LoadImage(s.Get(), FromUTF8(std::string(file) + ".bmp"), false);
    ASSERT_TRUE(image);
    // 16-bit pictures are compared in their own format: the row converters
    // leave the low bits of widened 5- and 6-bit channels zero.
    const bool sixteen = image->PixelFormat()->BitsPerPixel == 16;
    auto* b = static_cast<TSysBitmap*>(
        image->Store()->GetBitmap(0, sixteen ? nullptr : pfA8R8G8B8, BitmapClassOf<TSysBitmap>()));
    const std::string out = dir.File("ref.rgba");
    ASSERT_TRUE(RunProgram(
        {"convert", testing_bmpsuite::kSuite + "reference/" + ref + ".png", "-depth", "8", "rgba:-"}, out));
    const Bytes expected = ReadFileBytes(out);
    ASSERT_EQ(expected.size(), static_cast<size_t>(b->Width()) * b->Height() * 4);
    int worst = 0;
    for (int32_t y = 0; y < b->Height(); ++y) {
      const uint8_t* row = b->ScanLine(y);
      for (int32_t x = 0; x < b->Width(); ++x) {
        const uint8_t* want = &expected[(static_cast<size_t>(y) * b->Width() + x) * 4];
        int got[4] = {0, 0, 0, 0};
        if (!sixteen) {
          got[0] = row[4 * x + 2];
          got[1] = row[4 * x + 1];
          got[2] = row[4 * x];
          got[3] = row[4 * x + 3];
        } else {
          const uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
          const bool g6 = b->PixelFormat() == pfB5G6R5;
          got[0] = Widen((v >> (g6 ? 11 : 10)) & 31, 5);
          got[1] = g6 ? Widen((v >> 5) & 63, 6) : Widen((v >> 5) & 31, 5);
          got[2] = Widen(v & 31, 5);
          got[3] = 255;
        }
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(got[c] - want[c]));
      }
    }
    EXPECT_LE(worst, 1);
  }
  auto os2 = MemoryWith(ReadFileBytes(testing_bmpsuite::kSuite + "g/pal8os2.bmp"));
  EXPECT_FALSE(LoadImage(os2.Get(), u"pal8os2.bmp", false));
  EXPECT_EQ(os2->GetPosition(), 0);
}

// The picture is decoded when the store is made; the stream may go at once.
TEST(BmpLoader, StoreOwnsTheDecodedPicture) {
  TRef<TStream> s = MemoryWith(ReadFileBytes(testing_bmpsuite::kSuite + "g/rgb32.bmp"));
  TRef<TImage> image = LoadImage(s.Detach(), u"a.dib", true);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->PixelFormat(), pfA8R8G8B8);
  EXPECT_EQ(image->Store()->GetBitmap(1)->Width(), (image->Width() + 1) / 2);
  EXPECT_NE(image->Store()->GetBitmap(0, nullptr, BitmapClassOf<TDirectBitmap>()), nullptr);
}

}  // namespace in_SysBitmapLoaderTest
