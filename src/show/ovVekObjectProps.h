// The animation description of a show object: its key frames (one per
// "KeyPoint" child of the object's node), the seventeen animated parameters
// and their current values, the slide's time marks, and the property
// objects of its child objects. Reloading the same document reuses the
// existing objects. Evaluation at a slide time moves a segment per group
// between the key frames around the time, applies the group's time
// modifiers, interpolates and applies the value modifiers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"
#include "foundation/ovByteStringLists.h"
#include "foundation/ovIni.h"
#include "foundation/ovString.h"
#include "show/ovCalcUtils.h"
#include "show/ovVekObjectMods.h"

inline constexpr int32_t kAnimatedFieldCount = 17;
inline constexpr int32_t kAnimatedGroupCount = 8;

// Parameter rows by name, for readers.
enum : int32_t {
  kFieldOpacity = 0,
  kFieldPosX = 1,
  kFieldPosY = 2,
  kFieldPosZ = 3,
  kFieldScaleX = 4,
  kFieldScaleY = 5,
  kFieldAngle = 6,
  kFieldAngleX = 7,
  kFieldAngleY = 8,
  kFieldCenterX = 9,
  kFieldCenterY = 10,
  kFieldBlur = 11,
  kFieldBlurDir = 12,
  kFieldBokeh = 13,
  kFieldFrameS = 14,
  kFieldFrameX = 15,
  kFieldFrameY = 16,
};

enum : int32_t { kGroupColor = 6, kGroupFrame = 7 };

struct TAnimatedFieldDesk {
  int32_t Group;
  int32_t Index;
  const char* CalcName;
  const char16_t* ShowKey;  // empty for the second value of a two-value key
  int32_t Component;
  double Multiplier;
  float Default;
};

extern const TAnimatedFieldDesk AnimatedFields[kAnimatedFieldCount];
extern const char* const GroupNames[kAnimatedGroupCount];

// Rows of a group: [First, End); empty for the colour group.
struct TFieldRange {
  int32_t First = 0;
  int32_t End = 0;
};
TFieldRange GroupFields(int32_t group);
// The row owning the comma-separated key of row, or -1 for a single key.
int32_t VectorMaster(int32_t row);
// Which comma-separated key (0 "Position", 1 "CenterPos") holds row.
int32_t VectorSlot(int32_t row);

enum TVekObjectType : uint8_t {
  vot_Unknown = 0,
  vot_Frame = 1,
  vot_Box = 2,
  vot_Splitter = 3,
  vot_StaticImage = 4,
  vot_AniImage = 5,
  vot_Text = 6,
  vot_Button = 7,
  vot_Video = 8,
  vot_MaskRoot = 9,
  vot_MaskStencil = 10,
  vot_MaskContent = 11,
};

// The written name of each type; nil for vot_Unknown and vot_AniImage.
extern const char16_t* const ObjectTypeNames[12];
TVekObjectType ObjectTypeFromName(StringView name);
TVekObjectType ObjectTypeFromName(const TByteString& name);

struct TSlideTimeMarks {
  int32_t Duration = 0;
  int32_t PrevEffectEnd = 0;
  int32_t NextEffectLength = 0;
};

enum class TKeyTimeOrigin : uint8_t { SlideBegin, PrevEffectEnd, NextEffectBegin, SlideEnd };

// The group named by name[0, length), ignoring case; -1 when none.
int32_t FindGroup(const TByteString& name, int32_t start, int32_t length);
// The row of group whose CalcName is the whole name, ignoring case; -1 when
// none or the group is out of range.
int32_t FindGroupField(int32_t group, const TByteString& name, int32_t start, int32_t length);
// Parses a modifier target: returns the group (-1: no target); row is -1
// for a group-level or time target; isTime for "Group.T".
int32_t ParseModTarget(const TByteString& dst, int32_t& row, bool& isTime);

class TVekObjectProps;

class TVekKeyFrame : public TRefObject {
 public:
  TVekObjectProps* Owner = nullptr;  // not counted; nil once detached
  int32_t Index = 0;
  TIniList* Node = nullptr;  // not owned
  double Time = 0;
  TKeyTimeOrigin Origin = TKeyTimeOrigin::SlideBegin;
  TCommaList VectorValues[2];
  uint32_t Groups = 0;
  std::vector<TVekObjectMod*> Mods;  // every modifier; the chains own them
  TVekObjectModArray GroupMods;
  TVekObjectModArray ParamMods;
  TRef<TObjectFilter> Filters;  // document order reversed
  float Smooth = 0;
  // Single-key values as parsed from the node, row by row on first need
  // (bit r of ParsedRows). Load and SetValue drop them; code that edits the
  // node directly calls ForgetValues (or reloads, as editors do).
  std::array<float, kAnimatedFieldCount> ParsedValues{};
  uint32_t ParsedRows = 0;

  void Load(TIniList* node, const TSlideTimeMarks& marks);
  // The row's value when the key frame carries its group (true); else the
  // row's default (false). Nil-safe.
  static bool GetValue(const TVekKeyFrame* kf, int32_t row, float& value);
  bool GetValue(int32_t row, float& value) const { return GetValue(this, row, value); }
  float ValueOf(int32_t row) const;
  // Writes a value into the node and marks the list changed.
  void SetValue(int32_t row, float value);
  double OriginOffset(TKeyTimeOrigin origin) const;
  int32_t ModCount() const { return static_cast<int32_t>(Mods.size()); }
  bool Carries(int32_t group) const { return (Groups >> group) & 1u; }
  // Takes the key frame out of its owner's list (checked against Index).
  void RemoveFromOwner();
  // Releases the modifier chains and the filter chain.
  void ReleaseChains();
  void ForgetValues() { ParsedRows = 0; }

