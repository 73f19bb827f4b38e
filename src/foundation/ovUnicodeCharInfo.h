// Character classes of the 16-bit UTF-16 values. The one question the text
// system asks: is a character a combining mark (class 2), which stays with
// the character before it.
#pragma once

#include <cstdint>

// Class values of TWideCharInfo::CharClass.
enum : uint8_t {
  ccUnassigned = 0,
  ccLetter = 1,
  ccMark = 2,         // combining marks: non-spacing, spacing and enclosing
  ccNumber = 3,
  ccSeparator = 4,    // spaces, line and paragraph separators
  ccControl = 5,      // controls and format characters (surrogate and private-use block ends)
  ccPunctuation = 6,
  ccSymbol = 7,
};

struct TWideCharInfo {
  uint8_t CharClass;
};

// The process-wide table, one entry per 16-bit value 0..0xFFFF; built at
// compile time, so it is usable at any point of start-up and from any thread.
const TWideCharInfo* UnicodeCharTable();

// The class of a 16-bit value (one array access).
uint8_t CharClass(char16_t ch);
