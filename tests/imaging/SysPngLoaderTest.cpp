// PNG pictures through the loader registry: PngSuite against its expected
// pixels, the corrupt files refused (those with only a wrong CRC shown),
// one decode per store, and the embedded
// colour profile.
#include "imaging/SysPngLoader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>

#include "common/LockedLog.h"
#include "common/StreamFixtures.h"
#include "imaging/PeakMemory.h"
#include "imaging/PngSuite.h"
#include "imaging/SysPngUtils.h"
#include "imaging/ovColorProfile.h"
#include "imaging/ovPixelFormat.h"

namespace in_SysPngLoaderTest {

using namespace testing_pngsuite;
using testing_streams::Deflate;
using testing_streams::MemoryWith;

namespace {

TRef<TImage> LoadNamed(const Bytes& bytes, const String& name) {
  auto s = MemoryWith(bytes);
  return LoadImage(s.Get(), name, false);
}

// Level 0 as blue, green, red, alpha, rows top first.
Bytes Level0BGRA(TImage& image) {
  auto* b = static_cast<TSysBitmap*>(image.Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TSysBitmap>()));
  Bytes out;
  for (int32_t y = 0; y < b->Height(); ++y) out.insert(out.end(), b->ScanLine(y), b->ScanLine(y) + b->RowBytes());
  return out;
}

void PutBE32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// A chunk with its length and CRC.
Bytes Chunk(const char* name, const Bytes& data) {
  Bytes c;
  PutBE32(c, uint32_t(data.size()));
  for (int i = 0; i < 4; ++i) c.push_back(uint8_t(name[i]));
  c.insert(c.end(), data.begin(), data.end());
  PutBE32(c, uint32_t(crc32(0, c.data() + 4, uInt(c.size() - 4))));
  return c;
}

// The file with a chunk inserted right after IHDR.
Bytes WithChunkAfterHeader(const Bytes& png, const char* name, const Bytes& data) {
  const Bytes chunk = Chunk(name, data);
  Bytes out = png;
  out.insert(out.begin() + 33, chunk.begin(), chunk.end());
  return out;
}

}  // namespace

// Corrupt files load nothing, except those whose only fault is a CRC
// (CRCs are not verified): they show the pixels of their sound twins.
TEST(PngLoaderOracle, SuitePixelsThroughLoadImage) {
  const std::map<std::string, std::string> crcOnly = {{"xcsn0g01", "basn0g01"}, {"xhdn0g08", "basn0g08"}};
  int checked = 0;
  for (const std::string& name : SuiteFiles()) {
    SCOPED_TRACE(name);
    const Bytes file = ReadBytes(SuitePath(name));
    TRef<TImage> image = LoadNamed(file, FromUTF8(name + ".png"));
    if (name[0] == 'x') {
      auto twin = crcOnly.find(name);
      if (twin == crcOnly.end()) {
        EXPECT_FALSE(image);
      } else {
        ASSERT_TRUE(image);
        ExpectSuitePixels(twin->second, Level0BGRA(*image));
      }
      continue;
    }
    ASSERT_TRUE(image);
    TPNGObject png;
    auto s = MemoryWith(file);
    png.LoadFromStream(s.Get());
    EXPECT_EQ(image->Width(), png.Width());
    EXPECT_EQ(image->PixelFormat(), PngPixelFormat(png, false));
    ExpectSuitePixels(name, Level0BGRA(*image));
    ++checked;
  }
  EXPECT_EQ(checked, 161);
}

// The parsed picture is converted once; level 1 asked first builds level 0.
TEST(PngLoader, DecodesOnceOnFirstLevelRequest) {
  TRef<TImage> image = LoadNamed(ReadBytes(SuitePath("basn6a08")), u"a.png");
  ASSERT_TRUE(image);
  auto* store = dynamic_cast<TPngBitmapStore*>(image->Store());
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->HoldsPicture());
  TBitmap* level1 = store->GetBitmap(1);
  EXPECT_EQ(level1->Width(), 16);
  EXPECT_FALSE(store->HoldsPicture());
  TBitmap* level0 = store->GetBitmap(0);
  EXPECT_EQ(level0->Width(), 32);
  EXPECT_EQ(store->GetBitmap(0), level0);
  TLevelBitmap r;
  store->LoadBitmap(r, 0);
  EXPECT_FALSE(r.Bitmap);
}

