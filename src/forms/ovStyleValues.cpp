/*
 * Turns the text of a style item into numbers, all or nothing. The readers end in ReadNumbers,
 * which fills an array of the reader's own; the array counts only on success, so values read
 * before an error never mix with the default.
 */
#include "forms/ovStyleValues.h"

#include <cmath>
#include <string_view>

#include "foundation/ovNumeric.h"

namespace {

// Control characters count as blanks too. The casts keep bytes from 128 up from comparing as
// negative and being cut off.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// Exactly n finite numbers separated by commas.
template <size_t N>
bool ReadNumbers(const TIniItem* item, std::array<float, N>& out) {
  if (!item) return false;
  const TByteString bytes = TIniItem::GetBytes(item);
  std::string_view rest = bytes.View();
  for (size_t i = 0; i < N; ++i) {
    // The last number takes the whole rest, so a surplus comma reaches the parser: "1,2,3" read as
    // a pair leaves "2,3".
    const size_t comma = i + 1 < N ? rest.find(',') : std::string_view::npos;
    if (i + 1 < N && comma == std::string_view::npos) return false;
    double v = 0;
    // Checked after narrowing, since 1e300 is a finite double but no finite float.
    if (!TryParseDouble(Trim(rest.substr(0, comma)), v) || !std::isfinite(static_cast<float>(v))) return false;
    out[i] = static_cast<float>(v);
    if (comma != std::string_view::npos) rest.remove_prefix(comma + 1);
  }
  return true;
}

}  // namespace

float ReadStyleNumber(const TIniItem* item, float def) {
  std::array<float, 1> v{};
  return ReadNumbers(item, v) ? v[0] : def;
}

TFloatPoint ReadStylePair(const TIniItem* item, TFloatPoint def) {
  std::array<float, 2> v{};
  return ReadNumbers(item, v) ? TFloatPoint{v[0], v[1]} : def;
}

std::array<float, 4> ReadStyleMargins(const TIniItem* item, std::array<float, 4> def) {
  std::array<float, 4> v{};
  return ReadNumbers(item, v) ? v : def;
}

float ReadStyleNumber(const TIniList* list, StringView key, float def) {
  return ReadStyleNumber(TIniList::FindItem(list, key), def);
}

TFloatPoint ReadStylePair(const TIniList* list, StringView key, TFloatPoint def) {
  return ReadStylePair(TIniList::FindItem(list, key), def);
}
