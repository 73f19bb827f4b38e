// The opened show: its time line, the slide at a time and the visible
// window, end actions and programs, the transitions built for each slide
// and the pool of library transitions; documents that are malformed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/Timing.h"
#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/udTypes.h"
#include "player/ovVekSource2.h"
#include "render/ovVekTypes2.h"
#include "show/ovVekFileAccessor2.h"

namespace in_ovVekSource2Test {

namespace {

// Parses the text into a document and opens a show on it. Problems in the text surface here: the
// malformed cases expect EAssertionFailed to leave this call.
TRef<TVekSource> MakeShow(const std::string& text) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  return MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
}

// A show of the given slide ends; main and slide texts added as given.
std::string Show(const std::vector<int>& ends, const std::string& main = "",
                 const std::vector<std::string>& slides = {}) {
  // The main text goes in before the [Times] header, so its keys and its effect library land in
  // [Main]. Every line in it must end with a newline, or the header would be glued to the last
  // key.
  std::string text = "[Main]\n" + main + "[Times]\nopt_slidescount=" + std::to_string(ends.size()) + "\n";
  // Keys and section names count from 1 while the vectors and the show's slide indexes count from
  // 0, so ends[0] becomes opt_synchpos1 and belongs to [Slide1].
  for (size_t i = 0; i < ends.size(); ++i)
    text += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(ends[i]) + "\n";
  // Every end gets a section, even when fewer slide texts are given; the remaining sections stay
  // empty, and such slides take the project's default transition.
  for (size_t i = 0; i < ends.size(); ++i)
    text += "[Slide" + std::to_string(i + 1) + "]\n" + (i < slides.size() ? slides[i] : std::string());
  return text;
}

// The keys are placed inside the node, before its "end", so each must bring its own newline. Text
// appended after the returned string falls back into the slide's section.
std::string SlideEffect(const std::string& ref, const std::string& keys = "") {
  return "object TheEffect:AnEffect\nref=" + ref + "\n" + keys + "end\n";
}

// kind:flags:ints:floats, or "cut".
std::string Describe(const TVekEffect* e) {
  // A null effect is how GetSlideEffect reports a cut, so the case tables can write it as plain
  // text.
  if (!e) return "cut";
  std::string out = std::to_string(e->Kind) + ":";
  for (const bool f : e->Flags) out += f ? '1' : '0';
  out += ":";
  for (size_t i = 0; i < e->IntParams.size(); ++i) out += (i ? "," : "") + std::to_string(e->IntParams[i]);
  out += ":";
  for (size_t i = 0; i < e->FloatParams.size(); ++i) {
    // With %g a float prints without trailing zeros, so 12.5 gives "12.5" and 0 gives "0"; the
    // expected strings depend on this form.
    char b[32];
    std::snprintf(b, sizeof b, "%s%g", i ? "," : "", static_cast<double>(e->FloatParams[i]));
    out += b;
  }
  return out;
}

// The outer time, 1500, is the project's default duration. Both library transitions are enabled,
// so the pool holds two items: dissolve, which is built as kind 1, and push, built as kind 7.
const std::string kLibrary =
    "object TheEffect:AnEffect\ntime=1500\n"
    "object dissolve:dissolve\nstdidx=2\nchecked=1\nend\n"
    "object push:push\nstdidx=9\nkey=direction\ndirection=1111\nend\nend\n";

}  // namespace

TEST(VekSource, SlideAtTimeAndTimings) {
  // The show lasts 7000 ms and then repeats, with slide indexes running on: slide 2 is slide 0
  // again from 7000 to 10000, slide 3 ends at 14000, slide 4 at 17000 and slide 5 at 21000.
  TRef<TVekSource> show = MakeShow(Show({3000, 7000}));
  ASSERT_EQ(show->SlideCount(), 2);
  EXPECT_TRUE(show->HasSlidesToLoad());
  struct AtCase {
    double t;
    int32_t slide;
  };
  // A slide owns its end but not its start: 3000 is still slide 0 and 3000.5 is slide 1. Time 0
  // therefore belongs to the pre-show slide, -1. At 7e9 exactly 1000000 repetitions of two slides
  // have ended, so the last one, 1999999, is still current.
  const AtCase at[] = {{-1073741823.0, -1}, {-5, -1},    {0, -1},       {0.5, 0},      {3000, 0},
                       {3000.5, 1},         {7000, 1},   {7000.25, 2},  {10000, 2},    {17000, 4},
                       {17000.5, 5},        {7e9, 1999999}, {7e9 + 1, 2000000}};
  for (const AtCase& c : at) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(show->SlideAtTime(c.t), c.slide);
  }
  // Timings of a repetition are absolute, not relative to its start. Slide 5 is slide 1 in the
  // repetition that starts at 14000, so it runs from 14000 + 3000 to 14000 + 7000.
  TSlideInfo t;
  EXPECT_EQ(show->GetSlideTiming(5, t), 2);
  EXPECT_EQ(t.StartTime, 17000);
  EXPECT_EQ(t.EndTime, 21000);
  EXPECT_EQ(show->GetSlideTiming(4, t), 2);
  EXPECT_EQ(t.StartTime, 14000);
  EXPECT_EQ(t.EndTime, 17000);
}

