#include "foundation/ovStreamUtils.h"

#include <algorithm>
#include <typeinfo>

#include "foundation/ovLargeBlocks.h"

namespace {

constexpr int32_t kMinCacheBlock = 64;
constexpr int32_t kMinWindowBlock = 256;
constexpr int32_t kMaxWindowBlock = 1048576;
constexpr int32_t kDefaultWindowBlock = 32768;

}  // namespace

// --- TCachedReadStream -----------------------------------------------------

TCachedReadStream::TCachedReadStream(TRef<TStream> source, bool ownsSource, int32_t blockSize)
    : source_(std::move(source)), ownsSource_(ownsSource), blockSize_(blockSize) {
  OV_ASSERT(source_ != nullptr, u"Cached stream without a source");
  OV_ASSERT(blockSize >= 1, u"Invalid cache block size");
  blockSize_ = std::max(blockSize, kMinCacheBlock);
}

int64_t TCachedReadStream::GetSize() { return source_->GetSize(); }

void TCachedReadStream::SetSize(int64_t size) { source_->SetSize(size); }

void TCachedReadStream::GrowCache(int64_t n) {
  if (cacheSize_ >= n) return;
  // Beyond what a memory stream can hold (and before doubling could overflow).
  if (n > kMaxSize) throw EStreamError();
  int64_t newSize = cacheSize_ > 0 ? cacheSize_ : blockSize_;
  while (newSize < n) newSize *= 2;
  // The storage keeps what was loaded; a cache beyond the memory stream's
  // limit raises EStreamError here.
  TMemoryStream::SetSize(newSize);
  cacheSize_ = static_cast<int32_t>(newSize);
  blockFill_.resize(static_cast<size_t>((newSize - 1) / blockSize_ + 1), 0);
}

void TCachedReadStream::SetPosition(int64_t position) {
  position = std::min(position, source_->GetSize());
  GrowCache(position);
  TMemoryStream::SetPosition(position);
}

int32_t TCachedReadStream::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  if (count <= 0) return 0;
  const int64_t position = position_;
  int64_t end = position + count;
  const int64_t sourceSize = source_->GetSize();
  if (sourceSize < end) {
    end = sourceSize;
    count = static_cast<int32_t>(end - position);
    if (count <= 0) return 0;
  }
  GrowCache(end);

  // Walk the blocks from the position on, loading what is missing, and count
  // only the bytes that are really in the cache: a gap ends the read.
  int64_t block = position / blockSize_;
  int32_t inBlock = static_cast<int32_t>(position % blockSize_);
  int32_t remaining = count;
  int32_t covered = 0;
  while (remaining > 0) {
    const int32_t need = std::min(remaining, blockSize_ - inBlock);
    int32_t& fill = blockFill_[static_cast<size_t>(block)];
    if (fill < inBlock + need) {
      const int64_t loadAt = block * blockSize_ + fill;
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(blockSize_ - fill, cacheSize_ - loadAt));
      source_->SetPosition(loadAt);
      const int32_t r = source_->ReadData(data_, static_cast<int32_t>(loadAt), want);
      if (r > 0) fill += std::min(r, want);
    }
    const int32_t available = std::min(fill - inBlock, need);
    if (available <= 0) break;
    covered += available;
    remaining -= available;
    if (available < need) break;
    ++block;
    inBlock = 0;
  }
  return TMemoryStream::ReadData(buffer, offset, covered);
}

void TCachedReadStream::Clear() {
  TMemoryStream::Clear();
  cacheSize_ = 0;
  blockFill_.clear();
}

void TCachedReadStream::Dispose() {
  source_.Reset();
  TMemoryStream::Dispose();
}

// --- TPartialStream --------------------------------------------------------

TPartialStream::TPartialStream(TRef<TStream> source, int64_t offset, int64_t size, bool ownsSource)
    : source_(std::move(source)), ownsSource_(ownsSource), offset_(offset), size_(size) {
  OV_ASSERT(source_ != nullptr, u"Window stream without a source");
  // Written so that no sum can overflow: the values come from containers.
  const int64_t sourceSize = source_->GetSize();
  if (offset < 0 || size < 0 || offset > sourceSize || size > sourceSize - offset) {
    throw EStreamError(u"Insufficient Source Size");
  }
  SetProgress(nullptr, 0);
  SetPosition(0);
}

void TPartialStream::SetProgress(TProgressHandler handler, int32_t blockSize) {
  if (handler) {
    onProgress_ = std::move(handler);
    blockSize_ = std::clamp(blockSize, kMinWindowBlock, kMaxWindowBlock);
  } else {
    onProgress_ = nullptr;
    blockSize_ = kDefaultWindowBlock;
  }
  buffer_.assign(static_cast<size_t>(blockSize_), 0);
}

