/*
 * Moves bytes, numbers and text between streams, and supplies two in-memory streams, one over a
 * byte vector and one over an 8-bit string. The typed reads and writes of TStream go through Read
 * and Write to the ReadData and WriteData of the concrete stream, which report a short transfer by
 * their count; the typed layer mostly turns that into an exception. Both memory streams share the
 * storage templates below, where the length of the container is the capacity and a separate size
 * marks the content. Files are opened through two replaceable hooks.
 */
#include "foundation/ovStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace {

constexpr int32_t kCopyBufferSize = 32768;
constexpr int32_t kAnsiChunk = 2048;
constexpr int32_t kUnicodeChunkChars = 1024;
// Has to stay even, so that a full chunk does not split a two-byte character.
constexpr int32_t kUnicodeReadChunkBytes = 1024;

// The span points into the string's own buffer and is invalid once the string is resized.
std::span<uint8_t> AsBytes(std::string& s) { return {reinterpret_cast<uint8_t*>(s.data()), s.size()}; }

// The next capacity of the memory and string streams: small steps while the
// storage is small, doubling above 256 bytes so that appending stays linear.
int64_t GrownCapacity(int64_t cap, int64_t newSize) {
  // Starting from 0 the steps are 16, 32, 48, 112, 176, 240, 304, 608, so a request for 300 bytes
  // yields 304. A capacity that already suffices is returned unchanged.
  while (cap < newSize) {
    if (cap > 256) {
      cap *= 2;
    } else if (cap > 32) {
      cap += 64;
    } else {
      cap += 16;
    }
  }
  return cap;
}

// The storage rules shared by the memory stream (byte vector) and the string
// stream (8-bit string).
template <typename Storage>
bool GrowStorage(Storage& data, int32_t& size, int64_t newSize) {
  // Refusal is reported as false, not thrown, so that a write can answer 0 and CopyFrom can throw
  // its own exception.
  if (newSize > TMemoryStream::kMaxSize) return false;
  const int64_t cap = static_cast<int64_t>(data.size());
  const int64_t newCap = GrownCapacity(cap, newSize);
  if (newCap != cap) {
    try {
      data.resize(static_cast<size_t>(newCap));
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
  }
  // Growing only raises the size; a smaller newSize leaves the content as long as it was.
  if (size < newSize) size = static_cast<int32_t>(newSize);
  return true;
}

template <typename Storage>
int32_t ReadStorage(const Storage& data, int32_t size, int32_t& position, std::span<uint8_t> buffer,
                    int32_t offset, int32_t count) {
  if (offset < 0) offset = 0;
  if (static_cast<size_t>(offset) >= buffer.size()) return 0;
  // The smallest of the request, the room in the buffer and the bytes left wins: size 10, position
  // 8 and count 5 read 2 bytes. A negative count falls out at the next test.
  const int64_t n = std::min({static_cast<int64_t>(count), static_cast<int64_t>(buffer.size()) - offset,
                              static_cast<int64_t>(size) - position});
  if (n <= 0) return 0;
  std::memcpy(buffer.data() + offset, data.data() + position, static_cast<size_t>(n));
  position += static_cast<int32_t>(n);
  return static_cast<int32_t>(n);
}

template <typename Storage>
int32_t WriteStorage(Storage& data, int32_t& size, int32_t& position, std::span<const uint8_t> buffer,
                     int32_t offset, int32_t count) {
  if (offset < 0) offset = 0;
  if (static_cast<size_t>(offset) >= buffer.size()) return 0;
  count = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size()) - offset));
  if (count <= 0) return 0;
  // Position plus count may pass the int32_t range, so the end is computed in 64 bits before it is
  // checked against the limit.
  const int64_t end = static_cast<int64_t>(position) + count;
  // A failed growth leaves position and content as they were; the 0 tells the caller that nothing
  // was written.
  if (end > size && !GrowStorage(data, size, end)) return 0;
  // The data pointer has to be fetched after the growth, which may have moved the storage.
  std::memcpy(data.data() + position, buffer.data() + offset, static_cast<size_t>(count));
  position = static_cast<int32_t>(end);
  if (size < position) size = position;
  return count;
}

int32_t ClampPosition(int64_t position, int32_t size) {
  // Keeps the position within 0..size, which the subtraction in ReadStorage and the copy in
  // WriteStorage rely on.
  if (position <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(position, size));
}

// The range [start, start + n) of a text of the given length that a string
// transfer covers; n <= 0 means nothing.
int64_t RangeCount(int32_t& start, int32_t count, size_t length) {
  // The corrected start goes back to the caller through the reference, while count is not
  // shortened for it: start -2 and count 5 become 0 and 5. A start of 12 in a text of length 10
  // gives -2, which callers treat as nothing to do.
  if (start < 0) start = 0;
  return std::min<int64_t>(count, static_cast<int64_t>(length) - start);
}

}  // namespace

