/*
 * Turns pixel-format names into channel lists and converts rows of pixels from one format to
 * another. A name is hashed to a bucket, and its format object is built there on the first lookup.
 * A converter is then searched in the source format's own chain and, when the pair has none, built
 * from the two channel lists. Both kinds of chain are read without a lock and grow only at the
 * head under a lock, so a published entry can be used while others are added. A static object at
 * the end fills the standard formats, installs the hooks, registers the hand-written converters,
 * and releases it all at exit.
 */
#include "imaging/SysPixelFormat.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/SysLock.h"
#include "foundation/ovException.h"
#include "foundation/udThreads2.h"

// ---- Names

namespace {

// Matches the whole name only. "B5G5R5A1", for example, is still read by the general grammar,
// which puts its alpha in bit 0.
bool IsWindows16BitName(std::string_view name) { return name == "B5G6R5" || name == "B5G5R5X1"; }

// TBitConvertor relies on both limits: it gathers a pixel in one uint64_t and keeps scaled channel
// values in uint32_t.
constexpr int32_t kMaxChannelBits = 32;
constexpr int32_t kMaxPixelBits = 64;

}  // namespace

// Walks the name once, holding the latest letter in current until its digits are complete. A
// channel enters the list only when the next letter or the end of the name closes it. "A8R8G8B8"
// is collected as A, R, G, B and then reversed, so blue comes first, at bit 0. On failure parts
// may hold the channels read so far.
bool ParsePixelFormatName(std::string_view name, TPartList& parts) {
  parts.clear();
  bool open = false;
  // Kept apart from bits so that "R0" (digits giving zero, invalid) can be told from "R" (no
  // digits, dropped).
  bool haveDigits = false;
  int32_t bits = 0;
  int32_t total = 0;
  TPixelPart current{};

  // Finishes the pending channel and resets the state. A letter without digits adds nothing and
  // still succeeds; false means a width of zero or a pixel above 64 bits.
  auto closeChannel = [&]() -> bool {
    if (open && haveDigits) {
      if (bits == 0) return false;
      total += bits;
      if (total > kMaxPixelBits) return false;
      current.Bits = bits;
      parts.push_back(current);
    }
    open = false;
    haveDigits = false;
    bits = 0;
    return true;
  };

  for (const char c : name) {
    if (c >= '0' && c <= '9') {
      if (!open) return false;
      bits = bits * 10 + (c - '0');
      // Tested after each digit, so bits never exceeds 329 before the function returns, and a long
      // run of digits cannot overflow it.
      if (bits > kMaxChannelBits) return false;
      haveDigits = true;
      continue;
    }
    uint8_t kind;
    bool lower = false;
    char upper = c;
    switch (c) {
      case 'X': kind = 0; break;
      case 'R': kind = 1; break;
      case 'G': kind = 2; break;
      case 'B': kind = 3; break;
      // Alpha and grey share kind 4, so converters treat one as the source of the other; only
      // Letter tells them apart.
      case 'A': case 'Y': kind = 4; break;
      case 'r': kind = 1; lower = true; upper = 'R'; break;
      case 'g': kind = 2; lower = true; upper = 'G'; break;
      case 'b': kind = 3; lower = true; upper = 'B'; break;
      case 'y': kind = 4; lower = true; upper = 'Y'; break;
      default: return false;
    }
    // A letter without digits is replaced by the next one.
    if (haveDigits && !closeChannel()) return false;
    open = true;
    haveDigits = false;
    bits = 0;
    current = TPixelPart{kind, 0, lower, static_cast<char16_t>(upper)};
  }
  // A letter at the end without digits is ignored.
  if (!closeChannel()) return false;
  // An empty name, or one made of letters without digits, has no channels and is invalid.
  if (parts.empty()) return false;
  // The two Windows 16-bit names already list their channels from the least
  // significant bits up.
  if (!IsWindows16BitName(name)) std::reverse(parts.begin(), parts.end());
  return true;
}

// ---- Formats

