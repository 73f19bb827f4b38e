/*
 * Turns composite soundtrack descriptions into items with fades and back. Loading parses a single
 * description directly, while concatenated ones are first merged into one document; both then read
 * sections "0", "1" and so on until an item fails to load. One TFadeIndex is built per document
 * and passed down through the items to their fade lists, so it must belong to the document being
 * read. Saving goes down the same tree and writes the numbered sections that loading looks up.
 */
#include "media/ovCompositeClasses.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "foundation/ovByteString.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovIni.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovStringUtils.h"
#include "foundation/udTypes.h"

namespace {

// Timeline sums of hostile descriptions stay inside 32 bits.
int32_t SaturatedAdd(int32_t a, int32_t b) {
  // The sum is formed in 64 bits before clamping, because a 32-bit signed overflow would be
  // undefined: INT32_MAX + 1 gives INT32_MAX.
  return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(a) + b, INT32_MIN, INT32_MAX));
}

// For item 3, fade 0, point 2 the callers pass "3_0" and 2, giving "Vol_3_0_2". TFadeIndex takes
// the same layout apart, so the two must change together.
String VolSection(const String& name, int32_t j) { return u"Vol_" + name + u"_" + IntToStrW(j); }

}  // namespace

bool IsCompositeDescription(StringView text) {
  return !text.empty() && text.substr(0, kCompositeSignature.size()) == kCompositeSignature;
}

// --- TVolumeParams ---

void TVolumeParams::Load(TIniList* ini, const String& name) {
  Points.clear();
  // Points must be numbered without gaps, since the first missing section ends the fade.
  for (int32_t j = 0; j < INT32_MAX; ++j) {
    TIniList* section = TIniList::FindSection(ini, VolSection(name, j));
    if (section == nullptr) break;
    const int32_t time = TIniList::ReadInteger(section, u"", u"0", -1);
    const int32_t volume = TIniList::ReadInteger(section, u"", u"1", -1);
    // The default of -1 makes a section without a volume end the fade too; a missing time is kept
    // as -1.
    if (volume < 0) break;
    AddPoint(time, volume);
  }
}

void TVolumeParams::Save(TIniList* ini, const String& name) const {
  for (size_t j = 0; j < Points.size(); ++j) {
    const String section = VolSection(name, static_cast<int32_t>(j));
    TIniList::WriteInteger(ini, section, u"0", Points[j].Time);
    TIniList::WriteInteger(ini, section, u"1", Points[j].Volume);
  }
}

std::vector<std::pair<float, float>> TVolumeParams::ToPointArray(int32_t divisor) const {
  std::vector<std::pair<float, float>> out;
  out.reserve(Points.size());
  for (const TVolumeItem& p : Points) {
    // A divisor of 1000 turns volume 500 into 0.5; the test also keeps a zero divisor out of the
    // division.
    const float v = divisor < 2 ? static_cast<float>(p.Volume) : static_cast<float>(p.Volume) / divisor;
    out.emplace_back(static_cast<float>(p.Time), v);
  }
  return out;
}

// --- TFadeIndex ---

TFadeIndex::TFadeIndex(const TIniList* ini) {
  if (ini == nullptr) return;
  // Lower case, because the section names are case-folded before they are compared.
  constexpr StringView kHead = u"vol_";
  constexpr StringView kFirstPoint = u"_0";
  for (const TIniItem* item : ini->Items) {
    if (!item->IsA(TIniClass::Section)) continue;
    const String name = CaseFoldCopy(TIniItem::GetName(item));
    // The size test comes first: in "vol_0" head and tail would share the underscore, and the
    // length computed for body would wrap around.
    if (name.size() <= kHead.size() + kFirstPoint.size() || StringView(name).substr(0, kHead.size()) != kHead ||
        StringView(name).substr(name.size() - kFirstPoint.size()) != kFirstPoint)
      continue;
    const StringView body = StringView(name).substr(kHead.size(), name.size() - kHead.size() - kFirstPoint.size());
    // The last underscore separates list from fade number, so "vol_3_0_0" has body "3_0", list "3"
    // and fade 0.
    const size_t cut = body.rfind(u'_');
    if (cut == StringView::npos) continue;
    // The fade number as IntToStrW writes it: digits without a leading zero.
    const StringView digits = body.substr(cut + 1);
    // Loading rebuilds the section name from the number, so "vol_3_07_0" indexed as fade 7 would
    // be looked up under "Vol_3_7_0".
    if (digits.empty() || digits.size() > 7 || (digits.size() > 1 && digits[0] == u'0')) continue;
    int32_t k = 0;
    bool number = true;
    for (const char16_t c : digits) {
      if (c < u'0' || c > u'9') number = false;
      k = k * 10 + (c - u'0');
    }
    if (!number || k >= kMaxFadeCount) continue;
    lists_[String(body.substr(0, cut))].push_back(k);
  }
  // TVolumeParamsList::Load stops at the first number past its count and so relies on ascending
  // order. Names that differ only in case give the same number twice, which would load that fade
  // twice.
  for (auto& [list, numbers] : lists_) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  }
}

