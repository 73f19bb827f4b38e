// The byte-stream abstraction every reader and writer of the program uses,
// the two in-memory streams, the stream errors, and the process-wide hooks
// through which any module opens a named file or resource as a stream.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovException.h"
#include "foundation/ovString.h"

OV_DECLARE_EXCEPTION(EStreamError, TCommonException)
// A read delivered fewer bytes than required.
OV_DECLARE_EXCEPTION(EStreamReadError, EStreamError)
// A write took fewer bytes than given.
OV_DECLARE_EXCEPTION(EStreamWriteError, EStreamError)
// Positioning failed.
OV_DECLARE_EXCEPTION(EStreamSeekError, EStreamError)

// Buffer convention of the transfers: the buffer is the whole array (a span,
// so its length is known), offset is the index of the first byte to use and
// count the number of bytes wanted. Callers keep offset + count inside the
// array; the memory and string streams also clip the count to it.
// Positions and sizes are 64-bit; a size of -1 means "unknown".
class TStream : public TRefObject {
 public:
  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t position) = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t size) = 0;
  // Size minus position.
  virtual int64_t GetRemaining();
  // Replaces the content with the whole of source; the source's position is
  // restored and the own position set to 0, also when the copy fails.
  virtual void LoadFromStream(TStream* source);
  // Position 0, then size 0.
  virtual void Clear();
  // Copies up to count bytes from source's position onward; returns the
  // bytes written. Raises EStreamWriteError when this stream takes fewer
  // bytes than were read.
  virtual int64_t CopyFrom(TStream* source, int64_t count);
  // Returns the bytes read, 0 at the end.
  virtual int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) = 0;
  // Returns the bytes written.
  virtual int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) = 0;
  // WriteData of count bytes from buffer with offset 0.
  virtual int32_t Write(const void* buffer, int32_t count);

  // ReadData of count bytes into buffer with offset 0.
  int32_t Read(void* buffer, int32_t count);

  // Typed transfers of exactly their size; a short read raises
  // EStreamReadError, a short write EStreamWriteError (the position then
  // stands after the bytes that were transferred).
  uint8_t ReadByte();
  uint16_t ReadWord();
  uint16_t ReadWordBE();
  int16_t ReadSmallIntBE();
  uint32_t ReadDWord();
  uint32_t ReadDWordBE();
  int32_t ReadLongInt();
  int64_t ReadInt64();
  float ReadSingle();
  void WriteByte(uint8_t value);
  void WriteWord(uint16_t value);
  void WriteDWord(uint32_t value);
  void WriteLongInt(int32_t value);
  void WriteSingle(float value);

  // String transfers: no length prefix, no terminator, no byte-order mark.
  // start is 0-based (a start below 0 counts as 0); the range is cut at the
  // end of s, so min(count, length - start) characters are transferred.
  //
  // Writes the bytes of s in chunks of at most 2048; a chunk that is not
  // taken whole raises EStreamWriteError.
  void WriteAnsiChars(std::string_view s, int32_t start, int32_t count);
  void WriteAnsiString(std::string_view s) { WriteAnsiChars(s, 0, INT32_MAX); }
  // Each character as two bytes, low byte first, in chunks of at most 1024
  // characters.
  void WriteUnicodeChars(StringView s, int32_t start, int32_t count);
  void WriteUnicodeString(StringView s) { WriteUnicodeChars(s, 0, INT32_MAX); }
  // Fills characters from start on of the existing s without resizing it;
  // reads in chunks of at most 2048 bytes and stops at a chunk that comes
  // short. Returns the bytes stored.
  int32_t ReadAnsiChars(std::string& s, int32_t start, int32_t count);
  // Reads twice as many bytes, in chunks of at most 1024 bytes, each pair
  // one character, low byte first; an odd last byte of a chunk is dropped;
  // stops after a chunk that comes short. Returns the characters stored.
  int32_t ReadUnicodeChars(String& s, int32_t start, int32_t count);

 private:
  void ReadExact(uint8_t* buffer, int32_t count);
  void WriteExact(const uint8_t* buffer, int32_t count);
};

