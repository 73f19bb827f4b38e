// Colour filters of a key frame. A filter rewrites the cells of a colour
// lookup table (32-bit cells: blue, green, red, alpha); the renderer applies
// the table to the object's pixels. The same base carries the expression
// modifiers, which map values instead. Chains are singly linked through
// Next, built by prepending, and walked from their end back to the first
// entry, which is document order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"
#include "foundation/ovIni.h"
#include "foundation/ovString.h"

// Rows of a locked lookup table (each row's own address: the rows of a
// bitmap need not be evenly spaced).
struct TLockedLUT {
  std::vector<uint8_t*> RowStarts;
  int32_t Rows() const { return static_cast<int32_t>(RowStarts.size()); }
  uint8_t* Row(int32_t y) const { return RowStarts[static_cast<size_t>(y)]; }
};

// One editable parameter of a filter: the node key it is stored under.
struct TFilterParamInfo {
  TByteString Id;
  String Caption;
  uint8_t Kind = 0;  // 0 String, 1 Int, 2 Float, 3 Color, 4 Combo
  double Min = 0, Max = 0, Default = 0;
  std::vector<String> Values;    // Combo: stored values
  std::vector<String> Captions;  // Combo: their shown captions, by position
};

class TObjectFilter : public TRefObject {
 public:
  TByteString Id;
  TIniList* Node = nullptr;  // not owned
  TRef<TObjectFilter> Next;  // the rest of the chain, owned
  int64_t Rev = 0;
  int64_t PreparedRev = 0;
  String Caption;
  bool Disabled = false;
  bool GroupTarget = false;
  bool ValueTarget = false;

  // Releases the rest of the chain without recursing through it.
  void Dispose() override;

  // Rewrites the first rows of the table, width cells each.
  virtual void ApplyToLUT(const TLockedLUT& lut, int32_t width, int32_t rows);
  virtual double MapValue(double value);
  virtual void MapGroupValue(int32_t keyIndex, double frac);
  // Reads the node's keys into the working fields.
  virtual bool Prepare() = 0;
  // 1 value filter, 2 per-channel filter, 3 colour-mixing filter.
  virtual uint8_t GetKind();
  virtual int32_t GetParamCount();
  virtual void GetParamInfos(std::vector<TFilterParamInfo>& infos);
  // The shown name: Caption.
  virtual void GetName(String& name);
  // The node's text of parameter index (a Combo's caption); empty when
  // there is no such parameter.
  virtual void GetParamValue(int32_t index, String& text);
  // Writes a parameter into the node: 0 unchanged, 1 changed (Rev and the
  // node's "$rev" raised).
  virtual int32_t SetParamValue(int32_t index, const String& text);
};

// Per channel: clamp(trunc(c * factor + offset)), single precision.
class TLinearGenerator : public TObjectFilter {
 public:
  float Factor[3] = {1, 1, 1};  // blue, green, red
  float Offset[3] = {0, 0, 0};
  bool Prepare() override;
  void ApplyToLUT(const TLockedLUT& lut, int32_t width, int32_t rows) override;
};

class TBrightContrastGenerator : public TLinearGenerator {
 public:
  bool Prepare() override;
  void GetParamInfos(std::vector<TFilterParamInfo>& infos) override;
};

class TInvertColor : public TLinearGenerator {
 public:
  bool Prepare() override;
};

class TLevelsGenerator : public TObjectFilter {
 public:
  double Exponent[3] = {1, 1, 1};
  double Scale[3] = {1, 1, 1};
  uint8_t InputMin = 0;
  uint8_t Low[3] = {0, 0, 0};
  uint8_t High[3] = {255, 255, 255};
  bool Prepare() override;
  void ApplyToLUT(const TLockedLUT& lut, int32_t width, int32_t rows) override;
  void GetParamInfos(std::vector<TFilterParamInfo>& infos) override;
};

// Tints by luminance: a cell of luminance 128 takes the colour at full amount.
class TColorizationGenerator : public TObjectFilter {
 public:
  float Amount = 1;
  uint8_t Color[3] = {0, 0, 0};  // blue, green, red
  bool Prepare() override;
  void ApplyToLUT(const TLockedLUT& lut, int32_t width, int32_t rows) override;
  uint8_t GetKind() override;
  void GetParamInfos(std::vector<TFilterParamInfo>& infos) override;
  // Caption, then ": " and the translated "Preset" when the node has one.
  void GetName(String& name) override;
  // As the base, but a change also drops the node's "Preset" and answers 2.
  int32_t SetParamValue(int32_t index, const String& text) override;

 protected:
  // The new value of channel c (colour byte cc) at strength a (0..256);
  // l is the cell's luminance.
  virtual int32_t Mix(int32_t c, int32_t cc, int32_t a, int32_t l) const;
};

// Multiply blend.
class TColorMultiply : public TColorizationGenerator {
 protected:
  int32_t Mix(int32_t c, int32_t cc, int32_t a, int32_t l) const override;
};

// Multiply by twice the colour: grey 128 leaves a cell as it is.
class TDoubleColorMultiply : public TColorizationGenerator {
 protected:
  int32_t Mix(int32_t c, int32_t cc, int32_t a, int32_t l) const override;
};

class THSLGenerator : public TObjectFilter {
 public:
  int32_t HueShift = 0;
  int32_t SaturationShift = 0;
  int32_t LightnessShift = 0;
  bool Prepare() override;
  void ApplyToLUT(const TLockedLUT& lut, int32_t width, int32_t rows) override;
  uint8_t GetKind() override;
  void GetParamInfos(std::vector<TFilterParamInfo>& infos) override;
};

// The colour presets of the Colorization family.
struct TColorPreset {
  String Name;
  String Color;  // empty for "Custom"
  String Caption;
};
std::vector<TColorPreset> ColorizationPresets();

using TFilterFactory = std::function<TRef<TObjectFilter>()>;

// Prepends a filter class to the process-wide registry (asked newest first).
// An empty caption shows the name.
void RegisterFilter(TFilterFactory factory, const String& name, const String& caption);

// A new filter for a "Filter" node, loaded from it; nil for an unknown name.
TRef<TObjectFilter> CreateFilter(TIniList* node);

// First load: takes the node's "id" (made when empty) and "$rev". Later
// loads accept only the node with the same "id" and "$rev". Reads "Disable"
// and prepares again when the revision changed since the last Prepare.
bool Load(TObjectFilter* filter, TIniList* node);

// Walks in document order, skipping disabled entries.
void ApplyChainToLUT(TObjectFilter* chain, const TLockedLUT& lut, int32_t width, int32_t rows);
void MapChainValue(TObjectFilter* chain, double& value);
void MapChainSingle(TObjectFilter* chain, float& value);
void MapChainGroup(TObjectFilter* chain, int32_t keyIndex, double frac);
// The highest kind of the enabled entries (0 when none); a value filter
// followed by a higher kind is an assertion failure.
uint8_t ChainKind(TObjectFilter* chain);
// The sum of every entry's Rev in decimal; empty when below 1.
TByteString ChainRevisionKey(TObjectFilter* chain);
TRef<TObjectFilter> ReverseChain(TRef<TObjectFilter> chain);
// Detaches the first entry from the rest and returns the rest.
TRef<TObjectFilter> PopFirst(TObjectFilter* chain);
// The filter in front of the chain; a nil filter leaves the chain.
TRef<TObjectFilter> Prepend(TRef<TObjectFilter> filter, TRef<TObjectFilter> chain);
void ReleaseChain(TRef<TObjectFilter>& chain);
