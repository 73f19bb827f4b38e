// Small utilities the rest of the system leans on: number and GUID texts,
// unaligned buffer access, index ranges, the millisecond tick, the
// operating-system error, version and locale information.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#include "foundation/ovException.h"
#include "foundation/ovString.h"
#include "foundation/ovStringUtils.h"

// ---- Texts and numbers

// Upper-case hexadecimal of the value taken as unsigned 64-bit, zero-padded
// to at least digits digits.
String IntToHexW(int64_t value, int32_t digits);
String IntToStrW(int32_t value);
// Left-padded with pad up to width characters when shorter.
String IntToStrPadW(int32_t value, int32_t width, char16_t pad);
// Fixed-point text with digits decimals ('.' as the point). With digits of
// at least 1, trailing zeros after the point go, and the point too when
// nothing follows it. A value that rounds to zero never reads "-0".
String FloatToStrTrim(double value, int32_t digits);
// count UTF-16 code units copied from buffer + offset (a byte offset, no
// alignment needed).
String StrFromBuffer(const void* buffer, size_t offset, size_t count);

int32_t ClampInt(int32_t x, int32_t lo, int32_t hi);
// a * b div c, truncating toward zero. The product is formed in 128 bits, so
// it cannot overflow; a quotient beyond 64 bits keeps its low 64 bits.
// c = 0 is an assertion failure.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c);

// ---- Buffer access at a byte offset; no alignment needed.

uint32_t ReadU32(const void* buffer, size_t offset);     // little-endian
float ReadF32(const void* buffer, size_t offset);
void* ReadPtr(const void* buffer, size_t offset);        // a pointer-sized value
uint32_t ReadU32BE(const void* buffer, size_t offset);   // big-endian
void WriteU32(void* buffer, size_t offset, uint32_t value);
void WriteF32(void* buffer, size_t offset, float value);

// ---- GUIDs (TGUID and TryStrToGUIDW are in ovStringUtils.h)

// 16 bytes from the kernel's random source; never fails.
TGUID NewGUID();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters, upper case.
String GUIDToStr(const TGUID& g);
bool SameMem(const void* a, const void* b, size_t n);
bool SameGUID(const TGUID& a, const TGUID& b);

// ---- Index ranges

struct TRange {
  int32_t Start = 0;
  int32_t Count = 0;

  static TRange Make(int32_t start, int32_t count) { return {start, count}; }
  // first..last inclusive.
  static TRange FromBounds(int32_t first, int32_t last);
  int32_t Last() const;
  // Start := the greater start; Count := the smaller last - Start + 1, zero
  // or negative when the ranges do not overlap.
  void Intersect(const TRange& other);
  // The smallest range covering this one and i; an empty range becomes i.
  void Include(int32_t i);
};

// ---- Time

// Milliseconds since the program started, from the process clock
// (ovClock.h): the monotonic clock read in 64 bits, so there is no wrap to
// carry, or the virtual clock a test installed.
int64_t TickCount64();

// Carries a 32-bit millisecond counter over its wrap into 64 bits: a
// reading lower than the previous by more than 0x7FFFFFFF means the counter
// wrapped, and 2^32 is added to the running offset. For counters that are
// only 32 bits wide; one extender per counter, used by one thread at a time.
struct TTickExtender {
  uint32_t Previous = 0;
  uint64_t Offset = 0;
  uint64_t Extend(uint32_t reading);
};

// Sleeps in real time whatever the process clock: a pause, not a wait for
// a time (timed waits follow the process clock).
void SleepMs(uint32_t ms);
// Timer resolution requests; Linux timers are fine-grained already.
void BeginTimePeriod(uint32_t ms);
void EndTimePeriod(uint32_t ms);

// The SYSTEMTIME layout; DayOfWeek 0 is Sunday.
struct TSystemTime {
  uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
void GetLocalTimeW(TSystemTime& time);

// ---- Operating-system errors

// The operating system's error for an errno code; the message carries the
// code and the system's text.
class EOSError : public Exception {
 public:
  EOSError(String message, int errorCode) : Exception(std::move(message)), errorCode_(errorCode) {}
  const char* ClassName() const noexcept override { return "EOSError"; }
  int ErrorCode() const noexcept { return errorCode_; }

 private:
  int errorCode_;
};

// Raises EOSError for the current errno.
[[noreturn]] void RaiseLastSystemError();
[[noreturn]] void RaiseSystemError(int code);
// The system's text for an errno code.
String SysErrorMessageW(int code);

// ---- System information

struct TOSVersionRecord {
  uint32_t PlatformId = 0;
  uint32_t MajorVersion = 0;
  uint32_t MinorVersion = 0;
  uint32_t BuildNumber = 0;
  String ServicePack;  // up to 127 characters
};

// Filled at module start. Linux reports itself as platform 2 (NT), version
// 10.0, build 0, no service pack: callers take their newest paths.
const TOSVersionRecord& OSVersion();

// The Windows kind of a version record (0..13, see the .cpp).
int32_t WindowsKindOf(const TOSVersionRecord& v);
// The kind of OSVersion(), computed at module start (13 on Linux).
int32_t GetWindowsKind();

struct TSysLocale {
  uint32_t DefaultLCID = 1033;
  uint32_t PriLangID = 9;
  uint32_t SubLangID = 1;
  bool FarEast = false;
  bool MiddleEast = false;
  std::bitset<256> LeadBytes;  // lead bytes of the ANSI code page
};

// US English (1033, primary 9, sub 1); the ANSI code page is single-byte, so
// FarEast is false and there are no lead bytes; MiddleEast is true as on
// every NT system from version 5.
void InitSysLocale(TSysLocale& rec);
