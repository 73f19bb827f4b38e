// Descriptions attached to a picture's bitmap store as tags.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"

class TBitmapStore;

// A frame atlas: Columns x Rows frames of TileWidth x TileHeight pixels in
// one picture, with the animation's timing. The frames-atlas loader fills
// the fields after creation.
class TTilesTag : public TRefObject {
 public:
  // With a store, the tag is appended to its tags, which keep it for the
  // picture's lifetime (the store then holds the creation reference's twin).
  explicit TTilesTag(TBitmapStore* store = nullptr);

  int32_t Columns = 0;
  int32_t Count = 0;
  int32_t Rows = 0;
  int32_t TileWidth = 0;
  int32_t TileHeight = 0;
  int32_t TotalDuration = 0;
  int32_t AverageDuration = 0;
  // Frame durations in milliseconds, decimal, separated by ",".
  TByteString Durations;
  int32_t LoopCount = 0;
};
