/*
 * Draws picture transitions as triangles whose corner values run from 0 (hidden) to 255 (shown).
 * Init must come before Draw, and SetTime moves the state that Progress turns into 0..1. The
 * growing shapes share TCommonFilter: ComputeExtent says how far the shape must grow, DrawSoftBand
 * splits its soft edge into bands, DrawBand supplies the geometry in Rect coordinates, and
 * EmitTriangles maps it to OutRect. The mosaic compares stored cell numbers with a moving
 * threshold, and the slide shifts the textured tiles instead of masking them.
 */
#include "render/ovDrawFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/ovNumeric.h"
#include "render/ovRandom.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int32_t kMaxMosaicSide = 1024;

}  // namespace

// --- base ---

void TDrawFilter::Init(const TRect& rect, float duration, float softness) {
  Rect = rect;
  Softness = std::isfinite(softness) && softness > 0 ? softness : 0;
  Duration = std::isfinite(duration) && duration > 0 ? duration : 0;
  // A zero duration gets the factor 0 instead of a division by zero, so Progress then stays at 0.
  // Duration 500 gives 0.002, and time 125 is progress 0.25.
  InvDuration = std::fabs(Duration) < 2.94e-39f ? 0 : 1.0 / Duration;
  Time = 0;
}

void TDrawFilter::SetTime(float time) {
  if (time < 0) time = 0;
  if (time > Duration) time = Duration;
  Time = time;
}

double TDrawFilter::Progress() const {
  const double p = Time * InvDuration;
  // Written as a negation so that NaN also gives 0; SetTime's comparisons let a NaN time through.
  if (!(p > 0)) return 0;
  return p > 1 ? 1 : p;
}

// Keeps the point at the given fractions of rect at the same fractions of outRect and scales
// around it. With x from 0..100 to 200..400 and fraction 0.5, x = 75 becomes 2 * 25 + 300 = 350.
// An empty side uses scale 1 to avoid dividing by zero.
TFloatPoint MapToOutRect(const TRect& rect, const TRect& outRect, float fracX, float fracY, float x, float y) {
  const float w = static_cast<float>(rect.Right - rect.Left), h = static_cast<float>(rect.Bottom - rect.Top);
  const float outW = static_cast<float>(outRect.Right - outRect.Left), outH = static_cast<float>(outRect.Bottom - outRect.Top);
  const float sx = w > 0 ? outW / w : 1, sy = h > 0 ? outH / h : 1;
  const float cx = rect.Left + w * fracX, cy = rect.Top + h * fracY;
  return {sx * (x - cx) + (outRect.Left + outW * fracX), sy * (y - cy) + (outRect.Top + outH * fracY)};
}

// An S-curve over 0..255 made of two parabolas: 64 gives 32, 191 gives 223, and the ends stay at 0
// and 255.
float Ease(float x) { return x < 127.5f ? x * x / 128 : 255 - (255 - x) * (255 - x) / 128; }

// Fifteen points cut 0..255 into 14 equal steps; EaseY holds the curve at the same points, so both
// tables must keep the same length.
const std::array<float, 15>& EaseX() {
  static const std::array<float, 15> t = [] {
    std::array<float, 15> r{};
    for (int i = 0; i < 15; ++i) r[i] = static_cast<float>(i) * 18.214285f;
    return r;
  }();
  return t;
}

const std::array<float, 15>& EaseY() {
  static const std::array<float, 15> t = [] {
    std::array<float, 15> r{};
    for (int i = 0; i < 15; ++i) r[i] = Ease(EaseX()[i]);
    return r;
  }();
  return t;
}

// --- cross-fade ---

