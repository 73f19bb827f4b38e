// A CPU rasteriser for the transitions' triangles, independent of the
// renderer: samples pixel centres with a tie rule under which two triangles
// sharing an edge never both cover a centre on it, interpolates the vertex
// values linearly, and counts how many triangles cover each pixel.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "render/ovTriangler2.h"

struct TriangleRaster {
  int w = 0, h = 0;
  std::vector<double> value;  // last value written
  std::vector<double> sum;    // sum of the covering triangles' values
  std::vector<int> count;

  TriangleRaster(int width, int height) : w(width), h(height), value(size_t(width) * height, 0), sum(value), count(value.size(), 0) {}

  void Clear() {
    std::fill(value.begin(), value.end(), 0);
    std::fill(sum.begin(), sum.end(), 0);
    std::fill(count.begin(), count.end(), 0);
  }

  void Add(TPointInfo a, TPointInfo b, TPointInfo c) {
    double area = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
    if (!(std::fabs(area) > 0)) return;  // degenerate or non-finite
    if (area < 0) {
      std::swap(b, c);
      area = -area;
    }
    const double x0 = std::max(0.0, std::floor(std::min({a.x, b.x, c.x}) - 0.5));
    const double x1 = std::min(double(w - 1), double(std::ceil(std::max({a.x, b.x, c.x}))));
    const double y0 = std::max(0.0, std::floor(std::min({a.y, b.y, c.y}) - 0.5));
    const double y1 = std::min(double(h - 1), double(std::ceil(std::max({a.y, b.y, c.y}))));
    for (int y = int(y0); y <= int(y1); ++y)
      for (int x = int(x0); x <= int(x1); ++x) {
        const double px = x + 0.5, py = y + 0.5;
        const double e0 = Edge(b, c, px, py), e1 = Edge(c, a, px, py), e2 = Edge(a, b, px, py);
        if (!Inside(e0, b, c) || !Inside(e1, c, a) || !Inside(e2, a, b)) continue;
        const double v = (e0 * a.value + e1 * b.value + e2 * c.value) / area;
        const size_t i = size_t(y) * w + x;
        value[i] = v;
        sum[i] += v;
        ++count[i];
      }
  }

  static double Edge(const TPointInfo& p, const TPointInfo& q, double x, double y) {
    return (double(q.x) - p.x) * (y - p.y) - (double(q.y) - p.y) * (x - p.x);
  }
  // A centre on an edge belongs to the triangle on one fixed side of it.
  static bool Inside(double e, const TPointInfo& p, const TPointInfo& q) {
    if (e > 0) return true;
    if (e < 0) return false;
    const double dy = double(q.y) - p.y, dx = double(q.x) - p.x;
    return dy > 0 || (dy == 0 && dx < 0);
  }
};
