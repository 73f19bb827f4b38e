/*
 * Turns numbers and GUIDs into UTF-16 text, copies values at unaligned byte offsets, computes
 * index ranges in wrapping 32-bit arithmetic, and puts Linux time, randomness and errno behind
 * Windows-style calls. Most functions stand alone. GUIDToStr builds on IntToHexW, the padded and
 * error texts on IntToStrW, and the system locale and Windows kind on one shared version record.
 */
#include "foundation/udTypes.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

#include "foundation/ovClock.h"
#include "foundation/ovNumeric.h"

// ---- Texts and numbers

String IntToHexW(int64_t value, int32_t digits) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  // Sixteen hex digits hold all 64 bits. They are stored lowest first and copied out in reverse:
  // 0x1A is stored as A, 1 and reads "1A", or "001A" with digits = 4.
  char16_t buf[16];
  int n = 0;
  auto v = static_cast<uint64_t>(value);
  // The test comes last so that zero still yields one digit.
  do {
    buf[n++] = kHex[v & 15];
    v >>= 4;
  } while (v != 0);
  String s;
  if (digits > n) s.assign(static_cast<size_t>(digits - n), u'0');
  while (n > 0) s.push_back(buf[--n]);
  return s;
}

String IntToStrW(int32_t value) { return FromASCII(FormatInt(value)); }

String IntToStrPadW(int32_t value, int32_t width, char16_t pad) {
  String s = IntToStrW(value);
  // Comparing as signed first lets a negative width return the plain text instead of becoming a
  // huge unsigned count. The pad goes before a minus sign: -5 at width 4 with '0' gives "00-5".
  if (width > static_cast<int32_t>(s.size())) s.insert(0, static_cast<size_t>(width) - s.size(), pad);
  return s;
}

String FloatToStrTrim(double value, int32_t digits) {
  std::string s = FormatFixed(value, digits);
  // Zeros at the end of an exponent are significant; trimming "1.5e+20" would change its value.
  const bool exponent = s.find_first_of("eE") != std::string::npos;
  const auto point = s.find('.');
  if (digits >= 1 && !exponent && point != std::string::npos) {
    // "2.500" becomes "2.5"; for "3.000" the loop stops just after the point, which is then
    // dropped too, giving "3".
    size_t end = s.size();
    while (end > point + 1 && s[end - 1] == '0') --end;
    if (end == point + 1) end = point;
    s.resize(end);
  }
  // Rounding a small negative value gives "-0" or "-0.00": show it unsigned.
  if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
  return FromASCII(s);
}

String StrFromBuffer(const void* buffer, size_t offset, size_t count) {
  String s(count, u'\0');
  // With a count of zero the buffer is never touched, so it may be null.
  if (count) std::memcpy(s.data(), static_cast<const uint8_t*>(buffer) + offset, count * sizeof(char16_t));
  return s;
}

// The lower bound is tested first.
int32_t ClampInt(int32_t x, int32_t lo, int32_t hi) {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

int64_t MulDiv64(int64_t a, int64_t b, int64_t c) {
  OV_ASSERT(c != 0, u"Division by zero");
  const __int128 q = static_cast<__int128>(a) * b / c;
  // Going through unsigned keeps the low 64 bits: INT64_MIN * 1 / -1 is 2^63, which comes back as
  // INT64_MIN.
  return static_cast<int64_t>(static_cast<uint64_t>(q));
}

// ---- Buffer access

namespace {

// Copying bytes avoids the misaligned access and aliasing trouble of a pointer cast; the value is
// in the machine's own byte order.
template <typename T>
T Load(const void* buffer, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(buffer) + offset, sizeof v);
  return v;
}

template <typename T>
void Store(void* buffer, size_t offset, T v) {
  std::memcpy(static_cast<uint8_t*>(buffer) + offset, &v, sizeof v);
}

}  // namespace

uint32_t ReadU32(const void* buffer, size_t offset) { return Load<uint32_t>(buffer, offset); }
float ReadF32(const void* buffer, size_t offset) { return Load<float>(buffer, offset); }
void* ReadPtr(const void* buffer, size_t offset) { return Load<void*>(buffer, offset); }

