/*
 * Tests the Win32 locale calls as they run on POSIX locales: language ids from locale names, the
 * choice of the messages locale, date pictures made from strftime formats, and the values and
 * buffer rules of GetLocaleInfoW. Tests that depend on the environment first build a TLocaleEnv,
 * which replaces the variable lookup and LOCPATH for as long as it lives. Tests that read real
 * values take their locales from a cache folder and are skipped when ru_RU cannot be built there.
 */
#include "platform/win32/winLocale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "common/TestLocales.h"

namespace in_winLocaleTest {

using namespace win32;

// glibc's newlocale never frees its copy of LOCPATH, which these tests set.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\nleak:__argz_create_sep\n"; }

namespace {

// The locale variables of one test; LOCPATH is set for the process, since
// glibc reads it from the real environment.
class TLocaleEnv {
 public:
  TLocaleEnv(std::map<std::string, std::string> vars, const std::string& locPath) {
    const char* old = std::getenv("LOCPATH");
    hadLocPath_ = old != nullptr;
    // Copied before setenv below, which may invalidate the pointer that getenv returned.
    if (old) oldLocPath_ = old;
    setenv("LOCPATH", locPath.c_str(), 1);
    // The lambda owns a copy of vars, so it outlives the constructor's argument. A name missing
    // from the map gives nullopt, which is not the same as a variable set to an empty string.
    SetLocaleEnvironmentForTesting([vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
  }
  ~TLocaleEnv() {
    // The lookup is reset, not handed back to an enclosing TLocaleEnv. After a nested one ends,
    // the outer variables no longer apply, so a nested use has to be the last step of a test.
    SetLocaleEnvironmentForTesting({});
    if (hadLocPath_) setenv("LOCPATH", oldLocPath_.c_str(), 1);
    else unsetenv("LOCPATH");
  }

 private:
  // Tells an unset LOCPATH from an empty one: the destructor must unset the first but restore the
  // second.
  bool hadLocPath_ = false;
  std::string oldLocPath_;
};

// GetLocaleInfoW counts the terminating zero, so a result of 11 becomes a string of 10 characters.
// A failed call returns 0 and gives an empty string here.
String Info(LCTYPE type) {
  char16_t buffer[100];
  const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 100);
  return n > 0 ? String(buffer, size_t(n - 1)) : String();
}

}  // namespace

TEST(WinLocaleTest, LanguageIdsOfLocaleNames) {
  struct Case {
    const char* Name;
    uint16_t Primary, Sub;
  } cases[] = {
      {"de_CH.UTF-8", 7, 2},  {"de_DE.UTF-8", 7, 1}, {"de_AT", 7, 3},       {"fr_FR.UTF-8", 12, 1},
      {"fr_CA.UTF-8", 12, 3}, {"ru_RU.UTF-8", 25, 1}, {"en_IE.UTF-8", 9, 6}, {"en_US", 9, 1},
      {"en_GB.ISO-8859-1", 9, 2}, {"ja_JP.UTF-8", 17, 1}, {"pt", 22, 1},     {"pt_PT", 22, 2},
      {"sr_RS", 26, 3},       {"sr_RS@latin", 26, 2}, {"nl_BE.UTF-8@euro", 19, 2},
      {"de_ZZ", 7, 1},        {"C", 9, 1},           {"C.UTF-8", 9, 1},     {"POSIX", 9, 1},
      {"", 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const LANGID id = LangIdFromLocaleName(c.Name);
    EXPECT_EQ(PRIMARYLANGID(id), c.Primary);
    EXPECT_EQ(SUBLANGID(id), c.Sub);
  }
  // An unknown language gives 0 as a whole, while an unknown country, as in de_ZZ above, only
  // falls back to sublanguage 1.
  EXPECT_EQ(LangIdFromLocaleName("xx_YY.UTF-8"), 0);
  EXPECT_EQ(LangIdFromLocaleName("tlh"), 0);
}

TEST(WinLocaleTest, MessagesLocaleFollowsPosixPrecedence) {
  const std::string empty = testlocales::EmptyFolder();
  {
    TLocaleEnv env({{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_CH.UTF-8"}}, empty);
    EXPECT_EQ(GetUserDefaultLangID(), MAKELANGID(7, 2));
    EXPECT_EQ(GetUserDefaultLCID(), MAKELCID(MAKELANGID(7, 2), 0));
  }
  {
    TLocaleEnv env({{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_CH.UTF-8"}, {"LC_ALL", "ru_RU.UTF-8"}}, empty);
    EXPECT_EQ(GetUserDefaultLangID(), MAKELANGID(25, 1));
  }
  {
    // An empty variable does not count.
    TLocaleEnv env({{"LANG", "fr_FR.UTF-8"}, {"LC_ALL", ""}}, empty);
    EXPECT_EQ(GetUserDefaultLangID(), MAKELANGID(12, 1));
  }
  {
    TLocaleEnv env({}, empty);
    EXPECT_EQ(GetUserDefaultLangID(), MAKELANGID(9, 1));
  }
}

TEST(WinLocaleTest, StrftimeFormatsBecomeDatePictures) {
  struct Case {
    const char* Format;
    const char16_t* Picture;
  } cases[] = {
      {"%d.%m.%Y", u"dd.MM.yyyy"},
      {"%m/%d/%y", u"MM/dd/yy"},
      {"%Y-%m-%d", u"yyyy-MM-dd"},
      {"%D", u"MM/dd/yy"},
      {"%F", u"yyyy-MM-dd"},
      {"%e %B %Y", u"d MMMM yyyy"},
      {"%a %d %b", u"ddd dd MMM"},
      {"%A, %-d. %B", u"dddd, d. MMMM"},
      {"%C%y", u"yyyy"},
      {"%d de %B", u"dd 'de' MMMM"},
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", u"yyyy\u5E74MM\u6708dd\u65E5"},
      {"%H:%M %d", u": dd"},
      {"100%% %d", u"100% dd"},
      {"%d'%m", u"dd''MM"},
      {"l'%d", u"'l'''dd"},
      {"", u""},
      {"%", u""},
  };
  // Letters are quoted because a picture would read the d of "de" as a day. In 'l'''dd the doubled
  // quote inside the quoted part stands for one apostrophe. Time fields vanish but the text
  // between them stays, so "%H:%M %d" leaves ": dd".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Format);
    EXPECT_EQ(StrftimeToDatePicture(c.Format), c.Picture);
  }
}

TEST(WinLocaleTest, NoValuesWithoutAnInstalledLocale) {
  const std::string empty = testlocales::EmptyFolder();
  for (const char* lang : {"C", "C.UTF-8", "de_DE.UTF-8"}) {
    SCOPED_TRACE(lang);
    TLocaleEnv env({{"LANG", lang}}, empty);
    char16_t buffer[10];
    // Cleared so that the check below cannot pass on an error left by an earlier call.
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SMONTHNAME1, buffer, 10), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, buffer, 10), 0);
  }
}

TEST(WinLocaleTest, ValuesOfAnInstalledLocale) {
  if (!testlocales::Ensure("ru_RU")) GTEST_SKIP() << "localedef could not build ru_RU";
  TLocaleEnv env({{"LANG", "ru_RU.UTF-8"}}, testlocales::CacheFolder());
  EXPECT_EQ(Info(LOCALE_SDECIMAL), u",");
  EXPECT_EQ(Info(LOCALE_SSHORTDATE), u"dd.MM.yyyy");
  // Nominative month names, as Windows gives them.
  EXPECT_EQ(Info(LOCALE_SMONTHNAME1), u"\u042F\u043D\u0432\u0430\u0440\u044C");
  EXPECT_FALSE(Info(LOCALE_SABBREVMONTHNAME1 + 11).empty());
  // Monday first.
  EXPECT_EQ(Info(LOCALE_SDAYNAME1), u"\u041F\u043E\u043D\u0435\u0434\u0435\u043B\u044C\u043D\u0438\u043A");
  // The day types are consecutive, so adding 6 to the first gives the seventh day, Sunday.
  EXPECT_EQ(Info(LOCALE_SDAYNAME1 + 6), u"\u0412\u043E\u0441\u043A\u0440\u0435\u0441\u0435\u043D\u044C\u0435");
  // Linux has no long date picture.
  EXPECT_EQ(Info(LOCALE_SLONGDATE), u"");
  // Only the category's own variables count: the numbers stay with LC_NUMERIC.
  {
    TLocaleEnv c({{"LANG", "ru_RU.UTF-8"}, {"LC_NUMERIC", "C"}}, testlocales::CacheFolder());
    EXPECT_EQ(Info(LOCALE_SDECIMAL), u"");
    EXPECT_EQ(Info(LOCALE_SSHORTDATE), u"dd.MM.yyyy");
  }
}

TEST(WinLocaleTest, BufferRules) {
  if (!testlocales::Ensure("ru_RU")) GTEST_SKIP() << "localedef could not build ru_RU";
  TLocaleEnv env({{"LANG", "ru_RU.UTF-8"}}, testlocales::CacheFolder());
  // "dd.MM.yyyy" and its terminating zero.
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, nullptr, 0), 11);
  char16_t buffer[11];
  SetLastError(0);
  // Ten places hold the text but not its zero, and the call fails instead of cutting the value
  // short.
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, buffer, 10), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, buffer, 11), 11);
  EXPECT_EQ(buffer[10], 0);
  EXPECT_EQ(GetLocaleInfoW(GetUserDefaultLCID(), LOCALE_SSHORTDATE, buffer, 11), 11);
  // Only the user's own locale is served: 7, 1 is a valid id, but the user's language here is
  // Russian.
  EXPECT_EQ(GetLocaleInfoW(MAKELCID(MAKELANGID(7, 1), 0), LOCALE_SSHORTDATE, buffer, 11), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, 0x7FFF, buffer, 11), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

}  // namespace in_winLocaleTest
