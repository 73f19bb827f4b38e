// Pixel-format names, the registry, and every registered converter (and the
// converters made on demand for the pairs the system uses) against a plain
// per-pixel model written as arithmetic on the pixel's integer value.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ovException.h"
#include "imaging/SysPixelFormat.h"

namespace in_SysPixelFormatTest {

namespace {

// A name the grammar refuses throws EAssertionFailed here instead of giving null, as
// RefusesInvalidNames checks.
TPixelFormat* PF(const char* name) { return PixelFormatByUTF8Name(name); }

// Spells the parsed channels back as text, lowest bits first, so A8r8g8b8 reads b8g8r8A8. Letter
// holds the capital and Lower the case, hence the shift from A to a. The static_cast is unchecked,
// so f must be a TCommonPixelFormat.
std::string PartsText(const TPixelFormat* f) {
  std::string s;
  for (const TPixelPart& p : static_cast<const TCommonPixelFormat*>(f)->Parts()) {
    s += static_cast<char>(p.Lower ? p.Letter - u'A' + u'a' : p.Letter);
    s += std::to_string(p.Bits);
  }
  return s;
}

// Reads / writes a pixel of n bytes as a little-endian integer.
uint64_t ReadPixel(const uint8_t* p, int32_t n) {
  uint64_t v = 0;
  // Each byte is widened to 64 bits before the shift, because an 8-byte pixel shifts its last byte
  // by 56. Bytes 00 F8 give 0xF800.
  for (int32_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// Converts count pixels through the converter's typed entry point for the
// destination's width, into a row of exactly that many pixels.
std::vector<uint8_t> ConvertRow(TPixelFormat* to, TPixelFormat* from, const std::vector<uint8_t>& source) {
  // The destination format comes first here, as in ConvertRow itself; swapping the two asks for
  // the opposite conversion.
  TPixelConverter* c = GetPixelConverter(to, from);
  const int32_t count = static_cast<int32_t>(source.size()) / from->BytesPerPixel;
  // Only the default branch converts straight into this buffer, so there a byte the converter
  // skips stays 0xCD and fails the comparison with the model. The other branches overwrite the
  // whole buffer from their typed rows.
  std::vector<uint8_t> dest(static_cast<size_t>(count) * to->BytesPerPixel, 0xCD);
  // Formats of 1 and 8 bytes per pixel have no typed row here and take the byte entry in the
  // default branch.
  switch (to->BytesPerPixel) {
    case 2: {
      std::vector<uint16_t> d(static_cast<size_t>(count));
      c->ConvertTo16(d, source, 0, 0, count);
      std::memcpy(dest.data(), d.data(), dest.size());
      break;
    }
    case 3: {
      std::vector<TFColor> d(static_cast<size_t>(count));
      c->ConvertTo24(d, source, 0, 0, count);
      // Copies count * 3 bytes, which relies on TFColor being three bytes without padding;
      // otherwise the pixels would slip against each other.
      std::memcpy(dest.data(), d.data(), dest.size());
      break;
    }
    case 4: {
      std::vector<uint32_t> d(static_cast<size_t>(count));
      c->ConvertTo32(d, source, 0, 0, count);
      std::memcpy(dest.data(), d.data(), dest.size());
      break;
    }
    default: c->ConvertTo8(dest, source, 0, 0, count); break;
  }
  return dest;
}

// Takes bits wide bits of v starting at bit shift: Ch(0x07E0, 5, 6) is 63, the full green of a
// 5-6-5 pixel.
uint64_t Ch(uint64_t v, int shift, int bits = 8) { return (v >> shift) & ((uint64_t{1} << bits) - 1); }
// Widening as the system does it: new low bits all ones, except for 0.
uint64_t Widen(uint64_t v, int from, int to) { return v == 0 ? 0 : (v << (to - from)) | ((uint64_t{1} << (to - from)) - 1); }

// Scales each colour by alpha / 256, rounding down. Alpha 255 must return early, since 255 * 255
// >> 8 is 254 and an opaque pixel would darken. Alpha 0 clears the colour too. v must fit in 32
// bits, or a is no longer just the alpha byte.
uint64_t Premul(uint64_t v) {
  const uint64_t a = v >> 24;
  if (a == 255) return v;
  if (a == 0) return 0;
  return (a << 24) | (((Ch(v, 16) * a) >> 8) << 16) | (((Ch(v, 8) * a) >> 8) << 8) | ((Ch(v, 0) * a) >> 8);
}

// Divides by alpha through an integer reciprocal, 65280 being 255 * 256. At alpha 128 the factor
// is 510, so 0x40 becomes 64 * 510 >> 8 = 127. A colour greater than its alpha would exceed a byte
// and spill into the next channel, hence the limit of 255. Alpha 0 returns first, which also
// avoids the division by zero, and keeps the colour.
uint64_t Unpremul(uint64_t v) {
  const uint64_t a = v >> 24;
  if (a == 0 || a == 255) return v;
  auto c = [&](int s) { return std::min<uint64_t>((Ch(v, s) * (65280 / a)) >> 8, 255); };
  return (a << 24) | (c(16) << 16) | (c(8) << 8) | c(0);
}

// Grey 0x80 gives 16, 32 and 16 for the three channels, so the pixel is 0x8410. Nothing is masked,
// so v must be a single byte.
uint64_t Grey565(uint64_t v) { return ((v >> 3) << 11) | ((v >> 2) << 5) | (v >> 3); }
uint64_t Grey555(uint64_t v) { return ((v >> 3) << 10) | ((v >> 3) << 5) | (v >> 3); }
// Alpha and green stay in place: 0x80102030 becomes 0x80302010. A 24-bit pixel comes out with
// alpha 0, and the cases below then set or mask the top byte as their destination needs.
uint64_t SwapRB(uint64_t v) { return (v & 0xFF00FF00) | (Ch(v, 16)) | (Ch(v, 0) << 16); }

// One conversion and its expected result. Model takes the source pixel as a little-endian integer
// and returns the destination pixel the same way. Bits the destination lacks must be 0 in the
// result, because it is compared with the whole pixel read back; padding such as X8 is expected to
// be 0 as well. Registered marks pairs that must not be served by a converter made on demand.
struct TConvCase {
  const char* From;
  const char* To;
  std::function<uint64_t(uint64_t)> Model;
  bool Registered;
};

// The same layout can have two models: R5G6B5 to R8G8B8 is registered and leaves the low bits
// zero, while B5G6R5 goes through a converter made on demand that fills them with ones. The two
// must not be merged.
const std::vector<TConvCase>& ConvCases() {
  static const std::vector<TConvCase> cases = {
      // Every registered pair.
      {"A8", "B8G8R8", [](uint64_t v) { return v * 0x010101; }, true},
      {"A8", "R8G8B8", [](uint64_t v) { return v * 0x010101; }, true},
      {"A8", "B5G6R5", Grey565, true},
      {"A8", "B5G5R5X1", Grey555, true},
      {"Y8", "B8G8R8", [](uint64_t v) { return v * 0x010101; }, true},
      {"Y8", "R8G8B8", [](uint64_t v) { return v * 0x010101; }, true},
      {"Y8", "B5G6R5", Grey565, true},
      {"Y8", "B5G5R5X1", Grey555, true},
      {"B8G8R8", "A8B8G8R8", [](uint64_t v) { return v | 0xFF000000; }, true},
      {"R8G8B8", "A8R8G8B8", [](uint64_t v) { return v | 0xFF000000; }, true},
      {"A8B8G8R8", "B8G8R8", [](uint64_t v) { return v & 0xFFFFFF; }, true},
      {"A8R8G8B8", "R8G8B8", [](uint64_t v) { return v & 0xFFFFFF; }, true},
      {"R5G6B5", "R8G8B8",
       [](uint64_t v) { return ((v >> 11) << 19) | (Ch(v, 5, 6) << 10) | (Ch(v, 0, 5) << 3); }, true},
      {"X1R5G5B5", "R8G8B8",
       [](uint64_t v) { return (Ch(v, 10, 5) << 19) | (Ch(v, 5, 5) << 11) | (Ch(v, 0, 5) << 3); }, true},
      {"R8G8B8", "A8r8g8b8", [](uint64_t v) { return v | 0xFF000000; }, true},
      {"B8G8R8", "A8b8g8r8", [](uint64_t v) { return v | 0xFF000000; }, true},
      {"A8R8G8B8", "A8r8g8b8", Premul, true},
      {"A8B8G8R8", "A8b8g8r8", Premul, true},
      {"A8r8g8b8", "A8R8G8B8", Unpremul, true},
      {"A8b8g8r8", "A8B8G8R8", Unpremul, true},
      // Pairs served by converters made on demand.
      {"A8R8G8B8", "A8R8G8B8", [](uint64_t v) { return v; }, false},
      {"A8R8G8B8", "X8B8G8R8", [](uint64_t v) { return SwapRB(v) & 0xFFFFFF; }, false},
      {"R8G8B8", "A8B8G8R8", [](uint64_t v) { return SwapRB(v) | 0xFF000000; }, false},
      {"A8R8G8B8", "B8G8R8", [](uint64_t v) { return SwapRB(v) & 0xFFFFFF; }, false},
      // Alpha and grey share a kind.
      {"A8R8G8B8", "Y8", [](uint64_t v) { return v >> 24; }, false},
      {"Y8", "A8R8G8B8", [](uint64_t v) { return v << 24; }, false},
      {"A8R8G8B8", "B5G6R5",
       [](uint64_t v) { return (Ch(v, 19, 5) << 11) | (Ch(v, 10, 6) << 5) | Ch(v, 3, 5); }, false},
      {"A8R8G8B8", "B5G5R5X1",
       [](uint64_t v) { return (Ch(v, 19, 5) << 10) | (Ch(v, 11, 5) << 5) | Ch(v, 3, 5); }, false},
      {"B5G6R5", "A8R8G8B8",
       [](uint64_t v) {
         // The source has no alpha, so the result is made opaque. Green has 6 bits and gains two:
         // 1 becomes 7, while a 5-bit 1 becomes 15.
         return 0xFF000000 | (Widen(Ch(v, 11, 5), 5, 8) << 16) | (Widen(Ch(v, 5, 6), 6, 8) << 8) |
                Widen(Ch(v, 0, 5), 5, 8);
       },
       false},
      {"B5G5R5X1", "R8G8B8",
       [](uint64_t v) {
         // Bit 15 is padding and is not read, so 0x7FFF and 0xFFFF both give 0xFFFFFF.
         return (Widen(Ch(v, 10, 5), 5, 8) << 16) | (Widen(Ch(v, 5, 5), 5, 8) << 8) | Widen(Ch(v, 0, 5), 5, 8);
       },
       false},
      {"B5G6R5", "B5G5R5X1", [](uint64_t v) { return (Ch(v, 11, 5) << 10) | (Ch(v, 6, 5) << 5) | Ch(v, 0, 5); },
       false},
      {"A8R8G8B8", "A16R16G16B16",
       [](uint64_t v) {
         // Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 255 becomes
         // 65535. This differs from Widen, which would fill the low byte with ones.
         return (Ch(v, 24) * 257) << 48 | (Ch(v, 16) * 257) << 32 | (Ch(v, 8) * 257) << 16 | Ch(v, 0) * 257;
       },
       false},
      {"A16R16G16B16", "A8R8G8B8",
       [](uint64_t v) { return Ch(v, 56) << 24 | Ch(v, 40) << 16 | Ch(v, 24) << 8 | Ch(v, 8); }, false},
      {"A16R16G16B16", "B5G6R5",
       [](uint64_t v) { return (Ch(v, 43, 5) << 11) | (Ch(v, 26, 6) << 5) | Ch(v, 11, 5); }, false},
  };
  return cases;
}

}  // namespace

// ---- Names

TEST(SysPixelFormat, ParsesNamesIntoChannels) {
  // Parts is the order in memory, not the order in the name: A8R8G8B8 starts with B8. B5G6R5 and
  // B5G5R5X1 are exceptions, being listed as they are spelled, so B5G6R5 and R5G6B5 describe one
  // layout. Bits includes the padding, and Premul follows a lower-case colour letter even where
  // there is no alpha, as in y8.
  struct TCase {
    const char* Name;
    const char* Parts;  // least significant first
    int32_t Bits, Bytes;
    bool Color, Grey, Alpha, Premul, NotAligned;
  };
  const TCase cases[] = {
      {"A8R8G8B8", "B8G8R8A8", 32, 4, true, false, true, false, false},
      {"A8r8g8b8", "b8g8r8A8", 32, 4, true, false, true, true, false},
      {"R8G8B8", "B8G8R8", 24, 3, true, false, false, false, false},
      {"B8G8R8", "R8G8B8", 24, 3, true, false, false, false, false},
      {"Y8", "Y8", 8, 1, false, true, false, false, false},
      {"y8", "y8", 8, 1, false, true, false, true, false},
      {"A16R16G16B16", "B16G16R16A16", 64, 8, true, false, true, false, false},
      // The Windows 16-bit layouts: blue lowest, red highest.
      {"B5G6R5", "B5G6R5", 16, 2, true, false, false, false, true},
      {"B5G5R5X1", "B5G5R5X1", 16, 2, true, false, false, false, true},
      // Other names read as the grammar says.
      {"R5G6B5", "B5G6R5", 16, 2, true, false, false, false, true},
      {"X1R5G5B5", "B5G5R5X1", 16, 2, true, false, false, false, true},
      // A letter without digits: replaced by the next one, ignored at the end.
      {"R8G8B8X", "B8G8R8", 24, 3, true, false, false, false, false},
      {"RG8", "G8", 8, 1, true, false, false, false, false},
      {"X12Y4", "Y4X12", 16, 2, false, true, false, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPixelFormat* f = PF(c.Name);
    ASSERT_NE(f, nullptr);
    // The format keeps the name it was asked by: R8G8B8X keeps its X although its parts equal
    // those of R8G8B8.
    EXPECT_EQ(f->Name.View(), c.Name);
    EXPECT_EQ(PartsText(f), c.Parts);
    EXPECT_EQ(f->BitsPerPixel, c.Bits);
    EXPECT_EQ(f->BytesPerPixel, c.Bytes);
    EXPECT_EQ(f->HasColor, c.Color);
    EXPECT_EQ(f->HasGrey, c.Grey);
    EXPECT_EQ(f->HasAlpha, c.Alpha);
    EXPECT_EQ(f->Premultiplied, c.Premul);
    EXPECT_EQ(f->NotByteAligned, c.NotAligned);
  }
}

// The names cover an empty result (a lone X has no digits), a leading digit, a zero width,
// lower-case a and x, and foreign characters. They also cover sizes: R33 asks for a 33-bit
// channel, X32X32X1 adds up to 65 bits, and the last number does not fit in 32 bits.
TEST(SysPixelFormat, RefusesInvalidNames) {
  for (const char* name : {"", "X", "8R8", "R0G8", "a8R8G8B8", "x8R8", "R8-G8", "R8G8B8 ", "R33", "X32X32X1",
                           "R99999999999"}) {
    SCOPED_TRACE(name);
    TPartList parts;
    EXPECT_FALSE(ParsePixelFormatName(name, parts));
    EXPECT_THROW(PF(name), EAssertionFailed);
  }
}

// Formats are compared by address, here and in the other tests, which works only while each name
// has a single object whichever lookup is used.
TEST(SysPixelFormat, OneObjectPerName) {
  EXPECT_EQ(PixelFormatByName(u"A8R8G8B8"), PF("A8R8G8B8"));
  EXPECT_EQ(PixelFormatByName(u"A8R8G8B8"), pfA8R8G8B8);
  EXPECT_EQ(DefaultPixelFormat, pfA8R8G8B8);
  EXPECT_NE(PF("A8r8g8b8"), PF("A8R8G8B8"));
  EXPECT_EQ(PF("A8r8g8b8"), pfA8r8g8b8);
  EXPECT_TRUE(pfA8r8g8b8->Premultiplied && pfA8b8g8r8->Premultiplied);
  // Names are case-sensitive and byte-exact.
  EXPECT_NE(PF("R8G8B8"), PF("R8G8B8X"));
  EXPECT_EQ(AsCommonFormat(pfB5G6R5), pfB5G6R5);
  EXPECT_EQ(AsCommonFormat(nullptr), nullptr);
  EXPECT_EQ(GetPixelConverter(nullptr, pfA8), nullptr);
  EXPECT_EQ(GetPixelConverter(pfA8, nullptr), nullptr);

  // The registry lives as long as the process and other tests add names to it, so the loop checks
  // only that the standard formats are present, not how many there are.
  const std::vector<TPixelFormat*> all = RegisteredPixelFormats();
  // The loop variable is called std, yet std::find below still means the library: a name before ::
  // is looked up only among namespaces, types and templates.
  for (TPixelFormat* std : {pfY8, pfA8, pfR8G8B8, pfA8R8G8B8, pfA16R16G16B16, pfB8G8R8, pfA8B8G8R8, pfB5G6R5,
                            pfB5G5R5X1, pfX8B8G8R8, pfA8r8g8b8, pfA8b8g8r8}) {
    ASSERT_NE(std, nullptr);
    EXPECT_NE(std::find(all.begin(), all.end(), std), all.end()) << std->Name.View();
  }
  // The hooks reach the registry.
  EXPECT_EQ(PixelFormatByNameHook(u"Y8"), pfY8);
  EXPECT_EQ(PixelConverterHook(pfR8G8B8, pfA8R8G8B8), GetPixelConverter(pfR8G8B8, pfA8R8G8B8));
}

TEST(SysPixelFormat, ConvertersBelongToTheirPair) {
  // Registered converters are found first; others are made once and kept.
  EXPECT_NE(dynamic_cast<TBGRAToPremulBGRA*>(GetPixelConverter(pfA8r8g8b8, pfA8R8G8B8)), nullptr);
  EXPECT_NE(dynamic_cast<TPremulBGRAToBGRA*>(GetPixelConverter(pfA8R8G8B8, pfA8r8g8b8)), nullptr);
  EXPECT_NE(dynamic_cast<TAYto16Convertor*>(GetPixelConverter(pfB5G6R5, pfY8)), nullptr);
  EXPECT_NE(dynamic_cast<TAYto16Convertor*>(GetPixelConverter(pfB5G5R5X1, pfA8)), nullptr);
  // Without a registered converter the kind depends on the pair: equal formats give
  // TDirectConvertor, a 5-6-5 side needs TBitConvertor, and whole-byte channels use
  // TByteConvertor.
  EXPECT_NE(dynamic_cast<TDirectConvertor*>(GetPixelConverter(pfR8G8B8, pfR8G8B8)), nullptr);
  EXPECT_NE(dynamic_cast<TBitConvertor*>(GetPixelConverter(pfB5G6R5, pfA8R8G8B8)), nullptr);
  EXPECT_NE(dynamic_cast<TByteConvertor*>(GetPixelConverter(pfX8B8G8R8, pfA8R8G8B8)), nullptr);
  TPixelConverter* c = GetPixelConverter(pfX8B8G8R8, pfA8R8G8B8);
  EXPECT_EQ(GetPixelConverter(pfX8B8G8R8, pfA8R8G8B8), c);
  auto* op = static_cast<TConvertOperator*>(c);
  EXPECT_EQ(op->ToFormat(), pfX8B8G8R8);
  EXPECT_EQ(op->FromFormat(), pfA8R8G8B8);
}

// The pair uses names no other test here asks for, because a registered converter stays for the
// rest of the run and would change what the others get.
TEST(SysPixelFormat, RegisteringChecksItsArguments) {
  TPixelFormat* from = PF("R8G8B8X3");
  TPixelFormat* to = PF("R8G8B8X4");
  EXPECT_THROW(RegisterPixelConverter(to, from, nullptr), EAssertionFailed);
  // A registered converter cannot enter a second chain.
  auto conv = MakeRef<TAYtoRGBConvertor>();
  TConvertOperator* raw = conv.Get();
  // This second reference is taken before conv is moved away, so that the same object can be
  // offered for registration again.
  TRef<TConvertOperator> again(raw);
  RegisterPixelConverter(to, from, std::move(conv));
  EXPECT_EQ(GetPixelConverter(to, from), raw);
  EXPECT_THROW(RegisterPixelConverter(from, to, std::move(again)), EAssertionFailed);
}

// ---- Converters against the model

TEST(SysPixelFormat, ConvertersMatchThePerPixelModel) {
  // The fixed seed gives the same bytes on every run, so a failing pixel can be reproduced.
  std::mt19937_64 rng(20240611);
  for (const TConvCase& c : ConvCases()) {
    SCOPED_TRACE(std::string(c.From) + " -> " + c.To);
    TPixelFormat* from = PF(c.From);
    TPixelFormat* to = PF(c.To);
    if (c.Registered) {
      // A registered converter, not one made on demand.
      EXPECT_EQ(dynamic_cast<TByteConvertor*>(GetPixelConverter(to, from)), nullptr);
      EXPECT_EQ(dynamic_cast<TBitConvertor*>(GetPixelConverter(to, from)), nullptr);
    }
    // 97 is one more than a multiple of 32, so a converter working in blocks of 2, 4, 8, 16 or 32
    // pixels must also handle a single pixel left over.
    const int32_t count = 97;
    std::vector<uint8_t> source(static_cast<size_t>(count) * from->BytesPerPixel);
    for (uint8_t& b : source) b = static_cast<uint8_t>(rng());
    // The interesting alphas: 0, 1 and 255.
    if (from->HasAlpha && from->BytesPerPixel == 4) {
      // Alpha is the highest byte of these little-endian pixels, so bytes 3, 7 and 11 are the
      // alphas of the first three. They are set by hand because 97 random pixels may miss the
      // special cases 0 and 255.
      source[3] = 0;
      source[7] = 255;
      source[11] = 1;
    }
    const std::vector<uint8_t> dest = ConvertRow(to, from, source);
    for (int32_t i = 0; i < count; ++i) {
      const uint64_t in = ReadPixel(source.data() + static_cast<size_t>(i) * from->BytesPerPixel, from->BytesPerPixel);
      const uint64_t out = ReadPixel(dest.data() + static_cast<size_t>(i) * to->BytesPerPixel, to->BytesPerPixel);
      // The first wrong pixel ends the whole test, so the conversions after it in the list are not
      // tried.
      ASSERT_EQ(out, c.Model(in)) << "pixel " << i << " value 0x" << std::hex << in;
    }
  }
}

TEST(SysPixelFormat, EveryPairStaysInsideItsRows) {
  // Each pair of known formats converts a row into a destination of exactly
  // the row's size (AddressSanitizer sees any byte past it) and a run that
  // does not fit is refused before anything is written.
  std::vector<TPixelFormat*> formats = {pfY8, pfA8, pfR8G8B8, pfA8R8G8B8, pfA16R16G16B16, pfB8G8R8,
                                        pfA8B8G8R8, pfB5G6R5, pfB5G5R5X1, pfX8B8G8R8, pfA8r8g8b8, pfA8b8g8r8,
                                        PF("R5G6B5"), PF("X1R5G5B5")};
  for (TPixelFormat* from : formats) {
    for (TPixelFormat* to : formats) {
      SCOPED_TRACE(std::string(from->Name.View()) + " -> " + std::string(to->Name.View()));
      const int32_t count = 5;
      std::vector<uint8_t> source(static_cast<size_t>(count) * from->BytesPerPixel, 0x5A);
      auto dest = std::make_unique<uint8_t[]>(static_cast<size_t>(count) * to->BytesPerPixel);
      std::span<uint8_t> row(dest.get(), static_cast<size_t>(count) * to->BytesPerPixel);
      TPixelConverter* c = GetPixelConverter(to, from);
      // The byte entry serves destinations of every width here, whereas ConvertRow uses the typed
      // ones.
      c->ConvertTo8(row, source, 0, 0, count);
      // Both rows hold exactly five pixels, so a full run from any later start, in the destination
      // or in the source, must be refused.
      EXPECT_THROW(c->ConvertTo8(row, source, to->BytesPerPixel, 0, count), EAssertionFailed);
      EXPECT_THROW(c->ConvertTo8(row, source, 0, 1, count), EAssertionFailed);
    }
  }
}

TEST(SysPixelFormat, WindowsSixteenBitValues) {
  struct TCase {
    uint32_t Argb;
    uint16_t P565, P555;
  };
  // In the last row 0x10, 0x20 and 0x30 keep 2, 8 and 6 in 5-6-5, giving 0x1000 + 0x100 + 6 =
  // 0x1106. In 5-5-5 green keeps 4, giving 0x800 + 0x80 + 6 = 0x0886. Alpha is dropped.
  const TCase cases[] = {
      {0xFFFF0000, 0xF800, 0x7C00}, {0xFF00FF00, 0x07E0, 0x03E0}, {0xFF0000FF, 0x001F, 0x001F},
      {0xFFFFFFFF, 0xFFFF, 0x7FFF}, {0x00000000, 0x0000, 0x0000}, {0x80102030, 0x1106, 0x0886},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Argb);
    const uint8_t in[4] = {static_cast<uint8_t>(c.Argb), static_cast<uint8_t>(c.Argb >> 8),
                           static_cast<uint8_t>(c.Argb >> 16), static_cast<uint8_t>(c.Argb >> 24)};
    std::vector<uint8_t> src(in, in + 4);
    std::vector<uint8_t> p565 = ConvertRow(pfB5G6R5, pfA8R8G8B8, src);
    std::vector<uint8_t> p555 = ConvertRow(pfB5G5R5X1, pfA8R8G8B8, src);
    EXPECT_EQ(ReadPixel(p565.data(), 2), c.P565);
    EXPECT_EQ(ReadPixel(p555.data(), 2), c.P555);
    // The grammar's own name for the same layout gives the same bytes.
    EXPECT_EQ(ReadPixel(ConvertRow(PF("R5G6B5"), pfA8R8G8B8, src).data(), 2), c.P565);
  }
  // Back: pure red 5-6-5 is opaque pure red, and 5-bit 31 widens to 255.
  std::vector<uint8_t> red = {0x00, 0xF8};
  EXPECT_EQ(ReadPixel(ConvertRow(pfA8R8G8B8, pfB5G6R5, red).data(), 4), 0xFFFF0000u);
  std::vector<uint8_t> white555 = {0xFF, 0x7F};
  EXPECT_EQ(ReadPixel(ConvertRow(pfA8R8G8B8, pfB5G5R5X1, white555).data(), 4), 0xFFFFFFFFu);
  // The grammar's registered 5-6-5 expansion leaves the low bits zero.
  std::vector<uint8_t> white565 = {0xFF, 0xFF};
  // Full 5-bit channels become 31 << 3 = 0xF8 and full 6-bit green 63 << 2 = 0xFC, where pfB5G6R5
  // would reach 0xFF.
  EXPECT_EQ(ConvertRow(pfR8G8B8, PF("R5G6B5"), white565), (std::vector<uint8_t>{0xF8, 0xFC, 0xF8}));
  // Grey into 16 bits: two bytes per pixel, R = G = B.
  std::vector<uint8_t> grey = {0xFF, 0x80};
  EXPECT_EQ(ConvertRow(pfB5G6R5, pfY8, grey), (std::vector<uint8_t>{0xFF, 0xFF, 0x10, 0x84}));
  // Alpha alone is treated as grey: 0x80 keeps 16 in each channel, so the pixel is 0x4210, stored
  // low byte first.
  EXPECT_EQ(ConvertRow(pfB5G5R5X1, pfA8, grey), (std::vector<uint8_t>{0xFF, 0x7F, 0x10, 0x42}));
}

TEST(SysPixelFormat, SixteenBitRoundTrip) {
  // Every 16-bit value survives 16 -> 32 -> 16 in both layouts (the padding
  // bit of 5-5-5 excepted).
  for (TPixelFormat* f : {pfB5G6R5, pfB5G5R5X1}) {
    SCOPED_TRACE(f->Name.View());
    std::vector<uint8_t> all(65536 * 2);
    for (uint32_t v = 0; v < 65536; ++v) {
      all[v * 2] = static_cast<uint8_t>(v);
      all[v * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
    // The inner call widens and the outer one narrows. Nothing is lost because widening only adds
    // low bits and narrowing drops just those: 1 becomes 15, and 15 >> 3 is 1 again.
    const std::vector<uint8_t> back = ConvertRow(f, pfA8R8G8B8, ConvertRow(pfA8R8G8B8, f, all));
    // Bit 15 of 5-5-5 has no channel to travel in, so 0x8001 comes back as 0x0001.
    const uint16_t mask = f == pfB5G6R5 ? 0xFFFF : 0x7FFF;
    for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(ReadPixel(&back[v * 2], 2), v & mask) << v;
  }
}

TEST(SysPixelFormat, PremultiplyAndBack) {
  auto one = [](TPixelFormat* to, TPixelFormat* from, uint32_t v) {
    std::vector<uint8_t> src = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                                static_cast<uint8_t>(v >> 24)};
    return static_cast<uint32_t>(ReadPixel(ConvertRow(to, from, src).data(), 4));
  };
  // Alpha 0x80 is 128, so the colours 255, 128 and 64 become 127, 64 and 32.
  EXPECT_EQ(one(pfA8r8g8b8, pfA8R8G8B8, 0x80FF8040), 0x807F4020u);
  EXPECT_EQ(one(pfA8r8g8b8, pfA8R8G8B8, 0xFF123456), 0xFF123456u);
  EXPECT_EQ(one(pfA8r8g8b8, pfA8R8G8B8, 0x00123456), 0x00000000u);
  // Colour above alpha saturates at 255 instead of wrapping (0x1FC & 255).
  EXPECT_EQ(one(pfA8R8G8B8, pfA8r8g8b8, 0x80FF8040), 0x80FFFF7Fu);
  EXPECT_EQ(one(pfA8R8G8B8, pfA8r8g8b8, 0x40909090), 0x40FFFFFFu);
  // The way back does not restore the pixel of the first check: 127 * 510 >> 8 is 253, not 255, as
  // both directions round down.
  EXPECT_EQ(one(pfA8R8G8B8, pfA8r8g8b8, 0x807F4020), 0x80FD7F3Fu);
  // The two directions differ at alpha 0: premultiplying clears the colour, while this one leaves
  // the pixel alone.
  EXPECT_EQ(one(pfA8R8G8B8, pfA8r8g8b8, 0x00123456), 0x00123456u);
  EXPECT_EQ(one(pfA8R8G8B8, pfA8r8g8b8, 0xFF123456), 0xFF123456u);
  // Any premultiplied pixel goes back within the rounding of one step.
  for (uint32_t a = 1; a < 255; a += 7) {
    for (uint32_t c = 0; c < 256; c += 5) {
      const uint32_t straight = (a << 24) | (c << 16) | (c << 8) | c;
      const uint32_t back = one(pfA8R8G8B8, pfA8r8g8b8, one(pfA8r8g8b8, pfA8R8G8B8, straight));
      EXPECT_EQ(back >> 24, a);
      // The loss grows as alpha shrinks, so the limit depends on it. At alpha 253 the colour 255
      // goes to 252 and back to 253, a loss of 2 against a limit of 4. At alpha 1 it becomes 0 and
      // stays there, a loss of 255 against 259.
      EXPECT_LE(static_cast<int>(c) - static_cast<int>(back & 0xFF), static_cast<int>(256 / a) + 3)
          << a << " " << c;
      EXPECT_LE(back & 0xFF, 255u);
    }
  }
}

TEST(SysPixelFormatThreads, ConcurrentLookupsAgree) {
  // Many threads ask for the same new names and pairs at once: one object each.
  const int kThreads = 6, kNames = 24;
  // Both outer vectors get their full size before the threads start, and each thread appends only
  // to its own inner vector, so the test itself needs no lock.
  std::vector<std::vector<TPixelFormat*>> seen(kThreads);
  std::vector<std::vector<TPixelConverter*>> convs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen, &convs] {
      for (int i = 1; i <= kNames; ++i) {
        TPixelFormat* f = PixelFormatByUTF8Name("Y8X" + std::to_string(i + 8));
        seen[t].push_back(f);
        convs[t].push_back(GetPixelConverter(f, pfA8R8G8B8));
      }
    });
  }
  // All threads must finish before the results are read, and before the vectors they refer to go
  // out of scope.
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(convs[t], convs[0]);
  }
}

}  // namespace in_SysPixelFormatTest
