// A growable list of integer rectangles, and a wrapper that lets such a list
// travel with a picture (the text producer records where each line landed,
// and the text object hit-tests the lines through it).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"

// Items[0 .. Count - 1] in use; capacity starts at 4 and doubles.
struct TRectList {
  std::vector<TRect> Items;
  int32_t Count = 0;

  // Appends rect and answers its index; an empty rectangle (right <= left or
  // bottom <= top) is not added and answers -1.
  int32_t Add(const TRect& rect);
  void Clear();
};

// True when left <= x < right and top <= y < bottom for some rectangle.
bool RectListContainsPoint(const TRectList& list, int32_t x, int32_t y);

class TRectListWrapper : public TRefObject {
 public:
  explicit TRectListWrapper(const TRectList& list) : List(list) {}
  TRectList List;
};
