/*
 * Converts UTF-16 text to UTF-8 bytes and back, and checks the scanner that classifies a byte run
 * and the splitter that turns code points into surrogates. Most tests walk a table of cases, so a
 * new rule is usually a new row. The encoder works on single code units, so a surrogate pair
 * becomes two 3-byte sequences, while the decoder accepts those as well as the 4-byte form.
 * Failures show in two ways: the string decoders raise an assertion, whose text is captured for
 * comparison, and the range decoder returns false.
 */
#include "foundation/ovUTF8.h"

#include <gtest/gtest.h>

#include "foundation/ovException.h"

namespace in_ovUTF8Test {

namespace {

// Takes ints so that values above 0x7F need no cast in a braced list. Appending one at a time also
// keeps zero bytes, which a plain C string would end at.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// The assertion text of a failed call, or "" when it did not fail.
template <typename F>
std::string FailureOf(F f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    // A wrong module is recorded without leaving the function, so the message is still returned
    // and compared.
    EXPECT_EQ(e.Module(), "ovUTF8");
    return ToUTF8(e.Message());
  }
  return "";
}

TEST(UTF8, EncodePerCodeUnit) {
  struct Case { String text; std::string utf8; } cases[] = {
      {u"", ""},
      {u"A\x7F", "A\x7F"},
      {u"\u00E9", Bytes({0xC3, 0xA9})},
      {u"\u07FF", Bytes({0xDF, 0xBF})},
      {u"\u20AC", Bytes({0xE2, 0x82, 0xAC})},
      {u"\uFFFF", Bytes({0xEF, 0xBF, 0xBF})},
      {u"\U0001F600", Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},  // one 3-byte sequence per surrogate
      {String(1, u'\0'), Bytes({0})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UTF8EncodeW(c.text), c.utf8) << ToUTF8(c.text);
    // The count of 100 exceeds every text in the table and is cut at its end. The length computed
    // in advance has to equal what the encoder really produces.
    EXPECT_EQ(UTF8LengthOfRange(c.text, 0, 100), static_cast<int32_t>(c.utf8.size()));
  }
  // Start and count are in code units, not bytes: unit 1 alone gives two bytes.
  EXPECT_EQ(UTF8EncodeRange(u"a\u00E9b", 1, 1), Bytes({0xC3, 0xA9}));
  // A negative start counts as 0 and does not shorten the count, so two units still come out.
  EXPECT_EQ(UTF8EncodeRange(u"a\u00E9b", -4, 2), Bytes({'a', 0xC3, 0xA9}));
  EXPECT_EQ(UTF8EncodeRange(u"a\u00E9b", 2, 100), "b");
  EXPECT_EQ(UTF8EncodeRange(u"a\u00E9b", 3, 1), "");
  EXPECT_EQ(UTF8LengthOfRange(u"a\u00E9\u20AC", 1, -1), 0);
}

TEST(UTF8, EncodeToBufferStopsAtWholeSequences) {
  const String text = u"a\u00E9\u20AC";  // 1 + 2 + 3 bytes
  // start and consumed count code units; the other columns count bytes. In the row with offset 2,
  // 'a' goes to byte 2 and the 2-byte sequence to 3 and 4; the 3-byte one would need bytes 5 to 7
  // of a 6-byte buffer, so 2 units are consumed and the offset ends at 5.
  struct Case { int32_t start, offset, limit, bufferSize, consumed, newOffset; } cases[] = {
      {0, 0, 100, 6, 3, 6},
      {0, 0, 5, 6, 2, 3},    // the 3-byte sequence does not fit below the limit
      {0, 0, 100, 4, 2, 3},  // nor in the buffer
      {0, 2, 100, 6, 2, 5},
      {1, 0, 2, 6, 1, 2},
      {-1, 0, 100, 6, 0, 0},
      {0, -1, 100, 6, 0, -1},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buffer(static_cast<size_t>(c.bufferSize), 0xEE);
    // Passed by reference and moved on by the bytes written. A negative start or offset consumes
    // nothing and leaves it as it was.
    int32_t offset = c.offset;
    EXPECT_EQ(UTF8EncodeToBuffer(text, c.start, 100, buffer, offset, c.limit), c.consumed) << c.limit;
    EXPECT_EQ(offset, c.newOffset);
  }
  std::vector<uint8_t> bytes{1, 2, 3};
  // The vector holds other bytes beforehand, which shows that its content is replaced and not
  // added to.
  UTF8EncodeToBytes(bytes, text, 1, 2);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xC3, 0xA9, 0xE2, 0x82, 0xAC}));
  UTF8EncodeToBytes(bytes, text, 3, 2);
  EXPECT_TRUE(bytes.empty());
}

