/*
 * Turns date and time records into text and looks up translated strings. FormatDate walks a
 * template and draws on the name tables, DayOfWeek and the digit helpers; FormatDateTimeStr joins
 * its result with that of FormatTime. The name tables, date converters, decimal separator,
 * translation hook and language name are process-wide values, built on first use and changed by
 * callers through references or a setter. Nothing guards them with a lock, so changing one while
 * another thread reads it is a data race.
 */
#include "foundation/ovLocal.h"

#include <algorithm>
#include <climits>
#include <string>

#include "foundation/ovByteStringLists.h"

// ---- Name tables

std::array<String, 12>& ShortMonthNames() {
  static std::array<String, 12> names = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                         u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  return names;
}

std::array<String, 12>& LongMonthNames() {
  static std::array<String, 12> names = {u"January", u"February", u"March",     u"April",
                                         u"May",     u"June",     u"July",      u"August",
                                         u"September", u"October", u"November", u"December"};
  return names;
}

std::array<String, 7>& ShortDayNames() {
  static std::array<String, 7> names = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  return names;
}

std::array<String, 7>& LongDayNames() {
  static std::array<String, 7> names = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                        u"Thursday", u"Friday", u"Saturday"};
  return names;
}

// ---- Dates

namespace {

// Division rounding toward minus infinity, so that years before 1 still
// count whole leap cycles and the weekday stays in 0..6.
int32_t FloorDiv(int32_t a, int32_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// February has its common length here; DayNumber adds the leap day itself.
const int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The last `digits` digits of the decimal text of value, "0" where it has
// fewer.
String Digits(int64_t value, int32_t digits) {
  // The text is copied from its right end into a string of zeros, so the result has exactly the
  // asked length: 7 in four digits is "0007", 2024 in two is "24".
  const std::string text = std::to_string(value);
  String out(static_cast<size_t>(digits), u'0');
  const int32_t have = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < digits && i < have; ++i) {
    out[static_cast<size_t>(digits - 1 - i)] = static_cast<char16_t>(text[static_cast<size_t>(have - 1 - i)]);
  }
  return out;
}

// At least `width` digits, a longer number whole.
String Padded(int64_t value, int32_t width) {
  const std::string text = std::to_string(value);
  // Widening to the number's own length keeps Digits from cutting it: 7 at width 2 gives "07", 123
  // gives "123".
  return Digits(value, std::max(width, static_cast<int32_t>(text.size())));
}

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

const String& MonthName(const std::array<String, 12>& table, uint16_t month) {
  // Static because the result is a reference: a month outside 1..12 needs an empty string that
  // outlives the call.
  static const String empty;
  return month >= 1 && month <= 12 ? table[month - 1u] : empty;
}

}  // namespace

bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days counted so that 1 January of year 1 is day 1. The whole years before this one come first,
// then the months before this one, then the day. For 1 March 2024 that is 738885 + 31 + 29 + 1 =
// 738946.
int32_t DayNumber(int32_t year, int32_t month, int32_t day) {
  const int32_t y = year - 1;
  int32_t n = y * 365 + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
  for (int32_t m = 1; m < month && m <= 12; ++m) {
    n += kMonthDays[m - 1];
    if (m == 2 && IsLeapYear(year)) ++n;
  }
  return n + day;
}

// Day 1 falls on a Monday, so the remainder counts from Sunday as 0, the order of the day name
// tables. Day 738946 leaves 5, a Friday.
int32_t DayOfWeek(const TSystemTime& date) {
  const int32_t r = DayNumber(date.wYear, date.wMonth, date.wDay) % 7;
  // Dates in year 0 have numbers below 1, and % keeps the sign: 1 January of year 0 is day -365,
  // remainder -1, which becomes 6, Saturday.
  return r < 0 ? r + 7 : r;
}

// Puts a Russian month name into the form used after a day number, judging by its last letter: Май
// becomes мая, Январь января, Март марта. A name with another ending, such as an English one,
// comes back unchanged with its capital.
String GenitiveMonthName(StringView name) {
  String s(name);
  if (s.empty()) return s;
  const char16_t last = s.back();
  bool cyrillic = true;
  if (last == u'\u0439' || last == u'\u044C') {
    s.back() = u'\u044F';
  } else if (last == u'\u0442') {
    s += u'\u0430';
  } else {
    cyrillic = false;
  }
  // Capital А to Я lie 0x20 below their small letters in Unicode.
  if (cyrillic && s[0] >= u'\u0410' && s[0] <= u'\u042F') s[0] = static_cast<char16_t>(s[0] + 0x20);
  return s;
}

