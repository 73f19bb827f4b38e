// Searches in the show document: the extension test, clips by GUID, the
// root container, slides that use a clip, when a clip first plays and the
// main picture, with hostile key values; and clip keys.
#include "show/ovVekUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "foundation/ovIni.h"

namespace in_ovVekUtilsTest {

namespace {

TRef<TIniFile> Doc(const std::string& text) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  EXPECT_TRUE(doc->LoadFromText(text));
  return doc;
}

std::string U8(const String& s) { return ToUTF8(s); }

// A text of n bytes.
std::string Long(size_t n, char c) { return std::string(n, c); }

TEST(VekUtilsTest, DefaultExtensionIndexFindsTheExtensionInTheGroup) {
  struct TCase {
    StringView Name, Group;
    int32_t Index;
  };
  const TCase cases[] = {
      {u"a.tif", u"tif tiff webp", 0},
      {u"Clip.TIFF", u"tif tiff webp", 1},
      {u"x.WebP", u"tif tiff webp", 2},
      {u"tiff", u"tif tiff webp", 1},         // no dot: the whole name
      {u"a.", u"tif tiff webp", -1},          // empty extension
      {u"", u"tif tiff webp", -1},
      {u".tif", u"tif tiff webp", 0},
      {u"a.png", u"tif tiff webp", -1},
      {u"a.ti", u"tif tiff webp", -1},        // a prefix of a word is not a word
      {u"a.tiff.bak", u"tif tiff webp", -1},
      {u"dir.tif\\name", u"tif tiff webp", -1},  // the dot is in a folder
      {u"a.tif", u"", -1},
      {u"a.tiff", u"  tif   tiff ", 1},     // runs of blanks separate words
      {u"a.\u00c9PS", u"jpg \u00e9ps", 1},  // case folding beyond ASCII
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(DefaultExtensionIndex(c.Name, c.Group), c.Index) << U8(String(c.Name)) << " in " << U8(String(c.Group));
    EXPECT_EQ(ExtensionIndex(c.Name, c.Group), c.Index) << U8(String(c.Name));
  }
}

TEST(VekUtilsTest, ExtensionIndexAsksTheInstalledHook) {
  struct TRestore {
    ~TRestore() { ExtensionIndexHook() = nullptr; }
  } restore;
  ExtensionIndexHook() = [](StringView name, StringView) { return name == u"a.png" ? 7 : -1; };
  EXPECT_EQ(ExtensionIndex(u"a.png", u"tif"), 7);
  EXPECT_EQ(ExtensionIndex(u"a.tif", u"tif"), -1);
}

TEST(VekUtilsTest, NodeTypesAreComparedWithoutRegardToCase) {
  TRef<TIniFile> doc = Doc(
      "[S]\n"
      "object a:Video\nend\n"
      "object b:VIDEO\nend\n"
      "object c\nend\n");
  TIniList* s = TIniList::FindSection(doc.Get(), u"S");
  EXPECT_TRUE(IsNodeOfType(TIniList::FindObject(s, u"a"), u"video"));
  EXPECT_TRUE(IsNodeOfType(TIniList::FindObject(s, u"b"), u"Video"));
  EXPECT_FALSE(IsNodeOfType(TIniList::FindObject(s, u"c"), u"Video"));
  EXPECT_FALSE(IsNodeOfType(nullptr, u"Video"));
}

TEST(VekUtilsTest, FindVideoClipByGUIDTakesTheFirstClipOfThatGUID) {
  const std::string longGuid = Long(257, 'G');
  TRef<TIniFile> doc = Doc(
      "[Project]\n"
      "object v1:Video\n  ClipGUID={AA}\nend\n"
      "object c1:VideoClip\n  ClipGUID={BB}\n  FileName=one.mp4\nend\n"
      "object c2:videoclip\n  ClipGUID={aa}\n  FileName=two.mp4\nend\n"
      "object c3:VideoClip\n  ClipGUID={AA}\n  FileName=three.mp4\nend\n"
      "object c4:VideoClip\n  FileName=noguid.mp4\nend\n"
      "object c5:VideoClip\n  ClipGUID=" + longGuid + "\n  FileName=long.mp4\nend\n"
      "object outer:Frame\n"
      "  object c6:VideoClip\n    ClipGUID={CC}\n  end\n"
      "end\n");
  TIniList* project = TIniList::FindSection(doc.Get(), u"Project");
  struct TCase {
    String Guid;
    const char16_t* Clip;  // nullptr: none
  };
  const TCase cases[] = {
      {u"{AA}", u"c2"},  // the first match, whatever the case of type and GUID
      {u"{bb}", u"c1"},
      {u"", u"c4"},      // a clip without a GUID has the empty GUID
      {FromUTF8(longGuid), u"c5"},
      {u"{CC}", nullptr},  // only children are searched
      {u"{DD}", nullptr},
  };
  for (const TCase& c : cases) {
    TIniObject* clip = FindVideoClipByGUID(project, c.Guid);
    if (!c.Clip)
      EXPECT_EQ(clip, nullptr) << U8(c.Guid);
    else
      EXPECT_EQ(clip, TIniList::FindObject(project, c.Clip)) << U8(c.Guid);
  }
  EXPECT_EQ(FindVideoClipByGUID(nullptr, u"{AA}"), nullptr);
}

TEST(VekUtilsTest, GetRootContainerNodeFindsOrAppendsTheRoot) {
  TRef<TIniFile> doc = Doc(
      "[Slide1]\n"
      "Name=first\n"
      "object Picture:Image\nend\n"
      "object Top:root\n  object Inner:Image\n  end\nend\n"
      "object Second:Root\nend\n"
      "[Slide2]\n"
      "Name=second\n"
      "object Picture:Image\nend\n");
  TIniList* withRoot = TIniList::FindSection(doc.Get(), u"Slide1");
  EXPECT_EQ(GetRootContainerNode(withRoot), TIniList::FindObject(withRoot, u"Top"));
  EXPECT_EQ(TObjectList::GetCount(withRoot->Objects.Get()), 3);

  // A slide without a root gains an empty "Container" of type "Root", once.
  TIniList* bare = TIniList::FindSection(doc.Get(), u"Slide2");
  TIniObject* root = GetRootContainerNode(bare);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Parent, bare);
  EXPECT_EQ(TIniItem::GetName(root), u"Container");
  EXPECT_TRUE(IsNodeOfType(root, u"Root"));
  EXPECT_EQ(TIniList::GetCount(root), 0);
  EXPECT_EQ(TObjectList::GetCount(bare->Objects.Get()), 2);
  EXPECT_EQ(GetRootContainerNode(bare), root);
  EXPECT_EQ(TObjectList::GetCount(bare->Objects.Get()), 2);
  EXPECT_EQ(TIniList::ReadItemString(bare, u"Name", u""), u"second");

