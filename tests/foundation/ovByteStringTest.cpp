// Byte strings: sharing, ranges, the number parsers, comparison and hashing
// by code point, the builder, and the UTF-8 decoder on malformed input.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ovByteString.h"
#include "foundation/ovByteStringUtils.h"
#include "foundation/ovException.h"

namespace in_ovByteStringTest {

namespace {

TByteString B(std::string_view s) { return TByteString(s); }

std::string Str(const TByteString& s) { return std::string(s.View()); }

}  // namespace

TEST(ByteString, CopiesShareWholeStringsAndCopyParts) {
  std::vector<uint8_t> bytes{'a', 'b', 'c', 'd'};
  const uint8_t* data = bytes.data();
  TByteString s = ByteStringFromBytes(std::move(bytes));
  EXPECT_EQ(s.Data(), data);  // wrapped, not copied
  EXPECT_EQ(ByteStringLength(s), 4);
  EXPECT_EQ(ByteStringByteAt(s, 3), 'd');

  TByteString copy = s;
  EXPECT_TRUE(copy.SharesArrayWith(s));
  EXPECT_TRUE(ByteStringCopy(s).SharesArrayWith(s));
  EXPECT_TRUE(ByteStringCopy(s, -5, 100).SharesArrayWith(s));
  TByteString forced = ByteStringCopy(s, 0, kWholeRange, true);
  EXPECT_FALSE(forced.SharesArrayWith(s));
  EXPECT_EQ(forced, s);
  TByteString part = ByteStringCopy(s, 1, 2);
  EXPECT_EQ(Str(part), "bc");
  EXPECT_FALSE(part.SharesArrayWith(s));

  // An empty range is the empty string, which has no array.
  EXPECT_TRUE(ByteStringCopy(s, 4, 3).IsEmpty());
  EXPECT_TRUE(ByteStringCopy(s, 1, 0).IsEmpty());
  EXPECT_TRUE(ByteStringFromBytes({}).IsEmpty());
  EXPECT_EQ(TByteString().Data(), nullptr);
  EXPECT_TRUE(ByteStringIsEmpty(B("")));
}

// Strings made by an arena lie side by side in shared blocks, yet each is a
// string of its own: its bytes, its array, and a life beyond the arena and
// beyond the other strings of its block.
TEST(ByteString, ArenaStringsAreIndependentStrings) {
  std::vector<TByteString> made;
  std::vector<std::string> expected;
  {
    TByteArena arena;
    // Enough to fill several blocks, with strings of every length up to
    // and past the longest one a block takes.
    for (int i = 0; i < 3000; ++i) {
      std::string text(static_cast<size_t>(i % 300), static_cast<char>('a' + i % 26));
      text += std::to_string(i);
      made.push_back(arena.Make(text));
      expected.push_back(text);
    }
    EXPECT_TRUE(arena.Make("").IsEmpty());
    EXPECT_EQ(arena.Make(""), TByteString());
  }
  // Every other string goes; the rest keep their bytes.
  for (size_t i = 0; i < made.size(); i += 2) made[i] = TByteString();
  for (size_t i = 1; i < made.size(); i += 2) {
    ASSERT_EQ(Str(made[i]), expected[i]);
    EXPECT_FALSE(made[i].SharesArrayWith(made[i - 1]));
    const TByteString copy = made[i];
    EXPECT_TRUE(copy.SharesArrayWith(made[i]));
    EXPECT_TRUE(ByteStringCopy(made[i]).SharesArrayWith(made[i]));
    EXPECT_EQ(ByteStringHashRange(copy), ByteStringHashRange(B(expected[i])));
  }
}

TEST(ByteString, RangesAreClamped) {
  const TByteString s = B("hello");
  struct Case {
    int32_t start, count, clamped;
  } cases[] = {{0, kWholeRange, 5}, {2, kWholeRange, 3}, {-3, 2, 2}, {4, 10, 1},
               {5, 1, 0},           {9, 1, 0},           {1, -1, 0}, {0, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(ByteStringClampCount(s, c.start, c.count), c.clamped) << c.start << "," << c.count;
  EXPECT_EQ(ByteStringClampCount(TByteString(), 0, 5), 0);
}

TEST(ByteString, MatchAt) {
  const TByteString s = B("abcabc");
  EXPECT_TRUE(ByteStringMatchAt(B("bca"), s, 1, 3));
  EXPECT_TRUE(ByteStringMatchAt(B("abc"), s, 3, kWholeRange));
  EXPECT_FALSE(ByteStringMatchAt(B("abc"), s, 3, 2));   // lengths differ
  EXPECT_FALSE(ByteStringMatchAt(B("abd"), s, 0, 3));
  EXPECT_TRUE(ByteStringMatchAt(TByteString(), s, 6, 1));  // empty against an empty range
  // A string against itself matches only over its whole range from 0.
  EXPECT_TRUE(ByteStringMatchAt(s, s, 0, kWholeRange));
  EXPECT_FALSE(ByteStringMatchAt(s, s, 1, kWholeRange));
  EXPECT_FALSE(ByteStringMatchAt(s, s, 0, 5));
}

TEST(ByteString, CopyToBufferCutsToTheRoomLeft) {
  const TByteString s = B("abcdef");
  auto buffer = std::make_unique<uint8_t[]>(4);  // exact size: ASan sees any overrun
  std::span<uint8_t> span(buffer.get(), 4);
  EXPECT_EQ(ByteStringCopyToBuffer(s, 1, kWholeRange, span, 1), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()) + 1, 3), "bcd");
  EXPECT_EQ(ByteStringCopyToBuffer(s, 4, kWholeRange, span, 0), 2);
  EXPECT_EQ(ByteStringCopyToBuffer(s, 0, kWholeRange, span, 4), 0);
  EXPECT_EQ(ByteStringCopyToBuffer(s, 0, kWholeRange, span, -1), 0);
  EXPECT_EQ(ByteStringCopyToBuffer(s, 7, kWholeRange, span, 0), 0);
}

TEST(ByteString, FindInSetAndSkipSet) {
  const TByteString s = B("  ab, c");
  const TCharSet blanks(" ");
  const TCharSet comma(",");
  EXPECT_EQ(ByteStringSkipSet(s, 0, blanks), 2);
  EXPECT_EQ(ByteStringSkipSet(s, -4, blanks), 2);
  EXPECT_EQ(ByteStringFindInSet(s, 0, comma), 4);
  EXPECT_EQ(ByteStringFindInSet(s, 5, comma), 7);  // none: the length
  EXPECT_EQ(ByteStringSkipSet(B("   "), 0, blanks), 3);
  EXPECT_EQ(ByteStringFindInSet(s, 99, comma), 7);
  EXPECT_EQ(ByteStringFindInSet(TByteString(), 0, comma), 0);
}

TEST(ByteString, TextConversion) {
  const String text = u"Gr\u00F6\u00DFe \u20AC";
  const TByteString s = ByteStringFromText(text);
  EXPECT_EQ(Str(s), "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC");
  EXPECT_EQ(ByteStringToText(s), text);
  EXPECT_EQ(ByteStringToText(s, 2, 4), u"\u00F6\u00DF");
  EXPECT_EQ(Str(ByteStringFromText(text, 2, 2)), "\xC3\xB6\xC3\x9F");
  EXPECT_EQ(Str(ByteStringFromText(text, -1, 1)), "G");
  EXPECT_TRUE(ByteStringFromText(u"").IsEmpty());
  EXPECT_EQ(ByteStringToText(TByteString()), u"");
  // Invalid UTF-8 fails with the decoder's assertion rather than guessing.
  EXPECT_THROW(ByteStringToText(B("a\xFF")), EAssertionFailed);
  EXPECT_THROW(ByteStringToText(B("a\xE2\x82")), EAssertionFailed);
}

// --- Number parsers ---

TEST(ByteStringNumbers, IntDef) {
  constexpr int32_t D = -77;
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"0", 0},
      {"2147483647", 2147483647},
      {"2147483648", D},
      {"-2147483648", INT32_MIN},
      {"-2147483649", D},
      {"12 ", D},            // no trailing blanks
      {" +5", 5},            // a blank, a plus sign and 5
      {"+-5", D},            // one sign only
      {"\t5", D},            // a tab is not skipped
      {"\b\b 42", 42},       // backspace is
      {"- 5", D},            // no blank after the sign
      {"", D},
      {"   ", D},
      {"+", D},
      {"-", D},
      {"0x10", D},
      {"1,000", D},
      {"007", 7},
      {"99999999999999999999999", D},
      {"-0", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ByteStringToIntDef(B(c.text), D), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(ByteStringToInt(B("x")), 0);
  // Ranges: the parser sees only its bytes.
  EXPECT_EQ(ByteStringToIntDef(B("a123b"), D, 1, 3), 123);
  EXPECT_EQ(ByteStringToIntDef(B("a123b"), D, 1, 4), D);
}

TEST(ByteStringNumbers, Int64Def) {
  constexpr int64_t D = -77;
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775807", -INT64_MAX},
      {"-9223372036854775808", D},  // the magnitude is limited to INT64_MAX
      {"9223372036854775808", D},
      {"18446744073709551616", D},
      {"99999999999999999999", D},
      {"  -2147483649", -2147483649LL},
      {"+0", 0},
      {"1 ", D},
      {"\t1", D},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ByteStringToInt64Def(B(c.text), D), c.expected) << '"' << c.text << '"';
}

