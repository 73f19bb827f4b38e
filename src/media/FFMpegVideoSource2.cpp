#include "media/FFMpegVideoSource2.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/SysLock.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"
#include "imaging/ovBitmap.h"
#include "media/FFMpegUtils2.h"
#include "render/YUVImage.h"

namespace {

std::atomic<int32_t> HWSources{0};

constexpr int64_t kThreadPixelBudget = int64_t{1} << 27;

// Decoding minimum times: a frame without a time (AV_NOPTS_VALUE, the
// smallest value) still becomes current; any frame is passed over.
constexpr int64_t kMakeCurrent = INT64_MIN;
constexpr int64_t kSkip = INT64_MAX;

// The input ended, also in a read error (MPEG program streams end so).
bool VideoAtEnd(const TFFMpegVideo& v) { return v.EndReached || v.EndOfStream(); }

void WriteLog(StringView text) { GetCurrentLog()->Write(text); }

// Installed ahead of every initialiser without a priority, so that the GIF
// module, which starts later whatever the link order, finds this factory and
// puts its own in front of it.
struct TVideoInstaller {
  TVideoInstaller() { VideoSourceFactory() = FFmpegVideoSourceFactory; }
};
__attribute__((init_priority(60000))) TVideoInstaller videoSourceInstaller;

String CodecClassOf(int32_t id) {
  switch (id) {
    case AV_CODEC_ID_MPEG2VIDEO: return u"MPEG2";
    case AV_CODEC_ID_MPEG4: return u"MPEG4";
    case AV_CODEC_ID_H264: return u"H264";
    case AV_CODEC_ID_VP9: return u"VP9";
    case AV_CODEC_ID_HEVC: return u"HEVC";
    default: return u"OTHER";
  }
}

}  // namespace

bool AcquireHWSlot() {
  if (HWSources.fetch_add(1) + 1 > kMaxHWSources) {
    HWSources.fetch_sub(1);
    return false;
  }
  return true;
}

void ReleaseHWSlot() { HWSources.fetch_sub(1); }

int32_t HWSourceCount() { return HWSources.load(); }

int32_t DecoderThreadsFor(int32_t processors, bool threadedCodec, bool multiThreaded) {
  int32_t t = threadedCodec && multiThreaded ? processors : 1;
  if (t == 8) t = 6;
  return t;
}

int32_t DecoderThreadsForRate(double pixelsPerSecond) {
  constexpr double kPixelsPerThread = 1920.0 * 1080.0 * 30.0;
  if (!(pixelsPerSecond > 0.0)) return 2;
  const double n = std::ceil(pixelsPerSecond / kPixelsPerThread - 1e-9) + 1.0;
  return n >= 64.0 ? 64 : std::max(int32_t(n), 2);
}

TRef<TFrameSource> FFmpegVideoSourceFactory(TStream* stream, bool ownsStream, const String& fileName, bool allowHW,
                                            bool multiThreaded) {
  TRef<TStream> owned(ownsStream ? stream : nullptr);
  if (!stream) return nullptr;
  TRef<TVideoSource2> source = MakeRef<TVideoSource2>(stream, ownsStream, fileName, allowHW, multiThreaded);
  if (!source->HasDecoder()) return nullptr;
  return source;
}

std::function<TRef<TFFMpegVideo>(bool hardware)>& TVideoSource2::VideoMaker() {
  static std::function<TRef<TFFMpegVideo>(bool)> maker;
  return maker;
}

TVideoSource2::TVideoSource2(TStream* stream, bool ownsStream, const String& fileName, bool allowHW,
                             bool multiThreaded)
    : FileName(fileName), Stream(stream), OwnsStream(ownsStream), MultiThreaded(multiThreaded) {
  OV_ASSERT(stream != nullptr, u"TVideoSource2: no stream");
  if (ownsStream) ownedStream_ = TRef<TStream>(stream);
  StartPosition = stream->GetPosition();
  HWDecoding = allowHW && AcquireHWSlot();
  for (;;) {
    if (OpenVideo()) break;
    Video.Reset();
    if (!HWDecoding) break;
    ReleaseHWSlot();
    HWDecoding = false;
    Stream->SetPosition(StartPosition);
  }
}

bool TVideoSource2::Decode(int64_t minTime) {
  if (!Video->DecodeNextFrame(minTime)) return false;
  ++FramesDecoded;
  return true;
}

