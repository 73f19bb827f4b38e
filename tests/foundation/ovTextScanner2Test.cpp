/*
 * Drives the text scanners over in-memory streams: the factory picks an ANSI, UTF-8 or UTF-16
 * scanner from the byte order mark, and the tests then move through the text and read ranges of
 * it. Positions, offsets and counts are in bytes of the stream, mark included, in every encoding.
 * Reading a range is separate from the scan position, so tests mix the two freely. Most inputs are
 * short literals with hand-computed offsets; larger generated texts exercise the buffered window,
 * with the iconv program supplying the encoded bytes for one of them.
 */
#include "foundation/ovTextScanner2.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "common/Iconv.h"
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ovUTF8.h"

namespace in_ovTextScanner2Test {

namespace {

using Bytes = std::string;

// Writing leaves the stream position at the end, so it is set back to the start before the stream
// is handed out.
TRef<TMemoryStream> StreamOf(const Bytes& bytes) {
  auto s = MakeRef<TMemoryStream>();
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// The local reference to the stream ends with this call, so the scanner alone keeps it alive.
TRef<TTextScanner> ScannerOf(const Bytes& bytes) { return CreateTextScanner(StreamOf(bytes), true); }

// The span only points into the string. A temporary argument therefore lasts just to the end of
// the full expression that makes it.
std::span<const uint8_t> Span(const Bytes& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Converts UTF-8 text with the iconv program; false when it cannot run.
bool IconvFromUTF8(const std::string& text, const char* to, Bytes& out) {
  std::string converted;
  if (!testing_iconv::RunIconv(text, "UTF-8", to, converted)) return false;
  out.assign(converted.begin(), converted.end());
  return true;
}

const TCharSet kNewLine("\n");
const TCharSet kLetters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");

}  // namespace

TEST(TextScanner, FactoryPicksTheScannerByByteOrderMark) {
  struct Case {
    Bytes bytes;
    const char* kind;
    int64_t textStart;
    bool bigEndian;
  };
  const Case cases[] = {
      {"", "ansi", 0, false},
      {"ab", "ansi", 0, false},
      {"\xEF\xBB", "ansi", 0, false},  // a cut-off mark is text
      {"\xEF\xBB\xBFx", "utf8", 3, false},
      {"\xEF\xBB\xBF", "utf8", 3, false},
      {"\xFF\xFEx\0", "utf16", 2, false},
      {"\xFE\xFF\0x", "utf16", 2, true},
      {"\xFE", "ansi", 0, false},
  };
  // TextStart is the length of the mark, and a new scanner already stands there. It is at its end
  // at once when the mark is all there is.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    TRef<TTextScanner> s = TextScannerFactory()(StreamOf(c.bytes), true);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->TextStart(), c.textStart);
    EXPECT_EQ(s->GetPosition(), c.textStart);
    const std::string kind = dynamic_cast<TUTF16Scanner*>(s.Get())  ? "utf16"
                             : dynamic_cast<TUTF8Scanner*>(s.Get()) ? "utf8"
                                                                    : "ansi";
    EXPECT_EQ(kind, c.kind);
    if (auto* u = dynamic_cast<TUTF16Scanner*>(s.Get())) {
      EXPECT_EQ(u->BigEndian(), c.bigEndian);
    }
    EXPECT_EQ(s->EndReached(), static_cast<int64_t>(c.bytes.size()) == c.textStart);
  }
}

// The explicit length 12 is needed because the text contains NUL bytes: 2 bytes of mark and five
// units of 2 bytes. Two letters thus move the position from 2 to 6.
TEST(TextScanner, BigEndianUTF16StartsAfterTheMark) {
  // "ab c" and U+0416 in big-endian UTF-16.
  TRef<TTextScanner> s = ScannerOf(Bytes("\xFE\xFF\0a\0b\0 \0c\x04\x16", 12));
  EXPECT_EQ(s->GetPosition(), 2);
  EXPECT_EQ(s->CurrentChar(), 'a');
  EXPECT_TRUE(s->SkipWhile(kLetters));
  EXPECT_EQ(s->GetPosition(), 6);
  EXPECT_EQ(s->CurrentChar(), ' ');
  EXPECT_TRUE(s->SkipUntil(kLetters));
  EXPECT_EQ(s->GetPosition(), 8);
  EXPECT_TRUE(s->SkipWhile(kLetters));  // stops at the non-ASCII unit
  EXPECT_EQ(s->GetPosition(), 10);
  // A unit too large for a byte is reported as 255, which keeps it out of the ASCII letter set.
  EXPECT_EQ(s->CurrentChar(), 255);
  // No letter follows, so the scan runs to the end at 12 and returns false. There the current
  // character reads as 0.
  EXPECT_FALSE(s->SkipUntil(kLetters));
  EXPECT_EQ(s->GetPosition(), 12);
  EXPECT_EQ(s->CurrentChar(), 0);
  String text;
  // The range is given by its own offset, so it can be read although the scan already stands at
  // the end.
  EXPECT_TRUE(s->ReadBytes(2, 10, text));
  EXPECT_EQ(text, u"ab c\u0416");
  s->Reset();
  EXPECT_EQ(s->GetPosition(), 2);
}

TEST(TextScanner, SkipMovesOnlyWhereTheStreamReaches) {
  // The literal is split because a hex escape takes every hex digit that follows, so the digits
  // would be swallowed by the last byte of the mark. The text runs from 3 to 13.
  TRef<TTextScanner> s = ScannerOf("\xEF\xBB\xBF" "0123456789");
  EXPECT_TRUE(s->Skip(4));
  EXPECT_EQ(s->GetPosition(), 7);
  EXPECT_EQ(s->CurrentChar(), '4');
  EXPECT_FALSE(s->Skip(7));  // one past the end
  EXPECT_EQ(s->GetPosition(), 7);
  // From 7 this would land at 2, inside the mark. A refused Skip leaves the position alone instead
  // of moving part of the way.
  EXPECT_FALSE(s->Skip(-5));  // before the text
  EXPECT_EQ(s->GetPosition(), 7);
  EXPECT_TRUE(s->Skip(6));  // exactly to the end
  EXPECT_EQ(s->GetPosition(), 13);
  EXPECT_EQ(s->CurrentChar(), 0);
  // 13 plus INT64_MAX does not fit in 64 bits, so the limit cannot be tested on the plain sum.
  EXPECT_FALSE(s->Skip(INT64_MAX));
  EXPECT_EQ(s->GetPosition(), 13);
  // Unlike Skip, SetPosition does not refuse a target that is too low but moves to the nearest
  // allowed position.
  s->SetPosition(-100);  // not before the text
  EXPECT_EQ(s->GetPosition(), 3);
}

// A text of several windows made by the iconv program in each encoding:
// skipping from line end to line end finds every line at the offset the
// encoding puts it, and reading between two ends gives the line, also
// where it crosses a window boundary.
TEST(TextScannerOracle, LargeTextsInEveryEncoding) {
  std::vector<std::string> lines;
  std::string utf8;
  for (int i = 0; i < 6000; ++i) {
    // The number makes each line unique, so text read at a wrong offset cannot pass for the right
    // line. The accented letters make the byte lengths differ between encodings.
    lines.push_back("line " + std::to_string(i) + " caf\xC3\xA9 na\xC3\xAFve");
    utf8 += lines.back() + "\n";
  }
  struct Case {
    const char* iconvName;
    Bytes bom;
    int32_t unit;
  };
  const Case cases[] = {
      {"WINDOWS-1252", "", 1},
      {"UTF-8", "\xEF\xBB\xBF", 1},
      {"UTF-16LE", "\xFF\xFE", 2},
      {"UTF-16BE", "\xFE\xFF", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iconvName);
    Bytes body;
    if (!IconvFromUTF8(utf8, c.iconvName, body)) GTEST_SKIP() << "the iconv program is not available";
    // Ensures that the text needs several window refills; a shorter one would leave the boundaries
    // untested.
    ASSERT_GT(body.size(), 3u * TBufferedScanner::kWindowSize);
    TRef<TTextScanner> s = ScannerOf(c.bom + body);
    int64_t lineStart = s->TextStart();
    int64_t expectedStart = lineStart;
    size_t found = 0;
    // SkipUntil stops on the line end without consuming it and returns false once none is left,
    // which ends the loop at the end of the text.
    while (s->SkipUntil(kNewLine)) {
      ASSERT_LT(found, lines.size());
      const String expected = FromUTF8(lines[found]);
      const int64_t end = s->GetPosition();
      const int64_t lineBytes = std::string(c.iconvName) == "UTF-8"
                                    ? static_cast<int64_t>(lines[found].size())
                                    : static_cast<int64_t>(expected.size()) * c.unit;
      ASSERT_EQ(end, expectedStart + lineBytes);
      String text;
      ASSERT_TRUE(s->ReadBytes(lineStart, static_cast<int32_t>(end - lineStart), text));
      ASSERT_EQ(text, expected);
      // Reading the line back must not have moved the scan, even when the range began in an
      // earlier window.
      ASSERT_EQ(s->CurrentChar(), '\n');
      // Steps over the line end, which is one byte or one 2-byte unit. Without this the next
      // SkipUntil would stop at the same place.
      ASSERT_TRUE(s->Skip(c.unit));
      lineStart = expectedStart = s->GetPosition();
      ++found;
    }
    EXPECT_EQ(found, lines.size());
    EXPECT_EQ(s->GetPosition(), static_cast<int64_t>(c.bom.size() + body.size()));
    EXPECT_TRUE(s->EndReached());
    EXPECT_FALSE(s->Failed());

    // Letters stop at "é" (a byte or unit from 128 up) in every encoding.
    s->Reset();
    EXPECT_EQ(s->GetPosition(), s->TextStart());
    ASSERT_TRUE(s->Skip(static_cast<int64_t>(8) * c.unit));  // "line 0 c"
    EXPECT_TRUE(s->SkipWhile(kLetters));
    // After the eight skipped characters only "a" and "f" are letters of the set, so the scan
    // stops ten units into the text.
    EXPECT_EQ(s->GetPosition(), s->TextStart() + 10 * c.unit);
    EXPECT_NE(s->CurrentChar(), 'e');
  }
}

TEST(TextScanner, RangesOutsideTheWindowAreReadFromTheStream) {
  Bytes text;
  // Numbered words keep the text from repeating, so a read from the wrong place shows up as
  // different text.
  for (int i = 0; text.size() < 3 * TBufferedScanner::kWindowSize; ++i) text += "w" + std::to_string(i) + ";";
  TRef<TTextScanner> s = ScannerOf(text);
  auto* b = dynamic_cast<TBufferedScanner*>(s.Get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->WindowSize(), TBufferedScanner::kWindowSize);
  const int64_t far = 2 * TBufferedScanner::kWindowSize + 17;
  for (int32_t count : {500, 1025, 1026, 2000}) {
    SCOPED_TRACE(count);
    String got;
    ASSERT_TRUE(s->ReadBytes(far, count, got));
    EXPECT_EQ(got, FromASCII(text.substr(static_cast<size_t>(far), static_cast<size_t>(count))));
    EXPECT_EQ(b->WindowStart(), 0);  // reading elsewhere leaves the window alone
    std::string utf8;
    ASSERT_TRUE(s->ReadUTF8Text(far, count, utf8));
    EXPECT_EQ(utf8, text.substr(static_cast<size_t>(far), static_cast<size_t>(count)));
  }
  // A range across the window's end, and one cut at the stream's end.
  String got;
  // Takes the last three bytes of the first window and the three after it.
  ASSERT_TRUE(s->ReadBytes(TBufferedScanner::kWindowSize - 3, 6, got));
  EXPECT_EQ(got, FromASCII(text.substr(TBufferedScanner::kWindowSize - 3, 6)));
  const int64_t size = static_cast<int64_t>(text.size());
  ASSERT_TRUE(s->ReadBytes(size - 4, 100000, got));
  EXPECT_EQ(got, FromASCII(text.substr(text.size() - 4)));
  // A start beyond the end succeeds with empty text, while a negative offset is an error.
  ASSERT_TRUE(s->ReadBytes(size + 10, 5, got));
  EXPECT_EQ(got, u"");
  EXPECT_FALSE(s->ReadBytes(-1, 5, got));
  // Moving into the far range refills the window there.
  s->SetPosition(far);
  // The new window begins exactly at the requested position, not at a multiple of the window size.
  // The move by 100 below stays inside it, so only the position within the window changes.
  EXPECT_EQ(b->WindowStart(), far);
  EXPECT_EQ(b->WindowPos(), 0);
  EXPECT_EQ(s->CurrentChar(), static_cast<uint8_t>(text[static_cast<size_t>(far)]));
  s->SetPosition(far + 100);
  EXPECT_EQ(b->WindowStart(), far);
  EXPECT_EQ(b->WindowPos(), 100);
}

TEST(TextScanner, StrictUTF8DecodingFailures) {
  struct Case {
    Bytes bytes;
    const char16_t* error;  // nullptr: decodes
    String text;
  };
  // A sequence cut off by the end of the range lacks data, whereas one broken by a wrong byte is
  // invalid: 0xD0 needs one more byte, so it gives the first error at the end and the second
  // before "z".
  const Case cases[] = {
      {"abc", nullptr, u"abc"},
      {"\xD0\x96\xE2\x82\xAC", nullptr, u"\u0416\u20AC"},
      {"\xF0\x9F\x98\x80", nullptr, u"\U0001F600"},
      {"ab\xD0", u"TUTF8Scanner.GetText: Not Enought Data for Text Conversion", u""},
      {"\xE2\x82", u"TUTF8Scanner.GetText: Not Enought Data for Text Conversion", u""},
      {"a\x80z", u"TUTF8Scanner.GetText: Invalid Input Data Char", u""},
      {"\xF8\x80\x80\x80\x80", u"TUTF8Scanner.GetText: Invalid Input Data Char", u""},
      {"\xD0z", u"TUTF8Scanner.GetText: Invalid Input Data Char", u""},
      {"\xF4\x90\x80\x80", u"TUTF8Scanner.GetText: Invalid Input Data Char", u""},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    TRef<TTextScanner> s = ScannerOf("\xEF\xBB\xBF" + c.bytes);
    // The initial junk shows that a failed read clears the output instead of leaving the old text.
    String text = u"junk";
    const int32_t n = static_cast<int32_t>(c.bytes.size());
    EXPECT_EQ(s->ReadBytes(3, n, text), c.error == nullptr);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(s->Failed(), c.error != nullptr);
    EXPECT_EQ(s->ErrorText(), c.error ? String(c.error) : String());
    // The raw bytes are still there for whoever wants them.
    std::string raw;
    // This read does not decode, so it works on bytes that just failed, and the 50 extra bytes
    // asked for are cut at the end of the stream.
    EXPECT_TRUE(s->ReadUTF8Text(3, n + 50, raw));
    EXPECT_EQ(raw, c.bytes);
    s->Reset();
    // Reset clears the recorded error as well as the position.
    EXPECT_FALSE(s->Failed());
  }
}

TEST(TextScanner, UTF16OddLengthsFailAndNeverReadPastTheEnd) {
  TRef<TTextScanner> s = ScannerOf(Bytes("\xFF\xFEh\0i\0!", 7));
  String text;
  // Three bytes are one and a half units, so the read fails even though all of them are in the
  // stream.
  EXPECT_FALSE(s->ReadBytes(2, 3, text));
  EXPECT_TRUE(s->Failed());
  EXPECT_EQ(s->ErrorText(), u"TUTF16Scanner.GetText: Invalid Text Conversion Len");
  // An earlier failure does not block later reads; this one succeeds without a Reset in between.
  EXPECT_TRUE(s->ReadBytes(2, 4, text));
  EXPECT_EQ(text, u"hi");
  std::string utf8;
  EXPECT_TRUE(s->ReadUTF8Text(2, 4, utf8));
  EXPECT_EQ(utf8, "hi");
  // The lone last byte is no code unit.
  EXPECT_FALSE(s->SkipUntil(TCharSet("!")));
  EXPECT_EQ(s->GetPosition(), 6);
  EXPECT_EQ(s->CurrentChar(), 0);
  // Skip counts bytes, not units, so it can step over the odd byte that the scan would not enter.
  EXPECT_TRUE(s->Skip(1));
  EXPECT_EQ(s->GetPosition(), 7);
}

TEST(TextScanner, UTF16TextIsEncodedWithTheSystemsUTF8) {
  // U+1F600 as a surrogate pair: the system writes each surrogate as a
  // 3-byte sequence.
  TRef<TTextScanner> s = ScannerOf(Bytes("\xFF\xFE\x3D\xD8\x00\xDE", 6));
  std::string utf8;
  EXPECT_TRUE(s->ReadUTF8Text(2, 4, utf8));
  EXPECT_EQ(utf8, UTF8EncodeW(u"\U0001F600"));
  // Two sequences of 3 bytes give 6; standard UTF-8 would encode the character in 4.
  EXPECT_EQ(utf8.size(), 6u);
}

// A stream that hands out at most 5 bytes per read.
class TTrickleStream : public TMemoryStream {
 public:
  // A short read is not the end of the stream, so whoever wants more has to call again.
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    return TMemoryStream::ReadData(buffer, offset, std::min(count, 5));
  }
};

TEST(TextScanner, WindowFillsCompletelyFromStreamsThatReadLittle) {
  auto stream = MakeRef<TTrickleStream>();
  const Bytes text(40000, 'a');
  stream->Write(text.data(), static_cast<int32_t>(text.size()));
  stream->WriteAnsiString("b");
  // The stream is not rewound after the writes, yet the positions expected below count from its
  // start.
  TRef<TTextScanner> s = CreateTextScanner(stream, false);
  auto* b = dynamic_cast<TBufferedScanner*>(s.Get());
  // A single read would have brought 5 bytes at most, so a full window shows that filling repeats
  // the read.
  EXPECT_EQ(b->WindowSize(), TBufferedScanner::kWindowSize);
  EXPECT_TRUE(s->SkipWhile(TCharSet("a")));
  EXPECT_EQ(s->GetPosition(), 40000);
  EXPECT_EQ(s->CurrentChar(), 'b');
  String got;
  EXPECT_TRUE(s->ReadBytes(39998, 3, got));
  EXPECT_EQ(got, u"aab");
}

// In Windows-1252 the byte 0xE9 is é and 0x80 is the euro sign, so this test relies on that code
// page being active.
TEST(TextScanner, AnsiTextUsesTheAnsiCodePage) {
  TRef<TTextScanner> s = ScannerOf("caf\xE9 \x80");
  String text;
  EXPECT_TRUE(s->ReadBytes(0, 6, text));
  EXPECT_EQ(text, u"caf\u00E9 \u20AC");
  EXPECT_TRUE(s->SkipWhile(kLetters));
  EXPECT_EQ(s->GetPosition(), 3);
  // The ANSI scanner reports the raw byte, not the converted character.
  EXPECT_EQ(s->CurrentChar(), 0xE9);
  // Five bytes are asked for from index 1 of three, so only the last two are converted.
  EXPECT_TRUE(s->GetText(Span("xyz"), 1, 5, text));  // cut to the bytes given
  EXPECT_EQ(text, u"yz");
}

TEST(TextScanner, TheScannerHoldsItsStreamUntilReleased) {
  for (bool owns : {false, true}) {
    auto stream = StreamOf("abc");
    TRef<TTextScanner> s = CreateTextScanner(stream, owns);
    EXPECT_EQ(s->OwnsSource(), owns);
    EXPECT_EQ(s->Source(), stream.Get());
    // One reference is the test's and one the scanner's. The count is the same for both values of
    // the ownership flag.
    EXPECT_EQ(stream->RefCount(), 2);
    // The dot matters: this drops the reference and destroys the scanner, whereas s->Reset() would
    // only rewind it.
    s.Reset();
    EXPECT_EQ(stream->RefCount(), 1);
  }
}

// Every short input with every mark, read at every offset and length:
// nothing fails loudly and nothing is read outside the stream (AddressSanitizer
// watches the buffers).
TEST(TextScanner, ShortAndMalformedInputsAreSafe) {
  const Bytes marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
  const Bytes tails[] = {"", "\x80", "\xC3", "\xF0\x9F", "a\xFF\xFE\x00", "\n\n\n", Bytes("\0\n\0", 3)};
  for (const Bytes& mark : marks) {
    for (const Bytes& tail : tails) {
      const Bytes input = mark + tail;
      const int64_t size = static_cast<int64_t>(input.size());
      TRef<TTextScanner> s = ScannerOf(input);
      for (int64_t offset = -1; offset <= size + 1; ++offset) {
        // Both loops run one step beyond the valid values at either end, so negative and overlong
        // requests are covered too.
        for (int32_t count = -1; count <= size + 1; ++count) {
          String text;
          std::string utf8;
          // The results are ignored because a malformed range may fail; what counts is that the
          // call returns and stays inside its buffers.
          s->ReadBytes(offset, count, text);
          s->ReadUTF8Text(offset, count, utf8);
        }
        // Offsets go up by single bytes, so UTF-16 scanners are also placed in the middle of a
        // unit. Targets outside the text must end up between its start and the stream size.
        s->SetPosition(offset);
        EXPECT_GE(s->GetPosition(), s->TextStart());
        EXPECT_LE(s->GetPosition(), size);
        s->CurrentChar();
        s->SkipWhile(kNewLine);
        s->SkipUntil(kNewLine);
        EXPECT_LE(s->GetPosition(), size);
        s->Skip(1);
      }
    }
  }
}

}  // namespace in_ovTextScanner2Test
