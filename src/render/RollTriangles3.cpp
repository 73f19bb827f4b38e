/*
 * Cuts a rectangular page into thin strips of triangles as it unrolls from a cylinder, and works
 * out where a page point lies while rolled. The constructor turns a direction number into a unit
 * vector and start and end corners that the other methods share. SetPosition stores the roll line
 * and at once sends the triangles to Sink, so Sink, Radius, CurveStep and the shades must be set
 * before it. Those triangles hold flat page positions with a shade; MapPoint, using the same
 * RollPos, Radius and MaxAngle, gives the curled position.
 */
#include "render/RollTriangles3.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/ovException.h"

namespace {

constexpr double kPi = std::numbers::pi;
// 1/sqrt(2) gives the diagonal vectors length 1, so an X offset divided by DirX is a distance
// along the diagonal.
constexpr float kDiag = 0.70710677f;
constexpr double kTiny = 2.94e-39;
// A page is never cut into more strips than this, whatever the parameters.
constexpr int kMaxStrips = 200000;

double Sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

}  // namespace

TRoller3::TRoller3(float left, float top, float right, float bottom, int32_t direction, bool useVolume, float volume)
    : UseVolume(useVolume), Volume(volume) {
  static constexpr float dirs[8][2] = {{1, 0},      {-1, 0},      {0, -1},       {0, 1},
                                       {kDiag, kDiag}, {kDiag, -kDiag}, {-kDiag, kDiag}, {-kDiag, -kDiag}};
  // Must come before the table read, which direction - 1 indexes. Direction 3, for example, is (0,
  // -1): the roll starts at bottom and ends at top.
  OV_ASSERT(direction >= 1 && direction <= 8, u"roll direction out of range");
  DirX = dirs[direction - 1][0];
  DirY = dirs[direction - 1][1];
  vertical_ = direction == 3 || direction == 4;
  diagonal_ = direction >= 5;
  StartX = DirX >= 0 ? left : right;
  StartY = DirY >= 0 ? top : bottom;
  EndX = DirX >= 0 ? right : left;
  EndY = DirY >= 0 ? bottom : top;
  PageWidth = right - left;
  PageHeight = bottom - top;
  // Plus or minus 1 for straight directions, so multiplying by it turns a coordinate offset into a
  // distance along the roll and back again.
  AxisSign = vertical_ ? DirY : DirX;
  const double sx = Sign(DirX), w = std::fabs(PageWidth), h = std::fabs(PageHeight);
  HalfHeightBend = static_cast<float>(StartX + sx * h / 2);
  HalfWidthBend = static_cast<float>(StartX + sx * w / 2);
  FarCorner = static_cast<float>(StartX + sx * (w + h) / 2);
}

// At start the page's start edge is already Radius past the roll line, or a quarter turn of arc
// with volume; at end no point is past it and the page lies flat. Direction 1 with left 0, right
// 400, Radius 50 and no volume gives -50 to 400.
void TRoller3::GetRange(float& start, float& end) const {
  const double k = UseVolume ? kPi / 2 : 1;
  if (diagonal_) {
    start = static_cast<float>(StartX - Sign(DirX) * (Radius * k / 1.41421356 + (PageHeight - PageWidth) / 2.0));
    end = EndX;
  } else if (vertical_) {
    start = static_cast<float>(StartY - Sign(DirY) * Radius * k);
    end = EndY;
  } else {
    start = static_cast<float>(StartX - Sign(DirX) * Radius * k);
    end = EndX;
  }
}

// Shifts RollPos so that it can be compared with StartX. On a 400 x 200 page in direction 5 with
// left 0, the start corner projects onto the diagonal at X 100, so RollPos 100 gives 0.
double TRoller3::DiagonalParamOfRollLine() const {
  return RollPos - Sign(DirX) * (std::fabs(PageWidth) - std::fabs(PageHeight)) / 2;
}

double TRoller3::ShadeAt(double distance) const {
  double a = distance / Radius;
  // Written negated so that NaN, as from 0 / 0 with a zero Radius, also counts as flat.
  if (!(a > 0)) a = 0;
  if (a > MaxAngle) a = MaxAngle;
  return std::fabs(std::cos(a)) * (FlatShade - DarkShade) + DarkShade;
}

void TRoller3::Curl(double d, double startDistance, double& outDistance, double& outZ) const {
  const double R = Radius;
  double a = d / R;
  if (a > MaxAngle) a = MaxAngle;
  outDistance = d;
  outZ = 0;
  if (!(a > 0)) return;
  // Up to MaxAngle the second term is zero and the point sits on the arc; the rest of the page
  // runs on straight. With R 100, MaxAngle pi and d 400, the result is 0 - (400 - 314.16) =
  // -85.84, behind the roll line.
  outDistance = R * std::sin(a) + (d - a * R) * std::cos(a);
  if (!UseVolume) return;
  outZ = Volume * (-R * (1 - std::cos(a)));
  const double b = startDistance;
  // A nonzero outZ also means Volume is nonzero, which the division below needs.
  if (b > 0 && outZ != 0) {
    // Turn further about the start edge, which has itself rolled b onto the
    // cylinder.
    const double w = b - outDistance;
    const double u = outZ / Volume;
    const double r = std::sqrt(u * u + w * w);
    // f is chosen so that a turn of zero gives back the same point. u is never positive, so a
    // negative arctangent means w is positive, and adding pi puts f in the second quadrant.
    double f = std::fabs(w) < kTiny ? kPi / 2 : std::atan(u / w);
    if (f < 0) f += kPi;
    const double f2 = f + b / R;
    outDistance = b + r * std::cos(f2);
    outZ = Volume * (-r * std::sin(f2));
  }
}

