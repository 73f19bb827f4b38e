/*
 * Does the arithmetic behind the geometry records with free functions that share no state. Where
 * products are summed, the work is mostly done in double and F narrows the result once, so
 * rounding does not build up. A frame must go through InitBasis2D or InitBasis3D first: they store
 * the axes and the reciprocal determinant that PointToBasis2D and PointToBasis3D multiply by,
 * while Basis2DPoint and TrianglePoint lead back from coordinates to points. Empty results of the
 * rectangle operations take one fixed void value.
 */
#include "foundation/ovFloatTypes.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovNumeric.h"

namespace {

// Sums and products are formed in double and narrowed once; beyond the float
// range the result is an infinity.
float F(double x) { return ToSingle(x); }

// Adds as unsigned, where overflow wraps modulo 2^32; overflow of a signed sum would be undefined.
// INT32_MAX + 1 gives INT32_MIN.
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

double Dot3(const T3DPoint& a, const T3DPoint& b) {
  return double{a.X} * b.X + double{a.Y} * b.Y + double{a.Z} * b.Z;
}

// a x b in double.
struct D3 {
  double X, Y, Z;
};
// The result stays in double so that the triple products of the 3D frames are narrowed once, at
// the very end.
D3 Cross3(const T3DPoint& a, const T3DPoint& b) {
  return {double{a.Y} * b.Z - double{b.Y} * a.Z, double{a.Z} * b.X - double{b.Z} * a.X,
          double{a.X} * b.Y - double{b.X} * a.Y};
}
double Dot3(const T3DPoint& a, const D3& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }

}  // namespace

// ---- Float rectangles

TFloatRect RectF(float l, float t, float r, float b) { return {l, t, r, b}; }
TFloatRect RectFBounds(float x, float y, float w, float h) { return {x, y, x + w, y + h}; }
TFloatRect RectFFromSize(int32_t w, int32_t h) { return {0, 0, static_cast<float>(w), static_cast<float>(h)}; }

// A float holds integers exactly up to 2^24; beyond that edges are rounded, so 16777217 becomes
// 16777216.
TFloatRect RectFromRecord(const TRect& r) {
  return {static_cast<float>(r.Left), static_cast<float>(r.Top), static_cast<float>(r.Right),
          static_cast<float>(r.Bottom)};
}

bool RectFOffset(TFloatRect& r, double dx, double dy) {
  r = {F(r.Left + dx), F(r.Top + dy), F(r.Right + dx), F(r.Bottom + dy)};
  return true;
}

bool IntersectRectF(TFloatRect& out, const TFloatRect& a, const TFloatRect& b) {
  // Copied first because out may be the same object as b, and the next assignment would overwrite
  // it.
  const TFloatRect bb = b;
  out = a;
  if (bb.Left > out.Left) out.Left = bb.Left;
  if (bb.Top > out.Top) out.Top = bb.Top;
  if (bb.Right < out.Right) out.Right = bb.Right;
  if (bb.Bottom < out.Bottom) out.Bottom = bb.Bottom;
  // Rectangles that just touch count as empty: 0..5 cut to 5..9 leaves Left 5 and Right 5.
  if (IsEmptyRectF(out)) {
    out = VoidRectF;
    return false;
  }
  return true;
}

