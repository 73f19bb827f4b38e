#include "media/MusicConverterUnit.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <set>

#include "foundation/ovByteString.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovIni.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovStringUtils.h"
#include "foundation/udFileUtils.h"
#include "foundation/udTypes.h"
#include "media/ovCompositeClasses.h"
#include "show/ovShowFace.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekUtils.h"

namespace {

constexpr int32_t kNoLimit = INT32_MAX;

// Equal ignoring case to a word of ASCII letters. Names of ASCII bytes are
// compared in place; others take the Unicode comparison (a folded
// character may match a letter of the word).
bool SameName(const TByteString& bytes, StringView word) {
  const std::string_view view = bytes.View();
  if (!std::all_of(view.begin(), view.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ByteStringCompareTextI(bytes, word) == 0;
  if (view.size() != word.size()) return false;
  for (size_t i = 0; i < view.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(view[i])) != std::tolower(static_cast<int>(word[i]))) return false;
  return true;
}

bool IsKind(const TIniItem* node, StringView kind) {
  return node && (SameName(node->Name, kind) || SameName(node->Value, kind));
}

bool IsType(const TIniItem* node, StringView type) { return node && SameName(node->Value, type); }

// The last key of each name among the node's own keys, as lookups by name
// would find them, in one pass: a show reads a handful of keys from each of
// thousands of objects.
template <size_t N>
std::array<const TIniItem*, N> FindKeys(const TIniList* node, const std::array<StringView, N>& names) {
  std::array<const TIniItem*, N> found{};
  if (!node) return found;
  for (const TIniItem* item : node->Items) {
    if (item->IsA(TIniClass::List) || item->Name.IsEmpty()) continue;
    for (size_t j = 0; j < N; ++j)
      if (SameName(item->Name, names[j])) found[j] = item;
  }
  return found;
}

int32_t ReadInt(const TIniList* node, StringView key, int32_t def) {
  return TIniItem::AsInteger(TIniList::FindItem(node, key), def);
}

int32_t ClampTo32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The number after prefix in name (case-insensitive prefix, then decimal
// digits only), or -1.
int32_t NumberAfter(StringView name, StringView prefix) {
  if (name.size() <= prefix.size() || !SameTextFolded(name.substr(0, prefix.size()), prefix)) return -1;
  const StringView digits = name.substr(prefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) return -1;
  return StrToIntDefW(digits, -1);
}

// The number of a key named prefix (ASCII letters in any case) and the
// decimal digits of a positive 32-bit number without leading zeros, as an
// indexed lookup would find it; -1 for any other name.
int32_t KeyNumber(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.size() - prefix.size() > 10) return -1;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != prefix[i]) return -1;
  const std::string_view digits = name.substr(prefix.size());
  if (digits[0] == '0') return -1;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() ? value : -1;
}

// The keys of a music item or a sound comment.
struct TItemKeys {
  String FileName;
  int32_t StartTime, Duration, CrossMode, Cross, Pause, FadeIn, FadeOut;
  int32_t Volume;  // per mille
  String VolumeParams;

  explicit TItemKeys(const TIniList* node) : TItemKeys(FindKeys(node, kNames)) {}

