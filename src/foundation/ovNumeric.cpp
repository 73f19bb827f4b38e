/*
 * Converts between floating point, integers and text, giving values that are out of range a
 * defined result. The rounding functions round while still in double and then pass through one
 * shared range check. Formatting and parsing rest on to_chars and from_chars, which ignore the
 * locale, and both integer parsers share one template. No state is kept between calls except a C
 * locale, created once for doubles whose text leaves the range.
 */
#include "foundation/ovNumeric.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale.h>
#include <stdlib.h>

#include "foundation/ovException.h"

namespace {

// Largest double that still converts: below 2^31 (resp. 2^63) after rounding.
template <typename Int>
Int ConvertChecked(double r) {
  // For int64_t the maximum already becomes 2^63 as a double, and adding 1.0 leaves it there, so
  // the limit is exact for both widths.
  constexpr double kLimit = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
  // The test is negated so that NaN, which fails both comparisons, lands here too. The lower bound
  // is included: -2^31 converts to int32_t, 2^31 does not.
  if (!(r >= -kLimit && r < kLimit)) return std::numeric_limits<Int>::min();
  return static_cast<Int>(r);
}

}  // namespace

// nearbyint follows the current rounding mode; ties go to even under the default one, so 2.5 gives
// 2 and 3.5 gives 4.
int32_t RoundHalfEven32(double x) { return ConvertChecked<int32_t>(std::nearbyint(x)); }
int64_t RoundHalfEven64(double x) { return ConvertChecked<int64_t>(std::nearbyint(x)); }
int32_t TruncToInt32(double x) { return ConvertChecked<int32_t>(std::trunc(x)); }
int64_t TruncToInt64(double x) { return ConvertChecked<int64_t>(std::trunc(x)); }
int32_t FloorToInt32(double x) { return ConvertChecked<int32_t>(std::floor(x)); }

int32_t DivTrunc(int32_t a, int32_t b) {
  OV_ASSERT(b != 0, u"Division by zero");
  // Negating in unsigned arithmetic wraps, whereas INT32_MIN / -1 is undefined in C++ and traps on
  // x86.
  if (b == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
  return a / b;
}

int32_t ModTrunc(int32_t a, int32_t b) {
  OV_ASSERT(b != 0, u"Division by zero");
  // The remainder by -1 is 0 for any a, and INT32_MIN % -1 would be undefined as well.
  if (b == -1) return 0;
  return a % b;
}

int64_t DivTrunc64(int64_t a, int64_t b) {
  OV_ASSERT(b != 0, u"Division by zero");
  if (b == -1) return static_cast<int64_t>(0ull - static_cast<uint64_t>(a));
  return a / b;
}

int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
  if (denominator == 0) return -1;
  // |product| <= 2^62, so the signs can be moved onto it without overflow.
  int64_t product = static_cast<int64_t>(number) * numerator;
  int64_t divisor = denominator;
  // With a positive divisor the rounding below depends on the sign of the product alone: 5 * 1 /
  // -2 becomes (-5 - 1) / 2 = -3. The divisor is widened first, so INT32_MIN can be negated.
  if (divisor < 0) {
    product = -product;
    divisor = -divisor;
  }
  // Halves go away from zero.
  const int64_t q = (product >= 0 ? product + divisor / 2 : product - divisor / 2) / divisor;
  return q < INT32_MIN || q > INT32_MAX ? -1 : static_cast<int32_t>(q);
}

float ToSingle(double x) {
  // FLT_MAX plus half an ulp: anything at or beyond rounds to infinity.
  constexpr double kOverflow = 0x1.ffffffp127;
  // Both range tests are false for NaN, which passes on to the cast and stays NaN.
  if (x >= kOverflow) return std::numeric_limits<float>::infinity();
  if (x <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(x);
}

std::string FormatInt(int64_t value) {
  // The longest result, INT64_MIN, takes 20 characters, so the conversion cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string FormatFixed(double value, int digits) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (digits < 0) digits = 0;
  // The largest doubles have 309 integer digits, which with sign and point leaves 89 decimals;
  // text that does not fit comes back as an empty string.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
  if (r.ec != std::errc()) return {};
  return std::string(buf, r.ptr);
}

std::string FormatShortest(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

namespace {

template <typename Int>
bool ParseInt(std::string_view text, Int& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  // from_chars takes a leading minus but no plus, hence the skip above. Without this test "+-5"
  // would then read as -5.
  if (first == last || (*first == '-' && text.front() == '+')) return false;
  Int v{};
  auto r = std::from_chars(first, last, v);
  // Trailing characters and overflow both fail, and as v is a local the caller's value is still
  // untouched.
  if (r.ec != std::errc() || r.ptr != last) return false;
  value = v;
  return true;
}

}  // namespace

bool TryParseInt32(std::string_view text, int32_t& value) { return ParseInt(text, value); }
bool TryParseInt64(std::string_view text, int64_t& value) { return ParseInt(text, value); }

bool TryParseDouble(std::string_view text, double& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  if (first == last || (*first == '-' && text.front() == '+')) return false;
  double v = 0;
  auto r = std::from_chars(first, last, v, std::chars_format::general);
  // Checked before the range error, so that "1e999x" is refused and not read as infinity.
  if (r.ptr != last) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as strtod gives them;
    // strtod_l with the C locale keeps the decimal point locale-free.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod_l needs a terminating zero, which a string_view does not promise.
    const std::string copy(first, last);
    v = strtod_l(copy.c_str(), nullptr, cLocale);
  } else if (r.ec != std::errc()) {
    return false;
  }
  value = v;
  return true;
}
