/*
 * Turns vector paths into antialiased pixels blended onto a 32-bit bitmap, in one colour or a
 * linear gradient. A Begin call supplies the bitmap and EndPaint hands it back. FillPath
 * transforms, checks and clamps the points, flattens curves and feeds the segments through MoveTo
 * and LineTo, either straight into the outline or, while StrokeMode is set, into a point buffer
 * that BuildStroke widens into outline contours. Rendering the outline calls back into PaintSpan,
 * which blends each run by its coverage. A gradient needs its stops before BuildTable, and both
 * SetLine and BuildTable before ColorAt.
 */
#include "imaging/ovRasterizerUtils.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "imaging/ovSvgUtils.h"

namespace {

// Path points are limited to this, so that their 28.4 form never saturates.
constexpr float kPointLimit = 67108864.0f;

// 2^26 x 16 is 2^30, well inside the signed 32-bit result of ToFixed28_4.
float ClampCoordinate(float v) { return std::clamp(v, -kPointLimit, kPointLimit); }

TFloatPoint ClampPoint(TFloatPoint p) { return TFloatPoint{ClampCoordinate(p.X), ClampCoordinate(p.Y)}; }

TFloatPoint IdentityTransform(TRasterHelper&, const TPathItem& item) { return TFloatPoint{item.X, item.Y}; }

bool SmallSegment(TFloatPoint a, TFloatPoint b) { return std::fabs(b.X - a.X) < 2 && std::fabs(b.Y - a.Y) < 2; }

}  // namespace

// ---- TLinearGradient

void TLinearGradient::AddStop(float position, uint32_t color) {
  TGradientList& s = Stops;
  // The negated comparison also walks past stops at the same position, so equal stops keep the
  // order in which they were added.
  int32_t at = 0;
  while (at < s.Count && !(position < s.Items[static_cast<size_t>(at)].Position)) ++at;
  // Room is made first because the shift below writes to index Count; its iterators are taken
  // afterwards, as a resize invalidates them.
  if (static_cast<size_t>(s.Count) >= s.Items.size()) s.Items.resize(s.Items.empty() ? 4 : s.Items.size() * 2);
  std::copy_backward(s.Items.begin() + at, s.Items.begin() + s.Count, s.Items.begin() + s.Count + 1);
  s.Items[static_cast<size_t>(at)] = TGradientItem{position, color};
  ++s.Count;
}

// U is 1/1024 of the line and V a perpendicular of equal length, so positions come out in table
// steps. From (0, 0) to (512, 0), U is (0.5, 0), V is (0, -0.5) and InvDet is 1 / -0.25 = -4.
// Coinciding points give no direction: InvDet becomes 0 and the result is false.
bool TLinearGradient::SetLine(TFloatPoint p0, TFloatPoint p1) {
  const TFloatPoint u{(p1.X - p0.X) / 1024, (p1.Y - p0.Y) / 1024};
  const TFloatPoint v{u.Y, -u.X};
  Basis.Origin = p0;
  Basis.U = u;
  Basis.V = v;
  const double det = static_cast<double>(u.X) * v.Y - static_cast<double>(v.X) * u.Y;
  Basis.InvDet = det != 0 && std::isfinite(det) ? 1 / det : 0;
  return Basis.InvDet != 0;
}

void TLinearGradient::BuildTable(float opacity) {
  std::vector<uint32_t> colors(static_cast<size_t>(Stops.Count));
  for (int32_t i = 0; i < Stops.Count; ++i) {
    const uint32_t c = Stops.Items[static_cast<size_t>(i)].Color;
    // Opacity scales alpha alone: 255 at 0.5 gives 127.5, which rounds to the even 128.
    const int32_t a = RoundHalfEven32(static_cast<double>(c >> 24) * opacity);
    const uint32_t alpha = static_cast<uint32_t>(a == kIntIndefinite32 ? 0 : std::clamp(a, 0, 255));
    colors[static_cast<size_t>(i)] = (c & 0x00FFFFFF) | (alpha << 24);
  }
  if (Stops.Count <= 1) {
    std::fill(Table.begin(), Table.end(), Stops.Count == 0 ? 0xFF000000u : colors[0]);
    return;
  }
  for (int32_t s = 0; s + 1 < Stops.Count; ++s) {
    const int32_t i0 = RoundHalfEven32(Stops.Items[static_cast<size_t>(s)].Position * 1024.0);
    const int32_t i1 = RoundHalfEven32(Stops.Items[static_cast<size_t>(s + 1)].Position * 1024.0);
    OV_ASSERT(i0 >= 0 && i1 >= i0 && i1 <= 1024, u"TLinearGradient.BuildTable: Stop out of Range");
    const int32_t n = i1 - i0;
    const uint32_t a = colors[static_cast<size_t>(s)], b = colors[static_cast<size_t>(s + 1)];
    // Two stops on one entry make a hard edge: the later colour overwrites the end of the section
    // before.
    if (n == 0) {
      Table[static_cast<size_t>(i0)] = b;
      continue;
    }
    // Both ends are written. Stops at 0 and 0.25 give n = 256, so k = 64 mixes with weight 64.
    for (int32_t k = 0; k <= n; ++k)
      Table[static_cast<size_t>(i0 + k)] = LerpColor(a, b, RoundHalfEven32(k * 256.0 / n));
  }
}

