// The process-wide current log, the log to the debugger output, and the
// debugger output itself (standard error on Linux).
#pragma once

#include <cstdint>

#include "foundation/ovLog.h"
#include "foundation/ovString.h"

// Sends each line to the debugger output.
class TStdLog : public TLog {
 public:
  void Output(StringView line) override;
};

// The current log; never nil (a discarding TDumpLog until one is set). The
// log owns itself: callers do not free it.
TLog* GetCurrentLog();
// Makes log current and frees the previous one; nil installs a new TDumpLog,
// the current log itself changes nothing. Not synchronised with writers:
// the log is replaced at start-up, before worker threads write.
void SetCurrentLog(TRef<TLog> log);
// SetCurrentLog(a new TDumpLog).
void CreateDefaultLog();

// The value that makes DebugOutput print the text alone.
inline constexpr int32_t kNoDebugNumber = INT32_MIN;
// Text, followed by the decimal number unless it is kNoDebugNumber, as one
// line of the debugger output. Linux has no debugger channel: the line goes
// to the current log, so it is seen only where a log was asked for (the
// discarding default log keeps the terminal quiet).
void DebugOutput(StringView text, int32_t number = kNoDebugNumber);

// Write of the current log; installed in LogWriteHookVar at start-up.
void LogWriteHook(StringView text);