 private:
  static constexpr std::array<StringView, 10> kNames = {u"FileName", u"StartTime", u"Duration", u"CrossMode",
                                                         u"Cross",    u"Pause",     u"FadeIn",   u"FadeOut",
                                                         u"Volume",   u"VolumeParams"};
  explicit TItemKeys(const std::array<const TIniItem*, 10>& k)
      : FileName(TIniItem::GetString(k[0])),
        StartTime(TIniItem::AsInteger(k[1], 0)),
        // A negative length plays nothing.
        Duration(std::max(0, TIniItem::AsInteger(k[2], 0))),
        CrossMode(TIniItem::AsInteger(k[3], 0)),
        Cross(TIniItem::AsInteger(k[4], 0)),
        Pause(TIniItem::AsInteger(k[5], 0)),
        FadeIn(TIniItem::AsInteger(k[6], 0)),
        FadeOut(TIniItem::AsInteger(k[7], 0)),
        // A negative volume is silence, not an inverted wave.
        Volume(ClampTo32(std::max<int64_t>(0, int64_t{TIniItem::AsInteger(k[8], 100)} * 10))),
        VolumeParams(TIniItem::GetString(k[9])) {}
};

// The volume fade of an item: fade in, fade out, or a steady volume.
void AddVolumeFade(TCompositeItem* item, const TItemKeys& keys, int32_t duration) {
  if (keys.FadeIn <= 0 && keys.FadeOut <= 0 && keys.Volume == 1000) return;
  TVolumeParams* fade = item->AddFade();
  if (keys.FadeIn > 0) {
    fade->AddPoint(0, 0);
    fade->AddPoint(keys.FadeIn, keys.Volume);
  }
  if (keys.FadeOut > 0) {
    fade->AddPoint(ClampTo32(int64_t{duration} - keys.FadeOut), keys.Volume);
    fade->AddPoint(duration, 0);
  }
  if (keys.Volume != 1000 && fade->Count() == 0) {
    fade->AddPoint(0, keys.Volume);
    fade->AddPoint(duration, keys.Volume);
  }
}

}  // namespace

TIniList* FindMusicObject(const TIniList* node, StringView kind) {
  if (!node || !node->Objects) return nullptr;
  const int32_t count = TObjectList::GetCount(node->Objects.Get());
  for (int32_t i = 0; i < count; ++i) {
    TIniList* child = TObjectList::GetItem(node->Objects.Get(), i);
    if (IsKind(child, kind)) return child;
  }
  return nullptr;
}

TMusicOptionsReader::TMusicOptionsReader(TIniList* document) {
  if (!document) return;
  const TIniList* times = TIniList::FindSection(document, u"Times");
  const int32_t slideCount = ReadInt(times, u"opt_slidescount", 0);
  startCount_ = std::max(1, slideCount);

  // Only the keys present: key k holds the end of slide k - 1. Of keys
  // named alike the last counts, as for a lookup.
  std::map<int32_t, const TIniItem*> keys;
  for (int32_t i = 0; i < TIniList::GetCount(times); ++i) {
    const TIniItem* item = times->Item(i);
    if (item->IsA(TIniClass::List)) continue;
    const int32_t k = KeyNumber(item->Name.View(), "opt_synchpos");
    if (k >= 1 && k < slideCount) keys[k] = item;
  }
  int32_t best = 0;
  for (const auto& [k, item] : keys) {
    best = std::max(best, TIniItem::AsInteger(item, 0));
    starts_.emplace_back(k, best);
  }

  // Only the slide sections present, in slide order, so a later slide's
  // link replaces an earlier one.
  std::set<int32_t> slides;
  for (int32_t i = 0; i < TIniList::GetCount(document); ++i) {
    const TIniItem* item = document->Item(i);
    if (!item->IsA(TIniClass::Section)) continue;
    const int32_t n = KeyNumber(item->Name.View(), "slide");
    if (n >= 1 && n <= slideCount) slides.insert(n);
  }
  for (const int32_t n : slides) {
    const String text =
        TIniList::ReadItemString(TIniList::FindSection(document, u"Slide" + IntToStrW(n)), u"LinkedAudio", u"");
    size_t at = 0;
    while (at < text.size() && text[at] == u'{') {
      const size_t close = text.find(u'}', at);
      const size_t end = close == String::npos ? text.size() : close + 1;
      linked_[text.substr(at, end - at)] = n - 1;
      at = end;
    }
  }
}

int32_t TMusicOptionsReader::SlideStart(int32_t i) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), i,
                             [](int32_t v, const std::pair<int32_t, int32_t>& e) { return v < e.first; });
  return it == starts_.begin() ? 0 : std::prev(it)->second;
}

int32_t TMusicOptionsReader::LinkedSlide(StringView guid) const {
  auto it = linked_.find(String(guid));
  return it == linked_.end() ? -1 : it->second;
}