TEST(VekSource, NothingToLoadStillAnswers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::string doc;
  };
  // Three slides of length 0 count as nothing to load, just as a document without slides does: a
  // show with a total length of 0 has no repetition to divide a time by.
  const Case cases[] = {
      {"no slides", "[Main]\n"},
      {"slides of length 0", Show({0, 0, 0})},
      {"no document sections", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRef<TVekSource> show = MakeShow(c.doc);
    EXPECT_FALSE(show->HasSlidesToLoad());
    for (const double t : {nan, -inf, -2e9, -1.0, 0.0, 1.0, 5000.0, 1e300, inf}) {
      EXPECT_EQ(show->SlideAtTime(t), -1);
      // The cursor and the outputs start with different values, which shows that a failing search
      // leaves the cursor alone and still sets first and last to it.
      int32_t cursor = 3, first = 9, last = 9;
      EXPECT_FALSE(show->FindSlideWindow(t, cursor, first, last));
      EXPECT_EQ(cursor, 3);
      EXPECT_EQ(first, 3);
      EXPECT_EQ(last, 3);
    }
    // Both start at 1, so the 0 expected for the duration must have been written by the call.
    double duration = 1, softness = 1;
    EXPECT_EQ(show->GetSlideEffect(0, duration, softness), nullptr);
    EXPECT_EQ(duration, 0);
  }
}

TEST(VekSource, FindSlideWindow) {
  // Slides of 3000 ms each; 1000 ms transitions into every slide but the
  // second, which has 500 ms.
  TRef<TVekSource> show = MakeShow(Show({3000, 6000, 9000}, kLibrary,
                                        {SlideEffect("dissolve", "time=1000\n"), SlideEffect("push", "time=500\n"),
                                         SlideEffect("dissolve", "time=1000\n")}));
  struct Case {
    double t;
    int32_t cursorIn, first, last, cursorOut;
  };
  // The time is rounded to whole milliseconds first. A slide stays visible until the transition
  // into the next one ends, so first trails last while a transition runs. For 2e12, 222222222
  // repetitions of 9000 ms leave 2000 ms: slide 666666666 is current and its 1000 ms transition is
  // over, so it stands alone.
  const Case cases[] = {
      {0, 0, -1, 0, -1},        // the pre-show slide and slide 0's incoming transition
      {999.4, 0, -1, 0, -1},    // rounds to 999: still inside the incoming transition
      {1000.6, -1, 0, 0, 0},    // rounds to 1001: past the pre-show slide's end
      {3000, 0, 0, 1, 0},       // slide 1 starts; slide 0 visible to 3500
      {3200, 5, 0, 1, 0},       // from a cursor further on, walking back
      {3600, 0, 1, 1, 1},
      {9500, 0, 2, 3, 2},       // the repetition's slide 0 comes in
      {10001, 0, 3, 3, 3},
      {90001, 0, 29, 30, 29},   // ten repetitions on, reached by jumping
      {2e12, 0, 666666666, 666666666, 666666666},
      {1e300, 0, INT32_MAX - 1, INT32_MAX - 1, INT32_MAX - 1},  // the highest cursor
      {-5e9, 12, -1, -1, -1},   // before everything: the lowest cursor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    int32_t cursor = c.cursorIn, first = 0, last = 0;
    // The CPU time bound rules out a search that steps slide by slide: the case at 2e12 starts
    // from cursor 0 and ends more than 600 million slides away.
    const double start = testing_timing::ThreadCpuSeconds();
    EXPECT_TRUE(show->FindSlideWindow(c.t, cursor, first, last));
    EXPECT_LT(testing_timing::ThreadCpuSeconds() - start, 0.2);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(cursor, c.cursorOut);
  }
  int32_t cursor = 2, first = 0, last = 0;
  // NaN has no place on the time line, so the search fails even though this show has slides, and
  // the cursor keeps its value.
  EXPECT_FALSE(show->FindSlideWindow(std::numeric_limits<double>::quiet_NaN(), cursor, first, last));
  EXPECT_EQ(cursor, 2);
}