// Where the rules agree (digits with an optional leading sign and leading
// spaces, in range), the parsers give what strtol and strtoll give.
TEST(ByteStringNumbersOracle, IntegerParsersAgreeWithStrtol) {
  const char* texts[] = {"0",          "1",           "-1",          "+17",
                         "  42",       " -2147483648", "2147483647",  "000123",
                         "1000000000", "-999999999",  "   +65535",   "9223372036854775807",
                         "-9223372036854775807", "4294967296", "-4294967297"};
  for (const char* t : texts) {
    errno = 0;
    char* end = nullptr;
    const long long ll = std::strtoll(t, &end, 10);
    ASSERT_EQ(errno, 0) << t;
    ASSERT_EQ(*end, '\0') << t;
    EXPECT_EQ(ByteStringToInt64Def(B(t), 12345), ll) << t;
    if (ll >= INT32_MIN && ll <= INT32_MAX) {
      EXPECT_EQ(ByteStringToIntDef(B(t), 12345), static_cast<int32_t>(std::strtol(t, nullptr, 10)))
          << t;
    } else {
      EXPECT_EQ(ByteStringToIntDef(B(t), 12345), 12345) << t;
    }
  }
}

TEST(ByteStringNumbers, FloatDef) {
  constexpr double D = -77.5;
  struct Case {
    const char* text;
    double expected;
  } cases[] = {
      {"-1.25e2", -125.0},
      {"1e", D},           // nothing after the exponent mark
      {"1.2.3", D},        // two points
      {".", 0.0},          // a lone point
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"2.5e-1", 0.25},
      {"1e 3", 1000.0},    // the exponent follows the integer rules: leading blanks
      {"1e+-3", D},
      {"1,5", D},          // a decimal comma
      {"1.5 ", D},         // a trailing blank
      {" -0.75", -0.75},
      {"\t1", D},
      {"", D},
      {" ", D},
      {"-", D},
      {"1x", D},
      {"1e2147483647", D},  // an exponent of exactly 2147483647
      {"1e-400", 0.0},
      {"0e999999", 0.0},    // zero stays zero however large the power
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()},
      {"123456789", 123456789.0},
      {"0.3", 0.3},
      {"+.25", 0.25},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ByteStringToFloatDef(B(c.text), D), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(ByteStringToFloat(B("zz")), 0.0);
  EXPECT_TRUE(std::signbit(ByteStringToFloatDef(B("-0"), D)));
}