bool IsEmptyRectF(const TFloatRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

bool SameRectF(const TFloatRect& a, const TFloatRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

float RectFWidth(const TFloatRect& r) { return r.Right - r.Left; }
float RectFHeight(const TFloatRect& r) { return r.Bottom - r.Top; }

// Halves are kept: Left 1 and Right 4 give 2.5.
TFloatPoint RectCenterF(const TRect& r) {
  return {F(static_cast<double>(int64_t{r.Left} + r.Right) * 0.5),
          F(static_cast<double>(int64_t{r.Top} + r.Bottom) * 0.5)};
}

// ---- Scalars

float MinF(float a, float b) { return a < b ? a : b; }
float MaxF(float a, float b) { return a > b ? a : b; }

float ClampF(float x, float lo, float hi) {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// A NaN fails both comparisons and so answers false, which sends callers down the same path as
// zero.
bool IsNonZeroF(double x) {
  constexpr double kLimit = 1.0 / 3.4E38;
  return x < -kLimit || x > kLimit;
}

// ---- 2D points

TFloatPoint PointF(float x, float y) { return {x, y}; }
TFloatPoint FloatPoint(float x, float y) { return {x, y}; }
TFlatVector Vector2(float x, float y) { return {x, y}; }
TFloatPoint PointToPointF(const TPoint& p) { return {static_cast<float>(p.X), static_cast<float>(p.Y)}; }
TFloatPoint PointFOffset(TFloatPoint p, float dx, float dy) { return {p.X + dx, p.Y + dy}; }
TFloatPoint PointFAdd(TFloatPoint a, TFloatPoint b) { return {a.X + b.X, a.Y + b.Y}; }
TFloatPoint PointFAddValue(TFloatPoint p, float k) { return {p.X + k, p.Y + k}; }
TFloatPoint PointFAddPoint(TFloatPoint a, TFloatPoint b) { return {a.X + b.X, a.Y + b.Y}; }
TFloatPoint PointFDelta(TFloatPoint from, TFloatPoint to) { return {to.X - from.X, to.Y - from.Y}; }
TFloatPoint PointFScale(TFloatPoint p, float k) { return {p.X * k, p.Y * k}; }
TFloatPoint PointFScaleValue(TFloatPoint p, float k) { return {p.X * k, p.Y * k}; }

// One reciprocal serves both coordinates, so a result may differ in its last bits from a direct
// division by k.
TFloatPoint PointFDiv(TFloatPoint p, float k) {
  if (!IsNonZeroF(k)) return p;
  const float inv = 1.0f / k;
  return {p.X * inv, p.Y * inv};
}

TFloatPoint PointFBlend(TFloatPoint a, TFloatPoint b, float wa, float wb) {
  return {F(double{a.X} * wa + double{b.X} * wb), F(double{a.Y} * wa + double{b.Y} * wb)};
}

float PointFDot(TFloatPoint a, TFloatPoint b) { return F(double{a.X} * b.X + double{a.Y} * b.Y); }

// The squares need double: a coordinate of 1E30 squares to 1E60, far beyond the float range.
float PointFLength(TFloatPoint p) { return F(std::sqrt(double{p.X} * p.X + double{p.Y} * p.Y)); }

// Brings the larger coordinate to 1 or -1, not the length to 1: (3, -4) becomes (0.75, -1).
TFloatPoint PointFNormalizeMax(TFloatPoint p) {
  const float m = MaxF(std::fabs(p.X), std::fabs(p.Y));
  if (!IsNonZeroF(m)) return p;
  const float inv = 1.0f / m;
  return {p.X * inv, p.Y * inv};
}

TFloatPoint PointFPerp1(TFloatPoint p) { return {p.Y, -p.X}; }
TFloatPoint PointFPerp2(TFloatPoint p) { return {-p.Y, p.X}; }
bool SamePointF(TFloatPoint a, TFloatPoint b) { return a.X == b.X && a.Y == b.Y; }

// ---- 3D vectors

T3DPoint Vector3(float x, float y, float z) { return {x, y, z}; }
T3DPoint Vector3Make(float x, float y, float z) { return {x, y, z}; }
T3DPoint Vector3FromPoint(TFloatPoint p, float z) { return {p.X, p.Y, z}; }
T3DPoint Vector3FromPointZ(TFloatPoint p, float z) { return {p.X, p.Y, z}; }
T3DPoint Vector3Add(const T3DPoint& a, const T3DPoint& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
T3DPoint Vector3Sum(const T3DPoint& a, const T3DPoint& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
T3DPoint Vector3Sub(const T3DPoint& a, const T3DPoint& b) { return {b.X - a.X, b.Y - a.Y, b.Z - a.Z}; }
T3DPoint Vector3Scale(const T3DPoint& v, float k) { return {v.X * k, v.Y * k, v.Z * k}; }

T3DPoint Vector3Blend(const T3DPoint& a, const T3DPoint& b, float wa, float wb) {
  return {F(double{a.X} * wa + double{b.X} * wb), F(double{a.Y} * wa + double{b.Y} * wb),
          F(double{a.Z} * wa + double{b.Z} * wb)};
}

// The weights are used as given. When they add up to 1 the result lies in the plane of a, b and c.
T3DPoint Vector3Barycentric(const T3DPoint& a, const T3DPoint& b, const T3DPoint& c, float wa, float wb,
                            float wc) {
  return {F(double{a.X} * wa + double{b.X} * wb + double{c.X} * wc),
          F(double{a.Y} * wa + double{b.Y} * wb + double{c.Y} * wc),
          F(double{a.Z} * wa + double{b.Z} * wb + double{c.Z} * wc)};
}

T3DPoint Vector3Cross(const T3DPoint& a, const T3DPoint& b) {
  const D3 c = Cross3(a, b);
  return {F(c.X), F(c.Y), F(c.Z)};
}

float Vector3Distance(const T3DPoint& a, const T3DPoint& b) {
  const double dx = double{b.X} - a.X, dy = double{b.Y} - a.Y, dz = double{b.Z} - a.Z;
  return F(std::sqrt(dx * dx + dy * dy + dz * dz));
}

T3DPoint Vector3Normalize(const T3DPoint& v) {
  const double len = std::sqrt(Dot3(v, v));
  if (!IsNonZeroF(len)) return v;
  const double inv = 1.0 / len;
  return {F(v.X * inv), F(v.Y * inv), F(v.Z * inv)};
}

// ---- Frames

bool InitBasis2D(TBasis2D& frame, TFloatPoint origin, TFloatPoint u, TFloatPoint v) {
  frame.Origin = origin;
  frame.U = u;
  frame.V = v;
  // The determinant is the signed area spanned by the axes: U = (2, 0) and V = (0, 4) give 8, so
  // InvDet is 0.125.
  const double det = double{u.X} * v.Y - double{v.X} * u.Y;
  if (IsNonZeroF(det)) {
    frame.InvDet = 1.0 / det;
    return true;
  }
  // With 0 here PointToBasis2D yields zero coordinates for finite points instead of dividing by
  // zero, so a caller that must tell the cases apart needs the returned false.
  frame.InvDet = 0;
  return false;
}

// Solves p - Origin = u * U + v * V. With Origin (1, 1), U (2, 0), V (0, 4) and p (3, 3), the
// difference is (2, 2) and the result (8 * 0.125, 4 * 0.125) = (1, 0.5).
TFloatPoint PointToBasis2D(const TBasis2D& frame, TFloatPoint p) {
  const double dx = double{p.X} - frame.Origin.X, dy = double{p.Y} - frame.Origin.Y;
  const TFloatPoint u = frame.U, v = frame.V;
  return {F((dx * v.Y - dy * v.X) * frame.InvDet), F((dy * u.X - dx * u.Y) * frame.InvDet)};
}

// Reverses PointToBasis2D when the axes are independent; InvDet is not used.
TFloatPoint Basis2DPoint(const TBasis2D& frame, TFloatPoint uv) {
  return {F(frame.Origin.X + double{frame.U.X} * uv.X + double{frame.V.X} * uv.Y),
          F(frame.Origin.Y + double{frame.U.Y} * uv.X + double{frame.V.Y} * uv.Y)};
}

bool InitBasis3D(TBasis3D& frame, const T3DPoint& origin, const T3DPoint& u, const T3DPoint& v,
                 const T3DPoint& w) {
  frame.Origin = origin;
  frame.U = u;
  frame.V = v;
  frame.W = w;
  // The triple product is the signed volume spanned by the axes: (2, 0, 0), (0, 3, 0) and (0, 0,
  // 4) give 24. Swapping two axes flips its sign.
  const double det = Dot3(u, Cross3(v, w));
  if (IsNonZeroF(det)) {
    frame.InvDet = 1.0 / det;
    return true;
  }
  frame.InvDet = 0;
  return false;
}

T3DPoint PointToBasis3D(const TBasis3D& frame, const T3DPoint& p) {
  // Cramer's rule: each coordinate is the determinant with its axis
  // replaced by d, over the frame's determinant.
  const T3DPoint d = Vector3Sub(frame.Origin, p);
  // d has already been rounded to float by Vector3Sub; from here on the products stay in double
  // until F.
  return {F(Dot3(d, Cross3(frame.V, frame.W)) * frame.InvDet),
          F(Dot3(frame.U, Cross3(d, frame.W)) * frame.InvDet),
          F(Dot3(frame.U, Cross3(frame.V, d)) * frame.InvDet)};
}

// s must not be zero. A Z of 6 with s = 2 is looked up as 3.
T3DPoint PointToBasis3DScaledZ(const TBasis3D& frame, const T3DPoint& p, float s) {
  return PointToBasis3D(frame, {p.X, p.Y, p.Z / s});
}

// Leaves out the origin, so c is treated as a direction or offset; TrianglePoint is the
// counterpart for positions.
T3DPoint BasisCombine3D(const TBasis3D& frame, const T3DPoint& c) {
  const TBasis3D& f = frame;
  return {F(double{f.U.X} * c.X + double{f.V.X} * c.Y + double{f.W.X} * c.Z),
          F(double{f.U.Y} * c.X + double{f.V.Y} * c.Y + double{f.W.Y} * c.Z),
          F(double{f.U.Z} * c.X + double{f.V.Z} * c.Y + double{f.W.Z} * c.Z)};
}

T3DPoint TrianglePoint(const TBasis3D& frame, const T3DPoint& c) {
  const TBasis3D& f = frame;
  return {F(f.Origin.X + double{f.U.X} * c.X + double{f.V.X} * c.Y + double{f.W.X} * c.Z),
          F(f.Origin.Y + double{f.U.Y} * c.X + double{f.V.Y} * c.Y + double{f.W.Y} * c.Z),
          F(f.Origin.Z + double{f.U.Z} * c.X + double{f.V.Z} * c.Y + double{f.W.Z} * c.Z)};
}

// InvDet is left out because InitBasis3D derives it from the axes. The comparison is exact,
// without a tolerance.
bool SameBasis3D(const TBasis3D& a, const TBasis3D& b) {
  auto same = [](const T3DPoint& x, const T3DPoint& y) { return x.X == y.X && x.Y == y.Y && x.Z == y.Z; };
  return same(a.Origin, b.Origin) && same(a.U, b.U) && same(a.V, b.V) && same(a.W, b.W);
}

// ---- Fixed point

float FixedToFloat(int32_t f) { return static_cast<float>(f / 65536.0); }

// 1.0 gives 65535.5, a tie that goes to the even 65536. From 256 upwards the product reaches 2^24,
// where a float has no room for the half, and the subtraction changes nothing.
int32_t FloatToFixed(float x) {
  const float scaled = x * 65536.0f - 0.5f;  // kept in single precision
  return RoundHalfEven32(scaled);
}

TFixedPoint PointFToFixed(TFloatPoint p) { return {FloatToFixed(p.X), FloatToFixed(p.Y)}; }

// ---- Integer rectangles

bool IsEmptyRect(const TRect& r) { return !(r.Left < r.Right && r.Top < r.Bottom); }

bool IntersectRect(TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  // VoidRect has its edges at the opposite extremes, so cutting it again by another rectangle
  // leaves it void.
  if (IsEmptyRect(r)) {
    a = VoidRect;
    return false;
  }
  a = r;
  return true;
}

// Empties are sorted out before the minimum and maximum, since their coordinates would stretch the
// bounds: (0, 0, 10, 10) joined with the empty (100, 100, 100, 100) stays as it is instead of
// growing to (0, 0, 100, 100).
void RectUnion(TRect& a, const TRect& b) {
  if (IsEmptyRect(b)) {
    if (IsEmptyRect(a)) a = VoidRect;
    return;
  }
  if (IsEmptyRect(a)) {
    a = b;
    return;
  }
  a = {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
       std::max(a.Bottom, b.Bottom)};
}

// Each edge wraps by itself, so a Right of INT32_MAX moved by 1 lands at INT32_MIN.
TRect RectOffsetPoint(const TRect& r, const TPoint& p) {
  return {WrapAdd(r.Left, p.X), WrapAdd(r.Top, p.Y), WrapAdd(r.Right, p.X), WrapAdd(r.Bottom, p.Y)};
}

// Position does not matter between empties: EmptyRect and VoidRect count as the same.
bool SameOrBothEmptyRect(const TRect& a, const TRect& b) {
  if (a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom) return true;
  return IsEmptyRect(a) && IsEmptyRect(b);
}
