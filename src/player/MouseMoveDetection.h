// Whether the pointer really moved, and how long it has been still. The
// input mapping ends a screen-saver show on real movement; the overlay hides
// its navigation bar once the pointer has rested for the idle limit.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"

class TMouseMoveDetector : public TRefObject {
 public:
  // Larger steps than this (Manhattan distance, in pixels) count as moves.
  static constexpr int64_t kJitter = 5;

  // Samples taken so far (saturates; only its being 0 matters).
  int32_t Count = 0;
  // The idle clock restarts at the next IsIdle.
  bool Restart = false;
  // The last position that counted.
  int32_t LastX = 0, LastY = 0;
  // Low 32 bits of the tick of the last counted move.
  uint32_t LastMoveTick = 0;
  // Milliseconds of stillness after which the pointer is idle.
  int32_t IdleLimit = 0;

  // The first sample only records the position and answers false. Later
  // ones answer true, and become the reference position, when they lie more
  // than kJitter pixels away from it; any coordinates are accepted.
  bool Moved(int32_t x, int32_t y);
  // True when more than IdleLimit ms passed since the last counted move
  // (32-bit tick arithmetic, so the tick's wrap is carried). A pending
  // restart first moves the last move to now.
  bool IsIdle();
  // Milliseconds until IsIdle turns true without a move: 0 when it is
  // already, IdleLimit + 1 while a restart is pending.
  int64_t MsUntilIdle() const;
  // Active: idle at once. Inactive: the idle clock restarts at the next
  // IsIdle.
  void SetActive(bool active);
};
