// The stream interface: memory and string streams, typed and string
// transfers, copies, whole-stream loading and the open hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "foundation/ovStream.h"
#include "common/StreamFixtures.h"

namespace in_ovStreamTest {

namespace {

using namespace testing_streams;
// Copies just the content, without the spare capacity behind it, so an equality check against a
// literal also verifies the stream's length.
Bytes ContentOf(TMemoryStream* s) { return Bytes(s->Bytes().begin(), s->Bytes().end()); }

// A memory stream that can misbehave the way real sources do: take only so
// many bytes in total, claim another size than it holds, or count its calls.
class TProbeStream : public TMemoryStream {
 public:
  int64_t writeLimit = -1;      // total bytes it accepts; -1 without limit
  // The marker is -2 because -1 is itself an answer the tests need: a source of unknown size.
  int64_t reportedSize = -2;    // answer of GetSize; -2 the true size
  int writeCalls = 0;
  int readCalls = 0;
  bool failReads = false;

  // Only the answer to the size question changes. size_ and the stored bytes stay as they are, so
  // a caller that relies on the answer runs into the real end early, or must do without a size.
  int64_t GetSize() override { return reportedSize == -2 ? TMemoryStream::GetSize() : reportedSize; }
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    // Counted before the failure is raised, so a read that throws is included in the number of
    // calls.
    ++readCalls;
    if (failReads) throw EStreamReadError(u"device gone");
    return TMemoryStream::ReadData(buffer, offset, count);
  }
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override {
    ++writeCalls;
    // Passes on no more than the room left until size_ reaches the limit. With a limit of 3 and 2
    // bytes held, a request for 4 becomes 1, and the caller sees a short count instead of an
    // exception.
    if (writeLimit >= 0) count = static_cast<int32_t>(std::min<int64_t>(count, writeLimit - size_));
    return TMemoryStream::WriteData(buffer, offset, count);
  }
};

}  // namespace

// The first step is 16 bytes even for a 5-byte write. The byte-by-byte run then shows the
// schedule: steps of 16 up to 48, steps of 64 up to 304, and a doubling to 608. The 305th byte
// triggers the doubling, so 310 writes are just enough to reach it.
TEST(MemoryStream, GrowthFollowsTheCapacitySteps) {
  auto s = MakeRef<TMemoryStream>();
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(s->Write(five, 5), 5);
  EXPECT_EQ(s->GetSize(), 5);
  EXPECT_EQ(s->GetPosition(), 5);
  EXPECT_EQ(s->Capacity(), 16);

  auto t = MakeRef<TMemoryStream>();
  std::vector<int32_t> capacities;
  for (int i = 0; i < 310; ++i) {
    t->WriteByte(static_cast<uint8_t>(i));
    if (capacities.empty() || capacities.back() != t->Capacity()) capacities.push_back(t->Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{16, 32, 48, 112, 176, 240, 304, 608}));
  EXPECT_EQ(t->GetSize(), 310);
  // Checks that the content survived all seven reallocations after the first; the expected value
  // wraps at 256 just as the written one did.
  for (int i = 0; i < 310; ++i) ASSERT_EQ(t->Data()[i], static_cast<uint8_t>(i));
}

// Grow reports refusal by returning false while SetSize raises, and both must leave size and
// content alone. The accepted size of 20 exceeds the capacity of 16 by less than one step, so the
// capacity becomes 32.
TEST(MemoryStream, GrowRefusesSizesBeyondTheLimitWithoutChange) {
  auto s = MemoryWith({1, 2, 3});
  // Widened before the addition, so the sum one past the limit is formed in 64 bits.
  EXPECT_FALSE(s->Grow(int64_t(TMemoryStream::kMaxSize) + 1));
  EXPECT_FALSE(s->Grow(INT64_MAX));
  EXPECT_EQ(s->GetSize(), 3);
  EXPECT_EQ(s->Capacity(), 16);
  EXPECT_TRUE(s->Grow(20));
  EXPECT_EQ(s->GetSize(), 20);
  EXPECT_EQ(s->Capacity(), 32);
  // A size taken from outside data is refused before anything is allocated.
  EXPECT_THROW(s->SetSize(int64_t(TMemoryStream::kMaxSize) + 1), EStreamError);
  EXPECT_EQ(s->GetSize(), 20);
}