// --- TStream ---------------------------------------------------------------

int64_t TStream::GetRemaining() { return GetSize() - GetPosition(); }

void TStream::Clear() {
  SetPosition(0);
  SetSize(0);
}

// Replaces the content with the whole source, read from its beginning, and then puts the source
// back where it stood, also on failure. The old content is dropped first, so it is gone even when
// the load fails, and the source must be a different stream.
void TStream::LoadFromStream(TStream* source) {
  Clear();
  const int64_t sourcePosition = source->GetPosition();
  try {
    source->SetPosition(0);
    const int64_t n = source->GetSize();
    // A negative size stands for a source that cannot tell its length; it is copied until a read
    // returns nothing.
    if (n < 0) {
      CopyFrom(source, INT64_MAX);
    } else {
      // Setting the size first lets a target refuse an excessive length before any byte is copied.
      // Fewer bytes than announced count as an error.
      SetSize(n);
      if (CopyFrom(source, n) != n) throw EStreamError();
    }
  } catch (...) {
    source->SetPosition(sourcePosition);
    SetPosition(0);
    throw;
  }
  source->SetPosition(sourcePosition);
  SetPosition(0);
}

// Copies from the current position of the source to the current position of this stream. A count
// of 70000 moves as 32768, 32768 and 4464 bytes. A read shorter than asked does not end the loop,
// but one that returns nothing does, so the result may be below count.
int64_t TStream::CopyFrom(TStream* source, int64_t count) {
  std::vector<uint8_t> buffer(kCopyBufferSize);
  int64_t written = 0;
  while (count > 0) {
    const int32_t n = source->ReadData(buffer, 0, static_cast<int32_t>(std::min<int64_t>(count, kCopyBufferSize)));
    if (n <= 0) break;
    count -= n;
    const int32_t w = WriteData(buffer, 0, n);
    written += w;
    // What was written before the short write stays in the stream.
    if (w != n) throw EStreamWriteError();
  }
  return written;
}

int32_t TStream::Write(const void* buffer, int32_t count) {
  // A negative count must not become a huge span length, so it gets an empty span.
  const size_t length = count > 0 ? static_cast<size_t>(count) : 0;
  return WriteData({static_cast<const uint8_t*>(buffer), length}, 0, count);
}

int32_t TStream::Read(void* buffer, int32_t count) {
  const size_t length = count > 0 ? static_cast<size_t>(count) : 0;
  return ReadData({static_cast<uint8_t*>(buffer), length}, 0, count);
}

void TStream::ReadExact(uint8_t* buffer, int32_t count) {
  // No rewind takes place: after a short read the position stays where that read left it.
  if (Read(buffer, count) != count) throw EStreamReadError();
}

void TStream::WriteExact(const uint8_t* buffer, int32_t count) {
  if (Write(buffer, count) != count) throw EStreamWriteError();
}

uint8_t TStream::ReadByte() {
  uint8_t b[1];
  ReadExact(b, 1);
  return b[0];
}