void TAlphaFilter::Draw(TEffController& controller) {
  // One value for the four corners fades the whole rectangle evenly; progress 0.5 gives 127.5.
  const float a = static_cast<float>(std::clamp(255 * Progress(), 0.0, 255.0));
  const float l = OutRect.Left, t = OutRect.Top, r = OutRect.Right, b = OutRect.Bottom;
  TEffTile* tile = controller.GetMultiTile();
  tile->BeginDraw(true, false);
  const TMaskVertex t1[3] = {{l, t, a}, {r, t, a}, {l, b, a}};
  const TMaskVertex t2[3] = {{r, b, a}, {l, b, a}, {r, t, a}};
  tile->DrawTriangles(t1);
  tile->DrawTriangles(t2);
  tile->EndDraw();
}

// --- growing shapes ---

void TCommonFilter::Init(const TRect& rect, float duration, float softness) {
  // The base call comes first because Center needs Rect, and ComputeExtent needs both Center and
  // Softness.
  TDrawFilter::Init(rect, duration, softness);
  Center = {Rect.Left + Width() * CenterX, Rect.Top + Height() * CenterY};
  ComputeExtent();
}

void TCommonFilter::Draw(TEffController& controller) {
  tile_ = controller.GetMultiTile();
  // Extent includes Softness, so at progress 1 the inner edge of the soft band has reached the
  // farthest point and the picture is fully shown. With distance 400 and softness 50, progress 0.5
  // puts the band at 175..225. Reverse runs the same way back.
  float x = static_cast<float>(Extent * Progress());
  if (Reverse) x = Extent - x;
  tile_->BeginDraw(true, false);
  DrawSoftBand(x - Softness, x);
  tile_->EndDraw();
  tile_ = nullptr;
}

// Here a is the fully shown inner edge and b the hidden outer edge. The part inside a is one solid
// band with index -1.
void TCommonFilter::DrawSoftBand(float a, float b) {
  if (!(b > 0)) return;
  if (a > 0) DrawBand(0, a, 255, 255, -1);
  float d, c;
  if (a >= 0) {
    d = a;
    c = 0;
  } else {
    d = 0;
    // The band has not fully left the centre, so drawing starts partway along the curve. For a =
    // -30, b = 20 the position is 153, c is about 174 and the centre value about 81. The divisor
    // is positive because a < 0 < b.
    c = Ease(-a * 255 / (b - a));
  }
  const float step = (b - a) / 255;
  int32_t n = 0;
  for (int i = 1; i <= 14; ++i) {
    const float e = EaseX()[i] * step + a, f = EaseY()[i];
    // Steps of 2 units or less are merged into the next one, but step 14 is taken regardless so
    // the band ends at b. The index counts drawn bands, not steps, because the circle needs it to
    // alternate without gaps.
    if (e > 0 && d < Extent && (i == 14 || e - d > 2)) {
      DrawBand(d, e, 255 - c, 255 - f, n++);
      d = e;
      c = f;
    }
  }
}

void TCommonFilter::EmitTriangles(const TMaskVertex v[3]) {
  TMaskVertex m[3];
  for (int i = 0; i < 3; ++i) {
    // Uses the shape's own centre fractions as the anchor, so the centre stays at the same
    // relative place in OutRect.
    const TFloatPoint p = MapToOutRect(Rect, OutRect, CenterX, CenterY, v[i].x, v[i].y);
    m[i] = {p.X, p.Y, v[i].value};
  }
  tile_->DrawTriangles(m);
}

void TCommonFilter::EmitRect(float x1, float y1, float x2, float y2, float aTL, float aTR, float aBR, float aBL) {
  const TMaskVertex t1[3] = {{x1, y1, aTL}, {x2, y1, aTR}, {x1, y2, aBL}};
  const TMaskVertex t2[3] = {{x2, y1, aTR}, {x2, y2, aBR}, {x1, y2, aBL}};
  EmitTriangles(t1);
  EmitTriangles(t2);
}

// Corners go around the quad in order; the cut runs from p2 to p4, so swapping neighbours would
// fold the shape.
void TCommonFilter::EmitQuad(const TMaskVertex& p1, const TMaskVertex& p2, const TMaskVertex& p3, const TMaskVertex& p4) {
  const TMaskVertex t1[3] = {p1, p2, p4};
  const TMaskVertex t2[3] = {p2, p3, p4};
  EmitTriangles(t1);
  EmitTriangles(t2);
}

