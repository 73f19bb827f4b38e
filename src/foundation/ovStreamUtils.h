// Streams that wrap another stream (the source): a block cache for slow or
// sequential sources, a window (offset and size) of a larger source, and a
// repeating-key XOR cipher keyed by the absolute source position.
//
// Each adapter holds a counted reference to its source, so the source lives
// at least as long as the adapter; OwnsSource records whether the adapter was
// handed the source (it then releases the only reference in Dispose).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "foundation/ovStream.h"

// Mirrors the source byte for byte at the same offsets in the inherited
// memory storage, loading whole blocks on demand. The inherited size is the
// cache's allocated length, the inherited position the stream's position.
// For reading only.
class TCachedReadStream : public TMemoryStream {
 public:
  // A nil source or a block size below 1 fails with an assertion; a block
  // size up to 64 is used as 64.
  TCachedReadStream(TRef<TStream> source, bool ownsSource, int32_t blockSize);

  int64_t GetSize() override;
  // Sets the source's size; the cache is not touched.
  void SetSize(int64_t size) override;
  // Beyond the source's end puts the stream at the source's end.
  void SetPosition(int64_t position) override;
  // Returns only bytes that were loaded from the source: a source that
  // delivers less than its size gives a short read.
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  // Also forgets what the cache had loaded.
  void Clear() override;
  void Dispose() override;

  TStream* Source() const { return source_.Get(); }
  bool OwnsSource() const { return ownsSource_; }
  int32_t BlockSize() const { return blockSize_; }
  int32_t CacheSize() const { return cacheSize_; }

 private:
  void GrowCache(int64_t n);

  TRef<TStream> source_;
  bool ownsSource_;
  int32_t blockSize_;
  int32_t cacheSize_ = 0;
  // Per block, how many bytes from its start were loaded.
  std::vector<int32_t> blockFill_;
};

// A window of a source: bytes Offset .. Offset + Size - 1 appear as a stream
// of their own. The window keeps no position: it is the source's position
// minus Offset.
class TPartialStream : public TStream {
 public:
  using TProgressHandler = std::function<void(TPartialStream* sender)>;

  // Raises EStreamError "Insufficient Source Size" when the window does not
  // lie inside the source (also for a negative offset or size). Moves the
  // source to offset.
  TPartialStream(TRef<TStream> source, int64_t offset, int64_t size, bool ownsSource);

  // With a handler: called after every block transferred, the block size
  // clamped to 256 .. 1048576. Without: no handler and blocks of 32768.
  void SetProgress(TProgressHandler handler, int32_t blockSize);

  int64_t GetPosition() override;
  // Below 0 or beyond the size raises EStreamError "Incorrect Position".
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return size_; }
  // Raises EStreamError "Stream Cannot be resized".
  void SetSize(int64_t size) override;
  // Read and write stop at the window's end.
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;
  // Copies block by block into the source; stops at the window's end.
  int64_t CopyFrom(TStream* other, int64_t count) override;
  void Dispose() override;

  TStream* Source() const { return source_.Get(); }
  bool OwnsSource() const { return ownsSource_; }
  int64_t Offset() const { return offset_; }
  int32_t BlockSize() const { return blockSize_; }
  const TProgressHandler& ProgressHandler() const { return onProgress_; }

 private:
  void Progress();

  TRef<TStream> source_;
  bool ownsSource_;
  int64_t offset_;
  int64_t size_;
  TProgressHandler onProgress_;
  int32_t blockSize_ = 0;
  std::vector<uint8_t> buffer_;
};

// XOR with a repeating key: byte p of the source (0-based, absolute) is
// combined with key[p mod L], whatever the order and size of the transfers.
// The same operation enciphers and deciphers. Obfuscation, not protection.
class TCryptStream : public TStream {
 public:
  // A nil source or an empty key fails with an assertion.
  TCryptStream(TRef<TStream> source, bool ownsSource, std::string key);

  int64_t GetPosition() override { return source_->GetPosition(); }
  void SetPosition(int64_t position) override { source_->SetPosition(position); }
  int64_t GetSize() override { return source_->GetSize(); }
  void SetSize(int64_t size) override { source_->SetSize(size); }
  // An offset below 0 or at or beyond the buffer's length fails with an
  // assertion (for both transfers). Writing leaves the caller's buffer as it was.
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;
  void Dispose() override;

  TStream* Source() const { return source_.Get(); }
  bool OwnsSource() const { return ownsSource_; }
  const std::string& Key() const { return key_; }

 private:
  void Apply(uint8_t* bytes, int32_t count, int64_t sourcePosition) const;

  TRef<TStream> source_;
  bool ownsSource_;
  std::string key_;
};

// The whole content of a stream that holds it in plain memory (exactly a
// TMemoryStream, a TStringStream or a TBlockStream: derived streams, such as
// the cache above, may fill their storage on demand), for readers that can
// use the bytes where they lie; empty for any other stream and for nil.
std::span<const uint8_t> HeldStreamBytes(TStream* stream);
