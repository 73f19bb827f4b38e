// The arithmetic the program relies on, with defined results everywhere:
// nothing else calls lround or casts a float that may be out of range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The x86 "integer indefinite": what a float-to-int conversion gives for NaN,
// infinity and values out of range.
constexpr int32_t kIntIndefinite32 = INT32_MIN;
constexpr int64_t kIntIndefinite64 = INT64_MIN;

// Round to nearest, ties to even.
int32_t RoundHalfEven32(double x);
int64_t RoundHalfEven64(double x);

// Round toward zero.
int32_t TruncToInt32(double x);
int64_t TruncToInt64(double x);

// Round toward minus infinity.
int32_t FloorToInt32(double x);

// Integer division and remainder truncating toward zero. Division by zero is
// an assertion failure; INT_MIN / -1 wraps to INT_MIN as the hardware result
// would on a machine that does not trap.
int32_t DivTrunc(int32_t a, int32_t b);
int32_t ModTrunc(int32_t a, int32_t b);
int64_t DivTrunc64(int64_t a, int64_t b);

// number * numerator / denominator with a 64-bit intermediate, rounded half
// away from zero, as the Windows MulDiv: -1 when the denominator is 0 or the
// result does not fit in 32 bits.
int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator);

// Narrowing to single precision, round to nearest; beyond the float range
// the result is an infinity of the same sign.
float ToSingle(double x);

// Locale-free formatting: '.' as decimal point, '-' for negatives.
std::string FormatInt(int64_t value);
std::string FormatFixed(double value, int digits);  // round to nearest
std::string FormatShortest(double value);           // shortest text that reads back exactly

// Locale-free parsing of the whole text (no blanks); false leaves value alone.
bool TryParseInt32(std::string_view text, int32_t& value);
bool TryParseInt64(std::string_view text, int64_t& value);
bool TryParseDouble(std::string_view text, double& value);
