#include "imaging/Resample.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "foundation/ovException.h"

namespace {

// One contributor list per destination line, kept flat: entries
// [First[i], First[i] + Count[i]) of Index and Weight.
struct TContributors {
  std::vector<int32_t> First, Count, Index;
  std::vector<float> Weight;
};

// A filter wider than this many source pixels per destination pixel is
// refused: it could only come from a degenerate scale and would make every
// list enormous.
constexpr double kMaxTaps = double{1 << 20};

// Mirrored once at each edge, as the filter expects; what lies beyond one
// mirror (a filter wider than the source) is held at the nearest edge.
int32_t MirrorIndex(int32_t j, int32_t n) {
  if (j < 0) j = -j;
  if (j >= n) j = 2 * n - j - 1;
  if (j < 0) return 0;
  if (j >= n) return n - 1;
  return j;
}

// False when the callback asked to stop.
bool GoOn(const TResampleCallback& callback, TRefObject* owner) {
  if (!callback) return true;
  bool cancel = false;
  callback(owner, cancel);
  return !cancel;
}

// Lists for count destination lines over n source lines. A cancel leaves
// the lists not reached empty.
void BuildContributors(TContributors& c, int32_t count, int32_t n, TResampleFilter filter, float support,
                       float scale, TRefObject* owner, const TResampleCallback& callback) {
  c.First.assign(static_cast<size_t>(count), 0);
  c.Count.assign(static_cast<size_t>(count), 0);
  c.Index.clear();
  c.Weight.clear();
  const bool enlarge = scale >= 1.0f;
  const float width = enlarge ? support : support / scale;
  OV_ASSERT(std::isfinite(width) && 2.0 * width + 1.0 < kMaxTaps, u"Filter too wide");
  OV_ASSERT(static_cast<double>(count) / scale + width < double{1 << 30}, u"Filter too wide");
  for (int32_t i = 0; i < count; ++i) {
    const float center = static_cast<float>(i) / scale;
    // Both ends fit in 32 bits: checked above.
    const int32_t left = static_cast<int32_t>(std::floor(center - width));
    const int32_t right = static_cast<int32_t>(std::ceil(center + width));
    c.First[static_cast<size_t>(i)] = static_cast<int32_t>(c.Index.size());
    for (int32_t j = left; j <= right; ++j) {
      const float d = center - static_cast<float>(j);
      const float w = enlarge ? filter(d) : filter(d * scale) * scale;
      if (w == 0.0f) continue;
      c.Index.push_back(MirrorIndex(j, n));
      c.Weight.push_back(w);
    }
    c.Count[static_cast<size_t>(i)] = static_cast<int32_t>(c.Index.size()) - c.First[static_cast<size_t>(i)];
    if (!GoOn(callback, owner)) return;
  }
}

// Round to nearest even of a value already clamped into range.
inline int32_t RoundClamped(float x) { return static_cast<int32_t>(std::nearbyint(x)); }

}  // namespace

float BoxFilter(float x) { return x > -0.5f && x <= 0.5f ? 1.0f : 0.0f; }

float TriangleFilter(float x) {
  const float t = std::fabs(x);
  return t < 1.0f ? 1.0f - t : 0.0f;
}

float HermiteFilter(float x) {
  const float t = std::fabs(x);
  return t < 1.0f ? (2.0f * t - 3.0f) * t * t + 1.0f : 0.0f;
}

float BellFilter(float x) {
  const float t = std::fabs(x);
  if (t < 0.5f) return 0.75f - t * t;
  if (t < 1.5f) return 0.5f * (t - 1.5f) * (t - 1.5f);
  return 0.0f;
}

float BSplineFilter(float x) {
  const float t = std::fabs(x);
  if (t < 1.0f) return 0.5f * t * t * t - t * t + 2.0f / 3.0f;
  if (t < 2.0f) {
    const float u = 2.0f - t;
    return u * u * u / 6.0f;
  }
  return 0.0f;
}

float Lanczos3Filter(float x) {
  const auto sinc = [](float v) {
    if (v == 0.0f) return 1.0f;
    const float p = v * std::numbers::pi_v<float>;
    return std::sin(p) / p;
  };
  const float t = std::fabs(x);
  return t < 3.0f ? sinc(t) * sinc(t / 3.0f) : 0.0f;
}