// Short decimals (up to 15 significant digits, small exponents) reach their
// nearest double, as strtod gives it.
TEST(ByteStringNumbersOracle, FloatParserAgreesWithStrtodOnShortDecimals) {
  const char* texts[] = {"0.1",    "0.2",     "0.3",        "0.7",          "1.1",
                         "2.675",  "-3.14159", "123.456",   "1e-5",         "6.02e23",
                         "1.5e-7", "99.99",   "0.000001",   "12345.678901", "-0.001",
                         "255",    "1e22",    "4.35",       "33.333333333333"};
  for (const char* t : texts)
    EXPECT_EQ(ByteStringToFloatDef(B(t), -1.0), std::strtod(t, nullptr)) << t;
}

TEST(ByteStringNumbers, HexAndBool) {
  constexpr int32_t D = -77;
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"ff", 255},         {"FF", 255},     {"0xff", D},      {"", 0},
      {"7fffffff", INT32_MAX}, {"80000000", INT32_MIN}, {"ffffffff", -1},
      {"123456789", 0x23456789},  // wraps in 32 bits
      {" 1", D},           {"-1", D},       {"g", D},         {"aBcD", 0xABCD},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ByteStringHexToIntDef(B(c.text), D), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(ByteStringHexToInt(B("zz")), 0);

  EXPECT_TRUE(ByteStringToBool(B("1")));
  EXPECT_TRUE(ByteStringToBool(B("x1y"), 1, 1));
  for (const char* t : {"", "0", "11", " 1", "1 ", "true"})
    EXPECT_FALSE(ByteStringToBool(B(t))) << t;
}