void TCircleFilter::ComputeExtent() {
  const double cx = Center.X, cy = Center.Y;
  const double l = Rect.Left, t = Rect.Top, r = Rect.Right, b = Rect.Bottom;
  double maxR = 0;
  for (double x : {l, r})
    for (double y : {t, b}) maxR = std::max(maxR, std::hypot(x - cx, y - cy));
  // Distance from the centre to the nearest point of the rectangle, 0 inside it. Growth starts
  // there, so no time is lost outside the picture: for a 100 x 100 rectangle and a centre 30 left
  // of its middle row, Offset is 30 and MaxRadius about 139.3.
  const double gx = cx < l ? l - cx : (cx > r ? cx - r : 0);
  const double gy = cy < t ? t - cy : (cy > b ? cy - b : 0);
  MaxRadius = static_cast<float>(maxR);
  Offset = static_cast<float>(std::hypot(gx, gy));
  Extent = MaxRadius - Offset + Softness;
  if (Offset > 0) Segments = 256;
}

void TCircleFilter::DrawBand(float a, float b, float ca, float cb, int32_t index) {
  const double ri = a + Offset, ro = b + Offset;
  const double g = 2 * kPi / Segments;
  // Inner and outer points are staggered by half a step. The solid disc (-1) counts as odd and
  // ends on angle 0, where band 0 begins; band 0 ends on g, where band 1 begins. Neighbouring
  // bands thus share their corner points and leave no cracks.
  const bool even = index % 2 == 0;
  const double innerStart = even ? 0 : g, outerStart = even ? g : 0;
  auto at = [&](double r, double t, float alpha) {
    return TMaskVertex{static_cast<float>(Center.X + r * std::cos(t)), static_cast<float>(Center.Y + r * std::sin(t)), alpha};
  };
  const int32_t half = Segments / 2;
  for (int32_t k = 0; k < half; ++k) {
    // The last step closes onto the start angles.
    const int32_t k1 = (k + 1) % half;
    const TMaskVertex in0 = at(ri, innerStart + 2 * g * k, ca), in1 = at(ri, innerStart + 2 * g * k1, ca);
    const TMaskVertex out0 = at(ro, outerStart + 2 * g * k, cb), out1 = at(ro, outerStart + 2 * g * k1, cb);
    if (even) {
      // At radius 0 the inner points coincide, so the triangle with two of them would have no
      // area.
      if (ri > 0) {
        const TMaskVertex t1[3] = {in0, out0, in1};
        EmitTriangles(t1);
      }
      const TMaskVertex t2[3] = {out0, in1, out1};
      EmitTriangles(t2);
    } else {
      const TMaskVertex t1[3] = {out0, in0, out1};
      EmitTriangles(t1);
      if (ri > 0) {
        const TMaskVertex t2[3] = {in0, out1, in1};
        EmitTriangles(t2);
      }
    }
  }
}

void THLines::ComputeExtent() {
  // The farther vertical side decides, as the two strips grow left and right at equal speed.
  Extent = std::max(std::fabs(Center.X - Rect.Left), std::fabs(Center.X - Rect.Right)) + Softness;
}

void THLines::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float cx = Center.X, t = Rect.Top, bt = Rect.Bottom;
  // The strips mirror each other, with ca on the edges facing the centre line in both.
  EmitRect(cx - b, t, cx - a, bt, cb, ca, ca, cb);
  EmitRect(cx + a, t, cx + b, bt, ca, cb, cb, ca);
}

void TVLines::ComputeExtent() {
  Extent = std::max(std::fabs(Center.Y - Rect.Top), std::fabs(Center.Y - Rect.Bottom)) + Softness;
}

void TVLines::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float cy = Center.Y, l = Rect.Left, r = Rect.Right;
  // Same as THLines turned by a quarter: the strips grow up and down, with ca nearest the centre
  // line.
  EmitRect(l, cy - b, r, cy - a, cb, cb, ca, ca);
  EmitRect(l, cy + a, r, cy + b, ca, ca, cb, cb);
}

