/*
 * Checks the path text parser and its number reader, the curve evaluation and flattening, and two
 * clipped rectangle routines, mostly against values worked out by hand. The parser turns text into
 * TPath items and answers -1, or the position where it stopped, with the items read so far left in
 * the path. The flattening tests fill a context with control points and two callbacks: one
 * receives the points, the other ends the splitting. The last test runs the whole chain, from text
 * through parser and painter to a bitmap, and compares the covered pixels with those of
 * rsvg-convert.
 */
#include "imaging/ovSvgUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "foundation/ovString.h"
#include "imaging/ImagingTools.h"
#include "imaging/ovRasterizerUtils.h"

namespace in_ovSvgUtilsTest {

namespace {

// Unbounded work (a curve split to full depth, a quadratic sort) takes
// minutes; the sanitizer build runs several times slower than a release one,
// where each of these takes well under a second.
constexpr auto kWorkBound = std::chrono::seconds(30);


// In the expected lists Kind is a bare number that counts down the points of a segment: a line is
// 1, a quadratic 2 then 1, a cubic 3, 2, 1. A move is 0.
struct Item {
  float X, Y;
  int32_t Kind;
};

struct ParseCase {
  const char* Text;
  bool Chained;
  std::vector<Item> Items;
  int32_t Answer;  // -1: all parsed; else the 0-based stop position
};

std::vector<Item> Items(const TPath& p) {
  std::vector<Item> out;
  for (int32_t i = 0; i < p.Count; ++i) out.push_back({p.Items[i].X, p.Items[i].Y, p.Items[i].Kind});
  return out;
}

}  // namespace

TEST(ovSvgUtils, ParseSvgPathCases) {
  // Further pairs after a move become lines. T and S mirror the previous control in the current
  // point: after "Q 5 0 5 5" the T gets 2 x 5 - 5 = 5 and 2 x 5 - 0 = 10, hence (5, 10). S needs a
  // curve before it and is refused straight after a move. Z adds no item. A control point read
  // before a stop stays in the path, as in "Q 1 1".
  const std::vector<ParseCase> cases = {
      {"m 0,0 l 5,4.5 l -5,4.5 l 0,-9", true, {{0, 0, 0}, {5, 4.5f, 1}, {0, 9, 1}, {0, 0, 1}}, -1},
      {"M 10 10 20 20", false, {{10, 10, 0}, {20, 20, 1}}, -1},
      {"m 10,6.5 c 0,1.932 -1.932,1.568 -1.568,0", true,
       {{10, 6.5f, 0}, {10, 8.432f, 3}, {8.068f, 10, 2}, {6.5f, 10, 1}}, -1},
      {"m 10,6.5 c 0,1.932 -1.932,1.568 -1.568,0", false,
       {{10, 6.5f, 0}, {10, 8.432f, 3}, {8.068f, 8.068f, 2}, {8.432f, 6.5f, 1}}, -1},
      {"M0,0 h 10 v 5", false, {{0, 0, 0}, {10, 0, 1}, {10, 5, 1}}, -1},
      {"m 1 1 2 2", false, {{1, 1, 0}, {3, 3, 1}}, -1},
      {"M 0 0 Q 5 0 5 5 T 10 10", false, {{0, 0, 0}, {5, 0, 2}, {5, 5, 1}, {5, 10, 2}, {10, 10, 1}}, -1},
      {"M 0 0 C 1 0 2 1 2 2 S 3 4 4 4", false,
       {{0, 0, 0}, {1, 0, 3}, {2, 1, 2}, {2, 2, 1}, {2, 3, 3}, {3, 4, 2}, {4, 4, 1}}, -1},
      {"M 1e2,-.5E1 H 0 V +3", false, {{100, -5, 0}, {0, -5, 1}, {0, 3, 1}}, -1},
      {"M 0 0 z m 1 1", false, {{0, 0, 0}, {1, 1, 0}}, -1},
      {"", false, {}, -1},
      // Stops: after a rejected letter, at a rejected character or number.
      {"M 0 0 S 1 1 2 2", false, {{0, 0, 0}}, 7},
      {"L 1 1", false, {}, 1},
      {"M 1 1 Z L 2 2", false, {{1, 1, 0}}, 9},
      {"M 1.2.3 4", false, {}, 2},
      {"M 10-5 3", false, {}, 2},
      {"M 0 0 A 5 5 0 0 1 10 10", false, {{0, 0, 0}}, 6},
      {"M 0 0 L 1 1 +2 2", false, {{0, 0, 0}, {1, 1, 1}}, 12},
      {"M 0 0 L 1", false, {{0, 0, 0}}, 9},
      {"M 0 0 Q 1 1", false, {{0, 0, 0}, {1, 1, 2}}, 11},
      {"M 0 0 x", false, {{0, 0, 0}}, 6},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TPath path;
    EXPECT_EQ(ParseSvgPath(FromUTF8(c.Text), path, c.Chained), c.Answer);
    const std::vector<Item> got = Items(path);
    ASSERT_EQ(got.size(), c.Items.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // A small tolerance, because relative offsets are added up in floating point.
      EXPECT_NEAR(got[i].X, c.Items[i].X, 1e-4) << i;
      EXPECT_NEAR(got[i].Y, c.Items[i].Y, 1e-4) << i;
      EXPECT_EQ(got[i].Kind, c.Items[i].Kind) << i;
    }
  }
}

TEST(ovSvgUtils, ParsesALongPathQuickly) {
  std::string text = "M 0 0";
  // Mixes relative and absolute lines, 100,000 in all; with the opening move that makes the
  // 100,001 items expected below. A parser that copied the remaining text for each command would
  // do quadratic work here.
  for (int i = 0; i < 100000; ++i) text += i % 2 ? " L 1 1" : " l 2,-1";
  TPath path;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ParseSvgPath(FromUTF8(text), path, false), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWorkBound);
  EXPECT_EQ(path.Count, 100001);
}

