/*
 * Checks how border settings turn a picture's size into a visible rectangle and a border width,
 * and when two sets of settings count as equal. Both tests start from the default settings and
 * change single fields, so a result can be traced to the fields a row names. The rectangle is
 * built in steps: aspect, zoom and pan choose a box within the picture, then crop trims that box.
 */
#include "text/ovVekTextThread.h"

#include <gtest/gtest.h>

#include <limits>

namespace in_ovVekTextThreadTest {

namespace {

// NaN and infinity stand for damaged settings. Each row using them expects the affected setting to
// be ignored, giving the full picture or no border.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(BorderParams, CalcBorderRectsTable) {
  // Works on its own copy of the defaults, so no row sees another row's changes.
  auto with = [](auto change) {
    TBorderParams p = DefaultBorderParams;
    change(p);
    return p;
  };
  // An aspect of 1 in 400 x 200 keeps a 200 wide box in the middle, 100 to 300. Pan is a
  // percentage of the spare room on one side: 100 moves the box by the full 100 pixels, and -500
  // is held at -100. Positive Y moves it down.
  struct TCase {
    const char* what;
    // Crop values are percentages taken off each side of the box, not of the picture: 10 from the
    // left of a box at 100 to 300 gives 120. Opposite sides adding up to more than 100 cancel the
    // crop. At exactly 100 one pixel is kept, added to the right, or to the left when the box
    // already ends there, as in 399 to 400.
    TBorderParams params;
    int32_t w, h;
    // Divides the width the aspect asks for: at 2 an aspect of 1 needs 200 / 2 = 100 pixels, so
    // the box is 150 to 250.
    float scaleX;
    // Holds edges, not a position and size.
    TFloatRect rect;
    // The border is reported beside the rectangle and does not shrink it: a width of 10 leaves the
    // aspect box at 50 to 150.
    float border;
  } cases[] = {
      {"all off", DefaultBorderParams, 400, 200, 1, {0, 0, 400, 200}, 0},
      {"aspect 1", with([](TBorderParams& p) { p.EnableAspect = true, p.Aspect = 1; }), 400, 200, 1,
       {100, 0, 300, 200}, 0},
      {"aspect 1, pan right", with([](TBorderParams& p) { p.EnableAspect = true, p.Aspect = 1, p.Pan = {100, 0}; }),
       400, 200, 1, {200, 0, 400, 200}, 0},
      {"pan beyond range clamps",
       with([](TBorderParams& p) { p.EnableAspect = true, p.Aspect = 1, p.Pan = {-500, 0}; }), 400, 200, 1,
       {0, 0, 200, 200}, 0},
      {"taller aspect cuts rows", with([](TBorderParams& p) { p.EnableAspect = true, p.Aspect = 4; }), 400, 200, 1,
       {0, 50, 400, 150}, 0},
      {"own aspect, zoom 50", with([](TBorderParams& p) { p.EnableAspect = true, p.Zoom = 50; }), 400, 200, 1,
       {100, 50, 300, 150}, 0},
      {"zoom 50, pan down-left",
       with([](TBorderParams& p) { p.EnableAspect = true, p.Zoom = 50, p.Pan = {-100, 100}; }), 400, 200, 1,
       {0, 100, 200, 200}, 0},
      {"zoom out of range is 100", with([](TBorderParams& p) { p.EnableAspect = true, p.Zoom = 300; }), 400, 200, 1,
       {0, 0, 400, 200}, 0},
      {"NaN zoom is 100", with([](TBorderParams& p) { p.EnableAspect = true, p.Zoom = kNaN; }), 400, 200, 1,
       {0, 0, 400, 200}, 0},
      {"scaleX 2, aspect 1", with([](TBorderParams& p) { p.EnableAspect = true, p.Aspect = 1; }), 400, 200, 2,
       {150, 0, 250, 200}, 0},
      {"scaleX 0 counts as 1", with([](TBorderParams& p) { p.EnableAspect = true, p.Aspect = 1; }), 400, 200, 0,
       {100, 0, 300, 200}, 0},
      {"default border", with([](TBorderParams& p) { p.EnableBorder = true; }), 400, 200, 1, {0, 0, 400, 200}, 3},
      {"border of the aspect box", with([](TBorderParams& p) { p.EnableBorder = true, p.BorderWidth = 10,
                                                               p.EnableAspect = true, p.Aspect = 4; }),
       400, 200, 1, {0, 50, 400, 150}, 10},
      {"infinite border width", with([](TBorderParams& p) { p.EnableBorder = true, p.BorderWidth = kInf; }), 400, 200,
       1, {0, 0, 400, 200}, 0},
      {"NaN border width", with([](TBorderParams& p) { p.EnableBorder = true, p.BorderWidth = kNaN; }), 400, 200, 1,
       {0, 0, 400, 200}, 0},
      {"crop", with([](TBorderParams& p) { p.EnableCrop = true, p.CropRect = {10, 25, 20, 5}; }), 400, 200, 1,
       {40, 50, 320, 190}, 0},
      {"crop inside the aspect box",
       with([](TBorderParams& p) { p.EnableCrop = true, p.CropRect = {10, 0, 10, 0}, p.EnableAspect = true,
                                   p.Aspect = 1; }),
       400, 200, 1, {120, 0, 280, 200}, 0},
      {"crop over 100 percent", with([](TBorderParams& p) { p.EnableCrop = true, p.CropRect = {70, 0, 50, 0}; }), 400,
       200, 1, {0, 0, 400, 200}, 0},
      {"zero width at the right edge", with([](TBorderParams& p) { p.EnableCrop = true, p.CropRect = {100, 0, 0, 0}; }),
       400, 200, 1, {399, 0, 400, 200}, 0},
      {"zero width inside widens right",
       with([](TBorderParams& p) { p.EnableCrop = true, p.CropRect = {50, 0, 50, 0}; }), 400, 200, 1,
       {200, 0, 201, 200}, 0},
      {"zero height at the bottom", with([](TBorderParams& p) { p.EnableCrop = true, p.CropRect = {0, 100, 0, 0}; }),
       400, 200, 1, {0, 199, 400, 200}, 0},
      {"negative crop is clipped", with([](TBorderParams& p) { p.EnableCrop = true, p.CropRect = {-10, -10, 0, 0}; }),
       400, 200, 1, {0, 0, 400, 200}, 0},
      {"NaN crop", with([](TBorderParams& p) { p.EnableCrop = true, p.CropRect = {kNaN, 0, 0, 0}; }), 400, 200, 1,
       {0, 0, 400, 200}, 0},
      {"NaN aspect", with([](TBorderParams& p) { p.EnableAspect = true, p.Aspect = kNaN; }), 400, 200, 1,
       {0, 0, 400, 200}, 0},
  };
  for (const TCase& c : cases) {
    // No row expects -1, so an output left unwritten fails.
    TFloatRect rect = {-1, -1, -1, -1};
    float border = -1;
    CalcBorderRects(rect, c.params, c.w, c.h, c.scaleX, border);
    // A NaN that slipped through to an edge would fail here too, since NaN compares unequal to
    // everything.
    EXPECT_FLOAT_EQ(rect.Left, c.rect.Left) << c.what;
    EXPECT_FLOAT_EQ(rect.Top, c.rect.Top) << c.what;
    EXPECT_FLOAT_EQ(rect.Right, c.rect.Right) << c.what;
    EXPECT_FLOAT_EQ(rect.Bottom, c.rect.Bottom) << c.what;
    EXPECT_FLOAT_EQ(border, c.border) << c.what;
  }
}

// The name is a label that does not affect equality. The other fields count even while the feature
// they belong to is switched off, as a new zoom does here with the aspect disabled.
TEST(BorderParams, EqualsIgnoresOnlyTheName) {
  TBorderParams a = DefaultBorderParams;
  TBorderParams b = a;
  b.Name = u"other";
  EXPECT_TRUE(TBorderParams::Equals(a, b));
  // One change per field, each to a value other than the default, for example a border width of 2
  // against 3. A field added to the settings needs its own entry, or leaving it out of Equals
  // would go unnoticed.
  void (*changes[])(TBorderParams&) = {
      [](TBorderParams& p) { p.EnableBorder = true; },  [](TBorderParams& p) { p.EnableCrop = true; },
      [](TBorderParams& p) { p.EnableAspect = true; },  [](TBorderParams& p) { p.BorderWidth = 2; },
      [](TBorderParams& p) { p.BorderColor = 0xFF000000; }, [](TBorderParams& p) { p.CropRect.Left = 1; },
      [](TBorderParams& p) { p.CropRect.Top = 1; },     [](TBorderParams& p) { p.CropRect.Right = 1; },
      [](TBorderParams& p) { p.CropRect.Bottom = 1; },  [](TBorderParams& p) { p.Aspect = 1.5f; },
      [](TBorderParams& p) { p.Zoom = 99; },            [](TBorderParams& p) { p.Pan.X = 1; },
      [](TBorderParams& p) { p.Pan.Y = -1; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    // A fresh copy each time keeps a single difference; if changes piled up, the first one would
    // hide fields that Equals overlooks.
    TBorderParams c = a;
    changes[i](c);
    EXPECT_FALSE(TBorderParams::Equals(a, c)) << "change " << i;
  }
}

}  // namespace

}  // namespace in_ovVekTextThreadTest
