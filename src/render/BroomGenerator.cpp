#include "render/BroomGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/ovNumeric.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr float kSampleStep = 0.0062831854f;  // 2 pi / 1000 in single precision

}  // namespace

const std::array<float, 256>& TransitionRampTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 128; ++i) {
      t[i] = static_cast<float>((i * i) >> 7);
      t[255 - i] = 255 - t[i];
    }
    return t;
  }();
  return table;
}

float RampAt(double position) {
  if (!(position >= 0)) return 0;  // also NaN
  if (position >= 255) return 255;
  const int32_t i = RoundHalfEven32(position);
  return TransitionRampTable()[static_cast<size_t>(i)];
}

TBroom::TBroom(Placement placement, float top, float height, float left, float width, float offset, float softness)
    : Top(top), Height(height), Left(left), Width(width), PivotOffset(offset) {
  const double w = width, h = height, L = left, T = top, o = offset, s = softness;
  const double diag = std::sqrt((h / 2 + o) * (h / 2 + o) + (w / 2 + o) * (w / 2 + o));
  double px = 0, py = 0, soft = 0, first = 0, last = 0;
  switch (placement) {
    case Placement::Up:
      px = L + w / 2, py = T - o, soft = 2 * std::atan((s / 2) / (h / 2 + o));
      first = std::atan(2 * o / w) + kPi / 2 - soft, last = 3 * kPi / 2 - std::atan(2 * o / w);
      break;
    case Placement::Right:
      px = L + w + o, py = T + h / 2, soft = 2 * std::atan((s / 2) / (w / 2 + o));
      first = std::atan(2 * o / h) + kPi - soft, last = 2 * kPi - std::atan(2 * o / h);
      break;
    case Placement::Down:
      px = L + w / 2, py = T + h + o, soft = 2 * std::atan((s / 2) / (h / 2 + o));
      first = std::atan(2 * o / w) + 3 * kPi / 2 - soft, last = 5 * kPi / 2 - std::atan(2 * o / w);
      WrapLow = true;
      break;
    case Placement::Left:
      px = L - o, py = T + h / 2, soft = 2 * std::atan((s / 2) / (w / 2 + o));
      first = std::atan(2 * o / h) - soft, last = kPi - std::atan(2 * o / h);
      break;
    case Placement::UpRight:
      px = L + w + o, py = T - o, soft = 2 * std::atan((s / 2) / diag);
      first = std::atan(o / (h + o)) + kPi - soft, last = 3 * kPi / 2 - std::atan(o / (w + o));
      break;
    case Placement::DownRight:
      px = L + w + o, py = T + h + o, soft = 2 * std::atan((s / 2) / diag);
      first = std::atan(o / (w + o)) + 3 * kPi / 2 - soft, last = 2 * kPi - std::atan(o / (h + o));
      break;
    case Placement::DownLeft:
      px = L - o, py = T + h + o, soft = 2 * std::atan((s / 2) / diag);
      first = std::atan(o / (h + o)) - soft, last = kPi / 2 - std::atan(o / (w + o));
      break;
    case Placement::UpLeft:
      px = L - o, py = T - o, soft = 2 * std::atan((s / 2) / diag);
      first = std::atan(o / (w + o)) + kPi / 2 - soft, last = kPi - std::atan(o / (h + o));
      break;
  }
  PivotX = static_cast<float>(px);
  PivotY = static_cast<float>(py);
  SoftAngle = static_cast<float>(soft);
  FirstAngle = static_cast<float>(first);
  LastAngle = static_cast<float>(last);
}

void TBroom::Generate(float angle) {
  SweepAngle = angle;
  const float twoPi = static_cast<float>(2 * kPi);
  for (int i = 0; i <= 1000; ++i) {
    float a = static_cast<float>(i) * kSampleStep;
    if (WrapLow && a < static_cast<float>(kPi)) a += twoPi;
    angles_[i] = a;
    if (a < SweepAngle)
      alphas_[i] = 0;
    else if (a <= SweepAngle + SoftAngle)
      alphas_[i] = RampAt((static_cast<double>(a) - SweepAngle) * 255 / SoftAngle);
    else
      alphas_[i] = 255;
  }
  if (!Sink) return;
  const double r = static_cast<double>(Width) + Height + PivotOffset;
  auto at = [&](double t, float alpha) {
    return TPointInfo{static_cast<float>(PivotX + r * std::sin(t)), static_cast<float>(PivotY - r * std::cos(t)), alpha};
  };
  int e = 0;
  while (e < 1000) {
    const float a = angles_[e];
    const bool far = a < SweepAngle - 0.06283186f || a > SweepAngle + SoftAngle;
    const int n = std::min(e + (far ? 10 : 1), 1000);
    const float A = alphas_[e], B = alphas_[n];
    Sink(TPointInfo{PivotX, PivotY, (A + B) / 2}, at(static_cast<float>(n) * kSampleStep, B), at(a, A));
    e = n;
  }
}