bool TVideoSource2::Seek(int64_t time) {
  // The frames SeekTo decodes are not counted: the counter is for the
  // forward path.
  return Video->SeekTo(time);
}

int32_t TVideoSource2::FrameOfTime(int64_t time) const {
  const double n = std::floor((double(time) + FrameDuration * 0.5) * FramesPerMicrosecond);
  return n < 0 ? 0 : n > INT32_MAX ? INT32_MAX : int32_t(n);
}

bool TVideoSource2::OpenVideo() {
  const std::function<TRef<TFFMpegVideo>(bool)>& maker = VideoMaker();
  Video = maker ? maker(HWDecoding) : MakeRef<TFFMpegVideo>();
  if (!Video || !Video->Open(Stream, FileName)) return false;
  if (HWDecoding && !Video->IsHeavyVideo()) {
    ReleaseHWSlot();
    HWDecoding = false;
  }
  Video->WantHW = HWDecoding;
  // Each decoder thread holds pictures of its own: huge pictures get fewer
  // threads, so that a decode never holds more than about 2^27 pixels per
  // picture slot.
  // A video's pace asks for no more threads than it keeps busy (a rate the
  // container does not give counts as 60 frames a second).
  const int64_t pixels = std::max<int64_t>(int64_t{Video->VideoInfo.Width} * Video->VideoInfo.Height, 1);
  const int64_t threadCap = std::max<int64_t>(kThreadPixelBudget / pixels, 1);
  const AVRational r = Video->VideoInfo.FrameRate;
  const double fps = r.num > 0 && r.den > 0 ? double(r.num) / r.den : 60.0;
  Video->RequestedThreads = int32_t(std::min<int64_t>(
      {DecoderThreadsFor(ProcessorCount(), Video->IsHWCodec(), MultiThreaded), threadCap,
       DecoderThreadsForRate(double(pixels) * fps)}));
  CurrentFrame = -1;
  bool ok = Decode(kMakeCurrent) && Video->FrameInfo.HasFrame && Video->CurrentFrame && Video->FrameInfo.Format != -1;
  if (ok) {
    FirstFrameOK = true;
    Params.Interlaced = Video->FrameInfo.Interlaced;
    Params.TopFieldFirst = Video->FrameInfo.TopFieldFirst;
    CurrentFrame = 0;
    Untimed = Video->FrameInfo.FrameTime == AV_NOPTS_VALUE;
  }
  const TVideoStreamInfo& info = Video->VideoInfo;
  Params.Rotation = info.Rotation;
  Params.HasAlpha = info.HasAlpha;
  Params.Width = info.Width;
  Params.Height = info.Height;
  const int32_t aspect = ClassifyAspect(info.DisplayAspect);
  Params.Aspect = aspect == 1 ? 2 : aspect == 2 ? 1 : 0;
  // A rate the container does not give is the decoder's, else 25.
  AVRational rate = info.FrameRate;
  if ((rate.num <= 0 || rate.den <= 0) && Video->CodecCtx) rate = Video->CodecCtx->framerate;
  if (rate.num <= 0 || rate.den <= 0) rate = {kDefaultFrameRate, 1};
  Params.FrameRate = double(rate.num) / rate.den;
  Params.FrameRateNum = rate.num;
  Params.FrameRateDen = rate.den;
  FrameDuration = double(rate.den) * 1000000.0 / rate.num;
  FramesPerMicrosecond = 1.0 / FrameDuration;
  // An unknown count comes from the duration and the rate; without a
  // duration the end is found by the request that runs into it.
  int64_t count = Video->FrameCount;
  if (count <= 0) {
    const int64_t d = info.DurationUs > 0 ? info.DurationUs : Video->Duration;
    if (d > 0) count = RoundHalfEven64(double(d) * FramesPerMicrosecond);
  }
  Params.FrameCount = count <= 0 || count > INT32_MAX ? kUnboundedFrameCount : int32_t(count);
  Params.CodecClass = CodecClassOf(info.CodecID);
  Params.Duration = 0;
  return ok;
}

bool TVideoSource2::KeyFrameNotPast(int32_t n) const {
  const int64_t current = Video->IndexedKeyFrame(TruncToInt64(CurrentFrame * FrameDuration));
  const int64_t wanted = Video->IndexedKeyFrame(TruncToInt64(n * FrameDuration));
  return current != AV_NOPTS_VALUE && wanted != AV_NOPTS_VALUE && wanted <= current;
}

