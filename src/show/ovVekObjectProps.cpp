/*
 * Turns the "KeyPoint" nodes of a show object into the values of its animated fields at a given
 * time. TVekObjectProps::Load fits the node tree to the existing key frames, modifiers and
 * children, reuses what matches, sorts the keys by time and evaluates time 0. Calc finds for each
 * field group the pair of keys around the time, maps that position through the time modifiers,
 * blends the fields into Values and passes them through the parameter modifiers. Formula variables
 * read the same Segments and Values, so the order of the passes decides what a formula sees. The
 * revision of the key list tells Calc when the segments have to be set up again.
 */
#include "show/ovVekObjectProps.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/ovException.h"
#include "foundation/ovHashUtils.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovSort.h"
#include "foundation/udTypes.h"
#include "imaging/ovSvgUtils.h"

// The second number must equal the row's position, and the rows of a group must be adjacent;
// TDerivedTables asserts both. A row with an empty key is a further component of the row before
// it: "Pos.Y" is component 1 of the key "Position".
const TAnimatedFieldDesk AnimatedFields[kAnimatedFieldCount] = {
    {0, 0, "Opacity", u"Opacity", 0, 0.01, 100},
    {1, 1, "Pos.X", u"Position", 0, 0.01, 0},
    {1, 2, "Pos.Y", u"", 1, 0.01, 0},
    {1, 3, "Pos.Z", u"ZPos", 0, 0.01, 0},
    {2, 4, "Scale.X", u"ScaleX", 0, 0.01, 100},
    {2, 5, "Scale.Y", u"ScaleY", 0, 0.01, 100},
    {3, 6, "Angle", u"Angle", 0, 1.0 / 360, 0},
    {3, 7, "Angle.X", u"AngleX", 0, 1.0 / 360, 0},
    {3, 8, "Angle.Y", u"AngleY", 0, 1.0 / 360, 0},
    {4, 9, "Center.X", u"CenterPos", 0, 0.01, 0},
    {4, 10, "Center.Y", u"", 1, 0.01, 0},
    {5, 11, "Blur", u"Blur", 0, 0.01, 0},
    {5, 12, "Blur.Dir", u"BlurDir", 0, 0.01, 0},
    {5, 13, "Blur.Bokeh", u"Bokeh", 0, 0.01, 0},
    {7, 14, "Frame.S", u"Zoom", 0, 0.01, 100},
    {7, 15, "Frame.X", u"OffsX", 0, 0.01, 0},
    {7, 16, "Frame.Y", u"OffsY", 0, 0.01, 0},
};

// The position is the group number used in the table above and in the bits of "grps". Group 6,
// "Color", has no field rows, so a modifier can address its time or the group but no parameter.
const char* const GroupNames[kAnimatedGroupCount] = {"Opacity", "Pos", "Scale", "Angle",
                                                     "Center",  "Blur", "Color", "Frame"};

// The position is the number of the type. The start-up check sends each name through
// ObjectTypeFromName and expects its own position back; nil entries are skipped.
const char16_t* const ObjectTypeNames[12] = {nullptr, u"Frame",   u"Box",         u"Splitter",
                                             u"Image", nullptr,   u"Text",        u"Button",
                                             u"Video", u"ViewPort", u"MaskStencil", u"MaskContent"};

