// A child process for the localisation tests: prints what the start-up made
// of the locale variables it was given.
#include <cstdio>

#include "foundation/SysObj.h"
#include "foundation/ovLocal.h"

// glibc's newlocale never frees its copy of LOCPATH, which the tests set.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\nleak:__argz_create_sep\n"; }

int main() {
  LeakReportDisabled = true;
  std::printf("language=%s\n", ToUTF8(LanguageName()).c_str());
  std::printf("quit=%s\n", ToUTF8(LocalizeText(u"MNU:Quit")).c_str());
  TSystemTime date{};
  date.wYear = 2024;
  date.wMonth = 1;
  date.wDay = 5;
  const TRef<TDateConverter>& converter = LongDateConverter();
  std::printf("date=%s\n", converter ? ToUTF8(converter->Convert(date, converter->Format)).c_str() : "");
  std::fflush(stdout);
  return 0;
}
