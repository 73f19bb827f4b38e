// Transition filters: objects that know a transition's rectangle, duration
// and edge softness, are moved to a time every frame, and draw into a tile
// controller either a coverage mask of a slide picture (cross-fade, growing
// shapes, bands, mosaic) or a moving placement of it (slide, push). The
// geometric transitions are in ovDrawFilter2.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "render/ovTriController.h"

class TDrawFilter : public TRefObject {
 public:
  // Stores the rectangle, softness (pixels) and duration (milliseconds) and
  // goes back to time 0. A duration that is not a finite positive number is
  // taken as 0 and a softness that is not a finite positive number as 0, so
  // show data cannot make the geometry non-finite.
  virtual void Init(const TRect& rect, float duration, float softness);
  // Clamped to 0..Duration (NaN stored as it is).
  virtual void SetTime(float time);
  virtual void Draw(TEffController& controller) = 0;
  virtual void ReleaseResources() {}

  // Time x InvDuration, limited to 0..1; NaN reads as 0 (the start state).
  double Progress() const;

  float Duration = 0;
  double InvDuration = 0;
  float Time = 0;
  float Softness = 0;
  TRect Rect{0, 0, 0, 0};
  bool Reverse = false;
  bool ExtendEdges = false;
  TRect OutRect{0, 0, 0, 0};
};

// Maps a point of rect into outRect about a centre given as fractions of the
// rectangles: the centre stays at the same fractions.
TFloatPoint MapToOutRect(const TRect& rect, const TRect& outRect, float fracX, float fracY, float x, float y);

// The quadratic ease-in-out from 0 to 255 of the soft edges, and its
// fifteen-point table.
float Ease(float x);
const std::array<float, 15>& EaseX();
const std::array<float, 15>& EaseY();

class TAlphaFilter : public TDrawFilter {
 public:
  void Draw(TEffController& controller) override;
};

// Shapes and bands growing from a centre given as fractions of Rect.
class TCommonFilter : public TDrawFilter {
 public:
  TCommonFilter(float centerX, float centerY) : CenterX(centerX), CenterY(centerY) {}

  void Init(const TRect& rect, float duration, float softness) override;
  void Draw(TEffController& controller) override;

  float CenterX, CenterY;
  TFloatPoint Center{0, 0};
  float Extent = 0;

 protected:
  virtual void ComputeExtent() = 0;
  // The part of the shape between two distances from its start, alpha
  // varying linearly from ca (inner) to cb (outer).
  virtual void DrawBand(float a, float b, float ca, float cb, int32_t index) = 0;
  void DrawSoftBand(float a, float b);
  void EmitTriangles(const TMaskVertex v[3]);
  void EmitRect(float x1, float y1, float x2, float y2, float aTL, float aTR, float aBR, float aBL);
  void EmitQuad(const TMaskVertex& p1, const TMaskVertex& p2, const TMaskVertex& p3, const TMaskVertex& p4);

  float Width() const { return static_cast<float>(Rect.Right - Rect.Left); }
  float Height() const { return static_cast<float>(Rect.Bottom - Rect.Top); }

 private:
  TEffTile* tile_ = nullptr;
};

class TCircleFilter : public TCommonFilter {
 public:
  TCircleFilter(float centerX, float centerY, bool reverse) : TCommonFilter(centerX, centerY) { Reverse = reverse; }
  int32_t Segments = 128;
  float Offset = 0;
  float MaxRadius = 0;

 protected:
  void ComputeExtent() override;
  void DrawBand(float a, float b, float ca, float cb, int32_t index) override;
};

class THLines : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;

 protected:
  void ComputeExtent() override;
  void DrawBand(float a, float b, float ca, float cb, int32_t index) override;
};

class TVLines : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;

 protected:
  void ComputeExtent() override;
  void DrawBand(float a, float b, float ca, float cb, int32_t index) override;
};

// A 45-degree band measured horizontally. Family 8 widens from the middle
// diagonal, family 10 sweeps from a corner line; corners 3 and 4 slant the
// other way.
class TDiagLines : public TCommonFilter {
 public:
  TDiagLines(int32_t family, int32_t corner);
  uint8_t DiagMode = 0;
  bool DiagFlip = false;
  float TopOffset = 0, BottomOffset = 0;

 protected:
  void ComputeExtent() override;
  void DrawBand(float a, float b, float ca, float cb, int32_t index) override;
};

class TRhombFilter : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  float Offset = 0;

 protected:
  void ComputeExtent() override;
  void DrawBand(float a, float b, float ca, float cb, int32_t index) override;
};

class TSquareFilter : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  double Aspect = 1;
  float Offset = 0;

 protected:
  void ComputeExtent() override;
  void DrawBand(float a, float b, float ca, float cb, int32_t index) override;
};

// The mosaic: cells fading in in an order drawn from the seeded global
// generator, so the same seed always gives the same mosaic.
class TRandomFilter : public TDrawFilter {
 public:
  // Sides outside 1..1024 (show data) are clamped.
  TRandomFilter(int32_t columns, int32_t rows, int32_t seed);
  void Init(const TRect& rect, float duration, float softness) override;
  void Draw(TEffController& controller) override;
  int32_t Cell(int32_t column, int32_t row) const { return Cells[static_cast<size_t>(column) * Rows + row]; }

  int32_t Columns, Rows;
  std::vector<int32_t> Cells;  // [column][row]
  int32_t Seed;
  float Spread = 0;
};

// The slide picture enters from the side its direction names (1 left,
// 2 right, 3 top, 4 bottom) and stands still at the end.
class TSlideFilter : public TDrawFilter {
 public:
  explicit TSlideFilter(int32_t direction) : Direction(direction) { ExtendEdges = true; }
  void Draw(TEffController& controller) override;
  int32_t Direction;
};

class TPushFilter : public TSlideFilter {
 public:
  using TSlideFilter::TSlideFilter;
  // Runs the motion backwards (time from the end, opposite direction): the
  // draw manager calls it around the outgoing slide so that both slides
  // move the same way.
  void ReverseMotion();
};