int32_t TMusicOptionsReader::SyncTime(const TIniList* item) const {
  const int32_t s = LinkedSlide(TIniList::ReadItemString(item, u"GUID", u""));
  if (s < 0 || s >= startCount_) return -1;
  int64_t t = SlideStart(s);
  const int32_t mode = ReadInt(item, u"CrossMode", 0);
  if (mode == 0) t = std::max<int64_t>(0, t - std::max(0, ReadInt(item, u"Cross", 0)));
  if (mode == 1) t += std::max(0, ReadInt(item, u"Pause", 0));
  return ClampTo32(t);
}

void TMusicOptionsReader::CollectItems(const TIniList* node, int32_t depth, std::vector<TEntry>& items) {
  if (!node || !node->Objects || depth >= kMaxDepth) return;
  const int32_t count = TObjectList::GetCount(node->Objects.Get());
  for (int32_t i = 0; i < count; ++i) {
    TIniList* child = TObjectList::GetItem(node->Objects.Get(), i);
    if (IsKind(child, u"TMusicTrack")) {
      if (TIniItem::AsBoolean(TIniList::FindItem(child, u"IsMute"), false)) continue;
      items.push_back({});
      CollectItems(child, depth + 1, items);
    } else if (IsKind(child, u"TMusicItem")) {
      items.push_back({child});
    } else if (IsKind(child, u"TMusicOptions")) {
      Repeat = TIniItem::AsBoolean(TIniList::FindItem(child, u"IsRepeat"), false);
    } else if (IsKind(child, u"TSoundComment")) {
      if (depth == 0) commentSeen_ = true;
      AddSoundComment(child, extra_);
    }
  }
}

void TMusicOptionsReader::Build(TIniList* music, std::span<const TExtraSound> extra) {
  SoundDescription.clear();
  SoundLength = 0;
  Repeat = false;
  extra_ = extra;
  commentSeen_ = false;
  TRef<TCompositeParams> composite = MakeRef<TCompositeParams>();
  std::vector<TEntry> items;
  if (music) CollectItems(music, 0, items);
  // Only the "Music" object itself rebuilds a sound without a comment, so
  // where its comment stands among the tracks does not matter.
  if (!commentSeen_) AddSoundComment(nullptr, extra);

  // Track boundaries: no runs, none at the end.
  std::vector<TEntry> list;
  for (const TEntry& e : items) {
    if (!e.Node && !list.empty() && !list.back().Node) continue;
    list.push_back(e);
  }
  if (!list.empty() && !list.back().Node) list.pop_back();

  int64_t musicLength = 0;
  size_t begin = 0;
  while (begin <= list.size()) {
    size_t end = begin;
    while (end < list.size() && list[end].Node) ++end;
    // One track: list[begin, end).
    const size_t n = end - begin;
    std::vector<int32_t> sync(n), limit(n, kNoLimit);
    for (size_t j = 0; j < n; ++j) sync[j] = SyncTime(list[begin + j].Node);
    // An item never runs into a later item pinned to a slide.
    int32_t nextPin = kNoLimit;
    for (size_t j = n; j-- > 0;) {
      limit[j] = nextPin;
      if (sync[j] >= 0) nextPin = std::min(nextPin, sync[j]);
    }

    int64_t position = 0, placed = 0;
    for (size_t j = 0; j < n; ++j) {
      const TIniList* node = list[begin + j].Node;
      TItemKeys keys(node);
      const bool first = placed == 0;
      int32_t mode = keys.CrossMode, cross = keys.Cross, pause = keys.Pause;
      if (sync[j] >= 0) {
        position = placed = sync[j];
        mode = cross = pause = 0;
      }
      int64_t start = position;
      if (mode == 0) start = position - std::max(0, cross);
      if (mode == 1) start = position + std::max(0, pause);
      int32_t duration = keys.Duration;
      if (start + duration > limit[j]) duration = ClampTo32(std::max<int64_t>(0, limit[j] - start));
      if (mode == 1 && pause > 0) {
        position += pause;
        placed += pause;
      }
      TCompositeItem* item = composite->AddItem(keys.FileName, ClampTo32(position));
      item->BeginTime = keys.StartTime;
      item->Duration = duration;
      AddVolumeFade(item, keys, duration);
      TVolumeParams* crossFade = nullptr;
      if (mode == 0 && cross >= 1) {
        crossFade = item->AddFade();
        crossFade->AddPoint(0, 0);
        crossFade->AddPoint(cross, 1000);
        if (!first) {
          position -= cross;
          placed -= cross;
          item->TimeLine = ClampTo32(std::max<int64_t>(0, int64_t{item->TimeLine} - cross));
        }
      }
      if (j + 1 < n && sync[j + 1] < 0) {
        const TIniList* next = list[begin + j + 1].Node;
        const int32_t nextCross = ReadInt(next, u"Cross", 0);
        if (ReadInt(next, u"CrossMode", 0) == 0 && nextCross > 0) {
          if (!crossFade) crossFade = item->AddFade();
          crossFade->AddPoint(ClampTo32(int64_t{duration} - nextCross), 1000);
          crossFade->AddPoint(duration, 0);
        }
      }
      item->SetVolumeText(keys.VolumeParams, keys.StartTime);
      position += duration;
      placed += duration;
      // Silent or nameless items keep their slot on the time line; a
      // nameless one would end the description's item list for a reader.
      if (keys.Volume == 0 || keys.FileName.empty()) composite->RemoveItem(item);
    }
    musicLength = std::max(musicLength, placed);
    if (end == list.size()) break;
    begin = end + 1;
  }

  composite->Duration = ClampTo32(std::max<int64_t>(0, musicLength));
  MusicLength = composite->Duration;
  MusicDescription = composite->SaveToText();
  extra_ = {};
}

