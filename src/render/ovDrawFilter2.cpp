/*
 * Draws five transitions from the filter's progress. The clock and broom sweeps build a triangle
 * generator on the first Draw, and its Sink sends the triangles as a mask to the multi-tile, held
 * in tile_ during the call. The page roll has its triangles sorted into grid cells by two
 * separators, then draws these cells bent in 3D. The flip and the swap cache no geometry and
 * compute the corners of each tile's part of OutRect anew. Generators and separators are built
 * from the rectangle, settings and tile grid of the first Draw, so a change to these needs Dispose
 * before it shows.
 */
#include "render/ovDrawFilter2.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// Rectangles that only touch count as not overlapping, because both comparisons are strict. The
// output is written even when the result is false and may then be inverted, so callers must test
// the result before using it.
bool Intersect(const TRect& a, const TRect& b, TRect& out) {
  out = {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  return out.Left < out.Right && out.Top < out.Bottom;
}

// Ends a tile's drawing also when the drawing in between raised.
template <typename F>
void WithTile(TEffTile* tile, bool textured, bool variant, F&& draw) {
  tile->BeginDraw(textured, variant);
  try {
    draw();
  } catch (...) {
    tile->EndDraw();
    throw;
  }
  // Stands outside the try block so that an exception raised by EndDraw itself cannot lead to a
  // second EndDraw on the same tile.
  tile->EndDraw();
}

}  // namespace

double EaseInOut(double x) { return x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x); }

void FillTilesBlack(TEffController& controller) {
  const uint32_t colors[3] = {kOpaqueBlack, kOpaqueBlack, kOpaqueBlack};
  for (int32_t c = 0; c < controller.GetColumnCount(); ++c)
    for (int32_t r = 0; r < controller.GetRowCount(); ++r) {
      // Opens and closes the tile itself, so callers run this before their own WithTile on the
      // same tiles. The two triangles share the diagonal from top right to bottom left.
      TEffTile* tile = controller.GetTile(c, r);
      const float l = tile->TileRect.Left, t = tile->TileRect.Top, rr = tile->TileRect.Right, b = tile->TileRect.Bottom;
      const TFloatPoint p1[3] = {{l, t}, {rr, t}, {l, b}};
      const TFloatPoint p2[3] = {{l, b}, {rr, t}, {rr, b}};
      tile->BeginDraw(false, false);
      tile->DrawColoredTriangles(p1, colors);
      tile->DrawColoredTriangles(p2, colors);
      tile->EndDraw();
    }
}

// --- clock ---

void TClockEffect::Draw(TEffController& controller) {
  if (!Arrow) {
    const float w = static_cast<float>(Rect.Right - Rect.Left), h = static_cast<float>(Rect.Bottom - Rect.Top);
    // The hand's centre is cut to a whole pixel: with a left edge of 0, a width of 801 and CenterX
    // 0.5, 400.5 becomes 400.
    Arrow = MakeRef<TArrow>(static_cast<float>(Rect.Top), h, static_cast<float>(Rect.Left), w,
                            static_cast<float>(TruncToInt32(static_cast<double>(w) * CenterX + Rect.Left)),
                            static_cast<float>(TruncToInt32(static_cast<double>(h) * CenterY + Rect.Top)), Softness);
    Arrow->Sink = [this](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c) {
      TMaskVertex v[3] = {a, b, c};
      for (TMaskVertex& p : v) {
        // Mirroring reflects x about the middle of Rect: with edges 0 and 800, x = 200 becomes
        // 600. It must come before MapToOutRect, since the sum of the edges belongs to Rect and
        // not to OutRect.
        if (Mirror) p.x = static_cast<float>(Rect.Left + Rect.Right) - p.x;
        p.value = 255 - p.value;
        const TFloatPoint m = MapToOutRect(Rect, OutRect, CenterX, CenterY, p.x, p.y);
        p.x = m.X;
        p.y = m.Y;
      }
      tile_->DrawTriangles(v);
    };
  }
  // The Sink draws through tile_, so it has to be set before Generate runs; it is meaningful only
  // during this call.
  tile_ = controller.GetMultiTile();
  WithTile(tile_, true, false, [&] { Arrow->Generate(static_cast<float>(Progress() * 2 * kPi)); });
  tile_ = nullptr;
}

