/*
 * Replaces an incoming value by the result of a formula held in a key frame's "Mod" node.
 * InitModifier sets the target flags and then calls Load, which prepares the modifier again when
 * the node's revision moved. Prepare compiles "fn", asking ResolveName for each name, and leaves a
 * command list that MapValue runs. Parameters of the formula are keys of the same node, listed
 * through "pinfo" descriptions and built into the commands as constants. TVekObjectModArray then
 * holds the finished modifiers as one chain per group or parameter row.
 */
#include "show/ovVekObjectMods.h"

#include <algorithm>
#include <limits>

#include "foundation/ovByteStringLists.h"
#include "foundation/ovException.h"
#include "foundation/ovLocal.h"
#include "foundation/ovLog.h"
#include "foundation/ovString.h"
#include "foundation/udStringUtils.h"
#include "foundation/udTypes.h"
#include "show/ovCalcSplines.h"

namespace {

bool IsTimeLetter(uint8_t c) { return c == 'T' || c == 't'; }

int32_t LastDot(const TByteString& bytes) {
  for (int32_t i = bytes.Length() - 1; i >= 0; --i)
    if (bytes.Data()[i] == '.') return i;
  return -1;
}

// The easing function is part of every formula's vocabulary.
void EnsureFunctionsRegistered() {
  // The initialiser of a function-local static runs once, so later compiles pass straight through.
  static const bool registered = [] {
    RegisterQSplineGraph("QSplineGraph");
    return true;
  }();
  (void)registered;
}

void LogFormulaError(const TExpressionParser& parser, const TByteString& fn) {
  if (!LogWriteHookVar) return;
  String text = u"Modifier formula not compiled (";
  // The code is used as an index into the name table, so a value outside 0 to 5 leaves the name
  // out of the message.
  if (parser.ErrorCode >= 0 && parser.ErrorCode < 6) text += FromUTF8(CalcErrorNames[parser.ErrorCode]);
  if (!parser.ErrorText.empty()) text += u": " + FromUTF8(parser.ErrorText);
  text += u" at " + IntToStrW(parser.TokenStart) + u"): ";
  text += ByteStringToText(fn);
  LogWriteHookVar(text);
}

// The numbers are the positions that BuildInfos reads back: Item(0) is the caption, Item(1) the
// id, Item(2) the type and Item(3) the range. Change both together.
const TPListParser& InfoFieldNames() {
  static const TPListParser names = [] {
    TPListParser p;
    RegisterFieldName(p, u"name", 0);
    RegisterFieldName(p, u"id", 1);
    RegisterFieldName(p, u"type", 2);
    RegisterFieldName(p, u"range", 3);
    return p;
  }();
  return names;
}

// The decimal number after "pinfo" in a key name; -1 when the name is not
// of that form.
int32_t PinfoNumber(const TByteString& name) {
  static constexpr std::string_view kPrefix = "pinfo";
  const std::string_view v = name.View();
  // At least one and at most nine digits may follow the prefix, so the largest number, 999999999,
  // still fits 32 bits.
  if (v.size() <= kPrefix.size() || v.size() > kPrefix.size() + 9) return -1;
  // Setting bit 0x20 folds ASCII capitals to small letters, so "PInfo3" is accepted as well.
  for (size_t i = 0; i < kPrefix.size(); ++i)
    if ((v[i] | 0x20) != kPrefix[i]) return -1;
  int32_t n = 0;
  for (size_t i = kPrefix.size(); i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return -1;
    n = n * 10 + (v[i] - '0');
  }
  return n;
}

}  // namespace

// ---- Modifier

void TVekObjectMod::Dispose() {
  Cmds.Clear();
  ValueVar.Reset();
  TObjectFilter::Dispose();
}

double TVekObjectMod::MapValue(double value) {
  // The stack is a member reused by each call; a value left from the last run would break the
  // count test below.
  Stack.Count = 0;
  // ValueVar exists only once a formula has named "value"; without it the result does not depend
  // on the input.
  if (ValueVar) ValueVar->Value = value;
  const bool ok = Cmds.Run(Stack);
  // A failed run, or one that leaves more or fewer than one result, gives 0 and not the incoming
  // value.
  return ok && Stack.Count == 1 ? Stack.Top : 0;
}