  EXPECT_EQ(GetRootContainerNode(nullptr), nullptr);
}

// A slide tree for the media searches.
const char kSlide[] =
    "[Slide]\n"
    "object Container:Root\n"
    "  object Still:Image\n    ImageName=photo.jpg\n  end\n"
    "  object Anim:Image\n    ImageName=Anim.WEBP\n  end\n"
    "  object Holder:Frame\n"
    "    object Deep:Video\n      ClipGUID={Deep}\n    end\n"
    "  end\n"
    "  object Empty:Video\n  end\n"
    "  object Key:KeyPoint\n"
    "    object Hidden:Video\n      ClipGUID={Hidden}\n    end\n"
    "  end\n"
    // A video whose GUID does not match is searched below.
    "  object Outer:Video\n    ClipGUID={Outer}\n"
    "    object Nested:Video\n      ClipGUID={Nested}\n    end\n"
    "  end\n"
    "end\n"
    "[TiffOnly]\n"
    "object Pic:Image\n  ImageName=scan.tif\nend\n"
    "object K:keypoint\n  object V:Video\n  end\nend\n"
    "[Nothing]\n"
    "object Pic:Image\n  ImageName=tif\nend\n";

TEST(VekUtilsTest, SlideUsesMediaSearchesTheTreeOutsideKeyFrames) {
  TRef<TIniFile> doc = Doc(kSlide);
  struct TCase {
    const char16_t* Section;
    std::optional<StringView> Guid;
    bool WithImages, Used;
  };
  const TCase cases[] = {
      {u"Slide", std::nullopt, false, true},
      {u"Slide", u"{deep}", false, true},
      {u"Slide", u"{Nested}", false, true},
      {u"Slide", u"{Outer}", false, true},
      {u"Slide", u"{Hidden}", false, false},  // below a key frame
      {u"Slide", u"{Other}", false, false},
      {u"Slide", u"{Other}", true, true},     // the webp picture
      {u"Slide", u"", false, true},           // the video without a GUID
      {u"TiffOnly", std::nullopt, false, false},
      {u"TiffOnly", std::nullopt, true, true},
      {u"TiffOnly", u"{Deep}", true, true},
      {u"Nothing", std::nullopt, true, true},  // "tif" without a dot is compared whole
      {u"Missing", std::nullopt, true, false},
  };
  for (const TCase& c : cases) {
    TIniList* section = TIniList::FindSection(doc.Get(), c.Section);
    EXPECT_EQ(SlideUsesMedia(section, c.Guid, c.WithImages), c.Used)
        << U8(c.Section) << " " << (c.Guid ? U8(String(*c.Guid)) : "nil") << " " << c.WithImages;
  }
}