// The result points into the index and must not outlive it.
const std::vector<int32_t>* TFadeIndex::Find(StringView section) const {
  const auto it = lists_.find(CaseFoldCopy(section));
  return it == lists_.end() ? nullptr : &it->second;
}

// --- TVolumeParamsList ---

void TVolumeParamsList::Dispose() {
  fades_.clear();
  TRefObject::Dispose();
}

// The list owns the new fade; the returned pointer is only borrowed.
TVolumeParams* TVolumeParamsList::Add() {
  fades_.push_back(MakeRef<TVolumeParams>());
  return fades_.back().Get();
}

bool TVolumeParamsList::Load(TIniList* ini, const String& section, const TFadeIndex* fades) {
  // Cleared before the count is checked, so a refused count leaves the list empty.
  Clear();
  const int32_t n = TIniList::ReadInteger(ini, section, u"FadeCount", 0);
  if (n < 0 || n > kMaxFadeCount) return false;
  if (n == 0) return true;
  // The count is only an upper bound: a fade is made for points present.
  std::optional<TFadeIndex> own;
  // The local index lives to the end of the function because present points into it.
  if (fades == nullptr) fades = &own.emplace(ini);
  const std::vector<int32_t>* present = fades->Find(section);
  if (present == nullptr) return true;
  for (const int32_t k : *present) {
    // With a count of 5 and fades 0, 2 and 7 present, 0 and 2 are loaded and 7 ends the loop.
    if (k >= n) break;
    TRef<TVolumeParams> fade = MakeRef<TVolumeParams>();
    fade->Load(ini, section + u"_" + IntToStrW(k));
    if (fade->Count() > 0) fades_.push_back(std::move(fade));
  }
  return true;
}

void TVolumeParamsList::Save(TIniList* ini, const String& section) {
  // Done before the count is written, so that FadeCount matches the fades that follow, renumbered
  // from 0.
  std::erase_if(fades_, [](const TRef<TVolumeParams>& f) { return f->Removed; });
  TIniList::WriteInteger(ini, section, u"FadeCount", Count());
  for (int32_t k = 0; k < Count(); ++k) GetFade(k)->Save(ini, section + u"_" + IntToStrW(k));
}

// --- TCompositeItem ---

TCompositeItem::TCompositeItem() : Fades(MakeRef<TVolumeParamsList>(1)) {}

void TCompositeItem::Dispose() {
  // Load, Save and AddFade use Fades without a null check, so none of them may be called after
  // this.
  Fades.Reset();
  TRefObject::Dispose();
}

bool TCompositeItem::Load(TIniList* ini, int32_t index, const TFadeIndex* fades) {
  const String section = IntToStrW(index);
  FileName = TIniList::ReadString(ini, section, u"FileName", u"");
  // Callers take false as the end of the item list, so an item without a file name also hides the
  // items numbered after it.
  if (FileName.empty()) return false;
  TimeLine = TIniList::ReadInteger(ini, section, u"TimeLine", 0);
  BeginTime = TIniList::ReadInteger(ini, section, u"BeginTime", 0);
  Duration = TIniList::ReadInteger(ini, section, u"Duration", 0);
  return Fades->Load(ini, section, fades);
}

