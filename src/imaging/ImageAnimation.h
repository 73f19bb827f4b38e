// Settings of a frame-atlas animation (a picture cut into a grid of frames
// played in turn): the record, its per-frame interval list, comparison and
// the rectangle of one frame.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ovByteString.h"
#include "foundation/ovFloatTypes.h"

struct TImageAnimationParams {
  bool Enabled = false;  // "AnimEnable"
  int32_t Columns = 1;   // "AnimColumns"
  int32_t Rows = 1;      // "AnimRows"
  int32_t Count = 1;     // "AnimCount": frames played
  // "AnimInterval": each frame's duration in percent of the normal one.
  // Held compactly: the entries given, up to Count, without the repeats of
  // the last one that would follow it (a document can ask for any Count);
  // read each frame's value with ImageAnimationInterval.
  std::vector<int32_t> Intervals;
  int32_t RepeatCount = 0;  // "AnimRepCount"
  double Offset = 0.0;      // "AnimOffset"
};

inline const TImageAnimationParams DefaultImageAnimationParams{};

// Fills params.Intervals from a comma list for params.Count frames (a
// negative Count counts as 0): frame i takes field i as a decimal integer (0
// when it is not one); frames past the last field repeat it; an empty text
// gives 100 for every frame. Allocates only for the fields given.
void ParsePercentList(const TByteString& text, TImageAnimationParams& params);

// Frame index's interval in percent: its entry, or the last entry for a
// frame past the list; 100 when the list is empty.
int32_t ImageAnimationInterval(const TImageAnimationParams& params, int32_t index);

// Field by field; the interval lists frame by frame over Count frames. An
// Offset that is not a number is never equal.
bool ImageAnimationParamsEqual(const TImageAnimationParams& a, const TImageAnimationParams& b);

// The cell (column, row) of a picture cut into columns x rows equal cells;
// edges computed in double and stored as single, fractions kept.
TFloatRect FrameCellRect(int32_t width, int32_t height, int32_t columns, int32_t rows, int32_t column, int32_t row);