TEST(ovSvgUtils, NumbersAndSeparators) {
  // A read skips leading blanks, takes the number, then the blanks and one comma after it. The 3
  // is at position 14 and its comma at 16, so the read ends at 17. A failed read leaves the
  // position where it was.
  const String text = u"  \t12.5e1 ,  -3 ,, 7";
  int32_t pos = 0;
  float v = 0;
  ASSERT_TRUE(ReadNumber(text, pos, v));
  EXPECT_EQ(v, 125.0f);
  ASSERT_TRUE(ReadNumber(text, pos, v));
  EXPECT_EQ(v, -3.0f);
  EXPECT_EQ(pos, 17);  // one comma only: the second one stops the next read
  EXPECT_FALSE(ReadNumber(text, pos, v));
  EXPECT_EQ(pos, 17);
  TFloatPoint p{};
  pos = 0;
  EXPECT_TRUE(ReadPoint(u"1,2", pos, p));
  EXPECT_EQ(p.X, 1.0f);
  EXPECT_EQ(p.Y, 2.0f);
  // The low byte of U+0161 is 0x61, the letter a. A lookup that cut characters to 8 bits would
  // take it for a member of the set and answer 3 instead of 2.
  EXPECT_EQ(SkipChars(u"ab\u0161c", TCharSet(std::string_view("ab")), 0), 2);
  EXPECT_EQ(SkipChars(u"aaa", TCharSet(std::string_view("a")), 1), 3);
}

TEST(ovSvgUtils, BezierValues) {
  // At 0.5 the weights are 1/4, 1/2 and 1/4: 0 + 5 + 2.5 = 7.5. At 0 and 1 a curve gives its own
  // end points, and a cubic with evenly spaced values is a straight line, hence 1.5 at the middle.
  EXPECT_DOUBLE_EQ(QuadraticBezierValue(0, 10, 10, 0.5), 7.5);
  EXPECT_DOUBLE_EQ(QuadraticBezierValue(3, 10, 7, 0), 3);
  EXPECT_DOUBLE_EQ(QuadraticBezierValue(3, 10, 7, 1), 7);
  EXPECT_DOUBLE_EQ(CubicBezierValue(0.0, 1.0, 2.0, 3.0, 0.5), 1.5);
  EXPECT_DOUBLE_EQ(CubicBezierValue(4.0f, 1.0f, 2.0f, 9.0f, 1.0), 9);
  EXPECT_DOUBLE_EQ(CubicBezierValue(4.0f, 1.0f, 2.0f, 9.0f, 0.0), 4);
}

