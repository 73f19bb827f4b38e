// Per-glyph text animation timing. A text animation spec (relaxed JSON)
// says which phases run ("in" reveals the glyphs, "out" hides them), how
// long each takes in percent of the text's time span, in which order glyphs,
// words and lines go, and which glyph style each glyph follows. The
// transformer gives every glyph a time window per phase and, at each time,
// one TGlyphParams record per glyph.
//
// Use: CreateTextTransformer, AddGlyphRun for every glyph picture in text
// order, Reset, then SetTime as the text's time moves. Until the first change
// of time after a reset every glyph stays invisible.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovJSON.h"
#include "foundation/ovString.h"
#include "text/ovTextTransformUtils.h"

extern const char* const DefaultTextAnimation;

struct TGlyphRange {
  int32_t First = 0, Count = 0;  // Count 0: empty
};

struct TGlyphWindow {
  double Start = 0, End = 0;
  double Factor = 0;  // 1 / (End - Start); 0 when End <= Start
};

struct TGlyphTransform {
  int32_t Index = 0;
  float Width = 0, Height = 0;  // the glyph picture's size
  int32_t X = 0, Y = 0;         // its top-left in the whole text picture
  int32_t Word = 0, IndexInWord = 0, Line = 0, IndexInLine = 0;
  TGlyphWindow Windows[2];      // in, out
  double Progress[2] = {1.0, 0.0};  // -1 right after a window was set
};

// The order of one group of elements: direction (0 forward, 1 backward,
// 2 from the centre out, 3 from both ends in, 4 all at once) and overlap
// (1: one after another, more: overlapping).
struct TAnimateOrder {
  uint8_t Dir = 0;
  float Time = 0;
};

// The order of one level (0 glyphs, 1 words, 2 lines) in one phase.
struct TAnimateRule {
  uint8_t Level = 0;
  uint8_t Split = 0;
  int32_t GroupCount = 1;
  // Only the groups the spec names are kept (a count of a billion costs
  // nothing); the others use Absent.
  std::map<int32_t, TAnimateOrder> Groups;  // by group number 1..GroupCount
  TAnimateOrder Absent;

  const TAnimateOrder& Group(int32_t number) const;
};

class TTextTransformer : public TRefObject {
 public:
  explicit TTextTransformer(TRef<TJSONItem> spec);

  std::vector<TGlyphTransform> Glyphs;
  std::vector<TGlyphParams> Params;  // one per glyph: the output
  std::vector<TGlyphRange> LineRanges, WordRanges;
  TRef<TJSONItem> Spec;
  int32_t Mod = 0;
  double StartTime = 0, EndTime = 1, CurrentTime = 0;

  struct TPhase {
    bool On = false;
    int32_t StyleIndex = -1;
    double DurationFraction = 0;
    std::vector<TAnimateRule> Rules;  // outermost (highest level) first
    TRef<TGlyphAnimator> Animator;
  };
  TPhase Phases[2];

  int32_t Count() const { return static_cast<int32_t>(Glyphs.size()); }
  // Appends a glyph (in text order) and returns its index. Negative line or
  // word numbers count as 0.
  int32_t AddGlyphRun(float width, float height, int32_t x, int32_t y, int32_t line, int32_t word);
  void Reset();
  void SetTimeSpan(double start, double end);
  void SetTime(float t);
  bool InTime(float t) const { return StartTime <= t && t <= EndTime; }

 private:
  void SetupPhase(int32_t p);
  void Step(int32_t p, size_t rule, TGlyphRange range, double start, double end);
  void GlyphStep(int32_t p, TGlyphRange range, double start, double end);
  int32_t ElementOf(int32_t glyph, int32_t level) const;
  TGlyphRange ElementRange(int32_t element, int32_t level) const;
};

class TImage;

// The picture's width and height; (0, 0) without one.
void GetImageSize(const TImage* image, float& width, float& height);

// Parses the spec (the default one when it does not parse) and, for a ratio
// above 0 other than 1, scales the positive phase durations by it first.
TRef<TTextTransformer> CreateTextTransformer(StringView spec, double ratio);