TEST(VekUtilsTest, VideoWithoutGUIDMatchesOnlyWhenNoClipIsAskedFor) {
  TRef<TIniFile> doc = Doc("[S]\nobject V:Video\n  ClipGUID=\nend\n");
  TIniList* s = TIniList::FindSection(doc.Get(), u"S");
  EXPECT_TRUE(SlideUsesMedia(s, std::nullopt, false));
  EXPECT_FALSE(SlideUsesMedia(s, u"{A1B2}", false));
}

// A show of four slides; the clip {C3} is first used on the third slide.
std::string Show(const std::string& times, const std::string& extra = "") {
  return "[Main]\nopt_title=x\n"
         "[Times]\n" + times +
         "[Slide1]\nobject Container:Root\n  object V:Video\n    ClipGUID={C1}\n  end\nend\n"
         "[Slide2]\nobject Container:Root\n  object P:Image\n    ImageName=a.tif\n  end\nend\n"
         "[Slide3]\nobject Container:Root\n  object V:Video\n    ClipGUID={C3}\n  end\nend\n"
         "[Slide4]\nobject Container:Root\n  object V:Video\n    ClipGUID={C4}\n  end\n"
         "  object W:Video\n    ClipGUID={C3}\n  end\nend\n" + extra;
}

const std::string kTimes =
    "opt_slidescount=4\nopt_synchpos0=777\nopt_synchpos1=1000\nopt_synchpos2=2500.5\nopt_synchpos3=8000\n";

