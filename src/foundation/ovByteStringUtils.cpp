/*
 * Writes integers as decimal bytes, and walks UTF-8 or UTF-16 text by code point to compare or
 * hash it. The folding hashes and the comparisons share one pattern: NextUTF8 or NextUTF16 takes a
 * code point, folds it if asked and moves the position, until the position reaches or passes the
 * end. A bad UTF-8 sequence travels through as -1, which the comparisons treat as a value,
 * HashCodePoint skips and AddCodePoint writes in a form of its own.
 */
#include "foundation/ovByteStringUtils.h"

#include <algorithm>

#include "foundation/ovCaseFolding.h"

// The sign counts as one byte: -120 starts at 2 with magnitude 120, and two divisions raise that
// to 4.
int32_t DigitCount(int64_t value) {
  // The magnitude in unsigned arithmetic, so that INT64_MIN has one.
  uint64_t m = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int32_t n = value < 0 ? 2 : 1;
  while (m >= 10) {
    m /= 10;
    ++n;
  }
  return n;
}

int32_t IntToDigits(int64_t value, std::span<uint8_t> buffer, int32_t position, int32_t count) {
  const int32_t needed = DigitCount(value);
  const int64_t size = static_cast<int64_t>(buffer.size());
  // A position outside the buffer or a negative count leaves no room, so only the needed size is
  // reported.
  const int64_t room = position < 0 || position > size ? 0 : std::min<int64_t>(count, size - position);
  if (needed > room) return -needed;
  uint64_t m = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Digits come out lowest first, so they are written backwards: -45 at position 2 needs 3 bytes
  // and puts 5 at index 4, 4 at index 3 and the sign at index 2.
  int32_t i = position + needed;
  do {
    buffer[static_cast<size_t>(--i)] = static_cast<uint8_t>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  if (value < 0) buffer[static_cast<size_t>(position)] = '-';
  return needed;
}

namespace {

bool IsContinuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

// Decodes one sequence without combining surrogates.
int32_t DecodeOne(std::span<const uint8_t> data, int32_t& position) {
  const int32_t size = static_cast<int32_t>(data.size());
  const uint8_t lead = data[static_cast<size_t>(position)];
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  int32_t length;
  int32_t value;
  if (lead >= 0xFC && lead <= 0xFD) {
    length = 6;
    value = lead & 0x01;
  } else if (lead >= 0xF8 && lead <= 0xFB) {
    length = 5;
    value = lead & 0x03;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    length = 4;
    value = lead & 0x07;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xC0 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else {
    // A lone continuation byte, 254 or 255: skip it and its continuations.
    ++position;
    while (position < size && IsContinuation(data[static_cast<size_t>(position)])) ++position;
    return -1;
  }
  if (length > size - position) {
    position += length;
    return -1;
  }
  for (int32_t i = 1; i < length; ++i) {
    const uint8_t b = data[static_cast<size_t>(position + i)];
    if (!IsContinuation(b)) {
      // The offending byte is left unread, since it may begin a character: in E2 41 42 the
      // position ends on 41, which the next call returns.
      position += i;
      return -1;
    }
    // Six bytes carry at most 31 bits, so the value stays non-negative.
    value = (value << 6) | (b & 0x3F);
  }
  position += length;
  return value;
}

}  // namespace

int32_t DecodeUTF8Char(std::span<const uint8_t> data, int32_t& position) {
  const int32_t size = static_cast<int32_t>(data.size());
  if (position < 0 || position >= size) return -1;
  int32_t cp = DecodeOne(data, position);
  // Two bytes reach only 0x7FF, so a lead below 0xE0 cannot start a low surrogate. ED A0 BD ED B8
  // 80 holds 0xD83D and 0xDE00, giving 0x10000 + 0xF400 + 0x200 = 0x1F600.
  if (cp >= 0xD800 && cp <= 0xDBFF && position < size && data[static_cast<size_t>(position)] >= 0xE0) {
    // The system writes a character beyond the BMP as two 3-byte surrogates.
    int32_t next = position;
    // Works on a copy of the position, so that a sequence that is no low surrogate is decoded
    // again by the next call.
    const int32_t low = DecodeOne(data, next);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      position = next;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return cp;
}

namespace {

int32_t FoldCodePoint(int32_t cp) {
  if (cp < 0) return cp;
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return static_cast<int32_t>(Fold(static_cast<uint32_t>(cp)));
}

// The position must lie inside data, as the first byte is read unchecked; the loops below ensure
// this in their conditions.
int32_t NextUTF8(std::span<const uint8_t> data, int32_t& position, bool ignoreCase) {
  const uint8_t b = data[static_cast<size_t>(position)];
  int32_t cp;
  if (b < 0x80) {
    ++position;
    cp = b;
  } else {
    cp = DecodeUTF8Char(data, position);
  }
  return ignoreCase ? FoldCodePoint(cp) : cp;
}

int32_t NextUTF16(StringView text, size_t& position, bool ignoreCase) {
  const int32_t cp = static_cast<int32_t>(NextCodePoint(text, position));
  return ignoreCase ? FoldCodePoint(cp) : cp;
}

int32_t Difference(int32_t a, int32_t b) {
  // Six-byte forms reach 0x7FFFFFFF, and that minus -1 is one more than int32_t holds. Clamping
  // keeps the sign, which gives the order.
  const int64_t d = static_cast<int64_t>(a) - b;
  return static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
}

// Hashes a code point as the bytes of its UTF-8 form; beyond the BMP as the
// 3-byte forms of its two UTF-16 surrogates, as the system writes it.
uint32_t HashCodePoint(uint32_t h, int32_t cp) {
  // An invalid sequence leaves the hash unchanged, so A followed by a stray 0xFF hashes like A
  // alone although CompareUTF8 tells them apart.
  if (cp < 0 || cp > 0x10FFFF) return h;
  if (cp < 0x80) return ByteHashStep(h, static_cast<uint8_t>(cp));
  if (cp < 0x800) {
    h = ByteHashStep(h, static_cast<uint8_t>(0xC0 | (cp >> 6)));
    return ByteHashStep(h, static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  }
  if (cp > 0xFFFF) {
    // Both halves are below 0x10000, so the recursion goes one level deep: 0x1F600 gives v =
    // 0xF600, then 0xD83D and 0xDE00.
    const int32_t v = cp - 0x10000;
    h = HashCodePoint(h, 0xD800 | (v >> 10));
    return HashCodePoint(h, 0xDC00 | (v & 0x3FF));
  }
  h = ByteHashStep(h, static_cast<uint8_t>(0xE0 | (cp >> 12)));
  h = ByteHashStep(h, static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
  return ByteHashStep(h, static_cast<uint8_t>(0x80 | (cp & 0x3F)));
}

// Adds a folded code point in the form AddUTF8Folded describes.
void AddCodePoint(TKeyedHasher& hasher, int32_t cp) {
  if (cp >= 0 && cp < 0x80) {
    hasher.AddByte(static_cast<uint8_t>(cp));
  } else if (cp >= 0x80 && cp < 0x800) {
    hasher.AddByte(static_cast<uint8_t>(0xC0 | (cp >> 6)));
    hasher.AddByte(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  } else if (cp >= 0x800 && cp < 0x10000) {
    hasher.AddByte(static_cast<uint8_t>(0xE0 | (cp >> 12)));
    hasher.AddByte(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    hasher.AddByte(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  } else if (cp >= 0x10000 && cp <= 0x10FFFF) {
    // Four bytes here, where HashCodePoint uses two surrogates: 0x1F600 adds F0 9F 98 80.
    hasher.AddByte(static_cast<uint8_t>(0xF0 | (cp >> 18)));
    hasher.AddByte(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
    hasher.AddByte(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    hasher.AddByte(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  } else {
    // 0xFF starts no UTF-8 sequence.
    hasher.AddByte(0xFF);
    // The value goes in low byte first: -1 adds FF five times in all, and 0x110000 adds FF 00 00
    // 11 00.
    for (int shift = 0; shift < 32; shift += 8) hasher.AddByte(static_cast<uint8_t>(static_cast<uint32_t>(cp) >> shift));
  }
}

}  // namespace

void AddUTF8Folded(TKeyedHasher& hasher, std::span<const uint8_t> data) {
  const int32_t n = static_cast<int32_t>(data.size());
  int32_t i = 0;
  while (i < n) AddCodePoint(hasher, NextUTF8(data, i, true));
}

void AddTextFolded(TKeyedHasher& hasher, StringView text) {
  size_t i = 0;
  while (i < text.size()) AddCodePoint(hasher, NextUTF16(text, i, true));
}

// Byte lengths cannot settle equality up front: the four-byte form of 0x1F600 equals its six-byte
// surrogate form. An index pushed past the end by a cut-off sequence counts as ended.
int32_t CompareUTF8(std::span<const uint8_t> a, std::span<const uint8_t> b, bool ignoreCase) {
  const int32_t na = static_cast<int32_t>(a.size());
  const int32_t nb = static_cast<int32_t>(b.size());
  int32_t i = 0;
  int32_t j = 0;
  while (i < na && j < nb) {
    const int32_t ca = NextUTF8(a, i, ignoreCase);
    const int32_t cb = NextUTF8(b, j, ignoreCase);
    if (ca != cb) return Difference(ca, cb);
  }
  if (i < na) return 1;
  if (j < nb) return -1;
  return 0;
}

int32_t CompareUTF8Text(std::span<const uint8_t> a, StringView b, bool ignoreCase) {
  const int32_t na = static_cast<int32_t>(a.size());
  int32_t i = 0;
  size_t j = 0;
  while (i < na && j < b.size()) {
    const int32_t ca = NextUTF8(a, i, ignoreCase);
    const int32_t cb = NextUTF16(b, j, ignoreCase);
    if (ca != cb) return Difference(ca, cb);
  }
  if (i < na) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// Takes the bytes unfolded, so A and a differ here but agree in HashUTF8Folded; stored hashes and
// lookups must use the same one.
uint32_t HashBytes(std::span<const uint8_t> data) {
  uint32_t h = 0;
  for (uint8_t b : data) h = ByteHashStep(h, b);
  return h;
}

uint32_t HashUTF8Folded(std::span<const uint8_t> data) {
  const int32_t n = static_cast<int32_t>(data.size());
  uint32_t h = 0;
  int32_t i = 0;
  while (i < n) h = HashCodePoint(h, NextUTF8(data, i, true));
  return h;
}

uint32_t HashTextFolded(StringView text) {
  uint32_t h = 0;
  size_t i = 0;
  while (i < text.size()) h = HashCodePoint(h, NextUTF16(text, i, true));
  return h;
}