TCommonPixelFormat::TCommonPixelFormat(const TByteString& name) {
  // The flags and sizes are derived from the parsed parts. The parse has to succeed first, since
  // BytesPerPixel below assumes at least one bit.
  Name = name;
  OV_ASSERT(ParsePixelFormatName(name.View(), parts_), String());
  lock_ = MakeRef<TCriticalSection>();
  for (const TPixelPart& p : parts_) {
    if (p.Lower) Premultiplied = true;
    // Judged per channel, not per pixel: "B5G6R5" fills 16 bits exactly, yet its channels do not
    // start on byte borders and need TBitConvertor.
    if (p.Bits % 8 != 0) NotByteAligned = true;
    if (p.Kind >= 1 && p.Kind <= 3) HasColor = true;
    if (p.Kind == 4) {
      if (p.Letter == u'A') HasAlpha = true; else HasGrey = true;
    }
    BitsPerPixel += p.Bits;
  }
  // Rounds up to whole bytes: 15 bits give 14 / 8 + 1 = 2, and 16 bits also give 2.
  BytesPerPixel = (BitsPerPixel - 1) / 8 + 1;
}

// Releases only the heads. Each converter and each format releases its own successor when
// disposed, so the rest of both chains follows.
void TCommonPixelFormat::Dispose() {
  if (TConvertOperator* head = converters_.exchange(nullptr, std::memory_order_acq_rel)) head->Release();
  lock_.Reset();
  if (TCommonPixelFormat* next = std::exchange(next_, nullptr)) next->Release();
  TPixelFormat::Dispose();
}

// ---- Converter base

void TConvertOperator::CheckRun(size_t destBytes, size_t destOffset, size_t sourceBytes,
                                int32_t sourceIndex, int32_t count) const {
  // Must come first, because the sizes below are read through both format pointers, which stay
  // null until the converter enters a chain.
  OV_ASSERT(toFormat_ != nullptr && fromFormat_ != nullptr, u"Pixel converter is not registered");
  // The signs are tested before the casts to size_t, where a negative number would become a huge
  // one. Everything here is in bytes, so sourceIndex is a byte offset even though count is in
  // pixels.
  const bool fits =
      count >= 0 && sourceIndex >= 0 &&
      destOffset + static_cast<size_t>(count) * static_cast<size_t>(toFormat_->BytesPerPixel) <= destBytes &&
      static_cast<size_t>(sourceIndex) +
              static_cast<size_t>(count) * static_cast<size_t>(fromFormat_->BytesPerPixel) <= sourceBytes;
  OV_ASSERT(fits, u"Pixel conversion out of row bounds");
}

// destIndex counts elements of dest, here bytes, while count is in destination pixels. Writing 10
// "R8G8B8" pixels at index 6 needs 6 + 10 * 3 = 36 bytes. The other entry points differ only in
// the element size that turns destIndex into bytes.
void TConvertOperator::ConvertTo8(std::span<uint8_t> dest, std::span<const uint8_t> source,
                                  int32_t destIndex, int32_t sourceIndex, int32_t count) {
  OV_ASSERT(destIndex >= 0, u"Pixel conversion out of row bounds");
  CheckRun(dest.size_bytes(), static_cast<size_t>(destIndex), source.size(), sourceIndex, count);
  // An empty run is valid and stops here, so Convert is not handed pointers from spans that may be
  // empty.
  if (count > 0) Convert(dest.data() + destIndex, source.data() + sourceIndex, count);
}

void TConvertOperator::ConvertTo16(std::span<uint16_t> dest, std::span<const uint8_t> source,
                                   int32_t destIndex, int32_t sourceIndex, int32_t count) {
  OV_ASSERT(destIndex >= 0, u"Pixel conversion out of row bounds");
  CheckRun(dest.size_bytes(), static_cast<size_t>(destIndex) * 2, source.size(), sourceIndex, count);
  if (count > 0)
    Convert(reinterpret_cast<uint8_t*>(dest.data() + destIndex), source.data() + sourceIndex, count);
}

