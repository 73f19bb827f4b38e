/*
 * Parses a stream of tagged datasets into nine record sections and turns their raw bytes into
 * text, numbers, priorities and day counts on request. LoadFromJPEG finds the first matching block
 * and hands its data to LoadFromStream, which appends one tag per dataset to its record's section
 * and then refreshes the sorted and modified flags. Text is decoded when it is asked for, so it
 * follows the UTF8Encoded flag in force at that moment. References run downwards from data to
 * sections to tags; the pointers back up are plain and hold nothing alive.
 */
#include "imaging/VodrExifIPTC.h"

#include <algorithm>

#include "foundation/ovNumeric.h"
#include "foundation/udStringUtils.h"
#include "imaging/VodrExifJpegUtils.h"

namespace {

constexpr uint8_t kTagMarker = 0x1C;
constexpr uint8_t kApp13 = 0xED;
constexpr uint8_t kCodedCharacterSet = 90;

// Days from 1 March of year 0 (proleptic Gregorian) to the date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years start in March here, which puts the leap day at the very end; January and February
  // therefore count with the year before.
  y -= m <= 2 ? 1 : 0;
  // Division truncates towards zero, so the shifted year must not be negative. IPTCDateFromText
  // passes years from 1 on, which gives 0 at the lowest.
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  // With months counted from March as 0, (153 * m + 2) / 5 is the number of days before the month:
  // April (1) gives 31, May (2) gives 61.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 Gregorian years have 146097 days.
  return era * 146097 + doe;
}

bool IsLeapYear(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool ParseDigits(StringView text, int32_t& value) {
  std::string ascii;
  for (char16_t c : text) {
    // Tested before narrowing: U+0131 cut to one byte would be 0x31 and pass as the digit 1.
    if (c > 0x7F) return false;
    ascii.push_back(static_cast<char>(c));
  }
  return TryParseInt32(ascii, value);
}

}  // namespace

// ---- TIPTCTag

bool TIPTCTag::IsNumeric() const {
  // A tag taken out of its section has no record number any more, so it reads as text, and
  // AsString then uses the ANSI code page.
  if (section_ == nullptr) return false;
  const uint8_t record = section_->RecordNumber();
  const bool numericDataset =
      (record == 1 && (id_ == 0 || id_ == 20 || id_ == 22 || id_ == 120 || id_ == 122)) || (record == 2 && id_ == 0);
  return numericDataset && (data_.size() == 1 || data_.size() == 2 || data_.size() == 4);
}

String TIPTCTag::AsString() const {
  if (IsNumeric()) {
    uint32_t value = 0;
    // Bytes 01 02 give 1 << 8 | 2 = 258.
    for (uint8_t b : data_) value = value << 8 | b;
    return FromASCII(FormatInt(value));
  }
  const bool utf8 = section_ != nullptr && section_->Owner() != nullptr && section_->Owner()->UTF8Encoded;
  if (utf8) return FromUTF8(std::string_view(reinterpret_cast<const char*>(data_.data()), data_.size()));
  String text;
  CodePageToUnicode(text, data_, 0, DataSize(), 0);
  return text;
}

// ---- TIPTCSection

void TIPTCSection::Dispose() {
  // Detaches the tags first, so that one still referenced elsewhere does not point to a section
  // that is gone.
  Clear();
  TRefObject::Dispose();
}

TIPTCTag* TIPTCSection::Tag(int32_t index) const {
  return index >= 0 && index < Count() ? tags_[static_cast<size_t>(index)].Get() : nullptr;
}

TIPTCTag* TIPTCSection::Find(uint8_t id) const {
  for (const TRef<TIPTCTag>& tag : tags_) {
    if (tag->ID() == id) return tag.Get();
    if (sorted_ && tag->ID() > id) break;
  }
  return nullptr;
}

TIPTCTag* TIPTCSection::Append(uint8_t id) { return Insert(Count(), id); }

TIPTCTag* TIPTCSection::Insert(int32_t index, uint8_t id) {
  OV_ASSERT(index >= 0 && index <= Count(), u"IPTC tag index out of range");
  TRef<TIPTCTag> tag = MakeRef<TIPTCTag>(this, id);
  // A tag out of ID order, before or after its neighbours, ends the sorted
  // state, so Find keeps looking through the whole section.
  if ((index < Count() && tags_[static_cast<size_t>(index)]->ID() < id) ||
      (index > 0 && tags_[static_cast<size_t>(index) - 1]->ID() > id)) {
    // Equal IDs do not get here, so repeated datasets such as several keywords leave the section
    // sorted.
    sorted_ = false;
  }
  tags_.insert(tags_.begin() + index, tag);
  modified_ = true;
  // The pointer is borrowed from the section's reference; a caller that needs the tag beyond
  // Delete, Clear or the next load has to hold its own.
  return tag.Get();
}

