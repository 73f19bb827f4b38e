#include "foundation/ovIniParser2.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "foundation/ovException.h"
#include "foundation/ovStream.h"
#include "foundation/ovStreamUtils.h"
#include "foundation/ovUTF8.h"
#include "foundation/udStringUtils.h"

namespace {

// Byte classes of the grammar: blank is every byte up to 32 except the two
// line-end bytes; identifier bytes decide where a keyword ends.
struct TByteClasses {
  bool Blank[256] = {};
  bool LineEnd[256] = {};
  bool Ident[256] = {};
  constexpr TByteClasses() {
    for (int b = 0; b <= 32; ++b) Blank[b] = b != 10 && b != 13;
    LineEnd[10] = LineEnd[13] = true;
    for (int b = '0'; b <= '9'; ++b) Ident[b] = true;
    for (int b = 'A'; b <= 'Z'; ++b) Ident[b] = Ident[b + 32] = true;
    Ident['_'] = true;
  }
};
constexpr TByteClasses kClasses;

inline bool IsBlank(uint8_t b) { return kClasses.Blank[b]; }
inline bool IsLineEnd(uint8_t b) { return kClasses.LineEnd[b]; }

inline int32_t SkipBlanks(const uint8_t* d, int32_t pos, int32_t end) {
  while (pos < end && IsBlank(d[pos])) ++pos;
  return pos;
}

// One past the last non-blank byte of [from, to); `from` when all are blank.
inline int32_t TrimBack(const uint8_t* d, int32_t from, int32_t to) {
  while (to > from && IsBlank(d[to - 1])) --to;
  return to;
}

// Length of [from, to), never negative: positions found by skipping blanks
// forward (after a keyword, "=" or ":") may lie beyond the last non-blank
// byte of the line when only blanks follow, and then the span is empty.
inline int32_t SpanLength(int32_t from, int32_t to) { return to > from ? to - from : 0; }

// Position of the first CR or LF at or after pos, or end.
inline int32_t FindLineEnd(const uint8_t* d, int32_t pos, int32_t end) {
  // Most bytes are above 13: test those cheaply and look closer only below.
  while (pos < end) {
    const uint8_t b = d[pos];
    if (b <= 13 && IsLineEnd(b)) return pos;
    ++pos;
  }
  return end;
}

// True when the keyword (lower-case ASCII) stands at pos as a keyword: same
// letters in any case, not followed by an identifier byte, and the first
// non-blank byte after it is not "=". `after` receives the position past the
// keyword and the blanks that follow it.
bool MatchKeyword(const uint8_t* d, int32_t pos, int32_t end, std::string_view keyword,
                  int32_t& after) {
  const int32_t n = static_cast<int32_t>(keyword.size());
  if (end - pos < n) return false;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t b = d[pos + i];
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + 32);
    if (b != static_cast<uint8_t>(keyword[static_cast<size_t>(i)])) return false;
  }
  int32_t k = pos + n;
  if (k < end && kClasses.Ident[d[k]]) return false;
  k = SkipBlanks(d, k, end);
  if (k < end && d[k] == '=') return false;
  after = k;
  return true;
}

}  // namespace

void TIniParserParams::Init(std::string_view bytes) {
  OV_ASSERT(bytes.size() <= static_cast<size_t>(INT32_MAX), u"Text too long");
  *this = TIniParserParams();
  Text.Bytes = bytes;
  Text.Position = 0;
  Text.End = static_cast<int32_t>(bytes.size());
}