void TRoller3::MapPoint(float x, float y, float& outX, float& outY, float& outZ) const {
  outX = x;
  outY = y;
  outZ = 0;
  double dist, z;
  if (diagonal_) {
    const double sx = Sign(DirX), sy = Sign(DirY);
    // X of the point's projection onto the diagonal through the end corner. B below is its offset
    // across that diagonal, which rolling leaves unchanged, so with no curl the formulas return x
    // and y themselves.
    const double xp = EndX - sx * (std::fabs(y - EndY) + std::fabs(x - EndX)) / 2;
    const double d = (xp - RollPos) / DirX;
    const double b = (StartX - DiagonalParamOfRollLine()) / DirX;
    if (!(d / Radius > 0)) return;
    Curl(d, b, dist, z);
    const double T = RollPos + dist * DirX;
    const double B = (std::fabs(x - EndX) - std::fabs(y - EndY)) / 2;
    outX = static_cast<float>(T - sx * B);
    outY = static_cast<float>(EndY - sy * std::fabs(EndX - T) + sy * B);
    outZ = static_cast<float>(z);
    return;
  }
  const double s = vertical_ ? y : x;
  const double start = vertical_ ? StartY : StartX;
  const double d = (s - RollPos) * AxisSign;
  if (!(d / Radius > 0)) return;
  Curl(d, (start - RollPos) * AxisSign, dist, z);
  const float mapped = static_cast<float>(RollPos + AxisSign * dist);
  (vertical_ ? outY : outX) = mapped;
  outZ = static_cast<float>(z);
}

// The wrap angle from which strips count as back side: a quarter turn without volume. With volume
// it solves (A - B)cos x - C sin x = A through q = tan(x / 2), that is (2A - B)q^2 + 2Cq + B = 0,
// and takes the smaller angle. No real root or a non-finite result falls back to a quarter turn.
double TRoller3::TurningAngle() const {
  if (!UseVolume) return kPi / 2;
  const double R = Radius;
  double m, c0, t, C;
  if (diagonal_) {
    const double P = DiagonalParamOfRollLine();
    m = (StartX - P) / DirX;
    c0 = m > 0 ? StartX - std::sin(m / R) * DirX * R : P;
    t = m > 0 ? std::cos(m / R) * R : R;
    C = (c0 - (StartX + Sign(DirX) * std::fabs(PageWidth) / 2)) / DirX;
  } else {
    const double start = vertical_ ? StartY : StartX, end = vertical_ ? EndY : EndX;
    m = (start - RollPos) * AxisSign;
    c0 = m > 0 ? start - std::sin(m / R) * AxisSign * R : RollPos;
    t = m > 0 ? std::cos(m / R) * R : R;
    C = (c0 - (start + end) / 2) * AxisSign;
  }
  const double A = R, B = PageHeight / Volume + R - t;
  const double D = C * C - 2 * B * (A - B / 2);
  if (!(D >= 0)) return kPi / 2;
  auto angleOf = [](double q) { return std::fabs(q) < kTiny ? kPi / 2 : kPi - 2 * std::atan(1 / q); };
  const double q1 = (std::sqrt(D) - C) / (2 * A - B), q2 = (-C - std::sqrt(D)) / (2 * A - B);
  const double angle = std::min(angleOf(q1), angleOf(q2));
  return std::isfinite(angle) ? angle : kPi / 2;
}

double TRoller3::StripWidth(double distance) const {
  // Coarse before the roll line and beyond the wrap, fine on the cylinder.
  if (distance + 50 <= 0 || distance >= Radius * static_cast<double>(MaxAngle)) return 50;
  // At least 1, so that the strip loop advances.
  return std::max(CurveStep, 1);
}

void TRoller3::SetPosition(float position) {
  RollPos = position;
  // The cap is written back to the field, so a larger MaxAngle is lost after the first call.
  MaxAngle = std::min(MaxAngle, static_cast<float>(3 * kPi / 2));
  if (diagonal_)
    GenerateDiagonal();
  else
    GenerateStraight();
}