bool TVideoSource2::DecodeForwardTo(int32_t n) {
  const int64_t time = TruncToInt64(n * FrameDuration);
  const int64_t minTime = Video->SeekMinTime(time);
  // Unlike the seek, a frame passed over at the input's end does not end the
  // search: frame threads still hold the last frames then.
  do {
    if (!Decode(minTime)) return false;
  } while (!Video->CurrentFrame || !Video->ReachedTime(time));
  if (Video->FrameInfo.FrameTime == AV_NOPTS_VALUE) return false;
  CurrentFrame = FrameOfTime(Video->FrameInfo.FrameTime);
  return true;
}

bool TVideoSource2::GotoFrameOnce(int32_t n, int32_t& reached) {
  reached = n;
  const int32_t w = TruncToInt32(100000.0 * FramesPerMicrosecond);
  // Forward only from a frame that is known: after a failure the decoder's
  // place is not, and counting from it would mislabel frames.
  if (CurrentFrame >= 0 && n >= CurrentFrame && int64_t{n} <= int64_t{CurrentFrame} + w) {
    bool ok = true;
    while (ok && n > CurrentFrame) {
      ++CurrentFrame;
      ok = Decode(n > CurrentFrame ? kSkip : kMakeCurrent);
    }
    if (!ok || !Video->CurrentFrame) {
      CurrentFrame = -1;
      return false;
    }
    return true;
  }
  if (Untimed) return CountFromStart(n, reached);
  // A request beyond the near frames starts the hardware's error count
  // again; one that follows a failed request does not, so that failures
  // while playing still add up to the fallback.
  if (CurrentFrame >= 0) HWErrors = 0;
  // A frame further on whose key frame the decoder has already passed: a
  // seek would go back to that key frame and decode up from there, so
  // decoding on from here is less work. The frame is the one the seek would
  // find: frames are taken by their times, as the seek takes them.
  if (CurrentFrame >= 0 && n > CurrentFrame && KeyFrameNotPast(n)) {
    if (DecodeForwardTo(n)) return true;
    CurrentFrame = -1;
    // At the end the seek below finds the last frame; any other failure
    // leaves the next request to seek.
    if (!VideoAtEnd(*Video)) return false;
  }
  ++Seeks;
  const auto failed = [this](bool ok) { return !ok || !Video->CurrentFrame; };
  const auto atEnd = [this] { return VideoAtEnd(*Video); };
  bool ok = Seek(TruncToInt64(n * FrameDuration));
  if (failed(ok) && !atEnd()) ok = Seek(TruncToInt64(n * FrameDuration + 1.0));
  if (failed(ok) && (!atEnd() || Video->FrameInfo.FrameTime == AV_NOPTS_VALUE)) {
    // Some containers refuse a seek past their end, or land beyond their
    // last frame: seek just past the duration they give, from where
    // decoding runs into the end.
    // When that fails too, from a second before the end, then from the start.
    const int64_t end = std::max(Video->VideoInfo.DurationUs, Video->Duration);
    if (end > 0 && double(n) * FrameDuration > double(end)) {
      for (const int64_t from : {end + TruncToInt64(FrameDuration), std::max<int64_t>(end - 1000000, 0), int64_t{0}}) {
        // The duration may fall short of the last frame: decode on to the end.
        if (!failed(Seek(from))) {
          while (Video->DecodeNextFrame(kSkip)) {
          }
        }
        ok = false;
        if (atEnd() && Video->FrameInfo.FrameTime != AV_NOPTS_VALUE) break;
      }
    }
  }
  if (failed(ok) && atEnd() && Video->FrameInfo.FrameTime != AV_NOPTS_VALUE) {
    // Past the end: the last frame decoded is the last there is.
    n = FrameOfTime(Video->FrameInfo.FrameTime);
    reached = n;
    ok = Seek(TruncToInt64(n * FrameDuration));
    if (failed(ok)) {
      // Containers that refuse a seek near their end: land a second
      // earlier and decode forward to the frame.
      ok = !failed(Seek(std::max<int64_t>(TruncToInt64(n * FrameDuration) - 1000000, 0)));
      while (ok && FrameOfTime(Video->FrameInfo.FrameTime) < n) ok = Decode(kMakeCurrent);
      ok = ok && Video->CurrentFrame && FrameOfTime(Video->FrameInfo.FrameTime) == n;
    }
    if (!failed(ok)) LastFrame = n;
  }
  if (!ok || !Video->CurrentFrame) {
    CurrentFrame = -1;
    return false;
  }
  CurrentFrame = FrameOfTime(Video->FrameInfo.FrameTime);
  return true;
}