// Classification of byte runs by UTF8Scan.
TEST(UTF8, ScanClassifiesRuns) {
  // After a truncated or invalid run, pos stays on the lead byte of the failing sequence and units
  // counts only what came before: {'A', 0xC3} gives 1 and 1. The scan judges structure alone, so
  // overlong forms and values above U+10FFFF are valid here; the decoder is what rejects the
  // latter.
  struct Case { const char* name; std::string data; TUTF8Scan result; int32_t units, pos; } cases[] = {
      {"empty", "", utf8Empty, 0, 0},
      {"ascii", "Hi!", utf8Ascii, 3, 3},
      {"2-byte", Bytes({'a', 0xC3, 0xA9}), utf8Valid, 2, 3},
      {"3-byte", Bytes({0xE2, 0x82, 0xAC}), utf8Valid, 1, 3},
      {"overlong 2-byte NUL", Bytes({0xC0, 0x80}), utf8Valid, 1, 2},
      {"overlong 3-byte", Bytes({0xE0, 0x80, 0xAF}), utf8Valid, 1, 3},
      {"surrogates as 3-byte pairs", Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), utf8Valid, 2, 6},
      {"4-byte", Bytes({0xF0, 0x9F, 0x98, 0x80}), utf8Valid, 2, 4},
      {"4-byte above U+10FFFF", Bytes({0xF7, 0xBF, 0xBF, 0xBF}), utf8Valid, 2, 4},
      {"truncated 2-byte", Bytes({'A', 0xC3}), utf8Truncated, 1, 1},
      {"truncated 3-byte", Bytes({0xE2, 0x82}), utf8Truncated, 0, 0},
      {"truncated 4-byte", Bytes({0xF0, 0x9F, 0x98}), utf8Truncated, 0, 0},
      {"continuation as lead", Bytes({'A', 0x80}), utf8Invalid, 1, 1},
      {"lead 0xBF", Bytes({0xBF}), utf8Invalid, 0, 0},
      {"lead 0xF8", Bytes({0xF8, 0x80, 0x80, 0x80, 0x80}), utf8Invalid, 0, 0},
      {"lead 0xFF", Bytes({0xFF}), utf8Invalid, 0, 0},
      {"bad continuation", Bytes({0xE2, 0x41, 0xAC}), utf8Invalid, 0, 0},
  };
  for (const auto& c : cases) {
    // units starts at -1 so that a scan which never sets it cannot pass for one that counted 0.
    int32_t pos = 0, units = -1;
    const auto* data = reinterpret_cast<const uint8_t*>(c.data.data());
    EXPECT_EQ(UTF8Scan(data, static_cast<int32_t>(c.data.size()), pos, units, 1000), c.result) << c.name;
    EXPECT_EQ(units, c.units) << c.name;
    EXPECT_EQ(pos, c.pos) << c.name;
  }
  // The scan stops at End, which may cut a sequence.
  const std::string s = Bytes({'a', 0xC3, 0xA9, 'b'});
  // A negative position starts at the first byte. End 2 then leaves 0xC3 without its continuation
  // byte.
  int32_t pos = -3, units = 0;
  EXPECT_EQ(UTF8Scan(reinterpret_cast<const uint8_t*>(s.data()), 4, pos, units, 2), utf8Truncated);
  pos = 1;
  EXPECT_EQ(UTF8Scan(reinterpret_cast<const uint8_t*>(s.data()), 4, pos, units, 3), utf8Valid);
  EXPECT_EQ(units, 1);
}

TEST(UTF8, DecodeValidForms) {
  struct Case { std::string data; String text; } cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {Bytes({0xC3, 0xA9}), u"\u00E9"},
      {Bytes({0xE2, 0x82, 0xAC}), u"\u20AC"},
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
      {Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), u"\U0001F600"},
      {Bytes({0xC0, 0x80}), String(1, u'\0')},
      {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), u"\U0010FFFF"},
      {Bytes({0xED, 0xA0, 0xBD}), u"\xD83D"},  // a lone surrogate reads back as itself
      {Bytes({0xF0, 0x80, 0x81, 0x81}), u"A"},  // overlong 4-byte form: one unit, nothing after it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UTF8DecodeW(c.data), c.text);
    // Old content in the output shows that decoding replaces the string.
    String s = u"junk";
    EXPECT_TRUE(UTF8DecodeRange(reinterpret_cast<const uint8_t*>(c.data.data()),
                                static_cast<int32_t>(c.data.size()), 0, static_cast<int32_t>(c.data.size()), s));
    EXPECT_EQ(s, c.text);
  }
}