// Memory streams correct a position outside the content instead of raising: -5 becomes 0 and 107
// becomes 7, the size. Reading there is an ordinary end of data and returns 0.
TEST(MemoryStream, PositionIsClampedToTheContent) {
  auto s = MemoryWith({1, 2, 3, 4, 5, 6, 7});
  s->SetPosition(-5);
  EXPECT_EQ(s->GetPosition(), 0);
  s->SetPosition(107);
  EXPECT_EQ(s->GetPosition(), 7);
  uint8_t b[4];
  EXPECT_EQ(s->Read(b, 4), 0);
  EXPECT_EQ(s->GetRemaining(), 0);
}

// Zero and negative sizes both drop the buffer, so the capacity falls to 0 as well. Other sizes
// keep the position where it still fits: 2 survives the extension to 10, while 9 is pulled back to
// 3 when the size shrinks to 3.
TEST(MemoryStream, SetSizeEmptiesOrExtends) {
  for (int64_t emptying : {0, -1}) {
    auto s = MemoryWith({1, 2, 3, 4});
    s->SetSize(emptying);
    EXPECT_EQ(s->GetSize(), 0);
    EXPECT_EQ(s->Capacity(), 0);
    EXPECT_EQ(s->GetPosition(), 0);
  }
  auto s = MemoryWith({1, 2, 3, 4});
  s->SetPosition(2);
  s->SetSize(10);
  EXPECT_EQ(s->GetSize(), 10);
  EXPECT_EQ(s->GetPosition(), 2);
  // Compares the four old bytes only; the test does not fix what the six added ones contain.
  EXPECT_EQ(Bytes(s->Data().begin(), s->Data().begin() + 4), (Bytes{1, 2, 3, 4}));
  s->SetPosition(9);
  s->SetSize(3);
  EXPECT_EQ(s->GetPosition(), 3);
}

// The offset and count are fitted to the caller's buffer before any byte moves, and the stream
// advances by what was really transferred. With a buffer of 4, offset 1 and count 10 leave room
// for 3 bytes. A negative offset is raised to 0 without reducing the count, so offset -3 with
// count 2 still delivers 2.
TEST(MemoryStream, TransfersClipToTheBuffer) {
  auto s = MemoryWith({10, 11, 12, 13, 14, 15});
  Bytes buf(4, 0);
  struct Case {
    int32_t offset, count, expected;
    Bytes after;
  } cases[] = {
      {4, 2, 0, {0, 0, 0, 0}},      // offset at the buffer's end
      {9, 2, 0, {0, 0, 0, 0}},      // offset beyond it
      {0, 0, 0, {0, 0, 0, 0}},      // nothing asked
      {1, 10, 3, {0, 10, 11, 12}},  // count cut to the buffer
      {-3, 2, 2, {10, 11, 0, 0}},   // a negative offset counts as 0
  };
  for (const auto& c : cases) {
    // Clearing the buffer and rewinding make each row independent; otherwise bytes from an earlier
    // row could hide a missing or misplaced transfer.
    std::fill(buf.begin(), buf.end(), 0);
    s->SetPosition(0);
    EXPECT_EQ(s->ReadData(buf, c.offset, c.count), c.expected) << c.offset << "," << c.count;
    EXPECT_EQ(buf, c.after) << c.offset << "," << c.count;
    EXPECT_EQ(s->GetPosition(), c.expected);
  }
  // Writing takes no bytes beyond the caller's buffer either.
  auto w = MakeRef<TMemoryStream>();
  const Bytes src{1, 2, 3};
  // Offset 1 in a buffer of 3 leaves 2 bytes, whatever the count says. At offset 3 nothing is left
  // and the call returns 0 without raising.
  EXPECT_EQ(w->WriteData(src, 1, 100), 2);
  EXPECT_EQ(ContentOf(w.Get()), (Bytes{2, 3}));
  EXPECT_EQ(w->WriteData(src, 3, 1), 0);
}

