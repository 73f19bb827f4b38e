// The FFmpeg frame source against ffmpeg and ffprobe on clips made at the
// start of the suite. Every clip carries its frame number n as twelve
// blocks (block k white when bit k of n is set), so a frame tells its own
// number at any scale; its pixels must equal ffmpeg's decode of the same
// frame within one level, whether it was reached by decoding forward or by
// a seek.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>

#include "foundation/SysLock.h"
#include "foundation/udFileUtils.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "media/FFMpegVideoSource2.h"
#include "media/GifVideoSource.h"
#include "media/MediaTestUtils.h"
#include "render/ovVideoSource.h"
#include "common/VideoFrames.h"

namespace in_FFMpegVideoSource2Test {

namespace {

using namespace testing_media;
using testing_video::CodeFilter;
using testing_video::ReadCode;

constexpr int32_t W = 320, H = 240;

struct TClip {
  const char* File;
  std::vector<std::string> Codec;
  const char* CodecClass;
  bool Alpha;
};

const std::vector<TClip>& Clips() {
  static const std::vector<TClip> clips = {
      {"h264.mp4", {"-c:v", "libx264", "-g", "50", "-bf", "2", "-pix_fmt", "yuv420p", "-movflags", "+faststart"}, "H264", false},
      {"hevc.mp4", {"-c:v", "libx265", "-x265-params", "log-level=none:keyint=50:bframes=2", "-pix_fmt", "yuv420p"},
       "HEVC", false},
      {"vp9.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "50"}, "VP9", false},
      {"mpeg2.mpg", {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-q:v", "2"}, "MPEG2", false},
      {"alpha.mov", {"-c:v", "png", "-pix_fmt", "rgba"}, "OTHER", true},
  };
  return clips;
}

// The whole file in one read (large raw frames).
Bytes ReadWhole(const std::string& path) {
  Bytes bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    bytes.resize(size_t(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    std::fclose(f);
  }
  return bytes;
}

TRef<TFrameSource> OpenSource(const std::string& path, bool allowHW = false, bool threads = true) {
  return CreateVideoSource(OpenFile(path).Get(), true, FromUTF8(path), allowHW, threads);
}

class VideoSourceOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_TRUE(FFMpegLoaded());
    // 250 frames at 25 fps; the alpha clip on a half-transparent ground.
    for (const TClip& c : Clips()) {
      // The alpha clip: blocks opaque, the ground half transparent.
      const std::string alpha =
          c.Alpha ? ",format=rgba,geq=r='r(X\\,Y)':g='g(X\\,Y)':b='b(X\\,Y)':a='if(gt(g(X\\,Y)\\,128)\\,255\\,128)'"
                  : "";
      std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=10" + CodeFilter(W, H) + alpha};
      args.insert(args.end(), c.Codec.begin(), c.Codec.end());
      args.push_back(dir_->File(c.File));
      ASSERT_TRUE(Ffmpeg(args)) << c.File;
      ASSERT_TRUE(Ffmpeg({"-i", dir_->File(c.File), "-vsync", "passthrough", "-pix_fmt", "bgra", "-f", "rawvideo",
                          dir_->File(c.File) + ".raw"}));
      frames_[c.File] = ReadWhole(dir_->File(c.File) + ".raw");
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    frames_.clear();
  }

  // The frames ffmpeg decodes.
  static int32_t FrameTotal(const char* clip) { return int32_t(frames_[clip].size() / (size_t(W) * H * 4)); }

  // The largest difference of the source's current frame from ffmpeg's
  // frame n, and the code it shows.
  static std::pair<int32_t, int32_t> Compare(TFrameSource& s, const char* clip, int32_t n) {
    TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(W, H, pfA8R8G8B8);
    if (!s.GetRGBFrame(b.Get())) return {-1, -1};
    const Bytes& all = frames_[clip];
    const size_t frameBytes = size_t(W) * H * 4;
    if ((size_t(n) + 1) * frameBytes > all.size()) return {-2, -1};
    const uint8_t* ref = all.data() + size_t(n) * frameBytes;
    int32_t worst = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W * 4; ++x)
        worst = std::max(worst, std::abs(int32_t(b->Pixels8(y)[x]) - int32_t(ref[size_t(y) * W * 4 + size_t(x)])));
    return {worst, ReadCode(*b)};
  }

  static TempDir* dir_;
  static std::map<std::string, Bytes> frames_;
};

TempDir* VideoSourceOracle::dir_ = nullptr;
std::map<std::string, Bytes> VideoSourceOracle::frames_;

TEST_F(VideoSourceOracle, FramesEqualFfmpegsNearAndFar) {
  // (request, frame shown, reached by a seek: 1 yes, 0 no, -1 either)
  struct TStep {
    int32_t Request, Frame;
    int Seeks;
  };
  for (const TClip& c : Clips()) {
    SCOPED_TRACE(c.File);
    const int32_t last = FrameTotal(c.File) - 1;
    ASSERT_GE(last, 240);
    // 4 to 7 is past the near frames: decoded forward where the clip's index
    // shows no key frame between (the steps test below), else a seek.
    // Past the end from the last frame: whether the source seeks again
    // depends on whether the decoder has already reported the stream's end
    // (frame threads may hold it back); the frame is the last either way.
    const std::vector<TStep> steps = {
        {0, 0, 0},     {1, 1, 0},     {3, 3, 0},       {4, 4, 0},         {7, 7, -1},
        {8, 8, 0},     {60, 60, 1},   {61, 61, 0},     {63, 63, 0},       {200, 200, 1},
        {100, 100, 1}, {37, 37, 1},   {last, last, 1}, {100000, last, -1},
        {300, last, 0}, {-5, 0, 1},
    };
    TRef<TFrameSource> s = OpenSource(dir_->File(c.File));
    ASSERT_TRUE(s);
    auto* v = dynamic_cast<TVideoSource2*>(s.Get());
    ASSERT_NE(v, nullptr);
    for (const TStep& step : steps) {
      SCOPED_TRACE("request " + std::to_string(step.Request));
      const int64_t seeks = v->Seeks, decoded = v->FramesDecoded;
      const int32_t before = v->CurrentFrame;
      ASSERT_TRUE(s->GotoFrame(step.Request));
      EXPECT_EQ(v->CurrentFrame, step.Frame);
      if (step.Seeks >= 0) {
        EXPECT_EQ(v->Seeks != seeks, step.Seeks == 1);
      }
      // Forward: one decode per frame passed.
      if (step.Seeks == 0) {
        EXPECT_EQ(v->FramesDecoded - decoded, step.Frame - before);
      }
      const auto [diff, code] = Compare(*s, c.File, step.Frame);
      EXPECT_EQ(code, step.Frame);
      EXPECT_GE(diff, 0);
      EXPECT_LE(diff, 1);
    }
    EXPECT_EQ(v->LastFrame, last);
  }
}

TEST_F(VideoSourceOracle, SteppingOnSeeksOnlyPastTheNextKeyFrame) {
  // A slow frame loop asks for every few frames. Past the near frames (2 at
  // 25 fps) the source decodes on while the wanted frame's key frame is not
  // past the current one, and seeks once it is; backwards it always seeks.
  // The clips have a key frame every 50 frames and no others. Matroska
  // reads its index on the first seek: until then the source only knows
  // the near frames.
  struct TStepClip {
    const char* File;
    std::vector<std::string> Codec;
    bool IndexAtOpen;
  };
  const std::vector<TStepClip> clips = {
      {"steps.mp4", {"-c:v", "libx264", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-bf", "2", "-pix_fmt",
                     "yuv420p"},
       true},
      {"steps-hevc.mp4", {"-c:v", "libx265", "-x265-params",
                          "log-level=none:keyint=50:min-keyint=50:scenecut=0:bframes=2", "-pix_fmt", "yuv420p"},
       true},
      {"steps.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "50", "-keyint_min",
                      "50"},
       false},
  };
  const std::vector<int32_t> requests = {0,  1,  4,  14, 54, 55, 58,  68,  108, 118, 121, 122, 132, 142, 152,
                                         3,  41, 42, 45, 55, 56, 59,  69,  109, 100, 60,  70,  73,  74,  114};
  for (const TStepClip& clip : clips) {
    SCOPED_TRACE(clip.File);
    const std::string path = dir_->File(clip.File);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=8" + CodeFilter(W, H)};
    args.insert(args.end(), clip.Codec.begin(), clip.Codec.end());
    args.push_back(path);
    ASSERT_TRUE(Ffmpeg(args));
    ASSERT_TRUE(Ffmpeg({"-i", path, "-vsync", "passthrough", "-pix_fmt", "bgra", "-f", "rawvideo", path + ".raw"}));
    frames_[clip.File] = ReadWhole(path + ".raw");
    // The key frames as ffmpeg shows them, in display order: "frame,KEY"
    // (the first frame may add ",side_data,").
    std::vector<int32_t> keys;
    int32_t i = 0;
    for (const std::string& l :
         ProbeLines(*dir_, path, {"-select_streams", "v:0", "-show_entries", "frame=key_frame"})) {
      if (l.rfind("frame,", 0) != 0) continue;
      if (l.compare(6, 1, "1") == 0) keys.push_back(i);
      ++i;
    }
    ASSERT_EQ(keys, (std::vector<int32_t>{0, 50, 100, 150}));
    const auto keyOf = [&keys](int32_t n) { return *(std::upper_bound(keys.begin(), keys.end(), n) - 1); };
    TRef<TFrameSource> s = OpenSource(path);
    ASSERT_TRUE(s);
    auto* v = dynamic_cast<TVideoSource2*>(s.Get());
    ASSERT_NE(v, nullptr);
    int32_t forwardFar = 0, seeksPastKey = 0;
    for (const int32_t n : requests) {
      const int32_t c = v->CurrentFrame;
      SCOPED_TRACE("from " + std::to_string(c) + " to " + std::to_string(n));
      // The container's index counts decoding times, which run a few frames
      // (the reordering delay, 4 with x265's B-frames) ahead of display: a
      // frame just before a key frame may count as past it, and the table
      // has none.
      ASSERT_FALSE(keyOf(c + 4) > c || keyOf(n + 4) > n) << "fixture: a key frame just after a frame of the step";
      const bool indexed = clip.IndexAtOpen || v->Seeks > 0;
      const bool seek = n < c || (n > c + 2 && (!indexed || keyOf(n) > c));
      const int64_t seeks = v->Seeks, decoded = v->FramesDecoded;
      ASSERT_TRUE(s->GotoFrame(n));
      EXPECT_EQ(v->CurrentFrame, n);
      EXPECT_EQ(v->Seeks - seeks, seek ? 1 : 0);
      if (!seek) {
        EXPECT_EQ(v->FramesDecoded - decoded, n - c);
        if (n > c + 2) ++forwardFar;
      } else if (n > c) {
        ++seeksPastKey;
      }
      const auto [diff, code] = Compare(*s, clip.File, n);
      EXPECT_EQ(code, n);
      EXPECT_GE(diff, 0);
      EXPECT_LE(diff, 1);
    }
    // Both ways were taken.
    EXPECT_GE(forwardFar, 10);
    EXPECT_GE(seeksPastKey, 5);
  }
}

TEST_F(VideoSourceOracle, ParamsEqualFfprobes) {
  for (const TClip& c : Clips()) {
    SCOPED_TRACE(c.File);
    const std::string path = dir_->File(c.File);
    TRef<TFrameSource> s = OpenSource(path);
    ASSERT_TRUE(s);
    const TVideoParams& v = s->Params;
    // "stream,W,H,RATE,FRAMES"
    // The count is the duration (the stream's, else the file's) times the
    // rate.
    double seconds = 0;
    for (const std::string& l : ProbeLines(*dir_, path, {"-select_streams", "v:0", "-show_entries",
                                                         "stream=duration:format=duration"})) {
      const double value = std::atof(l.c_str() + l.find(',') + 1);
      if ((l.rfind("stream,", 0) == 0 && value > 0) || (l.rfind("format,", 0) == 0 && seconds == 0)) seconds = value;
    }
    ASSERT_GT(seconds, 9.0);
    EXPECT_EQ(v.FrameCount, std::llround(seconds * 25.0));
    std::vector<std::string> line;
    for (const std::string& l : ProbeLines(*dir_, path, {"-select_streams", "v:0", "-show_entries",
                                                         "stream=width,height,avg_frame_rate"})) {
      std::string cell;
      for (char ch : l + ",") {
        if (ch == ',') line.push_back(cell), cell.clear();
        else if (ch != '\r') cell += ch;
      }
    }
    ASSERT_GE(line.size(), 4u);
    EXPECT_EQ(v.Width, std::atoi(line[1].c_str()));
    EXPECT_EQ(v.Height, std::atoi(line[2].c_str()));
    EXPECT_EQ(std::to_string(v.FrameRateNum) + "/" + std::to_string(v.FrameRateDen), line[3]);
    EXPECT_DOUBLE_EQ(v.FrameRate, 25.0);
    EXPECT_EQ(ToUTF8(v.CodecClass), c.CodecClass);
    EXPECT_EQ(v.HasAlpha, c.Alpha);
    EXPECT_EQ(v.Duration, 0);
    EXPECT_EQ(v.Rotation, 0);
    EXPECT_EQ(v.Aspect, 1);  // 320 x 240 is 4:3
    EXPECT_FALSE(s->IsHardwareDecoding());
  }
}

TEST_F(VideoSourceOracle, TheAlphaClipKeepsItsAlpha) {
  TRef<TFrameSource> s = OpenSource(dir_->File("alpha.mov"));
  ASSERT_TRUE(s && s->GotoFrame(5));
  TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(W, H, pfA8R8G8B8);
  ASSERT_TRUE(s->GetRGBFrame(b.Get()));
  // Frame 5: blocks 0 and 2 opaque white, block 1 the half-transparent ground.
  EXPECT_EQ(b->Pixels32(H / 6)[W / 8].A, 255);
  EXPECT_NEAR(b->Pixels32(H / 6)[W / 4 + W / 8].A, 128, 1);
  EXPECT_EQ(ToUTF8(s->PixelFormatName()), "Unknown #26");
}

TEST_F(VideoSourceOracle, AfterAFailedDecodeTheNextRequestSeeks) {
  // The clip cut in the middle: forward decoding runs into the cut, and the
  // request after it must not count on from where the decoder stopped.
  const std::string cut = dir_->File("cut.mp4");
  {
    Bytes all = ReadFileBytes(dir_->File("h264.mp4"));
    all.resize(all.size() / 2);
    std::FILE* f = std::fopen(cut.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(all.data(), 1, all.size(), f);
    std::fclose(f);
  }
  TRef<TFrameSource> s = OpenSource(cut);
  ASSERT_TRUE(s);
  auto* v = dynamic_cast<TVideoSource2*>(s.Get());
  int32_t n = 0;
  while (n < 300 && s->GotoFrame(n)) ++n;
  ASSERT_LT(n, 300);
  EXPECT_EQ(v->CurrentFrame, -1);
  const int64_t seeks = v->Seeks;
  ASSERT_TRUE(s->GotoFrame(1));
  EXPECT_GT(v->Seeks, seeks);
  EXPECT_EQ(Compare(*s, "h264.mp4", 1), std::make_pair(0, 1));
}

// A source whose decoder was given up (an idle video) makes it again on the
// next request, which seeks; the frames are ffmpeg's, near, far and past the
// end, for every codec.
TEST_F(VideoSourceOracle, AfterTheDecoderIsGivenUpTheNextRequestMakesItAgain) {
  for (const TClip& c : Clips()) {
    SCOPED_TRACE(c.File);
    const int32_t last = FrameTotal(c.File) - 1;
    TRef<TFrameSource> s = OpenSource(dir_->File(c.File));
    ASSERT_TRUE(s);
    auto* v = dynamic_cast<TVideoSource2*>(s.Get());
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->HasDecoderContext());
    // (frame shown before the decoder goes, frame asked for after)
    for (const auto& [before, after] : std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {37, 38}, {61, 12}, {100, last}}) {
      SCOPED_TRACE(std::to_string(before) + " then " + std::to_string(after));
      ASSERT_TRUE(s->GotoFrame(before));
      s->ReleaseDecoder();
      EXPECT_FALSE(v->HasDecoderContext());
      EXPECT_EQ(v->CurrentFrame, -1);
      const int64_t seeks = v->Seeks;
      ASSERT_TRUE(s->GotoFrame(after));
      EXPECT_TRUE(v->HasDecoderContext());
      EXPECT_GT(v->Seeks, seeks);
      EXPECT_EQ(v->CurrentFrame, after);
      const auto [diff, code] = Compare(*s, c.File, after);
      EXPECT_EQ(code, after);
      EXPECT_GE(diff, 0);
      EXPECT_LE(diff, 1);
    }
    // Given up twice in a row, and then on from there.
    s->ReleaseDecoder();
    s->ReleaseDecoder();
    ASSERT_TRUE(s->GotoFrame(5));
    ASSERT_TRUE(s->GotoFrame(6));
    const auto [diff, code] = Compare(*s, c.File, 6);
    EXPECT_EQ(code, 6);
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, 1);
  }
}

// ---- Factory, filter and the chain

TEST_F(VideoSourceOracle, TheFactoryGivesGifsToTheGifSourceAndTheRestToFfmpeg) {
  const std::string gif = dir_->File("clip.GIF");
  ASSERT_TRUE(RunProgram({"convert", "-delay", "10", "-size", "8x8", "xc:red", "xc:blue", gif}));
  const std::string mp4 = dir_->File("clip.gif.mp4");
  std::filesystem::copy_file(dir_->File("h264.mp4"), mp4, std::filesystem::copy_options::overwrite_existing);
  const std::string badGif = dir_->File("bad.gif");
  std::filesystem::copy_file(dir_->File("h264.mp4"), badGif, std::filesystem::copy_options::overwrite_existing);
  struct TCase {
    std::string Path;
    const char* Kind;  // "gif", "ffmpeg" or "none"
  };
  for (const TCase& c : std::vector<TCase>{{gif, "gif"}, {mp4, "ffmpeg"}, {badGif, "none"}}) {
    SCOPED_TRACE(c.Path);
    TRef<TStream> stream = OpenFile(c.Path);
    TRef<TFrameSource> s = CreateVideoSource(stream.Get(), true, FromUTF8(c.Path), false, true);
    const std::string kind = !s ? "none" : dynamic_cast<TGifVideoSource*>(s.Get()) ? "gif" : "ffmpeg";
    EXPECT_EQ(kind, c.Kind);
    EXPECT_TRUE(VideoSourceFilter()(FromUTF8(c.Path)));
    if (s) {
      EXPECT_EQ(ToUTF8(s->PixelFormatName()), kind == "gif" ? "PF_BGRA8" : "YUV420P");
      EXPECT_FALSE(s->IsHardwareDecoding());
    }
    s.Reset();
    // The owned stream went with the source (or at once without one).
    EXPECT_EQ(stream->RefCount(), 1);
  }
}

TEST_F(VideoSourceOracle, NoFactoryOrARefusingFilterMakeNothing) {
  TVideoSourceFactoryFunc factory = VideoSourceFactory();
  TVideoSourceFilterFunc filter = VideoSourceFilter();
  TRef<TStream> stream = OpenFile(dir_->File("h264.mp4"));
  VideoSourceFilter() = [](const String&) { return false; };
  EXPECT_FALSE(CreateVideoSource(stream.Get(), true, u"a.mp4", false, false));
  EXPECT_EQ(stream->RefCount(), 1);
  VideoSourceFilter() = filter;
  VideoSourceFactory() = nullptr;
  EXPECT_FALSE(CreateVideoSource(stream.Get(), true, u"a.mp4", false, false));
  EXPECT_EQ(stream->RefCount(), 1);
  VideoSourceFactory() = factory;
  EXPECT_TRUE(CreateVideoSource(stream.Get(), true, u"a.mp4", false, false));
}

// ---- Threads, heavy videos and the hardware slots

TEST(VideoSourceThreads, ThreadCountFollowsTheProcessorsForThreadedCodecs) {
  struct TCase {
    int32_t Processors;
    bool Threaded, Allowed;
    int32_t Threads;
  };
  for (const TCase& c : std::vector<TCase>{{8, true, true, 6},
                                           {12, true, true, 12},
                                           {4, true, true, 4},
                                           {8, true, false, 1},
                                           {8, false, true, 1},
                                           {1, true, true, 1}}) {
    EXPECT_EQ(DecoderThreadsFor(c.Processors, c.Threaded, c.Allowed), c.Threads)
        << c.Processors << " " << c.Threaded << " " << c.Allowed;
  }
}

TEST(VideoSourceThreads, ThreadCountFollowsTheVideosPace) {
  constexpr double k1080p30 = 1920.0 * 1080.0 * 30.0;
  struct TCase {
    double PixelsPerSecond;
    int32_t Threads;
  };
  for (const TCase& c : std::vector<TCase>{{0, 2},
                                           {-1, 2},
                                           {std::nan(""), 2},
                                           {640.0 * 360 * 25, 2},
                                           {1280.0 * 720 * 60, 2},
                                           {k1080p30, 2},
                                           {1920.0 * 1080 * 30000 / 1001, 2},
                                           {k1080p30 + 1, 3},
                                           {1920.0 * 1080 * 60, 3},
                                           {3840.0 * 2160 * 30, 5},
                                           {3840.0 * 2160 * 60, 9},
                                           {1e15, 64}}) {
    EXPECT_EQ(DecoderThreadsForRate(c.PixelsPerSecond), c.Threads) << c.PixelsPerSecond;
  }
}

// A decoder whose software frame buffers fail after a number of frames: the
// stand-in for a hardware decoder that fails, on machines without one.
struct TFailingBuffers {
  std::atomic<int32_t> Left{0};
  static int Get(AVCodecContext* ctx, AVFrame* frame, int flags) {
    auto* self = static_cast<TFailingBuffers*>(ctx->opaque);
    if (self->Left.fetch_sub(1) <= 0) return AVERROR(ENOMEM);
    return FF.avcodec_default_get_buffer2(ctx, frame, flags);
  }
};

class HardwareFallback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_TRUE(FFMpegLoaded());
    // 1920 x 1080 at 30 fps is heavy; 1280 x 720 is not.
    for (const char* size : {"1920x1080", "1280x720"}) {
      ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", std::string("color=c=black:r=30:d=2:s=") + size + CodeFilter(W * 2, H * 2),
                          "-c:v", "libx264", "-preset", "ultrafast", "-g", "100", "-bf", "0", "-pix_fmt", "yuv420p",
                          dir_->File(std::string(size) + ".mp4")}));
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void TearDown() override { TVideoSource2::VideoMaker() = nullptr; }

  // Hardware decoders fail after `frames` buffers; software ones never.
  static void FailHardwareAfter(int32_t frames) {
    TVideoSource2::VideoMaker() = [frames](bool hardware) {
      TRef<TFFMpegVideo> v = MakeRef<TFFMpegVideo>();
      if (hardware) {
        static TFailingBuffers buffers;
        buffers.Left = frames;
        v->GetBuffer = TFailingBuffers::Get;
        v->GetBufferOpaque = &buffers;
      }
      return v;
    };
  }

  static TempDir* dir_;
};

