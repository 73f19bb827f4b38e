/*
 * Extracts camera metadata from a JPEG by finding its Exif APP1 segment and walking the TIFF
 * directories inside. ReadFromStream clears the record, puts a cached reader over the stream and
 * runs one TExifReader on it. The reader must settle the byte order and the base of all offsets
 * before it decodes an entry. It then walks the first directory, which may give the offset of a
 * second one, walked afterwards. Values too big for an entry are fetched by seeking away and back,
 * and the free functions at the end turn raw numbers into display text.
 */
#include "imaging/JpegExif.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/ovNumeric.h"
#include "foundation/ovStreamUtils.h"
#include "foundation/ovStringUtils.h"
#include "foundation/ovUTF8.h"
#include "foundation/udStringUtils.h"

namespace {

constexpr int32_t kCacheBlock = 1024;
// Longer texts are left empty.
constexpr uint32_t kMaxTextBytes = 10000;
// How far past the first segment an APP1 marker is looked for.
constexpr int32_t kSearchWindow = 2000;
// Where the segment after a 16-byte JFIF APP0 starts.
constexpr int64_t kAfterShortApp0 = 20;

// TIFF field types that need their own handling: byte and short decide how ReadEntry decodes the
// value, ASCII and undefined let ValueBytes take text from inside the entry.
constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeAscii = 2;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeUndefined = 7;

constexpr uint16_t kExifIfdPointer = 0x8769;

// Reads up to count bytes; the rest of the buffer is zero.
int32_t ReadUpTo(TStream* s, uint8_t* buffer, int32_t count) {
  // The zero fill lets FindExifSegment test all nine header bytes after a short read: missing
  // bytes are zero and match neither a marker nor "Exif".
  std::memset(buffer, 0, static_cast<size_t>(count));
  const int32_t got = s->Read(buffer, count);
  return got < 0 ? 0 : got;
}

// For data inside the Exif segment, where a short read must raise rather than be decoded as zeros.
// Fields stored before the exception keep their values.
void ReadExact(TStream* s, uint8_t* buffer, int32_t count) {
  if (s->Read(buffer, count) != count) throw EStreamReadError();
}

// Drops leading characters up to and including the blank, so control codes go as well;
// TrimRightSpaces handles the other end.
String TrimControlsBothEnds(StringView s) {
  size_t first = 0;
  while (first < s.size() && s[first] <= u' ') ++first;
  return TrimRightSpaces(s.substr(first));
}

// Bytes as UTF-8 text, or in the ANSI code page when they are not valid
// UTF-8.
String DecodeText(const std::vector<uint8_t>& bytes, size_t from) {
  size_t end = bytes.size();
  while (end > from && bytes[end - 1] == 0) --end;
  // The loop above stops at from, so a text made only of zeros gives n = 0 and returns empty
  // before either decoder is called.
  const int32_t n = static_cast<int32_t>(end - from);
  String text;
  if (n <= 0) return text;
  if (!UTF8DecodeRange(bytes.data(), static_cast<int32_t>(end), static_cast<int32_t>(from), n, text)) {
    CodePageToUnicode(text, bytes, static_cast<int32_t>(from), n, 0);
  }
  return text;
}

// One 12-byte directory entry. Raw keeps the last four bytes in file order for short texts,
// because Value has already been through byte-order conversion and would scramble them.
struct TEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint8_t Raw[4] = {0, 0, 0, 0};
  uint32_t Value = 0;  // the value, or the offset of the data
};

// Serves a single pass over one stream. It keeps a pointer to the stream and a reference to the
// record, so both must outlive it.
class TExifReader {
 public:
  TExifReader(TStream* stream, TExif& exif) : s_(stream), exif_(exif) {}

  void Read();

 private:
  bool FindExifSegment();
  // Builds numbers by shifts, so the result does not depend on the machine's own byte order: bytes
  // 01 02 give 0x0102 in a big-endian file and 0x0201 otherwise.
  uint16_t WordOf(const uint8_t* b) const {
    return bigEndian_ ? static_cast<uint16_t>(b[0] << 8 | b[1]) : static_cast<uint16_t>(b[1] << 8 | b[0]);
  }
  uint32_t DWordOf(const uint8_t* b) const {
    return bigEndian_ ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3])
                      : (uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]);
  }
  uint16_t ReadWord() {
    uint8_t b[2];
    ReadExact(s_, b, 2);
    return WordOf(b);
  }
  uint32_t ReadDWord() {
    uint8_t b[4];
    ReadExact(s_, b, 4);
    return DWordOf(b);
  }
  TEntry ReadEntry();
  void WalkIfd(uint32_t count, bool ifd0);
  void StoreIfd0(const TEntry& e);
  void StoreExifIfd(const TEntry& e);

  std::vector<uint8_t> ValueBytes(const TEntry& e);
  String Text(const TEntry& e);
  String Comment(const TEntry& e);
  void Rational(const TEntry& e, uint32_t& numerator, uint32_t& denominator);
  String Decimal(const TEntry& e);

  TStream* s_;
  TExif& exif_;
  // Stream position of the TIFF header. Offsets in the directories count from here, not from the
  // start of the JPEG.
  int64_t base_ = 0;
  bool bigEndian_ = false;
  // 0 means the first directory named no Exif directory, and the second walk is skipped.
  uint32_t exifIfdOffset_ = 0;
};

