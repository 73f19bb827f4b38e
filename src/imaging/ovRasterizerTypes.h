// The vector path that callers build for the rasteriser and the painter, and
// the helpers that add common shapes to it. Glyph outlines of vector text use
// the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Path item kinds.
enum : int32_t { pkMoveTo = 0, pkLineTo = 1, pkQuadratic = 2, pkCubic = 3, pkEndFigure = 9 };

// One point of a path (12 bytes). A move starts a contour; a quadratic curve
// is its control point (kind 2) followed by its end point; a cubic curve its
// two control points followed by the end point. The items after a curve's
// first item are consumed by it whatever their own kind. An end-of-figure
// item must be followed by a move. Contours close implicitly.
struct TPathItem {
  float X = 0, Y = 0;
  int32_t Kind = 0;
};

// A vector path: Items[0 .. Count - 1] are in use; the array grows from 16
// by doubling.
struct TPath {
  std::vector<TPathItem> Items;
  int32_t Count = 0;
};

// Appends an item; returns its index.
int32_t PathAddItem(TPath& path, float x, float y, int32_t kind);
// The same, by its other name.
inline int32_t PathAddPoint(TPath& path, float x, float y, int32_t kind) { return PathAddItem(path, x, y, kind); }
// Count := 0; the array is kept for reuse.
void PathClear(TPath& path);

// Move to (x, y), lines clockwise round the rectangle and back to (x, y).
void PathAddRect(TPath& path, float x, float y, float w, float h);
// A frame of half-width d round the rectangle: the outer rectangle grown by d,
// clockwise, then the inner one shrunk by d, counter-clockwise, so the hole
// stays empty under both fill rules.
void PathAddFrame(TPath& path, float x, float y, float w, float h, float d);
// A rectangle whose corners are quadratic curves of radius r (control point
// at the corner itself).
void PathAddRoundRect(TPath& path, float x, float y, float w, float h, float r);
