// Reads the IPTC datasets (Information Interchange Model) that photo
// software stores in the Photoshop APP13 segment of a JPEG picture, and
// offers them as texts, lists, priorities and dates. The text macros of a
// show read them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovException.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "foundation/ovStrings.h"

// A malformed dataset header: a record number outside 1..9, or an extended
// size whose own size field is not 1, 2 or 4 bytes.
OV_DECLARE_EXCEPTION(EInvalidIPTCData, TCommonException)

enum TIPTCPriority : uint8_t {
  ipTagMissing,
  ipLowest,
  ipVeryLow,
  ipLow,
  ipNormal,
  ipNormalHigh,
  ipHigh,
  ipVeryHigh,
  ipHighest,
  ipUserDefined,
  ipReserved,
};

enum TIPTCActionAdvised : uint8_t { iaTagMissing, iaObjectKill, iaObjectReplace, iaObjectAppend, iaObjectReference };

enum TIPTCImageOrientation : uint8_t { ioTagMissing = 0, ioLandscape = 'L', ioPortrait = 'P', ioSquare = 'S' };

class TIPTCData;
class TIPTCSection;

// One dataset.
class TIPTCTag : public TRefObject {
 public:
  TIPTCTag(TIPTCSection* section, uint8_t id) : section_(section), id_(id) {}

  uint8_t ID() const { return id_; }
  const std::vector<uint8_t>& Data() const { return data_; }
  std::vector<uint8_t>& Data() { return data_; }
  int32_t DataSize() const { return static_cast<int32_t>(data_.size()); }
  // The owning section; nil once the tag left it.
  TIPTCSection* Section() const { return section_; }

  // Record 1 datasets 0, 20, 22, 120, 122 and record 2 dataset 0 of 1, 2
  // or 4 bytes hold a big-endian number.
  bool IsNumeric() const;
  // The number in decimal for a numeric dataset; otherwise the bytes as
  // UTF-8 when the owning data says so, else in the ANSI code page.
  String AsString() const;

 private:
  friend class TIPTCSection;
  TIPTCSection* section_;
  uint8_t id_;
  std::vector<uint8_t> data_;
};

// The datasets of one record, in file order.
class TIPTCSection : public TRefObject {
 public:
  TIPTCSection(TIPTCData* owner, uint8_t record) : owner_(owner), record_(record) {}
  void Dispose() override;

  uint8_t RecordNumber() const { return record_; }
  TIPTCData* Owner() const { return owner_; }
  int32_t Count() const { return static_cast<int32_t>(tags_.size()); }
  // Nil outside 0..Count-1.
  TIPTCTag* Tag(int32_t index) const;
  // The tags are in ascending ID order.
  bool Sorted() const { return sorted_; }
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

  // The first tag of that ID in file order; a sorted section stops looking
  // at the first larger ID.
  TIPTCTag* Find(uint8_t id) const;
  TIPTCTag* Append(uint8_t id);
  // index 0..Count, else an assertion failure.
  TIPTCTag* Insert(int32_t index, uint8_t id);
  void Delete(int32_t index);
  // Deletes from the last tag to the first.
  void Clear();
  // Sorted := the IDs ascend.
  void UpdateSorted();

 private:
  TIPTCData* owner_;
  uint8_t record_;
  std::vector<TRef<TIPTCTag>> tags_;
  bool sorted_ = true;
  bool modified_ = false;
};

class TIPTCData : public TRefObject {
 public:
  TIPTCData();
  void Dispose() override;

  // The value UTF8Encoded takes at the start of each load.
  bool AlwaysAssumeUTF8Encoding = false;
  // Text datasets decode as UTF-8 (else in the ANSI code page); true at
  // creation, and after a load when dataset 1:90 holds ESC "%G".
  bool UTF8Encoded = true;

  // record 1..9; nil otherwise.
  TIPTCSection* Section(int32_t record) const;

  // Walks the APP13 segments from the stream's position and loads the
  // datasets of the first IPTC image-resource block; without one every
  // section is cleared. Raises EInvalidJPEGHeader when the stream does not
  // begin with FF D8, EInvalidIPTCData for a malformed dataset header.
  void LoadFromJPEG(TStream* stream);
  // Loads the datasets from the stream's position on (the data of an IPTC
  // block). A size beyond the bytes left is cut to them; after a malformed
  // header the sections keep what was read before it.
  void LoadFromStream(TStream* stream);
  void Clear();

