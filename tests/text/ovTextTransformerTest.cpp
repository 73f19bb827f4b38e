/*
 * Feeds short animation specs and hand-placed glyphs to the transformer and checks when each glyph
 * appears and disappears. A spec is turned into a transformer, glyph runs are added one by one,
 * and Reset follows before a test reads anything. From there a test either compares the time
 * windows stored for each glyph and phase, or calls SetTime and reads the resulting Params. Times
 * are fractions of the whole display time, so 0 is the start and 1 the end, with phase 0 bringing
 * glyphs in and phase 1 taking them out.
 */
#include "text/ovTextTransformer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "imaging/SysImage.h"
#include "imaging/ovImage.h"
#include "imaging/ovPixelFormat.h"

namespace in_ovTextTransformerTest {

namespace {

struct TGlyphPlace {
  int32_t line, word;
};

// Glyphs 10 x 20 pixels side by side, one per place.
TRef<TTextTransformer> Make(const std::string& spec, const std::vector<TGlyphPlace>& places, double ratio = 1) {
  TRef<TTextTransformer> t = CreateTextTransformer(FromUTF8(spec), ratio);
  int32_t x = 0;
  for (const TGlyphPlace& g : places) {
    t->AddGlyphRun(10, 20, x, 0, g.line, g.word);
    x += 10;
  }
  // Reset has to wait for the last glyph, because a glyph's share of a window depends on how many
  // others it is spread with.
  t->Reset();
  return t;
}

std::vector<TGlyphPlace> OneWord(int n) { return std::vector<TGlyphPlace>(static_cast<size_t>(n), {0, 0}); }

std::vector<double> Starts(const TTextTransformer& t, int32_t phase) {
  std::vector<double> r;
  for (const TGlyphTransform& g : t.Glyphs) r.push_back(g.Windows[phase].Start);
  return r;
}

std::vector<double> Ends(const TTextTransformer& t, int32_t phase) {
  std::vector<double> r;
  for (const TGlyphTransform& g : t.Glyphs) r.push_back(g.Windows[phase].End);
  return r;
}

// The ASSERT leaves only this helper, which keeps the loop from indexing past the shorter list;
// the calling test carries on with its next check.
void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << what << " glyph " << i;
}

TEST(TextTransformer, DefaultSpecRevealsThenHidesGlyphByGlyph) {
  TRef<TTextTransformer> t = Make(DefaultTextAnimation, OneWord(5));
  ExpectNear(Starts(*t, 0), {0, 0.06, 0.12, 0.18, 0.24}, "in");
  ExpectNear(Ends(*t, 0), {0.06, 0.12, 0.18, 0.24, 0.30}, "in");
  // The out phase takes the last 0.30, so it begins at 0.70 and gives each of the five glyphs 0.30
  // / 5 = 0.06, in the same order as they came in.
  ExpectNear(Starts(*t, 1), {0.70, 0.76, 0.82, 0.88, 0.94}, "out");
  EXPECT_EQ(t->Phases[0].StyleIndex, 0);
  EXPECT_FALSE(t->Phases[0].Animator->Reverse);
  EXPECT_TRUE(t->Phases[1].Animator->Reverse);

  // Halfway through its window a glyph has half its alpha: 0.03 lies in the middle of 0 to 0.06,
  // and 0.97 in the middle of 0.94 to 1. Time jumps back after 1.0 on purpose, since the result
  // must depend on the given time and not on earlier calls.
  struct TStep {
    float time;
    std::vector<float> alpha;
  } steps[] = {
      {0.0f, {0, 0, 0, 0, 0}},          {0.03f, {0.5f, 0, 0, 0, 0}},    {0.09f, {1, 0.5f, 0, 0, 0}},
      {0.5f, {1, 1, 1, 1, 1}},          {0.73f, {0.5f, 1, 1, 1, 1}},    {0.97f, {0, 0, 0, 0, 0.5f}},
      {1.0f, {0, 0, 0, 0, 0}},          {0.5f, {1, 1, 1, 1, 1}},        {-4.0f, {0, 0, 0, 0, 0}},
  };
  for (const TStep& s : steps) {
    t->SetTime(s.time);
    for (size_t i = 0; i < s.alpha.size(); ++i) EXPECT_NEAR(t->Params[i].Alpha, s.alpha[i], 1e-4) << s.time << " " << i;
  }
  // Glyph 0 is inside its out window, 0.70 to 0.76, so X is 0 + 10 / 2. Glyph 1 does not start
  // leaving until 0.76 and keeps its plain left edge, 10.
  t->SetTime(0.73f);
  EXPECT_FLOAT_EQ(t->Params[0].X, 5);  // the pivot at the glyph centre while animated
  EXPECT_FLOAT_EQ(t->Params[1].X, 10);  // at rest: the top-left
}

// In mod, bit 1 asks for the in phase and bit 2 for the out phase, but a phase also needs a finite
// duration above zero. With ".eq" or ".rev" the out phase borrows from the in phase: SlideUp gives
// index 4 to both. So mod 2 with ".eq" has nothing to borrow and stays off. An out style plays
// reversed unless glrev or ".rev" turns it round.
TEST(TextTransformer, PhasesTable) {
  struct TCase {
    const char* spec;
    bool in, out;
    int32_t outStyle;
    bool outReversed;
  } cases[] = {
      {"{mod:0,in:{dur:30,glstl:\"Fade\"},out:{effstl:\".eq\",dur:30}}", false, false, -1, false},
      {"{mod:2,in:{dur:30,glstl:\"Fade\"},out:{effstl:\".eq\",dur:30}}", false, false, -1, false},
      {"{mod:2,in:{dur:30},out:{effstl:\"own\",dur:30,glstl:\"ZoomIn\"}}", false, true, 1, true},
      {"{mod:3,in:{dur:30},out:{dur:30,glstl:\"ZoomIn\",glrev:1}}", true, true, 1, false},
      {"{mod:3,in:{dur:30,glstl:\"SlideUp\"},out:{effstl:\".rev\",dur:30}}", true, true, 4, false},
      {"{mod:3,in:{dur:30,glstl:\"SlideUp\"},out:{effstl:\".eq\",dur:30}}", true, true, 4, true},
      {"{mod:3,in:{dur:0},out:{dur:-5}}", false, false, -1, false},
      {"{mod:3,in:{dur:\"nan\"},out:{dur:1e999}}", false, false, -1, false},
      {"{mod:1,in:{dur:30,glstl:\"Unknown\",ga:{kf:[0],par:{blr0:{x:4}}}}}", true, false, -1, false},
  };
  for (const TCase& c : cases) {
    TRef<TTextTransformer> t = Make(c.spec, OneWord(3));
    EXPECT_EQ(t->Phases[0].On, c.in) << c.spec;
    EXPECT_EQ(t->Phases[1].On, c.out) << c.spec;
    if (c.out) {
      EXPECT_EQ(t->Phases[1].StyleIndex, c.outStyle) << c.spec;
      EXPECT_EQ(t->Phases[1].Animator->Reverse, c.outReversed) << c.spec;
    }
    // With both phases off the text is hidden at every time tried, not shown at rest.
    if (!c.in && !c.out) {
      for (float time : {0.2f, 0.5f, 0.9f}) {
        t->SetTime(time);
        for (const TGlyphParams& p : t->Params) EXPECT_EQ(p.Alpha, 0) << c.spec;
      }
    }
  }
  // The inline style is used when the named one is unknown.
  TRef<TTextTransformer> t = Make(cases[8].spec, OneWord(3));
  // The spec is picked by its position in the table, so a row inserted before it must move the
  // index. Its single key frame yields one blur key, and opacity, which the spec leaves out, gets
  // none.
  ASSERT_EQ(t->Phases[0].Animator->Keys(gokBlur).size(), 1u);
  EXPECT_EQ(t->Phases[0].Animator->Keys(gokOpacity).size(), 0u);
}

// In ord, bit 1 orders glyphs, bit 2 words and bit 4 lines, each dividing the window left by the
// level above. With n slots and a length d, slot i starts at i * (1 - d) / (n - 1). For five
// glyphs at time 200, d is 2 / 5 = 0.4 and the starts lie 0.6 / 4 = 0.15 apart.
TEST(TextTransformer, OrderTable) {
  // Five glyphs in one word unless said otherwise; phase "in" over the whole span.
  const std::vector<TGlyphPlace> twoLines = {{0, 0}, {0, 0}, {0, 1}, {1, 2}, {1, 2}};
  // Two glyphs to a word, so split 1 hands words 0 and 2 to g1 and words 1 and 3 to g2, and each
  // word spreads its own two glyphs over the whole window.
  const std::vector<TGlyphPlace> fourWords = {{0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 2}, {0, 2}, {0, 3}, {0, 3}};
  // Five glyphs running from or to the centre need only three slots, as glyphs equally far from it
  // share one. Dealing five glyphs to two groups also makes three: the second group has two
  // members, and backwards they take slots 2 and 1, leaving slot 0 empty.
  const double t3 = 1.0 / 3;
  struct TCase {
    const char* what;
    std::string level;
    std::vector<TGlyphPlace> glyphs;
    std::vector<double> starts, ends;
  } cases[] = {
      {"forward", "ord:1,gl:{g1:{dir:0,time:100}}", OneWord(5), {0, .2, .4, .6, .8}, {.2, .4, .6, .8, 1}},
      {"backward", "ord:1,gl:{g1:{dir:1,time:100}}", OneWord(5), {.8, .6, .4, .2, 0}, {1, .8, .6, .4, .2}},
      {"overlapping", "ord:1,gl:{g1:{dir:0,time:200}}", OneWord(5), {0, .15, .3, .45, .6}, {.4, .55, .7, .85, 1}},
      {"whole window", "ord:1,gl:{g1:{dir:0,time:500}}", OneWord(5), {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}},
      {"centre out, odd", "ord:1,gl:{g1:{dir:2,time:100}}", OneWord(5), {2 * t3, t3, 0, t3, 2 * t3},
       {1, 2 * t3, t3, 2 * t3, 1}},
      {"centre out, even", "ord:1,gl:{g1:{dir:2,time:100}}", OneWord(4), {.5, 0, 0, .5}, {1, .5, .5, 1}},
      {"ends in", "ord:1,gl:{g1:{dir:3,time:100}}", OneWord(5), {0, t3, 2 * t3, t3, 0}, {t3, 2 * t3, 1, 2 * t3, t3}},
      {"all at once", "ord:1,gl:{g1:{dir:4,time:100}}", OneWord(3), {0, 0, 0}, {1, 1, 1}},
      {"dir -5 is all at once", "ord:1,gl:{g1:{dir:-5,time:100}}", OneWord(3), {0, 0, 0}, {1, 1, 1}},
      {"no g1: instant at its slot", "ord:1,gl:{}", OneWord(3), {0, (1 - 1e-6) / 2, 1 - 1e-6}, {1e-6, .5 + 5e-7, 1}},
      {"lines only", "ord:4,ln:{g1:{dir:0,time:100}}", twoLines, {0, 0, 0, .5, .5}, {.5, .5, .5, 1, 1}},
      {"lines then glyphs", "ord:5,ln:{g1:{dir:1,time:100}},gl:{g1:{dir:0,time:100}}", twoLines,
       {.5, .5 + 1.0 / 6, .5 + 2.0 / 6, 0, .25}, {.5 + 1.0 / 6, .5 + 2.0 / 6, 1, .25, .5}},
      {"words to two groups", "ord:1,gl:{gcnt:2,split:1,g1:{dir:0,time:100},g2:{dir:1,time:100}}", fourWords,
       {0, .5, .5, 0, 0, .5, .5, 0}, {.5, 1, 1, .5, .5, 1, 1, .5}},
      {"glyphs to two groups", "ord:1,gl:{gcnt:2,g1:{dir:0,time:100},g2:{dir:1,time:100}}", OneWord(5),
       {0, 2 * t3, t3, t3, 2 * t3}, {t3, 1, 2 * t3, 2 * t3, 1}},
      {"split above 2 is lines", "ord:1,gl:{gcnt:2,split:7,g1:{dir:0,time:100},g2:{dir:1,time:100}}", twoLines,
       {0, t3, 2 * t3, .5, 0}, {t3, 2 * t3, 1, 1, .5}},
      {"gcnt 0 is 1", "ord:1,gl:{gcnt:0,g1:{dir:1,time:100}}", OneWord(2), {.5, 0}, {1, .5}},
      // three groups of one glyph each: a single member takes the whole window
      {"gcnt of a billion", "ord:1,gl:{gcnt:1000000000,g1:{dir:0,time:100}}", OneWord(3), {0, 0, 0}, {1, 1, 1}},
      {"ord 8 enables nothing", "ord:9,gl:{g1:{dir:1,time:100}}", OneWord(3), {0, 0, 0}, {1, 1, 1}},
      // Glyphs handed in out of text order: a range whose last element comes
      // before its first has none to spread and goes on whole.
      {"words backwards", "ord:2,wd:{g1:{dir:0,time:100}}", {{0, 1}, {0, 0}}, {0, 0}, {1, 1}},
      {"words backwards, split by words", "ord:1,gl:{gcnt:2,split:1,g1:{dir:0,time:100},g2:{dir:1,time:100}}",
       {{0, 1}, {0, 0}}, {0, 0}, {1, 1}},
      {"words backwards within a line", "ord:2,wd:{gcnt:2,split:2,g1:{dir:0,time:100},g2:{dir:1,time:100}}",
       {{0, 1}, {0, 0}}, {0, 0}, {1, 1}},
  };
  for (const TCase& c : cases) {
    // A duration of 100 stretches the in phase over 0 to 1, so the expected numbers are the bare
    // shares of the window.
    TRef<TTextTransformer> t = Make("{mod:1,in:{dur:100," + c.level + "}}", c.glyphs);
    ExpectNear(Starts(*t, 0), c.starts, c.what);
    ExpectNear(Ends(*t, 0), c.ends, c.what);
  }
}

TEST(TextTransformer, OutPhaseAloneShowsThenHides) {
  // Without an in phase the glyphs count as fully in; without an order all
  // share the phase window.
  TRef<TTextTransformer> t = Make("{mod:2,out:{dur:50,glstl:\"Fade\"}}", OneWord(3));
  // The out window is 0.5 to 1, so at 0.9 four fifths of it have passed and an alpha of 0.2 is
  // left.
  struct TStep {
    float time, alpha;
  } steps[] = {{0.2f, 1}, {0.75f, 0.5f}, {0.9f, 0.2f}, {1, 0}};
  for (const TStep& s : steps) {
    t->SetTime(s.time);
    for (const TGlyphParams& p : t->Params) EXPECT_NEAR(p.Alpha, s.alpha, 1e-5) << s.time;
  }
}

// The out phase gives no order of its own and takes the in phase's with the direction swapped: its
// window of 0.5 to 1 is halved, and the last glyph leaves first, at 0.5.
TEST(TextTransformer, MirroredOutPhaseSwapsDirections) {
  TRef<TTextTransformer> t =
      Make("{mod:3,in:{dur:50,ord:1,gl:{g1:{dir:0,time:100}}},out:{effstl:\".rev\",dur:50}}", OneWord(2));
  ExpectNear(Starts(*t, 0), {0, .25}, "in");
  ExpectNear(Starts(*t, 1), {.75, .5}, "out");
}

// The default in phase lasts 0.3, which ratio 2 doubles to 0.6. Zero and negative ratios count as
// 1.
TEST(TextTransformer, RatioScalesDurations) {
  struct TCase {
    double ratio;
    double inEnd;
  } cases[] = {{2, 0.6}, {1, 0.3}, {0, 0.3}, {-2, 0.3}, {0.5, 0.15}};
  for (const TCase& c : cases) {
    TRef<TTextTransformer> t = Make(DefaultTextAnimation, OneWord(1), c.ratio);
    EXPECT_NEAR(t->Glyphs[0].Windows[0].End, c.inEnd, 1e-6) << c.ratio;
  }
  // A spec that does not parse gives the default, unscaled.
  TRef<TTextTransformer> t = Make("{mod:", OneWord(1), 2);
  // Ratio 2 was passed here as well; had it been applied to the fallback, the end would be 0.6.
  EXPECT_NEAR(t->Glyphs[0].Windows[0].End, 0.3, 1e-6);
  EXPECT_EQ(t->Mod, 3);
}

// The index in a word restarts only when the word changes. Word 1 runs over a line break, so its
// second glyph has index 1 in the word but 0 in the line.
TEST(TextTransformer, GlyphRunsTrackWordsAndLines) {
  TRef<TTextTransformer> t = Make(DefaultTextAnimation, {{0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 3}, {-2, -7}});
  std::vector<int32_t> inWord, inLine;
  for (const TGlyphTransform& g : t->Glyphs) {
    inWord.push_back(g.IndexInWord);
    inLine.push_back(g.IndexInLine);
  }
  EXPECT_EQ(inWord, (std::vector<int32_t>{0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(inLine, (std::vector<int32_t>{0, 1, 2, 0, 1, 0}));
  ASSERT_EQ(t->WordRanges.size(), 4u);
  EXPECT_EQ(t->WordRanges[0].First, 0);
  // A range reaches from the first to the last glyph of its word, whatever lies between: glyphs 0
  // to 5 make 6, though only three of them belong to word 0.
  EXPECT_EQ(t->WordRanges[0].Count, 6);  // the negative word counts as word 0
  EXPECT_EQ(t->WordRanges[1].Count, 2);
  // No glyph names word 2, yet it keeps an empty range so that ranges can be indexed by word
  // number up to the highest, 3.
  EXPECT_EQ(t->WordRanges[2].Count, 0);
  EXPECT_EQ(t->LineRanges[1].First, 3);
  EXPECT_EQ(t->LineRanges[1].Count, 2);
  EXPECT_TRUE(t->InTime(0.5f));
  // The end of the span still counts as in time.
  EXPECT_TRUE(t->InTime(1));
  EXPECT_FALSE(t->InTime(1.01f));
  EXPECT_FALSE(t->InTime(-0.01f));
}

TEST(TextTransformer, BadSpecsAnswerQuickly) {
  std::string deep;
  for (int i = 0; i < 257; ++i) deep += "{a:";
  deep += "1";
  for (int i = 0; i < 257; ++i) deep += "}";
  // The group count is far above both the 2000 groups described and the 500 glyphs, so work must
  // not grow with the number the spec claims.
  std::string many = "{mod:1,in:{dur:100,ord:1,gl:{gcnt:2000000000";
  for (int i = 1; i <= 2000; ++i) many += ",g" + std::to_string(i) + ":{dir:" + std::to_string(i % 7) + ",time:100}";
  many += "}}}";
  struct TCase {
    const char* what;
    std::string spec;
    int32_t mod;
  } cases[] = {
      {"nested 257 deep", deep, 3},  // does not parse: the default
      {"many groups", many, 1},
      {"op99999999999 style key", "{mod:1,in:{dur:50,ga:{par:{op99999999999:{x:5}}}}}", 1},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const TCase& c : cases) {
    TRef<TTextTransformer> t = Make(c.spec, OneWord(500));
    // Mod tells which spec was used: 3 comes from the default, 1 from the specs that parse.
    EXPECT_EQ(t->Mod, c.mod) << c.what;
    t->SetTime(0.25f);
    t->SetTime(0.75f);
  }
  // Runaway work takes minutes; a loaded sanitizer build needs a few seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A store that only knows its size.
class TSizeOnlyStore : public TSysBitmapStore {
 public:
  TSizeOnlyStore() : TSysBitmapStore(u"glyph", TSize{12, 34}, pfA8R8G8B8, {}) {}
  // Loads nothing, so the size can come only from what the constructor passed on.
  void LoadBitmap(TLevelBitmap&, int32_t) override {}
};

TEST(TextTransformer, ImageSize) {
  // Starting at -1 shows that a null image has zeros written for it rather than leaving the
  // outputs alone.
  float w = -1, h = -1;
  GetImageSize(nullptr, w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  TRef<TSizeOnlyStore> store = MakeRef<TSizeOnlyStore>();
  TRef<TImage> image = MakeRef<TImage>(store.Get());
  GetImageSize(image.Get(), w, h);
  EXPECT_EQ(w, 12);
  EXPECT_EQ(h, 34);
}

}  // namespace

}  // namespace in_ovTextTransformerTest
