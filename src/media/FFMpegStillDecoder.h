// The still-picture decoder the imaging library's FFmpeg loader asks for
// (installed when the module starts), and the registration the program's
// start-up and tools call once every module has started.
#pragma once

#include <cstdint>

#include "imaging/SysGifLoader.h"
#include "media/FFMpegDll2.h"

// The first frame of a container through TFFMpegVideo, decoded in software.
// A picture stays near its own size in memory: a frame of one packed plane
// no wider than the bitmap's pixels is decoded straight into the bitmap and
// converted there row by row; any other frame is decoded apart and copied,
// and refused when frame, conversion and bitmap together would pass
// PictureDecodeMemoryLimit.
class TFFStillFrameDecoder : public TStillFrameDecoder {
 public:
  TFFStillFrameDecoder();

  bool Open(TStream* stream, const String& extension) override;
  bool DecodeFirstFrame() override;
  int32_t FrameWidth() const override;
  int32_t FrameHeight() const override;
  bool FrameHasAlpha() const override;
  bool CopyFrameToBitmap(TBitmap* bitmap) override;
  TRef<TSysBitmap> TakeDecodedBitmap() override;
  void Close() override;
  void Dispose() override;

  // The decoder's frame buffers (AVCodecContext.get_buffer2; opaque is the
  // decoder).
  static int GetFrameBuffer(AVCodecContext* ctx, AVFrame* frame, int flags);

 private:
  int FrameBuffer(AVCodecContext* ctx, AVFrame* frame, int flags);
  // The frame, decoded into target_, converted there to the bitmap's format.
  bool ConvertInPlace();

  TRef<TFFMpegVideo> video_;
  TRef<TSysBitmap> target_;  // the bitmap handed to the decoder as frame memory
  bool targetHanded_ = false;
};

// A decoder, or nil when the FFmpeg libraries cannot be loaded.
TRef<TStillFrameDecoder> CreateFFStillFrameDecoder();