// The second write straddles the end: from position 4 in 5 bytes, its first byte replaces the last
// one and its second extends the size to 6.
TEST(MemoryStream, WriteInsideOverwritesAndKeepsTheSize) {
  auto s = MemoryWith({1, 2, 3, 4, 5});
  s->SetPosition(1);
  const Bytes patch{9, 9};
  EXPECT_EQ(s->Write(patch.data(), 2), 2);
  EXPECT_EQ(ContentOf(s.Get()), (Bytes{1, 9, 9, 4, 5}));
  s->SetPosition(4);
  EXPECT_EQ(s->Write(patch.data(), 2), 2);
  EXPECT_EQ(ContentOf(s.Get()), (Bytes{1, 9, 9, 4, 9, 9}));
}

TEST(Stream, TypedReadsDecodeByteOrder) {
  struct Case {
    const char* name;
    Bytes bytes;
    int64_t expected;
    // One return type for every reader lets signed and unsigned results share the table. 64 bits
    // keep them apart: ReadDWord on four 0xFF bytes must give 4294967295, while ReadLongInt can
    // give -2.
    int64_t (*read)(TStream*);
  } cases[] = {
      {"ReadByte", {0xFE}, 0xFE, [](TStream* s) -> int64_t { return s->ReadByte(); }},
      {"ReadWord", {0x34, 0x12}, 0x1234, [](TStream* s) -> int64_t { return s->ReadWord(); }},
      {"ReadWordBE", {0x12, 0x34}, 0x1234, [](TStream* s) -> int64_t { return s->ReadWordBE(); }},
      {"ReadWordBE high", {0xFF, 0xFE}, 0xFFFE, [](TStream* s) -> int64_t { return s->ReadWordBE(); }},
      {"ReadSmallIntBE", {0xFF, 0xFE}, -2, [](TStream* s) -> int64_t { return s->ReadSmallIntBE(); }},
      {"ReadSmallIntBE positive", {0x7F, 0x01}, 0x7F01, [](TStream* s) -> int64_t { return s->ReadSmallIntBE(); }},
      {"ReadDWord", {0x78, 0x56, 0x34, 0x12}, 0x12345678, [](TStream* s) -> int64_t { return s->ReadDWord(); }},
      {"ReadDWord high", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF, [](TStream* s) -> int64_t { return s->ReadDWord(); }},
      {"ReadDWordBE", {0x12, 0x34, 0x56, 0x78}, 0x12345678, [](TStream* s) -> int64_t { return s->ReadDWordBE(); }},
      {"ReadLongInt", {0xFE, 0xFF, 0xFF, 0xFF}, -2, [](TStream* s) -> int64_t { return s->ReadLongInt(); }},
      {"ReadInt64", {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, 0x0102030405060708,
       [](TStream* s) -> int64_t { return s->ReadInt64(); }},
      {"ReadInt64 negative", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1,
       [](TStream* s) -> int64_t { return s->ReadInt64(); }},
  };
  for (const auto& c : cases) {
    auto s = MemoryWith(c.bytes);
    EXPECT_EQ(c.read(s.Get()), c.expected) << c.name;
    EXPECT_EQ(s->GetPosition(), static_cast<int64_t>(c.bytes.size())) << c.name;
    // One byte short: the read raises and consumes what was there.
    auto shortStream = MemoryWith(Bytes(c.bytes.begin(), c.bytes.end() - 1));
    EXPECT_THROW(c.read(shortStream.Get()), EStreamReadError) << c.name;
    EXPECT_EQ(shortStream->GetPosition(), static_cast<int64_t>(c.bytes.size() - 1)) << c.name;
  }
  // Little-endian, the first four bytes form 0xC0200000: the sign bit set, an exponent of 1 and a
  // mantissa of 1.25, hence -2.5. The other four form 0x7F800000, positive infinity.
  auto f = MemoryWith({0x00, 0x00, 0x20, 0xC0, 0x00, 0x00, 0x80, 0x7F});
  EXPECT_EQ(f->ReadSingle(), -2.5f);
  EXPECT_EQ(f->ReadSingle(), std::numeric_limits<float>::infinity());
}

TEST(Stream, TypedWritesProduceLittleEndianBytes) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteByte(0xAB);
  s->WriteWord(0x1234);
  s->WriteDWord(0x89ABCDEF);
  s->WriteLongInt(-2);
  s->WriteSingle(-2.5f);
  EXPECT_EQ(ContentOf(s.Get()), (Bytes{0xAB, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0xFE, 0xFF, 0xFF, 0xFF, 0x00,
                                       0x00, 0x20, 0xC0}));
}

