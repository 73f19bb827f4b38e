/*
 * Appends text, raw bytes, indents and line ends to one memory buffer. Writes land at Used and
 * call Grow first when the room left is too small. TakeBytes ends a run: it flushes, then hands
 * the buffer over.
 */
#include "foundation/ovIniInterfaces.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "foundation/ovException.h"
#include "foundation/ovUTF8.h"

void TTextSaver::Put(const char* data, int32_t count) {
  if (count <= 0) return;
  if (Capacity - Used < count) Grow(count);
  std::memcpy(Buffer.data() + Used, data, static_cast<size_t>(count));
  Used += count;
}

void TTextSaver::WriteItem(TTextWriter* writer) {
  if (writer) writer->WriteTo(this);
}

void TTextSaver::WriteSeparator() { Put("\xEF\xBB\xBF", 3); }

void TTextSaver::WriteIndent(int32_t n) {
  static const std::string kSpaces(96, ' ');
  // Written in runs of at most 96: n = 200 gives 96, 96 and 8.
  while (n > 0) {
    const int32_t piece = std::min<int32_t>(n, 96);
    Put(kSpaces.data(), piece);
    n -= piece;
  }
}

void TTextSaver::WriteText(StringView text, int32_t start, int32_t count) {
  start = std::max(start, 0);
  const int32_t length = static_cast<int32_t>(text.size());
  if (start >= length || count <= 0) return;
  // Cutting by subtraction keeps a count of INT32_MAX from overflowing start + count.
  count = std::min(count, length - start);
  const int32_t bytes = UTF8LengthOfRange(text, start, count);
  if (Capacity - Used < bytes) Grow(bytes);
  int32_t offset = Used;
  // Taken after Grow, which may move the storage.
  std::span<uint8_t> room(reinterpret_cast<uint8_t*>(Buffer.data()), Buffer.size());
  UTF8EncodeToBuffer(text, start, count, room, offset, Used + bytes);
  Used = offset;
}

void TTextSaver::WriteLine(StringView text) {
  WriteText(text, 0, static_cast<int32_t>(text.size()));
  WriteNewLine();
}

void TTextSaver::WriteNewLine() {
  if (Capacity - Used >= 2) {
    Buffer[static_cast<size_t>(Used)] = '\r';
    Buffer[static_cast<size_t>(Used) + 1] = '\n';
    Used += 2;
    return;
  }
  Put("\r\n", 2);
}

void TTextSaver::WriteBytes(std::string_view bytes, int32_t start, int32_t count) {
  start = std::max(start, 0);
  const int64_t length = static_cast<int64_t>(bytes.size());
  if (start >= length || count <= 0) return;
  count = static_cast<int32_t>(std::min<int64_t>(count, length - start));
  Put(bytes.data() + start, count);
}

void TBytesTextSaver::Grow(int32_t count) {
  const int64_t need = static_cast<int64_t>(Used) + count;
  // Capacity is 0 at first and after Flush, and doubling 0 would never end. With Used 4000 and
  // count 5000, 4096 doubles to 16384.
  int64_t capacity = Capacity > 0 ? Capacity : 4096;
  while (capacity < need) capacity *= 2;
  OV_ASSERT(capacity <= INT32_MAX, u"Text saver capacity overflow");
  Capacity = static_cast<int32_t>(capacity);
  Buffer.resize(static_cast<size_t>(Capacity));
}

void TBytesTextSaver::Flush() {
  // Must precede the reset of Used. A second Flush with no write between cuts Buffer to nothing,
  // so call TakeBytes without flushing first.
  Buffer.resize(static_cast<size_t>(Used));
  Used = 0;
  Capacity = 0;
}

void TBytesTextSaver::Dispose() {
  Flush();
  TTextSaver::Dispose();
}

std::string TBytesTextSaver::TakeBytes() {
  Flush();
  return std::exchange(Buffer, std::string());
}
