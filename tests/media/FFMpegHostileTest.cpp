// Media files as untrusted input: the demuxer reads only the stream it is
// given, refuses pictures beyond the limits, and ends quickly on damaged,
// foreign or unending data. Its input callbacks answer error codes.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "foundation/ovStream.h"
#include "media/FFMpegDll2.h"
#include "media/MediaTestUtils.h"

namespace in_FFMpegHostileTest {

namespace {

using namespace testing_media;

// A stream over bytes that cannot seek and does not know its size.
class TPipeStream : public TMemoryStream {
 public:
  // The base class's SetPosition is named explicitly because the override below throws for any
  // move away from the current position.
  explicit TPipeStream(const testing_media::Bytes& b) {
    SetSize(int64_t(b.size()));
    if (!b.empty()) std::memcpy(Memory(), b.data(), b.size());
    TMemoryStream::SetPosition(0);
  }
  // A negative size stands for unknown; the seek callback turns it into ENOSYS when FFmpeg asks
  // for the size.
  int64_t GetSize() override { return -1; }
  // Setting the position the stream already has is accepted, as it needs no movement.
  void SetPosition(int64_t p) override {
    if (p != GetPosition()) throw EStreamSeekError(u"not seekable");
  }
};

// Raises on every read, whatever the size or position, to show how the read callback turns an
// exception into an error code.
class TFailingStream : public TMemoryStream {
 public:
  int32_t ReadData(std::span<uint8_t>, int32_t, int32_t) override { throw EStreamReadError(u"gone"); }
};

// Copies the bytes, so the stream does not depend on the caller's buffer. The empty case skips the
// copy, where the pointers may be null.
TRef<TStream> MemoryOf(const Bytes& b) {
  TRef<TMemoryStream> m = MakeRef<TMemoryStream>();
  m->SetSize(int64_t(b.size()));
  if (!b.empty()) std::memcpy(m->Memory(), b.data(), b.size());
  return TRef<TStream>(m);
}

// A little-endian TIFF header and one IFD for an RGB picture of w x h whose
// strip holds a few bytes only.
Bytes TiffClaiming(uint32_t w, uint32_t h) {
  // The last four bytes of the header are the offset of the IFD, 8, which is right behind the
  // header.
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  // Each row is tag, field type and value, in the ascending tag order TIFF asks for. Width and
  // height use the 32-bit type, so 100000 fits.
  const std::vector<std::array<uint32_t, 3>> tags = {
      {256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 1}, {262, 3, 2}, {273, 4, 200},
      {277, 3, 3}, {278, 4, h}, {279, 4, 64}};
  u16(uint32_t(tags.size()));
  for (const auto& t : tags) {
    u16(t[0]);
    u16(t[1]);
    u32(1);
    // A 16-bit value may be written as 32 bits here: in little-endian order its two bytes come
    // first and the rest is padding.
    u32(t[2]);
  }
  // A next-IFD offset of zero ends the chain.
  u32(0);
  // The strip is declared at offset 200 with 64 bytes, so the file must reach 264. Header and IFD
  // take 8 + 2 + 9 * 12 + 4 = 122 bytes and the filler the rest.
  b.resize(264, 0x55);
  return b;
}

// Opens and decodes everything; answers the frames decoded. Each case must
// end within a few seconds.
int32_t DecodeEverything(TStream* s, StringView name, bool& opened) {
  // Both loops stop after 1000 steps, so a decoder that never reports its end cannot hold up the
  // test. A successful call that leaves no CurrentFrame is not counted as a frame.
  TRef<TFFMpegVideo> v = MakeRef<TFFMpegVideo>();
  opened = v->Open(s, name);
  int32_t frames = 0;
  while (opened && frames < 1000 && v->DecodeNextFrame(INT64_MIN + 1)) frames += v->CurrentFrame ? 1 : 0;
  // The audio pass runs on the same stream object even if the video was refused. Its result is not
  // reported; it just has to come to an end.
  TRef<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
  if (a->Open(s, name, false))
    for (int32_t i = 0; i < 1000 && a->DecodeNextBlock(); ++i) {
    }
  return frames;
}

class FFMpegHostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_TRUE(FFMpegLoaded());
    // One second at 25 frames a second gives 25 frames, the upper bound used for the cut files.
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                        "mpeg2video", "-c:a", "ac3", dir_->File("clip.mpg")}));
    // Both files are remuxed without encoding again, so they hold the same coded video and audio
    // in other containers.
    ASSERT_TRUE(Ffmpeg({"-i", dir_->File("clip.mpg"), "-c", "copy", dir_->File("clip.mp4"), "-c", "copy",
                        dir_->File("clip.ts")}));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static inline TempDir* dir_ = nullptr;
};

