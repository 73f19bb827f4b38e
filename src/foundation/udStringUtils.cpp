#include "foundation/udStringUtils.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"

static_assert(std::endian::native == std::endian::little, "UTF-16LE is read as char16_t");

namespace {

std::atomic<uint32_t> gAnsiCodePage{1252};

int32_t ClampedSize(size_t size) { return static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)); }

using TConverterKey = std::pair<std::string, bool>;

// Descriptors are never closed: closing one may unload its converter module
// while another thread loads one. A thread's descriptors go back to this
// process-wide pool when it ends, for the next thread to reuse; opening is
// serialised here too.
struct TConverterPool {
  std::mutex Lock;
  std::map<TConverterKey, std::vector<iconv_t>> Free;

  static TConverterPool& Get() {
    static TConverterPool* pool = new TConverterPool;  // lives as long as the process
    return *pool;
  }

  iconv_t Take(const TConverterKey& key) {
    std::lock_guard<std::mutex> guard(Lock);
    auto& list = Free[key];
    if (!list.empty()) {
      iconv_t cd = list.back();
      list.pop_back();
      return cd;
    }
    const char* name = key.first.c_str();
    return key.second ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
  }

  void Give(const TConverterKey& key, iconv_t cd) {
    std::lock_guard<std::mutex> guard(Lock);
    Free[key].push_back(cd);
  }
};

// One iconv descriptor per code page and direction, per thread (a
// descriptor keeps shift state and must not be shared between threads).
class TConverterCache {
 public:
  ~TConverterCache() {
    for (auto& entry : converters_)
      if (entry.second != kNone) TConverterPool::Get().Give(entry.first, entry.second);
  }
  // nullptr when iconv does not know the code page.
  iconv_t Get(const char* name, bool toUnicode) {
    const TConverterKey key(name, toUnicode);
    auto it = converters_.find(key);
    if (it == converters_.end()) it = converters_.emplace(key, TConverterPool::Get().Take(key)).first;
    if (it->second == kNone) return nullptr;
    iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return it->second;
  }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  std::map<TConverterKey, iconv_t> converters_;
};

iconv_t Converter(uint32_t codePage, bool toUnicode) {
  const char* name = CodePageIconvName(codePage);
  if (name == nullptr) return nullptr;
  thread_local TConverterCache cache;
  return cache.Get(name, toUnicode);
}

