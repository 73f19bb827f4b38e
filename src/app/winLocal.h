// The system's language and date conventions for the translation lookup and
// the date texts: at start-up the language name of module ovLocal becomes
// the name of the user's language, and the locale's date pictures, decimal
// separator and month and day names replace the built-in English values.
#pragma once

#include <cstdint>

#include "foundation/ovString.h"

// The name of a language id pair ("German (Swiss)" for 7 and 2); a
// sub-language the table does not list gives the first name of the
// language's row; an unknown primary id gives def.
String LanguageNameOfId(uint16_t primary, uint16_t sub, const String& def);

// LanguageNameOfId of the user's default language, or def.
String SystemLanguageName(const String& def);

// The locale's decimal separator, short and long date converters and name
// tables into ovLocal. Values the system does not supply get their
// defaults: "d/m/y", dd" "mmmm" "yyyy, '.', and the built-in English names.
void InitLocaleFormats();

// The start-up work: the language name becomes SystemLanguageName of itself,
// then InitLocaleFormats.
void ApplySystemLocale();
// ApplySystemLocale once per process. Module start-up calls it; so does
// whoever needs the language during its own start-up (the translations),
// since the order of start-up between modules is not fixed.
void InitSystemLocale();
