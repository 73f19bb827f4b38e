/*
 * Checks how dates, times, translation keys and language names become text. Most tests run a table
 * of inputs and expected strings, with records built by Date; the calendar arithmetic behind the
 * weekday names is compared with std::chrono instead. Month names, language name and translation
 * hook are process-wide and changed through references or setters. A test that changes them
 * therefore creates a TLocalStateGuard first, or later tests would see its values.
 */
#include "foundation/ovLocal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace in_ovLocalTest {

namespace {

// Values are cast to 16 bits without a check, so month 13, day 123 or 12345 milliseconds reach the
// formatting code as given.
TSystemTime Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  TSystemTime t{};
  t.wYear = static_cast<uint16_t>(year);
  t.wMonth = static_cast<uint16_t>(month);
  t.wDay = static_cast<uint16_t>(day);
  t.wHour = static_cast<uint16_t>(hour);
  t.wMinute = static_cast<uint16_t>(minute);
  t.wSecond = static_cast<uint16_t>(second);
  t.wMilliseconds = static_cast<uint16_t>(ms);
  t.wDayOfWeek = 6;  // deliberately wrong: never read
  return t;
}

// Restores what a test changes in the process-wide state.
struct TLocalStateGuard {
  // Copied when the guard is created, so the guard has to stand before the first change in a test.
  std::array<String, 12> longMonths = LongMonthNames();
  String language = LanguageName();
  ~TLocalStateGuard() {
    LongMonthNames() = longMonths;
    SetLanguageName(language);
    // Cleared, not restored: a hook set by a test may refer to that test's local variables, which
    // are gone afterwards.
    TranslateHook() = nullptr;
  }
};

}  // namespace

