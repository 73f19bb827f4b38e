// ".ico" and ".cur" files: the header and directory are read at creation,
// each image on request, through the picture decoders of IconPicturesHook
// (ovIconUtils.h). Little-endian throughout:
//   reserved (16-bit, 0), type (16-bit: 1 icon, 2 cursor), count (16-bit,
//   not 0), then count records of 16 bytes: width, height, colour count,
//   reserved (bytes), planes or hotspot x, bit count or hotspot y (16-bit),
//   byte count, image offset from the start of the file (32-bit).
// An image is PNG data when it starts with the PNG signature, else a
// headerless icon DIB.
#pragma once

#include <cstdint>
#include <vector>

#include "app/ovIconUtils.h"
#include "foundation/SysObj.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"

// One directory record as stored.
struct TIcoEntry {
  uint8_t Width = 0;   // 0 stands for 256 (counted as 255 when selecting)
  uint8_t Height = 0;
  uint8_t ColorCount = 0;
  uint8_t Reserved = 0;
  uint16_t Planes = 0;    // hotspot x of a cursor
  uint16_t BitCount = 0;  // hotspot y of a cursor
  uint32_t ByteCount = 0;
  uint32_t Offset = 0;
};

class TIcoFile : public TRefObject {
 public:
  // A nil stream is an internal error (EAssertionFailed). Records the
  // stream's position as Base and reads the header and directory there. A
  // header that breaks the rules gives a file with no entries; a header or
  // directory cut short raises EStreamReadError (checked before anything is
  // allocated for the directory). With ownsStream the caller's reference
  // passes to the file.
  TIcoFile(TStream* stream, bool ownsStream, String name);

  // The picture of entry index (0-based); nil for an index out of range or
  // an image that does not load (an offset past the end included).
  TIconImage LoadEntry(int32_t index);
  // The entry for width x height: an entry smaller in both directions is a
  // small candidate, any other a large one; the large one loads when there
  // is one, else the small one. A large candidate replaces the best so far
  // when it is narrower or lower or the best has fewer bits; a small one
  // when it is wider or higher or the best has fewer bits. With
  // useMipLevels, a picture at least twice the size in both directions
  // gives its smallest mip level that still is.
  TIconImage Select(int32_t width, int32_t height, bool useMipLevels);
  // The index Select loads; -1 without entries.
  int32_t SelectIndex(int32_t width, int32_t height) const;
  void Dispose() override;

  String Name;
  TRef<TStream> Stream;
  int64_t Base = 0;
  uint8_t IsCursor = 0;
  int32_t Count = 0;
  std::vector<TIcoEntry> Entries;
};
