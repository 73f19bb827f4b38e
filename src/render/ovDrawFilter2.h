// Transitions that sweep, turn or bend the slide pictures: the clock-hand
// and broom sweeps (masks through the multi-tile), the page roll (textured
// 3D strips cut into the controller's tiles), the flip and the swap of two
// slides in depth.
#pragma once

#include <cstdint>
#include <vector>

#include "render/ArrowGenerator.h"
#include "render/BroomGenerator.h"
#include "render/RollTriangles3.h"
#include "render/ovDrawFilter.h"
#include "render/ovTriangler2.h"

// 2x^2 below 0.5, else 1 - 2(1 - x)^2.
double EaseInOut(double x);

class TClockEffect : public TDrawFilter {
 public:
  TClockEffect(float centerX, float centerY, bool mirror) : CenterX(centerX), CenterY(centerY), Mirror(mirror) {}
  void Draw(TEffController& controller) override;
  void Dispose() override;

  TRef<TArrow> Arrow;
  float CenterX, CenterY;
  bool Mirror;

 private:
  TEffTile* tile_ = nullptr;
};

class TBroomEffect : public TDrawFilter {
 public:
  // Directions 9..16 are 1..8 running backwards.
  TBroomEffect(int32_t direction, float offset);
  void Draw(TEffController& controller) override;
  void Dispose() override;

  TRef<TBroom> Broom;
  float BroomOffset;
  int32_t Direction;
  float StartAngle = 0, AngleRange = 0;

 private:
  TEffTile* tile_ = nullptr;
};

class TRollEffect2 : public TDrawFilter {
 public:
  // Mode 14 rolls from an edge, 15 from a corner; directions 5..8 run
  // backwards.
  TRollEffect2(int32_t mode, int32_t direction);
  void Draw(TEffController& controller) override;
  void Dispose() override;

  int32_t Mode, Direction;
  TRef<TRoller3> Roller;
  TRef<T2DSeparator> BackSeparator, FrontSeparator;
  bool Pipe = false;
  int32_t Radius = 0;
  bool UseColor = false;
  uint8_t BackColor[3] = {0, 0, 0};  // red, green, blue
  bool UseVolume = false;
  float Volume = 0;
  float StartPos = 0, EndPos = 0;
  std::vector<int32_t> ColumnMap, RowMap;

 private:
  bool Prepare(TEffController& controller);
  void DrawCells(TEffController& controller, const T2DSeparator& sep, bool back);
};

class TOverturnEffect : public TDrawFilter {
 public:
  // Directions 1..4; spinning about the centre adds 4.
  TOverturnEffect(int32_t direction, float depth, bool spin, bool eased);
  void Draw(TEffController& controller) override;

  int32_t Direction;
  bool Eased;
  float Depth;
};

class TTwoSlidesEffect : public TDrawFilter {
 public:
  TTwoSlidesEffect(int32_t direction, float depth, float distance, float angleDegrees);
  void Draw(TEffController& controller) override;
  // Which of the frame's two calls comes next (the rear slide first): the
  // draw manager says so before each call, so a frame drawn again, or a
  // frame that skipped a slide, keeps the pairs aligned.
  void SetNextIsFirst(bool first) { DrawCount = first ? 0 : 1; }

  int32_t Direction;
  float Depth, Distance, Angle;
  int32_t DrawCount = 0;
};

// Fills every tile of the controller with opaque black.
void FillTilesBlack(TEffController& controller);