float MitchellFilter(float x) {
  const float t = std::fabs(x);
  if (t < 1.0f) return (7.0f * t * t * t - 12.0f * t * t + 16.0f / 3.0f) / 6.0f;
  if (t < 2.0f) return (-7.0f / 3.0f * t * t * t + 12.0f * t * t - 20.0f * t + 32.0f / 3.0f) / 6.0f;
  return 0.0f;
}

const TResampleFilterInfo ResampleFilters[ResampleFilterCount] = {
    {"Box", BoxFilter, 0.5f},          {"Triangle", TriangleFilter, 1.0f}, {"Hermite", HermiteFilter, 1.0f},
    {"Bell", BellFilter, 1.5f},        {"B-Spline", BSplineFilter, 2.0f}, {"Lanczos3", Lanczos3Filter, 3.0f},
    {"Mitchell", MitchellFilter, 2.0f},
};

void Resample(TSysBitmap& source, TSysBitmap& destination, TResampleFilter filter, float support, float scale,
              TRefObject* owner, const uint8_t* transfer, const TResampleCallback& callback) {
  const int32_t sw = source.Width(), sh = source.Height();
  const int32_t dw = destination.Width(), dh = destination.Height();
  OV_ASSERT(sw >= 2 && sh >= 2, u"Source bitmap too small");
  OV_ASSERT(BitmapBytesPerPixel(source) == 1, u"");
  OV_ASSERT(BitmapBytesPerPixel(destination) == 1, u"");
  OV_ASSERT(filter != nullptr && std::isfinite(scale) && scale > 0.0f && std::isfinite(support) && support >= 0.0f,
            u"Invalid filter or scale");
  if (dw <= 0 || dh <= 0) return;

  // Destination width x source height, column by column. A cancel ends only
  // the loop it comes from; what follows works with what was made.
  std::vector<uint16_t> work(static_cast<size_t>(dw) * static_cast<size_t>(sh));
  TContributors c;
  BuildContributors(c, dw, sw, filter, support, scale, owner, callback);

  for (int32_t y = 0; y < sh; ++y) {
    const uint8_t* row = source.ScanLine(y);
    for (int32_t x = 0; x < dw; ++x) {
      const size_t first = static_cast<size_t>(c.First[static_cast<size_t>(x)]);
      const size_t end = first + static_cast<size_t>(c.Count[static_cast<size_t>(x)]);
      float s = 0.0f;
      for (size_t k = first; k < end; ++k) s += static_cast<float>(row[c.Index[k]]) * c.Weight[k];
      s = s < 0.0f ? 0.0f : (s > 255.0f ? 255.0f : s);
      work[static_cast<size_t>(x) * static_cast<size_t>(sh) + static_cast<size_t>(y)] =
          static_cast<uint16_t>(RoundClamped(s * 256.96078f));
    }
    if (!GoOn(callback, owner)) break;
  }

  BuildContributors(c, dh, sh, filter, support, scale, owner, callback);
  const TScanLines& rows = destination.ScanLines();
  for (int32_t x = 0; x < dw; ++x) {
    const uint16_t* column = work.data() + static_cast<size_t>(x) * static_cast<size_t>(sh);
    for (int32_t y = 0; y < dh; ++y) {
      const size_t first = static_cast<size_t>(c.First[static_cast<size_t>(y)]);
      const size_t end = first + static_cast<size_t>(c.Count[static_cast<size_t>(y)]);
      float s = 0.0f;
      for (size_t k = first; k < end; ++k) s += static_cast<float>(column[c.Index[k]]) * c.Weight[k];
      s = s < 0.0f ? 0.0f : (s > 65535.0f ? 65535.0f : s);
      rows[static_cast<size_t>(y)][x] =
          transfer ? transfer[RoundClamped(s * 4095.0f / 65535.0f)] : static_cast<uint8_t>(RoundClamped(s * 0.0038910506f));
    }
    if (!GoOn(callback, owner)) return;
  }
}