TEST(ovSvgUtils, FlatteningStepsAreSmall) {
  for (bool cubic : {false, true}) {
    std::vector<TFloatPoint> out;
    TFlattenContext c;
    // LineTo gets the end of each step and not the start of the curve, so the comparison below
    // begins from Points[0].
    c.LineTo = [&out](TFloatPoint p) { out.push_back(p); };
    c.SmallEnough = [](TFloatPoint a, TFloatPoint b) { return std::fabs(b.X - a.X) < 2 && std::fabs(b.Y - a.Y) < 2; };
    c.Points[0] = {0, 0};
    c.Points[1] = {10, 0};
    c.Points[2] = cubic ? TFloatPoint{10, 0} : TFloatPoint{10, 10};
    c.Points[3] = {10, 10};
    const TFloatPoint end = cubic ? c.Points[3] : c.Points[2];
    if (cubic) FlattenCubic(c, c.Points[0], end, 0, 1, 32);
    else FlattenQuadratic(c, c.Points[0], end, 0, 1, 32);
    // The curve moves 10 across in steps shorter than 2, which takes more than five of them.
    ASSERT_GT(out.size(), 4u);
    TFloatPoint prev = c.Points[0];
    for (const TFloatPoint& p : out) {
      EXPECT_LT(std::fabs(p.X - prev.X), 2);
      EXPECT_LT(std::fabs(p.Y - prev.Y), 2);
      // On the curve x = 10 - 10 (1 - t)^k, y = 10 t^k: beyond the chord.
      EXPECT_GE(p.X + 1e-3, p.Y);
      prev = p;
    }
    // Compared without tolerance: the last point must be the given end and not a value computed
    // near it, so that the next segment joins exactly.
    EXPECT_EQ(out.back().X, 10);
    EXPECT_EQ(out.back().Y, 10);
  }
}

TEST(ovSvgUtils, FlatteningAWhollyOutsideCurveGivesItsChord) {
  std::vector<TFloatPoint> out;
  TFlattenContext c;
  c.LineTo = [&out](TFloatPoint p) { out.push_back(p); };
  c.SmallEnough = [](TFloatPoint a, TFloatPoint b) { return std::fabs(b.X - a.X) < 2 && std::fabs(b.Y - a.Y) < 2; };
  c.HasArea = true;
  c.Area = TFloatRect{0, 0, 100, 100};
  // The three points have x of -500 or less, so the curve can't reach the area that starts at 0.
  // One straight step to the end replaces it, however far away the control lies.
  c.Points[0] = {-500, 0};
  c.Points[1] = {-5e7f, 50};
  c.Points[2] = {-500, 100};
  FlattenQuadratic(c, c.Points[0], c.Points[2], 0, 1, 32);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].X, -500);
  EXPECT_EQ(out[0].Y, 100);
  // A huge curve that passes through the area is split finely only there.
  out.clear();
  // The curve runs out to about 3.35e7 and back. Steps shorter than 2 along its whole length would
  // need over 33 million points, so a count below 5000 shows that the parts outside the area were
  // left coarse.
  c.Points[0] = {50, 50};
  c.Points[1] = {6.7e7f, 6.7e7f};
  c.Points[2] = {50, 60};
  FlattenQuadratic(c, c.Points[0], c.Points[2], 0, 1, 32);
  EXPECT_LT(out.size(), 5000u);
  EXPECT_EQ(out.back().Y, 60);
}

TEST(ovSvgUtils, ClippedRectangles) {
  TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(6, 6, pfA8R8G8B8);
  // The rectangle is given by its edges, with right and bottom exclusive. Columns -3 to 3 cut by 1
  // to 6 leave 1 and 2; rows 1 to 9 cut by 0 to 4 leave 1 to 3.
  FillRectClipped(*b, -3, 1, 3, 9, 0xFF112233, TRect{1, 0, 6, 4});
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < 6; ++x) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(b->Pixels8(y));
      EXPECT_EQ(row[x], (x >= 1 && x < 3 && y >= 1 && y < 4) ? 0xFF112233u : 0u) << x << "," << y;
    }
  }
  FillRectClipped(*b, 4, 4, 2, 6, 0xFFFFFFFF, TRect{0, 0, 6, 6});  // empty: nothing
  TRef<TDirectBitmap> f = MakeRef<TDirectBitmap>(6, 6, pfA8R8G8B8);
  DrawRectOutlineClipped(*f, TRect{1, 1, 5, 5}, 0xAAAAAAAA, 0xBBBBBBBB, TRect{0, 0, 6, 6});
  // The first colour draws the top and left sides, the second the right and bottom ones. The
  // second also takes the top right and bottom left corners. With edges 1 and 5 the far sides lie
  // on column and row 4.
  const char* expect[6] = {"......", ".AAAB.", ".A..B.", ".A..B.", ".BBBB.", "......"};
  for (int32_t y = 0; y < 6; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(f->Pixels8(y));
    for (int32_t x = 0; x < 6; ++x) {
      const uint32_t want = expect[y][x] == 'A' ? 0xAAAAAAAA : expect[y][x] == 'B' ? 0xBBBBBBBB : 0;
      EXPECT_EQ(row[x], want) << x << "," << y;
    }
  }
}

