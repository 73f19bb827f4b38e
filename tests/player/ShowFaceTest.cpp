// The opened show's time line and transition lengths, read from small show
// documents.
#include <gtest/gtest.h>

#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "player/ovVekSource2.h"
#include "show/ovVekFileAccessor2.h"

namespace in_ShowFaceTest {

namespace {

TRef<TVekSource> MakeShow(const std::string& text) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  return MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
}

// A library with one enabled dissolve and a default time of 1000 ms; slide 2
// has a 5000 ms transition of its own into a 4000 ms slide.
const std::string kThreeSlides =
    "[Main]\n"
    "object TheEffect:Effects\n  time=1000\n  object dissolve:dissolve\n    checked=1\n  end\nend\n"
    "[Times]\nopt_slidescount=3\nopt_synchpos1=3000\nopt_synchpos2=7000\nopt_synchpos3=10000\n"
    "[Slide1]\nslideid=first\n"
    "[Slide2]\nobject TheEffect:AnEffect\n  ref=push\n  time=5000\nend\n"
    "[Slide3]\nPicture=C:\\pics\\sea.view.jpg\n"
    "object TheEffect:AnEffect\n  ref=quick\n  time=700\nend\n";

}  // namespace

TEST(ShowFace, TimeLineAndRepetitions) {
  TRef<TVekSource> show = MakeShow(kThreeSlides);
  ASSERT_EQ(show->SlideCount(), 3);
  EXPECT_EQ(show->ShowLength(), 10000);
  EXPECT_EQ(show->RepeatMode(), TRepeatMode::Repeat);
  EXPECT_EQ(show->Slide(0).SlideName, u"first");
  EXPECT_EQ(show->Slide(1).SlideName, u"");
  EXPECT_EQ(show->Slide(2).SlideName, u"sea.view");

  struct Case {
    int32_t n;
    int32_t repeat;
    double start, end, in, out;
  };
  const Case cases[] = {
      {-2, -1, -2147483647.0, -1073741823.0, 0, 0},
      {-1, -1, -1073741823.0, 0, 0, 1000},  // slide 0's transition leads out of "before"
      {0, 0, 0, 3000, 1000, 5000},  // the outgoing transition is not clipped
      {1, 0, 3000, 7000, 4000, 0},   // 5000 ms clipped to the 4000 ms slide
      {2, 0, 7000, 10000, 0, 1000},  // the repeating show leads back into slide 0
      {5, 1, 17000, 20000, 0, 1000},
      {7, 2, 23000, 27000, 4000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    TSlideInfo t;
    EXPECT_EQ(show->GetSlideTiming(c.n, t), c.repeat);
    EXPECT_EQ(t.StartTime, c.start);
    EXPECT_EQ(t.EndTime, c.end);
    EXPECT_EQ(t.InDuration, c.in);
    EXPECT_EQ(t.OutDuration, c.out);
  }
  // A negative slide keeps its sign: the project's default transition.
  EXPECT_EQ(show->GetEffectDuration(-1), 1000);
}

TEST(ShowFace, TransitionLengthsFollowTheLibraryAndRepeatMode) {
  struct Case {
    const char* name;
    std::string main;
    std::string slide;
    double slideEffect;  // slide 0's own transition
    double pastEnd;      // GetEffectDuration(count): 0 unless the show repeats
  };
  const std::string library = "object TheEffect:Effects\n  time=1500\n  object a:push\n    key=direction\n    direction=0100\n  end\nend\n";
  const std::string off = "object TheEffect:Effects\n  time=1500\n  object a:push\n    key=direction\n    direction=0000\n  end\nend\n";
  const Case cases[] = {
      {"no node: default time", library, "", 1500, 1500},
      {"default, nothing enabled", off, "", 0, 0},
      {"no library node: 2000", "", "", 0, 0},
      {"own time of a named effect", library, "object TheEffect:AnEffect\n  ref=push\n  time=800\nend\n", 800, 800},
      {"defowntime keeps its own time", library, "object TheEffect:AnEffect\n  ref=defowntime\n  time=900\nend\n", 900, 900},
      {"defowntime without one", library, "object TheEffect:AnEffect\n  ref=DefOwnTime\nend\n", 1500, 1500},
      {"quick", library, "object TheEffect:AnEffect\n  ref=quick\n  time=900\nend\n", 0, 0},
      {"close ends the wrap", library + "opt_repeat=Close\n", "", 1500, 0},
      {"stop ends the wrap", library + "opt_repeat=stop\n", "", 1500, 0},
      {"unknown mode repeats", library + "opt_repeat=again\n", "", 1500, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRef<TVekSource> show =
        MakeShow("[Main]\n" + c.main + "[Times]\nopt_slidescount=1\nopt_synchpos1=4000\n[Slide1]\n" + c.slide);
    EXPECT_EQ(show->SlideEffectDuration(0), c.slideEffect);
    EXPECT_EQ(show->GetEffectDuration(0), c.slideEffect);
    EXPECT_EQ(show->GetEffectDuration(1), c.pastEnd);
    EXPECT_EQ(show->SlideEffectDuration(-1), c.main.empty() ? 2000 : 1500);
  }
}

TEST(ShowFace, BadTimesAndCounts) {
  // Slide ends that go back abort the opening.
  EXPECT_THROW(MakeShow("[Times]\nopt_slidescount=2\nopt_synchpos1=3000\nopt_synchpos2=2000\n"), EAssertionFailed);

  // A huge count is bounded by what the document holds; nothing is allocated for it.
  TRef<TVekSource> huge = MakeShow("[Times]\nopt_slidescount=2147483647\n");
  EXPECT_LE(huge->SlideCount(), 2);
  TRef<TVekSource> negative = MakeShow("[Times]\nopt_slidescount=-5\n");
  EXPECT_EQ(negative->SlideCount(), 0);

  // Without slides: no wrap, no division.
  TRef<TVekSource> empty = MakeShow("[Main]\n");
  TSlideInfo t;
  EXPECT_EQ(empty->GetSlideTiming(-1, t), -1);
  EXPECT_EQ(t.OutDuration, 0);
  EXPECT_EQ(empty->GetSlideTiming(4, t), 0);
  EXPECT_EQ(t.StartTime, 0);
  EXPECT_EQ(t.EndTime, 0);
  EXPECT_EQ(empty->GetEffectDuration(3), 0);
  EXPECT_EQ(empty->ShowLength(), 0);
}

TEST(ShowFace, SlideSectionsInPlainOrder) {
  TRef<TVekSource> show = MakeShow(kThreeSlides);
  EXPECT_EQ(show->GetSlideSection(0), TIniList::FindSection(show->Document(), u"Slide1"));
  EXPECT_EQ(show->GetSlideSection(2), TIniList::FindSection(show->Document(), u"slide3"));
  EXPECT_EQ(show->GetSlideSection(3), nullptr);
  EXPECT_EQ(show->GetSlideSection(-1), nullptr);
  EXPECT_EQ(show->GetSlideSection(2147483647), nullptr);
}

}  // namespace in_ShowFaceTest
