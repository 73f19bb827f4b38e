#include "player/MainUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/ovNumeric.h"
#include "foundation/udStringUtils.h"
#include "player/ovVekSource2.h"

namespace in_MainUnit {

// A show time in whole ms, kept within the int32 range (a slide far into a
// repeating show lies beyond it).
int32_t WholeMs(double t) {
  if (std::isnan(t)) return 0;
  constexpr double kMax = std::numeric_limits<int32_t>::max() - 1;
  return RoundHalfEven32(std::clamp(t, -kMax, kMax));
}

// A sum of two whole-ms times without overflow.
int32_t AddMs(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max() - 1));
}

constexpr char16_t kVersion[] = u"11";
constexpr char16_t kBetaLabel[] = u"";

}  // namespace in_MainUnit

using namespace in_MainUnit;

void TMainSlideArithmetic::Timing(int32_t n, int32_t& start, int32_t& incoming) const {
  TSlideInfo t;
  Source->GetSlideTiming(n, t);
  start = WholeMs(t.StartTime);
  incoming = WholeMs(t.InDuration);
}

bool TMainSlideArithmetic::IsPastLastSlide(int32_t n) const {
  return Source && Source->RepeatMode() != TRepeatMode::Repeat && n == Source->SlideCount();
}

int32_t TMainSlideArithmetic::SlideStartTime(int32_t n) const {
  if (!Source) return 0;
  n = std::max(n, 0);
  int32_t start = 0, incoming = 0;
  Timing(n, start, incoming);
  if (incoming == 0 && !IsPastLastSlide(n)) start = AddMs(start, 1);
  return start;
}

int32_t TMainSlideArithmetic::SlideAt(int32_t time) const { return Source ? Source->SlideAtTime(time) : 0; }

int32_t TMainSlideArithmetic::NextSlideTime(int32_t time, bool paused) const {
  if (!Source) return 0;
  const int32_t last =
      Source->RepeatMode() == TRepeatMode::Repeat ? std::numeric_limits<int32_t>::max() - 1 : Source->SlideCount() - 1;
  int32_t i = std::min(last, Source->SlideAtTime(time));
  TSlideInfo t;
  Source->GetSlideTiming(i, t);
  // Forward to the first slide that starts after time, never past the last
  // slide of a show that does not repeat. Starts compare unrounded and
  // unclamped, so the walk ends far into a repeating show too.
  while (i < last) {
    ++i;
    Source->GetSlideTiming(i, t);
    if (t.StartTime > time) break;
  }
  const int32_t s = WholeMs(t.StartTime), incoming = WholeMs(t.InDuration);
  if (incoming == 0 && !IsPastLastSlide(i)) return AddMs(s, 1);
  return paused ? AddMs(s, incoming) : s;
}

int32_t TMainSlideArithmetic::PrevSlideTime(int32_t time) const {
  if (!Source) return 0;
  int32_t i = Source->SlideAtTime(time);
  // Before the show there is nothing to go back to.
  if (i < 0) return 0;
  TSlideInfo t;
  Source->GetSlideTiming(i, t);
  if (time < WholeMs(t.EndTime)) {
    --i;
    if (i <= 0) return 0;
  }
  int32_t start = 0, incoming = 0;
  Timing(i, start, incoming);
  const int32_t r = AddMs(start, incoming);
  if (int64_t{time} - r >= 500) return r;
  --i;
  if (i <= 0) return 0;
  Timing(i, start, incoming);
  return AddMs(start, incoming);
}

int32_t TMainSlideArithmetic::FindSlideByName(const String& name) const {
  if (!Source) return -1;
  for (int32_t i = 0; i < Source->SlideCount(); ++i)
    if (Source->Slide(i).SlideName == name) return i;
  return -1;
}

String EnsureUrlPrefix(const std::vector<String>& prefixes, const String& url) {
  if (prefixes.empty()) return url;
  for (const String& prefix : prefixes) {
    if (url.size() >= prefix.size() && LowerCaseW(StringView(url).substr(0, prefix.size())) == LowerCaseW(prefix))
      return url;
  }
  return prefixes.front() + url;
}

String BuildShowFilter(const std::vector<String>& extensions, bool reversed) {
  String filter;
  const size_t n = extensions.size();
  for (size_t k = 0; k < n; ++k) {
    filter += k == 0 ? u"*." : u";*.";
    filter += extensions[reversed ? n - 1 - k : k];
  }
  return filter;
}

String GetVersionTitle() {
  String version = kVersion;
  if (version.find(u'.') == String::npos) version += u".0";
  String title = u"Brinmoor " + version;
  if (kBetaLabel[0] != 0) title += String(u" Beta ") + kBetaLabel;
  return title;
}
