/*
 * Appends points to a path and builds rectangles, frames and rounded rectangles out of that one
 * append step. Shapes go behind what the path already holds, with Count, not the vector's size,
 * marking the end, so several can share one path and be filled together.
 */
#include "imaging/ovRasterizerTypes.h"

int32_t PathAddItem(TPath& path, float x, float y, int32_t kind) {
  if (static_cast<size_t>(path.Count) >= path.Items.size())
    path.Items.resize(path.Items.empty() ? 16 : path.Items.size() * 2);
  path.Items[static_cast<size_t>(path.Count)] = TPathItem{x, y, kind};
  return path.Count++;
}

void PathClear(TPath& path) { path.Count = 0; }

void PathAddRect(TPath& path, float x, float y, float w, float h) {
  PathAddItem(path, x, y, pkMoveTo);
  PathAddItem(path, x + w, y, pkLineTo);
  PathAddItem(path, x + w, y + h, pkLineTo);
  PathAddItem(path, x, y + h, pkLineTo);
  PathAddItem(path, x, y, pkLineTo);
}

// With x = y = 10, w = h = 20 and d = 2 the outer contour spans 8 to 32 and the hole 12 to 28.
void PathAddFrame(TPath& path, float x, float y, float w, float h, float d) {
  PathAddRect(path, x - d, y - d, w + 2 * d, h + 2 * d);
  // The closing edge of the inner contour (back to its move point) runs
  // against its first edge, so only the shrunk rectangle remains a hole.
  PathAddItem(path, x + d, y - d, pkMoveTo);
  PathAddItem(path, x + d, y + h - d, pkLineTo);
  PathAddItem(path, x + w - d, y + h - d, pkLineTo);
  PathAddItem(path, x + w - d, y + d, pkLineTo);
  PathAddItem(path, x + d, y + d, pkLineTo);
}

// With r above half the shorter side the straight lines run backwards.
void PathAddRoundRect(TPath& path, float x, float y, float w, float h, float r) {
  PathAddItem(path, x + r, y, pkMoveTo);
  PathAddItem(path, x + w - r, y, pkLineTo);
  PathAddItem(path, x + w, y, pkQuadratic);
  PathAddItem(path, x + w, y + r, pkQuadratic);
  PathAddItem(path, x + w, y + h - r, pkLineTo);
  PathAddItem(path, x + w, y + h, pkQuadratic);
  PathAddItem(path, x + w - r, y + h, pkQuadratic);
  PathAddItem(path, x + r, y + h, pkLineTo);
  PathAddItem(path, x, y + h, pkQuadratic);
  PathAddItem(path, x, y + h - r, pkQuadratic);
  PathAddItem(path, x, y + r, pkLineTo);
  PathAddItem(path, x, y, pkQuadratic);
  PathAddItem(path, x + r, y, pkQuadratic);
}