void TConvertOperator::ConvertTo24(std::span<TFColor> dest, std::span<const uint8_t> source,
                                   int32_t destIndex, int32_t sourceIndex, int32_t count) {
  // The row is written as raw bytes, three to a pixel, so TFColor must have no padding.
  static_assert(sizeof(TFColor) == 3);
  OV_ASSERT(destIndex >= 0, u"Pixel conversion out of row bounds");
  CheckRun(dest.size_bytes(), static_cast<size_t>(destIndex) * 3, source.size(), sourceIndex, count);
  if (count > 0)
    Convert(reinterpret_cast<uint8_t*>(dest.data() + destIndex), source.data() + sourceIndex, count);
}

void TConvertOperator::ConvertTo32(std::span<uint32_t> dest, std::span<const uint8_t> source,
                                   int32_t destIndex, int32_t sourceIndex, int32_t count) {
  OV_ASSERT(destIndex >= 0, u"Pixel conversion out of row bounds");
  CheckRun(dest.size_bytes(), static_cast<size_t>(destIndex) * 4, source.size(), sourceIndex, count);
  if (count > 0)
    Convert(reinterpret_cast<uint8_t*>(dest.data() + destIndex), source.data() + sourceIndex, count);
}

void TConvertOperator::Dispose() {
  if (TConvertOperator* next = std::exchange(next_, nullptr)) next->Release();
  TPixelConverter::Dispose();
}

// ---- Concrete converters

void TDirectConvertor::Convert(uint8_t* dest, const uint8_t* source, int32_t count) {
  // memmove rather than memcpy, so the two runs may overlap.
  std::memmove(dest, source, static_cast<size_t>(count) * static_cast<size_t>(bytesPerPixel_));
}

// Works out the byte moves once, so that Convert only replays them for each pixel. Channels are
// matched by kind, at byte offsets counted from the least significant part. From "R8G8B8" to
// "A8R8G8B8" this gives three copies at offsets 0, 1 and 2, and a constant at offset 3.
TByteConvertor::TByteConvertor(const TCommonPixelFormat& from, const TCommonPixelFormat& to) {
  struct TPlace {
    int32_t Offset = -1, Bytes = 0;
  };
  // The most significant source channel of each kind (later parts win).
  std::array<TPlace, 5> source{};
  int32_t offset = 0;
  for (const TPixelPart& p : from.Parts()) {
    if (p.Kind != 0) source[p.Kind] = TPlace{offset, p.Bits / 8};
    offset += p.Bits / 8;
  }
  offset = 0;
  for (const TPixelPart& p : to.Parts()) {
    const int32_t bytes = p.Bits / 8;
    if (p.Kind != 0 && source[p.Kind].Offset >= 0) {
      data_.Copies.push_back({source[p.Kind].Offset, source[p.Kind].Bytes, offset, bytes});
    } else {
      // Destination channels without a source still have to be written, or they would keep old
      // bytes: alpha or grey becomes 255 (opaque), colour and padding 0.
      data_.Constants.push_back({offset, bytes, static_cast<uint8_t>(p.Kind == 4 ? 255 : 0)});
    }
    offset += bytes;
  }
  data_.FromStep = from.BytesPerPixel;
  data_.ToStep = to.BytesPerPixel;
}

void TByteConvertor::Convert(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    for (const TConvertByte::TCopy& c : data_.Copies) {
      if (c.FromBytes == 1 && c.ToBytes == 1) {
        dest[c.To] = source[c.From];
        continue;
      }
      // From the most significant byte down: equal widths copy, a narrower
      // destination keeps the high bytes, a wider one repeats the source.
      for (int32_t j = 0; j < c.ToBytes; ++j)
        dest[c.To + c.ToBytes - 1 - j] = source[c.From + c.FromBytes - 1 - (j % c.FromBytes)];
    }
    // Filling every byte with the same value also makes a wider missing alpha full: 16 bits become
    // 0xFFFF.
    for (const TConvertByte::TConst& k : data_.Constants)
      std::memset(dest + k.To, k.Value, static_cast<size_t>(k.ToBytes));
    source += data_.FromStep;
    dest += data_.ToStep;
  }
}