uint32_t TLinearGradient::ColorAt(TFloatPoint p) const {
  const double dx = static_cast<double>(p.X) - Basis.Origin.X, dy = static_cast<double>(p.Y) - Basis.Origin.Y;
  // Solves for the share along U only, so the distance sideways from the line drops out. On the
  // line (0, 0) to (512, 0), x = 256 gives 256 x -0.5 x -4 = 512, the middle entry, whatever y is.
  // An InvDet of 0 ends in Table[0].
  const double t = (dx * Basis.V.Y - dy * Basis.V.X) * Basis.InvDet;
  // Clamped before the conversion, so far points take the end colours.
  if (!(t > 0)) return Table[0];
  return Table[static_cast<size_t>(RoundHalfEven32(std::min(t, 1024.0)))];
}

// ---- TRasterHelper

TRasterHelper::TRasterHelper() : Rasterizer(MakeRef<TRasterizer>()), Outline(MakeRef<TOutline>()) {
  // The callback holds a bare pointer to this helper, so the outline must not be rendered once the
  // helper is gone.
  Outline->OnSpan = [this](TOutline&, int32_t y, int32_t x0, int32_t x1, const int16_t* coverage) {
    PaintSpan(y, x0, x1, coverage);
  };
  PointTransform = IdentityTransform;
}

void TRasterHelper::Dispose() {
  OV_ASSERT(!Bitmap, u"Previous TRasterHelper.BeginPaint not Closed");
  Outline = nullptr;
  Rasterizer = nullptr;
  TRefObject::Dispose();
}

void TRasterHelper::ResetTransform() { PointTransform = IdentityTransform; }

void TRasterHelper::BeginPaint(int32_t w, int32_t h, uint32_t background) {
  OV_ASSERT(!Bitmap, u"Previous TRasterHelper.BeginPaint not Closed");
  OV_ASSERT(w >= 1 && h >= 1, u"TRasterHelper.BeginPaint: W or H = 0");
  TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  FillBitmapRect(*bitmap, TRect{0, 0, w, h}, background);
  Bitmap = bitmap;
}

// Starts fully transparent but keeps the colour channels: Color 0xFF336699 clears to 0x00336699.
void TRasterHelper::BeginPaintSize(int32_t w, int32_t h) { BeginPaint(w, h, Color & 0x00FFFFFF); }

void TRasterHelper::BeginPaintOn(TDirectBitmap* target) {
  OV_ASSERT(!Bitmap, u"Previous TRasterHelper.BeginPaint not Closed");
  OV_ASSERT(target != nullptr, u"ABitmap Parameter Not Assigned");
  TPixelFormat* f = target->PixelFormat();
  OV_ASSERT(f == pfA8R8G8B8 || f == pfA8B8G8R8 || f == pfA8r8g8b8, u"Ivalid ABitmap PixelFormat");
  Bitmap = TRef<TDirectBitmap>(target);
}

TRef<TDirectBitmap> TRasterHelper::EndPaint() {
  OV_ASSERT(Bitmap, u"No Previous Call of TRasterHelper.BeginPaint");
  // Moving the reference out empties Bitmap, which the next Begin call and Dispose insist on.
  return std::move(Bitmap);
}

void TRasterHelper::MoveTo(TFloatPoint p) {
  if (StrokeMode == 0) {
    Outline->MoveTo(p);
    return;
  }
  // The previous contour is widened first. That also empties the buffer, so the repeated-point
  // test in LineTo cannot drop p.
  BuildStroke();
  LineTo(p);
}

