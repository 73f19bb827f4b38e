/*
 * Reads relaxed JSON by recursive descent and reports values to a builder as they are found,
 * without keeping a tree. Init comes before Parse; ParseValue then chooses a routine by the first
 * byte, and ParseContainer calls ParseValue again for its members. The routines share one read
 * position, which each leaves just after what it consumed on success. A failure is recorded once
 * and false passes up through the calls. Two separate functions cut components from path names.
 */
#include "foundation/ovJSONParser.h"

#include <span>

#include "foundation/ovException.h"

namespace {

// Bytes from 128 up pass, so multi-byte UTF-8 names are accepted without decoding. A digit may not
// come first: g1 is a name, 1g is not.
bool IsIdentByte(uint8_t b, bool first) {
  return b == '$' || b == '_' || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 128 ||
         (!first && b >= '0' && b <= '9');
}

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// A hexadecimal digit's value; any other byte counts as 0.
uint32_t HexValue(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10u;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10u;
  return 0;
}

// ASCII case-insensitive equality with a lower-case word.
bool SameWordI(std::string_view bytes, std::string_view lowerWord) {
  if (bytes.size() != lowerWord.size()) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lowerWord[i]) return false;
  }
  return true;
}

TByteString BytesOf(std::string_view s) { return s.empty() ? TByteString() : TByteString(s); }

// The raw bytes between the quotes of a string that held a backslash.
TByteString Unescape(std::string_view raw) {
  TByteStringBuilder out;
  const size_t n = raw.size();
  size_t i = 0;
  while (i < n) {
    const auto b = static_cast<uint8_t>(raw[i]);
    if (b != '\\' || i + 1 >= n) {  // the scan refused a trailing backslash already
      out.AddByte(b);
      ++i;
      continue;
    }
    const auto e = static_cast<uint8_t>(raw[i + 1]);
    i += 2;
    switch (e) {
      case '0': out.AddByte(0); break;
      case 'a': out.AddByte(7); break;
      case 'b': out.AddByte(8); break;
      case 'e': out.AddByte(27); break;
      case 'f': out.AddByte(12); break;
      case 'n': out.AddByte(10); break;
      case 'r': out.AddByte(13); break;
      case 't': out.AddByte(9); break;
      case 'v': out.AddByte(11); break;
      case 'u':
        // Fewer than four bytes left: "\u" is dropped and the rest kept.
        if (n - i >= 4) {
          uint32_t unit = 0;
          // For 00e9 unit runs through 0, 0, 14 and 233. A byte that is no hexadecimal digit adds
          // 0, so 00g9 gives 9.
          for (size_t k = 0; k < 4; ++k) unit = unit * 16 + HexValue(static_cast<uint8_t>(raw[i + k]));
          i += 4;
          // One code unit at a time: a surrogate pair becomes two 3-byte
          // sequences, which the system's decoder reads back as one character.
          const char16_t u = static_cast<char16_t>(unit);
          out.AddText(-1, StringView(&u, 1));
        }
        break;
      default: out.AddByte(e); break;
    }
  }
  return TrimArrayToCount(out);
}

}  // namespace

void TJSONParser::Init(std::string_view bytes) {
  Text.Bytes = bytes;
  Text.Position = 0;
  Text.End = static_cast<int32_t>(bytes.size());
  Error.clear();
  Depth = 0;
}

bool TJSONParser::Parse(TCustomJSONBuilder* builder) {
  OV_ASSERT(builder != nullptr, u"TJSONParser.Parse: Builder not Assigned");
  Builder = builder;
  Error.clear();
  // A failed parse returns without closing its containers, so Depth may still be above 0 from the
  // run before.
  Depth = 0;
  return ParseValue(TByteString());
}

bool TJSONParser::Fail(const char16_t* message) {
  if (Error.empty()) Error = message;
  return false;
}

void TJSONParser::SkipWhitespace() {
  // The cast matters where char is signed: bytes from 128 up would be negative there and pass as
  // whitespace.
  while (Text.Position < Text.End && static_cast<uint8_t>(Text.Bytes[Text.Position]) <= 32)
    ++Text.Position;
}

bool TJSONParser::ParseValue(const TByteString& name) {
  SkipWhitespace();
  if (Text.Position >= Text.End) return Fail(u"Wait for Value");
  const auto b = static_cast<uint8_t>(Text.Bytes[Text.Position]);
  if (b == '"') {
    TByteString bytes;
    if (!ParseString(bytes)) return false;
    Builder->AddValue(name, bytes, jkString);
    return true;
  }
  // The identifier branch gets whatever these tests leave, so a stray byte such as "}" fails there
  // with "Wait for Ident".
  if (b == '+' || b == '-' || b == '.' || IsDigit(b)) return ParseNumber(name);
  if (b == '{' || b == '[') return ParseContainer(name, b == '{');
  TByteString ident;
  if (!ParseIdent(ident)) return false;
  const std::string_view word = ident.View();
  if (SameWordI(word, "null")) {
    Builder->AddValue(name, TByteString(), jkNull);
  } else if (SameWordI(word, "true")) {
    Builder->AddValue(name, TByteString("1"), jkBoolean);
  } else if (SameWordI(word, "false")) {
    Builder->AddValue(name, TByteString("0"), jkBoolean);
  } else {
    return Fail(u"Invaliv Value");
  }
  return true;
}