namespace {

// The case for 64 is separate because shifting a 64-bit value by 64 is undefined in C++.
uint64_t ChannelMask(int32_t bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

// A channel value of sourceBits widened or narrowed to destBits.
uint32_t ScaleChannel(uint64_t v, int32_t sourceBits, int32_t destBits) {
  // Zero is taken out first because widening sets the new low bits to ones: black would otherwise
  // turn into 7 when going from 5 to 8 bits. For other values, 1 becomes (1 << 3) | 7 = 15 and 31
  // becomes 255. Narrowing just drops low bits, so 8-bit 255 becomes 31 in 5 bits.
  if (v == 0) return 0;
  if (sourceBits == destBits) return static_cast<uint32_t>(v);
  if (destBits < sourceBits) return static_cast<uint32_t>(v >> (sourceBits - destBits));
  const int32_t grow = destBits - sourceBits;
  return static_cast<uint32_t>(((v << grow) | ChannelMask(grow)) & ChannelMask(destBits));
}

// Source channels above this width are scaled arithmetically, not by table.
constexpr int32_t kMaxTableBits = 16;

}  // namespace

// Prepares a shift, a mask and a scaling method for each destination channel. From "A8R8G8B8" to
// "B5G6R5", blue and red share one 8-to-5 table and green gets an 8-to-6 table. The pixel
// 0xFF336699 then gives blue 153 >> 3 = 19, green 102 >> 2 = 25 and red 51 >> 3 = 6, which pack to
// (6 << 11) | (25 << 5) | 19 = 0x3333.
TBitConvertor::TBitConvertor(const TCommonPixelFormat& from, const TCommonPixelFormat& to) {
  struct TPlace {
    int32_t Shift = -1, Bits = 0;
  };
  std::array<TPlace, 5> source{};
  int32_t shift = 0;
  for (const TPixelPart& p : from.Parts()) {
    if (p.Kind != 0) source[p.Kind] = TPlace{shift, p.Bits};
    shift += p.Bits;
  }
  // Tables are shared by the channels with the same (source, destination) bits.
  std::vector<std::pair<int32_t, int32_t>> tableKeys;
  shift = 0;
  for (const TPixelPart& p : to.Parts()) {
    if (p.Kind != 0) {
      TBitConvert::TChannel ch{shift, p.Bits, -1, 0, 0, 0};
      const TPlace& s = source[p.Kind];
      if (s.Shift >= 0) {
        ch.FromShift = s.Shift;
        ch.FromMask = ChannelMask(s.Bits);
        if (s.Bits <= kMaxTableBits) {
          const auto key = std::make_pair(s.Bits, p.Bits);
          auto it = std::find(tableKeys.begin(), tableKeys.end(), key);
          if (it == tableKeys.end()) {
            std::vector<uint32_t> table(size_t{1} << s.Bits);
            for (size_t v = 0; v < table.size(); ++v) table[v] = ScaleChannel(v, s.Bits, p.Bits);
            data_.Tables.push_back(std::move(table));
            tableKeys.push_back(key);
            it = tableKeys.end() - 1;
          }
          ch.Table = static_cast<int32_t>(it - tableKeys.begin());
        } else {
          // Marks a channel scaled by arithmetic in Convert. -1 stays reserved for constants, so
          // the two uses of Value cannot be mixed up.
          ch.Table = -2;
          ch.Value = static_cast<uint32_t>(s.Bits);  // the source width, for ScaleChannel
        }
      } else {
        // Missing alpha is opaque; a missing colour is 0.
        ch.Value = p.Kind == 4 ? static_cast<uint32_t>(ChannelMask(p.Bits)) : 0;
      }
      data_.Channels.push_back(ch);
    }
    // Padding is counted too: it gets no channel entry, but the channels above it must land on the
    // right bits.
    shift += p.Bits;
  }
  data_.FromBytes = from.BytesPerPixel;
  data_.ToBytes = to.BytesPerPixel;
}

void TBitConvertor::Convert(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    uint64_t in = 0;
    // Built byte by byte, lowest first, so the result does not depend on the machine's byte order
    // or on the alignment of source.
    for (int32_t b = 0; b < data_.FromBytes; ++b) in |= uint64_t{source[b]} << (8 * b);
    uint64_t out = 0;
    for (const TBitConvert::TChannel& ch : data_.Channels) {
      // 64 bits wide because a channel may be shifted beyond bit 31. Padding bits are never set,
      // so they come out as 0.
      uint64_t v;
      if (ch.Table >= 0) {
        v = data_.Tables[static_cast<size_t>(ch.Table)][(in >> ch.FromShift) & ch.FromMask];
      } else if (ch.Table == -2) {
        v = ScaleChannel((in >> ch.FromShift) & ch.FromMask, static_cast<int32_t>(ch.Value), ch.Bits);
      } else {
        v = ch.Value;
      }
      out |= v << ch.Shift;
    }
    for (int32_t b = 0; b < data_.ToBytes; ++b) dest[b] = static_cast<uint8_t>(out >> (8 * b));
    source += data_.FromBytes;
    dest += data_.ToBytes;
  }
}