// Dropping the arrow makes the next Draw build a new one from the Rect, centre and Softness of
// that moment.
void TClockEffect::Dispose() {
  Arrow.Reset();
  TDrawFilter::Dispose();
}

// --- broom ---

TBroomEffect::TBroomEffect(int32_t direction, float offset) : BroomOffset(offset), Direction(direction) {
  // Direction 11, for example, becomes 3 with Reverse set. The check that follows runs on the
  // reduced value and protects the lookup in places, which is indexed by Direction - 1.
  if (Direction > 8) {
    Reverse = true;
    Direction -= 8;
  }
  OV_ASSERT(Direction >= 1 && Direction <= 8, u"broom direction out of range");
}

void TBroomEffect::Draw(TEffController& controller) {
  if (!Broom) {
    static constexpr TBroom::Placement places[8] = {TBroom::Placement::Up,        TBroom::Placement::Right,
                                                    TBroom::Placement::Down,      TBroom::Placement::Left,
                                                    TBroom::Placement::UpRight,   TBroom::Placement::DownRight,
                                                    TBroom::Placement::DownLeft,  TBroom::Placement::UpLeft};
    const float offset = std::isfinite(BroomOffset) && BroomOffset > 0 ? BroomOffset : 0;
    Broom = MakeRef<TBroom>(places[Direction - 1], static_cast<float>(Rect.Top), static_cast<float>(Rect.Bottom - Rect.Top),
                            static_cast<float>(Rect.Left), static_cast<float>(Rect.Right - Rect.Left), offset, Softness);
    float start, end;
    Broom->GetRange(start, end);
    StartAngle = start;
    AngleRange = end - start;
    Broom->Sink = [this](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c) {
      TMaskVertex v[3] = {a, b, c};
      // The pivot fractions come from the broom itself, so the mapping to OutRect keeps the point
      // it turns about at the same relative place.
      const float fx = Broom->PivotFractionX(), fy = Broom->PivotFractionY();
      for (TMaskVertex& p : v) {
        p.value = 255 - p.value;
        const TFloatPoint m = MapToOutRect(Rect, OutRect, fx, fy, p.x, p.y);
        p.x = m.X;
        p.y = m.Y;
      }
      tile_->DrawTriangles(v);
    };
  }
  const double p = Progress();
  // A backward sweep reads the same angle range from its other end: at progress 0.25 the broom
  // stands at 0.75 of AngleRange past StartAngle.
  const float angle = static_cast<float>(AngleRange * (Reverse ? 1 - p : p) + StartAngle);
  tile_ = controller.GetMultiTile();
  WithTile(tile_, true, false, [&] { Broom->Generate(angle); });
  tile_ = nullptr;
}

void TBroomEffect::Dispose() {
  Broom.Reset();
  TDrawFilter::Dispose();
}

// --- page roll ---

TRollEffect2::TRollEffect2(int32_t mode, int32_t direction) : Mode(mode), Direction(direction) {
  Reverse = direction > 4;
  ExtendEdges = true;
}

