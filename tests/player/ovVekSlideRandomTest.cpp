// Slide sections through the shared per-project order lists, and the
// random-key shuffle.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "player/ovVekSlideRandom.h"
#include "player/ovVekSource2.h"
#include "show/ovVekFileAccessor2.h"

namespace in_ovVekSlideRandomTest {

namespace {

// Parses a document from text in memory, so each test controls the exact sections and no file is
// read.
TRef<TIniFile> Doc(const std::string& text) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  return doc;
}

// The count says three slides, but a Slide6 section also exists, so positions beyond the list can
// be told from positions without a section. The lowercase slide3 header exercises lookup that
// ignores case.
std::string ThreeSlides(const std::string& path) {
  return "[Main]\nProjectFilePath=" + path +
         "\n[Times]\nopt_slidescount=3\n[Slide1]\nslideid=a\n[Slide2]\n[slide3]\n[Slide6]\nslideid=six\n";
}

}  // namespace

TEST(SlideOrder, PositionsMapToSlideSections) {
  // An empty path gives no shared list, yet positions must map to the same sections as with one.
  for (const std::string path : {"", "Z:\\shows\\order-a.vek"}) {
    SCOPED_TRACE(path);
    TRef<TIniFile> doc = Doc(ThreeSlides(path));
    TIniFile* d = doc.Get();
    EXPECT_EQ(FindSlideOrder(d) != nullptr, !path.empty());
    EXPECT_EQ(GetSlideSection(d, 0), TIniList::FindSection(d, u"Slide1"));
    EXPECT_EQ(GetSlideSection(d, 2), TIniList::FindSection(d, u"Slide3"));  // case ignored
    EXPECT_EQ(GetSlideSection(d, 3), nullptr);
    // Position 5 lies beyond the three entries, so it stands for itself and the section number is
    // 5 + 1 = 6.
    EXPECT_EQ(GetSlideSection(d, 5), TIniList::FindSection(d, u"Slide6"));  // past the list
    EXPECT_EQ(GetSlideSection(d, -1), nullptr);
    // Adding 1 to this position would overflow int32_t; the expected answer is null.
    EXPECT_EQ(GetSlideSection(d, INT32_MAX), nullptr);
    if (TSlideRandomList* order = FindSlideOrder(d)) {
      // Asking past the end does not grow the list.
      ASSERT_EQ(order->Pairs().size(), 3u);
      for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(order->Pairs()[static_cast<size_t>(i)].SlideIndex, i);
      EXPECT_EQ(order->SlideIndexAt(1000000), 1000000);
    }
  }
  EXPECT_THROW(GetSlideSection(nullptr, 0), EAssertionFailed);
  // Here the document has a slide count but no project path: building a list directly raises,
  // while FindSlideOrder answers null for an empty path.
  EXPECT_THROW(MakeRef<TSlideRandomList>(Doc("[Times]\nopt_slidescount=2\n").Get()), EAssertionFailed);
}

TEST(SlideOrder, OneListPerProjectPath) {
  TRef<TIniFile> a = Doc(ThreeSlides("Z:\\shows\\Shared.vek"));
  // Differs from the first path only in letter case, so both documents must get the same list
  // object.
  TRef<TIniFile> b = Doc(ThreeSlides("z:\\SHOWS\\shared.vek"));
  TRef<TIniFile> c = Doc(ThreeSlides("Z:\\shows\\other.vek"));
  EXPECT_EQ(FindSlideOrder(a.Get()), FindSlideOrder(b.Get()));
  EXPECT_NE(FindSlideOrder(a.Get()), FindSlideOrder(c.Get()));
}