// The limit of 3 lets the word through and then one byte of the double word, so that call raises
// with part of its value already stored. From then on the stream takes nothing, and each further
// writer must turn a count of 0 into an error.
TEST(Stream, ShortWritesRaise) {
  auto s = MakeRef<TProbeStream>();
  s->writeLimit = 3;
  s->WriteWord(1);
  EXPECT_THROW(s->WriteDWord(7), EStreamWriteError);
  EXPECT_EQ(s->GetPosition(), 3);  // after the byte that was taken
  EXPECT_THROW(s->WriteAnsiString("xy"), EStreamWriteError);
  EXPECT_THROW(s->WriteUnicodeString(u"x"), EStreamWriteError);
  EXPECT_THROW(s->WriteByte(1), EStreamWriteError);
}

// A negative start counts as 0 and keeps the count, so -4 with 2 gives the first two characters. A
// count past the end is cut, and a start at or beyond the end, or a count of 0 or less, writes
// nothing.
TEST(Stream, WriteCharsRangeRules) {
  struct Case {
    int32_t start, count;
    const char* expected;
  } cases[] = {
      {0, INT32_MAX, "abcdef"}, {2, 3, "cde"}, {-4, 2, "ab"}, {4, 100, "ef"}, {6, 5, ""}, {9, 5, ""}, {1, 0, ""},
      {1, -3, ""},
  };
  for (const auto& c : cases) {
    auto ansi = MakeRef<TMemoryStream>();
    ansi->WriteAnsiChars("abcdef", c.start, c.count);
    EXPECT_EQ(std::string(ansi->Bytes().begin(), ansi->Bytes().end()), c.expected) << c.start << "," << c.count;

    auto wide = MakeRef<TMemoryStream>();
    wide->WriteUnicodeChars(u"abcdef", c.start, c.count);
    std::string expectedWide;
    // Builds the expected UTF-16 form, low byte first: 'a' becomes 0x61 0x00. The braces make a
    // two-character string, so the zero byte is kept instead of ending it.
    for (const char* p = c.expected; *p; ++p) expectedWide += std::string{*p, '\0'};
    EXPECT_EQ(std::string(wide->Bytes().begin(), wide->Bytes().end()), expectedWide) << c.start << "," << c.count;
  }
  auto s = MakeRef<TMemoryStream>();
  s->WriteUnicodeString(u"ab\u20AC");
  EXPECT_EQ(ContentOf(s.Get()), (Bytes{0x61, 0x00, 0x62, 0x00, 0xAC, 0x20}));
}

// Both kinds of string go out in pieces of at most 2048 bytes, which is 1024 UTF-16 characters.
// Both texts take 5000 bytes and therefore three calls. The last two bytes checked are character
// 2499, low byte first.
TEST(Stream, StringWritesGoOutInChunks) {
  auto s = MakeRef<TProbeStream>();
  const std::string text(5000, 'q');
  s->WriteAnsiString(text);
  EXPECT_EQ(s->writeCalls, 3);  // 2048 + 2048 + 904
  EXPECT_EQ(s->GetSize(), 5000);

  auto w = MakeRef<TProbeStream>();
  const String wide(2500, u'\u0102');
  w->WriteUnicodeString(wide);
  EXPECT_EQ(w->writeCalls, 3);  // 1024 + 1024 + 452 characters
  EXPECT_EQ(w->GetSize(), 5000);
  EXPECT_EQ(w->Data()[4998], 0x02);
  EXPECT_EQ(w->Data()[4999], 0x01);
}