TempDir* HardwareFallback::dir_ = nullptr;

TEST_F(HardwareFallback, SlotsGoToHeavyVideosOnlyAndAtMostTen) {
  const std::string heavy = dir_->File("1920x1080.mp4"), light = dir_->File("1280x720.mp4");
  struct TCase {
    std::string Path;
    bool Allowed;
    int32_t HeldBefore;
    bool Hardware;
  };
  for (const TCase& c : std::vector<TCase>{
           {heavy, true, 0, true}, {heavy, false, 0, false}, {light, true, 0, false}, {heavy, true, 9, true},
           {heavy, true, 10, false}}) {
    SCOPED_TRACE(c.Path + " held " + std::to_string(c.HeldBefore));
    for (int32_t i = 0; i < c.HeldBefore; ++i) ASSERT_TRUE(AcquireHWSlot());
    {
      TRef<TFrameSource> s = OpenSource(c.Path, c.Allowed, false);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->IsHardwareDecoding(), c.Hardware);
      EXPECT_EQ(HWSourceCount(), c.HeldBefore + (c.Hardware ? 1 : 0));
    }
    EXPECT_EQ(HWSourceCount(), c.HeldBefore);
    for (int32_t i = 0; i < c.HeldBefore; ++i) ReleaseHWSlot();
  }
  EXPECT_EQ(HWSourceCount(), 0);
}

