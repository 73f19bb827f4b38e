/*
 * Checks the string helpers one family at a time, mostly by running tables of inputs with their
 * expected results through them. The tables dwell on the edges: empty text, indexes outside the
 * text, and numbers that are too large. The tests share one constant digit set and are otherwise
 * independent, except that the character set test switches the ANSI code page and has to switch it
 * back.
 */
#include "foundation/ovStringUtils.h"

#include <gtest/gtest.h>

#include "foundation/ovException.h"
#include "foundation/udStringUtils.h"

namespace in_ovStringUtilsTest {

namespace {

const TCharSet kDigits("0123456789");

TEST(StringUtils, CharSets) {
  TCharSet set(" \t");
  set.Include(0xE9);
  set.Include(0x80);
  EXPECT_TRUE(CharInSet(u' ', set));
  EXPECT_FALSE(CharInSet(u'x', set));
  EXPECT_TRUE(CharInSet(u'\u00E9', set));   // its byte in Windows-1252 is 0xE9
  EXPECT_FALSE(CharInSet(u'\u20AC', set));  // at or above 256: never, though its byte is 0x80
  EXPECT_FALSE(CharInSet(u'\u0080', set));  // has no byte in Windows-1252
  set.Exclude(0xE9);
  EXPECT_FALSE(CharInSet(u'\u00E9', set));

  // Under another ANSI code page a character below 256 tests its byte there.
  TCharSet nbsp;
  // 0xA0 is the no-break space in both code pages, so it stays found after the switch, while 0xE9
  // stands for a different character in each.
  nbsp.Include(0xA0);
  nbsp.Include(0xE9);
  SetAnsiCodePage(1251);
  EXPECT_TRUE(CharInSet(u'\u00A0', nbsp));
  EXPECT_FALSE(CharInSet(u'\u00E9', nbsp));  // no byte in Windows-1251
  // Restores the code page the other expectations assume. The checks above are EXPECTs, which do
  // not leave the test, so this line runs even when one of them fails.
  SetAnsiCodePage(1252);
  EXPECT_TRUE(CharInSet(u'\u00E9', nbsp));
}

TEST(StringUtils, SkipAndFind) {
  // Indexes count from 0: digits at 0 and 1, letters at 2 and 3, digits at 4 and 5.
  const String s = u"12ab34";
  EXPECT_EQ(SkipCharsInSet(s, kDigits, 0), 2);
  // A negative start counts as 0, and a start past the end gives the length.
  EXPECT_EQ(SkipCharsInSet(s, kDigits, -5), 2);
  EXPECT_EQ(SkipCharsInSet(s, kDigits, 4), 6);  // all in the set: the length
  EXPECT_EQ(SkipCharsInSet(s, kDigits, 9), 6);
  EXPECT_EQ(FindCharInSet(s, kDigits, 2), 4);
  EXPECT_EQ(FindCharInSet(u"abc", kDigits, 0), 3);
  EXPECT_EQ(FindCharInSet(u"", kDigits, 0), 0);

  // Both ends of a range are inclusive. For the empty range 4..2, finish + 1 and start - 1 are
  // both 3, so either direction gives the same answer.
  struct Case { int32_t start, finish; bool backwards; int32_t skip, find; } cases[] = {
      {0, 5, false, 2, 0},
      {0, 1, false, 2, 0},    // range all digits: finish + 1
      {2, 3, false, 2, 4},    // no digit in range: finish + 1
      {-3, 99, false, 2, 0},  // finish cut to the text
      {0, 5, true, 3, 5},
      {4, 5, true, 3, 5},     // all digits backwards: start - 1
      {2, 3, true, 3, 1},     // no digit backwards: start - 1
      {-3, 99, true, 3, 5},
      {4, 2, false, 3, 3},    // empty range
      {4, 2, true, 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SkipCharsInSetRange(s, kDigits, c.start, c.finish, c.backwards), c.skip)
        << c.start << ".." << c.finish << (c.backwards ? " back" : "");
    EXPECT_EQ(FindCharInSetRange(s, kDigits, c.start, c.finish, c.backwards), c.find)
        << c.start << ".." << c.finish << (c.backwards ? " back" : "");
  }
}

TEST(StringUtils, Trim) {
  EXPECT_EQ(TrimSpaces(u"  a b  "), u"a b");
  EXPECT_EQ(TrimSpaces(u"\ta "), u"\ta");  // only U+0020
  EXPECT_EQ(TrimSpaces(u"    "), u"");
  EXPECT_EQ(TrimRightSpaces(u" a\t\r\n "), u" a");
  EXPECT_EQ(TrimRightSpaces(u"a\u00A0"), u"a\u00A0");
  // The explicit length keeps the NUL in the string; from the bare literal the text would end
  // before it and nothing would be left to trim.
  EXPECT_EQ(TrimRightSpaces(String(u"a\0", 2)), u"a");
}

TEST(StringUtils, FormatPercentArgs) {
  // Arguments count from 1, and a placeholder without an argument becomes empty text. All digits
  // after the percent sign form the number, so "%01" means argument 1.
  struct Case { String templ; std::vector<String> args; String result; } cases[] = {
      {u"%1 and %2", {u"a"}, u"a and "},
      {u"%2-%1", {u"x", u"y"}, u"y-x"},
      {u"100%%", {}, u"100%"},
      {u"%1", {u"%1%2"}, u"%1%2"},        // inserted text is not scanned again
      {u"%9%1|", {u"a"}, u"%1|"},         // the scan steps over as many characters as were deleted
      {u"%0a%1", {u"x"}, u"a%1"},         // "%0" is invalid: deleted, "a%" stepped over
      {u"%x", {u"a"}, u"x"},
      {u"end %", {u"a"}, u"end "},
      {u"%01", {u"a"}, u"a"},
      {u"%99999999999999999999", {u"a"}, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatPercentArgs(c.templ, c.args), c.result) << ToUTF8(c.templ);
  String s = u"old";
  FormatPercentArgs(s, u"[%1]", {u"new"});
  EXPECT_EQ(s, u"[new]");
}

TEST(StringUtils, StrToInt) {
  struct Case { String s; bool valid; int32_t value; } cases[] = {
      {u"0", true, 0}, {u"42", true, 42}, {u"-17", true, -17}, {u"+5", true, 5},
      {u"2147483647", true, INT32_MAX}, {u"-2147483648", true, INT32_MIN},
      {u"2147483648", false, 0}, {u"", false, 0}, {u"-", false, 0}, {u" 1", false, 0},
      {u"1 ", false, 0}, {u"12a", false, 0}, {u"0x10", false, 0}, {u"+-1", false, 0},
      {u"\uFF11", false, 0},  // full-width digit
  };
  for (const auto& c : cases) {
    // No valid row has the value -99, so getting it back can only mean that the text was rejected.
    EXPECT_EQ(StrToIntDefW(c.s, -99), c.valid ? c.value : -99) << ToUTF8(c.s);
    if (c.valid) {
      EXPECT_EQ(StrToIntW(c.s), c.value);
      continue;
    }
    try {
      StrToIntW(c.s);
      ADD_FAILURE() << "no error for " << ToUTF8(c.s);
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), u"\"" + c.s + u"\" is not a valid integer value");
    }
  }
}

TEST(StringUtils, Hex) {
  uint32_t v = 0;
  EXPECT_TRUE(HexToInt(u"x1aF9", 1, 4, v));
  EXPECT_EQ(v, 0x1AF9u);
  EXPECT_TRUE(HexToInt(u"FFFFFFFF", 0, 8, v));
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_FALSE(HexToInt(u"12G4", 0, 4, v));
  // Only two digits are left from index 1, and a request for four fails instead of converting
  // those two.
  EXPECT_FALSE(HexToInt(u"123", 1, 4, v));  // runs past the end
  EXPECT_FALSE(HexToInt(u"123", -1, 2, v));
  uint16_t w = 0;
  // Surplus leading digits are dropped: five digits are accepted and the low 16 bits of 0x12345
  // remain.
  EXPECT_TRUE(HexToWord(u"12345", 0, 5, w));
  EXPECT_EQ(w, 0x2345);
  uint8_t b = 0;
  EXPECT_TRUE(HexToByte(u"abc", 0, 3, b));
  EXPECT_EQ(b, 0xBC);
}

TEST(StringUtils, TryStrToGUIDW) {
  TGUID g{};
  ASSERT_TRUE(TryStrToGUIDW(u"{01234567-89ab-CDEF-0123-456789abcdef}", g));
  EXPECT_EQ(g.Data1, 0x01234567u);
  EXPECT_EQ(g.Data2, 0x89AB);
  EXPECT_EQ(g.Data3, 0xCDEF);
  const uint8_t data4[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g.Data4[i], data4[i]) << i;
  // Rejected text must leave the output as it was, so each failure below is compared with this
  // copy.
  const TGUID before = g;
  for (const char16_t* bad : {u"01234567-89ab-CDEF-0123-456789abcdef", u"{01234567-89ab-CDEF-0123-456789abcdeg}",
                              u"{01234567-89ab-CDEF-0123-456789abcdef}x", u"{01234567+89ab-CDEF-0123-456789abcdef}",
                              u"{0123456-789ab-CDEF-0123-456789abcdef}", u""}) {
    EXPECT_FALSE(TryStrToGUIDW(bad, g)) << ToUTF8(bad);
    EXPECT_EQ(g, before);
  }
}

}  // namespace

}  // namespace in_ovStringUtilsTest
