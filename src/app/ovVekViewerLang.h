// The player's own translation table: the few texts it shows outside a show
// (its menu entries, the buttons of its version and error boxes, three file
// and version messages) in ten languages. One object-text document in UTF-8
// with a byte-order mark and CR LF line ends; one section per language
// ("English", "Russian", "French", "German", "Italian", "Korean",
// "Nederlands", "Slovenian", "Spanish", "Slovak"), each holding the same
// eleven keys ("MNU:About", "BTN:Ok", "MSG:INVALID_FILE_OPEN", ...).
#pragma once

#include <string>

// The document's bytes.
const std::string& ViewerLanguageText();
