// Bit tables of every byte value, bit counting and a growable set of bits.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"

namespace ovBitUtilsDetail {

enum TByteTable { kReverse, kCount, kLeading, kTrailing };

constexpr std::array<uint8_t, 256> MakeByteTable(TByteTable kind) {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    int r = 0, c = 0, lead = 8, trail = 8;
    for (int b = 0; b < 8; ++b) {
      if (!(v & (1 << b))) continue;
      r |= 1 << (7 - b);
      ++c;
      lead = 7 - b;  // the last (highest) set bit wins
      if (trail == 8) trail = b;
    }
    const int value[] = {r, c, lead, trail};
    t[v] = static_cast<uint8_t>(value[kind]);
  }
  return t;
}

}  // namespace ovBitUtilsDetail

// Per byte value: the byte with its bits in reverse order, the number of set
// bits, the zero bits above the highest set bit (counted from bit 7; 8 for 0)
// and the zero bits below the lowest set bit (8 for 0). Computed by the
// compiler, so they are ready before any code of the program runs.
inline constexpr std::array<uint8_t, 256> BitReverseTable = ovBitUtilsDetail::MakeByteTable(ovBitUtilsDetail::kReverse);
inline constexpr std::array<uint8_t, 256> BitCountTable = ovBitUtilsDetail::MakeByteTable(ovBitUtilsDetail::kCount);
inline constexpr std::array<uint8_t, 256> LeadingZeroTable = ovBitUtilsDetail::MakeByteTable(ovBitUtilsDetail::kLeading);
inline constexpr std::array<uint8_t, 256> TrailingZeroTable = ovBitUtilsDetail::MakeByteTable(ovBitUtilsDetail::kTrailing);

// Number of set bits of a 32-bit value.
int32_t PopCount(uint32_t x);

// The highest set bit of x, doubled when a lower bit is also set: the
// smallest power of two not below x for 1 <= x <= 2^31; 0 gives 0, and
// values above 2^31 wrap to 0.
uint32_t NextPowerOfTwo(uint32_t x);

namespace ovBitUtils {

// A set of Size bits; bit i is bit i mod 8 (least significant first) of
// byte i div 8.
class TBitSet : public TRefObject {
 public:
  explicit TBitSet(int32_t size = 0);

  int32_t GetSize() const { return size_; }
  // Shrinking clears the bits from n on and keeps the storage; growing adds
  // zero bits; n <= 0 empties the set.
  void SetSize(int32_t n);

  // False outside 0..Size-1.
  bool GetBit(int32_t i) const;
  // Ignored outside 0..Size-1.
  void SetBit(int32_t i, bool value);

  // First index in start..start+count-1 whose bit equals value. A negative
  // start shortens count by as much and starts at 0; the range is cut at
  // Size. When none matches, the end of the (cut) range; an empty range
  // answers its start.
  int32_t IndexOf(bool value, int32_t start, int32_t count) const;
  // Highest index whose bit equals value, else Size.
  int32_t LastIndexOf(bool value) const;

  // The storage, (Size - 1) div 8 + 1 bytes (or more after shrinking).
  const std::vector<uint8_t>& Bytes() const { return bits_; }

 private:
  int32_t size_ = 0;
  std::vector<uint8_t> bits_;
};

}  // namespace ovBitUtils