void TMusicOptionsReader::AddSoundComment(const TIniList* comment, std::span<const TExtraSound> extra) {
  TRef<TCompositeParams> composite = MakeRef<TCompositeParams>();
  int64_t total = 0;
  if (comment) {
    const TItemKeys keys(comment);
    String name = keys.FileName;
    if (SameTextFolded(name, u"error")) name.clear();
    const int64_t pause = std::max(0, keys.Pause);
    int64_t end = pause + keys.Duration;
    if (SlideLimit > 0 && end > SlideLimit) end = SlideLimit;
    // The item's own length leaves out the pause, so its fade-out ends
    // where the sound ends.
    const int32_t duration = ClampTo32(std::max<int64_t>(0, end - pause));
    if (!name.empty()) {
      TCompositeItem* item = composite->AddItem(name, ClampTo32(pause));
      item->BeginTime = keys.StartTime;
      item->Duration = duration;
      AddVolumeFade(item, keys, duration);
      item->SetVolumeText(keys.VolumeParams, keys.StartTime);
    }
    total = end;
  }
  for (const TExtraSound& e : extra) {
    const int32_t duration = std::max(0, e.Duration);
    if (!e.FileName.empty()) {
      TCompositeItem* item = composite->AddItem(e.FileName, e.TimeLine);
      item->BeginTime = e.BeginTime;
      item->Duration = duration;
      if (e.Volume != 1.0f) {
        const int32_t v = RoundHalfEven32(double{e.Volume} * 1000.0);
        TVolumeParams* fade = item->AddFade();
        fade->AddPoint(0, v);
        fade->AddPoint(duration, v);
      }
    }
    total = std::max(total, int64_t{e.TimeLine} + duration);
  }
  composite->Duration = ClampTo32(std::max<int64_t>(0, total));
  SoundDescription = composite->SaveToText();
  SoundLength = composite->Duration;
}

namespace {

struct TVideoWalk {
  const TIniList* Tracks = nullptr;
  TIniList* Document = nullptr;
  double Start = 0;
  double Length = 0;
  std::set<String> Clips;  // clip GUIDs collected for this slide
  std::vector<TExtraSound> Found;

