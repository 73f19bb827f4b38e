// Hue, saturation and lightness: the conversions against Python's colorsys,
// the shift of a bitmap rectangle; the item-value readers and the
// "TextWithSize: " name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "ImagingTools.h"
#include "imaging/ovPixelFormat.h"
#include "imaging/ovPropUtils.h"

namespace in_ovPropUtilsTest {

namespace {

using namespace testing_imaging;

// A fixed path, so the test does not depend on which interpreter the search path finds first.
const std::string kPython = "/usr/bin/python3";

// The readers tested below take an item, not a text, so each value is wrapped under a key they are
// not told about.
TRef<TIniItem> Item(const char* value) { return MakeRef<TIniItem>(TByteString("key"), TByteString(value)); }

// A 4 x 3 bitmap of distinct colours, alpha varying.
TRef<TSysBitmap> Colours(TPixelFormat* format = pfA8R8G8B8) {
  // The format changes only how the bitmap is labelled; the bytes written below are the same for
  // each format, which must therefore have four bytes per pixel.
  TRef<TSysBitmap> b = CreateSysDirectBitmap(4, 3, format);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      // The bytes are blue, green, red and alpha. Blue and red change with x and green with y, so
      // no two pixels are alike, and the largest value, 200, stays within a byte.
      uint8_t* p = b->ScanLine(y) + 4 * x;
      p[0] = static_cast<uint8_t>(40 * x + 10);
      p[1] = static_cast<uint8_t>(70 * y + 5);
      p[2] = static_cast<uint8_t>(200 - 30 * x);
      p[3] = static_cast<uint8_t>(60 * y + 17);
    }
  return b;
}

// Copies the rows without any padding between them, so pixel (x, y) starts at (y * width + x) * 4.
// The bitmap must have four bytes per pixel.
std::vector<uint8_t> Bytes32(const TSysBitmap& b) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + 4 * b.Width());
  return out;
}

}  // namespace

TEST(ovPropUtilsOracle, ConversionsWithinOneOfColorsys) {
  if (access(kPython.c_str(), X_OK) != 0) GTEST_SKIP() << "no Debian python3";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string out = dir.File("hsl.txt");
  const std::string script = OV_SOURCE_DIR "/tests/imaging/hsl_oracle.py";
  ASSERT_TRUE(RunProgram({kPython, script}, out)) << "colorsys oracle failed";
  const Bytes text = ReadFileBytes(out);
  std::istringstream lines(std::string(text.begin(), text.end()));
  std::string kind;
  int32_t seen = 0;
  int32_t a, b, c;
  double e0, e1, e2;
  // Each line holds a kind, three inputs and three expected values. Reading stops at the end of
  // the text or at the first field that does not parse.
  while (lines >> kind >> a >> b >> c >> e0 >> e1 >> e2) {
    ++seen;
    if (kind == "rgb" && e2 >= 128) {
      // The saturation of light colours divides by 511 - max - min where
      // colorsys has 510 (a long-standing rule, kept: its effect on the
      // colours a shift gives back stays within the rounding of the hue).
      const int32_t sum = std::max({a, b, c}) + std::min({a, b, c});
      // For (255, 200, 200) the sum is 455, so colorsys's saturation of 255 becomes 255 * 55 / 56,
      // about 250.4. White has the sum 510 and gives 0 / 1, so the divisor never reaches zero.
      e1 *= (510.0 - sum) / (511.0 - sum);
    }
    // The conversions overwrite their arguments, so they get copies and the messages can still
    // print the inputs.
    int32_t x = a, y = b, z = c;
    if (kind == "rgb") {
      RGBToHSL(x, y, z);
      // The hue is on a circle: 255 and 0 are one unit apart.
      const double dh = std::fabs(x - e0);
      // A result of 254 against an expected 0.5 differs by 253.5 directly but by 1.5 around the
      // circle, and the shorter way counts.
      EXPECT_LE(std::min(dh, 255.0 - dh), 1.0) << "hue of " << a << "," << b << "," << c;
      EXPECT_LE(std::fabs(y - e1), 1.0) << "saturation of " << a << "," << b << "," << c;
      EXPECT_LE(std::fabs(z - e2), 1.0) << "lightness of " << a << "," << b << "," << c;
    } else {
      HSLToRGB(x, y, z);
      EXPECT_LE(std::fabs(x - e0), 1.0) << "red of hsl " << a << "," << b << "," << c;
      EXPECT_LE(std::fabs(y - e1), 1.0) << "green of hsl " << a << "," << b << "," << c;
      EXPECT_LE(std::fabs(z - e2), 1.0) << "blue of hsl " << a << "," << b << "," << c;
    }
  }
  // An empty result file would otherwise pass without a single comparison.
  EXPECT_GT(seen, 0);
}

