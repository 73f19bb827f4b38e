// What the player sees of a video: TFrameSource, a source of numbered
// frames of one video file with its TVideoParams, and CreateVideoSource, the
// one entry that makes a source for a file through the process-wide hooks
// VideoSourceFactory and VideoSourceFilter. The media library fills the
// hooks at start-up (FFmpeg for every file, the GIF source in front of it
// for ".gif" files); providers keep the hook they found and hand on what
// they do not serve.
//
// A source is made on the thread that loads a show's objects and then used
// by one thread only (the video extractor's worker).
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/ovLiveCount.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"

class TBitmap;
class TYUVImage;

struct TVideoParams {
  int32_t Width = 0, Height = 0;
  // 0 other or unknown, 1 = 4:3, 2 = 16:9.
  uint8_t Aspect = 0;
  // Of the first decoded frame.
  bool Interlaced = false, TopFieldFirst = false;
  // Frames per second; 0.0 when unknown.
  double FrameRate = 0.0;
  int32_t FrameRateNum = 0, FrameRateDen = 0;
  bool HasAlpha = false;
  // Animated GIFs: the display time of one pass in ms; 0 for other videos.
  int32_t Duration = 0;
  // The number of frames; kUnboundedFrameCount when the end is only known
  // once a request runs into it.
  int32_t FrameCount = 0;
  // "MPEG2", "H264", "HEVC", "MPEG4", "VP9", "OTHER", or "GIF".
  String CodecClass;
  // Clockwise degrees, 0..359.
  int32_t Rotation = 0;
};

inline constexpr int32_t kUnboundedFrameCount = INT32_MAX;

class TFrameSource : public TRefObject {
 public:
  // Sources made and not yet destroyed in the process: a finished slide's
  // decoder must not outlive it.
  static int32_t LiveCount() { return TLiveCount<TFrameSource>::Get(); }

  TVideoParams Params;

  // Makes the frame of that index the current frame.
  virtual bool GotoFrame(int32_t index) = 0;
  // The pixel format of the current frame.
  virtual String PixelFormatName() { return u"PF_BGRA8"; }
  // The current frame into the image's planes, then CommitPlanes.
  virtual bool GetYUVFrame(TYUVImage* image) = 0;
  // The current frame into a bitmap of the frame's size.
  virtual bool GetRGBFrame(TBitmap* bitmap) = 0;
  virtual bool IsHardwareDecoding() { return false; }
  // Gives up what decoding holds to go on from the current frame (decoder
  // threads, their frame pools): called when no frame has been asked for a
  // while. The next GotoFrame makes it again; the frames it gives are the
  // same.
  virtual void ReleaseDecoder() {}

 private:
  TLiveCount<TFrameSource> live_;
};

// stream: the video file; with ownsStream the source keeps a reference to
// it for its lifetime (released with it, or at once when no source is
// made), otherwise the caller keeps it alive while the source lives.
using TVideoSourceFactoryFunc = std::function<TRef<TFrameSource>(
    TStream* stream, bool ownsStream, const String& fileName, bool allowHW, bool multiThreaded)>;
using TVideoSourceFilterFunc = std::function<bool(const String& fileName)>;

TVideoSourceFactoryFunc& VideoSourceFactory();
TVideoSourceFilterFunc& VideoSourceFilter();

// Nil without a factory, when the filter refuses the name, or when the
// factory makes nothing.
TRef<TFrameSource> CreateVideoSource(TStream* stream, bool ownsStream, const String& fileName, bool allowHW,
                                     bool multiThreaded);
