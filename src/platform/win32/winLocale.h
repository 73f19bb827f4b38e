// The user's locale as Windows reports it: the default language id and the
// locale values (date pictures, decimal separator, month and day names) that
// GetLocaleInfoW answers.
//
// On Linux the language comes from the POSIX locale variables (LC_ALL, then
// the category's own variable, then LANG), so that a user whose locale is
// not compiled on the machine still gets the language; "de_CH.UTF-8" maps to
// German (Swiss). The values come from the compiled locale through
// newlocale and nl_langinfo_l, without touching the process locale. When the
// locale is the C/POSIX one, or is not installed, no value is supplied
// (GetLocaleInfoW fails) and callers keep their defaults. Linux has no long
// date picture: LOCALE_SLONGDATE always fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/ovString.h"
#include "platform/win32/winErrors.h"

namespace win32 {

using LANGID = uint16_t;
using LCID = uint32_t;
using LCTYPE = uint32_t;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

constexpr LANGID MAKELANGID(uint16_t primary, uint16_t sub) {
  return static_cast<LANGID>((sub << 10) | primary);
}
constexpr uint16_t PRIMARYLANGID(LANGID id) { return static_cast<uint16_t>(id & 0x3FF); }
constexpr uint16_t SUBLANGID(LANGID id) { return static_cast<uint16_t>(id >> 10); }
constexpr LANGID LANGIDFROMLCID(LCID id) { return static_cast<LANGID>(id & 0xFFFF); }
constexpr LCID MAKELCID(LANGID lang, uint16_t sort) { return (static_cast<LCID>(sort) << 16) | lang; }

inline constexpr uint16_t SUBLANG_DEFAULT = 1;

// Locale value types (as Windows numbers them). Day names run Monday (1) to
// Sunday (7).
inline constexpr LCTYPE LOCALE_SDECIMAL = 0x0E;
inline constexpr LCTYPE LOCALE_SSHORTDATE = 0x1F;
inline constexpr LCTYPE LOCALE_SLONGDATE = 0x20;
inline constexpr LCTYPE LOCALE_SDAYNAME1 = 0x2A;
inline constexpr LCTYPE LOCALE_SABBREVDAYNAME1 = 0x31;
inline constexpr LCTYPE LOCALE_SMONTHNAME1 = 0x38;
inline constexpr LCTYPE LOCALE_SABBREVMONTHNAME1 = 0x44;

inline constexpr uint32_t ERROR_INVALID_FLAGS = 1004;

// The user's language: MAKELANGID of the language and country of the
// locale's messages category; 0 (neutral) for a language the table does not
// know. C and POSIX count as English (USA).
LANGID GetUserDefaultLangID();
LCID GetUserDefaultLCID();

// Writes the value with its terminating zero into data (size characters)
// and answers the characters written; size 0 answers the characters needed.
// 0 with the last error set when the value does not exist
// (ERROR_INVALID_FLAGS), the buffer is too small (ERROR_INSUFFICIENT_BUFFER)
// or the locale is not the user's (ERROR_INVALID_PARAMETER: only
// LOCALE_USER_DEFAULT and GetUserDefaultLCID are known).
int GetLocaleInfoW(LCID locale, LCTYPE type, char16_t* data, int size);

// ---- The Linux side, open for tests

// The language id of a POSIX locale name ("de_CH.UTF-8", "sr_RS@latin",
// "pt"): the language's primary id and the country's sub-language id,
// SUBLANG_DEFAULT for a country the table does not list; 0 for an unknown
// language.
LANGID LangIdFromLocaleName(std::string_view name);

// A strftime date format as a Windows date picture: %d "dd", %e "d",
// %m "MM", %y "yy", %Y and %C%y "yyyy", %b and %h "MMM", %B "MMMM",
// %a "ddd", %A "dddd", %D "MM/dd/yy", %F "yyyy-MM-dd", %% "%"; "%-d" and
// "%-m" without padding "d" and "M", other GNU flags ignored. Letters of
// the format's own text are put between single quotes; other conversions
// are left out.
String StrftimeToDatePicture(std::string_view format);

// Where the locale variables are read from; the process environment when
// empty (the default).
using TLocaleEnvFunc = std::function<std::optional<std::string>(const char* name)>;
void SetLocaleEnvironmentForTesting(TLocaleEnvFunc env);

}  // namespace win32