void TIPTCSection::Delete(int32_t index) {
  if (index < 0 || index >= Count()) return;
  // Cut before the erase, so that another holder of the tag sees a null section.
  tags_[static_cast<size_t>(index)]->section_ = nullptr;
  tags_.erase(tags_.begin() + index);
  modified_ = true;
  // One tag or none is in order by itself. With more left the flag stays as it was: a removal
  // cannot break the order, and an order regained shows only after UpdateSorted.
  if (Count() <= 1) sorted_ = true;
}

void TIPTCSection::Clear() {
  // Goes through Delete so that each tag is detached; from the end, no erase has to shift the tags
  // behind it.
  for (int32_t i = Count() - 1; i >= 0; --i) Delete(i);
}

void TIPTCSection::UpdateSorted() {
  sorted_ = true;
  for (size_t i = 1; i < tags_.size(); ++i) {
    if (tags_[i]->ID() < tags_[i - 1]->ID()) sorted_ = false;
  }
}

// ---- TIPTCData

TIPTCData::TIPTCData() {
  // Slot i holds record i + 1, the mapping that Section reverses.
  for (size_t i = 0; i < sections_.size(); ++i) sections_[i] = MakeRef<TIPTCSection>(this, static_cast<uint8_t>(i + 1));
}

void TIPTCData::Dispose() {
  for (TRef<TIPTCSection>& section : sections_) section.Reset();
  TRefObject::Dispose();
}

TIPTCSection* TIPTCData::Section(int32_t record) const {
  return record >= 1 && record <= 9 ? sections_[static_cast<size_t>(record) - 1].Get() : nullptr;
}

void TIPTCData::Clear() {
  for (const TRef<TIPTCSection>& section : sections_) section->Clear();
}

void TIPTCData::LoadFromJPEG(TStream* stream) {
  TJPEGMarkerSet markers;
  markers.set(kApp13);
  // The walker does not own the stream. Its constructor throws for a wrong start marker before any
  // section is touched, so the datasets of an earlier load survive that failure.
  TRef<TJPEGHeaderParser> walker = MakeRef<TJPEGHeaderParser>(stream, markers, false);
  while (walker->Next()) {
    TRef<TAdobeApp13Enumerator> blocks = walker->Current()->EnumerateBlocks();
    while (blocks->Next()) {
      TAdobeBlock* block = blocks->Current();
      if (block->IsIptcBlock()) {
        // LoadFromStream reads from the current position on, so the block's data has to be
        // rewound.
        block->Data()->SetPosition(0);
        LoadFromStream(block->Data());
        return;
      }
    }
  }
  // No IPTC block was found: the datasets of an earlier picture must not remain. UTF8Encoded keeps
  // its value.
  Clear();
}

void TIPTCData::LoadFromStream(TStream* stream) {
  Clear();
  const bool before = UTF8Encoded;
  UTF8Encoded = AlwaysAssumeUTF8Encoding;
  const int64_t size = stream->GetSize();
  // Five bytes are the smallest dataset: marker, record, dataset number and a two-byte size. A
  // shorter rest is ignored.
  while (stream->GetPosition() <= size - 5) {
    if (stream->ReadByte() != kTagMarker) {
      // A byte other than the marker ends the load without an error, and the stream is left
      // standing on that byte.
      stream->SetPosition(stream->GetPosition() - 1);
      break;
    }
    const uint8_t record = stream->ReadByte();
    if (record == 0 || record > 9) {
      throw EInvalidIPTCData(u"Invalid IPTC record number (" + FromASCII(FormatInt(record)) + u")");
    }
    const uint8_t dataset = stream->ReadByte();
    // Read as signed so that the top bit, which marks an extended size, shows as a negative
    // number: 80 04 is -32764, and its low 15 bits say that 4 size bytes follow.
    const int16_t sizeField = stream->ReadSmallIntBE();
    int64_t dataSize = sizeField;
    if (sizeField < 0) {
      // Extended dataset: the low 15 bits count the size bytes that follow.
      const int32_t sizeBytes = sizeField & 0x7FFF;
      if (sizeBytes != 1 && sizeBytes != 2 && sizeBytes != 4) {
        throw EInvalidIPTCData(u"Invalid IPTC tag size field (" + FromASCII(FormatInt(sizeBytes)) + u")");
      }
      // In 64 bits even four size bytes of FF stay positive, so the cut to the bytes left works
      // for them too.
      dataSize = 0;
      for (int32_t i = 0; i < sizeBytes; ++i) dataSize = dataSize << 8 | stream->ReadByte();
    }
    // A size beyond the bytes left would only allocate zeros.
    dataSize = std::min(dataSize, std::max<int64_t>(0, size - stream->GetPosition()));
    // The record was checked to be 1..9 above, so Section does not return null.
    TIPTCTag* tag = Section(record)->Append(dataset);
    tag->Data().resize(static_cast<size_t>(dataSize));
    if (dataSize > 0) stream->Read(tag->Data().data(), static_cast<int32_t>(dataSize));
    static const uint8_t kUtf8Escape[3] = {0x1B, '%', 'G'};
    if (record == 1 && dataset == kCodedCharacterSet && dataSize == 3 &&
        std::equal(tag->Data().begin(), tag->Data().end(), kUtf8Escape)) {
      // Takes effect for the datasets read before this one as well, since no text is decoded
      // during the load.
      UTF8Encoded = true;
    }
  }
  bool any = false;
  for (const TRef<TIPTCSection>& section : sections_) {
    any = any || section->Count() > 0;
    // Append marked the section as modified; freshly loaded data counts as unchanged.
    section->SetModified(false);
    section->UpdateSorted();
  }
  // A stream without a single dataset says nothing about the encoding, so the flag from before the
  // load returns.
  if (!any) UTF8Encoded = before;
}