// The target string is overwritten in place and not resized: its length bounds the read just as
// the requested count and the stream's content do. At index 6 of 8, a request for 100 takes 2
// characters.
TEST(Stream, ReadCharsFillTheExistingString) {
  auto s = MemoryWith({'1', '2', '3', '4', '5'});
  std::string ansi = "abcdefgh";
  EXPECT_EQ(s->ReadAnsiChars(ansi, 2, 3), 3);
  EXPECT_EQ(ansi, "ab123fgh");
  EXPECT_EQ(s->ReadAnsiChars(ansi, 6, 100), 2);  // cut at the string's end
  EXPECT_EQ(ansi, "ab123f45");
  EXPECT_EQ(s->ReadAnsiChars(ansi, 0, 4), 0);  // stream at its end
  EXPECT_EQ(s->ReadAnsiChars(ansi, 8, 4), 0);  // start beyond the string

  // 3 characters asked, 5 bytes there: 2 characters, the odd byte dropped.
  auto w = MemoryWith({0x61, 0x00, 0xAC, 0x20, 0x63});
  String wide = u"xyz";
  // The result counts characters while the position counts bytes. All 5 bytes are consumed,
  // although only 4 of them form characters, and the third character of the string stays as it
  // was.
  EXPECT_EQ(w->ReadUnicodeChars(wide, 0, 3), 2);
  EXPECT_EQ(wide, u"a\u20ACz");
  EXPECT_EQ(w->GetPosition(), 5);

  // Longer than one chunk.
  Bytes big;
  for (int i = 0; i < 1500; ++i) {
    big.push_back(static_cast<uint8_t>(i));
    big.push_back(static_cast<uint8_t>(i >> 8));
  }
  auto b = MemoryWith(big);
  String target(1600, u'-');
  // The string has 1600 - 100 = 1500 places left, so the request for 2000 is cut to exactly what
  // the stream holds. Character i has the code i, which makes a lost or repeated chunk visible at
  // the last index.
  EXPECT_EQ(b->ReadUnicodeChars(target, 100, 2000), 1500);
  EXPECT_EQ(target[99], u'-');
  EXPECT_EQ(target[100], 0);
  EXPECT_EQ(target[1599], 1499);
}

// Copying starts at the source's position, not at its beginning: 69990 bytes from 5 end at 69995
// and leave 5 unread. With a 32768-byte buffer that takes two full reads and one of 4454 bytes.
TEST(Stream, CopyFromUsesTheSourcePositionAndCount) {
  Bytes data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  auto source = MakeRef<TProbeStream>();
  source->Write(data.data(), static_cast<int32_t>(data.size()));
  source->SetPosition(5);
  source->reportedSize = -1;  // unknown size: the generic copy
  auto target = MakeRef<TMemoryStream>();
  EXPECT_EQ(target->CopyFrom(source.Get(), 69990), 69990);
  EXPECT_EQ(ContentOf(target.Get()), Bytes(data.begin() + 5, data.begin() + 69995));
  EXPECT_EQ(source->readCalls, 3);  // 32768-byte buffer

  // The generic copy raises when its target takes fewer bytes than were read.
  auto refusing = MakeRef<TProbeStream>();
  refusing->writeLimit = 10;
  source->SetPosition(0);
  // The qualified call bypasses the memory stream's own CopyFrom and runs the base class loop. The
  // target takes 10 of the 100 bytes read, and the loop must raise rather than report a partial
  // copy.
  EXPECT_THROW(refusing->TStream::CopyFrom(source.Get(), 100), EStreamWriteError);
}

