// Forward-only read streams that inflate data pulled from a source stream:
// the zlib format, and raw deflate of a size known in advance (the show
// container's entries stored with pack method 1).
#pragma once

#include <cstdint>

#include "foundation/udZLib.h"

// Inflates zlib-format data from the source, starting at the source's
// position when the stream is made. Other users may move the source between
// reads: each read puts it back where this stream left it. Truncated data
// gives a short read, not an error; corrupt data raises EZDecompressionError.
class TZDecompressionStream : public TCustomZStream {
 public:
  explicit TZDecompressionStream(TRef<TStream> source);
  ~TZDecompressionStream() override;

  void InitZStream() override;

  // The bytes inflated so far.
  int64_t GetPosition() override;
  // Seek from the start.
  void SetPosition(int64_t position) override;
  // Unknown: -1.
  int64_t GetSize() override { return -1; }
  // Does nothing.
  void SetSize(int64_t) override {}
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  // Raises EZDecompressionError "Invalid ZStream operation!".
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

  // Origin 0 from the start, 1 from the current position, 2 from the end.
  // The current position is always accepted and changes nothing; 0 from the
  // start rewinds; a forward move reads and discards (EStreamReadError when
  // the data end first); 0 from the end reads to the end; anything else
  // raises "Invalid ZStream operation!". Returns the new position.
  int64_t Seek(int64_t offset, int origin);

 protected:
  TZDecompressionStream(TRef<TStream> source, int windowBits);

 private:
  void Skip(int64_t count);

  int windowBits_;
  bool initialised_ = false;
  int lastResult_ = Z_OK;
};

namespace udZlibUnpack {

// Raw deflate (no header, no trailer) whose uncompressed size the creator
// gives. Its position is the true count of bytes inflated, so setting the
// position it reports (0 on a fresh stream, for one) costs nothing.
class TInflateStream : public TZDecompressionStream {
 public:
  TInflateStream(TRef<TStream> source, int64_t size);

  int64_t GetSize() override { return size_; }
  // Raises EZDecompressionError "Invalid ZStream operation!".
  void SetSize(int64_t size) override;

 private:
  int64_t size_;
};

}  // namespace udZlibUnpack
