// Frame-atlas animation settings: the interval list, comparison and the
// rectangle of a frame.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "imaging/ImageAnimation.h"

namespace in_ImageAnimationTest {

namespace {

// Asks for the interval of each frame in turn, so a test sees the effective values and not the
// stored list, which may be shorter. A Count of zero or below never enters the loop.
std::vector<int32_t> Expanded(const TImageAnimationParams& p) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < p.Count; ++i) out.push_back(ImageAnimationInterval(p, i));
  return out;
}

// Count is set before the parse because ParsePercentList receives it only as a field of p, and the
// result depends on it: "10,20,30" with a count of 2 must end as 10, 20.
TImageAnimationParams Parsed(int32_t count, const char* text) {
  TImageAnimationParams p;
  p.Count = count;
  ParsePercentList(TByteString(text), p);
  return p;
}

}  // namespace

TEST(ImageAnimation, PercentList) {
  struct Case {
    int32_t count;
    const char* text;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {4, "50,200", {50, 200, 200, 200}},  // the last value repeats
      {2, "10,20,30", {10, 20}},           // extra fields are ignored
      {3, "", {100, 100, 100}},            // no text: every frame normal
      {2, "x,70", {0, 70}},                // a field that is no number counts 0
      {3, "5,,", {5, 0, 0}},               // empty fields too
      {1, "-20", {-20}},
      {0, "10,20", {}},
      {-3, "10,20", {}},  // a negative count counts as none
  };
  for (const Case& c : cases) {
    const TImageAnimationParams p = Parsed(c.count, c.text);
    EXPECT_EQ(Expanded(p), c.expected) << c.count << " '" << c.text << "'";
  }
}

// Expanded is of no use with this count, as it would loop 2147483647 times, so single frames are
// asked for. Frame max - 1 is the last valid index.
TEST(ImageAnimation, HugeCountAllocatesOnlyForTheFieldsGiven) {
  const TImageAnimationParams p = Parsed(std::numeric_limits<int32_t>::max(), "40,60");
  EXPECT_LE(p.Intervals.size(), 2u);
  EXPECT_EQ(ImageAnimationInterval(p, 0), 40);
  EXPECT_EQ(ImageAnimationInterval(p, 1), 60);
  EXPECT_EQ(ImageAnimationInterval(p, std::numeric_limits<int32_t>::max() - 1), 60);
  EXPECT_TRUE(ImageAnimationParamsEqual(p, Parsed(std::numeric_limits<int32_t>::max(), "40,60,60")));
}

TEST(ImageAnimation, Equality) {
  const TImageAnimationParams base = Parsed(4, "10,20,30,40");
  EXPECT_TRUE(ImageAnimationParamsEqual(base, base));
  // A list that states its repeats equals one that leaves them out.
  EXPECT_TRUE(ImageAnimationParamsEqual(Parsed(4, "50,200"), Parsed(4, "50,200,200,200")));

  struct Case {
    const char* what;
    TImageAnimationParams other;
  };
  std::vector<Case> cases;
  cases.push_back({"fourth interval", Parsed(4, "10,20,30,41")});
  // Same Count as the base, so the missing list alone has to make the two differ.
  cases.push_back({"empty against given list", [] {
                     TImageAnimationParams p;
                     p.Count = 4;
                     return p;
                   }()});
  // Pointers to members let one loop raise each integer field on a fresh copy of the base, so a
  // field left out of the comparison shows up as its own failure.
  for (auto field : {&TImageAnimationParams::Columns, &TImageAnimationParams::Rows,
                     &TImageAnimationParams::RepeatCount}) {
    TImageAnimationParams p = base;
    p.*field += 1;
    cases.push_back({"integer field", p});
  }
  {
    TImageAnimationParams p = base;
    p.Enabled = true;
    cases.push_back({"enabled", p});
    // Starts again from the base; otherwise Enabled would still differ and hide a comparison that
    // skips Offset.
    p = base;
    p.Offset = 0.5;
    cases.push_back({"offset", p});
  }
  for (const Case& c : cases) EXPECT_FALSE(ImageAnimationParamsEqual(base, c.other)) << c.what;

  TImageAnimationParams nan = base;
  // NaN is unequal to itself, so even an exact copy must compare as different; a bytewise
  // comparison would call them equal.
  nan.Offset = std::numeric_limits<double>::quiet_NaN();
  const TImageAnimationParams copy = nan;
  EXPECT_FALSE(ImageAnimationParamsEqual(nan, copy));
}

TEST(ImageAnimation, DefaultsAndFrameCells) {
  const TImageAnimationParams& d = DefaultImageAnimationParams;
  EXPECT_FALSE(d.Enabled);
  EXPECT_EQ(d.Columns, 1);
  EXPECT_EQ(d.Rows, 1);
  EXPECT_EQ(d.Count, 1);
  EXPECT_TRUE(d.Intervals.empty());
  EXPECT_EQ(d.RepeatCount, 0);
  EXPECT_EQ(d.Offset, 0.0);

  struct Case {
    int32_t w, h, cols, rows, col, row;
    TFloatRect expected;
  };
  const Case cases[] = {
      {100, 50, 3, 1, 1, 0, {static_cast<float>(100.0 / 3), 0.0f, static_cast<float>(200.0 / 3), 50.0f}},
      {64, 64, 4, 4, 3, 3, {48, 48, 64, 64}},
      {10, 7, 2, 2, 0, 1, {0, 3.5f, 5, 7}},  // fractions are kept
  };
  // EXPECT_EQ compares the floats exactly. The thirds of 100 are expected as double quotients
  // narrowed once to float, so FrameCellRect has to arrive at the same rounding.
  for (const Case& c : cases) {
    const TFloatRect r = FrameCellRect(c.w, c.h, c.cols, c.rows, c.col, c.row);
    EXPECT_EQ(r.Left, c.expected.Left);
    EXPECT_EQ(r.Top, c.expected.Top);
    EXPECT_EQ(r.Right, c.expected.Right);
    EXPECT_EQ(r.Bottom, c.expected.Bottom);
  }
}

}  // namespace in_ImageAnimationTest
