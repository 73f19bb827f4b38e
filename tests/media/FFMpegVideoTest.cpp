// Video decoding against ffprobe and ffmpeg on small testsrc2 clips made at
// the start of the suite: frame times, frames after a seek, the end of the
// stream, interlaced rates, rotation and cover pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "imaging/ovBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "media/FFMpegDll2.h"
#include "media/MediaTestUtils.h"

namespace in_FFMpegVideoTest {

namespace {

using namespace testing_media;

// One row of the clip table. The extension of File picks the container, and File is also the key
// into oracles_, so two rows must not share a name.
struct TClip {
  const char* File;
  std::vector<std::string> Codec;  // ffmpeg's output options
  const char* Name;                // CodecName
};

// Built on first use and kept for the whole run, so the reference stays valid. Set-up pairs inputs
// with outputs by position in this list.
const std::vector<TClip>& Clips() {
  static const std::vector<TClip> clips = {
      {"h264.mp4", {"-c:v", "libx264", "-g", "50", "-bf", "2", "-pix_fmt", "yuv420p"}, "H.264"},
      {"hevc.mp4", {"-c:v", "libx265", "-x265-params", "log-level=none", "-pix_fmt", "yuv420p"}, "HEVC"},
      {"vp9.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"}, "VP9"},
      {"mpeg4.avi", {"-c:v", "mpeg4"}, "MPEG4"},
      {"mpeg2.mpg", {"-c:v", "mpeg2video"}, "MPEG2"},
  };
  return clips;
}

// Must match the testsrc2 size in the encode command. One bgr24 picture is 160 * 120 * 3 = 57600
// bytes.
constexpr int32_t W = 160, H = 120;

// The two members run in parallel: Times[n] belongs to the picture starting at byte n * 57600 of
// Frames.
struct TOracle {
  std::vector<int64_t> Times;  // µs from the stream's start, output order
  Bytes Frames;                // every frame as bgr24
};

class FFMpegVideoOracle : public ::testing::Test {
 protected:
  // One ffmpeg run encodes every clip, one decodes them all to bgr24, and
  // one ffprobe per clip gives the stream's start and the frame times.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_TRUE(FFMpegLoaded());
    // 2 s at 25 frames per second gives 50 frames, 40000 µs apart; the seek targets and the
    // half-frame margin below rest on this spacing.
    std::vector<std::string> encode = {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2"};
    // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the rate, so the
    // raw files hold one picture for each decoded frame.
    std::vector<std::string> decode = {"-vsync", "passthrough"};
    for (const TClip& c : Clips()) {
      // ffmpeg applies output options to the next file name, so each clip's codec options have to
      // come directly before its name.
      encode.insert(encode.end(), c.Codec.begin(), c.Codec.end());
      encode.push_back(dir_->File(c.File));
      decode.insert(decode.begin(), {"-i", dir_->File(c.File)});
    }
    ASSERT_TRUE(Ffmpeg(encode));
    const size_t count = Clips().size();
    for (size_t i = 0; i < count; ++i) {
      // The inputs were put in front in reverse order.
      const std::string map = std::to_string(count - 1 - i) + ":v";
      // With five clips, the first one, h264.mp4, was pushed back to input 4, so i = 0 maps "4:v"
      // and writes h264.mp4.raw.
      decode.insert(decode.end(), {"-map", map, "-pix_fmt", "bgr24", "-f", "rawvideo", dir_->File(Clips()[i].File) + ".raw"});
    }
    ASSERT_TRUE(Ffmpeg(decode));
    for (const TClip& c : Clips()) {
      TOracle& o = oracles_[c.File];
      const std::string path = dir_->File(c.File);
      double start = 0;
      std::vector<double> times;
      for (const std::string& line : ProbeLines(*dir_, path, {"-select_streams", "v:0", "-show_entries",
                                                             "stream=start_time:frame=best_effort_timestamp_time"})) {
        // The lines read like "frame,0.120000": the section name, a comma, then seconds. Lines
        // without a comma carry no value and are skipped.
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const double value = std::atof(line.c_str() + comma + 1);
        if (line.rfind("stream,", 0) == 0) start = value;
        else if (line.rfind("frame,", 0) == 0) times.push_back(value);
      }
      // Subtracted only after the loop, so it doesn't matter whether the stream line comes before
      // or after the frame lines. A start of 0.08 and a frame at 0.12 give 40000; rounding absorbs
      // the error of the double arithmetic.
      for (double t : times) o.Times.push_back(std::llround((t - start) * 1e6));
      o.Frames = ReadFileBytes(path + ".raw");
      // Ties the ffprobe times to the ffmpeg pictures. The seek test indexes Frames by a position
      // found in Times and would read past the end if the counts differed.
      ASSERT_EQ(o.Frames.size(), o.Times.size() * W * H * 3) << c.File;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The stream is handed out through the parameter so that the caller keeps a reference while
  // decoding. The check is EXPECT because gtest's fatal assertions need a function returning void.
  static TRef<TFFMpegVideo> OpenClip(const std::string& file, TRef<TStream>& stream) {
    stream = OpenFile(dir_->File(file));
    TRef<TFFMpegVideo> v = MakeRef<TFFMpegVideo>();
    EXPECT_TRUE(v->Open(stream.Get(), FromUTF8(file)));
    return v;
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::map<std::string, TOracle> oracles_;
};

TEST_F(FFMpegVideoOracle, FrameTimesAreFfprobesAndTheEndDeliversEveryFrame) {
  for (const TClip& c : Clips()) {
    SCOPED_TRACE(c.File);
    TRef<TStream> s;
    TRef<TFFMpegVideo> v = OpenClip(c.File, s);
    // Asked for, hardware decoding falls back to software where there is
    // no device; the frames are the same.
    v->WantHW = true;
    EXPECT_EQ(v->VideoInfo.CodecName, FromUTF8(c.Name));
    EXPECT_EQ(v->VideoInfo.Width, W);
    EXPECT_EQ(v->VideoInfo.Height, H);
    std::vector<int64_t> times;
    // The argument is the lowest frame time that may become current; a value this low lets every
    // frame through.
    while (v->DecodeNextFrame(INT64_MIN + 1)) {
      ASSERT_NE(v->CurrentFrame, nullptr);
      times.push_back(v->FrameInfo.FrameTime);
      // Ends the loop if the decoder never reports the end; a clip has only about 50 frames.
      ASSERT_LE(times.size(), 200u);
    }
    EXPECT_TRUE(v->EndReached);
    const std::vector<int64_t>& want = oracles_[c.File].Times;
    ASSERT_EQ(times.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(times[i], want[i], 1) << "frame " << i;
    EXPECT_NEAR(double(v->FrameCount), double(want.size()), 1.0);
  }
}

TEST_F(FFMpegVideoOracle, SeekToShowsFfmpegsFrame) {
  // pfB8G8R8 has the byte order of ffmpeg's bgr24, so the bytes compare directly. The one bitmap
  // serves all clips and targets.
  const TRef<TDirectBitmap> bmp = MakeRef<TDirectBitmap>(W, H, pfB8G8R8);
  TDirectBitmap* direct = bmp.Get();
  for (const TClip& c : Clips()) {
    const TOracle& o = oracles_[c.File];
    TRef<TStream> s;
    TRef<TFFMpegVideo> v = OpenClip(c.File, s);
    // Before the first key frame's successor, mid-GOP, on a frame, the last frame.
    for (int64_t t : {int64_t{0}, int64_t{520000}, int64_t{1000000}, int64_t{1960000}, int64_t{1230000}}) {
      SCOPED_TRACE(std::string(c.File) + " at " + std::to_string(t));
      // The same decoder takes all targets in turn, so each seek starts from the state the last
      // one left. The final step from 1960000 to 1230000 goes backwards.
      ASSERT_TRUE(v->SeekTo(t));
      ASSERT_NE(v->CurrentFrame, nullptr);
      // The first frame past the target less half a frame.
      size_t n = 0;
      while (n + 1 < o.Times.size() && o.Times[n] <= t - 20000) ++n;
      // For 1230000 the limit is 1210000: frame 30 at 1200000 is passed over and n stops at 31, at
      // 1240000. The n + 1 bound keeps n on the last frame when no time lies past the limit.
      ASSERT_EQ(v->FrameInfo.FrameTime, o.Times[n]);
      ASSERT_TRUE(v->CopyFrameToBitmap(bmp.Get()));
      int32_t worst = 0;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W * 3; ++x)
          worst = std::max(worst, std::abs(int32_t(direct->Pixels8(y)[x]) - int32_t(o.Frames[(n * H + y) * W * 3 + x])));
      // One step per colour channel is allowed for rounding in the colour conversion; a
      // neighbouring frame of the moving test pattern would differ by far more.
      EXPECT_LE(worst, 1);
    }
  }
}

TEST_F(FFMpegVideoOracle, AFrameBeforeTheMinimumIsDecodedWithoutBecomingCurrent) {
  TRef<TStream> s;
  TRef<TFFMpegVideo> v = OpenClip("h264.mp4", s);
  ASSERT_TRUE(v->DecodeNextFrame(INT64_MIN + 1));
  ASSERT_NE(v->CurrentFrame, nullptr);
  const int32_t format = v->FrameInfo.Format;
  // The minimum is about 2147 s, far past this 2 s clip, so the second frame falls below it. The
  // call still returns true and fills FrameInfo, but leaves CurrentFrame null.
  ASSERT_TRUE(v->DecodeNextFrame(2147483647));
  EXPECT_EQ(v->CurrentFrame, nullptr);
  EXPECT_EQ(v->FrameInfo.FrameTime, oracles_["h264.mp4"].Times[1]);
  EXPECT_EQ(v->FrameInfo.Format, format);
  // The skipped frame is used up: with a minimum below all times, the next call delivers the third
  // frame, not the second again.
  ASSERT_TRUE(v->DecodeNextFrame(-2147483647));
  EXPECT_EQ(v->FrameInfo.FrameTime, oracles_["h264.mp4"].Times[2]);
  EXPECT_NE(v->CurrentFrame, nullptr);
  // A seek to 0 decodes exactly the first frame.
  ASSERT_TRUE(v->SeekTo(0));
  EXPECT_EQ(v->FrameInfo.FrameTime, 0);
  // Continuing with the second frame shows that the seek neither lost a frame nor left the first
  // to be delivered twice.
  ASSERT_TRUE(v->DecodeNextFrame(INT64_MIN + 1));
  EXPECT_EQ(v->FrameInfo.FrameTime, oracles_["h264.mp4"].Times[1]);
}

// Stream properties on clips of their own: interlaced rates, rotation,
// cover pictures.
class FFMpegVideoStreamsOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_TRUE(FFMpegLoaded());
    // Inputs are numbered in order: 0 is 25 fps video, 1 is 50 fps video, 2 is a tone, 3 is a
    // small picture. Each run of -map and codec options belongs to the file name that closes it.
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=0.4", "-f", "lavfi", "-i",
                        "testsrc2=s=160x120:r=50:d=1", "-f", "lavfi", "-i", "sine=d=0.5", "-f", "lavfi", "-i",
                        "testsrc2=s=64x64:d=0.04",
                        "-map", "0:v", "-c:v", "libx264", "-pix_fmt", "yuv420p", dir_->File("plain.mp4"),
                        "-map", "1:v", "-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1", dir_->File("i50.mpg"),
                        "-map", "0:v", "-c:v", "mpeg2video", dir_->File("p25.mpg"),
                        "-map", "0:v", "-map", "2:a", "-c:v", "mpeg2video", "-c:a", "mp2", dir_->File("av.mpg"),
                        "-map", "2:a", "-map", "3:v", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v",
                        "attached_pic", dir_->File("cover.mp3")}));
    // The rotation is written when the stream is copied.
    ASSERT_TRUE(Ffmpeg({"-i", dir_->File("plain.mp4"), "-map", "0", "-c", "copy", "-metadata:s:v:0", "rotate=90",
                        dir_->File("rot90.mp4"), "-map", "0", "-c", "copy", "-metadata:s:v:0", "rotate=270",
                        dir_->File("rot270.mp4")}));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TRef<TFFMpegVideo> OpenClip(const std::string& file, TRef<TStream>& stream) {
    stream = OpenFile(dir_->File(file));
    TRef<TFFMpegVideo> v = MakeRef<TFFMpegVideo>();
    EXPECT_TRUE(v->Open(stream.Get(), FromUTF8(file)));
    return v;
  }
  static inline TempDir* dir_ = nullptr;
};

