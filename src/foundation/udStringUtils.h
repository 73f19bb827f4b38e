// Conversion between UTF-16 and 8-bit code pages (through iconv), letter
// case, and ordinal comparison. Code page 0 is the system's ANSI code page,
// a process-wide setting (Windows-1252 by default). Failed conversions give
// empty results, never exceptions.
// Positions are 0-based: a start below 0 counts as 0; ranges are cut at the
// end of their string.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ovString.h"

// The code page that code page 0 stands for (default 1252).
uint32_t AnsiCodePage();
void SetAnsiCodePage(uint32_t codePage);

// The iconv name of a supported code page (0 resolved through AnsiCodePage),
// nullptr for an unsupported one.
const char* CodePageIconvName(uint32_t codePage);

// The byte of c in the ANSI code page; false when it has none.
bool UnicodeToAnsiByte(char16_t c, uint8_t& b);

// Supported code pages: 0 (ANSI), 1 (OEM, taken as 437), 437, 850, 866,
// 874, 932, 936, 949, 950, 1250-1258 and 65001 (UTF-8). A byte sequence a
// code page does not define decodes as U+FFFD; a character it cannot hold
// encodes as '?'. An unsupported code page gives an empty result.

// s := bytes[offset, offset + count) decoded from the code page (offset
// below 0 counts as 0, count cut at the end); empty for an empty range or a
// failed conversion.
void CodePageToUnicode(String& s, std::span<const uint8_t> bytes, int32_t offset, int32_t count,
                       uint32_t codePage);
// bytes := text encoded in the code page; empty on failure.
void UnicodeToCodePage(std::vector<uint8_t>& bytes, StringView text, uint32_t codePage);
void UnicodeToCodePageRange(std::vector<uint8_t>& bytes, StringView s, int32_t start,
                            int32_t count, uint32_t codePage);

std::string UnicodeToAnsi(StringView s);
std::string UnicodeToAnsiRange(StringView s, int32_t start, int32_t count);
String AnsiToUnicode(std::string_view a);
String AnsiToUnicodeRange(std::string_view a, int32_t start, int32_t count);

// The range s[start, start + count) converted (mode 0 upper, 1 lower; other
// modes fail with an assertion); only the range is returned. ASCII by the
// fixed a-z/A-Z rule, other code units by the simple Unicode mappings of the
// BMP (surrogates unchanged). A start below 0 fails with an assertion; a
// start at or beyond the end gives the empty string.
String ChangeCaseRange(StringView s, int32_t start, int32_t count, int32_t mode);
String UpperCaseW(StringView s);
String LowerCaseW(StringView s);
// The first n characters, upper case.
String UpperCaseLeft(StringView s, int32_t n);
String UpperCaseRange(StringView s, int32_t start, int32_t count);
String LowerCaseRange(StringView s, int32_t start, int32_t count);

// Compares count code units of a from startA and b from startB: the
// difference of the first pair that differs, else 0. The count is cut to
// what both strings hold.
int32_t CompareRange(StringView a, StringView b, int32_t startA, int32_t startB, int32_t count);
// With ignoreCase: CompareTextFolded over both strings; otherwise code-unit
// comparison over the shorter length, then length of a - length of b.
int32_t CompareStrEx(StringView a, StringView b, bool ignoreCase);
