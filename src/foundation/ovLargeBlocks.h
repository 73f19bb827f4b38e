// Memory for large pictures and files. Blocks of several megabytes are
// private mappings advised to use huge pages: fresh memory is otherwise
// faulted in 4 KiB at a time, and for a large picture or file those faults
// cost more than decoding it. Freed large blocks are kept, a few at most,
// for the next one of about their size. Smaller blocks come from malloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/SysObj.h"
#include "foundation/ovStream.h"

// Blocks of at least this many bytes are mapped and kept for reuse.
constexpr size_t kLargeBlockThreshold = size_t{4} << 20;

// A block of size bytes, zero-filled when clear is set; nil when no memory
// is left.
void* AllocLargeBlock(size_t size, bool clear);
// Frees a block of AllocLargeBlock given with the size it was made with
// (or last grown to).
void FreeLargeBlock(void* block, size_t size);
// A block of AllocLargeBlock of size bytes grown to newSize, its bytes kept
// (the new ones undefined); nil, the block unchanged, when memory is short.
// A mapped block grows in place or is moved by the kernel, never copied.
void* GrowLargeBlock(void* block, size_t size, size_t newSize);

// Blocks of up to a few megabytes made and freed often, such as the sound
// buffers of music channels, which a seek opens by the dozen: carved from
// huge-page slabs and kept for reuse by size (rounded up to 64 KiB), so that
// neither the first nor any later one faults in every 4 KiB of its memory.
// The pool keeps as much memory as was in use at once; sizes above
// kPooledBlockLimit go to AllocLargeBlock. Zero-filled; nil when no memory
// is left. Free with the size the block was asked with.
constexpr size_t kPooledBlockLimit = size_t{4} << 20;
void* AllocPooledBlock(size_t size);
void FreePooledBlock(void* block, size_t size);

// One pooled block and its owner: empty, or size zero-filled bytes (raises
// std::bad_alloc when memory is short); moved, never copied.
class TPooledBytes {
 public:
  TPooledBytes() = default;
  explicit TPooledBytes(size_t size);
  ~TPooledBytes() { FreePooledBlock(bytes_, size_); }
  TPooledBytes(TPooledBytes&& other) noexcept;
  TPooledBytes& operator=(TPooledBytes&& other) noexcept;

  uint8_t* data() const noexcept { return bytes_; }
  size_t size() const noexcept { return size_; }

 private:
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

// Bytes in one block of AllocLargeBlock, shared by reference: a file read
// into memory for a decoder that keeps it while its picture lives.
class TLargeBlock : public TRefObject {
 public:
  // Uninitialised bytes; raises std::bad_alloc when memory is short.
  explicit TLargeBlock(size_t size);
  ~TLargeBlock() override;
  TLargeBlock(const TLargeBlock&) = delete;
  TLargeBlock& operator=(const TLargeBlock&) = delete;

  uint8_t* Bytes() const noexcept { return bytes_; }
  size_t Size() const noexcept { return size_; }

 private:
  uint8_t* bytes_;
  size_t size_;
};

// A read-only stream over a copy of some bytes in a large block: a picture
// handed over as bytes is read where the copy lies (HeldStreamBytes), and a
// large one costs a few huge-page faults or none. Writing takes no bytes and
// SetSize raises EStreamError; bytes beyond TMemoryStream::kMaxSize raise
// EStreamError, as the other streams in memory do.
class TBlockStream : public TStream {
 public:
  explicit TBlockStream(std::span<const uint8_t> bytes);

  int64_t GetPosition() override { return position_; }
  // Clamped to 0..size.
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return static_cast<int64_t>(block_->Size()); }
  void SetSize(int64_t size) override;
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

  std::span<const uint8_t> Bytes() const noexcept { return {block_->Bytes(), block_->Size()}; }

 private:
  TRef<TLargeBlock> block_;
  int64_t position_ = 0;
};