// Runs iconv over the whole input. A byte or character the code page
// cannot take is replaced (U+FFFD when decoding, '?' when encoding) and the
// conversion goes on, as the system's converters do; strict mode stops
// with false instead.
bool RunIconv(iconv_t cd, const char* in, size_t inLength, std::string& out, size_t unitSize,
              const char* replacement, size_t replacementLength, bool strict) {
  out.assign(std::max<size_t>(inLength * 2, 16), '\0');
  char* inPtr = const_cast<char*>(in);
  size_t inLeft = inLength;
  size_t used = 0;
  bool flushed = false;
  while (!flushed) {
    char* outPtr = out.data() + used;
    size_t outLeft = out.size() - used;
    // Once the input is used up, one more call flushes what stateful
    // converters hold back (CP1255 and CP1258 wait for combining marks).
    const bool flushing = inLeft == 0;
    const size_t r = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                              : iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    used = out.size() - outLeft;
    if (r != static_cast<size_t>(-1)) {
      flushed = flushing;
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if ((errno != EILSEQ && errno != EINVAL) || strict) return false;
    if (flushing) break;  // nothing left to skip
    // Skip one input unit (a whole surrogate pair when encoding).
    size_t skip = std::min(unitSize, inLeft);
    if (unitSize == 2 && inLeft >= 4) {
      const uint16_t first = static_cast<uint16_t>(static_cast<uint8_t>(inPtr[0]) | (static_cast<uint8_t>(inPtr[1]) << 8));
      const uint16_t second = static_cast<uint16_t>(static_cast<uint8_t>(inPtr[2]) | (static_cast<uint8_t>(inPtr[3]) << 8));
      if (first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF) skip = 4;
    }
    inPtr += skip;
    inLeft -= skip;
    if (out.size() - used < replacementLength) out.resize(out.size() * 2 + replacementLength);
    std::copy(replacement, replacement + replacementLength, out.data() + used);
    used += replacementLength;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return true;
}

bool DecodeBytes(String& s, const uint8_t* bytes, size_t length, uint32_t codePage, bool strict) {
  s.clear();
  iconv_t cd = Converter(codePage, true);
  if (cd == nullptr) return false;
  static constexpr char kReplacement[] = {'\xFD', '\xFF'};  // U+FFFD, little-endian
  std::string out;
  if (!RunIconv(cd, reinterpret_cast<const char*>(bytes), length, out, 1, kReplacement, 2, strict)) return false;
  s.resize(out.size() / 2);
  std::copy(out.data(), out.data() + s.size() * 2, reinterpret_cast<char*>(s.data()));
  return true;
}

// For every character below 256: its byte in a code page, or -1.
using TAnsiByteTable = std::array<int16_t, 256>;

std::unique_ptr<TAnsiByteTable> BuildAnsiByteTable(uint32_t codePage) {
  auto table = std::make_unique<TAnsiByteTable>();
  table->fill(-1);
  for (int b = 255; b >= 0; --b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    String s;
    if (DecodeBytes(s, &byte, 1, codePage, true) && s.size() == 1 && s[0] < 256)
      (*table)[s[0]] = static_cast<int16_t>(b);
  }
  return table;
}

const TAnsiByteTable& AnsiByteTable(uint32_t codePage) {
  // Tables are never freed, so a thread may keep a pointer to its last one.
  static std::mutex lock;
  static std::map<uint32_t, std::unique_ptr<TAnsiByteTable>> tables;
  thread_local uint32_t lastCodePage = 0;
  thread_local const TAnsiByteTable* last = nullptr;
  if (last != nullptr && lastCodePage == codePage) return *last;
  std::lock_guard<std::mutex> guard(lock);
  auto& slot = tables[codePage];
  if (!slot) slot = BuildAnsiByteTable(codePage);
  last = slot.get();
  lastCodePage = codePage;
  return *last;
}

// ASCII letter case: identity with a..z and A..Z swapped in.
constexpr std::array<char16_t, 128> MakeCaseTable(bool upper) {
  std::array<char16_t, 128> t{};
  for (int c = 0; c < 128; ++c) {
    t[c] = static_cast<char16_t>(c);
    if (upper && c >= 'a' && c <= 'z') t[c] = static_cast<char16_t>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') t[c] = static_cast<char16_t>(c + 32);
  }
  return t;
}
constexpr auto kUpperTable = MakeCaseTable(true);
constexpr auto kLowerTable = MakeCaseTable(false);

}  // namespace

uint32_t AnsiCodePage() { return gAnsiCodePage.load(std::memory_order_relaxed); }

void SetAnsiCodePage(uint32_t codePage) { gAnsiCodePage.store(codePage, std::memory_order_relaxed); }

const char* CodePageIconvName(uint32_t codePage) {
  switch (codePage == 0 ? AnsiCodePage() : codePage) {
    case 1: return "CP437";  // the OEM code page that goes with Windows-1252
    case 437: return "CP437";
    case 850: return "IBM850";
    case 866: return "CP866";
    case 874: return "CP874";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 65001: return "UTF-8";
    default: return nullptr;
  }
}

bool UnicodeToAnsiByte(char16_t c, uint8_t& b) {
  if (c >= 256) return false;
  const int16_t byte = AnsiByteTable(AnsiCodePage())[c];
  if (byte < 0) return false;
  b = static_cast<uint8_t>(byte);
  return true;
}

void CodePageToUnicode(String& s, std::span<const uint8_t> bytes, int32_t offset, int32_t count,
                       uint32_t codePage) {
  ClampRange(bytes.size(), offset, count);
  s.clear();
  if (count == 0) return;
  DecodeBytes(s, bytes.data() + offset, static_cast<size_t>(count), codePage, false);
}

void UnicodeToCodePage(std::vector<uint8_t>& bytes, StringView text, uint32_t codePage) {
  bytes.clear();
  if (text.empty()) return;
  iconv_t cd = Converter(codePage, false);
  if (cd == nullptr) return;
  std::string out;
  if (!RunIconv(cd, reinterpret_cast<const char*>(text.data()), text.size() * 2, out, 2, "?", 1, false)) return;
  bytes.assign(out.begin(), out.end());
}

void UnicodeToCodePageRange(std::vector<uint8_t>& bytes, StringView s, int32_t start, int32_t count,
                            uint32_t codePage) {
  ClampRange(s.size(), start, count);
  UnicodeToCodePage(bytes, s.substr(static_cast<size_t>(start), static_cast<size_t>(count)), codePage);
}

std::string UnicodeToAnsi(StringView s) { return UnicodeToAnsiRange(s, 0, ClampedSize(s.size())); }

std::string UnicodeToAnsiRange(StringView s, int32_t start, int32_t count) {
  std::vector<uint8_t> bytes;
  UnicodeToCodePageRange(bytes, s, start, count, 0);
  return std::string(bytes.begin(), bytes.end());
}

String AnsiToUnicode(std::string_view a) { return AnsiToUnicodeRange(a, 0, ClampedSize(a.size())); }

String AnsiToUnicodeRange(std::string_view a, int32_t start, int32_t count) {
  String s;
  CodePageToUnicode(s, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(a.data()), a.size()), start,
                    count, 0);
  return s;
}

