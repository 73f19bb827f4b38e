// The FFmpeg decoder and converter hooks in the sound chains: which decoder
// a file reaches, sound through the chains against ffmpeg's own conversion
// to 44100 Hz 16-bit stereo, start positions, the converter on its own
// (float input, a last short block, draining) and hostile input.
#include "media/FFMpegAudioSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>

#include "media/AudioTestTools.h"
#include "media/MediaTestUtils.h"
#include "media/ovMpeg123AudioSource.h"

namespace in_FFMpegAudioSourceTest {

namespace {

using namespace testing_media;
using testing_audio::AsSamples;
using testing_audio::Chunk;
using testing_audio::FmtChunk;
using testing_audio::RiffWave;
using testing_audio::MemoryStreamOf;
using testing_audio::ReadAll;
using testing_audio::TestSignal;
using testing_audio::TTestPcmSource;
using testing_imaging::WriteFileBytes;

// Interleaved float samples, handed out in reads of any size.
class TFloatSource : public TAudioSource {
 public:
  TFloatSource(std::vector<float> samples, int32_t channels, int32_t rate)
      : TAudioSource(FloatFormat(channels, rate), 0, 0), samples_(std::move(samples)) {}
  static TAudioFormat FloatFormat(int32_t channels, int32_t rate) {
    TAudioFormat f = TTestPcmSource::MakeFormat(channels, rate);
    f.BitsPerSample = 32;
    f.SampleKind = kSampleSigned | kSampleFloat;
    return f;
  }
  int32_t ReadData(void* buffer, int32_t count) override {
    const size_t n = std::min(size_t(std::max(count, 0)), samples_.size() * 4 - offset_);
    std::memcpy(buffer, reinterpret_cast<const uint8_t*>(samples_.data()) + offset_, n);
    offset_ += n;
    return int32_t(n);
  }

 private:
  std::vector<float> samples_;
  size_t offset_ = 0;
};

// Every sample twice: the chain's own mono to stereo (ffmpeg's lowers the
// level by 3 dB instead).
std::vector<int16_t> Doubled(const std::vector<int16_t>& mono) {
  std::vector<int16_t> out;
  out.reserve(mono.size() * 2);
  for (int16_t s : mono) out.insert(out.end(), {s, s});
  return out;
}

TRef<TAudioSource> OpenAs(const std::string& path, const String& name, double startMs = 0) {
  TRef<TStream> s = OpenFile(path);
  if (!s) return nullptr;
  return CreateAudioSourceFromStream(s.Get(), name, startMs);
}

// Within 1 LSB of the oracle after aligning by at most `shift` frames, and
// every oracle sample has its counterpart.
void ExpectMatches(const std::vector<int16_t>& oracle, const std::vector<int16_t>& got, int32_t shift = 64,
                   int32_t tolerance = 1) {
  ASSERT_FALSE(oracle.empty());
  const auto [worst, overlap] = BestAlignment(oracle, got, 2, shift);
  EXPECT_LE(worst, tolerance);
  EXPECT_EQ(overlap, oracle.size()) << got.size() << " samples against " << oracle.size();
}

class FFMpegSourceOracle : public ::testing::Test {
 protected:
  struct TSound {
    const char* File;
    std::vector<std::string> Options;
    bool Mono;
  };
  static const std::vector<TSound>& Sounds() {
    static const std::vector<TSound> sounds = {
        {"f32.wav", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}, false},
        {"mono22.flac", {"-ar", "22050", "-ac", "1", "-sample_fmt", "s16"}, true},
        {"stereo.flac", {"-ar", "44100", "-ac", "2", "-sample_fmt", "s16"}, false},
        {"stereo48.m4a", {"-ar", "48000", "-ac", "2", "-c:a", "aac"}, false},
        {"stereo48.opus", {"-ar", "48000", "-ac", "2", "-c:a", "libopus"}, false},
        {"stereo.mp3", {"-ar", "44100", "-ac", "2", "-c:a", "libmp3lame"}, false},
    };
    return sounds;
  }

