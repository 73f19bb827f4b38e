// Text types shared by every module, and the conversions used at the
// boundary to Linux, where everything is real UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// UTF-16 text, as held in memory throughout the program.
using String = std::u16string;
using StringView = std::u16string_view;

// UTF-16 to UTF-8 with 4-byte sequences for characters beyond the BMP.
// A lone surrogate becomes U+FFFD: Linux, SDL and FreeType want valid UTF-8.
std::string ToUTF8(StringView s);

// UTF-8 to UTF-16; every malformed sequence (overlong form, encoded surrogate,
// value above U+10FFFF, cut-off sequence) becomes one U+FFFD.
String FromUTF8(std::string_view s);

// Plain ASCII to UTF-16, for literals and texts known to be ASCII.
String FromASCII(std::string_view s);

// Decodes one code point at s[pos] (UTF-16), combining a surrogate pair;
// advances pos. A lone surrogate is returned as itself.
uint32_t NextCodePoint(StringView s, size_t& pos);

// Appends a code point as UTF-16 (a surrogate pair above U+FFFF).
void AppendCodePoint(String& s, uint32_t cp);

// The range rule of the text and byte functions: a start below 0 counts as 0
// and one beyond the end as the end; the count is cut to what the data hold
// from the start (0 when nothing is left or the count is negative).
void ClampRange(size_t length, int32_t& start, int32_t& count);
