#include "app/winLocal.h"

#include <mutex>

#include "foundation/ovLocal.h"
#include "platform/win32/winLocale.h"

namespace {

struct TLanguageName {
  uint16_t Primary;
  uint16_t Sub;  // 0: the row's first name, for any sub-language not listed
  const char16_t* Name;
};

constexpr TLanguageName kLanguageNames[] = {
    {1, 0, u"Arabic"},
    {1, 1, u"Arabic (Saudi Arabia)"},
    {1, 2, u"Arabic (Iraq)"},
    {1, 3, u"Arabic (Egypt)"},
    {1, 4, u"Arabic (Libya)"},
    {1, 5, u"Arabic (Algeria)"},
    {1, 6, u"Arabic (Morocco)"},
    {1, 7, u"Arabic (Tunisia)"},
    {1, 8, u"Arabic (Oman)"},
    {1, 9, u"Arabic (Yemen)"},
    {1, 10, u"Arabic (Syria)"},
    {1, 11, u"Arabic (Jordan)"},
    {1, 12, u"Arabic (Lebanon)"},
    {1, 13, u"Arabic (Kuwait)"},
    {1, 14, u"Arabic (U.A.E)"},
    {1, 15, u"Arabic (Bahrain)"},
    {1, 16, u"Arabic (Qatar)"},
    {2, 0, u"Bulgarian"},
    {3, 0, u"Catalan"},
    {4, 0, u"Chinese"},
    {4, 1, u"Chinese (Taiwan)"},
    {4, 2, u"Chinese (PR China)"},
    {4, 3, u"Chinese (Hong Kong)"},
    {4, 4, u"Chinese (Singapore)"},
    {5, 0, u"Czech"},
    {6, 0, u"Danish"},
    {7, 0, u"German"},
    {7, 2, u"German (Swiss)"},
    {7, 3, u"German (Austrian)"},
    {7, 4, u"German (Luxembourg)"},
    {7, 5, u"German (Liechtenstein)"},
    {8, 0, u"Greek"},
    {9, 0, u"English"},
    {9, 1, u"English (USA)"},
    {9, 2, u"English (UK)"},
    {9, 3, u"English (Australian)"},
    {9, 4, u"English (Canadian)"},
    {9, 5, u"English (New Zealand)"},
    {9, 6, u"English (Irish)"},
    {9, 7, u"English (South Africa)"},
    {9, 8, u"English (Jamaica)"},
    {9, 9, u"English (Caribbean)"},
    {9, 10, u"English (Belize)"},
    {9, 11, u"English (Trinidad)"},
    {10, 0, u"Spanish"},
    {11, 0, u"Finnish"},
    {12, 0, u"French"},
    {12, 2, u"French (Belgian)"},
    {12, 3, u"French (Canadian)"},
    {12, 4, u"French (Swiss)"},
    {12, 5, u"French (Luxembourg)"},
    {13, 0, u"Hebrew"},
    {14, 0, u"Hungarian"},
    {15, 0, u"Icelandic"},
    {16, 0, u"Italian"},
    {16, 2, u"Italian (Swiss)"},
    {17, 0, u"Japanese"},
    {18, 0, u"Korean"},
    {19, 0, u"Dutch"},
    {19, 2, u"Dutch (Belgian)"},
    {20, 0, u"Norwegian"},
    {21, 0, u"Polish"},
    {22, 0, u"Portugese"},
    {22, 1, u"Portugese (Brazilian)"},
    {24, 0, u"Romanian"},
    {25, 0, u"Russian"},
    {26, 0, u"Croatian"},
    {26, 2, u"Serbian (Latin)"},
    {26, 3, u"Serbian (Cyrillic)"},
    {27, 0, u"Slovak"},
    {28, 0, u"Albanian"},
    {29, 0, u"Swedish"},
    {30, 0, u"Thai"},
    {31, 0, u"Turkish"},
    {33, 0, u"Indonesian"},
    {34, 0, u"Ukrainian"},
    {35, 0, u"Belarusian"},
    {36, 0, u"Slovenian"},
    {37, 0, u"Estonian"},
    {38, 0, u"Latvian"},
    {39, 0, u"Lithuanian"},
    {41, 0, u"Farsi"},
    {42, 0, u"Vietnamese"},
    {45, 0, u"Basque"},
    {54, 0, u"Afrikaans"},
    {56, 0, u"Faeroese"},
};

// The locale value, empty when the system has none.
String LocaleText(win32::LCTYPE type) {
  char16_t buffer[128];
  const int n = win32::GetLocaleInfoW(win32::LOCALE_USER_DEFAULT, type, buffer, 128);
  return n > 1 ? String(buffer, static_cast<size_t>(n - 1)) : String();
}

// Plain constants: other modules' start-up may run this one's work before
// its own variables are made.
constexpr const char16_t* kShortMonths[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                             u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr const char16_t* kLongMonths[12] = {u"January", u"February", u"March",     u"April",
                                            u"May",     u"June",     u"July",      u"August",
                                            u"September", u"October", u"November", u"December"};
constexpr const char16_t* kShortDays[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
constexpr const char16_t* kLongDays[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                         u"Thursday", u"Friday", u"Saturday"};

String OrDefault(String value, const char16_t* def) { return value.empty() ? String(def) : value; }

}  // namespace

String LanguageNameOfId(uint16_t primary, uint16_t sub, const String& def) {
  const char16_t* first = nullptr;
  for (const TLanguageName& row : kLanguageNames) {
    if (row.Primary != primary) continue;
    if (row.Sub == 0 && !first) first = row.Name;
    if (row.Sub != 0 && row.Sub == sub) return row.Name;
  }
  return first ? String(first) : def;
}

String SystemLanguageName(const String& def) {
  const win32::LANGID id = win32::GetUserDefaultLangID();
  return LanguageNameOfId(win32::PRIMARYLANGID(id), win32::SUBLANGID(id), def);
}

void InitLocaleFormats() {
  const String decimal = LocaleText(win32::LOCALE_SDECIMAL);
  // The separator is one character; a longer one keeps the default.
  DecimalSeparator() = decimal.size() == 1 ? decimal[0] : u'.';
  ShortDateConverter() = MakeRef<TDateConverter>(OrDefault(LocaleText(win32::LOCALE_SSHORTDATE), u"d/m/y"));
  LongDateConverter() =
      MakeRef<TDateConverter>(OrDefault(LocaleText(win32::LOCALE_SLONGDATE), u"dd\" \"mmmm\" \"yyyy"));
  for (uint32_t i = 0; i < 12; ++i) {
    ShortMonthNames()[i] = OrDefault(LocaleText(win32::LOCALE_SABBREVMONTHNAME1 + i), kShortMonths[i]);
    LongMonthNames()[i] = OrDefault(LocaleText(win32::LOCALE_SMONTHNAME1 + i), kLongMonths[i]);
  }
  // The system counts days from Monday, the tables from Sunday.
  for (uint32_t i = 0; i < 7; ++i) {
    const uint32_t fromMonday = (i + 6) % 7;
    ShortDayNames()[i] = OrDefault(LocaleText(win32::LOCALE_SABBREVDAYNAME1 + fromMonday), kShortDays[i]);
    LongDayNames()[i] = OrDefault(LocaleText(win32::LOCALE_SDAYNAME1 + fromMonday), kLongDays[i]);
  }
}

void ApplySystemLocale() {
  SetLanguageName(SystemLanguageName(LanguageName()));
  InitLocaleFormats();
}

void InitSystemLocale() {
  static std::once_flag once;
  std::call_once(once, ApplySystemLocale);
}

namespace {
const bool kSystemLocaleApplied = [] {
  InitSystemLocale();
  return true;
}();
}  // namespace
