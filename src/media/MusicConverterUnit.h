// The music of a show document as composite soundtrack descriptions: a
// "Music" object (tracks of music items with cross-fades, pauses, fades,
// volumes and items pinned to the start of a linked slide, options and a
// sound comment) plus extra sounds (the audio of a slide's videos) becomes
// the music description and the sound description.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"

class TIniList;
class TShowFace;

// A sound placed beside the comment: a slide video's audio.
struct TExtraSound {
  // "LoadFromDisk:" + path for a file read from disk.
  String FileName;
  int32_t TimeLine = 0;   // ms on the description's time line
  int32_t BeginTime = 0;  // ms into the file
  int32_t Duration = 0;   // ms played
  float Volume = 1.0f;    // 1 = unchanged
};

// Objects of the music tree are recognised by their name or their type
// (case-insensitive); the first child object of node that is kind, or nil.
TIniList* FindMusicObject(const TIniList* node, StringView kind);

class TMusicOptionsReader : public TRefObject {
 public:
  // Nesting of tracks and of objects around videos that the walks follow.
  static constexpr int32_t kMaxDepth = 256;

  // The document may be nil: no slide starts, no linked audio, so nothing
  // is pinned. Slide starts and links are read only from the keys and
  // sections the document has.
  explicit TMusicOptionsReader(TIniList* document);

  // The longest the sound may last, ms; 0 = no limit. Set before Build.
  int32_t SlideLimit = 0;

  String MusicDescription;
  int32_t MusicLength = 0;
  // "IsRepeat" of the last options object met by the last Build.
  bool Repeat = false;
  String SoundDescription;
  int32_t SoundLength = 0;

  // Both descriptions from the "Music" object (may be nil) and the extras.
  void Build(TIniList* music, std::span<const TExtraSound> extra);

  // Start of slide i (0-based) in ms; the starts never decrease. Slides at
  // or past the count start where the last present key put them.
  int32_t SlideStart(int32_t i) const;
  // max(1, "opt_slidescount").
  int32_t SlideStartCount() const { return startCount_; }
  // The slide index a linked GUID (braces included) is pinned to, or -1.
  int32_t LinkedSlide(StringView guid) const;
  // The item's pinned start on the music time line, or -1.
  int32_t SyncTime(const TIniList* item) const;

  // The audio of the videos of one slide section, positioned on the
  // slide's time line.
  static std::vector<TExtraSound> CollectSlideVideos(TIniList* document, const TShowFace* show,
                                                     const TIniList* section);

 private:
  struct TEntry {
    TIniList* Node = nullptr;  // nil: a track boundary
  };
  void CollectItems(const TIniList* node, int32_t depth, std::vector<TEntry>& items);
  void AddSoundComment(const TIniList* comment, std::span<const TExtraSound> extra);

  int32_t startCount_ = 1;
  // (key number k, largest start of keys 1..k), by k.
  std::vector<std::pair<int32_t, int32_t>> starts_;
  std::map<String, int32_t> linked_;
  // During Build: the extras a comment is laid out with, and whether the
  // "Music" object itself had a comment.
  std::span<const TExtraSound> extra_;
  bool commentSeen_ = false;
};
