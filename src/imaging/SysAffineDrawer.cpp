/*
 * Maps the source rectangle into the destination, covers the result with rows of cells and hands
 * each covered cell to a drawing method of the subclass. Prepare builds the grid: it refreshes the
 * basis, asks PrepareSource for the regions and methods, finds the cell range of each band from
 * the four edges of the mapped quad, and lets MarkRegion raise the kind of cells that lie wholly
 * inside a region. Draw only replays that grid, so it writes nothing until a Prepare has
 * succeeded, and a new source calls for another Prepare.
 */
#include "imaging/SysAffineDrawer.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"

namespace {

struct TDPoint {
  double X, Y;
};

// Quad and interval values far beyond any bitmap are cut here before they
// become integers, so a huge transform gives a huge but valid rectangle.
constexpr double kCoordLimit = 1073741824.0;  // 2^30

double ClampCoord(double v) { return std::clamp(v, -kCoordLimit, kCoordLimit); }

bool Finite(TFloatPoint p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

// Where continuous source point (x, y) lands.
TDPoint MapPoint(const TBasis2D& b, double x, double y) {
  return {double{b.Origin.X} + double{b.U.X} * x + double{b.V.X} * y,
          double{b.Origin.Y} + double{b.U.Y} * x + double{b.V.Y} * y};
}

// The continuous source coordinates of destination point (x, y).
TDPoint UnmapPoint(const TBasis2D& b, double x, double y) {
  const double dx = x - b.Origin.X, dy = y - b.Origin.Y;
  // The 2 x 2 inverse written out. With Origin (10, 10), U (2, 0), V (0, 4) and InvDet 1/8, point
  // (14, 18) gives dx 4, dy 8 and so source (2, 2).
  return {(dx * b.V.Y - dy * b.V.X) * b.InvDet, (dy * b.U.X - dx * b.U.Y) * b.InvDet};
}

// The corners of rect, shifted by offset in both axes, mapped in the order
// (left, top), (right, top), (right, bottom), (left, bottom).
void MapQuad(const TBasis2D& b, const TRect& rect, double offset, TDPoint quad[4]) {
  const double l = rect.Left + offset, t = rect.Top + offset, r = rect.Right + offset, bt = rect.Bottom + offset;
  quad[0] = MapPoint(b, l, t);
  quad[1] = MapPoint(b, r, t);
  quad[2] = MapPoint(b, r, bt);
  quad[3] = MapPoint(b, l, bt);
}

enum : int { kEdgeNone = 0, kEdgeDown = 1, kEdgeUp = 2, kEdgeFlat = 3 };

// The x interval [lo, hi] that edge a -> b covers inside the band
// [y0, y1), and the edge's direction; kEdgeNone when it misses the band.
int EdgeInBand(TDPoint a, TDPoint b, double y0, double y1, double& lo, double& hi) {
  OV_ASSERT(y0 < y1, u"");
  // Strict comparisons let an edge that merely touches the band through to the finer tests below.
  if ((y1 < a.Y && y1 < b.Y) || (y0 > a.Y && y0 > b.Y)) return kEdgeNone;
  // A sloped edge is cut at both band lines, then held to its own x range because the band may
  // reach past its ends. Edge (0, 0) to (8, 8) in band [4, 12) gives 4 and 12, held to [4, 8].
  if (a.X != b.X && a.Y != b.Y) {
    const double k = (b.X - a.X) / (b.Y - a.Y);
    const double xa = a.X + (y0 - a.Y) * k, xb = a.X + (y1 - a.Y) * k;
    lo = std::max(std::min(xa, xb), std::min(a.X, b.X));
    hi = std::min(std::max(xa, xb), std::max(a.X, b.X));
  } else {
    const double top = std::min(a.Y, b.Y), bottom = std::max(a.Y, b.Y);
    // A horizontal edge lying exactly on a band line counts as a miss, so a region that starts on
    // that line can still cover the whole band.
    if (!(y1 > top && y0 < bottom)) return kEdgeNone;
    lo = std::min(a.X, b.X);
    hi = std::max(a.X, b.X);
  }
  if (!(lo <= hi)) return kEdgeNone;
  return b.Y > a.Y ? kEdgeDown : (b.Y < a.Y ? kEdgeUp : kEdgeFlat);
}

// The clamp comes before the cast because converting a double outside the int32_t range is
// undefined.
int32_t FloorCoord(double v) { return static_cast<int32_t>(std::floor(ClampCoord(v))); }
int32_t CeilCoord(double v) { return static_cast<int32_t>(std::ceil(ClampCoord(v))); }
int32_t TruncCoord(double v) { return static_cast<int32_t>(std::trunc(ClampCoord(v))); }

}  // namespace

// The initializer list runs before the assertion in the body, so the reciprocal guards against a
// zero width itself.
TAffineDrawer::TAffineDrawer(int32_t cellWidth, int32_t cellHeight)
    : cellWidth_(cellWidth), cellHeight_(cellHeight), invCellWidth_(cellWidth > 0 ? 1.0 / cellWidth : 0) {
  OV_ASSERT(cellWidth > 0 && cellHeight > 0, u"");
}

// The basis and steps stay, since they depend on the transform alone and the next Prepare can
// reuse them.
void TAffineDrawer::Invalidate() {
  bandCount_ = 0;
  prepared_ = false;
}

void TAffineDrawer::Prepare(const TRect& clip, TFloatPoint origin, TFloatPoint axisX, TFloatPoint axisY) {
  // Cleared first and set only at the very end, so that every early return leaves Draw doing
  // nothing.
  prepared_ = false;
  OV_ASSERT(clip.Left >= 0 && clip.Top >= 0, u"");
  if (!Finite(origin) || !Finite(axisX) || !Finite(axisY)) {
    bandCount_ = 0;
    haveBasis_ = false;
    return;
  }
  // An unchanged transform saves only the basis and the steps. The grid is always rebuilt, as the
  // clip, the source or the opacity may differ.
  const bool same = haveBasis_ && SamePointF(origin, basis_.Origin) && SamePointF(axisX, basis_.U) &&
                    SamePointF(axisY, basis_.V);
  if (!same) {
    haveBasis_ = true;
    if (!InitBasis2D(basis_, origin, axisX, axisY)) {
      bandCount_ = 0;
      return;
    }
    // The source step for one destination pixel: the linear part of the
    // inverse applied to (1, 0) and (0, 1).
    const TDPoint sx = UnmapPoint(basis_, double{origin.X} + 1, origin.Y);
    const TDPoint sy = UnmapPoint(basis_, origin.X, double{origin.Y} + 1);
    // At double size (U (2, 0), V (0, 2)) one destination pixel is half a source pixel, so stepX_
    // is (32768, 0) in 16.16.
    stepX_ = {FloatToFixed(ToSingle(sx.X)), FloatToFixed(ToSingle(sx.Y))};
    stepY_ = {FloatToFixed(ToSingle(sy.X)), FloatToFixed(ToSingle(sy.Y))};
  }
  // Also reached when an unchanged transform skipped the block above. With InvDet 0, UnmapPoint
  // would send every destination point to source (0, 0).
  if (basis_.InvDet == 0) {
    bandCount_ = 0;
    return;
  }
  // Must run before the mapping below, which reads the SourceRect, InnerRect and CoreRect set by
  // this call.
  if (!PrepareSource()) {
    bandCount_ = 0;
    return;
  }

  TDPoint quad[4];
  MapQuad(basis_, SourceRect, 0, quad);
  double minX = quad[0].X, maxX = quad[0].X, minY = quad[0].Y, maxY = quad[0].Y;
  for (const TDPoint& p : quad) {
    if (!std::isfinite(p.X) || !std::isfinite(p.Y)) {
      bandCount_ = 0;
      return;
    }
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y);
    maxY = std::max(maxY, p.Y);
  }
  // Rounded outward so that partly covered pixels count. quadBounds_ keeps the uncut box, while
  // destRect_ is cut to the clip.
  quadBounds_ = {FloorCoord(minX), FloorCoord(minY), CeilCoord(maxX), CeilCoord(maxY)};
  destRect_ = quadBounds_;
  if (!IntersectRect(destRect_, clip)) {
    bandCount_ = 0;
    return;
  }