void TRoller3::GenerateStraight() {
  if (!Sink) return;
  const double sigma = AxisSign;
  const double s0 = vertical_ ? StartY : StartX;
  const double length = std::fabs(vertical_ ? PageHeight : PageWidth);
  const float side0 = vertical_ ? std::min(StartX, EndX) : std::min(StartY, EndY);
  const float side1 = vertical_ ? std::max(StartX, EndX) : std::max(StartY, EndY);
  // An infinite length would otherwise run the loop up to kMaxStrips.
  if (!std::isfinite(length) || !std::isfinite(s0)) return;
  const double b = (s0 - RollPos) * sigma;  // distance of the start edge past the roll line
  const double uTop = Radius * TurningAngle() - b;
  auto edge = [&](double u, TPointInfo& pa, TPointInfo& pb) {
    const float s = static_cast<float>(s0 + sigma * u);
    const float shade = static_cast<float>(ShadeAt(u + b));
    pa = vertical_ ? TPointInfo{side0, s, shade} : TPointInfo{s, side0, shade};
    pb = vertical_ ? TPointInfo{side1, s, shade} : TPointInfo{s, side1, shade};
  };
  const bool firstOrder = DirY < 0 || DirX > 0;
  double u = 0;
  for (int n = 0; u < length && n < kMaxStrips; ++n) {
    double nu = u + StripWidth(u + b);
    // Ends a strip exactly where the page turns over, so that none is part front, part back. With
    // Radius 100, no volume, b 0 and CurveStep 10, the strip from 150 stops at 157.08 and the next
    // one is back.
    if (u < uTop && nu > uTop) nu = uTop;
    if (nu > length) nu = length;
    TPointInfo sa, sb, ea, eb;
    edge(u, sa, sb);
    edge(nu, ea, eb);
    const bool back = u >= uTop;
    // The two vertex orders give the flat triangles the same winding in all four straight
    // directions; GenerateDiagonal keeps that winding too.
    if (firstOrder) {
      Sink(sa, ea, sb, back);
      Sink(ea, eb, sb, back);
    } else {
      Sink(sa, sb, ea, back);
      Sink(ea, sb, eb, back);
    }
    u = nu;
  }
}

// Strips run across the diagonal, with u in X units from the start corner. The first strip starts
// and the last one ends in a single point, so Sink also gets triangles without area there.
void TRoller3::GenerateDiagonal() {
  if (!Sink) return;
  const double sx = Sign(DirX), sy = Sign(DirY);
  const double w = std::fabs(PageWidth), h = std::fabs(PageHeight);
  const double length = (w + h) / 2;
  if (!std::isfinite(length) || !std::isfinite(StartX) || !std::isfinite(StartY)) return;
  const double ax = std::fabs(DirX);
  // Distance past the roll line of the edge at u is (u + u0) / |DirX|.
  const double u0 = sx * (StartX - DiagonalParamOfRollLine());
  const double uTop = Radius * TurningAngle() * ax - u0;
  const double bends[] = {std::min(w, h) / 2, std::max(w, h) / 2, uTop};
  // A side point moves 2u while its projection moves u. On a 400 x 200 page, pa turns its corner
  // at u 100 and pb at 200, and both reach the end corner at 300.
  auto edge = [&](double u, TPointInfo& pa, TPointInfo& pb) {
    const float shade = static_cast<float>(ShadeAt((u + u0) / ax));
    if (u <= h / 2)
      pa = {StartX, static_cast<float>(StartY + 2 * sy * u), shade};
    else
      pa = {static_cast<float>(StartX + 2 * sx * (u - h / 2)), EndY, shade};
    if (u <= w / 2)
      pb = {static_cast<float>(StartX + 2 * sx * u), StartY, shade};
    else
      pb = {EndX, static_cast<float>(StartY + 2 * sy * (u - w / 2)), shade};
  };
  const bool sameSigns = DirX * DirY > 0;
  double u = 0;
  for (int n = 0; u < length && n < kMaxStrips; ++n) {
    // Widths and the roll line are in X units here; the wrap is a distance.
    const bool coarse = u + u0 + 50 <= 0 || (u + u0) / ax >= Radius * static_cast<double>(MaxAngle);
    double nu = u + (coarse ? 50.0 : std::max(CurveStep, 1));
    // Cutting at the corners keeps the strips on the page outline. Each cut only lowers nu, so the
    // order of the bends does not matter.
    for (double bend : bends)
      if (u < bend && nu > bend) nu = bend;
    if (nu > length) nu = length;
    TPointInfo sa, sb, ea, eb;
    edge(u, sa, sb);
    edge(nu, ea, eb);
    const bool back = u >= uTop;
    if (sameSigns) {
      Sink(sa, sb, ea, back);
      Sink(ea, sb, eb, back);
    } else {
      Sink(sa, ea, sb, back);
      Sink(ea, eb, sb, back);
    }
    u = nu;
  }
}

// Visits cells from the start corner towards the end corner, column by column. Direction 6 with 3
// columns and 2 rows begins (0, 1), (0, 0), (1, 1); a zero count makes no calls.
void TRoller3::WalkCells(const TCellSink& sink, int32_t columns, int32_t rows) const {
  for (int32_t i = 0; i < columns; ++i) {
    const int32_t c = DirX >= 0 ? i : columns - 1 - i;
    for (int32_t j = 0; j < rows; ++j) sink(c, DirY >= 0 ? j : rows - 1 - j);
  }
}
