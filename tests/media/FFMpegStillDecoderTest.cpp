// TIFF and WebP pictures through the loader registry and FFmpeg against
// ffmpeg's own first frame as BGRA, and hostile pictures.
#include "media/FFMpegStillDecoder.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "media/AudioTestTools.h"
#include "media/MediaTestUtils.h"

namespace {

using namespace testing_media;
using testing_audio::MemoryStreamOf;
using testing_audio::PutU16;
using testing_audio::PutU32;

class FFMpegStillOracle : public ::testing::Test {
 protected:
  struct TPicture {
    const char* File;
    std::vector<std::string> Options;
    bool Alpha;  // loads as 32-bit
    bool Exact;  // 8-bit RGB: no rounding anywhere
    int32_t Width = 67, Height = 41;
  };
  static const std::vector<TPicture>& Pictures() {
    static const std::vector<TPicture> pictures = {
        {"rgb24.tif", {"-pix_fmt", "rgb24"}, false, true},
        {"rgba.tif", {"-vf", "format=rgba,colorchannelmixer=aa=0.6", "-pix_fmt", "rgba"}, true, false},
        {"rgb48.tif", {"-pix_fmt", "rgb48le"}, false, false},
        {"gray.tif", {"-pix_fmt", "gray"}, false, false},
        {"lossy.webp", {"-c:v", "libwebp", "-lossless", "0", "-pix_fmt", "yuv420p"}, false, false},
        {"alpha.webp",
         {"-vf", "format=rgba,colorchannelmixer=aa=0.6", "-c:v", "libwebp", "-lossless", "1", "-pix_fmt", "bgra"},
         true,
         false},
        // Bitmaps of some megabytes, whose rows suit the decoders: decoded
        // straight into the bitmap and converted there.
        {"large-rgba.tif",
         {"-vf", "format=rgba,colorchannelmixer=aa=0.6,scale=1024:1024", "-pix_fmt", "rgba"},
         true,
         false,
         1024,
         1024},
        {"large-gray.tif", {"-vf", "scale=1024:1366", "-pix_fmt", "gray"}, false, false, 1024, 1366},
        {"large-rgb24.tif", {"-vf", "scale=1024:1366", "-pix_fmt", "rgb24"}, false, true, 1024, 1366},
        {"large-alpha.webp",
         {"-vf", "format=rgba,colorchannelmixer=aa=0.6,scale=1024:1024", "-c:v", "libwebp", "-lossless", "1",
          "-pix_fmt", "bgra"},
         true,
         false,
         1024,
         1024},
    };
    return pictures;
  }

  static void SetUpTestSuite() {
    if (!HaveProgram("ffmpeg") || !FFMpegLoaded()) return;
    RegisterFFmpegStillLoader({u".tif", u".tiff", u".webp"});
    dir_ = new TempDir();
    for (const TPicture& p : Pictures()) {
      std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=66x40:d=1,scale=67:41", "-frames:v", "1"};
      args.insert(args.end(), p.Options.begin(), p.Options.end());
      args.push_back(dir_->File(p.File));
      if (!Ffmpeg(args)) return;
    }
    std::vector<std::string> decode;
    for (const TPicture& p : Pictures()) decode.insert(decode.end(), {"-i", dir_->File(p.File)});
    for (size_t i = 0; i < Pictures().size(); ++i)
      decode.insert(decode.end(), {"-map", std::to_string(i) + ":v", "-frames:v", "1", "-pix_fmt", "bgra", "-f",
                                   "rawvideo", dir_->File(Pictures()[i].File) + ".bgra"});
    if (!Ffmpeg(decode)) return;
    ready_ = true;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "ffmpeg or its libraries missing";
  }

  static TRef<TBitmapStore> Load(const Bytes& bytes, const String& name) {
    TRef<TStream> s = MemoryStreamOf(bytes);
    return CreateBitmapStore(s.Get(), name, false);
  }

