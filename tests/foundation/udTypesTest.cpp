// Number and GUID texts, buffer access, ranges, the tick, system errors and
// system information.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <set>

#include "foundation/udTypes.h"

namespace in_udTypesTest {

TEST(NumberTexts, IntToHexW) {
  struct Case {
    int64_t value;
    // A minimum width: shorter texts get leading zeros, longer ones are never cut, and zero or
    // less asks for no padding. INT64_MIN has 16 hex digits, so a width of 20 puts four zeros in
    // front.
    int32_t digits;
    const char16_t* text;
  } cases[] = {
      {255, 1, u"FF"},        {0, 0, u"0"},     {10, 4, u"000A"},       {0xABCDEF, 2, u"ABCDEF"},
      {-1, 0, u"FFFFFFFFFFFFFFFF"},  // taken as unsigned 64-bit
      {INT64_MIN, 20, u"00008000000000000000"},
      {1, -3, u"1"},
  };
  for (const auto& c : cases) EXPECT_EQ(IntToHexW(c.value, c.digits), c.text) << c.value;
}

TEST(NumberTexts, IntToStrAndPadding) {
  EXPECT_EQ(IntToStrW(INT32_MIN), u"-2147483648");
  EXPECT_EQ(IntToStrW(0), u"0");
  EXPECT_EQ(IntToStrPadW(5, 3, u'0'), u"005");
  // The sign counts towards the width and the padding goes before it.
  EXPECT_EQ(IntToStrPadW(-5, 4, u' '), u"  -5");
  EXPECT_EQ(IntToStrPadW(1234, 2, u'0'), u"1234");  // never cut
}

TEST(NumberTexts, FloatToStrTrim) {
  struct Case {
    double value;
    // The most decimals to keep: the value is rounded to them, then trailing zeros and a bare
    // point are dropped. 0.126 with 2 gives 0.13, while -0.001 rounds to zero and loses its sign.
    int32_t digits;
    const char16_t* text;
  } cases[] = {
      {1.5, 3, u"1.5"},      {2.0, 2, u"2"},         {2.0, 0, u"2"},       {100.0, 2, u"100"},
      {0.126, 2, u"0.13"},   {1234.5678, 2, u"1234.57"},                   {-3.25, 3, u"-3.25"},
      {0.5, 20, u"0.5"},
      {-0.001, 2, u"0"},     // never "-0"
      {-0.0, 0, u"0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStrTrim(c.value, c.digits), c.text) << c.value << " " << c.digits;
}

TEST(NumberTexts, StrFromBufferAtAnOddOffset) {
  uint8_t buffer[9] = {0xEE, 'H', 0, 'i', 0, 0xAC, 0x20, 0, 0};
  // The offset is in bytes, the length in UTF-16 units: bytes 1 to 6 make three little-endian
  // units, the last being 0xAC 0x20 for U+20AC.
  EXPECT_EQ(StrFromBuffer(buffer, 1, 3), u"Hi\u20AC");
  EXPECT_EQ(StrFromBuffer(buffer, 1, 0), u"");
}

TEST(NumberTexts, ClampAndMulDiv64) {
  EXPECT_EQ(ClampInt(-5, 0, 10), 0);
  EXPECT_EQ(ClampInt(15, 0, 10), 10);
  EXPECT_EQ(ClampInt(7, 0, 10), 7);
  // -21 / 2 is -10.5, which becomes -10 and not -11. In the same way the next quotient,
  // 5444444394.9, loses its fraction.
  EXPECT_EQ(MulDiv64(-7, 3, 2), -10);  // truncates toward zero
  EXPECT_EQ(MulDiv64(44100, 123456789, 1000), 5444444394);
  // The product needs more than 64 bits; the quotient does not.
  EXPECT_EQ(MulDiv64(INT64_MAX, 6, 12), INT64_MAX / 2);
  EXPECT_THROW(MulDiv64(1, 2, 0), EAssertionFailed);
}

TEST(BufferAccess, UnalignedLittleAndBigEndian) {
  uint8_t buffer[16] = {};
  WriteU32(buffer, 3, 0x11223344);
  // The lowest byte comes first, so the bytes from offset 3 are 44 33 22 11, which the big-endian
  // read takes in that order.
  EXPECT_EQ(buffer[3], 0x44);
  EXPECT_EQ(buffer[6], 0x11);
  EXPECT_EQ(ReadU32(buffer, 3), 0x11223344u);
  EXPECT_EQ(ReadU32BE(buffer, 3), 0x44332211u);
  WriteF32(buffer, 9, -1.5f);
  EXPECT_EQ(ReadF32(buffer, 9), -1.5f);
  void* p = &buffer[2];
  // Copied bytewise, because the pointer lands on an address that need not be aligned for it.
  std::memcpy(buffer + 1, &p, sizeof p);
  EXPECT_EQ(ReadPtr(buffer, 1), p);
}

TEST(GUIDs, TextAndRoundTrip) {
  const TGUID g{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  EXPECT_EQ(GUIDToStr(g), u"{0123ABCD-4567-89EF-FEDC-BA9876543210}");

  std::set<String> seen;
  for (int i = 0; i < 50; ++i) {
    const TGUID n = NewGUID();
    const String text = GUIDToStr(n);
    // 32 hex digits, 4 hyphens and 2 braces.
    ASSERT_EQ(text.size(), 38u);
    TGUID back{};
    ASSERT_TRUE(TryStrToGUIDW(text, back)) << ToUTF8(text);
    EXPECT_TRUE(SameGUID(n, back));
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(GUIDs, SameMem) {
  const uint8_t a[] = {1, 2, 3, 4}, b[] = {1, 2, 3, 5};
  EXPECT_TRUE(SameMem(a, b, 3));
  EXPECT_FALSE(SameMem(a, b, 4));
  // With a length of zero nothing is compared, so null pointers count as equal.
  EXPECT_TRUE(SameMem(nullptr, nullptr, 0));
  TGUID x = NewGUID(), y = x;
  EXPECT_TRUE(SameGUID(x, y));
  // Changes one bit in the last byte, which a comparison that stopped short would miss.
  y.Data4[7] ^= 1;
  EXPECT_FALSE(SameGUID(x, y));
}

TEST(Ranges, IntersectIncludeAndBounds) {
  struct Case {
    TRange a, b;
    // The start is the larger of the two starts and the count is the smaller end minus it. {5, 3}
    // ends before 8, so with {9, 2} the result is 8 - 9 = -1.
    int32_t start, count;
  } cases[] = {
      {{5, 3}, {7, 10}, 7, 1},
      {{5, 3}, {9, 2}, 9, -1},  // no overlap: zero or negative count
      {{5, 3}, {8, 2}, 8, 0},
      {{0, 10}, {2, 3}, 2, 3},
      {{2, 3}, {0, 10}, 2, 3},
  };
  for (const auto& c : cases) {
    TRange r = c.a;
    r.Intersect(c.b);
    EXPECT_EQ(r.Start, c.start);
    EXPECT_EQ(r.Count, c.count);
  }
  TRange r = TRange::FromBounds(3, 7);
  // Both bounds belong to the range: 7 - 3 + 1 = 5.
  EXPECT_EQ(r.Count, 5);
  EXPECT_EQ(r.Last(), 7);
  r.Include(10);
  EXPECT_EQ(r.Start, 3);
  EXPECT_EQ(r.Last(), 10);
  r.Include(-2);
  EXPECT_EQ(r.Start, -2);
  EXPECT_EQ(r.Count, 13);
  r.Include(4);  // inside: unchanged
  EXPECT_EQ(r.Count, 13);
  TRange empty = TRange::Make(100, 0);
  // The start of an empty range means nothing, so the result is just 42 and does not stretch to
  // 100.
  empty.Include(42);
  EXPECT_EQ(empty.Start, 42);
  EXPECT_EQ(empty.Count, 1);
}

TEST(Tick, CountsMillisecondsAndNeverGoesBack) {
  const int64_t a = TickCount64();
  EXPECT_GE(a, 0);
  SleepMs(30);
  const int64_t b = TickCount64();
  EXPECT_GE(b - a, 29);
  EXPECT_LT(b - a, 5000);
  BeginTimePeriod(1);
  EndTimePeriod(1);
}

TEST(Tick, ExtenderCarriesThe32BitWrap) {
  // The extender keeps state between calls, so the order of these lines matters. From 0xFFFFFFFF
  // to 5 the value drops by 0xFFFFFFFA and the upper half goes up by one; from 5 to 3 it drops by
  // 2 and nothing is carried. The last step drops by 0x80000001, just over the limit, and carries
  // again.
  TTickExtender e;
  EXPECT_EQ(e.Extend(0xFFFFFF00u), 0xFFFFFF00u);
  EXPECT_EQ(e.Extend(0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(e.Extend(5), 0x100000005u);            // wrapped
  EXPECT_EQ(e.Extend(3), 0x100000003u);            // a small step back is not a wrap
  EXPECT_EQ(e.Extend(0x80000002u), 0x180000002u);  // a big step forward neither
  EXPECT_EQ(e.Extend(0x00000001u), 0x200000001u);  // lower by more than 0x7FFFFFFF: wrapped again
}

TEST(Tick, LocalTimeMatchesTheClock) {
  TSystemTime t{};
  GetLocalTimeW(t);
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // struct tm counts years from 1900 and months from 0, while TSystemTime holds the full year and
  // months from 1.
  EXPECT_EQ(t.wYear, local.tm_year + 1900);
  EXPECT_EQ(t.wMonth, local.tm_mon + 1);
  EXPECT_GE(t.wDay, 1);
  EXPECT_LE(t.wDayOfWeek, 6);
  EXPECT_LE(t.wHour, 23);
  EXPECT_LE(t.wSecond, 59);
  EXPECT_LE(t.wMilliseconds, 999);
}

TEST(SystemErrors, TextAndException) {
  EXPECT_EQ(SysErrorMessageW(ENOENT), u"No such file or directory");
  // Set directly before the call, since other library calls may overwrite errno.
  errno = EACCES;
  try {
    RaiseLastSystemError();
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), EACCES);
    EXPECT_NE(e.Message().find(u"Code: 13."), String::npos);
    EXPECT_NE(e.Message().find(u"Permission denied"), String::npos);
    EXPECT_STREQ(e.ClassName(), "EOSError");
  }
  // Even the code for no error raises.
  EXPECT_THROW(RaiseSystemError(0), EOSError);
}

TEST(SystemInfo, WindowsKindTable) {
  struct Case {
    uint32_t major, minor;
    // Matters only for version 4.10, where "A" turns kind 3 into 4; "B" at 4.89 changes nothing.
    // From 6.3 on, all the versions listed share kind 13.
    const char16_t* servicePack;
    int32_t kind;
  } cases[] = {
      {2, 0, u"", 0},   {3, 51, u"", 6},   {4, 0, u"", 1},    {4, 9, u"", 1},    {4, 90, u"", 5},
      {4, 10, u"", 3},  {4, 10, u"A", 4},  {4, 89, u"B", 3},  {5, 0, u"", 7},    {5, 1, u"", 8},
      {5, 2, u"", 9},   {6, 0, u"", 10},   {6, 1, u"", 11},   {6, 2, u"", 12},   {6, 3, u"", 13},
      {10, 0, u"", 13}, {7, 0, u"", 13},
  };
  for (const auto& c : cases) {
    TOSVersionRecord v;
    v.PlatformId = 2;
    v.MajorVersion = c.major;
    v.MinorVersion = c.minor;
    v.ServicePack = c.servicePack;
    EXPECT_EQ(WindowsKindOf(v), c.kind) << c.major << "." << c.minor;
  }
  EXPECT_EQ(OSVersion().PlatformId, 2u);
  EXPECT_EQ(OSVersion().MajorVersion, 10u);
  EXPECT_EQ(GetWindowsKind(), 13);
}

TEST(SystemInfo, Locale) {
  TSysLocale rec;
  // Filled with wrong values first, so the checks show that InitSysLocale replaces them and does
  // not rely on a fresh record.
  rec.DefaultLCID = 7;
  rec.FarEast = true;
  rec.LeadBytes.set(0x81);
  InitSysLocale(rec);
  // 1033 is 1 * 1024 + 9: the low ten bits hold the primary language, the bits above them the
  // sublanguage.
  EXPECT_EQ(rec.DefaultLCID, 1033u);
  EXPECT_EQ(rec.PriLangID, 9u);
  EXPECT_EQ(rec.SubLangID, 1u);
  EXPECT_FALSE(rec.FarEast);
  EXPECT_TRUE(rec.MiddleEast);  // an NT system from version 5 on
  EXPECT_TRUE(rec.LeadBytes.none());
}

}  // namespace in_udTypesTest