void TAYtoRGBConvertor::Convert(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i, dest += 3) dest[0] = dest[1] = dest[2] = source[i];
}

void TAYto16Convertor::Convert(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i, dest += 2) {
    const uint32_t v = source[i];
    const uint32_t five = v >> 3;
    // Blue takes the low five bits, green starts at bit 5 and red follows green. The value 128
    // with six green bits gives (16 << 11) | (32 << 5) | 16 = 0x8410; 255 with five green bits
    // gives 0x7FFF.
    const uint32_t px = (five << (5 + greenBits_)) | ((v >> (8 - greenBits_)) << 5) | five;
    dest[0] = static_cast<uint8_t>(px);
    dest[1] = static_cast<uint8_t>(px >> 8);
  }
}

void TRGBToRGBA::Convert(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i, dest += 4, source += 3) {
    dest[0] = source[0];
    dest[1] = source[1];
    dest[2] = source[2];
    dest[3] = 255;
  }
}

void TRGBAToRGB::Convert(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i, dest += 3, source += 4) {
    dest[0] = source[0];
    dest[1] = source[1];
    dest[2] = source[2];
  }
}

void TBGRAToPremulBGRA::Convert(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i, dest += 4, source += 4) {
    const uint32_t a = source[3];
    // Opaque pixels need their own case: the shift by 8 divides by 256, so 255 * 255 >> 8 would
    // darken white to 254.
    if (a == 255) {
      std::memmove(dest, source, 4);
    } else if (a == 0) {
      std::memset(dest, 0, 4);
    } else {
      for (int c = 0; c < 3; ++c) dest[c] = static_cast<uint8_t>((source[c] * a) >> 8);
      dest[3] = static_cast<uint8_t>(a);
    }
  }
}

void TPremulBGRAToBGRA::Convert(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i, dest += 4, source += 4) {
    const uint32_t a = source[3];
    if (a == 0 || a == 255) {
      std::memmove(dest, source, 4);
    } else {
      // 65280 is 255 * 256, so f is 255 / a in 8-bit fixed point; the case above keeps a zero
      // alpha away from the division. With alpha 128, f is 510: a colour 200 premultiplied to 100
      // comes back as 100 * 510 >> 8 = 199, so a round trip can lose a little.
      const uint32_t f = 65280 / a;
      for (int c = 0; c < 3; ++c) dest[c] = static_cast<uint8_t>(std::min<uint32_t>((source[c] * f) >> 8, 255));
      dest[3] = static_cast<uint8_t>(a);
    }
  }
}

void TR5G6B5ToBGR8::Convert(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i, dest += 3, source += 2) {
    const uint32_t v = source[0] | (uint32_t{source[1]} << 8);
    dest[0] = static_cast<uint8_t>((v & 31) << 3);
    dest[1] = static_cast<uint8_t>(((v >> 5) & 63) << 2);
    dest[2] = static_cast<uint8_t>((v >> 11) << 3);
  }
}

