#include "foundation/udLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

std::atomic<TLog*> currentLog{nullptr};
// Serialises creating and replacing the current log (not writing to it).
std::mutex& SwapLock() {
  static std::mutex* lock = new std::mutex;  // outlives every exit handler
  return *lock;
}
bool finaliserRegistered = false;

// Frees the current log when the program ends. Registered when the first
// log is made, after every module has initialised, so it runs before the
// live-object report of SysObj and the log is not reported as a leak.
void FreeCurrentLog() {
  TLog* log = currentLog.exchange(nullptr);
  TRefObject::Free(log);
}

// The swap of the current log; the caller holds SwapLock.
void Install(TLog* log) {
  if (!finaliserRegistered) {
    finaliserRegistered = true;
    std::atexit([] {
      std::lock_guard<std::mutex> guard(SwapLock());
      finaliserRegistered = false;
      FreeCurrentLog();
    });
  }
  TLog* old = currentLog.exchange(log);
  TRefObject::Free(old);
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void WriteDebugLine(const std::string& line) {
  // One call per line, so that lines of different threads do not mix.
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

void TStdLog::Output(StringView line) { WriteDebugLine(ToUTF8(line)); }

TLog* GetCurrentLog() {
  if (TLog* log = currentLog.load(std::memory_order_acquire)) return log;
  std::lock_guard<std::mutex> guard(SwapLock());
  if (TLog* log = currentLog.load()) return log;
  Install(MakeRef<TDumpLog>().Detach());
  return currentLog.load();
}

void SetCurrentLog(TRef<TLog> log) {
  std::lock_guard<std::mutex> guard(SwapLock());
  if (log.Get() == currentLog.load()) return;
  if (!log) log = MakeRef<TDumpLog>();
  Install(log.Detach());
}

void CreateDefaultLog() { SetCurrentLog(MakeRef<TDumpLog>()); }

void DebugOutput(StringView text, int32_t number) {
  String line(text);
  if (number != kNoDebugNumber) line += FromASCII(std::to_string(number));
  LogWriteHook(line);
}

void LogWriteHook(StringView text) {
  if (TLog* log = currentLog.load(std::memory_order_acquire)) log->Write(text);
}

namespace {

const bool hooksInstalled = [] {
  LogThreadIdHook = CurrentThreadId;
  LogWriteHookVar = LogWriteHook;
  return true;
}();

}  // namespace