TEST(VekUtilsTest, FindMediaSlideStartGivesTheStartOfTheFirstSlideWithTheClip) {
  struct TCase {
    std::string Text;
    StringView Guid;
    double Start;
  };
  const TCase cases[] = {
      {Show(kTimes), u"{C1}", 0},  // the first slide: opt_synchpos0 is not read
      {Show(kTimes), u"{c3}", 2500.5},
      {Show(kTimes), u"{C4}", 8000},
      {Show(kTimes), u"{C9}", -1},
      {Show(kTimes), u"", -1},  // pictures do not count
      // Slides past the count are not searched.
      {Show("opt_slidescount=3\nopt_synchpos2=5\nopt_synchpos3=6\n"), u"{C4}", -1},
      {Show("opt_slidescount=3\nopt_synchpos2=5\n"), u"{C3}", 5},
      // Missing sections.
      {Show(kTimes).substr(Show(kTimes).find("[Times]")), u"{C1}", -1},
      {"[Main]\n[Slide1]\nobject V:Video\n  ClipGUID={C1}\nend\n", u"{C1}", -1},
      {"", u"{C1}", -1},
      // Section names ignore case; a name with a leading zero is not that
      // slide's.
      {Show(kTimes, "[slide2]\nobject V:Video\n  ClipGUID={C3}\nend\n"), u"{C3}", 1000},
      {Show(kTimes, "[Slide02]\nobject V:Video\n  ClipGUID={C3}\nend\n"), u"{C3}", 2500.5},
      {Show(kTimes, "[Slide0]\nobject V:Video\n  ClipGUID={C3}\nend\n"), u"{C3}", 2500.5},
      {Show(kTimes, "[Slide-1]\nobject V:Video\n  ClipGUID={C3}\nend\n"), u"{C3}", 2500.5},
  };
  for (const TCase& c : cases) {
    TRef<TIniFile> doc = Doc(c.Text);
    EXPECT_EQ(FindMediaSlideStart(doc.Get(), c.Guid), c.Start) << U8(String(c.Guid)) << "\n" << c.Text;
  }
  EXPECT_EQ(FindMediaSlideStart(nullptr, u"{C1}"), -1);
}

TEST(VekUtilsTest, FindMediaSlideStartWithHostileTimes) {
  const std::string huge = "99999999999999999999999";
  struct TCase {
    std::string Times;
    double Start;  // of the clip {C3} on the third slide
  };
  const TCase cases[] = {
      {"opt_slidescount=abc\nopt_synchpos2=5\n", -1},
      {"opt_slidescount=NaN\nopt_synchpos2=5\n", -1},
      {"opt_slidescount=1e39\nopt_synchpos2=5\n", -1},
      {"opt_slidescount=" + huge + "\nopt_synchpos2=5\n", -1},
      {"opt_slidescount=-4\nopt_synchpos2=5\n", -1},
      {"opt_slidescount=2147483647\nopt_synchpos2=5\n", 5},
      {"opt_slidescount=4\nopt_synchpos2=abc\n", 0},
      {"opt_slidescount=4\nopt_synchpos2=NaN\n", 0},
      {"opt_slidescount=4\nopt_synchpos2=1e39\n", 1e39},
      {"opt_slidescount=4\nopt_synchpos2=-1e39\n", -1e39},
      {"opt_slidescount=4\nopt_synchpos2=1e999\n", INFINITY},
      {"opt_slidescount=4\nopt_synchpos2=" + huge + "\n", 1e23},
      {"opt_slidescount=4\nopt_synchpos2=" + Long(257, '7') + "\n", 7.777777777777778e256},
      {"opt_slidescount=4\n", 0},
  };
  for (const TCase& c : cases) {
    TRef<TIniFile> doc = Doc(Show(c.Times));
    const double start = FindMediaSlideStart(doc.Get(), u"{C3}");
    if (std::fabs(c.Start) > 1e20 && std::isfinite(c.Start))
      EXPECT_NEAR(start / c.Start, 1.0, 1e-12) << c.Times;
    else
      EXPECT_EQ(start, c.Start) << c.Times;
  }
}

TEST(VekUtilsTest, FindMediaSlideStartDoesNotCountUpToAHugeSlideCount) {
  // A slide numbered near the top of the 32-bit range and a count of 2^31 - 1:
  // only the sections that exist are searched (counting up to the slide
  // count would run into the test's time-out).
  TRef<TIniFile> doc = Doc(
      "[Main]\n[Times]\nopt_slidescount=2147483647\nopt_synchpos2147483646=42\n"
      "[Slide2147483647]\nobject V:Video\n  ClipGUID={Far}\nend\n"
      "[Slide99999999999]\nobject V:Video\n  ClipGUID={Beyond}\nend\n");
  EXPECT_EQ(FindMediaSlideStart(doc.Get(), u"{Far}"), 42);
  EXPECT_EQ(FindMediaSlideStart(doc.Get(), u"{Beyond}"), -1);
  EXPECT_EQ(FindMediaSlideStart(doc.Get(), u"{None}"), -1);
}