void TCompositeItem::Save(TIniList* ini, int32_t index, int32_t timeOffset) {
  const String section = IntToStrW(index);
  TIniList::WriteString(ini, section, u"FileName", FileName);
  TIniList::WriteInteger(ini, section, u"TimeLine", SaturatedAdd(TimeLine, timeOffset));
  TIniList::WriteInteger(ini, section, u"BeginTime", BeginTime);
  TIniList::WriteInteger(ini, section, u"Duration", Duration);
  Fades->Save(ini, section);
}

// Duration must be set beforehand, as it decides where the curve is cut.
void TCompositeItem::SetVolumeText(StringView text, int32_t offsetMs) {
  TVolumeParams* fade = nullptr;
  int64_t prevT = -1;
  bool havePrev = false;
  TVolumeItem prev;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u',', start);
    if (end == StringView::npos) end = text.size();
    const StringView entry = text.substr(start, end - start);
    start = end + 1;
    const size_t colon = entry.find(u':');
    if (colon == StringView::npos) continue;
    const int32_t sample = StrToIntDefW(entry.substr(0, colon), 0);
    const int32_t gain = StrToIntDefW(entry.substr(colon + 1), 0);
    // Sample 22050 becomes 500 ms.
    int64_t t = RoundHalfEven64(sample / 44100.0 * 1000.0);
    // Samples 0 and 10 both round to 0 ms, so the second moves to 1 ms.
    if (t <= prevT) t = prevT + 1;
    prevT = t;
    // Gain 32768 is half of 65536 and becomes volume 500.
    const int32_t volume = RoundHalfEven32(gain * (1.0 / 65536.0) * 1000.0);
    const int32_t time = static_cast<int32_t>(std::clamp<int64_t>(t - offsetMs, INT32_MIN, INT32_MAX));
    // Created at the first entry that has a colon, so a text without one adds no fade.
    if (fade == nullptr) fade = AddFade();
    if (time < Duration) {
      fade->AddPoint(time, volume);
      prev = {time, volume};
      havePrev = true;
      continue;
    }
    int32_t v = volume;
    if (havePrev) {
      if (prev.Time < time) {
        // The volume at the cut is interpolated: with Duration 1000, a point at 800 of volume 1000
        // and an entry at 1200 of volume 0, k is 0.5 and v is 500.
        const float k = static_cast<float>(Duration - prev.Time) / static_cast<float>(time - prev.Time);
        v = RoundHalfEven32(static_cast<float>(prev.Volume) + k * static_cast<float>(volume - prev.Volume));
      } else {
        v = prev.Volume;
      }
    }
    fade->AddPoint(Duration, v);
    break;
  }
}

// --- TCompositeParams ---

void TCompositeParams::Dispose() {
  Clear();
  TRefObject::Dispose();
}

// AddItem and LoadFromText create items through this virtual method, so a derived class can supply
// its own item type.
TRef<TCompositeItem> TCompositeParams::CreateItem() { return MakeRef<TCompositeItem>(); }

// BeginTime and Duration stay 0 until the caller sets them; Items owns the result.
TCompositeItem* TCompositeParams::AddItem(const String& fileName, int32_t timeLine) {
  TRef<TCompositeItem> item = CreateItem();
  item->FileName = fileName;
  item->TimeLine = timeLine;
  Items.push_back(item);
  return item.Get();
}

void TCompositeParams::RemoveItem(TCompositeItem* item) {
  // This may release the last reference, so the caller must not use item afterwards without
  // holding its own.
  std::erase_if(Items, [item](const TRef<TCompositeItem>& i) { return i.Get() == item; });
}

void TCompositeParams::Clear() {
  Items.clear();
  MainVolume.Reset();
}

TVolumeParams* TCompositeParams::AddMainVolumeFade() {
  if (!MainVolume) MainVolume = MakeRef<TVolumeParamsList>(0);
  return MainVolume->Add();
}