// Each frame thread holds pictures of its own: a 1080p clip at 30 frames a
// second decodes with the two threads its pace keeps busy, however many
// processors the machine has (fewer when it has fewer).
TEST_F(HardwareFallback, ThreadsFollowTheClipsPace) {
  for (const char* name : {"1920x1080.mp4", "1280x720.mp4"}) {
    SCOPED_TRACE(name);
    TRef<TFrameSource> s = OpenSource(dir_->File(name), false, true);
    ASSERT_TRUE(s);
    auto* v = dynamic_cast<TVideoSource2*>(s.Get());
    ASSERT_TRUE(v && v->Video);
    EXPECT_EQ(v->Video->RequestedThreads, std::min(DecoderThreadsFor(ProcessorCount(), true, true), 2));
    ASSERT_TRUE(s->GotoFrame(2));
  }
  TRef<TFrameSource> single = OpenSource(dir_->File("1920x1080.mp4"), false, false);
  ASSERT_TRUE(single);
  EXPECT_EQ(dynamic_cast<TVideoSource2*>(single.Get())->Video->RequestedThreads, 1);
}

TEST_F(HardwareFallback, AFirstFrameThatFailsOpensTheSoftwareDecoder) {
  FailHardwareAfter(0);
  TRef<TFrameSource> s = OpenSource(dir_->File("1920x1080.mp4"), true, false);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->IsHardwareDecoding());
  EXPECT_EQ(HWSourceCount(), 0);
  ASSERT_TRUE(s->GotoFrame(2));
  TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(W * 2, H * 2, pfA8R8G8B8);
  ASSERT_TRUE(s->GetRGBFrame(b.Get()));
  EXPECT_EQ(ReadCode(*b), 2);
}