  // The clip keeps Top at 0 or more, so the division rounds down. With cells 8 high, rows 5 to 17
  // (exclusive) give first 0 and end 3.
  const int32_t first = destRect_.Top / cellHeight_;
  const int32_t end = (destRect_.Bottom - 1) / cellHeight_ + 1;
  if (end <= first) {
    bandCount_ = 0;
    return;
  }
  firstBand_ = first;
  bandCount_ = end - first;
  if (bands_.size() < static_cast<size_t>(bandCount_)) bands_.resize(static_cast<size_t>(bandCount_));

  for (int32_t i = 0; i < bandCount_; ++i) {
    TMarkerLine& line = bands_[static_cast<size_t>(i)];
    // Reset before any continue below, or a skipped band would show cells left from an earlier
    // Prepare.
    line.CellCount = 0;
    const int32_t b = first + i;
    const double y0 = static_cast<double>(b) * cellHeight_, y1 = y0 + cellHeight_;
    double lo = 0, hi = 0;
    // The mapped quad is convex, so the outermost x values inside a band lie on its edges and the
    // union of the edge intervals gives the full extent.
    bool any = false;
    for (int e = 0; e < 4; ++e) {
      double elo = 0, ehi = 0;
      if (EdgeInBand(quad[e], quad[(e + 1) % 4], y0, y1, elo, ehi) == kEdgeNone) continue;
      lo = any ? std::min(lo, elo) : elo;
      hi = any ? std::max(hi, ehi) : ehi;
      any = true;
    }
    if (!any) continue;
    lo = std::max(lo, static_cast<double>(clip.Left));
    hi = std::min(hi, static_cast<double>(clip.Right));
    if (lo > hi) continue;
    // Rounded outward to include partly covered cells: with width 8, an interval of 13.5 to 30.2
    // gives cells 1 to 3.
    const int32_t firstCell = TruncCoord(lo * invCellWidth_);
    const int32_t endCell = CeilCoord(hi * invCellWidth_);
    if (endCell <= firstCell) continue;
    line.FirstCell = firstCell;
    line.CellCount = endCell - firstCell;
    if (line.Markers.size() < static_cast<size_t>(line.CellCount))
      line.Markers.resize(static_cast<size_t>(line.CellCount));
    const int32_t top = std::max(destRect_.Top, b * cellHeight_);
    const int32_t bottom = std::min(destRect_.Bottom, (b + 1) * cellHeight_);
    for (int32_t k = 0; k < line.CellCount; ++k) {
      TMarker& m = line.Markers[static_cast<size_t>(k)];
      const int32_t column = firstCell + k;
      m.Rect = {std::max(column * cellWidth_, destRect_.Left), top,
                std::min(column * cellWidth_ + cellWidth_, destRect_.Right), bottom};
      // The centre of the top-left pixel is mapped back, then 0.5 is taken off to get a sample
      // position. Under an identity transform the pixel at 8 gives 8.5 and then 8.0, exactly a
      // source pixel's centre.
      const TDPoint c = UnmapPoint(basis_, m.Rect.Left + 0.5, m.Rect.Top + 0.5);
      m.SourceStart = {ToSingle(c.X - 0.5), ToSingle(c.Y - 0.5)};
      m.SourceFixed = PointFToFixed(m.SourceStart);
      m.Kind = 1;
    }
  }