TEST(ovPropUtils, ConversionCases) {
  // All channels run from 0 to 255, hue included, so green at a third of the circle is 85 and blue
  // at two thirds is 170. Pure red has lightness 127.5, expected as 128. A grey has saturation 0,
  // and turning it back ignores the hue: 200, 0, 77 gives 77 three times.
  struct Case {
    bool toHsl;
    int32_t in[3], out[3];
  };
  const Case cases[] = {
      {true, {255, 0, 0}, {0, 255, 128}},   {false, {0, 255, 128}, {255, 1, 1}},  // not inverses
      {true, {0, 255, 0}, {85, 255, 128}},  {true, {0, 0, 255}, {170, 255, 128}},
      {true, {90, 90, 90}, {0, 0, 90}},     {false, {200, 0, 77}, {77, 77, 77}},
      {true, {255, 255, 255}, {0, 0, 255}}, {true, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Both conversions work in place: the three variables go in as one colour model and come out
    // as the other.
    int32_t a = c.in[0], b = c.in[1], d = c.in[2];
    if (c.toHsl)
      RGBToHSL(a, b, d);
    else
      HSLToRGB(a, b, d);
    EXPECT_EQ(a, c.out[0]) << c.in[0] << "," << c.in[1] << "," << c.in[2];
    EXPECT_EQ(b, c.out[1]) << c.in[0] << "," << c.in[1] << "," << c.in[2];
    EXPECT_EQ(d, c.out[2]) << c.in[0] << "," << c.in[1] << "," << c.in[2];
  }
}

TEST(ovPropUtils, AdjustHSL) {
  // Every case starts from a fresh bitmap with these bytes, so no shift builds on an earlier one.
  const std::vector<uint8_t> original = Bytes32(*Colours());
  struct Case {
    const char* what;
    int32_t hue, sat, light;
    TRect rect;
    // Tells whether at least one byte must move by more than the rounding allowance, not whether
    // every pixel must.
    bool changes;
  };
  // The extreme values check that sums and products do not go wrong at the ends of the 32-bit
  // range. INT32_MAX degrees is 127 degrees after whole turns are removed, so a visible change is
  // expected.
  const Case cases[] = {
      {"all zero", 0, 0, 0, {0, 0, 4, 3}, false},
      {"hue 360 wraps to no change", 360, 0, 0, {0, 0, 4, 3}, false},
      {"hue -360 too", -360, 0, 0, {0, 0, 4, 3}, false},
      {"empty rectangle", 90, 0, 0, {2, 1, 2, 3}, false},
      {"rectangle wholly outside", 90, 0, 0, {10, -20, 40, -5}, false},
      {"hue", 120, 0, 0, {0, 0, 4, 3}, true},
      {"rectangle beyond the bitmap", 0, 0, 30, {-100, -100, 100, 100}, true},
      {"saturation beyond any scale", 0, INT32_MAX, 0, {0, 0, 4, 3}, true},
      {"lightness beyond any scale", 0, 0, INT32_MIN, {0, 0, 4, 3}, true},
      {"hue beyond a turn", INT32_MAX, 0, 0, {0, 0, 4, 3}, true},
  };
  for (const Case& c : cases) {
    TRef<TSysBitmap> b = Colours();
    AdjustHSL(*b, c.rect, nullptr, c.hue, c.sat, c.light);
    const std::vector<uint8_t> now = Bytes32(*b);
    // Pixels that round-trip through the conversions may move by a unit.
    bool changed = false;
    for (size_t i = 0; i < now.size(); ++i) {
      // Every fourth byte is alpha. It must be exactly equal, without the allowance the colours
      // get.
      if (i % 4 == 3) {
        EXPECT_EQ(now[i], original[i]) << c.what << ": alpha changed";
      }
      // A shift by nothing may pass through the conversions or be skipped; up to 2 units either
      // way still counts as unchanged.
      if (std::abs(now[i] - original[i]) > 2) changed = true;
    }
    EXPECT_EQ(changed, c.changes) << c.what;
  }

  // Only the rectangle changes; lightness +100 % makes it white.
  TRef<TSysBitmap> b = Colours();
  // The right and bottom edges are exclusive, so only pixels (1, 1) and (2, 1) are inside. Their
  // neighbours must stay equal to the byte, which also shows that pixels outside are not converted
  // and back.
  AdjustHSL(*b, TRect{1, 1, 3, 2}, nullptr, 0, 0, 100);
  const std::vector<uint8_t> now = Bytes32(*b);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      const size_t i = (static_cast<size_t>(y) * 4 + x) * 4;
      const bool inside = x >= 1 && x < 3 && y == 1;
      for (int32_t ch = 0; ch < 3; ++ch)
        EXPECT_EQ(now[i + ch], inside ? 255 : original[i + ch]) << x << "," << y;
    }

  // Another pixel format is left alone.
  TRef<TSysBitmap> other = Colours(pfA8B8G8R8);
  // The shift asked for here would be visible in a supported format, so equal bytes mean that the
  // call did nothing.
  const std::vector<uint8_t> before = Bytes32(*other);
  AdjustHSL(*other, TRect{0, 0, 4, 3}, nullptr, 90, 10, 10);
  EXPECT_EQ(Bytes32(*other), before);
}

