// The compressed JPEG file held in memory, and the libjpeg data source that
// reads from it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"

struct jpeg_decompress_struct;

// A plain in-memory byte source (not reference-counted). Data may be longer
// than Size: it grows and never shrinks while Size is positive. The bytes
// may instead lie in memory of another owner (see Share).
class TJStream {
 public:
  // The number of valid bytes of Data.
  int32_t Size = 0;
  // The next byte to read, 0..Size.
  int32_t Position = 0;
  std::vector<uint8_t> Data;

  // The bytes read: the shared ones, else Data's.
  const uint8_t* Bytes() const noexcept { return shared_ ? shared_ : Data.data(); }
  // Reads count bytes where they lie, keeping their owner alive instead of
  // copying them (the owner must not change them from now on): Size becomes
  // count, Position 0, Data is emptied.
  void Share(TRef<TRefObject> owner, const uint8_t* bytes, int32_t count);

  // n <= 0 empties the array; n equal to Size does nothing; otherwise Size
  // becomes n and the array is enlarged to n when shorter (shared bytes are
  // first copied into it).
  void SetSize(int32_t n);
  // Clamped to 0..Size.
  void SetPosition(int32_t p);
  // Copies min(count, Size - Position) bytes and advances; returns the count
  // copied (0 when nothing is left or count <= 0).
  int32_t Read(void* buffer, int32_t count);

 private:
  TRef<TRefObject> owner_;
  const uint8_t* shared_ = nullptr;
};

// Makes libjpeg read the stream from its current Position to Size. The
// stream must outlive the decompressor's use of it. Running out of data
// hands libjpeg an end-of-image marker (a warning, which the error manager
// drops), the library's usual behaviour for truncated files.
void JpegStreamSource(jpeg_decompress_struct* cinfo, TJStream* stream);