void TExifReader::Read() {
  s_->SetPosition(0);
  uint8_t soi[2];
  if (ReadUpTo(s_, soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return;
  if (!FindExifSegment()) return;
  // Set once the segment is found, before its contents are read, so it stays true if a later read
  // raises.
  exif_.Valid = true;
  // The position stands on the second zero of "Exif\0\0"; the TIFF header
  // follows it.
  base_ = s_->GetPosition() + 1;
  s_->SetPosition(base_);
  uint8_t order[2];
  ReadExact(s_, order, 2);
  // "MM" selects big-endian; any other mark is read as little-endian. This must be known before
  // the first ReadWord.
  bigEndian_ = order[0] == 0x4D && order[1] == 0x4D;
  ReadWord();  // 42
  const uint32_t ifd0 = ReadDWord();
  s_->SetPosition(base_ + ifd0);
  uint32_t count = ReadWord();
  // With a stated count of 0 the walk tries up to 100 entries and relies on a zero tag to end it
  // sooner.
  if (count == 0) count = 100;
  WalkIfd(count, true);
  // Done after the first walk is complete, so the pointer may stand anywhere in that directory,
  // and a comment found here replaces one found there.
  if (exifIfdOffset_ != 0) {
    s_->SetPosition(base_ + exifIfdOffset_);
    WalkIfd(ReadWord(), false);
  }
}

// Leaves the stream after the first nine bytes (marker, length, "Exif\0") of
// the EXIF APP1 segment. The segment is expected right after the start of
// the image or after a 16-byte JFIF APP0, else searched for in the bytes
// that follow. Other APP1 segments (XMP) are stepped over.
bool TExifReader::FindExifSegment() {
  uint8_t head[9];
  // Where head was read from: every step below starts further on, so a
  // segment whose length field points back into itself cannot hold the
  // walk in place.
  int64_t at = s_->GetPosition();
  if (ReadUpTo(s_, head, 9) == 0) return false;
  if (head[0] == 0xFF && head[1] == 0xE0) {
    // Two bytes of start marker, two of APP0 marker and 16 of segment make 20. The APP0 length
    // field is not consulted: after a longer one, head fails the APP1 test below and the search
    // takes over.
    at = kAfterShortApp0;
    s_->SetPosition(at);
    if (ReadUpTo(s_, head, 9) == 0) return false;
  }
  std::vector<uint8_t> window(kSearchWindow);
  for (;;) {
    if (head[0] != 0xFF || head[1] != 0xE1) {
      // The search begins where the read of head stopped.
      const int64_t start = s_->GetPosition();
      const int32_t n = ReadUpTo(s_, window.data(), kSearchWindow);
      int32_t hit = -1;
      // Signed arithmetic matters: with fewer than three bytes read, n - 3 is negative and the
      // loop does not run. A hit needs at least one byte after the marker.
      for (int32_t i = 0; i <= n - 3; ++i) {
        if (window[static_cast<size_t>(i)] == 0xFF && window[static_cast<size_t>(i) + 1] == 0xE1) {
          hit = i;
          break;
        }
      }
      if (hit < 0) return false;
      at = start + hit;
      s_->SetPosition(at);
      ReadUpTo(s_, head, 9);
    }
    if (std::memcmp(head + 4, "Exif\0", 5) == 0) return true;
    // Another program's APP1: go on after it. A length below 2 still steps
    // over the marker and the length field.
    const int32_t length = std::max(head[2] << 8 | head[3], 2);
    // The length counts its own two bytes but not the marker's: a length of 300 moves at by 302.
    // The smallest step is 4, so the walk goes forward and ends at the end of the stream.
    at += 2 + length;
    s_->SetPosition(at);
    if (ReadUpTo(s_, head, 9) == 0) return false;
  }
}

TEntry TExifReader::ReadEntry() {
  uint8_t b[12];
  ReadExact(s_, b, 12);
  TEntry e;
  e.Tag = WordOf(b);
  e.Type = WordOf(b + 2);
  e.Count = DWordOf(b + 4);
  std::memcpy(e.Raw, b + 8, 4);
  // Small values sit at the front of the four-byte field. A short 6 in a big-endian file is 00 06
  // 00 00; read as four bytes it would become 0x00060000 instead of 6. Other types hold a
  // four-byte value or an offset.
  switch (e.Type) {
    case kTypeByte:
      e.Value = b[8];
      break;
    case kTypeShort:
      e.Value = WordOf(b + 8);
      break;
    default:
      e.Value = DWordOf(b + 8);
      break;
  }
  return e;
}

// Entries are read one after another, so whatever handles an entry must leave the stream where it
// found it; ValueBytes and Rational restore the position for this reason. A zero tag ends the walk
// early.
void TExifReader::WalkIfd(uint32_t count, bool ifd0) {
  for (uint32_t i = 0; i < count; ++i) {
    const TEntry e = ReadEntry();
    if (e.Tag == 0) break;
    if (ifd0) {
      StoreIfd0(e);
    } else {
      StoreExifIfd(e);
    }
  }
}

void TExifReader::StoreIfd0(const TEntry& e) {
  uint32_t numerator = 0, denominator = 0;
  switch (e.Tag) {
    case 0x010E:
      exif_.ImageDescription = Text(e);
      break;
    case 0x010F:
      exif_.Make = Text(e);
      break;
    case 0x0110:
      exif_.Model = Text(e);
      break;
    case 0x0112:
      exif_.Orientation = static_cast<uint8_t>(e.Value);
      exif_.OrientationText = ExifOrientationText(exif_.Orientation);
      break;
    case 0x8298:
      exif_.Copyright = Text(e);
      break;
    case 0x0132:
      exif_.DateTime = Text(e);
      break;
    case 0x0131:
      exif_.Software = Text(e);
      break;
    case 0x013B:
      exif_.Artist = Text(e);
      break;
    case 0x011A:
      Rational(e, numerator, denominator);
      exif_.XResolution = static_cast<int32_t>(numerator);
      break;
    case 0x011B:
      Rational(e, numerator, denominator);
      exif_.YResolution = static_cast<int32_t>(numerator);
      break;
    case 0x9286:
      // Fills the comment only while it is empty, so a repeated tag in this directory keeps the
      // first comment that has text.
      if (exif_.UserComment.empty()) exif_.UserComment = Comment(e);
      break;
    case kExifIfdPointer:
      // Only noted here: walking that directory now would move the stream away from the remaining
      // entries of this one.
      exifIfdOffset_ = e.Value;
      break;
    default:
      break;
  }
}

void TExifReader::StoreExifIfd(const TEntry& e) {
  uint32_t numerator = 0, denominator = 0;
  switch (e.Tag) {
    case 0x9003:
      exif_.DateTimeOriginal = Text(e);
      break;
    case 0x9004:
      exif_.DateTimeDigitized = Text(e);
      break;
    case 0x9286:
      exif_.UserComment = Comment(e);
      break;
    case 0x829A:
      Rational(e, numerator, denominator);
      exif_.ExposureTime = ExifFractionText(numerator, denominator);
      // A zero denominator gives an empty text, and the unit is withheld so that the field stays
      // empty instead of reading " seconds". The focal length below follows the same rule.
      if (!exif_.ExposureTime.empty()) exif_.ExposureTime += u" seconds";
      break;
    case 0x920A:
      Rational(e, numerator, denominator);
      exif_.FocalLength = ExifFractionText(numerator, denominator);
      if (!exif_.FocalLength.empty()) exif_.FocalLength += u" mm";
      break;
    case 0x829D:
      exif_.FNumber = Decimal(e);
      break;
    case 0x9201:
      Rational(e, numerator, denominator);
      exif_.ShutterSpeed = ExifShutterSpeedText(numerator, denominator);
      break;
    case 0x9202:
      exif_.Aperture = Decimal(e);
      break;
    case 0x9205:
      exif_.MaxAperture = Decimal(e);
      break;
    case 0x9102:
      exif_.CompressedBitsPerPixel = Decimal(e);
      break;
    case 0x8822:
      exif_.ExposureProgram = static_cast<uint8_t>(e.Value);
      exif_.ExposureProgramText = ExifExposureProgramText(exif_.ExposureProgram);
      break;
    case 0xA002:
      // The file may store the size as a short or a long; ReadEntry has already widened either
      // into Value.
      exif_.ExifImageWidth = static_cast<int32_t>(e.Value);
      break;
    case 0xA003:
      exif_.ExifImageHeight = static_cast<int32_t>(e.Value);
      break;
    case 0x9207:
      exif_.MeteringMode = static_cast<uint8_t>(e.Value);
      exif_.MeteringModeText = ExifMeteringModeText(exif_.MeteringMode);
      break;
    case 0x9208:
      exif_.LightSource = static_cast<uint8_t>(e.Value);
      exif_.LightSourceText = ExifLightSourceText(exif_.LightSource);
      break;
    case 0x9209:
      exif_.Flash = static_cast<uint8_t>(e.Value);
      exif_.FlashText = ExifFlashText(exif_.Flash);
      break;
    case 0x8827:
      exif_.ISOSpeed = static_cast<uint16_t>(e.Value);
      break;
    default:
      break;
  }
}

// The bytes of a text value: within the entry when they fit in its four
// bytes (TIFF 6.0), else at the offset; nothing beyond kMaxTextBytes.
std::vector<uint8_t> TExifReader::ValueBytes(const TEntry& e) {
  // "ABC" with its closing zero has Count 4 and lies in the entry itself; one byte more and the
  // field holds an offset instead.
  if (e.Count <= 4 && (e.Type == kTypeAscii || e.Type == kTypeUndefined)) {
    return std::vector<uint8_t>(e.Raw, e.Raw + e.Count);
  }
  // Tested before the allocation, so a damaged count cannot request gigabytes. Exactly 10000 bytes
  // are still read.
  if (e.Count > kMaxTextBytes) return {};
  std::vector<uint8_t> bytes(e.Count);
  const int64_t resume = s_->GetPosition();
  s_->SetPosition(base_ + e.Value);
  ReadExact(s_, bytes.data(), static_cast<int32_t>(bytes.size()));
  s_->SetPosition(resume);
  return bytes;
}

// An ASCII value may hold several strings, each ended by a zero (TIFF 6.0):
// the first is the text.
String TExifReader::Text(const TEntry& e) {
  std::vector<uint8_t> bytes = ValueBytes(e);
  // Without a zero, find returns the end and nothing is erased. Undefined-type values skip this
  // cut and lose only their trailing zeros, in DecodeText.
  if (e.Type == kTypeAscii) bytes.erase(std::find(bytes.begin(), bytes.end(), 0), bytes.end());
  return TrimRightSpaces(DecodeText(bytes, 0));
}

// A comment begins with an 8-byte character code: "ASCII" and three zeros,
// "UNICODE" and a zero (UTF-16 in the file's byte order), or eight zeros
// (undefined, read as plain text).
String TExifReader::Comment(const TEntry& e) {
  const std::vector<uint8_t> bytes = ValueBytes(e);
  // The code is recognised before trimming, so that a comment of blanks
  // reads empty rather than "ASCII".
  if (bytes.size() >= 5 && std::memcmp(bytes.data(), "ASCII", 5) == 0) {
    // Starts at 5, not 8: the three padding zeros are control characters and go with the leading
    // trim.
    return TrimControlsBothEnds(DecodeText(bytes, 5));
  }
  static const uint8_t kUnicode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
  static const uint8_t kUndefined[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kUnicode, 8) == 0) {
    String text;
    // Stepping by pairs ignores an odd last byte. WordOf applies the byte order found in the TIFF
    // header.
    for (size_t i = 8; i + 1 < bytes.size(); i += 2) text.push_back(static_cast<char16_t>(WordOf(&bytes[i])));
    while (!text.empty() && text.back() == 0) text.pop_back();
    return TrimControlsBothEnds(text);
  }
  // Eight zeros are skipped as a code; bytes without a recognised code are text from the first one
  // on.
  const size_t from = bytes.size() >= 8 && std::memcmp(bytes.data(), kUndefined, 8) == 0 ? 8 : 0;
  return TrimRightSpaces(DecodeText(bytes, from));
}

// Reads the eight bytes at the entry's offset, numerator first, then returns to the directory.
// Value must therefore be an offset.
void TExifReader::Rational(const TEntry& e, uint32_t& numerator, uint32_t& denominator) {
  const int64_t resume = s_->GetPosition();
  s_->SetPosition(base_ + e.Value);
  numerator = ReadDWord();
  denominator = ReadDWord();
  s_->SetPosition(resume);
}

String TExifReader::Decimal(const TEntry& e) {
  uint32_t numerator = 0, denominator = 0;
  Rational(e, numerator, denominator);
  return ExifDecimalText(numerator, denominator);
}

}  // namespace

