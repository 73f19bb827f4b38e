// The slide frame inside the view: the named cases, and many random views
// against the numpy model of tests/player/frame_geometry_model.py.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../imaging/ImagingTools.h"
#include "player/ovVekSlideUtils3.h"

namespace in_ovVekFrameGeometryTest {

namespace {

// The design size goes in first, because SetViewSize works out the frame from what is set by then.
// The scales sx and sy are percentages.
TFrameGeometry Make(TSize design, TSize view, bool fill, float sx = 100, float sy = 100) {
  TFrameGeometry g;
  g.SetDesignSize(design.Width, design.Height);
  g.SetViewSize(view, sx, sy, fill);
  return g;
}

void ExpectRect(const TRect& r, const TRect& e, const std::string& what) {
  EXPECT_EQ(r.Left, e.Left) << what;
  EXPECT_EQ(r.Top, e.Top) << what;
  EXPECT_EQ(r.Right, e.Right) << what;
  EXPECT_EQ(r.Bottom, e.Bottom) << what;
}

// The float's bits as eight hex digits, so equal text means an identical value; 1.0f gives
// 3f800000. Copying with memcpy reads the bits without breaking the aliasing rules.
std::string Hex(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", bits);
  return buf;
}

}  // namespace

TEST(FrameGeometry, NamedCases) {
  struct TCase {
    const char* what;
    TSize design, view;
    bool fill;
    // The side that limits the frame takes the view's length, the other follows the proportions,
    // is rounded and, if odd and below the view, raised to even: 201 in a view 1000 wide becomes
    // 202. A height of 101 in a view 101 high stays odd.
    TSize frame;
    // The frame centred in the view and cut to it: (1000 - 562) / 2 = 219 at the top, 781 at the
    // bottom. Half pixels go to the even side, so both 49.5 and 50.5 give 50. The filling frame,
    // 1778 wide, is cut to 0..1000.
    TRect viewRect;
  };
  // One design side of 0 or less replaces the pair: {800, -1} does not keep its 800. The sides of
  // 1000000000 need wide arithmetic, since their product with a view side does not fit in 32 bits.
  const TCase cases[] = {
      {"design size in its own view", {1920, 1080}, {1920, 1080}, false, {1920, 1080}, {0, 0, 1920, 1080}},
      // 562.5 rounds to the even 562, which is even already.
      {"16:9 fitted into a square", {1920, 1080}, {1000, 1000}, false, {1000, 562}, {0, 219, 1000, 781}},
      {"16:9 filling a square", {1920, 1080}, {1000, 1000}, true, {1778, 1000}, {0, 0, 1000, 1000}},
      // 4:3 in 501 x 300: 400 x 300 fits; 2:1 in 301 x 101: 202 x 101 (height reaches the view).
      {"odd width below the view becomes even", {400, 300}, {501, 300}, false, {400, 300}, {50, 0, 450, 300}},
      {"odd side as large as the view stays", {200, 100}, {301, 101}, false, {202, 101}, {50, 0, 252, 101}},
      {"odd computed width", {201, 100}, {1000, 100}, false, {202, 100}, {399, 0, 601, 100}},
      {"empty view", {1920, 1080}, {0, 0}, false, {0, 0}, {0, 0, 0, 0}},
      {"view without height", {1920, 1080}, {500, 0}, true, {0, 0}, {0, 0, 0, 0}},
      {"design side 0 takes 1920 x 1080", {0, 1080}, {960, 540}, false, {960, 540}, {0, 0, 960, 540}},
      {"design side -1 takes 1920 x 1080", {800, -1}, {960, 540}, false, {960, 540}, {0, 0, 960, 540}},
      {"huge design", {1000000000, 1000000000}, {400, 300}, false, {300, 300}, {50, 0, 350, 300}},
  };
  for (const TCase& c : cases) {
    const TFrameGeometry g = Make(c.design, c.view, c.fill);
    EXPECT_EQ(g.FrameSize.Width, c.frame.Width) << c.what;
    EXPECT_EQ(g.FrameSize.Height, c.frame.Height) << c.what;
    ExpectRect(g.GetViewFrameRect(), c.viewRect, c.what);
  }
}

// GetFrameRect lays the frame out in the view passed to it, so the 640 x 480 given to Make does
// not show in the results.
TEST(FrameGeometry, FrameRectOfAnotherView) {
  const TFrameGeometry fit = Make({1920, 1080}, {640, 480}, false);
  ExpectRect(fit.GetFrameRect(1000, 1000), {0, 219, 1000, 781}, "fit");
  ExpectRect(fit.GetFrameRect(1920, 1080), {0, 0, 1920, 1080}, "fit, design view");
  // Fill mode keeps the whole frame, reaching past the view.
  const TFrameGeometry fill = Make({1920, 1080}, {640, 480}, true);
  // The width is 1000 * 16 / 9 = 1778 after rounding, so the left side is (1000 - 1778) / 2 = -389
  // and the right one 1389. GetViewFrameRect would cut this to the view.
  ExpectRect(fill.GetFrameRect(1000, 1000), {-389, 0, 1389, 1000}, "fill");
  ExpectRect(fill.GetFrameRect(0, 0), {0, 0, 0, 0}, "fill, empty view");
  ExpectRect(fit.GetFrameRect(-5, 300), {0, 0, 0, 0}, "fit, negative width");
}

TEST(FrameGeometry, AspectOfOlderDocuments) {
  // Version 12 with "opt_scr_ratio" 1.5: 3:2 whatever the design size.
  for (const TSize design : {TSize{1920, 1080}, TSize{1000, 1000}, TSize{0, 0}}) {
    TFrameGeometry g;
    g.SetDesignSize(design.Width, design.Height);
    g.MinorVersion = 12;
    g.HasScreenRatio = true;
    g.ScreenRatio = 1.5;
    // Called after the version and ratio are set, as the frame is computed here: 1200 / 1.5 = 800
    // high, even for the square design.
    g.SetViewSize({1200, 1200}, 100, 100, false);
    EXPECT_EQ(g.FrameSize.Width, 1200);
    EXPECT_EQ(g.FrameSize.Height, 800);
    EXPECT_DOUBLE_EQ(g.Aspect, 1.5);
  }
  // Without the key the view's own proportions are the frame's.
  TFrameGeometry g;
  // A new geometry without HasScreenRatio and without a design size. A 16:9 frame in this view
  // would be only about 533 wide; the expected 700 shows that no default proportions are used.
  g.MinorVersion = 12;
  g.SetViewSize({700, 300}, 100, 100, false);
  EXPECT_EQ(g.FrameSize.Width, 700);
  EXPECT_EQ(g.FrameSize.Height, 300);
}

// The design size is an upper limit and shrinks by the tighter side: 800 x 600 in 400 x 1000 is
// halved to 400 x 300, and in 1000 x 450 it takes the factor 0.75 and becomes 600 x 450.
TEST(FrameGeometry, FixedSizeNeverEnlarges) {
  struct TCase {
    TSize design, view, frame;
  };
  const TCase cases[] = {
      {{800, 600}, {1920, 1080}, {800, 600}},
      {{800, 600}, {400, 1000}, {400, 300}},
      {{800, 600}, {1000, 450}, {600, 450}},
      {{1920, 1080}, {1000, 1000}, {1000, 562}},  // 562.5 rounded half to even
  };
  for (const TCase& c : cases) {
    TFrameGeometry g;
    g.SetDesignSize(c.design.Width, c.design.Height);
    g.FullFixedSize = true;
    g.SetViewSize(c.view, 100, 100, false);
    EXPECT_EQ(g.FrameSize.Width, c.frame.Width);
    EXPECT_EQ(g.FrameSize.Height, c.frame.Height);
  }
}

TEST(FrameGeometry, NaturalSize) {
  TFloatPoint n;
  // 50 % scale: the frame in unscaled pixels is twice as large.
  EXPECT_TRUE(Make({1920, 1080}, {960, 540}, false, 50, 50).GetSlideNaturalSize(n));
  // 960 pixels at 50 % are 960 * 100 / 50 = 1920 unscaled ones.
  EXPECT_FLOAT_EQ(n.X, 1920);
  EXPECT_FLOAT_EQ(n.Y, 1080);
  // Narrower than 32 unscaled pixels: a stand-in of the frame's proportions.
  EXPECT_FALSE(Make({1920, 1080}, {30, 100}, false).GetSlideNaturalSize(n));
  EXPECT_FLOAT_EQ(n.X, 32);
  // The frame height is 30 * 9 / 16 = 16.875, rounded to 17 and raised to the even 18. Widening 30
  // to 32 makes that 19.2. The point is filled in although the result is false.
  EXPECT_FLOAT_EQ(n.Y, 18.0f * 32.0f / 30.0f);
  EXPECT_FALSE(Make({1920, 1080}, {0, 0}, false).GetSlideNaturalSize(n));
  EXPECT_FLOAT_EQ(n.X, 32);
  EXPECT_FLOAT_EQ(n.Y, 18);
}

// Views of 10 to 4000 pixels, fit and fill, versions 12 and 13, fixed
// size, scales, against the numpy float32 model: every value exact.
TEST(FrameGeometryOracle, MatchesTheNumpyModel) {
  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  // One line of the model's input; the fields stand in the order in which they are written to the
  // file.
  struct TIn {
    int32_t vw, vh;
    float sx, sy;
    bool fill;
    int32_t dw, dh;
    bool fixed;
    int32_t minor;
    bool hasRatio;
    double ratio;
    int32_t rw, rh;
  };
  // A fixed seed, so with the same standard library a reported case number names the same case on
  // the next run.
  std::mt19937 rng(20261215);
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  const float scales[] = {100, 100, 50, 75, 125, 150, 200, 33.3f};
  const TSize designs[] = {{1920, 1080}, {1024, 768}, {1080, 1920}, {1000, 1000}, {0, 0}, {-1, 500}, {7, 3}};
  std::vector<TIn> cases;
  for (int i = 0; i < 20000; ++i) {
    TIn c{};
    c.vw = pick(10, 4000);
    c.vh = pick(10, 4000);
    c.sx = scales[pick(0, 7)];
    // Three cases in four use one scale for both axes; the rest draw the second one separately.
    c.sy = pick(0, 3) == 0 ? scales[pick(0, 7)] : c.sx;
    c.fill = pick(0, 1) == 1;
    // One case in three takes a listed design, which brings in the sides of 0 and -1 that the
    // random range from 1 to 5000 never gives.
    if (pick(0, 2) == 0) {
      const TSize d = designs[pick(0, 6)];
      c.dw = d.Width;
      c.dh = d.Height;
    } else {
      c.dw = pick(1, 5000);
      c.dh = pick(1, 5000);
    }
    c.fixed = pick(0, 4) == 0;
    c.minor = pick(0, 1) == 0 ? 12 : 13 + pick(0, 2);
    c.hasRatio = pick(0, 2) != 0;
    c.ratio = std::uniform_real_distribution<double>(0.2, 5.0)(rng);
    c.rw = pick(10, 4000);
    c.rh = pick(10, 4000);
    cases.push_back(c);
  }
  {
    // The enclosing block closes the stream, and so flushes the file, before the script reads it.
    std::ofstream in(dir.File("cases.txt"));
    // 17 digits bring a double back unchanged. With the default of 6 the model would compute from
    // a slightly different ratio.
    in.precision(17);
    for (const TIn& c : cases)
      in << c.vw << ' ' << c.vh << ' ' << c.sx << ' ' << c.sy << ' ' << c.fill << ' ' << c.dw << ' ' << c.dh << ' '
         << c.fixed << ' ' << c.minor << ' ' << c.hasRatio << ' ' << c.ratio << ' ' << c.rw << ' ' << c.rh << '\n';
  }
  const std::string script = std::string(OV_SOURCE_DIR) + "/tests/player/frame_geometry_model.py";
  ASSERT_TRUE(testing_imaging::RunProgram({"/usr/bin/python3", script, dir.File("cases.txt"), dir.File("out.txt")}));
  std::ifstream out(dir.File("out.txt"));
  size_t i = 0, bad = 0;
  // Output line i belongs to case i. The loop also ends when the output runs short, which the
  // check of i after it catches.
  for (std::string line; std::getline(out, line) && i < cases.size(); ++i) {
    const TIn& c = cases[i];
    TFrameGeometry g;
    g.SetDesignSize(c.dw, c.dh);
    g.FullFixedSize = c.fixed;
    g.MinorVersion = c.minor;
    g.HasScreenRatio = c.hasRatio;
    g.ScreenRatio = c.ratio;
    g.SetViewSize({c.vw, c.vh}, c.sx, c.sy, c.fill);
    const TRect v = g.GetViewFrameRect(), f = g.GetFrameRect(c.rw, c.rh);
    TFloatPoint n;
    // A statement of its own, because it fills n, which is printed below whatever the result is.
    const bool ok = g.GetSlideNaturalSize(n);
    std::ostringstream got;
    // Must match the model's line character for character: frame size, view rectangle, frame
    // rectangle, the flag as 1 or 0, then both floats as bits.
    got << g.FrameSize.Width << ' ' << g.FrameSize.Height << ' ' << v.Left << ' ' << v.Top << ' ' << v.Right << ' '
        << v.Bottom << ' ' << f.Left << ' ' << f.Top << ' ' << f.Right << ' ' << f.Bottom << ' ' << ok << ' '
        << Hex(n.X) << ' ' << Hex(n.Y);
    // Each mismatch is counted, but only the first ten are printed.
    if (got.str() != line && ++bad <= 10) ADD_FAILURE() << "case " << i << ": got " << got.str() << ", model " << line;
  }
  EXPECT_EQ(i, cases.size());
  EXPECT_EQ(bad, 0u);
}

}  // namespace in_ovVekFrameGeometryTest