// Loading takes the whole source from its start, whatever its position, and replaces the target's
// content: the 11 old bytes give way to 8. Afterwards the target stands at 0 and the source is
// back at 3.
TEST(Stream, LoadFromStreamRestoresPositions) {
  const Bytes data{1, 2, 3, 4, 5, 6, 7, 8};
  auto source = MemoryWith(data);
  source->SetPosition(3);
  auto target = MemoryWith({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  target->SetPosition(4);
  target->LoadFromStream(source.Get());
  EXPECT_EQ(ContentOf(target.Get()), data);
  EXPECT_EQ(target->GetPosition(), 0);
  EXPECT_EQ(source->GetPosition(), 3);

  // A source of unknown size is copied to its end.
  auto unknown = MakeRef<TProbeStream>();
  unknown->Write(data.data(), 8);
  unknown->reportedSize = -1;
  target->LoadFromStream(unknown.Get());
  EXPECT_EQ(ContentOf(target.Get()), data);

  // A source that delivers less than its size: memory targets raise their
  // read error, other targets the stream error; positions are restored.
  auto lying = MakeRef<TProbeStream>();
  lying->Write(data.data(), 8);
  lying->SetPosition(6);
  // Claims 12 bytes but holds 8, so a load trusting the size comes up 4 short. The position of 6
  // is there to show that it is restored on the failing path too.
  lying->reportedSize = 12;
  EXPECT_THROW(target->LoadFromStream(lying.Get()), EStreamReadError);
  EXPECT_EQ(lying->GetPosition(), 6);
  EXPECT_EQ(target->GetPosition(), 0);
  class TGenericCopyTarget : public TStringStream {
   public:
    // Sends the copy to the base class loop, which accepts an early end of the source. The
    // shortfall is then left for LoadFromStream to detect, and it raises a different error from
    // the memory target's.
    int64_t CopyFrom(TStream* source, int64_t count) override { return TStream::CopyFrom(source, count); }
  };
  auto plain = MakeRef<TGenericCopyTarget>();
  try {
    plain->LoadFromStream(lying.Get());
    FAIL() << "no exception";
  } catch (const EStreamReadError&) {
    FAIL() << "the generic path raises the plain stream error";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), u"Orvane Exception: \"EStreamError\"");
  }
  EXPECT_EQ(lying->GetPosition(), 6);

  // Failing reads pass through, positions still restored.
  lying->failReads = true;
  EXPECT_THROW(target->LoadFromStream(lying.Get()), EStreamReadError);
  EXPECT_EQ(lying->GetPosition(), 6);
}

// The new stream stands at 0, before its initial text, so appending needs the move to 5 first.
// Data() shows the whole underlying string with its spare room, 5 + 16 = 21, while Content() shows
// the 11 characters in use.
TEST(StringStream, WrapsAStringAndGrowsLikeMemory) {
  auto s = MakeRef<TStringStream>("hello");
  EXPECT_EQ(s->GetSize(), 5);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(s->ReadWord(), 'h' | ('e' << 8));
  s->SetPosition(5);
  s->WriteAnsiString(" world");
  EXPECT_EQ(s->Content(), "hello world");
  EXPECT_EQ(s->Data().size(), 21u);  // the string's length 5 grows by a step of 16

  // Shrinking keeps the string; growing again resizes it to exactly the size.
  auto t = MakeRef<TStringStream>("hello");
  // Only the logical size drops to 3; the string keeps its five characters. Growing to 4 then cuts
  // the string itself to 4, and only the first three characters are promised. A negative size
  // empties it.
  t->SetSize(3);
  EXPECT_EQ(t->Data(), "hello");
  t->SetSize(4);
  EXPECT_EQ(t->Data().size(), 4u);
  EXPECT_EQ(t->Content().substr(0, 3), "hel");
  t->SetSize(-1);
  EXPECT_EQ(t->Data(), "");
}

// The copy overwrites from position 3 on. Four bytes replace the last four characters, so the
// length stays 7 and the request for 100 is cut to what the source has.
TEST(StringStream, CopyLandsAtThePosition) {
  auto source = MemoryWith({'A', 'B', 'C', 'D'});
  auto s = MakeRef<TStringStream>("0123456");
  s->SetPosition(3);
  EXPECT_EQ(s->CopyFrom(source.Get(), 100), 4);
  EXPECT_EQ(s->Content(), "012ABCD");
  EXPECT_EQ(s->GetPosition(), 7);

  auto lying = MakeRef<TProbeStream>();
  lying->Write("xy", 2);
  lying->SetPosition(0);
  // Two bytes are there but six are promised. With a known size the copy relies on that promise
  // and raises instead of returning 2.
  lying->reportedSize = 6;
  EXPECT_THROW(s->CopyFrom(lying.Get(), 6), EStreamReadError);
}

