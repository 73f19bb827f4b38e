/*
 * Reads path text into TPath items, evaluates Bezier curves, splits them into chords and fills
 * rectangles cut to a clip. ParseSvgPath moves one position through the text: ReadNumber advances
 * it by way of SkipChars, and each point is appended as soon as it is known. The two flatteners
 * halve the parameter range recursively, ask the context's callbacks and the box tests whether to
 * go on, and emit chords in curve order. Calls share nothing but the two constant character sets.
 */
#include "imaging/ovSvgUtils.h"

#include <algorithm>
#include <string>

#include "foundation/ovNumeric.h"

namespace {

const TCharSet& Separators() {
  static const TCharSet set = [] {
    TCharSet s;
    s.IncludeRange(0, 32);
    return s;
  }();
  return set;
}

const TCharSet& NumberChars() {
  static const TCharSet set(std::string_view("+-.0123456789Ee"));
  return set;
}

bool IsCommandLetter(char16_t c) {
  switch (c) {
    case u'M': case u'm': case u'L': case u'l': case u'H': case u'h': case u'V': case u'v':
    case u'Q': case u'q': case u'T': case u't': case u'C': case u'c': case u'S': case u's':
    case u'Z': case u'z':
      return true;
    default:
      return false;
  }
}

char16_t ToUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The item kinds of a command's points, first point first.
int32_t PointCount(char16_t upper) {
  switch (upper) {
    case u'Q': case u'T': return 2;
    case u'C': case u'S': return 3;
    default: return 1;
  }
}

// The cubic case counts down from pkCubic, so the three kinds must stay consecutive values:
// pkCubic, pkCubic - 1, pkCubic - 2. The last point of a quadratic is stored with the kind of a
// plain line end.
int32_t PointKind(char16_t upper, int32_t index) {
  switch (upper) {
    case u'M': return pkMoveTo;
    case u'Q': case u'T': return index == 0 ? pkQuadratic : pkLineTo;
    case u'C': case u'S': return pkCubic - index;
    default: return pkLineTo;
  }
}

}  // namespace

int32_t SkipChars(StringView text, const TCharSet& set, int32_t pos) {
  const int32_t n = static_cast<int32_t>(text.size());
  while (pos < n) {
    const char16_t c = text[static_cast<size_t>(pos)];
    // The range test must come before the cast: code 304 would otherwise wrap to 48 and pass for
    // the digit 0.
    if (c > 255 || !set.Contains(static_cast<uint8_t>(c))) break;
    ++pos;
  }
  return pos;
}

bool ReadNumber(StringView text, int32_t& pos, float& value) {
  const int32_t start = SkipChars(text, Separators(), pos);
  const int32_t end = SkipChars(text, NumberChars(), start);
  // Set before anything can fail, so that a caller returning pos reports the number's first
  // character and not the blanks before it.
  pos = start;
  if (end == start) return false;
  std::string run;
  run.reserve(static_cast<size_t>(end - start));
  for (int32_t i = start; i < end; ++i) run.push_back(static_cast<char>(text[static_cast<size_t>(i)]));
  double d = 0;
  // The run is converted whole, so "10-5" is one run and not two numbers. On failure value keeps
  // what it held.
  if (!TryParseDouble(run, d)) return false;
  value = ToSingle(d);
  pos = SkipChars(text, Separators(), end);
  // One comma at most is taken. In "1,,2" the second comma stays at pos, and the next read fails
  // there.
  if (pos < static_cast<int32_t>(text.size()) && text[static_cast<size_t>(pos)] == u',') ++pos;
  return true;
}

// On failure point is untouched, but pos may already have moved past a readable first number.
bool ReadPoint(StringView text, int32_t& pos, TFloatPoint& point) {
  float x = 0, y = 0;
  if (!ReadNumber(text, pos, x) || !ReadNumber(text, pos, y)) return false;
  point = TFloatPoint{x, y};
  return true;
}