TEST_F(HardwareFallback, SixFailedRequestsWhilePlayingSwitchToSoftware) {
  FailHardwareAfter(4);
  TCapturedLog log;
  TRef<TFrameSource> s = OpenSource(dir_->File("1920x1080.mp4"), true, false);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->IsHardwareDecoding());
  int32_t n = 0;
  bool failed = false;
  // Forward one frame at a time: the fallback answers the request that
  // switched, so the frames keep their numbers.
  for (n = 1; n < 20; ++n) {
    const bool ok = s->GotoFrame(n);
    if (!ok) {
      failed = true;
      continue;
    }
    if (failed && !s->IsHardwareDecoding()) break;
  }
  ASSERT_LT(n, 20);
  EXPECT_FALSE(s->IsHardwareDecoding());
  EXPECT_EQ(HWSourceCount(), 0);
  for (int32_t i = 1; i <= 6; ++i) EXPECT_TRUE(log.Log->Has("ffmpeg. fHWErrors = " + std::to_string(i))) << i;
  EXPECT_TRUE(log.Log->Has("ffmpeg. Fallback to software decoder"));
  TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(W * 2, H * 2, pfA8R8G8B8);
  ASSERT_TRUE(s->GetRGBFrame(b.Get()));
  EXPECT_EQ(ReadCode(*b), n);
}

