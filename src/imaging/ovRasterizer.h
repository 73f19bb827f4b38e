// Scan-line polygon rasteriser with exact sub-pixel coverage. An outline
// (TOutline) collects the edges of one shape in 28.4 fixed point; the
// rasteriser (TRasterizer) walks it on 16 sub-scan-lines per pixel row, each
// resolved to 1/16 pixel, and hands every finished pixel row to the
// outline's span callback as runs of non-zero coverage (1 .. 256, 256 being
// a fully covered pixel). It knows nothing about bitmaps.
//
// Coordinates are pixel coordinates: pixel (i, j) covers [i, i+1) x [j, j+1).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"

// One edge (16 bytes): its upper end in 28.4, its height in 1/16 pixel
// (positive when the edge runs downward from its first point to its second,
// negative when upward), and the x change per 1/16 pixel going down (0 when
// DY is 0).
struct TOutlineItem {
  int32_t X, Y;
  int32_t DY;
  float Slope;
};

class TOutline;

// A run of pixels X0 .. X1 of row Y with non-zero coverage; the values lie in
// coverage[X0 .. X1].
using TSpanEvent = std::function<void(TOutline& sender, int32_t y, int32_t x0, int32_t x1,
                                      const int16_t* coverage)>;

// A float coordinate in 28.4: round-to-nearest(v x 16), saturated to
// -0x7FFFFFFF .. 0x7FFFFFFF (NaN gives 0).
int32_t ToFixed28_4(float v);

class TOutline : public TRefObject {
 public:
  // Items 0 .. Count - 1 are in use; the array grows from 16 by doubling.
  std::vector<TOutlineItem> Edges;
  int32_t Count = 0;
  // No contour is open.
  bool Closed = true;
  // The first point of the open contour.
  TFloatPoint StartPoint{0, 0};
  // The previous point in 28.4.
  TPoint LastPoint{0, 0};
  // Edge indices sorted by their upper end (ties by index); set by Finish.
  std::vector<int32_t> Order;
  // True: even-odd rule; false: non-zero.
  bool EvenOdd = false;
  TSpanEvent OnSpan;

  // Count := 0, Closed := true.
  void Reset();
  // Closes an open contour (edge back to its start), then opens one at p.
  void MoveTo(TFloatPoint p);
  // The edge from the last point to p (dropped when horizontal). Needs an
  // open contour (assertion).
  void AddPoint(TFloatPoint p);
  // Closes an open contour and sorts the edges into Order.
  void Finish();

 private:
  void AddEdge(TPoint a, TPoint b);
};

class TRasterizer : public TRefObject {
 public:
  // Fills the outline into a Width x Height pixel area, calling its OnSpan
  // for each run of covered pixels, row by row from the top. Finishes the
  // outline first. Nothing happens without a callback or edges.
  void Render(TOutline* outline, int32_t width, int32_t height);

  // The state of a render, kept between renders so the arrays are reused.
  TOutline* Outline = nullptr;  // not owned; set during Render only
  std::vector<int32_t> Active;
  std::vector<int32_t> ActiveX;
  // The direction of each active edge (-1 upward, +1 downward), beside its x.
  std::vector<int8_t> ActiveDir;
  int32_t ActiveCount = 0;
  int32_t FillMask = -1;
  // One accumulator per pixel of the row; zero outside MinPixel .. MaxPixel.
  std::vector<int16_t> Coverage;
  int32_t XLimit = 0;
  int32_t SpanX = 0;
  int32_t Winding = 0;
  int32_t MinPixel = 0x7FFFFFFF;
  int32_t MaxPixel = 0;

 private:
  // Steps of the fully covered runs of the row (see AddCoverage), the same
  // length as Coverage and zero outside a render.
  std::vector<int32_t> FullSteps;
  std::vector<uint64_t> SortKeys;
  std::vector<int32_t> MergeX, MergeIdx;
  // Sorts Active[lo .. hi - 1] by ActiveX: insertion sort for up to four
  // crossings out of place, else a full sort.
  void SortRange(int32_t lo, int32_t hi, int32_t disorder);
  void MergeNew(int32_t oldCount, int32_t count);
  // Adds the covered sub-pixels of one sub-scan-line to the row.
  // Adds the spans of the current crossings to the row, counted weight
  // times (16 for a whole row whose crossings do not move).
  void WalkCrossings(int32_t weight);
  void Flush(int32_t row);
};
