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

}  // namespace testing_collisions
