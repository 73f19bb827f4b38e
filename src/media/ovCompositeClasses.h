// The composite soundtrack description: several files placed on one
// timeline, each with its start, offset into the file, length and fades,
// written as a fixed signature followed by an object-text document (one
// line), so that the text can stand where a sound file name is expected.
// Concatenated descriptions play one after the other.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovHashUtils.h"
#include "foundation/ovString.h"

class TIniList;

// The text every description begins with.
inline constexpr StringView kCompositeSignature = u"9213AB40-17BB-458F-9C4C-1806F44BEB65";
// Fade counts above this end the item list.
inline constexpr int32_t kMaxFadeCount = 1000000;

// Non-empty and beginning with the signature (case-sensitive).
bool IsCompositeDescription(StringView text);

// One point of a fade: ms relative to the item's timeline start, and a
// volume with 1000 = unity gain.
struct TVolumeItem {
  int32_t Time = 0;
  int32_t Volume = 0;
};

// One fade: its points in insertion order.
class TVolumeParams : public TRefObject {
 public:
  std::vector<TVolumeItem> Points;
  // Makes the next save drop the fade.
  bool Removed = false;

  void AddPoint(int32_t time, int32_t volume) { Points.push_back({time, volume}); }
  int32_t Count() const { return static_cast<int32_t>(Points.size()); }
  // Points from sections "Vol_" + name + "_" + j, j = 0, 1, ..., up to the
  // first missing or negative volume.
  void Load(TIniList* ini, const String& name);
  void Save(TIniList* ini, const String& name) const;
  // (time ms, volume / divisor) per point; a divisor below 2 divides nothing.
  std::vector<std::pair<float, float>> ToPointArray(int32_t divisor) const;
};

// The fades a document holds: for each fade list (an item's section or
// "MainVolume"), the numbers k of its fades whose first point section
// "Vol_" + list + "_" + k + "_0" is present, in ascending order. Built in
// one pass over the document's sections, so that reading every item's fades
// costs what the document holds, whatever its fade counts say.
class TFadeIndex {
 public:
  explicit TFadeIndex(const TIniList* ini);
  // The fade numbers of the list named section (case-insensitive); nil when
  // it has none.
  const std::vector<int32_t>* Find(StringView section) const;

 private:
  // Names from the description: placed by the keyed hash.
  std::unordered_map<String, std::vector<int32_t>, TKeyedStringHash> lists_;
};

// The fades of an item (tag 1) or the main volume (tag 0).
class TVolumeParamsList : public TRefObject {
 public:
  explicit TVolumeParamsList(int32_t tag) : Tag(tag) {}
  void Dispose() override;

  int32_t Tag;

  void Clear() { fades_.clear(); }
  TVolumeParams* Add();
  int32_t Count() const { return static_cast<int32_t>(fades_.size()); }
  TVolumeParams* GetFade(int32_t i) const { return fades_[static_cast<size_t>(i)].Get(); }
  // "FadeCount" of section, then fade k named section + "_" + k for every k
  // below the count whose points the document holds (a fade without points
  // changes no volume and is not kept). False for a count outside
  // 0..kMaxFadeCount. fades is the index of ini; nil: built for this call.
  bool Load(TIniList* ini, const String& section, const TFadeIndex* fades = nullptr);
  // Drops the fades marked removed, then writes the count and the fades.
  void Save(TIniList* ini, const String& section);

 private:
  std::vector<TRef<TVolumeParams>> fades_;
};

class TCompositeItem : public TRefObject {
 public:
  TCompositeItem();
  void Dispose() override;

  int32_t BeginTime = 0;  // ms offset into the file where playing starts
  TRef<TVolumeParamsList> Fades;
  String FileName;
  int32_t TimeLine = 0;  // ms start on the soundtrack's timeline
  int32_t Duration = 0;  // ms played

  // Section "index"; false for an empty file name or bad fades. fades is
  // the index of ini; nil: built for this call.
  bool Load(TIniList* ini, int32_t index, const TFadeIndex* fades = nullptr);
  // Writes section "index" with the timeline moved by timeOffset.
  void Save(TIniList* ini, int32_t index, int32_t timeOffset);
  TVolumeParams* AddFade() { return Fades->Add(); }
  // Turns a recorded volume curve ("sample:gain" entries, comma-separated,
  // samples at 44100 per second, gains 16.16 fixed point) into one fade,
  // times made strictly increasing and cut at the item's Duration.
  void SetVolumeText(StringView text, int32_t offsetMs);
};

class TCompositeParams : public TRefObject {
 public:
  void Dispose() override;

  std::vector<TRef<TCompositeItem>> Items;
  int32_t Duration = 0;  // ms, length of the whole soundtrack
  TRef<TVolumeParamsList> MainVolume;

  virtual TRef<TCompositeItem> CreateItem();

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  TCompositeItem* GetItem(int32_t i) const { return Items[static_cast<size_t>(i)].Get(); }
  TCompositeItem* AddItem(const String& fileName, int32_t timeLine);
  void RemoveItem(TCompositeItem* item);
  void Clear();
  TVolumeParams* AddMainVolumeFade();

  // The description text; empty when the document cannot be written.
  String SaveToText();
  // Reads one or more concatenated descriptions; true when the result has a
  // duration of at least 1 ms and at least one item.
  bool LoadFromText(StringView text);
};