TEST(FormatDate, TemplatesOfLetterRuns) {
  struct Case {
    TSystemTime date;
    const char16_t* templ;
    const char16_t* expected;
  };
  const TSystemTime jan5 = Date(2024, 1, 5);
  // One letter gives the bare number, two pad it, three and four give the names, and longer runs
  // pad to their length: DDDDD is 00005. Years differ: YY is the last two digits, other widths the
  // whole year unpadded. Quoted text is copied without its quotes, a doubled quote stands for one,
  // and an unclosed quote runs to the end.
  const Case cases[] = {
      {jan5, u"", u"05.01.2024"},
      {jan5, u"d/m/y", u"5/1/2024"},
      {jan5, u"dd\" \"mmmm\" \"yyyy", u"05 January 2024"},
      {Date(2024, 1, 1), u"DDDD", u"Monday"},
      {Date(2024, 1, 1), u"YY", u"24"},
      {jan5, u"ddd, d mmm yyy", u"Fri, 5 Jan 2024"},
      {jan5, u"Dd.mM.Yy", u"05.01.24"},  // a run is one letter in either case
      {Date(2024, 12, 25), u"d/m", u"25/12"},
      {jan5, u"DDDDD|MMMMMM", u"00005|000001"},
      {Date(2024, 11, 30), u"ddddddd", u"0000030"},
      {Date(5, 3, 7), u"YY|YYYY|Y", u"05|5|5"},
      {Date(12345, 3, 7), u"YY|YYY", u"45|12345"},
      {jan5, u"'Day' d", u"Day 5"},
      {jan5, u"\"Mmm\" yy", u"Mmm 24"},
      {jan5, u"d''m \"\"y", u"5'1 \"2024"},
      {jan5, u"d 'open yyyy", u"5 open yyyy"},
      {jan5, u"'a\"b' d", u"a\"b 5"},
      {jan5, u"hh:nn d", u"hh:nn 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(ToUTF8(c.templ)));
    EXPECT_EQ(FormatDate(c.date, c.templ), c.expected);
  }
}

TEST(FormatDate, RussianLongMonthNamesTakeTheGenitiveAfterTheStart) {
  TLocalStateGuard guard;
  // Names in the nominative, as a system would supply them. The genitive lowers the first letter,
  // replaces a final ь or й with я and otherwise appends а: Март becomes марта, Май becomes мая.
  LongMonthNames() = {u"Январь", u"Февраль", u"Март",     u"Апрель",  u"Май",    u"Июнь",
                      u"Июль",   u"Август",  u"Сентябрь", u"Октябрь", u"Ноябрь", u"Декабрь"};
  struct Case {
    int month;
    const char16_t* templ;
    const char16_t* expected;
  };
  const Case cases[] = {
      {1, u"MMMM yyyy", u"Январь 2024"},  // at the start: the name as given
      {1, u"d MMMM yyyy", u"5 января 2024"},
      {3, u"d MMMM", u"5 марта"},
      {5, u"d MMMM", u"5 мая"},
      {8, u"d MMMM", u"5 августа"},
      {12, u"d mmmm", u"5 декабря"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.month);
    EXPECT_EQ(FormatDate(Date(2024, c.month, 5), c.templ), c.expected);
  }
  // A name that does not end in a Cyrillic letter comes back as given, and an empty one stays
  // empty.
  EXPECT_EQ(GenitiveMonthName(u"January"), u"January");
  EXPECT_EQ(GenitiveMonthName(u"Mai"), u"Mai");       // Latin i: not the Cyrillic letter
  EXPECT_EQ(GenitiveMonthName(u"Ѐтай"), u"Ѐтая");     // U+0400 is no capital of the range
  EXPECT_EQ(GenitiveMonthName(u"Ятай"), u"ятая");
  EXPECT_EQ(GenitiveMonthName(u""), u"");
}

// The weekday and leap-year rules agree with the standard library's civil
// calendar for every day of several centuries and for the first and last
// days of every year it can hold.
TEST(FormatDateOracle, WeekdaysAndLeapYearsMatchTheCivilCalendar) {
  using namespace std::chrono;
  // Builds the same day in both calendars. The record's own weekday field is a fixed 6, so
  // DayOfWeek can agree only by computing it; both sides count from Sunday as 0.
  const auto check = [](int y, unsigned m, unsigned d) {
    const year_month_day ymd{year{y}, month{m}, day{d}};
    const sys_days days{ymd};
    const TSystemTime t = Date(y, static_cast<int>(m), static_cast<int>(d));
    // Day 1 is January 1 of year 1; sys_days counts from 1970-01-01.
    const int32_t expectedNumber = static_cast<int32_t>(days.time_since_epoch().count()) + 719163;
    return DayNumber(y, static_cast<int32_t>(m), static_cast<int32_t>(d)) == expectedNumber &&
           DayOfWeek(t) == static_cast<int32_t>(weekday{days}.c_encoding());
  };
  // Differences are counted and checked once at the end, which spares an expectation for each of
  // some 335,000 days.
  int mismatches = 0;
  for (sys_days d = sys_days{year{1582} / 1 / 1}; d <= sys_days{year{2500} / 12 / 31}; d += days{1}) {
    const year_month_day ymd{d};
    if (!check(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())))
      ++mismatches;
  }
  for (int y = 0; y <= static_cast<int>(year::max()); ++y) {
    if (IsLeapYear(y) != year{y}.is_leap()) ++mismatches;
    // January 1 and December 31 catch a wrong year length, March 1 a leap day put in the wrong
    // place.
    if (!check(y, 1, 1) || !check(y, 3, 1) || !check(y, 12, 31)) ++mismatches;
  }
  // Beyond the standard calendar's years: each year is as long as its rule says.
  for (int y = static_cast<int>(year::max()); y < 65535; ++y) {
    // The standard calendar ends at 32767, so only differences are tested here, starting from that
    // last confirmed year and running up to 65535, the largest a 16-bit year holds.
    if (DayNumber(y + 1, 1, 1) - DayNumber(y, 1, 1) != (IsLeapYear(y) ? 366 : 365)) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(DayNumber(1, 1, 1), 1);
  EXPECT_EQ(FormatDate(Date(2000, 2, 29), u"dddd"), u"Tuesday");
}

TEST(FormatDate, MalformedRecordsStayInTheTables) {
  // Month 0 and 13 have no names; year 0 and odd days still give a weekday.
  EXPECT_EQ(FormatDate(Date(2024, 0, 5), u"mmm|mmmm|mm"), u"||00");
  EXPECT_EQ(FormatDate(Date(2024, 13, 5), u"mmm|mmmm|m"), u"||13");
  // Days in year 0 have numbers below 1: January 1 is -365. A plain remainder by 7 could be
  // negative there, so the range is checked.
  for (int day = 0; day < 40; ++day) {
    const int32_t w = DayOfWeek(Date(0, 1, day));
    EXPECT_GE(w, 0);
    EXPECT_LE(w, 6);
  }
  // A day of three digits is cut to its last two, even for a single d.
  EXPECT_EQ(FormatDate(Date(2024, 1, 123), u"dd|d"), u"23|23");
}

TEST(FormatTime, FlagsSelectTheParts) {
  const TSystemTime t = Date(2024, 1, 5, 9, 5, 3, 7);
  struct Case {
    uint32_t flags;
    const char16_t* expected;
  };
  // Bits 1, 2, 4 and 8 select hours, minutes, seconds and milliseconds. A separator is written
  // only after an earlier part, so 8 alone gives 007 and 1 with 8 gives 09.007.
  const Case cases[] = {
      {tfDefault, u"09:05:03.007"}, {3, u"09:05"},   {8, u"007"},  {0, u""},
      {4 | 8, u"03.007"},           {2 | 4, u"05:03"}, {1 | 8, u"09.007"}, {1, u"09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(FormatTime(t, c.flags), c.expected);
  }
  EXPECT_EQ(FormatTime(Date(2024, 1, 5, 123, 0, 0, 12345)), u"123:00:00.12345");  // never cut
  EXPECT_EQ(FormatDateTimeStr(t, u"", tfDefault), u"05.01.2024 09:05:03.007");
  EXPECT_EQ(FormatDateTimeStr(t, u"d/m/y", 3), u"5/1/2024 09:05");
}

TEST(DateConverter, ConvertsWithTheGivenTemplate) {
  EXPECT_FALSE(ShortDateConverter());
  EXPECT_FALSE(LongDateConverter());
  auto c = MakeRef<TDateConverter>(u"d/m/y");
  EXPECT_EQ(c->Format, u"d/m/y");
  EXPECT_EQ(c->Convert(Date(2024, 1, 5), c->Format), u"5/1/2024");
  // Convert follows the template it is passed, not the converter's own Format, which is still
  // d/m/y here.
  EXPECT_EQ(c->Convert(Date(2024, 1, 5), u"yyyy"), u"2024");
  EXPECT_EQ(DecimalSeparator(), u'.');
}

TEST(LocalizeText, KeysWithoutAHook) {
  TLocalStateGuard guard;
  TranslateHook() = nullptr;
  struct Case {
    const char16_t* text;
    const char16_t* expected;
  };
  // Three parts yield the default, two parts without a translation yield ?key@section, and text
  // with no colon or with more than two is returned unchanged.
  const Case cases[] = {
      {u"BTN:OK:Ok", u"Ok"},
      {u"BTN:CLOSE:Close", u"Close"},
      {u"MNU:About", u"?About@MNU"},
      {u"plain text", u"plain text"},
      {u"MSG:X:a:b", u"MSG:X:a:b"},  // a default with a colon is not a key
      {u"", u""},
      {u"MSG:Q:", u""},  // an empty default
      {u"Ключ:Текст:По умолчанию", u"По умолчанию"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.text));
    EXPECT_EQ(LocalizeText(c.text), c.expected);
  }
  EXPECT_EQ(TranslateDef(u"S", u"K", u"D"), u"D");
}

TEST(LocalizeText, KeysThroughTheHook) {
  TLocalStateGuard guard;
  struct Call {
    String section, key, def;
  };
  std::vector<Call> calls;
  // Records what LocalizeText passes on, then answers in three ways: the key itself, a real
  // translation, or the default handed back.
  TranslateHook() = [&calls](const String& section, const String& key, const String& def) -> String {
    calls.push_back({section, key, def});
    if (section == u"MNU") return key;  // menus answer with the key itself
    if (key == u"OK") return u"Okay";
    return def;
  };
  EXPECT_EQ(LocalizeText(u"BTN:OK:Ok"), u"Okay");
  EXPECT_EQ(LocalizeText(u"BTN:CANCEL:Cancel"), u"Cancel");
  EXPECT_EQ(LocalizeText(u"MNU:About"), u"About");
  EXPECT_EQ(LocalizeText(u"MSG:Gone"), u"?Gone@MSG");  // the hook had nothing
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].section, u"BTN");
  EXPECT_EQ(calls[0].key, u"OK");
  EXPECT_EQ(calls[0].def, u"Ok");
  // A key without a default is asked with this marker. The hook returned it unchanged, which
  // LocalizeText took as no translation and answered ?Gone@MSG.
  EXPECT_EQ(calls[3].def, u"-notranslation-");
}

TEST(LanguageName, CutBeforeTheNote) {
  TLocalStateGuard guard;
  EXPECT_EQ(LanguageName(), u"English");
  EXPECT_EQ(GetLanguageName(), u"English");
  // The name ends before the first parenthesis, and the spaces in front of it go too; a name that
  // is only a note becomes empty.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"German (Swiss)", u"German"},
      {u"English  (UK) (x)", u"English"},
      {u"(none)", u""},
      {u"Portugese(Brazilian)", u"Portugese"},
      {u"Thai", u"Thai"},
  };
  for (const auto& [name, expected] : cases) {
    SetLanguageName(name);
    EXPECT_EQ(GetLanguageName(), expected);
  }
}

}  // namespace in_ovLocalTest
