/*
 * Walks the marker segments of a JPEG stream and splits the image-resource blocks inside an APP13
 * segment. The parser checks the start marker on construction; each Next passes over unwanted
 * segments and copies the payload of a wanted one into a TFoundJPEGSegment. EnumerateBlocks then
 * walks that copy, reading one TAdobeBlock per step. Both walks keep their own resume offset, so a
 * caller may move the stream between steps, but a JPEG stream the parser does not own has to
 * outlive the walk.
 */
#include "imaging/VodrExifJpegUtils.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kApp13 = 0xED;

// Bytes still readable from the position, or INT64_MAX when the size is
// unknown.
int64_t Remaining(TStream* stream) {
  const int64_t size = stream->GetSize();
  if (size < 0) return INT64_MAX;
  return std::max<int64_t>(0, size - stream->GetPosition());
}

bool ReadOne(TStream* stream, uint8_t& b) { return stream->Read(&b, 1) == 1; }

}  // namespace

// Codes 00, 01 and D0 to D9 (restart marks, start and end of image) stand alone; the others are
// followed by a two-byte length.
bool JPEGMarkerHasLength(uint8_t marker) { return !(marker <= 0x01 || (marker >= 0xD0 && marker <= 0xD9)); }

TUserJPEGSegment::TUserJPEGSegment(uint8_t marker) : marker_(marker), data_(MakeRef<TMemoryStream2>()) {}

bool TUserJPEGSegment::IsPhotoshopApp13() {
  headerLength_ = 0;
  // More than 19 bytes, so that both comparisons below, over 14 and 19 bytes, stay inside the
  // data.
  if (marker_ != kApp13 || data_->GetSize() <= 19) return false;
  const uint8_t* p = data_->Memory();
  static const char kPhotoshop3[] = "Photoshop 3.0";  // 13 characters and the zero
  static const char kPhotoshop25[] = "Adobe_Photoshop2.5:";
  if (std::memcmp(p, kPhotoshop3, 14) == 0) {
    headerLength_ = 14;
  } else if (std::memcmp(p, kPhotoshop25, 19) == 0) {
    headerLength_ = 19;
  }
  return headerLength_ != 0;
}

TRef<TAdobeApp13Enumerator> TUserJPEGSegment::EnumerateBlocks() {
  // For any other segment the start lies beyond the data, so the enumerator's first Next returns
  // false.
  const int64_t start = IsPhotoshopApp13() ? headerLength_ : INT32_MAX;
  return MakeRef<TAdobeApp13Enumerator>(data_, start);
}

TFoundJPEGSegment::TFoundJPEGSegment(uint8_t marker, int32_t payloadLength, TStream* stream)
    : TUserJPEGSegment(marker) {
  const bool hasLength = JPEGMarkerHasLength(marker);
  // Expects the stream just behind the marker and its length field, if it has one, and steps back
  // to the FF; after fill bytes that is the last FF before the code.
  offset_ = stream->GetPosition() - (hasLength ? 4 : 2);
  if (hasLength && payloadLength > 0) {
    data_->SetSize(payloadLength);
    stream->Read(data_->Memory(), payloadLength);
  }
}

int64_t TFoundJPEGSegment::SegmentSize() const {
  // A payload of 10 bytes takes 14 in the file, with marker and length; an end-of-image marker
  // takes 2.
  return data_->GetSize() + (JPEGMarkerHasLength(marker_) ? 4 : 2);
}

