#include "render/ovTriController.h"

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"

void TEffController::SetGrid(const std::vector<float>& columnBounds, const std::vector<float>& rowBounds) {
  ClearTiles();
  ColumnBounds = columnBounds;
  RowBounds = rowBounds;
  ColumnCount = columnBounds.empty() ? 0 : static_cast<int32_t>(columnBounds.size()) - 1;
  RowCount = rowBounds.empty() ? 0 : static_cast<int32_t>(rowBounds.size()) - 1;
  Tiles.assign(static_cast<size_t>(ColumnCount) * static_cast<size_t>(RowCount), nullptr);
}

TEffTile* TEffController::GetTile(int32_t column, int32_t row) {
  OV_ASSERT(column >= 0 && column < ColumnCount && row >= 0 && row < RowCount, u"tile index outside the grid");
  TRef<TEffTile>& tile = Tiles[static_cast<size_t>(column) * static_cast<size_t>(RowCount) + static_cast<size_t>(row)];
  if (!tile) {
    const TRect rect{TruncToInt32(ColumnBounds[column]), TruncToInt32(RowBounds[row]), TruncToInt32(ColumnBounds[column + 1]),
                     TruncToInt32(RowBounds[row + 1])};
    tile = CreateTile(rect, column, row);
  }
  return tile.Get();
}

TRect TEffController::GetBounds() const {
  if (ColumnCount <= 0 || RowCount <= 0) return TRect{0, 0, 0, 0};
  return TRect{TruncToInt32(ColumnBounds.front()), TruncToInt32(RowBounds.front()), TruncToInt32(ColumnBounds.back()),
               TruncToInt32(RowBounds.back())};
}

TEffTile* TEffController::GetMultiTile() {
  if (!MultiTile) MultiTile = MakeRef<TMultiTile>(this);
  return MultiTile.Get();
}

void TEffController::ClearTiles() {
  Tiles.clear();
  Tiles.assign(static_cast<size_t>(ColumnCount) * static_cast<size_t>(RowCount), nullptr);
  MultiTile.Reset();
}

void TEffController::Dispose() {
  Tiles.clear();
  MultiTile.Reset();
  TRefObject::Dispose();
}

namespace {

TRect CheckedBounds(TEffController* controller) {
  OV_ASSERT(controller != nullptr, u"multi-tile without a controller");
  return controller->GetBounds();
}

}  // namespace

TMultiTile::TMultiTile(TEffController* controller) : TEffTile(controller, CheckedBounds(controller), 0, 0) {
  const auto& cols = controller->GetColumnBounds();
  const auto& rows = controller->GetRowBounds();
  OV_ASSERT(controller->GetColumnCount() >= 1 && controller->GetRowCount() >= 1, u"multi-tile over an empty grid");
  Separator = MakeRef<T2DSeparator>(cols.data(), controller->GetColumnCount(), rows.data(), controller->GetRowCount());
}

void TMultiTile::BeginDraw(bool, bool) { Separator->Clear(); }

void TMultiTile::DrawTriangles(const TMaskVertex v[3]) { Separator->AddPolygon(v, 0, 2); }

void TMultiTile::DrawColoredTriangles(const TFloatPoint*, const uint32_t*) { OV_FAIL(u"Not Supported Yet"); }
void TMultiTile::DrawTexturedTriangles(const TMaskVertex*, const TFloatPoint*) { OV_FAIL(u"Not Supported Yet"); }
void TMultiTile::DrawColored3DTriangles(const T3DPoint*, const uint32_t*) { OV_FAIL(u"Not Supported Yet"); }
void TMultiTile::DrawTextured3DTriangles(const TMaskVertex*, const T3DPoint*) { OV_FAIL(u"Not Supported Yet"); }

void TMultiTile::EndDraw() {
  for (int32_t row = 0; row < Controller->GetRowCount(); ++row)
    for (int32_t col = 0; col < Controller->GetColumnCount(); ++col) {
      const TCell& cell = Separator->GetCell(col, row);
      TEffTile* tile = Controller->GetTile(col, row);
      tile->BeginDraw(true, false);
      int32_t start = 0;
      for (int32_t k = 0; k < cell.PolygonCount; ++k) {
        const int32_t end = cell.PolygonEnds[k];
        for (int32_t i = start + 1; i + 1 < end; ++i) {
          const TMaskVertex tri[3] = {cell.Points[start], cell.Points[i], cell.Points[i + 1]};
          tile->DrawTriangles(tri);
        }
        start = end;
      }
      tile->EndDraw();
    }
  Separator->Clear();
}

void TMultiTile::Dispose() {
  Separator.Reset();
  TEffTile::Dispose();
}