  // One ffmpeg run makes every file, one more converts them all back.
  static void SetUpTestSuite() {
    if (!HaveProgram("ffmpeg") || !FFMpegLoaded()) return;
    dir_ = new TempDir();
    std::vector<std::string> encode = {
        "-f", "lavfi", "-i",
        "aevalsrc=0.6*sin(440*2*PI*t)+0.2*sin(3000*2*PI*t)|0.3*sin(660*2*PI*t)+0.2*sin(97*2*PI*t):s=48000:d=1.5"};
    std::vector<std::string> decode;
    for (const TSound& s : Sounds()) {
      encode.insert(encode.end(), s.Options.begin(), s.Options.end());
      encode.push_back(dir_->File(s.File));
      decode.insert(decode.end(), {"-i", dir_->File(s.File)});
    }
    if (!Ffmpeg(encode)) return;
    for (size_t i = 0; i < Sounds().size(); ++i) {
      decode.insert(decode.end(), {"-map", std::to_string(i) + ":a", "-ar", "44100"});
      if (!Sounds()[i].Mono) decode.insert(decode.end(), {"-ac", "2"});
      decode.insert(decode.end(), {"-f", "s16le", dir_->File(Sounds()[i].File) + ".raw"});
    }
    if (!Ffmpeg(decode)) return;
    for (const TSound& s : Sounds()) {
      std::vector<int16_t> pcm = AsSamples(ReadFileBytes(dir_->File(s.File) + ".raw"));
      oracle_[s.File] = s.Mono ? Doubled(pcm) : pcm;
    }
    ready_ = true;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    oracle_.clear();
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "ffmpeg or its libraries missing";
  }

  static std::string Path(const char* file) { return dir_->File(file); }

  static inline TempDir* dir_ = nullptr;
  static inline bool ready_ = false;
  static inline std::map<std::string, std::vector<int16_t>> oracle_;
};

// The MP3 module's hook stands in front of FFmpeg's, which is the only
// converter hook; each file reaches the decoder it belongs to.
TEST_F(FFMpegSourceOracle, FilesReachTheirDecoder) {
  using THook = TRef<TAudioSource> (*)(TStream*, const String&, double);
  using TConv = TRef<TAudioSource> (*)(const TRef<TAudioSource>&, const TAudioFormat&);
  ASSERT_NE(AudioSourceFactory().target<THook>(), nullptr);
  EXPECT_EQ(*AudioSourceFactory().target<THook>(), &CreateMp3Source);
  ASSERT_NE(AudioConverterFactory().target<TConv>(), nullptr);
  EXPECT_EQ(*AudioConverterFactory().target<TConv>(), &CreateFFmpegConverter);

  // FFmpeg's source keeps the decoder's own sample format, interleaved.
  constexpr uint8_t kFloat = kSampleSigned | kSampleFloat;
  struct Case {
    const char* file;
    String name;
    bool mp3;
    int32_t bits;
    uint8_t kind;
  };
  for (const Case& c : {Case{"stereo.mp3", u"stereo.mp3", true, 16, kSampleSigned},
                        Case{"stereo.mp3", u"SONG.MP3", true, 16, kSampleSigned},
                        Case{"stereo48.m4a", u"a.m4a", false, 32, kFloat},
                        Case{"stereo48.opus", u"a.opus", false, 32, kFloat},
                        Case{"stereo.flac", u"a.flac", false, 16, kSampleSigned},
                        Case{"f32.wav", u"a.wav", false, 32, kFloat},
                        // libmpg123 refuses it, FFmpeg takes it
                        Case{"stereo.flac", u"not.mp3", false, 16, kSampleSigned}}) {
    SCOPED_TRACE(ToUTF8(c.name));
    TRef<TAudioSource> src = OpenAs(Path(c.file), c.name);
    ASSERT_TRUE(src);
    if (c.mp3) {
      EXPECT_NE(dynamic_cast<TMpg123AudioSource*>(src.Get()), nullptr);
    } else {
      auto* ff = dynamic_cast<TFFMpegAudioSource*>(src.Get());
      ASSERT_NE(ff, nullptr);
      EXPECT_EQ(ff->Format.BitsPerSample, c.bits);
      EXPECT_EQ(ff->Format.SampleKind, c.kind);
      EXPECT_NEAR(ff->Duration, 1500, 30);
    }
  }
  // The decoder adopts the file's rate and mono.
  TRef<TAudioSource> mono = OpenAs(Path("mono22.flac"), u"m.flac");
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->Format.SampleRate, 22050);
  EXPECT_EQ(mono->Format.Channels, 1);
  EXPECT_EQ(mono->Format.ChannelMask, kChannelMaskMono);
}