bool TVekObjectMod::Prepare() {
  // A target such as "Pos." has no formula to compile; InitModifier reads its smoothing straight
  // from the node.
  if (GroupTarget && !IsTime) return true;
  // Cleared before the early returns, so a node that has lost its "fn" or "dst" keeps no commands
  // of its former formula.
  Cmds.Clear();
  const TByteString fn = TIniItem::GetBytes(TIniList::FindItem(Node, u"fn"));
  Target = TIniItem::GetBytes(TIniList::FindItem(Node, u"dst"));
  if (Target.IsEmpty() || fn.IsEmpty()) return false;
  if (fn.Length() > kMaxFormulaBytes) {
    if (LogWriteHookVar) LogWriteHookVar(u"Modifier formula longer than 256 bytes not compiled: " + ByteStringToText(Target));
    return false;
  }
  // Has to come before Compile, because names are looked up while the parser runs.
  EnsureFunctionsRegistered();
  TExpressionParser parser;
  parser.Text = fn;
  const bool ok = parser.Compile(0, std::numeric_limits<int32_t>::max(),
                                 [this](const TByteString& text, int32_t start, int32_t length) {
                                   return ResolveName(text, start, length);
                                 });
  // A formula that does not compile maps to 0, as authored shows expect;
  // the log tells the author why (once per revision of the node).
  if (!ok) LogFormulaError(parser, fn);
  Cmds = std::move(parser.Cmds);
  return ok;
}