void TRasterHelper::LineTo(TFloatPoint p) {
  if (StrokeMode == 0) {
    Outline->AddPoint(p);
    return;
  }
  // A repeated point has no direction to offset the pen along.
  if (StrokeCount > 0) {
    const TFloatPoint& last = StrokePoints[static_cast<size_t>(StrokeCount - 1)];
    if (last.X == p.X && last.Y == p.Y) return;
  }
  if (static_cast<size_t>(StrokeCount) >= StrokePoints.size())
    StrokePoints.resize(StrokePoints.empty() ? 64 : StrokePoints.size() * 2);
  StrokePoints[static_cast<size_t>(StrokeCount++)] = p;
}

void TRasterHelper::BuildStroke() {
  const int32_t n = StrokeCount;
  // Reset before the early return, so a contour too short to draw leaves no points for the next
  // one.
  StrokeCount = 0;
  if (n < 2 || !(PenWidth >= 0.0001f)) return;
  const double half = static_cast<double>(PenWidth) / 2;
  const TFloatPoint* pts = StrokePoints.data();
  auto segment = [&](TFloatPoint a, TFloatPoint b, bool start) {
    const double dx = static_cast<double>(b.X) - a.X, dy = static_cast<double>(b.Y) - a.Y;
    // The length is never 0, because LineTo drops repeated points. For width 2 and a segment (0,
    // 0) to (10, 0), k is 0.1 and the offset (0, -1); walked the other way it is (0, 1), which
    // gives the opposite side of the pen.
    const double k = half / std::hypot(dx, dy);
    const double ox = dy * k, oy = -dx * k;
    const TFloatPoint pa = ClampPoint(TFloatPoint{ToSingle(a.X + ox), ToSingle(a.Y + oy)});
    const TFloatPoint pb = ClampPoint(TFloatPoint{ToSingle(b.X + ox), ToSingle(b.Y + oy)});
    if (start) Outline->MoveTo(pa);
    else Outline->AddPoint(pa);
    Outline->AddPoint(pb);
  };
  for (int32_t i = 0; i + 1 < n; ++i) segment(pts[i], pts[i + 1], i == 0);
  // The way back follows the other side. An open line continues the same contour, so its ends are
  // cut straight; a closed one starts a second contour of opposite direction, whose winding
  // cancels the first and leaves the middle empty.
  for (int32_t i = n - 1; i > 0; --i) segment(pts[i], pts[i - 1], i == n - 1 && StrokeMode == 1);
}

