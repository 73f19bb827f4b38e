/*
 * Checks MP3 decoding behind CreateAudioSourceFromStream by comparing its PCM with what the mpg123
 * program writes for the same files. The suite setup makes the MP3s and the raw references once in
 * a shared temporary directory, and the fixture's tests open them from memory by file and name.
 * When a tool is missing or a setup step fails, those tests are skipped. The last test covers the
 * seeking reader alone and needs no external program.
 */
#include "media/ovMpeg123AudioSource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "media/AudioTestTools.h"
#include "media/mpg123decoder.h"

namespace in_ovMpeg123AudioSourceTest {

using namespace testing_audio;
using testing_imaging::HaveProgram;
using testing_imaging::ReadFileBytes;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;
using testing_imaging::WriteFileBytes;

namespace {

// MP3s made by ffmpeg's libmp3lame once per suite, with mpg123's decoding of
// each (the same library, so the PCM must be equal byte for byte).
class Mp3Oracle : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made before the tool check, so the directory exists even on an early return and the teardown
    // can delete it either way. ready_ then stays false and SetUp skips each test.
    dir_ = new TempDir();
    if (!HaveProgram("ffmpeg") || !HaveProgram("mpg123") || !dir_->Ok()) return;
    const std::string mono = dir_->File("mono.mp3"), stereo = dir_->File("stereo.mp3");
    ready_ = RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                         "sine=f=440:d=10:sample_rate=44100", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "96k", "-y",
                         mono}) &&
             RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                         "aevalsrc=0.5*sin(440*2*PI*t)|0.4*sin(660*2*PI*t)+0.1*sin(9000*2*PI*t):s=44100:d=10",
                         "-c:a", "libmp3lame", "-b:a", "160k", "-y", stereo});
    if (!ready_) return;
    // A copy cut mid-stream.
    const Bytes whole = ReadFileBytes(stereo);
    // Ten seconds at 160 kbit/s are about 200,000 bytes, so the copy keeps about 66,700 of them,
    // while the header at its start still tells the full length.
    ready_ = WriteFileBytes(dir_->File("cut.mp3"), Bytes(whole.begin(), whole.begin() + whole.size() / 3 + 77));
    for (const char* name : {"mono", "stereo"})
      ready_ = ready_ && RunProgram({"mpg123", "-q", "-s", dir_->File(std::string(name) + ".mp3")},
                                    dir_->File(std::string(name) + ".raw"));
    // The length scan finds the cut stream shorter than its header says, and
    // libmpg123 then leaves the encoder delay and padding in.
    ready_ = ready_ && RunProgram({"mpg123", "-q", "-s", "--no-gapless", dir_->File("cut.mp3")}, dir_->File("cut.raw"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "ffmpeg or mpg123 missing";
  }
  static Bytes File(const std::string& name) { return ReadFileBytes(dir_->File(name)); }
  // The local stream reference ends on return, yet tests read the source afterwards, so the source
  // must keep its own hold on the data.
  static TRef<TAudioSource> Open(const std::string& file, const String& name, double startMs = 0) {
    TRef<TStream> s = MemoryStreamOf(File(file));
    return CreateAudioSourceFromStream(s.Get(), name, startMs);
  }

  static TempDir* dir_;
  static bool ready_;
};

TempDir* Mp3Oracle::dir_ = nullptr;
bool Mp3Oracle::ready_ = false;

}  // namespace

