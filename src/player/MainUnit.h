// The player's main window: the slide arithmetic its navigation uses, the
// address and filter helpers of its actions and dialogs, and its version
// title.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ovString.h"

class TVekSource;

// Navigation times on an opened show's time line, in whole ms. Without a
// show every answer is the one for an empty show (0, -1, false).
struct TMainSlideArithmetic {
  const TVekSource* Source = nullptr;

  // The show does not repeat and n is its slide count (past the last slide).
  bool IsPastLastSlide(int32_t n) const;
  // Where slide n starts; one ms in when it has no incoming transition (so
  // the slide itself, not the end of the one before, is shown). n < 0
  // counts as 0.
  int32_t SlideStartTime(int32_t n) const;
  // The start of the first slide after time; paused, the end of its
  // incoming transition. On the last slide of a show that does not repeat
  // it stays at that slide's start.
  int32_t NextSlideTime(int32_t time, bool paused) const;
  // The end of the previous slide's incoming transition, or of the one
  // before when time is less than 500 ms past it; 0 at the first slides.
  int32_t PrevSlideTime(int32_t time) const;
  // The slide shown at time; 0 without a show.
  int32_t SlideAt(int32_t time) const;
  // The first slide whose name equals name exactly, else -1.
  int32_t FindSlideByName(const String& name) const;

 private:
  // Start and incoming transition of slide n (repetitions included), ms.
  void Timing(int32_t n, int32_t& start, int32_t& incoming) const;
};

// url when it begins with one of the prefixes (its head compared without
// case), else the first prefix followed by url.
String EnsureUrlPrefix(const std::vector<String>& prefixes, const String& url);

// "*.a;*.b;..." of the extensions, from the last one when reversed.
String BuildShowFilter(const std::vector<String>& extensions, bool reversed);

// "Brinmoor " and the program's version ("11.0").
String GetVersionTitle();