String ChangeCaseRange(StringView s, int32_t start, int32_t count, int32_t mode) {
  OV_ASSERT(mode == 0 || mode == 1, u"Invalid case mode");
  OV_ASSERT(start >= 0, u"Invalid start position");
  String result;
  if (start >= ClampedSize(s.size())) return result;
  const int32_t n = std::clamp<int32_t>(count, 0, ClampedSize(s.size()) - start);
  result.reserve(static_cast<size_t>(n));
  const auto& table = mode == 0 ? kUpperTable : kLowerTable;
  int32_t i = start;
  // The ASCII prefix by table, the rest by the Unicode mappings.
  for (; i < start + n && s[i] < 128; ++i) result += table[s[i]];
  for (; i < start + n; ++i) result += mode == 0 ? SimpleUpperCase(s[i]) : SimpleLowerCase(s[i]);
  return result;
}

String UpperCaseW(StringView s) { return ChangeCaseRange(s, 0, ClampedSize(s.size()), 0); }
String LowerCaseW(StringView s) { return ChangeCaseRange(s, 0, ClampedSize(s.size()), 1); }
String UpperCaseLeft(StringView s, int32_t n) { return ChangeCaseRange(s, 0, n, 0); }
String UpperCaseRange(StringView s, int32_t start, int32_t count) { return ChangeCaseRange(s, start, count, 0); }
String LowerCaseRange(StringView s, int32_t start, int32_t count) { return ChangeCaseRange(s, start, count, 1); }

int32_t CompareRange(StringView a, StringView b, int32_t startA, int32_t startB, int32_t count) {
  int32_t countB = count;
  ClampRange(a.size(), startA, count);
  ClampRange(b.size(), startB, countB);
  count = std::min(count, countB);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t d = static_cast<int32_t>(a[startA + i]) - static_cast<int32_t>(b[startB + i]);
    if (d != 0) return d;
  }
  return 0;
}

int32_t CompareStrEx(StringView a, StringView b, bool ignoreCase) {
  if (ignoreCase) return CompareTextFolded(a, b);
  const int32_t r = CompareRange(a, b, 0, 0, ClampedSize(std::min(a.size(), b.size())));
  return r != 0 ? r : ClampedSize(a.size()) - ClampedSize(b.size());
}
