#include "imaging/ovRasterizer.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovException.h"

namespace {

constexpr int32_t kFixedMax = 0x7FFFFFFF;
// Sizes beyond this would overflow width x 16; no bitmap comes near it.
constexpr int32_t kMaxArea = 0x07FFFFFF;

// Round half to even of a double whose magnitude is below 2^51: adding and
// taking away 1.5 x 2^52 leaves the rounding to the FPU's default mode.
inline double RoundEven(double v) {
  constexpr double kMagic = 6755399441055744.0;
  return (v + kMagic) - kMagic;
}

inline int32_t Saturate(double v) {
  if (v > kFixedMax) return kFixedMax;
  if (v < -kFixedMax) return -kFixedMax;
  return static_cast<int32_t>(v);
}

// x + round-half-even(t), saturated. Below 2^22 in magnitude, adding and
// taking away 1.5 x 2^23 rounds t in float itself; larger values take the
// double path.
inline int32_t CrossingX(int32_t x, float t) {
  if (std::fabs(t) < 4194304.0f) {
    const int64_t v = int64_t{x} + static_cast<int32_t>((t + 12582912.0f) - 12582912.0f);
    return v > kFixedMax ? kFixedMax : (v < -kFixedMax ? -kFixedMax : static_cast<int32_t>(v));
  }
  double d = t;
  if (!(std::fabs(d) < 8589934592.0)) d = d < 0 ? -8589934592.0 : 8589934592.0;
  return Saturate(x + RoundEven(d));
}

}  // namespace

int32_t ToFixed28_4(float v) {
  const double d = static_cast<double>(v) * 16.0;
  if (std::isnan(d)) return 0;
  if (d >= kFixedMax) return kFixedMax;
  if (d <= -kFixedMax) return -kFixedMax;
  return static_cast<int32_t>(RoundEven(d));
}

// ---- TOutline

void TOutline::Reset() {
  Count = 0;
  Closed = true;
}

void TOutline::AddEdge(TPoint a, TPoint b) {
  if (a.Y == b.Y) return;  // horizontal edges never cross a sub-scan-line
  TOutlineItem e;
  const int64_t dy = int64_t{b.Y} - a.Y;
  if (dy > 0) {
    e.X = a.X;
    e.Y = a.Y;
    e.Slope = static_cast<float>(static_cast<double>(int64_t{b.X} - a.X) / static_cast<double>(dy));
  } else {
    e.X = b.X;
    e.Y = b.Y;
    e.Slope = static_cast<float>(static_cast<double>(int64_t{a.X} - b.X) / static_cast<double>(-dy));
  }
  // Points are saturated to +-0x7FFFFFFF, so a height may need 32 bits and a
  // sign; it is kept within the signed range.
  e.DY = static_cast<int32_t>(std::clamp<int64_t>(dy, -kFixedMax, kFixedMax));
  if (static_cast<size_t>(Count) >= Edges.size()) Edges.resize(Edges.empty() ? 16 : Edges.size() * 2);
  Edges[static_cast<size_t>(Count++)] = e;
}

void TOutline::MoveTo(TFloatPoint p) {
  if (!Closed) {
    AddEdge(LastPoint, TPoint{ToFixed28_4(StartPoint.X), ToFixed28_4(StartPoint.Y)});
  } else {
    Closed = false;
  }
  StartPoint = p;
  LastPoint = TPoint{ToFixed28_4(p.X), ToFixed28_4(p.Y)};
}

void TOutline::AddPoint(TFloatPoint p) {
  OV_ASSERT(!Closed, u"TOutline.AddPoint Error: No Start Point or Closed Outline");
  const TPoint q{ToFixed28_4(p.X), ToFixed28_4(p.Y)};
  AddEdge(LastPoint, q);
  LastPoint = q;
}

void TOutline::Finish() {
  if (!Closed) AddEdge(LastPoint, TPoint{ToFixed28_4(StartPoint.X), ToFixed28_4(StartPoint.Y)});
  Closed = true;
  Order.resize(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) Order[static_cast<size_t>(i)] = i;
  // Ties by index make the order independent of the sorting algorithm.
  std::sort(Order.begin(), Order.end(), [this](int32_t a, int32_t b) {
    const int32_t ya = Edges[static_cast<size_t>(a)].Y, yb = Edges[static_cast<size_t>(b)].Y;
    return ya != yb ? ya < yb : a < b;
  });
}

// ---- TRasterizer