TEST_F(Mp3Oracle, PcmEqualsMpg123) {
  struct Case {
    const char* file;
    const char16_t* name;
    int32_t channels;
  };
  for (const Case& c : {Case{"mono.mp3", u"mono.mp3", 1}, Case{"stereo.mp3", u"stereo.mp3", 2},
                        Case{"stereo.mp3", u"SONG.MP3", 2}}) {
    SCOPED_TRACE(c.file);
    TRef<TAudioSource> src = Open(c.file, c.name);
    auto* mp3 = dynamic_cast<TMpg123AudioSource*>(src.Get());
    // Another decoder in the chain could also open the file, so the type is checked first.
    // Otherwise the comparison might not test this class at all.
    ASSERT_NE(mp3, nullptr);
    // 10 s at 44100 Hz give 441000 samples per channel, the same for mono and stereo. Encoder
    // delay and padding must be left out to reach exactly this number.
    EXPECT_EQ(mp3->Decoder()->Samples(), 441000);
    EXPECT_DOUBLE_EQ(src->Duration, 10000);
    EXPECT_EQ(src->Format.Channels, c.channels);
    EXPECT_EQ(src->Format.ChannelMask, c.channels == 1 ? kChannelMaskMono : kChannelMaskStereo);
    EXPECT_EQ(src->Format.SampleRate, 44100);
    EXPECT_EQ(src->Format.BitsPerSample, 16);
    const Bytes expected = File(std::string(c.file).substr(0, std::string(c.file).size() - 4) + ".raw");
    // Two bytes per sample make 882,000 bytes for mono and 1,764,000 for stereo. This checks the
    // reference itself before it is used.
    ASSERT_EQ(expected.size(), 441000u * 2 * static_cast<size_t>(c.channels));
    const Bytes got = ReadAll(src.Get(), 10007);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(src->Position, src->Size);
  }
}

TEST_F(Mp3Oracle, StartPositionSeeksToItsSample) {
  TRef<TAudioSource> src = Open("stereo.mp3", u"stereo.mp3", 2500);
  auto* mp3 = dynamic_cast<TMpg123AudioSource*>(src.Get());
  ASSERT_NE(mp3, nullptr);
  // 2500 ms at 44.1 samples per ms is sample 110250, or byte 441,000 with 4 bytes per stereo
  // frame. It is checked before ReadAll, which moves the decoder on.
  EXPECT_EQ(mp3->Decoder()->SamplePos(), 110250);
  EXPECT_EQ(src->Position, 110250 * 4);
  const Bytes all = File("stereo.raw");
  const Bytes got = ReadAll(src.Get());
  // MP3 frames can depend on data from earlier ones, so a seek that only jumped to the right frame
  // could differ in its first samples. The whole tail must equal the decoding from the start.
  EXPECT_TRUE(got == Bytes(all.begin() + 110250 * 4, all.end()));
  // A fractional start is rounded to whole milliseconds first.
  TRef<TAudioSource> frac = Open("mono.mp3", u"mono.mp3", 1000.4);
  ASSERT_TRUE(frac);
  // 1000 ms is sample 44100, whereas 1000.4 ms unrounded would land near sample 44117.
  EXPECT_EQ(dynamic_cast<TMpg123AudioSource*>(frac.Get())->Decoder()->SamplePos(), 44100);
}

