// JPEG pictures through the loader registry: levels 0 to 3 against djpeg's
// scaled output of the same file, smaller levels halved, greyscale as equal
// colour channels, the loader's refusals, and the embedded colour profile.
#include "imaging/SysJpegLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "common/StreamFixtures.h"
#include "imaging/ImagingTools.h"
#include "foundation/ovException.h"
#include "imaging/ovColorProfile.h"
#include "imaging/ovPixelFormat.h"

namespace in_SysJpegLoaderTest {

using namespace testing_imaging;
using testing_streams::MemoryWith;

namespace {

// Ramps and hard 8-pixel checks, sized off the block grid.
Picture TestPicture(int32_t w, int32_t h) {
  Picture p{w, h, 3, Bytes(static_cast<size_t>(w) * h * 3)};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = &p.Pixels[(static_cast<size_t>(y) * w + x) * 3];
      px[0] = static_cast<uint8_t>(255 - x * 255 / (w - 1));
      px[1] = ((x / 8 + y / 8) % 2) ? 220 : 30;
      px[2] = static_cast<uint8_t>(y * 255 / (h - 1));
    }
  return p;
}

Bytes Cjpeg(const TempDir& dir, const Picture& p, const std::vector<std::string>& options) {
  if (!WriteFileBytes(dir.File("in.ppm"), EncodePnm(p))) return {};
  std::vector<std::string> args{"cjpeg", "-quality", "80"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-outfile", dir.File("out.jpg"), dir.File("in.ppm")});
  return RunProgram(args) ? ReadFileBytes(dir.File("out.jpg")) : Bytes{};
}

TRef<TImage> LoadNamed(const Bytes& bytes, const String& name) {
  auto s = MemoryWith(bytes);
  return LoadImage(s.Get(), name, false);
}

// The file with an APP2 segment (ICC identifier, chunk 1 of 1) after SOI.
Bytes WithIcc(const Bytes& jpeg, const std::vector<uint8_t>& icc) {
  Bytes seg{0xFF, 0xE2};
  const size_t len = 2 + 14 + icc.size();
  seg.push_back(static_cast<uint8_t>(len >> 8));
  seg.push_back(static_cast<uint8_t>(len));
  const char id[] = "ICC_PROFILE";
  seg.insert(seg.end(), id, id + 12);
  seg.push_back(1);
  seg.push_back(1);
  seg.insert(seg.end(), icc.begin(), icc.end());
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), seg.begin(), seg.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

}  // namespace

// The loader decodes with libjpeg's fast settings (integer fast IDCT; grey
// output through a 236-level map with ordered dither), so djpeg with the
// same settings is the oracle.
TEST(JpegLoaderOracle, LevelsEqualDjpegScaledOutput) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const Picture picture = TestPicture(157, 93);
  struct Kind {
    const char* name;
    std::vector<std::string> options;
    bool grey;
  } kinds[] = {
      {"baseline", {}, false},
      {"progressive", {"-progressive"}, false},
      {"greyscale", {"-grayscale"}, true},
  };
  for (const Kind& kind : kinds) {
    const Bytes jpeg = Cjpeg(dir, picture, kind.options);
    ASSERT_FALSE(jpeg.empty()) << kind.name;
    ASSERT_TRUE(WriteFileBytes(dir.File("k.jpg"), jpeg));
    TRef<TImage> image = LoadNamed(jpeg, u"k.jpg");
    ASSERT_TRUE(image) << kind.name;
    EXPECT_EQ(image->Width(), 157);
    EXPECT_EQ(image->PixelFormat(), pfA8R8G8B8);
    for (int32_t level = 0; level <= 3; ++level) {
      SCOPED_TRACE(std::string(kind.name) + " level " + std::to_string(level));
      std::vector<std::string> args{"djpeg", "-scale", "1/" + std::to_string(1 << level), "-dct", "fast"};
      if (kind.grey) args.insert(args.end(), {"-colors", "236", "-onepass", "-dither", "ordered"});
      args.insert(args.end(), {"-outfile", dir.File("ref.pnm"), dir.File("k.jpg")});
      ASSERT_TRUE(RunProgram(args));
      Picture ref;
      ASSERT_TRUE(DecodePnm(ReadFileBytes(dir.File("ref.pnm")), ref));
      auto* b = static_cast<TSysBitmap*>(image->Store()->GetBitmap(level, pfR8G8B8, BitmapClassOf<TSysBitmap>()));
      ASSERT_EQ(b->Width(), ref.Width);
      ASSERT_EQ(b->Height(), ref.Height);
      int worst = 0;
      for (int32_t y = 0; y < ref.Height; ++y) {
        const TFColor* row = b->Rows24(y);
        for (int32_t x = 0; x < ref.Width; ++x) {
          const int got[3] = {row[x].R, row[x].G, row[x].B};
          for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, std::abs(got[c] - ref.At(x, y, ref.Channels == 1 ? 0 : c)));
            if (kind.grey) {
              EXPECT_EQ(got[c], got[0]);
            }
          }
        }
      }
      EXPECT_LE(worst, 1);
    }
  }
}