namespace {

// Spans up to this length count as empty, which keeps 1 / span finite. CalcField uses it for
// differences of values too.
constexpr double kTimeEpsilon = 0.0001;

char LowerAscii(uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// ASCII case-insensitive equality of bytes[start, start + length) with name.
bool EqualsI(const TByteString& bytes, int32_t start, int32_t length, std::string_view name) {
  // Written as a subtraction because start + length could overflow.
  if (start < 0 || length < 0 || start > bytes.Length() - length) return false;
  if (static_cast<size_t>(length) != name.size()) return false;
  const uint8_t* p = bytes.Data() + start;
  for (int32_t i = 0; i < length; ++i)
    if (LowerAscii(p[i]) != LowerAscii(static_cast<uint8_t>(name[static_cast<size_t>(i)]))) return false;
  return true;
}

// The result counts from start, not from the beginning of the bytes.
int32_t LastDot(const TByteString& bytes, int32_t start, int32_t length) {
  for (int32_t i = length - 1; i >= 0; --i)
    if (bytes.Data()[start + i] == '.') return i;
  return -1;
}

// Tables derived from AnimatedFields, checked once.
struct TDerivedTables {
  TFieldRange Groups[kAnimatedGroupCount];
  int32_t Master[kAnimatedFieldCount];
  int32_t Slot[kAnimatedFieldCount];
  int32_t VectorFields[2] = {-1, -1};

  // Runs while the static in Derived is still being built, so nothing called from here may use
  // Derived, GroupFields, VectorMaster or VectorSlot.
  TDerivedTables() {
    for (int32_t g = 0; g < kAnimatedGroupCount; ++g) Groups[g] = {0, 0};
    int32_t vectors = 0;
    for (int32_t r = 0; r < kAnimatedFieldCount; ++r) {
      const TAnimatedFieldDesk& d = AnimatedFields[r];
      OV_ASSERT(d.Index == r, u"Invalid vek keyframe param index");
      OV_ASSERT(d.Multiplier != 0, u"Invalid keyframe Value multiplier");
      OV_ASSERT(d.Group >= 0 && d.Group < kAnimatedGroupCount, u"Invalid Group Range");
      TFieldRange& range = Groups[d.Group];
      // An empty range is opened by the group's first row; later rows have to continue it. For
      // "Pos", row 1 opens {1, 2}, and rows 2 and 3 extend it to {1, 4}. A row placed apart from
      // its group fails the assertion.
      if (range.First == range.End) range = {r, r + 1};
      OV_ASSERT(range.End == r || range.End == r + 1, u"Invalid Group Range");
      range.End = r + 1;
      Master[r] = -1;
      Slot[r] = 0;
      // For "Pos.Y" (row 2, component 1) the owner is row 1. Both rows then get master 1 and slot
      // 0; the "Center" pair gets master 9 and slot 1. Rows with a key of their own keep master
      // -1.
      if (d.Component > 0) {
        const int32_t owner = r - d.Component;
        OV_ASSERT(owner >= 0 && AnimatedFields[owner].ShowKey[0] != 0 && d.ShowKey[0] == 0,
                  u"Invalid vek keyframe vector key");
        Master[r] = owner;
        if (Master[owner] < 0) {
          OV_ASSERT(vectors < 2, u"Invalid vek keyframe vector count");
          Master[owner] = owner;
          VectorFields[vectors] = owner;
          Slot[owner] = vectors++;
        }
        Slot[r] = Slot[owner];
      }
    }
    OV_ASSERT(vectors == 2, u"Invalid vek keyframe vector count");
    for (int32_t t = 0; t < 12; ++t)
      if (ObjectTypeNames[t]) OV_ASSERT(ObjectTypeFromName(StringView(ObjectTypeNames[t])) == t, u"Invalid object type name");
  }
};

const TDerivedTables& Derived() {
  static const TDerivedTables tables;
  return tables;
}

// Expects a name already in lower case; both ObjectTypeFromName overloads fold it first.
TVekObjectType TypeFromLowerName(std::string_view n) {
  if (n.empty()) return vot_Unknown;
  switch (n[0]) {
    case 'a':
      return n == "aniimage" ? vot_AniImage : vot_Unknown;
    case 'b':
      return n == "box" ? vot_Box : n == "button" ? vot_Button : vot_Unknown;
    case 'f':
      return n == "frame" ? vot_Frame : vot_Unknown;
    case 'i':
      return n == "image" ? vot_StaticImage : vot_Unknown;
    case 'm':
      return n == "maskstencil" ? vot_MaskStencil : n == "maskcontent" ? vot_MaskContent : vot_Unknown;
    case 's':
      return n == "splitter" ? vot_Splitter : vot_Unknown;
    case 't':
      return n == "text" ? vot_Text : vot_Unknown;
    case 'v':
      return n == "video" ? vot_Video : n == "viewport" ? vot_MaskRoot : vot_Unknown;
    default:
      return vot_Unknown;
  }
}

// Most chains hold one modifier: apply it without building the document
// order of the chain, which the general walk allocates for.
void MapChain(TObjectFilter* chain, double& value) {
  if (!chain) return;
  if (!chain->Next) {
    if (!chain->Disabled && chain->ValueTarget) value = chain->MapValue(value);
    return;
  }
  MapChainValue(chain, value);
}

// The whole chain works in double precision, and the result is rounded to single once at the end
// instead of after each modifier.
void MapChain(TObjectFilter* chain, float& value) {
  if (!chain) return;
  double v = value;
  MapChain(chain, v);
  value = ToSingle(v);
}

bool IsKeyPointNode(const TIniList* node) { return EqualsI(node->Value, 0, node->Value.Length(), "KeyPoint"); }

}  // namespace

TFieldRange GroupFields(int32_t group) {
  if (group < 0 || group >= kAnimatedGroupCount) return {};
  return Derived().Groups[group];
}

// Answers the owner's row for a component and for the owner itself, so rows 1 and 2 both give 1.
// -1 means that the row's value has its own key in the node.
int32_t VectorMaster(int32_t row) {
  if (row < 0 || row >= kAnimatedFieldCount) return -1;
  const int32_t m = Derived().Master[row];
  return m;
}

// Slot 0 is also the answer for rows outside any vector, so VectorMaster has to be asked first.
int32_t VectorSlot(int32_t row) { return row < 0 || row >= kAnimatedFieldCount ? 0 : Derived().Slot[row]; }

TVekObjectType ObjectTypeFromName(StringView name) {
  std::string lower;
  for (char16_t c : name) {
    // The type names are plain ASCII, so such a name cannot match; leaving here also keeps the
    // narrowing below lossless.
    if (c >= 128) return vot_Unknown;
    lower.push_back(LowerAscii(static_cast<uint8_t>(c)));
  }
  return TypeFromLowerName(lower);
}

TVekObjectType ObjectTypeFromName(const TByteString& name) {
  std::string lower;
  for (uint8_t c : name.Bytes()) lower.push_back(LowerAscii(c));
  return TypeFromLowerName(lower);
}

int32_t FindGroup(const TByteString& name, int32_t start, int32_t length) {
  for (int32_t g = 0; g < kAnimatedGroupCount; ++g)
    if (EqualsI(name, start, length, GroupNames[g])) return g;
  return -1;
}

// Compares with the full calculation name, group included: "Pos.X" is found, "X" is not.
int32_t FindGroupField(int32_t group, const TByteString& name, int32_t start, int32_t length) {
  if (group < 0 || group >= kAnimatedGroupCount) return -1;
  const TFieldRange range = GroupFields(group);
  for (int32_t r = range.First; r < range.End; ++r)
    if (EqualsI(name, start, length, AnimatedFields[r].CalcName)) return r;
  return -1;
}

// Splits at the last dot. "Pos." gives the group alone, "Pos.T" the group with isTime, "Pos.X"
// group 1 with row 1, and "Opacity" row 0, since its field is named like its group. "Pos" gives
// -1, because no field has that name.
int32_t ParseModTarget(const TByteString& dst, int32_t& row, bool& isTime) {
  row = -1;
  isTime = false;
  const int32_t length = dst.Length();
  const int32_t dot = LastDot(dst, 0, length);
  const int32_t p = dot < 0 ? length : dot;
  const int32_t group = FindGroup(dst, 0, p);
  if (group < 0) return -1;
  if (dot >= 0 && dot == length - 1) return group;
  if (dot >= 0 && length - dot - 1 == 1 && LowerAscii(dst.Data()[dot + 1]) == 't') {
    isTime = true;
    return group;
  }
  row = FindGroupField(group, dst, 0, length);
  return row < 0 ? -1 : group;
}

// ---- Key frames

void TVekKeyFrame::Load(TIniList* node, const TSlideTimeMarks&) {
  // InitModifier writes Smooth only for an enabled "smooth" modifier, so a value from the previous
  // load has to be removed here.
  Smooth = 0;
  Node = node;
  ForgetValues();
  const TVekObjectType type = Owner ? Owner->ObjectType : vot_Unknown;
  switch (type) {
    case vot_Splitter:
    case vot_MaskStencil:
    case vot_MaskContent:
      Groups = 0;
      break;
    default: {
      // One bit for each group; without the key all eight are carried. The masks then take away
      // "Color" and "Frame" (0xC0) for an unknown type, and "Frame" (0x80) for types other than
      // vot_StaticImage and vot_Video.
      Groups = static_cast<uint32_t>(TIniItem::AsInteger(TIniList::FindItem(node, u"grps"), 255));
      if (type == vot_Unknown)
        Groups &= ~0xC0u;
      else if (type != vot_StaticImage && type != vot_Video)
        Groups &= ~0x80u;
    }
  }
  static const String kOrigins[4] = {u"SlideBegin", u"PrevEffectEnd", u"NextEffectBegin", u"SlideEnd"};
  // The order of the texts must follow TKeyTimeOrigin, as the index is cast to it. A missing or
  // unknown text counts as "SlideBegin".
  Origin = static_cast<TKeyTimeOrigin>(TIniItem::IndexOfValue(TIniList::FindItem(node, u"Origin"), kOrigins, true, 0));
  // Only the digits before the point count: "2500.9" is 2500.
  const TByteString time = TIniItem::GetBytes(TIniList::FindItem(node, u"Time"));
  int32_t digits = 0;
  while (digits < time.Length() && time.Data()[digits] != '.') ++digits;
  // Time becomes a position on the slide: "-500" from "SlideEnd" with a duration of 5000 gives
  // 4500. The offset comes from the owner's TimeMarks, which must be set before its keys are
  // loaded.
  Time = static_cast<double>(ByteStringToIntDef(time, 0, 0, digits)) + OriginOffset(Origin);
  VectorValues[0] = TIniItem::GetSeparated(TIniList::FindItem(node, u"Position"), ',');
  VectorValues[1] = TIniItem::GetSeparated(TIniList::FindItem(node, u"CenterPos"), ',');

  // The old chains, in document order, are offered for reuse entry by entry.
  Mods.clear();
  // The capacity may exceed the fixed arrays below (row 16 makes it 32), so the used end is
  // accepted as the bound instead.
  OV_ASSERT(GroupMods.Items.size() <= kAnimatedGroupCount || GroupMods.End <= kAnimatedGroupCount,
            u"wrong temp mod list length");
  OV_ASSERT(ParamMods.Items.size() <= kAnimatedFieldCount || ParamMods.End <= kAnimatedFieldCount,
            u"wrong temp mod list length");
  TRef<TObjectFilter> oldGroup[kAnimatedGroupCount];
  TRef<TObjectFilter> oldParam[kAnimatedFieldCount];
  // Put prepends, so the stored chains run newest first; turned round, the first old entry lines
  // up with the first node of the new document.
  for (int32_t i = GroupMods.First; i < GroupMods.End; ++i) oldGroup[i] = ReverseChain(GroupMods.Take(i));
  for (int32_t i = ParamMods.First; i < ParamMods.End; ++i) oldParam[i] = ReverseChain(ParamMods.Take(i));
  GroupMods.Clear();
  ParamMods.Clear();
  TRef<TObjectFilter> oldFilters = ReverseChain(std::move(Filters));

  // A local copy lets the resolver capture the property object and not this key frame.
  TVekObjectProps* owner = Owner;
  const int32_t objects = TObjectList::GetCount(node ? node->Objects.Get() : nullptr);
  for (int32_t i = 0; i < objects; ++i) {
    TIniList* child = TObjectList::GetItem(node->Objects.Get(), i);
    const TByteString& kind = child->Value;
    if (EqualsI(kind, 0, kind.Length(), "Mod")) {
      const TByteString dst = TIniItem::GetBytes(TIniList::FindItem(child, u"dst"));
      int32_t row = -1;
      bool isTime = false;
      const int32_t group = dst.IsEmpty() ? -1 : ParseModTarget(dst, row, isTime);
      // A modifier with an empty or unknown target is passed over.
      if (group < 0) continue;
      // Each target has its own queue of old modifiers, so an edit to one target does not disturb
      // reuse in the others.
      TRef<TObjectFilter>& old = row < 0 ? oldGroup[group] : oldParam[row];
      TRef<TVekObjectMod> mod;
      if (old) {
        auto* candidate = dynamic_cast<TVekObjectMod*>(old.Get());
        OV_ASSERT(candidate, u"Invalid modifier in modifier chain");
        // True means that the front entry belongs to this node, by id and revision. Only the front
        // is tried: at the first mismatch the rest of the queue is released, and the following
        // modifiers of this target are made anew.
        if (InitModifier(candidate, child, row, isTime, Smooth)) {
          TRef<TObjectFilter> rest = PopFirst(old.Get());
          // mod takes its reference before old is overwritten, since old may hold the last one.
          mod = TRef<TVekObjectMod>(candidate);
          old = std::move(rest);
        } else {
          ReleaseChain(old);
        }
      }
      if (!mod) {
        mod = MakeRef<TVekObjectMod>();
        // Set before InitModifier, because the formula is compiled there and needs the object's
        // names.
        mod->Resolver = [owner](const TByteString& text, int32_t start, int32_t length, bool time) {
          return ResolveObjectName(owner, text, start, length, time);
        };
        if (!InitModifier(mod.Get(), child, row, isTime, Smooth)) continue;
      }
      Mods.push_back(mod.Get());
      if (row < 0)
        GroupMods.Put(group, std::move(mod));
      else
        ParamMods.Put(row, std::move(mod));
    } else if (EqualsI(kind, 0, kind.Length(), "Filter")) {
      TRef<TObjectFilter> filter;
      // Filters are reused from the front of their queue in the same way as modifiers. The "::" is
      // needed because the member Load hides the free function.
      if (oldFilters && ::Load(oldFilters.Get(), child)) {
        TRef<TObjectFilter> rest = PopFirst(oldFilters.Get());
        filter = std::move(oldFilters);
        oldFilters = std::move(rest);
      } else {
        ReleaseChain(oldFilters);
        filter = CreateFilter(child);
      }
      if (filter) Filters = Prepend(std::move(filter), std::move(Filters));
    }
  }
}

// The result tells whether the key carries the row's group; if not, value is the table's default.
// Callers use false to leave modifiers out.
bool TVekKeyFrame::GetValue(const TVekKeyFrame* kf, int32_t row, float& value) {
  OV_ASSERT(row >= 0 && row < kAnimatedFieldCount, u"Invalid vek keyframe param index");
  const TAnimatedFieldDesk& d = AnimatedFields[row];
  value = d.Default;
  if (!kf || !kf->Carries(d.Group)) return false;
  if (VectorMaster(row) < 0) {
    // A key lookup by name costs far more than the rest of an evaluation;
    // each value is parsed once per load.
    auto& self = const_cast<TVekKeyFrame&>(*kf);
    // One bit for each row marks what is already parsed; the 17 rows fit the 32 bits.
    const uint32_t bit = 1u << row;
    if (!(self.ParsedRows & bit)) {
      self.ParsedValues[static_cast<size_t>(row)] =
          ToSingle(TIniItem::AsFloat(TIniList::FindItem(kf->Node, d.ShowKey), d.Default));
      self.ParsedRows |= bit;
    }
    value = self.ParsedValues[static_cast<size_t>(row)];
  } else {
    const TCommaList& list = kf->VectorValues[VectorSlot(row)];
    // A component absent from the list keeps the default, while one that is present but not a
    // number reads as 0.
    if (d.Component < list.Count()) value = ToSingle(list.GetFloatDef(d.Component, 0));
  }
  return true;
}

float TVekKeyFrame::ValueOf(int32_t row) const {
  float v = 0;
  GetValue(this, row, v);
  return v;
}

void TVekKeyFrame::SetValue(int32_t row, float value) {
  OV_ASSERT(row >= 0 && row < kAnimatedFieldCount, u"Invalid vek keyframe param index");
  const TVekObjectType type = Owner ? Owner->ObjectType : vot_Unknown;
  // Load gives these types no groups, so a value written here would have no effect.
  if (type == vot_Splitter || type == vot_MaskStencil || type == vot_MaskContent) return;
  const TAnimatedFieldDesk& d = AnimatedFields[row];
  const int32_t master = VectorMaster(row);
  if (master < 0) {
    TIniItem::SetString(TIniList::GetOrAddItem(Node, d.ShowKey), FloatToStrTrim(value, 6));
  } else {
    TCommaList& list = VectorValues[VectorSlot(row)];
    // Setting "Pos.Y" to 7 in "10,20" writes "10,7". The other parts are copied as text and so are
    // not rounded, parts behind the component survive, and a list that is too short is extended.
    const int32_t fields = std::max(d.Component + 1, list.Count());
    String text;
    for (int32_t i = 0; i < fields; ++i) {
      if (i > 0) text += u',';
      text += i == d.Component ? FloatToStrTrim(value, 16) : list.GetText(i);
    }
    TIniItem* item = TIniList::GetOrAddItem(Node, AnimatedFields[master].ShowKey);
    TIniItem::SetString(item, text);
    // Parsed again from the node, so that GetValue sees the new component.
    list = TIniItem::GetSeparated(item, ',');
  }
  ForgetValues();
  // A written value makes the key carry the group; without the bit GetValue would go on answering
  // the default. It is stored in "grps" so that the next Load finds it too.
  Groups |= 1u << d.Group;
  TIniItem::SetInteger(TIniList::GetOrAddItem(Node, u"grps"), static_cast<int32_t>(Groups));
  // Raises the revision: the group may have gained a key, so Calc has to look for its first and
  // last key again.
  if (Owner) Owner->KeyFrames.Touch(true);
}

double TVekKeyFrame::OriginOffset(TKeyTimeOrigin origin) const {
  if (!Owner) return 0;
  const TSlideTimeMarks& m = Owner->TimeMarks;
  switch (origin) {
    case TKeyTimeOrigin::PrevEffectEnd:
      return m.PrevEffectEnd;
    case TKeyTimeOrigin::NextEffectBegin:
      // The time at which the next effect starts: a duration of 5000 and a length of 800 give
      // 4200.
      return static_cast<double>(m.Duration) - m.NextEffectLength;
    case TKeyTimeOrigin::SlideEnd:
      return m.Duration;
    default:
      return 0;
  }
}

void TVekKeyFrame::RemoveFromOwner() {
  TVekObjectProps* owner = Owner;
  if (!owner) return;
  // The list may hold the last reference; this one keeps the object alive until the method
  // returns.
  TRef<TVekKeyFrame> keep(this);
  owner->KeyFrames.Touch(true);
  OV_ASSERT(owner->KeyFrames.Get(Index) == this, String(ByteStringToText(TByteString(ClassName()))) + u" Index mismatch");
  TRef<TVekKeyFrame> removed = owner->KeyFrames.Delete(Index);
  Owner = nullptr;
  // Calc sets up segments from two keys on, so with fewer the old ones would keep indexes of keys
  // that have gone.
  if (owner->KeyFrames.Count <= 1) owner->ResetSegments();
}

void TVekKeyFrame::ReleaseChains() {
  Mods.clear();
  GroupMods.Clear();
  ParamMods.Clear();
  ReleaseChain(Filters);
}

void TVekKeyFrame::Dispose() {
  // The list holds a reference to each of its entries, so an entry still in
  // a list never gets here; taking one out goes through RemoveFromOwner.
  Owner = nullptr;
  ReleaseChains();
  TRefObject::Dispose();
}

// Reserves a place and returns its index; the caller has to fill the slot.
int32_t TVekKeyFrameList::Add() {
  if (Count >= static_cast<int32_t>(Items.size())) Items.resize(Items.empty() ? 8 : Items.size() * 2);
  return Count++;
}

TVekKeyFrame* TVekKeyFrameList::Get(int32_t i) const {
  return i >= 0 && i < Count ? Items[static_cast<size_t>(i)].Get() : nullptr;
}

// True raises the revision; false records the present one as saved.
void TVekKeyFrameList::Touch(bool changed) {
  if (changed)
    ++Revision;
  else
    SavedRevision = Revision;
}

TRef<TVekKeyFrame> TVekKeyFrameList::Delete(int32_t i) {
  if (i < 0 || i >= Count) return nullptr;
  TRef<TVekKeyFrame> removed = std::move(Items[static_cast<size_t>(i)]);
  // Closes the gap and keeps each Index equal to its position, which RemoveFromOwner asserts.
  for (int32_t j = i; j + 1 < Count; ++j) {
    Items[static_cast<size_t>(j)] = std::move(Items[static_cast<size_t>(j) + 1]);
    Items[static_cast<size_t>(j)]->Index = j;
  }
  --Count;
  Touch(true);
  return removed;
}

// Leaves the revision alone, so callers set it themselves. Each dropped key is cut off from its
// owner and chains first, as it may still be held elsewhere.
void TVekKeyFrameList::Truncate(int32_t from) {
  from = std::max(from, 0);
  for (int32_t i = from; i < Count; ++i) {
    TRef<TVekKeyFrame> kf = std::move(Items[static_cast<size_t>(i)]);
    if (!kf) continue;
    kf->ReleaseChains();
    kf->Owner = nullptr;
  }
  if (from < Count) Count = from;
}

// ---- Child lists

int32_t TVekObjectPropsList::Add(TRef<TVekObjectProps> props) {
  // Doubling from 8 keeps the capacity a power of two, which the bucket mask needs. The index is
  // sized by the capacity, so growth discards it and the next longer search builds it again.
  if (Count >= static_cast<int32_t>(Items.size())) {
    Items.resize(Items.empty() ? 8 : Items.size() * 2);
    GuidIndex.clear();
  }
  const int32_t i = Count++;
  Items[static_cast<size_t>(i)] = std::move(props);
  if (!GuidIndex.empty()) LinkIndex(i);
  return i;
}

TVekObjectProps* TVekObjectPropsList::Get(int32_t i) const {
  return i >= 0 && i < Count ? Items[static_cast<size_t>(i)].Get() : nullptr;
}

// The first half of GuidIndex holds the link from each entry to the next in its bucket, the second
// half the bucket heads. Links are position + 1, and 0 ends a chain. With capacity 8 and hash bits
// 3, entry 5 is stored as 6 at place 11.
void TVekObjectPropsList::LinkIndex(int32_t i) {
  const size_t capacity = Items.size();
  const TVekObjectProps* p = Items[static_cast<size_t>(i)].Get();
  // GUIDs are the show's text: placed by the keyed hash.
  const size_t bucket = capacity + (static_cast<size_t>(KeyedHash(p->Guid.View())) & (capacity - 1));
  GuidIndex[static_cast<size_t>(i)] = GuidIndex[bucket];
  GuidIndex[bucket] = i + 1;
}

void TVekObjectPropsList::BuildIndex() {
  const size_t capacity = Items.size();
  OV_ASSERT(capacity > 0 && (capacity & (capacity - 1)) == 0, u"Invalid GUID index capacity");
  GuidIndex.assign(capacity * 2, 0);
  // Linked newest first, so walking a bucket meets the later entries first;
  // searches keep the lowest match.
  for (int32_t i = 0; i < Count; ++i)
    if (Items[static_cast<size_t>(i)]) LinkIndex(i);
}

TVekObjectProps* TVekObjectPropsList::FindByGuid(const TByteString& guid, int32_t from) {
  OV_ASSERT(from <= Count, u"Invalid GUID search start");
  if (guid.IsEmpty() || Count == 0) return nullptr;
  from = std::max(from, 0);
  // Up to three candidates are compared directly, which saves building the index for short lists.
  if (Count - from <= 3) {
    for (int32_t i = from; i < Count; ++i) {
      TVekObjectProps* p = Items[static_cast<size_t>(i)].Get();
      if (p && p->Guid == guid) return p;
    }
    return nullptr;
  }
  if (GuidIndex.empty()) BuildIndex();
  const size_t capacity = Items.size();
  int32_t best = -1;
  for (int32_t link = GuidIndex[capacity + (static_cast<size_t>(KeyedHash(guid.View())) & (capacity - 1))]; link != 0;
       link = GuidIndex[static_cast<size_t>(link) - 1]) {
    const int32_t i = link - 1;
    TVekObjectProps* p = Items[static_cast<size_t>(i)].Get();
    // Entries given away by Take stay linked but are nil, hence the test of p.
    if (i >= from && p && p->Guid == guid && (best < 0 || i < best)) best = i;
  }
  return best < 0 ? nullptr : Items[static_cast<size_t>(best)].Get();
}

// Leaves a hole and does not change Count, so the positions of the others and the index stay valid
// while children are being matched.
TRef<TVekObjectProps> TVekObjectPropsList::Take(int32_t i) {
  if (i < 0 || i >= Count) return nullptr;
  return std::move(Items[static_cast<size_t>(i)]);
}

void TVekObjectPropsList::Clear() {
  // A child may outlive the list through another reference, so its link to the parent is cut.
  for (int32_t i = 0; i < Count; ++i)
    if (TVekObjectProps* p = Items[static_cast<size_t>(i)].Get()) p->Parent = nullptr;
  Items.clear();
  Count = 0;
  GuidIndex.clear();
}

// ---- Property objects

TVekObjectProps::TVekObjectProps() {
  Derived();  // the start-up checks of the tables
  for (int32_t r = 0; r < kAnimatedFieldCount; ++r) Values[static_cast<size_t>(r)] = AnimatedFields[r].Default;
}

// Finds or makes the child for document position c. old receives the former list once the order
// differs, and m is the length of the prefix that matched until then. For A, B, C reloaded as A,
// C, B, A matches in place; at c = 1 the list moves to old, A is taken back, and C and B are found
// in old from position 1.
void TVekObjectProps::LoadChild(TIniList* childNode, const TSlideTimeMarks& marks, int32_t c,
                                TVekObjectPropsList& old, int32_t& m) {
  TIniItem* guidItem = TIniList::GetOrAddItem(childNode, u"GUID");
  const TByteString guid = TIniItem::GetBytes(guidItem);
  OV_ASSERT(!guid.IsEmpty(), u"VekObject GUID not Assigned");
  TVekObjectProps* match = nullptr;
  if (c < Children.Count && Children.Get(c) && Children.Get(c)->Guid == guid) {
    match = Children.Get(c);
  } else {
    // True at the first difference only: from then on Children holds exactly c entries.
    if (c < Children.Count) {
      // The order differs from the document: keep the matched prefix and
      // search the rest by GUID.
      old = std::move(Children);
      Children = TVekObjectPropsList();
      m = c;
      for (int32_t i = 0; i < c; ++i) Children.Add(old.Take(i));
    }
    TRef<TVekObjectProps> found;
    // Without a moved list old is empty, and min keeps the start within the bound that FindByGuid
    // asserts.
    if (TVekObjectProps* p = old.FindByGuid(guid, std::min(m, old.Count))) {
      for (int32_t i = m; i < old.Count; ++i)
        if (old.Get(i) == p) found = old.Take(i);
    }
    if (!found) {
      found = MakeRef<TVekObjectProps>();
      // Set before Add, which may hash the GUID into the index.
      found->Guid = guid;
      found->Parent = this;
    }
    match = found.Get();
    match->ParentIndex = Children.Add(std::move(found));
  }
  match->Load(childNode, marks);
}

void TVekObjectProps::Load(TIniList* node, const TSlideTimeMarks& marks) {
  Node = node;
  // Marks and type have to be in place before the loop, because each key frame reads them from its
  // owner while loading.
  TimeMarks = marks;
  Name = node ? node->Name : TByteString();
  ObjectType = node ? ObjectTypeFromName(node->Value) : vot_Unknown;
  if (ObjectType == vot_StaticImage && TIniItem::AsBoolean(FindKey(u"AnimEnable"), false)) ObjectType = vot_AniImage;
  // The key times are read afresh from the node below, so an earlier scaling no longer applies.
  TimeScale = 1;
  DeltaTimes[0] = TIniItem::AsFloat(FindKey(u"DeltaTime1"), 0);
  DeltaTimes[1] = TIniItem::AsFloat(FindKey(u"DeltaTime2"), 0);
  TreeNode = TIniItem::AsInteger(FindKey(u"TreeNode"), 1);

  int32_t c = 0;
  int32_t k = 0;
  int32_t m = 0;
  bool unsorted = false;
  TVekObjectPropsList old;
  const int32_t objects = TObjectList::GetCount(node ? node->Objects.Get() : nullptr);
  for (int32_t i = 0; i < objects; ++i) {
    TIniList* child = TObjectList::GetItem(node->Objects.Get(), i);
    if (IsKeyPointNode(child)) {
      // Key frames are reused by position, children by GUID; k and c count the two kinds
      // separately.
      TVekKeyFrame* kf = KeyFrames.Get(k);
      if (!kf) {
        const int32_t index = KeyFrames.Add();
        TRef<TVekKeyFrame> made = MakeRef<TVekKeyFrame>();
        made->Owner = this;
        made->Index = index;
        kf = made.Get();
        KeyFrames.Items[static_cast<size_t>(index)] = std::move(made);
      }
      kf->Load(child, marks);
      // Comparing neighbours is enough: if no neighbouring pair is out of order, the whole list is
      // sorted.
      if (k > 0 && KeyFrames.Get(k - 1)->Time > kf->Time) unsorted = true;
      ++k;
      KeyFrames.Touch(true);
    } else {
      LoadChild(child, marks, c, old, m);
      ++c;
    }
  }
  // What is still in old was not found in the document. If the order never differed, old is empty
  // and just the tail of Children behind c has to go.
  if (c > 0 && old.Count > 0) {
    old.Clear();
  } else if (c > 0) {
    for (int32_t i = c; i < Children.Count; ++i)
      if (TRef<TVekObjectProps> gone = Children.Take(i)) gone->Parent = nullptr;
    if (c < Children.Count) {
      Children.Count = c;
      // The index still links the dropped entries.
      Children.GuidIndex.clear();
    }
  } else {
    Children.Clear();
  }

  // Comes before the sort, so that keys left from a longer former list are not mixed in.
  KeyFrames.Truncate(k);
  if (unsorted) SortKeyFrames();
  // ResetSegments sets CalcRevision to 0, so a revision of 1 makes the Calc below treat the keys
  // as changed.
  KeyFrames.Revision = 1;
  KeyFrames.SavedRevision = 0;
  ResetSegments();
  UpdateModRanges();
  // Time modifiers run before the fields are blended, so at the first evaluation their formulas
  // read these starting values.
  for (int32_t r = 0; r < kAnimatedFieldCount; ++r)
    Values[static_cast<size_t>(r)] = KeyFrames.Count > 0 ? KeyFrames.Get(0)->ValueOf(r) : AnimatedFields[r].Default;
  LastTime = -1;
  // No recursion is needed, as each child has evaluated itself at the end of its own Load.
  Calc(0, false);
}

void TVekObjectProps::SortKeyFrames() {
  if (KeyFrames.Count < 2) return;
  auto& items = KeyFrames.Items;
  const TSortMethods methods = MakeSortMethods(
      [&items](int32_t i, int32_t j) -> int32_t {
        const TVekKeyFrame* a = items[static_cast<size_t>(i)].Get();
        const TVekKeyFrame* b = items[static_cast<size_t>(j)].Get();
        if (a->Time < b->Time) return -1;
        if (a->Time > b->Time) return 1;
        // An introsort is not stable; the old index decides between equal times and so keeps
        // document order. It must not be renumbered until the sort is done.
        return a->Index < b->Index ? -1 : a->Index > b->Index ? 1 : 0;
      },
      [&items](int32_t i, int32_t j) { std::swap(items[static_cast<size_t>(i)], items[static_cast<size_t>(j)]); });
  IntroSort(methods, 0, KeyFrames.Count - 1);
  for (int32_t i = 0; i < KeyFrames.Count; ++i) {
    TVekKeyFrame* kf = KeyFrames.Get(i);
    if (kf->Index != i) {
      kf->Index = i;
      KeyFrames.Reordered = true;
    }
  }
}

// The factors turn a zoom in percent into a scale for each axis. For a 200 by 100 area and aspect
// 1, AspectX is 200 / (100 * 1) * 0.01 = 0.02 and AspectY stays 0.01; for aspect 4, AspectY
// becomes 0.02 instead.
void TVekObjectProps::UpdateAspect(float width, float height) {
  AspectX = 0.01f;
  AspectY = 0.01f;
  if (!TIniItem::AsBoolean(FindKey(u"EnableAspect"), false)) return;
  const double a = TIniItem::AsFloat(FindKey(u"Aspect"), 0);
  // The negated comparisons also turn away NaN.
  if (!(a > 0) || !(width > 0) || !(height > 0)) return;
  const double w = width, h = height;
  if (a < w / h)
    AspectX = ToSingle(w / (h * a) * 0.01);
  else
    AspectY = ToSingle(h * (a / w) * 0.01);
}

TIniItem* TVekObjectProps::FindKey(StringView name) const { return TIniList::FindItem(Node, name); }

TIniItem* TVekObjectProps::GetOrAddKey(StringView name) { return TIniList::GetOrAddItem(Node, name); }

String TVekObjectProps::ReadString(StringView name, StringView def) const {
  const TIniItem* item = FindKey(name);
  return item ? TIniItem::GetString(item) : String(def);
}

bool TVekObjectProps::HasTextTransform(const TVekObjectProps* props) {
  return props && TIniItem::AsBoolean(props->FindKey(u"TextTransform"), false);
}

void TVekObjectProps::GetTextTransformParams(TByteString& params, int64_t& baseTime) const {
  params = TByteString();
  baseTime = 0;
  if (!HasTextTransform(this)) return;
  params = TIniItem::GetBytes(FindKey(u"TextParams"));
  baseTime = TIniItem::AsInt64(FindKey(u"TextBaseTime"), 0);
}

double TVekObjectProps::GetKeyTimeSpan(double& first) const {
  first = KeyFrames.Count > 0 ? KeyFrames.Get(0)->Time : 0;
  // With fewer than two keys the span runs to the end of the slide: a single key at 1000 with a
  // duration of 5000 gives 4000.
  const double end = KeyFrames.Count >= 2 ? KeyFrames.Get(KeyFrames.Count - 1)->Time : TimeMarks.Duration;
  return end - first;
}

double TVekObjectProps::GetDeltaTime(int32_t i) const { return (i == 1 ? DeltaTimes[1] : DeltaTimes[0]) * TimeScale; }

void TVekObjectProps::SetCurrentValue(int32_t row, float value) {
  OV_ASSERT(row >= 0 && row < kAnimatedFieldCount, u"Invalid vek keyframe param index");
  // Lasts until Calc next writes the fields: at each call with two or more keys, with one key
  // after a change or while its modifiers are active, and not at all without keys.
  Values[static_cast<size_t>(row)] = value;
}

void TVekObjectProps::Clear() {
  Node = nullptr;
  Children.Clear();
  KeyFrames.Truncate(0);
  KeyFrames.Touch(false);
}

void TVekObjectProps::Dispose() {
  Owner.Reset();
  Clear();
  TRefObject::Dispose();
}

// ---- Evaluation

void TVekObjectProps::ResetSegments() {
  Segments.fill(TGroupSegment{});
  CalcRevision = 0;
}

void TVekObjectProps::UpdateModRanges() {
  // 255 and 0 describe an empty range, so the loops in Calc do nothing when no key has modifiers.
  // Modifiers on rows 1 and 14 of different keys give the range 1 to 15, end excluded.
  uint8_t g0 = 255, g1 = 0, p0 = 255, p1 = 0;
  for (int32_t i = 0; i < KeyFrames.Count; ++i) {
    const TVekKeyFrame* kf = KeyFrames.Get(i);
    if (!kf->GroupMods.IsEmpty()) {
      g0 = std::min(g0, kf->GroupMods.First);
      g1 = std::max(g1, kf->GroupMods.End);
    }
    if (!kf->ParamMods.IsEmpty()) {
      p0 = std::min(p0, kf->ParamMods.First);
      p1 = std::max(p1, kf->ParamMods.End);
    }
  }
  GroupModRange[0] = g0;
  GroupModRange[1] = std::min<uint8_t>(g1, kAnimatedGroupCount);
  ParamModRange[0] = p0;
  ParamModRange[1] = std::min<uint8_t>(p1, kAnimatedFieldCount);
}

// First and Last bound the keys that carry the group; keys between them may lack it, and
// UpdateSegment steps over those. Lo = Hi = First is the state before the first key, from which
// the search starts.
void TVekObjectProps::InitSegment(int32_t g) {
  TGroupSegment& s = Segments[static_cast<size_t>(g)];
  s = TGroupSegment{};
  bool first = true;
  for (int32_t i = 0; i < KeyFrames.Count; ++i) {
    if (!KeyFrames.Get(i)->Carries(g)) continue;
    if (first) s.First = i;
    first = false;
    s.Last = i;
  }
  s.Lo = s.Hi = s.First;
}

// Behind its last key a group's position still runs from 0 to 1 up to the end of the slide, for
// the time modifiers: with the last key at 4000 and a duration of 5000, t = 4500 gives 0.5.
double TVekObjectProps::TailInvSpan(int32_t g) const {
  const double rest = TimeMarks.Duration - KeyFrames.Get(Segments[static_cast<size_t>(g)].Last)->Time;
  return rest > kTimeEpsilon ? 1 / rest : 0;
}

// Moves the pair on from where the last call left it, so steady playback tests few keys.
// Afterwards Lo is the group's last key at or before t and Hi its next one; Lo equals Hi ahead of
// the first key and behind the last.
void TVekObjectProps::UpdateSegment(int32_t g, double t) {
  TGroupSegment& s = Segments[static_cast<size_t>(g)];
  if (s.First > s.Last) return;
  auto T = [this](int32_t i) { return KeyFrames.Get(i)->Time; };
  auto carries = [this, g](int32_t i) { return KeyFrames.Get(i)->Carries(g); };
  if (s.First == s.Last) {
    s.Lo = s.Hi = s.First;
    if (t >= T(s.First)) {
      s.InvSpan = TailInvSpan(g);
      s.Frac = (t - T(s.Lo)) * s.InvSpan;
    } else {
      s.InvSpan = 0;
      s.Frac = 0;
    }
    return;
  }
  if (t < T(s.Lo)) {
    if (s.Lo > s.First) {
      // For keys at 0, 1000 and 2000 with the pair on the last two, t = 500 makes Hi the key at
      // 1000 and Lo the one at 0, so Frac is 0.5. If t is before the first key, both end on it and
      // InvSpan is 0.
      s.Hi = s.Lo;
      do {
        --s.Lo;
        if (carries(s.Lo)) {
          if (t >= T(s.Lo)) break;
          s.Hi = s.Lo;
        }
      } while (s.Lo != s.First);
      const double span = T(s.Hi) - T(s.Lo);
      s.InvSpan = s.Lo < s.Hi && span > kTimeEpsilon ? 1 / span : 0;
    } else if (s.Hi != s.Lo) {
      // t is ahead of the first key: closing the pair holds that key's value.
      s.Hi = s.Lo;
      s.InvSpan = 0;
    }
  } else if (t >= T(s.Hi)) {
    if (s.Hi < s.Last) {
      s.Lo = s.Hi;
      do {
        ++s.Hi;
        if (carries(s.Hi)) {
          // A key exactly at t counts as passed, so of several keys with the same time the last
          // one applies.
          if (t < T(s.Hi)) break;
          s.Lo = s.Hi;
        }
      } while (s.Hi != s.Last);
      if (s.Lo < s.Hi) {
        const double span = T(s.Hi) - T(s.Lo);
        s.InvSpan = span > kTimeEpsilon ? 1 / span : 0;
      } else {
        s.InvSpan = TailInvSpan(g);
      }
    } else if (s.Lo != s.Hi) {
      // The search is already at the last key, and t has just passed it: the pair closes and the
      // tail begins.
      s.Lo = s.Hi;
      s.InvSpan = TailInvSpan(g);
    }
  }
  // An InvSpan of 0 keeps the position at 0.
  s.Frac = (t - T(s.Lo)) * s.InvSpan;
}

float TVekObjectProps::CalcField(int32_t r, const TGroupSegment& s) const {
  if (s.Last < 0) return AnimatedFields[r].Default;
  const TVekKeyFrame* lo = KeyFrames.Get(s.Lo);
  const TVekKeyFrame* hi = KeyFrames.Get(s.Hi);
  const double A = lo->ValueOf(r);
  // A closed pair holds one key's value, whatever Frac says.
  if (s.Lo >= s.Hi) return static_cast<float>(A);
  const double B = hi->ValueOf(r);
  const double f = s.Frac;
  if ((r == kFieldFrameX || r == kFieldFrameY) && std::fabs(A - B) > kTimeEpsilon) {
    const double za = lo->ValueOf(kFieldFrameS);
    const double zb = hi->ValueOf(kFieldFrameS);
    if (std::fabs(za - zb) > kTimeEpsilon) {
      // The offset follows the zoom: blend the offsets weighted by how far
      // each key zooms in, so the framed point moves steadily.
      const double a = r == kFieldFrameX ? AspectX : AspectY;
      // Uses the zoom blended earlier in the same pass, so "Frame.S" must stay ahead of "Frame.X"
      // and "Frame.Y" in the table. Its parameter modifiers have not run yet.
      const double d = static_cast<double>(Values[kFieldFrameS]) * a - 1;
      // Zoom 200 to 400 with factor 0.01 gives the weights 1 and 3. For offsets 0 and 50 at f =
      // 0.5 the zoom is 300 and d is 2, so the result is 75 / 2 = 37.5 where a plain blend gives
      // 25. Without any zoom in, d is not positive and the plain blend below is used.
      if (d > 0) {
        const double wa = (za * a - 1) * A;
        const double wb = (zb * a - 1) * B;
        return ToSingle((wa + (wb - wa) * f) / d);
      }
    }
  }
  if ((r == kFieldPosX || r == kFieldPosY) && (lo->Smooth > 0 || hi->Smooth > 0)) {
    // Where a neighbour is missing at either end of the list, the key itself stands in for it.
    const double P = s.Lo > 0 ? KeyFrames.Get(s.Lo - 1)->ValueOf(r) : A;
    const double N = s.Hi < KeyFrames.Count - 1 ? KeyFrames.Get(s.Hi + 1)->ValueOf(r) : B;
    // At a smoothing of 1 this is the Bezier form of a Catmull-Rom spline. With P = 0, A = 10 and
    // B = 20, c1 is 10 + 20 / 6 = 13.33. A smoothing of 0 puts the control point on the key.
    const double c1 = A + lo->Smooth * (B - P) / 6;
    const double c2 = B - hi->Smooth * (N - A) / 6;
    return ToSingle(CubicBezierValue(A, c1, c2, B, f));
  }
  return ToSingle(A + (B - A) * f);
}

void TVekObjectProps::Calc(double time, bool recurse) {
  const int32_t n = KeyFrames.Count;
  const double D = TimeMarks.Duration;
  LastTime = time;
  const bool changed = KeyFrames.Revision != CalcRevision;
  CalcRevision = KeyFrames.Revision;
  if (n >= 2) {
    // Without a new revision the segments keep their pairs and are merely moved on below.
    if (changed) {
      UpdateModRanges();
      for (int32_t g = 0; g < kAnimatedGroupCount; ++g) InitSegment(g);
    }
    const double t = time < 0 ? 0 : time > D ? D : time;
    for (int32_t g = 0; g < kAnimatedGroupCount; ++g) UpdateSegment(g, t);
    for (int32_t g = GroupModRange[0]; g < GroupModRange[1]; ++g) {
      TGroupSegment& s = Segments[static_cast<size_t>(g)];
      // Time modifiers must run before the fields are blended, as CalcField reads the mapped Frac.
      // The chain of the key at Lo applies. UpdateSegment computes Frac afresh at each call, so
      // the mapping does not add up.
      MapChain(KeyFrames.Get(s.Lo)->GroupMods.Get(g), s.Frac);
    }
    for (int32_t r = 0; r < kAnimatedFieldCount; ++r)
      Values[static_cast<size_t>(r)] = CalcField(r, Segments[static_cast<size_t>(AnimatedFields[r].Group)]);
    for (int32_t g = GroupModRange[0]; g < GroupModRange[1]; ++g) {
      const TGroupSegment& s = Segments[static_cast<size_t>(g)];
      // No modifier kind acts in the group pass yet; a lone modifier is
      // asked directly.
      TObjectFilter* chain = KeyFrames.Get(s.Lo)->GroupMods.Get(g);
      if (chain && !chain->Next) {
        if (!chain->Disabled && chain->GroupTarget) chain->MapGroupValue(s.Lo, s.Frac);
      } else {
        MapChainGroup(chain, s.Lo, s.Frac);
      }
    }
    // Runs over the blended values in row order, so a formula for "Pos.Y" reads "Pos.X" after its
    // modifiers, while one for "Pos.X" reads "Pos.Y" before them.
    for (int32_t r = ParamModRange[0]; r < ParamModRange[1]; ++r) {
      const TGroupSegment& s = Segments[static_cast<size_t>(AnimatedFields[r].Group)];
      MapChain(KeyFrames.Get(s.Lo)->ParamMods.Get(r), Values[static_cast<size_t>(r)]);
    }
  } else if (n == 1) {
    TVekKeyFrame* K = KeyFrames.Get(0);
    const double t0 = K->Time;
    const bool active = K->ModCount() > 0 && D - t0 > kTimeEpsilon;
    // A single key without active modifiers has constant values, so they are computed once for
    // each revision.
    if (active || changed) {
      Segments[kGroupColor].Last = K->Carries(kGroupColor) ? 0 : -1;
      const bool modify = active && t0 < time;
      if (modify) {
        // The time is not limited here: with the key at 1000 and a duration of 5000, 3000 gives
        // 0.5 and 6000 gives 1.25.
        const double f = (time - t0) / (D - t0);
        // Filled for all carried groups before any is mapped, so a formula that reads another
        // group's time finds a position of this call.
        for (int32_t g = 0; g < kAnimatedGroupCount; ++g)
          if (K->Carries(g)) Segments[static_cast<size_t>(g)].Frac = f;
        for (int32_t g = 0; g < kAnimatedGroupCount; ++g)
          if (K->Carries(g)) MapChain(K->GroupMods.Get(g), Segments[static_cast<size_t>(g)].Frac);
      }
      for (int32_t r = 0; r < kAnimatedFieldCount; ++r) {
        float v = AnimatedFields[r].Default;
        // Rows the key does not carry keep their default and are not modified.
        if (K->GetValue(r, v) && modify) MapChain(K->ParamMods.Get(r), v);
        Values[static_cast<size_t>(r)] = v;
      }
    }
  }
  if (recurse)
    for (int32_t i = 0; i < Children.Count; ++i)
      if (TVekObjectProps* child = Children.Get(i)) child->Calc(time, true);
}

// Answers the earliest time from which the object's own values may move: time itself when they may
// be moving already, infinity when they stay. Children are not considered.
double TVekObjectProps::NextChange(double time) const {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  const int32_t n = KeyFrames.Count;
  const double D = TimeMarks.Duration;
  if (n == 0) return kNever;
  if (n == 1) {
    // One key: its values, moved by its modifiers after its time (no end).
    const TVekKeyFrame* K = KeyFrames.Get(0);
    if (!(K->ModCount() > 0 && D - K->Time > kTimeEpsilon)) return kNever;
    return time < K->Time ? K->Time : time;
  }
  // Modifiers and colour filters (graded by the colour group's position)
  // may follow the time anywhere, formulas may read run-time state: open.
  for (int32_t i = 0; i < n; ++i) {
    const TVekKeyFrame* kf = KeyFrames.Get(i);
    if (kf->ModCount() > 0 || kf->Filters) return time;
  }
  // Calc clamps the time to [0, D]: nothing changes past D, and before 0
  // the values are those of 0.
  if (time > D) return kNever;
  const double t = time < 0 ? 0 : time;
  double next = kNever;
  auto same = [](const TVekKeyFrame* a, const TVekKeyFrame* b, int32_t g) {
    // With smoothing the curve can leave the common value between two equal keys, so such a pair
    // never counts as constant.
    if (a->Smooth != 0 || b->Smooth != 0) return false;
    for (int32_t r = 0; r < kAnimatedFieldCount; ++r)
      if (AnimatedFields[r].Group == g && a->ValueOf(r) != b->ValueOf(r)) return false;
    return true;
  };
  for (int32_t g = 0; g < kAnimatedGroupCount && next > t; ++g) {
    // The group's key at or before t (as UpdateSegment pairs them), or its
    // first key, whose values hold before it.
    int32_t lo = -1;
    for (int32_t i = 0; i < n; ++i) {
      const TVekKeyFrame* kf = KeyFrames.Get(i);
      if (!kf->Carries(g)) continue;
      // The keys are sorted by time, so the first later one ends the search.
      if (lo >= 0 && kf->Time > t) break;
      lo = i;
    }
    if (lo < 0) continue;  // the group has no key: its defaults stay
    // Spans between keys of equal values keep them: the values move from
    // the first key followed by a different one.
    for (int32_t i = lo + 1; i < n; ++i) {
      const TVekKeyFrame* kf = KeyFrames.Get(i);
      if (!kf->Carries(g)) continue;
      // With "Opacity" 50, 50, 80 at 0, 1000 and 2000 and t = 200, the first pair is equal and
      // moves lo to the key at 1000; the next pair differs, so the answer is 1000.
      if (!same(KeyFrames.Get(lo), kf, g)) {
        const double from = KeyFrames.Get(lo)->Time;
        if (from <= t) return t;
        next = std::min(next, from);
        break;
      }
      lo = i;
    }
  }
  // A move starting at or after D is not seen, as Calc goes no further than D.
  if (next >= D) return kNever;
  return next;
}

void TVekObjectProps::ScaleTimes(const TSlideTimeMarks& marks, float factor, int32_t mode) {
  TimeMarks = marks;
  // In this form NaN falls back to 1 too, like factors below 0.0001.
  if (!(factor >= 0.0001f)) factor = 1;
  TimeScale = factor;
  // Read before the times change and handed to Touch below, so scaling by itself does not mark the
  // object as changed.
  const bool changed = KeyFrames.IsChanged();
  bool unsorted = false;
  for (int32_t i = 0; i < KeyFrames.Count; ++i) {
    TVekKeyFrame* kf = KeyFrames.Get(i);
    // Scales the times as they stand, so calling twice with 0.5 quarters them until the next Load.
    // Halves go to the even number: 2001 * 0.5 = 1000.5 becomes 1000.
    kf->Time = static_cast<double>(RoundHalfEven64(static_cast<double>(factor) * kf->Time));
    if (i > 0 && kf->Time < KeyFrames.Get(i - 1)->Time) unsorted = true;
  }
  if (unsorted) SortKeyFrames();
  KeyFrames.Touch(changed);
  // The segments hold spans of the old times, and Touch(false) does not raise the revision, so
  // Calc would keep them without this.
  ResetSegments();
  for (int32_t i = 0; i < Children.Count; ++i)
    if (TVekObjectProps* child = Children.Get(i)) child->ScaleTimes(marks, factor, mode);
}

// ---- Formula variables

void TTimeGetter::Calc(TCalcStack& stack) { stack.Push(Owner->Segments[static_cast<size_t>(Index)].Frac); }

// Reads Values as they are at that moment; in a time modifier that is still the result of the
// evaluation before, because Calc maps times first.
void TFieldGetter::Calc(TCalcStack& stack) { stack.Push(Owner->Values[static_cast<size_t>(Index)]); }

TRef<TCalcFunc> ResolveObjectName(TVekObjectProps* props, const TByteString& text, int32_t start, int32_t length,
                                  bool isTime) {
  // The length check is a subtraction so that start + length cannot overflow.
  if (!props || start < 0 || length <= 0 || start > text.Length() - length) return nullptr;
  const std::string_view name = text.View().substr(static_cast<size_t>(start), static_cast<size_t>(length));
  // The text is the bare group name here, as TVekObjectMod::ResolveName has already cut off the
  // ".T".
  if (isTime) {
    const int32_t g = FindGroup(text, start, length);
    if (g < 0) return nullptr;
    return MakeRef<TTimeGetter>(name, props, g);
  }
  const int32_t dot = LastDot(text, start, length);
  // The part before the last dot names the group, and the whole text the field: "Blur.Dir" gives
  // group 5 and row 12. A bare "Blur" is both the group and row 11, while a bare "Pos" has no
  // field and stays unresolved.
  const int32_t g = FindGroup(text, start, dot < 0 ? length : dot);
  if (g < 0) return nullptr;
  const int32_t row = FindGroupField(g, text, start, length);
  if (row < 0) return nullptr;
  return MakeRef<TFieldGetter>(name, props, row);
}
