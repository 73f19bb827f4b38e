// An animated GIF file as a video: TGifVideoSource numbers its frames by
// ticks of the file's shortest frame delay and gives the fully composed
// animation frames (GIF89a: each frame drawn over what the earlier frames
// and their disposal methods left), always 32-bit with alpha. The logical
// screen must lie within the picture limits. Besides the last picture it
// keeps a composed copy of every tenth frame (a key frame) while they fit
// in GifKeyFrameBudget, so that a jump composes from the nearest key frame.
//
// The module puts its factory and filter in front of the ones it finds at
// start-up: every ".gif" file goes to this source and to no other.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ovFloatTypes.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovFPReadGIF.h"
#include "render/ovVideoSource.h"

// Bytes of key-frame pictures one source may keep (a setting).
extern int64_t GifKeyFrameBudget;

TRef<TFrameSource> GifVideoSourceFactory(TStream* stream, bool ownsStream, const String& fileName, bool allowHW,
                                         bool multiThreaded);
bool GifVideoSourceFilter(const String& fileName);

struct TGifFrameData {
  // Where the frame's blocks (its extensions first) begin.
  int64_t StartPos = 0;
  // The frame's rectangle clipped to the logical screen.
  TRect Rect{0, 0, 0, 0};
  // Disposal method (bits 2-4 of the graphic control's flags).
  int32_t Disposal = 0;
  // Milliseconds: 50 for a delay of 0.
  int32_t Delay = 0;
  // Sum of the delays up to and including this frame.
  int64_t EndTime = 0;
  // Key frames (every tenth) once composed within the budget: the picture,
  // and for a key frame of disposal 3 the picture it was drawn on.
  TRef<TDirectBitmap> KeyBitmap;
  TRef<TDirectBitmap> KeyUnder;
};

class TGifVideoSource : public TFrameSource {
 public:
  TGifVideoSource(TStream* stream, bool ownsStream, const String& fileName);

  TStream* Stream = nullptr;
  TRef<TFPReaderGif> Reader;
  bool Valid = false;
  int32_t ScreenWidth = 0, ScreenHeight = 0;
  int32_t LoopCount = 1;
  int32_t MinDelay = 1000;
  int64_t TotalDuration = 0;
  std::vector<TGifFrameData> Frames;
  // The last picture rendered (frame LastRendered) and what it was drawn on.
  TRef<TDirectBitmap> Canvas;
  TRef<TDirectBitmap> Under;
  int32_t LastRendered = -1;
  String FileName;
  int32_t Requested = 0;
  // Bytes held by key pictures.
  int64_t KeyBytes = 0;
  // GIF frames decoded since creation.
  int64_t FramesDecoded = 0;

  // Reads every frame's placement, disposal and delay; fills Params. False
  // for no GIF, one frame, a first frame that does not decode or a logical
  // screen beyond the picture limits.
  bool Scan();
  // The GIF frame shown at frame number n.
  int32_t GifFrameAt(int32_t n) const;
  // The composed picture of GIF frame i into Canvas; false (nothing changed)
  // when a frame on the way does not decode.
  bool RenderFrame(int32_t i);

  bool GotoFrame(int32_t index) override;
  bool GetYUVFrame(TYUVImage* image) override;
  bool GetRGBFrame(TBitmap* bitmap) override;
  void Dispose() override;

 private:
  TRef<TDirectBitmap> NewPicture() const;
  TRef<TDirectBitmap> Copy(const TDirectBitmap& b) const;
  // What lies under frame i + 1, from frame i's picture and what it was
  // drawn on; canvas may be taken.
  TRef<TDirectBitmap> NextUnder(int32_t i, TRef<TDirectBitmap>& canvas, const TRef<TDirectBitmap>& under) const;
  // Frame i decoded and drawn over a copy of under.
  bool Draw(int32_t i, const TDirectBitmap& under, TRef<TDirectBitmap>& picture);
  void StoreKey(int32_t i, const TDirectBitmap& picture, const TRef<TDirectBitmap>& under);
  TRef<TStream> ownedStream_;
};
