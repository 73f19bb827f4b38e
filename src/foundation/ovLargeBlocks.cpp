#include "foundation/ovLargeBlocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sanitizer/asan_interface.h>

namespace {

// Mapped pages come zeroed from the kernel, as calloc would give them.
constexpr size_t kHugePage = size_t{2} << 20;

struct TMappedBlock {
  void* Base;
  size_t Length;
  // The usable bytes from the block's start: whole huge pages.
  size_t Capacity;
};

// Freed large blocks kept for the next large picture or file. Fresh pages cost
// their faults and the kernel's zeroing each time (on a virtual machine
// several times the decoding of the picture); a kept block is reused at
// once. Bounded in count and bytes; the oldest goes first.
class TBlockCache {
 public:
  // A kept block of at least capacity bytes and less than twice that, else nil.
  void* Take(size_t capacity) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t best = kMostBlocks;
    for (size_t i = 0; i < count_; ++i) {
      const size_t c = Record(blocks_[i]).Capacity;
      if (c >= capacity && c / 2 < capacity && (best == kMostBlocks || c < Record(blocks_[best]).Capacity))
        best = i;
    }
    if (best == kMostBlocks) return nullptr;
    void* block = blocks_[best];
    bytes_ -= Record(block).Capacity;
    for (size_t i = best + 1; i < count_; ++i) blocks_[i - 1] = blocks_[i];
    --count_;
    return block;
  }
  // Keeps the block, unmapping the oldest kept ones beyond the bounds.
  void Keep(void* block) {
    const size_t capacity = Record(block).Capacity;
    if (capacity > kMostBytes) {
      Unmap(block);
      return;
    }
    void* evicted[kMostBlocks];
    size_t evictedCount = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      while (count_ > 0 && (count_ == kMostBlocks || bytes_ + capacity > kMostBytes)) {
        evicted[evictedCount++] = blocks_[0];
        bytes_ -= Record(blocks_[0]).Capacity;
        for (size_t i = 1; i < count_; ++i) blocks_[i - 1] = blocks_[i];
        --count_;
      }
      blocks_[count_++] = block;
      bytes_ += capacity;
    }
    for (size_t i = 0; i < evictedCount; ++i) Unmap(evicted[i]);
  }
  static TMappedBlock& Record(void* block) { return static_cast<TMappedBlock*>(block)[-1]; }
  static void Unmap(void* block) {
    const TMappedBlock mapped = Record(block);
    munmap(mapped.Base, mapped.Length);
  }

 private:
  static constexpr size_t kMostBlocks = 4;
  static constexpr size_t kMostBytes = size_t{256} << 20;
  std::mutex lock_;
  void* blocks_[kMostBlocks] = {};
  size_t count_ = 0;
  size_t bytes_ = 0;
};

TBlockCache& BlockCache() {
  static TBlockCache* cache = new TBlockCache;  // kept to the end: pictures may be freed at exit
  return *cache;
}

// The pooled blocks: slabs of huge pages cut from the front, and the freed
// blocks by rounded size. The end of a slab too short for the next block is
// left unused.
class TBlockPool {
 public:
  static constexpr size_t kGranule = size_t{64} << 10;
  static constexpr size_t kSlab = size_t{8} << 20;

  void* Take(size_t rounded) {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < free_.size(); ++i) {
      if (free_[i].Size != rounded) continue;
      void* block = free_[i].Block;
      free_[i] = free_.back();
      free_.pop_back();
      ASAN_UNPOISON_MEMORY_REGION(block, rounded);
      std::memset(block, 0, rounded);
      return block;
    }
    if (static_cast<size_t>(end_ - next_) < rounded) {
      // A fresh slab, aligned to a huge page; its pages come zeroed.
      const size_t length = kSlab + kHugePage;
      void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (base == MAP_FAILED) return nullptr;
      uint8_t* slab = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + kHugePage - 1) &
                                                 ~(uintptr_t{kHugePage} - 1));
      madvise(slab, kSlab, MADV_HUGEPAGE);
      next_ = slab;
      end_ = slab + kSlab;
    }
    void* block = next_;
    next_ += rounded;
    return block;
  }
  void Keep(void* block, size_t rounded) {
    std::lock_guard<std::mutex> guard(lock_);
    free_.push_back({block, rounded});
  }

 private:
  struct TFree {
    void* Block;
    size_t Size;
  };
  std::mutex lock_;
  std::vector<TFree> free_;
  uint8_t* next_ = nullptr;
  uint8_t* end_ = nullptr;
};

