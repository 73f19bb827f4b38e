// The opened show as the sound side sees it: its document and file access,
// the slide time line with its repetitions, the repeat mode, the section of
// each slide and the transition lengths. The opened show implements it; the
// music reader, the music source and the music player only read through it.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"

class TIniFile;
class TIniList;
class TVekFileAccessor;

// The timing of one slide on the show time line, ms.
struct TSlideInfo {
  double StartTime = 0;
  double EndTime = 0;
  // The transition into this slide; never longer than the slide.
  double InDuration = 0;
  // The transition into the next slide; not clipped.
  double OutDuration = 0;
  String SlideName;
};

// "opt_repeat" of "Main": the index in "repeat", "close", "stop".
enum class TRepeatMode : uint8_t { Repeat = 0, Close = 1, Stop = 2 };

class TShowFace : public TRefObject {
 public:
  // Borrowed; live as long as the show.
  virtual TIniFile* Document() const = 0;
  // Never nil.
  virtual TVekFileAccessor* FileAccessor() const = 0;
  virtual int32_t SlideCount() const = 0;
  // End of the last slide; 0 without slides.
  virtual double ShowLength() const = 0;
  virtual TRepeatMode RepeatMode() const = 0;
  // The record of slide i, 0 <= i < SlideCount.
  virtual const TSlideInfo& Slide(int32_t i) const = 0;
  // The transition length the show's effects give slide n (n < 0: the
  // project's default time), without any repeat rule.
  virtual double SlideEffectDuration(int32_t n) const = 0;
  // The section of the slide shown at position n (0-based), or nil; nil
  // for a negative n. Plain order: section "Slide" + (n + 1).
  virtual TIniList* GetSlideSection(int32_t n) const;

  // Fills the times of slide n (not its name) and returns its repetition:
  // n = -1 is the moment before the show (ends at 0, its outgoing
  // transition is slide 0's), n < -1 lies before that; n at or past the
  // slide count is slide n mod count shifted by whole show lengths,
  // whatever the repeat mode says. Without slides, n >= 0 gives a zero
  // timing at the show's end (0) and returns 0.
  int32_t GetSlideTiming(int32_t n, TSlideInfo& timing) const;
  // 0 past the last slide when the show does not repeat; otherwise the
  // transition of slide n mod count (a negative n: the default time). 0
  // without slides.
  double GetEffectDuration(int32_t n) const;
};
