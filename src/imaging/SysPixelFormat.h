// The pixel-format registry: names parsed into channel lists, one format
// object per name for the life of the process, and per source format a chain
// of row converters, made on first use or registered for the pairs that need
// their own arithmetic (premultiplication, grey expansion, 16-bit colour).
//
// Name grammar: channels from the most significant down, each a letter and a
// decimal bit count. "X" padding, "R" "G" "B" colour, "A" alpha, "Y" grey;
// "r" "g" "b" "y" the same channels premultiplied. A letter followed directly
// by another letter is replaced by it; a letter at the end without digits is
// ignored; any other character, a leading digit or a count of 0 makes the
// name invalid. Counts above 32 bits per channel or 64 bits per pixel are
// invalid too (no converter could handle them).
//
// "B5G6R5" and "B5G5R5X1" are read least significant channel first, which is
// the Windows 16-bit DIB layout (blue in bits 0-4, red in the high bits) that
// the fills and DIB sections use; every other name is read as the grammar says.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/ovString.h"
#include "imaging/ovPixelFormat.h"

class TCriticalSection;

// One channel of a format.
struct TPixelPart {
  uint8_t Kind;   // 0 padding, 1 red, 2 green, 3 blue, 4 alpha or grey
  int32_t Bits;
  bool Lower;     // written in lower case (premultiplied)
  char16_t Letter; // upper-cased letter
};
// The channels of a format, least significant first.
using TPartList = std::vector<TPixelPart>;

// Parses a name into its channel list, least significant first; false when
// the name is invalid.
bool ParsePixelFormatName(std::string_view name, TPartList& parts);

class TConvertOperator;

// The only format class ever made; one per name, owned by the registry.
class TCommonPixelFormat : public TPixelFormat {
 public:
  // Invalid names are an assertion failure without text.
  explicit TCommonPixelFormat(const TByteString& name);

  const TPartList& Parts() const { return parts_; }
  TCommonPixelFormat* Next() const { return next_; }

  void Dispose() override;

 private:
  friend struct TPixelFormatRegistry;
  friend TPixelConverter* GetPixelConverter(TPixelFormat*, TPixelFormat*);
  friend void RegisterPixelConverter(TPixelFormat*, TPixelFormat*, TRef<TConvertOperator>);

  TCommonPixelFormat* next_ = nullptr;  // same registry bucket, older
  TPartList parts_;
  TRef<TCriticalSection> lock_;  // guards insertions into the converter chain
  // Published with release, read with acquire; entries never change once
  // published.
  std::atomic<TConvertOperator*> converters_{nullptr};
};

// Base of every concrete converter: implements the typed entry points over
// Convert and carries its place in the source format's chain.
class TConvertOperator : public TPixelConverter {
 public:
  void ConvertTo8(std::span<uint8_t> dest, std::span<const uint8_t> source, int32_t destIndex,
                  int32_t sourceIndex, int32_t count) override;
  void ConvertTo16(std::span<uint16_t> dest, std::span<const uint8_t> source, int32_t destIndex,
                   int32_t sourceIndex, int32_t count) override;
  void ConvertTo24(std::span<TFColor> dest, std::span<const uint8_t> source, int32_t destIndex,
                   int32_t sourceIndex, int32_t count) override;
  void ConvertTo32(std::span<uint32_t> dest, std::span<const uint8_t> source, int32_t destIndex,
                   int32_t sourceIndex, int32_t count) override;

  // Converts count pixels from the source format at source to the
  // destination format at dest. Unchecked: the typed entry points bound it.
  virtual void Convert(uint8_t* dest, const uint8_t* source, int32_t count) = 0;

  // Set when the converter enters a chain.
  TPixelFormat* ToFormat() const { return toFormat_; }
  TPixelFormat* FromFormat() const { return fromFormat_; }
  TConvertOperator* Next() const { return next_; }

  void Dispose() override;

 private:
  friend TPixelConverter* GetPixelConverter(TPixelFormat*, TPixelFormat*);
  friend void RegisterPixelConverter(TPixelFormat*, TPixelFormat*, TRef<TConvertOperator>);
  void CheckRun(size_t destBytes, size_t destOffset, size_t sourceBytes, int32_t sourceIndex,
                int32_t count) const;

  TCommonPixelFormat* toFormat_ = nullptr;
  TCommonPixelFormat* fromFormat_ = nullptr;
  TConvertOperator* next_ = nullptr;  // owned: released with this one
};

// A format to itself: bytes copied unchanged.
class TDirectConvertor : public TConvertOperator {
 public:
  explicit TDirectConvertor(int32_t bytesPerPixel) : bytesPerPixel_(bytesPerPixel) {}
  void Convert(uint8_t* dest, const uint8_t* source, int32_t count) override;

 private:
  int32_t bytesPerPixel_;
};

// Two byte-aligned formats, channel by channel. A channel of several bytes
// is read by its most significant byte and written with that byte in every
// one of its bytes (so 8-bit 0xAB becomes 16-bit 0xABAB); formats of 8-bit
// channels are converted exactly as byte positions.
struct TConvertByte {
  struct TCopy {
    int32_t From, FromBytes, To, ToBytes;
  };
  struct TConst {
    int32_t To, ToBytes;
    uint8_t Value;
  };
  std::vector<TCopy> Copies;
  std::vector<TConst> Constants;
  int32_t FromStep = 0, ToStep = 0;
};

