#include "text/ovTextDescriptor.h"

#include <cmath>
#include <string>

#include "foundation/ovNumeric.h"
#include "foundation/udStringUtils.h"
#include "foundation/udTypes.h"

namespace {

// Fields from start, separated by ":"; the last of count fields runs to the
// end of the name (it may hold ":"). Fewer fields when the name ends early.
std::vector<StringView> SplitFields(StringView name, size_t start, size_t count) {
  std::vector<StringView> fields;
  if (start > name.size()) return fields;
  size_t pos = start;
  while (fields.size() < count) {
    if (fields.size() + 1 == count) {
      if (pos <= name.size()) fields.push_back(name.substr(pos));
      break;
    }
    if (pos > name.size()) break;  // past the sentinel ":"
    const size_t colon = name.find(u':', pos);
    const size_t end = colon == StringView::npos ? name.size() : colon;
    fields.push_back(name.substr(pos, end - pos));
    pos = end + 1;
  }
  return fields;
}

// Optional sign, digits, optional "." fraction, optional exponent; a finite
// value. Anything else (and 256 characters or more) is an error.
bool ReadNumber(StringView field, double& value) {
  if (field.empty() || field.size() >= 256) return false;
  std::string s;
  for (char16_t c : field) {
    if (c > 0x7F) return false;
    s.push_back(static_cast<char>(c));
  }
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t e = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++e;
    if (e == 0) return false;
  }
  if (i != s.size()) return false;
  // "1." and ".5" are numbers here; from_chars wants a digit before the end.
  if (s.back() == '.') s.push_back('0');
  double v = 0;
  if (!TryParseDouble(s, v) || !std::isfinite(v)) return false;
  value = v;
  return true;
}

double NumberOr(StringView field, double def) {
  double v = 0;
  return ReadNumber(field, v) ? v : def;
}

// A whole number in 32 bits (as an integer text); def otherwise.
int32_t IntegerOr(StringView field, int32_t def) {
  if (field.empty() || field.size() >= 256) return def;
  std::string s;
  for (char16_t c : field) {
    if (c > 0x7F) return def;
    s.push_back(static_cast<char>(c));
  }
  int32_t v = 0;
  return TryParseInt32(s, v) ? v : def;
}

bool IsUpper(char16_t c) { return LowerCaseW(StringView(&c, 1))[0] != c; }

}  // namespace

String EncodeTextDescriptor(const std::vector<String>& lines, const TTextParams& params, bool perGlyph) {
  String name = kTextDescriptorPrefix;
  auto add = [&name](const String& field) {
    name += field;
    name += u':';
  };
  add(params.FontName);
  add(FloatToStrTrim(params.Scale, 6));
  add(FloatToStrTrim(params.OffsetX, 6));
  add(FloatToStrTrim(params.OffsetY, 6));
  add(StyleToText(params.Style));
  add(FromASCII(FormatInt(params.Alignment)));
  add(FloatToStrTrim(params.ScaleCorrection, 6));
  add(FloatToStrTrim(params.LineSpacing, 2));
  add(PerGlyphFlagToText(perGlyph));
  name += LinesToQuotedText(lines);
  return name;
}

void DecodeTextDescriptor(StringView name, std::vector<String>& lines, TTextParams& params, bool& perGlyph) {
  const std::vector<StringView> f = SplitFields(name, 6, 10);
  const size_t n = f.size();
  if (n > 0) params.FontName = String(f[0]);
  if (n > 1) params.Scale = NumberOr(f[1], DefaultTextParams.Scale);
  if (n > 2) params.OffsetX = ToSingle(NumberOr(f[2], 0));
  if (n > 3) params.OffsetY = ToSingle(NumberOr(f[3], 0));
  if (n > 4) params.Style = TextToStyle(f[4]);
  if (n > 5) params.Alignment = static_cast<uint8_t>(IntegerOr(f[5], 1) & 0xFF);
  if (n > 6) params.ScaleCorrection = NumberOr(f[6], DefaultTextParams.ScaleCorrection);
  if (n > 7) params.LineSpacing = IntegerOr(f[7], 0);
  if (n > 8) perGlyph = TextToPerGlyphFlag(f[8]);
  if (n > 9) QuotedTextToLines(f[9], lines);
}