// Parsing a range never looks at the bytes around it; with exact-size heap
// arrays ASan reports any read past the end.
TEST(ByteStringNumbers, ParsersStayInsideTheirRange) {
  const TByteString s = B("12345");
  EXPECT_EQ(ByteStringToIntDef(s, -1, 1, 2), 23);
  EXPECT_EQ(ByteStringToIntDef(s, -1, 4, kWholeRange), 5);
  EXPECT_EQ(ByteStringToIntDef(s, -1, 5, kWholeRange), -1);
  EXPECT_EQ(ByteStringToIntDef(s, -1, 9, 9), -1);
  EXPECT_EQ(ByteStringToFloatDef(B("1e"), -1.0, 0, kWholeRange), -1.0);
  EXPECT_EQ(ByteStringToFloatDef(B("2.5e1"), -1.0, 0, 4), -1.0);  // "2.5e": nothing after the mark
  EXPECT_EQ(ByteStringToFloatDef(B("2.5e1x"), -1.0, 0, 5), 25.0);
  EXPECT_EQ(ByteStringHexToIntDef(B("fff"), -1, 1, 1), 15);
  EXPECT_EQ(ByteStringToInt64Def(B(" -"), -1), -1);
}

// --- Comparison and hashing ---

TEST(ByteStringCompare, TextComparisons) {
  EXPECT_EQ(ByteStringCompareTextI(B("ABC"), u"abc"), 0);
  EXPECT_LT(ByteStringCompareTextI(B("abc"), u"abcd"), 0);
  EXPECT_GT(ByteStringCompareTextI(B("abcd"), u"ABC"), 0);
  EXPECT_LT(ByteStringCompareTextI(B("abc"), u"ABD"), 0);
  EXPECT_NE(ByteStringCompareText(B("ABC"), u"abc"), 0);
  EXPECT_EQ(ByteStringCompareText(B("abc"), u"abc"), 0);
  EXPECT_EQ(ByteStringCompareText(B("b"), u"abc", 1, 1), 0);
  EXPECT_EQ(ByteStringCompareText(B("\xC3\xA9t\xC3\xA9"), u"\u00E9t\u00E9"), 0);
  EXPECT_EQ(ByteStringCompareTextRange(B("xxBCx"), 2, 2, u"aBCd", 1, 2), 0);
  EXPECT_NE(ByteStringCompareTextRange(B("xxBCx"), 2, 2, u"abcd", 1, 2), 0);
  EXPECT_EQ(ByteStringCompareTextRangeI(B("xxBCx"), 2, 2, u"abcd", 1, 2), 0);
  // The difference of the first differing code points.
  EXPECT_EQ(ByteStringCompareText(B("a"), u"c"), 'a' - 'c');
  // A character beyond the BMP: a surrogate pair on the UTF-16 side, a
  // 4-byte or two 3-byte sequences on the UTF-8 side.
  EXPECT_EQ(ByteStringCompareText(B("\xF0\x9F\x98\x80"), u"\U0001F600"), 0);
  EXPECT_EQ(ByteStringCompareText(B("\xED\xA0\xBD\xED\xB8\x80"), u"\U0001F600"), 0);
}