void TX1R5G5B5ToBGR8::Convert(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i, dest += 3, source += 2) {
    const uint32_t v = source[0] | (uint32_t{source[1]} << 8);
    dest[0] = static_cast<uint8_t>((v & 31) << 3);
    dest[1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
    // Masked, unlike red in the 5-6-5 case, because bit 15 is padding and may hold anything.
    dest[2] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
  }
}

// ---- The registry

struct TPixelFormatRegistry {
  // Must stay a power of two: Find selects the bucket by masking the hash with kBuckets - 1.
  static constexpr uint32_t kBuckets = 16;
  // Heads published with release, read with acquire; a format's Next never
  // changes once it is published.
  std::array<std::atomic<TCommonPixelFormat*>, kBuckets> buckets{};
  // Serialises insertions only; lookups that find their format never take it.
  TSysLock lock;

  TPixelFormatRegistry() { lock.Init(); }

  TPixelFormat* Find(const TByteString& key);
  void ReleaseAll();
};

namespace {

TPixelFormatRegistry& Registry() {
  // Made on first use, so that any module's start-up may look formats up.
  static TPixelFormatRegistry registry;
  return registry;
}

// Leaves the lock on every way out of the scope, including an exception thrown while a format is
// being built.
struct TSysLockGuard {
  explicit TSysLockGuard(TSysLock& l) : lock(l) { lock.Enter(); }
  ~TSysLockGuard() { lock.Leave(); }
  TSysLock& lock;
};

// Searches from one entry up to, but not including, another; a null end means the whole chain.
TCommonPixelFormat* FindInChain(TCommonPixelFormat* from, TCommonPixelFormat* to, const TByteString& key) {
  for (TCommonPixelFormat* f = from; f != to; f = f->Next())
    if (f->Name == key) return f;
  return nullptr;
}

}  // namespace

// Looks without the lock first, then again under it, because another thread may have added the
// same name in between. Entries are added only at the head, so the second search can stop at seen,
// where the first one began. This keeps one object per name, which lets formats be compared by
// pointer.
TPixelFormat* TPixelFormatRegistry::Find(const TByteString& key) {
  std::atomic<TCommonPixelFormat*>& bucket = buckets[ByteStringHashRange(key) & (kBuckets - 1)];
  TCommonPixelFormat* seen = bucket.load(std::memory_order_acquire);
  if (TCommonPixelFormat* f = FindInChain(seen, nullptr, key)) return f;
  TSysLockGuard guard(lock);
  TCommonPixelFormat* head = bucket.load(std::memory_order_acquire);
  if (TCommonPixelFormat* f = FindInChain(head, seen, key)) return f;
  // The object is complete and linked before the release store below makes it visible. If the name
  // is invalid and construction throws, the bucket is left as it was.
  auto* format = new TCommonPixelFormat(key);
  format->next_ = head;
  bucket.store(format, std::memory_order_release);
  return format;
}

void TPixelFormatRegistry::ReleaseAll() {
  for (auto& bucket : buckets)
    if (TCommonPixelFormat* head = bucket.exchange(nullptr, std::memory_order_acq_rel)) head->Release();
}

TPixelFormat* PixelFormatByUTF8Name(std::string_view name) { return Registry().Find(TByteString(name)); }

TPixelFormat* PixelFormatByName(StringView name) { return PixelFormatByUTF8Name(ToUTF8(name)); }

TCommonPixelFormat* AsCommonFormat(TPixelFormat* format) {
  if (!format) return nullptr;
  if (auto* common = dynamic_cast<TCommonPixelFormat*>(format)) return common;
  // The cast holds because the registry creates no other class of format.
  return static_cast<TCommonPixelFormat*>(PixelFormatByUTF8Name(format->Name.View()));
}

namespace {

// Comparing pointers is enough, since callers resolve both formats to the registry's single object
// per name first.
TConvertOperator* FindConverter(TConvertOperator* from, TConvertOperator* to, const TPixelFormat* toFormat) {
  for (TConvertOperator* c = from; c != to; c = c->Next())
    if (c->ToFormat() == toFormat) return c;
  return nullptr;
}

}  // namespace