  static inline TempDir* dir_ = nullptr;
  static inline bool ready_ = false;
};

TEST_F(FFMpegStillOracle, PicturesEqualFfmpegsFirstFrame) {
  for (const TPicture& p : Pictures()) {
    SCOPED_TRACE(p.File);
    const std::string name = p.File;
    TRef<TBitmapStore> store = Load(ReadFileBytes(dir_->File(p.File)), FromUTF8(name));
    auto* wrapper = dynamic_cast<TWrapperBitmapStore*>(store.Get());
    ASSERT_NE(wrapper, nullptr);
    TSysBitmap* bmp = wrapper->Bitmap();
    const int32_t w = p.Width, h = p.Height;
    ASSERT_EQ(bmp->Width(), w);
    ASSERT_EQ(bmp->Height(), h);
    EXPECT_EQ(bmp->PixelFormat(), p.Alpha ? pfA8R8G8B8 : pfR8G8B8);
    const Bytes oracle = ReadFileBytes(dir_->File(p.File) + ".bgra");
    ASSERT_EQ(oracle.size(), size_t(w * h * 4));
    const int32_t bpp = bmp->BytesPerPixel();
    int worst = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = bmp->ScanLine(y);
      for (int32_t x = 0; x < w; ++x)
        for (int32_t c = 0; c < bpp; ++c)
          worst = std::max(worst, std::abs(int(row[x * bpp + c]) - int(oracle[size_t((y * w + x) * 4 + c)])));
    }
    EXPECT_LE(worst, p.Exact ? 0 : 1);
  }
}

// A little-endian TIFF: the header, one directory of single-valued tags
// (SHORT values for type 3, LONG otherwise) and the strip data right after
// it. The strip's offset (tag 273) is where that data begins.
struct TTiffTag {
  uint16_t Tag;
  uint16_t Type;
  uint32_t Value;
};

uint32_t TiffDataOffset(size_t tagCount) { return uint32_t(8 + 2 + tagCount * 12 + 4); }

