/*
 * Finds the document section that describes the slide at a show position, and puts pairs into
 * random order. A lookup goes from GetSlideSection to the order list of the document's project
 * path, which turns the position into a section number, and then to the section by name. Lists are
 * made and found under the registry's lock, but read without it, since their pairs stay as the
 * constructor filled them.
 */
#include "player/ovVekSlideRandom.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <unordered_map>

#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/udTypes.h"

namespace {

// Order lists by case-folded project path, for the life of the process.
struct TOrderRegistry {
  std::mutex Lock;
  std::unordered_map<String, TRef<TSlideRandomList>> Lists;
};

TOrderRegistry& Registry() {
  static TOrderRegistry registry;
  return registry;
}

// The shuffle's own generator, apart from the process-wide one that the
// other threads draw from.
struct TShuffleRandom {
  std::mutex Lock;
  std::mt19937 Gen{static_cast<uint32_t>(TickCount64())};
};

TShuffleRandom& ShuffleRandom() {
  static TShuffleRandom random;
  return random;
}

}  // namespace

TSlideRandomList::TSlideRandomList(TIniList* document) {
  OV_ASSERT(TIniList::FindSection(document, u"Main"), u"No Main section for the slide order");
  TIniList* times = TIniList::FindSection(document, u"Times");
  // Summed in 64 bits. A stated count of 1000000 in a document with 5 "Times" keys and 8 entries
  // of its own gives 13 pairs.
  const int64_t entries = static_cast<int64_t>(TIniList::GetCount(times)) + TIniList::GetCount(document);
  const int64_t count =
      std::clamp<int64_t>(TIniItem::AsInteger(TIniList::FindItem(times, u"opt_slidescount"), 0), 0, entries);
  pairs_.resize(static_cast<size_t>(count));
  for (size_t i = 0; i < pairs_.size(); ++i) pairs_[i].SlideIndex = static_cast<int32_t>(i);
}

int32_t TSlideRandomList::SlideIndexAt(int32_t n) const {
  if (n >= 0 && static_cast<size_t>(n) < pairs_.size()) return pairs_[static_cast<size_t>(n)].SlideIndex;
  return n;
}

TSlideRandomList* FindSlideOrder(TIniList* document) {
  const String path = TIniList::ReadString(document, u"Main", u"ProjectFilePath", u"");
  if (path.empty()) return nullptr;
  TOrderRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.Lock);
  // The subscript adds an empty reference for a new path. Entries are not erased, so the plain
  // pointer returned stays valid after the lock is let go.
  TRef<TSlideRandomList>& list = registry.Lists[CaseFoldCopy(path)];
  if (!list) list = MakeRef<TSlideRandomList>(document);
  return list.Get();
}

TIniList* GetSlideSection(TIniList* document, int32_t n) {
  OV_ASSERT(document, u"No document for the slide order");
  if (n < 0) return nullptr;
  const TSlideRandomList* order = FindSlideOrder(document);
  // Widened so that adding 1 to position INT32_MAX cannot overflow before the range test.
  const int64_t index = order ? order->SlideIndexAt(n) : n;
  if (index + 1 > INT32_MAX) return nullptr;
  return TIniList::FindSection(document, u"Slide" + IntToStrW(static_cast<int32_t>(index + 1)));
}

void ShuffleByRandomKeys(TPair* items, int32_t count) {
  if (count <= 0) return;
  {
    TShuffleRandom& random = ShuffleRandom();
    std::lock_guard<std::mutex> hold(random.Lock);
    // Scales a 32-bit draw to 0 .. 999999 without a division: a draw of 2^31 gives 500000.
    for (int32_t i = 0; i < count; ++i)
      items[i].Key = static_cast<int32_t>((static_cast<uint64_t>(random.Gen()) * 1000000u) >> 32);
  }
  // Each round moves the largest key of the first m items to place m - 1: keys 5, 9, 2 become 5,
  // 2, 9 and then 2, 5, 9.
  for (int32_t m = count; m >= 2; --m) {
    int32_t best = 0;
    for (int32_t p = m - 1; p >= 1; --p)
      if (items[p].Key > items[best].Key) best = p;
    if (best != m - 1) std::swap(items[best], items[m - 1]);
  }
}
