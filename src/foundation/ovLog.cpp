/*
 * Composes log lines and carries them to a sink. The value writers and banners build their texts
 * and pass them to the virtual Write, which adds the prefixes and calls OnOutput; that is bound to
 * the virtual Output, where a stream log appends the line to its stream. Since they go through
 * Write, the lock in TExclLog::Write covers them and the stream work below. Elapsed times are
 * differences of 32-bit ticks, taken from a caller's mark or from LogStart. A file log that cannot
 * open its file writes to a capped memory stream instead.
 */
#include "foundation/ovLog.h"

#include <algorithm>

#include "foundation/ovLocal.h"
#include "foundation/udFileStream.h"
#include "foundation/udFileUtils.h"

// Constant-initialised, so udLog may fill them from its own initialiser
// whatever the order of the modules.
TLogThreadIdFunc LogThreadIdHook = nullptr;
TLogWriteFunc LogWriteHookVar = nullptr;

namespace {

const String kStartRule(64, u'=');
const String kStopRule(64, u'-');

// The tick wraps after about 49.7 days; unsigned subtraction still gives the right distance across
// one wrap: a mark of 0xFFFFFFF0 and a tick of 0x10 give 32 ms.
uint32_t CurrentTick() { return static_cast<uint32_t>(TickCount64()); }

// "DD.MM.YYYY HH:MM:SS.mmm".
String FormatLogTime(const TSystemTime& t) { return FormatDateTimeStr(t, u"", tfDefault); }

String UIntToStrW(uint32_t value) { return FromASCII(std::to_string(value)); }

// Turns the prefixes of a log off for a banner and back on afterwards, also
// when a line fails.
class TSwitchesOff {
 public:
  explicit TSwitchesOff(TLog& log) : log_(log), threadId_(log.ShowThreadId), time_(log.ShowTime) {
    log.ShowThreadId = false;
    log.ShowTime = false;
  }
  ~TSwitchesOff() {
    log_.ShowThreadId = threadId_;
    log_.ShowTime = time_;
  }
  TSwitchesOff(const TSwitchesOff&) = delete;
  TSwitchesOff& operator=(const TSwitchesOff&) = delete;

 private:
  TLog& log_;
  bool threadId_, time_;
};

// The memory a file log falls back to: bounded, because it lives as long as
// the program and nobody reads it.
class TCappedMemoryStream : public TMemoryStream {
 public:
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override {
    // A write that would end past the limit is refused whole, not cut: with the limit at 1048576
    // and the position at 1048570, 6 bytes still fit and 7 give 0. The sum is 64-bit so that it
    // cannot overflow.
    if (static_cast<int64_t>(GetPosition()) + std::max(count, 0) > TFileLog::kMemoryLimit) return 0;
    return TMemoryStream::WriteData(buffer, offset, count);
  }
};

}  // namespace

const TLogStart& LogStart() {
  static const TLogStart start = [] {
    TLogStart s{};
    GetLocalTimeW(s.Time);
    s.Tick = CurrentTick();
    return s;
  }();
  return start;
}

namespace {
// The start is the moment the module initialises, not the first banner.
const bool startRecorded = (LogStart(), true);
}  // namespace

// ---- TLog -------------------------------------------------------------------------

TLog::TLog() : OnOutput([this](StringView line) { Output(line); }) {}

void TLog::Output(StringView) {}

void TLog::Write(StringView text) {
  // With Prefix "A: ", thread id 31 and 1234 ms, the text "x" becomes "A: #001F [1234] x".
  String line = Prefix;
  if (ShowThreadId && LogThreadIdHook) line += u"#" + IntToHexW(LogThreadIdHook(), 4) + u" ";
  if (ShowTime) line += u"[" + UIntToStrW(CurrentTick() - LogStart().Tick) + u"] ";
  line += text;
  if (OnOutput) OnOutput(line);
}

void TLog::WriteValue(StringView text, int32_t value, StringView suffix) {
  Write(String(text) + IntToStrW(value) + String(suffix));
}

void TLog::WriteFloat(StringView text, double value, StringView suffix) {
  Write(String(text) + FloatToStrTrim(value, 16) + String(suffix));
}