// With a known size, the count is first cut to what remains: 1000 - 100 = 900 of the 5000 asked.
// The bytes then arrive in a single read, giving 2 + 900 in the target. At the source's end a
// further copy returns 0 without an error.
TEST(MemoryStream, CopyFromAKnownSizeReadsStraightIn) {
  auto source = MakeRef<TProbeStream>();
  const Bytes data(1000, 0x5A);
  source->Write(data.data(), 1000);
  source->SetPosition(100);
  auto target = MemoryWith({1, 2});
  target->SetPosition(2);
  EXPECT_EQ(target->CopyFrom(source.Get(), 5000), 900);
  EXPECT_EQ(target->GetSize(), 902);
  EXPECT_EQ(source->readCalls, 1);
  EXPECT_EQ(target->CopyFrom(source.Get(), 10), 0);
}

namespace {

// Installs a read hook for one test and puts the previous one back.
class HookScope {
 public:
  // Takes a copy of the shared hook before replacing it; the slot is overwritten on the next line,
  // so a reference would lose the old provider.
  explicit HookScope(ovStream::TReadFileFunc hook) : saved_(ovStream::ReadFileHook()) {
    ovStream::ReadFileHook() = std::move(hook);
  }
  // Runs on an early return or an exception too, so a failing test leaves no hook behind. Nested
  // scopes must end in reverse order, as local variables do, or an older hook would be put back
  // too late.
  ~HookScope() { ovStream::ReadFileHook() = saved_; }

 private:
  ovStream::TReadFileFunc saved_;
};

}  // namespace

TEST(Stream, ReadFileToBytesThroughTheHook) {
  // Declared outside the hook so that the stream opened last can be examined after ReadFileToBytes
  // has returned. Each open replaces the earlier one.
  TRef<TProbeStream> probe;
  HookScope scope([&](const String& name) -> TRef<TStream> {
    if (name == u"missing") return nullptr;
    probe = MakeRef<TProbeStream>();
    probe->Write("content", 7);
    if (name == u"unknown size") probe->reportedSize = -1;
    if (name == u"too big") probe->reportedSize = int64_t(INT32_MAX) + 1;
    if (name == u"short") probe->reportedSize = 9;
    if (name == u"failing") probe->failReads = true;
    // Writing left the stream at 7, its end; the reader is handed one that stands at its start.
    probe->SetPosition(0);
    return probe;
  });
  Bytes bytes{42};
  // A null stream from the hook means there is no such file, and the caller's bytes must survive:
  // the 42 is still there.
  EXPECT_FALSE(ReadFileToBytes(u"missing", bytes));
  EXPECT_EQ(bytes, Bytes{42});
  EXPECT_TRUE(ReadFileToBytes(u"present", bytes));
  EXPECT_EQ(bytes, (Bytes{'c', 'o', 'n', 't', 'e', 'n', 't'}));
  for (const char16_t* name : {u"unknown size", u"too big", u"short", u"failing"}) {
    EXPECT_FALSE(ReadFileToBytes(name, bytes)) << ToUTF8(name);
  }
  // The stream is freed in every case: only the test's holder is left.
  EXPECT_EQ(probe->RefCount(), 1);
}

TEST(Stream, HooksChainToThePreviousProvider) {
  HookScope base([](const String& name) -> TRef<TStream> {
    return name == u"base" ? TRef<TStream>(MakeRef<TMemoryStream>()) : nullptr;
  });
  // auto makes a copy here, not a reference to the shared slot. Through a reference, the newer
  // hook would find itself in the slot and call itself without end for any name it does not know.
  auto previous = ovStream::ReadFileHook();
  HookScope newer([previous](const String& name) -> TRef<TStream> {
    if (name == u"RES:X") return MakeRef<TStringStream>("res");
    return previous(name);
  });
  EXPECT_EQ(ovStream::ReadFile(u"RES:X")->GetSize(), 3);
  EXPECT_EQ(ovStream::ReadFile(u"base")->GetSize(), 0);
  EXPECT_EQ(ovStream::ReadFile(u"other"), nullptr);
  // With no hook installed, ReadFile must answer null for every name instead of calling an empty
  // function, even for one the previous hook knew.
  HookScope emptied(nullptr);
  EXPECT_EQ(ovStream::ReadFile(u"RES:X"), nullptr);
}

}  // namespace in_ovStreamTest
