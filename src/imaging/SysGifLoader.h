// GIF pictures in the loader registry. ".gif" and ".gif_first_frame" give
// the first frame as a still picture (at the frame's own size);
// ".gif|framesatlas" gives every frame of an animated GIF composed at the
// logical screen's size, side by side in one picture (a frames atlas), with
// a TTilesTag on the store that tells the renderer how to play it: frame i
// in column i of one row, which may be wider than the widest single bitmap.
// Frames are composed into the atlas as they are decoded, so a load holds
// the atlas and about two frames.
#pragma once

#include <functional>
#include <vector>

#include "imaging/SysImage.h"

// An atlas holds at most this many pixels: a long or large animation loses
// its later frames instead of exhausting memory, and a logical screen larger
// than that gives the still first frame instead of an atlas.
inline constexpr int64_t kGifAtlasMaxPixels = 52428800;

// A store over the first frame, or over the atlas when framesAtlas is set
// and the GIF is animated (a single frame asked as an atlas is the still
// picture, without a tag). Nil, with the stream where it was, for data that
// is not a GIF or whose first frame cannot be decoded; a broken later frame
// ends the atlas at the frames read before it.
TRef<TBitmapStore> LoadGifStore(TStream* stream, const String& fileName, bool ownsStream,
                                const TImageLoadCallback& loadCallback, bool framesAtlas);

// ---- Still pictures through FFmpeg
//
// Formats the program does not decode itself (TIFF, WebP) are read as the
// first video frame of a media container. Imaging does not link FFmpeg: the
// media library fills StillFrameDecoderFactory with a decoder over its
// FFmpeg binding, and the program's start-up registers the loader once every
// module has started.

// One decoder for one picture, private to one load.
class TStillFrameDecoder : public TRefObject {
 public:
  // Opens the stream as a container; extension (with its dot) helps choose
  // the demuxer. False when it is not one.
  virtual bool Open(TStream* stream, const String& extension) = 0;
  // Decodes the first frame; false when none decodes.
  virtual bool DecodeFirstFrame() = 0;
  // The decoded frame: its size and whether its pixel format has alpha.
  virtual int32_t FrameWidth() const = 0;
  virtual int32_t FrameHeight() const = 0;
  virtual bool FrameHasAlpha() const = 0;
  // The frame into bitmap (24- or 32-bit, the frame's size).
  virtual bool CopyFrameToBitmap(TBitmap* bitmap) = 0;
  // The frame when it was decoded straight into a bitmap of its size in the
  // format EnsureFrameBitmap would choose (no copy needed then); nil when it
  // is to be copied. The decoder lets go of it.
  virtual TRef<TSysBitmap> TakeDecodedBitmap() { return nullptr; }
  virtual void Close() = 0;
};

// Makes a decoder, or nil while FFmpeg is not available.
using TStillFrameDecoderFactory = std::function<TRef<TStillFrameDecoder>()>;
TStillFrameDecoderFactory& StillFrameDecoderFactory();

// Keeps bitmap when it has the frame's size, else replaces it with a new one
// of that size: "A8R8G8B8" for a frame with alpha, else "R8G8B8". An empty
// size releases it and answers false.
bool EnsureFrameBitmap(TRef<TSysBitmap>& bitmap, bool hasAlpha, int32_t width, int32_t height);

// The picture size a PNG (its IHDR), JPEG (its first start-of-frame), TIFF
// (its first directory) or WebP (VP8, VP8L or VP8X) header declares, read
// without decoding; false for other data or a header cut short. The
// position is kept.
bool ReadStillPictureSize(TStream* stream, int64_t& width, int64_t& height);

// A store over the first frame FFmpeg decodes from the stream; nil, with the
// stream where it was, when FFmpeg is not there, the size the header
// declares is beyond the bitmap limits (nothing is decoded then), nothing
// opens or decodes, or anything fails on the way.
TRef<TBitmapStore> LoadFFmpegStillStore(TStream* stream, const String& fileName, bool ownsStream,
                                        const TImageLoadCallback& loadCallback);
// Registers LoadFFmpegStillStore for the extensions given.
void RegisterFFmpegStillLoader(const std::vector<String>& extensions);
