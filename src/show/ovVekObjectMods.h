// Expression modifiers of key frames: a "Mod" child of a key frame either
// replaces the interpolated value of one parameter by a formula's result,
// reshapes the time position of a group (easing), or, at group level with
// "fn" "smooth", sets the key frame's spline smoothing. Modifiers share the
// chain machinery of the colour filters.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "show/ovCalc.h"
#include "show/ovVekObjectFilters.h"

// The variable "value" of a modifier's formula.
class TValueGetter : public TCalcFunc {
 public:
  TValueGetter() : TCalcFunc("value", 0, false) {}
  double Value = 0;
  void Calc(TCalcStack& stack) override { stack.Push(Value); }
};

// Resolves a name of the owning object (a group's time with isTime, else a
// parameter) over text[start, start + length); nil when unknown.
using TObjectNameResolver =
    std::function<TRef<TCalcFunc>(const TByteString& text, int32_t start, int32_t length, bool isTime)>;

class TVekObjectMod : public TObjectFilter {
 public:
  TCalcCmdList Cmds;
  TCalcStack Stack;
  int32_t ParamCount = 0;
  std::vector<TFilterParamInfo> ParamInfos;
  bool InfosBuilt = false;
  TRef<TValueGetter> ValueVar;
  TByteString Target;
  TObjectNameResolver Resolver;
  bool IsTime = false;

  void Dispose() override;
  double MapValue(double value) override;
  // Compiles "fn"; true without a formula for a group-level target.
  bool Prepare() override;
  uint8_t GetKind() override;
  int32_t GetParamCount() override;
  void GetParamInfos(std::vector<TFilterParamInfo>& infos) override;
  void GetName(String& name) override;
  // As the base, but a change drops the node's "Preset" and answers 2.
  int32_t SetParamValue(int32_t index, const String& text) override;

  // The compiler's lookup for a name of the formula.
  TRef<TCalcFunc> ResolveName(const TByteString& text, int32_t start, int32_t length);

  // Longest formula that is compiled.
  static constexpr int32_t kMaxFormulaBytes = 256;

 private:
  void BuildInfos();
};

// The modifier chains of a key frame, by group or by parameter row.
class TVekObjectModArray {
 public:
  std::vector<TRef<TObjectFilter>> Items;  // chains; capacity 4, doubled until an index fits
  uint8_t First = 255;                     // lowest used index
  uint8_t End = 0;                         // one past the highest

  // Prepends the modifier to the chain at index (at most 254).
  void Put(int32_t index, TRef<TObjectFilter> mod);
  // The chain at index; nil beyond the capacity.
  TObjectFilter* Get(int32_t index) const;
  // Hands the chain at index over (nil beyond the capacity).
  TRef<TObjectFilter> Take(int32_t index);
  // Releases every chain and forgets the range.
  void Clear();
  bool IsEmpty() const { return First >= End; }
};

// Readies a new or reused modifier for its "Mod" node: targets, identity,
// revision, and the key frame's smoothing for an enabled "smooth" one
// (written through smooth). Returns what the filter load answers.
bool InitModifier(TVekObjectMod* mod, TIniList* node, int32_t row, bool isTime, float& smooth);