TDiagLines::TDiagLines(int32_t family, int32_t corner) : TCommonFilter(0, 0) {
  DiagFlip = corner > 2;
  // Family 8 grows both ways from the middle diagonal, and corners 1 and 3 run it backwards.
  // Family 10 grows from one end, with the corner choosing which.
  if (family == 8) {
    DiagMode = 1;
    Reverse = corner == 1 || corner == 3;
  } else if (family == 10) {
    DiagMode = (corner == 1 || corner == 3) ? 0 : 2;
  }
}

void TDiagLines::ComputeExtent() {
  const int32_t w = Rect.Right - Rect.Left, h = Rect.Bottom - Rect.Top;
  // Offsets are where the starting diagonal meets the top and bottom edges; they differ by the
  // height, which makes it a 45-degree line. For 400 x 300, mode 0 starts at 0 and -300 (top left
  // corner), mode 2 at 700 and 400 (bottom right), mode 1 at 350 and 50.
  const int64_t off = DiagMode == 0 ? 0 : (DiagMode == 1 ? (int64_t{w} + h) / 2 : int64_t{w} + h);
  TopOffset = static_cast<float>(off);
  BottomOffset = static_cast<float>(off - h);
  Extent = DiagMode == 1 ? TopOffset + Softness : static_cast<float>(int64_t{w} + h) + Softness;
  // Mirrors the line's slant. It must follow the Extent calculation, which reads the unflipped
  // TopOffset.
  if (DiagFlip) {
    TopOffset = static_cast<float>(off - h);
    BottomOffset = static_cast<float>(off);
  }
}

void TDiagLines::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float l = Rect.Left, t = Rect.Top, bt = Rect.Bottom;
  if (DiagMode != 2)
    EmitQuad({l + TopOffset + a, t, ca}, {l + TopOffset + b, t, cb}, {l + BottomOffset + b, bt, cb}, {l + BottomOffset + a, bt, ca});
  // Mode 1 passes both conditions and draws a strip on either side of the line.
  if (DiagMode != 0)
    EmitQuad({l + TopOffset - b, t, cb}, {l + TopOffset - a, t, ca}, {l + BottomOffset - a, bt, ca}, {l + BottomOffset - b, bt, cb});
}

void TRhombFilter::ComputeExtent() {
  const float cx = Center.X, cy = Center.Y, l = Rect.Left, t = Rect.Top, r = Rect.Right, b = Rect.Bottom;
  const float w = Width(), h = Height();
  const bool left = cx < l, right = cx > r, above = cy < t, below = cy > b;
  // Distances here are horizontal plus vertical, the measure in which a rhomb is a circle. Offset
  // is the gap to the nearest point of the rectangle, and Extent the further growth needed to
  // reach the farthest corner.
  if ((left || right) && (above || below)) {
    Offset = (left ? l - cx : cx - r) + (above ? t - cy : cy - b);
    Extent = w + h + Softness;
  } else if (left || right) {
    Offset = left ? l - cx : cx - r;
    Extent = w + std::max(cy - t, b - cy) + Softness;
  } else if (above || below) {
    Offset = above ? t - cy : cy - b;
    Extent = h + std::max(cx - l, r - cx) + Softness;
  } else {
    Offset = 0;
    Extent = std::max(cx - l, r - cx) + std::max(cy - t, b - cy) + Softness;
  }
}

void TRhombFilter::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float ra = a + Offset, rb = b + Offset, cx = Center.X, cy = Center.Y;
  // One quad per quadrant: inner side, then outer side, turning clockwise.
  const float dirs[5][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 0}};
  for (int q = 0; q < 4; ++q) {
    const float *u = dirs[q], *v = dirs[q + 1];
    EmitQuad({cx + u[0] * ra, cy + u[1] * ra, ca}, {cx + u[0] * rb, cy + u[1] * rb, cb}, {cx + v[0] * rb, cy + v[1] * rb, cb},
             {cx + v[0] * ra, cy + v[1] * ra, ca});
  }
}

