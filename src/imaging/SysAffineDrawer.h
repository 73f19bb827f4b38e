// Drawing a source bitmap into a destination bitmap through an affine
// transform. The destination is cut into a grid of cells; the cells that the
// transformed source touches are found once per transform and classified, so
// that a subclass can draw the cells well inside the source with a fast
// method (no bounds checks) and keep a careful per-pixel method for the cells
// along the border. The subclass does the sampling (SysBilinearDrawer).
//
// Geometry: source pixel (x, y) has its centre at (x + 0.5, y + 0.5) in
// continuous source coordinates, and a continuous source point c lands at
// Origin + c.X * U + c.Y * V in the destination. Sample positions count in
// pixel indices (integer = a pixel centre), so the position of continuous
// point c is c - (0.5, 0.5).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "imaging/SysBitmap.h"

// One cell of the grid.
struct TMarker {
  TRect Rect;  // the cell cut to DestRect; right and bottom exclusive
  // Sample position of the cell's top-left pixel, as float and as 16.16.
  TFloatPoint SourceStart;
  TFixedPoint SourceFixed;
  // 0 not covered, 1 covered in part, 2 inside InnerRect's image, 3 inside
  // CoreRect's image.
  int32_t Kind;
};

// One band (row of cells). Markers grows and never shrinks; only the first
// CellCount entries are in use.
struct TMarkerLine {
  int32_t FirstCell = 0;
  int32_t CellCount = 0;
  std::vector<TMarker> Markers;
};

class TAffineDrawer;
// A per-cell method installed by the subclass.
using TDrawCellProc = void (*)(TAffineDrawer& drawer, const TMarker& marker, TSysBitmap& target);

class TAffineDrawer : public TRefObject {
 public:
  // The system uses 8 x 8 cells. Sizes below 1 are assertion failures.
  TAffineDrawer(int32_t cellWidth, int32_t cellHeight);

  TSize SourceSize{0, 0};
  // 0..255 (255 by default); read by the subclass's cell methods.
  int32_t Opacity = 255;

  // Builds the grid for a clip rectangle (left and top not negative:
  // assertion failure) and a transform. A degenerate or non-finite
  // transform, a source with nothing to draw, or a transformed source
  // outside the clip leave no bands.
  void Prepare(const TRect& clip, TFloatPoint origin, TFloatPoint axisX, TFloatPoint axisY);
  // Draws every covered cell with its kind's method. The target must reach
  // DestRect's right and bottom (assertion failure). Nothing when not
  // prepared.
  virtual void Draw(TSysBitmap& target);

  bool Prepared() const { return prepared_; }
  const TBasis2D& Basis() const { return basis_; }
  int32_t CellWidth() const { return cellWidth_; }
  int32_t CellHeight() const { return cellHeight_; }
  const TRect& DestRect() const { return destRect_; }
  const TRect& QuadBounds() const { return quadBounds_; }
  int32_t FirstBand() const { return firstBand_; }
  int32_t BandCount() const { return bandCount_; }
  const TMarkerLine& Band(int32_t i) const { return bands_[static_cast<size_t>(i)]; }
  TFixedPoint StepX() const { return stepX_; }
  TFixedPoint StepY() const { return stepY_; }

  // Set by the subclass in PrepareSource. SourceRect counts pixel edges
  // (the area drawn); InnerRect and CoreRect count sample positions (a
  // region whose every position the fast methods may sample). Empty when
  // right <= left or bottom <= top.
  TRect SourceRect{0, 0, 0, 0};
  TRect InnerRect{0, 0, 0, 0};
  TRect CoreRect{0, 0, 0, 0};
  TDrawCellProc DrawCell1 = nullptr;
  TDrawCellProc DrawCell2 = nullptr;
  TDrawCellProc DrawCell3 = nullptr;

 protected:
  // Sets SourceRect, InnerRect, CoreRect and the cell methods; false when
  // there is nothing to draw.
  virtual bool PrepareSource() = 0;
  // Drops the grid (the marker arrays are kept for reuse).
  void Invalidate();

 private:
  void MarkRegion(const TRect& region, double offset, int32_t kind);

  int32_t cellWidth_;
  int32_t cellHeight_;
  double invCellWidth_;
  TBasis2D basis_{};
  bool haveBasis_ = false;
  TRect destRect_{0, 0, 0, 0};
  TRect quadBounds_{0, 0, 0, 0};
  int32_t firstBand_ = 0;
  int32_t bandCount_ = 0;
  std::vector<TMarkerLine> bands_;
  bool prepared_ = false;
  TFixedPoint stepX_{0, 0};
  TFixedPoint stepY_{0, 0};
};

// An affine drawer with a source bitmap.
class TImageDrawer : public TAffineDrawer {
 public:
  using TAffineDrawer::TAffineDrawer;

  // The source must be "R8G8B8" or "A8R8G8B8" (assertion failure
  // "Unsupported PixelFormat"). With owns the drawer keeps a counted
  // reference; otherwise the caller keeps the bitmap alive while the drawer
  // uses it. Drops the grid; answers PrepareSource.
  virtual bool SetSource(TSysBitmap* bitmap, bool owns);
  TSysBitmap* Source() const { return source_; }
  bool OwnsSource() const { return ownedSource_.Get() != nullptr; }

  void Dispose() override;

 private:
  TSysBitmap* source_ = nullptr;
  TRef<TSysBitmap> ownedSource_;
};