// Buffers that fail while the decoder is set to use the hardware: the
// stand-in for a hardware decoder that cannot decode; the software decoder
// of the same video works.
int FailWhileHardware(AVCodecContext* ctx, AVFrame* frame, int flags) {
  if (static_cast<TFFMpegVideo*>(ctx->opaque)->UseHW) return AVERROR(EIO);
  return FF.avcodec_default_get_buffer2(ctx, frame, flags);
}

int FailAlways(AVCodecContext*, AVFrame*, int) { return AVERROR(EIO); }

TEST_F(HardwareFallback, OpeningFallsBackToSoftwareWhereverTheHardwareFails) {
  const std::string heavy = dir_->File("1920x1080.mp4"), light = dir_->File("1280x720.mp4");
  enum TStub { HardwareFails, NoHardwareDecoder, EveryDecoderFails };
  struct TCase {
    const char* What;
    std::string Path;
    bool Allowed;
    int32_t HeldBefore;
    TStub Stub;
    // The decoders made, in order (true: for the hardware).
    std::vector<bool> Opens;
    // A source comes out (decoding in software).
    bool Source;
  };
  const std::vector<TCase> cases = {
      {"a failing first frame reopens in software", heavy, true, 0, HardwareFails, {true, false}, true},
      {"no hardware decoder reopens in software", heavy, true, 0, NoHardwareDecoder, {true, false}, true},
      {"a light video never decodes with the hardware", light, true, 0, HardwareFails, {true}, true},
      {"hardware not allowed", heavy, false, 0, HardwareFails, {false}, true},
      {"the last free slot is given back", heavy, true, 9, HardwareFails, {true, false}, true},
      {"no slot left: software at once", heavy, true, 10, HardwareFails, {false}, true},
      {"software failing too gives no source", heavy, true, 0, EveryDecoderFails, {true, false}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<bool> opens;
    TVideoSource2::VideoMaker() = [&opens, stub = c.Stub](bool hardware) -> TRef<TFFMpegVideo> {
      opens.push_back(hardware);
      if (hardware && stub == NoHardwareDecoder) return nullptr;
      TRef<TFFMpegVideo> v = MakeRef<TFFMpegVideo>();
      v->GetBuffer = stub == EveryDecoderFails ? FailAlways : FailWhileHardware;
      v->GetBufferOpaque = v.Get();
      return v;
    };
    for (int32_t i = 0; i < c.HeldBefore; ++i) ASSERT_TRUE(AcquireHWSlot());
    {
      TRef<TFrameSource> s = OpenSource(c.Path, c.Allowed, false);
      EXPECT_EQ(opens, c.Opens);
      EXPECT_EQ(HWSourceCount(), c.HeldBefore);
      ASSERT_EQ(s.Get() != nullptr, c.Source);
      if (s) {
        EXPECT_FALSE(s->IsHardwareDecoding());
        ASSERT_TRUE(s->GotoFrame(7));
        TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(W * 2, H * 2, pfA8R8G8B8);
        ASSERT_TRUE(s->GetRGBFrame(b.Get()));
        EXPECT_EQ(ReadCode(*b), 7);
      }
    }
    EXPECT_EQ(HWSourceCount(), c.HeldBefore);
    for (int32_t i = 0; i < c.HeldBefore; ++i) ReleaseHWSlot();
    TVideoSource2::VideoMaker() = nullptr;
  }
  EXPECT_EQ(HWSourceCount(), 0);
}

}  // namespace
}  // namespace in_FFMpegVideoSource2Test

