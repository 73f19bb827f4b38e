/*
 * Reads text from a stream in ANSI, UTF-8 or UTF-16, with positions counted in bytes.
 * TBufferedScanner keeps a window of raw bytes, and the Skip functions and CurrentChar walk
 * through it by way of EnsureBytes and Advance. ReadBytes fetches any range by offset without
 * moving the scan position and leaves decoding to the GetText of the concrete class.
 * CreateTextScanner picks that class from the byte order mark and passes the offset behind the
 * mark as the start of the text. The stream's own position is shared, so code here sets it before
 * reading.
 */
#include "foundation/ovTextScanner2.h"

#include <algorithm>
#include <array>

#include "foundation/ovUTF8.h"
#include "foundation/udStringUtils.h"

// --- TTextScanner ------------------------------------------------------------

TTextScanner::TTextScanner(TRef<TStream> stream, bool ownsStream, int64_t textStart)
    : source_(std::move(stream)), ownsSource_(ownsStream), textStart_(std::max<int64_t>(textStart, 0)) {
  OV_ASSERT(source_ != nullptr, u"Text scanner without a stream");
}

bool TTextScanner::ReadUTF8Text(int64_t offset, int32_t count, std::string& text) {
  String s;
  const bool ok = ReadBytes(offset, count, s);
  // The general way round: decode to UTF-16, then encode again. TUTF8Scanner overrides this with a
  // direct copy of the bytes.
  text = UTF8EncodeW(s);
  return ok;
}

bool TTextScanner::Skip(int64_t count) {
  const int64_t old = GetPosition();
  int64_t target = 0;
  if (__builtin_add_overflow(old, count, &target)) return false;
  SetPosition(target);
  // SetPosition may stop short at either end of the text, so landing exactly on target is the test
  // of success. From position 10 with the text starting at 3, Skip(-20) aims at -10, lands on 3,
  // goes back to 10 and returns false.
  if (GetPosition() == target) return true;
  SetPosition(old);
  return false;
}

void TTextScanner::FailGetText(const char16_t* reason) {
  failed_ = true;
  // Names the concrete class through ClassName, so the message tells which decoder refused the
  // data.
  errorText_ = FromUTF8(ClassName()) + u".GetText: " + reason;
}

void TTextScanner::Dispose() {
  source_.Reset();
  TRefObject::Dispose();
}

// --- TBufferedScanner --------------------------------------------------------

TBufferedScanner::TBufferedScanner(TRef<TStream> stream, bool ownsStream, int64_t textStart)
    : TTextScanner(std::move(stream), ownsStream, textStart) {
  // Source() and TextStart() are usable here because the base class is built first; the stream
  // parameter has already been moved from.
  FillWindow(TextStart());
}

bool TBufferedScanner::FillWindow(int64_t offset) {
  windowPos_ = 0;
  windowSize_ = 0;
  // Never before the text start, which keeps the byte order mark out of the window.
  windowStart_ = std::max(offset, TextStart());
  if (window_.empty()) window_.resize(kWindowSize);
  TStream* s = Source();
  // A stream that cannot be positioned that far is shorter: the window
  // starts where the stream ends.
  const int64_t size = s->GetSize();
  if (size >= 0 && windowStart_ > size) windowStart_ = size;
  s->SetPosition(windowStart_);
  const int64_t reached = s->GetPosition();
  // GetPosition is derived from windowStart_, so it must state where the stream really stands or
  // later offsets would be shifted.
  if (reached >= 0 && reached < windowStart_) windowStart_ = reached;
  // A stream may deliver less than asked before its end; keep reading until
  // the window is full or a read gives nothing.
  while (windowSize_ < kWindowSize) {
    const int32_t n = s->Read(window_.data() + windowSize_, kWindowSize - windowSize_);
    if (n <= 0) break;
    // Capped so that the size stays within the window whatever Read reports.
    windowSize_ += std::min(n, kWindowSize - windowSize_);
  }
  // A partly filled window does not count as the end; that takes a fill that brings no byte at
  // all.
  SetEndReached(windowSize_ == 0);
  return windowSize_ > 0;
}

bool TBufferedScanner::EnsureBytes(int32_t n) {
  if (windowSize_ - windowPos_ >= n) return true;
  // Refills from the current position, so unread bytes move to the front and are read again. With
  // one byte of a UTF-16 unit left at the window's end, both bytes then lie side by side. Near the
  // end of the stream n bytes may still not be there, hence the second test.
  FillWindow(GetPosition());
  return windowSize_ - windowPos_ >= n;
}

int64_t TBufferedScanner::GetPosition() { return windowStart_ + windowPos_; }