void TExif::ReadFromStream(TStream* stream) {
  // Clearing first means a stream without Exif data does not leave an earlier picture's values in
  // the record.
  Clear();
  TRef<TCachedReadStream> cached = MakeRef<TCachedReadStream>(TRef<TStream>(stream), false, kCacheBlock);
  TExifReader(cached.Get(), *this).Read();
}

String ExifOrientationText(uint8_t value) {
  static const char16_t* const kNames[] = {u"Normal",
                                           u"Mirrored",
                                           u"Rotated 180",
                                           u"Rotated 180, mirrored",
                                           u"Rotated 90 left, mirrored",
                                           u"Rotated 90 right",
                                           u"Rotated 90 right, mirrored",
                                           u"Rotated 90 left"};
  // Orientation values start at 1, hence the shift by one; 0 and values above 8 must not reach the
  // table.
  return value >= 1 && value <= 8 ? kNames[value - 1] : u"Unknown";
}

String ExifExposureProgramText(uint8_t value) {
  static const char16_t* const kNames[] = {u"Unknown",           u"Manual Control",   u"Normal Program",
                                           u"Aperture Priority", u"Shutter Priority", u"Creative Program",
                                           u"Action Program",    u"Portrait Mode",    u"Landscape Mode"};
  // Here the table starts at value 0, so the value indexes it directly, as in the metering table
  // below.
  return value <= 8 ? kNames[value] : u"Unknown";
}