  // Sample positions p are continuous points p + 0.5.
  if (!IsEmptyRect(InnerRect)) MarkRegion(InnerRect, 0.5, 2);
  // Comes after InnerRect because the later mark overwrites the earlier one.
  if (!IsEmptyRect(CoreRect)) MarkRegion(CoreRect, 0.5, 3);
  prepared_ = true;
}

// Raises the kind of the cells that the mapped region covers over the full height of their band.
// MapQuad's corners run clockwise on screen, so edges going down bound the region on the right and
// edges going up on the left. A mirrored transform reverses this, left then is not below right,
// and the cells keep kind 1.
void TAffineDrawer::MarkRegion(const TRect& region, double offset, int32_t kind) {
  TDPoint quad[4];
  MapQuad(basis_, region, offset, quad);
  for (int32_t i = 0; i < bandCount_; ++i) {
    TMarkerLine& line = bands_[static_cast<size_t>(i)];
    if (line.CellCount == 0) continue;
    const double y0 = static_cast<double>(firstBand_ + i) * cellHeight_, y1 = y0 + cellHeight_;
    double left = -2147483648.0, right = 2147483648.0;
    bool seenLeft = false, seenRight = false;
    for (int e = 0; e < 4; ++e) {
      double lo = 0, hi = 0;
      const int answer = EdgeInBand(quad[e], quad[(e + 1) % 4], y0, y1, lo, hi);
      if (answer == kEdgeDown) {
        right = std::min(right, lo);
        seenRight = true;
      } else if (answer == kEdgeUp) {
        left = std::max(left, hi);
        seenLeft = true;
      } else if (answer == kEdgeFlat) {
        // A horizontal edge inside the band means the region ends partway through it, so no cell
        // here is covered in full height.
        seenLeft = seenRight = false;
        break;
      }
    }
    OV_ASSERT(seenLeft == seenRight, u"INTERNAL ERROR: invalid flags combination");
    if (!seenLeft || !(left < right)) continue;
    // Rounded inward, opposite to Prepare: with width 8, bounds 13.5 and 30.2 leave only cell 2,
    // which spans 16 to 24.
    const int32_t from = std::max(CeilCoord(left * invCellWidth_), line.FirstCell);
    const int32_t to = std::min(TruncCoord(right * invCellWidth_), line.FirstCell + line.CellCount);
    for (int32_t k = from; k < to; ++k) line.Markers[static_cast<size_t>(k - line.FirstCell)].Kind = kind;
  }
}

