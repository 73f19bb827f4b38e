/*
 * Checks text elements that draw through replaceable font services. A fake service installed for a
 * scope counts the calls and records the rendered strings, so the tests can tell a cached answer
 * from a fresh one. They create an element from part of a string, ask it for measures, caret
 * positions, sub-elements or pictures, and compare the results with the fake's own formulas and
 * counters.
 */
#include "forms/ovImageTextElement.h"

#include <gtest/gtest.h>

#include <vector>

#include "forms/FontFakes.h"

namespace in_ovImageTextElementTest {

namespace {

using namespace font_test;

TFontParams FontIn(TFColor color, TFColor color2 = RGBRec(255, 255, 255), uint8_t flag = 0) {
  return MakeFontParams(u"Sans", 9.0f, 0, color, color2, flag);
}

bool SamePoint(TPoint a, TPoint b) { return a.X == b.X && a.Y == b.Y; }

struct Fixture {
  // Declared before the scope because the scope is built from it; members are destroyed in
  // reverse, so the service also outlives its installation.
  TRef<TFakeFontUtils> fonts = MakeRef<TFakeFontUtils>();
  TFontServiceScope scope{fonts};
};

TEST(ImageTextElement, NoElementWithoutFontServices) {
  TFontServiceScope none{nullptr};
  EXPECT_FALSE(CreateImageTextElement(u"abc", 0, 3, FontIn(RGBRec(0, 0, 0)), 0));
}

// A negative start moves to 0 without shortening the count, so -4 with 3 gives the first three
// characters. A count past the end is cut, and a negative one gives an empty element instead of a
// failure.
TEST(ImageTextElement, TextIsTheAddressedPartCutToTheString) {
  Fixture f;
  struct Case {
    int32_t start, count;
    const char16_t* text;
  } cases[] = {
      {0, 7, u"abcdefg"}, {2, 3, u"cde"},      {5, 100, u"fg"},  {-4, 3, u"abc"},
      {7, 2, u""},        {100, 1, u""},        {3, -2, u""},     {INT32_MIN, INT32_MAX, u"abcdefg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.count);
    auto e = CreateImageTextElement(u"abcdefg", c.start, c.count, FontIn(RGBRec(0, 0, 0)), 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetText(), String(c.text));
    EXPECT_EQ(e->Length, int32_t(String(c.text).size()));
    EXPECT_EQ(e->HasText(), c.text[0] != 0);
  }
}

TEST(ImageTextElement, MeasuresOnceFromTheFontServices) {
  Fixture f;
  auto e = CreateImageTextElement(u"Hello", 0, 5, FontIn(RGBRec(0, 0, 0)), 0);
  const int32_t w = TFakeFontUtils::Width(u"Hello", 0, 5);
  // The second pass must give the same values from what the element stored, which the call
  // counters of 1 below confirm.
  for (int pass = 0; pass < 2; ++pass) {
    TFontMetrics m;
    e->GetFontMetrics(m);
    EXPECT_EQ(m.Height, TFakeFontUtils::kHeight);
    TTextExtent x;
    e->GetExtent(x);
    EXPECT_EQ(x.LeftBearing, TFakeFontUtils::kLeft);
    EXPECT_EQ(x.RightBearing, TFakeFontUtils::kRight);
    EXPECT_EQ(x.Advance, w);
    // The ink is the advance less both bearings.
    EXPECT_EQ(x.InkWidth, w - TFakeFontUtils::kLeft - TFakeFontUtils::kRight);
    EXPECT_EQ(e->GetUnderlineSize(), 1);
    EXPECT_EQ(e->GetUnderlinePosition(), -2);
  }
  EXPECT_EQ(f.fonts->MetricsCalls, 1);
  EXPECT_EQ(f.fonts->ExtentCalls, 1);
  EXPECT_EQ(f.fonts->UnderlineCalls, 1);
  EXPECT_FALSE(e->IsSameCluster(1));
  EXPECT_EQ(e->GetRangeWidth(1, 3), TFakeFontUtils::Width(u"Hello", 1, 3));
}

// A position holds the edges of one character: index 3 runs from the width of two characters to
// the width of three. Index 0 and below give 0 and 0, and anything above 4 counts as 4.
TEST(ImageTextElement, CharPosClampsTheIndex) {
  Fixture f;
  const String text = u"abcd";
  auto e = CreateImageTextElement(text, 0, 4, FontIn(RGBRec(0, 0, 0)), 0);
  auto width = [&](int32_t n) { return TFakeFontUtils::Width(text, 0, n); };
  struct Case {
    int32_t index;
    int32_t before, after;
  } cases[] = {
      {INT32_MIN, 0, 0}, {-1, 0, 0}, {0, 0, 0}, {1, 0, width(1)}, {3, width(2), width(3)},
      {4, width(3), width(4)}, {5, width(3), width(4)}, {INT32_MAX, width(3), width(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const TCaretPos p = e->GetCharPos(c.index);
    EXPECT_EQ(p.Before, c.before);
    EXPECT_EQ(p.After, c.after);
  }
}

TEST(ImageTextElement, SubElementMeasuresAndRendersOnlyItsCharacters) {
  Fixture f;
  TFontParams font = FontIn(RGBRec(0, 0, 200));
  font.Style = fsBold;
  auto e = CreateImageTextElement(u"abcdefg", 0, 7, font, 2);
  // The part inherits the font and flags, but it measures and renders its own three characters
  // instead of cutting them out of the parent's picture.
  TRef<TTextElement> sub = e->CreateSubElement(2, 3);
  auto* s = dynamic_cast<TImageTextElement*>(sub.Get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetText(), String(u"cde"));
  EXPECT_EQ(s->Flags, 2);
  EXPECT_EQ(s->Font.Style, fsBold);
  EXPECT_EQ(s->GetWidth(), TFakeFontUtils::Width(u"cde", 0, 3));
  TPoint offset;
  TImage* b = s->GetBitmap(offset);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width(), TFakeFontUtils::Width(u"cde", 0, 3));
  EXPECT_TRUE(SamePoint(offset, TFakeFontUtils::kOffset));
  EXPECT_EQ(f.fonts->Rendered, std::vector<String>{u"cde"});
}

TEST(ImageTextElement, EmptyTextRendersNoPicture) {
  Fixture f;
  auto e = CreateImageTextElement(u"abc", 3, 0, FontIn(RGBRec(0, 0, 0)), 0);
  // Starts away from zero, so the check below proves that GetBitmap resets the offset even when it
  // returns no picture.
  TPoint offset{7, 7};
  EXPECT_EQ(e->GetBitmap(offset), nullptr);
  EXPECT_TRUE(SamePoint(offset, TPoint{0, 0}));
  TTextExtent x;
  e->GetExtent(x);
  EXPECT_EQ(x.Advance, 0);
  EXPECT_EQ(e->GetCharPos(3).After, 0);
  EXPECT_TRUE(f.fonts->Rendered.empty());
}

// Colours asked for in order; after each, whether a new picture was
// rendered. Three pictures are kept, the least recently used one goes.
TEST(ImageTextElement, PicturesAreCachedPerColourPairMostRecentFirst) {
  const TFColor red = RGBRec(255, 0, 0), green = RGBRec(0, 255, 0), blue = RGBRec(0, 0, 255),
                grey = RGBRec(128, 128, 128), white = RGBRec(255, 255, 255), black = RGBRec(0, 0, 0);
  struct Step {
    TFontParams font;
    bool renders;
  };
  // In the first case grey pushes out red; asking for red renders it again and pushes out green,
  // while grey is still kept. In the second the repeated red moves to the front, so grey pushes
  // out green instead.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a fourth pair evicts the first; the first renders again",
       {{FontIn(red), true}, {FontIn(green), true}, {FontIn(blue), true}, {FontIn(grey), true},
        {FontIn(red), true}, {FontIn(grey), false}}},
      {"a hit makes a picture the most recent",
       {{FontIn(red), true}, {FontIn(green), true}, {FontIn(blue), true}, {FontIn(red), false},
        {FontIn(grey), true}, {FontIn(red), false}, {FontIn(green), true}}},
      {"second colour counts only without the flag",
       {{FontIn(red, white, 0), true}, {FontIn(red, black, 0), true}, {FontIn(red, white, 1), true},
        {FontIn(red, black, 1), false}}},
      {"the flag is part of the key", {{FontIn(red, white, 0), true}, {FontIn(red, white, 1), true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service and element for each case, so the rendered count and the cache both start
    // empty.
    Fixture f;
    auto e = CreateImageTextElement(u"Hi", 0, 2, FontIn(black), 0);
    size_t renders = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      // The same element gets a new font at each step. Its text stays the same, so a rise in the
      // rendered count can only come from the colours or the flag.
      e->Font = c.steps[i].font;
      TPoint offset;
      TImage* b = e->GetBitmap(offset);
      ASSERT_NE(b, nullptr);
      renders += c.steps[i].renders ? 1 : 0;
      EXPECT_EQ(f.fonts->Rendered.size(), renders);
      EXPECT_LE(e->CachedBitmapCount(), 3);
    }
  }
}

}  // namespace

}  // namespace in_ovImageTextElementTest