  // The text of the first dataset of that number in record 2, or empty.
  void GetStringValue(String& text, uint8_t dataset) const;
  // The texts of every dataset of that number in record 2, in file order.
  void GetTagValue(std::vector<String>& list, uint8_t dataset) const;

  // Each clears the list first: every 2:25 value; "code=name" for each pair
  // of 2:26 and 2:27 values; "byline=title" for each pair of 2:80 and 2:85
  // values (pairs run to the end of the shorter list).
  void GetKeywords(TStringsIntf& strings) const;
  void GetContentLocationValues(TStringsIntf& strings) const;
  void GetBylineValues(TStringsIntf& strings) const;

  // Typed views by record:dataset.
  String Destination() const { return Text(1, 5); }
  String ServiceIdentifier() const { return Text(1, 30); }
  String EnvelopeNumberString() const { return Text(1, 40); }
  String ProductID() const { return Text(1, 50); }
  TIPTCPriority EnvelopePriority() const { return Priority(1, 60); }
  double DateSent() const { return Date(1, 70); }
  String UNOCode() const { return Text(1, 100); }
  String ObjectTypeRef() const { return Text(2, 3); }
  String ObjectAttributeRef() const { return Text(2, 4); }
  String ObjectName() const { return Text(2, 5); }
  String EditStatus() const { return Text(2, 7); }
  TIPTCPriority Urgency() const { return Priority(2, 10); }
  std::vector<String> SubjectRefs() const { return List(12); }
  String CategoryCode() const { return Text(2, 15); }
  std::vector<String> SupplementaryCategories() const { return List(20); }
  String FixtureIdentifier() const { return Text(2, 22); }
  std::vector<String> Keywords() const { return List(25); }
  std::vector<String> ContentLocationCodes() const { return List(26); }
  std::vector<String> ContentLocationNames() const { return List(27); }
  double ReleaseDate() const { return Date(2, 30); }
  double ExpirationDate() const { return Date(2, 37); }
  String SpecialInstructions() const { return Text(2, 40); }
  // 1..99, else 0.
  int32_t ActionAdvised() const;
  double DateCreated() const { return Date(2, 55); }
  double DigitalCreationDate() const { return Date(2, 62); }
  String OriginatingProgram() const { return Text(2, 65); }
  String ProgramVersion() const { return Text(2, 70); }
  String ObjectCycleCode() const { return Text(2, 75); }
  std::vector<String> Bylines() const { return List(80); }
  std::vector<String> BylineTitles() const { return List(85); }
  String City() const { return Text(2, 90); }
  String SubLocation() const { return Text(2, 92); }
  String ProvinceOrState() const { return Text(2, 95); }
  String CountryCode() const { return Text(2, 100); }
  String CountryName() const { return Text(2, 101); }
  String OriginalTransmissionRef() const { return Text(2, 103); }
  String Headline() const { return Text(2, 105); }
  String Credit() const { return Text(2, 110); }
  String Source() const { return Text(2, 115); }
  String CopyrightNotice() const { return Text(2, 116); }
  std::vector<String> Contacts() const { return List(118); }
  String CaptionOrAbstract() const { return Text(2, 120); }
  std::vector<String> WritersOrEditors() const { return List(122); }
  String ImageTypeCode() const { return Text(2, 130); }
  // The upper-cased single byte, else ioTagMissing.
  TIPTCImageOrientation ImageOrientation() const;
  String LanguageIdentifier() const { return Text(2, 135); }
  String AudioTypeCode() const { return Text(2, 150); }

  // The first tag of record:dataset, or nil.
  TIPTCTag* FindTag(int32_t record, uint8_t dataset) const;
  String Text(int32_t record, uint8_t dataset) const;
  std::vector<String> List(uint8_t dataset) const;
  // From the first byte of a 1-byte dataset: "1" ipHighest .. "8" ipLowest,
  // "9" ipUserDefined, "0" ipReserved; anything else ipTagMissing.
  TIPTCPriority Priority(int32_t record, uint8_t dataset) const;
  // Eight digits YYYYMMDD as days since 30 December 1899; 0 for anything
  // that is not a valid Gregorian date in years 1..9999.
  double Date(int32_t record, uint8_t dataset) const;

 private:
  std::array<TRef<TIPTCSection>, 9> sections_;
};

// The first element with every character below 33 removed from both ends;
// empty for an empty list.
String IPTCStringFromBytes(const std::vector<String>& list);

// YYYYMMDD (the first eight characters) as days since 30 December 1899; 0
// when it is not a valid date.
double IPTCDateFromText(StringView text);
