// Text savers: the output side of object-text documents. A writer (anything
// that can put itself into text) writes through a saver, which collects the
// bytes in memory. Documents are only ever written to memory: to copy a tree
// and to pack a whole document into one escaped line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"

class TTextSaver;

// Anything that can write itself through a saver.
class TTextWriter : public TRefObject {
 public:
  virtual void WriteTo(TTextSaver* saver) = 0;
};

// Collects output bytes. Buffer[0, Used) is the output so far; Capacity is
// the size of Buffer (bytes beyond Used are scratch).
class TTextSaver : public TRefObject {
 public:
  std::string Buffer;
  int32_t Used = 0;
  int32_t Capacity = 0;

  // Makes room for at least `count` more bytes.
  virtual void Grow(int32_t count) = 0;
  // Finishes the output.
  virtual void Flush() {}

  // Asks the writer to write itself (nil writes nothing).
  virtual void WriteItem(TTextWriter* writer);
  // The UTF-8 byte-order mark EF BB BF.
  virtual void WriteSeparator();
  // n spaces (nothing for n <= 0).
  virtual void WriteIndent(int32_t n);
  // text[start, start + count) as the system's UTF-8 (0-based; a start below
  // 0 counts as 0, the count is cut at the end of the text).
  virtual void WriteText(StringView text, int32_t start, int32_t count);
  void WriteText(StringView text) { WriteText(text, 0, INT32_MAX); }
  // The whole text, then a line end.
  virtual void WriteLine(StringView text);
  // CR LF.
  virtual void WriteNewLine();
  // bytes[start, start + count) copied; a start below 0 counts as 0 and the
  // count is cut to the bytes present.
  virtual void WriteBytes(std::string_view bytes, int32_t start, int32_t count);
  void WriteBytes(std::string_view bytes) { WriteBytes(bytes, 0, INT32_MAX); }

  // The bytes written so far (valid until the next write).
  std::string_view Output() const { return std::string_view(Buffer.data(), static_cast<size_t>(Used)); }

 protected:
  // Appends raw bytes without any transformation.
  void Put(const char* data, int32_t count);
  void PutByte(char b) {
    if (Used >= Capacity) Grow(1);
    Buffer[static_cast<size_t>(Used++)] = b;
  }
};

// The saver over a growing byte buffer: 4096 bytes at the first growth, then
// doubled. Flush cuts Buffer to exactly the output and starts over.
class TBytesTextSaver : public TTextSaver {
 public:
  void Grow(int32_t count) override;
  void Flush() override;
  void Dispose() override;

  // Flushes and hands the output over, leaving the saver empty.
  std::string TakeBytes();
};
