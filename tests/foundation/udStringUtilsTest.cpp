#include "foundation/udStringUtils.h"

#include <gtest/gtest.h>

#include "common/Iconv.h"
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/ovException.h"

namespace in_udStringUtilsTest {

namespace {

using namespace testing_iconv;

std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

String Decode(const std::string& bytes, uint32_t codePage) {
  String s = u"junk";
  CodePageToUnicode(s, Span(bytes), 0, static_cast<int32_t>(bytes.size()), codePage);
  return s;
}

std::string Encode(StringView text, uint32_t codePage) {
  std::vector<uint8_t> bytes{1, 2, 3};
  UnicodeToCodePage(bytes, text, codePage);
  return std::string(bytes.begin(), bytes.end());
}

std::string AsBytes(StringView s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }

const uint32_t kSingleByteCodePages[] = {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258,
                                         437, 850, 866, 874};

// Every byte of each single-byte code page decodes as the iconv program
// decodes it; a byte it rejects becomes U+FFFD. The characters encode back.
TEST(CodePageOracle, SingleByteCodePagesMatchIconv) {
  if (!HaveIconv()) GTEST_SKIP() << "no iconv program";
  for (uint32_t cp : kSingleByteCodePages) {
    const char* name = CodePageIconvName(cp);
    ASSERT_NE(name, nullptr) << cp;
    // Each byte but LF on a line of its own, so that rejected bytes keep the lines aligned.
    std::string input, output;
    for (int b = 0; b < 256; ++b)
      if (b != '\n') (input += static_cast<char>(b)) += '\n';
    ASSERT_TRUE(RunIconv(input, name, "UTF-16LE", output, true));
    String lines(output.size() / 2, u'\0');
    memcpy(lines.data(), output.data(), lines.size() * 2);
    size_t at = 0;
    std::string valid;
    String validText;
    for (int b = 0; b < 256; ++b) {
      if (b == '\n') continue;
      const size_t eol = lines.find(u'\n', at);
      ASSERT_NE(eol, String::npos) << cp << " byte " << b;
      String expected = lines.substr(at, eol - at);
      at = eol + 1;
      const std::string byte(1, static_cast<char>(b));
      if (expected.empty()) {
        EXPECT_EQ(Decode(byte, cp), u"\uFFFD") << cp << " byte " << b;
        continue;
      }
      EXPECT_EQ(Decode(byte, cp), expected) << cp << " byte " << b;
      EXPECT_EQ(Encode(expected, cp), byte) << cp << " byte " << b;
      valid += byte;
      validText += expected;
    }
    // The whole run at once (CP1258 composes a letter with a following
    // mark, so compare with the program's own decoding of the run), and
    // back through the iconv program.
    std::string whole;
    ASSERT_TRUE(RunIconv(valid, name, "UTF-16LE", whole, true));
    EXPECT_EQ(AsBytes(Decode(valid, cp)), whole) << cp;
    std::string back;
    ASSERT_TRUE(RunIconv(AsBytes(validText), "UTF-16LE", name, back, true));
    EXPECT_EQ(Encode(validText, cp), back) << cp;
  }
}

// Multi-byte code pages: sample texts encode as the iconv program encodes
// them and decode back.
TEST(CodePageOracle, MultiByteCodePagesMatchIconv) {
  if (!HaveIconv()) GTEST_SKIP() << "no iconv program";
  struct Case { uint32_t cp; String text; } cases[] = {
      {932, u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 ABC \uFF71\uFF72"},
      {936, u"\u4E2D\u6587\u6587\u672C abc \u3002"},
      {949, u"\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8 123"},
      {950, u"\u7E41\u9AD4\u4E2D\u6587 xyz"},
      {65001, u"UTF-8 \u00E9\u20AC \U0001F600"},
      {1252, u"caf\u00E9 \u20AC 10"},
  };
  for (const auto& c : cases) {
    std::string expected;
    ASSERT_TRUE(RunIconv(AsBytes(c.text), "UTF-16LE", CodePageIconvName(c.cp), expected, true));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Encode(c.text, c.cp), expected) << c.cp;
    EXPECT_EQ(Decode(expected, c.cp), c.text) << c.cp;
    std::string decoded;
    ASSERT_TRUE(RunIconv(expected, CodePageIconvName(c.cp), "UTF-16LE", decoded, true));
    EXPECT_EQ(decoded, AsBytes(c.text)) << c.cp;
  }
}

TEST(CodePages, EveryMappedNameIsKnownToIconv) {
  for (uint32_t cp : {0u, 1u, 437u, 850u, 866u, 874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u,
                      1254u, 1255u, 1256u, 1257u, 1258u, 65001u}) {
    ASSERT_NE(CodePageIconvName(cp), nullptr) << cp;
    EXPECT_NE(Encode(u"A", cp), "") << cp;
  }
  EXPECT_EQ(CodePageIconvName(12345), nullptr);
}

TEST(CodePages, RangesAndFailures) {
  const std::string bytes = "ab\xE9\x80";
  String s = u"junk";
  CodePageToUnicode(s, Span(bytes), 2, 2, 1252);
  EXPECT_EQ(s, u"\u00E9\u20AC");
  CodePageToUnicode(s, Span(bytes), -5, 2, 1252);
  EXPECT_EQ(s, u"ab");
  CodePageToUnicode(s, Span(bytes), 3, 99, 1252);
  EXPECT_EQ(s, u"\u20AC");
  CodePageToUnicode(s, Span(bytes), 1, -1, 1252);
  EXPECT_EQ(s, u"");
  CodePageToUnicode(s, Span(bytes), 4, 1, 1252);
  EXPECT_EQ(s, u"");
  CodePageToUnicode(s, Span(bytes), 0, 4, 12345);  // unknown code page: empty, no exception
  EXPECT_EQ(s, u"");
  EXPECT_EQ(Encode(u"abc", 12345), "");

  // What a code page cannot hold is replaced, as the system's converters do.
  EXPECT_EQ(Encode(u"a\u4E2Db", 1252), "a?b");
  EXPECT_EQ(Encode(u"a\U0001F600b", 1252), "a?b");
  EXPECT_EQ(Encode(u"a\xD800", 1252), "a?");  // a lone surrogate
  EXPECT_EQ(Decode("a\x81", 1252), u"a\uFFFD");
  EXPECT_EQ(Decode("a\xFF" "b", 65001), u"a\uFFFDb");
  EXPECT_EQ(Decode("a\x82", 932), u"a\uFFFD");  // a lead byte cut off at the end

  std::vector<uint8_t> out{9};
  UnicodeToCodePageRange(out, u"x\u00E9y", 1, 5, 1252);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xE9, 'y'}));
  UnicodeToCodePageRange(out, u"x\u00E9y", 3, 1, 1252);
  EXPECT_TRUE(out.empty());

  // Long texts.
  String longText(100000, u'\u00E9');
  EXPECT_EQ(Encode(longText, 1252), std::string(100000, '\xE9'));
  EXPECT_EQ(Decode(std::string(100000, '\xE9'), 1252), longText);
}

