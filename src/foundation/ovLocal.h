// Date and time texts by template, and the translation lookup through which
// every user-visible text of the system is resolved.
//
// The name tables, the language name, the date converters and the
// translation hook are filled once at start-up on the main thread (by the
// localisation module, which knows the system's locale); afterwards the
// routines here only read them and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "foundation/udTypes.h"

// ---- Name tables (built-in contents: the English names)

// "Jan" .. "Dec", "January" .. "December".
std::array<String, 12>& ShortMonthNames();
std::array<String, 12>& LongMonthNames();
// Sunday first: "Sun" .. "Sat", "Sunday" .. "Saturday".
std::array<String, 7>& ShortDayNames();
std::array<String, 7>& LongDayNames();

// ---- Dates

// Which parts FormatTime writes.
enum TTimeFormatFlags : uint32_t {
  tfHours = 1,
  tfMinutes = 2,
  tfSeconds = 4,
  tfMilliseconds = 8,
  tfDefault = 15,
};

bool IsLeapYear(int32_t year);
// Days from the start of the proleptic Gregorian calendar: January 1 of
// year 1 is day 1. A month outside 1..12 counts the months of the year
// that exist before it.
int32_t DayNumber(int32_t year, int32_t month, int32_t day);
// 0 is Sunday .. 6 Saturday, from the date alone (the record's weekday
// field is not read).
int32_t DayOfWeek(const TSystemTime& date);

// The template with each run of one letter (either case) replaced:
//   D: 1 the day, 2 the day in two digits, 3 short day name, 4 long day name;
//   M: 1 the month, 2 two digits, 3 short month name, 4 long month name (in
//      the genitive form when the run is not at the start of the text);
//   D or M, 5 or more: that many digits with leading zeros;
//   Y: 2 the last two digits of the year, any other length the whole year.
// Digits are taken from the right of the number, "0" where it has fewer.
// Text between double or single quotes is copied without the quotes (an
// unclosed quote copies the rest); two quotes of one kind in a row give that
// quote. Every other character is copied. An empty template stands for
// "DD.MM.YYYY". A month outside 1..12 gives empty month names.
String FormatDate(const TSystemTime& date, StringView templ);
// Hours, minutes, seconds and milliseconds as the flags select, in that
// order, with leading zeros to 2, 2, 2 and 3 digits (a longer number is not
// cut); ":" before minutes and seconds and "." before milliseconds when a
// part precedes them. Flags 15 give "09:05:03.007".
String FormatTime(const TSystemTime& time, uint32_t flags = tfDefault);
// FormatDate, one blank, FormatTime.
String FormatDateTimeStr(const TSystemTime& dateTime, StringView templ, uint32_t flags = tfDefault);

// The genitive form of a (Russian) long month name: a final U+0439 or U+044C
// becomes U+044F, a final U+0442 gets U+0430 appended, then a first Cyrillic
// capital U+0410..U+042F becomes lower case. Other names are unchanged.
String GenitiveMonthName(StringView name);

// A date template kept for repeated use (the locale's short and long date).
class TDateConverter : public TRefObject {
 public:
  explicit TDateConverter(String format) : Format(std::move(format)) {}

  // FormatDate of the date and the given template.
  virtual String Convert(const TSystemTime& date, StringView format);

  String Format;
};

// The locale's date converters; nil until the localisation module makes
// them (defaults: short "d/m/y", long dd" "mmmm" "yyyy).
TRef<TDateConverter>& ShortDateConverter();
TRef<TDateConverter>& LongDateConverter();

// The locale's decimal separator ('.' until the localisation module sets it).
char16_t& DecimalSeparator();

// ---- Translation lookup

// Answers (section, key, default) with the text to show; any context the
// provider needs is captured in the function.
using TTranslateFunc = std::function<String(const String& section, const String& key, const String& def)>;
// Empty until the localisation module installs it.
TTranslateFunc& TranslateHook();

// The hook's text for the three arguments; def without a hook.
String TranslateDef(const String& section, const String& key, const String& def);

// Resolves a translation key split at every ":":
//   "SECTION:KEY:Default" gives TranslateDef(SECTION, KEY, Default);
//   "SECTION:KEY" gives TranslateDef(SECTION, KEY, "-notranslation-"), and
//   when the answer is exactly "-notranslation-", "?KEY@SECTION";
//   any other number of parts gives the text unchanged.
String LocalizeText(StringView text);

// The language name as set ("English" at first).
const String& LanguageName();
void SetLanguageName(String name);
// The language name cut before the first "(" and without the blanks before
// it ("German (Swiss)" gives "German"); the whole name without "(".
String GetLanguageName();
