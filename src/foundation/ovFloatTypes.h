// Geometry values: float and integer rectangles, 2D points and vectors, 3D
// vectors, 2D and 3D coordinate frames and 16.16 fixed point. Plain records
// and free functions; nothing allocates.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

// Empty when Right <= Left or Bottom <= Top.
struct TFloatRect {
  float Left, Top, Right, Bottom;
};

// The Win32 RECT layout.
struct TRect {
  int32_t Left, Top, Right, Bottom;
};

struct TPoint {
  int32_t X, Y;
};

struct TFloatPoint {
  float X, Y;
};
// The 2D vector; the same record as a point.
using TFlatVector = TFloatPoint;
using TDynFloatPointArray = std::vector<TFloatPoint>;

struct T3DPoint {
  float X, Y, Z;
};

struct TBasis2D {
  TFloatPoint Origin, U, V;
  double InvDet;
};

struct TBasis3D {
  T3DPoint Origin, U, V, W;
  double InvDet;
};

// A point in 16.16 fixed point.
struct TFixedPoint {
  int32_t X, Y;
};

// What a failed float intersection leaves: (3.4E38, 3.4E38, 1.5E-45, 1.5E-45).
inline constexpr TFloatRect VoidRectF{std::bit_cast<float>(0x7F7FC99Eu), std::bit_cast<float>(0x7F7FC99Eu),
                                      std::bit_cast<float>(0x00000001u), std::bit_cast<float>(0x00000001u)};