TBlockPool& BlockPool() {
  static TBlockPool* pool = new TBlockPool;  // kept to the end: sounds may be freed at exit
  return *pool;
}

size_t PooledSize(size_t size) { return (size + TBlockPool::kGranule - 1) & ~(TBlockPool::kGranule - 1); }

}  // namespace

void* AllocLargeBlock(size_t size, bool clear) {
  if (size < kLargeBlockThreshold) return clear ? std::calloc(size, 1) : std::malloc(size);
  // Room to align the block to a huge page with its record just before it,
  // and to advise whole huge pages: a last page only partly advised would
  // be faulted in 4 KiB at a time (a 1920 x 1080 picture of 3 bytes a pixel
  // ends 2.2 MiB into its third huge page).
  const size_t advised = (size + kHugePage - 1) & ~(kHugePage - 1);
  if (void* kept = BlockCache().Take(advised)) {
    if (clear) std::memset(kept, 0, size);
    return kept;
  }
  const size_t length = advised + kHugePage + sizeof(TMappedBlock);
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(base) + sizeof(TMappedBlock);
  const uintptr_t block = (first + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  madvise(reinterpret_cast<void*>(block), advised, MADV_HUGEPAGE);
  reinterpret_cast<TMappedBlock*>(block)[-1] = TMappedBlock{base, length, advised};
  return reinterpret_cast<void*>(block);
}

void FreeLargeBlock(void* block, size_t size) {
  if (block == nullptr) return;
  if (size < kLargeBlockThreshold) {
    std::free(block);
    return;
  }
  BlockCache().Keep(block);
}

namespace {

// Moves the pages of a mapped block to the start of a new block of
// `capacity` bytes (a multiple of the huge page), without copying them; the
// rest of the new block comes zeroed. Nil when the kernel cannot move them;
// the old block is intact then.
void* MoveLargeBlock(void* block, const TMappedBlock& mapped, size_t capacity) {
  const size_t length = capacity + kHugePage + sizeof(TMappedBlock);
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(base) + sizeof(TMappedBlock);
  auto* moved = reinterpret_cast<uint8_t*>((first + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1));
  madvise(moved, capacity, MADV_HUGEPAGE);
  // Both ends on huge-page boundaries: whole huge pages change place.
  if (mremap(block, mapped.Capacity, mapped.Capacity, MREMAP_MAYMOVE | MREMAP_FIXED, moved) == MAP_FAILED) {
    munmap(base, length);
    return nullptr;
  }
  // What is left of the old mapping: the record's pages and the tail.
  munmap(mapped.Base, mapped.Length);
  reinterpret_cast<TMappedBlock*>(moved)[-1] = TMappedBlock{base, length, capacity};
  return moved;
}

}  // namespace

void* GrowLargeBlock(void* block, size_t size, size_t newSize) {
  if (newSize <= size) return block;
  if (size < kLargeBlockThreshold) {
    if (newSize < kLargeBlockThreshold) return std::realloc(block, newSize);
    void* grown = AllocLargeBlock(newSize, false);
    if (!grown) return nullptr;
    std::memcpy(grown, block, size);
    std::free(block);
    return grown;
  }
  const TMappedBlock mapped = static_cast<TMappedBlock*>(block)[-1];
  const size_t offset = static_cast<size_t>(static_cast<uint8_t*>(block) - static_cast<uint8_t*>(mapped.Base));
  const size_t advised = (newSize + kHugePage - 1) & ~(kHugePage - 1);
  const size_t length = std::max(mapped.Length, offset + advised);
  // mremap moves one kind of mapping only: the record's pages before the
  // block are advised as the block is while it moves, and set back after.
  madvise(mapped.Base, mapped.Length, MADV_HUGEPAGE);
  void* base = mremap(mapped.Base, mapped.Length, length, MREMAP_MAYMOVE);
  if (base == MAP_FAILED) {
    madvise(mapped.Base, offset, MADV_NOHUGEPAGE);
    // The kernel keeps the record's pages and the block's apart once both
    // were touched under different advice: the block's pages alone move.
    return MoveLargeBlock(block, mapped, std::max(mapped.Capacity, advised));
  }
  madvise(base, offset, MADV_NOHUGEPAGE);
  uint8_t* grown = static_cast<uint8_t*>(base) + offset;
  madvise(grown, advised, MADV_HUGEPAGE);
  reinterpret_cast<TMappedBlock*>(grown)[-1] = TMappedBlock{base, length, std::max(mapped.Capacity, advised)};
  return grown;
}

void* AllocPooledBlock(size_t size) {
  if (size > kPooledBlockLimit) return AllocLargeBlock(size, true);
  const size_t rounded = PooledSize(std::max<size_t>(size, 1));
  void* block = nullptr;
  try {
    block = BlockPool().Take(rounded);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // A pooled block is not malloc's: the address sanitizer is told where its
  // bytes end, and (below) that a kept block is not to be touched.
  if (block) ASAN_POISON_MEMORY_REGION(static_cast<uint8_t*>(block) + size, rounded - size);
  return block;
}

void FreePooledBlock(void* block, size_t size) {
  if (block == nullptr) return;
  if (size > kPooledBlockLimit) {
    FreeLargeBlock(block, size);
    return;
  }
  const size_t rounded = PooledSize(std::max<size_t>(size, 1));
  ASAN_POISON_MEMORY_REGION(block, rounded);
  try {
    BlockPool().Keep(block, rounded);
  } catch (const std::bad_alloc&) {
    // Not kept: the block stays unused.
  }
}

TPooledBytes::TPooledBytes(size_t size) : bytes_(static_cast<uint8_t*>(AllocPooledBlock(size))), size_(size) {
  if (!bytes_) throw std::bad_alloc();
}

TPooledBytes::TPooledBytes(TPooledBytes&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

TPooledBytes& TPooledBytes::operator=(TPooledBytes&& other) noexcept {
  if (this != &other) {
    FreePooledBlock(bytes_, size_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

TLargeBlock::TLargeBlock(size_t size) : bytes_(static_cast<uint8_t*>(AllocLargeBlock(size, false))), size_(size) {
  if (!bytes_ && size > 0) throw std::bad_alloc();
}

TLargeBlock::~TLargeBlock() { FreeLargeBlock(bytes_, size_); }

TBlockStream::TBlockStream(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(TMemoryStream::kMaxSize)) throw EStreamError();
  block_ = MakeRef<TLargeBlock>(bytes.size());
  if (!bytes.empty()) std::memcpy(block_->Bytes(), bytes.data(), bytes.size());
}

void TBlockStream::SetPosition(int64_t position) { position_ = std::clamp<int64_t>(position, 0, GetSize()); }

void TBlockStream::SetSize(int64_t) { throw EStreamError(); }

int32_t TBlockStream::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  if (offset < 0) offset = 0;
  if (static_cast<size_t>(offset) >= buffer.size()) return 0;
  const int64_t n =
      std::min({static_cast<int64_t>(count), static_cast<int64_t>(buffer.size()) - offset, GetSize() - position_});
  if (n <= 0) return 0;
  std::memcpy(buffer.data() + offset, block_->Bytes() + position_, static_cast<size_t>(n));
  position_ += n;
  return static_cast<int32_t>(n);
}

int32_t TBlockStream::WriteData(std::span<const uint8_t>, int32_t, int32_t) { return 0; }