// A grey or colour picture with a transparent colour keeps its transparency.
TEST(PngLoader, TransparentColourKeyGivesAlpha) {
  TRef<TImage> image = LoadNamed(ReadBytes(SuitePath("tbrn2c08")), u"t.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->PixelFormat(), pfA8R8G8B8);
  const Bytes px = Level0BGRA(*image);
  int transparent = 0;
  for (size_t i = 3; i < px.size(); i += 4) transparent += px[i] == 0;
  EXPECT_GT(transparent, 0);
}

TEST(PngLoader, EmbeddedProfileBecomesTheStoresProfile) {
  const Bytes png = ReadBytes(SuitePath("basn2c08"));
  EXPECT_FALSE(LoadNamed(png, u"p.png")->Store()->Params.ColorProfile);
  const std::vector<uint8_t>& adobe = AdobeRGBColorProfile()->Data();
  ASSERT_FALSE(adobe.empty());
  Bytes iccp{'A', 'd', 'o', 'b', 'e', 0, 0};
  const Bytes packed = Deflate(Bytes(adobe.begin(), adobe.end()), 15);
  iccp.insert(iccp.end(), packed.begin(), packed.end());
  TRef<TImage> image = LoadNamed(WithChunkAfterHeader(png, "iCCP", iccp), u"p.png");
  ASSERT_TRUE(image);
  TColorProfile* profile = image->Store()->Params.ColorProfile.Get();
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->Data(), adobe);
  EXPECT_EQ(profile->Name(), u"p.png");
  // The standard sRGB profile is the built-in object itself.
  const std::vector<uint8_t>& srgb = SRGBColorProfile()->Data();
  Bytes iccs{'s', 0, 0};
  const Bytes packedS = Deflate(Bytes(srgb.begin(), srgb.end()), 15);
  iccs.insert(iccs.end(), packedS.begin(), packedS.end());
  TRef<TImage> s = LoadNamed(WithChunkAfterHeader(png, "iCCP", iccs), u"s.png");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Store()->Params.ColorProfile.Get(), SRGBColorProfile());
}

// Pixels that cannot be converted (a palette index beyond the palette) still
// give a picture of the announced size: a blank one.
TEST(PngLoader, UnconvertiblePixelsGiveABlankPicture) {
  Bytes file{137, 80, 78, 71, 13, 10, 26, 10};
  Bytes ihdr;
  PutBE32(ihdr, 3);
  PutBE32(ihdr, 2);
  ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
  for (const Bytes& c : {Chunk("IHDR", ihdr), Chunk("PLTE", {255, 0, 0}),
                         Chunk("IDAT", Deflate({0, 0, 0, 9, 0, 0, 0, 0}, 15)), Chunk("IEND", {})})
    file.insert(file.end(), c.begin(), c.end());
  TRef<TImage> image = LoadNamed(file, u"bad.png");
  ASSERT_TRUE(image);
  TBitmap* b = nullptr;
  ASSERT_NO_THROW(b = GetImageBitmap(image.Get()));
  EXPECT_EQ(b->Width(), 3);
  EXPECT_EQ(b->Height(), 2);
  EXPECT_EQ(b->PixelFormat(), pfA8R8G8B8);
  const Bytes px = Level0BGRA(*image);
  EXPECT_EQ(px, Bytes(px.size(), 0));
}

// A 40000 x 100 picture passes the format's bound (65535 a side) but not
// the system's bitmap limit (32768 a side): it is not shown, and the log
// says why, naming the limit that refused it.
TEST(PngLoader, PictureAboveTheSideLimitIsRefusedWithALogLine) {
  constexpr uint32_t width = 40000, height = 100;
  Bytes ihdr;
  PutBE32(ihdr, width);
  PutBE32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  Bytes rows;
  for (uint32_t y = 0; y < height; ++y) {
    rows.push_back(0);
    rows.insert(rows.end(), width, static_cast<uint8_t>(y));
  }
  Bytes file{137, 80, 78, 71, 13, 10, 26, 10};
  for (const Bytes& c : {Chunk("IHDR", ihdr), Chunk("IDAT", Deflate(rows, 15)), Chunk("IEND", {})})
    file.insert(file.end(), c.begin(), c.end());
  testing_log::TCapturedLog log;
  EXPECT_FALSE(LoadNamed(file, u"wide.png"));
  EXPECT_EQ(log.Log->Lines(),
            (std::vector<std::string>{
                "TPngBitmapStore: wide.png: This \"Portable Network Graphics\" image is not supported because "
                "either it's width or height exceeds the maximum size, which is 32768 pixels length."}));
}

