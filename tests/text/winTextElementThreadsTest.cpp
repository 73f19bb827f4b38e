/*
 * Runs text layout and glyph outlining on four threads at once and compares each result with one
 * computed beforehand on the main thread. Every layout uses a new element and every thread its own
 * vectorizer, so only state inside the library is shared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "text/winTextElement.h"
#include "text/winTextVectorizer.h"

namespace in_winTextElementThreadsTest {

namespace {

// Layouts and outlines from several threads agree with one thread's.
TEST(TextLayoutThreads, ConcurrentLayoutsAndOutlinesAgree) {
  const String texts[] = {u"Hello \u05E9\u05DC\u05D5\u05DD world", u"abc \u0645\u0631\u062D\u0628\u0627 e\u0301 def",
                          u"\u05D0\u05D1 12 cd \u0915\u093F"};
  const TFontParams font = MakeFontParams(u"Arial", 14, 0, TFColor{}, TFColor{}, 1);
  auto widthOf = [&](const String& t) {
    auto e = MakeRef<TWinTextElement>(font, 0);
    e->InsertText(0, t, 0, static_cast<int32_t>(t.size()));
    return e->GetWidth();
  };
  // Filled before the threads start and only read by them, so it needs no lock.
  std::vector<int32_t> expected;
  for (auto& t : texts) expected.push_back(widthOf(t));
  TRef<TVectorizer> v0 = VectorizerHook()();
  TGlyphID id{u"Arial:", 36, 40.0f};
  TPath reference;
  v0->GetGlyphOutlines(id, reference);

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      TRef<TVectorizer> v = VectorizerHook()();
      for (int i = 0; i < 10; ++i) {
        // The thread number shifts the starting text, so different threads tend to lay out
        // different texts at the same moment.
        size_t k = static_cast<size_t>(t + i) % 3;
        if (widthOf(texts[k]) != expected[k]) ++mismatches;
        TPath p;
        v->GetGlyphOutlines(id, p);
        if (p.Count != reference.Count) ++mismatches;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace

}  // namespace in_winTextElementThreadsTest
