// Audio decoding against ffmpeg's own conversion to 16-bit stereo at
// 44100 Hz, on short files of each format made at the start of the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/FFMpegDll2.h"
#include "media/AudioTestTools.h"
#include "media/MediaTestUtils.h"

namespace in_FFMpegAudioTest {

namespace {

using namespace testing_media;

// One input of the suite. File is a bare name inside the suite's temporary directory and also the
// key into oracle_; Options go straight before that name on the encoding command line.
struct TSound {
  const char* File;
  std::vector<std::string> Options;  // rate, channels and codec
};

// The order counts: the index of an entry is the input number ffmpeg sees in the second run, and
// "1:a" there picks the mono file by its place. Adding an entry ahead of mono22.flac would make
// mono.raw come from another sound.
const std::vector<TSound>& Sounds() {
  static const std::vector<TSound> sounds = {
      {"s16.wav", {"-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le"}},  // already the output format
      {"mono22.flac", {"-ar", "22050", "-ac", "1", "-sample_fmt", "s16"}},
      {"stereo.mp3", {"-ar", "44100", "-c:a", "libmp3lame"}},
      {"stereo48.m4a", {"-ar", "48000", "-c:a", "aac"}},
      {"stereo48.opus", {"-ar", "48000", "-c:a", "libopus"}},
  };
  return sounds;
}

// Reinterprets raw s16le bytes as samples in the host's byte order. An odd last byte is dropped: 5
// bytes give 2 samples.
std::vector<int16_t> Samples(const Bytes& b) {
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

class FFMpegAudioOracle : public ::testing::Test {
 protected:
  // One ffmpeg run makes every file, one more converts them all back.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_TRUE(FFMpegLoaded());
    // The two expressions parted by the bar are the left and right channels. They differ, so
    // swapped or merged channels would not match the oracle.
    std::vector<std::string> encode = {
        "-f", "lavfi", "-i", "aevalsrc=0.6*sin(440*2*PI*t)|0.3*sin(660*2*PI*t)+0.2*sin(97*2*PI*t):s=48000:d=1"};
    std::vector<std::string> decode;
    // ffmpeg applies options to the next file named, so each sound's options must precede its
    // output. The same pass gathers the inputs of the second run, since all of them must stand
    // before its first output.
    for (const TSound& s : Sounds()) {
      encode.insert(encode.end(), s.Options.begin(), s.Options.end());
      encode.push_back(dir_->File(s.File));
      decode.insert(decode.end(), {"-i", dir_->File(s.File)});
    }
    ASSERT_TRUE(Ffmpeg(encode));
    // Input i is written to its own raw file, so the number in -map must follow the order in which
    // the -i arguments were added above.
    for (size_t i = 0; i < Sounds().size(); ++i)
      decode.insert(decode.end(), {"-map", std::to_string(i) + ":a", "-ar", "44100", "-ac", "2", "-f", "s16le",
                                   dir_->File(Sounds()[i].File) + ".raw"});
    // The mono file as it is.
    decode.insert(decode.end(), {"-map", "1:a", "-f", "s16le", dir_->File("mono.raw")});
    ASSERT_TRUE(Ffmpeg(decode));
    for (const TSound& s : Sounds()) oracle_[s.File] = Samples(ReadFileBytes(dir_->File(s.File) + ".raw"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Every block from the start (or from after a seek) joined.
  static std::vector<int16_t> DecodeAll(TFFMpegAudio& a) {
    std::vector<int16_t> all;
    // The cap of 10000 blocks ends the loop even if the decoder never reports its end.
    for (int32_t blocks = 0; a.DecodeNextBlock() && blocks < 10000; ++blocks) {
      // LastConverted counts bytes, so n counts single 16-bit values over all channels: 4096 bytes
      // of stereo are 2048 values, or 1024 sample pairs.
      const size_t n = size_t(a.LastConverted) / 2;
      // Kept as an index, because the resize may move the buffer and leave a pointer into it
      // dangling.
      const size_t at = all.size();
      all.resize(at + n);
      std::memcpy(all.data() + at, a.BlockBuf, n * 2);
    }
    return all;
  }

  static inline TempDir* dir_ = nullptr;
  // Interleaved stereo samples at 44100 Hz, keyed by TSound::File and filled once for the suite.
  // Looking up a name that is not in Sounds() would add an empty entry instead of failing.
  static inline std::map<std::string, std::vector<int16_t>> oracle_;
};

TEST_F(FFMpegAudioOracle, BlocksAreFfmpegsConversionWithinOneStep) {
  for (const TSound& s : Sounds()) {
    SCOPED_TRACE(s.File);
    TRef<TStream> st = OpenFile(dir_->File(s.File));
    TRef<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
    ASSERT_TRUE(a->Open(st.Get(), FromUTF8(s.File), false));
    EXPECT_EQ(a->Info.Channels, 2);
    EXPECT_EQ(a->Info.SampleRate, 44100);
    // Two channels of two bytes make 4 bytes per sample pair, or 176400 bytes a second.
    EXPECT_EQ(a->Info.BytesPerSecond, 44100 * 4);
    const std::vector<int16_t> got = DecodeAll(*a);
    const std::vector<int16_t>& want = oracle_[s.File];
    const auto [worst, overlap] = BestAlignment(got, want, 2, 64);
    EXPECT_LE(worst, 1);
    // Nothing lost, the resampler's last samples included.
    EXPECT_EQ(overlap, want.size());
    // Full overlap alone would still let surplus samples through at either end; equal sizes rule
    // them out.
    EXPECT_EQ(got.size(), want.size());
  }
}

// Passing true as the last argument of Open keeps the source's own rate and channel count. Nothing
// is resampled then, so the samples must match exactly, with no tolerance of one step.
TEST_F(FFMpegAudioOracle, AdoptingTheSourceFormatKeepsRateAndMono) {
  TRef<TStream> st = OpenFile(dir_->File("mono22.flac"));
  TRef<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
  ASSERT_TRUE(a->Open(st.Get(), u"mono22.flac", true));
  EXPECT_EQ(a->Info.Channels, 1);
  EXPECT_EQ(a->Info.SampleRate, 22050);
  const std::vector<int16_t> got = DecodeAll(*a);
  EXPECT_EQ(got, Samples(ReadFileBytes(dir_->File("mono.raw"))));
  EXPECT_EQ(a->SwrCtx, nullptr);  // copied as decoded
}

TEST_F(FFMpegAudioOracle, SeekToLeavesTheFirstBlockAtTheTarget) {
  for (const char* file : {"s16.wav", "mono22.flac", "stereo.mp3"}) {
    SCOPED_TRACE(file);
    TRef<TStream> st = OpenFile(dir_->File(file));
    TRef<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
    ASSERT_TRUE(a->Open(st.Get(), FromUTF8(file), false));
    // Times are in microseconds within a one-second sound. After the first seek the targets go
    // backwards on the same open object, so rewinding is covered too.
    for (int64_t t : {int64_t{500000}, int64_t{100000}, int64_t{0}}) {
      ASSERT_TRUE(a->SeekTo(t));
      // SeekTo decodes the block itself; no DecodeNextBlock call comes between.
      ASSERT_TRUE(a->Info.HasBlock) << t;
      EXPECT_GE(a->Info.BlockTime, t);
      // Together with the check before, the block may start at the target or at most one block
      // length after it. For a target of 100000 and a block of 23000, starts from 100000 to 123000
      // pass.
      EXPECT_LT(a->Info.BlockTime, t + a->Info.BlockDuration + 1) << t;
    }
  }
  // The block after a seek holds the samples of its time.
  TRef<TStream> st = OpenFile(dir_->File("s16.wav"));
  TRef<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
  ASSERT_TRUE(a->Open(st.Get(), u"s16.wav", false));
  ASSERT_TRUE(a->SeekTo(500000));
  // Turns microseconds into an index of interleaved values, rounding to the nearest sample pair. A
  // BlockTime of 500000 gives 22050 pairs, hence index 44100.
  const size_t first = size_t((a->Info.BlockTime * 44100 + 500000) / 1000000) * 2;
  const std::vector<int16_t>& want = oracle_["s16.wav"];
  // Keeps the comparison below from reading past the end of the oracle.
  ASSERT_LE(first + size_t(a->LastConverted / 2), want.size());
  EXPECT_EQ(std::memcmp(a->BlockBuf, want.data() + first, size_t(a->LastConverted)), 0);
}

// A sound at 1 Hz resamples to 44100 samples for each of its own: one
// packet of 40 samples is 1.76 million samples out. They come in blocks of
// about kMaxBlockSamples, each beginning where the one before ends, and
// together they are ffmpeg's own conversion.
TEST(FFMpegAudioBlocks, ALongFrameComesOutInBoundedBlocks) {
  ASSERT_TRUE(FFMpegLoaded());
  TempDir dir;
  Bytes pcm;
  // Unsigned 8-bit samples around the midpoint 128, in a repeating ramp of seven steps from 68 to
  // 188.
  for (int i = 0; i < 40; ++i) pcm.push_back(uint8_t(128 + (i % 7 - 3) * 20));
  const Bytes wav = testing_audio::RiffWave({testing_audio::FmtChunk(1, 1, 8), testing_audio::Chunk("data", pcm)});
  ASSERT_TRUE(testing_imaging::WriteFileBytes(dir.File("slow.wav"), wav));
  ASSERT_TRUE(Ffmpeg({"-i", dir.File("slow.wav"), "-ar", "44100", "-ac", "2", "-f", "s16le", dir.File("slow.raw")}));
  const std::vector<int16_t> want = Samples(ReadFileBytes(dir.File("slow.raw")));
  // The full length is 40 * 44100 * 2 = 3528000 values. Without this lower bound a short oracle
  // would make the overlap check at the end pass too easily.
  ASSERT_GT(want.size(), size_t{40} * 44100 * 2 - 4096);

  TRef<TStream> st = testing_audio::MemoryStreamOf(wav);
  TRef<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
  ASSERT_TRUE(a->Open(st.Get(), u"slow.wav", false));
  std::vector<int16_t> all;
  // AV_NOPTS_VALUE means there is no known end to compare with, as before the first block or after
  // one without a time.
  int64_t blockEnd = AV_NOPTS_VALUE;
  int32_t blocks = 0, largest = 0;
  for (; a->DecodeNextBlock() && blocks < 1000; ++blocks) {
    largest = std::max(largest, a->LastConverted);
    if (blockEnd != AV_NOPTS_VALUE && a->Info.BlockTime != AV_NOPTS_VALUE) {
      EXPECT_NEAR(double(a->Info.BlockTime), double(blockEnd), 1.0) << "block " << blocks;
    }
    blockEnd = a->Info.BlockTime != AV_NOPTS_VALUE ? a->Info.BlockTime + a->Info.BlockDuration : AV_NOPTS_VALUE;
    const size_t at = all.size(), n = size_t(a->LastConverted) / 2;
    all.resize(at + n);
    if (n > 0) std::memcpy(all.data() + at, a->BlockBuf, n * 2);
  }
  EXPECT_GE(blocks, 20);
  // The limit is in sample pairs and LastConverted in bytes, hence the factor 4; 1024 pairs of
  // slack are allowed over kMaxBlockSamples.
  EXPECT_LE(largest, (TFFMpegAudio::kMaxBlockSamples + 1024) * 4);
  const auto [worst, overlap] = BestAlignment(all, want, 2, 2);
  EXPECT_LE(worst, 1);
  // Up to 4096 values, or 2048 sample pairs, may be missing from the overlap.
  EXPECT_GE(overlap + 4096, want.size());
}

}  // namespace

}  // namespace in_FFMpegAudioTest