TEST_F(FFMpegHostile, BadInputEndsQuicklyWithNothingOrLittleDecoded) {
  const Bytes clip = ReadFileBytes(dir_->File("clip.mpg"));
  const Bytes mp4 = ReadFileBytes(dir_->File("clip.mp4"));
  Bytes noise(20000);
  // The fixed seed yields the same noise on every run.
  std::mt19937 rng(7);
  for (uint8_t& x : noise) x = uint8_t(rng());
  // Scripts that name a real clip beside them (FFmpeg takes the name it is
  // given as their place) and by its absolute name.
  const std::string real = dir_->File("clip.ts");
  // The playlist names the clip by relative name, absolute path and file URL. The clip exists and
  // can be played, so following any of these entries would produce frames and break the limit of
  // 0.
  const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nclip.ts\n#EXTINF:1,\n" + real +
                               "\n#EXTINF:1,\nfile://" + real + "\n#EXT-X-ENDLIST\n";
  const std::string concat = "ffconcat version 1.0\nfile 'clip.ts'\nfile 'clip.ts'\n";
  const String beside = FromUTF8(dir_->File("x"));
  // Hint is the name passed to Open along with the data. MaxFrames is an upper bound, not an
  // expected count, so a cut file may give fewer frames or none.
  struct TCase {
    const char* Name;
    Bytes Data;
    String Hint;
    int32_t MaxFrames;
  };
  // The TIFF sizes differ in kind: 30000 squared is 900 million pixels, while 40000 x 1 has just
  // 40000 and tests a long side rather than a large area.
  const std::vector<TCase> cases = {
      {"random bytes as mp4", noise, u"x.mp4", 0},
      {"empty", {}, u"x.mp4", 0},
      {"cut program stream", Bytes(clip.begin(), clip.begin() + ptrdiff_t(clip.size() / 2)), u"x.mpg", 25},
      {"cut mp4", Bytes(mp4.begin(), mp4.begin() + ptrdiff_t(mp4.size() / 2)), u"x.mp4", 25},
      {"HLS playlist as mp4", Bytes(playlist.begin(), playlist.end()), beside + u".mp4", 0},
      {"HLS playlist as m3u8", Bytes(playlist.begin(), playlist.end()), beside + u".m3u8", 0},
      {"concat script as tif", Bytes(concat.begin(), concat.end()), beside + u".tif", 0},
      {"concat script as ffconcat", Bytes(concat.begin(), concat.end()), beside + u".ffconcat", 0},
      {"TIFF claiming 100000 squared", TiffClaiming(100000, 100000), u".tif", 0},
      {"TIFF claiming 30000 squared", TiffClaiming(30000, 30000), u".tif", 0},
      {"TIFF claiming 40000 x 1", TiffClaiming(40000, 1), u".tif", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto start = std::chrono::steady_clock::now();
    TRef<TStream> s = MemoryOf(c.Data);
    bool opened = false;
    // Whether the file opened is deliberately left unchecked: refusing it and opening it without
    // exceeding the frame limit both pass.
    EXPECT_LE(DecodeEverything(s.Get(), c.Hint, opened), c.MaxFrames);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

TEST_F(FFMpegHostile, AStreamThatCannotSeekStillPlaysFromTheStart) {
  TRef<TPipeStream> pipe = MakeRef<TPipeStream>(ReadFileBytes(dir_->File("clip.mpg")));
  bool opened = false;
  const int32_t frames = DecodeEverything(pipe.Get(), u"clip.mpg", opened);
  EXPECT_TRUE(opened);
  EXPECT_GT(frames, 0);
  // A seek to the start before anything was decoded counts as done.
  TRef<TPipeStream> again = MakeRef<TPipeStream>(ReadFileBytes(dir_->File("clip.mpg")));
  // Uses a fresh pipe, since the first one has been read and cannot be rewound.
  TRef<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
  ASSERT_TRUE(a->Open(again.Get(), u"clip.mpg", false));
  EXPECT_TRUE(a->SeekTo(0));
  EXPECT_TRUE(a->Info.HasBlock);
  EXPECT_GT(a->LastConverted, 0);
}

// The calls on the 3-byte stream build on each other, as each read or seek leaves the position for
// the next. FFmpeg is C code, so an exception must be turned into an error code before it would
// unwind through its frames.
TEST(FFMpegInput, CallbacksAnswerErrorCodesAndNeverRaise) {
  ASSERT_TRUE(FFMpegLoaded());
  TCapturedLog log;
  const Bytes data = {1, 2, 3};
  TRef<TStream> s = MemoryOf(data);
  uint8_t buf[8];
  EXPECT_EQ(AVIOReadCallback(s.Get(), buf, 8), 3);
  // At the end the answer is AVERROR_EOF and not a count of 0.
  EXPECT_EQ(AVIOReadCallback(s.Get(), buf, 8), AVERROR_EOF);
  EXPECT_EQ(AVIOSeekCallback(s.Get(), 0, AVSEEK_SIZE), 3);
  // One before the end of 3 bytes is position 2, so the next read yields a single byte and leaves
  // the position at 3.
  EXPECT_EQ(AVIOSeekCallback(s.Get(), -1, SEEK_END), 2);
  EXPECT_EQ(AVIOReadCallback(s.Get(), buf, 8), 1);
  // AVSEEK_FORCE is a flag added to the origin and must be masked off before the origin is
  // compared.
  EXPECT_EQ(AVIOSeekCallback(s.Get(), 1, SEEK_SET | AVSEEK_FORCE), 1);
  EXPECT_EQ(AVIOSeekCallback(s.Get(), 1, SEEK_CUR), 2);
  // A target before the start is refused without a log line, unlike the unknown origin tried next.
  EXPECT_EQ(AVIOSeekCallback(s.Get(), -5, SEEK_SET), AVERROR(EINVAL));
  EXPECT_TRUE(log.Log->Lines.empty());
  EXPECT_EQ(AVIOSeekCallback(s.Get(), 0, 7), AVERROR(EINVAL));
  EXPECT_TRUE(log.Log->Has("Unknown seek \"whence\" parameter"));

  TRef<TStream> failing(MakeRef<TFailingStream>());
  EXPECT_EQ(AVIOReadCallback(failing.Get(), buf, 8), AVERROR(EIO));
  TRef<TPipeStream> pipe = MakeRef<TPipeStream>(data);
  // The size is unknown here, which has its own code; a real move makes the stream throw and
  // becomes EIO.
  EXPECT_EQ(AVIOSeekCallback(pipe.Get(), 0, AVSEEK_SIZE), AVERROR(ENOSYS));
  EXPECT_EQ(AVIOSeekCallback(pipe.Get(), 2, SEEK_SET), AVERROR(EIO));
}

TEST_F(FFMpegHostile, AFailedOpenLeavesTheDemuxerClosedAndReusable) {
  TRef<TFFAVStream> d = MakeRef<TFFAVStream>();
  TRef<TStream> junk = MemoryOf(Bytes(100, 0));
  TRef<TStream> clip = MemoryOf(ReadFileBytes(dir_->File("clip.mp4")));
  // Twice over: a failed open after a good one closes that one too.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_FALSE(d->Open(junk.Get(), u"x.mp4"));
    EXPECT_FALSE(d->IsOpen());
    // A duration of -1 is the mark of a closed demuxer, and in the second round shows that nothing
    // of the earlier clip remains.
    EXPECT_EQ(d->GetFileInfo().Duration, -1);
    {
      TCapturedLog log;
      EXPECT_FALSE(d->Seek(nullptr, -1, 0, 0));
    }
    // The same object opens a good file afterwards and reads it.
    clip->SetPosition(0);
    // The stream was rewound first because the round before left its position somewhere inside the
    // clip.
    ASSERT_TRUE(d->Open(clip.Get(), u"clip.mp4"));
    ASSERT_TRUE(d->IsOpen());
    // Durations are in microseconds, so anything from 0.9 to 1.1 seconds passes.
    EXPECT_NEAR(static_cast<double>(d->GetFileInfo().Duration), 1e6, 1e5);
    // No decoder exists in this test, so the seek has to work with a null codec context and stream
    // -1, which lets FFmpeg choose the stream.
    EXPECT_TRUE(d->Seek(nullptr, -1, 0, 0));
    AVPacket* packet = FF.av_packet_alloc();
    ASSERT_NE(packet, nullptr);
    EXPECT_GE(FF.av_read_frame(d->FormatCtx, packet), 0);
    EXPECT_GT(packet->size, 0);
    FF.av_packet_free(&packet);
  }
  // The second round ends with the clip still open, so this closes a demuxer in use.
  d->Close();
  EXPECT_FALSE(d->IsOpen());
}

}  // namespace

namespace {

TEST(FFMpegInput, NamesAndTimeBases) {
  ASSERT_TRUE(FFMpegLoaded());
  const std::vector<std::pair<AVCodecID, const char16_t*>> names = {
      {AV_CODEC_ID_H264, u"H.264"}, {AV_CODEC_ID_MPEG2VIDEO, u"MPEG2"}, {AV_CODEC_ID_HEVC, u"HEVC"},
      {AV_CODEC_ID_VP9, u"VP9"},    {AV_CODEC_ID_MPEG4, u"MPEG4"},      {AV_CODEC_ID_AAC, u"AAC"},
      {AV_CODEC_ID_NONE, u""}};
  for (const auto& [id, name] : names) EXPECT_EQ(CodecDisplayName(id), name) << id;

  // Pairs of time base before and after. A zero denominator takes the numerator's value, so 5/0
  // becomes 5/5, and 0/0 becomes 1/1; otherwise converting times would divide by zero. Valid bases
  // such as 1001/30000 stay as they are.
  const std::vector<std::pair<AVRational, AVRational>> bases = {
      {{5, 0}, {5, 5}}, {{0, 0}, {1, 1}}, {{1, 25}, {1, 25}}, {{1001, 30000}, {1001, 30000}}};
  for (const auto& [before, after] : bases) {
    AVStream s{};
    s.time_base = before;
    RepairTimeBase(&s);
    EXPECT_EQ(s.time_base.num, after.num);
    EXPECT_EQ(s.time_base.den, after.den);
  }

  // Without a dictionary the given default comes back.
  EXPECT_EQ(MetadataValue(nullptr, "language", u"und"), u"und");
}

}  // namespace

}  // namespace in_FFMpegHostileTest