  void Dispose() override;
};

struct TVekKeyFrameList {
  std::vector<TRef<TVekKeyFrame>> Items;  // its length is the capacity: 0, 8, then doubled
  int32_t Count = 0;
  int32_t Revision = 0;
  int32_t SavedRevision = 0;
  bool Reordered = false;

  // Index of a new, empty slot.
  int32_t Add();
  TVekKeyFrame* Get(int32_t i) const;
  bool IsChanged() const { return Revision != SavedRevision; }
  void Touch(bool changed);
  // Takes the entry out, moving the later ones down; nil outside the range.
  TRef<TVekKeyFrame> Delete(int32_t i);
  // Detaches and releases every entry from index from on.
  void Truncate(int32_t from);
};

struct TVekObjectPropsList {
  std::vector<TRef<TVekObjectProps>> Items;  // its length is the capacity: 8, then doubled
  int32_t Count = 0;
  std::vector<int32_t> GuidIndex;  // chains per GUID bucket; built when a search needs it

  int32_t Add(TRef<TVekObjectProps> props);
  TVekObjectProps* Get(int32_t i) const;
  // The entry with that GUID at an index >= from; nil when none. Entries
  // taken out (nil) are skipped.
  TVekObjectProps* FindByGuid(const TByteString& guid, int32_t from);
  // Hands the entry at i over, leaving the slot empty.
  TRef<TVekObjectProps> Take(int32_t i);
  void Clear();

 private:
  void BuildIndex();
  void LinkIndex(int32_t i);
};

struct TGroupSegment {
  int32_t First = 0;
  int32_t Last = -1;
  int32_t Lo = 0;
  int32_t Hi = 0;
  double InvSpan = 0;
  double Frac = 0;
};

class TVekObjectProps : public TRefObject {
 public:
  TVekObjectPropsList Children;
  TIniList* Node = nullptr;  // not owned
  TByteString Guid;
  TByteString Name;
  TVekObjectType ObjectType = vot_Unknown;
  TVekObjectProps* Parent = nullptr;  // not counted
  int32_t ParentIndex = 0;
  TVekKeyFrameList KeyFrames;
  int32_t CalcRevision = 0;
  std::array<TGroupSegment, kAnimatedGroupCount> Segments{};
  std::array<float, kAnimatedFieldCount> Values{};
  double LastTime = -1;
  TSlideTimeMarks TimeMarks;
  int32_t TreeNode = 1;
  uint8_t GroupModRange[2] = {255, 0};
  uint8_t ParamModRange[2] = {255, 0};
  float AspectX = 0.01f;
  float AspectY = 0.01f;
  double TimeScale = 1;
  double DeltaTimes[2] = {0, 0};
  TRef<TRefObject> Owner;  // the show object made for these properties

  TVekObjectProps();

  void Load(TIniList* node, const TSlideTimeMarks& marks);
  void UpdateAspect(float width, float height);
  TIniItem* FindKey(StringView name) const;
  TIniItem* GetOrAddKey(StringView name);
  String ReadString(StringView name, StringView def) const;
  static bool HasTextTransform(const TVekObjectProps* props);
  void GetTextTransformParams(TByteString& params, int64_t& baseTime) const;
  double GetKeyTimeSpan(double& first) const;
  double GetDeltaTime(int32_t i) const;
  void SetCurrentValue(int32_t row, float value);
  void Clear();
  void Dispose() override;

  // Evaluation at a slide time (milliseconds from slide begin); with
  // recurse every child follows its parent.
  void Calc(double time, bool recurse);
  // The earliest slide time (as Calc takes it) after time at which the
  // values Calc gives may differ from those at time: the start of the next
  // key-frame span that moves; time itself while a span moves now or a
  // modifier, a colour filter or smoothing leaves it open; infinity when
  // the values stay for good. This object only.
  double NextChange(double time) const;
  // Rescales every key time of this object and its descendants.
  void ScaleTimes(const TSlideTimeMarks& marks, float factor, int32_t mode);
  void ResetSegments();
  void UpdateModRanges();
  void SortKeyFrames();

 private:
  void InitSegment(int32_t g);
  void UpdateSegment(int32_t g, double t);
  double TailInvSpan(int32_t g) const;
  float CalcField(int32_t r, const TGroupSegment& s) const;
  void LoadChild(TIniList* childNode, const TSlideTimeMarks& marks, int32_t c, TVekObjectPropsList& old,
                 int32_t& m);
};

// Formula variables that read the object's state at run time.
class TTimeGetter : public TCalcFunc {
 public:
  TTimeGetter(std::string_view name, TVekObjectProps* owner, int32_t group)
      : TCalcFunc(name, 0, false), Owner(owner), Index(group) {}
  TVekObjectProps* Owner;  // not counted
  int32_t Index;
  void Calc(TCalcStack& stack) override;
};

class TFieldGetter : public TCalcFunc {
 public:
  TFieldGetter(std::string_view name, TVekObjectProps* owner, int32_t row)
      : TCalcFunc(name, 0, false), Owner(owner), Index(row) {}
  TVekObjectProps* Owner;  // not counted
  int32_t Index;
  void Calc(TCalcStack& stack) override;
};

// The name resolver of the object's modifiers: a group's time variable with
// isTime, else a parameter variable; nil when the name is neither.
TRef<TCalcFunc> ResolveObjectName(TVekObjectProps* props, const TByteString& text, int32_t start, int32_t length,
                                  bool isTime);
