// Cuts polygons along grid lines so that each cell of a grid receives exactly
// the part of a polygon that lies in it. Each vertex carries a value (a mask
// alpha or a shade) that is interpolated linearly at the cut points. The
// result per cell is a list of polygons, drawn by the callers as fans.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"

struct TPointInfo {
  float x = 0;
  float y = 0;
  float value = 0;
};

// A cell's content. The arrays only grow (Points 32 then doubling,
// PolygonEnds 8 then doubling); Clear keeps them, so a separator refilled
// every frame stops allocating once it has grown.
struct TCell {
  std::vector<TPointInfo> Points;
  int32_t PointCount = 0;
  std::vector<int32_t> PolygonEnds;  // point count at the end of each polygon
  int32_t PolygonCount = 0;

  void Clear() {
    PointCount = 0;
    PolygonCount = 0;
  }
  void AddPoint(const TPointInfo& p);
  void AddPolygonEnd(int32_t end);
  int32_t LastPolygonEnd() const { return PolygonCount > 0 ? PolygonEnds[PolygonCount - 1] : 0; }
};

// Cuts along vertical lines b0 < b1 < ... < bn into n column cells; cell k
// lies between bk and bk+1. Parts left of b0 or right of bn are dropped.
class TXSeparator : public TRefObject {
 public:
  // bounds holds n + 1 increasing values; n < 1 is an internal error.
  TXSeparator(const float* bounds, int32_t n) : TXSeparator(bounds, n, false) {}

  // Cuts the closed polygon points[first..last] into the cells.
  virtual void AddPolygon(const TPointInfo* points, int32_t first, int32_t last);
  virtual void Clear();

  int32_t GetCellCount() const { return CellCount; }
  const TCell& GetCell(int32_t index) const { return Cells[index]; }
  TCell& CellRef(int32_t index) { return Cells[index]; }

  // Position code of a coordinate: 2k + 1 on boundary bk, 2k + 2 strictly
  // between bk and bk+1, 0 left of b0, 2n + 2 right of bn (NaN counts as
  // left, so it is dropped).
  int32_t PositionCode(float v) const;

 protected:
  // alongY cuts along horizontal lines (the rows of a 2D separator).
  TXSeparator(const float* bounds, int32_t n, bool alongY);

 private:
  float Along(const TPointInfo& p) const { return alongY_ ? p.y : p.x; }
  float Across(const TPointInfo& p) const { return alongY_ ? p.x : p.y; }
  void MoveTo(const TPointInfo& p, int32_t code, bool closing);
  void EmitCurrent();

  std::vector<float> Bounds;  // sentinel, b0 .. bn, sentinel
  std::vector<TCell> Cells;
  int32_t CellCount = 0;
  TPointInfo Current;
  int32_t Position = 0;
  int32_t Emitted = 0;
  bool alongY_ = false;
};

// Cuts into rows first, then each row piece into columns.
class T2DSeparator : public TXSeparator {
 public:
  T2DSeparator(const float* columnBounds, int32_t columns, const float* rowBounds, int32_t rows);

  void AddPolygon(const TPointInfo* points, int32_t first, int32_t last) override;
  void Clear() override;
  void Dispose() override;

  // The cell of that column in that row (a reference: copying per frame
  // would allocate).
  const TCell& GetCell(int32_t column, int32_t row) const { return RowSeparators[row]->GetCell(column); }
  int32_t GetColumnCount() const { return ColumnCount; }
  int32_t GetRowCount() const { return RowCount; }

 private:
  std::vector<TRef<TXSeparator>> RowSeparators;
  int32_t ColumnCount = 0;
  int32_t RowCount = 0;
};
