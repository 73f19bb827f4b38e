/*
 * Turns decoded FFmpeg frames into bitmap pixels or the planes of a TYUVImage. Bitmaps go through
 * TFFVideoFormatConvertor: PrepareOutput sizes its buffer, Convert fills it, and the rows are then
 * copied out. FillYUVImage locks the image's planes, copies known layouts directly or converts to
 * YUV 4:2:0 first, and unlocks the planes again. The converter changes pixel format but not size,
 * so a source must cover the whole output. Its buffer and scaler context live on between calls,
 * which makes repeated frames of one size and format cheap.
 */
#include "media/FFMpegUtils2.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "foundation/ovNumeric.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovBitmap.h"
#include "render/YUVImage.h"

namespace {

// The rows of a bitmap whose rows live in memory, its kind looked up once
// (a frame copy asks for thousands of rows).
struct TRows {
  explicit TRows(TBitmap* b = nullptr)
      : sys(dynamic_cast<TSysBitmap*>(b)), direct(sys ? nullptr : dynamic_cast<TDirectBitmap*>(b)) {}
  bool Valid() const { return sys || direct; }
  // Valid() must hold first: with neither pointer set this would go through a null direct.
  uint8_t* operator()(int32_t y) const { return sys ? sys->ScanLine(y) : direct->Pixels8(y); }
  TSysBitmap* sys;
  TDirectBitmap* direct;
};

// Scales 0..255 by 219/255 and adds 16, then packs the result as 5-6-5 with equal channels. For
// 128 the grey is 125, giving 15, 31 and 15, packed as 0x7BEF.
struct TGreyTable {
  uint16_t v[256];
  TGreyTable() {
    for (int32_t s = 0; s < 256; ++s) {
      const int32_t g = TruncToInt32(s * 0.8588235294117647 + 16.0);
      v[s] = uint16_t(((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3));
    }
  }
};

const TGreyTable& GreyTable() {
  // Built on the first call; the language makes that initialisation happen once even when threads
  // race for it.
  static const TGreyTable table;
  return table;
}

}  // namespace

uint16_t LimitedRangeGrey(uint8_t luma) { return GreyTable().v[luma]; }

// ---- TFFVideoFormatConvertor

TFFVideoFormatConvertor::TFFVideoFormatConvertor(int32_t dstFormat, int32_t flags)
    : Flags(flags), DstFormat(dstFormat) {}

bool TFFVideoFormatConvertor::PrepareOutput(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  // Same size: the buffer, line sizes and scaler context all still fit, so a run of equal frames
  // allocates nothing.
  if (width == Width && height == Height && Buffer) return true;
  // The scaler's vector code writes whole blocks past a row's last pixel:
  // rows aligned to 64 bytes and a spare block at the end keep it inside.
  constexpr int kAlign = 64;
  const int size = FF.av_image_get_buffer_size(AVPixelFormat(DstFormat), width, height, kAlign);
  // Refuses FFmpeg's negative error codes and sizes where adding the spare block would overflow
  // int32.
  if (size < 0 || size > INT32_MAX - kAlign) return false;
  const int n = size + kAlign;
  if (!Buffer || BufferSize < n) {
    // The old picture is not needed, so it is freed before the new allocation rather than copied.
    // If that allocation fails, the zeroed sizes and null Buffer keep later calls from taking the
    // early return.
    FF.av_free(Buffer);
    Buffer = static_cast<uint8_t*>(FF.av_malloc(size_t(n)));
    BufferSize = Buffer ? n : 0;
    if (!Buffer) {
      Width = Height = 0;
      return false;
    }
  }
  // Needed even when the buffer is reused, because line sizes follow the width: a BGR24 row of 100
  // pixels takes 300 bytes and is spaced 320 apart.
  FF.av_image_fill_arrays(PictureData, PictureLineSize, Buffer, AVPixelFormat(DstFormat), width, height, kAlign);
  Width = width;
  Height = height;
  // Makes the next Convert ask for a context again.
  LastSrcFormat = -1;
  return true;
}

// Needs a successful PrepareOutput first. The planes must hold at least Width x Height pixels,
// since the scaler reads that much without knowing the frame's real size.
bool TFFVideoFormatConvertor::Convert(const uint8_t* const planes[], const int lineSizes[], int32_t srcFormat) {
  if (srcFormat == -1 || !Buffer) return false;
  if (srcFormat != LastSrcFormat || Width != LastWidth || Height != LastHeight) {
    // Hands back the same context if the parameters match, else frees it and makes another, so the
    // result must replace SwsCtx.
    SwsCtx = FF.sws_getCachedContext(SwsCtx, Width, Height, AVPixelFormat(srcFormat), Width, Height,
                                     AVPixelFormat(DstFormat), Flags, nullptr, nullptr, nullptr);
    LastSrcFormat = srcFormat;
    LastWidth = Width;
    LastHeight = Height;
  }
  if (!SwsCtx) {
    // Forgetting the format makes the next call try again instead of trusting a context that was
    // not made.
    LastSrcFormat = -1;
    return false;
  }
  // sws_scale returns the number of rows written, or a negative error.
  return FF.sws_scale(SwsCtx, planes, lineSizes, 0, Height, PictureData, PictureLineSize) > 0;
}

void TFFVideoFormatConvertor::Dispose() {
  // The library's functions are tested because its table may not be filled in. Clearing both
  // pointers keeps a second call from freeing them twice.
  if (FF.av_free) FF.av_free(Buffer);
  Buffer = nullptr;
  if (SwsCtx && FF.sws_freeContext) FF.sws_freeContext(SwsCtx);
  SwsCtx = nullptr;
  TRefObject::Dispose();
}

// ---- Bitmaps

namespace {

bool ConvertToBitmap(TBitmap* bitmap, const AVFrame* frame, int32_t format, TFFVideoFormatConvertor*& conv,
                     int32_t bytesPerPixel, AVPixelFormat dst) {
  const TRows rows(bitmap);
  // rows may be built from a null bitmap, as dynamic_cast of null gives null; the tests here then
  // refuse it.
  if (!bitmap || bitmap->BytesPerPixel() != bytesPerPixel || !frame || format == -1 || !rows.Valid()) return false;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  // The source is read at the bitmap's size: a smaller frame cannot fill it.
  if (frame->width < w || frame->height < h) return false;
  if (!conv) conv = new TFFVideoFormatConvertor(dst, SWS_BICUBIC);
  if (!conv->PrepareOutput(w, h) || !conv->Convert(frame->data, frame->linesize, format)) return false;
  // Copied row by row because the converter's rows are padded to 64 bytes and the bitmap has its
  // own spacing. Only the pixels are written, not the padding.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(rows(y), conv->PictureData[0] + ptrdiff_t(y) * conv->PictureLineSize[0],
                size_t(w) * size_t(bytesPerPixel));
  return true;
}

}  // namespace

