// Scanners that read a text stream of any size through a 32 KiB window, by
// byte offsets: they report and move the position, skip bytes of an ASCII
// character class and decode the text between two offsets in the encoding
// the stream's byte-order mark announces (none: the ANSI code page; EF BB BF:
// UTF-8; FF FE / FE FF: UTF-16 little / big endian).
//
// All offsets are 64-bit byte offsets into the stream (0 is the first byte
// of the stream, not of the text). Reading never goes past the bytes the
// stream holds.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "foundation/ovStringUtils.h"

class TTextScanner : public TRefObject {
 public:
  // A nil stream fails with an assertion. The scanner holds a counted
  // reference to the stream; ownsStream records whether it was handed over.
  TTextScanner(TRef<TStream> stream, bool ownsStream, int64_t textStart);

  TStream* Source() const { return source_.Get(); }
  bool OwnsSource() const { return ownsSource_; }
  // Where the text begins, after a byte-order mark.
  int64_t TextStart() const { return textStart_; }
  // The last window fill read nothing.
  bool EndReached() const { return endReached_; }
  // A decoding failed (cleared by Reset).
  bool Failed() const { return failed_; }
  // Text of the last decoding failure: the class name, then ".GetText: ...".
  const String& ErrorText() const { return errorText_; }

  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t offset) = 0;
  // Clears Failed and goes back to TextStart.
  virtual void Reset() = 0;
  // Moves forward to the first character below 128 that is in the set (only
  // the ASCII half of the set is used); true when found, false at the end.
  virtual bool SkipUntil(const TCharSet& set) = 0;
  // Moves forward over ASCII characters in the set; true at the first other
  // character (any character from 128 up stops), false at the end.
  virtual bool SkipWhile(const TCharSet& set) = 0;
  // text := the bytes [offset, offset + count) decoded by GetText. The range
  // is cut at the end of the stream; a negative offset gives false and empty
  // text. False when decoding fails.
  virtual bool ReadBytes(int64_t offset, int32_t count, String& text) = 0;
  // ReadBytes, then the text encoded with the system's UTF-8 encoder.
  virtual bool ReadUTF8Text(int64_t offset, int32_t count, std::string& text);
  // The character at the position (ASCII scanners: the byte; UTF-16: the
  // code unit below 128, else 255); 0 at the end.
  virtual uint8_t CurrentChar() = 0;
  // Moves the position by count bytes; false, with the position unchanged,
  // when the stream does not reach that far (or the move would go before
  // TextStart).
  virtual bool Skip(int64_t count);
  // text := bytes[start, start + count) decoded (the range is cut to the
  // span). A failure sets Failed and ErrorText and gives false.
  virtual bool GetText(std::span<const uint8_t> bytes, int32_t start, int32_t count, String& text) = 0;

  void Dispose() override;

 protected:
  void SetEndReached(bool value) { endReached_ = value; }
  void SetFailed(bool value) { failed_ = value; }
  // Failed := true; ErrorText := class name + ".GetText: " + reason.
  void FailGetText(const char16_t* reason);

 private:
  TRef<TStream> source_;
  bool ownsSource_;
  int64_t textStart_;
  bool endReached_ = false;
  bool failed_ = false;
  String errorText_;
};

// The window: WindowSize valid bytes of the stream from WindowStart, with the
// position at WindowPos inside it.
class TBufferedScanner : public TTextScanner {
 public:
  static constexpr int32_t kWindowSize = 32768;
  // Counts up to this many bytes outside the window are read through a
  // buffer on the stack.
  static constexpr int32_t kLocalBufferSize = 1025;

  // Fills the window at textStart.
  TBufferedScanner(TRef<TStream> stream, bool ownsStream, int64_t textStart);

  int64_t WindowStart() const { return windowStart_; }
  int32_t WindowSize() const { return windowSize_; }
  int32_t WindowPos() const { return windowPos_; }

  // WindowStart + WindowPos.
  int64_t GetPosition() override;
  // Moves inside the window when the offset lies in it, else refills there.
  void SetPosition(int64_t offset) override;
  void Reset() override;
  bool ReadBytes(int64_t offset, int32_t count, String& text) override;
  void Dispose() override;

 protected:
  // Refills the window at offset (not below TextStart, not beyond the end of
  // the stream); true when anything was read.
  bool FillWindow(int64_t offset);
  // True when at least n bytes lie at the position inside the window,
  // refilling at the position when fewer do.
  bool EnsureBytes(int32_t n);
  const uint8_t* WindowData() const { return window_.data(); }
  void Advance(int32_t n) { windowPos_ += n; }

  // Bytes the stream holds from offset on, at most count (count when the
  // size is unknown).
  int32_t CutToStream(int64_t offset, int32_t count);

 private:
  int64_t windowStart_ = 0;
  std::vector<uint8_t> window_;
  int32_t windowSize_ = 0;
  int32_t windowPos_ = 0;
};

// Text in the system's ANSI code page.
class TAnsiScanner : public TBufferedScanner {
 public:
  using TBufferedScanner::TBufferedScanner;

  bool SkipUntil(const TCharSet& set) override;
  bool SkipWhile(const TCharSet& set) override;
  uint8_t CurrentChar() override;
  bool GetText(std::span<const uint8_t> bytes, int32_t start, int32_t count, String& text) override;
};

// UTF-8 text. Decoding is strict: an invalid byte fails with ".GetText:
// Invalid Input Data Char", bytes that end inside a sequence with ".GetText:
// Not Enought Data for Text Conversion".
class TUTF8Scanner : public TAnsiScanner {
 public:
  using TAnsiScanner::TAnsiScanner;

  // The bytes themselves, read straight from the stream and cut to what the
  // stream holds after offset; true when all those bytes were read.
  bool ReadUTF8Text(int64_t offset, int32_t count, std::string& text) override;
  bool GetText(std::span<const uint8_t> bytes, int32_t start, int32_t count, String& text) override;
};

// UTF-16 text; positions move in steps of one code unit (two bytes).
class TUTF16Scanner : public TBufferedScanner {
 public:
  TUTF16Scanner(TRef<TStream> stream, bool ownsStream, int64_t textStart, bool bigEndian);

  bool BigEndian() const { return bigEndian_; }

  bool SkipUntil(const TCharSet& set) override;
  bool SkipWhile(const TCharSet& set) override;
  uint8_t CurrentChar() override;
  // An odd byte count fails with ".GetText: Invalid Text Conversion Len".
  bool GetText(std::span<const uint8_t> bytes, int32_t start, int32_t count, String& text) override;

 private:
  // The code unit at the position; the caller has ensured two bytes.
  char16_t UnitAtPosition() const;
  bool bigEndian_;
};

// The factory: positions the stream at 0, reads up to three bytes and makes
// the scanner their byte-order mark names (TextStart after the mark), or an
// ANSI scanner from 0 when there is none.
TRef<TTextScanner> CreateTextScanner(TRef<TStream> stream, bool ownsStream);

// The process-wide hook through which a scanner is made; this module
// installs CreateTextScanner in it.
using TTextScannerFactory = std::function<TRef<TTextScanner>(TRef<TStream> stream, bool ownsStream)>;
TTextScannerFactory& TextScannerFactory();
