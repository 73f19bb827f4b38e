// Low-level helpers of the byte strings: decimal digits into a byte buffer,
// UTF-8 decoding one code point at a time, and the comparison and hashing
// of UTF-8 bytes by code point (optionally case-folded) that the byte
// strings, their lists and the maps share. All positions are 0-based; no
// routine reads outside the span it is given.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/ovHashUtils.h"
#include "foundation/ovString.h"

// Writes the decimal digits of value (with a leading "-" when negative) into
// buffer from position, using at most count bytes and never passing the end
// of the buffer. Returns the number of bytes written, or minus the number of
// bytes needed (nothing written) when they do not fit.
int32_t IntToDigits(int64_t value, std::span<uint8_t> buffer, int32_t position, int32_t count);

// Number of bytes IntToDigits writes for value.
int32_t DigitCount(int64_t value);

// Decodes one code point of data at position and advances position.
// - A byte below 128 is itself.
// - A lone continuation byte (128..191), 254 or 255 gives -1; the position
//   moves past it and past the continuation bytes that follow.
// - A lead byte announces 2 (192..223), 3 (224..239), 4 (240..247),
//   5 (248..251) or 6 (252, 253) bytes. When they would run past the end of
//   data the result is -1 and the position moves to where the sequence would
//   end (which may lie beyond data.size(): callers stop at position >= size).
//   A byte that is not a continuation byte gives -1 with the position on it.
// - Overlong forms are accepted. A decoded high surrogate followed by an
//   encoded low surrogate of three or more bytes combines into one code point
//   above U+FFFF; otherwise the high surrogate is returned alone.
// A position outside data gives -1 and is left unchanged.
int32_t DecodeUTF8Char(std::span<const uint8_t> data, int32_t& position);

// Comparison by code point: the first pair of differing code points decides
// (their difference); when one side ends first the longer side is greater.
// With ignoreCase, ASCII "A".."Z" count as lower case and other code points
// are mapped through the simple case folding. An invalid UTF-8 sequence
// counts as the code point -1. UTF-16 sides combine surrogate pairs.
int32_t CompareUTF8(std::span<const uint8_t> a, std::span<const uint8_t> b, bool ignoreCase);
int32_t CompareUTF8Text(std::span<const uint8_t> a, StringView b, bool ignoreCase);

// One step of the byte-string hash: h := h + b; h := h - rotl32(h, 13).
// Also used to continue a hash over further bytes.
constexpr uint32_t ByteHashStep(uint32_t h, uint8_t b) {
  h += b;
  return h - ((h << 13) | (h >> 19));
}

// The exact hash: every byte of the range in turn.
uint32_t HashBytes(std::span<const uint8_t> data);
// The case-insensitive hash: every case-folded code point hashed as the bytes
// of its UTF-8 form, a code point above U+FFFF as the 3-byte forms of its two
// surrogates; invalid sequences add nothing. The UTF-16 form of a text gives
// the same value as its UTF-8 form.
uint32_t HashUTF8Folded(std::span<const uint8_t> data);
uint32_t HashTextFolded(StringView text);
// The same case-folded code points added to a keyed hash (ovHashUtils), in a
// form that keeps every sequence apart: each code point as its UTF-8 bytes,
// an invalid sequence or a value beyond U+10FFFF as 0xFF and four bytes.
// Exactly the names that CompareUTF8 and CompareUTF8Text find equal with
// ignoreCase add the same bytes; a UTF-16 text adds what its UTF-8 form adds.
void AddUTF8Folded(TKeyedHasher& hasher, std::span<const uint8_t> data);
void AddTextFolded(TKeyedHasher& hasher, StringView text);
