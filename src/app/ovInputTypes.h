// Key names and shortcut texts, the modifier bits of the shift state, the
// wheel input record forms pass to their handlers, and the caret commands of
// the navigation keys.
#pragma once

#include <cstdint>

#include "foundation/ovString.h"

// Shift state bits.
inline constexpr uint8_t ssCmd = 1;  // the Windows key
inline constexpr uint8_t ssShift = 2;
inline constexpr uint8_t ssAlt = 4;
inline constexpr uint8_t ssCtrl = 8;
inline constexpr uint8_t ssLeft = 16;
inline constexpr uint8_t ssRight = 32;
inline constexpr uint8_t ssMiddle = 64;
using TShiftState = uint8_t;
// Mouse button codes of mouse records (forms and frame dispatch alike).
enum : int32_t { mbNone = 0, mbLeft = 1, mbRight = 4, mbMiddle = 5 };

// The four modifier bits of a shift state.
inline uint8_t ShiftModifiers(TShiftState shift) { return shift & 0x0F; }

struct TShortCut {
  uint16_t Key = 0;         // virtual-key code, 0 for none
  uint8_t Modifiers = 0;    // the four modifier bits
  uint8_t ModifierMask = 0; // which modifiers count; 15 after parsing
};

// The name of a key code: the short name when asked and the key has one,
// else its name; codes without name (0, above 255, unnamed) as "#" and at
// least two upper-case hex digits.
String KeyName(uint16_t key, bool shortName);
// The code of a key name (names first, then short names, case-insensitive),
// or of "#" followed by hex digits; 0 when unknown or malformed.
uint16_t KeyFromName(StringView text);

// "Cmd", "Shift", "Alt", "Ctrl" in that order, then the key's short name,
// joined by "+"; empty for key 0.
String ShortcutText(const TShortCut& shortcut);
// Reads a shortcut text; modifier names are case-sensitive. A trailing "+" is
// part of the key name, not a separator.
bool ParseShortcut(StringView text, TShortCut& shortcut);

// ---- Wheel input

struct TWheelInput {
  const void* Owner = nullptr;  // nil until a handler claims the record
  int32_t VerticalSteps = 0;
  int32_t HorizontalSteps = 0;
  uint8_t Flag = 0;
  float HorizontalAmount = 0;
  float VerticalAmount = 0;
};

TWheelInput MakeWheelInput(int32_t vertical, int32_t horizontal, const void* owner);
inline int32_t GetWheelDelta(const TWheelInput& input) { return input.VerticalSteps; }
// An unowned record becomes owner's; true when owner is nil or owns it.
bool ClaimInputOwner(TWheelInput& input, const void* owner);

struct TWheelPixelDelta {
  float Horizontal, Vertical;
};
// The amounts when owner may claim the record, else (0, 0).
TWheelPixelDelta GetWheelPixelDelta(TWheelInput& input, const void* owner);
float GetWheelPixelDeltaY(TWheelInput& input, const void* owner);

// ---- Caret commands of the navigation keys

enum TCaretCommand : uint8_t {
  ccNone = 0,
  ccLeft = 1,
  ccRight = 2,
  ccUp = 3,
  ccDown = 4,
  ccHome = 5,
  ccEnd = 6,
  ccTextStart = 7,
  ccTextEnd = 8,
  ccPageUp = 9,
  ccPageDown = 10,
  ccWordLeft = 11,
  ccWordRight = 12,
};

TCaretCommand NavigationKeyCommand(uint16_t key, TShiftState shift);
