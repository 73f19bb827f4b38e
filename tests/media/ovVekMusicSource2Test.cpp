// The show's music and slide sounds as the music player reads them, and the
// play list they are held in.
#include <gtest/gtest.h>

#include <string>

#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "media/MusicDescriptionTools.h"
#include "media/ovVekMusicSource2.h"
#include "player/ovVekSource2.h"
#include "show/ovVekFileAccessor2.h"

namespace in_ovVekMusicSource2Test {

using music_testing::Layout;

namespace {

TRef<TVekMusicSource> Source(const std::string& text) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  TRef<TVekSource> show = MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
  return MakeRef<TVekMusicSource>(show.Get());
}

std::string Comment(const std::string& file, int duration) {
  return "object Music:TMusic\n  object c:TSoundComment\n    FileName=" + file +
         "\n    Duration=" + std::to_string(duration) + "\n  end\nend\n";
}

// Four slides of 3 s; slides 1 and 3 bring 10 s comments, slide 4 a comment
// without a file.
std::string FourSlides(const std::string& main) {
  return "[Main]\n" + main +
         "[Times]\nopt_slidescount=4\nopt_synchpos1=3000\nopt_synchpos2=6000\nopt_synchpos3=9000\nopt_synchpos4=12000\n"
         "[Slide1]\n" + Comment("one.wav", 10000) + "[Slide2]\n[Slide3]\n" + Comment("three.wav", 10000) +
         "[Slide4]\n" + Comment("", 1000);
}

std::string ShowMusic(int duration, bool repeat) {
  return "object Music:TMusic\n  object o:TMusicOptions\n    IsRepeat=" + std::string(repeat ? "1" : "0") +
         "\n  end\n  object t:TMusicTrack\n    object i:TMusicItem\n      FileName=song.mp3\n      Duration=" +
         std::to_string(duration) + "\n    end\n  end\nend\n";
}

}  // namespace

TEST(PlayList, ItemsAndRepetitions) {
  TRef<TPlayList> list = MakeRef<TPlayList>(true);
  TPlayItem empty = list->GetItem(3);
  EXPECT_TRUE(empty.FileName.empty());
  EXPECT_EQ(empty.Start, 0);
  EXPECT_EQ(empty.Duration, 0);

  EXPECT_EQ(list->Append(u"a", 1000), 0);
  EXPECT_EQ(list->Add({u"b", 200, 50, 300}), 1);  // ends inside a: the total stays
  EXPECT_EQ(list->Append(u"c", 500), 2);
  EXPECT_EQ(list->TotalLength(), 1500);
  for (int i = 3; i < 20; ++i) list->Append(u"x", 10);
  EXPECT_EQ(list->Count(), 20);
  EXPECT_EQ(list->TotalLength(), 1670);

  struct Case {
    int32_t index;
    const char16_t* name;
    double start;
  };
  const Case cases[] = {{0, u"a", 0}, {1, u"b", 200}, {2, u"c", 1000}, {22, u"c", 2670}, {41, u"b", 3540}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const TPlayItem item = list->GetItem(c.index);
    EXPECT_EQ(item.FileName, c.name);
    EXPECT_EQ(item.Start, c.start);
  }
  EXPECT_EQ(list->GetItem(1).FilePosition, 50);
  EXPECT_THROW(list->GetItem(-1), EAssertionFailed);
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->TotalLength(), 0);
}

TEST(MusicSource, ShowMusicAndSwitches) {
  // No music object: music on, an empty list, slide sounds still there.
  TRef<TVekMusicSource> none = Source(FourSlides(""));
  EXPECT_TRUE(none->Enabled());
  EXPECT_EQ(none->PlayList()->Count(), 0);
  ASSERT_EQ(none->SlideCount(), 4);
  EXPECT_EQ(none->SlideInfo(0)->SoundLength, 3000);
  EXPECT_FALSE(none->Synchronised());
  EXPECT_TRUE(none->LimitedToSlide());

  // Switched off: no music, no slide sounds.
  TRef<TVekMusicSource> off = Source(FourSlides("object Music:TMusic\n  music_disable=1\nend\n"));
  EXPECT_FALSE(off->Enabled());
  EXPECT_EQ(off->SlideCount(), 0);
  EXPECT_EQ(off->PlayList()->Count(), 0);

  TRef<TVekMusicSource> music = Source(FourSlides(ShowMusic(5000, true)));
  ASSERT_EQ(music->PlayList()->Count(), 1);
  EXPECT_EQ(Layout(music->PlayList()->GetItem(0).FileName), "5000 | song.mp3@0+0/5000");
  EXPECT_EQ(music->PlayList()->GetItem(0).Duration, 5000);
  EXPECT_TRUE(music->Loop());
  EXPECT_TRUE(music->PlayList()->Loop);
  EXPECT_EQ(music->ShowLength(), 12000);

  // Synchronised looping music against a 12 s show: a list within 200 ms
  // of the show's length does not loop.
  struct Case {
    int32_t length;
    bool loops;
  };
  const Case cases[] = {{11900, false}, {11700, true}, {11799, true}, {11801, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    TRef<TVekMusicSource> sync = Source(FourSlides("opt_syncmode=1\n" + ShowMusic(c.length, true)));
    EXPECT_TRUE(sync->Synchronised());
    EXPECT_EQ(sync->Loop(), c.loops);
    EXPECT_EQ(sync->PlayList()->Loop, c.loops);
  }
}

TEST(MusicSource, SlideSoundsAndTheirSpans) {
  struct Case {
    const char* name;
    std::string main;
    double lengths[4];
  };
  const Case cases[] = {
      // Every sound cut at its slide's end; slide 4's comment has no file
      // but keeps its timing (a silent sound).
      {"limited to the slide", "", {3000, 0, 3000, 1000}},
      // Slide 1 runs on to the end of slide 2 (slide 3 brings its own
      // comment); slide 3 to the end of the show (slide 4's comment has no
      // file).
      {"fully played", "opt_fullyplaysound=1\n", {6000, 0, 6000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRef<TVekMusicSource> source = Source(FourSlides(c.main));
    ASSERT_EQ(source->SlideCount(), 4);
    for (int32_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(source->SlideInfo(i)->SoundLength, c.lengths[i]);
      EXPECT_EQ(source->SlideInfo(i)->Sound.empty(), c.lengths[i] == 0);
      EXPECT_EQ(source->SlideInfo(i)->Timing.StartTime, 3000.0 * i);
    }
  }
  TRef<TVekMusicSource> full = Source(FourSlides("opt_fullyplaysound=1\n"));
  EXPECT_EQ(Layout(full->SlideInfo(2)->Sound), "6000 | three.wav@0+0/6000");
  EXPECT_EQ(Layout(full->SlideInfo(3)->Sound), "1000");

  // A long comment on the last slides runs to the show's end.
  TRef<TVekMusicSource> tail = Source(
      "[Main]\nopt_fullyplaysound=1\n[Times]\nopt_slidescount=2\nopt_synchpos1=1000\nopt_synchpos2=5000\n"
      "[Slide1]\n" + Comment("a.wav", 60000) + "[Slide2]\n");
  EXPECT_EQ(tail->SlideInfo(0)->SoundLength, 5000);

  // A slide without its section.
  EXPECT_THROW(Source("[Times]\nopt_slidescount=2\n[Slide1]\n"), EAssertionFailed);
}

}  // namespace in_ovVekMusicSource2Test