// Levels 4 and up are not decoded: they are halved from level 3.
TEST(JpegPictureLoader, LevelsBeyondThreeAreHalved) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const Bytes jpeg = Cjpeg(dir, TestPicture(200, 120), {});
  TRef<TImage> image = LoadNamed(jpeg, u"a.JPEG");
  ASSERT_TRUE(image);
  auto* store = dynamic_cast<TJpegBitmapStore*>(image->Store());
  ASSERT_NE(store, nullptr);
  for (const int32_t level : {-1, 4, 5}) {
    TLevelBitmap r;
    store->LoadBitmap(r, level);
    EXPECT_FALSE(r.Bitmap) << level;
  }
  EXPECT_EQ(store->GetBitmap(3)->Width(), 25);
  EXPECT_EQ(store->GetBitmap(5)->Width(), 7);
  EXPECT_EQ(store->GetBitmap(5)->Height(), 4);
  float last = -1;
  store->OnProgress = [&](float p) {
    last = p;
    return true;
  };
  TLevelBitmap r;
  store->LoadBitmap(r, 2);
  EXPECT_EQ(r.Bitmap->Width(), 50);
  EXPECT_TRUE(r.Owned);
  EXPECT_EQ(last, 1.0f);
}

// The store reads from where the picture starts; the profile search starts
// at the beginning of the stream.
TEST(JpegPictureLoader, PictureInsideALargerStream) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const Bytes jpeg = Cjpeg(dir, TestPicture(40, 30), {});
  Bytes stream(100, 0x55);
  stream.insert(stream.end(), jpeg.begin(), jpeg.end());
  auto s = MemoryWith(stream);
  s->SetPosition(100);
  TRef<TImage> image = LoadImage(s.Get(), u"in.jpg", false);
  ASSERT_TRUE(image);
  EXPECT_EQ(GetImageBitmap(image.Get())->Width(), 40);
  EXPECT_FALSE(image->Store()->Params.ColorProfile);
  // A stream position that is not a JPEG start is refused and kept.
  s->SetPosition(50);
  EXPECT_FALSE(LoadImage(s.Get(), u"in.jpg", false));
  EXPECT_EQ(s->GetPosition(), 50);
}

TEST(JpegPictureLoader, EmbeddedProfileBecomesTheStoresProfile) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const Bytes jpeg = Cjpeg(dir, TestPicture(24, 16), {});
  const std::vector<uint8_t>& adobe = AdobeRGBColorProfile()->Data();
  ASSERT_FALSE(adobe.empty());
  TRef<TImage> image = LoadNamed(WithIcc(jpeg, adobe), u"icc.jpg");
  ASSERT_TRUE(image);
  ASSERT_TRUE(image->Store()->Params.ColorProfile);
  EXPECT_EQ(image->Store()->Params.ColorProfile->Data(), adobe);
  EXPECT_EQ(image->Params().ColorProfile.Get(), image->Store()->Params.ColorProfile.Get());
  TRef<TImage> srgb = LoadNamed(WithIcc(jpeg, SRGBColorProfile()->Data()), u"s.jpg");
  ASSERT_TRUE(srgb);
  EXPECT_EQ(srgb->Store()->Params.ColorProfile.Get(), SRGBColorProfile());
  EXPECT_EQ(GetImageBitmap(srgb.Get())->Width(), 24);
}

// Every camera sample (and the odd ones the EXIF readers are tested with)
// loads through the registry, and level 0 is djpeg's picture, decoded into
// the store's one "A8R8G8B8" bitmap: asking for that format hands out the
// very bitmap, with opaque alpha.
TEST(JpegLoaderOracle, ExifSamplesEqualDjpeg) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(OV_TESTDATA_DIR "/exif-samples"))
    if (e.path().extension() == ".jpg") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 40u);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const Bytes jpeg = ReadFileBytes(file);
    TRef<TImage> image = LoadNamed(jpeg, u"sample.jpg");
    ASSERT_TRUE(image);
    ASSERT_TRUE(RunProgram({"djpeg", "-dct", "fast", "-outfile", dir.File("ref.pnm"), file}));
    Picture ref;
    ASSERT_TRUE(DecodePnm(ReadFileBytes(dir.File("ref.pnm")), ref));
    ASSERT_EQ(ref.Channels, 3);
    TBitmap* base = image->Store()->GetBitmap(0);
    ASSERT_EQ(base->PixelFormat(), pfA8R8G8B8);
    auto* b = static_cast<TSysBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TSysBitmap>()));
    EXPECT_EQ(b, base);
    ASSERT_EQ(b->Width(), ref.Width);
    ASSERT_EQ(b->Height(), ref.Height);
    int worst = 0;
    bool opaque = true;
    for (int32_t y = 0; y < ref.Height; ++y) {
      const uint8_t* row = b->ScanLine(y);
      for (int32_t x = 0; x < ref.Width; ++x) {
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(row[4 * x + 2 - c] - ref.At(x, y, c)));
        opaque = opaque && row[4 * x + 3] == 255;
      }
    }
    EXPECT_LE(worst, 1);
    EXPECT_TRUE(opaque);
  }
}

// A header that states 16384 x 16384 over a scan cut off after a few bytes
// is taken by the loader (it reads the header only) but its level fails
// fast, before the gigabyte picture is allocated.
TEST(JpegPictureLoader, StatedSizeWithoutDataFailsWithoutAllocating) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  Bytes jpeg = Cjpeg(dir, TestPicture(16, 16), {"-optimize"});
  ASSERT_FALSE(jpeg.empty());
  size_t sof = 0, sos = 0;
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (sof == 0 && jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) sof = i;
    if (sos == 0 && jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
  }
  ASSERT_GT(sof, 0u);
  ASSERT_GT(sos, sof);
  for (size_t k : {sof + 5, sof + 7}) {
    jpeg[k] = 0x40;
    jpeg[k + 1] = 0x00;
  }
  jpeg.resize(sos + 2 + ((jpeg[sos + 2] << 8) | jpeg[sos + 3]) + 15);
  TRef<TImage> image = LoadNamed(jpeg, u"giant.jpg");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 16384);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(image->Store()->GetBitmap(0), EAssertionFailed);
  EXPECT_THROW(image->Store()->GetBitmap(3), EAssertionFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace in_SysJpegLoaderTest