void TLog::WriteFloatArray(StringView text, std::span<const double> values, StringView suffix) {
  String line(text);
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += u", ";
    line += FloatToStrTrim(values[i], 16);
  }
  Write(line + String(suffix));
}

void TLog::WriteBool(StringView text, bool value, StringView suffix) {
  Write(String(text) + (value ? u"True" : u"False") + String(suffix));
}

void TLog::WriteIntArray(StringView text, std::span<const int64_t> values, StringView suffix) {
  String line(text);
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += u", ";
    // Keeps the low 32 bits and reads them as signed: 4294967295 is written as -1, 4294967298 as
    // 2.
    line += IntToStrW(static_cast<int32_t>(static_cast<uint32_t>(values[i])));
  }
  Write(line + String(suffix));
}

void TLog::WriteIntPair(StringView text, const TPoint& pair, StringView suffix) {
  const int64_t values[2] = {pair.X, pair.Y};
  WriteIntArray(text, values, suffix);
}

void TLog::StartTimer(uint32_t& mark) { mark = CurrentTick(); }

void TLog::WriteElapsed(StringView text, uint32_t mark, StringView suffix) {
  Write(String(text) + UIntToStrW(CurrentTick() - mark) + String(suffix));
}

void TLog::WriteStartBanner() {
  TSwitchesOff off(*this);
  Write(u"");
  Write(kStartRule);
  // People read the log: the program is named by its Linux path.
  Write(u"Program : " + DisplayPath(ExeFileName()));
  Write(u"started : " + FormatLogTime(LogStart().Time));
  Write(kStartRule);
}

void TLog::WriteStopBanner() {
  TSwitchesOff off(*this);
  TSystemTime now{};
  GetLocalTimeW(now);
  Write(u"");
  Write(kStopRule);
  Write(u"Program stoped : " + FormatLogTime(now) + u" (work time : " + UIntToStrW(CurrentTick() - LogStart().Tick) +
        u" ms)");
  Write(kStopRule);
}

// ---- TExclLog, TStreamLog, TFileLog -----------------------------------------------

void TExclLog::Write(StringView text) {
  // Recursive, because SetStream calls CloseStream with the lock held; both take this same lock,
  // so the stream cannot be swapped while a line is being written.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TLog::Write(text);
}

void TStreamLog::Output(StringView line) {
  if (!stream_) return;
  static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
  // Depends on the size, not on how the file was opened: an appended log that already has content
  // gets no second mark, an empty one gets its first.
  if (stream_->GetSize() == 0) stream_->Write(kBom, 3);
  std::string bytes = ToUTF8(line);
  bytes += "\r\n";
  stream_->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TStreamLog::SetStream(TRef<TStream> stream, bool owns) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Set before the comparison, so a call with the current stream can still change the ownership
  // without closing it.
  ownsStream_ = owns;
  if (stream == stream_) return;
  CloseStream();
  stream_ = std::move(stream);
}

void TStreamLog::CloseStream() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A stream the log does not own stays with its owner's reference.
  stream_.Reset();
}

void TStreamLog::Dispose() {
  CloseStream();
  TExclLog::Dispose();
}

TFileLog::TFileLog(const String& fileName, bool append) {
  TRef<TStream> stream = OpenLogFile(fileName.empty() ? DefaultLogFileName() : fileName, append);
  if (!stream) stream = MakeRef<TCappedMemoryStream>();
  SetStream(std::move(stream), true);
}

String DefaultLogFileName() { return ChangeFileExt(ExeFileName(), u".log"); }

TRef<TStream> OpenLogFile(const String& fileName, bool append) {
  TRef<TFileStream> stream = OpenFileStreamWrite(fileName, !append);
  if (!stream) return nullptr;
  try {
    if (append) stream->SetPosition(stream->GetSize());
    // Opening may succeed where writing does not (a full disk).
    const int64_t position = stream->GetPosition();
    // On a 100-byte file opened for appending, the blank makes 101 bytes, then the position
    // returns to 100 and the size is cut to 100. On a new file the size goes back to 0, which
    // Output needs to write the byte-order mark.
    const uint8_t blank = 0x20;
    if (stream->Write(&blank, 1) != 1) return nullptr;
    stream->SetPosition(position);
    stream->SetSize(position);
  } catch (const std::exception&) {
    return nullptr;
  }
  return stream;
}