TEST(UTF8, DecodeFailures) {
  // The first 0xF4 row is the smallest value out of range: 4 << 18 plus 0x10 << 12 is 0x110000.
  // Its bytes are well formed, so only the check of the finished code point can refuse it.
  struct Case { std::string data; const char* failure; } cases[] = {
      {Bytes({'A', 0xC3}), "Not Enought UTF8 Data"},
      {Bytes({0xF0, 0x9F}), "Not Enought UTF8 Data"},
      {Bytes({'A', 0x80}), "Invalid UTF8 Char"},
      {Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), "Invalid UTF8 Char"},
      {Bytes({0xFF, 'a'}), "Invalid UTF8 Char"},
      {Bytes({0xC3, 'a'}), "Invalid UTF8 Char"},
      {Bytes({0xF4, 0x90, 0x80, 0x80}), "Invalud Unicode Range"},  // U+110000
      {Bytes({0xF7, 0xBF, 0xBF, 0xBF}), "Invalud Unicode Range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOf([&] { UTF8DecodeW(c.data); }), c.failure);
    // The boolean decoder reports every failure by its result.
    String s = u"junk";
    EXPECT_FALSE(UTF8DecodeRange(reinterpret_cast<const uint8_t*>(c.data.data()),
                                 static_cast<int32_t>(c.data.size()), 0, static_cast<int32_t>(c.data.size()), s));
    // Text decoded before the failure is dropped too: the 'A' of the first row does not survive.
    EXPECT_EQ(s, u"");
  }
}

TEST(UTF8, DecodeRanges) {
  const std::string data = Bytes({'x', 0xC3, 0xA9, 'y'});
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  String s;
  EXPECT_TRUE(UTF8DecodeRange(p, 4, 1, 2, s));
  EXPECT_EQ(s, u"\u00E9");
  EXPECT_TRUE(UTF8DecodeRange(p, 4, 3, 100, s));  // count cut at the end of the data
  EXPECT_EQ(s, u"y");
  // A count of 0 succeeds even though offset 2 lies inside a sequence, since there is no byte to
  // judge.
  EXPECT_TRUE(UTF8DecodeRange(p, 4, 2, 0, s));
  EXPECT_EQ(s, u"");
  EXPECT_FALSE(UTF8DecodeRange(p, 4, 0, 2, s));  // cuts the sequence
  EXPECT_FALSE(UTF8DecodeRange(p, 4, 2, 2, s));  // starts on a continuation byte

  EXPECT_EQ(UTF8DecodeChars(data, 1, 2), u"\u00E9");
  EXPECT_EQ(UTF8DecodeChars(data, -7, 1), u"x");
  EXPECT_EQ(UTF8DecodeChars(data, 3, 50), u"y");
  EXPECT_EQ(UTF8DecodeChars(data, 9, 1), u"");
  EXPECT_EQ(FailureOf([&] { UTF8DecodeChars(data, 0, 2); }), "Not Enought UTF8 Data");

  const std::vector<uint8_t> bytes(data.begin(), data.end());
  EXPECT_EQ(UTF8DecodeBytes(bytes, -1, 3), u"x\u00E9");
  EXPECT_EQ(UTF8DecodeBytes(bytes, 1, 99), u"\u00E9y");
  EXPECT_EQ(UTF8DecodeBytes(bytes, 4, 1), u"");
  EXPECT_EQ(UTF8DecodeBytes(std::vector<uint8_t>{}, 0, 0), u"");
}

// Every UTF-16 code unit sequence, lone surrogates included, reads back unchanged.
TEST(UTF8, EveryCodeUnitRoundTrips) {
  String all;
  // The counter is wider than char16_t; a 16-bit one would wrap after 0xFFFF and the loop would
  // not end.
  for (uint32_t c = 0; c <= 0xFFFF; ++c) all += static_cast<char16_t>(c);
  all += u"\U0001F600\U0010FFFF";
  EXPECT_EQ(UTF8DecodeW(UTF8EncodeW(all)), all);
}

TEST(UTF8, CodePointToUTF16) {
  char16_t u1 = 0, u2 = 0;
  EXPECT_FALSE(CodePointToUTF16(0xFFFF, u1, u2));
  EXPECT_EQ(u1, 0xFFFF);
  // 0x1F600 - 0x10000 is 0xF600. Its upper ten bits, 0x3D, are added to 0xD800 and its lower ten,
  // 0x200, to 0xDC00. The result true says that the second unit is in use.
  EXPECT_TRUE(CodePointToUTF16(0x1F600, u1, u2));
  EXPECT_EQ(u1, 0xD83D);
  EXPECT_EQ(u2, 0xDE00);
  EXPECT_TRUE(CodePointToUTF16(0x10FFFF, u1, u2));
  EXPECT_EQ(u1, 0xDBFF);
  EXPECT_EQ(u2, 0xDFFF);
  EXPECT_EQ(FailureOf([&] { CodePointToUTF16(0x110000, u1, u2); }), "Invalud Unicode Range");
}

}  // namespace

}  // namespace in_ovUTF8Test