TEST(CodePages, AnsiCodePageIsASetting) {
  ASSERT_EQ(AnsiCodePage(), 1252u);
  EXPECT_EQ(AnsiToUnicode("\xC0\x80"), u"\u00C0\u20AC");
  EXPECT_EQ(UnicodeToAnsi(u"\u00C0\u20AC"), "\xC0\x80");
  EXPECT_EQ(AnsiToUnicodeRange("abc", 1, 1), u"b");
  EXPECT_EQ(UnicodeToAnsiRange(u"abc", -1, 2), "ab");
  uint8_t b = 0;
  EXPECT_TRUE(UnicodeToAnsiByte(u'\u00E9', b));
  EXPECT_EQ(b, 0xE9);
  EXPECT_FALSE(UnicodeToAnsiByte(u'\u0081', b));  // no byte of Windows-1252 decodes to it
  EXPECT_FALSE(UnicodeToAnsiByte(u'\u20AC', b));  // at or above 256: never

  SetAnsiCodePage(1251);
  EXPECT_EQ(AnsiToUnicode("\xC0"), u"\u0410");
  EXPECT_EQ(UnicodeToAnsi(u"\u0410"), "\xC0");
  EXPECT_FALSE(UnicodeToAnsiByte(u'\u00E9', b));
  EXPECT_TRUE(UnicodeToAnsiByte(u'\u00A0', b));
  EXPECT_EQ(b, 0xA0);
  SetAnsiCodePage(1252);
  EXPECT_TRUE(UnicodeToAnsiByte(u'\u00E9', b));
}