int32_t ParseSvgPath(StringView text, TPath& path, bool chained) {
  const int32_t n = static_cast<int32_t>(text.size());
  // p is the last point appended and q the one before it, which after a curve is its last control
  // point. Both live across commands because S and T need them.
  TFloatPoint p{0, 0}, q{0, 0};
  char16_t command = 0;
  bool expectMove = true;
  bool lastSegment = false;  // the previous command drew a line or curve
  int32_t pos = 0;
  for (;;) {
    pos = SkipChars(text, Separators(), pos);
    if (pos >= n) return -1;
    const char16_t c = text[static_cast<size_t>(pos)];
    if (IsCommandLetter(c)) {
      const char16_t upper = ToUpper(c);
      // S and T mirror q about p, so a drawing command must come before them; straight after a
      // move or Z they are rejected.
      if ((upper == u'S' || upper == u'T') && !lastSegment) return pos + 1;
      // Z appends no item. It only demands that the next drawing command be preceded by a move, so
      // a number directly after it stops the parse.
      if (upper == u'Z') {
        expectMove = true;
        lastSegment = false;
        ++pos;
        continue;
      }
      if (expectMove && upper != u'M') return pos + 1;
      expectMove = false;
      command = c;
      ++pos;
    } else {
      if (expectMove || !(c == u'-' || c == u'.' || (c >= u'0' && c <= u'9'))) return pos;
      // The previous command again; after a move the repetitions are lines.
      if (command == u'M') command = u'L';
      else if (command == u'm') command = u'l';
    }

    const char16_t upper = ToUpper(command);
    const bool relative = command != upper;
    // The base for relative coordinates, fixed at the command's start unless chained moves it
    // along.
    TFloatPoint s = p;
    // Points go into path one by one, so a C whose third point is unreadable leaves the first two
    // of its items behind.
    for (int32_t j = 0; j < PointCount(upper); ++j) {
      TFloatPoint point;
      if (j == 0 && (upper == u'S' || upper == u'T')) {
        // The first control point is not read but mirrored: with p at (10, 0) and q at (8, 4) it
        // is (12, -4). Only the remaining points of S and T come from the text.
        point = TFloatPoint{2 * p.X - q.X, 2 * p.Y - q.Y};
        q = s;
      } else {
        q = p;
        // H and V read one coordinate; the other keeps the current point's value from here.
        float x = p.X, y = p.Y;
        if (upper == u'H') {
          if (!ReadNumber(text, pos, x)) return pos;
          if (relative) x += s.X;
        } else if (upper == u'V') {
          if (!ReadNumber(text, pos, y)) return pos;
          if (relative) y += s.Y;
        } else {
          TFloatPoint read;
          if (!ReadNumber(text, pos, read.X)) return pos;
          if (!ReadNumber(text, pos, read.Y)) return pos;
          x = relative ? s.X + read.X : read.X;
          y = relative ? s.Y + read.Y : read.Y;
        }
        point = TFloatPoint{x, y};
        // For "c 1 1 2 2 3 3" from (0, 0) the points are (1, 1), (2, 2), (3, 3) unchained, but (1,
        // 1), (3, 3), (6, 6) chained.
        if (relative && chained) s = point;
      }
      p = point;
      PathAddItem(path, point.X, point.Y, PointKind(upper, j));
    }
    lastSegment = upper != u'M';
  }
}

// ---- Bezier values

double QuadraticBezierValue(double a, double b, double c, double t) {
  return (a - 2 * b + c) * t * t - 2 * (a - b) * t + a;
}

double CubicBezierValue(double a, double b, double c, double d, double t) {
  const double u = 1 - t;
  return u * u * u * a + 3 * t * u * u * b + 3 * t * t * u * c + t * t * t * d;
}

double CubicBezierValue(float a, float b, float c, float d, double t) {
  return CubicBezierValue(static_cast<double>(a), static_cast<double>(b), static_cast<double>(c),
                          static_cast<double>(d), t);
}

// ---- Flattening

namespace {

struct TBox {
  double Left, Top, Right, Bottom;
  void Add(double x, double y) {
    Left = std::min(Left, x);
    Right = std::max(Right, x);
    Top = std::min(Top, y);
    Bottom = std::max(Bottom, y);
  }
};

bool OutsideArea(const TFlattenContext& context, const TBox& box) {
  const TFloatRect& a = context.Area;
  // The comparisons are strict, so a box that merely touches the area's edge still counts as
  // inside and goes on being split.
  return box.Right < a.Left || box.Left > a.Right || box.Bottom < a.Top || box.Top > a.Bottom;
}

// Seeding with pa keeps Left <= Right and Top <= Bottom from the start. The section's two ends are
// also the outer points of its control polygon.
TBox StartBox(TFloatPoint pa, TFloatPoint pb) {
  TBox box{pa.X, pa.Y, pa.X, pa.Y};
  box.Add(pb.X, pb.Y);
  return box;
}

// The section of the curve between ta and tb lies in the hull of its own
// control points, which the blossoms give.
bool QuadraticSectionOutside(const TFlattenContext& context, TFloatPoint pa, TFloatPoint pb, double ta, double tb) {
  const TFloatPoint* c = context.Points;
  // The weights give the section's middle control point. For ta = 0, tb = 1 they are 0, 1, 0, the
  // curve's own; for the first half they are 0.5, 0.5, 0, midway between start and control point.
  const double w0 = (1 - ta) * (1 - tb), w1 = (1 - ta) * tb + ta * (1 - tb), w2 = ta * tb;
  TBox box = StartBox(pa, pb);
  box.Add(w0 * c[0].X + w1 * c[1].X + w2 * c[2].X, w0 * c[0].Y + w1 * c[1].Y + w2 * c[2].Y);
  return OutsideArea(context, box);
}

// The weights sum to 1 and the order of u, v and w does not matter. (0, 0, 1) yields c[1] and (0,
// 1, 1) yields c[2], so a section's inner control points are (ta, ta, tb) and (ta, tb, tb).
void AddCubicBlossom(TBox& box, const TFloatPoint* c, double u, double v, double w) {
  const double w0 = (1 - u) * (1 - v) * (1 - w);
  const double w1 = u * (1 - v) * (1 - w) + (1 - u) * v * (1 - w) + (1 - u) * (1 - v) * w;
  const double w2 = u * v * (1 - w) + u * (1 - v) * w + (1 - u) * v * w;
  const double w3 = u * v * w;
  box.Add(w0 * c[0].X + w1 * c[1].X + w2 * c[2].X + w3 * c[3].X,
          w0 * c[0].Y + w1 * c[1].Y + w2 * c[2].Y + w3 * c[3].Y);
}

bool CubicSectionOutside(const TFlattenContext& context, TFloatPoint pa, TFloatPoint pb, double ta, double tb) {
  TBox box = StartBox(pa, pb);
  AddCubicBlossom(box, context.Points, ta, ta, tb);
  AddCubicBlossom(box, context.Points, ta, tb, tb);
  return OutsideArea(context, box);
}

}  // namespace