uint16_t TStream::ReadWord() {
  uint8_t b[2];
  ReadExact(b, 2);
  // The bytes are joined by shifts, so the result does not depend on the byte order of the
  // machine: 34 12 (hex) gives 0x1234 here and 0x3412 in ReadWordBE.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint16_t TStream::ReadWordBE() {
  uint8_t b[2];
  ReadExact(b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

int16_t TStream::ReadSmallIntBE() { return static_cast<int16_t>(ReadWordBE()); }

uint32_t TStream::ReadDWord() {
  uint8_t b[4];
  ReadExact(b, 4);
  // Each byte is widened to unsigned first, because shifting an int left by 24 could reach its
  // sign bit.
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

uint32_t TStream::ReadDWordBE() {
  uint8_t b[4];
  ReadExact(b, 4);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

int32_t TStream::ReadLongInt() { return static_cast<int32_t>(ReadDWord()); }

int64_t TStream::ReadInt64() {
  uint8_t b[8];
  ReadExact(b, 8);
  uint64_t v = 0;
  // Runs from the last byte down, so that b[0] ends up in the lowest eight bits.
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return static_cast<int64_t>(v);
}

// Reinterprets the 32 bits without a numeric conversion; WriteSingle is its exact counterpart.
float TStream::ReadSingle() { return std::bit_cast<float>(ReadDWord()); }

void TStream::WriteByte(uint8_t value) { WriteExact(&value, 1); }

void TStream::WriteWord(uint16_t value) {
  const uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
  WriteExact(b, 2);
}

void TStream::WriteDWord(uint32_t value) {
  const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  WriteExact(b, 4);
}

void TStream::WriteLongInt(int32_t value) { WriteDWord(static_cast<uint32_t>(value)); }

void TStream::WriteSingle(float value) { WriteDWord(std::bit_cast<uint32_t>(value)); }

// Writes the bare characters, with no length or terminator, so a reader has to know the count. A
// count of 5000 goes out as 2048, 2048 and 904 bytes.
void TStream::WriteAnsiChars(std::string_view s, int32_t start, int32_t count) {
  int64_t n = RangeCount(start, count, s.size());
  // start may lie beyond the text when n is not positive, so the pointer is moved only if there is
  // something to write.
  const char* p = s.data() + (n > 0 ? start : 0);
  while (n > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(n, kAnsiChunk));
    if (Write(p, chunk) != chunk) throw EStreamWriteError();
    p += chunk;
    n -= chunk;
  }
}

void TStream::WriteUnicodeChars(StringView s, int32_t start, int32_t count) {
  int64_t n = RangeCount(start, count, s.size());
  uint8_t buffer[2 * kUnicodeChunkChars];
  size_t index = static_cast<size_t>(start);
  while (n > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(n, kUnicodeChunkChars));
    for (int32_t i = 0; i < chunk; ++i) {
      // Each UTF-16 unit is stored low byte first. start and count are in units, so a surrogate
      // pair counts as two.
      const char16_t c = s[index + i];
      buffer[2 * i] = static_cast<uint8_t>(c);
      buffer[2 * i + 1] = static_cast<uint8_t>(c >> 8);
    }
    if (Write(buffer, 2 * chunk) != 2 * chunk) throw EStreamWriteError();
    index += chunk;
    n -= chunk;
  }
}

int32_t TStream::ReadAnsiChars(std::string& s, int32_t start, int32_t count) {
  int64_t n = RangeCount(start, count, s.size());
  int32_t stored = 0;
  // Fills the string in place and does not resize it: the caller has to give it its length
  // beforehand, and characters past the returned number keep their old values.
  const std::span<uint8_t> bytes = AsBytes(s);
  while (n > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(n, kAnsiChunk));
    const int32_t r = ReadData(bytes, start + stored, chunk);
    if (r <= 0) break;
    stored += r;
    n -= r;
    // A read shorter than the chunk is taken as the end of the data.
    if (r < chunk) break;
  }
  return stored;
}

int32_t TStream::ReadUnicodeChars(String& s, int32_t start, int32_t count) {
  int64_t bytesLeft = 2 * RangeCount(start, count, s.size());
  uint8_t buffer[kUnicodeReadChunkBytes];
  int32_t stored = 0;
  while (bytesLeft > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(bytesLeft, kUnicodeReadChunkBytes));
    const int32_t r = ReadData(buffer, 0, chunk);
    // With an odd number of bytes the last one is read but not stored: 5 bytes give 2 characters.
    const int32_t chars = r > 0 ? r / 2 : 0;
    for (int32_t i = 0; i < chars; ++i) {
      s[static_cast<size_t>(start + stored + i)] = static_cast<char16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
    }
    stored += chars;
    // Subtracting the chunk equals subtracting r, since the loop ends below whenever the two
    // differ.
    bytesLeft -= chunk;
    if (r < chunk) break;
  }
  return stored;
}

// --- TMemoryStream ---------------------------------------------------------

void TMemoryStream::SetPosition(int64_t position) { position_ = ClampPosition(position, size_); }

void TMemoryStream::SetSize(int64_t size) {
  if (size <= 0) {
    Clear();
    return;
  }
  // A size read from outside data must not allocate without bound.
  if (size > kMaxSize) throw EStreamError();
  // Allocates exactly the size asked for, without the steps of GrownCapacity. A smaller size keeps
  // the storage and only moves the end of the content.
  if (static_cast<int64_t>(data_.size()) < size) {
    try {
      data_.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      throw EStreamError();
    }
  }
  size_ = static_cast<int32_t>(size);
  position_ = std::min(position_, size_);
}

void TMemoryStream::Clear() {
  // Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
  std::vector<uint8_t>().swap(data_);
  size_ = 0;
  position_ = 0;
}

bool TMemoryStream::Grow(int64_t newSize) { return GrowStorage(data_, size_, newSize); }

int64_t TMemoryStream::CopyFrom(TStream* source, int64_t count) {
  const int64_t sourceSize = source->GetSize();
  // Without a known source size the storage cannot be prepared in one step, so the chunked copy of
  // the base class takes over.
  if (sourceSize < 0) return TStream::CopyFrom(source, count);
  const int64_t n = std::min(count, sourceSize - source->GetPosition());
  if (n <= 0) return 0;
  // The bytes go straight into the storage, which must hold them first.
  if (!Grow(static_cast<int64_t>(position_) + n)) throw EStreamWriteError();
  // Saves the intermediate buffer of the base version. ReadData does not go through this stream's
  // own position, which is therefore advanced by hand once the full count has arrived; on a short
  // read it stays put while size_ keeps its grown value.
  const int32_t r = source->ReadData(data_, position_, static_cast<int32_t>(n));
  if (r != n) throw EStreamReadError();
  position_ += r;
  return r;
}