void TBufferedScanner::SetPosition(int64_t offset) {
  // An offset just past the last byte is outside the window and causes a refill, which is how
  // reading moves on to the next block.
  if (offset >= windowStart_ && offset - windowStart_ < windowSize_) {
    windowPos_ = static_cast<int32_t>(offset - windowStart_);
  } else {
    FillWindow(offset);
  }
}

void TBufferedScanner::Reset() {
  SetFailed(false);
  FillWindow(TextStart());
}

int32_t TBufferedScanner::CutToStream(int64_t offset, int32_t count) {
  if (count <= 0) return 0;
  const int64_t size = Source()->GetSize();
  if (size < 0) return count;
  // Size 100, offset 90, count 20 gives 10; an offset beyond the end gives 0. A negative size
  // leaves count uncut.
  return static_cast<int32_t>(std::clamp<int64_t>(size - offset, 0, count));
}

bool TBufferedScanner::ReadBytes(int64_t offset, int32_t count, String& text) {
  text.clear();
  if (offset < 0) return false;
  // Bytes beyond the end of the stream do not exist: they are not decoded.
  count = CutToStream(offset, count);
  // Served from the window without touching the stream. The sum is formed in 64 bits, so it cannot
  // overflow.
  if (offset >= windowStart_ && offset - windowStart_ + count <= windowSize_) {
    return GetText({window_.data(), static_cast<size_t>(windowSize_)},
                   static_cast<int32_t>(offset - windowStart_), count, text);
  }
  std::array<uint8_t, kLocalBufferSize> local;
  std::vector<uint8_t> heap;
  std::span<uint8_t> buffer(local);
  if (count > kLocalBufferSize) {
    heap.resize(static_cast<size_t>(count));
    buffer = heap;
  }
  TStream* s = Source();
  // Moves the stream but not windowStart_ or windowPos_. The scan is unaffected because FillWindow
  // positions the stream itself before reading.
  s->SetPosition(offset);
  int32_t got = 0;
  while (got < count) {
    const int32_t n = s->Read(buffer.data() + got, count - got);
    if (n <= 0) break;
    got += std::min(n, count - got);
  }
  const bool ok = GetText(buffer.first(static_cast<size_t>(got)), 0, got, text);
  // count was already cut to the stream, so a request running past the end can succeed with fewer
  // bytes. A shorter read returns false, though the bytes that came were still passed to GetText.
  return ok && got == count;
}

void TBufferedScanner::Dispose() {
  window_.clear();
  window_.shrink_to_fit();
  TTextScanner::Dispose();
}

// --- TAnsiScanner ------------------------------------------------------------

namespace {

// Takes bytes and UTF-16 units alike. Values from 128 up are in no set here, so SkipUntil passes
// over them and SkipWhile stops at them.
bool InAsciiSet(uint32_t c, const TCharSet& set) { return c < 128 && set.Contains(static_cast<uint8_t>(c)); }

}  // namespace

bool TAnsiScanner::SkipUntil(const TCharSet& set) {
  while (EnsureBytes(1)) {
    // Returns with the position on the character found, not behind it.
    if (InAsciiSet(WindowData()[WindowPos()], set)) return true;
    Advance(1);
  }
  return false;
}

bool TAnsiScanner::SkipWhile(const TCharSet& set) {
  while (EnsureBytes(1)) {
    if (!InAsciiSet(WindowData()[WindowPos()], set)) return true;
    Advance(1);
  }
  return false;
}

// 0 means the end of the text but is also what a zero byte in the data gives.
uint8_t TAnsiScanner::CurrentChar() { return EnsureBytes(1) ? WindowData()[WindowPos()] : 0; }

bool TAnsiScanner::GetText(std::span<const uint8_t> bytes, int32_t start, int32_t count, String& text) {
  CodePageToUnicode(text, bytes, start, count, 0);
  return true;
}

// --- TUTF8Scanner ------------------------------------------------------------

bool TUTF8Scanner::ReadUTF8Text(int64_t offset, int32_t count, std::string& text) {
  // Copies the stream's bytes as they are, with neither the window nor a check that they are
  // well-formed.
  text.clear();
  if (offset < 0) return false;
  count = CutToStream(offset, count);
  text.resize(static_cast<size_t>(count));
  TStream* s = Source();
  s->SetPosition(offset);
  int32_t got = 0;
  while (got < count) {
    const int32_t n = s->Read(text.data() + got, count - got);
    if (n <= 0) break;
    got += std::min(n, count - got);
  }
  // Drops the unread tail after a short read, so text holds just the bytes received.
  text.resize(static_cast<size_t>(got));
  return got == count;
}

