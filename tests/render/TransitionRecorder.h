// A tile controller for tests: its tiles rasterise mask triangles on the CPU
// into one picture of the whole grid and record every call.
#pragma once

#include <string>
#include <vector>

#include "TriangleRaster.h"
#include "render/ovTriController.h"

// Effects draw through the controller's tiles, and each tile writes what it gets back into the
// controller, so one raster, one log and one list gather the output of the whole grid. Mask
// triangles are rasterised and counted; textured ones are kept whole, in draw order, with the
// tile's column and row. Coloured triangles leave no trace.
struct RecordedTextured {
  int col, row;
  TMaskVertex tex[3];
  T3DPoint pos[3];
  bool is3D;
};

class RecordingController : public TEffController {
 public:
  RecordingController(int width, int height, std::vector<float> cols, std::vector<float> rows) : raster(width, height) {
    SetGrid(cols, rows);
    // Must follow SetGrid, as the target starts out as the bounds of that grid.
    target = GetBounds();
  }

  TRef<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override;
  TRect GetTarget() override { return target; }

  TriangleRaster raster;
  TRect target;
  std::vector<std::string> log;  // "B col,row", "E col,row"
  std::vector<RecordedTextured> textured;
  int maskTriangles = 0;
};

class RecordingTile : public TEffTile {
 public:
  RecordingTile(RecordingController* c, const TRect& rect, int32_t col, int32_t row) : TEffTile(c, rect, col, row), rec(c) {}

  void BeginDraw(bool, bool) override { rec->log.push_back("B " + Where()); }
  void DrawTriangles(const TMaskVertex v[3]) override {
    // Counted before rasterising, so the total includes degenerate triangles, which the raster
    // skips.
    ++rec->maskTriangles;
    rec->raster.Add(v[0], v[1], v[2]);
  }
  void DrawColoredTriangles(const TFloatPoint*, const uint32_t*) override {}
  void DrawTexturedTriangles(const TMaskVertex tex[3], const TFloatPoint pos[3]) override {
    RecordedTextured r{Column, Row, {tex[0], tex[1], tex[2]}, {}, false};
    // Flat positions get Z 0 to fit the shared record; is3D tells them from 3D triangles that
    // happen to lie at Z 0.
    for (int i = 0; i < 3; ++i) r.pos[i] = {pos[i].X, pos[i].Y, 0};
    rec->textured.push_back(r);
  }
  void DrawColored3DTriangles(const T3DPoint*, const uint32_t*) override {}
  void DrawTextured3DTriangles(const TMaskVertex tex[3], const T3DPoint pos[3]) override {
    rec->textured.push_back({Column, Row, {tex[0], tex[1], tex[2]}, {pos[0], pos[1], pos[2]}, true});
  }
  void EndDraw() override { rec->log.push_back("E " + Where()); }

 private:
  std::string Where() const { return std::to_string(Column) + "," + std::to_string(Row); }
  // Not owned: the controller must outlive all drawing on its tiles.
  RecordingController* rec;
};

inline TRef<TEffTile> RecordingController::CreateTile(const TRect& rect, int32_t column, int32_t row) {
  return MakeRef<RecordingTile>(this, rect, column, row);
}
