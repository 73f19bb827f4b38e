#include "media/ovAudioSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ovException.h"
#include "media/AudioTestTools.h"

namespace in_ovAudioSourceTest {

using namespace testing_audio;
using testing_imaging::HaveProgram;
using testing_imaging::ReadFileBytes;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;
using testing_imaging::WriteFileBytes;

namespace {

std::string ReadText(const std::string& file) {
  std::ifstream f(file);
  std::string s;
  std::getline(f, s);
  return s;
}

// soxi's report of one field ("-r", "-c", "-b", "-s").
int64_t Soxi(const std::string& field, const std::string& wav, const std::string& tmp) {
  if (!RunProgram({"soxi", field, wav}, tmp)) return -1;
  return std::stoll(ReadText(tmp));
}

// The chains without installed decoders and converters (restored after).
struct THooksCleared {
  TAudioSourceFactoryFunc sources = std::exchange(AudioSourceFactory(), nullptr);
  TAudioConverterFactoryFunc converters = std::exchange(AudioConverterFactory(), nullptr);
  ~THooksCleared() {
    AudioSourceFactory() = sources;
    AudioConverterFactory() = converters;
  }
};

TRef<TAudioSource> OpenWav(const Bytes& bytes, double startMs = 0) {
  TRef<TStream> s = MemoryStreamOf(bytes);
  return CreateAudioSourceFromStream(s.Get(), u"x.wav", startMs);
}

}  // namespace

// WAVs written by sox and ffmpeg: the fields soxi reports, and samples equal
// to what sox decodes (only the data chunk: a chunk after it is not sound).
TEST(AudioSourceWavOracle, FieldsAndSamplesMatchSox) {
  THooksCleared cleared;
  if (!HaveProgram("sox") || !HaveProgram("soxi") || !HaveProgram("ffmpeg")) GTEST_SKIP() << "sox/ffmpeg missing";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string m8 = dir.File("m8.wav"), s16 = dir.File("s16.wav"), ff = dir.File("ff.wav"),
                    tail = dir.File("tail.wav");
  ASSERT_TRUE(RunProgram({"sox", "-n", "-r", "22050", "-c", "1", "-b", "8", m8, "synth", "0.5", "sine", "440"}));
  ASSERT_TRUE(RunProgram(
      {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", s16, "synth", "0.7", "sine", "300", "sine", "500"}));
  ASSERT_TRUE(RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=f=440:d=0.4",
                          "-ac", "2", "-ar", "32000", "-c:a", "pcm_s16le", "-y", ff}));
  // A trailing chunk after the data.
  Bytes t = ReadFileBytes(s16);
  const Bytes junk = Chunk("junk", Bytes(100, 0x7F));
  t.insert(t.end(), junk.begin(), junk.end());
  const uint32_t riff = static_cast<uint32_t>(t.size() - 8);
  for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  ASSERT_TRUE(WriteFileBytes(tail, t));
  const Bytes ffBytes = ReadFileBytes(ff);
  ASSERT_NE(std::search(ffBytes.begin(), ffBytes.end(), std::begin("LIST"), std::end("LIST") - 1), ffBytes.end())
      << "ffmpeg's WAV is expected to carry a LIST chunk";

  for (const std::string& wav : {m8, s16, ff, tail}) {
    SCOPED_TRACE(wav);
    const std::string raw = wav + ".raw";
    ASSERT_TRUE(RunProgram({"sox", wav == tail ? s16 : wav, "-t", "raw", raw}));
    const Bytes expected = ReadFileBytes(raw);
    TRef<TAudioSource> src = OpenWav(ReadFileBytes(wav));
    ASSERT_TRUE(src);
    const std::string tmp = dir.File("soxi.txt");
    EXPECT_EQ(src->Format.SampleRate, Soxi("-r", wav, tmp));
    EXPECT_EQ(src->Format.Channels, Soxi("-c", wav, tmp));
    EXPECT_EQ(src->Format.BitsPerSample, Soxi("-b", wav, tmp));
    const int64_t frames = Soxi("-s", wav, tmp);
    EXPECT_DOUBLE_EQ(src->Duration, static_cast<double>(frames * 1000) / src->Format.SampleRate);
    EXPECT_EQ(src->Format.SampleKind, src->Format.BitsPerSample == 8 ? 0 : kSampleSigned);
    EXPECT_EQ(src->Format.ChannelMask, src->Format.Channels == 1 ? kChannelMaskMono : kChannelMaskStereo);
    EXPECT_EQ(src->Size, static_cast<int64_t>(expected.size()));
    const Bytes got = ReadAll(src.Get(), 3001);
    EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
    EXPECT_EQ(src->Position, static_cast<int64_t>(got.size()));
  }

  // A start position seeks into the data; Position starts at its bytes.
  TRef<TAudioSource> late = OpenWav(ReadFileBytes(s16), 250);
  ASSERT_TRUE(late);
  const int64_t start = late->BytesOf(250);
  EXPECT_EQ(start, 11025 * 4);
  EXPECT_EQ(late->Position, start);
  const Bytes all = ReadFileBytes(s16 + ".raw");
  EXPECT_TRUE(ReadAll(late.Get()) == Bytes(all.begin() + start, all.end()));
}

// Malformed headers: rejected at once, the stream back where it was, no
// allocation from the numbers they claim.
TEST(AudioSourceWav, MalformedHeadersAreRejected) {
  THooksCleared cleared;
  const Bytes data = Chunk("data", Bytes(400, 1));
  const Bytes list = Chunk("LIST", Bytes(26, 'a'));
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes riffOnly;
  PutTag(riffOnly, "RIFF");
  Bytes hugeData = RiffWave({FmtChunk(2, 44100, 16), Chunk("data", Bytes(64, 0), 0xFFFFFFFFu)});
  const Case cases[] = {
      {"only RIFF", riffOnly},
      {"empty", {}},
      {"wrong magic", [&] { Bytes b = RiffWave({FmtChunk(2, 44100, 16), data}); b[0] = 'X'; return b; }()},
      {"huge fmt size", RiffWave({FmtChunk(2, 44100, 16, 0xFFFFFFF0u), data})},
      {"chunk size past the end", RiffWave({FmtChunk(2, 44100, 16), Chunk("LIST", Bytes(8, 0), 0x7FFFFFFF), data})},
      {"data past the end", RiffWave({FmtChunk(2, 44100, 16), Chunk("data", Bytes(40, 0), 41)})},
      {"data size 0xFFFFFFFF", hugeData},
      {"no data chunk", RiffWave({FmtChunk(2, 44100, 16), list})},
      {"0 channels", RiffWave({FmtChunk(0, 44100, 16), data})},
      {"3 channels", RiffWave({FmtChunk(3, 44100, 16), data})},
      {"rate 0", RiffWave({FmtChunk(2, 0, 16), data})},
      {"rate 2^31", RiffWave({FmtChunk(2, 0x80000000u, 16), data})},
      {"0 bits", RiffWave({FmtChunk(2, 44100, 0), data})},
      {"cut in the fmt chunk", [&] { Bytes b = RiffWave({FmtChunk(2, 44100, 16), data}); b.resize(30); return b; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes in front of the header show that the parser restores the
    // position it was given, not 0.
    Bytes shifted(7, 0xAA);
    shifted.insert(shifted.end(), c.bytes.begin(), c.bytes.end());
    TRef<TStream> s = MemoryStreamOf(shifted);
    s->SetPosition(7);
    TWavInfo info;
    EXPECT_EQ(ParseWavHeader(s.Get(), info), 0);
    EXPECT_EQ(s->GetPosition(), 7);
    EXPECT_FALSE(OpenWav(c.bytes));
  }

  // The accepted forms beside them: canonical, a LIST chunk between, an
  // empty data chunk, and a non-PCM tag that the chain does not take.
  TWavInfo info;
  TRef<TStream> withList = MemoryStreamOf(RiffWave({FmtChunk(2, 44100, 16), list, data}));
  ASSERT_EQ(ParseWavHeader(withList.Get(), info), 1);
  EXPECT_EQ(info.DataOffset, 12 + 24 + 34 + 8);
  EXPECT_EQ(info.DataSize, 400);
  TRef<TAudioSource> empty = OpenWav(RiffWave({FmtChunk(1, 8000, 16), Chunk("data", {})}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Duration, 0);
  EXPECT_EQ(ReadAll(empty.Get()).size(), 0u);
  Bytes floatWav = RiffWave({FmtChunk(2, 44100, 32), data});
  floatWav[20] = 3;
  TRef<TStream> fs = MemoryStreamOf(floatWav);
  EXPECT_EQ(ParseWavHeader(fs.Get(), info), 3);
  EXPECT_FALSE(OpenWav(floatWav));
}

// A block source serves reads of any size across its blocks; Position grows
// by exactly what was delivered and the producer sees the true position.
TEST(AudioSourceBlocks, ReadsSpanBlocksAndTrackPosition) {
  THooksCleared cleared;
  // 1.5 s of 8 kHz mono 16-bit: one-second blocks of 16000 bytes.
  Bytes pcm(24000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7 + i / 256);
  TRef<TAudioSource> src = OpenWav(RiffWave({FmtChunk(1, 8000, 16), Chunk("data", pcm)}));
  ASSERT_TRUE(src);
  EXPECT_DOUBLE_EQ(src->Duration, 1500);
  Bytes got(30000);
  EXPECT_EQ(src->Read(got.data(), 100), 100);
  EXPECT_EQ(src->Position, 100);
  EXPECT_EQ(src->Read(got.data() + 100, 20000), 20000);  // crosses into the second block
  EXPECT_EQ(src->Position, 20100);
  EXPECT_EQ(src->Read(got.data() + 20100, 9000), 3900);  // the end comes short
  EXPECT_EQ(src->Read(got.data(), 10), 0);
  EXPECT_EQ(src->Position, 24000);
  got.resize(24000);
  EXPECT_TRUE(got == pcm);
  EXPECT_DOUBLE_EQ(src->GetPositionMs(), 1500);
}

// One frame per ms (1000 Hz stereo, left 10000, right -10000, 1000
// frames): the sound must be untouched before the fade, fall linearly to
// silence at its end, and end there, whatever sizes the reads have.
TEST(AudioSourceFadeOut, FallsSilentOnTheAskedSample) {
  struct TCase {
    const char* Name;
    double SilentAt;
    int32_t FadeMs;
    int32_t Chunk;  // the inner source's largest read, in bytes
    int64_t Frames;  // delivered
  };
  const TCase cases[] = {
      {"fade inside the sound", 600, 100, 1 << 20, 600},
      {"reads ending mid-frame", 600, 100, 6, 600},
      {"fade longer than what is left", 50, 100, 1 << 20, 50},
      {"no fade: a cut", 600, 0, 1 << 20, 600},
      {"end past the sound's own", 2000, 100, 1 << 20, 1000},
      {"end at the start", 0, 10, 1 << 20, 0},
      {"negative end", -5, 10, 1 << 20, 0},
      {"NaN end", std::nan(""), 10, 1 << 20, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int16_t> samples;
    for (int i = 0; i < 1000; ++i) samples.insert(samples.end(), {10000, -10000});
    auto inner = MakeRef<TTestPcmSource>(samples, 2, 1000, c.Chunk);
    TFadeOutSource fade(inner, c.SilentAt, c.FadeMs);
    const Bytes got = ReadAll(&fade, 4000);
    ASSERT_EQ(static_cast<int64_t>(got.size()), c.Frames * 4);
    uint8_t more[4];
    EXPECT_EQ(fade.Read(more, 4), 0) << "ended";
    const int64_t end = static_cast<int64_t>(c.SilentAt);
    for (int64_t f = 0; f < c.Frames; ++f) {
      int16_t l, r;
      std::memcpy(&l, got.data() + 4 * f, 2);
      std::memcpy(&r, got.data() + 4 * f + 2, 2);
      const int64_t want = c.FadeMs > 0 && f >= end - c.FadeMs ? 10000 * (end - f) / c.FadeMs : 10000;
      ASSERT_EQ(l, want) << "frame " << f;
      ASSERT_EQ(r, -want) << "frame " << f;
    }
  }
}

TEST(AudioSourceNumbers, BytesMsAndRatios) {
  TRef<TTestPcmSource> s = MakeRef<TTestPcmSource>(std::vector<int16_t>(10), 2, 44100);
  EXPECT_EQ(s->BytesOf(1000), 176400);
  // Frame counts round half to even (8000 Hz: 0.0625 ms is half a frame).
  TRef<TTestPcmSource> m = MakeRef<TTestPcmSource>(std::vector<int16_t>(10), 1, 8000);
  EXPECT_EQ(m->BytesOf(0.0625), 0);
  EXPECT_EQ(m->BytesOf(0.1875), 2 * 2);
  EXPECT_EQ(m->BytesOf(0.3125), 2 * 2);
  EXPECT_EQ(s->BytesOf(std::nan("")), 0);
  EXPECT_DOUBLE_EQ(s->MsOf(176400 + 3), 1000);  // whole frames only
  int32_t n = 0, d = 0;
  struct R {
    int32_t a, b, n, d;
  };
  for (const R& r : {R{22050, 44100, 1, 2}, R{48000, 44100, 160, 147}, R{44100, 1, 44100, 1}, R{7, 5, 7, 5},
                     R{44100, 44100, 1, 1}}) {
    ReduceRatio(r.a, r.b, n, d);
    EXPECT_EQ(n, r.n);
    EXPECT_EQ(d, r.d);
  }
  EXPECT_EQ(Gcd(-12, 18), 6);
  EXPECT_EQ(Gcd(0, 0), 0);
}

// The conversion chain: which converters it builds, and that a hook is
// asked before the built-in resampler.
TEST(AudioSourceChain, BuildsTheExpectedConverters) {
  THooksCleared cleared;
  const TAudioFormat device = StereoFormat16(44100);
  {
    TRef<TAudioSource> same = MakeRef<TTestPcmSource>(std::vector<int16_t>(8), 2, 44100);
    TAudioSource* raw = same.Get();
    EXPECT_EQ(ConvertAudioSource(same, device).Get(), raw);
  }
  {
    TRef<TAudioSource> r = ConvertAudioSource(MakeRef<TTestPcmSource>(std::vector<int16_t>(8), 2, 22050), device);
    auto* res = dynamic_cast<TAudioResampler*>(r.Get());
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->InFrames(), 512);
    EXPECT_EQ(res->OutFrames(), 1024);
    EXPECT_TRUE(SameAudioFormat(res->Format, device));
  }
  {
    TRef<TAudioSource> r = ConvertAudioSource(MakeRef<TTestPcmSource>(std::vector<int16_t>(8), 2, 48000), device);
    auto* res = dynamic_cast<TAudioResampler*>(r.Get());
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->InFrames(), 1120);
    EXPECT_EQ(res->OutFrames(), 1029);
  }
  {
    // Mono 22050: resampled as mono, then doubled.
    TRef<TAudioSource> r = ConvertAudioSource(MakeRef<TTestPcmSource>(std::vector<int16_t>{100, 300}, 1, 22050), device);
    ASSERT_NE(dynamic_cast<TMono2StereoResampler*>(r.Get()), nullptr);
    EXPECT_TRUE(SameAudioFormat(r->Format, device));
    EXPECT_EQ(r->Format.Channels, 2);
    EXPECT_EQ(AsSamples(ReadAll(r.Get())), (std::vector<int16_t>{100, 100, 200, 200, 300, 300, 300, 300}));
  }
  {
    // 8-bit without a converter hook: nothing can produce the device format.
    Bytes pcm(100, 0x80);
    TRef<TAudioSource> u8 = OpenWav(RiffWave({FmtChunk(2, 44100, 8), Chunk("data", pcm)}));
    ASSERT_TRUE(u8);
    EXPECT_FALSE(ConvertAudioSource(u8, device));
    EXPECT_FALSE(ConvertAudioSource(nullptr, device));
  }
  {
    int asked = 0;
    AudioConverterFactory() = [&](const TRef<TAudioSource>& s, const TAudioFormat& t) -> TRef<TAudioSource> {
      ++asked;
      if (s->Format.BitsPerSample != 8) return nullptr;
      return MakeRef<TTestPcmSource>(std::vector<int16_t>(4), t.Channels, t.SampleRate);
    };
    Bytes pcm(100, 0x80);
    TRef<TAudioSource> viaHook = ConvertAudioSource(OpenWav(RiffWave({FmtChunk(2, 44100, 8), Chunk("data", pcm)})), device);
    EXPECT_NE(dynamic_cast<TTestPcmSource*>(viaHook.Get()), nullptr);
    TRef<TAudioSource> notServed =
        ConvertAudioSource(MakeRef<TTestPcmSource>(std::vector<int16_t>(8), 2, 32000), device);
    EXPECT_NE(dynamic_cast<TAudioResampler*>(notServed.Get()), nullptr);
    EXPECT_EQ(asked, 2);
    AudioConverterFactory() = nullptr;
  }
  EXPECT_THROW(MakeRef<TMono2StereoResampler>(MakeRef<TTestPcmSource>(std::vector<int16_t>(8), 2, 44100)),
               EAssertionFailed);
}

// The decoder hook is asked first and hands on what it does not take.
TEST(AudioSourceChain, DecoderHookComesBeforeTheWavReader) {
  THooksCleared cleared;
  const Bytes wav = RiffWave({FmtChunk(1, 8000, 16), Chunk("data", Bytes(16, 3))});
  std::vector<String> asked;
  AudioSourceFactory() = [&](TStream*, const String& name, double) -> TRef<TAudioSource> {
    asked.push_back(name);
    if (name != u"a.special") return nullptr;
    return MakeRef<TTestPcmSource>(std::vector<int16_t>(2), 1, 8000);
  };
  TRef<TStream> s1 = MemoryStreamOf(wav);
  TRef<TStream> s2 = MemoryStreamOf(wav);
  EXPECT_NE(dynamic_cast<TTestPcmSource*>(CreateAudioSourceFromStream(s1.Get(), u"a.special", 0).Get()), nullptr);
  EXPECT_NE(dynamic_cast<TWavAudioSource*>(CreateAudioSourceFromStream(s2.Get(), u"b.wav", 0).Get()), nullptr);
  EXPECT_EQ(asked, (std::vector<String>{u"a.special", u"b.wav"}));
  AudioSourceFactory() = nullptr;
  EXPECT_FALSE(CreateAudioSourceFromStream(nullptr, u"x.wav", 0));
}

// The built-in resampler against a floating-point model of the whole stream
// (numpy), within 1 LSB: mono, stereo and more channels, up and down, read in
// odd sizes from a source that itself delivers short reads, so any jump at a
// block border would show.
TEST(AudioSourceResamplerOracle, MatchesLinearModelOfWholeStream) {
  const char* python = "/usr/bin/python3";
  if (access(python, X_OK) != 0) GTEST_SKIP() << "no python";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  struct Case {
    int32_t channels, src, dst;
    size_t frames;
  };
  const Case cases[] = {{2, 22050, 44100, 30011}, {2, 48000, 44100, 40000}, {1, 22050, 44100, 20000},
                        {1, 32000, 44100, 25000}, {3, 44100, 48000, 9000},  {2, 44100, 22050, 5001},
                        {2, 8000, 44100, 3}};
  std::vector<std::string> args = {python, OV_SOURCE_DIR "/tests/media/resample_model.py"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::vector<int16_t> sig = TestSignal(c.frames, c.channels, static_cast<uint32_t>(i + 1));
    const std::string in = dir.File("in" + std::to_string(i) + ".raw");
    ASSERT_TRUE(WriteFileBytes(in, Bytes(reinterpret_cast<const uint8_t*>(sig.data()),
                                          reinterpret_cast<const uint8_t*>(sig.data() + sig.size()))));
    args.insert(args.end(), {in, std::to_string(c.channels), std::to_string(c.src), std::to_string(c.dst),
                             dir.File("out" + std::to_string(i) + ".raw")});
  }
  ASSERT_TRUE(RunProgram(args));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.src << " -> " << c.dst);
    const std::vector<int16_t> model = AsSamples(ReadFileBytes(dir.File("out" + std::to_string(i) + ".raw")));
    TRef<TAudioSource> src =
        MakeRef<TTestPcmSource>(TestSignal(c.frames, c.channels, static_cast<uint32_t>(i + 1)), c.channels, c.src, 1234);
    TRef<TAudioResampler> res = MakeRef<TAudioResampler>(src, c.dst);
    const std::vector<int16_t> got = AsSamples(ReadAll(res.Get(), 777 * 2 * c.channels));
    ASSERT_EQ(got.size(), model.size());
    int worst = 0;
    size_t where = 0;
    for (size_t k = 0; k < got.size(); ++k) {
      const int d = std::abs(got[k] - model[k]);
      if (d > worst) worst = d, where = k;
    }
    EXPECT_LE(worst, 1) << "at sample " << where;
    EXPECT_EQ(res->Format.SampleRate, c.dst);
    EXPECT_EQ(res->Format.Channels, c.channels);
  }
}

}  // namespace in_ovAudioSourceTest
