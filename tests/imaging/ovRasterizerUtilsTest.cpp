/*
 * Drives the path painter from outside and judges it by its answers and by the pixels it leaves.
 * The usual round is BeginPaint, which opens a bitmap with a background word, then FillPath or
 * StrokePath, then EndPaint, which hands the bitmap back; a background of 0 makes painted pixels
 * stand out. The tests go from refused input and wrong call order, through exact pixels of small
 * figures and gradient tables, to extreme coordinates under a time bound. The last test has cairo
 * draw the same scenes through a Python script and compares the two results pixel by pixel, within
 * set tolerances.
 */
#include "imaging/ovRasterizerUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "foundation/ovException.h"
#include "imaging/RasterTestUtils.h"

namespace in_ovRasterizerUtilsTest {

using namespace rastertest;

// Unbounded work (a curve split to full depth, a quadratic sort) takes
// minutes; the sanitizer build on a loaded two-core machine runs tens of
// times slower than a release one, where each of these takes well under a
// second. The bound tells the two apart without depending on the load.
constexpr auto kWorkBound = std::chrono::seconds(30);

namespace {

// Reads the pixel as one 32-bit word, with alpha in the top byte, which is why later checks shift
// by 24. Nothing is checked here: x and y must lie inside the bitmap and its pixels must take 4
// bytes.
uint32_t PixelAt(const TDirectBitmap& b, int32_t x, int32_t y) {
  return reinterpret_cast<const uint32_t*>(b.Pixels8(y))[x];
}

// Paints in the painter's default colour, which the tests below expect to be 0xFFFFFFFF. EndPaint
// also runs when FillPath answers false, so a refused path still yields a bitmap to look at.
TRef<TDirectBitmap> Fill(const TPath& path, int32_t w, int32_t h, bool evenOdd = false, bool* answer = nullptr) {
  TRef<TRasterHelper> p = MakeRef<TRasterHelper>();
  p->BeginPaint(w, h, 0);
  const bool ok = p->FillPath(path, evenOdd);
  if (answer) *answer = ok;
  return p->EndPaint();
}

bool Blank(const TDirectBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      if (PixelAt(b, x, y) != 0) return false;
  return true;
}

// A call that raises nothing gives "(none)", so a missing assertion shows up as a readable text
// mismatch. Exceptions of another type pass through to the test framework.
std::u16string AssertionText(const std::function<void()>& f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  return u"(none)";
}

}  // namespace

TEST(ovRasterizerUtils, MalformedPathsAnswerFalseAndDrawNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* Name;
    std::vector<TPathItem> Items;
  };
  // A curve's control points must be followed by its end point: a quadratic takes two items and a
  // cubic three. The two "cut short" paths stop one item early. After an end of figure a new move
  // is needed before the next line.
  const std::vector<Case> cases = {
      {"no move first", {{1, 1, pkLineTo}, {5, 1, pkLineTo}, {5, 5, pkLineTo}}},
      {"quadratic cut short", {{0, 0, pkMoveTo}, {10, 0, pkQuadratic}}},
      {"cubic cut short", {{0, 0, pkMoveTo}, {10, 0, pkLineTo}, {10, 10, pkCubic}, {0, 10, pkCubic}}},
      {"line after end of figure", {{0, 0, pkMoveTo}, {9, 0, pkLineTo}, {9, 9, pkLineTo}, {0, 0, pkEndFigure},
                                    {3, 3, pkLineTo}}},
      {"end of figure first", {{0, 0, pkEndFigure}, {0, 0, pkMoveTo}, {9, 9, pkLineTo}, {0, 9, pkLineTo}}},
      {"NaN point", {{0, 0, pkMoveTo}, {9, 0, pkLineTo}, {nan, 9, pkLineTo}}},
      {"NaN control point", {{0, 0, pkMoveTo}, {9, 0, pkLineTo}, {4, nan, pkQuadratic}, {0, 9, pkLineTo}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TPath path;
    for (const TPathItem& it : c.Items) PathAddItem(path, it.X, it.Y, it.Kind);
    // Both ways of drawing must refuse the path, and with a fresh painter for each, a state left
    // over by the fill can't hide a fault of the stroke.
    for (bool stroke : {false, true}) {
      TRef<TRasterHelper> p = MakeRef<TRasterHelper>();
      p->BeginPaint(12, 12, 0);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(stroke ? p->StrokePath(path, 2, false) : p->FillPath(path, false));
      EXPECT_LT(std::chrono::steady_clock::now() - start, kWorkBound);
      // A refused stroke must also put the mode back to 0, or the next fill on the same painter
      // would start in stroke mode.
      EXPECT_EQ(p->StrokeMode, 0);
      EXPECT_TRUE(Blank(*p->EndPaint()));
    }
  }
  // An item kind the painter doesn't know raises an assertion, whereas the badly ordered paths
  // above just answer false.
  TPath unknown;
  PathAddItem(unknown, 0, 0, pkMoveTo);
  PathAddItem(unknown, 5, 5, -1);
  TRef<TRasterHelper> p = MakeRef<TRasterHelper>();
  p->BeginPaint(4, 4, 0);
  EXPECT_EQ(AssertionText([&] { p->FillPath(unknown, false); }), u"Unknown Path Command");
  // The assertion leaves the painter open, and releasing an open painter raises as well, so it is
  // closed before p goes out of scope.
  p->EndPaint();
}

TEST(ovRasterizerUtils, PaintingLifecycleChecks) {
  TRef<TRasterHelper> p = MakeRef<TRasterHelper>();
  // The refused BeginPaint must not count as an opening: the EndPaint on the next line still
  // complains that there was none.
  EXPECT_EQ(AssertionText([&] { p->BeginPaint(0, 10, 0); }), u"TRasterHelper.BeginPaint: W or H = 0");
  EXPECT_EQ(AssertionText([&] { p->EndPaint(); }), u"No Previous Call of TRasterHelper.BeginPaint");
  EXPECT_EQ(AssertionText([&] { p->BeginPaintOn(nullptr); }), u"ABitmap Parameter Not Assigned");
  TRef<TDirectBitmap> grey = MakeRef<TDirectBitmap>(4, 4, pfR8G8B8);
  EXPECT_EQ(AssertionText([&] { p->BeginPaintOn(grey.Get()); }), u"Ivalid ABitmap PixelFormat");
  // Too large: nothing is allocated and the painter stays usable.
  EXPECT_THROW(p->BeginPaint(40000, 10, 0), EBitmapTooLarge);
  // The second BeginPaint is refused while the first is open, yet the first bitmap survives it:
  // EndPaint hands it back with its background word 0x80112233 intact.
  p->BeginPaint(3, 2, 0x80112233);
  EXPECT_EQ(AssertionText([&] { p->BeginPaint(3, 2, 0); }), u"Previous TRasterHelper.BeginPaint not Closed");
  TRef<TDirectBitmap> b = p->EndPaint();
  EXPECT_EQ(PixelAt(*b, 2, 1), 0x80112233u);
  // BeginPaintSize takes its background from Color with the alpha cleared, so 0xFFABCDEF becomes
  // 0x00ABCDEF. Color therefore has to be set before the call.
  p->Color = 0xFFABCDEF;
  p->BeginPaintSize(2, 2);
  EXPECT_EQ(PixelAt(*p->EndPaint(), 0, 0), 0x00ABCDEFu);

  // Painting on a caller's bitmap draws straight into it: EndPaint answers the same object, not a
  // copy. The last two numbers of PathAddRect are width and height, so the square runs from 1 to 3
  // and covers pixel 1,1.
  TRef<TDirectBitmap> target = MakeRef<TDirectBitmap>(8, 8, pfA8B8G8R8);
  p->BeginPaintOn(target.Get());
  TPath r;
  PathAddRect(r, 1, 1, 2, 2);
  EXPECT_TRUE(p->FillPath(r, false));
  EXPECT_EQ(p->EndPaint().Get(), target.Get());
  EXPECT_EQ(PixelAt(*target, 1, 1), 0xFFABCDEFu);

  // Detach takes the painter out of its TRef, so that Release is called by hand inside
  // EXPECT_THROW. Left to the TRef, the exception would come out of a destructor.
  TRasterHelper* open = MakeRef<TRasterHelper>().Detach();
  open->BeginPaint(2, 2, 0);
  EXPECT_THROW(open->Release(), EAssertionFailed);
}

TEST(ovRasterizerUtils, PainterEdgeCases) {
  {
    SCOPED_TRACE("stroke of width 0");
    TPath path;
    PathAddRect(path, 1, 1, 8, 8);
    TRef<TRasterHelper> p = MakeRef<TRasterHelper>();
    p->BeginPaint(10, 10, 0);
    // A width of 0 is a valid request that paints nothing, so the answer is true, unlike the false
    // of a malformed path.
    EXPECT_TRUE(p->StrokePath(path, 0, true));
    EXPECT_TRUE(Blank(*p->EndPaint()));
  }
  {
    SCOPED_TRACE("clip right 60");
    TPath path;
    PathAddRect(path, -5, -5, 200, 100);
    TRef<TRasterHelper> p = MakeRef<TRasterHelper>();
    // The clip is set before BeginPaint and has to survive it. Right is exclusive: column 59 is
    // painted and column 60 is not. Bottom is left at its default, which must reach at least the
    // last row, 49.
    p->ClipRect.Right = 60;
    p->ClipRect.Top = 10;
    p->ClipRect.Left = 3;
    p->BeginPaint(100, 50, 0);
    EXPECT_TRUE(p->FillPath(path, false));
    TRef<TDirectBitmap> b = p->EndPaint();
    for (int32_t y = 0; y < 50; ++y)
      for (int32_t x = 0; x < 100; ++x)
        EXPECT_EQ(PixelAt(*b, x, y), (x >= 3 && x < 60 && y >= 10) ? 0xFFFFFFFFu : 0u) << x << "," << y;
  }
  {
    SCOPED_TRACE("horizontal stroke with flat ends");
    TPath path;
    PathAddItem(path, 2, 5, pkMoveTo);
    PathAddItem(path, 12, 5, pkLineTo);
    PathAddItem(path, 12, 5, pkLineTo);  // a repeated point changes nothing
    TRef<TRasterHelper> p = MakeRef<TRasterHelper>();
    p->BeginPaint(16, 10, 0);
    // A width of 2 reaches 1 to either side of y = 5, so the band runs from 4 to 6 and fills rows
    // 4 and 5. Flat ends add no length: columns 2 to 11 are covered, and 12 is not.
    EXPECT_TRUE(p->StrokePath(path, 2, false));
    TRef<TDirectBitmap> b = p->EndPaint();
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 16; ++x)
        EXPECT_EQ(PixelAt(*b, x, y) >> 24, (x >= 2 && x < 12 && (y == 4 || y == 5)) ? 255u : 0u) << x << "," << y;
  }
  {
    SCOPED_TRACE("closed stroke leaves the inside empty");
    TPath path;
    PathAddRect(path, 4, 4, 12, 12);
    TRef<TRasterHelper> p = MakeRef<TRasterHelper>();
    p->BeginPaint(20, 20, 0);
    // The rectangle runs from 4 to 16 and the stroke reaches 1 to either side. The left band fills
    // columns 3 and 4, and the bottom band rows 15 and 16, while column 2 and the middle stay
    // empty.
    EXPECT_TRUE(p->StrokePath(path, 2, true));
    TRef<TDirectBitmap> b = p->EndPaint();
    EXPECT_EQ(PixelAt(*b, 10, 10), 0u);
    EXPECT_EQ(PixelAt(*b, 3, 10) >> 24, 255u);
    EXPECT_EQ(PixelAt(*b, 4, 10) >> 24, 255u);
    EXPECT_EQ(PixelAt(*b, 10, 15) >> 24, 255u);
    EXPECT_EQ(PixelAt(*b, 2, 10), 0u);
  }
  {
    SCOPED_TRACE("point transform");
    TPath path;
    PathAddRect(path, 1, 1, 2, 2);
    TRef<TRasterHelper> p = MakeRef<TRasterHelper>();
    // The square from 1 to 3 is doubled to 2 to 6, so pixel 5 is its last one and 6 lies outside.
    // After ResetTransform the same path ends at 3 again, which leaves 5,5 empty.
    p->PointTransform = [](TRasterHelper&, const TPathItem& it) { return TFloatPoint{it.X * 2, it.Y * 2}; };
    p->BeginPaint(8, 8, 0);
    EXPECT_TRUE(p->FillPath(path, false));
    TRef<TDirectBitmap> b = p->EndPaint();
    EXPECT_EQ(PixelAt(*b, 2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(*b, 5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(*b, 6, 6), 0u);
    p->ResetTransform();
    p->BeginPaint(8, 8, 0);
    EXPECT_TRUE(p->FillPath(path, false));
    EXPECT_EQ(PixelAt(*p->EndPaint(), 5, 5), 0u);
  }
  {
    SCOPED_TRACE("half coverage scales alpha");
    TPath path;
    // The rectangle runs from 0.5 to 1.5 and covers half of pixel 0 and half of pixel 1. Half of
    // 255 is 127.5, cut to 0x7F. The colour bytes stay at 0xFF, so the result isn't multiplied by
    // alpha.
    PathAddRect(path, 0.5f, 0, 1, 1);
    TRef<TDirectBitmap> b = Fill(path, 3, 1);
    EXPECT_EQ(PixelAt(*b, 0, 0), 0x7FFFFFFFu);
    EXPECT_EQ(PixelAt(*b, 1, 0), 0x7FFFFFFFu);
  }
}

TEST(ovRasterizerUtils, LinearGradients) {
  {
    TRef<TLinearGradient> g = MakeRef<TLinearGradient>();
    // The stops are added in reverse, so the right colours at both ends show that they are ordered
    // by position and not by the order of the calls.
    g->AddStop(1, 0xFF0000FF);
    g->AddStop(0, 0xFFFF0000);
    ASSERT_TRUE(g->SetLine(TFloatPoint{0, 0}, TFloatPoint{0, 100}));
    g->BuildTable(1);
    TPath path;
    // The height is 101 so that rows 0 and 100 fall exactly on the two ends of the line. The pure
    // end colours there show that the gradient is sampled at the row number itself and not half a
    // pixel further; row 50 is then exactly halfway.
    PathAddRect(path, 0, 0, 4, 101);
    TRef<TRasterHelper> p = MakeRef<TRasterHelper>();
    // The painter gets a plain pointer; g stays alive here until the drawing is done.
    p->Gradient = g.Get();
    p->BeginPaint(4, 101, 0);
    EXPECT_TRUE(p->FillPath(path, false));
    TRef<TDirectBitmap> b = p->EndPaint();
    EXPECT_EQ(PixelAt(*b, 2, 0), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(*b, 2, 100), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(*b, 2, 50), LerpColor(0xFFFF0000, 0xFF0000FF, 128));
    EXPECT_EQ(g->Table[512], LerpColor(0xFFFF0000, 0xFF0000FF, 128));
    // Constant across the perpendicular, clamped beyond the ends.
    EXPECT_EQ(g->ColorAt(TFloatPoint{-300, 50}), g->Table[512]);
    EXPECT_EQ(g->ColorAt(TFloatPoint{7, -40}), 0xFFFF0000u);
    EXPECT_EQ(g->ColorAt(TFloatPoint{7, 1e30f}), 0xFF0000FFu);
  }
  {
    TRef<TLinearGradient> g = MakeRef<TLinearGradient>();
    g->AddStop(0.3f, 0xFF102030);
    g->SetLine(TFloatPoint{0, 0}, TFloatPoint{10, 0});
    // One stop gives its colour to the whole table, wherever it lies. The argument scales alpha:
    // 0.5 of 255 is 127.5, which is rounded up to 0x80.
    g->BuildTable(0.5f);
    for (uint32_t c : g->Table) ASSERT_EQ(c, 0x80102030u);
    // Without stops the table is opaque black. A line whose two ends coincide has no direction, so
    // SetLine answers false and leaves InvDet at 0.
    TRef<TLinearGradient> none = MakeRef<TLinearGradient>();
    none->BuildTable(1);
    EXPECT_EQ(none->Table[700], 0xFF000000u);
    EXPECT_FALSE(none->SetLine(TFloatPoint{3, 3}, TFloatPoint{3, 3}));
    EXPECT_EQ(none->Basis.InvDet, 0);
  }
  {
    // Stops of equal position: the later one goes after, so a hard edge.
    TRef<TLinearGradient> g = MakeRef<TLinearGradient>();
    g->AddStop(0, 0xFF000000);
    g->AddStop(0.5f, 0xFFFF0000);
    g->AddStop(0.5f, 0xFF00FF00);
    g->AddStop(1, 0xFF00FF00);
    g->BuildTable(1);
    EXPECT_EQ(g->Stops.Items[1].Color, 0xFFFF0000u);
    // Entry 510 is 510/512 of the way from the first stop to the red one, which makes a weight of
    // 255 out of 256. Two entries later the table is already pure green, with no blend of red and
    // green between.
    EXPECT_EQ(g->Table[510], LerpColor(0xFF000000, 0xFFFF0000, 255));
    EXPECT_EQ(g->Table[512], 0xFF00FF00u);
  }
  {
    TRef<TLinearGradient> g = MakeRef<TLinearGradient>();
    g->AddStop(0, 0xFF000000);
    // AddStop takes a position above 1 without complaint; the refusal comes when the table is
    // built.
    g->AddStop(1.5f, 0xFFFFFFFF);
    EXPECT_THROW(g->BuildTable(1), EAssertionFailed);
  }
}

// Hostile geometry: an answer within a second, nothing outside the bitmap.
TEST(ovRasterizerUtils, HostileGeometry) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* Name;
    TPath Path;
    bool Answer;
  };
  std::vector<Case> cases;
  auto make = [](std::initializer_list<TPathItem> items) {
    TPath p;
    for (const TPathItem& it : items) PathAddItem(p, it.X, it.Y, it.Kind);
    return p;
  };
  // Infinite coordinates are accepted and answer true, unlike the NaN points of the malformed
  // paths.
  cases.push_back({"infinite points", make({{0, 0, pkMoveTo}, {inf, 10, pkLineTo}, {-inf, inf, pkLineTo}}), true});
  cases.push_back({"1e30 points", make({{1e30f, -1e30f, pkMoveTo}, {10, 10, pkLineTo}, {-1e30f, 5, pkLineTo}}), true});
  cases.push_back({"huge quadratic through the area",
                   make({{10, 10, pkMoveTo}, {1e30f, 1e30f, pkQuadratic}, {20, 30, pkLineTo}}), true});
  cases.push_back({"huge cubic through the area",
                   make({{10, 10, pkMoveTo}, {-1e30f, 1e30f, pkCubic}, {1e30f, -1e30f, pkCubic}, {30, 40, pkLineTo}}),
                   true});
  {
    // A wavy ring of 100,000 points, every third one a curve's control.
    TPath many;
    // The radius alternates between 27.3 and 28.7, so the ring stays inside the 64 x 64 bitmap.
    // After the move, the items repeat as control, curve end, line. The last index, 99,999, is
    // divisible by 3 and so is a line: the path doesn't end in the middle of a curve, which would
    // turn the answer into false.
    for (int i = 0; i < 100000; ++i) {
      const double a = i * 2 * M_PI / 100000;
      const double r = 28 + (i % 2 ? 0.7 : -0.7);
      PathAddItem(many, static_cast<float>(32 + r * std::cos(a)), static_cast<float>(32 + r * std::sin(a)),
                  i == 0 ? pkMoveTo : (i % 3 == 1 ? pkQuadratic : (i % 3 == 2 ? pkQuadratic : pkLineTo)));
    }
    cases.push_back({"100,000 edges", many, true});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool stroke : {false, true}) {
      TRef<TRasterHelper> p = MakeRef<TRasterHelper>();
      p->BeginPaint(64, 64, 0);
      const auto start = std::chrono::steady_clock::now();
      // The pixels aren't compared here; the answer, the time taken and a clean EndPaint are what
      // counts.
      EXPECT_EQ(stroke ? p->StrokePath(c.Path, 3, true) : p->FillPath(c.Path, false), c.Answer);
      EXPECT_LT(std::chrono::steady_clock::now() - start, kWorkBound);
      p->EndPaint();
    }
  }
}