bool TRasterHelper::FillPath(const TPath& path, bool evenOdd) {
  OV_ASSERT(static_cast<bool>(PointTransform), u"TRasterHelper.FillPath: No PointTransform");
  OV_ASSERT(Bitmap, u"No Previous Call of TRasterHelper.BeginPaint");
  Outline->Reset();
  if (StrokeMode != 0) {
    if (!(PenWidth >= 0.0001f)) return true;
    // A path rejected halfway returns without BuildStroke and may have left points behind.
    StrokeCount = 0;
    // Stroke contours overlap themselves at bends; even-odd would punch holes there.
    Outline->EvenOdd = false;
  } else {
    Outline->EvenOdd = evenOdd;
  }
  // Right and bottom are clipped by the size given to Render, left and top in PaintSpan.
  const int32_t width = std::min(Bitmap->Width(), ClipRect.Right);
  const int32_t height = std::min(Bitmap->Height(), ClipRect.Bottom);

  // Curves are split only where they can be seen; a section wholly outside the
  // painted area becomes its chord, which leaves the winding inside alone.
  TFlattenContext flatten;
  flatten.LineTo = [this](TFloatPoint p) { LineTo(p); };
  flatten.SmallEnough = SmallSegment;
  flatten.HasArea = true;
  // A pen reaches half its width beyond its line.
  const float margin = 1 + (StrokeMode != 0 ? std::min(PenWidth, kPointLimit) / 2 : 0);
  flatten.Area = TFloatRect{static_cast<float>(std::max(0, ClipRect.Left)) - margin,
                            static_cast<float>(std::max(0, ClipRect.Top)) - margin,
                            static_cast<float>(width) + margin, static_cast<float>(height) + margin};

  // A NaN point would make every split fail the small-enough test, so the
  // flattening would run to its full depth: such a path is malformed.
  bool valid = true;
  // NaN is tested before clamping, and valid stays false once cleared, so a curve needs just one
  // check after its last point is read.
  auto point = [&](const TPathItem& item) {
    const TFloatPoint p = PointTransform(*this, item);
    if (std::isnan(p.X) || std::isnan(p.Y)) valid = false;
    return ClampPoint(p);
  };

  TFloatPoint last{0, 0};
  bool expectMove = true;
  const TPathItem* items = path.Items.data();
  for (int32_t i = 0; i < path.Count; ++i) {
    const TPathItem& item = items[i];
    // Holds at the start and after an end-of-figure item. Contours already rendered into the
    // outline are not painted when the path is rejected, since Render comes last.
    if (expectMove && item.Kind != pkMoveTo) return false;
    switch (item.Kind) {
      case pkMoveTo:
        last = point(item);
        if (!valid) return false;
        MoveTo(last);
        expectMove = false;
        break;
      case pkLineTo:
        last = point(item);
        if (!valid) return false;
        LineTo(last);
        break;
      case pkQuadratic: {
        if (i + 1 >= path.Count) return false;
        flatten.Points[0] = last;
        flatten.Points[1] = point(item);
        flatten.Points[2] = point(items[i + 1]);
        if (!valid) return false;
        FlattenQuadratic(flatten, last, flatten.Points[2], 0, 1, 32);
        last = flatten.Points[2];
        i += 1;
        break;
      }
      case pkCubic: {
        if (i + 2 >= path.Count) return false;
        flatten.Points[0] = last;
        flatten.Points[1] = point(item);
        flatten.Points[2] = point(items[i + 1]);
        flatten.Points[3] = point(items[i + 2]);
        if (!valid) return false;
        FlattenCubic(flatten, last, flatten.Points[3], 0, 1, 32);
        last = flatten.Points[3];
        i += 2;
        break;
      }
      case pkEndFigure:
        expectMove = true;
        break;
      default:
        OV_FAIL(u"Unknown Path Command");
    }
  }
  // MoveTo widens only the contour before it, so the last one is still waiting here.
  if (StrokeMode != 0) BuildStroke();
  if (width > 0 && height > 0) Rasterizer->Render(Outline.Get(), width, height);
  return true;
}

bool TRasterHelper::StrokePath(const TPath& path, float width, bool closed) {
  PenWidth = width;
  StrokeMode = closed ? 1 : 2;
  bool result = false;
  try {
    result = FillPath(path, false);
  } catch (...) {
    // A mode left set would make the next FillPath draw a stroke instead of a fill.
    StrokeMode = 0;
    throw;
  }
  StrokeMode = 0;
  return result;
}

void TRasterHelper::PaintSpan(int32_t y, int32_t x0, int32_t x1, const int16_t* coverage) {
  if (y < ClipRect.Top) return;
  // The run may start left of the clip; if it also ends there, x0 passes x1 and neither loop runs.
  x0 = std::max(x0, ClipRect.Left);
  TFColorA* row = Bitmap->Pixels32(y);
  if (Gradient) {
    for (int32_t x = x0; x <= x1; ++x) {
      const int32_t c = coverage[x];
      if (c == 0) continue;
      uint32_t color = Gradient->ColorAt(TFloatPoint{static_cast<float>(x), static_cast<float>(y)});
      // Coverage scales alpha only: 255 at coverage 128 becomes 255 x 128 >> 8 = 127.
      if (c != 256) color = (color & 0x00FFFFFF) | ((((color >> 24) * static_cast<uint32_t>(c)) >> 8) << 24);
      BlendColor(row[x], color);
    }
    return;
  }
  const uint32_t color = Color;
  const uint32_t alpha = color >> 24;
  // An opaque colour over a whole pixel replaces it, as blending would.
  const TFColorA solid{static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                       static_cast<uint8_t>(color >> 16), 255};
  for (int32_t x = x0; x <= x1; ++x) {
    const int32_t c = coverage[x];
    if (c == 256 && alpha == 255) {
      row[x] = solid;
    } else if (c != 0) {
      BlendColor(row[x], c == 256 ? color : (color & 0x00FFFFFF) | (((alpha * static_cast<uint32_t>(c)) >> 8) << 24));
    }
  }
}
