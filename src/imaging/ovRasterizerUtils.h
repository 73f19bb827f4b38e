// The raster painter: fills and strokes TPath shapes with anti-aliased
// edges into 32-bit bitmaps, in a solid colour or a linear gradient. Curves
// are flattened into lines; strokes get flat ends and straight joins.
//
// One painting at a time: BeginPaint / BeginPaintSize / BeginPaintOn, any
// number of FillPath / StrokePath, then EndPaint. Colour, gradient and
// transform stay set between paths. A helper belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovRasterizer.h"
#include "imaging/ovRasterizerTypes.h"

struct TGradientItem {
  float Position;  // 0 .. 1
  uint32_t Color;  // ARGB
};

// Stops sorted by position; Items[0 .. Count - 1] in use, growing from 4 by
// doubling.
struct TGradientList {
  std::vector<TGradientItem> Items;
  int32_t Count = 0;
};

// A colour ramp along a line: 1025 table entries from the line's start
// (entry 0) to its end (entry 1024), constant across perpendiculars.
class TLinearGradient : public TRefObject {
 public:
  TBasis2D Basis{};
  std::vector<uint32_t> Table = std::vector<uint32_t>(1025, 0);
  TGradientList Stops;

  // Inserts the stop after any stop of the same position.
  void AddStop(float position, uint32_t color);
  // The line from p0 to p1; false (and an inverse determinant of 0) when the
  // two points coincide.
  bool SetLine(TFloatPoint p0, TFloatPoint p1);
  // Fills the table from the stops, each stop's alpha times opacity.
  // Positions outside 0 .. 1 fail an assertion.
  void BuildTable(float opacity);
  // The table entry for the point's position along the line (clamped).
  uint32_t ColorAt(TFloatPoint p) const;
};

class TRasterHelper : public TRefObject {
 public:
  using TPointTransform = std::function<TFloatPoint(TRasterHelper& helper, const TPathItem& item)>;

  TRasterHelper();
  // A painting still open is an assertion failure.
  void Dispose() override;

  void ResetTransform();
  // A new "A8R8G8B8" bitmap of w x h filled with background; w or h below 1
  // fails an assertion, a size above the bitmap limits raises EBitmapTooLarge.
  void BeginPaint(int32_t w, int32_t h, uint32_t background);
  // BeginPaint with Color's red, green and blue at alpha 0.
  void BeginPaintSize(int32_t w, int32_t h);
  // Paints on the caller's bitmap ("A8R8G8B8", "A8B8G8R8" or "A8r8g8b8").
  void BeginPaintOn(TDirectBitmap* target);
  // Ends the painting and answers its bitmap.
  TRef<TDirectBitmap> EndPaint();

  // Fills the path with the non-zero or even-odd rule. False when the path
  // is malformed: no move at its start or after an end of figure, a curve
  // cut short, or a coordinate that is not a number; nothing is drawn then.
  bool FillPath(const TPath& path, bool evenOdd);
  // Strokes the path's polylines with a pen of the given width (nothing for
  // a width below 0.0001); closed: each figure's outside and inside edges.
  bool StrokePath(const TPath& path, float width, bool closed);

  // The span callback of the outline: blends the coverage into Bitmap.
  void PaintSpan(int32_t y, int32_t x0, int32_t x1, const int16_t* coverage);

  TRef<TRasterizer> Rasterizer;
  TRef<TOutline> Outline;
  TRef<TDirectBitmap> Bitmap;
  int32_t StrokeMode = 0;  // 0 fill, 1 stroke closed figures, 2 open ones
  int32_t StrokeCount = 0;
  std::vector<TFloatPoint> StrokePoints;
  float PenWidth = 0;
  uint32_t Color = 0xFFFFFFFF;
  TLinearGradient* Gradient = nullptr;  // not owned; replaces Color when set
  TPointTransform PointTransform;
  TRect ClipRect{0, 0, 0x7FFFFFFF, 0x7FFFFFFF};

 private:
  void LineTo(TFloatPoint p);
  void MoveTo(TFloatPoint p);
  void BuildStroke();
};