TEST(ByteStringCompare, ByteStringsCaseInsensitive) {
  EXPECT_EQ(ByteStringCompareI(B("Hello"), B("xxhELLOxx"), 2, 5), 0);
  EXPECT_LT(ByteStringCompareI(B("Hell"), B("hello")), 0);
  EXPECT_GT(ByteStringCompareI(B("b"), B("A")), 0);
  EXPECT_EQ(ByteStringCompareI(TByteString(), B("abc"), 3, 1), 0);
  // Folding beyond ASCII, and a 4-byte sequence against two 3-byte surrogates.
  EXPECT_EQ(ByteStringCompareI(B("\xC3\x89T\xC3\x89"), B("\xC3\xA9t\xC3\xA9")), 0);  // ÉTÉ, été
  EXPECT_EQ(ByteStringCompareI(B("\xF0\x90\x90\x80"), B("\xED\xA0\x81\xED\xB0\xA8")), 0);  // U+10400, U+10428
  // Invalid sequences count as the code point -1 on both sides.
  EXPECT_EQ(ByteStringCompareI(B("a\xFF"), B("A\x80")), 0);
  EXPECT_LT(ByteStringCompareI(B("a\xFF"), B("a\x01")), 0);
  EXPECT_LT(ByteStringCompareTextI(B("\xFF"), StringView(u"\0", 1)), 0);
}

TEST(ByteStringHash, SameFromUTF16AndUTF8AndAcrossCase) {
  const String texts[] = {u"name",        u"Name",         u"NAME",
                          u"Gr\u00F6\u00DFe", u"GR\u00D6\u00DFE", u"\u20AC uro",
                          u"\U0001F600!", u"\U00010400x", u"\U00010428X",
                          u"",            u"\u0394\u03B9"};
  for (const String& t : texts) {
    const TByteString b = ByteStringFromText(t);
    EXPECT_EQ(TextHash(t), ByteStringHash(b)) << ToUTF8(t);
  }
  EXPECT_EQ(TextHash(u"Name"), TextHash(u"nAME"));
  EXPECT_EQ(ByteStringHash(B("Gr\xC3\x96\xC3\x9F" "E")), ByteStringHash(B("gr\xC3\xB6\xC3\x9F" "e")));
  EXPECT_EQ(TextHash(u"\U00010400"), TextHash(u"\U00010428"));
  // The 4-byte form hashes as the system writes it: two 3-byte surrogates.
  EXPECT_EQ(ByteStringHash(B("\xF0\x9F\x98\x80")), ByteStringHash(B("\xED\xA0\xBD\xED\xB8\x80")));
  // Ranges of both forms.
  EXPECT_EQ(TextHash(u"xxNamexx", 2, 4), ByteStringHash(B("yNAMEy"), 1, 4));
  // Invalid sequences add nothing.
  EXPECT_EQ(ByteStringHash(B("a\xFF" "b")), ByteStringHash(B("ab")));
}