#if OV_PEAK_MEMORY_MEASURED
// A large valid picture decodes near its own size: an 8192 x 8192 1-bit
// PNG of some kilobytes peaks at no more than one and a half times its
// 32-bit bitmap and 50 MB, under every name that reaches the PNG reader.
TEST(PngLoaderMemory, LargeOneBitPictureStaysNearItsBitmap) {
  const uint32_t side = 8192;
  Bytes ihdr;
  PutBE32(ihdr, side);
  PutBE32(ihdr, side);
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
  Bytes raw;
  raw.reserve(size_t(side) * (side / 8 + 1));
  for (uint32_t y = 0; y < side; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), side / 8, (y / 64) % 2 ? 0xAA : 0x0F);
  }
  Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const Bytes& c : {Chunk("IHDR", ihdr), Chunk("IDAT", Deflate(raw, 15)), Chunk("IEND", {})})
    png.insert(png.end(), c.begin(), c.end());
  raw = Bytes();
  const int64_t bitmap = int64_t{side} * side * 4;
  // The store's own level 0 ("R8G8B8" for a grey picture) under each
  // name, and the level asked for in 32 bits first, as the slide host does:
  // the 24-bit level is not kept beside its copy.
  struct Case {
    const char16_t* Name;
    TPixelFormat* Format;
  };
  for (const Case& c : {Case{u"big.png", pfR8G8B8}, Case{u"big.bmp", pfR8G8B8}, Case{u"big", pfR8G8B8},
                        Case{u"big.png", pfA8R8G8B8}}) {
    SCOPED_TRACE(ToUTF8(c.Name) + (c.Format == pfA8R8G8B8 ? " as 32-bit" : ""));
    const char16_t* name = c.Name;
    uint32_t corner = 0, inner = 0;
    const int64_t peak = testing_imaging::PeakBytesDuring([&] {
      TRef<TImage> image = LoadNamed(png, name);
      ASSERT_TRUE(image);
      auto* b = static_cast<TSysBitmap*>(image->Store()->GetBitmap(0, c.Format, BitmapClassOf<TSysBitmap>()));
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(b->Width(), int32_t(side));
      ASSERT_EQ(b->PixelFormat(), c.Format);
      const int32_t bpp = b->BytesPerPixel();
      const uint8_t* row0 = b->ScanLine(0);
      const uint8_t* row64 = b->ScanLine(64);
      corner = (bpp == 4 ? uint32_t{row0[3]} << 24 : 0xFF000000u) | uint32_t{row0[2]} << 16 |
               uint32_t{row0[1]} << 8 | row0[0];
      inner = (bpp == 4 ? uint32_t{row64[3]} << 24 : 0xFF000000u) | uint32_t{row64[2]} << 16 |
              uint32_t{row64[1]} << 8 | row64[0];
      // The last pixel of the last row (black: its byte ends in a 0 bit),
      // which widening moves furthest.
      const uint8_t* last = b->ScanLine(int32_t(side) - 1) + (side - 1) * uint32_t(bpp);
      EXPECT_EQ(last[0], 0x00);
      EXPECT_EQ(last[bpp - 1], bpp == 4 ? 0xFF : 0x00);
    });
    if (peak < 0) GTEST_SKIP() << "no way to measure memory here";
    // Row 0 begins 0x0F (four black pixels), row 64 begins 0xAA (white).
    EXPECT_EQ(corner, 0xFF000000u);
    EXPECT_EQ(inner, 0xFFFFFFFFu);
    EXPECT_LE(peak, bitmap * 3 / 2 + (int64_t{50} << 20)) << "peak " << peak / (1 << 20) << " MB";
    std::printf("%s: peak %lld MB\n", ToUTF8(name).c_str(), static_cast<long long>(peak >> 20));
  }
}
#endif  // OV_PEAK_MEMORY_MEASURED

}  // namespace in_SysPngLoaderTest