// Each format decoded and converted to the device format equals ffmpeg's
// conversion within 1 LSB.
TEST_F(FFMpegSourceOracle, ChainsGiveFfmpegsConversion) {
  for (const char* file : {"f32.wav", "mono22.flac", "stereo.flac", "stereo48.m4a", "stereo48.opus"}) {
    SCOPED_TRACE(file);
    TRef<TAudioSource> src = ConvertAudioSource(OpenAs(Path(file), FromUTF8(file)), StereoFormat16(44100));
    ASSERT_TRUE(src);
    EXPECT_TRUE(SameAudioFormat(src->Format, StereoFormat16(44100)));
    ExpectMatches(oracle_[file], AsSamples(ReadAll(src.Get(), 3000)));
  }
}

// A start position begins at its own sample, not at the packet that holds
// it; a start at the end is refused.
TEST_F(FFMpegSourceOracle, StartPositions) {
  {
    // Lossless at the device format: byte for byte.
    const std::vector<int16_t>& all = oracle_["stereo.flac"];
    for (double ms : {500.0, 1234.5, 0.25}) {
      SCOPED_TRACE(ms);
      TRef<TAudioSource> src = OpenAs(Path("stereo.flac"), u"a.flac", ms);
      ASSERT_NE(dynamic_cast<TFFMpegAudioSource*>(src.Get()), nullptr);
      const int64_t first = src->BytesOf(ms) / 2;
      EXPECT_EQ(src->Position, first * 2);
      const std::vector<int16_t> got = AsSamples(ReadAll(src.Get(), 1000));
      ASSERT_EQ(got.size(), all.size() - size_t(first));
      EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + first));
    }
  }
  // AAC decoded from a seek is not bit-identical to the continuous decode
  // (a few LSB), but a start one frame off would differ by hundreds.
  for (const auto& [file, tolerance] : {std::pair{"stereo48.m4a", 16}, std::pair{"stereo48.opus", 1}}) {
    SCOPED_TRACE(file);
    TRef<TAudioSource> src = ConvertAudioSource(OpenAs(Path(file), FromUTF8(file), 700), StereoFormat16());
    ASSERT_TRUE(src);
    // Lossy decoders need a few packets after a seek to settle, and the
    // resampler starts afresh: compared from 100 ms on. The encoder's
    // padding at the end is trimmed differently after a seek in an MP4, so
    // the last 50 ms are left out.
    const std::vector<int16_t>& all = oracle_[file];
    const std::vector<int16_t> tail(all.begin() + (30870 + 4410) * 2, all.end() - 2205 * 2);
    std::vector<int16_t> got = AsSamples(ReadAll(src.Get(), 3000));
    ASSERT_GT(got.size(), size_t(4410 * 2));
    got.erase(got.begin(), got.begin() + 4410 * 2);
    ExpectMatches(tail, got, 0, tolerance);
  }
  TRef<TAudioSource> whole = OpenAs(Path("stereo.flac"), u"a.flac");
  ASSERT_TRUE(whole);
  EXPECT_FALSE(OpenAs(Path("stereo.flac"), u"a.flac", whole->Duration));
  EXPECT_TRUE(OpenAs(Path("stereo.flac"), u"a.flac", whole->Duration - 100));
}