Bytes LittleEndianTiff(const std::vector<TTiffTag>& tags, const Bytes& data) {
  Bytes b = {'I', 'I', 42, 0};
  PutU32(b, 8);
  PutU16(b, uint16_t(tags.size()));
  for (const TTiffTag& t : tags) {
    PutU16(b, t.Tag);
    PutU16(b, t.Type);
    PutU32(b, 1);
    if (t.Type == 3) {
      PutU16(b, uint16_t(t.Value));
      PutU16(b, 0);
    } else {
      PutU32(b, t.Value);
    }
  }
  PutU32(b, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A TIFF whose header claims 100000 × 100000 pixels.
Bytes HugeTiff() {
  const uint32_t data = TiffDataOffset(9);
  return LittleEndianTiff({{256, 4, 100000},
                           {257, 4, 100000},
                           {258, 3, 8},
                           {259, 3, 1},
                           {262, 3, 2},
                           {273, 4, data},
                           {277, 3, 3},
                           {278, 4, 100000},
                           {279, 4, 30000000u}},
                          Bytes(3000, 0x80));
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Hostile pictures decline with the stream where it was; playlists
// and concat scripts naming a real picture beside them decode nothing.
TEST_F(FFMpegStillOracle, HostilePicturesDecline) {
  const std::string real = dir_->File("rgb24.tif");
  Bytes noise(4000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t((i * 2654435761u) >> 11);
  struct Case {
    const char* what;
    Bytes bytes;
    String name;
  };
  const Case cases[] = {
      {"huge tiff", HugeTiff(), u"huge.tif"},
      {"hls playlist", Text("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + real + "\n#EXT-X-ENDLIST\n"),
       u"list.tif"},
      {"concat script", Text("ffconcat version 1.0\nfile '" + real + "'\n"), u"cat.tiff"},
      {"noise", noise, u"noise.webp"},
      {"empty", {}, u"empty.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRef<TStream> s = MemoryStreamOf(c.bytes);
    TRef<TBitmapStore> store = LoadFFmpegStillStore(s.Get(), c.name, false, {});
    EXPECT_FALSE(store);
    EXPECT_EQ(s->GetPosition(), 0);
  }
}

}  // namespace

#include "imaging/PeakMemory.h"

namespace in_FFMpegStillDecoderTest {

#if OV_PEAK_MEMORY_MEASURED
namespace {

// A lossless WebP of one colour: every prefix code holds a single symbol,
// so the picture, however large, takes no bits at all.
Bytes OneColourLosslessWebP(uint32_t width, uint32_t height, uint32_t argb) {
  std::vector<int> bits;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bits.push_back(int(v >> i & 1));
  };
  put(width - 1, 14);
  put(height - 1, 14);
  put(1, 1);  // alpha used
  put(0, 3);  // version
  put(0, 1);  // no transform
  put(0, 1);  // no colour cache
  put(0, 1);  // no meta prefix codes
  // Green, red, blue, alpha, distance: one 8-bit symbol each.
  for (uint32_t symbol : {argb >> 8 & 0xFF, argb >> 16 & 0xFF, argb & 0xFF, argb >> 24, 0u}) {
    put(1, 1);
    put(0, 1);
    put(1, 1);
    put(symbol, 8);
  }
  Bytes payload = {0x2F};
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t b = 0;
    for (size_t k = 0; k < 8 && i + k < bits.size(); ++k) b |= uint8_t(bits[i + k] << k);
    payload.push_back(b);
  }
  if (payload.size() % 2) payload.push_back(0);
  Bytes file = {'R', 'I', 'F', 'F'};
  PutU32(file, uint32_t(12 + payload.size()));
  file.insert(file.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  PutU32(file, uint32_t(payload.size()));
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

// A white 1-bit TIFF in Group 4 coding: each row the same as the one above
// (one bit), then the end-of-block code.
Bytes WhiteGroup4Tiff(uint32_t width, uint32_t height) {
  Bytes coded((height + 7) / 8 + 3, 0);
  for (uint32_t y = 0; y < height; ++y) coded[y / 8] |= uint8_t(0x80 >> (y % 8));
  // Two EOL codes (000000000001) after the rows.
  const uint32_t eol = height + 11;
  coded[eol / 8] |= uint8_t(0x80 >> (eol % 8));
  coded[(eol + 12) / 8] |= uint8_t(0x80 >> ((eol + 12) % 8));
  return LittleEndianTiff({{256, 4, width},
                           {257, 4, height},
                           {258, 3, 1},
                           {259, 3, 4},
                           {262, 3, 0},
                           {273, 4, TiffDataOffset(8)},
                           {278, 4, height},
                           {279, 4, uint32_t(coded.size())}},
                          coded);
}

// Large valid pictures through FFmpeg decode near their own size: the peak
// of a load, and of asking the loaded picture for its 32-bit bitmap (a
// 24-bit picture is then not held twice), is at most one and a half times
// the picture as a 32-bit bitmap and 50 MB, and the pixels are the picture's.
TEST(FFMpegStillMemory, LargePicturesStayNearTheirBitmap) {
  ASSERT_TRUE(FFMpegLoaded());
  RegisterFFmpegStillLoader({u".tif", u".tiff", u".webp"});
  struct Case {
    const char* Name;
    Bytes Data;
    int32_t Side;
    uint32_t Corner;  // $AARRGGBB of pixel (0, 0)
  };
  std::vector<Case> cases;
  cases.push_back({"lossless.webp", OneColourLosslessWebP(16000, 16000, 0xFF408020), 16000, 0xFF408020});
  cases.push_back({"g4.tif", WhiteGroup4Tiff(8192, 8192), 8192, 0xFFFFFFFF});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_LT(c.Data.size(), 4096u);
    uint32_t corner = 0, wideCorner = 0;
    int32_t width = 0;
    const int64_t peak = testing_imaging::PeakBytesDuring([&] {
      TRef<TStream> s = MemoryStreamOf(c.Data);
      TRef<TBitmapStore> store = CreateBitmapStore(s.Get(), FromUTF8(c.Name), false);
      auto* wrapper = dynamic_cast<TWrapperBitmapStore*>(store.Get());
      ASSERT_NE(wrapper, nullptr);
      TSysBitmap* bmp = wrapper->Bitmap();
      width = bmp->Width();
      const uint8_t* p = bmp->ScanLine(0);
      corner = (bmp->BytesPerPixel() == 4 ? uint32_t{p[3]} << 24 : 0xFF000000u) | uint32_t{p[2]} << 16 |
               uint32_t{p[1]} << 8 | p[0];
      auto* wide = static_cast<TSysBitmap*>(store->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TSysBitmap>()));
      ASSERT_EQ(wide->Width(), c.Side);
      const uint8_t* q = wide->ScanLine(c.Side - 1) + (c.Side - 1) * 4;
      wideCorner = uint32_t{q[3]} << 24 | uint32_t{q[2]} << 16 | uint32_t{q[1]} << 8 | q[0];
    });
    if (peak < 0) GTEST_SKIP() << "no way to measure memory here";
    EXPECT_EQ(width, c.Side);
    EXPECT_EQ(corner, c.Corner);
    EXPECT_EQ(wideCorner, c.Corner);
    const int64_t bitmap = int64_t{c.Side} * c.Side * 4;
    EXPECT_LE(peak, bitmap * 3 / 2 + (int64_t{50} << 20)) << "peak " << peak / (1 << 20) << " MB";
    std::printf("%s: peak %lld MB\n", c.Name, static_cast<long long>(peak >> 20));
  }
}

}  // namespace
#endif  // OV_PEAK_MEMORY_MEASURED

}  // namespace in_FFMpegStillDecoderTest
