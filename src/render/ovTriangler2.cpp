#include "render/ovTriangler2.h"

#include <algorithm>

#include "foundation/ovException.h"

namespace {

constexpr float kSentinel = 3.4e38f;

template <typename T>
void GrowFor(std::vector<T>& v, int32_t count, size_t first) {
  if (static_cast<size_t>(count) < v.size()) return;
  v.resize(v.empty() ? first : v.size() * 2);
}

}  // namespace

void TCell::AddPoint(const TPointInfo& p) {
  GrowFor(Points, PointCount, 32);
  Points[PointCount++] = p;
}

void TCell::AddPolygonEnd(int32_t end) {
  GrowFor(PolygonEnds, PolygonCount, 8);
  PolygonEnds[PolygonCount++] = end;
}

TXSeparator::TXSeparator(const float* bounds, int32_t n, bool alongY) : alongY_(alongY) {
  OV_ASSERT(n >= 1, u"separator needs at least one cell");
  Bounds.reserve(static_cast<size_t>(n) + 3);
  Bounds.push_back(-kSentinel);
  Bounds.insert(Bounds.end(), bounds, bounds + n + 1);
  Bounds.push_back(kSentinel);
  Cells.resize(static_cast<size_t>(n));
  CellCount = n;
}

int32_t TXSeparator::PositionCode(float v) const {
  // Bounds[1..n+1] are b0..bn.
  const auto first = Bounds.begin() + 1;
  const auto last = Bounds.end() - 1;
  const int32_t m = static_cast<int32_t>(std::lower_bound(first, last, v) - first);
  if (first + m != last && first[m] == v) return 2 * m + 1;
  return 2 * m;
}

void TXSeparator::Clear() {
  for (TCell& c : Cells) c.Clear();
}

void TXSeparator::EmitCurrent() {
  ++Emitted;
  const int32_t c = Position;
  if (c & 1) {
    const int32_t k = (c - 1) / 2;  // on boundary bk: cells k - 1 and k
    if (k - 1 >= 0 && k - 1 < CellCount) Cells[k - 1].AddPoint(Current);
    if (k < CellCount) Cells[k].AddPoint(Current);
  } else {
    const int32_t k = c / 2 - 1;
    if (k >= 0 && k < CellCount) Cells[k].AddPoint(Current);
  }
}

void TXSeparator::MoveTo(const TPointInfo& p, int32_t a, bool closing) {
  if (Emitted > 0 && a != Position) {
    int32_t c = Position;
    const TPointInfo prev = Current;
    const int32_t d = a > c ? 1 : -1;
    if (c & 1) c += d;
    const int32_t e = (a & 1) ? a - d : a;
    // Slopes from the segment's left end, in double precision.
    const TPointInfo& left = Along(prev) <= Along(p) ? prev : p;
    const TPointInfo& right = Along(prev) <= Along(p) ? p : prev;
    const double width = static_cast<double>(Along(right)) - Along(left);
    double slopeAcross = 0, slopeValue = 0;
    if (width != 0) {
      slopeAcross = (static_cast<double>(Across(right)) - Across(left)) / width;
      slopeValue = (static_cast<double>(right.value) - left.value) / width;
    }
    while (c != e) {
      c += d;
      const float b = Bounds[static_cast<size_t>((c - 1) / 2) + 1];
      const double dx = static_cast<double>(b) - Along(left);
      const float across = static_cast<float>(Across(left) + slopeAcross * dx);
      Current.value = static_cast<float>(left.value + slopeValue * dx);
      Current.x = alongY_ ? across : b;
      Current.y = alongY_ ? b : across;
      Position = c;
      EmitCurrent();
      c += d;
    }
  }
  if (!closing) {
    Current = p;
    Position = a;
    EmitCurrent();
  }
}

void TXSeparator::AddPolygon(const TPointInfo* points, int32_t first, int32_t last) {
  if (last < first) return;
  Emitted = 0;
  const int32_t firstCode = PositionCode(Along(points[first]));
  MoveTo(points[first], firstCode, false);
  for (int32_t i = first + 1; i <= last; ++i) MoveTo(points[i], PositionCode(Along(points[i])), false);
  MoveTo(points[first], firstCode, true);
  for (TCell& cell : Cells) {
    if (cell.PointCount > cell.LastPolygonEnd()) cell.AddPolygonEnd(cell.PointCount);
  }
}

T2DSeparator::T2DSeparator(const float* columnBounds, int32_t columns, const float* rowBounds, int32_t rows)
    : TXSeparator(rowBounds, rows, true), ColumnCount(columns), RowCount(rows) {
  RowSeparators.reserve(static_cast<size_t>(rows));
  for (int32_t r = 0; r < rows; ++r) RowSeparators.push_back(MakeRef<TXSeparator>(columnBounds, columns));
}

void T2DSeparator::AddPolygon(const TPointInfo* points, int32_t first, int32_t last) {
  TXSeparator::AddPolygon(points, first, last);
  for (int32_t r = 0; r < RowCount; ++r) {
    TCell& row = CellRef(r);
    if (row.PointCount > 0) RowSeparators[static_cast<size_t>(r)]->AddPolygon(row.Points.data(), 0, row.PointCount - 1);
    row.Clear();
  }
}

void T2DSeparator::Clear() {
  for (auto& s : RowSeparators) s->Clear();
}

void T2DSeparator::Dispose() {
  RowSeparators.clear();
  TXSeparator::Dispose();
}