void TAffineDrawer::Draw(TSysBitmap& target) {
  if (!prepared_) return;
  // The cell methods write by marker rectangle without checking the target's bounds, so the
  // target's size is checked once here.
  OV_ASSERT(target.Width() >= destRect_.Right && target.Height() >= destRect_.Bottom, u"");
  for (int32_t i = 0; i < bandCount_; ++i) {
    const TMarkerLine& line = bands_[static_cast<size_t>(i)];
    for (int32_t k = 0; k < line.CellCount; ++k) {
      const TMarker& m = line.Markers[static_cast<size_t>(k)];
      switch (m.Kind) {
        case 0:
          break;
        case 1:
          DrawCell1(*this, m, target);
          break;
        case 2:
          DrawCell2(*this, m, target);
          break;
        case 3:
          DrawCell3(*this, m, target);
          break;
        default:
          OV_FAIL(u"");
      }
    }
  }
}

bool TImageDrawer::SetSource(TSysBitmap* bitmap, bool owns) {
  OV_ASSERT(bitmap != nullptr &&
                (bitmap->PixelFormat() == pfR8G8B8 || bitmap->PixelFormat() == pfA8R8G8B8),
            u"Unsupported PixelFormat");
  ownedSource_ = owns ? TRef<TSysBitmap>(bitmap) : TRef<TSysBitmap>();
  Invalidate();
  // Set before PrepareSource is called, since the subclass reads the bitmap through Source().
  source_ = bitmap;
  SourceSize = bitmap->Size();
  return PrepareSource();
}

// source_ is cleared together with the reference because it may point to the bitmap just released.
void TImageDrawer::Dispose() {
  ownedSource_ = nullptr;
  source_ = nullptr;
  TAffineDrawer::Dispose();
}
