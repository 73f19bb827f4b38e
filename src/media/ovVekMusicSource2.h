// What an opened show sounds like, read once when it opens: whether music
// is on, whether the show's music follows the show clock, the show's music
// as a play list, and per slide its timing and its sound (composite
// descriptions built by the music reader).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "show/ovShowFace.h"

struct TPlayItem {
  // What the output player opens: here always a composite description.
  String FileName;
  double Start = 0;         // ms within the list's time
  double FilePosition = 0;  // ms into the file
  double Duration = 0;      // ms played
};

class TPlayList : public TRefObject {
 public:
  explicit TPlayList(bool loop) : Loop(loop) {}

  // Repeats after its total length.
  bool Loop;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // The latest end of any item, ms.
  double TotalLength() const { return totalLength_; }

  void Clear();
  // The new index.
  int32_t Add(const TPlayItem& item);
  // An item starting at the current total length, from the file's start.
  int32_t Append(const String& fileName, double duration);
  // Item i; past the count (a looping list), item i mod count moved by whole
  // total lengths. An empty list gives a zero item; a negative i is an
  // assertion failure.
  TPlayItem GetItem(int32_t i) const;

  void Dispose() override;

 private:
  std::vector<TPlayItem> items_;
  double totalLength_ = 0;
};

class TSlideMusicInfo : public TRefObject {
 public:
  // The slide's timing as the show gives it (no name).
  TSlideInfo Timing;
  // The slide's sound description; empty when the slide has no sound.
  String Sound;
  double SoundStart = 0;  // always 0
  double SoundLength = 0;
};

class TVekMusicSource : public TRefObject {
 public:
  // The show is required (assertion). A slide without its section is the
  // assertion "Slide not Found".
  explicit TVekMusicSource(TShowFace* source);

  bool Enabled() const { return enabled_; }
  bool Synchronised() const { return synchronised_; }
  bool Loop() const { return loop_; }
  bool LimitedToSlide() const { return limited_; }
  TPlayList* PlayList() const { return playList_.Get(); }
  int32_t SlideCount() const { return static_cast<int32_t>(slides_.size()); }
  TSlideMusicInfo* SlideInfo(int32_t index) const { return slides_[static_cast<size_t>(index)].Get(); }
  double ShowLength() const { return source_->ShowLength(); }
  TShowFace* Source() const { return source_.Get(); }

  void Dispose() override;

 private:
  void BuildSlideInfos();

  TRef<TShowFace> source_;
  bool enabled_ = false;
  bool synchronised_ = false;
  bool loop_ = false;
  bool limited_ = true;
  std::vector<TRef<TSlideMusicInfo>> slides_;
  TRef<TPlayList> playList_;
};