TEST(LetterCase, ChangeCaseRange) {
  struct Case { String s; int32_t start, count, mode; String result; } cases[] = {
      {u"abcdefghij", 0, 3, 0, u"ABC"},
      {u"HELLO\u00C4\u00D6\u00DC", 0, 100, 1, u"hello\u00E4\u00F6\u00FC"},
      {u"\u00E4bc", 0, 3, 0, u"\u00C4BC"},  // ASCII after the first non-ASCII character
      {u"stra\u00DFe", 0, 6, 0, u"STRA\u00DFE"},   // no full mapping
      {u"\u0430\u0431\u03C3\u03C2", 0, 4, 0, u"\u0410\u0411\u03A3\u03A3"},
      {u"\U00010428x", 0, 3, 0, u"\U00010428X"},   // surrogates stay as they are
      {u"abc", 1, 1, 0, u"B"},
      {u"abc", 3, 1, 0, u""},
      {u"abc", 1, -2, 0, u""},
      {u"ABC", 2, 9, 1, u"c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChangeCaseRange(c.s, c.start, c.count, c.mode), c.result) << ToUTF8(c.s) << " " << c.start;
  EXPECT_EQ(UpperCaseW(u"m\u00FCnchen"), u"M\u00DCNCHEN");
  EXPECT_EQ(LowerCaseW(u"ABC\u0391\u0392\u0410"), u"abc\u03B1\u03B2\u0430");
  EXPECT_EQ(UpperCaseLeft(u"abcdefghij", 3), u"ABC");
  EXPECT_EQ(UpperCaseRange(u"abcd", 1, 2), u"BC");
  EXPECT_EQ(LowerCaseRange(u"ABCD", 2, 2), u"cd");
  EXPECT_THROW(ChangeCaseRange(u"abc", 0, 1, 2), EAssertionFailed);
  EXPECT_THROW(ChangeCaseRange(u"abc", -1, 1, 0), EAssertionFailed);
}

TEST(LetterCase, Comparisons) {
  EXPECT_EQ(CompareStrEx(u"abc", u"abcd", false), -1);
  EXPECT_EQ(CompareStrEx(u"b", u"a", false), 1);
  EXPECT_EQ(CompareStrEx(u"abc", u"abc", false), 0);
  EXPECT_EQ(CompareStrEx(u"a", u"B", false), 'a' - 'B');
  EXPECT_EQ(CompareStrEx(u"a", u"B", true), 'a' - 'b');
  EXPECT_EQ(CompareStrEx(u"STRASSE", u"strasse", true), 0);
  EXPECT_EQ(CompareRange(u"xabc", u"abd", 1, 0, 2), 0);
  EXPECT_EQ(CompareRange(u"xabc", u"abd", 1, 0, 3), 'c' - 'd');
  EXPECT_EQ(CompareRange(u"abc", u"ab", 0, 0, 10), 0);  // cut to what both hold
}

// Converters are per thread and the byte tables shared: conversions from
// several threads at once give the same results.
TEST(CodePageThreads, ConcurrentConversions) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      const uint32_t cp = t % 2 == 0 ? 1252 : 932;
      const String text = t % 2 == 0 ? u"caf\u00E9 \u20AC" : u"\u65E5\u672C\u8A9E";
      for (int i = 0; i < 300; ++i) {
        const std::string bytes = Encode(text, cp);
        uint8_t b = 0;
        if (Decode(bytes, cp) != text || !UnicodeToAnsiByte(u'\u00E9', b) || b != 0xE9) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace

}  // namespace in_udStringUtilsTest