// The same path data filled by the painter and by rsvg-convert: the pixels
// more than half covered agree.
TEST(ovSvgUtilsOracle, FilledPathsMatchRsvg) {
  using namespace testing_imaging;
  if (!HaveProgram("rsvg-convert") || !HaveProgram("convert")) GTEST_SKIP() << "no rsvg-convert or convert";
  // The first figure has an inner triangle that runs the opposite way, which makes it a hole. In
  // the third, T mirrors its control to (130, 180), so the curve dips to y = 130, below the
  // picture, and has to be cut off at its edge.
  const std::vector<std::string> paths = {
      "M 10 10 L 90 15 L 60 90 Z M 30 30 L 50 70 L 70 30 Z",
      "m 50,5 c 25,0 45,20 45,45 c 0,25 -20,45 -45,45 c -25,0 -45,-20 -45,-45 c 0,-25 20,-45 45,-45 z",
      "M 10 80 Q 50 -20 90 80 T 170 80 L 170 95 L 10 95 Z",
      "M 5 5 h 60 v 30 h -20 v 40 h -20 v -40 h -20 z",
      "M 20 50 C 20 10 80 10 80 50 S 140 90 140 50 L 140 95 L 20 95 Z",
      "M 100 10 l 25 70 l -70 -45 h 90 l -70 45 z",
      "M10,50 q 20,-40 40,0 t 40,0 t 40,0 v 30 H 10 Z",
  };
  const int32_t w = 180, h = 100;
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  for (size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(paths[k]);
    const std::string svg = dir.File("p.svg"), png = dir.File("p.png"), pgm = dir.File("p.pgm");
    const std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(w) + "' height='" +
                             std::to_string(h) + "'><path fill='#000' d='" + paths[k] + "'/></svg>";
    ASSERT_TRUE(WriteFileBytes(svg, Bytes(text.begin(), text.end())));
    ASSERT_TRUE(RunProgram({"rsvg-convert", "-o", png, svg}));
    // Keeps the alpha channel as a grey picture, so coverage is compared and the colour of the
    // fill plays no part.
    ASSERT_TRUE(RunProgram({"convert", png, "-alpha", "extract", "-depth", "8", pgm}));
    Picture ref;
    ASSERT_TRUE(DecodePnm(ReadFileBytes(pgm), ref));
    ASSERT_EQ(ref.Width, w);
    ASSERT_EQ(ref.Height, h);

    TPath path;
    ASSERT_EQ(ParseSvgPath(FromUTF8(paths[k]), path, false), -1);
    TRef<TRasterHelper> painter = MakeRef<TRasterHelper>();
    painter->Color = 0xFF000000;
    painter->BeginPaint(w, h, 0);
    // The non-zero rule, which is also what SVG uses when a path names no fill rule.
    ASSERT_TRUE(painter->FillPath(path, false));
    TRef<TDirectBitmap> ours = painter->EndPaint();
    int64_t both = 0, either = 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const bool a = ours->Pixels32(y)[x].A > 127, b = ref.At(x, y, 0) > 127;
        both += a && b;
        either += a || b;
      }
    }
    // Two empty pictures would agree perfectly, and the division below needs a count above 0.
    ASSERT_GT(either, 0);
    // Shared pixels divided by those covered in either picture: of 1000 covered ones, 10 may
    // differ.
    EXPECT_GE(static_cast<double>(both) / static_cast<double>(either), 0.99);
  }
}

}  // namespace in_ovSvgUtilsTest