TIPTCTag* TIPTCData::FindTag(int32_t record, uint8_t dataset) const {
  TIPTCSection* section = Section(record);
  return section ? section->Find(dataset) : nullptr;
}

String TIPTCData::Text(int32_t record, uint8_t dataset) const {
  TIPTCTag* tag = FindTag(record, dataset);
  // A missing dataset and an empty one look the same here; FindTag tells them apart.
  return tag ? tag->AsString() : String();
}

std::vector<String> TIPTCData::List(uint8_t dataset) const {
  std::vector<String> list;
  GetTagValue(list, dataset);
  return list;
}

void TIPTCData::GetStringValue(String& text, uint8_t dataset) const { text = Text(2, dataset); }

void TIPTCData::GetTagValue(std::vector<String>& list, uint8_t dataset) const {
  list.clear();
  // Created in the constructor, hence no null test. Lists read record 2 only.
  const TIPTCSection* section = Section(2);
  for (int32_t i = 0; i < section->Count(); ++i) {
    if (section->Tag(i)->ID() == dataset) list.push_back(section->Tag(i)->AsString());
  }
}

void TIPTCData::GetKeywords(TStringsIntf& strings) const {
  strings.Clear();
  for (const String& keyword : List(25)) strings.Add(keyword);
}

namespace {

void AddPairs(TStringsIntf& strings, const std::vector<String>& keys, const std::vector<String>& values) {
  strings.Clear();
  const size_t n = std::min(keys.size(), values.size());
  for (size_t i = 0; i < n; ++i) strings.Add(keys[i] + u"=" + values[i]);
}

}  // namespace

void TIPTCData::GetContentLocationValues(TStringsIntf& strings) const { AddPairs(strings, List(26), List(27)); }

void TIPTCData::GetBylineValues(TStringsIntf& strings) const { AddPairs(strings, List(80), List(85)); }

int32_t TIPTCData::ActionAdvised() const {
  int32_t value = 0;
  if (!ParseDigits(Text(2, 42), value) || value < 1 || value > 99) return 0;
  return value;
}

TIPTCImageOrientation TIPTCData::ImageOrientation() const {
  TIPTCTag* tag = FindTag(2, 131);
  if (tag == nullptr || tag->DataSize() != 1) return ioTagMissing;
  uint8_t b = tag->Data()[0];
  if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
  // Bytes other than L, P and S pass through as well, so the result can be a value without an
  // enumerator and a switch over it needs a default.
  return static_cast<TIPTCImageOrientation>(b);
}

TIPTCPriority TIPTCData::Priority(int32_t record, uint8_t dataset) const {
  TIPTCTag* tag = FindTag(record, dataset);
  if (tag == nullptr || tag->DataSize() != 1) return ipTagMissing;
  const uint8_t b = tag->Data()[0];
  // '1' gives 8 (ipHighest), '5' gives 4 (ipNormal), '8' gives 1 (ipLowest). This needs the eight
  // levels to stay consecutive and ascending in the enum.
  if (b >= '1' && b <= '8') return static_cast<TIPTCPriority>(ipHighest - (b - '1'));
  if (b == '9') return ipUserDefined;
  if (b == '0') return ipReserved;
  return ipTagMissing;
}

double TIPTCData::Date(int32_t record, uint8_t dataset) const { return IPTCDateFromText(Text(record, dataset)); }

double IPTCDateFromText(StringView text) {
  if (text.size() < 8) return 0;
  int32_t year = 0, month = 0, day = 0;
  if (!ParseDigits(text.substr(0, 4), year) || !ParseDigits(text.substr(4, 2), month) ||
      !ParseDigits(text.substr(6, 2), day)) {
    return 0;
  }
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be checked before it indexes the table below.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return 0;
  const int32_t monthDays = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > monthDays) return 0;
  // Both counts share one origin, so it cancels out: 19000101 gives 2. Earlier dates are negative,
  // and 18991230 itself gives 0, the same as an invalid date.
  return static_cast<double>(DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30));
}

String IPTCStringFromBytes(const std::vector<String>& list) {
  if (list.empty()) return {};
  StringView s = list.front();
  while (!s.empty() && s.front() < 33) s.remove_prefix(1);
  while (!s.empty() && s.back() < 33) s.remove_suffix(1);
  return String(s);
}