// The keyed hash gives one value exactly to the names the case-insensitive
// comparison finds equal: letter case, the UTF-16 and UTF-8 forms (also a
// character beyond U+FFFF as one 4-byte form or as two 3-byte surrogates)
// agree; bytes that are no UTF-8, which the unkeyed hash passes over, count.
TEST(ByteStringKeyedHash, EqualExactlyForNamesTheComparisonFindsEqual) {
  const TByteString names[] = {
      B("name"), B("NAME"), B("nam"), B("name "), B("Gr\xC3\xB6\xC3\x9F" "e"), B("GR\xC3\x96\xC3\x9F" "E"),
      B("grosse"), B("\xF0\x9F\x98\x80"), B("\xED\xA0\xBD\xED\xB8\x80"), B("\xF0\x90\x90\x80"),
      B("\xF0\x90\x90\xA8"), B("a"), B("a\xFF"), B("a\xFE"), B("a\xFF\xFF"), B("a\xFF" "b"), B("ab"),
      B("\xC3"), B("\xC3\x01"), B("\x01"), B(""), B("\xF4\x90\x80\x80"), B("\xE2\x82\xAC uro")};
  for (const TByteString& a : names) {
    for (const TByteString& b : names) {
      const bool same = ByteStringCompareI(a, b) == 0;
      EXPECT_EQ(ByteStringKeyedHash(a) == ByteStringKeyedHash(b), same) << a.View() << " | " << b.View();
    }
  }
  const String texts[] = {u"name", u"NaMe", u"Gr\u00D6\u00DFE", u"\U0001F600", u"\U00010400", u"\u20AC URO", u""};
  for (const String& t : texts) {
    EXPECT_EQ(TextKeyedHash(t), ByteStringKeyedHash(ByteStringFromText(t))) << ToUTF8(t);
    for (const TByteString& b : names)
      EXPECT_EQ(TextKeyedHash(t) == ByteStringKeyedHash(b), ByteStringCompareTextI(b, t) == 0) << ToUTF8(t) << " | " << b.View();
  }
  // Ranges of both forms.
  EXPECT_EQ(TextKeyedHash(u"xxNamexx", 2, 4), ByteStringKeyedHash(B("yNAMEy"), 1, 4));
  EXPECT_NE(TextKeyedHash(u"xxNamexx", 2, 3), ByteStringKeyedHash(B("yNAMEy"), 1, 4));
}

TEST(ByteStringHash, StepValues) {
  // h := h + b; h := h - rotl32(h, 13), from 0.
  EXPECT_EQ(ByteStringHashRange(B("a")), 0xFFF3E061u);
  EXPECT_EQ(ByteStringHashRange(B("name")), 0xA25B54B2u);
  EXPECT_EQ(ByteStringHashRange(B("Name")), 0xA06B9490u);
  EXPECT_EQ(ByteStringHash(B("Name")), 0xA25B54B2u);  // folded first
  EXPECT_EQ(ByteStringHash(B("GR\xC3\x96\xC3\x9F" "E")), 0x5C3C65C2u);
  EXPECT_EQ(ByteStringHashRange(TByteString()), 0u);
  EXPECT_EQ(ByteHashStep(ByteHashStep(0, 'n'), 'a'), ByteStringHashRange(B("na")));
}

// --- The UTF-8 decoder on malformed input ---

