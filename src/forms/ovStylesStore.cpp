/*
 * Resolves colours, states and icons from a parsed style sheet and keeps one store per colour
 * scheme. A store first reads its scheme's two end colours, because numeric colour texts are
 * blends between them. Requests for a state pass through FindState, which follows links and
 * fallbacks to a sheet object and notes the index of the finished state inside that object. Items
 * and states point into the sheet and back to the store without owning either, so they are usable
 * only while the store lives. GetStylesStore loads each scheme on first use, from a file or else
 * from the built-in resource.
 */
#include "forms/ovStylesStore.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/ovLibUtils.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/ovLog.h"
#include "foundation/ovNumeric.h"
#include "forms/ovStyleValues.h"
#include "text/ovTextServices.h"

namespace {

void LogStyles(StringView text) {
  if (LogWriteHookVar) LogWriteHookVar(text);
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// "frame" and "round": a missing, malformed, non-finite or negative value
// gives 0.
float ReadBoxMeasure(const TIniList* source, StringView key) {
  const float v = ReadStyleNumber(source, key, 0);
  return v >= 0 ? v : 0;
}

}  // namespace

// ---- TStyleItem

void TStyleItem::Dispose() {
  Objects.reset();
  TRefObject::Dispose();
}

// Made on demand, so an item that nothing is attached to carries no list.
std::vector<TRef<TRefObject>>* TStyleItem::GetStyles(TStyleItem* item) {
  if (!item) return nullptr;
  if (!item->Objects) item->Objects = std::make_unique<std::vector<TRef<TRefObject>>>();
  return item->Objects.get();
}

TStyleState* TStyleItem::GetState(StringView stateName, float scale) {
  return Store->FindState(Section, stateName, scale);
}

// ---- TStyleState

void TStyleState::Dispose() {
  Generator = nullptr;
  TRefObject::Dispose();
}

void TStyleState::Load() {
  const uint32_t color = Store->ParseColorText(TIniList::ReadItemString(Source, u"color", u""), Store->DefColor);
  Fone = Store->ParseColorText(TIniList::ReadItemString(Source, u"fone", u""), Store->DefFone);
  Font = Store->DefFont;
  Font.Color = RGBRecOfARGB(color);
  Font.Color2 = RGBRecOfARGB(Fone);
  Font.ColorFlag = 1;
  // The frame colour falls back to the text colour, which is why color is read first.
  FrameColor = Store->ParseColorText(TIniList::ReadItemString(Source, u"framecolor", u""), color);
  const String typ = TIniList::ReadItemString(Source, u"typ", u"");
  Kind = SameTextFolded(typ, u"9patch") ? 1 : 0;
}

void TStyleState::CreateGenerator() {
  // A state made at scale 0 holds only colours and a font. FindState gives it a real scale before
  // calling this.
  OV_ASSERT(Scale > 0, u"TStyleState.Scale=0");
  // No 9-patch renderer exists: such a state is drawn as a box.
  if (Kind == 1) LogStyles(u"Style state of type \"9patch\" drawn as \"box\"");
  Generator = MakeRef<TBoxGenerator>(Scale);
  Generator->FillColor = Fone;
  Generator->FrameColor = FrameColor;
  Generator->FrameWidth = ReadBoxMeasure(Source, u"frame");
  Generator->Radius = ReadBoxMeasure(Source, u"round");
}

TRef<TStageView> TStyleState::GetView(int32_t width, int32_t height) {
  // Covers a state whose generator has not been made yet; at scale 0 this ends in the assertion of
  // CreateGenerator.
  if (!Generator) CreateGenerator();
  return ::GetView(Generator.Get(), width, height);
}

bool TStyleState::UpdateView(TStyleState* state, TRef<TStageView>& view, int32_t width, int32_t height) {
  if (!state) {
    const bool had = static_cast<bool>(view);
    view = nullptr;
    return had;
  }
  TRef<TStageView> next = state->GetView(width, height);
  // Pointer comparison is enough because GetView hands out cached views: the same face at the same
  // size is the same object.
  if (next.Get() == view.Get()) return false;
  view = std::move(next);
  return true;
}

// ---- TStylesStore

TStylesStore::TStylesStore(TRef<TIniFile> sheet, StringView colorSectionName)
    : Sheet(sheet ? std::move(sheet) : MakeRef<TIniFile>()) {
  ColorSection = TIniList::GetOrAddSection(Sheet.Get(), colorSectionName);
  DefaultSection = TIniList::GetOrAddSection(Sheet.Get(), u"default");
  DefObject = TIniList::FindObject(DefaultSection, u"def");
  // An empty "def" is added when the sheet has none, so FindState has an object to end at whatever
  // the sheet contains.
  if (!DefObject) DefObject = TIniObject::Create(u"def", u"", DefaultSection).Get();
  // The font services are installed at start-up; without them, the
  // services' own default.
  if (FontUtils) FontUtils->GetDefaultFont(DefFont);
  else DefFont = MakeFontParams(u"Arial", 9.0f, 0, RGBRec(0, 0, 0), RGBRec(255, 255, 255), 1);
  // Order matters from here on. While these two are read, a numeric text blends between the white
  // and black set in the class; the defaults and the table below need the scheme's own pair.
  MinColor = ParseColor(u"min", 0xFFFFFFFF);
  MaxColor = ParseColor(u"max", 0xFF000000);
  DefFone = ParseColorText(TIniList::ReadItemString(DefObject, u"fone", u""), MinColor);
  DefColor = ParseColorText(TIniList::ReadItemString(DefObject, u"color", u""), MaxColor);
  // The scheme counts as dark by the plain mean of red, green and blue in MinColor, ignoring
  // alpha: 0xFF202020 has mean 32 and is dark, white has 255 and is light.
  const int32_t mean = static_cast<int32_t>(((MinColor >> 16) & 0xFF) + ((MinColor >> 8) & 0xFF) + (MinColor & 0xFF)) / 3;
  Dark = mean < 128;
  // Entry i is the blend at i / 255, so entry 0 is MinColor and entry 255 is MaxColor.
  for (int32_t i = 0; i < 256; ++i) BlendTable[static_cast<size_t>(i)] = BlendColor(i * (1.0 / 255));
}

TRef<TStylesStore> TStylesStore::Create(TStream* stream, StringView colorSectionName) {
  auto sheet = MakeRef<TIniFile>();
  if (!stream || !sheet->LoadFromStream(stream)) return nullptr;
  return MakeRef<TStylesStore>(std::move(sheet), colorSectionName);
}

void TStylesStore::Dispose() {
  // The index holds bare pointers to the items, so it goes before them. The sheet goes last
  // because items and states point into it.
  itemIndex_.clear();
  items_.clear();
  States.clear();
  IconRenderer = nullptr;
  Sheet = nullptr;
  TRefObject::Dispose();
}

uint32_t TStylesStore::BlendColor(double factor) const {
  uint32_t result = 0;
  // All four bytes are blended, alpha included. From white to opaque black at factor 0.2, each
  // colour byte is 255 - 51 = 204 and alpha stays 255, giving 0xFFCCCCCC.
  for (int shift = 0; shift < 32; shift += 8) {
    const int32_t lo = static_cast<int32_t>((MinColor >> shift) & 0xFF);
    const int32_t hi = static_cast<int32_t>((MaxColor >> shift) & 0xFF);
    const double v = lo + RoundHalfEven64((hi - lo) * factor);
    // A factor outside 0 to 1 is allowed and can leave the byte range, so the value is clamped as
    // a double before it is narrowed.
    const int32_t c = v < 0 ? 0 : v > 255 ? 255 : static_cast<int32_t>(v);
    result |= static_cast<uint32_t>(c) << shift;
  }
  return result;
}

uint32_t TStylesStore::ParseColor(StringView keyName, uint32_t def) const {
  const TIniItem* item = TIniList::FindItem(ColorSection, keyName);
  // Parsing the name itself lets callers pass either a key or a direct value such as "0.5". The
  // icon renderer's resolver uses this.
  return item ? ParseColorText(TIniItem::GetString(item), def) : ParseColorText(keyName, def);
}

uint32_t TStylesStore::ParseColorText(StringView text, uint32_t def) const {
  return ParseColorDepth(text, def, 0);
}

uint32_t TStylesStore::ParseColorDepth(StringView text, uint32_t def, int32_t depth) const {
  if (text.empty()) return def;
  if (text[0] == u'#') return ::ParseColor(TByteString(ToUTF8(text)), def);
  if (text[0] == u'-' || IsDigit(text[0])) {
    size_t end = text[0] == u'-' ? 1 : 0;
    const size_t intStart = end;
    while (end < text.size() && IsDigit(text[end])) ++end;
    if (end == intStart) return def;  // a bare "-"
    // A point belongs to the number only when a digit follows: "0.25x" reads as 0.25 and "1." as
    // 1. A text such as ".5" never gets here and is looked up as a key.
    if (end + 1 < text.size() && text[end] == u'.' && IsDigit(text[end + 1])) {
      ++end;
      while (end < text.size() && IsDigit(text[end])) ++end;
    }
    double factor = 0;
    if (!TryParseDouble(ToUTF8(text.substr(0, end)), factor) || !std::isfinite(factor)) return def;
    return BlendColor(factor);
  }
  // A name leading back to itself would never end.
  if (depth >= kMaxColorLookups) return def;
  const TIniItem* item = TIniList::FindItem(ColorSection, text);
  if (!item) return def;
  return ParseColorDepth(TIniItem::GetString(item), def, depth + 1);
}

TIniList* TStylesStore::GetSection(StringView kindName) {
  // Only these two kinds have a light variant. A sheet without it falls through to the plain
  // section, and from there to the default one.
  if (!Dark && (SameTextFolded(kindName, u"btn") || SameTextFolded(kindName, u"spdbtn"))) {
    if (TIniList* light = TIniList::FindSection(Sheet.Get(), String(u"light_") + String(kindName))) return light;
  }
  if (!kindName.empty()) {
    if (TIniList* section = TIniList::FindSection(Sheet.Get(), kindName)) return section;
  }
  return DefaultSection;
}

TStyleItem* TStylesStore::GetStyleItem(StringView kindName) {
  // Kinds differing only in case share one item, which keeps the spelling of the first request as
  // its Name.
  const String key = CaseFoldCopy(kindName);
  auto found = itemIndex_.find(key);
  if (found != itemIndex_.end()) return found->second;
  auto item = MakeRef<TStyleItem>();
  item->Name = String(kindName);
  item->Store = this;
  item->Section = GetSection(kindName);
  items_.push_back(item);
  // The bare pointer stays valid because items_ holds a reference until Dispose.
  itemIndex_.emplace(key, item.Get());
  return item.Get();
}

TStyleState* TStylesStore::GetState(StringView kindName, StringView stateName, float scale) {
  return FindState(GetSection(kindName), stateName, scale);
}

// A key named after the state is a link: "btn.down" means object "down" in section "btn", and a
// target without a dot is sought in the default section. Only one step is followed, and a link
// that leads nowhere gives nil, leaving the fallback to FindState.
TIniList* TStylesStore::ResolveStateObject(TIniList* section, StringView stateName) {
  if (!section || stateName.empty()) return nullptr;
  if (const TIniItem* link = TIniList::FindItem(section, stateName)) {
    const String target = TIniItem::GetString(link);
    const size_t dot = target.find(u'.');
    TIniList* place = DefaultSection;
    StringView objectName = target;
    if (dot != String::npos) {
      place = TIniList::FindSection(Sheet.Get(), StringView(target).substr(0, dot));
      objectName = StringView(target).substr(dot + 1);
    }
    // Only an object counts as a linked state.
    return place ? TIniList::FindObject(place, objectName) : nullptr;
  }
  return TIniList::FindObject(section, stateName);
}

// The cache lives in the sheet: each state object records, per scale, the index of its state in
// States. Different names that resolve to one object therefore share a state. The indices hold
// because this method only appends to States.
TStyleState* TStylesStore::FindState(TIniList* section, StringView stateName, float scale) {
  TIniList* source = ResolveStateObject(section, stateName);
  if (!source) source = ResolveStateObject(DefaultSection, stateName);
  if (!source) source = DefObject;

  std::u16string key = u"%idx";
  // Scale 1 uses the bare key, 1.5 uses "%idx150" and 0 uses "%idx0". Scales that round to the
  // same hundredth share a state.
  if (scale != 1) key += FromUTF8(FormatInt(RoundHalfEven64(static_cast<double>(scale) * 100)));
  auto stateAt = [this](const TIniItem* item) -> TStyleState* {
    const int32_t index = TIniItem::AsInteger(item, -1);
    // A missing or out-of-range index counts as not cached, and the state is made anew.
    return index >= 0 && index < static_cast<int32_t>(States.size()) ? States[static_cast<size_t>(index)].Get()
                                                                     : nullptr;
  };
  if (TStyleState* cached = stateAt(TIniList::FindItem(source, key))) return cached;

  TIniItem* zeroItem = TIniList::FindItem(source, u"%idx0");
  TStyleState* zero = stateAt(zeroItem);
  // A state first made for its colours alone is taken over by the first real scale instead of
  // being duplicated. If state 3 was made at scale 0, a request at 1.5 sets its Scale and records
  // 3 under "%idx150"; a later request at 2 finds Scale already set and makes a new state.
  if (scale > 0 && zero && zero->Scale == 0) {
    zero->Scale = scale;
    zero->CreateGenerator();
    TIniItem::SetInteger(TIniList::GetOrAddItem(source, key), TIniItem::AsInteger(zeroItem, -1));
    return zero;
  }
  auto state = MakeRef<TStyleState>();
  state->Store = this;
  state->Scale = scale;
  state->Source = source;
  state->Load();
  if (scale > 0) state->CreateGenerator();
  const int32_t index = static_cast<int32_t>(States.size());
  States.push_back(state);
  TIniItem::SetInteger(TIniList::GetOrAddItem(source, key), index);
  // The first state made at any scale also serves later requests at scale 0, since Load does not
  // depend on the scale.
  if (!zero) TIniItem::SetInteger(TIniList::GetOrAddItem(source, u"%idx0"), index);
  return state.Get();
}

TRef<TImage> TStylesStore::RenderIcon(StringView iconName, int32_t width, int32_t height, uint32_t color,
                                      int32_t angle) {
  TIniList* icons = TIniList::FindSection(Sheet.Get(), u"icons");
  TIniObject* icon = TIniList::FindObject(icons, iconName);
  if (!icon) return nullptr;
  if (!IconRenderer) {
    IconRenderer = MakeRef<TVectorIcon>();
    // The resolver keeps a bare pointer to the store, which owns the renderer and drops it in
    // Dispose.
    IconRenderer->ColorResolver = [this](StringView text, uint32_t def) { return ParseColor(text, def); };
  }
  // One renderer serves all icons and is loaded again on each call, so callers that draw often
  // should keep the image, as the speed button style does.
  if (!IconRenderer->Load(icon)) return nullptr;
  return IconRenderer->Render(width, height, color, angle);
}

// ---- The process-wide stores

namespace {

struct TStoreSlot {
  TRef<TStylesStore> Store;
  // Tells a scheme that failed to load from one not asked for yet; Store is nil in both cases.
  bool Tried = false;
};

std::array<TStoreSlot, 2>& StoreSlots() {
  static std::array<TStoreSlot, 2> slots;
  return slots;
}

// The position is the scheme index taken by LoadStylesStore and GetStylesStore.
constexpr const char16_t* kSchemeSections[2] = {u"lightcolors", u"darkcolors"};

}  // namespace

TRef<TStylesStore> LoadStylesStore(int32_t index) {
  if (index < 0 || index > 1) return nullptr;
  const StringView scheme = kSchemeSections[index];
  for (const char16_t* candidate : {u"styles.txt", u"%OVROOT%\\Src\\Composite\\Controls\\styles.txt"}) {
    const String name = ExpandMacroPath(candidate);
    TRef<TStream> stream = ovStream::ReadFile(name);
    // Only a file that cannot be opened leads on to the next candidate; one that opens but does
    // not parse ends the search.
    if (!stream) continue;
    if (TRef<TStylesStore> store = TStylesStore::Create(stream.Get(), scheme)) return store;
    LogStyles(String(u"Style sheet \"") + name + u"\" could not be read; the built-in sheet is used");
    break;
  }
  TRef<TStream> builtin = ovStream::ReadFile(kBuiltinStylesName);
  // Create accepts a nil stream and returns nil, so the result can be nil if the resource is not
  // there either.
  return TStylesStore::Create(builtin.Get(), scheme);
}

TStylesStore* GetStylesStore(int32_t index) {
  OV_ASSERT(index == 0 || index == 1, u"\"styles.txt\" not found!");
  TStoreSlot& slot = StoreSlots()[static_cast<size_t>(index)];
  if (!slot.Tried) {
    // Set before loading, so a failure is remembered and later calls go straight to the assertion
    // below.
    slot.Tried = true;
    slot.Store = LoadStylesStore(index);
  }
  OV_ASSERT(slot.Store, u"\"styles.txt\" not found!");
  return slot.Store.Get();
}

// GetStylesStore returns a pointer without a reference, so pointers obtained earlier must not be
// used after this unless the caller holds the store itself. Clearing Tried lets the next request
// load again.
void ResetStylesStores() {
  for (TStoreSlot& slot : StoreSlots()) slot = TStoreSlot{};
}
