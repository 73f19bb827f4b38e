// The compressed JPEG file held in memory, and the libjpeg data source that
// reads from it.
#pragma once

#include <cstdint>
#include <vector>

struct jpeg_decompress_struct;

// A plain in-memory byte source (not reference-counted). Data may be longer
// than Size: it grows and never shrinks while Size is positive.
class TJStream {
 public:
  // The number of valid bytes of Data.
  int32_t Size = 0;
  // The next byte to read, 0..Size.
  int32_t Position = 0;
  std::vector<uint8_t> Data;

  // n <= 0 empties the array; n equal to Size does nothing; otherwise Size
  // becomes n and the array is enlarged to n when shorter.
  void SetSize(int32_t n);
  // Clamped to 0..Size.
  void SetPosition(int32_t p);
  // Copies min(count, Size - Position) bytes and advances; returns the count
  // copied (0 when nothing is left or count <= 0).
  int32_t Read(void* buffer, int32_t count);
};

// Makes libjpeg read the stream from its current Position to Size. The
// stream must outlive the decompressor's use of it. Running out of data
// hands libjpeg an end-of-image marker (a warning, which the error manager
// drops), the library's usual behaviour for truncated files.
void JpegStreamSource(jpeg_decompress_struct* cinfo, TJStream* stream);
