/*
 * Turns a few control points into the 256-entry Table that maps one level to another. A built-in
 * preset is first written out as bytes and then read back through LoadFromStream, so presets and
 * stored curves pass the same range checks and both end in RebuildTable. A failed load falls back
 * to the identity curve. Code that sets the point fields itself has to call RebuildTable before
 * Table shows the change.
 */
#include "imaging/CurvesUnit.h"

#include <algorithm>
#include <initializer_list>

#include "foundation/ovNumeric.h"

namespace {

struct TPresetDef {
  const char* Name;
  std::initializer_list<TPoint> Points;
};

// The position is the preset number, and 0 has to stay the straight line, since TDropShadow::Build
// applies no curve for it.
const TPresetDef kPresets[CurvePresetCount] = {
    {"Linear", {{0, 0}, {255, 255}}},
    {"Cone", {{0, 0}, {128, 255}, {255, 0}}},
    {"Cone - Inverted", {{0, 255}, {128, 0}, {255, 255}}},
    {"Cove - Deep", {{1, 63}, {148, 110}, {192, 255}}},
    {"Cove - Shallow", {{0, 127}, {83, 174}, {128, 255}}},
    {"Gaussian", {{0, 0}, {63, 11}, {113, 63}, {146, 194}, {191, 241}, {255, 255}}},
    {"Half Round", {{0, 0}, {27, 84}, {81, 178}, {173, 236}, {255, 255}}},
    {"Ring", {{0, 0}, {86, 255}, {172, 0}, {255, 255}}},
    {"Ring - Double", {{0, 0}, {48, 255}, {105, 0}, {158, 253}, {214, 1}, {255, 255}}},
    {"Tooth", {{0, 0}, {64, 127}, {128, 1}, {193, 127}, {255, 0}}},
};

// Largest name a preset's data may state.
constexpr int32_t kMaxPresetName = 999999;

void PutWordBE(std::string& s, int32_t v) {
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
  s.push_back(static_cast<char>(v & 0xFF));
}

// False when the stream ends first.
bool ReadWordBE(TStream& stream, int32_t& value) {
  uint8_t b[2];
  if (stream.Read(b, 2) != 2) return false;
  value = (b[0] << 8) | b[1];
  return true;
}

// X is overwritten even when Y then fails, so LoadFromStream reads into a scratch point and copies
// it only on success.
bool ReadPoint(TStream& stream, TPoint& p) {
  return ReadWordBE(stream, p.X) && ReadWordBE(stream, p.Y) && p.X >= 0 && p.X <= 255 && p.Y >= 0 && p.Y <= 255;
}

// The cubic can swing past its control points; without the clamp 260 would wrap to 4 in the cast.
uint8_t ClampLevel(double v) { return static_cast<uint8_t>(std::clamp(RoundHalfEven32(v), 0, 255)); }

}  // namespace

// "Linear" gives 20 bytes: 06 00 00 00, six letters, 00 02, then 00 00 00 00 and 00 FF 00 FF.
std::string CurvePresetBytes(int32_t index) {
  if (index < 0 || index >= CurvePresetCount) return {};
  const TPresetDef& def = kPresets[index];
  const std::string name = def.Name;
  std::string s;
  const auto n = static_cast<uint32_t>(name.size());
  for (int shift = 0; shift < 32; shift += 8) s.push_back(static_cast<char>((n >> shift) & 0xFF));
  s += name;
  PutWordBE(s, static_cast<int32_t>(def.Points.size()));
  for (const TPoint& p : def.Points) {
    PutWordBE(s, p.X);
    PutWordBE(s, p.Y);
  }
  return s;
}

TCurvesData::TCurvesData() { Reset(); }