void TSquareFilter::ComputeExtent() {
  const double cx = Center.X, cy = Center.Y, l = Rect.Left, t = Rect.Top, r = Rect.Right, b = Rect.Bottom;
  Aspect = Height() > 0 ? static_cast<double>(Width()) / Height() : 1;
  const bool inX = cx >= l && cx <= r, inY = cy >= t && cy <= b;
  if (inX && inY) {
    Offset = 0;
    Extent = static_cast<float>(std::max(std::max(cx - l, r - cx), Aspect * std::max(cy - t, b - cy))) + Softness;
  } else {
    Extent = Width() + Softness;
    const double gx = inX ? 0 : (cx < l ? l - cx : cx - r);
    const double gy = inY ? 0 : Aspect * (cy < t ? t - cy : cy - b);
    Offset = static_cast<float>(!inX && !inY ? std::min(gx, gy) : (inX ? gy : gx));
  }
  // Above, Aspect is width / height and turns vertical distances into horizontal ones; DrawBand
  // needs the inverse. For 400 x 200 a vertical 100 counts as 200, and later a half width of 200
  // gives a half height of 100.
  Aspect = 1 / Aspect;
}

void TSquareFilter::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float A = a + Offset, B = b + Offset, cx = Center.X, cy = Center.Y;
  const float Ah = static_cast<float>(A * Aspect), Bh = static_cast<float>(B * Aspect);
  // Top, right, bottom, left trapezoids, inner corners ca, outer cb.
  EmitQuad({cx - A, cy - Ah, ca}, {cx - B, cy - Bh, cb}, {cx + B, cy - Bh, cb}, {cx + A, cy - Ah, ca});
  EmitQuad({cx + A, cy - Ah, ca}, {cx + B, cy - Bh, cb}, {cx + B, cy + Bh, cb}, {cx + A, cy + Ah, ca});
  EmitQuad({cx + A, cy + Ah, ca}, {cx + B, cy + Bh, cb}, {cx - B, cy + Bh, cb}, {cx - A, cy + Ah, ca});
  EmitQuad({cx - A, cy + Ah, ca}, {cx - B, cy + Bh, cb}, {cx - B, cy - Bh, cb}, {cx - A, cy - Ah, ca});
}

// --- mosaic ---

TRandomFilter::TRandomFilter(int32_t columns, int32_t rows, int32_t seed)
    : Columns(std::clamp(columns, 1, kMaxMosaicSide)), Rows(std::clamp(rows, 1, kMaxMosaicSide)), Seed(seed) {}

void TRandomFilter::Init(const TRect& rect, float duration, float softness) {
  TDrawFilter::Init(rect, duration, softness);
  if (!(Spread >= 0)) Spread = 0;  // negative or NaN show data
  const int32_t spread = TruncToInt32(static_cast<double>(Spread) * 100);
  Cells.assign(static_cast<size_t>(Columns) * Rows, 0);
  // Seeding here and drawing numbers row by row fixes which cell gets which number; another loop
  // order would change the pattern of a seed. Storage is by column, c * Rows + r.
  SetGlobalRandSeed(static_cast<uint32_t>(Seed));
  for (int32_t r = 0; r < Rows; ++r)
    for (int32_t c = 0; c < Columns; ++c)
      Cells[static_cast<size_t>(c) * Rows + r] = TruncToInt32(static_cast<double>(GlobalRandFloat() * static_cast<float>(spread)));
}

