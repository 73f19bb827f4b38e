// The animated GIF source against ImageMagick's "convert -coalesce" on GIFs
// made at the start of the suite (every disposal method, the undefined ones
// 4 to 7 too, partly transparent frames, delays 10, 0 and 3), its frame
// timing, its key frames and the files it must refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/ovBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "media/GifVideoSource.h"
#include "media/MediaTestUtils.h"

namespace in_GifVideoSourceTest {

namespace {

using namespace testing_media;

constexpr int32_t SW = 40, SH = 30, kFrames = 25;

// A GIF of 25 frames: an opaque gradient, then open boxes placed across the
// screen with disposals 0, 1, 2, 3 and delays 10, 0, 3 in turn.
std::vector<std::string> AnimationArgs(int32_t loop, const std::string& out) {
  static const char* colors[] = {"red", "lime", "blue", "yellow", "magenta", "cyan", "orange", "purple", "white", "black"};
  static const char* delays[] = {"10", "0", "3"};
  std::vector<std::string> a = {"convert", "-size", "40x30", "gradient:navy-gold", "-set", "dispose", "0", "-set", "delay",
                                "10"};
  for (int32_t i = 1; i < kFrames; ++i) {
    const std::string c = colors[i % 10];
    a.insert(a.end(), {"(", "-size", "12x10", "xc:none", "-fill", c, "-draw", "rectangle 0,0 11,2", "-draw",
                       "rectangle 0,7 11,9", "-draw", "rectangle 0,0 1,9", "-repage",
                       "40x30+" + std::to_string((i * 7) % 30) + "+" + std::to_string((i * 5) % 22), "-set",
                       "dispose", std::to_string(i % 4), "-set", "delay", delays[i % 3], ")"});
  }
  a.insert(a.end(), {"-loop", std::to_string(loop), out});
  return a;
}

// A GIF written byte by byte: a 2-colour global table, a looping extension,
// `frames` frames of 1 x 1 pixel with delay 1, and the trailer.
Bytes HandMadeGif(uint16_t width, uint16_t height, int32_t frames, bool trailer = true) {
  Bytes g = {'G', 'I', 'F', '8', '9', 'a', uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
             0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  const uint8_t loop[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  g.insert(g.end(), std::begin(loop), std::end(loop));
  for (int32_t i = 0; i < frames; ++i) {
    const uint8_t frame[] = {0x21, 0xF9, 4, 0, 1, 0, 0, 0,          // graphic control: delay 1
                             0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,       // descriptor: 1 x 1 at 0, 0
                             2,    2, 0x44, 0x01, 0};               // LZW: clear, index i & 1, end
    g.insert(g.end(), std::begin(frame), std::end(frame));
    if (i & 1) g[g.size() - 3] = 0x4C;  // index 1
  }
  if (trailer) g.push_back(0x3B);
  return g;
}

// Offsets of the flags byte of every graphic control extension, in file
// order, found by walking the GIF's blocks.
std::vector<size_t> GraphicControlFlags(const Bytes& g) {
  std::vector<size_t> at;
  size_t p = 13;
  if (g.size() < p) return at;
  if (g[10] & 0x80) p += size_t(3) << ((g[10] & 7) + 1);
  const auto skipSubBlocks = [&] {
    while (p < g.size() && g[p] != 0) p += size_t(g[p]) + 1;
    ++p;
  };
  while (p < g.size()) {
    if (g[p] == 0x21 && p + 1 < g.size()) {
      if (g[p + 1] == 0xF9) at.push_back(p + 3);
      p += 2;
      skipSubBlocks();
    } else if (g[p] == 0x2C && p + 9 < g.size()) {
      const uint8_t flags = g[p + 9];
      p += 10;
      if (flags & 0x80) p += size_t(3) << ((flags & 7) + 1);
      ++p;  // LZW minimum code size
      skipSubBlocks();
    } else {
      break;
    }
  }
  return at;
}

bool WriteBytes(const std::string& path, const Bytes& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

TRef<TGifVideoSource> OpenGif(const std::string& path) {
  TRef<TFrameSource> s = GifVideoSourceFactory(OpenFile(path).Get(), true, FromUTF8(path), false, false);
  return TRef<TGifVideoSource>(dynamic_cast<TGifVideoSource*>(s.Get()));
}

class GifVideoSourceOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_TRUE(RunProgram(AnimationArgs(1, dir_->File("anim1.gif"))));
    ASSERT_TRUE(RunProgram({"convert", dir_->File("anim1.gif"), "-coalesce", "-depth", "8",
                            "RGBA:" + dir_->File("anim.rgba")}));
    coalesced_ = new Bytes(ReadFileBytes(dir_->File("anim.rgba")));
    ASSERT_EQ(coalesced_->size(), size_t(SW) * SH * 4 * kFrames);
    // The same animation with the undefined disposals 4 and 7 where it has
    // 0 and 1, which ImageMagick cannot write but reads.
    Bytes g = ReadFileBytes(dir_->File("anim1.gif"));
    const std::vector<size_t> flags = GraphicControlFlags(g);
    ASSERT_EQ(flags.size(), size_t(kFrames));
    for (int32_t i = 1; i < kFrames; ++i) {
      const size_t at = flags[size_t(i)];
      const int32_t d = (g[at] >> 2) & 7;
      ASSERT_EQ(d, i % 4) << i;
      if (d < 2) g[at] = uint8_t((g[at] & ~0x1C) | ((d == 0 ? 4 : 7) << 2));
    }
    ASSERT_TRUE(WriteBytes(dir_->File("anim47.gif"), g));
    ASSERT_TRUE(RunProgram({"convert", dir_->File("anim47.gif"), "-coalesce", "-depth", "8",
                            "RGBA:" + dir_->File("anim47.rgba")}));
    coalesced47_ = new Bytes(ReadFileBytes(dir_->File("anim47.rgba")));
    ASSERT_EQ(coalesced47_->size(), size_t(SW) * SH * 4 * kFrames);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete coalesced_;
    delete coalesced47_;
    dir_ = nullptr;
    coalesced_ = nullptr;
    coalesced47_ = nullptr;
  }
  void TearDown() override { GifKeyFrameBudget = int64_t{256} << 20; }

  // Pixels of the source's picture of GIF frame i that differ from
  // ImageMagick's (any two transparent pixels are equal).
  static int32_t Differences(TGifVideoSource& s, int32_t i, const Bytes* coalesced = coalesced_) {
    if (!s.RenderFrame(i)) return -1;
    const uint8_t* ref = coalesced->data() + size_t(i) * SW * SH * 4;
    int32_t bad = 0;
    for (int32_t y = 0; y < SH; ++y) {
      for (int32_t x = 0; x < SW; ++x) {
        const TFColorA p = s.Canvas->Pixels32(y)[x];
        const uint8_t* r = ref + (size_t(y) * SW + size_t(x)) * 4;
        if (p.A == 0 && r[3] == 0) continue;
        if (p.R != r[0] || p.G != r[1] || p.B != r[2] || p.A != r[3]) ++bad;
      }
    }
    return bad;
  }

  static TempDir* dir_;
  static Bytes* coalesced_;
  static Bytes* coalesced47_;
};

TempDir* GifVideoSourceOracle::dir_ = nullptr;
Bytes* GifVideoSourceOracle::coalesced_ = nullptr;
Bytes* GifVideoSourceOracle::coalesced47_ = nullptr;

TEST_F(GifVideoSourceOracle, FramesInOrderEqualCoalesce) {
  const struct {
    const char* file;
    const Bytes* coalesced;
  } cases[] = {{"anim1.gif", coalesced_}, {"anim47.gif", coalesced47_}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TRef<TGifVideoSource> s = OpenGif(dir_->File(c.file));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Frames.size(), size_t(kFrames));
    for (int32_t i = 0; i < kFrames; ++i) {
      const int64_t decoded = s->FramesDecoded;
      EXPECT_EQ(Differences(*s, i, c.coalesced), 0) << "frame " << i << " disposal " << s->Frames[size_t(i)].Disposal;
      // Playing forward composes one frame from the last picture.
      EXPECT_EQ(s->FramesDecoded - decoded, 1) << i;
    }
  }
}

TEST_F(GifVideoSourceOracle, JumpsComposeFromTheNearestKeyFrame) {
  TRef<TGifVideoSource> s = OpenGif(dir_->File("anim1.gif"));
  ASSERT_TRUE(s);
  // (frame, frames decoded for it) after playing 0..24 in order: key
  // frames 0, 10 and 20 are kept.
  for (int32_t i = 0; i < kFrames; ++i) ASSERT_TRUE(s->RenderFrame(i));
  struct TJump {
    int32_t Frame, Decoded;
  };
  for (const TJump& j : std::vector<TJump>{{23, 3}, {20, 0}, {5, 5}, {13, 3}, {10, 0}, {24, 4}, {0, 0}}) {
    const int64_t decoded = s->FramesDecoded;
    EXPECT_EQ(Differences(*s, j.Frame), 0) << j.Frame;
    EXPECT_EQ(s->FramesDecoded - decoded, j.Decoded) << j.Frame;
  }
  EXPECT_EQ(s->KeyBytes, 3 * SW * SH * 4 + (s->Frames[20].Disposal == 3 ? SW * SH * 4 : 0));
}

TEST_F(GifVideoSourceOracle, AFreshJumpAndASmallBudgetStillComposeRight) {
  // One picture of budget: key frame 0 only; later jumps compose from it.
  GifKeyFrameBudget = SW * SH * 4;
  TRef<TGifVideoSource> s = OpenGif(dir_->File("anim1.gif"));
  ASSERT_TRUE(s);
  for (int32_t i : {23, 3, 24, 11, 0, 22}) EXPECT_EQ(Differences(*s, i), 0) << i;
  EXPECT_LE(s->KeyBytes, GifKeyFrameBudget);
  GifKeyFrameBudget = 0;
  TRef<TGifVideoSource> none = OpenGif(dir_->File("anim1.gif"));
  for (int32_t i : {17, 4, 24}) EXPECT_EQ(Differences(*none, i), 0) << i;
  EXPECT_EQ(none->KeyBytes, 0);
}

TEST_F(GifVideoSourceOracle, ThroughTheFactoryGetRGBFrameGivesTheFrameAtTheRequestedTime) {
  TRef<TFrameSource> s = CreateVideoSource(OpenFile(dir_->File("anim1.gif")).Get(), true, u"Z:\\anim.GIF", true, true);
  ASSERT_TRUE(s);
  EXPECT_EQ(ToUTF8(s->PixelFormatName()), "PF_BGRA8");
  EXPECT_FALSE(s->IsHardwareDecoding());
  auto* gif = dynamic_cast<TGifVideoSource*>(s.Get());
  ASSERT_NE(gif, nullptr);
  TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(SW, SH, pfA8R8G8B8);
  for (int32_t n : {0, 7, 3, 40, 41}) {
    ASSERT_TRUE(s->GotoFrame(n));
    ASSERT_TRUE(s->GetRGBFrame(b.Get()));
    const int32_t i = gif->GifFrameAt(n);
    EXPECT_EQ(gif->LastRendered, i);
    EXPECT_EQ(std::memcmp(b->Pixels8(0), gif->Canvas->Pixels8(0), size_t(SW) * 4), 0);
    EXPECT_EQ(Differences(*gif, i), 0);
  }
}

TEST_F(GifVideoSourceOracle, DelaysMapFrameNumbersToGifFrames) {
  // Delays 10, 0, 3: 100, 50 and 30 ms; frame numbers are 30 ms ticks.
  for (int32_t loop : {0, 1, 2}) {
    const std::string path = dir_->File("three" + std::to_string(loop) + ".gif");
    // gifsicle stores the count as given (ImageMagick stores one less).
    ASSERT_TRUE(RunProgram({"convert", "-delay", "10", "-size", "4x4", "xc:red", "-delay", "0", "xc:lime", "-delay", "3",
                            "xc:blue", path + ".in.gif"}));
    ASSERT_TRUE(RunProgram({"gifsicle", loop == 0 ? "--loopcount=forever" : "--loopcount=" + std::to_string(loop),
                            path + ".in.gif", "-o", path}));
  }
  struct TCase {
    int32_t Loop, FrameCount;
    std::vector<std::pair<int32_t, int32_t>> Map;  // frame number -> GIF frame
  };
  const std::vector<TCase> cases = {
      {1, 6, {{0, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 2}, {100, 2}, {-3, 0}}},
      // Two plays: the frames of both are numbered.
      {2, 12, {{5, 2}, {6, 0}, {10, 1}, {11, 2}, {12, 2}, {5000, 2}}},
      {0, 1000000, {{5, 2}, {6, 0}, {12, 0}, {17, 2}, {600004, 1}, {INT32_MAX, 0}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("loop " + std::to_string(c.Loop));
    TRef<TGifVideoSource> s = OpenGif(dir_->File("three" + std::to_string(c.Loop) + ".gif"));
    ASSERT_TRUE(s);
    const TVideoParams& p = s->Params;
    EXPECT_EQ(p.Width, 4);
    EXPECT_EQ(p.Duration, 180);
    EXPECT_NEAR(p.FrameRate, 33.333, 0.001);
    EXPECT_EQ(p.FrameCount, c.FrameCount);
    EXPECT_TRUE(p.HasAlpha);
    EXPECT_EQ(ToUTF8(p.CodecClass), "GIF");
    for (const auto& [n, frame] : c.Map) EXPECT_EQ(s->GifFrameAt(n), frame) << n;
  }
}

TEST_F(GifVideoSourceOracle, BadFilesGiveNoSourceAndACutFileFailsOnlyWhereItIsCut) {
  ASSERT_TRUE(RunProgram({"convert", "-size", "8x8", "xc:red", dir_->File("one.gif")}));
  ASSERT_TRUE(WriteBytes(dir_->File("huge.gif"), HandMadeGif(65535, 65535, 3)));
  ASSERT_TRUE(WriteBytes(dir_->File("notgif.gif"), Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(WriteBytes(dir_->File("empty.gif"), Bytes{}));
  Bytes header = HandMadeGif(4, 4, 0, false);
  header.resize(10);
  ASSERT_TRUE(WriteBytes(dir_->File("header.gif"), header));
  for (const char* name : {"one.gif", "huge.gif", "notgif.gif", "empty.gif", "header.gif"}) {
    TRef<TStream> stream = OpenFile(dir_->File(name));
    ASSERT_TRUE(stream) << name;
    // A GIF the source cannot read goes to no other source.
    EXPECT_FALSE(CreateVideoSource(stream.Get(), true, FromUTF8(dir_->File(name)), false, false)) << name;
    EXPECT_EQ(stream->RefCount(), 1) << name;
  }

  // Cut in the middle: the frames before the cut play, the rest fail and
  // leave the last picture as it was.
  Bytes all = ReadFileBytes(dir_->File("anim1.gif"));
  all.resize(all.size() * 6 / 10);
  ASSERT_TRUE(WriteBytes(dir_->File("cut.gif"), all));
  TRef<TGifVideoSource> s = OpenGif(dir_->File("cut.gif"));
  ASSERT_TRUE(s);
  const int32_t count = int32_t(s->Frames.size());
  ASSERT_GT(count, 2);
  ASSERT_LT(count, kFrames);
  int32_t played = 0;
  while (played < count && s->RenderFrame(played)) {
    EXPECT_EQ(Differences(*s, played), 0) << played;
    ++played;
  }
  EXPECT_GE(played, count - 1);
  const int32_t last = s->LastRendered;
  EXPECT_FALSE(s->RenderFrame(count + 5));
  EXPECT_EQ(s->LastRendered, last);
}

TEST_F(GifVideoSourceOracle, TenThousandFramesScanAndPlay) {
  ASSERT_TRUE(WriteBytes(dir_->File("many.gif"), HandMadeGif(2, 2, 10000)));
  TRef<TGifVideoSource> s = OpenGif(dir_->File("many.gif"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Frames.size(), 10000u);
  EXPECT_EQ(s->Params.Duration, 100000);
  for (int32_t i : {9999, 5000, 5001, 0, 7777}) {
    ASSERT_TRUE(s->RenderFrame(i)) << i;
    // Frame i sets pixel (0, 0) to white for odd i, black for even i.
    EXPECT_EQ(s->Canvas->Pixels32(0)[0].R, (i & 1) ? 255 : 0) << i;
    EXPECT_EQ(s->Canvas->Pixels32(1)[1].A, 0) << i;
  }
  EXPECT_LE(s->KeyBytes, 1000 * 2 * 2 * 4);
}

}  // namespace
}  // namespace in_GifVideoSourceTest