TEST_F(FFMpegVideoStreamsOracle, InterlacedFiftyHalvesRateAndCount) {
  TRef<TStream> s;
  TRef<TFFMpegVideo> v = OpenClip("i50.mpg", s);
  EXPECT_EQ(v->VideoInfo.FrameRate.num, 50);
  // Read before any decoding, because the first interlaced frame changes both rate and count. The
  // later check uses integer division, so 49 would become 24.
  const int64_t count = v->FrameCount;
  EXPECT_NEAR(double(count), 50.0, 1.0);
  ASSERT_TRUE(v->DecodeNextFrame(INT64_MIN + 1));
  EXPECT_TRUE(v->FrameInfo.Interlaced);
  EXPECT_EQ(v->VideoInfo.FrameRate.num, 25);
  EXPECT_EQ(v->FrameCount, count / 2);
  // The 25 fps progressive clip keeps its rate.
  TRef<TFFMpegVideo> p = OpenClip("p25.mpg", s);
  ASSERT_TRUE(p->DecodeNextFrame(INT64_MIN + 1));
  EXPECT_EQ(p->VideoInfo.FrameRate.num, 25);
}

TEST_F(FFMpegVideoStreamsOracle, PacketsOfTheOtherStreamArePassedOver) {
  const std::vector<std::string> frames =
      Probe(*dir_, dir_->File("av.mpg"), {"-select_streams", "v:0", "-show_entries", "frame=key_frame"});
  TRef<TStream> s;
  TRef<TFFMpegVideo> v = OpenClip("av.mpg", s);
  size_t decoded = 0;
  while (v->DecodeNextFrame(INT64_MIN + 1) && decoded < 100) ++decoded;
  // The expected number comes from ffprobe, one line per video frame, so sound packets counted as
  // frames or ending the loop early would show here.
  EXPECT_EQ(decoded, frames.size());
  EXPECT_TRUE(v->EndReached);
  // The same file's sound, in 16-bit stereo blocks with rising times.
  TRef<TStream> s2 = OpenFile(dir_->File("av.mpg"));
  TRef<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
  ASSERT_TRUE(a->Open(s2.Get(), u"av.mpg", false));
  // Starting at -1 lets a first block at time 0 pass the strictly rising check.
  int64_t bytes = 0, last = -1;
  while (a->DecodeNextBlock() && bytes < 10000000) {
    EXPECT_GT(a->Info.BlockTime, last);
    last = a->Info.BlockTime;
    bytes += a->LastConverted;
  }
  // 44100 samples of two channels at two bytes make 176400 bytes per second, so half a second is
  // 88200 bytes. The tolerance leaves room for whole codec blocks at the ends.
  EXPECT_NEAR(double(bytes) / (44100 * 4), 0.5, 0.05);
}