// Uses the same two-step search as the format lookup, here on the source format's chain and its
// own lock. The result is borrowed: the chain keeps the reference. A pair without a registered
// converter gets a direct copy when both formats are the same object, bit handling when either has
// channels off byte borders, and byte moves otherwise.
TPixelConverter* GetPixelConverter(TPixelFormat* toFormat, TPixelFormat* fromFormat) {
  TCommonPixelFormat* to = AsCommonFormat(toFormat);
  TCommonPixelFormat* from = AsCommonFormat(fromFormat);
  if (!to || !from) return nullptr;
  TConvertOperator* seen = from->converters_.load(std::memory_order_acquire);
  if (TConvertOperator* c = FindConverter(seen, nullptr, to)) return c;
  std::lock_guard<TCriticalSection> guard(*from->lock_);
  TConvertOperator* head = from->converters_.load(std::memory_order_acquire);
  if (TConvertOperator* c = FindConverter(head, seen, to)) return c;
  TConvertOperator* made;
  if (to == from)
    made = new TDirectConvertor(from->BytesPerPixel);
  else if (from->NotByteAligned || to->NotByteAligned)
    made = new TBitConvertor(*from, *to);
  else
    made = new TByteConvertor(*from, *to);
  // These are plain pointers, not references. Chains for both directions of a pair can exist, and
  // counted references would then keep the two formats alive in a circle.
  made->toFormat_ = to;
  made->fromFormat_ = from;
  made->next_ = head;
  from->converters_.store(made, std::memory_order_release);
  return made;
}

void RegisterPixelConverter(TPixelFormat* toFormat, TPixelFormat* fromFormat, TRef<TConvertOperator> converter) {
  // Both assertions come before Detach, so a failed one leaves the reference with its holder.
  OV_ASSERT(converter && converter->toFormat_ == nullptr, String());
  TCommonPixelFormat* to = AsCommonFormat(toFormat);
  TCommonPixelFormat* from = AsCommonFormat(fromFormat);
  OV_ASSERT(to && from, String());
  std::lock_guard<TCriticalSection> guard(*from->lock_);
  TConvertOperator* c = converter.Detach();
  c->toFormat_ = to;
  c->fromFormat_ = from;
  // The new converter goes in front, so searches meet it before any older one for the pair. The
  // older one stays in the chain, because callers may still hold its pointer.
  c->next_ = from->converters_.load(std::memory_order_acquire);
  from->converters_.store(c, std::memory_order_release);
}

// The lookups create the formats on the first call; a repeated call would store the same pointers
// again.
void InitStdPixelFormats() {
  pfY8 = PixelFormatByUTF8Name("Y8");
  pfA8 = PixelFormatByUTF8Name("A8");
  pfR8G8B8 = PixelFormatByUTF8Name("R8G8B8");
  pfA8R8G8B8 = PixelFormatByUTF8Name("A8R8G8B8");
  pfA16R16G16B16 = PixelFormatByUTF8Name("A16R16G16B16");
  pfB8G8R8 = PixelFormatByUTF8Name("B8G8R8");
  pfA8B8G8R8 = PixelFormatByUTF8Name("A8B8G8R8");
  pfB5G6R5 = PixelFormatByUTF8Name("B5G6R5");
  pfB5G5R5X1 = PixelFormatByUTF8Name("B5G5R5X1");
  pfX8B8G8R8 = PixelFormatByUTF8Name("X8B8G8R8");
  pfA8r8g8b8 = PixelFormatByUTF8Name("A8r8g8b8");
  pfA8b8g8r8 = PixelFormatByUTF8Name("A8b8g8r8");
  // The lower-case letters already mark both premultiplied.
  DefaultPixelFormat = pfA8R8G8B8;
}

// Walks the buckets without the lock, so a format added by another thread meanwhile may be missing
// from the list.
std::vector<TPixelFormat*> RegisteredPixelFormats() {
  std::vector<TPixelFormat*> out;
  for (auto& bucket : Registry().buckets)
    for (TCommonPixelFormat* f = bucket.load(std::memory_order_acquire); f; f = f->Next()) out.push_back(f);
  return out;
}

