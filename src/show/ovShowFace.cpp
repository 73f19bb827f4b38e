/*
 * Finds the section, times and transition length for a running slide number. Times wrap past the
 * last slide in every mode, transition lengths only under Repeat.
 */
#include "show/ovShowFace.h"

#include "foundation/ovIni.h"
#include "foundation/udTypes.h"

TIniList* TShowFace::GetSlideSection(int32_t n) const {
  // INT32_MAX is refused because n + 1 would overflow below.
  if (n < 0 || n == INT32_MAX) return nullptr;
  return TIniList::FindSection(Document(), u"Slide" + IntToStrW(n + 1));
}

int32_t TShowFace::GetSlideTiming(int32_t n, TSlideInfo& timing) const {
  const int32_t count = SlideCount();
  timing.InDuration = 0;
  timing.OutDuration = 0;
  if (n == -1) {
    timing.StartTime = -1073741823.0;
    timing.EndTime = 0;
    if (count > 0) timing.OutDuration = Slide(0).InDuration;
    return -1;
  }
  if (n < -1) {
    timing.StartTime = -2147483647.0;
    timing.EndTime = -1073741823.0;
    return -1;
  }
  if (count <= 0) {
    timing.StartTime = 0;
    timing.EndTime = 0;
    return 0;
  }
  // With 3 slides, n = 7 gives repeat 2 and slide 1, whose times move by two show lengths while
  // its durations stay as they are.
  const int32_t repeat = n / count;
  const TSlideInfo& slide = Slide(n - repeat * count);
  timing.StartTime = slide.StartTime;
  timing.EndTime = slide.EndTime;
  timing.InDuration = slide.InDuration;
  timing.OutDuration = slide.OutDuration;
  const double shift = repeat * ShowLength();
  if (shift > 0) {
    timing.StartTime += shift;
    timing.EndTime += shift;
  }
  return repeat;
}

double TShowFace::GetEffectDuration(int32_t n) const {
  const int32_t count = SlideCount();
  if (count <= 0) return 0;
  if (RepeatMode() != TRepeatMode::Repeat && n >= count) return 0;
  return SlideEffectDuration(n % count);
}
