// Walks the marker segments of a JPEG stream and hands out those of chosen
// marker numbers with their payload in memory; enumerates the image-resource
// blocks of a Photoshop APP13 segment and recognises the IPTC block.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/SysObj.h"
#include "foundation/ovException.h"
#include "foundation/ovStream.h"

// The stream does not begin with the start-of-image marker.
OV_DECLARE_EXCEPTION(EInvalidJPEGHeader, TCommonException)

// A memory stream the walker scans in place instead of copying it.
class TMemoryStream2 : public TMemoryStream {};

using TJPEGMarkerSet = std::bitset<256>;

class TAdobeApp13Enumerator;

// A segment with its payload (the bytes after the 2-byte length field).
class TUserJPEGSegment : public TRefObject {
 public:
  explicit TUserJPEGSegment(uint8_t marker);

  uint8_t Marker() const { return marker_; }
  TMemoryStream2* Data() const { return data_.Get(); }
  // 14 or 19 after IsPhotoshopApp13 found the header, else 0.
  int32_t HeaderLength() const { return headerLength_; }

  // Marker 0xED with a payload longer than 19 bytes that begins with
  // "Photoshop 3.0" and its zero, or with "Adobe_Photoshop2.5:".
  bool IsPhotoshopApp13();
  // The image-resource blocks after the Photoshop header; nothing for any
  // other segment.
  TRef<TAdobeApp13Enumerator> EnumerateBlocks();

 protected:
  uint8_t marker_;
  int32_t headerLength_ = 0;
  TRef<TMemoryStream2> data_;
};

// A segment found in a stream, with its offsets.
class TFoundJPEGSegment : public TUserJPEGSegment {
 public:
  // Reads the payload of marker (payloadLength bytes) from the stream's
  // position, which stands just after the length field. A payload that comes
  // up short leaves the rest of Data zero.
  TFoundJPEGSegment(uint8_t marker, int32_t payloadLength, TStream* stream);

  // The stream offset of the marker's 0xFF byte.
  int64_t Offset() const { return offset_; }
  int64_t DataOffset() const { return offset_ + 4; }
  // Payload size plus the marker and, where there is one, the length field.
  int64_t SegmentSize() const;

 private:
  int64_t offset_ = 0;
};

// Markers without a length field: 0x00, 0x01 and 0xD0 to 0xD9.
bool JPEGMarkerHasLength(uint8_t marker);

// The segment walker.
class TJPEGHeaderParser : public TRefObject {
 public:
  // Expects the bytes FF D8 at the stream's position, else raises
  // EInvalidJPEGHeader. With ownsStream the walker takes over the caller's
  // reference and drops it when the walk ends.
  TJPEGHeaderParser(TStream* stream, const TJPEGMarkerSet& markers, bool ownsStream);

  // Advances to the next segment whose marker is in the set. After the
  // start-of-scan marker the entropy-coded data is searched for FF D9 only
  // when 0xD9 is in the set.
  bool Next();
  // The segment Next reported; null before the first and after the end.
  TFoundJPEGSegment* Current() const { return current_.Get(); }

  void Dispose() override;

 private:
  bool FindEndOfImage();
  bool EndWalk();

  TStream* stream_ = nullptr;
  TRef<TStream> owned_;
  TJPEGMarkerSet markers_;
  int64_t nextPos_ = 0;
  uint8_t lastMarker_ = 0;
  TRef<TFoundJPEGSegment> current_;
};

// One image-resource block of a Photoshop APP13 segment.
class TAdobeBlock : public TRefObject {
 public:
  static constexpr uint16_t kIptcTypeID = 1028;

  TAdobeBlock();

  // Type 1028 with a payload longer than 4 bytes that begins with 0x1C.
  bool IsIptcBlock() const;

  const std::string& Signature() const { return signature_; }
  // Kept up to its first zero, at most 4 characters.
  void SetSignature(std::string_view value);
  uint16_t TypeID() const { return typeID_; }
  void SetTypeID(uint16_t value) { typeID_ = value; }
  const std::string& Name() const { return name_; }
  void SetName(std::string_view value) { name_ = value; }
  TMemoryStream2* Data() const { return data_.Get(); }

  // Reads one block from the stream's position and leaves the position after
  // it (and after its pad bytes). Truncated fields raise EStreamReadError; a
  // negative payload size counts as empty, and one beyond the bytes that
  // remain is cut to them.
  void LoadFromStream(TStream* stream);
  // Not supported: raises EAssertionFailed.
  void SaveToStream(TStream* stream);

 private:
  std::string signature_;
  uint16_t typeID_ = 0;
  std::string name_;
  TRef<TMemoryStream2> data_;
};

// The blocks of an APP13 payload, from a start offset on.
class TAdobeApp13Enumerator : public TRefObject {
 public:
  TAdobeApp13Enumerator(TRef<TMemoryStream2> data, int64_t startPos);

  bool Next();
  TAdobeBlock* Current() const { return current_.Get(); }

 private:
  TRef<TMemoryStream2> data_;
  int64_t nextPos_;
  TRef<TAdobeBlock> current_;
};