String ExifMeteringModeText(uint8_t value) {
  static const char16_t* const kNames[] = {
      u"Unknown", u"Average", u"Center Weighted Average", u"Spot", u"Multi Spot", u"Pattern", u"Partial", u"Other"};
  return value <= 7 ? kNames[value] : u"Unknown";
}

String ExifLightSourceText(uint8_t value) {
  switch (value) {
    case 1:
      return u"Daylight";
    case 2:
      return u"Flourescent";
    case 3:
      return u"Tungsten";
    case 10:
      return u"Flash";
    case 17:
      return u"Standard Light A";
    case 18:
      return u"Standard Light B";
    case 19:
      return u"Standard Light C";
    case 20:
      return u"D55";
    case 21:
      return u"D65";
    case 22:
      return u"D75";
    case 255:
      return u"Other";
    default:
      return u"Unknown";
  }
}

String ExifFlashText(uint8_t value) {
  switch (value) {
    case 1:
      return u"Flash";
    case 5:
      return u"Flash No Strobe";
    case 7:
      return u"Flash Strobe";
    case 25:
      return u"Flash (Auto)";
    default:
      return u"No Flash";
  }
}

// Formats to two decimals and drops at most one closing zero: 28/10 gives "2.80", then "2.8",
// while 4/1 gives "4.0". A zero denominator gives an empty text.
String ExifDecimalText(uint32_t numerator, uint32_t denominator) {
  if (denominator == 0) return {};
  std::string text = FormatFixed(static_cast<double>(numerator) / denominator, 2);
  if (!text.empty() && text.back() == '0') text.pop_back();
  return FromASCII(text);
}

