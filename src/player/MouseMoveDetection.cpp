/*
 * Judges pointer samples by their distance from the last position that counted, and idleness by
 * the unsigned 32-bit difference between the current tick and LastMoveTick. Moved and SetActive
 * set that tick, IsIdle carries out a pending restart, and MsUntilIdle only predicts what IsIdle
 * will answer.
 */
#include "player/MouseMoveDetection.h"

#include <cstdlib>
#include <limits>

#include "foundation/udTypes.h"

namespace in_MouseMoveDetection {

uint32_t Now() { return static_cast<uint32_t>(static_cast<uint64_t>(TickCount64())); }

}  // namespace in_MouseMoveDetection

bool TMouseMoveDetector::Moved(int32_t x, int32_t y) {
  if (Count == 0) {
    LastX = x;
    LastY = y;
    Count = 1;
    return false;
  }
  // In 64 bits: positions far off the window (a move to 2^31 - 1 that ends
  // hover effects) must not overflow the distance.
  const int64_t d = std::llabs(int64_t{LastX} - x) + std::llabs(int64_t{LastY} - y);
  if (d <= kJitter) return false;
  LastX = x;
  LastY = y;
  LastMoveTick = in_MouseMoveDetection::Now();
  if (Count < std::numeric_limits<int32_t>::max()) ++Count;
  return true;
}

bool TMouseMoveDetector::IsIdle() {
  const uint32_t now = in_MouseMoveDetection::Now();
  if (Restart) {
    Restart = false;
    LastMoveTick = now;
  }
  return int64_t{static_cast<uint32_t>(now - LastMoveTick)} > int64_t{IdleLimit};
}

int64_t TMouseMoveDetector::MsUntilIdle() const {
  if (Restart) return int64_t{IdleLimit} + 1;
  const int64_t since = static_cast<uint32_t>(in_MouseMoveDetection::Now() - LastMoveTick);
  // The extra millisecond matches the strict comparison in IsIdle: with a limit of 3000 and 1000
  // ms passed, 2001 remain.
  return since > IdleLimit ? 0 : int64_t{IdleLimit} - since + 1;
}

void TMouseMoveDetector::SetActive(bool active) {
  Restart = !active;
  if (active)
    LastMoveTick = in_MouseMoveDetection::Now() - static_cast<uint32_t>(IdleLimit) - 1u;
}
