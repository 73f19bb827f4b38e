// Names that all share one value of an unkeyed hash, made the way anyone
// can make them: a pair of different short blocks that lead the hash from
// one state to the same next state is found by a birthday search (about
// 2^16 tries for a 32-bit state); k such pairs in a row give 2^k names of k
// blocks each, every one ending in the same state. Blocks are lower-case
// letters and digits, so case folding leaves every name as it is and keeps
// them apart.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ovByteStringUtils.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovString.h"

namespace testing_collisions {

// count names (at most 2^20) that share one value of the hash whose step is
// step(state, byte), from the state start.
template <typename Step>
std::vector<std::string> CollidingNames(size_t count, Step step, uint32_t start = 0) {
  constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int kBlock = 5;
  uint64_t seed = 0x2545F4914F6CDD1Dull;
  auto next = [&seed] {  // splitmix64: the same names on every run
    uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  uint32_t state = start;
  while ((size_t{1} << pairs.size()) < count) {
    // Open addressing over the states reached: 2^18 slots hold the tries
    // a search needs with room to spare. A block is kept as its bytes in
    // one word (never 0).
    constexpr size_t kSlots = size_t{1} << 18;
    std::vector<uint32_t> reached(kSlots);
    std::vector<uint64_t> blocks(kSlots);
    auto text = [](uint64_t block) { return std::string(reinterpret_cast<const char*>(&block), kBlock); };
    for (size_t tries = 0;; ++tries) {
      if (tries == kSlots / 2) return {};  // no pair: never for the hashes here
      uint64_t block = 0;
      uint32_t h = state;
      for (int i = 0; i < kBlock; ++i) {
        const char c = kAlphabet[next() % (sizeof kAlphabet - 1)];
        block |= uint64_t{static_cast<uint8_t>(c)} << (8 * i);
        h = step(h, static_cast<uint8_t>(c));
      }
      size_t slot = (h * 0x9E3779B1u) >> 14;
      while (blocks[slot] != 0 && reached[slot] != h) slot = (slot + 1) & (kSlots - 1);
      if (blocks[slot] == 0) {
        reached[slot] = h;
        blocks[slot] = block;
      } else if (blocks[slot] != block) {
        pairs.emplace_back(text(blocks[slot]), text(block));
        state = h;
        break;
      }
    }
  }
  std::vector<std::string> names(count);
  for (size_t i = 0; i < count; ++i)
    for (size_t k = 0; k < pairs.size(); ++k) names[i] += (i >> k) & 1 ? pairs[k].second : pairs[k].first;
  return names;
}

// Names that share one value of ByteStringHash (and TextHash), the
// object-text document's name hash before its chains were keyed.
inline std::vector<std::string> CollidingDocumentNames(size_t count) {
  return CollidingNames(count, [](uint32_t h, uint8_t b) { return ByteHashStep(h, b); });
}

// Plain names as long as those of CollidingDocumentNames(count).
inline std::vector<std::string> OrdinaryDocumentNames(size_t count) {
  size_t length = 0;
  while ((size_t{1} << (length / 5)) < count) length += 5;
  std::vector<std::string> names(count);
  for (size_t i = 0; i < count; ++i) {
    names[i] = "entry" + std::to_string(i);
    if (names[i].size() < length) names[i].resize(length, 'x');
  }
  return names;
}

// Names whose UTF-16 text all shares one value of std::hash<std::u16string>
// (with colliding), or ordinary names made alike (without). libstdc++ hashes
// the bytes in 8-byte blocks, each step "state = (state ^ mix(block)) * m"
// with an odd m and an invertible mix, after a start that depends only on
// the length: so for any state the block that leads it to a chosen state is
// computed, not searched for. Each name is eight code units: four lower-case
// letters and digits, different for each name, then the four that lead to
// the chosen state (colliding) or four drawn at random (ordinary), kept only
// when they are characters that case folding and UTF-8 leave as they are
// (no surrogate, no control character, no '/' or '\\'). The names are UTF-8
// and the same on every run; count at most 1,000,000.
inline std::vector<std::string> StandardHashNames(size_t count, bool colliding) {
  constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr uint64_t kMul = 0xC6A4A7935BD1E995ull;
  constexpr uint64_t kSeed = 0xC70F6907ull;
  constexpr uint64_t kTarget = 0x5EED5EED5EED5EEDull;
  uint64_t inverse = kMul;  // Newton's iteration doubles the correct low bits each time
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMul * inverse;
  auto shiftMix = [](uint64_t v) { return v ^ (v >> 47); };
  uint64_t seed = 0x2545F4914F6CDD1Dull;
  auto next = [&seed] {  // splitmix64
    uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  const uint64_t start = kSeed ^ (16 * kMul);
  std::vector<std::string> names;
  for (uint64_t n = 0; names.size() < count && n < 36 * 36 * 36 * 36; ++n) {
    String text;
    uint64_t block = 0;  // the first four code units as the hash reads them (little endian)
    for (uint64_t i = 0, rest = n; i < 4; ++i, rest /= 36) {
      const char16_t c = static_cast<char16_t>(kAlphabet[rest % 36]);
      block |= uint64_t{c} << (16 * i);
      text += c;
    }
    const uint64_t state = (start ^ shiftMix(block * kMul) * kMul) * kMul;
    const uint64_t last = colliding ? shiftMix(((kTarget * inverse) ^ state) * inverse) * inverse : next();
    bool usable = true;
    for (int i = 0; i < 4; ++i) {
      const char16_t c = static_cast<char16_t>(last >> (16 * i));
      usable = usable && ((c >= 0x20 && c < 0x7F) || c >= 0xA0) && c != u'/' && c != u'\\' &&
               (c < 0xD800 || c > 0xDFFF);
      text += c;
    }
    if (!usable || CaseFoldCopy(text) != text || FromUTF8(ToUTF8(text)) != text) continue;
    names.push_back(ToUTF8(text));
  }
  return names;
}

}  // namespace testing_collisions