void FlattenQuadratic(const TFlattenContext& context, TFloatPoint pa, TFloatPoint pb, double ta, double tb,
                      int32_t depth) {
  // This bounds the work: a call with depth d emits at most 2^(d-2) lines, 256 for a depth of 10.
  if (depth <= 1) return;
  // The middle is rounded to float, so a very short range can yield a half of zero length. The
  // first test ends the splitting there.
  if (tb - ta > 0 && !context.SmallEnough(pa, pb) &&
      !(context.HasArea && QuadraticSectionOutside(context, pa, pb, ta, tb))) {
    const double tm = static_cast<float>((ta + tb) / 2);
    const TFloatPoint* c = context.Points;
    const TFloatPoint pm{static_cast<float>(QuadraticBezierValue(c[0].X, c[1].X, c[2].X, tm)),
                         static_cast<float>(QuadraticBezierValue(c[0].Y, c[1].Y, c[2].Y, tm))};
    // Both halves use the same pm, so the chords join exactly, and the first half must run first
    // to keep curve order. Only end points are emitted; the caller must already stand at pa.
    FlattenQuadratic(context, pa, pm, ta, tm, depth - 1);
    FlattenQuadratic(context, pm, pb, tm, tb, depth - 1);
  } else {
    context.LineTo(pb);
  }
}

void FlattenCubic(const TFlattenContext& context, TFloatPoint pa, TFloatPoint pb, double ta, double tb,
                  int32_t depth) {
  if (depth <= 1) return;
  if (tb - ta > 0 && !context.SmallEnough(pa, pb) &&
      !(context.HasArea && CubicSectionOutside(context, pa, pb, ta, tb))) {
    const double tm = static_cast<float>((ta + tb) / 2);
    const TFloatPoint* c = context.Points;
    const TFloatPoint pm{static_cast<float>(CubicBezierValue(c[0].X, c[1].X, c[2].X, c[3].X, tm)),
                         static_cast<float>(CubicBezierValue(c[0].Y, c[1].Y, c[2].Y, c[3].Y, tm))};
    FlattenCubic(context, pa, pm, ta, tm, depth - 1);
    FlattenCubic(context, pm, pb, tm, tb, depth - 1);
  } else {
    context.LineTo(pb);
  }
}

// ---- Clipped rectangles

void FillRectClipped(TDirectBitmap& bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     uint32_t color, const TRect& clip) {
  const TRect r{std::max(left, clip.Left), std::max(top, clip.Top), std::min(right, clip.Right),
                std::min(bottom, clip.Bottom)};
  // Also catches a rectangle given with its edges reversed, so the fill below gets at least one
  // pixel.
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  FillBitmapRect(bitmap, r, color);
}

void DrawRectOutlineClipped(TDirectBitmap& bitmap, const TRect& rect, uint32_t colorA, uint32_t colorB,
                            const TRect& clip) {
  // One off an edge in 64 bits, so an extreme rectangle cannot wrap.
  auto shift = [](int32_t v, int32_t d) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + d, INT32_MIN, INT32_MAX));
  };
  // The A strips stop one short of the far edges, leaving those corners to B. For {0, 0, 4, 3},
  // pixels (3, 0) and (0, 2) are B. In a rectangle one pixel wide or high B is painted over A, so
  // the fills must keep their order.
  const int32_t r1 = shift(rect.Right, -1), b1 = shift(rect.Bottom, -1);
  FillRectClipped(bitmap, rect.Left, rect.Top, shift(rect.Left, 1), b1, colorA, clip);
  FillRectClipped(bitmap, rect.Left, rect.Top, r1, shift(rect.Top, 1), colorA, clip);
  FillRectClipped(bitmap, r1, rect.Top, rect.Right, rect.Bottom, colorB, clip);
  FillRectClipped(bitmap, rect.Left, b1, rect.Right, rect.Bottom, colorB, clip);
}