TEST(SlideOrder, CountsAreBoundedByTheDocument) {
  struct Case {
    const char* count;
    size_t most;
  };
  // The second value is an upper limit, not the exact size: a count of 2147483647 over three
  // sections may give at most 9 entries.
  const Case cases[] = {{"0", 0}, {"-5", 0}, {"2147483647", 9}, {"abc", 0}, {"3", 3}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // Lists are shared by path, so each case needs its own; otherwise a later case could get the
    // list made for an earlier count.
    TRef<TIniFile> doc = Doc("[Main]\nProjectFilePath=Z:\\bounded" + std::to_string(n++) +
                             ".vek\n[Times]\nopt_slidescount=" + c.count + "\n[Slide1]\n[Slide2]\n[Slide3]\n");
    TSlideRandomList* order = FindSlideOrder(doc.Get());
    ASSERT_NE(order, nullptr);
    EXPECT_LE(order->Pairs().size(), c.most);
    // Holds even for a count of 0, where position 2 is past an empty list and maps to itself.
    EXPECT_EQ(GetSlideSection(doc.Get(), 2), TIniList::FindSection(doc.Get(), u"Slide3"));
  }
}

TEST(SlideOrderThreads, ReadersWhileListsAreMade) {
  // Several threads ask for sections of shows of the same and of new project
  // paths at once, far past the lists' ends.
  std::vector<TRef<TIniFile>> docs;
  std::vector<TRef<TVekSource>> shows;  // opened as the player opens them
  for (int i = 0; i < 8; ++i) {
    // Eight documents share three paths: 0, 3 and 6 use show0, so separate documents meet on one
    // list.
    docs.push_back(Doc(ThreeSlides("Z:\\threads\\show" + std::to_string(i % 3) + ".vek")));
    shows.push_back(MakeRef<TVekSource>(docs.back(), MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>())));
  }
  std::vector<std::thread> threads;
  // One counter per thread, read only after the joins, so the counting needs no lock.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        TIniFile* d = docs[static_cast<size_t>((t + round) % 8)].Get();
        if (GetSlideSection(d, 0) != TIniList::FindSection(d, u"Slide1")) ++wrong[static_cast<size_t>(t)];
        // Round 0 asks for position 5, which is Slide6; later rounds ask for 6 to 204, which have
        // no section.
        if (GetSlideSection(d, 5 + round) != (round == 0 ? TIniList::FindSection(d, u"Slide6") : nullptr))
          ++wrong[static_cast<size_t>(t)];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

TEST(SlideOrder, ShuffleByRandomKeys) {
  ShuffleByRandomKeys(nullptr, 0);  // nothing to do
  TPair one{7, 0};
  ShuffleByRandomKeys(&one, 1);
  EXPECT_EQ(one.SlideIndex, 7);
  EXPECT_GE(one.Key, 0);
  EXPECT_LT(one.Key, 1000000);

  // A permutation sorted by its keys; over many shuffles every item comes
  // first sometimes.
  std::vector<int> firsts(10, 0);
  // With an even shuffle, one item misses first place in all 300 rounds with probability 0.9^300,
  // about 2e-14, so a chance failure is negligible.
  for (int round = 0; round < 300; ++round) {
    std::vector<TPair> items(10);
    for (int i = 0; i < 10; ++i) items[static_cast<size_t>(i)].SlideIndex = i;
    ShuffleByRandomKeys(items.data(), 10);
    // Equal keys are allowed, since two items can draw the same number.
    for (size_t i = 1; i < items.size(); ++i) ASSERT_LE(items[i - 1].Key, items[i].Key);
    for (const TPair& p : items) ASSERT_TRUE(p.Key >= 0 && p.Key < 1000000);
    std::vector<int> seen;
    for (const TPair& p : items) seen.push_back(p.SlideIndex);
    // Sorting a copy of the indices and comparing it with 0 to 9 shows that no item was lost or
    // doubled.
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < 10; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i);
    ++firsts[static_cast<size_t>(items[0].SlideIndex)];
  }
  for (int f : firsts) EXPECT_GT(f, 0);
}

}  // namespace in_ovVekSlideRandomTest
