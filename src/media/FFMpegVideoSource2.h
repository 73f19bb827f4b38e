// The frame source for every video file that is not an animated GIF:
// TVideoSource2 decodes with TFFMpegVideo, numbers the frames by the
// stream's frame rate, decodes forward for requests within 100 ms of the
// current frame or whose key frame the decoder has already passed, seeks
// for the others, and hands the current frame to a
// TYUVImage or a bitmap. Heavy videos may hold one of ten hardware slots;
// a hardware decoder that fails at the first frame, or more than five
// requests in a row while playing, gives way to the software decoder.
//
// The module installs FFmpegVideoSourceFactory as VideoSourceFactory at
// start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "media/FFMpegDll2.h"
#include "render/ovVideoSource.h"

class TFFVideoFormatConvertor;

TRef<TFrameSource> FFmpegVideoSourceFactory(TStream* stream, bool ownsStream, const String& fileName, bool allowHW,
                                            bool multiThreaded);

// At most kMaxHWSources sources decode with the hardware at a time.
inline constexpr int32_t kMaxHWSources = 10;
bool AcquireHWSlot();
void ReleaseHWSlot();
int32_t HWSourceCount();

// The frame rate used when the file gives none.
inline constexpr int32_t kDefaultFrameRate = 25;

// The decoder threads asked for: the processor count for a codec that
// decodes well in threads when threading is allowed, else 1; 8 processors
// ask for 6 (the decoder clamps to 1..8).
int32_t DecoderThreadsFor(int32_t processors, bool threadedCodec, bool multiThreaded);

// The decoder threads a video of this many pixels a second keeps busy: one
// for each 1920 x 1080 at 30 frames a second begun, and one to spare (at
// least 2). A frame thread holds pictures of its own, and the extractor
// asks for one frame at a time at the video's own pace: threads beyond
// these hold memory without making a frame come sooner.
int32_t DecoderThreadsForRate(double pixelsPerSecond);

class TVideoSource2 : public TFrameSource {
 public:
  TVideoSource2(TStream* stream, bool ownsStream, const String& fileName, bool allowHW, bool multiThreaded);

  String FileName;
  int64_t StartPosition = 0;
  TStream* Stream = nullptr;
  bool OwnsStream = false;
  bool HWDecoding = false;
  bool FirstFrameOK = false;
  int32_t HWErrors = 0;
  bool MultiThreaded = false;
  TRef<TFFMpegVideo> Video;
  // µs per frame and its inverse.
  double FrameDuration = 0.0;
  double FramesPerMicrosecond = 0.0;
  // -1 when unknown: the next request seeks.
  int32_t CurrentFrame = -1;
  // The last reachable frame once the end was found; 0 while unknown.
  int32_t LastFrame = 0;
  TFFVideoFormatConvertor* YUVConvertor = nullptr;  // owned
  TFFVideoFormatConvertor* RGBConvertor = nullptr;  // owned
  // Frames decoded since creation (each DecodeNextFrame that gave one).
  int64_t FramesDecoded = 0;
  // Seeks made by requests since creation.
  int64_t Seeks = 0;
  // The frames carry no times (raw elementary streams): far requests count
  // frames from the start.
  bool Untimed = false;

  // Makes the decoder of a (re)open; tests put a failing decoder here to
  // reach the hardware fallback on machines without a hardware device.
  static std::function<TRef<TFFMpegVideo>(bool hardware)>& VideoMaker();

  bool HasDecoder() const { return Video.Get() != nullptr; }
  // The decoder is made (not released by ReleaseDecoder since).
  bool HasDecoderContext() const { return Video && Video->HasDecoder(); }
  bool GotoFrame(int32_t index) override;
  String PixelFormatName() override;
  bool GetYUVFrame(TYUVImage* image) override;
  bool GetRGBFrame(TBitmap* bitmap) override;
  bool IsHardwareDecoding() override { return HWDecoding; }
  // Frees the decoder and its frame pools; the next request seeks, as for
  // a frame far away.
  void ReleaseDecoder() override;
  void Dispose() override;

 private:
  bool OpenVideo();
  bool Decode(int64_t minTime);
  bool Seek(int64_t time);
  int32_t FrameOfTime(int64_t time) const;
  bool GotoFrameOnce(int32_t n, int32_t& reached);
  // Frame n needs no key frame the decoder has not passed yet (from the
  // container's index; false without one).
  bool KeyFrameNotPast(int32_t n) const;
  // Decodes on to the frame a seek to frame n's time would give.
  bool DecodeForwardTo(int32_t n);
  bool CountFromStart(int32_t n, int32_t& reached);
  TRef<TStream> ownedStream_;
};
