// The font-parameter record: assigning, comparing, and the font entry base.
#include <gtest/gtest.h>

#include <limits>

#include "foundation/ovFontParams.h"

namespace in_ovFontParamsTest {

namespace {

const TFColor kRed = RGBRec(255, 0, 0), kBlue = RGBRec(0, 0, 255), kGreen = RGBRec(0, 255, 0);

}  // namespace

TEST(FontParams, AssignByMask) {
  // Each field differs from those of dest below, so a field copied without its mask bit shows up.
  const TFontParams src = MakeFontParams(u"Arial", 12, fsBold | fsItalic, kRed, kBlue, 0);
  struct Case {
    uint32_t mask;
    bool changed;
    const char16_t* name;
    float size;
    uint8_t style;
    bool colours;
  } cases[] = {
      {0, false, u"Tahoma", 9, 0, false},
      {fpName, true, u"Arial", 9, 0, false},
      {fpSize, true, u"Tahoma", 12, 0, false},
      {fpStyle, true, u"Tahoma", 9, 3, false},
      {fpColors, true, u"Tahoma", 9, 0, true},
      {fpName | fpSize | fpStyle | fpColors, true, u"Arial", 12, 3, true},
  };
  for (const auto& c : cases) {
    // Made anew for each row, since the call changes it.
    TFontParams dest = MakeFontParams(u"Tahoma", 9, 0, kGreen, kGreen, 1);
    EXPECT_EQ(AssignFontParams(dest, src, c.mask), c.changed) << c.mask;
    EXPECT_EQ(dest.Name, c.name);
    EXPECT_EQ(dest.Size, c.size);
    EXPECT_EQ(dest.Style, c.style);
    EXPECT_EQ(SameColorPair(dest, src), c.colours);
    // The flag travels with the two colours under fpColors: 0 comes from src, 1 is the value dest
    // began with.
    EXPECT_EQ(dest.ColorFlag, c.colours ? 0 : 1);
  }
  // Nothing differs: nothing copied.
  TFontParams same = src;
  // The result reports a real difference, not merely that the mask asked for something.
  EXPECT_FALSE(AssignFontParams(same, src, 0xF));
  // An unordered size always counts as different.
  TFontParams nan = src;
  nan.Size = std::numeric_limits<float>::quiet_NaN();
  // dest is a plain copy of nan, so only NaN being unequal to itself can make the call report a
  // change.
  TFontParams dest = nan;
  EXPECT_TRUE(AssignFontParams(dest, nan, fpSize));
}

TEST(FontParams, Comparisons) {
  const TFontParams a = MakeFontParams(u"Arial", 12, fsBold, kRed, kBlue, 0);
  TFontParams b = a;
  b.Color = kGreen;  // colours take no part
  EXPECT_TRUE(SameFontParams(a, b));
  b.Name = u"arial";  // the name is compared exactly
  EXPECT_FALSE(SameFontParams(a, b));
  b = a;
  b.Size = std::numeric_limits<float>::quiet_NaN();
  // With a NaN size a record does not even equal itself, so a search that relies on this
  // comparison cannot find it.
  EXPECT_FALSE(SameFontParams(b, b));

  TFontParams c = a;
  c.Color2 = kGreen;
  EXPECT_FALSE(SameColorPair(a, c));
  TFontParams d = a, e = c;
  d.ColorFlag = e.ColorFlag = 1;  // the second colour no longer matters
  EXPECT_TRUE(SameColorPair(d, e));
  // Both colours agree here; the flags alone, 0 against 1, make the pairs differ.
  EXPECT_FALSE(SameColorPair(a, d));

  // Only bold and italic count towards the index; underline and strikeout are dropped, so italic
  // with strikeout gives 2.
  EXPECT_EQ(FontStyleIndex(fsBold | fsItalic | fsUnderline | fsStrikeOut), 3);
  EXPECT_EQ(FontStyleIndex(fsItalic | fsStrikeOut), 2);
}

TEST(FontParams, SameSizeKeyIgnoresTheFourthField) {
  struct Key {
    int32_t A;
    float B;
    int32_t C;
    int32_t D;
  };
  EXPECT_TRUE(SameSizeKey(Key{1, 2.5f, 3, 4}, Key{1, 2.5f, 3, 99}));
  EXPECT_FALSE(SameSizeKey(Key{1, 2.5f, 3, 4}, Key{1, 2.5f, 4, 4}));
  // 0.0f == -0.0f holds for floats, but the sign bit differs, so the keys do too.
  EXPECT_FALSE(SameSizeKey(Key{1, 0.0f, 3, 4}, Key{1, -0.0f, 3, 4}));  // bit for bit
}

TEST(FontParams, FontItemKeepsACopy) {
  TFontParams p = MakeFontParams(u"Arial", 10, fsItalic, kRed, kBlue, 1);
  auto item = MakeRef<TFontItem>(p, uint8_t{1});
  // Changing the source afterwards shows that the item does not refer back to it.
  p.Name = u"changed";
  EXPECT_EQ(item->Font.Name, u"Arial");
  EXPECT_EQ(item->Font.Style, fsItalic);
  EXPECT_EQ(item->PitchBit, 1);
  EXPECT_FALSE(item->CoverageLoaded);
}

}  // namespace in_ovFontParamsTest