void TRasterizer::SortRange(int32_t lo, int32_t hi, int32_t disorder) {
  int32_t* idx = Active.data();
  int32_t* xs = ActiveX.data();
  if (disorder <= 4) {
    // Nearly sorted: a few crossings moved past their neighbours.
    for (int32_t i = lo + 1; i < hi; ++i) {
      const int32_t x = xs[i], e = idx[i];
      int32_t j = i - 1;
      while (j >= lo && xs[j] > x) {
        xs[j + 1] = xs[j];
        idx[j + 1] = idx[j];
        --j;
      }
      xs[j + 1] = x;
      idx[j + 1] = e;
    }
    return;
  }
  // Many crossings out of place: one sort of x and index packed together.
  // Equal crossings may end in any order: the coverage does not depend on it.
  SortKeys.resize(static_cast<size_t>(hi - lo));
  for (int32_t i = lo; i < hi; ++i)
    SortKeys[static_cast<size_t>(i - lo)] =
        (static_cast<uint64_t>(static_cast<uint32_t>(xs[i]) ^ 0x80000000u) << 32) | static_cast<uint32_t>(idx[i]);
  std::sort(SortKeys.begin(), SortKeys.end());
  for (int32_t i = lo; i < hi; ++i) {
    const uint64_t k = SortKeys[static_cast<size_t>(i - lo)];
    xs[i] = static_cast<int32_t>(static_cast<uint32_t>(k >> 32) ^ 0x80000000u);
    idx[i] = static_cast<int32_t>(static_cast<uint32_t>(k));
  }
}

void TRasterizer::MergeNew(int32_t oldCount, int32_t count) {
  // Both parts are sorted; the new part is short. Merge from the back so only
  // the crossings right of the smallest new one move.
  int32_t* idx = Active.data();
  int32_t* xs = ActiveX.data();
  const int32_t n = count - oldCount;
  MergeX.assign(xs + oldCount, xs + count);
  MergeIdx.assign(idx + oldCount, idx + count);
  int32_t i = oldCount - 1, j = n - 1, w = count - 1;
  while (j >= 0) {
    if (i >= 0 && xs[i] > MergeX[static_cast<size_t>(j)]) {
      xs[w] = xs[i];
      idx[w] = idx[i];
      --i;
    } else {
      xs[w] = MergeX[static_cast<size_t>(j)];
      idx[w] = MergeIdx[static_cast<size_t>(j)];
      --j;
    }
    --w;
  }
}

void TRasterizer::WalkCrossings(int32_t weight) {
  // Locals throughout: stores into the coverage rows could otherwise alias
  // the rasteriser's own counters and force them back to memory.
  const int32_t* xs = ActiveX.data();
  const int8_t* dirs = ActiveDir.data();
  int16_t* cov = Coverage.data();
  int32_t* steps = FullSteps.data();
  const int32_t count = ActiveCount, limit = XLimit, mask = FillMask;
  int32_t spanX = 0, winding = 0, first = 1;
  int32_t minPixel = MinPixel, maxPixel = MaxPixel;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t x = xs[k];
    const int32_t d = dirs[k];
    const int32_t m = std::min(x, limit);
    if (winding == 0) first = d;
    if (spanX < m) {
      if (((winding * first) & mask) > 0) {
        // Sub-pixels spanX .. m - 1 of this sub-scan-line, both at or above 0.
        const int32_t last = m - 1;
        const int32_t a = spanX >> 4, b = last >> 4;
        if (a == b) {
          cov[a] = static_cast<int16_t>(cov[a] + ((last & 15) - (spanX & 15) + 1) * weight);
        } else {
          cov[a] = static_cast<int16_t>(cov[a] + (16 - (spanX & 15)) * weight);
          cov[b] = static_cast<int16_t>(cov[b] + ((last & 15) + 1) * weight);
          // The pixels strictly between get 16 each: kept as a step up after
          // a and a step down at b, summed into the row when it is delivered.
          steps[a + 1] += 16 * weight;
          steps[b] -= 16 * weight;
        }
        if (a < minPixel) minPixel = a;
        if (b > maxPixel) maxPixel = b;
      }
      spanX = m;
    }
    winding += d;
    if (x >= limit) break;
  }
  SpanX = spanX;
  Winding = winding;
  MinPixel = minPixel;
  MaxPixel = maxPixel;
}

void TRasterizer::Flush(int32_t row) {
  if (MaxPixel >= MinPixel) {
    int16_t* cov = Coverage.data();
    int32_t* steps = FullSteps.data();
    // One pass: the full pixels are summed in, and each run of covered
    // pixels is delivered as soon as a pixel without coverage ends it.
    int32_t full = 0, start = -1;
    for (int32_t i = MinPixel; i <= MaxPixel; ++i) {
      full += steps[i];
      steps[i] = 0;
      const int16_t c = static_cast<int16_t>(cov[i] + full);
      cov[i] = c;
      if (c != 0) {
        if (start < 0) start = i;
      } else if (start >= 0) {
        Outline->OnSpan(*Outline, row, start, i - 1, cov);
        std::fill(cov + start, cov + i, int16_t{0});
        start = -1;
      }
    }
    if (start >= 0) {
      Outline->OnSpan(*Outline, row, start, MaxPixel, cov);
      std::fill(cov + start, cov + MaxPixel + 1, int16_t{0});
    }
  }
  MinPixel = 0x7FFFFFFF;
  MaxPixel = 0;
}

