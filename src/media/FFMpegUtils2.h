// Decoded FFmpeg frames into what the player draws: 24-bit BGR or 32-bit
// BGRA bitmap rows, or the planes of a TYUVImage. Formats without a direct
// copy go through libswscale with a cached context; YUV 4:2:0, NV12 and the
// three 32-bit RGB orders are copied row by row.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "media/udFFLoad.h"

class TBitmap;
class TYUVImage;

class TFFVideoFormatConvertor : public TRefObject {
 public:
  // dstFormat: AV_PIX_FMT_BGR24, AV_PIX_FMT_BGRA or AV_PIX_FMT_YUV420P.
  TFFVideoFormatConvertor(int32_t dstFormat, int32_t flags);

  uint8_t* Buffer = nullptr;
  int32_t BufferSize = 0;
  int32_t Flags = SWS_BICUBIC;
  SwsContext* SwsCtx = nullptr;
  int32_t LastSrcFormat = -1;
  int32_t LastWidth = 0, LastHeight = 0;
  uint8_t* PictureData[4] = {};
  int PictureLineSize[4] = {};
  int32_t Width = 0, Height = 0;
  int32_t DstFormat;

  // Output of width x height; the buffer only grows.
  bool PrepareOutput(int32_t width, int32_t height);
  // The source (of the output's size) converted into the picture.
  bool Convert(const uint8_t* const planes[], const int lineSizes[], int32_t srcFormat);
  void Dispose() override;
};

// The frame (at least the bitmap's size) into a 24-bit, or 32-bit, bitmap;
// conv is made on first use and belongs to the caller.
bool ConvertFrameToBGR(TBitmap* bitmap, const AVFrame* frame, int32_t format, TFFVideoFormatConvertor*& conv);
bool ConvertFrameToBGRA(TBitmap* bitmap, const AVFrame* frame, int32_t format, TFFVideoFormatConvertor*& conv);
// The frame into the image's planes (three 8-bit planes, the 32-bit RGB
// plane, or the packed 16-bit grey plane).
bool FillYUVImage(TYUVImage* image, const AVFrame* frame, int32_t format, TFFVideoFormatConvertor*& conv);

// The pixel format carries alpha.
bool FFPixelFormatHasAlpha(int32_t format);
// 1 for 16:9, 2 for 4:3 (within 0.001), else 0.
int32_t ClassifyAspect(float aspect);
// The packed 5-6-5 grey of an 8-bit luma value in the 16..235 range.
uint16_t LimitedRangeGrey(uint8_t luma);
