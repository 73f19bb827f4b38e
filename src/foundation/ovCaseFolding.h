// Case-insensitive comparison of UTF-16 text by Unicode simple case folding
// (the C and S mappings), code point by code point, surrogate pairs included.
// Full foldings to several characters are not applied: "ß" never equals "ss".
// Positions are 0-based; a count beyond the text is cut to it.
#pragma once

#include <cstdint>

#include "foundation/ovString.h"

// The simple case folding of a code point; code points without a mapping
// (and values above U+10FFFF) fold to themselves.
uint32_t Fold(uint32_t cp);

// The folded copy of s[start, start + count). A start below 0 counts as 0.
// Folded code points above U+FFFF are written as surrogate pairs.
String CaseFoldCopy(StringView s, int32_t start, int32_t count);
String CaseFoldCopy(StringView s);

// The simple upper and lower case mapping of a UTF-16 code unit (BMP
// mappings only; surrogates and unmapped units map to themselves).
char16_t SimpleUpperCase(char16_t c);
char16_t SimpleLowerCase(char16_t c);

// True when a and b have the same length and fold equal code point by code point.
bool SameTextFolded(StringView a, StringView b);

// Compares a[startA, startA + countA) with b[startB, startB + countB) by
// folded code points. Starts below 0 count as 0; each count is cut to what
// its text holds from its start. The result is fold(a) - fold(b) at the first
// difference; when the common length is equal, countA - countB.
int32_t CompareTextFolded(StringView a, StringView b, int32_t startA, int32_t startB,
                          int32_t countA, int32_t countB);
// The same over both whole strings.
int32_t CompareTextFolded(StringView a, StringView b);
