// Number forms of the style sheet's value items: a single number, a pair
// "a,b" (sizes, positions, scales) and four margins "l,t,r,b". A missing,
// malformed or non-finite value gives the caller's default.
#pragma once

#include <array>

#include "foundation/ovFloatTypes.h"
#include "foundation/ovIni.h"

float ReadStyleNumber(const TIniItem* item, float def);
TFloatPoint ReadStylePair(const TIniItem* item, TFloatPoint def);
std::array<float, 4> ReadStyleMargins(const TIniItem* item, std::array<float, 4> def);

// The key of that name in list, read as above.
float ReadStyleNumber(const TIniList* list, StringView key, float def);
TFloatPoint ReadStylePair(const TIniList* list, StringView key, TFloatPoint def);