bool ConvertFrameToBGR(TBitmap* bitmap, const AVFrame* frame, int32_t format, TFFVideoFormatConvertor*& conv) {
  return ConvertToBitmap(bitmap, frame, format, conv, 3, AV_PIX_FMT_BGR24);
}

bool ConvertFrameToBGRA(TBitmap* bitmap, const AVFrame* frame, int32_t format, TFFVideoFormatConvertor*& conv) {
  return ConvertToBitmap(bitmap, frame, format, conv, 4, AV_PIX_FMT_BGRA);
}

// ---- TYUVImage

namespace {

// The planes of one image between Lock and Unlock. Image must be set before Lock, and each
// successful Lock needs an Unlock(Count).
struct TLockedPlanes {
  TYUVImage* Image = nullptr;
  int32_t Numbers[3] = {};
  TRef<TBitmap> Plane[3];
  TRows Rows[3];
  int32_t Count = 0;
  int32_t Width = 0, Height = 0;
  bool Packed = false;
  bool RGB = false;

  bool Lock() {
    if (Image->RGBALayout) {
      Count = 1;
      Numbers[0] = 4;
      RGB = true;
    } else if (Image->PackedLayout) {
      Count = 1;
      Numbers[0] = 3;
      Packed = true;
    } else {
      Count = 3;
      Numbers[0] = 0, Numbers[1] = 1, Numbers[2] = 2;
    }
    Width = Image->Width;
    Height = Image->Height;
    for (int32_t i = 0; i < Count; ++i) {
      Plane[i] = Image->LockPlane(Numbers[i]);
      Rows[i] = TRows(Plane[i].Get());
      if (!Plane[i] || !Rows[i].Valid()) {
        // A plane that was locked but has no rows in memory must be given back too. If plane 1
        // fails to lock, one plane is returned; if it locks without usable rows, two are.
        Unlock(i + (Plane[i] ? 1 : 0));
        return false;
      }
    }
    return true;
  }
  // Gives back the first n planes; false when one fails.
  bool Unlock(int32_t n) {
    // Goes on after a failure so that the remaining planes are still given back.
    bool ok = true;
    for (int32_t i = 0; i < n; ++i)
      if (!Image->UnlockPlane(Numbers[i], Plane[i])) ok = false;
    return ok;
  }
  // Width and height that plane i can take, and the frame gives.
  int32_t ColsOf(int32_t i, int32_t want) const { return std::min(want, Plane[i]->Width()); }
  int32_t RowsOf(int32_t i, int32_t want) const { return std::min(want, Plane[i]->Height()); }
};

void CopyRows(const TRows& plane, int32_t cols, int32_t rows, const uint8_t* src, int lineSize, int32_t bytes) {
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(plane(y), src + ptrdiff_t(y) * lineSize, size_t(cols) * size_t(bytes));
}

// Only luma is used; chroma has no place in the grey plane.
void CopyPackedGrey(TLockedPlanes& p, int32_t w, int32_t h, const uint8_t* luma, int lineSize) {
  const TGreyTable& t = GreyTable();
  const int32_t cols = p.ColsOf(0, w), rows = p.RowsOf(0, h);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = luma + ptrdiff_t(y) * lineSize;
    auto* d = reinterpret_cast<uint16_t*>(p.Rows[0](y));
    for (int32_t x = 0; x < cols; ++x) d[x] = t.v[s[x]];
  }
}

