#include "text/ovTextElement.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/ovException.h"

namespace in_ovTextElementTest {

namespace {

// An element with a fixed advance per character, that counts its
// measurements.
class TFakeElement : public TTextElement {
 public:
  TFakeElement(std::vector<int32_t> widths, TFontParams font = {})
      : TTextElement(font, 0), widths_(std::move(widths)) {
    Length = static_cast<int32_t>(widths_.size());
  }
  void GetFontMetrics(TFontMetrics& m) override { m = TFontMetrics{10, 3, 13}; }
  TCaretPos GetCharPos(int32_t) override { return {}; }
  bool IsSameCluster(int32_t) override { return false; }
  int32_t GetUnderlineSize() override { return 2; }
  int32_t GetUnderlinePosition() override { return -4; }
  int32_t GetRangeWidth(int32_t start, int32_t count) override {
    ++Measured;
    int32_t w = 0;
    for (int32_t i = start; i < start + count; ++i) w += widths_[i];
    return w;
  }
  void GetExtent(TTextExtent& e) override {
    int32_t w = 0;
    for (int32_t v : widths_) w += v;
    e = Extent;
    e.Advance = w;
  }
  TRef<TTextElement> CreateSubElement(int32_t, int32_t) override { return nullptr; }

  int Measured = 0;
  TTextExtent Extent{};

 private:
  std::vector<int32_t> widths_;
};

// Breaks after every space of "ab cd ef".
int32_t SpaceBreaks(TTextElement&, int32_t count, bool) {
  static const std::vector<int32_t> breaks = {0, 3, 6};
  int32_t best = 0;
  for (int32_t b : breaks)
    if (b < count) best = b;
  return best;
}

TEST(TextElement, FindBreakTable) {
  struct TCase {
    std::vector<int32_t> widths;
    int32_t start, maxWidth;
    int32_t expected;
  } cases[] = {
      {{}, 0, 100, 0},                           // empty element
      {{5, 5, 5, 5, 5, 5, 5, 5}, 0, 40, 8},      // exactly the width fits
      {{5, 5, 5, 5, 5, 5, 5, 5}, -3, 40, 8},     // a start below 0 searches from the first
      {{5, 5, 5, 5, 5, 5, 5, 5}, 0, 39, 6},      // back to the last space
      {{5, 5, 5, 5, 5, 5, 5, 5}, 0, 29, 3},      //
      {{5, 5, 5, 5, 5, 5, 5, 5}, 0, 10, 0},      // nothing fits
      {{5, 5, 5, 5, 5, 5, 5, 5}, 6, 10, 2},      // the rest from character 6 fits
      {{5, 5, 5, 5, 5, 5, 5, 5}, 100, 10, 1},    // a start beyond the text is the last character
  };
  for (auto& c : cases) {
    auto e = MakeRef<TFakeElement>(c.widths);
    EXPECT_EQ(e->FindBreak(c.start, c.maxWidth, SpaceBreaks), c.expected)
        << "start " << c.start << " max " << c.maxWidth;
  }
  auto e = MakeRef<TFakeElement>(std::vector<int32_t>{5, 5, 5});
  EXPECT_EQ(e->FindBreak(0, 1, [](TTextElement&, int32_t, bool) { return 0; }), 0);
}

TEST(TextElement, CachedWidthsMeasureEachPrefixAndSuffixOnce) {
  auto e = MakeRef<TFakeElement>(std::vector<int32_t>{1, 2, 3, 4, 5});
  EXPECT_EQ(e->GetCachedWidth(0, 5), e->GetWidth());
  EXPECT_EQ(e->Measured, 0);
  EXPECT_EQ(e->GetCachedWidth(0, 3), 6);
  EXPECT_EQ(e->GetCachedWidth(0, 3), 6);
  EXPECT_EQ(e->Measured, 1);
  EXPECT_EQ(e->GetCachedWidth(2, 3), 12);  // suffix
  EXPECT_EQ(e->GetCachedWidth(2, 3), 12);
  EXPECT_EQ(e->Measured, 2);
  EXPECT_EQ(e->GetCachedWidth(2, 2), 7);  // ends before the last: measured every time
  EXPECT_EQ(e->GetCachedWidth(2, 2), 7);
  EXPECT_EQ(e->Measured, 4);
  EXPECT_EQ(e->GetCachedWidth(3, 100), 9);  // clipped to the text
  EXPECT_EQ(e->GetCachedWidth(1, 0), 0);
  EXPECT_THROW(e->GetCachedWidth(7, 2), EAssertionFailed);
}

TEST(TextElement, ZeroWidthsAreNeverServedFromTheCache) {
  auto e = MakeRef<TFakeElement>(std::vector<int32_t>{0, 0, 4});
  EXPECT_EQ(e->GetCachedWidth(0, 2), 0);
  EXPECT_EQ(e->GetCachedWidth(0, 2), 0);
  EXPECT_EQ(e->Measured, 2);
}

TEST(TextElement, LineRectTable) {
  struct TCase {
    uint8_t colorFlag, style;
    TRect expected;
  } cases[] = {
      // Transparent without bars: the ink box, one pixel wider.
      {1, 0, {100 - 2 + 0, 50, 100 - 2 + 30 + 1, 63}},
      // Opaque: ink and advance together.
      {0, 0, {98, 50, 100 - 2 + 30 + 1 + 0, 63}},
      // Underline: the bar may reach below the cell.
      {1, fsUnderline, {98, 50, 129, 50 + 10 + 4 + 2}},
  };
  for (auto& c : cases) {
    TFontParams f;
    f.ColorFlag = c.colorFlag;
    f.Style = c.style;
    auto e = MakeRef<TFakeElement>(std::vector<int32_t>{10, 10, 5}, f);
    e->Extent = TTextExtent{-2, 30, -3, 25};
    TRect r{};
    e->GetLineRect(r, TPoint{100, 50});
    EXPECT_EQ(r.Left, c.expected.Left);
    EXPECT_EQ(r.Top, c.expected.Top);
    EXPECT_EQ(r.Right, c.expected.Right);
    EXPECT_EQ(r.Bottom, c.expected.Bottom);
  }
  auto e = MakeRef<TFakeElement>(std::vector<int32_t>{10, 10, 5});
  TRect b{};
  e->GetBounds(b, TPoint{3, 4});
  EXPECT_EQ(b.Left, 3);
  EXPECT_EQ(b.Right, 28);
  EXPECT_EQ(b.Bottom, 17);
}

}  // namespace

}  // namespace in_ovTextElementTest
