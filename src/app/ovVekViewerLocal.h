// The player's translation lookup: at start-up the built-in translation
// table is loaded and TranslateHook answers every translation key from the
// section of the user's language, falling back to "English".
#pragma once

#include "foundation/ovIni.h"
#include "foundation/ovString.h"

// Start-up (also for tests, with another language): the language is
// GetLanguageName() (the name before any "(": "German (Swiss)" looks up
// "German"); loads the table, finds or creates its "English" section, looks
// up the language's section (nil when the table has none) and installs
// ViewerTranslate as TranslateHook. Replaces an earlier start-up.
void InitViewerTranslation();
// Shutdown: removes the hook when it is ours, frees the table and forgets
// both sections.
void DoneViewerTranslation();

// The translation callback: the item Section ":" Key (Key alone for an
// empty Section) of the language's section, else of "English"; without one,
// Key itself for Section "MNU", else def.
String ViewerTranslate(const String& section, const String& key, const String& def);

// The language chosen at start-up.
const String& ViewerLanguageName();
// The loaded table and its sections (nil before start-up or after shutdown).
TIniFile* ViewerTranslationDocument();
TIniList* ViewerEnglishSection();
TIniList* ViewerLanguageSection();
