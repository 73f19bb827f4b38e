/*
 * Checks how a placement sorts its axes into kinds and what whole-pixel rectangle it reports for a
 * picture. Each case sets an origin and axes, then reads Kind and GetBounds; a last block checks
 * that resetting the axes leaves the origin alone.
 */
#include "forms/ovImagePlacement.h"

#include <gtest/gtest.h>

namespace in_ovImagePlacementTest {

namespace {

TEST(ImagePlacement, AxesClassifyAndBoundsCoverThePicture) {
  struct Case {
    const char* name;
    TFloatPoint origin, axisX, axisY;
    int kind;
    TRect bounds;  // of a 10 x 4 picture
  } cases[] = {
      {"identity", {1.5f, 2.25f}, {1, 0}, {0, 1}, 0, {1, 2, 12, 7}},
      {"within 1e-6 of identity", {0, 0}, {1.0000005f, 0}, {0, 0.9999995f}, 0, {0, 0, 10, 4}},
      {"scale", {0, 0}, {2, 0}, {0, 0.5f}, 1, {0, 0, 20, 2}},
      {"mirrored x", {10, 0}, {-1, 0}, {0, 1}, 1, {0, 0, 10, 4}},
      {"shear", {0, 0}, {1, 0}, {0.5f, 1}, 2, {0, 0, 12, 4}},
      {"quarter turn", {4, 0}, {0, 1}, {-1, 0}, 2, {0, 0, 4, 10}},
      {"beyond the int range", {3e9f, 0}, {1, 0}, {0, 1}, 0, {INT32_MIN, 0, INT32_MIN, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImagePlacement p;
    p.Origin = c.origin;
    p.SetAxes(c.axisX, c.axisY);
    EXPECT_EQ(p.Kind, c.kind);
    // Edges round outward: from origin 1.5 a width of 10 ends at 11.5, giving 1 to 12. The shear
    // adds 0.5 * 4 to the width, giving 12.
    const TRect b = p.GetBounds(10, 4);
    EXPECT_EQ(b.Left, c.bounds.Left);
    EXPECT_EQ(b.Top, c.bounds.Top);
    EXPECT_EQ(b.Right, c.bounds.Right);
    EXPECT_EQ(b.Bottom, c.bounds.Bottom);
  }
  TImagePlacement p;
  p.SetAxes({2, 0}, {0, 2});
  p.Translate(3, -1);
  p.ResetAxes();
  EXPECT_EQ(p.Kind, 0);
  EXPECT_EQ(p.Origin.X, 3.0f);
  EXPECT_EQ(p.Origin.Y, -1.0f);
  EXPECT_EQ(p.Opacity, 1.0f);
}

}  // namespace

}  // namespace in_ovImagePlacementTest