bool TRollEffect2::Prepare(TEffController& controller) {
  const TRect target = controller.GetTarget();
  // Column edges are read from row 0 and row edges from column 0, so the tiles must form a regular
  // grid. Only tiles overlapping the target are kept: with columns 0-256, 256-512 and 512-768 and
  // a target from 300 to 700, cols holds 256, 512, 768 and ColumnMap holds 1, 2. The maps lead
  // from a separator cell back to the controller's tile.
  if (!FrontSeparator) {
    std::vector<float> cols, rows;
    ColumnMap.clear();
    RowMap.clear();
    for (int32_t c = 0; c < controller.GetColumnCount() && controller.GetRowCount() > 0; ++c) {
      const TRect& r = controller.GetTile(c, 0)->TileRect;
      if (r.Left >= target.Right || r.Right <= target.Left) continue;
      if (cols.empty()) cols.push_back(static_cast<float>(r.Left));
      cols.push_back(static_cast<float>(r.Right));
      ColumnMap.push_back(c);
    }
    for (int32_t rw = 0; rw < controller.GetRowCount() && controller.GetColumnCount() > 0; ++rw) {
      const TRect& r = controller.GetTile(0, rw)->TileRect;
      if (r.Top >= target.Bottom || r.Bottom <= target.Top) continue;
      if (rows.empty()) rows.push_back(static_cast<float>(r.Top));
      rows.push_back(static_cast<float>(r.Bottom));
      RowMap.push_back(rw);
    }
    // With no overlap nothing is cached, so the next frame looks at the grid again.
    if (ColumnMap.empty() || RowMap.empty()) return false;
    const int32_t nc = static_cast<int32_t>(ColumnMap.size()), nr = static_cast<int32_t>(RowMap.size());
    FrontSeparator = MakeRef<T2DSeparator>(cols.data(), nc, rows.data(), nr);
    BackSeparator = MakeRef<T2DSeparator>(cols.data(), nc, rows.data(), nr);
  }
  if (!Roller) {
    // Index 0 is a filler, as directions start at 1. In both tables directions 5, 6, 7 and 8
    // repeat the entries of 3, 4, 1 and 2: the same roll, played backwards.
    static constexpr int32_t edgeDir[9] = {0, 1, 4, 2, 3, 2, 3, 1, 4};
    static constexpr int32_t cornerDir[9] = {0, 5, 7, 8, 6, 8, 6, 5, 7};
    OV_ASSERT((Mode == 14 || Mode == 15) && Direction >= 1 && Direction <= 8, u"roll mode or direction out of range");
    const int32_t dir = Mode == 14 ? edgeDir[Direction] : cornerDir[Direction];
    Reverse = Direction > 4;
    // A volume that is not a finite positive number draws without volume.
    if (UseVolume && !(std::isfinite(Volume) && Volume > 0)) UseVolume = false;
    Roller = MakeRef<TRoller3>(static_cast<float>(target.Left), static_cast<float>(target.Top), static_cast<float>(target.Right),
                               static_cast<float>(target.Bottom), dir, UseVolume, Volume);
    Roller->Sink = [this](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c, bool back) {
      const TPointInfo tri[3] = {a, b, c};
      (back ? BackSeparator : FrontSeparator)->AddPolygon(tri, 0, 2);
    };
    Roller->MaxAngle = static_cast<float>(Pipe ? 2 * kPi : kPi);
    const double diag = std::hypot(double(target.Right) - target.Left, double(target.Bottom) - target.Top);
    // The radius is kept between 2 and the target's diagonal, rounded up: 2203 for 1920 x 1080.
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. The member itself is overwritten.
    Radius = std::clamp(Radius, 2, std::max(2, TruncToInt32(std::ceil(diag))));
    Roller->SetRadius(static_cast<float>(Radius));
    Roller->FlatShade = 255;
    Roller->DarkShade = 50;
    // Radius 50 gives a step of 5, radius 20 is raised from 2 to 3, and from 100 on the step stays
    // at 8.
    Roller->CurveStep = Radius >= 100 ? 8 : std::max(Radius / 10, 3);
    Roller->GetRange(StartPos, EndPos);
    // Swapping the ends once here is all that running backwards takes; Draw then interpolates from
    // StartPos to EndPos without asking for the direction.
    if (Reverse) std::swap(StartPos, EndPos);
  }
  return true;
}