TEST(DecodeUTF8Char, WellFormedAndMalformed) {
  struct Case {
    std::string bytes;
    int32_t start;
    int32_t cp;
    int32_t next;
  } cases[] = {
      {"A", 0, 'A', 1},
      {"\xC3\xA9", 0, 0xE9, 2},
      {"\xE2\x82\xAC", 0, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
      {"\xED\xA0\xBD\xED\xB8\x80", 0, 0x1F600, 6},  // surrogates combine
      {"\xED\xA0\xBD" "A", 0, 0xD83D, 3},           // high surrogate alone
      {"\xED\xA0\xBD\xC3\xA9", 0, 0xD83D, 3},       // next is not a low surrogate
      {"\xED\xB8\x80", 0, 0xDE00, 3},               // low surrogate alone
      {"\xC0\x80", 0, 0, 2},                        // overlong forms are accepted
      {"\xF8\x88\x80\x80\x80", 0, 0x200000, 5},     // five bytes
      {"\xFD\xBF\xBF\xBF\xBF\xBF", 0, 0x7FFFFFFF, 6},  // six bytes
      {"\x80\x80\x80" "A", 0, -1, 3},               // lone continuations skipped together
      {"\xFF\x80" "A", 0, -1, 2},
      {"\xFE", 0, -1, 1},
      {"\xC3" "A", 0, -1, 1},                       // not a continuation: stop on it
      {"\xE2\x82" "A", 0, -1, 2},
      {"x\xC3", 1, -1, 3},                          // cut off: where it would end
      {"x\xE2\x82", 1, -1, 4},
      {"\xF0\x9F\x98", 0, -1, 4},
      {"\xFD\xBF", 0, -1, 6},
      {"\xED\xA0\xBD\xED\xB8", 0, 0xD83D, 3},       // cut-off low surrogate is not consumed
  };
  for (const auto& c : cases) {
    // An exact-size heap copy, so that ASan sees any read past its end.
    auto heap = std::make_unique<uint8_t[]>(c.bytes.size());
    std::memcpy(heap.get(), c.bytes.data(), c.bytes.size());
    std::span<const uint8_t> data(heap.get(), c.bytes.size());
    int32_t pos = c.start;
    EXPECT_EQ(DecodeUTF8Char(data, pos), c.cp) << testing::PrintToString(c.bytes);
    EXPECT_EQ(pos, c.next) << testing::PrintToString(c.bytes);
  }
  int32_t pos = 1;
  EXPECT_EQ(DecodeUTF8Char(std::span<const uint8_t>(), pos), -1);
  EXPECT_EQ(pos, 1);
}

// Every prefix of a buffer that ends in a cut-off sequence: comparisons,
// hashes and the number parsers all stop at the end of the data.
TEST(DecodeUTF8Char, TruncatedSequencesAtTheEndOfABuffer) {
  const std::string tails[] = {"\xC3",         "\xE2\x82",         "\xF0\x9F\x98",
                               "\xED\xA0\xBD\xED", "\xED\xA0\xBD\xED\xB8", "\xFC\x80\x80",
                               "\xF8",         "1\xC3",            "-\xE2"};
  for (const std::string& tail : tails) {
    const TByteString s = B("ab" + tail);  // exact-size array
    int32_t pos = 0;
    int guard = 0;
    while (pos < s.Length() && guard++ < 16) DecodeUTF8Char(s.Bytes(), pos);
    EXPECT_GE(pos, s.Length());
    EXPECT_NE(ByteStringCompareI(s, B("ab")), 0);
    EXPECT_NE(ByteStringCompareTextI(s, u"ab"), 0);
    (void)ByteStringHash(s);
    (void)ByteStringHash(s, 2, kWholeRange);
    EXPECT_EQ(ByteStringToIntDef(s, -9), -9);
    EXPECT_EQ(ByteStringToFloatDef(s, -9.0), -9.0);
    EXPECT_EQ(ByteStringHexToIntDef(s, -9), -9);
  }
}

TEST(IntToDigits, WritesOrReportsTheRoomNeeded) {
  uint8_t buffer[12] = {};
  EXPECT_EQ(IntToDigits(-305, buffer, 2, 10), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 2, 4), "-305");
  EXPECT_EQ(IntToDigits(123456, buffer, 8, 10), -6);  // only 4 bytes left
  EXPECT_EQ(IntToDigits(42, buffer, 0, 1), -2);
  EXPECT_EQ(IntToDigits(0, buffer, 11, 1), 1);
  EXPECT_EQ(buffer[11], '0');
  EXPECT_EQ(IntToDigits(7, buffer, 12, 1), -1);
  EXPECT_EQ(IntToDigits(INT64_MIN, std::span<uint8_t>(), 0, 0), -20);
}

