#include "render/ArrowGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kStrips = 10;

}  // namespace

TArrow::TArrow(float top, float height, float left, float width, float centerX, float centerY, float softness)
    : Top(top), Height(height), Left(left), Width(width), CenterXPos(centerX), CenterYPos(centerY),
      HandSoftness(softness > 0 ? softness : 0.001f) {
  TransitionRampTable();
}

float TArrow::OverlapAlpha(double x, double y) const {
  const double s = HandSoftness;
  const double b = RampAt((s / 2 + (x - CenterXPos)) * 255 / s);
  // Position across the hand band from its unswept border: the same value as
  // measuring along the bottom edge between the band's borders, without the
  // tangent that grows without bound near a horizontal hand.
  const double sigma = cosA_ * (x - CenterXPos) + sinA_ * (y - CenterYPos);
  const double d0 = RampAt((s / 2 - sigma) * 255 / s);
  const double A = SweepAngle;
  const double lo = std::min(b, d0), hi = std::max(b, d0);
  double d;
  if (A < 0.9 * kPi) {
    const double u = (0.9 * kPi - A) / (0.9 * kPi);
    d = lo + u * u * (hi - 255);
  } else if (A > 1.1 * kPi) {
    const double u = (A - 1.1 * kPi) / (0.9 * kPi);
    d = hi + u * u * lo;
  } else {
    d = A >= kPi ? hi : lo;
  }
  return static_cast<float>(255 - std::clamp(d, 0.0, 255.0));
}

// Cuts every piece by the line n . p = offset.
void TArrow::CutAll(double nx, double ny, double offset) {
  nextPoints_.clear();
  nextEnds_.clear();
  uint32_t start = 0;
  for (uint32_t end : ends_) {
    const size_t count = end - start;
    // A piece wholly on one side of the line passes unchanged.
    bool above = false, below = false;
    for (size_t i = 0; i < count; ++i) {
      const double dp = nx * points_[start + i].x + ny * points_[start + i].y - offset;
      above |= dp > 0;
      below |= dp < 0;
    }
    if (!(above && below)) {
      nextPoints_.insert(nextPoints_.end(), points_.begin() + start, points_.begin() + end);
      nextEnds_.push_back(static_cast<uint32_t>(nextPoints_.size()));
      start = end;
      continue;
    }
    for (int side = 0; side < 2; ++side) {
      const size_t before = nextPoints_.size();
      for (size_t i = 0; i < count; ++i) {
        const TPointInfo& p = points_[start + i];
        const TPointInfo& q = points_[start + (i + 1) % count];
        double dp = nx * p.x + ny * p.y - offset, dq = nx * q.x + ny * q.y - offset;
        if (side) dp = -dp, dq = -dq;
        if (dp >= 0) nextPoints_.push_back(p);
        if ((dp > 0 && dq < 0) || (dp < 0 && dq > 0)) {
          const double t = dp / (dp - dq);
          nextPoints_.push_back({static_cast<float>(p.x + t * (q.x - p.x)), static_cast<float>(p.y + t * (q.y - p.y)), 0});
        }
      }
      if (nextPoints_.size() - before >= 3)
        nextEnds_.push_back(static_cast<uint32_t>(nextPoints_.size()));
      else
        nextPoints_.resize(before);
    }
    start = end;
  }
  std::swap(points_, nextPoints_);
  std::swap(ends_, nextEnds_);
}

void TArrow::EmitPiece(const TPointInfo* pts, size_t count) {
  const double s = HandSoftness, cx = CenterXPos, cy = CenterYPos;
  double gx = 0, gy = 0;
  for (size_t i = 0; i < count; ++i) gx += pts[i].x, gy += pts[i].y;
  gx /= static_cast<double>(count), gy /= static_cast<double>(count);
  const bool before = SweepAngle < kPi;
  const float constantLow = before ? 255.f : 0.f;  // below the hand, beyond the start band
  const double sigmaG = cosA_ * (gx - cx) + sinA_ * (gy - cy);
  const bool inStart = std::fabs(gx - cx) < s / 2;
  const bool inHand = std::fabs(sigmaG) < s / 2;
  TPointInfo v[3];
  auto alphaOf = [&](const TPointInfo& p) -> float {
    const double sigma = cosA_ * (p.x - cx) + sinA_ * (p.y - cy);
    if (inStart && inHand) return OverlapAlpha(p.x, p.y);
    if (inStart) return gy < cy ? RampAt(255 - (p.x - (cx - s / 2)) * 255 / s) : constantLow;
    if (inHand) {
      const bool handSide = before ? gx > cx : gx < cx;
      return handSide ? RampAt((sigma + s / 2) * 255 / s) : constantLow;
    }
    const bool swept = before ? (gx > cx && sigmaG < 0) : !(gx < cx && sigmaG > 0);
    return swept ? 0.f : 255.f;
  };
  v[0] = pts[0];
  v[0].value = alphaOf(pts[0]);
  for (size_t i = 1; i + 1 < count; ++i) {
    v[1] = pts[i];
    v[1].value = alphaOf(pts[i]);
    v[2] = pts[i + 1];
    v[2].value = alphaOf(pts[i + 1]);
    Sink(v[0], v[1], v[2]);
  }
}

void TArrow::Generate(float angle) {
  SweepAngle = angle;
  if (!Sink) return;
  // Angles outside one turn (and NaN) are clamped: nothing swept below 0,
  // everything beyond 2 pi.
  if (!(angle > 0)) angle = 0;
  if (angle > static_cast<float>(2 * kPi)) angle = static_cast<float>(2 * kPi);
  SweepAngle = angle;
  if (std::fabs(angle) < 1e-6f) return;
  if (std::fabs(angle - kPi) < 1e-6) SweepAngle = 3.1415915f;
  const float left = Left, top = Top, right = Left + Width, bottom = Top + Height;
  if (std::fabs(SweepAngle - 2 * kPi) < 1e-6) {
    Sink({left, top, 0}, {left, bottom, 0}, {right, top, 0});
    Sink({right, top, 0}, {left, bottom, 0}, {right, bottom, 0});
    return;
  }
  const double A = SweepAngle, s = HandSoftness;
  sinA_ = std::sin(A);
  cosA_ = std::cos(A);
  SweepTan = static_cast<float>(std::tan(A));
  // Where the band's borders meet the bottom edge (kept for the filter).
  const double edge = CenterXPos + (s / 2) * cosA_ - SweepTan * (bottom - CenterYPos - (s / 2) * sinA_);
  if (A < kPi / 2 || A > 3 * kPi / 2) {
    EdgeA = static_cast<float>(edge);
    EdgeB = static_cast<float>(edge - s / cosA_);
  } else {
    EdgeB = static_cast<float>(edge);
    EdgeA = static_cast<float>(edge - s / cosA_);
  }
  // Cut the rectangle along the strip borders of both bands, then give each
  // convex piece the alphas of the band or region it lies in.
  points_.clear();
  ends_.clear();
  points_.insert(points_.end(), {{left, top, 0}, {right, top, 0}, {right, bottom, 0}, {left, bottom, 0}});
  ends_.push_back(4);
  for (int i = 0; i <= kStrips; ++i) CutAll(1, 0, CenterXPos - s / 2 + s * i / kStrips);
  const double c = cosA_ * CenterXPos + sinA_ * CenterYPos;
  for (int i = 0; i <= kStrips; ++i) CutAll(cosA_, sinA_, c - s / 2 + s * i / kStrips);
  uint32_t start = 0;
  for (uint32_t end : ends_) {
    EmitPiece(points_.data() + start, end - start);
    start = end;
  }
}
