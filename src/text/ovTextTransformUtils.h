// Glyph styles: how one glyph looks while it appears. A style is a small
// key-frame animation of six glyph parameters (pan, zoom, rotation, pivot,
// opacity, blur) over the glyph's own progress 0..1 with an easing curve.
// TGlyphAnimator holds one style, evaluates it at a progress and turns the
// result into a TGlyphParams record. Ten styles are built in by name; a style
// can also be given inline as JSON:
//   {sm: easing, glasp: glyph aspect, kf: [key times],
//    par: {op0: {x: 0}, sz0: {x: 0, y: 0}, pan1: {x: .., y: .., z: ..}, ...}}
// A "par" member is named by a kind's short name and a key index (no digits:
// index 0); anything else is ignored.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovJSON.h"
#include "foundation/ovString.h"

// Where and how one glyph picture is drawn. X, Y: where the pivot goes, in
// pixels of the whole text picture; Pivot: from the glyph picture's top-left;
// AxisX, AxisY: the picture's axes after zoom and rotation.
struct TGlyphParams {
  float Alpha, X, Y, Z, PivotX, PivotY;
  float AxisX[3], AxisY[3];
  float Blur;
};

// The glyph at rest at (x, y) with the given alpha.
TGlyphParams GlyphParamsAtRest(float x, float y, float alpha);

enum TGlyphOpKind : int32_t { gokPan = 1, gokZoom, gokRotate, gokCenter, gokOpacity, gokBlur };
constexpr int32_t kGlyphOpKinds = 6;

struct TGlyphOpInfo {
  const char16_t* ShortName;  // the JSON name
  const char16_t* Name;
  int32_t Kind;
  int32_t Components;
  float Rest[3];
};

// kind 1..6; nil otherwise.
const TGlyphOpInfo* GlyphOpInfo(int32_t kind);

enum TGlyphEasing : int32_t { geLinear, geIn, geOut, geInOut };

class TGlyphAnimator : public TRefObject {
 public:
  struct TKey {
    int32_t KeyIndex;
    float Value[3];
  };

  // Loads json when given; an animator left without keys becomes a plain
  // fade-in (key time 0 with an Opacity key of 0).
  explicit TGlyphAnimator(TJSONItem* json = nullptr);

  int32_t Easing = geLinear;
  bool Reverse = false;    // set for a phase that plays the style backwards
  float GlyphAspect = 0;   // > 0: horizontal units from the glyph height
  std::vector<double> KeyTimes;

  // Adds a key of kind (1..6) at keyIndex after existing keys of the same
  // time; false for an unknown kind.
  bool AddParam(int32_t kind, int32_t keyIndex, float x, float y = 0, float z = 0);
  void Clear();
  int32_t ParamCount() const { return paramCount_; }
  // The keys of one kind in time order.
  const std::vector<TKey>& Keys(int32_t kind) const { return lists_[kind - 1]; }
  double KeyTime(int32_t keyIndex) const;

  void SetTime(double progress);
  double Progress() const { return progress_; }
  double EasedProgress() const { return eased_; }
  // The current value of a kind (after SetTime).
  const std::array<float, 3>& Value(int32_t kind) const { return values_[kind - 1]; }
  // The glyph's record at position (x, y) with picture size (w, h).
  void GetParams(TGlyphParams& params, int32_t x, int32_t y, float w, float h) const;

  void LoadFromJSON(TJSONItem* json);
  // False (animator unchanged) when the text does not parse.
  bool LoadFromText(StringView text);
  TRef<TJSONObject> ToJSON() const;

 private:
  std::array<std::vector<TKey>, kGlyphOpKinds> lists_;
  std::array<std::array<float, 3>, kGlyphOpKinds> values_{};
  int32_t paramCount_ = 0;
  double progress_ = 0, eased_ = 0;
};

// A built-in style by exact name as its JSON, with its number in index; nil
// and -1 for any other name. reverse picks the mirrored keys of the styles
// that have them.
TRef<TJSONObject> GetGlyphStyle(StringView name, bool reverse, int32_t& index);
