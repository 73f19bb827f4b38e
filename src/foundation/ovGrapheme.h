// Text elements: a character with the combining marks that belong to it.
#pragma once

#include <cstdint>

#include "foundation/ovString.h"

// The number of UTF-16 code units of the text element that starts at pos
// (0-based): 1, or 2 for a surrogate pair, plus every following combining
// mark, never reaching past the 0-based position last (inclusive). At last
// itself the answer is 1; a negative last answers last + 1 (0 for an empty
// text). Units beyond the end of text are never read.
int32_t StepGrapheme(StringView text, int32_t pos, int32_t last);
