// The log family: a log takes whole lines (by convention the reporting
// class's name, a colon and the message) and hands each to its sink. The
// process-wide current log is kept by udLog.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "foundation/udTypes.h"

// The calling thread's id for the "#" prefix of TLog::Write; empty until
// udLog installs the system's call at start-up.
using TLogThreadIdFunc = uint32_t (*)();
extern TLogThreadIdFunc LogThreadIdHook;

// Writes one line to the current log; empty until udLog installs it. For
// modules that log without knowing the log module.
using TLogWriteFunc = void (*)(StringView text);
extern TLogWriteFunc LogWriteHookVar;

class TLog : public TRefObject {
 public:
  TLog();

  // The line sink; bound at creation to this object's Output.
  std::function<void(StringView line)> OnOutput;
  // Put in front of every line.
  String Prefix;
  // Prefix "#" + the thread id in at least 4 upper-case hexadecimal digits.
  bool ShowThreadId = false;
  // Prefix "[" + milliseconds since the program started + "] ".
  bool ShowTime = false;

  // Receives each composed line; the base discards it.
  virtual void Output(StringView line);
  // Composes the line (Prefix, the switched-on prefixes, text) and hands it
  // to OnOutput.
  virtual void Write(StringView text);

  // Each writes one line: text, the value, suffix.
  void WriteValue(StringView text, int32_t value, StringView suffix);
  // The value with up to 16 decimals, trailing zeros removed.
  void WriteFloat(StringView text, double value, StringView suffix);
  // The values as in WriteFloat, joined by ", ".
  void WriteFloatArray(StringView text, std::span<const double> values, StringView suffix);
  // "True" or "False".
  void WriteBool(StringView text, bool value, StringView suffix);
  // The low 32 bits of each value as a signed decimal, joined by ", ".
  void WriteIntArray(StringView text, std::span<const int64_t> values, StringView suffix);
  void WriteIntPair(StringView text, const TPoint& pair, StringView suffix);
  // Stores the current tick (low 32 bits) in mark; writes nothing.
  void StartTimer(uint32_t& mark);
  // text, the milliseconds since mark, suffix.
  void WriteElapsed(StringView text, uint32_t mark, StringView suffix);
  // An empty line, 64 "=", "Program : " + the program's full file name,
  // "started : " + the start time as "DD.MM.YYYY HH:MM:SS.mmm", 64 "=".
  // The prefixes are off for these lines.
  void WriteStartBanner();
  // The same frame with 64 "-" around "Program stoped : " + the current
  // time + " (work time : " + milliseconds since the start + " ms)".
  void WriteStopBanner();
};

// Discards every line (the default current log).
class TDumpLog : public TLog {};

// Holds its lock for the whole of Write, so lines of different threads
// never interleave.
class TExclLog : public TLog {
 public:
  void Write(StringView text) override;

 protected:
  std::recursive_mutex lock_;
};

// Writes each line to a stream as UTF-8 followed by CR LF; a stream of size
// 0 first gets the byte-order mark EF BB BF. The UTF-8 is the real one (four
// bytes for a character beyond the Basic Multilingual Plane), so that other
// programs read the log. Without a stream nothing is written. Errors of the
// stream pass to the writer.
class TStreamLog : public TExclLog {
 public:
  void Output(StringView line) override;
  void Dispose() override;

  // Makes stream current (closing the old one unless it is the same);
  // owns decides whether the log frees it.
  void SetStream(TRef<TStream> stream, bool owns);
  // Drops the stream.
  virtual void CloseStream();

  TStream* Stream() const { return stream_.Get(); }
  bool OwnsStream() const { return ownsStream_; }

 private:
  TRef<TStream> stream_;
  bool ownsStream_ = false;
};

// A stream log on a file.
class TFileLog : public TStreamLog {
 public:
  // Bytes a log that could not open its file keeps in memory; later lines
  // are dropped.
  static constexpr int32_t kMemoryLimit = 1 << 20;

  // An empty fileName means DefaultLogFileName(). The file is opened by
  // OpenLogFile; when that fails the lines go to memory only (up to
  // kMemoryLimit bytes) and nothing is reported.
  TFileLog(const String& fileName, bool append);
};

// The program's full file name with the extension ".log".
String DefaultLogFileName();
// Opens the log file with read and write access, readable by others while
// it is written: appending (created when missing, positioned at the end)
// or recreated empty. Checks that a byte can be written and takes it back.
// Nil on any failure.
TRef<TStream> OpenLogFile(const String& fileName, bool append);

// The local date and time and the tick (low 32 bits of TickCount64) at
// which the program started; recorded when the module initialises.
struct TLogStart {
  TSystemTime Time;
  uint32_t Tick;
};
const TLogStart& LogStart();
