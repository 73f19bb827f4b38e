/*
 * Counts bits, rounds up to powers of two and keeps a growable bit set packed into bytes. SetSize
 * keeps stored bits at or past size_ zero, and growth inside the last byte relies on that. GetBit
 * and SetBit check their index against size_, while the two searches bound their loops by it and
 * step over whole bytes that cannot match.
 */
#include "foundation/ovBitUtils.h"

#include <algorithm>
#include <bit>

int32_t PopCount(uint32_t x) {
  return BitCountTable[x & 0xFF] + BitCountTable[(x >> 8) & 0xFF] + BitCountTable[(x >> 16) & 0xFF] +
         BitCountTable[x >> 24];
}

uint32_t NextPowerOfTwo(uint32_t x) {
  const uint32_t high = std::bit_floor(x);
  return x != high ? high << 1 : high;
}

namespace ovBitUtils {

TBitSet::TBitSet(int32_t size) { SetSize(size); }

void TBitSet::SetSize(int32_t n) {
  if (n == size_) return;
  if (n <= 0) {
    size_ = 0;
    bits_.clear();
    bits_.shrink_to_fit();
    return;
  }
  if (n < size_) {
    // A set cut from 8 to 5 bits and grown back to 8 stays within one byte, so bits 5 to 7 must be
    // cleared here or they would reappear.
    for (int32_t i = n; i < size_; ++i) bits_[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
  } else {
    bits_.resize(static_cast<size_t>((n - 1) / 8 + 1), 0);
  }
  size_ = n;
}

bool TBitSet::GetBit(int32_t i) const {
  if (i < 0 || i >= size_) return false;
  return (bits_[i >> 3] >> (i & 7)) & 1;
}

void TBitSet::SetBit(int32_t i, bool value) {
  if (i < 0 || i >= size_) return;
  const auto mask = static_cast<uint8_t>(1u << (i & 7));
  if (value)
    bits_[i >> 3] |= mask;
  else
    bits_[i >> 3] &= static_cast<uint8_t>(~mask);
}

int32_t TBitSet::IndexOf(bool value, int32_t start, int32_t count) const {
  // In 64 bits the sums cannot overflow. Start -3 with count 10 scans 0..6.
  int64_t s = start, n = count;
  if (s < 0) {
    n += s;
    s = 0;
  }
  n = std::min<int64_t>(n, int64_t{size_} - s);
  if (n <= 0) return static_cast<int32_t>(s);
  const int64_t end = s + n;
  // A byte with no bit of the wanted value is skipped whole.
  const uint8_t skip = value ? 0x00 : 0xFF;
  int64_t i = s;
  while (i < end) {
    if ((i & 7) == 0 && i + 8 <= end && bits_[i >> 3] == skip) {
      i += 8;
      continue;
    }
    if (static_cast<bool>((bits_[i >> 3] >> (i & 7)) & 1) == value) return static_cast<int32_t>(i);
    ++i;
  }
  return static_cast<int32_t>(end);
}

int32_t TBitSet::LastIndexOf(bool value) const {
  const uint8_t skip = value ? 0x00 : 0xFF;
  int32_t i = size_ - 1;
  while (i >= 0) {
    // Only whole bytes are skipped, so a partly used top byte is tested bit by bit.
    if ((i & 7) == 7 && bits_[i >> 3] == skip) {
      i -= 8;
      continue;
    }
    if (static_cast<bool>((bits_[i >> 3] >> (i & 7)) & 1) == value) return i;
    --i;
  }
  return size_;
}

}  // namespace ovBitUtils
