// ARGB colours: parsing, premultiplication, averaging, interpolation and
// compositing.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "foundation/ovColors.h"

namespace in_ovColorsTest {

namespace {

TByteString B(const char* s) { return TByteString(s); }

}  // namespace

TEST(ColorParsing, Table) {
  constexpr uint32_t kDef = 0x12345678;
  struct Case {
    const char* text;
    uint32_t color;
  } cases[] = {
      {"#FF0000", 0xFFFF0000},
      {"255", 0xFFFF0000},  // decimal is a COLORREF $00BBGGRR
      {"#00FF00,128", 0x8000FF00},
      {"10,20,30", 0xFF0A141E},
      {"1,2,3,4,5", kDef},
      {"", kDef},
      {"#ff8000", 0xFFFF8000},
      {"#1FF8000", 0xFFFF8000},       // only the low 24 bits of the digits
      {"16711680", 0xFF0000FF},       // $00FF0000 is blue
      {"#0000FF,#80", 0x800000FF},    // a hexadecimal alpha
      {"#0000FF,300", 0xFF0000FF},    // alpha capped at 255
      {"#0000FF,-4", 0x000000FF},     // and not below 0
      {"red", 0xFF000000},            // unreadable: 0, alpha 255
      {"#zz,7", 0x07000000},
      {"10,20,30,40", 0x280A141E},
      {"266,-1,30", 0xFF0AFF1E},      // each field modulo 256
      {"10,x,30", 0xFF0A001E},
      {" 10, 20, 30", 0xFF0A141E},    // leading blanks are skipped
      {",", 0x00000000},              // an empty alpha field is unreadable: alpha 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseColor(B(c.text), kDef), c.color) << c.text;
    EXPECT_EQ(BytesToColor(B(c.text)), c.text[0] && c.color != kDef ? c.color : TransparentColor) << c.text;
  }
  EXPECT_EQ(TextToColor(u"#00FF00,128"), 0x8000FF00u);
  EXPECT_EQ(TextToColor(u""), TransparentColor);
}

TEST(ColorValues, RecordsAndConversions) {
  EXPECT_EQ(ARGB(0x11, 0x22, 0x33, 0x44), 0x44112233u);
  const TFColor rec = RGBRec(0x11, 0x22, 0x33);
  EXPECT_EQ(rec.B, 0x33);
  EXPECT_EQ(rec.R, 0x11);
  EXPECT_EQ(ColorFromRGBRec(rec, 0x80), 0x80112233u);
  EXPECT_EQ(RGBRecToColor(rec), 0x00332211u);
  EXPECT_TRUE(SameRGBRec(ColorToRGBRec(0x00332211), rec));
  EXPECT_EQ(ColorWithoutAlpha(0x80112233), 0x00112233u);
  EXPECT_TRUE(SameColor(0x00FF0000, 0x0000FF00, true));
  EXPECT_FALSE(SameColor(0x00FF0000, 0x0000FF00, false));
  EXPECT_TRUE(SameColor(0x80FF0000, 0x80FF0000, false));
  EXPECT_FALSE(SameColor(0x01FF0000, 0x0000FF00, true));
}

TEST(ColorValues, PremultiplyAverageLerp) {
  EXPECT_EQ(PremultiplyARGB(0x80FF0000), 0x80800000u);
  EXPECT_EQ(PremultiplyARGB(0x00FFFFFF), 0u);
  EXPECT_EQ(PremultiplyARGB(0xFF123456), 0xFF123456u);
  EXPECT_EQ(PremultiplyARGB(0x01FFFFFF), 0x01010101u);
  EXPECT_EQ(PremultiplyARGB(0xFEFF8040), 0xFEFE7F3F);  // 64 * 254 / 255 = 63.7: truncated

  EXPECT_EQ(AverageColor(0xFF000001, 0x01FF0002), 0x807F0001u);
  const TFColor avg = AverageRGBRec(RGBRec(255, 0, 3), RGBRec(0, 255, 4));
  EXPECT_EQ(avg.R, 127);
  EXPECT_EQ(avg.G, 127);
  EXPECT_EQ(avg.B, 3);

  struct Case {
    uint32_t a, b;
    int32_t w;
    uint32_t result;
  } lerps[] = {
      {0x00000000, 0xFFFFFFFF, 0, 0x00000000},
      {0x00000000, 0xFFFFFFFF, 256, 0xFFFFFFFF},
      {0x00000000, 0xFFFFFFFF, 128, 0x7F7F7F7F},
      {0xFFFFFFFF, 0x00000000, 1, 0xFFFFFFFF},  // -255 div 256 truncates to 0
      {0xFFFFFFFF, 0x00000000, 128, 0x80808080},
      {0x10203040, 0x10203040, 77, 0x10203040},
  };
  for (const auto& c : lerps) EXPECT_EQ(LerpColor(c.a, c.b, c.w), c.result) << std::hex << c.a << " " << c.w;
  const TFColor l = LerpRGBRec(RGBRec(255, 0, 100), RGBRec(0, 255, 100), 64);
  EXPECT_EQ(l.R, 255 - 63);
  EXPECT_EQ(l.G, 63);
  EXPECT_EQ(l.B, 100);
}

TEST(ColorBlend, SpecialCases) {
  TFColorA p{0, 0, 0, 255};
  BlendColor(p, 0x80FF0000);
  EXPECT_EQ(p.R, 127);  // floor(128 * 255 / 256)
  EXPECT_EQ(p.G, 0);
  EXPECT_EQ(p.A, 255);

  p = {200, 100, 50, 255};
  BlendColor(p, 0x80000000);  // towards black: the floor of a negative step
  EXPECT_EQ(p.B, 100);
  EXPECT_EQ(p.G, 50);
  EXPECT_EQ(p.R, 25);

  p = {1, 2, 3, 77};
  BlendColor(p, 0x00FFFFFF);  // transparent colour: unchanged
  EXPECT_EQ(p.B, 1);
  EXPECT_EQ(p.A, 77);

  BlendColor(p, 0xFF102030);  // opaque colour: replaces the pixel
  EXPECT_EQ(p.B, 0x30);
  EXPECT_EQ(p.G, 0x20);
  EXPECT_EQ(p.R, 0x10);
  EXPECT_EQ(p.A, 255);

  p = {9, 9, 9, 0};
  BlendColor(p, 0x40102030);  // over a transparent pixel: the colour itself
  EXPECT_EQ(p.B, 0x30);
  EXPECT_EQ(p.A, 0x40);
}

namespace {

// The general case written out step by step in 32-bit unsigned arithmetic,
// where "shr" is a logical shift of the 32-bit pattern.
TFColorA BlendModel(TFColorA px, uint32_t c) {
  const uint32_t sa = c >> 24, da = px.A;
  const uint32_t ra = sa + da - ((sa * da) >> 8);
  const uint32_t f = 65536 / ra;
  auto ch = [&](uint32_t p, uint32_t s) {
    const uint32_t t = p * da;
    const uint32_t v = ((s - (t >> 8)) * sa + t) * f;  // wraps like the 32-bit registers
    return static_cast<uint8_t>((v >> 16) & 0xFF);
  };
  return {ch(px.B, c & 0xFF), ch(px.G, (c >> 8) & 0xFF), ch(px.R, (c >> 16) & 0xFF),
          static_cast<uint8_t>(ra > 255 ? 255 : ra)};
}

}  // namespace

TEST(ColorBlend, GeneralCaseMatchesTheIntegerModelAndTheOverOperator) {
  std::mt19937 gen(2024);
  int maxError = 0;
  for (int i = 0; i < 200000; ++i) {
    const uint32_t r = gen();
    const uint32_t sa = 1 + gen() % 254, da = 1 + gen() % 254;
    const uint32_t c = sa << 24 | (r & 0xFFFFFF);
    const uint32_t q = gen();
    const TFColorA start{static_cast<uint8_t>(q), static_cast<uint8_t>(q >> 8), static_cast<uint8_t>(q >> 16),
                         static_cast<uint8_t>(da)};
    TFColorA p = start;
    BlendColor(p, c);
    const TFColorA m = BlendModel(start, c);
    ASSERT_EQ(p.B, m.B);
    ASSERT_EQ(p.G, m.G);
    ASSERT_EQ(p.R, m.R);
    ASSERT_EQ(p.A, m.A);
    // And it stays close to the real "over" of straight colours. The shifts
    // by 8 and the truncated reciprocal cost up to 8 levels at low alphas
    // (white over white at alphas near 15 gives 247).
    const double fs = sa / 255.0, fd = da / 255.0, fa = fs + fd * (1 - fs);
    const double exact = ((r & 0xFF) * fs + start.B * fd * (1 - fs)) / fa;
    maxError = std::max(maxError, static_cast<int>(std::lround(std::fabs(exact - p.B))));
  }
  EXPECT_LE(maxError, 8);
}

}  // namespace in_ovColorsTest