String TCompositeParams::SaveToText() {
  try {
    TRef<TIniFile> ini = MakeRef<TIniFile>();
    TIniList::WriteInteger(ini.Get(), u"Main", u"Duration", Duration);
    // Numbers follow list positions without gaps, because loading stops at the first missing one.
    for (int32_t i = 0; i < Count(); ++i) GetItem(i)->Save(ini.Get(), i, 0);
    if (MainVolume && MainVolume->Count() > 0) MainVolume->Save(ini.Get(), u"MainVolume");
    return String(kCompositeSignature) + FromUTF8(TIniFile::SaveToBytes(ini.Get()).View());
  } catch (const std::exception&) {
    return String();
  }
}

namespace {

// Where the next concatenated description begins: a signature right after
// "=" opens a value (an item whose file is itself a description), not a
// description of its own.
size_t NextDescription(StringView text) {
  size_t at = text.find(kCompositeSignature);
  while (at != StringView::npos && at > 0 && text[at - 1] == u'=') at = text.find(kCompositeSignature, at + 1);
  return at;
}

// One document from one or more concatenated descriptions: items renumbered
// in order, each description's timeline shifted by the durations before it.
TRef<TIniFile> MergeCompositeText(StringView text) {
  TRef<TIniFile> result = MakeRef<TIniFile>();
  int32_t n = 0;
  int32_t shift = 0;
  StringView rest = text;
  // Text that does not begin with the signature yields an empty document.
  while (rest.substr(0, kCompositeSignature.size()) == kCompositeSignature) {
    rest.remove_prefix(kCompositeSignature.size());
    const size_t next = NextDescription(rest);
    const StringView chunk = rest.substr(0, next);
    rest = next == StringView::npos ? StringView() : rest.substr(next);
    TRef<TIniFile> doc = MakeRef<TIniFile>();
    // A chunk that does not parse adds neither items nor duration, so later chunks are not shifted
    // for it.
    if (!doc->LoadFromBytes(TByteString(ToUTF8(chunk)))) continue;
    const TFadeIndex fades(doc.Get());
    for (int32_t k = 0; k < INT32_MAX; ++k) {
      TRef<TCompositeItem> item = MakeRef<TCompositeItem>();
      if (!item->Load(doc.Get(), k, &fades)) break;
      // k restarts with each chunk while n runs on: chunks of 2 and 3 items become items 0 to 4.
      item->Save(result.Get(), n++, shift);
    }
    // Raised only after the chunk's own items are saved: with durations 5000 and 3000 the second
    // chunk starts at 5000 and the total is 8000.
    shift = SaturatedAdd(shift, TIniList::ReadInteger(doc.Get(), u"Main", u"Duration", 0));
    TIniList::WriteInteger(result.Get(), u"Main", u"Duration", shift);
    if (TIniList::FindSection(doc.Get(), u"MainVolume") != nullptr) {
      TRef<TVolumeParamsList> main = MakeRef<TVolumeParamsList>(0);
      main->Load(doc.Get(), u"MainVolume", &fades);
      main->Save(result.Get(), u"MainVolume");
    }
  }
  return result;
}

}  // namespace

bool TCompositeParams::LoadFromText(StringView text) {
  Clear();
  TRef<TIniFile> ini;
  // The min keeps the start in range when text is shorter than the signature.
  const StringView body = text.substr(std::min(text.size(), kCompositeSignature.size()));
  if (IsCompositeDescription(text) && NextDescription(body) == StringView::npos) {
    // One description: its own document is what merging would rebuild.
    ini = MakeRef<TIniFile>();
    if (!ini->LoadFromBytes(TByteString(ToUTF8(body)))) return false;
  } else {
    ini = MergeCompositeText(text);
  }
  Duration = TIniList::ReadInteger(ini.Get(), u"Main", u"Duration", 0);
  const TFadeIndex fades(ini.Get());
  for (int32_t i = 0; i < INT32_MAX; ++i) {
    TRef<TCompositeItem> item = CreateItem();
    if (!item->Load(ini.Get(), i, &fades)) break;
    Items.push_back(std::move(item));
  }
  if (TIniList::FindSection(ini.Get(), u"MainVolume") != nullptr) {
    MainVolume = MakeRef<TVolumeParamsList>(0);
    // The result is not checked: a bad fade count leaves the main volume empty without failing the
    // load.
    MainVolume->Load(ini.Get(), u"MainVolume", &fades);
  }
  return Duration >= 1 && Count() >= 1;
}
