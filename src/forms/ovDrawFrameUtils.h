// Small records shared by the frame tree and the controls on it: the counted
// visible area in which frames are placed, and the mouse and key records a
// form reuses for every dispatch.
#pragma once

#include <cstdint>

#include "app/ovInputTypes.h"
#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"

// A visible area (device coordinates) shared by the frames placed in it.
// Made with a count of 0; every holder adds one and releases one, and the
// last release frees it.
struct TClipRef {
  int32_t RefCount = 0;
  TRect Rect{};
};

// p moved by (dx, dy); coordinates wrap as 32-bit integers do.
TPoint OffsetPoint(const TPoint& p, int64_t dx, int64_t dy);

TClipRef* NewClipRef(const TRect& rect);
void ClipRefAddRef(TClipRef* ref);
// Drops one count; frees the area at 0. A count below 0 is an assertion
// failure. Nil is accepted.
void ClipRefRelease(TClipRef* ref);

// Mouse kinds.
enum : uint8_t { mkMove = 0, mkPress = 1, mkRelease = 2, mkDoubleClick = 3, mkWheel = 4 };

class TMouseData : public TRefObject {
 public:
  uint8_t Kind = mkMove;
  TShiftState Shift = 0;
  uint32_t Button = 0;
  TWheelInput Wheel{};
  // While a handler runs, in that handler's frame coordinates.
  int32_t X = 0, Y = 0;
  TPoint ScreenPoint{};
  uint32_t HitCode = 0;
  uint8_t Captured = 0;
  uint32_t CaptureButton = 0;
  uint32_t CaptureHitCode = 0;
  // Chosen by the handlers; the result of a dispatch.
  uint32_t Cursor = 0;
};

// Key kinds.
enum : uint8_t { kkUp = 0, kkDown = 1, kkChar = 2 };

class TKeyboardData : public TRefObject {
 public:
  uint16_t KeyCode = 0;
  TShiftState Shift = 0;  // the four modifier bits
  uint8_t Kind = kkUp;
  uint8_t Handled = 0;
};