void TRollEffect2::DrawCells(TEffController& controller, const T2DSeparator& sep, bool back) {
  const bool textured = !(back && UseColor);
  auto drawCell = [&](int32_t col, int32_t row) {
    const TCell& cell = sep.GetCell(col, row);
    TEffTile* tile = controller.GetTile(ColumnMap[col], RowMap[row]);
    WithTile(tile, textured, textured, [&] {
      int32_t start = 0;
      // PolygonEnds holds running, exclusive end indexes into Points. Each polygon is drawn as a
      // fan about its first point: with ends 3 and 7, the second polygon has points 3 to 6 and
      // yields the triangles 3-4-5 and 3-5-6. The flat points serve as texture positions, while
      // MapPoint gives their place on the bent page.
      for (int32_t k = 0; k < cell.PolygonCount; ++k) {
        const int32_t end = cell.PolygonEnds[k];
        for (int32_t i = start + 1; i + 1 < end; ++i) {
          const TPointInfo tex[3] = {cell.Points[start], cell.Points[i], cell.Points[i + 1]};
          T3DPoint pos[3];
          for (int v = 0; v < 3; ++v) Roller->MapPoint(tex[v].x, tex[v].y, pos[v].X, pos[v].Y, pos[v].Z);
          if (textured) {
            tile->DrawTextured3DTriangles(tex, pos);
          } else {
            uint32_t colors[3];
            for (int v = 0; v < 3; ++v) {
              const uint32_t s = static_cast<uint32_t>(std::clamp(RoundHalfEven32(tex[v].value), 0, 255));
              // Dividing by 256 keeps a channel within its byte: a red of 200 becomes 199 at shade
              // 255 and 39 at shade 50.
              colors[v] = 0xFF000000u | ((BackColor[0] * s / 256) << 16) | ((BackColor[1] * s / 256) << 8) | (BackColor[2] * s / 256);
            }
            tile->DrawColored3DTriangles(pos, colors);
          }
        }
        start = end;
      }
    });
  };
  // One pointer fits the function object's own storage: no allocation per
  // frame.
  auto* cellDrawer = &drawCell;
  Roller->WalkCells([cellDrawer](int32_t col, int32_t row) { (*cellDrawer)(col, row); }, sep.GetColumnCount(), sep.GetRowCount());
}

void TRollEffect2::Draw(TEffController& controller) {
  if (!Prepare(controller)) return;
  // Both separators are emptied before the roller moves, or polygons of the previous frame would
  // be drawn again with the new ones.
  FrontSeparator->Clear();
  BackSeparator->Clear();
  Roller->SetPosition(static_cast<float>(StartPos + (EndPos - StartPos) * Progress()));
  DrawCells(controller, *FrontSeparator, false);
  DrawCells(controller, *BackSeparator, true);
}

void TRollEffect2::Dispose() {
  Roller.Reset();
  FrontSeparator.Reset();
  BackSeparator.Reset();
  TDrawFilter::Dispose();
}

// --- flip ---

TOverturnEffect::TOverturnEffect(int32_t direction, float depth, bool spin, bool eased)
    : Direction(direction + (spin ? 4 : 0)), Eased(eased), Depth(depth) {
  ExtendEdges = true;
  // A non-finite depth from show data takes the effect reader's default.
  if (!std::isfinite(Depth)) Depth = 0.5f;
}