std::vector<String> EscapeDescriptorStrings(const std::vector<String>& lines) {
  std::vector<String> out;
  out.reserve(lines.size());
  for (const String& line : lines) {
    String s;
    s.reserve(line.size() + 8);
    bool run = false;
    for (char16_t c : line) {
      if (c == u'<') {
        s += run ? u"><<" : u"<<";
        run = false;
      } else if (c == u'>') {
        s += run ? u">>>" : u">>";
        run = false;
      } else if (IsUpper(c)) {
        if (!run) s += u'<';
        s += c;
        run = true;
      } else {
        if (run) s += u'>';
        s += c;
        run = false;
      }
    }
    if (run) s += u'>';
    out.push_back(std::move(s));
  }
  return out;
}

String UnescapeDescriptor(StringView text) {
  String s;
  s.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c == u'<' && i + 1 < text.size()) {
      if (text[i + 1] == u'<') {
        s += u'<';
        i += 2;
        continue;
      }
      const size_t close = text.find(u'>', i + 1);
      if (close == StringView::npos) {
        s += text.substr(i + 1);
        break;
      }
      s += text.substr(i + 1, close - i - 1);
      i = close + 1;
      continue;
    }
    if (c == u'>' && i + 1 < text.size() && text[i + 1] == u'>') {
      s += u'>';
      i += 2;
      continue;
    }
    s += c;
    ++i;
  }
  return s;
}

String LinesToQuotedText(const std::vector<String>& lines) {
  String s = u"\"";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) s += u"\r\n";
    s += lines[i];
  }
  s += u'"';
  return s;
}

void QuotedTextToLines(StringView text, std::vector<String>& lines) {
  if (text.size() >= 2) {
    if (text.front() == u'"') text.remove_prefix(1);
    if (!text.empty() && text.back() == u'"') text.remove_suffix(1);
  }
  if (text.empty()) return;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c != u'\r' && c != u'\n') {
      ++i;
      continue;
    }
    lines.emplace_back(text.substr(start, i - start));
    // CR LF and LF CR are one break; two equal break characters are two.
    const char16_t other = c == u'\r' ? u'\n' : u'\r';
    i += (i + 1 < text.size() && text[i + 1] == other) ? 2 : 1;
    start = i;
  }
  lines.emplace_back(text.substr(start));
}

String StyleToText(uint8_t style) {
  static const struct {
    uint8_t Bit;
    const char16_t* Word;
  } words[] = {{fsBold, u"Bold"}, {fsItalic, u"Italic"}, {fsUnderline, u"Underline"}, {fsStrikeOut, u"StrikeOut"}};
  String s;
  for (const auto& w : words)
    if (style & w.Bit) {
      if (!s.empty()) s += u',';
      s += w.Word;
    }
  return s;
}

uint8_t TextToStyle(StringView text) {
  uint8_t style = 0;
  while (true) {
    const size_t comma = text.find(u',');
    const StringView word = text.substr(0, comma);
    if (word == u"Bold") style |= fsBold;
    if (word == u"Italic") style |= fsItalic;
    if (word == u"Underline") style |= fsUnderline;
    if (word == u"StrikeOut") style |= fsStrikeOut;
    if (comma == StringView::npos) break;
    text.remove_prefix(comma + 1);
  }
  return style;
}

String PerGlyphFlagToText(bool flag) { return flag ? u"1" : u"0"; }
bool TextToPerGlyphFlag(StringView text) { return text == u"1"; }

String MakeVectTxt2Name(StringView escapedTextName) {
  const std::vector<StringView> f = SplitFields(escapedTextName, 6, 10);
  String s = kVectTxt2Prefix;
  s += f.size() > 0 ? f[0] : StringView();
  s += u':';
  s += f.size() > 4 ? f[4] : StringView();
  s += u':';
  s += f.size() > 9 ? f[9] : StringView();
  return s;
}

void DecodeVectTxt2Name(StringView name, std::vector<String>& lines, TFontParams& font) {
  const std::vector<StringView> f = SplitFields(name, 10, 3);
  if (f.size() > 0) font.Name = String(f[0]);
  if (f.size() > 1) font.Style = TextToStyle(f[1]);
  if (f.size() > 2) QuotedTextToLines(f[2], lines);
}
