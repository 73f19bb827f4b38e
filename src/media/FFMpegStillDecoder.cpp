#include "media/FFMpegStillDecoder.h"

#include <cstring>

#include "foundation/ovBitmapLimits.h"
#include "imaging/ovPixelFormat.h"
#include "media/FFMpegUtils2.h"

namespace {

const bool installed = [] {
  StillFrameDecoderFactory() = CreateFFStillFrameDecoder;
  return true;
}();

// Releases the bitmap an FFmpeg buffer was made over.
void ReleaseBitmap(void* opaque, uint8_t*) { TRefObject::Free(static_cast<TSysBitmap*>(opaque)); }

// Bytes from one row of the bitmap to the next when its rows are one
// top-down block of evenly spaced rows, else 0.
ptrdiff_t EvenStride(const TSysBitmap& b) {
  const int32_t h = b.Height();
  if (h < 2) return (ptrdiff_t(b.RowBytes()) + 3) & ~ptrdiff_t{3};
  const ptrdiff_t stride = b.ScanLine(1) - b.ScanLine(0);
  if (stride < b.RowBytes() || b.ScanLine(h - 1) - b.ScanLine(0) != stride * (h - 1)) return 0;
  return stride;
}

}  // namespace

TFFStillFrameDecoder::TFFStillFrameDecoder() : video_(MakeRef<TFFMpegVideo>()) {
  // A picture is one frame: no device is worth setting up for it.
  video_->WantHW = false;
  video_->GetBuffer = GetFrameBuffer;
  video_->GetBufferOpaque = this;
}

int TFFStillFrameDecoder::GetFrameBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
  try {
    return static_cast<TFFStillFrameDecoder*>(ctx->opaque)->FrameBuffer(ctx, frame, flags);
  } catch (...) {
    return AVERROR(ENOMEM);
  }
}

int TFFStillFrameDecoder::FrameBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
  const int32_t w = frame->width, h = frame->height;
  const AVPixFmtDescriptor* d = FF.av_pix_fmt_desc_get(AVPixelFormat(frame->format));
  if (!d || !BitmapSizeAllowed(w, h)) return AVERROR(EINVAL);
  const bool alpha = FFPixelFormatHasAlpha(frame->format);
  const int32_t bitmapBytes = alpha ? 4 : 3;
  int alignedW = w, alignedH = h;
  int align[AV_NUM_DATA_POINTERS] = {};
  FF.avcodec_align_dimensions2(ctx, &alignedW, &alignedH, align);
  const bool onePackedPlane = !(d->flags & (AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) &&
                              d->log2_chroma_h == 0 && d->nb_components > 0;
  const int alignedRow = FF.av_image_get_buffer_size(AVPixelFormat(frame->format), alignedW, 1, 1);
  if (!targetHanded_ && onePackedPlane && alignedRow > 0 && alignedH == h &&
      alignedRow <= int64_t{w} * bitmapBytes + 3) {
    // Straight into the bitmap: its rows must hold the decoder's aligned
    // rows and be spaced and placed as the decoder's vector code needs.
    TRef<TSysBitmap> target = CreateSysBitmap(w, h, alpha ? pfA8R8G8B8 : pfR8G8B8);
    const ptrdiff_t stride = target ? EvenStride(*target) : 0;
    const int a = align[0] > 0 ? align[0] : 1;
    if (stride > 0 && alignedRow <= stride && stride % a == 0 &&
        reinterpret_cast<uintptr_t>(target->ScanLine(0)) % uintptr_t(a) == 0) {
      target->AddRef();
      AVBufferRef* buf = FF.av_buffer_create(target->ScanLine(0), size_t(stride) * size_t(h), ReleaseBitmap,
                                             target.Get(), 0);
      if (!buf) {
        target->Release();
        return AVERROR(ENOMEM);
      }
      frame->buf[0] = buf;
      frame->data[0] = target->ScanLine(0);
      frame->linesize[0] = int(stride);
      frame->extended_data = frame->data;
      target_ = target;
      targetHanded_ = true;
      return 0;
    }
  }
  // Decoded apart: the frame, the converter's picture and the bitmap are
  // held together while the frame is copied.
  const int frameBytes = FF.av_image_get_buffer_size(AVPixelFormat(frame->format), alignedW, alignedH, 64);
  const int64_t converted = int64_t{w} * h * bitmapBytes;
  if (frameBytes < 0 || frameBytes + 2 * converted > PictureDecodeMemoryLimit(w, h)) return AVERROR(ENOMEM);
  return FF.avcodec_default_get_buffer2(ctx, frame, flags);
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

bool TFFStillFrameDecoder::ConvertInPlace() {
  const AVFrame* f = video_->CurrentFrame;
  TSysBitmap* b = target_.Get();
  const int32_t w = b->Width(), h = b->Height();
  const AVPixelFormat dst = b->BytesPerPixel() == 4 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
  if (f->format == dst) return true;
  // Row by row through a spare row: each row is converted before it is
  // overwritten, and a wider result never reaches a row not yet read.
  TFFVideoFormatConvertor* conv = nullptr;
  bool ok = true;
  try {
    conv = new TFFVideoFormatConvertor(dst, SWS_BICUBIC);
    ok = conv->PrepareOutput(w, 1);
    for (int32_t y = 0; ok && y < h; ++y) {
      const uint8_t* planes[AV_NUM_DATA_POINTERS] = {b->ScanLine(y)};
      const int lineSizes[AV_NUM_DATA_POINTERS] = {f->linesize[0]};
      ok = conv->Convert(planes, lineSizes, f->format);
      if (ok) std::memcpy(b->ScanLine(y), conv->PictureData[0], size_t(b->RowBytes()));
    }
  } catch (...) {
    ok = false;
  }
  if (conv) TRefObject::Free(conv);
  return ok;
}

TRef<TSysBitmap> TFFStillFrameDecoder::TakeDecodedBitmap() {
  if (!video_ || !target_ || !video_->CurrentFrame || !video_->FrameInfo.HasFrame) return nullptr;
  const AVFrame* f = video_->CurrentFrame;
  TRef<TSysBitmap> b = target_;
  // The decoder may have asked for another buffer after all.
  if (f->data[0] != b->ScanLine(0) || f->width != b->Width() || f->height != b->Height() ||
      FFPixelFormatHasAlpha(f->format) != (b->BytesPerPixel() == 4) || !ConvertInPlace())
    return nullptr;
  target_.Reset();
  return b;
}

void TFFStillFrameDecoder::Close() {
  if (video_) video_->Close();
  target_.Reset();
  targetHanded_ = false;
}

void TFFStillFrameDecoder::Dispose() {
  video_.Reset();
  target_.Reset();
  TStillFrameDecoder::Dispose();
}

TRef<TStillFrameDecoder> CreateFFStillFrameDecoder() {
  if (!FFMpegLoaded()) return nullptr;
  return MakeRef<TFFStillFrameDecoder>();
}
