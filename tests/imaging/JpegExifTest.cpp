/*
 * Checks how TExif reads EXIF data from a JPEG, first against files built byte by byte and then
 * against what outside programs report. For the built files, TiffWriter lays out a TIFF structure,
 * ExifPayload and Segment wrap it as an APP1, Jpeg or StartThen makes the file, and Read parses it
 * from a memory stream. The oracle tests run exiftool and exiv2 over real or generated pictures,
 * parse their output into maps and compare field by field; they are skipped where the programs are
 * not installed. The text functions behind the fields also have tables of their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ovJSON.h"
#include "foundation/ovNumeric.h"
#include "imaging/ImagingTools.h"
#include "imaging/JpegExif.h"
#include "imaging/VodrExifJpegUtils.h"

namespace in_JpegExifTest {

namespace {

using testing_imaging::Bytes;
using testing_imaging::HaveProgram;
using testing_imaging::ReadFileBytes;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;
using testing_imaging::WriteFileBytes;

// Writing leaves the position behind the last byte, so it is set back to 0 for the reader to begin
// at the start of the file. An empty vector skips the write, since its data() may be null, and
// gives a stream of length zero.
TRef<TMemoryStream2> Stream(const Bytes& bytes) {
  TRef<TMemoryStream2> s = MakeRef<TMemoryStream2>();
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// Parses into a new TExif, so nothing carries over between calls. An EStreamReadError passes
// through to the test and fails it; BadInputTable, which expects that error, calls ReadFromStream
// itself.
TExif Read(const Bytes& bytes) {
  TExif exif;
  TRef<TMemoryStream2> s = Stream(bytes);
  exif.ReadFromStream(s.Get());
  return exif;
}

std::string U8(const String& s) { return ToUTF8(s); }

// ---- A TIFF structure written in the test, for the cases no tool writes.

constexpr uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7;

// Count is the number of values of the given type, not of bytes: a rational has Count 1 and eight
// bytes. Build writes Count as it stands and never checks it against Value, so a test can make the
// two disagree.
struct Entry {
  uint16_t Tag;
  uint16_t Type;
  uint32_t Count;
  Bytes Value;  // the value bytes in the file's byte order
};

// Writes a TIFF structure in the byte order chosen at construction. Helpers that encode numbers
// need that order and are members; Ascii and Undefined store plain bytes and are static. Entries
// must come from a writer of the same order as the one that calls Build, because their values are
// already encoded.
class TiffWriter {
 public:
  explicit TiffWriter(bool bigEndian) : be_(bigEndian) {}

  // Keeps the low 16 bits of v. 0x0112 becomes 01 12 in big-endian order and 12 01 in
  // little-endian order.
  Bytes U16(uint32_t v) const { return be_ ? Bytes{uint8_t(v >> 8), uint8_t(v)} : Bytes{uint8_t(v), uint8_t(v >> 8)}; }
  Bytes U32(uint32_t v) const {
    return be_ ? Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}
               : Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  }
  Entry Short(uint16_t tag, uint16_t v) const { return {tag, kShort, 1, U16(v)}; }
  Entry Long(uint16_t tag, uint32_t v) const { return {tag, kLong, 1, U32(v)}; }
  // Numerator first, then denominator, each 32 bits. The eight bytes never fit into an entry, so
  // Build always places a rational in the data area.
  Entry Rational(uint16_t tag, uint32_t n, uint32_t d) const {
    Bytes b = U32(n);
    const Bytes db = U32(d);
    b.insert(b.end(), db.begin(), db.end());
    return {tag, kRational, 1, b};
  }
  // The closing zero counts as part of the value. "Abc" therefore takes four bytes and still fits
  // into the entry, while "Model X" takes eight and goes to the data area.
  static Entry Ascii(uint16_t tag, const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return {tag, kAscii, static_cast<uint32_t>(b.size()), b};
  }
  static Entry Undefined(uint16_t tag, const Bytes& b) { return {tag, kUndefined, static_cast<uint32_t>(b.size()), b}; }

  // Header, IFD0 at 8, the EXIF IFD after it (pointer added when there are
  // EXIF entries), then the data of values longer than four bytes.
  Bytes Build(std::vector<Entry> ifd0, const std::vector<Entry>& exif) const {
    // The pointer is added with offset 0 first because its own twelve bytes are part of the size
    // of IFD0, from which the real offset is worked out.
    if (!exif.empty()) ifd0.push_back(Long(0x8769, 0));
    // An IFD is a 2-byte entry count, 12 bytes per entry and a 4-byte offset of the next IFD. With
    // one entry that is 18 bytes, so the EXIF IFD starts at 8 + 18 = 26, and with one entry there
    // too the data area starts at 44.
    const uint32_t ifd0Size = 2 + 12 * static_cast<uint32_t>(ifd0.size()) + 4;
    const uint32_t exifOffset = 8 + ifd0Size;
    const uint32_t exifSize = exif.empty() ? 0 : 2 + 12 * static_cast<uint32_t>(exif.size()) + 4;
    // Replaces the placeholder now that the offset is known. The pointer is the last IFD0 entry, a
    // place BadInputTable relies on when it damages it.
    if (!exif.empty()) ifd0.back() = Long(0x8769, exifOffset);
    uint32_t dataOffset = exifOffset + exifSize;
    Bytes data;
    // Encodes one IFD and appends its long values to data, which both IFDs share. Each offset
    // counts what is already in data, so data may be written out only after every IFD has been
    // encoded.
    auto ifd = [&](const std::vector<Entry>& entries) {
      Bytes out = U16(static_cast<uint32_t>(entries.size()));
      for (const Entry& e : entries) {
        for (const Bytes& part : {U16(e.Tag), U16(e.Type), U32(e.Count)})
          out.insert(out.end(), part.begin(), part.end());
        // A value of up to four bytes sits in the entry itself, at the front of the field with
        // zeros behind it. A big-endian SHORT of 6 is thus 00 06 00 00, not 00 00 00 06.
        if (e.Value.size() <= 4) {
          Bytes v = e.Value;
          v.resize(4, 0);
          out.insert(out.end(), v.begin(), v.end());
        } else {
          // Offsets count from the first byte of the TIFF header, not from the start of the JPEG
          // file.
          const Bytes off = U32(dataOffset + static_cast<uint32_t>(data.size()));
          out.insert(out.end(), off.begin(), off.end());
          data.insert(data.end(), e.Value.begin(), e.Value.end());
        }
      }
      // A next offset of 0 ends the chain, so no thumbnail IFD follows.
      const Bytes next = U32(0);
      out.insert(out.end(), next.begin(), next.end());
      return out;
    };
    Bytes out = be_ ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    // Two bytes of byte order, two of the number 42 and four of the offset make the 8-byte header,
    // which is why IFD0 lies at 8. Encoding IFD0 here also puts its long values into data.
    for (const Bytes& part : {U16(42), U32(8), ifd(ifd0)}) out.insert(out.end(), part.begin(), part.end());
    if (!exif.empty()) {
      const Bytes e = ifd(exif);
      out.insert(out.end(), e.begin(), e.end());
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }

 private:
  bool be_;
};

// Both are sized first and then filled: inserting behind a short literal
// trips a false overread warning of g++ 12 at -O2.
Bytes Segment(uint8_t marker, const Bytes& payload) {
  // The length field counts its own two bytes but not the marker: a payload of 14 bytes gives a
  // length of 16 and a segment of 18 bytes. A payload must not exceed 65533 bytes, or the length
  // no longer fits into 16 bits.
  const size_t len = payload.size() + 2;
  Bytes out(payload.size() + 4);
  out[0] = 0xFF;
  out[1] = marker;
  out[2] = uint8_t(len >> 8);
  out[3] = uint8_t(len);
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

// The identifier is "Exif" and two zero bytes. The zeros come from the fill of the vector, so just
// the four letters are copied, and the TIFF header starts at byte 6 of the payload.
Bytes ExifPayload(const Bytes& tiff) {
  Bytes p(tiff.size() + 6, 0);
  const char id[] = "Exif";
  std::copy(id, id + 4, p.begin());
  std::copy(tiff.begin(), tiff.end(), p.begin() + 6);
  return p;
}

// Puts the segments between the start and end markers. There are no tables and no picture data, so
// these files serve the reading of segments and not a decoder.
Bytes Jpeg(std::initializer_list<Bytes> segments) {
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Without extra bytes the payload is 14 long and the whole segment 18, so the next segment starts
// at file offset 2 + 18 = 20. Each extra byte moves it on by one; Jfif(40) puts it at 60.
Bytes Jfif(size_t extra) {
  Bytes p = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  p.resize(p.size() + extra, 0);
  return Segment(0xE0, p);
}

// The names of the enumerated values.
const char* const kOrientationNames[] = {"Unknown",
                                         "Normal",
                                         "Mirrored",
                                         "Rotated 180",
                                         "Rotated 180, mirrored",
                                         "Rotated 90 left, mirrored",
                                         "Rotated 90 right",
                                         "Rotated 90 right, mirrored",
                                         "Rotated 90 left",
                                         "Unknown"};

// The loop runs to 9, one past the last defined orientation, to cover the fallback name. The other
// tables add codes outside their lists for the same purpose. Light source 255 has a name of its
// own, "Other", while metering mode 255 falls back to "Unknown".
TEST(JpegExifTest, ValueNamesTable) {
  for (int v = 0; v <= 9; ++v) EXPECT_EQ(U8(ExifOrientationText(uint8_t(v))), kOrientationNames[v]) << v;
  const std::vector<std::pair<int, const char*>> programs = {
      {0, "Unknown"},          {1, "Manual Control"},   {2, "Normal Program"}, {3, "Aperture Priority"},
      {4, "Shutter Priority"}, {5, "Creative Program"}, {6, "Action Program"}, {7, "Portrait Mode"},
      {8, "Landscape Mode"},   {9, "Unknown"},          {255, "Unknown"}};
  for (const auto& [v, name] : programs) EXPECT_EQ(U8(ExifExposureProgramText(uint8_t(v))), name) << v;
  const std::vector<std::pair<int, const char*>> metering = {
      {0, "Unknown"},  {1, "Average"},    {2, "Center Weighted Average"},
      {3, "Spot"},     {4, "Multi Spot"}, {5, "Pattern"},
      {6, "Partial"},  {7, "Other"},      {8, "Unknown"},
      {255, "Unknown"}};
  for (const auto& [v, name] : metering) EXPECT_EQ(U8(ExifMeteringModeText(uint8_t(v))), name) << v;
  const std::vector<std::pair<int, const char*>> light = {{0, "Unknown"},
                                                          {1, "Daylight"},
                                                          {2, "Flourescent"},
                                                          {3, "Tungsten"},
                                                          {4, "Unknown"},
                                                          {10, "Flash"},
                                                          {17, "Standard Light A"},
                                                          {18, "Standard Light B"},
                                                          {19, "Standard Light C"},
                                                          {20, "D55"},
                                                          {21, "D65"},
                                                          {22, "D75"},
                                                          {23, "Unknown"},
                                                          {255, "Other"}};
  for (const auto& [v, name] : light) EXPECT_EQ(U8(ExifLightSourceText(uint8_t(v))), name) << v;
  const std::vector<std::pair<int, const char*>> flash = {{0, "No Flash"},     {1, "Flash"},    {5, "Flash No Strobe"},
                                                          {7, "Flash Strobe"}, {9, "No Flash"}, {25, "Flash (Auto)"},
                                                          {24, "No Flash"}};
  for (const auto& [v, name] : flash) EXPECT_EQ(U8(ExifFlashText(uint8_t(v))), name) << v;
}

// A denominator of zero gives an empty text in all three forms. Decimals keep one or two places: 4
// becomes "4.0" and 5625/1000, exactly halfway, becomes "5.62". A fraction is shortened when that
// gives a numerator of 1, so 10/1250 becomes "1/125", while 84/5 stays as it is. A shutter speed
// is an exponent of two: 7 gives 2^7 = 128, and 6.965784 gives 125.
TEST(JpegExifTest, RationalTextsTable) {
  struct Case {
    char Form;  // d decimal, f fraction, s shutter speed
    uint32_t Numerator, Denominator;
    const char* Expected;
  };
  const std::vector<Case> cases = {
      {'d', 56, 10, "5.6"},
      {'d', 4, 1, "4.0"},
      {'d', 71, 10, "7.1"},
      {'d', 5625, 1000, "5.62"},
      {'d', 1, 3, "0.33"},
      {'d', 0, 1, "0.0"},
      {'d', 7, 0, ""},
      {'d', 0xFFFFFFFF, 1, "4294967295.0"},
      {'f', 10, 1250, "1/125"},
      {'f', 50, 1, "50/1"},
      {'f', 1, 1000000, "0"},
      {'f', 3, 1000000, "0"},
      {'f', 0, 10, "0/10"},
      {'f', 84, 5, "84/5"},
      {'f', 3, 10, "3/10"},
      {'f', 1, 0, ""},
      {'f', 0, 0, ""},
      {'s', 7, 1, "1/128 seconds"},
      {'s', 0, 1, "1/1 seconds"},
      {'s', 6965784, 1000000, "1/125 seconds"},
      {'s', 16001, 1, ""},
      {'s', 65534, 1, ""},
      {'s', 65535, 1, "1 seconds"},
      // A negative APEX value read unsigned: a long exposure becomes 1 second.
      {'s', 0xFFFFFFFB, 1, "1 seconds"},
      {'s', 7, 0, ""},
  };
  for (const Case& c : cases) {
    // The form letter picks the function under test; any letter other than d or f means the
    // shutter speed.
    const String text = c.Form == 'd'   ? ExifDecimalText(c.Numerator, c.Denominator)
                        : c.Form == 'f' ? ExifFractionText(c.Numerator, c.Denominator)
                                        : ExifShutterSpeedText(c.Numerator, c.Denominator);
    EXPECT_EQ(U8(text), c.Expected) << c.Form << " " << c.Numerator << "/" << c.Denominator;
  }
}

TEST(JpegExifTest, FieldsOfAWrittenStructure) {
  // The same fields are written in both byte orders and checked against one set of expected
  // values, so the order in the file must not show in any result.
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    const TiffWriter w(bigEndian);
    const Bytes tiff =
        w.Build({TiffWriter::Ascii(0x010E, "A description  \r\n"), TiffWriter::Ascii(0x010F, "Abc"),
                 TiffWriter::Ascii(0x0110, "Model X"), w.Short(0x0112, 6), TiffWriter::Ascii(0x8298, "(c) Someone"),
                 TiffWriter::Ascii(0x0132, "2024:02:29 10:11:12"), w.Rational(0x011A, 300, 1),
                 w.Rational(0x011B, 7200, 100), TiffWriter::Ascii(0x0131, "Ed"), TiffWriter::Ascii(0x013B, "Ann")},
                {TiffWriter::Ascii(0x9003, "2024:01:02 03:04:05"), TiffWriter::Ascii(0x9004, "2024:01:02 03:04:06"),
                 w.Rational(0x829A, 1, 1000000), w.Rational(0x920A, 50, 1), w.Rational(0x829D, 56, 10),
                 w.Rational(0x9201, 7, 1), w.Rational(0x9202, 4, 1), w.Rational(0x9205, 3, 0), w.Short(0x8822, 2),
                 w.Short(0xA002, 640), w.Long(0xA003, 480), w.Short(0x9207, 7), w.Short(0x9208, 2),
                 w.Short(0x9209, 0x0119), w.Short(0x8827, 400), w.Rational(0x9102, 2, 1)});
    // The APP1 comes directly after the start marker, with no APP0 before it; FindingTheSegment
    // covers the other positions.
    const TExif e = Read(Jpeg({Segment(0xE1, ExifPayload(tiff))}));
    EXPECT_TRUE(e.Valid);
    // The file holds two blanks and a line end after the words; trailing characters of that kind
    // are cut off.
    EXPECT_EQ(U8(e.ImageDescription), "A description");
    EXPECT_EQ(U8(e.Make), "Abc");
    EXPECT_EQ(U8(e.Model), "Model X");
    EXPECT_EQ(e.Orientation, 6);
    EXPECT_EQ(U8(e.OrientationText), "Rotated 90 right");
    EXPECT_EQ(U8(e.Copyright), "(c) Someone");
    EXPECT_EQ(U8(e.DateTime), "2024:02:29 10:11:12");
    EXPECT_EQ(e.XResolution, 300);
    EXPECT_EQ(e.YResolution, 7200);  // the numerator only
    EXPECT_EQ(U8(e.Software), "Ed");
    EXPECT_EQ(U8(e.Artist), "Ann");
    EXPECT_EQ(U8(e.DateTimeOriginal), "2024:01:02 03:04:05");
    EXPECT_EQ(U8(e.DateTimeDigitized), "2024:01:02 03:04:06");
    // 1/1000000 is one of the values the fraction text turns into "0"; the field adds the unit
    // behind it.
    EXPECT_EQ(U8(e.ExposureTime), "0 seconds");
    EXPECT_EQ(U8(e.FocalLength), "50/1 mm");
    EXPECT_EQ(U8(e.FNumber), "5.6");
    EXPECT_EQ(U8(e.ShutterSpeed), "1/128 seconds");
    EXPECT_EQ(U8(e.Aperture), "4.0");
    EXPECT_EQ(U8(e.MaxAperture), "");  // zero denominator
    EXPECT_EQ(e.ExposureProgram, 2);
    EXPECT_EQ(U8(e.ExposureProgramText), "Normal Program");
    EXPECT_EQ(e.ExifImageWidth, 640);
    EXPECT_EQ(e.ExifImageHeight, 480);
    EXPECT_EQ(U8(e.MeteringModeText), "Other");
    EXPECT_EQ(U8(e.LightSourceText), "Flourescent");
    EXPECT_EQ(e.Flash, 0x19);  // the low byte
    EXPECT_EQ(U8(e.FlashText), "Flash (Auto)");
    EXPECT_EQ(e.ISOSpeed, 400);
    EXPECT_EQ(U8(e.CompressedBitsPerPixel), "2.0");
  }
}

// BYTE values give their first byte, SHORT values their first 16 bits (also
// of a count of 2), LONG values 32 bits, in either byte order.
TEST(JpegExifTest, ValueTypes) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    const TiffWriter w(bigEndian);
    // Two SHORTs fill the four bytes of the entry. Read as one 32-bit number, they would give 100
    // + 7 * 65536 = 458852 in little-endian order instead of the expected 100.
    Bytes twoShorts = w.U16(100);
    const Bytes second = w.U16(7);
    twoShorts.insert(twoShorts.end(), second.begin(), second.end());
    // The BYTE entry is filled up with nines, so a reader taking more than one byte gets something
    // other than 5. 70000 does not fit into 16 bits and would come out as 4464 if the LONG were
    // cut. Of 0x0107 the flash keeps 7.
    const TExif e = Read(
        Jpeg({Segment(0xE1, ExifPayload(w.Build(
                                {{0x0112, kByte, 1, {5, 9, 9, 9}}},
                                {{0xA002, kShort, 2, twoShorts}, w.Long(0xA003, 70000), w.Short(0x9209, 0x0107)})))}));
    EXPECT_EQ(e.Orientation, 5);
    EXPECT_EQ(e.ExifImageWidth, 100);
    EXPECT_EQ(e.ExifImageHeight, 70000);
    EXPECT_EQ(U8(e.FlashText), "Flash Strobe");
  }
}

// A user comment may open with an eight-byte character code, which decides how the rest is read.
// The rows cover each code, text without a code, and values that are blank or empty after the
// code.
TEST(JpegExifTest, CommentsTable) {
  struct Case {
    const char* Name;
    bool BigEndian;
    Bytes Value;
    std::string Expected;
  };
  auto bytes = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Each code is padded with zeros to exactly eight bytes; the text starts at the ninth. Eight
  // zeros are the undefined code.
  const Bytes ascii = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
  const Bytes unicode = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
  const Bytes undefined(8, 0);
  // UNICODE text follows the byte order of the TIFF structure, so the same letter is E9 00 in one
  // row and 00 E9 in the other. Text without a code is taken as UTF-8 if it is valid: a lone E9
  // before a blank is not, so that row must come out as Windows-1252. The last row gives its
  // length of 3, because a plain literal would end at the zero.
  const std::vector<Case> cases = {
      {"ASCII code and text", false, bytes({ascii, {'H', 'i', ' ', 't', 'h', 'e', 'r', 'e', 0}}), "Hi there"},
      {"ASCII code, blanks around", false, bytes({ascii, {' ', ' ', 'x', ' ', ' '}}), "x"},
      {"ASCII code, only blanks", false, bytes({ascii, Bytes(20, ' ')}), ""},
      {"all zeros", false, Bytes(64, 0), ""},
      {"undefined code and text", false, bytes({undefined, {'a', 'b', 'c'}}), "abc"},
      {"UNICODE little-endian", false, bytes({unicode, {'h', 0, 0xE9, 0, 'l', 0, 0x3A, 0x26}}),
       "h\xC3\xA9l\xE2\x98\xBA"},
      {"UNICODE big-endian", true, bytes({unicode, {0, 'h', 0, 0xE9, 0x26, 0x3A, 0, 0}}), "h\xC3\xA9\xE2\x98\xBA"},
      {"no character code, UTF-8", false, {0xC3, 0xA9, 't', 0xC3, 0xA9}, "\xC3\xA9t\xC3\xA9"},
      {"no character code, Windows-1252", false, {'c', 'a', 'f', 0xE9, ' ', 'x'}, "caf\xC3\xA9 x"},
      {"four bytes in the entry", false, {'A', 'b', 'c', 'd'}, "Abcd"},
      {"ASCII code only", false, ascii, ""},
      {"ASCII code, a zero inside", false, bytes({ascii, {'a', 0, 'b'}}), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    const TiffWriter w(c.BigEndian);
    // The comment is the sole entry of the EXIF IFD, and IFD0 holds nothing but the pointer to it.
    const TExif e = Read(Jpeg({Segment(0xE1, ExifPayload(w.Build({}, {TiffWriter::Undefined(0x9286, c.Value)})))}));
    EXPECT_EQ(U8(e.UserComment), c.Expected) << c.Name;
  }
}

TEST(JpegExifTest, CommentInIfd0OnlyUntilTheExifIfdHasOne) {
  const TiffWriter w(false);
  const Bytes first = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'o', 'n', 'e'};
  const Bytes second = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 't', 'w', 'o'};
  // With no EXIF entries Build writes no pointer, so the comment in IFD0 is the one that remains.
  TExif e = Read(Jpeg({Segment(0xE1, ExifPayload(w.Build({TiffWriter::Undefined(0x9286, first)}, {})))}));
  EXPECT_EQ(U8(e.UserComment), "one");
  e = Read(Jpeg({Segment(
      0xE1, ExifPayload(w.Build({TiffWriter::Undefined(0x9286, first)}, {TiffWriter::Undefined(0x9286, second)})))}));
  EXPECT_EQ(U8(e.UserComment), "two");
}

// The start of an image, a segment, then bytes that end the file.
Bytes StartThen(const Bytes& segment, const Bytes& tail) {
  Bytes out = {0xFF, 0xD8};
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// A 64-byte file as a fuzzer leaves it: a JFIF APP0, an APP1 of noise, and
// an APP1 whose length field reaches past the end of the file.
Bytes Fuzzed64() {
  Bytes noise(34);
  uint32_t x = 12345;
  for (uint8_t& b : noise) {
    // A linear congruential generator with a fixed seed, so the noise is the same in every run.
    // The unsigned product wraps at 2^32, which is well defined, and the byte is taken from bits
    // 16 to 23.
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  Bytes out = StartThen(Jfif(0), Segment(0xE1, noise));
  // A length of 3 promises one byte after the length field, but the file ends here.
  out.insert(out.end(), {0xFF, 0xE1, 0x00, 0x03});
  return out;
}

// The EXIF APP1 may follow other segments, and an APP1 with another identifier must be passed
// over. The table also sets the limits: files without EXIF data, or with too much in front of it,
// give Valid false.
TEST(JpegExifTest, FindingTheSegment) {
  const TiffWriter w(false);
  const Bytes app1 = Segment(0xE1, ExifPayload(w.Build({TiffWriter::Ascii(0x010F, "Maker")}, {})));
  std::string xmpText = "http://ns.adobe.com/xap/1.0/";
  // The zero is pushed separately because a string made from a literal would stop at it. The whole
  // payload is 29 + 3000 bytes, longer than the 2100-byte segment that puts the EXIF data out of
  // reach, so an XMP segment has to be stepped over as a whole.
  xmpText.push_back('\0');
  xmpText += std::string(3000, 'x');
  const Bytes xmp = Segment(0xE1, Bytes(xmpText.begin(), xmpText.end()));
  const Bytes other = Segment(0xE2, Bytes(100, 7));
  struct Case {
    const char* Name;
    Bytes File;
    bool Valid;
  };
  const std::vector<Case> cases = {
      {"right after the start", Jpeg({app1}), true},
      {"after a 16-byte APP0", Jpeg({Jfif(0), app1}), true},
      {"after a longer APP0", Jpeg({Jfif(40), app1}), true},
      {"after another segment", Jpeg({other, app1}), true},
      {"after an XMP APP1", Jpeg({xmp, app1}), true},
      {"after an APP0 and an XMP APP1", Jpeg({Jfif(0), xmp, app1}), true},
      {"only XMP", Jpeg({Jfif(0), xmp}), false},
      {"beyond the search window", Jpeg({Segment(0xE2, Bytes(2100, 7)), app1}), false},
      {"no APP1", Jpeg({Jfif(0), other}), false},
      {"not a JPEG", {0x89, 'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"two bytes", {0xFF, 0xD8}, false},
      {"one byte", {0xFF}, false},
      {"empty", {}, false},
      // Segments shorter than their length fields: every step of the walk
      // moves on, so these end at once.
      {"APP1 of length 3, six bytes", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x03}, false},
      {"JFIF ending in an APP1 of length 2", StartThen(Jfif(0), {0xFF, 0xE1, 0x00, 0x02, 0x00}), false},
      {"APP1 of length 0", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 0x00}, false},
      {"fuzzed 64 bytes", Fuzzed64(), false},
  };
  for (const Case& c : cases) {
    // No row may raise: Read lets an exception through, and that would fail the test. Files that
    // are too short or are no JPEG have to end quietly with Valid false.
    const TExif e = Read(c.File);
    EXPECT_EQ(e.Valid, c.Valid) << c.Name;
    EXPECT_EQ(U8(e.Make), c.Valid ? "Maker" : "") << c.Name;
  }
}

// One TExif has to be used for both reads, which is why the Read helper, with its new object per
// call, does not serve here. The second file has no APP1, so the fields must be cleared even when
// nothing is found.
TEST(JpegExifTest, ReadClearsWhatAnEarlierReadLeft) {
  const TiffWriter w(false);
  TExif e;
  TRef<TMemoryStream2> s = Stream(Jpeg({Segment(0xE1, ExifPayload(w.Build({w.Short(0x0112, 3)}, {})))}));
  e.ReadFromStream(s.Get());
  EXPECT_EQ(e.Orientation, 3);
  s = Stream(Jpeg({Segment(0xE2, {1, 2})}));
  e.ReadFromStream(s.Get());
  EXPECT_FALSE(e.Valid);
  EXPECT_EQ(e.Orientation, 0);
  EXPECT_EQ(U8(e.OrientationText), "");
}

TEST(JpegExifTest, EntryCounts) {
  const TiffWriter w(false);
  // A count of 0 is read as up to 100 entries, ended by a tag of 0.
  Bytes tiff = w.Build({w.Short(0x0112, 8), TiffWriter::Ascii(0x010F, "Abc")}, {});
  // Bytes 8 and 9 are the entry count of IFD0, directly behind the 8-byte header.
  tiff[8] = 0;
  tiff[9] = 0;
  // The two entries end at byte 34, and the 4-byte next offset after them is too short for an
  // entry. With 12 more zeros the reader finds a complete third entry whose tag is 0.
  tiff.resize(tiff.size() + 12, 0);
  TExif e = Read(Jpeg({Segment(0xE1, ExifPayload(tiff))}));
  EXPECT_EQ(e.Orientation, 8);
  EXPECT_EQ(U8(e.Make), "Abc");
}

// Damaged structures end in the stream read error or in cleared fields, and
// fast.
TEST(JpegExifTest, BadInputTable) {
  const TiffWriter w(false);
  // Wraps a damaged TIFF structure as a file. The segment lengths stay correct, so the damage lies
  // inside the structure alone, except in the file that is cut below.
  auto file = [](const Bytes& tiff) { return Jpeg({Segment(0xE1, ExifPayload(tiff))}); };
  Bytes farIfd0 = w.Build({w.Short(0x0112, 1)}, {});
  // Bytes 4 to 7 hold the offset of IFD0, low byte first. The value 8 becomes 0x7F0000F0, still
  // positive as a signed 32-bit number but far behind the end.
  farIfd0[4] = 0xF0;
  farIfd0[7] = 0x7F;
  Bytes manyEntries = w.Build({w.Short(0x0112, 1)}, {});
  // The count now says 65535 although one entry exists, so reading on has to run into the end of
  // the file.
  manyEntries[8] = 0xFF;
  manyEntries[9] = 0xFF;
  // The EXIF IFD pointer is the last IFD0 entry: aim it past the end.
  Bytes pointer = w.Build({}, {w.Short(0x8827, 100)});
  // 8 + 2 is the start of the first entry and 8 more its value field, after tag, type and count.
  // As ifd0 was passed empty, the pointer is the first entry as well as the last; its offset 26
  // becomes 0x00FFFFFF.
  pointer[8 + 2 + 8] = 0xFF;
  pointer[8 + 2 + 9] = 0xFF;
  pointer[8 + 2 + 10] = 0xFF;
  Bytes farText = w.Build({TiffWriter::Ascii(0x010F, "A long maker name")}, {});
  // The name is longer than four bytes, so the value field holds an offset, which is turned into
  // 0x7F0000F0.
  farText[8 + 2 + 8] = 0xF0;
  farText[8 + 2 + 11] = 0x7F;
  Bytes hugeText = w.Build({TiffWriter::Ascii(0x010F, "A long maker name")}, {});
  // The count field lies 4 bytes into the entry. Little-endian 11 27 is 0x2711 = 10001, one more
  // than the longest text accepted; the text is then left empty and no error is raised.
  hugeText[8 + 2 + 4] = 0x11;
  hugeText[8 + 2 + 5] = 0x27;  // 10001 bytes
  Bytes farRational = w.Build({w.Rational(0x011A, 72, 1)}, {});
  farRational[8 + 2 + 11] = 0x7F;
  Bytes cut = file(w.Build({TiffWriter::Ascii(0x010F, "Maker name"), w.Short(0x0112, 1)}, {}));
  // The TIFF header starts at file offset 2 + 4 + 6 = 12, IFD0 at 20 and its first entry at 22.
  // Thirty bytes keep the tag, type and count of that entry but not its value.
  cut.resize(30);

  struct Case {
    const char* Name;
    Bytes File;
    bool Raises;
  };
  const std::vector<Case> cases = {
      {"IFD0 offset past the end", file(farIfd0), true},
      {"EXIF IFD offset past the end", file(pointer), true},
      {"65535 entries", file(manyEntries), true},
      {"text offset past the end", file(farText), true},
      {"rational offset past the end", file(farRational), true},
      {"cut inside IFD0", cut, true},
      {"cut after the identifier", Jpeg({Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0})}), true},
      {"text longer than 10000 bytes", file(hugeText), false},
  };
  for (const Case& c : cases) {
    // The time limit catches a reader that loops or follows a huge count or length before it gives
    // up.
    const auto start = std::chrono::steady_clock::now();
    // Declared outside the try block so that its fields can be checked after an exception: Make
    // must be empty whether or not the read raised.
    TExif e;
    TRef<TMemoryStream2> s = Stream(c.File);
    bool raised = false;
    try {
      e.ReadFromStream(s.Get());
    } catch (const EStreamReadError&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.Raises) << c.Name;
    EXPECT_EQ(U8(e.Make), "") << c.Name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.Name;
  }
}

#ifdef OV_META_DUMP
// The tool prints the fields, then the IPTC datasets in file order.
TEST(JpegExifTest, MetaDumpTool) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  ASSERT_TRUE(RunProgram({OV_META_DUMP, OV_TESTDATA_DIR "/exif-samples/xmp/BlueSquare.jpg"}, dir.File("out.txt")));
  const Bytes out = ReadFileBytes(dir.File("out.txt"));
  std::istringstream in(std::string(out.begin(), out.end()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GT(lines.size(), 33u);
  EXPECT_EQ(lines[0],
            "ImageDescription=XMPFiles BlueSquare test file, created in Photoshop CS2, saved as .psd, .jpg, and .tif.");
  EXPECT_EQ(lines[6], "Valid=1");
  EXPECT_EQ(lines[21], "XResolution=720000");
  EXPECT_EQ(lines[32], "CompressedBitsPerPixel=");
  const std::vector<std::string> iptc(lines.begin() + 33, lines.end());
  // The repeated dataset 2:25 stands once for each keyword, in file order; none is merged or
  // sorted.
  const std::vector<std::string> expected = {
      "2:0=2",
      "2:120=XMPFiles BlueSquare test file, created in Photoshop CS2, saved as .psd, .jpg, and .tif.",
      "2:5=Blue Square Test File - .jpg",
      "2:25=XMP",
      "2:25=Blue Square",
      "2:25=test file",
      "2:25=Photoshop",
      "2:25=.jpg"};
  EXPECT_EQ(iptc, expected);
  // A file that does not exist and a call without a file must both give a non-zero exit code. The
  // first run above has shown that the tool starts, so false here does not come from a failed
  // start.
  EXPECT_FALSE(RunProgram({OV_META_DUMP, dir.File("missing.jpg")}));
  EXPECT_FALSE(RunProgram({OV_META_DUMP}));
}
#endif

// ---- Outside oracles: exiftool reads the files, exiv2 gives the raw
// resolution rationals (exiftool gives only their quotient).

struct OracleTags {
  std::map<std::string, std::string> Values;  // "Group:Tag" -> text
  std::string Get(const std::string& key) const {
    auto it = Values.find(key);
    return it == Values.end() ? std::string() : it->second;
  }
  bool Has(const std::string& key) const { return Values.count(key) != 0; }
  // The first number of the value; NaN when absent.
  double Number(const std::string& key) const {
    // Takes the first word, since a tag with several values is printed as a list separated by
    // blanks. An absent tag leaves the word empty, which does not parse and so gives NaN.
    std::istringstream in(Get(key));
    std::string first;
    in >> first;
    double v = NAN;
    if (!TryParseDouble(first, v)) return NAN;
    return v;
  }
};

// SourceFile -> tags, from one exiftool run over all the files.
std::map<std::string, OracleTags> RunExiftool(const std::vector<std::string>& files, const TempDir& dir) {
  // -n asks for raw numbers in place of names, -G1 puts the group in front of each tag, as in
  // "IFD0:Make", and -a keeps duplicate tags. The expected keys and the number parsing depend on
  // these options.
  std::vector<std::string> args = {"exiftool", "-j", "-n", "-G1", "-a", "-charset", "exif=UTF8", "-EXIF:all"};
  args.insert(args.end(), files.begin(), files.end());
  const std::string out = dir.File("exiftool.json");
  RunProgram(args, out);  // exits 1 when a file has no EXIF data
  const Bytes json = ReadFileBytes(out);
  std::map<std::string, OracleTags> result;
  TRef<TJSONItem> root = ParseJSON(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
  // Missing or broken output gives an empty map; CompareFiles then fails on the number of files.
  if (!root) return result;
  TJSONList* list = root->Children();
  for (int32_t i = 0; i < TJSONList::GetCount(list); ++i) {
    TJSONItem* item = TJSONList::GetItem(list, i);
    OracleTags tags;
    TJSONList* fields = item->Children();
    for (int32_t j = 0; j < TJSONList::GetCount(fields); ++j) {
      tags.Values[ToUTF8(TJSONList::GetName(fields, j))] = ToUTF8(TJSONItem::AsString(TJSONList::GetItem(fields, j)));
    }
    // SourceFile is the name as it was passed on the command line, so callers can look a file up
    // by the same string.
    result[tags.Get("SourceFile")] = tags;
  }
  return result;
}

// file -> (key -> numerator) for Exif.Image.XResolution / YResolution. exiv2
// names the file on each line only when it is given several.
std::map<std::string, std::map<std::string, int64_t>> RunExiv2Resolutions(const std::vector<std::string>& files,
                                                                          const TempDir& dir) {
  // -K limits the output to the two resolution tags and -Pkv prints key and value. The exit code
  // is not checked: a file without these tags adds no line and is missing from the result.
  std::vector<std::string> args = {
      "exiv2", "-q", "-Pkv", "-K", "Exif.Image.XResolution", "-K", "Exif.Image.YResolution"};
  args.insert(args.end(), files.begin(), files.end());
  const std::string out = dir.File("exiv2.txt");
  RunProgram(args, out);
  const Bytes text = ReadFileBytes(out);
  std::istringstream in(std::string(text.begin(), text.end()));
  std::map<std::string, std::map<std::string, int64_t>> result;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    // A usable line has a name, a key and a value. With a single file exiv2 leaves out the name
    // and every line is dropped here, so the list needs at least two files.
    if (w.size() < 3) continue;
    int64_t numerator = 0;
    // Keeps what stands before the slash: "720000/10000" gives 720000. Without a slash, find
    // returns npos and the whole word is parsed.
    if (!TryParseInt64(w.back().substr(0, w.back().find('/')), numerator)) continue;
    std::string name = w[0];
    // A file name with blanks was split into words. Everything before the last two words belongs
    // to it and is joined again: "a b.jpg KEY 72/1" gives the name "a b.jpg".
    for (size_t i = 1; i + 2 < w.size(); ++i) name += " " + w[i];
    result[name][w[w.size() - 2]] = numerator;
  }
  return result;
}

// Compares every field with exiftool's reading of the same file.
void ExpectSameAsOracle(const TExif& e, const OracleTags& t, const std::map<std::string, int64_t>& resolution) {
  bool anyTag = false;
  // rfind with position 0 tests for the prefix. Valid has to be true exactly when exiftool found
  // at least one tag in IFD0.
  for (const auto& [key, value] : t.Values) anyTag = anyTag || key.rfind("IFD0:", 0) == 0;
  EXPECT_EQ(e.Valid, anyTag);
  const std::vector<std::pair<const String*, const char*>> texts = {{&e.ImageDescription, "IFD0:ImageDescription"},
                                                                    {&e.Make, "IFD0:Make"},
                                                                    {&e.Model, "IFD0:Model"},
                                                                    {&e.Copyright, "IFD0:Copyright"},
                                                                    {&e.DateTime, "IFD0:ModifyDate"},
                                                                    {&e.Software, "IFD0:Software"},
                                                                    {&e.Artist, "IFD0:Artist"},
                                                                    {&e.DateTimeOriginal, "ExifIFD:DateTimeOriginal"},
                                                                    {&e.DateTimeDigitized, "ExifIFD:CreateDate"},
                                                                    {&e.UserComment, "ExifIFD:UserComment"}};
  for (const auto& [field, key] : texts) {
    // Trailing blanks and control characters are not part of a text.
    std::string expected = t.Get(key);
    while (!expected.empty() && static_cast<uint8_t>(expected.back()) <= ' ') expected.pop_back();
    EXPECT_EQ(U8(*field), expected) << key;
  }

  // An absent tag counts as 0, the value of a cleared field. These comparisons therefore cannot
  // tell an absent tag from one that is 0; the text checks further down do so for orientation and
  // flash.
  auto integer = [&](const char* key) {
    const double v = t.Number(key);
    return std::isnan(v) ? int64_t{0} : static_cast<int64_t>(v);
  };
  EXPECT_EQ(e.Orientation, integer("IFD0:Orientation"));
  EXPECT_EQ(e.ExposureProgram, integer("ExifIFD:ExposureProgram"));
  EXPECT_EQ(e.MeteringMode, integer("ExifIFD:MeteringMode"));
  EXPECT_EQ(e.LightSource, integer("ExifIFD:LightSource"));
  // TExif keeps the low byte of the flash value, so the oracle's number is cut in the same way.
  EXPECT_EQ(e.Flash, integer("ExifIFD:Flash") & 0xFF);
  EXPECT_EQ(e.ISOSpeed, integer("ExifIFD:ISO"));
  EXPECT_EQ(e.ExifImageWidth, integer("ExifIFD:ExifImageWidth"));
  EXPECT_EQ(e.ExifImageHeight, integer("ExifIFD:ExifImageHeight"));
  // Like integer, but from the exiv2 map: no entry means the tag is absent and 0 is expected.
  auto numerator = [&](const char* key) {
    auto it = resolution.find(key);
    return it == resolution.end() ? int64_t{0} : it->second;
  };
  EXPECT_EQ(e.XResolution, numerator("Exif.Image.XResolution"));
  EXPECT_EQ(e.YResolution, numerator("Exif.Image.YResolution"));
  // The enumerated names follow their numbers.
  EXPECT_EQ(U8(e.OrientationText), t.Has("IFD0:Orientation") ? kOrientationNames[std::min<int>(e.Orientation, 9)] : "");
  // Just the presence of the text is compared here; ValueNamesTable checks the names.
  EXPECT_EQ(e.FlashText.empty(), !t.Has("ExifIFD:Flash"));

  // "a/b seconds" and "a/b mm" as numbers.
  auto fraction = [](const String& text, const char* unit) {
    std::string s = U8(text);
    const std::string suffix = std::string(" ") + unit;
    // A text without the expected unit, the empty one included, counts as no number. NAN is a
    // float; times 1.0 it becomes a double, so that all return statements of the lambda have one
    // type, as its deduced return type requires.
    if (s.size() < suffix.size() || s.compare(s.size() - suffix.size(), suffix.size(), suffix) != 0) return NAN * 1.0;
    s.resize(s.size() - suffix.size());
    const size_t slash = s.find('/');
    // The denominator stays 1 when there is no slash, so "0 seconds" gives 0 and "1/125 seconds"
    // gives 0.008.
    double n = 0, d = 1;
    if (!TryParseDouble(s.substr(0, slash), n)) return NAN * 1.0;
    if (slash != std::string::npos && !TryParseDouble(s.substr(slash + 1), d)) return NAN * 1.0;
    return n / d;
  };
  auto expectNear = [](double ours, double theirs, double tolerance, const char* key) {
    // A tag the oracle does not have must be missing on our side too. NaN needs this branch of its
    // own, because EXPECT_NEAR fails for it even when both values are NaN.
    if (std::isnan(theirs)) {
      EXPECT_TRUE(std::isnan(ours)) << key;
    } else {
      EXPECT_NEAR(ours, theirs, tolerance) << key;
    }
  };
  auto decimal = [](const String& text) {
    double v = NAN;
    return TryParseDouble(U8(text), v) ? v : NAN * 1.0;
  };
  const double exposure = t.Number("ExifIFD:ExposureTime");
  // The tolerance is relative, one millionth of the value, as exposures range from tiny fractions
  // to many seconds. For an absent tag it is NaN, but expectNear does not use it then.
  expectNear(fraction(e.ExposureTime, "seconds"), exposure, std::abs(exposure) * 1e-6, "ExposureTime");
  const double focal = t.Number("ExifIFD:FocalLength");
  expectNear(fraction(e.FocalLength, "mm"), focal, std::abs(focal) * 1e-6, "FocalLength");
  // Two decimals can be off by up to 0.005, as 5.62 is for 5.625; the small surplus allows for
  // floating-point error.
  expectNear(decimal(e.FNumber), t.Number("ExifIFD:FNumber"), 0.0051, "FNumber");
  expectNear(decimal(e.CompressedBitsPerPixel), t.Number("ExifIFD:CompressedBitsPerPixel"), 0.0051,
             "CompressedBitsPerPixel");
  // exiftool gives the APEX apertures as f-numbers, 2^(APEX / 2).
  expectNear(decimal(e.Aperture), 2 * std::log2(t.Number("ExifIFD:ApertureValue")), 0.0051, "ApertureValue");
  expectNear(decimal(e.MaxAperture), 2 * std::log2(t.Number("ExifIFD:MaxApertureValue")), 0.0051, "MaxApertureValue");
  // ... and the shutter speed as seconds, 2^-APEX.
  const double shutter = t.Number("ExifIFD:ShutterSpeedValue");
  if (std::isnan(shutter)) {
    EXPECT_EQ(U8(e.ShutterSpeed), "");
  } else {
    // The reciprocal of the seconds is the denominator of the text: 0.0078125 s gives 1 /
    // 0.0078125 = 128 and so "1/128 seconds". Rounding absorbs the error of the printed decimals.
    EXPECT_EQ(U8(e.ShutterSpeed), "1/" + FormatInt(RoundHalfEven64(1 / shutter)) + " seconds");
  }
}

class JpegExifOracleTest : public ::testing::Test {
 protected:
  static bool HaveOracles() { return HaveProgram("exiftool") && HaveProgram("exiv2"); }

  // Each program runs once for the whole list, and the results are then looked up by file name. An
  // ASSERT leaves this function but not the test that called it.
  static void CompareFiles(const std::vector<std::string>& files, const TempDir& dir) {
    const auto tags = RunExiftool(files, dir);
    const auto resolutions = RunExiv2Resolutions(files, dir);
    // Checked before the loop, because tags.at throws for a file that exiftool did not report.
    ASSERT_EQ(tags.size(), files.size());
    for (const std::string& name : files) {
      SCOPED_TRACE(name);
      const Bytes bytes = ReadFileBytes(name);
      TExif e = Read(bytes);
      auto res = resolutions.find(name);
      // A file without resolution tags is not in the exiv2 map; an empty map then makes both
      // expected numerators 0.
      ExpectSameAsOracle(e, tags.at(name), res == resolutions.end() ? std::map<std::string, int64_t>() : res->second);
    }
  }
};

TEST_F(JpegExifOracleTest, EverySampleAsExiftoolReadsIt) {
  if (!HaveOracles()) GTEST_SKIP() << "exiftool or exiv2 not installed";
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(OV_TESTDATA_DIR "/exif-samples")) {
    if (entry.path().extension() == ".jpg") files.push_back(entry.path().string());
  }
  // The directory iterator promises no order; sorting keeps the files and any failure messages in
  // the same order from run to run.
  std::sort(files.begin(), files.end());
  // Without this check an empty sample folder would pass with nothing compared.
  ASSERT_FALSE(files.empty());
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  CompareFiles(files, dir);
}

// Pictures from cjpeg with EXIF written by exiftool: the JFIF APP0 of 16
// bytes (the direct seek), a longer one (the search), both byte orders, ASCII
// and UNICODE comments, texts of four bytes or fewer.
TEST_F(JpegExifOracleTest, ExiftoolWrittenFixtures) {
  if (!HaveOracles() || !HaveProgram("cjpeg")) GTEST_SKIP() << "exiftool, exiv2 or cjpeg not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  // A plain grey picture of 16 by 8 pixels, 384 bytes of 128. Its content does not matter, since
  // the tests read just the metadata added later.
  testing_imaging::Picture p{16, 8, 3, Bytes(16 * 8 * 3, 128)};
  ASSERT_TRUE(WriteFileBytes(dir.File("in.ppm"), testing_imaging::EncodePnm(p)));
  ASSERT_TRUE(RunProgram({"cjpeg", "-outfile", dir.File("base.jpg"), dir.File("in.ppm")}));
  struct Fixture {
    std::string Name;
    std::vector<std::string> Args;
  };
  // A "#" after a tag name makes exiftool take the raw number in place of the printed name, so
  // "Orientation#=6" stores 6.
  const std::vector<Fixture> fixtures = {
      {"intel.jpg",
       {"-exifbyteorder=II", "-Make=Abc", "-Model=Long model name", "-Orientation#=6", "-ISO=400",
        "-ExposureTime=1/125", "-FNumber=5.6", "-FocalLength=50", "-ShutterSpeedValue=1/128", "-ApertureValue=4",
        "-UserComment=ASCII comment", "-ExifIFD:Flash#=25", "-LightSource#=2",
        "-DateTimeOriginal=2024:02:29 10:11:12"}},
      {"motorola.jpg",
       {"-exifbyteorder=MM", "-Make=Cam", "-Model=XY", "-Orientation#=6", "-ISO=400", "-ExposureTime=0.5",
        "-UserComment=Unicode \xC3\xA9t\xC3\xA9 \xE2\x80\xA0", "-Artist=Me", "-Copyright=(c) 2024", "-MeteringMode#=3",
        "-ExposureProgram#=2", "-ExifImageWidth=16", "-ExifImageHeight=8"}},
      {"short-texts.jpg", {"-Make=A", "-Model=", "-Software=Ed", "-Artist=Abc"}},
  };
  std::vector<std::string> files;
  for (const Fixture& f : fixtures) {
    // With -o exiftool writes a new file and leaves base.jpg as it is, so each fixture starts from
    // the same picture without EXIF data.
    std::vector<std::string> args = {"exiftool", "-q", "-o", dir.File(f.Name)};
    args.insert(args.end(), f.Args.begin(), f.Args.end());
    args.push_back(dir.File("base.jpg"));
    ASSERT_TRUE(RunProgram(args)) << f.Name;
    files.push_back(dir.File(f.Name));
  }
  // The same first picture with a longer APP0: 20 bytes more, so the EXIF
  // segment is not at offset 20 and must be searched for.
  Bytes longer = ReadFileBytes(dir.File("intel.jpg"));
  // The edit below holds only if the file opens with an APP0 of length 16, so the marker bytes and
  // the low byte of the length are checked first.
  ASSERT_GT(longer.size(), 20u);
  ASSERT_EQ(longer[2], 0xFF);
  ASSERT_EQ(longer[3], 0xE0);
  ASSERT_EQ(longer[5], 16);
  // 16 + 20 = 36 still fits into the low length byte. The zeros go in at offset 20, right behind
  // the old segment, and move the EXIF segment to 40. Length and insertion must change together,
  // or a walk by lengths lands inside the zeros.
  longer[5] = 36;
  longer.insert(longer.begin() + 20, 20, 0);
  ASSERT_TRUE(WriteFileBytes(dir.File("long-app0.jpg"), longer));
  files.push_back(dir.File("long-app0.jpg"));
  CompareFiles(files, dir);

  // Fixed expectations on top of the comparison, so these texts are checked literally and do not
  // depend on how the oracles print them.
  const TExif intel = Read(ReadFileBytes(dir.File("intel.jpg")));
  EXPECT_EQ(U8(intel.UserComment), "ASCII comment");
  EXPECT_EQ(U8(intel.ShutterSpeed), "1/128 seconds");
  EXPECT_EQ(U8(intel.ExposureTime), "1/125 seconds");
  EXPECT_EQ(U8(intel.FlashText), "Flash (Auto)");
  const TExif motorola = Read(ReadFileBytes(dir.File("motorola.jpg")));
  EXPECT_EQ(motorola.ISOSpeed, 400);
  EXPECT_EQ(U8(motorola.OrientationText), "Rotated 90 right");
  // The accented letters and the dagger are not ASCII, so this comment takes the UNICODE path,
  // here in big-endian order.
  EXPECT_EQ(U8(motorola.UserComment), "Unicode \xC3\xA9t\xC3\xA9 \xE2\x80\xA0");
  const TExif longApp0 = Read(ReadFileBytes(dir.File("long-app0.jpg")));
  EXPECT_EQ(U8(longApp0.Make), "Abc");
  const TExif shortTexts = Read(ReadFileBytes(dir.File("short-texts.jpg")));
  // "A" and "Abc" take two and four bytes with their closing zero, so both are stored inside the
  // entry and not behind an offset.
  EXPECT_EQ(U8(shortTexts.Make), "A");
  EXPECT_EQ(U8(shortTexts.Artist), "Abc");
}

}  // namespace

}  // namespace in_JpegExifTest
