// Rectangles, points, vectors, frames and fixed point.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <random>

#include "foundation/ovFloatTypes.h"

namespace in_ovFloatTypesTest {

namespace {

// Comparing bit patterns pins the exact value, which matters for the void rectangle's corners, as
// one of them is the smallest denormal (0x00000001, about 1.4E-45).
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

}  // namespace

TEST(FloatRects, IntersectionAndTheVoidRectangle) {
  TFloatRect out{};
  // The larger left edge is 20 and the smaller right edge is 10, so nothing remains. The output is
  // still written: a caller that ignores the false answer finds the void rectangle there, not its
  // old contents.
  EXPECT_FALSE(IntersectRectF(out, RectF(0, 0, 10, 10), RectF(20, 0, 30, 10)));
  // About 3.4E38 for left and top against nearly zero for right and bottom: the corners are
  // inverted, so the rectangle also reads as empty.
  EXPECT_EQ(Bits(out.Left), 0x7F7FC99Eu);
  EXPECT_EQ(Bits(out.Top), 0x7F7FC99Eu);
  EXPECT_EQ(Bits(out.Right), 0x00000001u);
  EXPECT_EQ(Bits(out.Bottom), 0x00000001u);
  EXPECT_TRUE(IsEmptyRectF(out));

  // Left max(0, 5) = 5, top max(0, -5) = 0, right min(10, 15) = 10, bottom min(10, 8) = 8.
  EXPECT_TRUE(IntersectRectF(out, RectF(0, 0, 10, 10), RectF(5, -5, 15, 8)));
  EXPECT_TRUE(SameRectF(out, RectF(5, 0, 10, 8)));
  // Touching edges leave nothing.
  EXPECT_FALSE(IntersectRectF(out, RectF(0, 0, 10, 10), RectF(10, 0, 20, 10)));
  // The output may be one of the inputs.
  TFloatRect a = RectF(0, 0, 10, 10);
  const TFloatRect b = RectF(2, 3, 4, 5);
  EXPECT_TRUE(IntersectRectF(a, a, b));
  EXPECT_TRUE(SameRectF(a, b));
}

TEST(FloatRects, MakersOffsetAndCentre) {
  // RectFBounds takes a width and a height where RectF takes the far corner: 1 + 3 = 4 and 2 + 4 =
  // 6.
  EXPECT_TRUE(SameRectF(RectFBounds(1, 2, 3, 4), RectF(1, 2, 4, 6)));
  EXPECT_TRUE(SameRectF(RectFFromSize(640, 480), RectF(0, 0, 640, 480)));
  EXPECT_TRUE(SameRectF(RectFromRecord({-1, 2, 3, 4}), RectF(-1, 2, 3, 4)));
  TFloatRect r = RectF(1, 1, 2, 2);
  // Both offsets are exact in binary, so the moved corners can be compared without a tolerance.
  EXPECT_TRUE(RectFOffset(r, 0.5, -1.25));
  EXPECT_TRUE(SameRectF(r, RectF(1.5f, -0.25f, 2.5f, 0.75f)));
  EXPECT_EQ(RectFWidth(r), 1.0f);
  EXPECT_EQ(RectFHeight(r), 1.0f);
  const TFloatPoint c = RectCenterF({INT32_MAX, INT32_MAX, INT32_MAX, 1});  // sums beyond 32 bits
  EXPECT_EQ(c.X, static_cast<float>(INT32_MAX));
  // 2147483647 + 1 halves to 2^30. Summed in 32 bits it would wrap and put the centre at -2^30.
  EXPECT_EQ(c.Y, static_cast<float>((double{INT32_MAX} + 1) * 0.5));
}

TEST(Scalars, UnorderedComparisons) {
  EXPECT_EQ(MinF(1, 2), 1);
  EXPECT_EQ(MaxF(1, 2), 2);
  EXPECT_EQ(MinF(kNaN, 2), 2);  // unordered: b
  EXPECT_EQ(MaxF(kNaN, 2), 2);
  // The order of the arguments matters: a NaN in second place comes back, whereas one in first
  // place is dropped.
  EXPECT_TRUE(std::isnan(MinF(2, kNaN)));
  EXPECT_EQ(ClampF(-1, 0, 10), 0);
  EXPECT_EQ(ClampF(11, 0, 10), 10);
  EXPECT_EQ(ClampF(5, 0, 10), 5);
  // A NaN passes through the clamp, so a clamped result is not certain to lie within the bounds.
  EXPECT_TRUE(std::isnan(ClampF(kNaN, 0, 10)));
  EXPECT_FALSE(IsNonZeroF(0));
  // The limit is 1 / 3.4E38. The limit itself still counts as zero, and the next two lines show
  // that the magnitude decides, not the sign.
  EXPECT_FALSE(IsNonZeroF(2.9411764705882355E-39));
  EXPECT_TRUE(IsNonZeroF(2.95E-39));
  EXPECT_TRUE(IsNonZeroF(-2.95E-39));
  // NaN answers false as well, so false does not prove that the value is near zero.
  EXPECT_FALSE(IsNonZeroF(std::nan("")));
}

TEST(Points, Arithmetic) {
  const TFloatPoint p = PointF(3, 4);
  EXPECT_EQ(PointFLength(p), 5.0f);
  EXPECT_EQ(PointFDot(p, Vector2(2, -1)), 2.0f);
  // The delta runs from the first point to the second: (3 - 1, 4 - 1).
  EXPECT_TRUE(SamePointF(PointFDelta(PointF(1, 1), p), PointF(2, 3)));
  EXPECT_TRUE(SamePointF(PointFPerp1(p), PointF(4, -3)));
  EXPECT_TRUE(SamePointF(PointFPerp2(p), PointF(-4, 3)));
  // Each point has its own weight: (3, 4) * 0.5 + (1, 0) * 2 = (3.5, 2).
  EXPECT_TRUE(SamePointF(PointFBlend(p, PointF(1, 0), 0.5f, 2), PointF(3.5f, 2)));
  EXPECT_TRUE(SamePointF(PointFAddValue(p, 1), PointF(4, 5)));
  EXPECT_TRUE(SamePointF(PointFOffset(p, 1, -1), PointF(4, 3)));
  // Divides by the larger magnitude, 8, so the signs survive. The zero point below has no such
  // divisor and stays as it is.
  EXPECT_TRUE(SamePointF(PointFNormalizeMax(PointF(-8, 2)), PointF(-1, 0.25f)));
  EXPECT_TRUE(SamePointF(PointFNormalizeMax(PointF(0, 0)), PointF(0, 0)));
  EXPECT_TRUE(SamePointF(PointFDiv(p, 2), PointF(1.5f, 2)));
  // Division by (next to) zero leaves the point as it is.
  EXPECT_TRUE(SamePointF(PointFDiv(p, 0), p));
  // 1e-39 is not zero but lies under the limit of IsNonZeroF; 3 / 1e-39 would overflow a float.
  EXPECT_TRUE(SamePointF(PointFDiv(p, 1e-39f), p));
  EXPECT_TRUE(SamePointF(PointToPointF({-2, 7}), PointF(-2, 7)));
}

TEST(Vectors3D, Arithmetic) {
  const T3DPoint x = Vector3(1, 0, 0), y = Vector3(0, 1, 0);
  const T3DPoint z = Vector3Cross(x, y);
  EXPECT_EQ(z.X, 0);
  EXPECT_EQ(z.Y, 0);
  EXPECT_EQ(z.Z, 1);
  const T3DPoint d = Vector3Sub(Vector3(1, 2, 3), Vector3(4, 6, 3));  // b - a
  EXPECT_EQ(d.X, 3);
  EXPECT_EQ(d.Y, 4);
  EXPECT_EQ(Vector3Distance(Vector3(1, 2, 3), Vector3(4, 6, 3)), 5.0f);
  const T3DPoint n = Vector3Normalize(Vector3(0, 3, 4));
  EXPECT_FLOAT_EQ(n.Y, 0.6f);
  EXPECT_FLOAT_EQ(n.Z, 0.8f);
  const T3DPoint zero = Vector3Normalize(Vector3(0, 0, 0));
  EXPECT_EQ(zero.X, 0);
  EXPECT_EQ(zero.Y, 0);
  EXPECT_EQ(zero.Z, 0);
  // The weights are used as given, not scaled to a sum of 1: with the three unit axes as corners,
  // the result is the weights themselves.
  const T3DPoint b = Vector3Barycentric(x, y, Vector3FromPointZ(PointF(0, 0), 1), 1, 2, 3);
  EXPECT_EQ(b.X, 1);
  EXPECT_EQ(b.Y, 2);
  EXPECT_EQ(b.Z, 3);
}

TEST(Frames, Basis2DRoundTrip) {
  TBasis2D f{};
  // The determinant is 2 * 3 - 1 * (-1) = 7.
  ASSERT_TRUE(InitBasis2D(f, PointF(10, 20), PointF(2, 1), PointF(-1, 3)));
  EXPECT_DOUBLE_EQ(f.InvDet, 1.0 / 7);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> dist(-100, 100);
  for (int i = 0; i < 200; ++i) {
    const TFloatPoint p = PointF(dist(gen), dist(gen));
    const TFloatPoint uv = PointToBasis2D(f, p);
    const TFloatPoint back = Basis2DPoint(f, uv);
    EXPECT_NEAR(back.X, p.X, 1e-4);
    EXPECT_NEAR(back.Y, p.Y, 1e-4);
  }
  const TFloatPoint uv = PointToBasis2D(f, PointF(12, 21));  // origin + U
  EXPECT_FLOAT_EQ(uv.X, 1);
  // The expected value is zero, where a tolerance relative to the value would shrink to almost
  // nothing, hence an absolute one.
  EXPECT_NEAR(uv.Y, 0, 1e-7);
  // Parallel axes make no frame.
  EXPECT_FALSE(InitBasis2D(f, PointF(0, 0), PointF(1, 2), PointF(2, 4)));
  // f still held 1/7 from the first frame; a failed init must overwrite it with 0.
  EXPECT_EQ(f.InvDet, 0);
}

TEST(Frames, Basis3DRoundTrip) {
  TBasis3D f{};
  // The axes are skewed but independent (determinant 19), so each point has exactly one set of
  // coordinates.
  ASSERT_TRUE(InitBasis3D(f, Vector3(1, 2, 3), Vector3(2, 0, 1), Vector3(0, 3, 1), Vector3(1, 1, 4)));
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(-10, 10);
  for (int i = 0; i < 200; ++i) {
    const T3DPoint p = Vector3(dist(gen), dist(gen), dist(gen));
    const T3DPoint c = PointToBasis3D(f, p);
    const T3DPoint back = TrianglePoint(f, c);
    EXPECT_NEAR(back.X, p.X, 1e-4);
    EXPECT_NEAR(back.Y, p.Y, 1e-4);
    EXPECT_NEAR(back.Z, p.Z, 1e-4);
    // BasisCombine3D leaves out the origin, whose X is 1, unlike TrianglePoint above.
    const T3DPoint rel = BasisCombine3D(f, c);
    EXPECT_NEAR(rel.X + 1, p.X, 1e-4);
  }
  const T3DPoint scaled = PointToBasis3DScaledZ(f, Vector3(3, 2, 8), 2);  // (3, 2, 4) = origin + U
  EXPECT_NEAR(scaled.X, 1, 1e-6);
  EXPECT_NEAR(scaled.Y, 0, 1e-6);
  EXPECT_NEAR(scaled.Z, 0, 1e-6);
  TBasis3D g = f;
  EXPECT_TRUE(SameBasis3D(f, g));
  g.W.Z = 5;
  EXPECT_FALSE(SameBasis3D(f, g));
  // All three axes lie in the plane Z = 0, so the determinant is 0.
  EXPECT_FALSE(InitBasis3D(g, Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(1, 1, 0)));
}

TEST(FixedPoint, Conversions) {
  // The remarks in the table give x * 65536 - 0.5, which is then rounded with ties to even. Whole
  // multiples of 1/65536 are thus ties: 3 becomes 2.5 and drops to 2, while 6 becomes 5.5 and
  // returns to 6.
  struct Case {
    float x;
    int32_t fixed;
  } cases[] = {
      {3.0f / 65536, 2},   // 2.5 rounds to even
      {5.0f / 65536, 4},   // 4.5 too
      {6.0f / 65536, 6},   // 5.5 up to 6
      {1.0f, 65536},       // 65535.5
      {0.0f, 0},           // -0.5
      {-1.0f, -65536},     // -65536.5
      {kNaN, INT32_MIN},   // the integer indefinite
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToFixed(c.x), c.fixed) << c.x;
  EXPECT_EQ(FixedToFloat(0x18000), 1.5f);
  EXPECT_EQ(FixedToFloat(-65536), -1.0f);
  const TFixedPoint p = PointFToFixed(PointF(2, 0.5f));
  EXPECT_EQ(p.X, 131072);
  EXPECT_EQ(p.Y, 32768);
}

TEST(IntRects, IntersectionAndUnion) {
  TRect a{0, 0, 10, 10};
  EXPECT_TRUE(IntersectRect(a, {5, -5, 20, 8}));
  EXPECT_TRUE(SameRect(a, {5, 0, 10, 8}));
  a = {0, 0, 10, 10};
  // The rectangle is both input and output, so a failed intersection replaces it with VoidRect.
  EXPECT_FALSE(IntersectRect(a, {10, 0, 20, 10}));
  EXPECT_TRUE(SameRect(a, VoidRect));

  // An empty operand adds nothing, wherever it lies; two empties give VoidRect and not the
  // coordinates of either. Otherwise the outermost edges win.
  struct Case {
    TRect a, b, result;
  } unions[] = {
      {{0, 0, 0, 0}, {5, 5, 5, 9}, VoidRect},  // two empties
      {{0, 0, 10, 10}, {20, 20, 20, 30}, {0, 0, 10, 10}},
      {{3, 3, 3, 3}, {1, 2, 4, 5}, {1, 2, 4, 5}},
      {{0, 0, 10, 10}, {-5, 2, 3, 20}, {-5, 0, 10, 20}},
  };
  for (const auto& c : unions) {
    // RectUnion writes into its first argument, so the table row is copied first.
    TRect r = c.a;
    RectUnion(r, c.b);
    EXPECT_TRUE(SameRect(r, c.result)) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
  }
  EXPECT_TRUE(IsEmptyRect(EmptyRect));
  EXPECT_TRUE(IsEmptyRect(VoidRect));
  EXPECT_TRUE(SameRect(RectOffsetPoint({1, 2, 3, 4}, {10, -10}), {11, -8, 13, -6}));
}

TEST(IntRects, SameOrEmptyClipEntry) {
  struct Clip {
    int32_t RefCount;
    TRect Rect;
  };
  const Clip clip{1, {0, 0, 5, 5}};
  // Right and bottom lie before left and top, which makes it empty.
  const Clip emptyClip{1, {3, 3, 1, 1}};
  // A bare nullptr gives nothing to deduce the entry type from, so it is spelled out.
  EXPECT_FALSE(IsSameOrEmptyRect<Clip>(nullptr, {0, 0, 5, 5}));
  EXPECT_TRUE(IsSameOrEmptyRect(&clip, {0, 0, 5, 5}));
  EXPECT_FALSE(IsSameOrEmptyRect(&clip, {0, 0, 5, 6}));
  EXPECT_TRUE(IsSameOrEmptyRect(&emptyClip, VoidRect));
  // Being empty counts as a match only when both sides are empty.
  EXPECT_FALSE(IsSameOrEmptyRect(&clip, VoidRect));
}

}  // namespace in_ovFloatTypesTest