void TOverturnEffect::Draw(TEffController& controller) {
  const double p = Progress();
  const double angle = kPi * (Eased ? EaseInOut(p) : p);
  const TRect B = controller.GetBounds();
  FillTilesBlack(controller);
  // Removes the 4 added for spinning: Direction 7 is direction 3 with spin.
  const int32_t d = (Direction - 1) % 4 + 1;
  const bool spin = Direction > 4;
  const double a = (d == 1 || d == 3) ? -angle : angle;
  const bool vertical = d == 1 || d == 2;
  const double lo = vertical ? B.Left : B.Top, hi = vertical ? B.Right : B.Bottom;
  // Past the quarter turn the cosine is negative, and this sign cancels it, so the picture comes
  // up unmirrored in the second half. With bounds 0 to 800 and an angle of 60 degrees, m is 200
  // and the ends stand at 200 and 600.
  const double e = std::fabs(a) >= kPi / 2 ? -1 : 1;
  const double c = (lo + hi) / 2, l = (hi - lo) / 2;
  const double depth = Depth;
  const double m = e * std::cos(a) * l, r = e * depth * std::sin(a) * l;
  // Along the turned axis: the far end (c + m) and the near end (c - m).
  const double zFar = spin ? -r : std::fabs(r) - r, zNear = spin ? r : std::fabs(r) + r;
  const double farPos = c + m, nearPos = c - m;
  auto place = [&](double fx, double fy) {
    // fx, fy: fractions within B.
    const double f = vertical ? fx : fy;
    const double along = nearPos + (farPos - nearPos) * f, z = zNear + (zFar - zNear) * f;
    const double x = vertical ? along : B.Left + (B.Right - B.Left) * fx;
    const double y = vertical ? B.Top + (B.Bottom - B.Top) * fy : along;
    return T3DPoint{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  };
  // Brightness is 255 when the picture lies flat and falls to 100 when it stands edge-on.
  const float shade = static_cast<float>(RoundHalfEven32(std::fabs(std::cos(angle)) * 155 + 100) & 255);
  const double bw = B.Right - B.Left, bh = B.Bottom - B.Top;
  // Guards the divisions by bw and bh in pos.
  if (!(bw > 0 && bh > 0)) return;
  for (int32_t col = 0; col < controller.GetColumnCount(); ++col)
    for (int32_t row = 0; row < controller.GetRowCount(); ++row) {
      TEffTile* tile = controller.GetTile(col, row);
      TRect in;
      if (!Intersect(tile->TileRect, OutRect, in)) continue;
      const float L = in.Left, T = in.Top, R = in.Right, Bt = in.Bottom;
      auto pos = [&](float x, float y) { return place((x - B.Left) / bw, (y - B.Top) / bh); };
      const TMaskVertex t1[3] = {{L, T, shade}, {R, T, shade}, {L, Bt, shade}};
      const TMaskVertex t2[3] = {{L, Bt, shade}, {R, T, shade}, {R, Bt, shade}};
      const T3DPoint p1[3] = {pos(L, T), pos(R, T), pos(L, Bt)};
      const T3DPoint p2[3] = {pos(L, Bt), pos(R, T), pos(R, Bt)};
      WithTile(tile, true, true, [&] {
        tile->DrawTextured3DTriangles(t1, p1);
        tile->DrawTextured3DTriangles(t2, p2);
      });
    }
}

// --- swap ---

TTwoSlidesEffect::TTwoSlidesEffect(int32_t direction, float depth, float distance, float angleDegrees)
    : Direction(direction), Depth(depth), Distance(distance), Angle(static_cast<float>(angleDegrees / 180.0 * kPi)) {
  ExtendEdges = true;
  OV_ASSERT(direction >= 1 && direction <= 4, u"swap direction out of range");
  // Non-finite show values would make every vertex non-finite: they take
  // the effect reader's defaults.
  if (!std::isfinite(Depth)) Depth = 4;
  if (!std::isfinite(Distance)) Distance = 1;
  if (!std::isfinite(Angle)) Angle = static_cast<float>(kPi / 3);
}

void TTwoSlidesEffect::Draw(TEffController& controller) {
  ++DrawCount;
  const TRect B = controller.GetBounds();
  const double w = B.Right - B.Left, h = B.Bottom - B.Top;
  const double p = Progress(), b = EaseInOut(p);
  // The first call of a pair clears the tiles; the second must not, or it would erase the slide
  // just drawn.
  const bool odd = DrawCount % 2 == 1;
  if (odd) FillTilesBlack(controller);
  double x = b, sx = w, sy = h;
  // The first call always gets the deeper slide, with x at 0.5 or more: at progress 0.25, b is
  // 0.125, so the first call uses 0.875 and the second 0.125. The formulas change over at the
  // halfway point, so a slide keeps an unbroken path only if the caller also exchanges the two
  // slides there.
  if ((p >= 0.5) != odd) x = 1 - b, sx = -w, sy = -h;
  // The sideways shift g is zero at x = 0 and x = 1 and greatest at 0.5, where the slides pass
  // each other in depth.
  const double g = std::sin(x * kPi), t = std::sin(x * Angle);
  double dx = 0, dy = 0;
  switch (Direction) {
    case 1: dx = sx; break;
    case 2: dx = -sx; break;
    case 3: dy = sy; break;
    default: dy = -sy; break;
  }
  auto place = [&](double px, double py) {
    double z = x * std::fabs(sy) * Depth;
    // Tilts the slide so that the edge leading the movement gets no extra depth: with dx = 800, px
    // = 800 adds nothing and px = 0 adds 800 * t.
    if (dx > 0) z += (dx - px) * t;
    if (dx < 0) z += px * t;
    if (dy > 0) z += (dy - py) * t;
    if (dy < 0) z += py * t;
    return T3DPoint{static_cast<float>(px + dx * Distance * g), static_cast<float>(py + dy * Distance * g), static_cast<float>(z)};
  };
  for (int32_t col = 0; col < controller.GetColumnCount(); ++col)
    for (int32_t row = 0; row < controller.GetRowCount(); ++row) {
      TEffTile* tile = controller.GetTile(col, row);
      TRect in;
      if (!Intersect(tile->TileRect, OutRect, in)) continue;
      const float L = in.Left, T = in.Top, R = in.Right, Bt = in.Bottom;
      WithTile(tile, true, true, [&] {
        const TMaskVertex t1[3] = {{L, T, 255}, {R, T, 255}, {L, Bt, 255}};
        const TMaskVertex t2[3] = {{L, Bt, 255}, {R, T, 255}, {R, Bt, 255}};
        const T3DPoint p1[3] = {place(L, T), place(R, T), place(L, Bt)};
        const T3DPoint p2[3] = {place(L, Bt), place(R, T), place(R, Bt)};
        tile->DrawTextured3DTriangles(t1, p1);
        tile->DrawTextured3DTriangles(t2, p2);
        if (Direction == 1 || Direction == 2) {
          // The floor reflection below the slide.
          const float floorY = static_cast<float>(OutRect.Top + (OutRect.Bottom - OutRect.Top) * 0.33);
          const float bottom = static_cast<float>(OutRect.Bottom);
          // A tile wholly above floorY collapses to zero height here, and one crossing it
          // contributes only its lower part.
          const float rt = std::max(T, floorY), rb = std::max(Bt, floorY);
          auto mirrored = [&](float px, float py) {
            T3DPoint q = place(px, py);
            // Reflects about the slide's bottom edge, so both pictures meet there: with bottom =
            // 1000, 900 goes to 1100.
            q.Y = 2 * bottom - q.Y;
            return q;
          };
          // The reflection is strongest, at 128, where it touches the slide and reaches 0 at a
          // third of bottom, so with OutRect starting at 0 the cut at floorY is not visible.
          auto alpha = [&](float y) { return bottom > 0 ? std::clamp(192 * y / bottom - 64, 0.f, 255.f) : 0.f; };
          const TMaskVertex r1[3] = {{L, rt, alpha(rt)}, {R, rt, alpha(rt)}, {L, rb, alpha(rb)}};
          const TMaskVertex r2[3] = {{L, rb, alpha(rb)}, {R, rt, alpha(rt)}, {R, rb, alpha(rb)}};
          const T3DPoint q1[3] = {mirrored(L, rt), mirrored(R, rt), mirrored(L, rb)};
          const T3DPoint q2[3] = {mirrored(L, rb), mirrored(R, rt), mirrored(R, rb)};
          tile->DrawTextured3DTriangles(r1, q1);
          tile->DrawTextured3DTriangles(r2, q2);
        }
      });
    }
}
