/*
 * Inflates a compressed source on demand as a read-only stream. ReadData does the work, and the
 * position is simply the number of bytes inflated so far. Seeking forward therefore reads and
 * discards, and the one way back is a full rewind to zero. The last zlib result and the expected
 * source position are kept between calls, so a failure persists and the source may be moved by
 * others between reads.
 */
#include "foundation/udZlibUnpack.h"

#include <algorithm>

namespace {

constexpr int32_t kSkipChunk = 8192;

[[noreturn]] void RaiseInvalidOperation() { throw EZDecompressionError(String(u"Invalid ZStream operation!")); }

}  // namespace

TZDecompressionStream::TZDecompressionStream(TRef<TStream> source) : TZDecompressionStream(std::move(source), MAX_WBITS) {}

TZDecompressionStream::TZDecompressionStream(TRef<TStream> source, int windowBits)
    : TCustomZStream(std::move(source)), windowBits_(windowBits) {
  InitZStream();
}

TZDecompressionStream::~TZDecompressionStream() {
  if (initialised_) inflateEnd(&zrec_);
}

// The allocators and input fields must be set before inflateInit2, which reads them.
void TZDecompressionStream::InitZStream() {
  zrec_ = z_stream{};
  zrec_.next_in = buffer_.data();
  zrec_.avail_in = 0;
  zrec_.zalloc = ZAlloc;
  zrec_.zfree = ZFree;
  ZCheck(inflateInit2(&zrec_, windowBits_));
  initialised_ = true;
}

int64_t TZDecompressionStream::GetPosition() { return static_cast<int64_t>(zrec_.total_out); }

void TZDecompressionStream::SetPosition(int64_t position) { Seek(position, 0); }

int32_t TZDecompressionStream::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  // These cases return 0 before the stored result is checked, so they do not raise on a failed
  // stream.
  if (offset < 0 || static_cast<size_t>(offset) >= buffer.size() || count <= 0) return 0;
  // Clamps to the room after offset: 50 bytes at offset 90 of a 100-byte buffer become 10.
  count = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size()) - offset));
  zrec_.next_out = buffer.data() + offset;
  zrec_.avail_out = static_cast<uInt>(count);
  // A failed stream keeps failing (until it is rewound) rather than looking
  // like data that merely ended.
  ZCheckInflate(lastResult_);
  // Returns the source to the end of the last block read, or to the stream's start after a rewind.
  if (source_->GetPosition() != strmPos_) source_->SetPosition(strmPos_);
  while (zrec_.avail_out > 0 && lastResult_ != Z_STREAM_END) {
    if (zrec_.avail_in == 0) {
      const int32_t n = source_->Read(buffer_.data(), static_cast<int32_t>(kBufferSize));
      // Truncated data is no error here: the caller sees a short read.
      if (n <= 0) return count - static_cast<int32_t>(zrec_.avail_out);
      zrec_.next_in = buffer_.data();
      zrec_.avail_in = static_cast<uInt>(n);
      strmPos_ = source_->GetPosition();
      DoProgress();
    }
    lastResult_ = inflate(&zrec_, Z_NO_FLUSH);
    // Any other result would come back at every later call.
    ZCheckInflate(lastResult_);
  }
  if (lastResult_ == Z_STREAM_END && zrec_.avail_in > 0) {
    // Input read past the end of the data is dropped; the source stays put.
    strmPos_ = source_->GetPosition();
    zrec_.avail_in = 0;
  }
  // Less than count when the compressed data ended first.
  return count - static_cast<int32_t>(zrec_.avail_out);
}

int32_t TZDecompressionStream::WriteData(std::span<const uint8_t>, int32_t, int32_t) { RaiseInvalidOperation(); }

void TZDecompressionStream::Skip(int64_t count) {
  uint8_t chunk[kSkipChunk];
  while (count > 0) {
    // Skipping 20000 bytes takes chunks of 8192, 8192 and 3616. A short read raises, so seeking
    // past the end fails.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, kSkipChunk));
    if (Read(chunk, n) != n) throw EStreamReadError();
    count -= n;
  }
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end. Going back to
// anywhere but zero raises.
int64_t TZDecompressionStream::Seek(int64_t offset, int origin) {
  const int64_t current = GetPosition();
  if ((origin == 0 && offset == current) || (origin == 1 && offset == 0)) return current;
  if (origin == 0 && offset == 0) {
    // Rewind: the next read continues the source from where the stream began.
    ZCheck(inflateReset(&zrec_));
    zrec_.next_in = buffer_.data();
    // Drops buffered input so the next read fetches from the source again.
    zrec_.avail_in = 0;
    // Clears a stored failure, which would otherwise raise at every read.
    lastResult_ = Z_OK;
    strmPos_ = startPos_;
  } else if (origin == 1 && offset > 0) {
    Skip(offset);
  } else if (origin == 0 && offset > current) {
    Skip(offset - current);
  } else if (origin == 2 && offset == 0) {
    uint8_t chunk[kSkipChunk];
    // The end is found only by inflating everything that remains.
    while (Read(chunk, kSkipChunk) != 0) {
    }
  } else {
    RaiseInvalidOperation();
  }
  return GetPosition();
}

namespace udZlibUnpack {

// Negative window bits make zlib expect raw deflate, without header or checksum.
TInflateStream::TInflateStream(TRef<TStream> source, int64_t size)
    : TZDecompressionStream(std::move(source), -MAX_WBITS), size_(size) {}

void TInflateStream::SetSize(int64_t) { RaiseInvalidOperation(); }

}  // namespace udZlibUnpack