bool TVideoSource2::CountFromStart(int32_t n, int32_t& reached) {
  ++Seeks;
  // Without times a seek cannot tell where it landed: open the stream again.
  const auto toStart = [this] {
    CurrentFrame = -1;
    Stream->SetPosition(StartPosition);
    return OpenVideo() && CurrentFrame == 0;
  };
  if (!toStart()) return false;
  while (CurrentFrame < n) {
    if (Decode(CurrentFrame + 1 < n ? kSkip : kMakeCurrent)) {
      ++CurrentFrame;
      continue;
    }
    // The end: the last frame decoded is the last there is.
    if (!VideoAtEnd(*Video) || CurrentFrame < 0) break;
    const int32_t last = CurrentFrame;
    if (!toStart()) return false;
    while (CurrentFrame < last && Decode(CurrentFrame + 1 < last ? kSkip : kMakeCurrent)) ++CurrentFrame;
    if (CurrentFrame != last || !Video->CurrentFrame) break;
    LastFrame = last;
    reached = last;
    return true;
  }
  if (CurrentFrame != n || !Video->CurrentFrame) {
    CurrentFrame = -1;
    return false;
  }
  return true;
}

bool TVideoSource2::GotoFrame(int32_t index) {
  if (!Video) return false;
  int32_t n = std::max(index, 0);
  if (LastFrame > 0 && n > LastFrame) n = LastFrame;
  int32_t reached = n;
  bool ok = GotoFrameOnce(n, reached);
  if (!ok && !Video->EndOfStream() && FirstFrameOK && HWDecoding) {
    ++HWErrors;
    WriteLog(u"ffmpeg. fHWErrors = " + FromUTF8(FormatInt(HWErrors)));
    if (HWErrors > 5) {
      WriteLog(u"ffmpeg. Fallback to software decoder");
      Video.Reset();
      ReleaseHWSlot();
      HWDecoding = false;
      FirstFrameOK = false;
      Stream->SetPosition(StartPosition);
      ok = OpenVideo() && GotoFrame(n);
    }
  }
  return ok;
}

void TVideoSource2::ReleaseDecoder() {
  if (!Video) return;
  Video->ReleaseDecoder();
  // The decoder's place is gone with it.
  if (!Video->HasDecoder()) CurrentFrame = -1;
}

String TVideoSource2::PixelFormatName() {
  const int32_t f = Video ? Video->FrameInfo.Format : -1;
  switch (f) {
    case AV_PIX_FMT_YUV420P: return u"YUV420P";
    case AV_PIX_FMT_YUVJ420P: return u"YUVJ420P";
    case AV_PIX_FMT_NV12: return u"NV12";
    case AV_PIX_FMT_YUV420P10LE: return u"YUV420P10LE";
    case -1: return u"None";
    default: return u"Unknown #" + FromUTF8(FormatInt(f));
  }
}

bool TVideoSource2::GetYUVFrame(TYUVImage* image) {
  if (!Video || !image) return false;
  if (!FillYUVImage(image, Video->CurrentFrame, Video->FrameInfo.Format, YUVConvertor)) return false;
  image->CommitPlanes();
  return true;
}

bool TVideoSource2::GetRGBFrame(TBitmap* bitmap) {
  if (!Video || !bitmap) return false;
  // 32-bit bitmaps keep the frame's alpha.
  if (bitmap->BytesPerPixel() == 4)
    return ConvertFrameToBGRA(bitmap, Video->CurrentFrame, Video->FrameInfo.Format, RGBConvertor);
  return ConvertFrameToBGR(bitmap, Video->CurrentFrame, Video->FrameInfo.Format, RGBConvertor);
}

void TVideoSource2::Dispose() {
  if (YUVConvertor) TRefObject::Free(std::exchange(YUVConvertor, nullptr));
  if (RGBConvertor) TRefObject::Free(std::exchange(RGBConvertor, nullptr));
  Video.Reset();
  ownedStream_.Reset();
  Stream = nullptr;
  if (HWDecoding) {
    ReleaseHWSlot();
    HWDecoding = false;
  }
  TFrameSource::Dispose();
}
