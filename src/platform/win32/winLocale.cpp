#include "platform/win32/winLocale.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

namespace win32 {

namespace {

struct TLanguageRow {
  const char* Code;  // ISO 639 code
  uint16_t Primary;
};

// Windows primary language ids of the languages a POSIX locale may name.
constexpr TLanguageRow kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
    {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"iw", 0x0D},
    {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14},
    {"nn", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"rm", 0x17}, {"ro", 0x18}, {"ru", 0x19},
    {"hr", 0x1A}, {"sr", 0x1A}, {"bs", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E},
    {"tr", 0x1F}, {"ur", 0x20}, {"id", 0x21}, {"uk", 0x22}, {"be", 0x23}, {"sl", 0x24}, {"et", 0x25},
    {"lv", 0x26}, {"lt", 0x27}, {"tg", 0x28}, {"fa", 0x29}, {"vi", 0x2A}, {"hy", 0x2B}, {"az", 0x2C},
    {"eu", 0x2D}, {"mk", 0x2F}, {"af", 0x36}, {"ka", 0x37}, {"fo", 0x38}, {"hi", 0x39}, {"mt", 0x3A},
    {"ga", 0x3C}, {"ms", 0x3E}, {"kk", 0x3F}, {"sw", 0x41}, {"uz", 0x43}, {"tt", 0x44}, {"bn", 0x45},
    {"pa", 0x46}, {"gu", 0x47}, {"ta", 0x49}, {"te", 0x4A}, {"kn", 0x4B}, {"ml", 0x4C}, {"mr", 0x4E},
    {"mn", 0x50}, {"cy", 0x52}, {"gl", 0x56},
};

struct TSubLanguageRow {
  const char* Code;     // language
  const char* Country;  // ISO 3166 country, or a modifier after "@"
  uint16_t Sub;
};

// Windows sub-language ids by language and country.
constexpr TSubLanguageRow kSubLanguages[] = {
    {"ar", "SA", 1},  {"ar", "IQ", 2},  {"ar", "EG", 3},  {"ar", "LY", 4},  {"ar", "DZ", 5},
    {"ar", "MA", 6},  {"ar", "TN", 7},  {"ar", "OM", 8},  {"ar", "YE", 9},  {"ar", "SY", 10},
    {"ar", "JO", 11}, {"ar", "LB", 12}, {"ar", "KW", 13}, {"ar", "AE", 14}, {"ar", "BH", 15},
    {"ar", "QA", 16}, {"zh", "TW", 1},  {"zh", "CN", 2},  {"zh", "HK", 3},  {"zh", "SG", 4},
    {"zh", "MO", 5},  {"de", "DE", 1},  {"de", "CH", 2},  {"de", "AT", 3},  {"de", "LU", 4},
    {"de", "LI", 5},  {"en", "US", 1},  {"en", "GB", 2},  {"en", "AU", 3},  {"en", "CA", 4},
    {"en", "NZ", 5},  {"en", "IE", 6},  {"en", "ZA", 7},  {"en", "JM", 8},  {"en", "AG", 9},
    {"en", "BZ", 10}, {"en", "TT", 11}, {"en", "ZW", 12}, {"en", "PH", 13}, {"en", "IN", 16},
    {"en", "MY", 17}, {"en", "SG", 18}, {"es", "ES", 3},  {"es", "MX", 2},  {"es", "GT", 4},
    {"es", "CR", 5},  {"es", "PA", 6},  {"es", "DO", 7},  {"es", "VE", 8},  {"es", "CO", 9},
    {"es", "PE", 10}, {"es", "AR", 11}, {"es", "EC", 12}, {"es", "CL", 13}, {"es", "UY", 14},
    {"es", "PY", 15}, {"es", "BO", 16}, {"es", "SV", 17}, {"es", "HN", 18}, {"es", "NI", 19},
    {"es", "PR", 20}, {"es", "US", 21}, {"fr", "FR", 1},  {"fr", "BE", 2},  {"fr", "CA", 3},
    {"fr", "CH", 4},  {"fr", "LU", 5},  {"fr", "MC", 6},  {"it", "IT", 1},  {"it", "CH", 2},
    {"nl", "NL", 1},  {"nl", "BE", 2},  {"nb", "NO", 1},  {"no", "NO", 1},  {"nn", "NO", 2},
    {"pt", "BR", 1},  {"pt", "PT", 2},  {"hr", "HR", 1},  {"hr", "BA", 4},  {"sr", "latin", 2},
    {"sr", "RS", 3},  {"sr", "ME", 3},  {"bs", "BA", 5},  {"sv", "SE", 1},  {"sv", "FI", 2},
};

// Serbian and Bosnian share the Croatian primary id; their default
// sub-languages differ from Croatian's.
uint16_t DefaultSub(std::string_view code) {
  if (code == "sr") return 3;
  if (code == "bs") return 5;
  return SUBLANG_DEFAULT;
}

std::mutex gEnvLock;
TLocaleEnvFunc& EnvHook() {
  static TLocaleEnvFunc hook;
  return hook;
}

std::optional<std::string> ReadEnv(const char* name) {
  {
    std::lock_guard<std::mutex> guard(gEnvLock);
    if (EnvHook()) return EnvHook()(name);
  }
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

// The locale name in effect for a category, by POSIX precedence.
std::string CategoryLocaleName(const char* categoryVariable) {
  for (const char* name : {"LC_ALL", categoryVariable, "LANG"}) {
    std::optional<std::string> v = ReadEnv(name);
    if (v && !v->empty()) return *v;
  }
  return "C";
}

bool IsCLocale(std::string_view name) {
  const size_t end = name.find_first_of(".@");
  const std::string_view base = name.substr(0, end);
  return base.empty() || base == "C" || base == "POSIX";
}

// The compiled locale of a name; nil for C/POSIX and for a locale that is
// not installed. A locale in another character set is replaced by its UTF-8
// variant, since the values are read as UTF-8.
locale_t OpenLocale(int mask, const std::string& name) {
  if (IsCLocale(name)) return nullptr;
  locale_t loc = newlocale(mask, name.c_str(), nullptr);
  if (loc) {
    const char* codeset = nl_langinfo_l(CODESET, loc);
    if (codeset && std::strcmp(codeset, "UTF-8") == 0) return loc;
    freelocale(loc);
  }
  std::string utf8 = name.substr(0, name.find_first_of(".@")) + ".UTF-8";
  const size_t at = name.find('@');
  if (at != std::string::npos) utf8 += name.substr(at);
  return newlocale(mask, utf8.c_str(), nullptr);
}

// Opened locales stay open for the life of the process, one per category
// and name: the values are read many times at start-up, and glibc's
// newlocale does not free its copy of LOCPATH.
class TLocaleHolder {
 public:
  TLocaleHolder(int mask, const char* variable) {
    const std::string name = CategoryLocaleName(variable);
    static std::mutex lock;
    // glibc looks locales up along LOCPATH as well.
    const char* path = std::getenv("LOCPATH");
    // Never destroyed: the locales stay reachable until the process ends.
    static auto* cache = new std::map<std::tuple<int, std::string, std::string>, locale_t>();
    std::lock_guard<std::mutex> guard(lock);
    auto [it, added] = cache->try_emplace({mask, name, path ? path : ""}, nullptr);
    if (added) it->second = OpenLocale(mask, name);
    loc_ = it->second;
  }
  // The item's text, nullopt without a locale or for an empty item.
  std::optional<std::string> Item(nl_item item) const {
    if (!loc_) return std::nullopt;
    const char* s = nl_langinfo_l(item, loc_);
    if (!s || !*s) return std::nullopt;
    return std::string(s);
  }

 private:
  locale_t loc_ = nullptr;
};

std::optional<String> TimeValue(nl_item item, std::optional<nl_item> preferred = std::nullopt) {
  TLocaleHolder loc(LC_TIME_MASK, "LC_TIME");
  std::optional<std::string> s;
  if (preferred) s = loc.Item(*preferred);
  if (!s) s = loc.Item(item);
  if (!s) return std::nullopt;
  return FromUTF8(*s);
}

std::optional<String> LocaleValue(LCTYPE type) {
  if (type == LOCALE_SDECIMAL) {
    TLocaleHolder loc(LC_NUMERIC_MASK, "LC_NUMERIC");
    std::optional<std::string> s = loc.Item(RADIXCHAR);
    if (!s) return std::nullopt;
    return FromUTF8(*s);
  }
  if (type == LOCALE_SSHORTDATE) {
    TLocaleHolder loc(LC_TIME_MASK, "LC_TIME");
    std::optional<std::string> s = loc.Item(D_FMT);
    if (!s) return std::nullopt;
    String picture = StrftimeToDatePicture(*s);
    if (picture.empty()) return std::nullopt;
    return picture;
  }
  // Windows counts days from Monday; nl_langinfo from Sunday.
  if (type >= LOCALE_SDAYNAME1 && type < LOCALE_SDAYNAME1 + 7)
    return TimeValue(static_cast<nl_item>(DAY_1 + (type - LOCALE_SDAYNAME1 + 1) % 7));
  if (type >= LOCALE_SABBREVDAYNAME1 && type < LOCALE_SABBREVDAYNAME1 + 7)
    return TimeValue(static_cast<nl_item>(ABDAY_1 + (type - LOCALE_SABBREVDAYNAME1 + 1) % 7));
  // Windows gives the nominative month names, which glibc keeps as the
  // "alternative" forms where a language declines them (MON_n is then the
  // genitive).
  if (type >= LOCALE_SMONTHNAME1 && type < LOCALE_SMONTHNAME1 + 12) {
    const int i = static_cast<int>(type - LOCALE_SMONTHNAME1);
#ifdef ALTMON_1
    return TimeValue(static_cast<nl_item>(MON_1 + i), static_cast<nl_item>(ALTMON_1 + i));
#else
    return TimeValue(static_cast<nl_item>(MON_1 + i));
#endif
  }
  if (type >= LOCALE_SABBREVMONTHNAME1 && type < LOCALE_SABBREVMONTHNAME1 + 12) {
    const int i = static_cast<int>(type - LOCALE_SABBREVMONTHNAME1);
#ifdef _NL_ABALTMON_1
    return TimeValue(static_cast<nl_item>(ABMON_1 + i), static_cast<nl_item>(_NL_ABALTMON_1 + i));
#else
    return TimeValue(static_cast<nl_item>(ABMON_1 + i));
#endif
  }
  return std::nullopt;
}

void AppendLiteral(String& out, char16_t c, bool& quoted) {
  const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  if (c == u'\'') {
    // A quote of the text itself is doubled, outside any quoted run.
    if (quoted) out += u'\'';
    quoted = false;
    out += u"''";
    return;
  }
  if (letter && !quoted) {
    out += u'\'';
    quoted = true;
  } else if (!letter && quoted) {
    out += u'\'';
    quoted = false;
  }
  out += c;
}

}  // namespace

LANGID LangIdFromLocaleName(std::string_view name) {
  if (IsCLocale(name)) return MAKELANGID(0x09, 1);
  const size_t at = name.find('@');
  const std::string_view modifier = at == std::string_view::npos ? std::string_view() : name.substr(at + 1);
  const std::string_view base = name.substr(0, std::min(name.find('.'), at));
  const size_t underscore = base.find('_');
  const std::string_view code = base.substr(0, underscore);
  const std::string_view country = underscore == std::string_view::npos ? std::string_view() : base.substr(underscore + 1);
  uint16_t primary = 0;
  for (const TLanguageRow& row : kLanguages)
    if (code == row.Code) primary = row.Primary;
  if (primary == 0) return 0;
  // A modifier row ("sr@latin") goes before the country's.
  for (std::string_view key : {modifier, country}) {
    if (key.empty()) continue;
    for (const TSubLanguageRow& row : kSubLanguages)
      if (code == row.Code && key == row.Country) return MAKELANGID(primary, row.Sub);
  }
  return MAKELANGID(primary, DefaultSub(code));
}

String StrftimeToDatePicture(std::string_view format) {
  String out;
  bool quoted = false;
  auto field = [&](const char16_t* picture) {
    if (quoted) {
      out += u'\'';
      quoted = false;
    }
    out += picture;
  };
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      // Multi-byte UTF-8 text is copied as its own characters.
      size_t len = 1;
      const auto lead = static_cast<unsigned char>(format[i]);
      if (lead >= 0xF0) len = 4;
      else if (lead >= 0xE0) len = 3;
      else if (lead >= 0xC0) len = 2;
      for (char16_t c : FromUTF8(format.substr(i, len))) AppendLiteral(out, c, quoted);
      i += len - 1;
      continue;
    }
    if (++i >= format.size()) break;
    char c = format[i];
    // GNU flags: "-" drops the padding ("%-d" is "d"); the others do not
    // change the field.
    bool noPad = false;
    while ((c == '-' || c == '_' || c == '0' || c == '^' || c == '#' || c == 'E' || c == 'O') && i + 1 < format.size()) {
      noPad = noPad || c == '-';
      c = format[++i];
    }
    switch (c) {
      case 'd': field(noPad ? u"d" : u"dd"); break;
      case 'e': field(u"d"); break;
      case 'm': field(noPad ? u"M" : u"MM"); break;
      case 'y': field(u"yy"); break;
      case 'Y': field(u"yyyy"); break;
      case 'C':
        // "%C%y" is the whole year.
        if (i + 2 < format.size() && format[i + 1] == '%' && format[i + 2] == 'y') {
          field(u"yyyy");
          i += 2;
        }
        break;
      case 'b':
      case 'h': field(u"MMM"); break;
      case 'B': field(u"MMMM"); break;
      case 'a': field(u"ddd"); break;
      case 'A': field(u"dddd"); break;
      case 'D': field(u"MM/dd/yy"); break;
      case 'F': field(u"yyyy-MM-dd"); break;
      case '%': AppendLiteral(out, u'%', quoted); break;
      default: break;
    }
  }
  if (quoted) out += u'\'';
  return out;
}

LANGID GetUserDefaultLangID() { return LangIdFromLocaleName(CategoryLocaleName("LC_MESSAGES")); }

LCID GetUserDefaultLCID() { return MAKELCID(GetUserDefaultLangID(), 0); }

int GetLocaleInfoW(LCID locale, LCTYPE type, char16_t* data, int size) {
  if ((locale != LOCALE_USER_DEFAULT && locale != GetUserDefaultLCID()) || size < 0 || (size > 0 && !data)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::optional<String> value = LocaleValue(type);
  if (!value) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const int needed = static_cast<int>(value->size()) + 1;
  if (size == 0) return needed;
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(data, value->data(), value->size() * sizeof(char16_t));
  data[value->size()] = 0;
  return needed;
}

void SetLocaleEnvironmentForTesting(TLocaleEnvFunc env) {
  std::lock_guard<std::mutex> guard(gEnvLock);
  EnvHook() = std::move(env);
}

}  // namespace win32
