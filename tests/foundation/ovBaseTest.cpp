// The shared helpers: text conversions at the boundary, exceptions and the
// assertion macro, and the numeric helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovString.h"

namespace in_ovBaseTest {

TEST(StringConversion, RoundTripsRealUTF8) {
  struct Case {
    String utf16;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},  // four bytes, not two surrogates
      {u"a\u05D0\U00010400z", "a\xD7\x90\xF0\x90\x90\x80z"},
  };
  // Every row is checked in both directions, so the two columns must be exact counterparts.
  for (const auto& c : cases) {
    EXPECT_EQ(ToUTF8(c.utf16), c.utf8);
    EXPECT_EQ(FromUTF8(c.utf8), c.utf16);
  }
}

TEST(StringConversion, MalformedInputBecomesReplacement) {
  // The number of replacement characters matters as well. C0 can't start a sequence, so it and the
  // 80 after it are replaced one by one, while E0 80 80 gives a single replacement for all three
  // bytes, where some decoders give three.
  struct Case {
    std::string utf8;
    String utf16;
  } cases[] = {
      {"\xC0\x80", u"\uFFFD\uFFFD"},               // overlong lead byte is never valid
      {"\xE0\x80\x80", u"\uFFFD"},                 // overlong three-byte form
      {"\xED\xA0\xBD", u"\uFFFD"},                 // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},             // above U+10FFFF
      {"a\xE2\x82", u"a\uFFFD"},                   // cut off at the end
      {"\x80x", u"\uFFFDx"},                       // lone continuation byte
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(FromUTF8(c.utf8), c.utf16) << c.utf8;
  // A lone surrogate cannot be written as UTF-8.
  EXPECT_EQ(ToUTF8(String(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Exceptions, AssertionRecordsModuleAndLine) {
  try {
    OV_ASSERT(1 + 1 == 3, u"Sums differ");
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"Sums differ");
    // The module is the name of this source file without folder and extension, so renaming the
    // file breaks the check.
    EXPECT_EQ(e.Module(), "ovBaseTest");
    // Only the sign is checked, so that edits further up don't break the test; the next check
    // reuses the recorded number.
    EXPECT_GT(e.Line(), 0);
    EXPECT_EQ(std::string(e.what()), "Sums differ (ovBaseTest, line " + std::to_string(e.Line()) + ")");
  }
}

namespace {
// Shows that a class declared through the macro gets its own name into the default message,
// without its namespace.
OV_DECLARE_EXCEPTION(EThreadErrorForTest, TCommonException)
}

TEST(Exceptions, CommonExceptionDefaultMessageNamesTheClass) {
  EXPECT_EQ(TCommonException().Message(), u"Orvane Exception: \"TCommonException\"");
  EXPECT_EQ(EConvertError().Message(), u"Orvane Exception: \"EConvertError\"");
  EXPECT_EQ(EThreadErrorForTest().Message(), u"Orvane Exception: \"EThreadErrorForTest\"");
  EXPECT_EQ(EConvertError(u"bad").Message(), u"bad");
  // what() gives UTF-8. The temporary exception lives until the end of the statement, so the
  // pointer is still valid in the comparison.
  EXPECT_STREQ(EConvertError(u"\u00E9").what(), "\xC3\xA9");
}

TEST(Numeric, RoundingAndTruncation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // round takes halves to the even neighbour, trunc goes towards zero and floor goes down: -1.5
  // gives -2, -1 and -2. What doesn't fit gives kIntIndefinite32, judged after rounding:
  // 2147483647.5 fails only for round, which would need 2147483648, and -2147483648.4 only for
  // floor, which would need -2147483649.
  struct Case {
    double x;
    int32_t round, trunc, floor;
  } cases[] = {
      {0.5, 0, 0, 0},       {1.5, 2, 1, 1},        {2.5, 2, 2, 2},
      {-0.5, 0, 0, -1},     {-1.5, -2, -1, -2},    {-2.5, -2, -2, -3},
      {2.4999, 2, 2, 2},    {2147483647.4, 2147483647, 2147483647, 2147483647},
      {2147483647.5, kIntIndefinite32, 2147483647, 2147483647},
      {-2147483648.4, INT32_MIN, INT32_MIN, kIntIndefinite32},
      {nan, kIntIndefinite32, kIntIndefinite32, kIntIndefinite32},
      {inf, kIntIndefinite32, kIntIndefinite32, kIntIndefinite32},
      {-inf, kIntIndefinite32, kIntIndefinite32, kIntIndefinite32},
      {1e300, kIntIndefinite32, kIntIndefinite32, kIntIndefinite32},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundHalfEven32(c.x), c.round) << c.x;
    EXPECT_EQ(TruncToInt32(c.x), c.trunc) << c.x;
    EXPECT_EQ(FloorToInt32(c.x), c.floor) << c.x;
  }
  EXPECT_EQ(RoundHalfEven64(4.5), 4);
  // 9.3e18 is above the largest 64-bit value, about 9.22e18, while -9.2e18 below still fits.
  EXPECT_EQ(RoundHalfEven64(9.3e18), kIntIndefinite64);
  EXPECT_EQ(TruncToInt64(-9.2e18), -9200000000000000000LL);
  EXPECT_EQ(TruncToInt64(nan), kIntIndefinite64);
}

TEST(Numeric, TruncatingDivision) {
  // The quotient is cut towards zero and the remainder takes the sign of a, so q * b + r gives a
  // again: -3 * 2 - 1 = -7. INT32_MIN / -1 would be 2147483648, which doesn't fit; it must wrap to
  // INT32_MIN, where the plain C++ operator is undefined.
  struct Case {
    int32_t a, b, q, r;
  } cases[] = {
      {7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1},
      {INT32_MIN, -1, INT32_MIN, 0}, {0, 5, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DivTrunc(c.a, c.b), c.q);
    EXPECT_EQ(ModTrunc(c.a, c.b), c.r);
  }
  EXPECT_EQ(DivTrunc64(INT64_MIN, -1), INT64_MIN);
  EXPECT_THROW(DivTrunc(1, 0), EAssertionFailed);
}

TEST(Numeric, MulDivRoundsHalfAwayFromZeroAndFailsAsMinusOne) {
  // Halves move away from zero on both sides: -1366 * 3 / 4 = -1024.5 becomes -1025. The failure
  // value -1 is also a regular result, for example of -1 * 1 / 1, so callers can't tell the two
  // apart by the value alone.
  struct Case {
    int32_t n, num, den, result;
  } cases[] = {
      {1366, 3, 4, 1025},  // 1024.5 rounds up
      {1365, 3, 4, 1024},  // 1023.75
      {-1366, 3, 4, -1025}, {1366, -3, 4, -1025}, {-1366, -3, -4, -1025},
      {5, 1, 2, 3}, {-5, 1, 2, -3}, {4, 1, 3, 1},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},  // the 64-bit intermediate
      {INT32_MIN, 1, 1, INT32_MIN},
      {INT32_MAX, 2, 1, -1},  // too large
      {7, 3, 0, -1},          // no denominator
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MulDiv(c.n, c.num, c.den), c.result) << c.n << " * " << c.num << " / " << c.den;
  }
}