// The first match wins, in this order: registered function, time letter, "value", key of the node,
// parameter of the object. A node key that shares its name with a function is therefore never
// reached.
TRef<TCalcFunc> TVekObjectMod::ResolveName(const TByteString& text, int32_t start, int32_t length) {
  if (length <= 0) return nullptr;
  if (TRef<TCalcFunc> f = FindCalcFunc(text, start, length)) return f;
  const uint8_t* p = text.Data() + start;
  const bool endsInT = IsTimeLetter(p[length - 1]);
  if (endsInT && length == 1) {
    // A lone "T" means the time of the target's own group: for the target "Pos.X" the dot is at 3
    // and "Pos" is resolved. A target without a dot is taken whole.
    const int32_t dot = LastDot(Target);
    return Resolver ? Resolver(Target, 0, dot < 0 ? Target.Length() : dot, true) : nullptr;
  }
  // "Scale.T" has length 7, so its first 5 bytes, "Scale", are resolved as a time. The minimum of
  // 3 leaves at least one byte for the group.
  if (endsInT && length >= 3 && p[length - 2] == '.')
    return Resolver ? Resolver(text, start, length - 2, true) : nullptr;
  const std::string_view name(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
  if (!endsInT && length == 5) {
    bool isValue = true;
    for (int32_t i = 0; i < 5; ++i) isValue = isValue && (p[i] | 0x20) == "value"[i];
    if (isValue) {
      // Made on first use and shared by all uses of the name, so MapValue has a single place to
      // store the input.
      if (!ValueVar) ValueVar = MakeRef<TValueGetter>();
      return TRef<TCalcFunc>(ValueVar);
    }
  }
  // The key's number is fixed at compile time; a later change of the key reaches the formula only
  // when Prepare runs again.
  if (TIniItem* item = TIniList::FindItemRange(Node, text, start, length))
    return TRef<TCalcFunc>(MakeCalcConst(name, TIniItem::AsFloat(item, 0)));
  return Resolver ? Resolver(text, start, length, false) : nullptr;
}

uint8_t TVekObjectMod::GetKind() { return 1; }

// Fills ParamInfos from the "pinfo" keys. InfosBuilt is set before the early return, so a node
// without parameters is not scanned again on each query.
void TVekObjectMod::BuildInfos() {
  InfosBuilt = true;
  ParamInfos.clear();
  const int32_t n = TIniItem::AsInteger(TIniList::FindItem(Node, u"pcount"), 0);
  if (n <= 0 || !Node) return;
  // Only the descriptions that exist are visited, in number order: a huge
  // "pcount" costs nothing.
  std::vector<std::pair<int32_t, TIniItem*>> present;
  for (int32_t i = 0; i < Node->Count(); ++i) {
    TIniItem* item = Node->Item(i);
    if (!item->HasValue()) continue;
    const int32_t number = PinfoNumber(item->Name);
    // With "pcount" 3 the accepted numbers are 0, 1 and 2.
    if (number < 0 || number >= n) continue;
    if (TIniList::FindItemIndexed(Node, u"pinfo", number) != item) continue;  // the last of a name wins
    present.emplace_back(number, item);
  }
  std::sort(present.begin(), present.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  static const String kTypes[5] = {u"String", u"Int", u"Float", u"Color", u"Combo"};
  for (const auto& [number, item] : present) {
    TByteStringList fields;
    if (ParseNamedFields(InfoFieldNames(), fields, TIniItem::GetBytes(item), ':', ';') < 0) continue;
    const String type = ByteStringToText(fields.Item(2));
    int32_t kind = -1;
    for (int32_t k = 0; k < 5; ++k)
      if (CompareStrEx(type, kTypes[k], true) == 0) kind = k;
    // An unknown type drops the entry, so a position in ParamInfos can differ from its "pinfo"
    // number, and ParamCount can be below "pcount".
    if (kind < 0) continue;
    TFilterParamInfo info;
    info.Caption = ByteStringToText(fields.Item(0));
    info.Id = fields.Item(1);
    info.Kind = static_cast<uint8_t>(kind);
    // A range of "0,10,5" gives Min 0, Max 10 and Default 5; missing parts fall back to 0, 100 and
    // 0.
    if (kind == 1 || kind == 2) {
      TCommaList range;
      range.Split(fields.Item(3), ',');
      info.Min = range.GetFloatDef(0, 0);
      info.Max = range.GetFloatDef(1, 100);
      info.Default = range.GetFloatDef(2, 0);
    }
    ParamInfos.push_back(std::move(info));
  }
  ParamCount = static_cast<int32_t>(ParamInfos.size());
}

int32_t TVekObjectMod::GetParamCount() {
  if (!InfosBuilt) BuildInfos();
  return ParamCount;
}

void TVekObjectMod::GetParamInfos(std::vector<TFilterParamInfo>& infos) {
  if (!InfosBuilt) BuildInfos();
  infos = ParamInfos;
}

// Puts the last part of the target in front of the caption: "Pos.X" shows "X: " and the caption.
// Single letters stay untranslated. A target ending in a dot or in ".T" has no such part and shows
// the preset instead, if the node has one.
void TVekObjectMod::GetName(String& name) {
  const int32_t dot = LastDot(Target);
  const TByteString k = dot < 0 ? Target : ByteStringCopy(Target, dot + 1);
  const String caption = TranslateDef(u"Objects", u"filter_" + Caption, Caption);
  if (!k.IsEmpty() && !(k.Length() == 1 && IsTimeLetter(k.Data()[0]))) {
    String key = ByteStringToText(k);
    if (k.Length() > 1) key = TranslateDef(u"Objects", u"filter_" + key, key);
    name = key + u": " + caption;
    return;
  }
  name = caption;
  const String preset = TIniItem::GetString(TIniList::FindItem(Node, u"Preset"));
  if (preset.empty()) return;
  // A preset with a '#' is a translatable name: the text before it is the section, the text after
  // it both key and fallback.
  const size_t hash = preset.find(u'#');
  if (hash == String::npos) {
    name += u": " + preset;
  } else {
    const String key = preset.substr(hash + 1);
    name += u": " + TranslateDef(preset.substr(0, hash), key, key);
  }
}

int32_t TVekObjectMod::SetParamValue(int32_t index, const String& text) {
  if (TObjectFilter::SetParamValue(index, text) == 0) return 0;
  TIniItem::Detach(TIniList::FindItem(Node, u"Preset"));
  return 2;
}

bool InitModifier(TVekObjectMod* mod, TIniList* node, int32_t row, bool isTime, float& smooth) {
  // The flags must be set before Load, since Prepare branches on them. "Opacity" has a row and is
  // a value target, "Pos.T" is both a group and a value target, and "Pos." is a group target
  // alone.
  mod->IsTime = isTime;
  mod->GroupTarget = row < 0;
  mod->ValueTarget = !mod->GroupTarget || mod->IsTime;
  const bool result = Load(mod, node);
  // Comes after Load, which reads Disabled. The key holds hundredths, so 50 becomes 0.5; in all
  // other cases smooth is left as it was.
  if (!mod->Disabled && mod->GroupTarget &&
      TIniItem::GetBytes(TIniList::FindItem(node, u"fn")) == TByteString(std::string_view("smooth")))
    smooth = static_cast<float>(TIniItem::AsInteger(TIniList::FindItem(node, u"Smooth"), 0)) / 100.0f;
  return result;
}

// ---- Modifier arrays

void TVekObjectModArray::Put(int32_t index, TRef<TObjectFilter> mod) {
  // End stores index + 1 in one byte, so 254 is the highest index it can cover.
  OV_ASSERT(index >= 0 && index <= 254, u"Invalid modifier index");
  // Index 9 in an empty list takes the capacity from 4 over 8 to 16.
  size_t capacity = Items.empty() ? 4 : Items.size();
  while (static_cast<size_t>(index) >= capacity) capacity *= 2;
  if (capacity > Items.size()) Items.resize(capacity);
  TRef<TObjectFilter>& slot = Items[static_cast<size_t>(index)];
  slot = Prepend(std::move(mod), std::move(slot));
  First = std::min<uint8_t>(First, static_cast<uint8_t>(index));
  End = std::max<uint8_t>(End, static_cast<uint8_t>(index + 1));
}

TObjectFilter* TVekObjectModArray::Get(int32_t index) const {
  return index >= 0 && static_cast<size_t>(index) < Items.size() ? Items[static_cast<size_t>(index)].Get() : nullptr;
}

// The slot becomes empty but First and End stay, so IsEmpty can still answer false after the last
// chain was taken; Clear resets the range.
TRef<TObjectFilter> TVekObjectModArray::Take(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= Items.size()) return nullptr;
  return std::move(Items[static_cast<size_t>(index)]);
}

void TVekObjectModArray::Clear() {
  for (int32_t i = First; i < End && static_cast<size_t>(i) < Items.size(); ++i) ReleaseChain(Items[static_cast<size_t>(i)]);
  Items.clear();
  // With 255 and 0 as the empty range, the min and max in Put accept any first index.
  First = 255;
  End = 0;
}