TEST(VekUtilsTest, FindMediaSlideStartSearchesTheSectionThatTheSlideNameFinds) {
  // A section added in code beside one of the same name: lookups by name
  // find the later one, and so does the search.
  TRef<TIniFile> doc = Doc(Show(kTimes));
  TRef<TIniSection> twin = MakeRef<TIniSection>(true);
  TIniItem::SetName(twin.Get(), u"Slide3");
  ASSERT_GE(TIniList::AddChild(doc.Get(), twin.Get()), 0);
  ASSERT_EQ(TIniList::FindSection(doc.Get(), u"Slide3"), twin.Get());
  EXPECT_EQ(FindMediaSlideStart(doc.Get(), u"{C3}"), 8000);
  TIniObject* video = TIniObject::Create(u"V", u"Video", twin.Get()).Get();
  TIniItem::SetString(TIniList::GetOrAddItem(video, u"ClipGUID"), u"{C3}");
  EXPECT_EQ(FindMediaSlideStart(doc.Get(), u"{C3}"), 2500.5);
}

TEST(VekUtilsTest, FindMainMediaNameTakesTheSmallestImageIndex) {
  const std::string project =
      "[Project]\n"
      "object Clip1:VideoClip\n  ClipGUID={V1}\n  FileName=clip1.mp4\nend\n";
  struct TCase {
    std::string Slide;
    bool WithProject;
    std::string Main;
  };
  const TCase cases[] = {
      // Equal indices: the later one in document order.
      {"object A:Image\n  ImageIndex=0\n  ImageName=a.jpg\nend\n"
       "object B:Image\n  ImageIndex=0\n  ImageName=b.jpg\nend\n",
       true, "b.jpg"},
      {"object A:Image\n  ImageIndex=3\n  ImageName=a.jpg\nend\n"
       "object F:Frame\n  object B:Image\n    ImageIndex=1\n    ImageName=b.jpg\n  end\nend\n"
       "object C:Image\n  ImageIndex=2\n  ImageName=c.jpg\nend\n",
       true, "b.jpg"},
      // Media below media are found too.
      {"object A:Image\n  ImageIndex=3\n  ImageName=a.jpg\n"
       "  object B:Image\n    ImageIndex=-5\n    ImageName=b.jpg\n  end\nend\n",
       true, "b.jpg"},
      // A video takes the file of its clip, else its own.
      {"object V:Video\n  ImageIndex=0\n  ClipGUID={v1}\n  FileName=own.mp4\nend\n", true, "clip1.mp4"},
      {"object V:Video\n  ImageIndex=0\n  ClipGUID={V1}\n  FileName=own.mp4\nend\n", false, "own.mp4"},
      {"object V:Video\n  ImageIndex=0\n  ClipGUID={V2}\n  FileName=own.mp4\nend\n", true, "own.mp4"},
      {"object V:Video\n  ImageIndex=0\n  FileName=own.mp4\nend\n", true, "own.mp4"},
      // Without an "ImageIndex" (or with the mark -2147483647 or a bad
      // value) an object is no numbered medium.
      {"object A:Image\n  ImageName=a.jpg\nend\n"
       "object B:Image\n  ImageIndex=-2147483647\n  ImageName=b.jpg\nend\n"
       "object C:Image\n  ImageIndex=abc\n  ImageName=c.jpg\nend\n"
       "object D:Image\n  ImageIndex=NaN\n  ImageName=d.jpg\nend\n"
       "object E:Image\n  ImageIndex=1e39\n  ImageName=e.jpg\nend\n"
       "object F:Image\n  ImageIndex=99999999999999999999\n  ImageName=f.jpg\nend\n"
       "object G:Image\n  ImageIndex=2147483647\n  ImageName=g.jpg\nend\n",
       true, "g.jpg"},
      {"object A:Image\n  ImageIndex=-2147483648\n  ImageName=min.jpg\nend\n"
       "object B:Image\n  ImageIndex=0\n  ImageName=b.jpg\nend\n",
       true, "min.jpg"},
      // Key frames, other kinds and an empty tree name nothing.
      {"object K:KeyPoint\n  object A:Image\n    ImageIndex=0\n    ImageName=a.jpg\n  end\nend\n"
       "object T:Text\n  ImageIndex=0\n  ImageName=t.jpg\nend\n",
       true, ""},
      {"", true, ""},
      {"object A:Image\n  ImageIndex=1\n  ImageName=" + Long(257, 'n') + "\nend\n", true, Long(257, 'n')},
  };
  for (const TCase& c : cases) {
    TRef<TIniFile> doc = Doc(project + "[Slide]\n" + c.Slide);
    TIniList* slide = TIniList::FindSection(doc.Get(), u"Slide");
    TIniList* projectNode = c.WithProject ? TIniList::FindSection(doc.Get(), u"Project") : nullptr;
    String name = u"stale";
    FindMainMediaName(name, slide, projectNode);
    EXPECT_EQ(U8(name), c.Main) << c.Slide;
  }
}