TEST(Numeric, SingleNarrowing) {
  EXPECT_EQ(ToSingle(1.0), 1.0f);
  EXPECT_EQ(ToSingle(0.1), 0.1f);
  // The literal is exactly the largest float; 1e39 lies beyond the range and becomes infinity.
  EXPECT_EQ(ToSingle(3.4028234663852886e38), std::numeric_limits<float>::max());
  EXPECT_EQ(ToSingle(1e39), std::numeric_limits<float>::infinity());
  EXPECT_EQ(ToSingle(-1e39), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(ToSingle(std::nan(""))));
}

TEST(Numeric, LocaleFreeFormatting) {
  // -0.25 and 123456789.125 are exact in binary, so they are true ties, and the even digit wins:
  // -0.2 and .12.
  struct Case {
    double v;
    int digits;
    const char* text;
  } cases[] = {
      {1.5, 3, "1.500"}, {-0.25, 1, "-0.2"}, {2.0, 0, "2"}, {1e-20, 4, "0.0000"},
      {123456789.125, 2, "123456789.12"}, {0.0, 2, "0.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFixed(c.v, c.digits), c.text);
  EXPECT_EQ(FormatInt(INT64_MIN), "-9223372036854775808");
  // The shortest digits that read back as the same double, not its full binary expansion.
  EXPECT_EQ(FormatShortest(0.1), "0.1");
  EXPECT_EQ(FormatShortest(1e21), "1e+21");
}

TEST(Numeric, LocaleFreeParsing) {
  int32_t i = 7;
  EXPECT_TRUE(TryParseInt32("-2147483648", i));
  EXPECT_EQ(i, INT32_MIN);
  EXPECT_TRUE(TryParseInt32("+12", i));
  EXPECT_EQ(i, 12);
  for (const char* bad : {"", "+", "-", "2147483648", "12 ", " 12", "1.0", "+-1", "0x10"}) {
    // Set again for each text, so that the check below proves a failed parse leaves the output
    // alone.
    i = 7;
    EXPECT_FALSE(TryParseInt32(bad, i)) << bad;
    EXPECT_EQ(i, 7);
  }
  int64_t l = 0;
  EXPECT_TRUE(TryParseInt64("9223372036854775807", l));
  EXPECT_FALSE(TryParseInt64("9223372036854775808", l));

  double d = 0;
  EXPECT_TRUE(TryParseDouble("1.25", d));
  EXPECT_EQ(d, 1.25);
  EXPECT_TRUE(TryParseDouble("-1e3", d));
  EXPECT_EQ(d, -1000.0);
  // Unlike the integer parsers, which refuse a value out of range, this one succeeds: too large
  // becomes infinity and too small becomes zero. The comparison with 0.0 holds for a negative zero
  // too.
  EXPECT_TRUE(TryParseDouble("1e400", d));
  EXPECT_EQ(d, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(TryParseDouble("-1e-400", d));
  EXPECT_EQ(d, 0.0);
  // The whole text must be a number with a point as its decimal sign, so a comma or a trailing
  // space makes it fail.
  for (const char* bad : {"", "1,5", "1.5 ", "abc", "+-1", "."}) EXPECT_FALSE(TryParseDouble(bad, d)) << bad;
}

}  // namespace in_ovBaseTest
