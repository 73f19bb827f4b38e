// The opened show as the player sees it: the show document with its file
// access, the show-wide options read once, the time line of all slides, the
// slide at a given time, the end action and program of each slide, and the
// transition that leads into each slide, with a shuffled pool of the show's
// enabled library transitions for the slides that use the project default.
//
// Everything but the transition pool is fixed by the constructor and read
// from any thread. GetSlideEffect changes the pool state and is called from
// one thread at a time (the slide loader's worker).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "show/ovShowFace.h"

class TIniFile;
class TIniList;
class TVekEffect;
class TVekFileAccessor;
class TVEKEffectManager;
class TEffectProp;

using TSlideInfoList = std::vector<TSlideInfo>;

class TVekSource : public TShowFace {
 public:
  // Both are required (assertion). The source holds a reference to each
  // until it is disposed, so ownsDocument changes nothing: a caller that
  // keeps the document keeps its own reference. Slide ends that go back raise the assertion "Incorrect time".
  // The slide count is "opt_slidescount" of "Times", but never more than the
  // document has entries to describe slides with (keys of "Times" plus
  // sections), so a huge count costs nothing.
  TVekSource(TRef<TIniFile> document, TRef<TVekFileAccessor> fileAccessor, bool ownsDocument = true);

  // The running program's file name (Windows form); a name ending in ".scr"
  // makes every show opened a repeating full-screen screen saver. Tests
  // replace it.
  static String (*ProgramFileNameFunc)();

  // TShowFace.
  TIniFile* Document() const override { return document_.Get(); }
  TVekFileAccessor* FileAccessor() const override { return accessor_.Get(); }
  int32_t SlideCount() const override { return slideCount_; }
  double ShowLength() const override { return showLength_; }
  TRepeatMode RepeatMode() const override { return repeatMode_; }
  const TSlideInfo& Slide(int32_t i) const override { return slides_[static_cast<size_t>(i)]; }
  double SlideEffectDuration(int32_t n) const override;
  // Through the show's slide order.
  TIniList* GetSlideSection(int32_t n) const override;

  TVEKEffectManager* EffectManager() const { return effectManager_.Get(); }
  TIniList* MainSection() const { return mainSection_; }
  TIniList* TimesSection() const { return timesSection_; }
  const TSlideInfoList& Slides() const { return slides_; }

  // "opt_scr_width" and "opt_scr_height" of "Main"; a side below 1 makes the
  // size 1920 x 1080.
  int32_t DesignWidth() const { return designWidth_; }
  int32_t DesignHeight() const { return designHeight_; }
  // "opt_scr_hidercolor" as $00RRGGBB.
  uint32_t HiderColor() const { return hiderColor_; }
  float UnsharpAmount() const { return unsharpAmount_; }
  // The project's default transition time, ms.
  double DefaultTime() const { return defaultTime_; }
  bool IsScreenSaver() const { return isScreenSaver_; }
  bool PauseWhenInactive() const { return pauseWhenInactive_; }
  // False for a show without slides or whose slides all have length 0: no
  // slide loader or producer is to be run on it.
  bool HasSlidesToLoad() const { return slideCount_ > 0 && showLength_ > 0; }

  // The first slide index N (-1, 0, 1, ...) whose timing (GetSlideTiming,
  // repetitions included) has StartTime <= t <= EndTime: t <= 0 gives -1 and
  // a border between two slides gives the earlier one. -1 when no slide
  // holds t (not a number, before the show, a show without length, beyond
  // the last index).
  int32_t SlideAtTime(double t) const;

  // The slides visible at show time t, walking from the cursor (where the
  // last search ended) with times rounded to whole ms: first is where the
  // walk ends, last is first + 1 while the next slide's incoming transition
  // runs. The cursor stays within -1 .. 2^31-2. False, with first = last =
  // the cursor unchanged, when t is not a number or the show has nothing to
  // load.
  bool FindSlideWindow(double t, int32_t& cursor, int32_t& first, int32_t& last) const;
  // The show times from <= t <= to over which FindSlideWindow, walking from
  // a cursor at first, ends at first again (from is -infinity for -1, to
  // +infinity for the highest index). False when the show has nothing to
  // load.
  bool SlideWindowSpan(int32_t first, double& from, double& to) const;

  // Slide n's "Pers_EndAction": true for "pause" and "loop"; loopLength is the
  // slide's length after its incoming transition for "loop", else 0. False
  // for n outside the slides.
  bool GetEndAction(int32_t n, double& loopLength) const;
  // Slide n's "RunAppFN" when its "Pers_RunApp" is on and the name is not
  // empty; otherwise false and fileName is left alone.
  bool GetRunApp(int32_t n, String& fileName) const;

  // The transition into slide n (wrapped by the slide count), its duration
  // and softness; nil for a cut. A slide using the project default picks the
  // next transition of the shuffled pool. Nil without slides.
  TRef<TVekEffect> GetSlideEffect(int32_t n, double& duration, double& softness);

  // The enabled library transitions (read-only view for tools and tests).
  int32_t EffectPoolCount() const { return static_cast<int32_t>(effectPool_.size()); }
  TVekEffect* EffectPoolItem(int32_t i) const { return effectPool_[static_cast<size_t>(i)].Get(); }

  ~TVekSource() override;
  void Dispose() override;

 private:
  // Slide n's start, end and outgoing transition as GetSlideTiming gives
  // them.
  struct TWrapped {
    double Start, End, Out;
  };
  TWrapped Wrapped(int32_t n) const;
  // The end of slide n plus its outgoing transition, rounded.
  double VisibleEnd(int32_t n) const;
  void BuildEffectPool();
  void ComputeTimings();
  TRef<TVekEffect> PickPoolEffect(int32_t n);
  TRef<TVekEffect> MakeEffectByStdIndex(TEffectProp* effect, int32_t n);
  void ShuffleIntArray(std::vector<int32_t>& a);
  int32_t RandomInt(int32_t n);

  TRef<TVEKEffectManager> effectManager_;
  TRef<TIniFile> document_;
  TRef<TVekFileAccessor> accessor_;
  TIniList* mainSection_ = nullptr;
  TIniList* timesSection_ = nullptr;
  TSlideInfoList slides_;
  int32_t slideCount_ = 0;
  TRepeatMode repeatMode_ = TRepeatMode::Repeat;
  double showLength_ = 0;
  bool poolParity_ = false;
  int32_t poolCounter_ = 0;
  uint32_t hiderColor_ = 0;
  float unsharpAmount_ = 0;
  double defaultTime_ = 0;
  std::vector<TRef<TVekEffect>> effectPool_;
  std::vector<int32_t> poolOrder_;
  bool isScreenSaver_ = false;
  bool pauseWhenInactive_ = true;
  int32_t designWidth_ = 1920;
  int32_t designHeight_ = 1080;
  // The extremes of the slides' ends and outgoing transitions: they bound
  // the visible ends of any repetition of the show.
  double endMin_ = 0, endMax_ = 0, outMin_ = 0, outMax_ = 0;
  // The pool's own generator, seeded from the tick.
  std::mt19937 random_;
};