// A stream over a growable byte array. Data() is the storage: its length is
// the capacity, its first GetSize() bytes are the content.
class TMemoryStream : public TStream {
 public:
  // Storage never grows beyond this many bytes.
  static constexpr int32_t kMaxSize = 0x1FFFFFFE;

  int64_t GetPosition() override { return position_; }
  // Below 0 gives 0, beyond the size gives the size; never fails.
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return size_; }
  // S <= 0 empties the stream and its storage. Otherwise the storage grows to
  // exactly S when shorter, and the position is kept within the size. A size
  // above kMaxSize raises EStreamError.
  void SetSize(int64_t size) override;
  void Clear() override;
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;
  void Dispose() override;

  // Grows the capacity (0, 16, 32, 48, 112, 176, 240, 304, then doubling)
  // until it holds newSize bytes, and the size to newSize when smaller.
  // False above kMaxSize or when memory runs out; the stream is then as it was.
  bool Grow(int64_t newSize);

  const std::vector<uint8_t>& Data() const { return data_; }
  uint8_t* Memory() { return data_.data(); }
  int32_t Capacity() const { return static_cast<int32_t>(data_.size()); }
  // The content: the first GetSize() bytes of the storage.
  std::span<const uint8_t> Bytes() const { return {data_.data(), static_cast<size_t>(size_)}; }

 protected:
  std::vector<uint8_t> data_;
  int32_t size_ = 0;
  int32_t position_ = 0;
};

// A stream over an 8-bit string; stream byte i is character i of Data().
// The same rules as TMemoryStream, with the string's length as capacity.
class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string s = {});

  int64_t GetPosition() override { return position_; }
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return size_; }
  // S > 0 resizes the string to exactly S whenever S exceeds the current
  // size (also when the string is already longer).
  void SetSize(int64_t size) override;
  void Clear() override;
  // With a known source size: grows, then reads the bytes into the string
  // with ReadAnsiChars; fewer than wanted raises EStreamReadError.
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;
  void Dispose() override;

  bool Grow(int64_t newSize);

  const std::string& Data() const { return data_; }
  // The content: the first GetSize() characters of the storage.
  std::string_view Content() const { return std::string_view(data_).substr(0, static_cast<size_t>(size_)); }

 private:
  std::string data_;
  int32_t size_ = 0;
  int32_t position_ = 0;
};

// Reads a whole file (or "RES:" resource) through ovStream::ReadFile into
// bytes. False when the name cannot be opened (bytes untouched), when the
// size is unknown or above 2^31 - 1, or when reading raises or comes short.
// An error raised while opening passes to the caller.
bool ReadFileToBytes(const String& fileName, std::vector<uint8_t>& bytes);

// Process-wide hooks through which any module opens a named file or
// resource; the file-stream module installs them at start-up. Until then
// they fail with an assertion that names the missing module. A provider that
// wraps another keeps the previous function and calls it for what it does
// not serve.
namespace ovStream {

// Opens a file, or a "RES:" resource name, for reading; nil when it does not
// exist or cannot be opened.
using TReadFileFunc = std::function<TRef<TStream>(const String& fileName)>;
// Opens a file for writing (recreated when asked); nil when it cannot be opened.
using TWriteFileFunc = std::function<TRef<TStream>(const String& fileName, bool recreate)>;

// The hook variables (function-local statics, so a module's initialiser may
// set them in any order).
TReadFileFunc& ReadFileHook();
TWriteFileFunc& WriteFileHook();

// Calls the installed hooks; a hook that was emptied gives nil.
TRef<TStream> ReadFile(const String& fileName);
TRef<TStream> WriteFile(const String& fileName, bool recreate);

}  // namespace ovStream