bool TUTF8Scanner::GetText(std::span<const uint8_t> bytes, int32_t start, int32_t count, String& text) {
  text.clear();
  ClampRange(bytes.size(), start, count);
  if (count == 0) return true;
  const int32_t length = static_cast<int32_t>(bytes.size());
  int32_t pos = start;
  int32_t units = 0;
  // The scan comes before decoding so that a sequence cut off by the range and a malformed one get
  // different messages. The scanned pos and units are not used afterwards.
  switch (UTF8Scan(bytes.data(), length, pos, units, start + count)) {
    case utf8Truncated:
      FailGetText(u"Not Enought Data for Text Conversion");
      return false;
    case utf8Invalid:
      FailGetText(u"Invalid Input Data Char");
      return false;
    default:
      break;
  }
  // A 4-byte sequence beyond U+10FFFF is invalid input, not a broken
  // invariant of the program.
  if (!UTF8DecodeRange(bytes.data(), length, start, count, text)) {
    FailGetText(u"Invalid Input Data Char");
    return false;
  }
  return true;
}

// --- TUTF16Scanner -----------------------------------------------------------

TUTF16Scanner::TUTF16Scanner(TRef<TStream> stream, bool ownsStream, int64_t textStart, bool bigEndian)
    : TBufferedScanner(std::move(stream), ownsStream, textStart), bigEndian_(bigEndian) {}

char16_t TUTF16Scanner::UnitAtPosition() const {
  // Needs two bytes in the window, so callers go through EnsureBytes(2) first. Bytes 00 41 are 'A'
  // in big-endian order, 41 00 in little-endian.
  const uint8_t* p = WindowData() + WindowPos();
  return bigEndian_ ? static_cast<char16_t>((p[0] << 8) | p[1]) : static_cast<char16_t>(p[0] | (p[1] << 8));
}

bool TUTF16Scanner::SkipUntil(const TCharSet& set) {
  // A single odd byte at the end of the stream ends the loop and stays unread.
  while (EnsureBytes(2)) {
    if (InAsciiSet(UnitAtPosition(), set)) return true;
    Advance(2);
  }
  return false;
}

bool TUTF16Scanner::SkipWhile(const TCharSet& set) {
  while (EnsureBytes(2)) {
    if (!InAsciiSet(UnitAtPosition(), set)) return true;
    Advance(2);
  }
  return false;
}

uint8_t TUTF16Scanner::CurrentChar() {
  if (!EnsureBytes(2)) return 0;
  const char16_t unit = UnitAtPosition();
  // 255 stands for any unit outside ASCII, so a caller can tell it from the 0 returned at the end.
  return unit < 128 ? static_cast<uint8_t>(unit) : 255;
}

bool TUTF16Scanner::GetText(std::span<const uint8_t> bytes, int32_t start, int32_t count, String& text) {
  text.clear();
  ClampRange(bytes.size(), start, count);
  // Tested after the clamp, so a range that the buffer cuts to an odd length is refused as well.
  if (count % 2 != 0) {
    FailGetText(u"Invalid Text Conversion Len");
    return false;
  }
  text.resize(static_cast<size_t>(count / 2));
  const uint8_t* p = bytes.data() + start;
  for (size_t i = 0; i < text.size(); ++i, p += 2) {
    text[i] = bigEndian_ ? static_cast<char16_t>((p[0] << 8) | p[1]) : static_cast<char16_t>(p[0] | (p[1] << 8));
  }
  return true;
}

// --- Factory -----------------------------------------------------------------

TRef<TTextScanner> CreateTextScanner(TRef<TStream> stream, bool ownsStream) {
  OV_ASSERT(stream != nullptr, u"Text scanner without a stream");
  uint8_t bom[3] = {};
  stream->SetPosition(0);
  const int32_t n = stream->Read(bom, 3);
  // n is tested before the bytes, so a stream shorter than its mark falls through to the next
  // case. The probing read needs no undoing, since the scanner's constructor positions the stream
  // at its text start.
  if (n >= 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) {
    return MakeRef<TUTF8Scanner>(std::move(stream), ownsStream, 3);
  }
  if (n >= 2 && bom[0] == 0xFF && bom[1] == 0xFE) {
    return MakeRef<TUTF16Scanner>(std::move(stream), ownsStream, 2, false);
  }
  if (n >= 2 && bom[0] == 0xFE && bom[1] == 0xFF) {
    return MakeRef<TUTF16Scanner>(std::move(stream), ownsStream, 2, true);
  }
  // Without a mark the bytes are taken as ANSI from offset 0, and that includes UTF-8 text that
  // carries no mark.
  return MakeRef<TAnsiScanner>(std::move(stream), ownsStream, 0);
}

TTextScannerFactory& TextScannerFactory() {
  // Returned by reference, so assigning to it replaces the factory for callers that go through
  // this hook; direct calls to CreateTextScanner are unaffected. As a local static it is set up on
  // the first call.
  static TTextScannerFactory hook = CreateTextScanner;
  return hook;
}