TEST(VekUtilsTest, CollectMediaObjectsRecordsNodesAndClips) {
  TRef<TIniFile> doc = Doc(
      "[Project]\nobject Clip1:VideoClip\n  ClipGUID={V1}\n  FileName=clip1.mp4\nend\n"
      "[Slide]\n"
      "object A:Image\n  ImageIndex=4\n  ImageName=a.jpg\nend\n"
      "object V:Video\n  ImageIndex=2\n  ClipGUID={V1}\nend\n");
  TIniList* project = TIniList::FindSection(doc.Get(), u"Project");
  TIniList* slide = TIniList::FindSection(doc.Get(), u"Slide");
  const std::vector<TIniObjectWrapper> media = CollectMediaObjects(slide, project);
  ASSERT_EQ(media.size(), 2u);
  EXPECT_EQ(media[0].Node, TIniList::FindObject(slide, u"A"));
  EXPECT_EQ(media[0].ClipNode, nullptr);
  EXPECT_EQ(media[0].ImageIndex, 4);
  EXPECT_EQ(media[0].FileName, u"a.jpg");
  EXPECT_EQ(media[1].Node, TIniList::FindObject(slide, u"V"));
  EXPECT_EQ(media[1].ClipNode, TIniList::FindObject(project, u"Clip1"));
  EXPECT_EQ(media[1].ImageIndex, 2);
  EXPECT_EQ(media[1].FileName, u"clip1.mp4");
}

TEST(VekUtilsTest, ClipKeysGiveTheirNameBack) {
  struct TCase {
    String Name;
    int32_t Index;
    String Key;
  };
  const TCase cases[] = {
      {u"clip.mp4", 3, u"3:clip.mp4"},
      {u"C:\\shows\\a:b.mp4", 0, u"0:C:\\shows\\a:b.mp4"},
      {u"", -12, u"-12:"},
      {u":", 2147483647, u"2147483647::"},
      {u"x", -2147483647 - 1, u"-2147483648:x"},
      {String(257, u'k'), 1, u"1:" + String(257, u'k')},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(MakeClipKey(c.Name, c.Index), c.Key);
    EXPECT_EQ(ClipKeyName(MakeClipKey(c.Name, c.Index)), c.Name) << U8(c.Key);
  }
  EXPECT_EQ(ClipKeyName(u"nocolon"), u"");
  EXPECT_EQ(ClipKeyName(u":lead"), u"lead");
}

}  // namespace

}  // namespace in_ovVekUtilsTest