// For 7 March 2024 with the English tables, an empty template gives "07.03.2024", "D MMM YY" gives
// "7 Mar 24" and "DDDD" gives "Thursday".
String FormatDate(const TSystemTime& date, StringView templ) {
  if (templ.empty()) templ = u"DD.MM.YYYY";
  String out;
  const size_t n = templ.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = templ[i];
    if (c == u'"' || c == u'\'') {
      // Two equal quotes in a row stand for one quote character; this must be tested before
      // looking for a closing quote, which would find an empty text.
      if (i + 1 < n && templ[i + 1] == c) {
        out += c;
        i += 2;
        continue;
      }
      const size_t close = templ.find(c, i + 1);
      // A quote left open takes the rest of the template literally.
      const size_t end = close == StringView::npos ? n : close;
      out.append(templ.substr(i + 1, end - (i + 1)));
      i = close == StringView::npos ? n : close + 1;
      continue;
    }
    const char16_t letter = UpperAscii(c);
    if (letter != u'D' && letter != u'M' && letter != u'Y') {
      out += c;
      ++i;
      continue;
    }
    // The length of a run of one letter, in either case, chooses the form of the field.
    size_t run = 1;
    while (i + run < n && UpperAscii(templ[i + run]) == letter) ++run;
    const int32_t len = static_cast<int32_t>(std::min<size_t>(run, INT32_MAX));
    if (letter == u'D') {
      const int32_t weekday = DayOfWeek(date);
      switch (len) {
        // Digits cuts to the length given, so a day of two digits must ask for two.
        case 1: out += Digits(date.wDay, date.wDay < 10 ? 1 : 2); break;
        case 2: out += Digits(date.wDay, 2); break;
        case 3: out += ShortDayNames()[static_cast<size_t>(weekday)]; break;
        case 4: out += LongDayNames()[static_cast<size_t>(weekday)]; break;
        default: out += Digits(date.wDay, len); break;
      }
    } else if (letter == u'M') {
      switch (len) {
        case 1: out += Digits(date.wMonth, date.wMonth < 10 ? 1 : 2); break;
        case 2: out += Digits(date.wMonth, 2); break;
        case 3: out += MonthName(ShortMonthNames(), date.wMonth); break;
        case 4: {
          const String& name = MonthName(LongMonthNames(), date.wMonth);
          // A month name at the very start of the template stands alone and keeps its basic form;
          // after anything else, as in "D MMMM", it takes the genitive.
          out += i > 0 ? GenitiveMonthName(name) : name;
          break;
        }
        default: out += Digits(date.wMonth, len); break;
      }
    } else {
      // Only a run of exactly two shortens the year; other lengths write it whole and without
      // padding, so year 987 under YYYY is "987".
      out += len == 2 ? Digits(date.wYear, 2) : Padded(date.wYear, 1);
    }
    i += run;
  }
  return out;
}

// A separator is written only after an earlier part, so any choice of flags reads well: minutes
// and seconds give "05:09", milliseconds alone "007".
String FormatTime(const TSystemTime& time, uint32_t flags) {
  String out;
  if (flags & tfHours) out += Padded(time.wHour, 2);
  if (flags & tfMinutes) {
    if (!out.empty()) out += u':';
    out += Padded(time.wMinute, 2);
  }
  if (flags & tfSeconds) {
    if (!out.empty()) out += u':';
    out += Padded(time.wSecond, 2);
  }
  if (flags & tfMilliseconds) {
    if (!out.empty()) out += u'.';
    out += Padded(time.wMilliseconds, 3);
  }
  return out;
}

String FormatDateTimeStr(const TSystemTime& dateTime, StringView templ, uint32_t flags) {
  return FormatDate(dateTime, templ) + u' ' + FormatTime(dateTime, flags);
}

String TDateConverter::Convert(const TSystemTime& date, StringView format) { return FormatDate(date, format); }

TRef<TDateConverter>& ShortDateConverter() {
  static TRef<TDateConverter> converter;
  return converter;
}

TRef<TDateConverter>& LongDateConverter() {
  static TRef<TDateConverter> converter;
  return converter;
}

char16_t& DecimalSeparator() {
  static char16_t separator = u'.';
  return separator;
}

// ---- Translation lookup

TTranslateFunc& TranslateHook() {
  static TTranslateFunc hook;
  return hook;
}

// Without a hook the default is the answer, so text can be looked up before a translation is set.
String TranslateDef(const String& section, const String& key, const String& def) {
  const TTranslateFunc& hook = TranslateHook();
  return hook ? hook(section, key, def) : def;
}

String LocalizeText(StringView text) {
  static const String kNoTranslation = u"-notranslation-";
  TCommaList parts;
  parts.SplitText(text, ':');
  switch (parts.Count()) {
    case 3:
      return TranslateDef(parts.GetText(0), parts.GetText(1), parts.GetText(2));
    case 2: {
      const String section = parts.GetText(0);
      const String key = parts.GetText(1);
      // The marker is passed as the default, so getting it back means that no translation was
      // found: "Menu:Open" then shows as "?Open@Menu".
      const String answer = TranslateDef(section, key, kNoTranslation);
      // A visible mark of a missing translation.
      if (answer == kNoTranslation) return u"?" + key + u"@" + section;
      return answer;
    }
    default:
      return String(text);
  }
}

namespace {
String& LanguageNameStorage() {
  static String name = u"English";
  return name;
}
}  // namespace

// The reference is to the stored name itself and shows later changes; copy it to keep the old one.
const String& LanguageName() { return LanguageNameStorage(); }

void SetLanguageName(String name) { LanguageNameStorage() = std::move(name); }

// The language name without its bracketed part and the spaces before that: "English (US)" gives
// "English".
String GetLanguageName() {
  const String& name = LanguageNameStorage();
  size_t end = name.find(u'(');
  if (end == String::npos) return name;
  while (end > 0 && name[end - 1] == u' ') --end;
  return name.substr(0, end);
}