class TByteConvertor : public TConvertOperator {
 public:
  TByteConvertor(const TCommonPixelFormat& from, const TCommonPixelFormat& to);
  void Convert(uint8_t* dest, const uint8_t* source, int32_t count) override;

 private:
  TConvertByte data_;
};

// Any pair of which one format is not byte-aligned; pixels up to 64 bits.
// Wider channels lose their low bits; narrower ones are widened with the new
// low bits all ones (every value but 0), so 5-bit 31 becomes 255.
struct TBitConvert {
  struct TChannel {
    int32_t Shift, Bits;
    int32_t Table;     // index into Tables, or -1: the constant Value
    uint32_t Value;
    int32_t FromShift; // source channel (when Table >= 0)
    uint64_t FromMask;
  };
  std::vector<TChannel> Channels;        // destination channels, padding left out
  std::vector<std::vector<uint32_t>> Tables;  // source value -> destination value
  int32_t FromBytes = 0, ToBytes = 0;
};

class TBitConvertor : public TConvertOperator {
 public:
  TBitConvertor(const TCommonPixelFormat& from, const TCommonPixelFormat& to);
  void Convert(uint8_t* dest, const uint8_t* source, int32_t count) override;

 private:
  TBitConvert data_;
};

// 1-byte grey or alpha to 3 bytes: B = G = R = the value.
class TAYtoRGBConvertor : public TConvertOperator {
 public:
  void Convert(uint8_t* dest, const uint8_t* source, int32_t count) override;
};

// 1-byte grey or alpha to a Windows 16-bit pixel with R = G = B = the value
// (5-6-5 when greenBits is 6, else 5-5-5 with bit 15 clear).
class TAYto16Convertor : public TConvertOperator {
 public:
  explicit TAYto16Convertor(int32_t greenBits) : greenBits_(greenBits) {}
  void Convert(uint8_t* dest, const uint8_t* source, int32_t count) override;

 private:
  int32_t greenBits_;
};

// 3-byte pixels to 4 bytes: bytes 0-2 copied, byte 3 := 255.
class TRGBToRGBA : public TConvertOperator {
 public:
  void Convert(uint8_t* dest, const uint8_t* source, int32_t count) override;
};

// 4-byte pixels to 3 bytes: byte 3 dropped.
class TRGBAToRGB : public TConvertOperator {
 public:
  void Convert(uint8_t* dest, const uint8_t* source, int32_t count) override;
};

// Straight to premultiplied alpha: alpha 255 unchanged, alpha 0 gives 0,
// otherwise each colour byte c becomes (c x A) shr 8.
class TBGRAToPremulBGRA : public TConvertOperator {
 public:
  void Convert(uint8_t* dest, const uint8_t* source, int32_t count) override;
};

// Premultiplied to straight alpha: alpha 0 and 255 unchanged, otherwise each
// colour byte becomes min(255, (c x (65280 div A)) shr 8). Colour bytes above
// alpha (which premultiplied data should not have) saturate instead of
// wrapping around.
class TPremulBGRAToBGRA : public TConvertOperator {
 public:
  void Convert(uint8_t* dest, const uint8_t* source, int32_t count) override;
};

// 16-bit 5-6-5 (red high) to B, G, R bytes; the low bits stay zero (31 -> 248).
class TR5G6B5ToBGR8 : public TConvertOperator {
 public:
  void Convert(uint8_t* dest, const uint8_t* source, int32_t count) override;
};

// 16-bit 1-5-5-5 (red in bits 10-14) to B, G, R bytes; low bits zero.
class TX1R5G5B5ToBGR8 : public TConvertOperator {
 public:
  void Convert(uint8_t* dest, const uint8_t* source, int32_t count) override;
};

// ---- The registry

// The format of a name (UTF-16), made on first use. Invalid names are an
// assertion failure.
TPixelFormat* PixelFormatByName(StringView name);
// The same for a UTF-8 name.
TPixelFormat* PixelFormatByUTF8Name(std::string_view name);
// The format itself when it is a registry format, else the registered format
// of its name; nil for nil.
TCommonPixelFormat* AsCommonFormat(TPixelFormat* format);
// The converter of the pair, registered or made on first use; nil when either
// format is nil. It belongs to the source format.
TPixelConverter* GetPixelConverter(TPixelFormat* toFormat, TPixelFormat* fromFormat);
// Enters a converter for the pair in front of any existing one; the registry
// takes over the holder's reference. The converter must be assigned and not
// yet registered, and both formats must resolve (assertion failures).
// The registry keeps the reference it is handed.
void RegisterPixelConverter(TPixelFormat* toFormat, TPixelFormat* fromFormat,
                            TRef<TConvertOperator> converter);
// Fills the standard format references of ovPixelFormat.
void InitStdPixelFormats();

// Every format made so far (for tests and dumps), newest first per bucket.
std::vector<TPixelFormat*> RegisteredPixelFormats();
