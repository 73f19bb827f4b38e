// The music reader: show documents' music trees laid out as composite
// descriptions, slide links, sound comments and the audio of slide videos.
#include <gtest/gtest.h>

#include <string>

#include "foundation/ovIni.h"
#include "media/MusicConverterUnit.h"
#include "media/MusicDescriptionTools.h"
#include "player/ovVekSource2.h"
#include "show/ovVekFileAccessor2.h"

namespace in_MusicConverterUnitTest {

using music_testing::Layout;

namespace {

// Wraps a body in one object of the show document's text form; Obj("TMusicItem", "Duration=5\n")
// gives "object TMusicItem_x:TMusicItem", "Duration=5" and "end" on three lines. "end" is appended
// directly, so a body that is not empty must finish with its own newline. Bodies join by plain
// concatenation, and objects nest when the result of one call is part of the body of the next.
std::string Obj(const std::string& type, const std::string& body) {
  return "object " + type + "_x:" + type + "\n" + body + "end\n";
}
std::string Item(const std::string& body) { return Obj("TMusicItem", body); }
std::string Track(const std::string& body) { return Obj("TMusicTrack", body); }

// Keeps the document next to the reader built from it, so that a test can look up the same "Music"
// object again and lay it out with a second reader, as the pinning test does.
struct TBuilt {
  TRef<TIniFile> Doc = MakeRef<TIniFile>();
  TRef<TMusicOptionsReader> Reader;
};

// The document's "Main" music object built by a reader over the document.
TBuilt Build(const std::string& music, const std::string& rest = "", int32_t slideLimit = 0) {
  TBuilt b;
  // `music` lands inside the "Music" object, while `rest` follows its "end" and must therefore
  // bring its own section headers, such as "[Times]".
  b.Doc->LoadFromText("[Main]\nobject Music:TMusic\n" + music + "end\n" + rest);
  b.Reader = MakeRef<TMusicOptionsReader>(b.Doc.Get());
  // Has to come before Build, because the descriptions made there are already cut to the limit.
  // The value 0 means no limit: the sound comment cases that pass 0 keep their full 6000 ms.
  b.Reader->SlideLimit = slideLimit;
  // The empty braces stand for no extra sounds, so what comes out depends on the document alone.
  b.Reader->Build(FindMusicObject(TIniList::FindSection(b.Doc.Get(), u"Main"), u"Music"), {});
  return b;
}

// Slides 1..3 end at 5000, 12000, 20000; slide 3 (index 2) links {G}.
const std::string kTimes =
    "[Times]\nopt_slidescount=4\nopt_synchpos1=5000\nopt_synchpos2=12000\nopt_synchpos3=20000\n"
    "[Slide3]\nLinkedAudio={G}\n";

}  // namespace

// Each case gives one music tree and the whole timeline expected of it. Items of a track follow
// one another, each placed by its own cross or pause against the end of the item before, while
// tracks all start at 0 and the longest one sets the length.
TEST(MusicOptionsReader, LaysOutTracks) {
  struct Case {
    const char* name;
    std::string music;
    // Reads as the total length, then for each audible item name@start+offset/duration and, in
    // brackets, its time:volume points. Times are in ms, the points count from the item's own
    // start, and volumes are in thousandths, so Volume=50 shows as 500.
    std::string layout;
    int32_t length;
  };
  // In the first case b starts at 10000 - 2000 = 8000 and ends at 18000; a fades out over its last
  // 2000 ms while b fades in over its first. In the fade case the volume of 80 caps both ramps at
  // 800, and the fade-out starts at 10000 - 2000 = 8000. An item of volume 0 or without a name is
  // left out of the layout but still moves the next one on by its 1000 ms, whereas a muted track
  // adds nothing, not even its 9000 ms.
  const Case cases[] = {
      {"cross-fade", Track(Item("FileName=a\nDuration=10000\n") + Item("FileName=b\nDuration=10000\nCross=2000\n")),
       "18000 | a@0+0/10000 [8000:1000 10000:0] | b@8000+0/10000 [0:0 2000:1000]", 18000},
      {"pause", Track(Item("FileName=a\nDuration=10000\n") + Item("FileName=b\nDuration=5000\nCrossMode=1\nPause=3000\n")),
       "18000 | a@0+0/10000 | b@13000+0/5000", 18000},
      {"after, any other mode", Track(Item("FileName=a\nDuration=1000\n") + Item("FileName=b\nDuration=500\nCrossMode=-4\nCross=300\n")),
       "1500 | a@0+0/1000 | b@1000+0/500", 1500},
      {"two tracks in parallel", Track(Item("FileName=a\nDuration=4000\n")) + Track(Item("FileName=b\nDuration=7000\nStartTime=250\n")),
       "7000 | a@0+0/4000 | b@0+250/7000", 7000},
      {"volume 0 keeps its slot", Track(Item("FileName=a\nDuration=1000\nVolume=0\n") + Item("FileName=b\nDuration=1000\n")),
       "2000 | b@1000+0/1000", 2000},
      {"volume 50", Track(Item("FileName=a\nDuration=3000\nVolume=50\n")), "3000 | a@0+0/3000 [0:500 3000:500]", 3000},
      {"fades at a volume", Track(Item("FileName=a\nDuration=10000\nVolume=80\nFadeIn=1000\nFadeOut=2000\n")),
       "10000 | a@0+0/10000 [0:0 1000:800 8000:800 10000:0]", 10000},
      {"muted track", Track("IsMute=1\n" + Item("FileName=a\nDuration=9000\n")) + Track(Item("FileName=b\nDuration=1000\n")),
       "1000 | b@0+0/1000", 1000},
      {"items outside tracks form the first", Item("FileName=a\nDuration=1000\n") + Track(Item("FileName=b\nDuration=2500\n")),
       "2500 | a@0+0/1000 | b@0+0/2500", 2500},
      {"nameless item keeps its slot", Track(Item("Duration=1000\n") + Item("FileName=b\nDuration=1000\n")),
       "2000 | b@1000+0/1000", 2000},
      {"keys and kinds in any case, the last of a name counts",
       "object x:tmusictrack\n  object y:TMUSICITEM\n    filename=a\n    DURATION=5\n    duration=1000\n  end\nend\n",
       "1000 | a@0+0/1000", 1000},
      {"no music object children", "", "0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBuilt b = Build(c.music);
    EXPECT_EQ(Layout(b.Reader->MusicDescription), c.layout);
    EXPECT_EQ(b.Reader->MusicLength, c.length);
  }
}

// An item is pinned when its GUID appears in the "LinkedAudio" of a slide section. It then starts
// with that slide instead of after the item before it, which is shortened if it would still be
// running.
TEST(MusicOptionsReader, PinsItemsToLinkedSlides) {
  // Slide 3 starts at 12000: c lands there and cuts b, which would run to 20000.
  TBuilt b = Build(Track(Item("FileName=a\nDuration=10000\n") + Item("FileName=b\nDuration=10000\n") +
                         Item("FileName=c\nDuration=3000\nGUID={G}\n")),
                   kTimes);
  // b starts at 10000 and keeps only the 2000 ms up to slide 3, and the total is 12000 + 3000.
  EXPECT_EQ(Layout(b.Reader->MusicDescription), "15000 | a@0+0/10000 | b@10000+0/2000 | c@12000+0/3000");
  // SlideStart takes an index from 0, and a slide starts where the one before it ends: index 2
  // reads opt_synchpos2, index 3 reads opt_synchpos3. An index past the last slide gives the last
  // start again.
  EXPECT_EQ(b.Reader->SlideStart(0), 0);
  EXPECT_EQ(b.Reader->SlideStart(2), 12000);
  EXPECT_EQ(b.Reader->SlideStart(3), 20000);
  EXPECT_EQ(b.Reader->SlideStart(100), 20000);

  // A pinned cross-fade starts early by its cross, a pinned pause late by
  // its pause, both without fades; the item before a pinned one gets no
  // cross-fade out.
  TBuilt cross = Build(Track(Item("FileName=a\nDuration=20000\n") + Item("FileName=c\nDuration=1000\nGUID={G}\nCross=500\n")), kTimes);
  // c starts at 12000 - 500 = 11500, which cuts a from 20000 to 11500 ms, and ends at 12500.
  EXPECT_EQ(Layout(cross.Reader->MusicDescription), "12500 | a@0+0/11500 | c@11500+0/1000");
  TBuilt pause = Build(Track(Item("FileName=c\nDuration=1000\nGUID={G}\nCrossMode=1\nPause=700\n")), kTimes);
  // The pause counts from the slide's start: 12000 + 700 = 12700, and the end is 1000 ms later.
  EXPECT_EQ(Layout(pause.Reader->MusicDescription), "13700 | c@12700+0/1000");
  // Without a document nothing is pinned.
  TRef<TMusicOptionsReader> bare = MakeRef<TMusicOptionsReader>(nullptr);
  // Lays out the very object used for the cross-fade above. Without the slide times it is an
  // ordinary cross-fade again: c starts at 20000 - 500 = 19500 and both fades are back.
  bare->Build(FindMusicObject(TIniList::FindSection(cross.Doc.Get(), u"Main"), u"Music"), {});
  EXPECT_EQ(Layout(bare->MusicDescription), "20500 | a@0+0/20000 [19500:1000 20000:0] | c@19500+0/1000 [0:0 500:1000]");
}

// The sound comment goes into a description of its own, so its place before or after the tracks
// makes no difference and the tracks never show up in it.
TEST(MusicOptionsReader, SoundCommentAndRepeat) {
  const std::string comment = Obj("TSoundComment", "FileName=voice\nPause=1000\nDuration=5000\nFadeOut=500\n");
  const std::string tracks = Track(Item("FileName=a\nDuration=1000\n"));
  struct Case {
    const char* name;
    std::string music;
    int32_t limit;
    std::string sound;
  };
  // Pause=1000 delays the voice, which then runs for 5000 ms to 6000. A limit of 4000 leaves it
  // 3000 ms, and the 500 ms fade-out moves along to the new end, from 2500 to 3000. A limit of
  // 9000 does not stretch anything. The name ERROR gives no item, yet its 2000 ms still count as
  // the length.
  const Case cases[] = {
      {"comment after the tracks", tracks + comment, 0, "6000 | voice@1000+0/5000 [4500:1000 5000:0]"},
      {"comment before the tracks", comment + tracks, 0, "6000 | voice@1000+0/5000 [4500:1000 5000:0]"},
      {"slide limit", comment, 4000, "4000 | voice@1000+0/3000 [2500:1000 3000:0]"},
      {"limit above the end", comment, 9000, "6000 | voice@1000+0/5000 [4500:1000 5000:0]"},
      {"error keeps the timing", Obj("TSoundComment", "FileName=ERROR\nDuration=2000\n"), 0, "2000"},
      {"no comment", tracks, 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBuilt b = Build(c.music, "", c.limit);
    EXPECT_EQ(Layout(b.Reader->SoundDescription), c.sound);
  }
  TBuilt r = Build(Obj("TMusicOptions", "IsRepeat=1\n") + tracks);
  EXPECT_TRUE(r.Reader->Repeat);
  // The same reader is built again without a music object: the repeat flag and the length must be
  // reset and not carried over from the first build.
  r.Reader->Build(nullptr, {});
  EXPECT_FALSE(r.Reader->Repeat);
  EXPECT_EQ(r.Reader->MusicLength, 0);
}

TEST(MusicOptionsReader, ExtraSoundsJoinTheComment) {
  TRef<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(nullptr);
  // The values are file name, start on the timeline, start within the file, duration and volume as
  // a factor. The factor 0.5 becomes the points 0:500 and 1000:500, while 1.0 needs no points.
  const TExtraSound extra[] = {{u"v.mp4", 2000, 300, 4000, 1.0f}, {u"w.mp4", 0, 0, 1000, 0.5f}};
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText("[Main]\nobject Music:TMusic\n" + Obj("TSoundComment", "FileName=s\nDuration=1000\n") + "end\n");
  reader->Build(FindMusicObject(TIniList::FindSection(doc.Get(), u"Main"), u"Music"), extra);
  // The length is the latest end of all the sounds: v.mp4 ends at 2000 + 4000 = 6000, long after
  // the comment's 1000.
  EXPECT_EQ(Layout(reader->SoundDescription), "6000 | s@0+0/1000 | v.mp4@2000+300/4000 | w.mp4@0+0/1000 [0:500 1000:500]");
  EXPECT_EQ(reader->SoundLength, 6000);
  // Extra sounds count even when there is no music object at all.
  reader->Build(nullptr, extra);
  EXPECT_EQ(reader->SoundLength, 6000);
  EXPECT_EQ(reader->MusicLength, 0);
}

TEST(MusicOptionsReader, BadInputGivesDefaultsOrSilence) {
  struct Case {
    const char* name;
    std::string music;
    std::string rest;
    std::string layout;
  };
  // Bad values cost at most their own effect and the item still plays. Negative slide ends are
  // held at 0, so the pinned item starts there. An unclosed "{H" still matches the slide's
  // unclosed "{H" and pins c to slide 2 at 5000. In "{A}x{H}" reading stops at the x, so c stays
  // unpinned. A volume of 50 becomes 500, but the huge one stays at 2147483647 instead of
  // overflowing.
  const Case cases[] = {
      {"no Times", Track(Item("FileName=c\nDuration=100\nGUID={G}\n")), "", "100 | c@0+0/100"},
      {"decreasing and negative starts", Track(Item("FileName=c\nDuration=100\nGUID={G}\n")),
       "[Times]\nopt_slidescount=3\nopt_synchpos1=-50\nopt_synchpos2=-10\n[Slide3]\nLinkedAudio={G}\n", "100 | c@0+0/100"},
      {"open brace", Track(Item("FileName=c\nDuration=100\nGUID={H\n")), kTimes + "[Slide2]\nLinkedAudio={A}{H\n",
       "5100 | c@5000+0/100"},
      {"text between groups ends them", Track(Item("FileName=c\nDuration=100\nGUID={H}\n")),
       kTimes + "[Slide2]\nLinkedAudio={A}x{H}\n", "100 | c@0+0/100"},
      {"volume curve abc", Track(Item("FileName=c\nDuration=100\nVolumeParams=abc\n")), "", "100 | c@0+0/100"},
      {"volume curve colon", Track(Item("FileName=c\nDuration=100\nVolumeParams=:\n")), "", "100 | c@0+0/100 [0:0]"},
      {"volume curve past 32 bits", Track(Item("FileName=c\nDuration=100\nVolumeParams=99999999999:99999999999\n")), "",
       "100 | c@0+0/100 [0:0]"},
      {"negative duration, cross and fade-in", Track(Item("FileName=a\nDuration=-500\n") + Item("FileName=b\nDuration=200\nCross=-9\nFadeIn=-4\n")),
       "", "200 | a@0+0/0 | b@0+0/200"},
      {"fade-in past the end", Track(Item("FileName=a\nDuration=100\nFadeIn=300\n")), "", "100 | a@0+0/100 [0:0 300:1000]"},
      {"huge volume", Track(Item("FileName=a\nDuration=100\nVolume=2147483647\n")), "",
       "100 | a@0+0/100 [0:2147483647 100:2147483647]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBuilt b = Build(c.music, c.rest);
    EXPECT_EQ(Layout(b.Reader->MusicDescription), c.layout);
  }

  // 100,000 curve entries on a 1 s item: the curve ends at the item's end.
  std::string many = "VolumeParams=";
  // Entry i is meant to fall at i * 10 ms: entry 100 has position 44100 and is expected at 1000 ms
  // below. The value 32768 is expected as volume 500.
  for (int i = 0; i < 100000; ++i) many += std::to_string(i * 441) + ":32768,";
  TBuilt curve = Build(Track(Item("FileName=c\nDuration=1000\n" + many + "\n")));
  // The description is parsed back into objects here, as single points are easier to check that
  // way than in the text.
  TRef<TCompositeParams> cut = MakeRef<TCompositeParams>();
  ASSERT_TRUE(cut->LoadFromText(curve.Reader->MusicDescription));
  const TVolumeParams* fade = cut->GetItem(0)->Fades->GetFade(0);
  // Entries 0 to 100 lie within the 1000 ms, the one exactly at the end included, which makes 101
  // points.
  ASSERT_EQ(fade->Count(), 101);
  EXPECT_EQ(fade->Points[100].Time, 1000);
  EXPECT_EQ(fade->Points[100].Volume, 500);

  // Tracks nested 300 deep (deeper than a document can be read): the walk
  // stops at its depth limit, so tracks 1 .. 255 below "Music" count.
  TRef<TIniObject> music = TIniObject::Create(u"Music", u"TMusic");
  TIniList* parent = music.Get();
  for (int i = 0; i < 300; ++i) {
    // The reference that Create returns ends with this statement. The plain pointer stays usable
    // because the parent given to Create holds the new object.
    TIniObject* item = TIniObject::Create(u"i", u"TMusicItem", parent).Get();
    TIniList::WriteItemString(item, u"FileName", u"d");
    TIniList::WriteItemString(item, u"Duration", u"10");
    // The next pass works inside this track, so every pass goes one level deeper and leaves one
    // item of 10 ms on each level.
    parent = TIniObject::Create(u"t", u"TMusicTrack", parent).Get();
  }
  TRef<TMusicOptionsReader> nested = MakeRef<TMusicOptionsReader>(nullptr);
  nested->Build(music.Get(), {});
  TRef<TCompositeParams> layout = MakeRef<TCompositeParams>();
  layout->LoadFromText(nested->MusicDescription);
  // The first pass puts its item directly under "Music", outside any track, and that one counts
  // too: 1 + 255 = 256.
  EXPECT_EQ(layout->Count(), 256);

  // A slide count of 2^31 - 1 with a few keys and sections.
  TBuilt huge = Build(Track(Item("FileName=c\nDuration=100\nGUID={G}\n")),
                      "[Times]\nopt_slidescount=2147483647\nopt_synchpos1=100\nopt_synchpos7=900\n"
                      "[Slide2000000000]\nLinkedAudio={G}\n");
  // The count is taken as written, although only two positions exist. Work or memory proportional
  // to it would be far too much here, so the starts have to come from the keys that are present.
  EXPECT_EQ(huge.Reader->SlideStartCount(), 2147483647);
  // Slides without a key of their own take over the last position given before them, here the 900
  // of opt_synchpos7. The item linked to slide 2000000000 therefore starts at 900 and ends at
  // 1000.
  EXPECT_EQ(huge.Reader->SlideStart(1999999999), 900);
  EXPECT_EQ(Layout(huge.Reader->MusicDescription), "1000 | c@900+0/100");
}

// A recorded volume curve of 100,000 entries becomes one fade of as many
// points (its own suite: the description is large).
TEST(MusicLongVolumeCurve, KeepsEveryPoint) {
  std::string many = "VolumeParams=";
  // The last entry falls at 99999 * 10 = 999990 ms, inside the item's 2000000 ms, so the item's
  // end cuts nothing off.
  for (int i = 0; i < 100000; ++i) many += std::to_string(i * 441) + ":65536,";
  TBuilt b = Build(Track(Item("FileName=c\nDuration=2000000\n" + many + "\n")));
  const std::string text = ToUTF8(b.Reader->MusicDescription);
  // Points are numbered from 0, so 100,000 of them end at 99999; the next check makes sure that no
  // further point is added.
  EXPECT_NE(text.find("[Vol_0_0_99999]"), std::string::npos);
  EXPECT_EQ(text.find("[Vol_0_0_100000]"), std::string::npos);
}

TEST(MusicOptionsReader, CollectsTheAudioOfSlideVideos) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  // Four videos of slide 1 are there to be left out: b.mp4 for its multiplier of 2, anim.GIF for
  // its file type, m.mp4 for Mute=1 and k.mp4 because it sits in a key point. Videos inside a
  // container do count. Slide 1 runs from 0 to 4000 and slide 2 from 4000 to 10000, and the
  // checked dissolve supplies the transition of 1000 ms.
  doc->LoadFromText(
      "[Main]\nopt_repeat=repeat\n"
      "object TheEffect:Effects\n  time=1000\n  object d:dissolve\n    checked=1\n  end\nend\n"
      "[Times]\nopt_slidescount=2\nopt_synchpos1=4000\nopt_synchpos2=10000\n"
      "[Tracks]\nobject c1:VideoClip\n  ClipGUID={C1}\n  FileName=clip.mp4\n  StartVEKTime=100\n"
      "  StartVideoTime=2000.5\n  Duration=3000\n  LoadFromDisk=1\nend\n"
      "[Slide1]\n"
      "object v:Video\n  FileName=a.mp4\n  StartVEKTime=500.5\n  StartVideoTime=250\n  Duration=9000\nend\n"
      "object fast:Video\n  FileName=b.mp4\n  FPSMultiplier=2\n  Duration=100\nend\n"
      "object odd:Video\n  FileName=n.mp4\n  FPSMultiplier=nan\n  Duration=100\nend\n"
      "object gif:Video\n  FileName=anim.GIF\n  Duration=100\nend\n"
      "object mute:Video\n  FileName=m.mp4\n  Mute=1\n  Duration=100\nend\n"
      "object k:KeyPoint\n  object kv:Video\n    FileName=k.mp4\n    Duration=100\n  end\nend\n"
      "object box:Container\n  object vc:Video\n    ClipGUID={C1}\n  end\n"
      "  object again:Video\n    ClipGUID={c1}\n  end\nend\n"
      "[Slide2]\n"
      "object vc:Video\n  ClipGUID={C1}\nend\n"
      "object w:Video\n  FileName=w.mp4\n  Duration=99999\nend\n");
  TRef<TVekSource> show = MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));

  // Writes a space after each entry, the last one too, which is why the expected texts end in a
  // space. The volume is not written, so these checks do not cover it.
  auto describe = [](const std::vector<TExtraSound>& found) {
    std::string s;
    for (const TExtraSound& e : found)
      s += ToUTF8(e.FileName) + "@" + std::to_string(e.TimeLine) + "+" + std::to_string(e.BeginTime) + "/" +
           std::to_string(e.Duration) + " ";
    return s;
  };
  // Slide 1 lasts 4000 ms plus the 1000 ms transition into slide 2: the
  // free video is cut there (4499.5 rounds to even); the clip plays once
  // (its GUID in any letter case); a multiplier that is no number reads as 1.
  EXPECT_EQ(describe(TMusicOptionsReader::CollectSlideVideos(doc.Get(), show.Get(),
                                                             TIniList::FindSection(doc.Get(), u"Slide1"))),
            "a.mp4@500+250/4500 n.mp4@0+0/100 LoadFromDisk:clip.mp4@100+2000/3000 ");
  // Slide 2: the clip began on slide 1; the last slide of a repeating show
  // adds the transition back into slide 1.
  EXPECT_EQ(describe(TMusicOptionsReader::CollectSlideVideos(doc.Get(), show.Get(),
                                                             TIniList::FindSection(doc.Get(), u"Slide2"))),
            "w.mp4@0+0/7000 ");
  // Changes the document in place, so it must stay after the checks for a repeating show. Without
  // the transition back into slide 1, slide 2 lasts only 10000 - 4000 = 6000 ms.
  TIniList::WriteString(doc.Get(), u"Main", u"opt_repeat", u"close");
  EXPECT_EQ(describe(TMusicOptionsReader::CollectSlideVideos(doc.Get(), show.Get(),
                                                             TIniList::FindSection(doc.Get(), u"Slide2"))),
            "w.mp4@0+0/6000 ");
  // Objects nested 300 deep (deeper than a document can be read): the walk
  // stops at its depth limit.
  TRef<TIniObject> slide = TIniObject::Create(u"Slide1", u"");
  // This object is not part of the document. Its name alone ties it to the times of slide 1, which
  // leave room for the full 100 ms of the video.
  TIniList* parent = slide.Get();
  for (int level = 1; level <= 300; ++level) {
    parent = TIniObject::Create(u"box", u"Container", parent).Get();
    // One video lies well above the depth limit and one well below it. The test proves that the
    // walk stops somewhere between levels 99 and 299, not at which level.
    if (level == 99 || level == 299) {
      TIniObject* video = TIniObject::Create(u"v", u"Video", parent).Get();
      TIniList::WriteItemString(video, u"FileName", level == 99 ? u"near.mp4" : u"far.mp4");
      TIniList::WriteItemString(video, u"StartVEKTime", u"10");
      TIniList::WriteItemString(video, u"Duration", u"100");
    }
  }
  EXPECT_EQ(describe(TMusicOptionsReader::CollectSlideVideos(doc.Get(), show.Get(), slide.Get())),
            "near.mp4@10+0/100 ");

  // A section name without a number: start and length 0.
  TRef<TIniFile> other = MakeRef<TIniFile>();
  other->LoadFromText("[SlideX]\nobject v:Video\n  FileName=a.mp4\n  Duration=500\nend\n");
  // With a slide length of 0 the video's 500 ms are cut to 0, but its entry stays in the list.
  EXPECT_EQ(describe(TMusicOptionsReader::CollectSlideVideos(other.Get(), show.Get(),
                                                             TIniList::FindSection(other.Get(), u"SlideX"))),
            "a.mp4@0+0/0 ");
}

// The start of a video's sound: "StartVEKTime", else the older
// "StartVOVTime", as its pictures read it.
TEST(MusicOptionsReader, SlideVideosStartUnderEitherKeyName) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  // The four videos cover the older key alone, both keys, neither, and the older key on a clip in
  // "[Tracks]" that the slide reaches through its GUID. Each is far shorter than the slide's 10000
  // ms, so no cut interferes.
  doc->LoadFromText(
      "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n"
      "[Tracks]\nobject c1:VideoClip\n  ClipGUID={C1}\n  FileName=clip.mp4\n  StartVOVTime=700\n"
      "  Duration=1000\nend\n"
      "[Slide1]\n"
      "object old:Video\n  FileName=old.mp4\n  StartVOVTime=300\n  Duration=100\nend\n"
      "object both:Video\n  FileName=both.mp4\n  StartVOVTime=300\n  StartVEKTime=400\n  Duration=100\nend\n"
      "object none:Video\n  FileName=none.mp4\n  Duration=100\nend\n"
      "object vc:Video\n  ClipGUID={C1}\nend\n");
  TRef<TVekSource> show = MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
  std::string s;
  for (const TExtraSound& e : TMusicOptionsReader::CollectSlideVideos(doc.Get(), show.Get(),
                                                                      TIniList::FindSection(doc.Get(), u"Slide1")))
    s += ToUTF8(e.FileName) + "@" + std::to_string(e.TimeLine) + " ";
  // With both keys present the newer one wins, 400 over 300, and with neither the sound starts at
  // 0. Entries come in the order of the objects on the slide, so the clip stands where the video
  // that refers to it does.
  EXPECT_EQ(s, "old.mp4@300 both.mp4@400 none.mp4@0 clip.mp4@700 ");
}

}  // namespace in_MusicConverterUnitTest