// A curve whose control points all lie outside the bitmap is drawn as its
// chord; inside the bitmap that is exactly what the curve gives.
TEST(ovRasterizerUtils, CurvesOutsideTheAreaAreExactInside) {
  // The three paths share two edges that cross the bitmap and differ in how they return from (-10,
  // 80) to (-10, -40). The controls at x = -3e7 and x = -30 keep both curves at x = -10 or less,
  // left of column 0, so inside the bitmap the closing edge matters just for the rows it spans,
  // and these are the same for all three.
  TPath curved, chord, near;
  for (TPath* p : {&curved, &chord, &near}) {
    PathAddItem(*p, -10, -40, pkMoveTo);
    PathAddItem(*p, 30, 20, pkLineTo);
    PathAddItem(*p, -10, 80, pkLineTo);
  }
  PathAddItem(curved, -3e7f, 20, pkQuadratic);  // far left of the bitmap
  PathAddItem(curved, -10, -40, pkLineTo);
  PathAddItem(near, -30, 20, pkQuadratic);  // just left of it
  PathAddItem(near, -10, -40, pkLineTo);
  PathAddItem(chord, -10, -40, pkLineTo);
  const auto start = std::chrono::steady_clock::now();
  TRef<TDirectBitmap> a = Fill(curved, 40, 40), b = Fill(chord, 40, 40), c = Fill(near, 40, 40);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWorkBound);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      EXPECT_EQ(PixelAt(*a, x, y), PixelAt(*b, x, y)) << x << "," << y;
      EXPECT_EQ(PixelAt(*c, x, y), PixelAt(*b, x, y)) << x << "," << y;
    }
  }
}

