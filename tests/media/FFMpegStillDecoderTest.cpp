// TIFF and WebP pictures through the loader registry and FFmpeg against
// ffmpeg's own first frame as BGRA, and hostile pictures.
#include "media/FFMpegStillDecoder.h"

#include <gtest/gtest.h>

#include <map>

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
    };
    return pictures;
  }

  static void SetUpTestSuite() {
    if (!HaveProgram("ffmpeg") || !FFMpegLoaded()) return;
    RegisterFFmpegStillPictures();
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
    ASSERT_EQ(bmp->Width(), 67);
    ASSERT_EQ(bmp->Height(), 41);
    EXPECT_EQ(bmp->PixelFormat(), p.Alpha ? pfA8R8G8B8 : pfR8G8B8);
    const Bytes oracle = ReadFileBytes(dir_->File(p.File) + ".bgra");
    ASSERT_EQ(oracle.size(), size_t(67 * 41 * 4));
    const int32_t bpp = bmp->BytesPerPixel();
    int worst = 0;
    for (int32_t y = 0; y < 41; ++y) {
      const uint8_t* row = bmp->ScanLine(y);
      for (int32_t x = 0; x < 67; ++x)
        for (int32_t c = 0; c < bpp; ++c)
          worst = std::max(worst, std::abs(int(row[x * bpp + c]) - int(oracle[size_t((y * 67 + x) * 4 + c)])));
    }
    EXPECT_LE(worst, p.Exact ? 0 : 1);
  }
}

// A TIFF whose header claims 100000 × 100000 pixels.
Bytes HugeTiff() {
  Bytes b = {'I', 'I', 42, 0};
  PutU32(b, 8);
  const uint32_t data = 8 + 2 + 9 * 12 + 4;
  const uint16_t tags[][2] = {{256, 4}, {257, 4}, {258, 3}, {259, 3}, {262, 3},
                              {273, 4}, {277, 3}, {278, 4}, {279, 4}};
  const uint32_t values[] = {100000, 100000, 8, 1, 2, data, 3, 100000, 30000000u};
  PutU16(b, 9);
  for (size_t i = 0; i < 9; ++i) {
    PutU16(b, tags[i][0]);
    PutU16(b, tags[i][1]);
    PutU32(b, 1);
    if (tags[i][1] == 3) {
      PutU16(b, uint16_t(values[i]));
      PutU16(b, 0);
    } else {
      PutU32(b, values[i]);
    }
  }
  PutU32(b, 0);
  b.resize(b.size() + 3000, 0x80);
  return b;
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
