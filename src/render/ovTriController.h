// The device-independent side of transition drawing: a rectangle cut into a
// grid of tiles, each accepting single triangles (mask vertices, colours,
// texture points, 2D or 3D positions), and a multi-tile that accepts mask
// triangles for the whole rectangle and hands each tile the part cut along
// the grid lines. The GPU implementation lives in Dev3DEffects2.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "render/ovTriangler2.h"

class TEffController;

// A mask vertex or a texture point: x, y and alpha (0..255).
using TMaskVertex = TPointInfo;

class TEffTile : public TRefObject {
 public:
  TEffTile(TEffController* controller, const TRect& rect, int32_t column, int32_t row)
      : Controller(controller), TileRect(rect), Column(column), Row(row) {}

  virtual void BeginDraw(bool textured, bool variant) = 0;
  virtual void DrawTriangles(const TMaskVertex v[3]) = 0;
  virtual void DrawColoredTriangles(const TFloatPoint pos[3], const uint32_t colors[3]) = 0;
  virtual void DrawTexturedTriangles(const TMaskVertex tex[3], const TFloatPoint pos[3]) = 0;
  virtual void DrawColored3DTriangles(const T3DPoint pos[3], const uint32_t colors[3]) = 0;
  virtual void DrawTextured3DTriangles(const TMaskVertex tex[3], const T3DPoint pos[3]) = 0;
  virtual void EndDraw() = 0;

  TEffController* Controller;  // not owned: the controller owns its tiles
  TRect TileRect;
  int32_t Column, Row;
};

class TEffController : public TRefObject {
 public:
  // Drops every tile and copies the grid (columns + 1 and rows + 1 values).
  void SetGrid(const std::vector<float>& columnBounds, const std::vector<float>& rowBounds);
  // Made on first use; an index outside the grid is an internal error.
  TEffTile* GetTile(int32_t column, int32_t row);
  // The grid's outer rectangle, truncated; empty without columns or rows.
  TRect GetBounds() const;
  TEffTile* GetMultiTile();
  void ClearTiles();
  void Dispose() override;

  virtual TRef<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) = 0;
  // Where transitions are visible.
  virtual TRect GetTarget() = 0;

  int32_t GetColumnCount() const { return ColumnCount; }
  int32_t GetRowCount() const { return RowCount; }
  const std::vector<float>& GetColumnBounds() const { return ColumnBounds; }
  const std::vector<float>& GetRowBounds() const { return RowBounds; }

 private:
  TRef<TEffTile> MultiTile;
  std::vector<float> ColumnBounds, RowBounds;
  int32_t ColumnCount = 0, RowCount = 0;
  std::vector<TRef<TEffTile>> Tiles;  // [column * RowCount + row]
};

// Cuts mask triangles along the controller's grid and draws each cell's part
// as fans on that cell's tile. Other triangle kinds are not supported.
class TMultiTile : public TEffTile {
 public:
  explicit TMultiTile(TEffController* controller);

  void BeginDraw(bool textured, bool variant) override;
  void DrawTriangles(const TMaskVertex v[3]) override;
  void DrawColoredTriangles(const TFloatPoint pos[3], const uint32_t colors[3]) override;
  void DrawTexturedTriangles(const TMaskVertex tex[3], const TFloatPoint pos[3]) override;
  void DrawColored3DTriangles(const T3DPoint pos[3], const uint32_t colors[3]) override;
  void DrawTextured3DTriangles(const TMaskVertex tex[3], const T3DPoint pos[3]) override;
  void EndDraw() override;
  void Dispose() override;

 private:
  TRef<T2DSeparator> Separator;
};