uint32_t ReadU32BE(const void* buffer, size_t offset) {
  // Each shifted byte is widened to unsigned first, because a byte promoted to int could overflow
  // when shifted by 24. Bytes 00 00 01 02 give 258.
  const uint8_t* p = static_cast<const uint8_t*>(buffer) + offset;
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void WriteU32(void* buffer, size_t offset, uint32_t value) { Store(buffer, offset, value); }
void WriteF32(void* buffer, size_t offset, float value) { Store(buffer, offset, value); }

// ---- GUIDs

TGUID NewGUID() {
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal (EINTR), so the loop
  // continues from what it already has.
  while (got < sizeof bytes) {
    const ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r == 0 || errno != EINTR) {
      break;
    }
  }
  if (got < sizeof bytes) {
    // No kernel source: the library's generator still gives distinct values.
    static thread_local std::mt19937 gen{std::random_device{}()};
    // Only the bytes the kernel did not deliver are filled.
    for (size_t i = got; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(gen() & 0xFF);
  }
  TGUID g;
  static_assert(sizeof g == 16);
  std::memcpy(&g, bytes, sizeof g);
  return g;
}

String GUIDToStr(const TGUID& g) {
  String s = u"{" + IntToHexW(g.Data1, 8) + u"-" + IntToHexW(g.Data2, 4) + u"-" + IntToHexW(g.Data3, 4) + u"-";
  for (int i = 0; i < 8; ++i) {
    // The dash after the second byte splits Data4 into the groups of 4 and 12 digits.
    if (i == 2) s += u'-';
    s += IntToHexW(g.Data4[i], 2);
  }
  s += u'}';
  return s;
}

// memcmp is skipped for zero bytes, so null pointers are accepted then.
bool SameMem(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

bool SameGUID(const TGUID& a, const TGUID& b) { return SameMem(&a, &b, 16); }

// ---- Ranges (wrapping 32-bit arithmetic, as the callers' index math expects)

namespace {

// Keeps the value modulo 2^32: 2147483648 becomes -2147483648.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

// 3..7 gives Count 5, and 5..4 gives the empty range with Count 0.
TRange TRange::FromBounds(int32_t first, int32_t last) { return {first, Wrap32(int64_t{last} - first + 1)}; }

int32_t TRange::Last() const { return Wrap32(int64_t{Start} + Count - 1); }

void TRange::Intersect(const TRange& other) {
  // Must be computed before Start changes, since Last() reads Start. 2..6 with 5..9 gives Start 5,
  // Count 2; 0..2 with 5..6 gives Count -2.
  const int32_t last = std::min(Last(), other.Last());
  Start = std::max(Start, other.Start);
  Count = Wrap32(int64_t{last} - Start + 1);
}

void TRange::Include(int32_t i) {
  if (Count <= 0) {
    Start = i;
    Count = 1;
    return;
  }
  // Taken before Start moves, as in Intersect. Gaps are covered: adding 10 to 3..5 gives Start 3,
  // Count 8.
  const int32_t last = std::max(Last(), i);
  Start = std::min(Start, i);
  Count = Wrap32(int64_t{last} - Start + 1);
}

// ---- Time

int64_t TickCount64() { return ClockNowMs(); }

uint64_t TTickExtender::Extend(uint32_t reading) {
  // After 0xFFFFFFF0 a reading of 0x10 counts as a wrap and returns 2^32 + 16, while a small step
  // back, 1000 to 990, does not. One call adds at most one wrap, so readings must come more often
  // than the counter wraps, about every 49 days.
  if (reading < Previous && Previous - reading > 0x7FFFFFFFu) Offset += uint64_t{1} << 32;
  Previous = reading;
  return Offset + reading;
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void BeginTimePeriod(uint32_t) {}
void EndTimePeriod(uint32_t) {}

void GetLocalTimeW(TSystemTime& time) {
  timespec ts{};
  // One clock reading supplies both the seconds and the milliseconds, so the two always belong
  // together.
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // tm_year counts from 1900 and tm_mon from 0.
  time.wYear = static_cast<uint16_t>(local.tm_year + 1900);
  time.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  time.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  time.wDay = static_cast<uint16_t>(local.tm_mday);
  time.wHour = static_cast<uint16_t>(local.tm_hour);
  time.wMinute = static_cast<uint16_t>(local.tm_min);
  // A leap second (60) is shown as the last second of the minute.
  time.wSecond = static_cast<uint16_t>(std::min(local.tm_sec, 59));
  time.wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

// ---- Operating-system errors

String SysErrorMessageW(int code) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return FromUTF8(text ? text : "");
}

void RaiseSystemError(int code) {
  // Zero means no error was recorded, so there is no system text to add.
  if (code == 0) throw EOSError(u"A call to an OS function failed", 0);
  throw EOSError(u"System Error.  Code: " + IntToStrW(code) + u".\r\n" + SysErrorMessageW(code), code);
}

// Call this right after the failure, before another library call can overwrite errno.
void RaiseLastSystemError() { RaiseSystemError(errno); }

// ---- System information

namespace {

TOSVersionRecord MakeOSVersion() {
  TOSVersionRecord v;
  v.PlatformId = 2;
  v.MajorVersion = 10;
  v.MinorVersion = 0;
  v.BuildNumber = 0;
  return v;
}

const TOSVersionRecord& VersionRecord() {
  // Built on first use, so it is ready even for callers that run during static initialisation.
  static const TOSVersionRecord v = MakeOSVersion();
  return v;
}

}  // namespace

const TOSVersionRecord& OSVersion() { return VersionRecord(); }

int32_t WindowsKindOf(const TOSVersionRecord& v) {
  const uint32_t major = v.MajorVersion, minor = v.MinorVersion;
  if (major < 3) return 0;
  if (major == 3) return 6;
  if (major == 4) {
    if (minor < 10) return 1;
    if (minor >= 90) return 5;
    // Versions 4.10 to 4.89 are told apart by the service pack text alone.
    return v.ServicePack == u"A" ? 4 : 3;
  }
  if (major == 5) return minor == 0 ? 7 : minor == 1 ? 8 : 9;
  // Minor 0, 1 and 2 give 10, 11 and 12; 6.3 and every later major fall through to 13.
  if (major == 6 && minor <= 2) return static_cast<int32_t>(10 + minor);
  return 13;
}

int32_t GetWindowsKind() {
  static const int32_t kind = WindowsKindOf(VersionRecord());
  return kind;
}

void InitSysLocale(TSysLocale& rec) {
  // Resetting first clears whatever a reused record still held.
  rec = TSysLocale{};
  // The thread locale is not mapped from the Linux locale here: US English
  // stays. The ANSI code page (Windows-1252) has no lead bytes.
  const TOSVersionRecord& v = OSVersion();
  rec.MiddleEast = v.PlatformId == 2 && v.MajorVersion > 4;
}