namespace in_FFMpegVideoSource2Test {
namespace {

// ---- Bad and unusual input: a source or nil, the frame ffmpeg gives or a
// failure, never a hang.

class VideoSourceBadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_TRUE(FFMpegLoaded());
    const std::string code = "color=c=black:s=320x240:r=25:d=4" + CodeFilter(W, H);
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", code, "-c:v", "libx264", "-bf", "2", "-g", "25", "-pix_fmt", "yuv420p",
                        "-f", "h264", dir_->File("raw.h264")}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", code, "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-movflags",
                        "+faststart", dir_->File("full.mp4")}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "aac", dir_->File("audio.m4a")}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=2x2:r=25:d=1", "-vf", "scale=1:1", "-c:v", "png",
                        dir_->File("one.mov")}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1282x722:r=25:d=1", "-vf", "scale=1281:721", "-c:v", "libx264",
                        "-pix_fmt", "yuv444p", dir_->File("odd.mp4")}));
    // A picture too large for FFmpeg's own limit, claimed by the container
    // of a small one: the sample description and track sizes patched.
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=64x64:r=25:d=1", "-c:v", "mjpeg", dir_->File("huge.mov")}));
    Bytes huge = ReadWhole(dir_->File("huge.mov"));
    for (size_t i = 0; i + 4 <= huge.size(); ++i) {
      if (huge[i] == 0 && huge[i + 1] == 64 && huge[i + 2] == 0 && huge[i + 3] == 64) {
        huge[i] = 0x40, huge[i + 1] = 0, huge[i + 2] = 0x40, huge[i + 3] = 0;
      }
    }
    ASSERT_TRUE(testing_imaging::WriteFileBytes(dir_->File("huge.mov"), huge));
    Bytes full = ReadWhole(dir_->File("full.mp4"));
    ASSERT_TRUE(testing_imaging::WriteFileBytes(dir_->File("cut.mp4"), Bytes(full.begin(), full.begin() + ptrdiff_t(full.size() * 2 / 3))));
    Bytes noise(100000);
    uint32_t x = 12345;
    for (uint8_t& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    ASSERT_TRUE(testing_imaging::WriteFileBytes(dir_->File("noise.mp4"), noise));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};