// Fills, strokes and gradients drawn by cairo with the same geometry.
TEST(ovRasterizerUtilsOracle, MatchesCairo) {
  if (!HaveOracle()) GTEST_SKIP() << "no python3";
  std::vector<Scene> scenes;
  // The mode text serves twice: it goes into the scene file for the script and is parsed again
  // further down to set up our painter, so both draw with the same numbers.
  auto scene = [&](const char* name, const std::string& mode, bool evenOdd, const std::function<void(TPath&)>& build) {
    Scene s;
    s.Name = name;
    s.Width = 120;
    s.Height = 100;
    s.Mode = mode;
    s.EvenOdd = evenOdd;
    build(s.Path);
    scenes.push_back(s);
  };
  auto circle = [](TPath& p, float cx, float cy, float r) {
    // 0.5523 of the radius is the usual handle length for a cubic that stands in for a quarter
    // circle; a radius of 40 gives about 22.1. The kind of a curve is taken from its first item,
    // so marking the end point as pkCubic does no harm.
    const float k = 0.5523f * r;
    PathAddItem(p, cx + r, cy, pkMoveTo);
    const float pts[4][6] = {{cx + r, cy + k, cx + k, cy + r, cx, cy + r},
                             {cx - k, cy + r, cx - r, cy + k, cx - r, cy},
                             {cx - r, cy - k, cx - k, cy - r, cx, cy - r},
                             {cx + k, cy - r, cx + r, cy - k, cx + r, cy}};
    for (const auto& q : pts) {
      PathAddItem(p, q[0], q[1], pkCubic);
      PathAddItem(p, q[2], q[3], pkCubic);
      PathAddItem(p, q[4], q[5], pkCubic);
    }
  };
  scene("circle", "fill", false, [&](TPath& p) { circle(p, 60.3f, 49.6f, 40); });
  // Both circles run in the same direction, so the non-zero rule would fill the inner one too. The
  // hole appears with the even-odd rule.
  scene("ring_evenodd", "fill", true, [&](TPath& p) {
    circle(p, 60, 50, 45);
    circle(p, 55.5f, 52.25f, 22);
  });
  scene("round_rect", "fill", false, [](TPath& p) { PathAddRoundRect(p, 8.5f, 6.25f, 100, 85, 24); });
  // The outline stops at (70, 90) without returning to (20, 90): a fill closes the figure by
  // itself.
  scene("glyph", "fill", false, [](TPath& p) {
    PathAddItem(p, 20, 90, pkMoveTo);
    PathAddItem(p, 20, 10, pkQuadratic);
    PathAddItem(p, 60, 10, pkQuadratic);
    PathAddItem(p, 100, 10, pkCubic);
    PathAddItem(p, 110, 60, pkCubic);
    PathAddItem(p, 70, 60, pkCubic);
    PathAddItem(p, 70, 90, pkLineTo);
  });
  scene("zigzag", "stroke 3 open", false, [](TPath& p) {
    PathAddItem(p, 10, 20, pkMoveTo);
    PathAddItem(p, 40, 80, pkLineTo);
    PathAddItem(p, 70, 25.5f, pkLineTo);
    PathAddItem(p, 110, 70, pkLineTo);
  });
  scene("arc_stroke", "stroke 5.5 open", false, [](TPath& p) {
    PathAddItem(p, 10, 90, pkMoveTo);
    PathAddItem(p, 10, 10, pkCubic);
    PathAddItem(p, 110, 10, pkCubic);
    PathAddItem(p, 110, 90, pkCubic);
  });
  scene("triangle_stroke", "stroke 4 closed", false, [](TPath& p) {
    PathAddItem(p, 15, 85, pkMoveTo);
    PathAddItem(p, 60, 12, pkLineTo);
    PathAddItem(p, 105, 85, pkLineTo);
    PathAddItem(p, 15, 85, pkLineTo);
  });
  // The gradient line runs from 10 to 110 in a picture 120 wide, so the flat colour beyond either
  // end is compared as well.
  scene("gradient_across", "gradient 10 0 110 0 FFFF0000 FF0000FF", false,
        [](TPath& p) { PathAddRect(p, 0, 0, 120, 100); });
  scene("gradient_diagonal", "gradient 20 10 90 80 FF20E040 FFF0F0F0", false,
        [](TPath& p) { PathAddRect(p, 5, 5, 110, 90); });

  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  WriteText(dir.File("scenes.txt"), SceneText(scenes));
  // The last argument is the directory itself; the script's results are read back from it as one
  // raw file for each scene, 4 bytes a pixel.
  ASSERT_TRUE(testing_imaging::RunProgram({kPython, kOracle, "cairo", dir.File("scenes.txt"), dir.File("")}));
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.Name);
    const testing_imaging::Bytes ref = testing_imaging::ReadFileBytes(dir.File(s.Name + ".raw"));
    ASSERT_EQ(ref.size(), static_cast<size_t>(s.Width) * s.Height * 4);
    TRef<TRasterHelper> p = MakeRef<TRasterHelper>();
    // Declared outside the if, so that the gradient outlives the painting that uses it.
    TRef<TLinearGradient> g;
    if (s.Mode.rfind("gradient", 0) == 0) {
      float x0, y0, x1, y1;
      unsigned c0, c1;
      ASSERT_EQ(std::sscanf(s.Mode.c_str(), "gradient %f %f %f %f %x %x", &x0, &y0, &x1, &y1, &c0, &c1), 6);
      g = MakeRef<TLinearGradient>();
      g->AddStop(0, c0);
      g->AddStop(1, c1);
      g->SetLine(TFloatPoint{x0, y0}, TFloatPoint{x1, y1});
      g->BuildTable(1);
      p->Gradient = g.Get();
    }
    p->BeginPaint(s.Width, s.Height, 0);
    if (s.Mode.rfind("stroke", 0) == 0) {
      float width = 0;
      // The %15s below leaves room for the closing zero in these 16 bytes.
      char kind[16] = {};
      ASSERT_EQ(std::sscanf(s.Mode.c_str(), "stroke %f %15s", &width, kind), 2);
      ASSERT_TRUE(p->StrokePath(s.Path, width, std::string(kind) == "closed"));
    } else {
      ASSERT_TRUE(p->FillPath(s.Path, s.EvenOdd));
    }
    TRef<TDirectBitmap> b = p->EndPaint();
    double sum = 0;
    int32_t worst = 0, worstColour = 0;
    for (int32_t y = 0; y < s.Height; ++y) {
      for (int32_t x = 0; x < s.Width; ++x) {
        const uint8_t* r = &ref[(static_cast<size_t>(y) * s.Width + x) * 4];
        const TFColorA ours = b->Pixels32(y)[x];
        const int32_t d = std::abs(ours.A - r[3]);
        worst = std::max(worst, d);
        sum += d;
        // At full alpha, plain colours and colours multiplied by alpha are the same, so colours
        // are compared just there. The reference bytes come in the order B, G, R, A.
        if (g && ours.A == 255 && r[3] == 255) {
          worstColour = std::max({worstColour, std::abs(ours.B - r[0]), std::abs(ours.G - r[1]),
                                  std::abs(ours.R - r[2])});
        }
      }
    }
    // A single edge pixel may differ by 24 of 255, since two rasterizers round coverage
    // differently, but the average over the picture must stay below 1. Without a gradient
    // worstColour stays 0, and that check passes by itself.
    EXPECT_LE(worst, 24);
    EXPECT_LT(sum / (s.Width * s.Height), 1.0);
    EXPECT_LE(worstColour, 2);
  }
}

}  // namespace in_ovRasterizerUtilsTest