TJPEGHeaderParser::TJPEGHeaderParser(TStream* stream, const TJPEGMarkerSet& markers, bool ownsStream)
    : stream_(stream), markers_(markers) {
  // Adopted before the header check, so that a stream handed over is let go even when the
  // constructor throws.
  if (ownsStream) owned_ = TRef<TStream>::Adopt(stream);
  uint8_t soi[2] = {0, 0};
  // A stream too short for the two bytes is as invalid as wrong bytes.
  if (stream->Read(soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) {
    throw EInvalidJPEGHeader(u"JPEG header is not valid");
  }
  nextPos_ = stream->GetPosition();
}

void TJPEGHeaderParser::Dispose() {
  current_.Reset();
  owned_.Reset();
  stream_ = nullptr;
  TRefObject::Dispose();
}

bool TJPEGHeaderParser::EndWalk() {
  // Makes the end final: later calls of Next find no stream and return false, and an owned stream
  // is released now rather than in Dispose.
  stream_ = nullptr;
  owned_.Reset();
  return false;
}

bool TJPEGHeaderParser::Next() {
  current_.Reset();
  if (stream_ == nullptr || lastMarker_ == kEndOfImage) return EndWalk();
  stream_->SetPosition(nextPos_);
  uint8_t b = 0;
  // Any byte other than FF where a marker should start ends the loop, as does the end of the
  // stream.
  while (ReadOne(stream_, b) && b == 0xFF) {
    uint8_t marker = 0xFF;
    // Fill bytes before the marker code.
    while (marker == 0xFF) {
      if (!ReadOne(stream_, marker)) return EndWalk();
    }
    lastMarker_ = marker;
    // The length field counts its own two bytes: 00 10 stands for a payload of 14.
    int32_t payload = 0;
    if (JPEGMarkerHasLength(marker)) {
      // A length below 2 counts as an empty payload, so the walk always
      // moves forward.
      payload = std::max(0, static_cast<int32_t>(stream_->ReadWordBE()) - 2);
    }
    if (markers_.test(marker)) {
      current_ = MakeRef<TFoundJPEGSegment>(marker, payload, stream_);
      nextPos_ = stream_->GetPosition();
      return true;
    }
    // Capped at the stream's end, where the next read then fails and ends the walk.
    stream_->SetPosition(stream_->GetPosition() + std::min<int64_t>(payload, Remaining(stream_)));
    // Entropy-coded data follows the scan header: it holds no segments.
    if (marker == kEndOfImage || marker == kStartOfScan) break;
  }
  // lastMarker_ survives between calls, so a scan header returned by the previous call can lead
  // here too.
  if (lastMarker_ == kStartOfScan && markers_.test(kEndOfImage)) {
    if (FindEndOfImage()) return true;
  }
  return EndWalk();
}

// A plain search for FF D9 is enough: in entropy-coded data an FF that belongs to the data is
// followed by a stuffed 00.
bool TJPEGHeaderParser::FindEndOfImage() {
  int64_t found = -1;  // stream offset of the FF of FF D9
  const int64_t from = stream_->GetPosition();
  // A memory stream is searched in place, without copying.
  if (auto* memory = dynamic_cast<TMemoryStream2*>(stream_)) {
    const std::span<const uint8_t> bytes = memory->Bytes();
    for (size_t i = static_cast<size_t>(from); i + 1 < bytes.size(); ++i) {
      if (bytes[i] == 0xFF && bytes[i + 1] == kEndOfImage) {
        found = static_cast<int64_t>(i);
        break;
      }
    }
  } else {
    // In chunks, so a large file is not held in memory at once; the last byte
    // of a chunk is kept in front of the next.
    std::vector<uint8_t> chunk(65536);
    int64_t chunkStart = from;
    bool previousFF = false;
    for (;;) {
      const int32_t got = stream_->Read(chunk.data(), static_cast<int32_t>(chunk.size()));
      if (got <= 0) break;
      for (int32_t i = 0; i < got && found < 0; ++i) {
        // previousFF carries over from the last chunk: with FF as its final byte, D9 at i = 0 and
        // chunkStart 65536, found is 65535. Hence the test comes before the update.
        if (previousFF && chunk[static_cast<size_t>(i)] == kEndOfImage) found = chunkStart + i - 1;
        previousFF = chunk[static_cast<size_t>(i)] == 0xFF;
      }
      if (found >= 0) break;
      chunkStart += got;
    }
  }
  if (found < 0) {
    const int64_t size = stream_->GetSize();
    if (size >= 0) stream_->SetPosition(size);
    return false;
  }
  // Behind both marker bytes, because the segment's constructor subtracts 2 to get its offset.
  stream_->SetPosition(found + 2);
  current_ = MakeRef<TFoundJPEGSegment>(kEndOfImage, 0, stream_);
  // Makes the following Next end the walk at once.
  lastMarker_ = kEndOfImage;
  nextPos_ = found + 2;
  return true;
}

TAdobeBlock::TAdobeBlock() : data_(MakeRef<TMemoryStream2>()) {}

bool TAdobeBlock::IsIptcBlock() const {
  // More than 4 bytes matches the five-byte minimum that TIPTCData::LoadFromStream needs for a
  // dataset; the size test also guards the access to the first byte.
  return typeID_ == kIptcTypeID && data_->GetSize() > 4 && data_->Bytes()[0] == 0x1C;
}

void TAdobeBlock::SetSignature(std::string_view value) {
  // Without a zero, find returns npos and the minimum is 4; a zero earlier cuts the text there.
  value = value.substr(0, std::min(value.find('\0'), static_cast<size_t>(4)));
  signature_ = value;
}

void TAdobeBlock::LoadFromStream(TStream* stream) {
  char signature[4];
  for (char& c : signature) c = static_cast<char>(stream->ReadByte());
  SetSignature(std::string_view(signature, 4));
  typeID_ = stream->ReadWordBE();
  // A name of 3 takes 1 + 3 = 4 bytes and no padding; an empty name takes its length byte and one
  // pad byte.
  const uint8_t nameLength = stream->ReadByte();
  name_.clear();
  for (int32_t i = 0; i < nameLength; ++i) name_.push_back(static_cast<char>(stream->ReadByte()));
  // The length byte and the name take an even number of bytes.
  if (nameLength % 2 == 0) stream->ReadByte();
  // Taken as signed, so a size with the top bit set turns negative and counts as empty.
  int64_t size = static_cast<int32_t>(stream->ReadDWordBE());
  if (size < 0) size = 0;
  // A size beyond the bytes that remain would only allocate zeros.
  size = std::min(size, Remaining(stream));
  data_->Clear();
  if (size > 0) {
    data_->SetSize(size);
    stream->Read(data_->Memory(), static_cast<int32_t>(size));
  }
  // Odd data has a pad byte: after 5 bytes one more is skipped, if present, so that the next block
  // starts at its signature.
  if (size % 2 == 1) stream->SetPosition(stream->GetPosition() + std::min<int64_t>(1, Remaining(stream)));
}

void TAdobeBlock::SaveToStream(TStream* /*stream*/) { OV_FAIL(u"Writing an image-resource block is not supported"); }

TAdobeApp13Enumerator::TAdobeApp13Enumerator(TRef<TMemoryStream2> data, int64_t startPos)
    : data_(std::move(data)), nextPos_(startPos) {}

bool TAdobeApp13Enumerator::Next() {
  current_.Reset();
  // The smallest block has 12 bytes: signature 4, type 2, empty name 2, size 4. With 12 or fewer
  // left the walk ends, so a final block without data is not returned.
  if (nextPos_ >= data_->GetSize() - 12) return false;
  data_->SetPosition(nextPos_);
  TRef<TAdobeBlock> block = MakeRef<TAdobeBlock>();
  block->LoadFromStream(data_.Get());
  nextPos_ = data_->GetPosition();
  current_ = block;
  return true;
}