TIniLineKind TIniParser::NextLine(TIniParserParams& p) {
  const uint8_t* d = reinterpret_cast<const uint8_t*>(p.Text.Bytes.data());
  const int32_t end = p.Text.End;
  int32_t pos = p.Text.Position;
  p.LineStart = pos;
  p.NameStart = pos;
  p.NameLength = 0;
  pos = SkipBlanks(d, pos, end);
  p.Indent = pos - p.LineStart;
  p.ValueStart = pos;
  p.ValueLength = 0;

  if (pos >= end) {
    p.LineEnd = leNone;
    p.Text.Position = pos;
    return iniText;
  }

  const int32_t eol = FindLineEnd(d, pos, end);
  const int32_t last = TrimBack(d, pos, eol);  // one past the last non-blank byte
  TIniLineKind kind = iniText;
  const uint8_t first = d[pos];

  if (IsLineEnd(first)) {
    // Empty line: the value stays empty.
  } else if (first == ';' || first == '=') {
    p.ValueLength = SpanLength(pos, last);
  } else if (first == '[') {
    const int32_t nameStart = SkipBlanks(d, pos + 1, eol);
    const void* close = std::memchr(d + nameStart, ']', static_cast<size_t>(eol - nameStart));
    if (close) {
      const int32_t closePos = static_cast<int32_t>(static_cast<const uint8_t*>(close) - d);
      kind = iniSection;
      p.NameStart = nameStart;
      p.NameLength = SpanLength(nameStart, TrimBack(d, nameStart, closePos));
    } else {
      p.ValueLength = SpanLength(pos, last);
    }
  } else {
    int32_t after = 0;
    if (MatchKeyword(d, pos, end, "object", after)) {
      // "object" followed by blanks only: `after` stands at the line end,
      // past `last`, and the header has an empty name and value.
      kind = iniObject;
      int32_t colon = -1;
      for (int32_t i = last - 1; i >= after; --i)
        if (d[i] == ':') {
          colon = i;
          break;
        }
      p.NameStart = after;
      if (colon < 0) {
        p.NameLength = SpanLength(after, last);
      } else {
        p.NameLength = SpanLength(after, TrimBack(d, after, colon));
        const int32_t valueStart = SkipBlanks(d, colon + 1, eol);
        p.ValueStart = valueStart;
        p.ValueLength = SpanLength(valueStart, last);
      }
    } else if (MatchKeyword(d, pos, end, "end", after)) {
      kind = iniEnd;
    } else {
      const void* eq = std::memchr(d + pos + 1, '=', static_cast<size_t>(eol - pos - 1));
      if (eq) {
        const int32_t eqPos = static_cast<int32_t>(static_cast<const uint8_t*>(eq) - d);
        kind = iniKey;
        p.NameStart = pos;
        p.NameLength = SpanLength(pos, TrimBack(d, pos, eqPos));
        const int32_t valueStart = SkipBlanks(d, eqPos + 1, eol);
        p.ValueStart = valueStart;
        p.ValueLength = SpanLength(valueStart, last);
        OV_ASSERT(p.NameLength >= 1, u"");
      } else {
        p.ValueLength = SpanLength(pos, last);
      }
    }
  }

  OV_ASSERT(p.NameLength >= 0 && p.ValueLength >= 0, u"");

  // One line end: CR LF, LF CR, CR or LF.
  pos = eol;
  if (pos >= end) {
    p.LineEnd = leNone;
  } else if (d[pos] == 13) {
    if (pos + 1 < end && d[pos + 1] == 10) {
      p.LineEnd = leCRLF;
      pos += 2;
    } else {
      p.LineEnd = leCR;
      pos += 1;
    }
  } else {
    OV_ASSERT(d[pos] == 10, u"");
    if (pos + 1 < end && d[pos + 1] == 13) {
      p.LineEnd = leLFCR;
      pos += 2;
    } else {
      p.LineEnd = leLF;
      pos += 1;
    }
  }
  p.Text.Position = pos;
  return kind;
}

// --- Stream decoding ---