// --- Builder ---

TEST(ByteStringBuilder, InsertSpaceGrowsAndFills) {
  TByteStringBuilder b;
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(b.InsertSpace(-1, 3, 'x'), 0);
  EXPECT_EQ(b.Capacity(), 16);
  EXPECT_EQ(b.InsertSpace(99, 2, -1), 3);  // beyond the count: appends
  EXPECT_EQ(b.InsertSpace(1, 2, 'y'), 1);  // in the middle: moves the rest
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Bytes().data()), 7),
            std::string("xyyxx\0\0", 7));
  EXPECT_EQ(b.InsertSpace(-1, 10, 0), 7);  // 17 bytes: capacity doubles
  EXPECT_EQ(b.Capacity(), 32);
  EXPECT_EQ(b.InsertSpace(0, 100, -1), 0);  // doubles until it fits
  EXPECT_EQ(b.Capacity(), 128);
  EXPECT_EQ(b.Count(), 117);

  TByteStringBuilder big;
  big.InsertSpace(-1, 40, 'z');
  EXPECT_EQ(big.Capacity(), 40);  // the first buffer holds max(16, count)
  EXPECT_EQ(big.InsertSpace(5, 0, 'q'), 5);
  EXPECT_EQ(big.Count(), 40);
}

TEST(ByteStringBuilder, AddsAndHandsOut) {
  TByteStringBuilder b;
  b.AddText(-1, u"x\u00E9");
  b.AddByte(',');
  b.AddInt(-1, INT32_MIN);
  b.AddByte(',');
  b.AddInt64(-1, INT64_MIN);
  b.AddByteString(0, B("[[ab]]"), 2, 2);
  b.AddBytes(-1, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("!?"), 2), 1);
  TByteString s = TrimArrayToCount(b);
  EXPECT_EQ(Str(s), "abx\xC3\xA9,-2147483648,-9223372036854775808?");
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(b.Capacity(), 0);
  EXPECT_TRUE(TrimArrayToCount(b).IsEmpty());
  // The system's encoder: a character beyond the BMP as two 3-byte sequences.
  b.AddText(-1, u"a\U0001F600b", 1, 2);
  EXPECT_EQ(Str(TrimArrayToCount(b)), "\xED\xA0\xBD\xED\xB8\x80");
}

TEST(ByteStringBuilder, FloatText) {
  struct Case {
    double value;
    int32_t digits;
    const char* text;
  } cases[] = {
      {0.5, 16, "0.5"},       {3.0, 16, "3"},           {1e-20, 16, "0"},
      {-2.25, 16, "-2.25"},   {1234.5678, 2, "1234.57"}, {100.0, 0, "100"},
      {1000.0, 16, "1000"},   {0.1, 16, "0.1"},          {123456789.0, 8, "123456789"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Str(ByteStringFromFloat(c.value, c.digits)), c.text) << c.value << "/" << c.digits;
  }
  EXPECT_EQ(Str(ByteStringFromInt(-42)), "-42");
  EXPECT_EQ(Str(ByteStringFromInt(0)), "0");
}

TEST(ByteStringBuilder, GUIDText) {
  const TGUID g{0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_EQ(Str(ByteStringFromGUID(g)), "{0123ABCD-4567-89EF-0123-456789ABCDEF}");
  TGUID back{};
  EXPECT_TRUE(TryStrToGUIDW(ByteStringToText(ByteStringFromGUID(g)), back));
  EXPECT_TRUE(back == g);
}

}  // namespace in_ovByteStringTest