// Cut files and foreign bytes: a source or nil, never a crash, and never
// more sound than the whole file has.
TEST_F(FFMpegSourceOracle, HostileInput) {
  Bytes noise(20000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t((i * 2654435761u) >> 13);
  const Bytes m4a = ReadFileBytes(Path("stereo48.m4a")), opus = ReadFileBytes(Path("stereo48.opus"));
  struct Case {
    const char* what;
    Bytes bytes;
    String name;
  };
  for (const Case& c : {Case{"noise", noise, u"x.m4a"}, Case{"empty", {}, u"x.opus"},
                        Case{"cut m4a", Bytes(m4a.begin(), m4a.begin() + m4a.size() / 2), u"x.m4a"},
                        Case{"cut opus", Bytes(opus.begin(), opus.begin() + opus.size() / 3), u"x.opus"}}) {
    SCOPED_TRACE(c.what);
    TRef<TStream> s = MemoryStreamOf(c.bytes);
    TRef<TAudioSource> src = CreateAudioSourceFromStream(s.Get(), c.name, 0);
    if (!src) continue;
    TRef<TAudioSource> conv = ConvertAudioSource(src, StereoFormat16());
    ASSERT_TRUE(conv);
    EXPECT_LE(ReadAll(conv.Get()).size(), size_t(44100 * 4 * 2));
  }
}

// Sample rates above the highest any sound has (768 kHz) are refused by
// every source, decoder and converter before a resampler is built for them;
// 768 kHz itself still plays. A header claiming a billion once built a
// 1.6 GB filter, and the decoder's bytes per second overflowed 32 bits.
TEST(FFMpegAudioRates, RatesAboveTheLimitAreRefused) {
  ASSERT_TRUE(FFMpegLoaded()) << "the FFmpeg libraries scripts/setup installs";
  // A-law mono: not for the WAV reader, every rate reaches FFmpeg.
  auto alaw = [](uint32_t rate) {
    Bytes fmt = FmtChunk(1, rate, 8);
    fmt[8] = 6;
    return RiffWave({fmt, Chunk("data", Bytes(600, 0xD5))});
  };
  struct Case {
    uint32_t rate;
    bool plays;
  };
  for (const Case& c : {Case{768000, true}, Case{768001, false}, Case{1075781440u, false}, Case{0x80000000u, false}}) {
    SCOPED_TRACE(c.rate);
    const auto start = std::chrono::steady_clock::now();
    const Bytes wav = alaw(c.rate);
    TRef<TStream> s = MemoryStreamOf(wav);
    TRef<TAudioSource> src = CreateAudioSourceFromStream(s.Get(), u"x.wav", 0);
    EXPECT_EQ(static_cast<bool>(src), c.plays);
    if (src) {
      EXPECT_EQ(src->Format.SampleRate, int32_t(c.rate));
      TRef<TAudioSource> conv = ConvertAudioSource(src, StereoFormat16());
      ASSERT_TRUE(conv);
      EXPECT_GT(ReadAll(conv.Get()).size(), 0u);
    }
    // The decoder on its own: the source's rate is not taken over and its
    // frames are not converted.
    TRef<TStream> again = MemoryStreamOf(wav);
    TRef<TFFMpegAudio> decoder = MakeRef<TFFMpegAudio>();
    if (decoder->Open(again.Get(), u"x.wav", true)) {
      EXPECT_EQ(decoder->Info.BytesPerSecond, int64_t(decoder->Info.SampleRate) * decoder->OutChannels * 2);
      EXPECT_EQ(decoder->OutSampleRate, c.plays ? int32_t(c.rate) : 44100);
      EXPECT_EQ(decoder->DecodeNextBlock(), c.plays);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // Converters: neither FFmpeg's nor the built-in chain takes such a rate
  // on either side.
  TRef<TAudioSource> fast = MakeRef<TTestPcmSource>(std::vector<int16_t>(64), 2, 800000);
  TRef<TAudioSource> normal = MakeRef<TTestPcmSource>(std::vector<int16_t>(64), 2, 44100);
  EXPECT_FALSE(CreateFFmpegConverter(fast, StereoFormat16()));
  EXPECT_FALSE(ConvertAudioSource(fast, StereoFormat16()));
  EXPECT_FALSE(CreateFFmpegConverter(normal, StereoFormat16(800000)));
  EXPECT_FALSE(ConvertAudioSource(normal, StereoFormat16(800000)));
  EXPECT_TRUE(ConvertAudioSource(normal, StereoFormat16(768000)));
}

// The converter on its own: the block sizes, float input, a short last
// block and the samples the resampler holds at the end.
TEST(FFMpegConverter, MatchesFfmpegOnRawInput) {
  if (!HaveProgram("ffmpeg") || !FFMpegLoaded()) GTEST_SKIP() << "ffmpeg or its libraries missing";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  {
    TRef<TAudioSource> f = MakeRef<TFloatSource>(std::vector<float>(8), 2, 48000);
    TRef<TAudioSource> conv = CreateFFmpegConverter(f, StereoFormat16(44100));
    auto* c = dynamic_cast<TFFMpegAudioConverter*>(conv.Get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Num(), 160);
    EXPECT_EQ(c->Den(), 147);
    EXPECT_EQ(c->InBytes(), 8960);
    EXPECT_EQ(c->OutBytes(), 4116);
  }
  struct Case {
    int32_t channels, rate;
    size_t frames;
    bool isFloat;
  };
  // 22050 → 44100 takes blocks of 512 frames: the last block of the second
  // case is 510 frames, so its end lies in what the resampler holds.
  const Case cases[] = {{2, 48000, 30011, true}, {2, 22050, 512 * 5 + 510, false}, {1, 22050, 7000, false},
                        {2, 32000, 9001, false}};
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-y"};
  std::vector<std::vector<float>> floats(std::size(cases));
  std::vector<std::vector<int16_t>> ints(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ints[i] = TestSignal(c.frames, c.channels, uint32_t(i + 7));
    Bytes raw;
    if (c.isFloat) {
      for (int16_t s : ints[i]) floats[i].push_back(float(s) / 32768.0f);
      raw.assign(reinterpret_cast<const uint8_t*>(floats[i].data()),
                 reinterpret_cast<const uint8_t*>(floats[i].data() + floats[i].size()));
    } else {
      raw.assign(reinterpret_cast<const uint8_t*>(ints[i].data()),
                 reinterpret_cast<const uint8_t*>(ints[i].data() + ints[i].size()));
    }
    const std::string in = dir.File("in" + std::to_string(i) + ".raw");
    ASSERT_TRUE(WriteFileBytes(in, raw));
    args.insert(args.end(), {"-f", c.isFloat ? "f32le" : "s16le", "-ar", std::to_string(c.rate), "-ac",
                             std::to_string(c.channels), "-i", in});
  }
  for (size_t i = 0; i < std::size(cases); ++i)
    args.insert(args.end(), {"-map", std::to_string(i) + ":a", "-ar", "44100", "-f", "s16le",
                             dir.File("out" + std::to_string(i) + ".raw")});
  args.insert(args.begin(), "ffmpeg");
  ASSERT_TRUE(RunProgram(args));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.rate << (c.isFloat ? " float" : " s16"));
    TRef<TAudioSource> src;
    if (c.isFloat)
      src = MakeRef<TFloatSource>(floats[i], c.channels, c.rate);
    else
      src = MakeRef<TTestPcmSource>(ints[i], c.channels, c.rate, 999);
    TAudioFormat target = StereoFormat16(44100);
    target.Channels = c.channels;
    target.ChannelMask = src->Format.ChannelMask;
    TRef<TAudioSource> conv = CreateFFmpegConverter(src, target);
    ASSERT_NE(dynamic_cast<TFFMpegAudioConverter*>(conv.Get()), nullptr);
    const std::vector<int16_t> got = AsSamples(ReadAll(conv.Get(), 4 * 333));
    const std::vector<int16_t> oracle = AsSamples(ReadFileBytes(dir.File("out" + std::to_string(i) + ".raw")));
    const auto [worst, overlap] = BestAlignment(oracle, got, c.channels, 64);
    EXPECT_LE(worst, 1);
    EXPECT_EQ(overlap, oracle.size()) << got.size() << " samples against " << oracle.size();
    // Then the converter stays ended.
    uint8_t buf[16];
    EXPECT_LE(conv->Read(buf, sizeof buf), 0);
  }
}

// What the converter hook refuses, and the format tables.
TEST(FFMpegConverter, RefusalsAndFormatTables) {
  ASSERT_TRUE(FFMpegLoaded()) << "the FFmpeg libraries scripts/setup installs";
  TRef<TAudioSource> s16 = MakeRef<TTestPcmSource>(std::vector<int16_t>(8), 2, 22050);
  TAudioFormat planar = StereoFormat16();
  planar.SampleKind |= kSamplePlanar;
  EXPECT_FALSE(CreateFFmpegConverter(nullptr, StereoFormat16()));
  EXPECT_FALSE(CreateFFmpegConverter(s16, planar));
  TRef<TAudioSource> planarSource = MakeRef<TTestPcmSource>(std::vector<int16_t>(8), 2, 22050);
  planarSource->Format.SampleKind |= kSamplePlanar;
  EXPECT_FALSE(CreateFFmpegConverter(planarSource, StereoFormat16()));
  TAudioFormat odd = StereoFormat16();
  odd.BitsPerSample = 24;
  EXPECT_FALSE(CreateFFmpegConverter(s16, odd));

  struct TypeCase {
    int32_t format, bits;
    uint8_t kind;
  };
  const TypeCase types[] = {{AV_SAMPLE_FMT_U8, 8, 0},
                            {AV_SAMPLE_FMT_S16, 16, kSampleSigned},
                            {AV_SAMPLE_FMT_S32, 32, kSampleSigned},
                            {AV_SAMPLE_FMT_FLT, 32, kSampleSigned | kSampleFloat},
                            {AV_SAMPLE_FMT_DBL, 64, kSampleSigned | kSampleFloat},
                            {AV_SAMPLE_FMT_U8P, 8, kSamplePlanar},
                            {AV_SAMPLE_FMT_S16P, 16, kSampleSigned | kSamplePlanar},
                            {AV_SAMPLE_FMT_S32P, 32, kSampleSigned | kSamplePlanar},
                            {AV_SAMPLE_FMT_FLTP, 32, kSampleSigned | kSampleFloat | kSamplePlanar},
                            {AV_SAMPLE_FMT_DBLP, 64, kSampleSigned | kSampleFloat | kSamplePlanar},
                            {AV_SAMPLE_FMT_S64, 64, kSampleSigned},
                            {AV_SAMPLE_FMT_S64P, 64, kSampleSigned | kSamplePlanar}};
  for (const TypeCase& t : types) {
    int32_t bits = -1;
    uint8_t kind = 99;
    SampleTypeOf(t.format, bits, kind);
    EXPECT_EQ(bits, t.bits) << t.format;
    EXPECT_EQ(kind, t.kind) << t.format;
    TAudioFormat f;
    f.BitsPerSample = bits;
    f.SampleKind = kind;
    EXPECT_EQ(SampleFormatOf(f), t.format);
  }
  for (int32_t unknown : {-1, int32_t(AV_SAMPLE_FMT_NB), 1000}) {
    int32_t bits = -1;
    uint8_t kind = 99;
    SampleTypeOf(unknown, bits, kind);
    EXPECT_EQ(bits, 0);
    EXPECT_EQ(kind, 0);
  }
  TAudioFormat s24;
  s24.BitsPerSample = 24;
  s24.SampleKind = kSampleSigned;
  EXPECT_EQ(SampleFormatOf(s24), -1);

  EXPECT_EQ(SpeakerSetToMask(kChannelMaskStereo), AV_CH_LAYOUT_STEREO);
  EXPECT_EQ(SpeakerSetToMask(1 << 17), uint64_t(1) << 17);
  EXPECT_EQ(SpeakerSetToMask(1 << 18), uint64_t(1) << 29);
  EXPECT_EQ(SpeakerSetToMask(1 << 24), uint64_t(1) << 35);
  int32_t channels = 0;
  EXPECT_EQ(MaskToSpeakerSet(AV_CH_LAYOUT_5POINT1_BACK, channels), 0x3F);
  EXPECT_EQ(channels, 6);
  // FFmpeg bits 18..28 have no speaker bit.
  EXPECT_EQ(MaskToSpeakerSet((uint64_t(1) << 20) | (uint64_t(1) << 35), channels), 1 << 24);
  EXPECT_EQ(channels, 1);
}

}  // namespace

}  // namespace in_FFMpegAudioSourceTest
