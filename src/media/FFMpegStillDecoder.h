// The still-picture decoder the imaging library's FFmpeg loader asks for
// (installed when the module starts), and the registration the program's
// start-up and tools call once every module has started.
#pragma once

#include "imaging/SysGifLoader.h"
#include "media/FFMpegDll2.h"

// The first frame of a container through TFFMpegVideo, decoded in software.
class TFFStillFrameDecoder : public TStillFrameDecoder {
 public:
  TFFStillFrameDecoder();

  bool Open(TStream* stream, const String& extension) override;
  bool DecodeFirstFrame() override;
  int32_t FrameWidth() const override;
  int32_t FrameHeight() const override;
  bool FrameHasAlpha() const override;
  bool CopyFrameToBitmap(TBitmap* bitmap) override;
  void Close() override;
  void Dispose() override;

 private:
  TRef<TFFMpegVideo> video_;
};

// A decoder, or nil when the FFmpeg libraries cannot be loaded.
TRef<TStillFrameDecoder> CreateFFStillFrameDecoder();

// The FFmpeg still loader for ".tif", ".tiff" and ".webp".
void RegisterFFmpegStillPictures();