bool TJSONParser::ParseString(TByteString& bytes) {
  const int32_t start = Text.Position + 1;
  int32_t p = start;
  bool escaped = false;
  while (p < Text.End) {
    const char c = Text.Bytes[p];
    if (c == '"') break;
    if (c == '\\') {
      if (p + 1 >= Text.End) return Fail(u"Wait for Escaped Char");
      escaped = true;
      // Steps over the escaped byte too, so an escaped quote does not end the string.
      p += 2;
    } else {
      ++p;
    }
  }
  if (p >= Text.End) return Fail(u"Unterminated String");
  const std::string_view raw = Text.Bytes.substr(static_cast<size_t>(start), static_cast<size_t>(p - start));
  bytes = escaped ? Unescape(raw) : BytesOf(raw);
  Text.Position = p + 1;
  return true;
}

bool TJSONParser::ParseNumber(const TByteString& name) {
  const std::string_view s = Text.Bytes;
  const int32_t start = Text.Position;
  int32_t p = start;
  // Gives 0 past the end, which is no digit, sign or letter, so the scans below stop there without
  // further bounds checks.
  const auto at = [&](int32_t i) { return i < Text.End ? static_cast<uint8_t>(s[i]) : uint8_t(0); };
  if (at(p) == '+' || at(p) == '-') ++p;
  // Counts digits on both sides of the point: ".5" and "5." have one and pass, a lone sign or
  // point has none and fails.
  int32_t digits = 0;
  while (IsDigit(at(p))) ++p, ++digits;
  bool fraction = false;
  if (at(p) == '.') {
    fraction = true;
    ++p;
    while (IsDigit(at(p))) ++p, ++digits;
  }
  if (digits == 0) {
    Text.Position = p;
    return Fail(u"Wait for Number");
  }
  if (at(p) == 'E' || at(p) == 'e') {
    fraction = true;
    ++p;
    if (at(p) == '+' || at(p) == '-') ++p;
    if (!IsDigit(at(p))) {
      Text.Position = p;
      return Fail(u"Wait for Exponent");
    }
    while (IsDigit(at(p))) ++p;
  }
  Text.Position = p;
  // The text goes over as written, sign included. For 12abc it is 12, and an enclosing container
  // then fails on the a, where it wants a comma or its closer.
  Builder->AddValue(name, BytesOf(s.substr(static_cast<size_t>(start), static_cast<size_t>(p - start))),
                    fraction ? jkFloat : jkInteger);
  return true;
}

bool TJSONParser::ParseIdent(TByteString& ident) {
  SkipWhitespace();
  const int32_t start = Text.Position;
  int32_t p = start;
  while (p < Text.End && IsIdentByte(static_cast<uint8_t>(Text.Bytes[p]), p == start)) ++p;
  if (p == start) return Fail(u"Wait for Ident");
  ident = BytesOf(Text.Bytes.substr(static_cast<size_t>(start), static_cast<size_t>(p - start)));
  Text.Position = p;
  return true;
}

bool TJSONParser::ParseContainer(const TByteString& name, bool isObject) {
  // Tested before the builder is told: with 256 containers open, the next one is refused and never
  // reported.
  if (Depth >= kMaxJSONDepth) return Fail(u"Nesting Too Deep");
  const char closer = isObject ? '}' : ']';
  ++Depth;
  Builder->BeginContainer(name, isObject);
  for (;;) {
    ++Text.Position;  // past the opening byte or the comma
    SkipWhitespace();
    // Also runs after a comma, which is how [1,] is accepted. [,] fails, because its comma stands
    // where a value is expected.
    if (Text.Position < Text.End && Text.Bytes[Text.Position] == closer) break;
    if (Text.Position >= Text.End)
      return Fail(isObject ? u"Wait for Ident or \"}\"" : u"Wait for Value or \"]\"");
    TByteString key;
    if (isObject) {
      if (Text.Bytes[Text.Position] == '"') {
        if (!ParseString(key)) {
          // Fail keeps the first message, so the one from ParseString has to be cleared for this
          // one to be stored.
          Error.clear();
          return Fail(u"Wait Ident");
        }
      } else if (!ParseIdent(key)) {
        return false;
      }
      SkipWhitespace();
      if (Text.Position >= Text.End || Text.Bytes[Text.Position] != ':') return Fail(u"Wait for \":\"");
      ++Text.Position;
    }
    if (!ParseValue(key)) return false;
    SkipWhitespace();
    if (Text.Position >= Text.End ||
        (Text.Bytes[Text.Position] != ',' && Text.Bytes[Text.Position] != closer))
      return Fail(isObject ? u"Wait for \",\" or \"}\"" : u"Wait for \",\" or \"]\"");
    if (Text.Bytes[Text.Position] == closer) break;
  }
  // Reached only on the closing byte. The failure returns above leave the container open in the
  // builder, which ParseJSON then resets.
  Builder->EndContainer();
  ++Text.Position;  // past the closing byte
  --Depth;
  return true;
}

// --- Path names ---

namespace {
bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }
}  // namespace

String ExtractLastPathName(StringView path) {
  size_t end = path.size();
  // Only one separator is dropped: "a//" now ends just after the other one, so the result is
  // empty.
  if (end > 0 && IsPathSeparator(path[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
  return String(path.substr(start, end - start));
}

String ExtractParentPath(StringView path, bool keepSeparator) {
  // Also keeps size() - 1 below from wrapping round on an empty path.
  if (path.size() < 2) return String();
  // The test decrements i before the body runs, so the search starts at size - 2: in "a/b/" it
  // looks at index 2, then finds the separator at 1.
  for (size_t i = path.size() - 1; i-- > 0;) {
    if (IsPathSeparator(path[i])) return String(path.substr(0, keepSeparator ? i + 1 : i));
  }
  return String();
}