// Damaged or foreign input: what libmpg123 can decode matches mpg123; what it
// cannot is handed on down the chain, never a crash.
TEST_F(Mp3Oracle, DamagedAndForeignInput) {
  {
    TRef<TAudioSource> cut = Open("cut.mp3", u"cut.mp3");
    ASSERT_TRUE(cut);
    const Bytes got = ReadAll(cut.Get()), expected = File("cut.raw");
    EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
  }
  Bytes id3Only = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 100};
  // The buffer ends with the tag's 100 content bytes, so no audio frame follows it.
  id3Only.resize(10 + 100, 0);
  Bytes noise(5000);
  // The bytes come from the index alone, so a failure repeats with the same input on each run.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  const Bytes wav = RiffWave({FmtChunk(1, 8000, 16), Chunk("data", Bytes(16, 9))});
  struct Case {
    const char* name;
    Bytes bytes;
    bool wavExpected;
  };
  for (const Case& c : {Case{"ID3 only", id3Only, false}, Case{"empty", {}, false}, Case{"noise", noise, false},
                        Case{"a WAV named .mp3", wav, true},
                        Case{"three bytes", Bytes{0xFF, 0xFB, 0x90}, false}}) {
    SCOPED_TRACE(c.name);
    TRef<TStream> s = MemoryStreamOf(c.bytes);
    TRef<TAudioSource> src = CreateAudioSourceFromStream(s.Get(), u"x.mp3", 0);
    if (c.wavExpected) {
      // Handed on past this hook (to FFmpeg when it is there, else the WAV
      // reader): the data chunk's samples.
      ASSERT_TRUE(src);
      EXPECT_EQ(dynamic_cast<TMpg123AudioSource*>(src.Get()), nullptr);
      EXPECT_TRUE(ReadAll(src.Get()) == Bytes(16, 9));
    } else if (src) {
      // A source is allowed here, but its output is bounded by the input: 5000 bytes of noise may
      // give at most 10,000,000 bytes, and empty input none.
      EXPECT_LE(ReadAll(src.Get()).size(), c.bytes.size() * 2000);
    }
  }
  // A stream that fails under libmpg123's reads: no exception crosses the
  // callbacks or leaves the chain.
  struct TFailingStream : TMemoryStream {
    // Only reading is overridden, so the stream can still be filled by Write below and first fails
    // once the chain reads from it.
    int32_t ReadData(std::span<uint8_t>, int32_t, int32_t) override { throw EStreamReadError(u"broken"); }
  };
  TRef<TMemoryStream> failing = MakeRef<TFailingStream>();
  const Bytes mp3 = File("stereo.mp3");
  failing->Write(mp3.data(), static_cast<int32_t>(mp3.size()));
  // Writing leaves the position at the end, so it is set back for the chain to start at the first
  // byte.
  failing->SetPosition(0);
  TRef<TAudioSource> none;
  EXPECT_NO_THROW(none = CreateAudioSourceFromStream(failing.Get(), u"x.mp3", 0));
  EXPECT_FALSE(none);
  // Only ".mp3" names are tried: an MP3 under another name is not decoded.
  TRef<TStream> s = MemoryStreamOf(File("stereo.mp3"));
  // The result may be null or a source of another type. The cast gives null for both, so either
  // one passes.
  EXPECT_EQ(dynamic_cast<TMpg123AudioSource*>(CreateAudioSourceFromStream(s.Get(), u"song.wav", 0).Get()), nullptr);
}

TEST(Mp3Reader, SeekClampsToTheStream) {
  TRef<TMP3Source> reader = MakeRef<TMP3Source>(MemoryStreamOf(Bytes(1000, 1)));
  struct Case {
    int64_t offset;
    int whence;
    int64_t expected;
  };
  // One reader runs through the cases in order, so the SEEK_CUR ones build on the position before:
  // 10 + 5 gives 15, then 15 - 20 is clamped to 0. From the end, 1000 + 50 is clamped to 1000.
  for (const Case& c : {Case{10, SEEK_SET, 10}, Case{5, SEEK_CUR, 15}, Case{-20, SEEK_CUR, 0}, Case{-1, SEEK_END, 999},
                        Case{50, SEEK_END, 1000}, Case{4000, SEEK_SET, 1000}, Case{7, 99, 0}}) {
    EXPECT_EQ(reader->Seek(c.offset, c.whence), c.expected) << c.offset << " " << c.whence;
  }
  // The unknown whence 99 returned 0 but must not move the reader, which still stands at 1000 from
  // the case before it.
  EXPECT_EQ(reader->Pos(), 1000);
  uint8_t buf[8];
  EXPECT_EQ(reader->ReadAt(buf, sizeof buf), 0);
  reader->Seek(996, SEEK_SET);
  // Only bytes 996 to 999 are left, so a request for 8 is cut to 4, while at the end a read gives
  // 0.
  EXPECT_EQ(reader->ReadAt(buf, sizeof buf), 4);
  EXPECT_EQ(reader->Pos(), 1000);
}

}  // namespace in_ovMpeg123AudioSourceTest