namespace {

constexpr int32_t kReadChunk = 1 << 20;

// Appends up to `count` bytes of the stream to out (count < 0: up to the
// end of the stream). Reads in pieces so that a stream that announces more
// than it holds costs no more memory than it delivers. False when a known
// count comes short or an unknown one reaches the size limit.
bool ReadBytes(TStream* stream, int64_t count, std::string& out) {
  const bool known = count >= 0;
  int64_t left = known ? count : kMaxIniTextSize;
  // Address space only: pages are touched as the bytes arrive.
  if (known) out.reserve(out.size() + static_cast<size_t>(count));
  while (left > 0) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(left, kReadChunk));
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(piece));
    std::span<uint8_t> room(reinterpret_cast<uint8_t*>(out.data()) + at, static_cast<size_t>(piece));
    int32_t got = 0;
    while (got < piece) {
      const int32_t n = stream->ReadData(room, got, piece - got);
      if (n <= 0) break;
      got += n;
    }
    out.resize(at + static_cast<size_t>(got));
    left -= got;
    if (got < piece) return !known;
  }
  // An unknown size that fills the whole limit is too large.
  return known;
}

}  // namespace

TStreamTextKind ReadStreamAsUTF8(TStream* stream, uint32_t codePage, std::string& bytes) {
  bytes.clear();
  if (!stream) return stFailed;
  try {
    const int64_t size = stream->GetSize();
    if (size >= kMaxIniTextSize) return stFailed;
    const int64_t start = stream->GetPosition();
    std::string head;
    if (!ReadBytes(stream, size < 0 ? -1 : std::min<int64_t>(size, 3), head)) return stFailed;
    // With an unknown size `head` holds the whole stream already.
    const bool whole = size < 0;
    auto rest = [&](int64_t skip, std::string& out) -> bool {
      if (whole) {
        out.assign(head, static_cast<size_t>(skip));
        return true;
      }
      if (size - skip <= 0) {
        out.clear();
        return true;
      }
      if (stream->GetPosition() != start + skip) stream->SetPosition(start + skip);
      return ReadBytes(stream, size - skip, out);
    };

    if (head.size() >= 3 && head.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      if (!rest(3, bytes)) return bytes.clear(), stFailed;
      return stUTF8;
    }
    if (head.size() >= 2 && head.compare(0, 2, "\xFF\xFE") == 0) {
      std::string raw;
      if (!rest(2, raw)) return stFailed;
      String units(raw.size() / 2, u'\0');
      for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                         (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
      bytes = UTF8EncodeW(units);
      return stUTF16;
    }
    std::string raw;
    if (!rest(0, raw)) return stFailed;
    if (raw.empty()) return stCodePage;
    String text;
    CodePageToUnicode(text, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()),
                      0, static_cast<int32_t>(raw.size()), codePage);
    bytes = UTF8EncodeW(text);
    return stCodePage;
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception&) {
    // A stream or file error while reading is a failed load.
  } catch (const std::bad_alloc&) {
  }
  bytes.clear();
  return stFailed;
}

bool ViewStreamUTF8(TStream* stream, std::string_view& text) {
  const std::span<const uint8_t> bytes = HeldStreamBytes(stream);
  if (bytes.empty()) return false;
  const int64_t position = stream->GetPosition();
  if (position < 0 || position > static_cast<int64_t>(bytes.size())) return false;
  const std::span<const uint8_t> rest = bytes.subspan(static_cast<size_t>(position));
  if (static_cast<int64_t>(rest.size()) >= kMaxIniTextSize || rest.size() < 3 || rest[0] != 0xEF ||
      rest[1] != 0xBB || rest[2] != 0xBF)
    return false;
  text = std::string_view(reinterpret_cast<const char*>(rest.data()) + 3, rest.size() - 3);
  stream->SetPosition(static_cast<int64_t>(bytes.size()));
  return true;
}

bool ReadStreamText(TStream* stream, bool releaseStream, std::string& bytes) {
  const bool ok = ReadStreamAsUTF8(stream, 0, bytes) != stFailed;
  if (releaseStream && stream) stream->Release();
  return ok;
}