int32_t TMemoryStream::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  return ReadStorage(data_, size_, position_, buffer, offset, count);
}

int32_t TMemoryStream::WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  return WriteStorage(data_, size_, position_, buffer, offset, count);
}

void TMemoryStream::Dispose() {
  Clear();
  TStream::Dispose();
}

// --- TStringStream ---------------------------------------------------------

TStringStream::TStringStream(std::string s) : data_(std::move(s)) {
  // The content of a longer string could not be addressed by 32-bit positions.
  if (data_.size() > static_cast<size_t>(TMemoryStream::kMaxSize)) throw EStreamError();
  size_ = static_cast<int32_t>(data_.size());
}

void TStringStream::SetPosition(int64_t position) { position_ = ClampPosition(position, size_); }

void TStringStream::SetSize(int64_t size) {
  if (size <= 0) {
    Clear();
    return;
  }
  if (size > TMemoryStream::kMaxSize) throw EStreamError();
  // Compares with the content size, not the storage, so the resize may also cut spare room: with
  // 10 bytes used of 16, a size of 12 leaves a string of 12. The string stays at least as long as
  // size_ either way.
  if (size > size_) {
    try {
      data_.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      throw EStreamError();
    }
  }
  size_ = static_cast<int32_t>(size);
  position_ = std::min(position_, size_);
}

void TStringStream::Clear() {
  std::string().swap(data_);
  size_ = 0;
  position_ = 0;
}

bool TStringStream::Grow(int64_t newSize) { return GrowStorage(data_, size_, newSize); }

int64_t TStringStream::CopyFrom(TStream* source, int64_t count) {
  const int64_t sourceSize = source->GetSize();
  if (sourceSize < 0) return TStream::CopyFrom(source, count);
  const int64_t n = std::min(count, sourceSize - source->GetPosition());
  if (n <= 0) return 0;
  if (!Grow(static_cast<int64_t>(position_) + n)) throw EStreamWriteError();
  // ReadAnsiChars limits itself to the length of data_, so the Grow call above has to come first.
  // The bytes then arrive in chunks directly at position_.
  const int32_t r = source->ReadAnsiChars(data_, position_, static_cast<int32_t>(n));
  if (r != n) throw EStreamReadError();
  position_ += r;
  return r;
}

int32_t TStringStream::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  const std::string& data = data_;
  return ReadStorage(data, size_, position_, buffer, offset, count);
}

int32_t TStringStream::WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  return WriteStorage(data_, size_, position_, buffer, offset, count);
}

void TStringStream::Dispose() {
  Clear();
  TStream::Dispose();
}

// --- Reading whole files and the hooks -------------------------------------

bool ReadFileToBytes(const String& fileName, std::vector<uint8_t>& bytes) {
  // The file is opened outside the try block, so an exception thrown by the hook reaches the
  // caller; those raised while reading become false.
  TRef<TStream> stream = ovStream::ReadFile(fileName);
  if (!stream) return false;
  try {
    const int64_t size = stream->GetSize();
    // A size that does not fit the 32-bit count would be read in part and
    // reported as complete.
    if (size < 0 || size > INT32_MAX) return false;
    // bytes takes its new length before the read, so its content is meaningful only when the
    // result is true.
    bytes.resize(static_cast<size_t>(size));
    return stream->Read(bytes.data(), static_cast<int32_t>(size)) == size;
  } catch (const std::exception&) {
    return false;
  }
}

namespace ovStream {

TReadFileFunc& ReadFileHook() {
  // A function-local static is set up on the first call, so another module can assign the hook
  // during its own static initialization, whatever the order. The reference returned is the hook
  // itself, and assigning to it replaces the default.
  static TReadFileFunc hook = [](const String&) -> TRef<TStream> {
    OV_FAIL(u"ovStream.ReadFile is not assigned: the module udFileStream must be linked into the program");
  };
  return hook;
}

TWriteFileFunc& WriteFileHook() {
  static TWriteFileFunc hook = [](const String&, bool) -> TRef<TStream> {
    OV_FAIL(u"ovStream.WriteFile is not assigned: the module udFileStream must be linked into the program");
  };
  return hook;
}

TRef<TStream> ReadFile(const String& fileName) {
  const TReadFileFunc& hook = ReadFileHook();
  // An empty hook gives a null stream and is not called, so callers have to test the result, as
  // ReadFileToBytes does.
  return hook ? hook(fileName) : nullptr;
}

TRef<TStream> WriteFile(const String& fileName, bool recreate) {
  const TWriteFileFunc& hook = WriteFileHook();
  return hook ? hook(fileName, recreate) : nullptr;
}

}  // namespace ovStream
