/*
 * Runs the start-up locale work against made-up locale variables and checks the language name,
 * separators, date formats and day and month names that come out. A test calls Apply, which points
 * LOCPATH at a chosen folder, replaces the lookup of locale variables and then applies the system
 * locale. An empty folder plays a machine that names a language without having its locale
 * installed. The results are process-wide, so the fixture has to put back the environment, the
 * formats and the language name after each test.
 */
#include "app/winLocal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "common/TestLocales.h"
#include "foundation/ovLocal.h"
#include "platform/win32/winLocale.h"

namespace in_winLocalTest {

// glibc's newlocale never frees its copy of LOCPATH, which these tests set.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\nleak:__argz_create_sep\n"; }

namespace {

TSystemTime Date(uint16_t y, uint16_t m, uint16_t d) {
  TSystemTime t{};
  t.wYear = y;
  t.wMonth = m;
  t.wDay = d;
  return t;
}

// Runs the start-up work with the given locale variables and puts the
// process's own locale back afterwards.
class WinLocalTest : public ::testing::Test {
 protected:
  void TearDown() override {
    win32::SetLocaleEnvironmentForTesting({});
    if (hadLocPath_) setenv("LOCPATH", oldLocPath_.c_str(), 1);
    else unsetenv("LOCPATH");
    // "C": every value back to its default; then the name it had.
    win32::SetLocaleEnvironmentForTesting([](const char*) -> std::optional<std::string> { return "C"; });
    // Has to run while the lookup still answers "C"; the next line takes that lookup away.
    InitLocaleFormats();
    win32::SetLocaleEnvironmentForTesting({});
    // Comes last because Apply set the name to English and the applied locale may have changed it
    // again.
    SetLanguageName(savedName_);
  }

  // A variable missing from vars reads as unset, whatever the real environment holds. Call this
  // once per test: a second call would save the test's own LOCPATH as the old one.
  void Apply(std::map<std::string, std::string> vars, const std::string& locPath) {
    if (const char* old = std::getenv("LOCPATH")) {
      hadLocPath_ = true;
      oldLocPath_ = old;
    }
    setenv("LOCPATH", locPath.c_str(), 1);
    // Captures vars by value, because the lookup stays installed after Apply returns.
    win32::SetLocaleEnvironmentForTesting([vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
    // A known starting name, so a test can tell whether the locale work replaced it.
    SetLanguageName(u"English");
    ApplySystemLocale();
  }

  // Read when the fixture is built, before Apply can change the name.
  String savedName_ = LanguageName();
  // Tells an unset LOCPATH from an empty one; the saved string alone could not.
  bool hadLocPath_ = false;
  std::string oldLocPath_;
};

}  // namespace

TEST(WinLocalNamesTest, LanguageNamesById) {
  struct Case {
    uint16_t Primary, Sub;
    const char16_t* Name;
  } cases[] = {
      {7, 2, u"German (Swiss)"},   {7, 1, u"German"},           {7, 9, u"German"},
      {9, 6, u"English (Irish)"},  {9, 1, u"English (USA)"},    {9, 16, u"English"},
      {26, 3, u"Serbian (Cyrillic)"}, {26, 1, u"Croatian"},     {22, 1, u"Portugese (Brazilian)"},
      {12, 3, u"French (Canadian)"}, {1, 14, u"Arabic (U.A.E)"}, {56, 1, u"Faeroese"},
      {23, 1, u"fallback"},        {0, 0, u"fallback"},         {99, 1, u"fallback"},
  };
  // A pair with its own entry gets the regional name, as {7, 2} does; an unlisted sub-language
  // such as {7, 9} gets the plain "German"; an unknown primary such as 99 gets the fallback.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Primary * 100 + c.Sub);
    EXPECT_EQ(LanguageNameOfId(c.Primary, c.Sub, u"fallback"), c.Name);
  }
}

TEST_F(WinLocalTest, LanguageWithoutInstalledLocaleKeepsDefaultFormats) {
  Apply({{"LANG", "de_CH.UTF-8"}}, testlocales::EmptyFolder());
  EXPECT_EQ(LanguageName(), u"German (Swiss)");
  // The same setting without its region part.
  EXPECT_EQ(GetLanguageName(), u"German");
  ASSERT_TRUE(ShortDateConverter());
  ASSERT_TRUE(LongDateConverter());
  EXPECT_EQ(ShortDateConverter()->Format, u"d/m/y");
  EXPECT_EQ(LongDateConverter()->Format, u"dd\" \"mmmm\" \"yyyy");
  EXPECT_EQ(DecimalSeparator(), u'.');
  // The quoted blanks in the format come out as plain blanks. The month is English although the
  // language is German, since no locale data replaced the default names.
  EXPECT_EQ(LongDateConverter()->Convert(Date(2024, 1, 5), LongDateConverter()->Format), u"05 January 2024");
  EXPECT_EQ(LongDayNames()[0], u"Sunday");
}

TEST_F(WinLocalTest, UnknownLanguageKeepsTheName) {
  Apply({{"LANG", "xx_YY.UTF-8"}}, testlocales::EmptyFolder());
  // "xx" matches no language, so the name that Apply set beforehand stays.
  EXPECT_EQ(LanguageName(), u"English");
}

TEST_F(WinLocalTest, InstalledLocaleFillsTheTables) {
  if (!testlocales::Ensure("ru_RU")) GTEST_SKIP() << "localedef could not build ru_RU";
  Apply({{"LANG", "ru_RU.UTF-8"}}, testlocales::CacheFolder());
  EXPECT_EQ(LanguageName(), u"Russian");
  EXPECT_EQ(DecimalSeparator(), u',');
  EXPECT_EQ(ShortDateConverter()->Format, u"dd.MM.yyyy");
  EXPECT_EQ(ShortDateConverter()->Convert(Date(2024, 1, 5), ShortDateConverter()->Format), u"05.01.2024");
  // The long date puts the month after the day: the genitive form.
  EXPECT_EQ(LongDateConverter()->Convert(Date(2024, 1, 5), LongDateConverter()->Format),
            u"05 \u044F\u043D\u0432\u0430\u0440\u044F 2024");
  // The date helper sets only year, month and day, yet the result is Monday: the weekday is worked
  // out from the date.
  EXPECT_EQ(FormatDate(Date(2024, 1, 1), u"dddd"), u"\u041F\u043E\u043D\u0435\u0434\u0435\u043B\u044C\u043D\u0438\u043A");
  EXPECT_EQ(LongDayNames()[0], u"\u0412\u043E\u0441\u043A\u0440\u0435\u0441\u0435\u043D\u044C\u0435");
  // The table counts from 0, so index 2 is March, and it holds the nominative, unlike the genitive
  // used inside the long date above.
  EXPECT_EQ(LongMonthNames()[2], u"\u041C\u0430\u0440\u0442");
  EXPECT_FALSE(ShortMonthNames()[0].empty());
  EXPECT_NE(ShortMonthNames()[0], u"Jan");
}

}  // namespace in_winLocalTest