void TRandomFilter::Draw(TEffController& controller) {
  if (Cells.size() != static_cast<size_t>(Columns) * Rows) return;  // not initialised
  // Runs from -256, where no cell shows, to Spread * 100, where the cells are full. With Spread 2
  // and progress 0.5 it is -28: a cell of 0 gets 255 - 28 = 227, and a cell of 200 gets 27.
  const int32_t threshold = TruncToInt32((static_cast<double>(Spread) * 100 + 256) * Progress() - 256);
  const double outW = OutRect.Right - OutRect.Left, outH = OutRect.Bottom - OutRect.Top;
  const float cw = static_cast<float>(outW / Columns), ch = static_cast<float>(outH / Rows);
  TEffTile* tile = controller.GetMultiTile();
  tile->BeginDraw(true, false);
  for (int32_t r = 0; r < Rows; ++r)
    for (int32_t c = 0; c < Columns; ++c) {
      const int64_t v = int64_t{Cell(c, r)} - threshold;
      if (v >= 255) continue;
      const float a = v < 0 ? 255.f : static_cast<float>(255 - v);
      const float x1 = OutRect.Left + c * cw, y1 = OutRect.Top + r * ch, x2 = x1 + cw, y2 = y1 + ch;
      const TMaskVertex t1[3] = {{x1, y1, a}, {x2, y1, a}, {x1, y2, a}};
      const TMaskVertex t2[3] = {{x2, y1, a}, {x2, y2, a}, {x1, y2, a}};
      tile->DrawTriangles(t1);
      tile->DrawTriangles(t2);
    }
  tile->EndDraw();
}

// --- slide and push ---

void TSlideFilter::Draw(TEffController& controller) {
  const TRect target = controller.GetTarget();
  const double w = target.Right - target.Left, h = target.Bottom - target.Top, p = Progress();
  double dx = 0, dy = 0;
  if (Direction == 3 || Direction == 4)
    dy = h * p;
  else
    dx = w * p;
  // Turns the distance covered into an offset that ends at 0. For width 800 and progress 0.25,
  // direction 1 gives -600 (entering from the left) and direction 2 gives 600; 3 and 4 do the same
  // from the top and bottom.
  switch (Direction) {
    case 1: dx = dx - w; break;
    case 2: dx = w - dx; break;
    case 3: dy = dy - h; break;
    case 4: dy = h - dy; break;
    default: break;
  }
  const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
  for (int32_t r = 0; r < controller.GetRowCount(); ++r)
    for (int32_t c = 0; c < controller.GetColumnCount(); ++c) {
      TEffTile* tile = controller.GetTile(c, r);
      const TRect& tr = tile->TileRect;
      const int32_t L = std::max(tr.Left, target.Left), T = std::max(tr.Top, target.Top);
      const int32_t R = std::min(tr.Right, target.Right), B = std::min(tr.Bottom, target.Bottom);
      // Tiles outside the target have nothing to draw and are skipped before BeginDraw.
      if (L >= R || T >= B) continue;
      const float l = L, t = T, rr = R, b = B;
      tile->BeginDraw(true, false);
      const TMaskVertex tex1[3] = {{l, t, 255}, {rr, t, 255}, {l, b, 255}};
      // The texture corners stay in place and only the drawn positions move, so the picture shifts
      // without being resampled at other coordinates.
      const TFloatPoint pos1[3] = {{l + fx, t + fy}, {rr + fx, t + fy}, {l + fx, b + fy}};
      const TMaskVertex tex2[3] = {{rr, b, 255}, {l, b, 255}, {rr, t, 255}};
      const TFloatPoint pos2[3] = {{rr + fx, b + fy}, {l + fx, b + fy}, {rr + fx, t + fy}};
      tile->DrawTexturedTriangles(tex1, pos1);
      tile->DrawTexturedTriangles(tex2, pos2);
      tile->EndDraw();
    }
}

void TPushFilter::ReverseMotion() {
  // Time and direction must change together. At width 800 and progress 0.25, direction 1 has
  // offset -600; afterwards progress 0.75 with direction 2 gives 200, exactly one width away, so
  // the motion turns round without a jump.
  Time = Duration - Time;
  static constexpr int32_t swapped[5] = {0, 2, 1, 4, 3};
  if (Direction >= 1 && Direction <= 4) Direction = swapped[Direction];
}