// Slide ends and names are read as the document's own lookups find
// "opt_synchpos" + N and "Slide" + N: names without regard to case, numbers
// without leading zeros, of two with one name the last.
TEST(VekSource, SlideEndsAndSectionsAsTheDocumentFindsThem) {
  // Each slide has its own trap. Slide 2 has its end and its section twice in different case, and
  // the last ones win (2000, "second"). "03" does not stand for 3, neither in a key nor in a
  // section name. "4x" is not 4, so slide 4 has no section and an empty name. The fifth end lies
  // beyond the count.
  const std::string text =
      "[Main]\n[Times]\nopt_slidescount=4\nopt_synchpos1=1000\nopt_synchpos2=1500\nOPT_SYNCHPOS2=2000\n"
      "opt_synchpos03=9999\nOpt_SynchPos3=3000\nopt_synchpos4=4000\nopt_synchpos4x=1\nopt_synchpos5=7000\n"
      "[Slide1]\nslideid=first\n[slide2]\nslideid=early\n[SLIDE2]\nslideid=second\n"
      "[Slide03]\nslideid=wrong\n[Slide3]\nSLIDEID=third\nslideid=third again\n[Slide4x]\nslideid=not four\n";
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  TRef<TVekSource> show = MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
  struct Case {
    int32_t n;
    double end;
    const char16_t* name;
  };
  const Case cases[] = {{0, 1000, u"first"}, {1, 2000, u"second"}, {2, 3000, u"third again"}, {3, 4000, u""}};
  ASSERT_EQ(show->SlideCount(), 4);
  TIniList* times = TIniList::FindSection(doc.Get(), u"Times");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    TSlideInfo info;
    show->GetSlideTiming(c.n, info);
    EXPECT_EQ(info.EndTime, c.end);
    // Names stay in the slide's record; the timing carries times only.
    const String& name = show->Slide(c.n).SlideName;
    // The comparison with a plain lookup for each number, below, ties the show's reading of all
    // slides to the document's own rules, so a change to either one alone is noticed.
    EXPECT_EQ(name, String(c.name));
    // The same as one lookup per slide.
    EXPECT_EQ(info.EndTime, TIniItem::AsInteger(TIniList::FindItemIndexed(times, u"opt_synchpos", c.n + 1), 0));
    TIniList* section = TIniList::FindSection(doc.Get(), u"Slide" + IntToStrW(c.n + 1));
    EXPECT_EQ(name, section ? TIniList::ReadItemString(section, u"slideid", u"") : String());
  }
}

// The span of times over which the window search, walking from a cursor at
// first, ends at first again: inside it the search stays, one ms outside it
// moves.
TEST(VekSource, SlideWindowSpan) {
  TRef<TVekSource> show = MakeShow(Show({3000, 6000, 9000}, kLibrary,
                                        {SlideEffect("dissolve", "time=1000\n"), SlideEffect("push", "time=500\n"),
                                         SlideEffect("dissolve", "time=1000\n")}));
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int32_t first;
    double from, to;
  };
  // A span starts where the slide's own incoming transition ends and lasts until the next slide's
  // has ended. Slide 1: 3000 + 500 = 3500 to 6000 + 1000 = 7000. Slide 29 starts at 87000, which
  // gives 88000 to 91000. INT32_MAX - 1 is 3 * 715827882, so the highest cursor is a slide 0; it
  // has no successor, hence the infinite end.
  const Case cases[] = {
      {-1, -inf, 1000},         // the pre-show slide, until slide 0's transition ends
      {0, 1000, 3500},          // slide 0, shown until the 500 ms push into slide 1 ends
      {1, 3500, 7000},
      {2, 7000, 10000},         // into the repetition's slide 0
      {3, 10000, 12500},        // the repetition's slide 0
      {29, 88000, 91000},       // ten repetitions on
      {INT32_MAX - 1, 715827882.0 * 9000 + 1000, inf},  // the highest cursor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    double from = 0, to = 0;
    ASSERT_TRUE(show->SlideWindowSpan(c.first, from, to));
    EXPECT_EQ(from, c.from);
    EXPECT_EQ(to, c.to);
    // Both ends belong to the span, and neighbours share them: 1000 closes the span of -1 and
    // opens that of 0, so at a shared end the result depends on the cursor the search starts from.
    // Infinite ends are replaced by finite bounds for the midpoint and skipped as times.
    for (const double t : {from, to, (std::max(from, -1e6) + std::min(to, 1e15)) / 2}) {
      if (!std::isfinite(t)) continue;
      int32_t cursor = c.first, first = 0, last = 0;
      ASSERT_TRUE(show->FindSlideWindow(t, cursor, first, last));
      EXPECT_EQ(first, c.first) << t;
    }
    for (const double t : {from - 1, to + 1}) {
      if (!std::isfinite(t)) continue;
      int32_t cursor = c.first, first = 0, last = 0;
      ASSERT_TRUE(show->FindSlideWindow(t, cursor, first, last));
      EXPECT_NE(first, c.first) << t;
    }
  }
  // Cursors out of range are taken as the search takes them.
  double from = 0, to = 0;
  // -7 is raised to the lowest cursor, -1, whose span ends at 1000.
  ASSERT_TRUE(show->SlideWindowSpan(-7, from, to));
  EXPECT_EQ(to, 1000);
  // Nothing to load: no span.
  EXPECT_FALSE(MakeShow("[Main]\n")->SlideWindowSpan(0, from, to));
  EXPECT_FALSE(MakeShow(Show({0, 0}))->SlideWindowSpan(0, from, to));
}