String ExifFractionText(uint32_t numerator, uint32_t denominator) {
  if (denominator == 0) return {};
  if (denominator == 1000000) return u"0";
  // Reduces to a unit fraction when the division is exact: 10/1250 becomes "1/125", while 3/10
  // stays as it is. Testing the numerator first avoids a remainder by zero.
  if (numerator != 0 && denominator % numerator == 0) {
    denominator /= numerator;
    numerator = 1;
  }
  return FromASCII(FormatInt(numerator) + "/" + FormatInt(denominator));
}

// The value is an APEX exponent, the exposure time being 2 to the power of minus that value: 7/1
// gives "1/128 seconds", and 6906/1000 gives about 119.9, rounded to "1/120 seconds".
String ExifShutterSpeedText(uint32_t numerator, uint32_t denominator) {
  if (denominator == 0) return {};
  const float apex = ToSingle(static_cast<double>(numerator) / denominator);
  // Must come before the 16000 test, which would also catch these values: 70000/1 gives "1
  // seconds", 20000/1 an empty text. A negative exponent such as -1/1 lands here too, its
  // numerator being read unsigned as 4294967295.
  if (!(apex < 65535.0f)) return u"1 seconds";
  if (apex > 16000.0f) return {};
  return FromASCII("1/" + FormatInt(RoundHalfEven64(std::exp2(static_cast<double>(apex)))) + " seconds");
}