void TRasterizer::Render(TOutline* outline, int32_t width, int32_t height) {
  if (outline == nullptr || !outline->OnSpan) return;
  outline->Finish();
  if (outline->Count == 0) return;
  if (width <= 0 || height <= 0) return;
  width = std::min(width, kMaxArea);
  height = std::min(height, kMaxArea);

  Outline = outline;
  FillMask = outline->EvenOdd ? 1 : -1;
  ActiveCount = 0;
  XLimit = width * 16;
  const int32_t yLimit = height * 16;
  if (Coverage.empty()) {
    Coverage.assign(static_cast<size_t>(width), 0);
  } else if (Coverage.size() < static_cast<size_t>(width)) {
    size_t n = Coverage.size();
    while (n < static_cast<size_t>(width)) n *= 2;
    Coverage.assign(n, 0);
  }
  if (FullSteps.size() < Coverage.size()) FullSteps.assign(Coverage.size(), 0);
  if (Active.size() < static_cast<size_t>(outline->Count)) {
    Active.resize(static_cast<size_t>(outline->Count));
    ActiveX.resize(static_cast<size_t>(outline->Count));
    ActiveDir.resize(static_cast<size_t>(outline->Count));
  }
  MinPixel = 0x7FFFFFFF;
  MaxPixel = 0;

  const TOutlineItem* edges = outline->Edges.data();
  const int32_t* order = outline->Order.data();
  const int32_t count = outline->Count;
  int32_t next = 0;  // the first edge of Order not yet active
  int32_t s = std::max(0, edges[order[0]].Y);
  while (s < yLimit) {
    // Edges that start here join at the end; they are sorted on their own
    // and merged into the crossings of the edges already active.
    int32_t* act = Active.data();
    int32_t* actX = ActiveX.data();
    int8_t* actDir = ActiveDir.data();
    int32_t activeCount = ActiveCount;
    const int32_t oldCount = activeCount;
    while (next < count && edges[order[next]].Y <= s) act[activeCount++] = order[next++];

    // Crossings at the middle of the sub-scan-line; ended edges leave.
    const uint32_t us = static_cast<uint32_t>(s);
    int32_t kept = 0, disorderOld = 0, disorderNew = 0;
    // The edges active before keep their order unless they crossed; those
    // joining now come after them, sorted on their own and merged below.
    auto crossings = [&](int32_t from, int32_t to, int32_t& disorder) {
      int32_t largest = INT32_MIN;
      for (int32_t k = from; k < to; ++k) {
        const int32_t e = act[k];
        const TOutlineItem& edge = edges[e];
        // Active edges joined at or before s, so the difference fits 32 bits.
        const uint32_t dy = us - static_cast<uint32_t>(edge.Y);
        const uint32_t height = edge.DY < 0 ? 0u - static_cast<uint32_t>(edge.DY) : static_cast<uint32_t>(edge.DY);
        if (dy >= height) continue;
        const float t = (static_cast<float>(dy) + 0.5f) * edge.Slope;  // the one float multiply
        const int32_t x = CrossingX(edge.X, t);
        if (x < largest) ++disorder;
        else largest = x;
        act[kept] = e;
        actX[kept] = x;
        actDir[kept] = edge.DY < 0 ? -1 : 1;
        ++kept;
      }
    };
    crossings(0, oldCount, disorderOld);
    const int32_t keptOld = kept;
    if (activeCount > oldCount) crossings(oldCount, activeCount, disorderNew);
    ActiveCount = kept;
    if (disorderOld > 0) SortRange(0, keptOld, disorderOld);
    if (disorderNew > 0) SortRange(keptOld, kept, disorderNew);
    const bool merge = keptOld > 0 && kept > keptOld && actX[keptOld - 1] > actX[keptOld];
    if (merge) MergeNew(keptOld, kept);
    if (disorderOld > 0 || disorderNew > 0 || merge) {
      // The directions follow the edges they were sorted with.
      for (int32_t k = 0; k < kept; ++k) actDir[k] = edges[act[k]].DY < 0 ? -1 : 1;
    }

    if (ActiveCount > 0) {
      // At the top of a row whose edges are all vertical and run through
      // it, with none joining inside it, the 16 sub-scan-lines cross at the
      // same places: walk them once, counted 16 times.
      if ((s & 15) == 0 && s + 16 <= yLimit && (next >= count || edges[order[next]].Y >= s + 16)) {
        bool still = true;
        for (int32_t k = 0; k < kept && still; ++k) {
          const TOutlineItem& edge = edges[act[k]];
          const int64_t end = int64_t{edge.Y} + (edge.DY < 0 ? -int64_t{edge.DY} : int64_t{edge.DY});
          still = edge.Slope == 0 && end >= int64_t{s} + 16;
        }
        if (still) {
          WalkCrossings(16);
          s += 16;
          Flush((s - 1) >> 4);
          continue;
        }
      }
      WalkCrossings(1);
    } else if (next >= count) {
      Flush(s >> 4);
      break;
    } else if (edges[order[next]].Y > s + 1) {
      // A gap with no edge: go straight to the next edge, delivering this row
      // first when that edge starts in a later one.
      const int32_t to = edges[order[next]].Y;
      if ((to >> 4) != (s >> 4)) Flush(s >> 4);
      s = to;
      continue;
    }
    ++s;
    if ((s & 15) == 0) Flush((s - 1) >> 4);
  }
  Outline = nullptr;
}
