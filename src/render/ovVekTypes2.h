// The records of a slide's transition and timing: the effect description a
// transition is drawn from, the transition attached to a slide (with the GPU
// filter made for it on first use) and the slide's four times on the show's
// time line. The player builds them from the show's effect descriptions;
// slides and the transition factory read them.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"

// One transition effect: its kind and the parameters that kind reads.
class TVekEffect : public TRefObject {
 public:
  // Kind code of a custom slide effect (drawn by an effect slide).
  static constexpr int32_t kCustomSlideEffect = 12;

  double SmoothLine = 0.001;  // softness of the effect's edges
  int32_t Kind = 0;
  int32_t Enabled = 0;  // enabled variants; the player drops an effect with none
  std::vector<int32_t> IntParams;
  std::vector<float> FloatParams;
  std::vector<bool> Flags;  // the kind's "action" and "direction" choices
  String Name;              // of a custom effect
  TRef<TRefObject> Resource;  // parameter object of a custom effect

  explicit TVekEffect(int32_t kind) : Kind(kind) {}

  // Softness below 0.1 is not drawable and becomes the default 0.001; other
  // values, NaN included, are stored as given.
  void SetSmoothLine(double value);

  void Dispose() override;
};

// The incoming transition of a slide.
class TVekFilter : public TRefObject {
 public:
  TRef<TVekEffect> Effect;  // nil: a cut
  double Time = 0;          // duration in milliseconds
  float SmoothLine = 0;
  // The GPU transition filter, made from Effect when first drawn.
  TRef<TRefObject> Filter;
  // Milliseconds since the transition began, set by the slide's container.
  double CurrentTime = 0;

  void Dispose() override;
};

// A slide's times in milliseconds on the show's time line.
struct TSlideTiming {
  double Start = 0;
  double Stop = 0;
  double EffectIn = 0;   // length of the incoming transition
  double EffectOut = 0;  // length of the outgoing transition

  // When the incoming transition is over.
  double EffectInEnd() const { return Start + EffectIn; }
  // When the slide leaves the screen (the outgoing transition included).
  double VisibleEnd() const { return Stop + EffectOut; }
};

// Adds delta to value in place (slide times move by whole show lengths when
// a show repeats).
inline void IncDouble(double& value, double delta) { value += delta; }
