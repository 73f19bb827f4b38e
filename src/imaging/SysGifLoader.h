// GIF pictures in the loader registry. ".gif" and ".gif_first_frame" give
// the first frame as a still picture (at the frame's own size);
// ".gif|framesatlas" gives every frame of an animated GIF composed at the
// logical screen's size, side by side in one picture (a frames atlas), with
// a TTilesTag on the store that tells the renderer how to play it. Frames
// that would make the atlas wider than the widest bitmap wrap into further
// rows of as many frames as fit (frame i at column i mod Columns, row i div
// Columns).
#pragma once

#include "imaging/SysImage.h"

// An atlas holds at most this many pixels: a long or large animation loses
// its later frames instead of exhausting memory.
inline constexpr int64_t kGifAtlasMaxPixels = 52428800;

// A store over the first frame, or over the atlas when framesAtlas is set
// and the GIF is animated (a single frame asked as an atlas is the still
// picture, without a tag). Nil, with the stream where it was, for data that
// is not a GIF or whose first frame cannot be decoded; a broken later frame
// ends the atlas at the frames read before it.
TRef<TBitmapStore> LoadGifStore(TStream* stream, const String& fileName, bool ownsStream,
                                const TImageLoadCallback& loadCallback, bool framesAtlas);