// What a failed integer intersection or a union of empties leaves.
inline constexpr TRect VoidRect{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
inline constexpr TRect EmptyRect{0, 0, 0, 0};

// ---- Float rectangles

TFloatRect RectF(float l, float t, float r, float b);
// (x, y, x + w, y + h)
TFloatRect RectFBounds(float x, float y, float w, float h);
TFloatRect RectFFromSize(int32_t w, int32_t h);
TFloatRect RectFromRecord(const TRect& r);
// Each field plus dx or dy, added in double and stored as float; true.
bool RectFOffset(TFloatRect& r, double dx, double dy);
// out := a cut to b. An empty result becomes VoidRectF and answers false.
// out may be a or b.
bool IntersectRectF(TFloatRect& out, const TFloatRect& a, const TFloatRect& b);
bool IsEmptyRectF(const TFloatRect& r);
bool SameRectF(const TFloatRect& a, const TFloatRect& b);
float RectFWidth(const TFloatRect& r);
float RectFHeight(const TFloatRect& r);
// The centre of an integer rectangle; the sums are taken in 64 bits.
TFloatPoint RectCenterF(const TRect& r);

// ---- Scalars

// b when the comparison is unordered.
float MinF(float a, float b);
float MaxF(float a, float b);
// lo when x < lo; x when x <= hi or unordered; else hi.
float ClampF(float x, float lo, float hi);
// |x| above 1/3.4E38, so that 1/x cannot overflow a float.
bool IsNonZeroF(double x);

// ---- 2D points and vectors

TFloatPoint PointF(float x, float y);
TFloatPoint FloatPoint(float x, float y);
TFlatVector Vector2(float x, float y);
TFloatPoint PointToPointF(const TPoint& p);
TFloatPoint PointFOffset(TFloatPoint p, float dx, float dy);
TFloatPoint PointFAdd(TFloatPoint a, TFloatPoint b);
// (X + k, Y + k)
TFloatPoint PointFAddValue(TFloatPoint p, float k);
TFloatPoint PointFAddPoint(TFloatPoint a, TFloatPoint b);
// to - from
TFloatPoint PointFDelta(TFloatPoint from, TFloatPoint to);
TFloatPoint PointFScale(TFloatPoint p, float k);
TFloatPoint PointFScaleValue(TFloatPoint p, float k);
// p * (1 / k); p unchanged when k is (next to) zero.
TFloatPoint PointFDiv(TFloatPoint p, float k);
// a * wa + b * wb
TFloatPoint PointFBlend(TFloatPoint a, TFloatPoint b, float wa, float wb);
float PointFDot(TFloatPoint a, TFloatPoint b);
float PointFLength(TFloatPoint p);
// p divided by max(|X|, |Y|); p unchanged when that is (next to) zero.
TFloatPoint PointFNormalizeMax(TFloatPoint p);
// (Y, -X)
TFloatPoint PointFPerp1(TFloatPoint p);
// (-Y, X)
TFloatPoint PointFPerp2(TFloatPoint p);
bool SamePointF(TFloatPoint a, TFloatPoint b);

// ---- 3D vectors

T3DPoint Vector3(float x, float y, float z);
T3DPoint Vector3Make(float x, float y, float z);
T3DPoint Vector3FromPoint(TFloatPoint p, float z = 0);
T3DPoint Vector3FromPointZ(TFloatPoint p, float z);
T3DPoint Vector3Add(const T3DPoint& a, const T3DPoint& b);
T3DPoint Vector3Sum(const T3DPoint& a, const T3DPoint& b);
// b - a
T3DPoint Vector3Sub(const T3DPoint& a, const T3DPoint& b);
T3DPoint Vector3Scale(const T3DPoint& v, float k);
// a * wa + b * wb
T3DPoint Vector3Blend(const T3DPoint& a, const T3DPoint& b, float wa, float wb);
// a * wa + b * wb + c * wc
T3DPoint Vector3Barycentric(const T3DPoint& a, const T3DPoint& b, const T3DPoint& c, float wa, float wb,
                            float wc);
T3DPoint Vector3Cross(const T3DPoint& a, const T3DPoint& b);
float Vector3Distance(const T3DPoint& a, const T3DPoint& b);
// v / |v|; v unchanged when |v| is (next to) zero.
T3DPoint Vector3Normalize(const T3DPoint& v);

// ---- Frames

// False (and InvDet 0) when U and V are (next to) parallel.
bool InitBasis2D(TBasis2D& frame, TFloatPoint origin, TFloatPoint u, TFloatPoint v);
// The coordinates (u, v) of p in the frame.
TFloatPoint PointToBasis2D(const TBasis2D& frame, TFloatPoint p);
// origin + U * u + V * v
TFloatPoint Basis2DPoint(const TBasis2D& frame, TFloatPoint uv);

// False (and InvDet 0) when the three axes are (next to) coplanar.
bool InitBasis3D(TBasis3D& frame, const T3DPoint& origin, const T3DPoint& u, const T3DPoint& v,
                 const T3DPoint& w);
// c with p = origin + c.X * U + c.Y * V + c.Z * W (Cramer's rule).
T3DPoint PointToBasis3D(const TBasis3D& frame, const T3DPoint& p);
// The same for (p.X, p.Y, p.Z / s).
T3DPoint PointToBasis3DScaledZ(const TBasis3D& frame, const T3DPoint& p, float s);
// origin + c.X * U + c.Y * V + c.Z * W
T3DPoint TrianglePoint(const TBasis3D& frame, const T3DPoint& c);
// c.X * U + c.Y * V + c.Z * W
T3DPoint BasisCombine3D(const TBasis3D& frame, const T3DPoint& c);
// All twelve vector components equal.
bool SameBasis3D(const TBasis3D& a, const TBasis3D& b);

// ---- 16.16 fixed point

float FixedToFloat(int32_t f);
// 65536 * x - 0.5 in single precision, rounded to nearest even: so 2.5
// units become 2 and 3.5 become 4.
int32_t FloatToFixed(float x);
TFixedPoint PointFToFixed(TFloatPoint p);

// ---- Integer rectangles

// Not (Left < Right and Top < Bottom).
bool IsEmptyRect(const TRect& r);
// a := a cut to b; an empty result becomes VoidRect and answers false.
bool IntersectRect(TRect& a, const TRect& b);
// a := the bounds of a and b; empty rectangles are ignored, and the union of
// two empties is VoidRect.
void RectUnion(TRect& a, const TRect& b);
TRect RectOffsetPoint(const TRect& r, const TPoint& p);
// True when both are empty or all four fields are equal.
bool SameOrBothEmptyRect(const TRect& a, const TRect& b);
// A clip entry is anything with a TRect field Rect; false without one.
template <typename TClip>
bool IsSameOrEmptyRect(const TClip* entry, const TRect& r) {
  return entry != nullptr && SameOrBothEmptyRect(entry->Rect, r);
}