namespace {

void RegisterStdConverters() {
  auto reg = [](const char* from, const char* to, TRef<TConvertOperator> c) {
    RegisterPixelConverter(PixelFormatByUTF8Name(to), PixelFormatByUTF8Name(from), std::move(c));
  };
  // Grey needs its own converters: the general ones match channels by kind, find no colour in "A8"
  // or "Y8", and would write black.
  for (const char* from : {"A8", "Y8"}) {
    reg(from, "B8G8R8", MakeRef<TAYtoRGBConvertor>());
    reg(from, "R8G8B8", MakeRef<TAYtoRGBConvertor>());
    // The 16-bit destinations get a writer of two bytes per pixel.
    reg(from, "B5G6R5", MakeRef<TAYto16Convertor>(6));
    reg(from, "B5G5R5X1", MakeRef<TAYto16Convertor>(5));
  }
  // One class serves both channel orders, because it copies bytes by position and the names in
  // each pair list the colours in the same order.
  reg("B8G8R8", "A8B8G8R8", MakeRef<TRGBToRGBA>());
  reg("R8G8B8", "A8R8G8B8", MakeRef<TRGBToRGBA>());
  reg("A8B8G8R8", "B8G8R8", MakeRef<TRGBAToRGB>());
  reg("A8R8G8B8", "R8G8B8", MakeRef<TRGBAToRGB>());
  // Registered under the exact name only. "B5G6R5" has the same bit layout but is a separate
  // format, and its pixels go through TBitConvertor.
  reg("R5G6B5", "R8G8B8", MakeRef<TR5G6B5ToBGR8>());
  reg("X1R5G5B5", "R8G8B8", MakeRef<TX1R5G5B5ToBGR8>());
  // The plain expansion also fits premultiplied targets: at alpha 255, straight and premultiplied
  // colours are the same.
  reg("R8G8B8", "A8r8g8b8", MakeRef<TRGBToRGBA>());
  reg("B8G8R8", "A8b8g8r8", MakeRef<TRGBToRGBA>());
  reg("A8R8G8B8", "A8r8g8b8", MakeRef<TBGRAToPremulBGRA>());
  reg("A8B8G8R8", "A8b8g8r8", MakeRef<TBGRAToPremulBGRA>());
  reg("A8r8g8b8", "A8R8G8B8", MakeRef<TPremulBGRAToBGRA>());
  reg("A8b8g8r8", "A8B8G8R8", MakeRef<TPremulBGRAToBGRA>());
}

TPixelFormat* PixelFormatByNameEntry(StringView name) { return PixelFormatByName(name); }
TPixelConverter* PixelConverterEntry(TPixelFormat* to, TPixelFormat* from) { return GetPixelConverter(to, from); }

struct TSysPixelFormatModule {
  TSysPixelFormatModule() {
    // Creates the registry's static object before this constructor ends. Statics are destroyed in
    // reverse order of completion, so the registry still exists when the destructor below uses it.
    Registry();
    PixelConverterHook = PixelConverterEntry;
    PixelFormatByNameHook = PixelFormatByNameEntry;
    InitStdPixelFormats();
    RegisterStdConverters();
  }
  ~TSysPixelFormatModule() {
    // The shared references are cleared before the formats are released, so none of them is left
    // pointing at a released object.
    for (TPixelFormat** ref : {&pfY8, &pfA8, &pfR8G8B8, &pfA8R8G8B8, &pfA16R16G16B16, &pfB8G8R8, &pfA8B8G8R8,
                               &pfB5G6R5, &pfB5G5R5X1, &pfX8B8G8R8, &pfA8r8g8b8, &pfA8b8g8r8, &DefaultPixelFormat})
      *ref = nullptr;
    // An exception leaving a destructor would end the process through std::terminate.
    try {
      Registry().ReleaseAll();
    } catch (...) {
      // Nothing can be reported at process exit.
    }
  }
} sysPixelFormatModule;

}  // namespace