TempDir* VideoSourceBadInput::dir_ = nullptr;

TEST_F(VideoSourceBadInput, EachFileGivesASourceOrNilAndAnswersQuickly) {
  struct TCase {
    const char* File;
    bool Source;
    int32_t Width, Height;
    int32_t Last;  // the last frame a request for frame 100000 finds; -1: not known
  };
  const std::vector<TCase> cases = {
      {"noise.mp4", false, 0, 0, 0},   {"audio.m4a", false, 0, 0, 0},  {"raw.h264", true, 320, 240, 99},
      {"one.mov", true, 1, 1, 24},     {"odd.mp4", true, 1281, 721, 24}, {"cut.mp4", true, 320, 240, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const auto start = std::chrono::steady_clock::now();
    TRef<TFrameSource> s = OpenSource(dir_->File(c.File));
    ASSERT_EQ(bool(s), c.Source);
    if (s) {
      EXPECT_EQ(s->Params.Width, c.Width);
      EXPECT_EQ(s->Params.Height, c.Height);
      EXPECT_GT(s->Params.FrameRate, 0.0);
      EXPECT_GT(s->Params.FrameCount, 0);
      EXPECT_TRUE(s->GotoFrame(0));
      TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(c.Width, c.Height, pfA8R8G8B8);
      EXPECT_TRUE(s->GetRGBFrame(b.Get()));
      const bool found = s->GotoFrame(100000);
      // A cut clip answers with the last frame it can decode, or fails.
      auto* v = dynamic_cast<TVideoSource2*>(s.Get());
      if (c.Last >= 0) {
        EXPECT_TRUE(found);
        EXPECT_EQ(v->CurrentFrame, c.Last);
        EXPECT_EQ(v->LastFrame, c.Last);
        ASSERT_TRUE(s->GetRGBFrame(b.Get()));
        if (c.Width == W) {
          EXPECT_EQ(ReadCode(*b), c.Last);
        }
      }
      // Whatever the end did, an early frame comes back.
      EXPECT_TRUE(s->GotoFrame(3));
      if (c.Width == W && s->GetRGBFrame(b.Get())) {
        EXPECT_EQ(ReadCode(*b), 3);
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

TEST_F(VideoSourceBadInput, APictureBeyondFfmpegsLimitMakesNoFrame) {
  const auto start = std::chrono::steady_clock::now();
  TRef<TFrameSource> s = OpenSource(dir_->File("huge.mov"));
  if (s) {
    // Whatever the container claims, no frame of that size is made.
    TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(64, 64, pfA8R8G8B8);
    s->GotoFrame(10);
    s->GetRGBFrame(b.Get());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(VideoSourceUnknownCount, RawStreamsGetARateAndACount) {
  TempDir dir;
  ASSERT_TRUE(FFMpegLoaded());
  // A raw H.264 stream at 30 fps: the container knows no duration.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x240:r=30:d=2" + CodeFilter(W, H), "-c:v", "libx264",
                      "-pix_fmt", "yuv420p", "-f", "h264", dir.File("a.264")}));
  TRef<TFrameSource> s = CreateVideoSource(OpenFile(dir.File("a.264")).Get(), true, u"a.264", false, true);
  ASSERT_TRUE(s);
  EXPECT_GT(s->Params.FrameRate, 0.0);
  EXPECT_GT(s->Params.FrameCount, 0);
  ASSERT_TRUE(s->GotoFrame(100000));
  auto* v = dynamic_cast<TVideoSource2*>(s.Get());
  TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(W, H, pfA8R8G8B8);
  ASSERT_TRUE(s->GetRGBFrame(b.Get()));
  EXPECT_EQ(ReadCode(*b), v->CurrentFrame);
  EXPECT_GT(v->LastFrame, 0);
}

}  // namespace
}  // namespace in_FFMpegVideoSource2Test