TEST(VekSource, EndActionsAndPrograms) {
  // No effects are defined here, so slides have no incoming transition and a loop covers the
  // slide's whole length: 7000 - 3000 = 4000 for slide 1.
  const std::string doc = Show({3000, 7000, 9000, 12000, 15000}, "",
                               {"Pers_EndAction=Pause\n", "Pers_EndAction=loop\n", "Pers_EndAction=timer\n",
                                "Pers_EndAction=later\nPers_RunApp=1\nRunAppFN=tool.exe\n",
                                "Pers_RunApp=1\nRunAppFN=\n"});
  struct Case {
    int32_t n;
    bool manual, stops;
    double loop;
    bool runs;
    const char16_t* app;
  };
  // An unknown action such as "later" falls back to the show's mode and stops only in a manual
  // show, while "timer" runs on even there. The program name is left untouched where no program is
  // asked for, but is overwritten with the empty name when one is asked for without a file, though
  // the result is false. Indexes are not wrapped into repetitions: 5 is out of range, not slide 0
  // again.
  const Case cases[] = {
      {0, false, true, 0, false, u"kept"},     {1, false, true, 4000, false, u"kept"},
      {2, false, false, 0, false, u"kept"},    {3, false, false, 0, true, u"tool.exe"},
      {3, true, true, 0, true, u"tool.exe"},   {2, true, false, 0, false, u"kept"},
      {4, false, false, 0, false, u""},        {-1, false, false, 0, false, u"kept"},
      {5, false, false, 0, false, u"kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n * 10 + c.manual);
    // The first 7 characters are "[Main]" and its newline; they are cut off and put back with the
    // manual option behind them, so the option lands in the existing section.
    TRef<TVekSource> show = MakeShow(c.manual ? "[Main]\nopt_manualshow=1\n" + doc.substr(7) : doc);
    double loop = -1;
    EXPECT_EQ(show->GetEndAction(c.n, loop), c.stops);
    EXPECT_EQ(loop, c.loop);
    String app = u"kept";
    EXPECT_EQ(show->GetRunApp(c.n, app), c.runs);
    EXPECT_EQ(app, c.app);
  }
  // A loop whose incoming transition fills the slide has length 0: it stops.
  TRef<TVekSource> filled =
      MakeShow(Show({3000, 4000}, kLibrary, {"", SlideEffect("dissolve", "time=2000\n") + "Pers_EndAction=loop\n"}));
  // Slide 1 lasts 4000 - 3000 = 1000 ms and its transition 2000 ms; the remaining length is held
  // at 0 instead of becoming -1000.
  double loop = -1;
  EXPECT_TRUE(filled->GetEndAction(1, loop));
  EXPECT_EQ(loop, 0);
}

TEST(VekSource, TransitionsOfEachKind) {
  struct Case {
    const char* name;
    std::string keys;  // the slide's own effect node, "time" added
    std::string want;
    double softness;   // of the built effect (0.001 when not read)
  };
  // Bit strings that are too short are filled with zeros: action=1 and direction=1 give "10" and
  // "100000000". An effect with no enabled action or direction becomes a cut, as does "quick".
  // Push and slide exchange the first two direction digits, so 1000 is built as 0100 and 0111 as
  // 1011. A number that can't be read takes its default, as centery=x gives 50. A name without a
  // kind of its own is built as kind 12.
  const Case cases[] = {
      {"dissolve", "checked=1\n", "1:1::", 0.001},
      {"dissolve", "checked=0\n", "cut", 0},
      {"dissolve", "", "1:1::", 0.001},
      {"hourhand", "action=01\ndirection=100000001\noffset=12.5\nsmoothline=0.5\n", "2:01100000001::12.5", 0.5},
      {"hourhand", "action=1\ndirection=1\n", "2:10100000000::0", 0.35},
      {"hourhand", "action=00\ndirection=111111111\n", "cut", 0},
      {"shapes", "action=11\ndirection=010\ncenterx=20\ncentery=x\n", "3:11010:20,50:", 0.001},
      {"gates", "direction=10000001\n", "4:10000001::", 0.001},
      {"page", "direction=0010\nsmoothline=0.25\n", "5:00100000::", 0.25},
      {"mosaic", "cols=4\nrows=3\nappearence=2\n", "6:1:4,3,2,SEED:", 0.001},
      {"push", "direction=1000\n", "7:0100::", 0.001},
      {"slide", "direction=0111\n", "8:1011::", 0.001},
      {"curling", "action=10\ndirection=10000000\nusecolor=1\nusevolume=0\npipe=3\ncolor=#FF0000\nradius=0.5\n",
       "9:100000000110:3,COLOR:0.5,0.125", 0.001},
      {"flip", "direction=0011\nspin_center=1\nnonlinear_speed=11\n3dvolume=0.75\n", "10:001110::0.75", 0.001},
      {"swap", "direction=1100\ndepth=2\n", "11:1100::2,1,60", 0.001},
      {"swap", "direction=0000\n", "cut", 0},
      {"quick", "", "cut", 0},
      {"myown", "", "12:1::", 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (": " + c.keys));
    TRef<TVekSource> show = MakeShow(Show({5000}, kLibrary, {SlideEffect(c.name, c.keys + "time=700\n")}));
    double duration = -1, softness = -1;
    TRef<TVekEffect> e = show->GetSlideEffect(0, duration, softness);
    std::string got = Describe(e.Get());
    std::string want = c.want;
    // The colour's number is taken from TextToColor, so the table does not fix the order of the
    // colour channels.
    const size_t color = want.find("COLOR");
    if (color != std::string::npos)
      want.replace(color, 5, std::to_string(static_cast<int32_t>(TextToColor(u"#FF0000"))));
    // The mosaic's fourth integer is a seed that the table can't predict, so only its range is
    // checked. The text after the last comma is then replaced: "6:1:4,3,2,123:" becomes
    // "6:1:4,3,2,SEED:", where the closing colon starts the empty float list.
    if (e && e->Kind == 6) {
      ASSERT_EQ(e->IntParams.size(), 4u);
      EXPECT_GE(e->IntParams[3], 0);
      EXPECT_LT(e->IntParams[3], 1 << 24);
      got = got.substr(0, got.rfind(',') + 1) + "SEED:";
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(duration, e ? 700 : 0);
    if (e) {
      EXPECT_DOUBLE_EQ(e->SmoothLine, c.softness);
    }
    // The same slide again (and a repetition of it) builds the same effect.
    TRef<TVekEffect> again = show->GetSlideEffect(1, duration, softness);
    // Mosaics are left out because the expected text still holds the word SEED, which no built
    // effect can match.
    if (want.rfind("6:", 0) != 0) {
      EXPECT_EQ(Describe(again.Get()), want);
    }
  }
}

TEST(VekSource, DefaultTransitionsComeFromThePool) {
  struct Case {
    const char* slide;
    double duration;
  };
  // With ref=default the node's own time is ignored and the project's 1500 applies; ref=defowntime
  // takes the same kind of pool pick but keeps the 900 of the node.
  const Case cases[] = {
      {"object TheEffect:AnEffect\nref=default\ntime=900\nend\n", 1500},
      {"object TheEffect:AnEffect\nref=defowntime\ntime=900\nend\n", 900},
      {"", 1500},  // no node: the project default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slide);
    TRef<TVekSource> show = MakeShow(Show({5000}, kLibrary, {c.slide}));
    EXPECT_EQ(show->EffectPoolCount(), 2);
    EXPECT_EQ(show->DefaultTime(), 1500);
    double duration = 0, softness = 0;
    TRef<TVekEffect> e = show->GetSlideEffect(0, duration, softness);
    ASSERT_NE(e, nullptr);
    // Which pool item comes first is not fixed, so either kind is accepted. The duration doesn't
    // depend on the pick.
    EXPECT_TRUE(e->Kind == 1 || e->Kind == 7);
    EXPECT_EQ(duration, c.duration);
    EXPECT_EQ(show->Slide(0).InDuration, c.duration);
  }
  // Nothing enabled: no pool, the default is a cut.
  TRef<TVekSource> off = MakeShow(Show({5000}, "object TheEffect:AnEffect\ntime=1500\nobject d:dissolve\nstdidx=2\nchecked=0\nend\nend\n"));
  EXPECT_EQ(off->EffectPoolCount(), 0);
  double duration = 1, softness = 1;
  EXPECT_EQ(off->GetSlideEffect(0, duration, softness), nullptr);
  EXPECT_EQ(duration, 0);
  EXPECT_EQ(off->Slide(0).InDuration, 0);
}

TEST(VekSource, PoolPicksArePermutationsWithAlternatingParity) {
  // Four library transitions of 4, 2, 6 and 1 variants.
  const std::string library =
      "object TheEffect:AnEffect\ntime=1000\n"
      "object push:push\nstdidx=9\nkey=direction\ndirection=1111\nend\n"
      "object gates:gates\nstdidx=6\nkey=direction\ndirection=10000001\nend\n"
      "object hourhand:hourhand\nstdidx=4\nkey=action,direction\naction=11\ndirection=111000000\nend\n"
      "object dissolve:dissolve\nstdidx=2\nchecked=1\nend\n"
      "object off:swap\nstdidx=13\nkey=direction\ndirection=0000\nend\nend\n";
  TRef<TVekSource> show = MakeShow(Show({5000, 10000}, library));
  // The variants are the enabled choices: push has 4 directions, gates 2, hourhand 2 actions x 3
  // directions = 6, dissolve 1. The swap has no enabled direction and so never enters the pool,
  // which leaves 4 items.
  ASSERT_EQ(show->EffectPoolCount(), 4);
  // Kinds serve as keys to lead a picked effect back to its pool item; this works because the four
  // kinds differ, which the size check confirms. The pointers refer to the show's own items, so
  // the show must outlive the map.
  std::map<int32_t, const TVekEffect*> byKind;
  for (int32_t i = 0; i < 4; ++i) byKind[show->EffectPoolItem(i)->Kind] = show->EffectPoolItem(i);
  ASSERT_EQ(byKind.size(), 4u);

  // The variant a pick kept: the position of the one enabled choice among
  // the pool item's.
  auto variantOf = [&](const TVekEffect& e) {
    const TVekEffect& item = *byKind.at(e.Kind);
    if (e.Kind == 2) {
      // action x direction: actions first, then directions.
      int32_t k = 0;
      // Flags 0 and 1 are the actions and 2 to 10 the directions. Only pairs enabled in the pool
      // item are counted: with three directions enabled, the second action with the second
      // direction is variant 3 + 1 = 4.
      for (size_t a = 0; a < 2; ++a)
        for (size_t d = 2; d < 11; ++d) {
          if (!item.Flags[a] || !item.Flags[d]) continue;
          if (e.Flags[a] && e.Flags[d]) return k;
          ++k;
        }
      return -1;
    }
    // Disabled choices don't count, so for gates with 10000001 the last flag is variant 1, not 7.
    int32_t k = 0;
    for (size_t i = 0; i < item.Flags.size(); ++i) {
      if (!item.Flags[i]) continue;
      if (e.Flags[i]) return k;
      ++k;
    }
    return -1;
  };
  std::set<std::vector<int32_t>> orders;
  for (int pass = 0; pass < 250; ++pass) {
    std::vector<int32_t> order;
    for (int i = 0; i < 4; ++i) {
      // A running number over all passes. Neither slide has an effect node, so each call draws the
      // next pick from the pool, even for a slide that was asked for before.
      const int pick = pass * 4 + i;
      double duration = 0, softness = 0;
      TRef<TVekEffect> e = show->GetSlideEffect(pick % 2, duration, softness);
      ASSERT_NE(e, nullptr);
      order.push_back(e->Kind);
      const int32_t v = variantOf(*e);
      ASSERT_GE(v, 0) << pick;
      // Exactly one choice kept.
      if (e->Kind != 2 && e->Kind != 1) {
        int enabled = 0;
        for (const bool f : e->Flags) enabled += f ? 1 : 0;
        EXPECT_EQ(enabled, 1);
      }
      // Odd, even, odd ... where the item has an even number of variants.
      if (byKind.at(e->Kind)->Enabled % 2 == 0) {
        EXPECT_EQ(v % 2, pick % 2 == 0 ? 1 : 0) << pick;
      }
    }
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Four picks in a row must use each item exactly once, whatever their order; the unsorted
    // order is kept to see how passes differ.
    ASSERT_EQ(sorted, (std::vector<int32_t>{1, 2, 4, 7})) << pass;
    orders.insert(order);
  }
  EXPECT_GT(orders.size(), 5u);  // passes are reshuffled
}

TEST(VekSource, MalformedDocuments) {
  struct Case {
    const char* name;
    std::string doc;
    int32_t slides;  // -1: the opening fails with an assertion
    bool atMost = false;  // slides is a bound
  };
  const std::string bits(100000, '1');
  const std::string threeSections = "[Slide1]\n[Slide2]\n[Slide3]\n";
  // A missing or unreadable end counts as 0. Ends that are all 0 are accepted, but an end below
  // the one before it fails the opening, which is why a huge count with only opt_synchpos1=1000
  // throws: the second end falls back to 0. The count itself is bounded by what the document
  // holds, so 2147483647 over three sections may give 8 slides at most.
  const Case cases[] = {
      {"count 0", "[Main]\n[Times]\nopt_slidescount=0\nopt_synchpos1=5\n" + threeSections, 0},
      {"count -5", "[Main]\n[Times]\nopt_slidescount=-5\n" + threeSections, 0},
      {"count 2^31-1 over 3 sections, ends missing", "[Main]\n[Times]\nopt_slidescount=2147483647\n" + threeSections,
       8, true},
      {"count 2^31-1 over 3 sections", "[Main]\n[Times]\nopt_slidescount=2147483647\nopt_synchpos1=1000\n" +
       threeSections, -1},
      {"ends missing", "[Main]\n[Times]\nopt_slidescount=3\n" + threeSections, 3},
      {"end not a number", "[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=abc\nopt_synchpos2=100\n", 2},
      {"end NaN", "[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=NaN\nopt_synchpos2=100\n", 2},
      {"ends going back", "[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=500\nopt_synchpos2=100\n", -1},
      {"all ends 0", "[Main]\n[Times]\nopt_slidescount=3\nopt_synchpos1=0\nopt_synchpos2=0\nopt_synchpos3=0\n", 3},
      {"unknown ref", Show({1000}, kLibrary, {SlideEffect("nosuch", "time=300\n")}), 1},
      {"huge bit strings", Show({1000}, "object TheEffect:AnEffect\ntime=100\nobject p:push\nstdidx=9\nkey=direction\n"
                                        "direction=" + bits + "\nend\nend\n",
                                {SlideEffect("hourhand", "action=" + bits + "\ndirection=" + bits + "\n")}), 1},
      {"time NaN", Show({1000}, kLibrary, {SlideEffect("push", "time=NaN\n")}), 1},
      {"time -5", Show({1000}, kLibrary, {SlideEffect("push", "time=-5\n")}), 1},
      {"userprops 2^31-1", Show({1000}, "object TheEffect:AnEffect\ntime=100\nobject c:custom\nuserprops=2147483647\n"
                                        "sectionfield=v\nv=1\nchecked=1\nend\nend\n", {SlideEffect("c", "time=50\n")}), 1},
      {"design 0", Show({1000}, "opt_scr_width=0\nopt_scr_height=0\n"), 1},
      {"design -1", Show({1000}, "opt_scr_width=-1\nopt_scr_height=500\n"), 1},
      {"design 10^9", Show({1000}, "opt_scr_width=1000000000\nopt_scr_height=1000000000\n"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double start = testing_timing::ThreadCpuSeconds();
    // Failed openings leave no show to query, so these cases skip the remaining checks, the time
    // bound included.
    if (c.slides < 0) {
      EXPECT_THROW(MakeShow(c.doc), EAssertionFailed);
      continue;
    }
    TRef<TVekSource> show = MakeShow(c.doc);
    if (c.atMost) {
      EXPECT_LE(show->SlideCount(), c.slides);
    } else {
      EXPECT_EQ(show->SlideCount(), c.slides);
    }
    EXPECT_GE(show->DesignWidth(), 1);
    EXPECT_GE(show->DesignHeight(), 1);
    // Going two past the count reaches into the repetition, and with 0 slides it still asks for
    // slides 0 and 1.
    for (int32_t n = 0; n < show->SlideCount() + 2; ++n) {
      double duration = 0, softness = 0;
      TRef<TVekEffect> e = show->GetSlideEffect(n, duration, softness);
      EXPECT_TRUE(std::isfinite(duration) && duration >= 0);
      // An effect and a positive duration go together: a time of NaN or -5 must not yield an
      // effect with no duration, nor a cut with one.
      EXPECT_EQ(e != nullptr, duration > 0);
      TSlideInfo t;
      show->GetSlideTiming(n, t);
      EXPECT_GE(t.InDuration, 0);
      EXPECT_GE(t.OutDuration, 0);
      int32_t cursor = 0, first = 0, last = 0;
      // The results of these two calls are not checked; they only have to return, within the CPU
      // time allowed for the case.
      show->FindSlideWindow(n * 700.0, cursor, first, last);
      show->SlideAtTime(n * 700.0);
    }
    EXPECT_LT(testing_timing::ThreadCpuSeconds() - start, 1.0);
  }
  // Design sizes below 1 give 1920 x 1080; others are kept.
  EXPECT_EQ(MakeShow(Show({1000}, "opt_scr_width=0\nopt_scr_height=600\n"))->DesignWidth(), 1920);
  EXPECT_EQ(MakeShow(Show({1000}, "opt_scr_width=800\nopt_scr_height=-1\n"))->DesignHeight(), 1080);
  EXPECT_EQ(MakeShow(Show({1000}, "opt_scr_width=1000000000\nopt_scr_height=2\n"))->DesignWidth(), 1000000000);
}

TEST(VekSource, ShowWideOptions) {
  TRef<TVekSource> show = MakeShow(Show({1000}, "opt_scr_hidercolor=16711935\nopt_scr_unsharpamount=0.75\n"
                                                "opt_pausewheninactive=0\nopt_repeat=CLOSE\nopt_scr_width=800\n"
                                                "opt_scr_height=600\n"));
  // 16711935 is 255 * 65536 + 255, which is 0xFF00FF.
  EXPECT_EQ(show->HiderColor(), 0xFF00FFu);
  EXPECT_FLOAT_EQ(show->UnsharpAmount(), 0.75f);
  EXPECT_FALSE(show->PauseWhenInactive());
  EXPECT_EQ(show->RepeatMode(), TRepeatMode::Close);
  EXPECT_EQ(show->DesignWidth(), 800);
  EXPECT_EQ(show->DesignHeight(), 600);
  EXPECT_FALSE(show->IsScreenSaver());  // the test program is no ".scr"
  // The document had no such key: opening the show writes opt_ssaver into it, also when the
  // program is no screen saver.
  EXPECT_EQ(TIniList::ReadString(show->Document(), u"Main", u"opt_ssaver", u""), u"0");
  TRef<TVekSource> plain = MakeShow(Show({1000}));
  EXPECT_EQ(plain->HiderColor(), 0u);
  EXPECT_TRUE(plain->PauseWhenInactive());
  EXPECT_EQ(plain->RepeatMode(), TRepeatMode::Repeat);
}

TEST(VekSource, ScreenSaversAlwaysRepeat) {
  struct Case {
    const char16_t* program;
    bool saver;
  };
  // The ending is compared without regard to case and needs its dot, so a program named just "scr"
  // is no screen saver.
  const Case cases[] = {{u"Z:\\bin\\show.SCR", true}, {u"Z:\\bin\\show.scr", true},
                        {u"Z:\\bin\\show.exe", false}, {u"Z:\\bin\\scr", false}};
  // The hook is a plain function pointer, so the lambda assigned to it can't capture; the static
  // variable is how the current case's name reaches it.
  static const char16_t* program = nullptr;
  // The hook is shared by every show in the process. It is put back after the loop, or later tests
  // would open their shows under the last name used here.
  String (*const saved)() = TVekSource::ProgramFileNameFunc;
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.program));
    program = c.program;
    TVekSource::ProgramFileNameFunc = [] { return String(program); };
    // The document asks for the opposite of what a screen saver needs. For a saver these settings
    // are overridden and full screen is switched on; otherwise the document's own values stand and
    // absent keys stay absent.
    TRef<TVekSource> show = MakeShow(Show({1000}, "opt_repeat=close\nopt_hidecursor=0\n"));
    EXPECT_EQ(show->IsScreenSaver(), c.saver);
    EXPECT_EQ(show->RepeatMode(), c.saver ? TRepeatMode::Repeat : TRepeatMode::Close);
    TIniFile* d = show->Document();
    EXPECT_EQ(TIniList::ReadString(d, u"Main", u"opt_ssaver", u""), c.saver ? u"1" : u"0");
    EXPECT_EQ(TIniList::ReadString(d, u"Main", u"opt_hidecursor", u""), c.saver ? u"1" : u"0");
    EXPECT_EQ(TIniList::ReadString(d, u"Main", u"opt_scr_full", u""), c.saver ? u"1" : u"");
    EXPECT_EQ(TIniList::ReadString(d, u"Main", u"opt_fcp", u""), c.saver ? u"0" : u"");
  }
  TVekSource::ProgramFileNameFunc = saved;
}

TEST(VekSourceThreads, TransitionsWhileOthersReadTheTimeLine) {
  // As in the player: the slide loader's worker builds transitions while the
  // GUI thread and the music threads read the time line and the slides'
  // sections of the same show.
  std::vector<std::string> slides;
  // The plus signs bind tighter than the conditional, so the loop and the program belong to the
  // even slides alone, together with the mosaic. Odd slides hold just a default transition.
  for (int i = 0; i < 6; ++i)
    slides.push_back(i % 2 ? SlideEffect("default") : SlideEffect("mosaic", "cols=3\ntime=400\n") +
                                                          "Pers_EndAction=loop\nPers_RunApp=1\nRunAppFN=x.exe\n");
  TRef<TVekSource> show =
      MakeShow(Show({1000, 2000, 3000, 4000, 5000, 6000}, "ProjectFilePath=Z:\\threads\\source.vek\n" + kLibrary, slides));
  // The threads count their failures here instead of using test macros; the sum is read once all
  // of them have been joined.
  std::atomic<int> wrong{0};
  std::thread worker([&] {
    for (int n = 0; n < 3000; ++n) {
      double duration = 0, softness = 0;
      TRef<TVekEffect> e = show->GetSlideEffect(n, duration, softness);
      // No slide of this show is a cut: even ones have a 400 ms mosaic and odd ones a pool pick,
      // so a missing effect or a duration of 0 is an error at any index.
      if (!e || duration <= 0) ++wrong;
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      for (int n = 0; n < 3000; ++n) {
        // Each reader starts one slide further on, so the readers ask about different slides at
        // the same step.
        const int32_t slide = (n + r) % 6;
        double loop = 0;
        String app;
        if (show->GetEndAction(slide, loop) != (slide % 2 == 0)) ++wrong;
        if (show->GetRunApp(slide, app) != (slide % 2 == 0)) ++wrong;
        if (!show->GetSlideSection(slide)) ++wrong;
        // The half millisecond keeps the time off a slide's end, which still belongs to the slide
        // before: at n = 1000 the time 7000 would give slide 6, while 7000.5 gives 7, as the
        // division does.
        if (show->SlideAtTime(n * 7.0 + 0.5) != static_cast<int32_t>(n * 7.0 / 1000)) ++wrong;
        int32_t cursor = 0, first = 0, last = 0;
        show->FindSlideWindow(n * 7.0, cursor, first, last);
        if (show->GetEffectDuration(slide) <= 0) ++wrong;
      }
    });
  }
  worker.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace in_ovVekSource2Test
