// Objects attached to a picture's bitmap store that tell the renderer how to
// use the picture. TTilesTag describes a frame atlas: a picture holding a
// grid of equally sized frames of an animation.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"

class TBitmapStore;

class TTilesTag : public TRefObject {
 public:
  // All fields zero. With a store the tag appends itself to the store's
  // tags with a reference of the store's own, so that it lives as long as
  // the picture; the creator's reference stays the creator's.
  explicit TTilesTag(TBitmapStore* store = nullptr);

  int32_t Columns = 0;  // frames across
  int32_t Count = 0;    // frames
  int32_t Rows = 0;     // frame rows
  int32_t TileWidth = 0;
  int32_t TileHeight = 0;
  // Milliseconds: the sum of the frame durations, and that sum div Count.
  int32_t TotalDuration = 0;
  int32_t AverageDuration = 0;
  // The frame durations in milliseconds, decimal, separated by ",".
  TByteString Durations;
  // 0 loops for ever.
  int32_t LoopCount = 0;
};