void TCurvesData::Reset() {
  FirstPoint = {0, 0};
  LastPoint = {255, 255};
  Points.clear();
  for (int32_t i = 0; i < 256; ++i) Table[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
}

void TCurvesData::SetPreset(int32_t index) {
  Preset = index;
  if (index < 0 || index >= CurvePresetCount) {
    Preset = -1;
    Name.clear();
    return;
  }
  TStringStream stream(CurvePresetBytes(index));
  const int32_t n = stream.ReadLongInt();
  if (n < 0 || n > kMaxPresetName || n > stream.GetRemaining()) {
    Reset();
    return;
  }
  Name.assign(static_cast<size_t>(n), '\0');
  stream.ReadAnsiChars(Name, 0, n);
  LoadFromStream(stream);
}

bool TCurvesData::LoadFromStream(TStream& stream) {
  int32_t count = 0;
  if (!ReadWordBE(stream, count) || count < 2 || count >= 256) {
    Reset();
    return false;
  }
  Points.clear();
  TPoint p{};
  if (!ReadPoint(stream, p)) {
    Reset();
    return false;
  }
  FirstPoint = p;
  for (int32_t i = 0; i < count - 2; ++i) {
    if (!ReadPoint(stream, p)) {
      Reset();
      return false;
    }
    Points.push_back(p);
  }
  if (!ReadPoint(stream, p)) {
    Reset();
    return false;
  }
  LastPoint = p;
  RebuildTable();
  return true;
}

void TCurvesData::RebuildTable() {
  std::vector<TPoint> ctrl{FirstPoint};
  // Compared with the last point kept: after (64, 10), a point (64, 90) is dropped. LastPoint
  // joins without this test.
  for (const TPoint& p : Points)
    if (p.X != ctrl.back().X) ctrl.push_back(p);
  ctrl.push_back(LastPoint);

  constexpr int32_t kSteps = 1000;
  constexpr double h = 1.0 / kSteps;
  const size_t n = ctrl.size();
  for (size_t k = 0; k + 1 < n; ++k) {
    // A segment at either end lacks an outer neighbour and uses its own end point twice.
    const TPoint& p0 = k > 0 ? ctrl[k - 1] : ctrl[k];
    const TPoint& p1 = ctrl[k];
    const TPoint& p2 = ctrl[k + 1];
    const TPoint& p3 = k + 2 < n ? ctrl[k + 2] : ctrl[k + 1];
    // Cubic coefficients from the Catmull-Rom basis, then the forward
    // differences of value, first, second and third order.
    struct TAxis {
      double f, d1, d2, d3;
    };
    // With f(t) = at^3 + bt^2 + ct + v1, d1 starts as f(h) - f(0), and d2 and d3 are the
    // differences of the next orders. For "Linear" both axes get a = -255, b = 382.5, c = 127.5,
    // so x and y stay equal.
    const auto axis = [&](double v0, double v1, double v2, double v3) {
      const double a = -0.5 * v0 + 1.5 * v1 - 1.5 * v2 + 0.5 * v3;
      const double b = v0 - 2.5 * v1 + 2.0 * v2 - 0.5 * v3;
      const double c = -0.5 * v0 + 0.5 * v2;
      return TAxis{v1, a * h * h * h + b * h * h + c * h, 6.0 * a * h * h * h + 2.0 * b * h * h, 6.0 * a * h * h * h};
    };
    TAxis x = axis(p0.X, p1.X, p2.X, p3.X);
    TAxis y = axis(p0.Y, p1.Y, p2.Y, p3.Y);
    int32_t lastX = -1, lastY = -1;
    for (int32_t step = 0; step < kSteps; ++step) {
      // Each value takes its difference before that difference moves on; another order would trace
      // another curve.
      x.f += x.d1;
      x.d1 += x.d2;
      x.d2 += x.d3;
      y.f += y.d1;
      y.d1 += y.d2;
      y.d2 += y.d3;
      const int32_t tx = ClampLevel(x.f), ty = ClampLevel(y.f);
      if (tx == lastX && ty == lastY) continue;
      Table[static_cast<size_t>(tx)] = static_cast<uint8_t>(ty);
      lastX = tx;
      lastY = ty;
    }
  }
  // The flat ends go over what the segments wrote there: "Cove - Deep" gets 63 at 0 and 255 from
  // 192 up.
  for (int32_t i = 0; i < FirstPoint.X; ++i) Table[static_cast<size_t>(i)] = static_cast<uint8_t>(FirstPoint.Y);
  for (int32_t i = LastPoint.X; i < 256; ++i) Table[static_cast<size_t>(i)] = static_cast<uint8_t>(LastPoint.Y);
  // Control points come last, because samples rounded to the same column may have replaced their
  // exact level.
  for (const TPoint& p : ctrl) Table[static_cast<size_t>(p.X)] = static_cast<uint8_t>(p.Y);
}