  void Walk(const TIniList* node, int32_t depth) {
    if (!node || !node->Objects || depth >= TMusicOptionsReader::kMaxDepth) return;
    const int32_t count = TObjectList::GetCount(node->Objects.Get());
    for (int32_t i = 0; i < count; ++i) {
      TIniList* child = TObjectList::GetItem(node->Objects.Get(), i);
      if (IsType(child, u"KeyPoint")) continue;
      if (IsType(child, u"Video")) AddVideo(child);
      Walk(child, depth + 1);
    }
  }

  void AddVideo(const TIniList* video) {
    const String guid = TIniList::ReadItemString(video, u"ClipGUID", u"");
    // Clips are found by GUID in any letter case.
    const String clipKey = CaseFoldCopy(guid);
    const TIniList* clip = Tracks && !guid.empty() ? FindVideoClipByGUID(Tracks, guid) : nullptr;
    static constexpr std::array<StringView, 6> kNames = {u"FPSMultiplier", u"Mute",           u"Duration",
                                                          u"FileName",      u"StartVideoTime", u"LoadFromDisk"};
    const TIniList* keys = clip ? clip : video;
    const std::array<const TIniItem*, 6> found = FindKeys(keys, kNames);
    // The start key has two names; the pictures of the video read it the same way.
    const std::array<const TIniItem*, 7> k = {found[0], found[1], FindVideoStartKey(keys), found[2],
                                              found[3], found[4], found[5]};
    const double multiplier = TIniItem::AsFloat(k[0], 1);
    bool muted = TIniItem::AsBoolean(k[1], false) || !(multiplier == 1);
    const double vekTime = TIniItem::AsFloat(k[2], 0);
    const double duration = TIniItem::AsFloat(k[3], 0);
    TExtraSound sound;
    sound.TimeLine = RoundHalfEven32(vekTime);
    sound.BeginTime = RoundHalfEven32(TIniItem::AsFloat(k[5], 0));
    if (clip) {
      if (Start > FindMediaSlideStart(Document, guid) || Clips.count(clipKey) > 0) muted = true;
      sound.Duration = RoundHalfEven32(duration);
    } else {
      sound.Duration = RoundHalfEven32(std::min(duration, Length - vekTime));
    }
    String name = TIniItem::GetString(k[4]);
    // Only a name with a macro can change; asking the disk about the others
    // would cost a file-system call per video for nothing.
    if (name.find(u'%') != String::npos && FileExistsExpanded(name)) name = ExpandFolderMacros(name);
    if (muted || SameTextFolded(ExtractFileExt(name), u".gif")) return;
    if (TIniItem::AsBoolean(k[6], false)) name = u"LoadFromDisk:" + name;
    sound.FileName = name;
    // Nonsense times (not numbers, far out of range) place nothing.
    if (sound.TimeLine == kIntIndefinite32 || sound.BeginTime == kIntIndefinite32 ||
        sound.Duration == kIntIndefinite32)
      return;
    Found.push_back(std::move(sound));
    if (clip) Clips.insert(clipKey);
  }
};

}  // namespace

std::vector<TExtraSound> TMusicOptionsReader::CollectSlideVideos(TIniList* document, const TShowFace* show,
                                                                 const TIniList* section) {
  TVideoWalk walk;
  walk.Document = document;
  walk.Tracks = TIniList::FindSection(document, u"Tracks");
  const int32_t n = NumberAfter(TIniItem::GetName(section), u"Slide");
  if (n >= 1) {
    TIniList* times = TIniList::FindSection(document, u"Times");
    walk.Start = n == 1 ? 0 : TIniItem::AsFloat(TIniList::FindItemIndexed(times, u"opt_synchpos", n - 1), 0);
    const double next = TIniItem::AsInteger(TIniList::FindItemIndexed(times, u"opt_synchpos", n), kNoLimit);
    double transition = 0;
    if (show && n < show->SlideCount()) {
      transition = show->SlideEffectDuration(n);
    } else if (show && SameTextFolded(TIniList::ReadString(document, u"Main", u"opt_repeat", u""), u"repeat")) {
      transition = show->SlideEffectDuration(0);
    }
    walk.Length = transition + (next - walk.Start);
  }
  walk.Walk(section, 0);
  return std::move(walk.Found);
}
