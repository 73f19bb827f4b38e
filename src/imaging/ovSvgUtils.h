// SVG-style path data into a TPath, Bezier curve values, curve flattening
// for the painter, and two clipped rectangle fills.
//
// Path data grammar: separators are the characters 0 .. 32 and one optional
// comma after a number; a number is the longest run of "+-.0123456789Ee",
// converted as a whole. Commands M L H V Q T C S Z (lower case: relative);
// no arcs, and numbers need a separator between them.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/ovFloatTypes.h"
#include "foundation/ovString.h"
#include "foundation/ovStringUtils.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovRasterizerTypes.h"

// Appends the items of text to path. Answers -1 when the whole text was
// parsed, else the 0-based position where parsing stopped: just after a
// rejected command letter, or at a rejected other character or at the start
// of an unreadable number. Items parsed before stay in path.
// With chained, every relative point of a command is relative to the
// previous point of the same command; without, to the command's start.
int32_t ParseSvgPath(StringView text, TPath& path, bool chained);

// The first position at or after pos whose character is not in set, the
// character's code taken as the byte (codes above 255 are never in a set);
// text.size() when none.
int32_t SkipChars(StringView text, const TCharSet& set, int32_t pos);
// Skips separators and reads one number at pos, then skips separators and
// one comma. False (pos at the number's start) when no number can be read.
bool ReadNumber(StringView text, int32_t& pos, float& value);
// Two numbers.
bool ReadPoint(StringView text, int32_t& pos, TFloatPoint& point);

// (A - 2B + C) T^2 - 2 (A - B) T + A
double QuadraticBezierValue(double a, double b, double c, double t);
// (1-T)^3 A + 3T(1-T)^2 B + 3T^2(1-T) C + T^3 D
double CubicBezierValue(double a, double b, double c, double d, double t);
double CubicBezierValue(float a, float b, float c, float d, double t);

// What flattening emits and when it stops splitting.
struct TFlattenContext {
  std::function<void(TFloatPoint p)> LineTo;
  // True when the segment from a to b needs no further split.
  std::function<bool(TFloatPoint a, TFloatPoint b)> SmallEnough;
  // The curve's start, control points and end (three for a quadratic).
  TFloatPoint Points[4]{};
  // With HasArea, a section of the curve whose control polygon lies wholly
  // outside Area is emitted as its chord: filling with either rule gives the
  // same winding everywhere inside Area, and far-away curves cost nothing.
  bool HasArea = false;
  TFloatRect Area{0, 0, 0, 0};
};

// Emits line-tos from pa (at parameter ta) to pb (at tb): splits at the
// middle parameter while the segment is not small enough, up to depth
// levels (a section at depth 1 emits nothing).
void FlattenQuadratic(const TFlattenContext& context, TFloatPoint pa, TFloatPoint pb, double ta, double tb,
                      int32_t depth);
void FlattenCubic(const TFlattenContext& context, TFloatPoint pa, TFloatPoint pb, double ta, double tb,
                  int32_t depth);

// Fills the rectangle (right and bottom exclusive) cut to clip.
void FillRectClipped(TDirectBitmap& bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     uint32_t color, const TRect& clip);
// A one-pixel frame: left column and top row in colorA, right column and
// bottom row in colorB, each cut to clip.
void DrawRectOutlineClipped(TDirectBitmap& bitmap, const TRect& rect, uint32_t colorA, uint32_t colorB,
                            const TRect& clip);
