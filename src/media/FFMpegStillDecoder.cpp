#include "media/FFMpegStillDecoder.h"

#include "media/FFMpegUtils2.h"

namespace {

const bool installed = [] {
  StillFrameDecoderFactory() = CreateFFStillFrameDecoder;
  return true;
}();

}  // namespace

TFFStillFrameDecoder::TFFStillFrameDecoder() : video_(MakeRef<TFFMpegVideo>()) {
  // A picture is one frame: no device is worth setting up for it.
  video_->WantHW = false;
}

bool TFFStillFrameDecoder::Open(TStream* stream, const String& extension) {
  return video_ && video_->Open(stream, extension);
}

bool TFFStillFrameDecoder::DecodeFirstFrame() {
  return video_ && video_->DecodeNextFrame(0) && video_->CurrentFrame != nullptr && video_->FrameInfo.HasFrame;
}

int32_t TFFStillFrameDecoder::FrameWidth() const { return video_ ? video_->FrameInfo.Width : 0; }
int32_t TFFStillFrameDecoder::FrameHeight() const { return video_ ? video_->FrameInfo.Height : 0; }
bool TFFStillFrameDecoder::FrameHasAlpha() const {
  return video_ && FFPixelFormatHasAlpha(video_->FrameInfo.Format);
}

bool TFFStillFrameDecoder::CopyFrameToBitmap(TBitmap* bitmap) { return video_ && video_->CopyFrameToBitmap(bitmap); }

void TFFStillFrameDecoder::Close() {
  if (video_) video_->Close();
}

void TFFStillFrameDecoder::Dispose() {
  video_.Reset();
  TStillFrameDecoder::Dispose();
}

TRef<TStillFrameDecoder> CreateFFStillFrameDecoder() {
  if (!FFMpegLoaded()) return nullptr;
  return MakeRef<TFFStillFrameDecoder>();
}

void RegisterFFmpegStillPictures() { RegisterFFmpegStillLoader({u".tif", u".tiff", u".webp"}); }