void TPartialStream::Progress() {
  if (onProgress_) onProgress_(this);
}

int64_t TPartialStream::GetPosition() { return source_->GetPosition() - offset_; }

void TPartialStream::SetPosition(int64_t position) {
  if (position < 0 || position > size_) throw EStreamError(u"Incorrect Position");
  source_->SetPosition(offset_ + position);
}

void TPartialStream::SetSize(int64_t) { throw EStreamError(u"Stream Cannot be resized"); }

int32_t TPartialStream::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  int64_t p = GetPosition();
  int32_t remaining = count;
  while (remaining > 0 && p < size_) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>({size_ - p, remaining, blockSize_}));
    const int32_t r = source_->ReadData(buffer, offset, n);
    Progress();
    if (r <= 0) break;
    p += r;
    offset += r;
    remaining -= r;
  }
  return count > 0 ? count - remaining : 0;
}

int32_t TPartialStream::WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  int64_t p = GetPosition();
  int32_t remaining = count;
  while (remaining > 0 && p < size_) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>({size_ - p, remaining, blockSize_}));
    const int32_t w = source_->WriteData(buffer, offset, n);
    Progress();
    if (w <= 0) break;
    p += w;
    offset += w;
    remaining -= w;
  }
  return count > 0 ? count - remaining : 0;
}

int64_t TPartialStream::CopyFrom(TStream* other, int64_t count) {
  int64_t p = GetPosition();
  int64_t written = 0;
  // Bounded by the window: what follows it in the source is not overwritten.
  while (count > 0 && p < size_) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>({count, blockSize_, size_ - p}));
    const int32_t n = other->ReadData(buffer_, 0, want);
    if (n <= 0) break;
    Progress();
    const int32_t w = source_->WriteData(buffer_, 0, n);
    if (w != n) throw EStreamWriteError();
    Progress();
    count -= n;
    written += w;
    p += w;
  }
  return written;
}

void TPartialStream::Dispose() {
  source_.Reset();
  TStream::Dispose();
}

// --- TCryptStream ----------------------------------------------------------

TCryptStream::TCryptStream(TRef<TStream> source, bool ownsSource, std::string key)
    : source_(std::move(source)), ownsSource_(ownsSource), key_(std::move(key)) {
  OV_ASSERT(source_ != nullptr, u"Cipher stream without a source");
  OV_ASSERT(!key_.empty(), u"Cipher stream without a key");
}

void TCryptStream::Apply(uint8_t* bytes, int32_t count, int64_t sourcePosition) const {
  const int64_t length = static_cast<int64_t>(key_.size());
  size_t i = static_cast<size_t>(((sourcePosition % length) + length) % length);
  for (int32_t k = 0; k < count; ++k) {
    bytes[k] ^= static_cast<uint8_t>(key_[i]);
    if (++i == key_.size()) i = 0;
  }
}

int32_t TCryptStream::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  OV_ASSERT(offset >= 0 && static_cast<size_t>(offset) < buffer.size(), u"Invalid buffer offset");
  const int64_t position = source_->GetPosition();
  const int32_t n = source_->ReadData(buffer, offset, count);
  if (n > 0) {
    Apply(buffer.data() + offset, static_cast<int32_t>(std::min<int64_t>(n, buffer.size() - offset)), position);
  }
  return n;
}

int32_t TCryptStream::WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  OV_ASSERT(offset >= 0 && static_cast<size_t>(offset) < buffer.size(), u"Invalid buffer offset");
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size()) - offset));
  if (n <= 0) return 0;
  std::vector<uint8_t> enciphered(buffer.begin() + offset, buffer.begin() + offset + n);
  Apply(enciphered.data(), n, source_->GetPosition());
  return source_->WriteData(enciphered, 0, n);
}

void TCryptStream::Dispose() {
  source_.Reset();
  TStream::Dispose();
}

std::span<const uint8_t> HeldStreamBytes(TStream* stream) {
  if (!stream) return {};
  if (typeid(*stream) == typeid(TMemoryStream)) return static_cast<TMemoryStream*>(stream)->Bytes();
  if (typeid(*stream) == typeid(TBlockStream)) return static_cast<TBlockStream*>(stream)->Bytes();
  if (typeid(*stream) == typeid(TStringStream)) {
    const std::string_view content = static_cast<TStringStream*>(stream)->Content();
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  }
  return {};
}
