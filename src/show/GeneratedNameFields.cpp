/*
 * Splits names into fields, converts those to numbers behind one shared ASCII check, and formats
 * numbers compactly for writing.
 */
#include "show/GeneratedNameFields.h"

#include <cmath>

#include "foundation/ovNumeric.h"

std::vector<String> SplitNameFields(StringView name, size_t start, bool skipBlanks, int32_t restField) {
  std::vector<String> fields;
  if (start > name.size()) return fields;
  size_t pos = start;
  // The bound includes name.size(), so a trailing colon yields a last empty field: "a:" from 0
  // gives "a" and "", then pos becomes 3 and the loop ends.
  while (pos <= name.size()) {
    if (skipBlanks)
      while (pos < name.size() && name[pos] <= u' ') ++pos;
    if (restField >= 0 && static_cast<int32_t>(fields.size()) == restField) {
      fields.emplace_back(name.substr(pos));
      break;
    }
    size_t colon = name.find(u':', pos);
    if (colon == StringView::npos) colon = name.size();  // the appended ":"
    fields.emplace_back(name.substr(pos, colon - pos));
    pos = colon + 1;
  }
  return fields;
}

std::string FormatTrimmedFixed(double value, int digits) {
  std::string s = FormatFixed(value, digits);
  // Without a point the zeros are significant: 100 must not shrink to 1.
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

namespace {

bool AsciiField(const String& field, std::string& out) {
  if (field.empty() || field.size() > kMaxNameFieldLength) return false;
  out.clear();
  for (char16_t c : field) {
    // Checked before narrowing, since a cast of U+0131 would keep 0x31 and read as the digit 1.
    if (c > 0x7F) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace

bool ReadNameInt32(const String& field, int32_t& value) {
  std::string text;
  return AsciiField(field, text) && TryParseInt32(text, value);
}

bool ReadNameUInt32(const String& field, uint32_t& value) {
  std::string text;
  int64_t v = 0;
  // The 64-bit parse lets 4294967296 be refused rather than wrap to 0.
  if (!AsciiField(field, text) || !TryParseInt64(text, v) || v < 0 || v > UINT32_MAX) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool ReadNameSingle(const String& field, float& value) {
  std::string text;
  double v = 0;
  if (!AsciiField(field, text) || !TryParseDouble(text, v)) return false;
  const float f = ToSingle(v);
  // 1e39 fits a double but not a float, so it is refused with value untouched.
  if (!std::isfinite(f)) return false;
  value = f;
  return true;
}
