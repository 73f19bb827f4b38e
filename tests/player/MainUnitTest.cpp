// The main window's navigation arithmetic on a show's time line, and the
// small text helpers of its actions, dialogs and About box.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "foundation/ovIni.h"
#include "foundation/udTypes.h"
#include "player/MainUnit.h"
#include "player/ovVekSource2.h"
#include "show/ovVekFileAccessor2.h"

namespace in_MainUnitTest {

namespace {

const std::string kLibrary =
    "object TheEffect:AnEffect\ntime=1500\n"
    "object dissolve:dissolve\nstdidx=2\nchecked=1\nend\n"
    "object push:push\nstdidx=9\nkey=direction\ndirection=1111\nend\nend\n";

std::string Effect(const std::string& ref, int time) {
  return "object TheEffect:AnEffect\nref=" + ref + "\ntime=" + std::to_string(time) + "\nend\n";
}

// Slides [0, 3000] cut, [3000, 6000] 1000 ms in, [6000, 6400] cut, [6400,
// 9000] 500 ms in; named a, b, c, b.
TRef<TVekSource> MakeShow(const std::string& repeat) {
  std::string text = "[Main]\n" + kLibrary + "opt_repeat=" + repeat +
                     "\n[Times]\nopt_slidescount=4\nopt_synchpos1=3000\nopt_synchpos2=6000\nopt_synchpos3=6400\n"
                     "opt_synchpos4=9000\n";
  const char* names[] = {"a", "b", "c", "b"};
  const std::string effects[] = {Effect("dissolve", 0), Effect("dissolve", 1000), Effect("push", 0),
                                 Effect("push", 500)};
  for (int i = 0; i < 4; ++i)
    text += "[Slide" + std::to_string(i + 1) + "]\nslideid=" + names[i] + "\n" + effects[i];
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  return MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
}

}  // namespace

TEST(MainUnit, SlideStartTimes) {
  TRef<TVekSource> stop = MakeShow("stop"), repeat = MakeShow("repeat");
  TMainSlideArithmetic s{stop.Get()}, r{repeat.Get()};
  struct Case {
    int32_t n, stop, repeat;
  };
  // A cut starts one ms in, except past the last slide of a show that stops.
  const Case cases[] = {{-5, 1, 1},         {0, 1, 1},         {1, 3000, 3000}, {2, 6001, 6001},
                        {3, 6400, 6400},    {4, 9000, 9001},   {5, 12000, 12000},
                        {INT_MAX, INT_MAX - 1, INT_MAX - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(s.SlideStartTime(c.n), c.stop);
    EXPECT_EQ(r.SlideStartTime(c.n), c.repeat);
  }
  EXPECT_TRUE(s.IsPastLastSlide(4));
  EXPECT_FALSE(s.IsPastLastSlide(3));
  EXPECT_FALSE(r.IsPastLastSlide(4));
  EXPECT_EQ(TMainSlideArithmetic{}.SlideStartTime(3), 0);
}

TEST(MainUnit, NextSlideTimes) {
  TRef<TVekSource> stop = MakeShow("close"), repeat = MakeShow("repeat");
  TMainSlideArithmetic s{stop.Get()}, r{repeat.Get()};
  struct Case {
    int32_t time;
    bool paused;
    int32_t stop, repeat;
  };
  const Case cases[] = {
      {0, false, 3000, 3000},      // before the show: slide 1
      {0, true, 4000, 4000},       // paused: after its incoming transition
      {500, false, 3000, 3000},
      {4000, false, 6001, 6001},   // a cut: one ms in, paused or not
      {4000, true, 6001, 6001},
      {6200, false, 6400, 6400},
      {6200, true, 6900, 6900},
      {8000, false, 6400, 9001},   // the last slide stays; a repeating show goes on
      {8000, true, 6900, 9001},
      {9001, true, 6900, 13000},
      {20000, false, 6400, 21000},
      {-2000000000, false, 1, 1},  // long before the show: the first slide
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.time) + (c.paused ? " paused" : ""));
    EXPECT_EQ(s.NextSlideTime(c.time, c.paused), c.stop);
    EXPECT_EQ(r.NextSlideTime(c.time, c.paused), c.repeat);
  }
  // Far into a repeating show the answer stays within the int32 range.
  EXPECT_GT(r.NextSlideTime(INT_MAX - 1, false), 0);
}

TEST(MainUnit, PrevSlideTimes) {
  TRef<TVekSource> show = MakeShow("stop");
  TMainSlideArithmetic s{show.Get()};
  struct Case {
    int32_t time, expected;
  };
  const Case cases[] = {
      {8000, 6000},   // the slide before, after its incoming transition
      {6450, 4000},   // less than 500 ms past that: the one before
      {6400, 4000},   // a border belongs to the earlier slide
      {6000, 4000},
      {5000, 0},      // on the second slide: the start
      {2000, 0},
      {0, 0},         // before the show: never a negative time
      {-5000, 0},
      {INT_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(s.PrevSlideTime(c.time), c.expected);
  }
}

TEST(MainUnit, SlidesByName) {
  TRef<TVekSource> show = MakeShow("stop");
  TMainSlideArithmetic s{show.Get()};
  EXPECT_EQ(s.FindSlideByName(u"a"), 0);
  EXPECT_EQ(s.FindSlideByName(u"b"), 1);  // the first of two
  EXPECT_EQ(s.FindSlideByName(u"B"), -1);  // names compare with case
  EXPECT_EQ(s.FindSlideByName(u""), -1);
  EXPECT_EQ(TMainSlideArithmetic{}.FindSlideByName(u"a"), -1);
  EXPECT_EQ(s.SlideAt(4000), 1);
}

TEST(MainUnit, UrlPrefixes) {
  const std::vector<String> web = {u"http://", u"https://"};
  struct Case {
    const char16_t* url;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"example.org", u"http://example.org"},
      {u"HTTPS://Example.org/A", u"HTTPS://Example.org/A"},
      {u"http://x", u"http://x"},
      {u"https:/x", u"http://https:/x"},
      {u"", u"http://"},
  };
  for (const Case& c : cases) EXPECT_EQ(EnsureUrlPrefix(web, c.url), c.expected);
  EXPECT_EQ(EnsureUrlPrefix({u"mailto:"}, u"MailTo:a@b"), u"MailTo:a@b");
  EXPECT_EQ(EnsureUrlPrefix({u"mailto:"}, u"a@b"), u"mailto:a@b");
  EXPECT_EQ(EnsureUrlPrefix({}, u"x"), u"x");
}

TEST(MainUnit, FilterAndTitle) {
  EXPECT_EQ(BuildShowFilter({u"exe", u"vkshow", u"vekav"}, true), u"*.vekav;*.vkshow;*.exe");
  EXPECT_EQ(BuildShowFilter({u"exe", u"vkshow"}, false), u"*.exe;*.vkshow");
  EXPECT_EQ(BuildShowFilter({}, true), u"");
  EXPECT_EQ(GetVersionTitle(), u"Brinmoor 11.0");
}

}  // namespace in_MainUnitTest