void Copy420(TLockedPlanes& p, int32_t w, int32_t h, const uint8_t* const data[], const int lineSize[]) {
  if (p.Packed) {
    CopyPackedGrey(p, w, h, data[0], lineSize[0]);
    return;
  }
  CopyRows(p.Rows[0], p.ColsOf(0, w), p.RowsOf(0, h), data[0], lineSize[0], 1);
  for (int32_t i = 1; i <= 2; ++i) CopyRows(p.Rows[i], p.ColsOf(i, w / 2), p.RowsOf(i, h / 2), data[i], lineSize[i], 1);
}

void CopyNV12(TLockedPlanes& p, int32_t w, int32_t h, const uint8_t* const data[], const int lineSize[]) {
  if (p.Packed) {
    CopyPackedGrey(p, w, h, data[0], lineSize[0]);
    return;
  }
  CopyRows(p.Rows[0], p.ColsOf(0, w), p.RowsOf(0, h), data[0], lineSize[0], 1);
  // Both planes are written in one loop, so the smaller of the two sets the limits.
  const int32_t cols = std::min(p.ColsOf(1, w / 2), p.ColsOf(2, w / 2));
  const int32_t rows = std::min(p.RowsOf(1, h / 2), p.RowsOf(2, h / 2));
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = data[1] + ptrdiff_t(y) * lineSize[1];
    uint8_t* u = p.Rows[1](y);
    uint8_t* v = p.Rows[2](y);
    for (int32_t x = 0; x < cols; ++x) {
      // Chroma bytes alternate U, V: column 3 comes from bytes 6 and 7.
      u[x] = s[2 * x];
      v[x] = s[2 * x + 1];
    }
  }
}