TEST_F(FFMpegVideoStreamsOracle, RotationIsFfprobesTurnedClockwise) {
  for (const char* angle : {"90", "270"}) {
    const std::string file = dir_->File(std::string("rot") + angle + ".mp4");
    const std::vector<std::string> r = Probe(*dir_, file, {"-select_streams", "v:0", "-show_entries", "stream_side_data=rotation"});
    ASSERT_FALSE(r.empty());
    TRef<TStream> s = OpenFile(file);
    TRef<TFFMpegVideo> v = MakeRef<TFFMpegVideo>();
    ASSERT_TRUE(v->Open(s.Get(), u".mp4"));
    // ffprobe counts counterclockwise, hence the minus. A C++ remainder keeps its sign, so 360 is
    // added before the second one: -90 gives 90, and 90 gives -90, then 270.
    EXPECT_EQ(v->VideoInfo.Rotation, ((-std::atoi(r[0].c_str())) % 360 + 360) % 360) << angle;
  }
}

TEST_F(FFMpegVideoStreamsOracle, ACoverPictureIsNoVideoStream) {
  const std::string file = dir_->File("cover.mp3");
  // Created before Open, so that messages logged from there on are captured.
  TCapturedLog log;
  TRef<TStream> s = OpenFile(file);
  TRef<TFFMpegVideo> v = MakeRef<TFFMpegVideo>();
  // A file with no usable video still opens; the lack shows in the stream index of -1, the zero
  // count and the failing decode.
  ASSERT_TRUE(v->Open(s.Get(), u"cover.mp3"));
  EXPECT_EQ(v->FirstVideoStream, -1);
  EXPECT_EQ(v->VideoStreamCount, 0);
  EXPECT_FALSE(v->DecodeNextFrame(INT64_MIN + 1));
  EXPECT_TRUE(log.Log->Has("ffmpeg: no video stream."));
}

}  // namespace

}  // namespace in_FFMpegVideoTest