TEST(ovPropUtils, AdjustHSLStopsWhenTheCallbackSaysSo) {
  // The callback is a lambda without captures, so it can only report through static variables.
  static TRefObject* seen = nullptr;
  static int32_t calls = 0;
  // Statics keep their values when the test is repeated in one process, hence the reset before
  // each run.
  seen = nullptr;
  calls = 0;
  // The hook is shared by the whole process. The old callback is kept and put back right after the
  // call, before any check, so later tests do not get a callback that stops their loops.
  const TPixelLoopCallback saved = PixelLoopCallbackHook();
  PixelLoopCallbackHook() = [](TRefObject* sender) {
    seen = sender;
    ++calls;
    // Returning false asks the pixel loop to stop.
    return false;
  };
  TRef<TSysBitmap> b = Colours();
  const std::vector<uint8_t> before = Bytes32(*b);
  AdjustHSL(*b, TRect{0, 0, 4, 3}, b.Get(), 0, 0, 100);
  PixelLoopCallbackHook() = saved;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, b.Get());
  const std::vector<uint8_t> after = Bytes32(*b);
  // Four pixels of four bytes make the first 16 bytes the top row. That row must have changed and
  // the other two must not, so the callback is asked after a row is finished, and one refusal ends
  // the work.
  EXPECT_NE(std::vector<uint8_t>(after.begin(), after.begin() + 16), std::vector<uint8_t>(before.begin(), before.begin() + 16));
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 16, after.end()), std::vector<uint8_t>(before.begin() + 16, before.end()));
}

TEST(ovPropUtils, ItemReaders) {
  struct PointCase {
    const char* value;
    TPoint expected;
  };
  // The number of fields must be exactly two, or the whole default is returned. With the right
  // number, each field that is not a number takes only its own default, so "3,x" gives 3 and 8.
  const PointCase points[] = {{"3,-4", {3, -4}}, {"3,x", {3, 8}}, {"3", {7, 8}}, {"1,2,3", {7, 8}}, {"", {7, 8}}};
  for (const PointCase& c : points) {
    const TPoint p = StrToPointDef(Item(c.value).Get(), TPoint{7, 8});
    EXPECT_EQ(p.X, c.expected.X) << c.value;
    EXPECT_EQ(p.Y, c.expected.Y) << c.value;
  }
  // A missing item is treated like an unusable value.
  EXPECT_EQ(StrToPointDef(nullptr, TPoint{7, 8}).X, 7);

  struct RectCase {
    const char* value;
    TFloatRect expected;
  };
  const TFloatRect def{-1, -2, -3, -4};
  // The same rule with four fields: three give the whole default, while a bad second field
  // replaces only Top. Exponents are accepted, so 1e2 is 100.
  const RectCase rects[] = {{"1,2,3", def}, {"1,x,3,4", {1, -2, 3, 4}}, {"0.5,1e2,3,4", {0.5f, 100, 3, 4}}};
  for (const RectCase& c : rects) {
    const TFloatRect r = StrToRectF(Item(c.value).Get(), def);
    EXPECT_EQ(r.Left, c.expected.Left) << c.value;
    EXPECT_EQ(r.Top, c.expected.Top) << c.value;
    EXPECT_EQ(r.Right, c.expected.Right) << c.value;
    EXPECT_EQ(r.Bottom, c.expected.Bottom) << c.value;
  }
  // An empty field still counts as a field, so there are three here and only Y falls back to its
  // default.
  const T3DPoint p3 = StrToPoint3F(Item("1,,2.5").Get(), T3DPoint{9, 9, 9});
  EXPECT_EQ(p3.X, 1);
  EXPECT_EQ(p3.Y, 9);
  EXPECT_EQ(p3.Z, 2.5f);
  EXPECT_EQ(StrToPoint3F(Item("1,2").Get(), T3DPoint{9, 8, 7}).Y, 8);

  struct StyleCase {
    const char* value;
    uint8_t bits;
  };
  // Bold is bit 1 and StrikeOut bit 8, hence 9. Names must match exactly: "bold" is not known, and
  // the blank in "Bold, Italic" makes the second name unknown. Unknown names are skipped, and a
  // repeated one sets its bit once.
  const StyleCase styles[] = {{"Bold,StrikeOut", 9}, {"bold", 0},        {"Italic,Underline", 6},
                              {"Bold, Italic", 1},   {"", 0},             {"Bold,Bold,Nope", 1}};
  for (const StyleCase& c : styles) EXPECT_EQ(StrToFontStyles(Item(c.value).Get()), c.bits) << c.value;

  struct ColorCase {
    const char* value;
    uint32_t argb;
  };
  // A colour is either # with six hex digits, optionally followed by a decimal alpha, or decimal
  // red, green, blue and alpha. Alpha goes to the top byte, so "1,2,3,4" is 0x04010203. Without an
  // alpha the colour is opaque. An empty value or too many fields gives the default.
  const ColorCase colors[] = {{"#102030", 0xFF102030}, {"#102030,128", 0x80102030}, {"1,2,3,4", 0x04010203},
                              {"", 0x7F445566},        {"1,2,3,4,5", 0x7F445566}};
  for (const ColorCase& c : colors) {
    EXPECT_EQ(StrToIntColor(Item(c.value).Get(), 0x7F445566), c.argb) << c.value;
    // The default has the same red, green and blue as 0x7F445566, so one expected value serves
    // both readers; this one is compared without alpha.
    const TFColor rec = StrToColor(Item(c.value).Get(), RGBRec(0x44, 0x55, 0x66));
    EXPECT_EQ(rec.R, static_cast<uint8_t>(c.argb >> 16)) << c.value;
    EXPECT_EQ(rec.G, static_cast<uint8_t>(c.argb >> 8)) << c.value;
    EXPECT_EQ(rec.B, static_cast<uint8_t>(c.argb)) << c.value;
  }
  const TRGBBytes rgb = ColorToRGBBytes(0xAA112233);
  EXPECT_EQ(rgb.R, 0x11);
  EXPECT_EQ(rgb.G, 0x22);
  EXPECT_EQ(rgb.B, 0x33);
}

