/*
 * Builds IPTC datasets byte by byte, loads them into TIPTCData and compares the result with tables
 * of expected values. The byte helpers nest: DS or ExtDS makes a dataset, Block wraps datasets in
 * an image resource, App13 wraps blocks in a segment and Jpeg wraps segments in a file. Stream
 * turns the bytes into a rewound memory stream for LoadFromStream or LoadFromJPEG, and Dump
 * flattens the loaded sections into comparable strings. The last test has exiftool and exiv2 write
 * the metadata and takes exiftool's JSON output as the reference; it is skipped where a needed
 * program is not installed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "foundation/ovJSON.h"
#include "imaging/ImagingTools.h"
#include "imaging/VodrExifIPTC.h"
#include "imaging/VodrExifJpegUtils.h"

namespace in_VodrExifIPTCTest {

namespace {

using testing_imaging::Bytes;
using testing_imaging::HaveProgram;
using testing_imaging::ReadFileBytes;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;
using testing_imaging::WriteFileBytes;

// Joins byte strings in order. The initializer list lets a call mix helper results with raw bytes
// in braces, so malformed input can be spliced between well-formed parts.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One dataset with a plain 16-bit size.
Bytes DS(uint8_t record, uint8_t dataset, const Bytes& data) {
  // The size goes high byte first, so DS(2, 25, "one") gives 1C 02 19 00 03 6F 6E 65. The data
  // must stay below 32768 bytes, because the top bit of the size field marks an extended size.
  const size_t n = data.size();
  return Cat({{0x1C, record, dataset, uint8_t(n >> 8), uint8_t(n)}, data});
}
Bytes DS(uint8_t record, uint8_t dataset, const std::string& text) { return DS(record, dataset, Str(text)); }

// One dataset with an extended size of sizeBytes bytes.
Bytes ExtDS(uint8_t record, uint8_t dataset, uint64_t size, int sizeBytes, const Bytes& data) {
  // The byte 0x80 sets the top bit of the size field, and the low bits then hold the number of
  // size bytes that follow. The size is passed apart from the data so that a test can declare more
  // bytes than it supplies.
  Bytes out = {0x1C, record, dataset, 0x80, uint8_t(sizeBytes)};
  // Writes the size from its highest byte down: size 5 in 4 bytes becomes 00 00 00 05. With
  // sizeBytes 0 nothing is written and the data follows the header at once.
  for (int i = sizeBytes - 1; i >= 0; --i) out.push_back(uint8_t(size >> (8 * i)));
  return Cat({out, data});
}

// Dataset 1:90 with the escape sequence ESC % G, which declares the texts as UTF-8. Its
// initializer calls DS and uses no other global, so it does not depend on the initialization order
// of other files.
const Bytes kUtf8Set = DS(1, 90, Bytes{0x1B, '%', 'G'});

// Returns the bytes as a stream that stands at its start. The write leaves the position behind the
// last byte, so without the rewind a load would find nothing to read. Empty input skips the write,
// since data() of an empty vector may be null.
TRef<TMemoryStream2> Stream(const Bytes& bytes) {
  TRef<TMemoryStream2> s = MakeRef<TMemoryStream2>();
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// Every dataset as "record:dataset=text" in section and file order.
std::vector<std::string> Dump(const TIPTCData& data) {
  std::vector<std::string> out;
  // Records 1 to 9 are the ones that have a section; Section returns null for 0 and 10, so
  // widening this range would dereference null.
  for (int32_t r = 1; r <= 9; ++r) {
    const TIPTCSection* section = data.Section(r);
    for (int32_t i = 0; i < section->Count(); ++i) {
      std::string line = std::to_string(r);
      line += ':';
      line += std::to_string(section->Tag(i)->ID());
      line += '=';
      // The text passes through String and comes out as UTF-8 whatever its stored encoding was: a
      // stored single byte 0xFC shows up here as C3 BC.
      line += ToUTF8(section->Tag(i)->AsString());
      out.push_back(line);
    }
  }
  return out;
}

// Image-resource block: signature, type, empty name (length byte and pad),
// size, payload and its pad byte.
Bytes Block(uint16_t type, const Bytes& payload) {
  // The size field counts the payload without its pad byte. A payload of 5 bytes gives 4 + 2 + 2 +
  // 4 + 5 + 1 = 18 bytes with a size field of 5.
  const size_t n = payload.size();
  Bytes out = Cat({Str("8BIM"),
                   {uint8_t(type >> 8), uint8_t(type), 0, 0},
                   {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)},
                   payload});
  if (n % 2 == 1) out.push_back(0);
  return out;
}

Bytes App13(const std::string& header, const Bytes& blocks) {
  Bytes payload = Cat({Str(header), blocks});
  // The segment length includes its own two bytes but not the marker FF ED. It has 16 bits, so
  // header and blocks together may take up to 65533 bytes.
  const size_t len = payload.size() + 2;
  return Cat({{0xFF, 0xED, uint8_t(len >> 8), uint8_t(len)}, payload});
}

// The explicit length 14 keeps the zero byte at the end, which belongs to the header; construction
// from the bare literal would stop after 13 characters.
const std::string kPhotoshop3("Photoshop 3.0\0", 14);

// Puts the segments between the start of image and a minimal tail: a scan header of length 2,
// three bytes of scan data and the end of image. That is enough for walking segments, though there
// is no picture to decode.
Bytes Jpeg(std::initializer_list<Bytes> segments) {
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  return Cat({out, {0xFF, 0xDA, 0, 2, 1, 2, 3, 0xFF, 0xD9}});
}

// One input for LoadFromStream with the state expected afterwards. Expected and Utf8 are checked
// for failing loads too, so they describe what is left in the object after the exception.
struct LoadCase {
  const char* Name;
  Bytes Data;
  std::vector<std::string> Expected;
  bool Utf8;
  std::string Error;  // the message of EInvalidIPTCData, or empty
};

TEST(VodrExifIPTCTest, LoadsDatasetsTable) {
  // Sizes are clipped to what is left: 0x7FFF declares 32767 bytes, but with three left the
  // dataset holds "abc". A byte other than 0x1C where a dataset should begin ends the load without
  // an error, while a bad record number or size-field count raises. The datasets read before the
  // error stay, as "2:5=a" in the record 0 case shows. With no input at all the flag keeps the
  // value of a new object, which is true.
  const std::vector<LoadCase> cases = {
      {"ANSI texts",
       Cat({DS(2, 25, "one"), DS(2, 25, "two"), DS(2, 90, Bytes{'Z', 0xFC, 'r', 'i', 'c', 'h'})}),
       {"2:25=one", "2:25=two", "2:90=Z\xC3\xBCrich"},
       false,
       ""},
      {"UTF-8 after ESC %G",
       Cat({kUtf8Set, DS(2, 90, "Z\xC3\xBCrich")}),
       {"1:90=\x1B%G", "2:90=Z\xC3\xBCrich"},
       true,
       ""},
      {"1:90 of another length",
       Cat({DS(1, 90, Bytes{0x1B, '%', 'G', 0}), DS(2, 90, Bytes{0xFC})}),
       {std::string("1:90=\x1B%G\0", 9), "2:90=\xC3\xBC"},
       false,
       ""},
      {"extended size, 4 bytes",
       Cat({ExtDS(2, 120, 5, 4, Str("abcde")), DS(2, 5, "x")}),
       {"2:120=abcde", "2:5=x"},
       false,
       ""},
      {"extended size, 1 and 2 bytes",
       Cat({ExtDS(2, 120, 3, 1, Str("abc")), ExtDS(2, 121, 2, 2, Str("de"))}),
       {"2:120=abc", "2:121=de"},
       false,
       ""},
      {"size beyond the bytes left", Cat({Bytes{0x1C, 2, 5, 0x7F, 0xFF}, Str("abc")}), {"2:5=abc"}, false, ""},
      {"size of 2^31", Cat({ExtDS(2, 5, 0x80000000u, 4, Str("abcdef"))}), {"2:5=abcdef"}, false, ""},
      {"other bytes end the datasets", Cat({DS(2, 5, "a"), Bytes{0, 0x1C, 2, 6, 0, 1, 'b'}}), {"2:5=a"}, false, ""},
      {"fewer than five bytes left", Cat({DS(2, 5, "a"), Bytes{0x1C, 2, 6, 0}}), {"2:5=a"}, false, ""},
      {"record 0", Cat({DS(2, 5, "a"), DS(0, 5, "b")}), {"2:5=a"}, false, "Invalid IPTC record number (0)"},
      // A load that fails keeps the setting it started with.
      {"record 10", Cat({DS(10, 5, "b")}), {}, false, "Invalid IPTC record number (10)"},
      {"size field count 3",
       Cat({DS(2, 5, "a"), ExtDS(2, 6, 1, 3, Str("b"))}),
       {"2:5=a"},
       false,
       "Invalid IPTC tag size field (3)"},
      {"size field count 0", Cat({ExtDS(2, 6, 1, 0, Str("bbbbb"))}), {}, false, "Invalid IPTC tag size field (0)"},
      {"nothing", {}, {}, true, ""},
  };
  for (const LoadCase& c : cases) {
    TRef<TIPTCData> data = MakeRef<TIPTCData>();
    TRef<TMemoryStream2> s = Stream(c.Data);
    std::string error;
    // The checks stand after the handler so that they run for both outcomes. Without an exception
    // the error text stays empty and must match an empty Error; an exception of another type
    // leaves the test as a failure.
    try {
      data->LoadFromStream(s.Get());
    } catch (const EInvalidIPTCData& e) {
      error = ToUTF8(e.Message());
    }
    EXPECT_EQ(error, c.Error) << c.Name;
    EXPECT_EQ(Dump(*data), c.Expected) << c.Name;
    EXPECT_EQ(data->UTF8Encoded, c.Utf8) << c.Name;
  }
}

TEST(VodrExifIPTCTest, ExtendedSizeBytesCutRaiseReadError) {
  TRef<TIPTCData> data = MakeRef<TIPTCData>();
  // The header announces four size bytes and two follow. There are at least five bytes, so the
  // load does not end quietly as it does for a shorter remainder, but runs into the end of the
  // stream while reading the size.
  TRef<TMemoryStream2> s = Stream(Bytes{0x1C, 2, 5, 0x80, 4, 0, 0});
  EXPECT_THROW(data->LoadFromStream(s.Get()), EStreamReadError);
}

TEST(VodrExifIPTCTest, UTF8EncodedAcrossLoads) {
  struct Case {
    bool Before, AlwaysAssume;
    Bytes Data;
    bool After;
  };
  // Input that begins with a dataset makes the load set the flag afresh: it takes the value of
  // AlwaysAssumeUTF8Encoding, and 1:90 with ESC % G turns it on. That is why true becomes false in
  // the first row. Empty input, or input that does not begin with 0x1C, leaves the flag as it was,
  // even with AlwaysAssumeUTF8Encoding set.
  const std::vector<Case> cases = {
      {true, false, DS(2, 5, "a"), false}, {false, true, DS(2, 5, "a"), true},  {false, false, kUtf8Set, true},
      {false, false, {}, false},           {true, false, Bytes{1, 2, 3}, true}, {false, true, {}, false},
  };
  for (const Case& c : cases) {
    TRef<TIPTCData> data = MakeRef<TIPTCData>();
    data->UTF8Encoded = c.Before;
    data->AlwaysAssumeUTF8Encoding = c.AlwaysAssume;
    TRef<TMemoryStream2> s = Stream(c.Data);
    data->LoadFromStream(s.Get());
    EXPECT_EQ(data->UTF8Encoded, c.After) << c.Before << c.AlwaysAssume << c.Data.size();
  }
}

TEST(VodrExifIPTCTest, NumericDatasetsTable) {
  struct Case {
    Bytes Data;
    const char* Expected;
  };
  // Some datasets hold big-endian binary numbers when their length fits: 00 01 00 00 reads as
  // 65536, and four bytes of FF as 4294967295, so the value is unsigned. Dataset 1:21 is text even
  // with one byte: '7' gives "7" and not its code 55.
  const std::vector<Case> cases = {
      {DS(2, 0, Bytes{0, 4}), "2:0=4"},
      {DS(1, 0, Bytes{2}), "1:0=2"},
      {DS(1, 20, Bytes{0, 1, 0, 0}), "1:20=65536"},
      {DS(1, 22, Bytes{0xFF, 0xFF, 0xFF, 0xFF}), "1:22=4294967295"},
      {DS(1, 120, Bytes{1, 0}), "1:120=256"},
      {DS(1, 122, Bytes{7}), "1:122=7"},
      {DS(2, 0, Bytes{'4', '5', '6'}), "2:0=456"},  // three bytes: text
      {DS(1, 21, Bytes{'7'}), "1:21=7"},
      {DS(2, 1, Bytes{'x'}), "2:1=x"},
  };
  for (const Case& c : cases) {
    TRef<TIPTCData> data = MakeRef<TIPTCData>();
    TRef<TMemoryStream2> s = Stream(c.Data);
    data->LoadFromStream(s.Get());
    EXPECT_EQ(Dump(*data), std::vector<std::string>{c.Expected});
  }
  TRef<TIPTCData> data = MakeRef<TIPTCData>();
  TRef<TMemoryStream2> s = Stream(DS(2, 0, Bytes{0, 4}));
  data->LoadFromStream(s.Get());
  std::vector<String> list;
  // The call names no record and still finds the value of 2:0. It returns the number as text, by
  // the same conversion that Dump sees.
  data->GetTagValue(list, 0);
  EXPECT_EQ(list, std::vector<String>{u"4"});
}

// For input that is expected to load, since no exception is caught here. The returned reference
// keeps the object alive to the end of the full expression, so callers may write
// Loaded(...)->Urgency() directly.
TRef<TIPTCData> Loaded(const Bytes& datasets) {
  TRef<TIPTCData> data = MakeRef<TIPTCData>();
  TRef<TMemoryStream2> s = Stream(datasets);
  data->LoadFromStream(s.Get());
  return data;
}

TEST(VodrExifIPTCTest, PrioritiesTable) {
  // A priority is exactly one digit. "12" and the empty value count as missing just like "x",
  // while "0" has a meaning of its own.
  const std::vector<std::pair<Bytes, TIPTCPriority>> cases = {
      {Str("1"), ipHighest},     {Str("2"), ipVeryHigh}, {Str("3"), ipHigh},       {Str("4"), ipNormalHigh},
      {Str("5"), ipNormal},      {Str("6"), ipLow},      {Str("7"), ipVeryLow},    {Str("8"), ipLowest},
      {Str("9"), ipUserDefined}, {Str("0"), ipReserved}, {Str("x"), ipTagMissing}, {Str("12"), ipTagMissing},
      {Bytes{}, ipTagMissing},
  };
  for (const auto& [value, expected] : cases) {
    // The same value goes into 2:10 and 1:60, so that Urgency and EnvelopePriority are held to one
    // table.
    TRef<TIPTCData> data = Loaded(Cat({DS(2, 10, value), DS(1, 60, value)}));
    EXPECT_EQ(data->Urgency(), expected) << std::string(value.begin(), value.end());
    EXPECT_EQ(data->EnvelopePriority(), expected) << std::string(value.begin(), value.end());
  }
  // An absent dataset gives the same result as an unreadable one, so callers cannot tell the two
  // apart by this value.
  EXPECT_EQ(Loaded(DS(2, 5, "a"))->Urgency(), ipTagMissing);
}

TEST(VodrExifIPTCTest, DatesTable) {
  // Dates are day counts with 1899-12-30 as day 0, so 18991231 is 1 and 19000101 is 2. Zero also
  // stands for a date that cannot be read, which makes day 0 itself indistinguishable from an
  // error. Leap years follow the Gregorian rule: 29 February exists in 2000 and 2024 but not in
  // 2023 or 2100. Text after the eighth character is ignored, while seven characters are too few.
  const std::vector<std::pair<const char*, double>> cases = {
      {"20240229", 45351},      {"20230229", 0}, {"20000229", 36585}, {"21000229", 0},
      {"19000101", 2},          {"18991230", 0}, {"18991231", 1},     {"00010101", -693593},
      {"99991231", 2958465},    {"00000101", 0}, {"20241301", 0},     {"20240431", 0},
      {"20240400", 0},          {"2024022", 0},  {"2024-2-2", 0},     {"", 0},
      {"20240229T1200", 45351}, {"ABCD0101", 0},
  };
  for (const auto& [text, expected] : cases) {
    // One text is stored in five date datasets, because the five accessors have to agree on every
    // row.
    TRef<TIPTCData> data =
        Loaded(Cat({DS(2, 55, text), DS(2, 30, text), DS(2, 37, text), DS(2, 62, text), DS(1, 70, text)}));
    EXPECT_EQ(data->DateCreated(), expected) << text;
    EXPECT_EQ(data->ReleaseDate(), expected) << text;
    EXPECT_EQ(data->ExpirationDate(), expected) << text;
    EXPECT_EQ(data->DigitalCreationDate(), expected) << text;
    EXPECT_EQ(data->DateSent(), expected) << text;
  }
}

TEST(VodrExifIPTCTest, ListsAndPairs) {
  // The order of the datasets matters: "c3" stands directly before "n2", yet it must not become
  // its partner, and "Bob" has no title behind him.
  TRef<TIPTCData> data =
      Loaded(Cat({DS(2, 25, "one"), DS(2, 26, "c1"), DS(2, 27, "n1"), DS(2, 25, "two"), DS(2, 26, "c2"),
                  DS(2, 26, "c3"), DS(2, 27, "n2"), DS(2, 80, "Ann"), DS(2, 85, "Author"), DS(2, 80, "Bob"),
                  DS(2, 122, "  \tWriter\r\n"), DS(2, 42, "02"), DS(2, 131, "l")}));
  EXPECT_EQ(data->Keywords(), (std::vector<String>{u"one", u"two"}));
  String first;
  data->GetStringValue(first, 25);
  EXPECT_EQ(first, u"one");
  // The variable still holds "one" here, so the check below shows that a missing dataset empties
  // the output instead of leaving it alone.
  data->GetStringValue(first, 99);
  EXPECT_EQ(first, u"");

  TStringsIntf strings{MakeRef<TStringList>()};
  // This entry must be gone after GetKeywords, which replaces the content of the list; otherwise
  // the count below would be 3.
  strings.Add(u"left over");
  data->GetKeywords(strings);
  EXPECT_EQ(strings.List->GetCount(), 2);
  EXPECT_EQ(strings.List->Get(1), u"two");
  // Pairs are formed by rank: the second 2:26 goes with the second 2:27, giving "c2=n2". The third
  // 2:26 has no partner and is dropped, as is the second byline further down.
  data->GetContentLocationValues(strings);
  ASSERT_EQ(strings.List->GetCount(), 2);
  EXPECT_EQ(strings.List->Get(0), u"c1=n1");
  EXPECT_EQ(strings.List->Get(1), u"c2=n2");
  data->GetBylineValues(strings);
  ASSERT_EQ(strings.List->GetCount(), 1);
  EXPECT_EQ(strings.List->Get(0), u"Ann=Author");

  // White space at both ends, including the tab and the line break, is gone by the time the text
  // is compared.
  EXPECT_EQ(IPTCStringFromBytes(data->WritersOrEditors()), u"Writer");
  EXPECT_EQ(IPTCStringFromBytes({}), u"");
  EXPECT_EQ(data->ActionAdvised(), 2);
  EXPECT_EQ(data->ImageOrientation(), ioLandscape);

  // The valid range is 1 to 99. Numbers outside it and text that is no number give 0.
  for (const auto& [text, expected] :
       std::vector<std::pair<const char*, int32_t>>{{"1", 1}, {"99", 99}, {"100", 0}, {"0", 0}, {"-1", 0}, {"x", 0}}) {
    EXPECT_EQ(Loaded(DS(2, 42, text))->ActionAdvised(), expected) << text;
  }
  // The orientation is a single letter in either case; two letters or none count as missing.
  for (const auto& [text, expected] : std::vector<std::pair<const char*, TIPTCImageOrientation>>{
           {"P", ioPortrait}, {"s", ioSquare}, {"LP", ioTagMissing}, {"", ioTagMissing}}) {
    EXPECT_EQ(Loaded(DS(2, 131, text))->ImageOrientation(), expected) << text;
  }
}

TEST(VodrExifIPTCTest, SectionOrderAndSearch) {
  TRef<TIPTCData> data = Loaded(Cat({DS(2, 5, "a"), DS(2, 25, "b"), DS(2, 90, "c")}));
  TIPTCSection* section = data->Section(2);
  EXPECT_TRUE(section->Sorted());
  EXPECT_FALSE(section->Modified());
  // Find returns the tag itself and null when the ID is absent, so a caller that is not sure of
  // the ID has to test the result first.
  EXPECT_EQ(section->Find(25)->AsString(), u"b");
  EXPECT_EQ(section->Find(26), nullptr);

  // A larger ID in front of a smaller one: the search must go on past it.
  section->Insert(0, 100)->Data() = Str("d");
  // The IDs now run 100, 5, 25, 90. A search that relied on ascending order would give up at 100,
  // so Sorted has to turn false with the insertion.
  EXPECT_FALSE(section->Sorted());
  EXPECT_TRUE(section->Modified());
  EXPECT_EQ(section->Find(90)->AsString(), u"c");
  // So must it after a smaller ID appended behind a larger one.
  TRef<TIPTCData> other = Loaded(DS(2, 90, "c"));
  other->Section(2)->Append(5)->Data() = Str("a");
  EXPECT_EQ(other->Section(2)->Find(5)->AsString(), u"a");

  // Insert takes positions from 0 to Count, where Count appends. One past that and -1 are the
  // nearest values it refuses.
  EXPECT_THROW(section->Insert(section->Count() + 1, 1), EAssertionFailed);
  EXPECT_THROW(section->Insert(-1, 1), EAssertionFailed);
  // Holds a reference of its own to the tag, so the object outlives its removal from the section
  // and can still be examined below.
  TRef<TIPTCTag> kept(section->Tag(0));
  while (section->Count() > 1) section->Delete(0);
  // A section with a single tag counts as sorted again, although it was out of order before the
  // deletions.
  EXPECT_TRUE(section->Sorted());
  // Removal cuts the link back to the section, so a tag that is kept longer does not point to a
  // section it has left.
  EXPECT_EQ(kept->Section(), nullptr);
  section->Clear();
  EXPECT_EQ(section->Count(), 0);
  EXPECT_EQ(data->Section(0), nullptr);
  EXPECT_EQ(data->Section(10), nullptr);

  // Out of order in the file.
  EXPECT_FALSE(Loaded(Cat({DS(2, 90, "c"), DS(2, 5, "a")}))->Section(2)->Sorted());
}

TEST(VodrExifIPTCTest, LoadFromJPEGTable) {
  // Three datasets of 8, 9 and 9 bytes make 26, an even number, so Block adds no pad byte. The
  // non-ASCII keyword shows whether 1:90 is applied when loading from a JPEG.
  const Bytes iptc = Cat({kUtf8Set, DS(2, 25, "k\xC3\xA9y"), DS(2, 90, "City")});
  const Bytes iptcBlock = Block(0x0404, iptc);
  struct Case {
    const char* Name;
    Bytes File;
    std::vector<std::string> Expected;
  };
  // The resource of 15 bytes in front of the IPTC block has an odd size: its pad byte must be
  // skipped, or the next signature is missed. The search goes on into a second APP13 but stops at
  // the first IPTC block found.
  const std::vector<Case> cases = {
      {"Photoshop 3.0", Jpeg({App13(kPhotoshop3, iptcBlock)}), {"1:90=\x1B%G", "2:25=k\xC3\xA9y", "2:90=City"}},
      {"Adobe_Photoshop2.5:",
       Jpeg({App13("Adobe_Photoshop2.5:", iptcBlock)}),
       {"1:90=\x1B%G", "2:25=k\xC3\xA9y", "2:90=City"}},
      {"after another block",
       Jpeg({App13(kPhotoshop3, Cat({Block(0x03ED, Bytes(15, 1)), iptcBlock}))}),
       {"1:90=\x1B%G", "2:25=k\xC3\xA9y", "2:90=City"}},
      {"in a second APP13",
       Jpeg({App13(kPhotoshop3, Block(0x03ED, Bytes(16, 1))), App13(kPhotoshop3, iptcBlock)}),
       {"1:90=\x1B%G", "2:25=k\xC3\xA9y", "2:90=City"}},
      {"the first IPTC block only",
       Jpeg({App13(kPhotoshop3, Cat({Block(0x0404, DS(2, 5, "first")), Block(0x0404, DS(2, 5, "second"))}))}),
       {"2:5=first"}},
      {"no APP13", Jpeg({}), {}},
      {"no IPTC block", Jpeg({App13(kPhotoshop3, Block(0x03ED, Bytes(16, 1)))}), {}},
      {"0x0404 not starting with 0x1C", Jpeg({App13(kPhotoshop3, Block(0x0404, Bytes(16, 1)))}), {}},
      {"another program's APP13", Jpeg({App13("Other program 1.0\0\0\0", iptcBlock)}), {}},
  };
  for (const Case& c : cases) {
    for (bool utf8Before : {false, true}) {
      // The object starts with a dataset in it, so the rows with an empty expectation also prove
      // that a JPEG without IPTC data clears the old content.
      TRef<TIPTCData> data = Loaded(DS(2, 5, "left over"));
      // Has to come after Loaded, whose own load sets this flag.
      data->UTF8Encoded = utf8Before;
      TRef<TMemoryStream2> s = Stream(c.File);
      data->LoadFromJPEG(s.Get());
      EXPECT_EQ(Dump(*data), c.Expected) << c.Name;
      // Without datasets the setting of before the load stays.
      EXPECT_EQ(data->UTF8Encoded, c.Expected.empty() ? utf8Before : c.Expected.size() == 3) << c.Name;
    }
  }
  TRef<TIPTCData> data = MakeRef<TIPTCData>();
  TRef<TMemoryStream2> s = Stream(Bytes{0x89, 'P', 'N', 'G'});
  EXPECT_THROW(data->LoadFromJPEG(s.Get()), EInvalidJPEGHeader);
}

TEST(VodrExifIPTCTest, BadInputTable) {
  struct Case {
    const char* Name;
    Bytes Datasets;
  };
  // Each row declares something that its bytes do not support: a record out of range, a wrong
  // count of size bytes, or a size far beyond the data, such as 2^32 - 1 with one byte present.
  const std::vector<Case> cases = {
      {"record 0", DS(0, 5, "a")},
      {"record 10", DS(10, 5, "a")},
      {"size-field count 3", ExtDS(2, 5, 1, 3, Str("a"))},
      {"size of 2^31", ExtDS(2, 5, 0x80000000u, 4, Str("a"))},
      {"size of 2^32 - 1", ExtDS(2, 5, 0xFFFFFFFFu, 4, Str("a"))},
      {"cut in the header", Bytes{0x1C, 2, 5, 0x80, 4, 0}},
      {"cut in the data", Cat({Bytes{0x1C, 2, 5, 0x7F, 0xFF}, Bytes(10, 'x')})},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    TRef<TIPTCData> data = MakeRef<TIPTCData>();
    TRef<TMemoryStream2> s = Stream(Jpeg({App13(kPhotoshop3, Block(0x0404, c.Datasets))}));
    // Either exception, or a load that ends normally, is accepted here. What counts is the state
    // checked afterwards.
    try {
      data->LoadFromJPEG(s.Get());
    } catch (const EInvalidIPTCData&) {
    } catch (const EStreamReadError&) {
    }
    for (int32_t r = 1; r <= 9; ++r) {
      for (int32_t i = 0; i < data->Section(r)->Count(); ++i) {
        // A dataset may not be larger than the input it came from, so a declared size of 2^31 must
        // not survive as the size of the data.
        EXPECT_LE(data->Section(r)->Tag(i)->DataSize(), static_cast<int32_t>(c.Datasets.size())) << c.Name;
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.Name;
  }
}

// ---- Outside writers: exiftool and exiv2 write the datasets, exiftool reads
// them back as the reference.

// SourceFile -> tag -> values (a list for repeated tags).
std::map<std::string, std::map<std::string, std::vector<std::string>>> ExiftoolIptc(
    const std::vector<std::string>& files, const TempDir& dir) {
  // With -j exiftool prints JSON, and with -n it prints raw values instead of readable
  // descriptions, so urgency is a bare digit and the character set is the escape sequence itself.
  std::vector<std::string> args = {"exiftool", "-j", "-n", "-IPTC:all"};
  args.insert(args.end(), files.begin(), files.end());
  RunProgram(args, dir.File("iptc.json"));
  const Bytes json = ReadFileBytes(dir.File("iptc.json"));
  std::map<std::string, std::map<std::string, std::vector<std::string>>> result;
  TRef<TJSONItem> root = ParseJSON(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
  // Output that cannot be parsed gives an empty map, which the caller notices by comparing the
  // number of entries with the number of files.
  if (!root) return result;
  for (int32_t i = 0; i < TJSONList::GetCount(root->Children()); ++i) {
    TJSONItem* item = TJSONList::GetItem(root->Children(), i);
    std::map<std::string, std::vector<std::string>> tags;
    for (int32_t j = 0; j < TJSONList::GetCount(item->Children()); ++j) {
      TJSONItem* value = TJSONList::GetItem(item->Children(), j);
      std::vector<std::string>& values = tags[ToUTF8(TJSONList::GetName(item->Children(), j))];
      // A repeated tag arrives as an array and a single one as a plain value. Both end up as a
      // list, so the caller compares them in the same way.
      if (TJSONItem::GetKind(value) == jkArray) {
        for (int32_t k = 0; k < TJSONList::GetCount(value->Children()); ++k) {
          values.push_back(ToUTF8(TJSONItem::AsString(TJSONList::GetItem(value->Children(), k))));
        }
      } else {
        values.push_back(ToUTF8(TJSONItem::AsString(value)));
      }
    }
    // The key is the path as it was passed on the command line, so the caller can look a file up
    // by the string it supplied.
    result[tags["SourceFile"].front()] = tags;
  }
  return result;
}

std::vector<std::string> U8List(const std::vector<String>& list) {
  std::vector<std::string> out;
  for (const String& s : list) out.push_back(ToUTF8(s));
  return out;
}

TEST(VodrExifIPTCOracleTest, DatasetsOfExiftoolAndExiv2) {
  if (!HaveProgram("exiftool") || !HaveProgram("exiv2") || !HaveProgram("cjpeg")) {
    GTEST_SKIP() << "exiftool, exiv2 or cjpeg not installed";
  }
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  // A uniform 8 by 8 picture is enough, because the test looks at the metadata and not at the
  // pixels.
  testing_imaging::Picture p{8, 8, 3, Bytes(8 * 8 * 3, 64)};
  ASSERT_TRUE(WriteFileBytes(dir.File("in.ppm"), testing_imaging::EncodePnm(p)));
  ASSERT_TRUE(RunProgram({"cjpeg", "-outfile", dir.File("base.jpg"), dir.File("in.ppm")}));
  const std::string city = "Z\xC3\xBCrich";
  struct Fixture {
    std::string Name;
    std::vector<std::string> Command;  // the output file is appended
    const char* Date;                  // as stored
    double DateValue;
    TIPTCPriority Urgency;
    bool Utf8;
  };
  const std::string esc = "\x1B%G";
  // The fixtures cross two writers with texts declared as UTF-8 or not. The date 20230229 does not
  // exist: its text must come back unchanged while the date value is 0. The last fixture uses
  // plain ASCII texts, which read the same in either encoding.
  const std::vector<Fixture> fixtures = {
      {"exiftool-utf8.jpg",
       {"exiftool", "-q", "-overwrite_original", "-IPTC:CodedCharacterSet=UTF8", "-IPTC:Keywords=one",
        "-IPTC:Keywords=tw\xC3\xB6", "-IPTC:City=" + city, "-IPTC:DateCreated=2024:02:29", "-IPTC:Urgency=1"},
       "20240229",
       45351,
       ipHighest,
       true},
      {"exiftool-latin.jpg",
       {"exiftool", "-q", "-overwrite_original", "-IPTC:Keywords=one", "-IPTC:Keywords=tw\xC3\xB6",
        "-IPTC:City=" + city, "-IPTC:DateCreated=2023:02:29", "-IPTC:Urgency=5"},
       "20230229",
       0,
       ipNormal,
       false},
      {"exiv2-utf8.jpg",
       {"exiv2", "-M", "set Iptc.Envelope.CharacterSet String " + esc, "-M",
        "add Iptc.Application2.Keywords String one", "-M", "add Iptc.Application2.Keywords String tw\xC3\xB6", "-M",
        "set Iptc.Application2.City String " + city, "-M", "set Iptc.Application2.DateCreated String 20240229", "-M",
        "set Iptc.Application2.Urgency String 8"},
       "20240229",
       45351,
       ipLowest,
       true},
      {"exiv2-latin.jpg",
       {"exiv2", "-M", "add Iptc.Application2.Keywords String one", "-M", "add Iptc.Application2.Keywords String two",
        "-M", "set Iptc.Application2.City String Paris", "-M", "set Iptc.Application2.DateCreated String 20230229",
        "-M", "set Iptc.Application2.Urgency String 3"},
       "20230229",
       0,
       ipHigh,
       false},
  };
  std::vector<std::string> files;
  for (const Fixture& f : fixtures) {
    // The commands edit their file in place, so each fixture starts from a new copy of the base
    // picture.
    const Bytes base = ReadFileBytes(dir.File("base.jpg"));
    ASSERT_TRUE(WriteFileBytes(dir.File(f.Name), base));
    std::vector<std::string> command = f.Command;
    command.push_back(dir.File(f.Name));
    ASSERT_TRUE(RunProgram(command)) << f.Name;
    files.push_back(dir.File(f.Name));
  }
  auto oracle = ExiftoolIptc(files, dir);
  ASSERT_EQ(oracle.size(), files.size());
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const Fixture& f = fixtures[i];
    SCOPED_TRACE(f.Name);
    // The subscript creates an empty list for a missing tag, so a tag that exiftool did not report
    // shows up as a failed comparison and not as an exception.
    auto& tags = oracle[files[i]];
    TRef<TIPTCData> data = MakeRef<TIPTCData>();
    TRef<TMemoryStream2> s = MakeRef<TMemoryStream2>();
    const Bytes bytes = ReadFileBytes(files[i]);
    s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    s->SetPosition(0);
    data->LoadFromJPEG(s.Get());
    EXPECT_EQ(data->UTF8Encoded, f.Utf8);
    EXPECT_EQ(U8List(data->Keywords()), tags["Keywords"]);
    EXPECT_EQ(std::vector<std::string>{ToUTF8(data->City())}, tags["City"]);
    std::string date = tags["DateCreated"].empty() ? "" : tags["DateCreated"].front();
    // exiftool prints the date as 2024:02:29; without the colons it is 20240229, the form stored
    // in the dataset.
    date.erase(std::remove(date.begin(), date.end(), ':'), date.end());
    EXPECT_EQ(ToUTF8(data->Text(2, 55)), date);
    EXPECT_EQ(date, f.Date);
    EXPECT_EQ(data->DateCreated(), f.DateValue);
    EXPECT_EQ(data->Urgency(), f.Urgency);
    ASSERT_EQ(tags["Urgency"].size(), 1u);
    // The enumeration runs against the digits: urgency 1 maps to 8 and urgency 8 to 1. This ties
    // the test to the numeric values of TIPTCPriority, so reordering the enumeration breaks it.
    EXPECT_EQ(data->Urgency(), static_cast<TIPTCPriority>(9 - std::stoi(tags["Urgency"].front())));
    if (f.Utf8) {
      EXPECT_EQ(tags["CodedCharacterSet"], std::vector<std::string>{esc});
    } else {
      // Uses count because a subscript would insert the very entry whose absence is checked.
      EXPECT_EQ(tags.count("CodedCharacterSet"), 0u);
    }
  }
}

}  // namespace

}  // namespace in_VodrExifIPTCTest