// 32-bit pixels into B, G, R, A order; order gives the source byte of each.
void CopyRGB32(TLockedPlanes& p, int32_t w, int32_t h, const uint8_t* src, int lineSize, const int (&order)[4]) {
  const int32_t cols = p.ColsOf(0, w), rows = p.RowsOf(0, h);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + ptrdiff_t(y) * lineSize;
    uint8_t* d = p.Rows[0](y);
    for (int32_t x = 0; x < cols; ++x, s += 4, d += 4) {
      d[0] = s[order[0]];
      d[1] = s[order[1]];
      d[2] = s[order[2]];
      d[3] = s[order[3]];
    }
  }
}

}  // namespace

bool FillYUVImage(TYUVImage* image, const AVFrame* frame, int32_t format, TFFVideoFormatConvertor*& conv) {
  if (format == -1 || !frame || !image) return false;
  TLockedPlanes p;
  p.Image = image;
  if (!p.Lock()) return false;
  // Never read past the frame: the image may be larger than what was decoded.
  const int32_t w = std::min(p.Width, frame->width), h = std::min(p.Height, frame->height);
  bool ok = true;
  const bool rgbFormat = format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_ARGB;
  // An RGB frame fits only the RGBA layout, and other frames only the remaining layouts. A
  // mismatch still runs on to the Unlock below.
  if (rgbFormat != p.RGB) {
    ok = false;
  } else if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
    Copy420(p, w, h, frame->data, frame->linesize);
  } else if (format == AV_PIX_FMT_NV12) {
    CopyNV12(p, w, h, frame->data, frame->linesize);
  } else if (format == AV_PIX_FMT_BGRA) {
    CopyRows(p.Rows[0], p.ColsOf(0, w), p.RowsOf(0, h), frame->data[0], frame->linesize[0], 4);
  } else if (format == AV_PIX_FMT_RGBA) {
    CopyRGB32(p, w, h, frame->data[0], frame->linesize[0], {2, 1, 0, 3});
  } else if (format == AV_PIX_FMT_ARGB) {
    // The source bytes are A, R, G, B, so blue is byte 3 and alpha byte 0.
    CopyRGB32(p, w, h, frame->data[0], frame->linesize[0], {3, 2, 1, 0});
  } else {
    if (!conv) conv = new TFFVideoFormatConvertor(AV_PIX_FMT_YUV420P, SWS_BICUBIC);
    // The converter reads the source at the image's size.
    ok = frame->width >= p.Width && frame->height >= p.Height && conv->PrepareOutput(p.Width, p.Height) &&
         conv->Convert(frame->data, frame->linesize, format);
    // The converted picture is planar 4:2:0 like a native frame, so the same copy serves both the
    // three-plane and the packed grey layout.
    if (ok) Copy420(p, p.Width, p.Height, conv->PictureData, conv->PictureLineSize);
  }
  // Reached on every path after a successful Lock; a plane that cannot be given back makes the
  // whole fill fail.
  if (!p.Unlock(p.Count)) ok = false;
  return ok;
}

bool FFPixelFormatHasAlpha(int32_t format) {
  // An unknown format, such as -1 for no frame, has no descriptor and counts as having no alpha.
  const AVPixFmtDescriptor* d = FF.av_pix_fmt_desc_get ? FF.av_pix_fmt_desc_get(AVPixelFormat(format)) : nullptr;
  return d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

int32_t ClassifyAspect(float aspect) {
  if (aspect == 0.0f) return 0;
  // The tolerance takes in near sizes: 1366x768 is about 1.7786 and still counts as 16:9, while
  // 1.85 gives 0. TVideoSource2 swaps codes 1 and 2 for its own Params.Aspect, so the numbers must
  // not change alone.
  if (std::fabs(double(aspect) - 1.7777777777777777) < 0.001) return 1;
  if (std::fabs(double(aspect) - 4.0 / 3.0) < 0.001) return 2;
  return 0;
}