TEST(ovPropUtils, Texts) {
  struct OneCase {
    const char16_t* text;
    bool one;
  };
  // Only the exact text counts; the value is not parsed as a number, so a leading zero or a blank
  // makes it false.
  const OneCase ones[] = {{u"1", true}, {u"01", false}, {u" 1", false}, {u"", false}, {u"1 ", false}};
  for (const OneCase& c : ones) EXPECT_EQ(IsOneString(c.text), c.one);
  // No trailing zeros or point are written for whole numbers, and a third is cut to six digits.
  EXPECT_EQ(FloatToPropStr(2.0), u"2");
  EXPECT_EQ(FloatToPropStr(0.125), u"0.125");
  EXPECT_EQ(FloatToPropStr(1.0 / 3), u"0.333333");
}

TEST(ovPropUtils, TextWithSizeDescriptor) {
  // The fields are read from left to right and each output is written as its field is reached, so
  // a name that ends early leaves the later outputs alone: "TextWithSize: 10" sets only the width.
  // A size that is not a number becomes 0. The text is all that follows the second colon of the
  // sizes, later colons included, without its leading blanks.
  struct Case {
    const char16_t* name;
    const char16_t* text;
    int32_t width, height;
  };
  // Unchanged outputs keep "keep", -1 and -2.
  const Case cases[] = {
      {u"TextWithSize: 640:480:Hello", u"Hello", 640, 480},
      {u"TextWithSize: 10:20:", u"", 10, 20},
      {u"TextWithSize: 10", u"keep", 10, -2},
      {u"TextWithSize: a:20:x", u"x", 0, 20},
      {u"TextWithSize: 5:5:a:b", u"a:b", 5, 5},
      {u"TextWithSize:7:  8:  spaced", u"spaced", 7, 8},
      {u"TextWithSize:", u"keep", 0, -2},
      {u"Text", u"keep", -1, -2},
  };
  for (const Case& c : cases) {
    String text = u"keep";
    // The starting values differ from each other and from every parsed size, so an output that was
    // not written can be told from one set to 0.
    int32_t w = -1, h = -2;
    ParseTextWithSizeDescriptor(c.name, text, w, h);
    EXPECT_EQ(text, c.text) << ToUTF8(c.name);
    EXPECT_EQ(w, c.width) << ToUTF8(c.name);
    EXPECT_EQ(h, c.height) << ToUTF8(c.name);
  }
}

}  // namespace in_ovPropUtilsTest
