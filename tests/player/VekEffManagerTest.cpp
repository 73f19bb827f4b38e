// The transition model of show documents: each slide's transition, its
// parameters and duration through slide, library and project default; the
// library's enabled transitions; custom transitions and their variants;
// malformed documents; and reading from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/Timing.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/ovLocal.h"
#include "player/VekEffManager.h"

namespace in_VekEffManagerTest {

namespace {

// A parse failure is reported with EXPECT and not ASSERT, because gtest's fatal assertions need a
// function that returns void. The test then goes on with whatever was loaded.
TRef<TIniFile> LoadDocument(const std::string& text) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  EXPECT_TRUE(doc->LoadFromText(text));
  return doc;
}

// The manager gets a bare document pointer, so each test keeps its own reference to the document
// for as long as it uses the manager. The default 640x360 differs from the 800x450 written in
// kKinds; a positive size given here wins over the document's, as DesignSize checks.
TRef<TVEKEffectManager> MakeManager(TIniFile* doc, int32_t width = 640, int32_t height = 360) {
  return MakeRef<TVEKEffectManager>(doc, width, height);
}

std::string Utf8(const String& s) { return ToUTF8(s); }

std::string Read(TIniList* list, const char16_t* key) {
  return Utf8(TIniList::ReadItemString(list, key, u"<none>"));
}

// A library with every transition kind and their parameters; the project's
// default node carries a time and fallback values.
const std::string kKinds =
    "[Main]\n"
    "opt_scr_width=800\nopt_scr_height=450\n"
    "object TheEffect:AnEffect\n"
    "time=1500\ndirection=0000\ncols=7\n"
    "object dissolve:dissolve\nstdidx=2\ncaption=Dissolve\nchecked=1\nend\n"
    "object hourhand:hourhand\nstdidx=4\nkey=action,direction\naction=11\ndirection=110000000\n"
    "offset=0.25\nsmoothline=0.5\nend\n"
    "object shapes:shapes\nstdidx=5\nkey=action,direction\naction=10\ndirection=111\n"
    "centerx=30\ncentery=abc\nend\n"
    "object gates:gates\nstdidx=6\nkey=direction\ndirection=10000001\nend\n"
    "object page:page\nstdidx=7\nkey=direction\ndirection=00000000\nend\n"
    "object mosaic:mosaic\nstdidx=8\nchecked=1\ncols=4\nrows=3\nappearence=2\nend\n"
    "object push:push\nstdidx=9\ncaption=Push\nkey=direction\ndirection=1111\nend\n"
    "object slide:slide\nstdidx=10\nkey=direction\ndirection=0100\nend\n"
    "object curling:curling\nstdidx=11\nkey=action,direction\naction=01\ndirection=10000000\n"
    "usecolor=1\nusevolume=0\npipe=2\ncolor=$FF0000\nradius=0.5\n3dvolume=0.2\nend\n"
    "object flip:flip\nstdidx=12\nkey=direction\ndirection=1000\nspin_center=1\n"
    "nonlinear_speed=0\n3dvolume=0.75\nend\n"
    "object swap:swap\nstdidx=13\nkey=direction\ndirection=0010\ndepth=3\ndistance=2\nangle=45\nend\n"
    "object wipe:custom\nchecked=1\nend\n"
    "end\n"
    "[Times]\nopt_slidescount=19\n"
    "[Slide1]\nobject TheEffect:AnEffect\nref=dissolve\nend\n"
    "[Slide2]\nobject TheEffect:AnEffect\nref=hourhand\ntime=800\ndirection=001000000\nend\n"
    "[Slide3]\nobject TheEffect:AnEffect\nref=shapes\ntime=NaN\nend\n"
    "[Slide4]\nobject TheEffect:AnEffect\nref=gates\ntime=-5\nend\n"
    "[Slide5]\nobject TheEffect:AnEffect\nref=page\ntime=1200\nend\n"
    "[Slide6]\nobject TheEffect:AnEffect\nref=mosaic\ntime=900\ncols=9\nend\n"
    "[Slide7]\nobject TheEffect:AnEffect\nref=push\ntime=1000\ncaption=Mine\nend\n"
    "[Slide8]\nobject TheEffect:AnEffect\nref=slide\nend\n"
    "[Slide9]\nobject TheEffect:AnEffect\nref=curling\ntime=400\nradius=0.9\nend\n"
    "[Slide10]\nobject TheEffect:AnEffect\nref=flip\ntime=600\nend\n"
    "[Slide11]\nobject TheEffect:AnEffect\nref=swap\ntime=700\nangle=30\nend\n"
    "[Slide12]\nobject TheEffect:AnEffect\nref=default\nend\n"
    "[Slide13]\nobject TheEffect:AnEffect\nref=defowntime\nend\n"
    "[Slide14]\nobject TheEffect:AnEffect\nref=defowntime\ntime=300\nend\n"
    "[Slide15]\nobject TheEffect:AnEffect\nref=quick\ntime=999\nend\n"
    "[Slide16]\nobject TheEffect:AnEffect\nref=zoom\ntime=250\nend\n"
    "[Slide17]\nname=no transition of its own\n"
    "[Slide18]\nobject TheEffect:AnEffect\nref=PUSH\nend\n"
    "[Slide19]\nobject TheEffect:AnEffect\nref=wipe\ntime=500\nend\n";

// Two section fields, "101" and "11": six variants, of which 0, 1, 4 and 5
// are enabled; variants 0, 1 and 3 name sections, one of which exists.
const std::string kCustom =
    "[Main]\n"
    "object TheEffect:AnEffect\n"
    "time=1000\n"
    "object wipe:custom\n"
    "checked=1\nsectionfield=shape,side\nshape=101\nside=11\n"
    "slide_100_10=wipe_a\nslide_100_01=wipe_c\nslide_010_01=wipe_b\n"
    "userprops=3\nprop1=id:speed;caption:Speed\nprop2=\nprop3=caption:Shape;id:shape\nspeed=5\n"
    "bstyle=3\nbcolor1=255\nTransparentBg=1\n"
    "end\n"
    "object plain:custom\nchecked=1\nend\n"
    "end\n"
    "[effect_wipe_a]\nMarker=A\nobject Container:Root\nobject Pic:Image\nend\nend\n"
    "[Times]\nopt_slidescount=2\n"
    "[Slide1]\nobject TheEffect:AnEffect\nref=wipe\ntime=800\nspeed=9\nend\n"
    "[Slide2]\nobject TheEffect:AnEffect\nref=plain\nend\n";

// The parameter-list lookup the program installs: the value after the first
// colon of the first field whose name matches.
TByteString NamedValue(const TByteStringList& fields, const TByteString& key) {
  // Fields are tried in order and the first matching name wins, so the position of a field does
  // not matter: for "caption:Shape;id:shape" and the key "id", the first field splits into
  // "caption" and "Shape" and is passed over, and the second gives "shape".
  for (int32_t i = 0; i < fields.Count(); ++i) {
    TCommaList parts;
    parts.Split(fields.Item(i), ':');
    if (SameTextFolded(parts.GetText(0), ByteStringToText(key))) return parts.GetItem(1);
  }
  // No field of that name, or no fields at all, gives an empty value.
  return {};
}

// The lookup hook is global to the program, so the fixture swaps it in around each test and puts
// the previous one back. Tests declared with plain TEST do not get it; the threaded test installs
// it by hand.
class EffectManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old hook has to be read before the next line overwrites it, otherwise TearDown would
    // restore the test's own function.
    savedHook_ = EffectNamedValueHook();
    EffectNamedValueHook() = NamedValue;
  }
  // gtest runs this even after a failed ASSERT has left the test body early, so later tests still
  // meet the hook they expect.
  void TearDown() override { EffectNamedValueHook() = savedHook_; }

 private:
  TNamedValueFunc savedHook_;
};

}  // namespace

// Checks where a parameter comes from: the slide's own node first, then the library effect it
// names. The project's node answers for the built-ins and for unknown names. Slides count from 0,
// so slide 5 is [Slide6]: its own cols=9 beats the library's cols=4, while rows has no item on the
// slide and comes from the library as 3. The project's cols=7 is seen by slide 11, whose ref is
// "default".
TEST_F(EffectManager, ParametersResolveThroughSlideLibraryAndDefault) {
  TRef<TIniFile> doc = LoadDocument(kKinds);
  TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
  ASSERT_EQ(manager->GetSlideCount(), 19);

  struct Case {
    int32_t slide;
    const char16_t* key;
    const char* value;
  };
  const Case cases[] = {
      {0, u"checked", "1"},               // the library's own item
      {0, u"time", "1500"},               // a library effect's time is the project's
      {1, u"direction", "001000000"},     // the slide overrides the library
      {1, u"action", "11"},
      {1, u"offset", "0.25"},
      {1, u"SmoothLine", "0.5"},          // keys match without regard to case
      {2, u"centerx", "30"},
      {2, u"centery", "abc"},             // read as text; the reader decides on numbers
      {3, u"direction", "10000001"},
      {5, u"cols", "9"},
      {5, u"rows", "3"},
      {5, u"appearence", "2"},
      {5, u"missing", ""},                // a library effect does not reach the default node
      {6, u"caption", "Push"},            // a caption always comes from the library
      {6, u"direction", "1111"},
      {7, u"direction", "0100"},
      {8, u"radius", "0.9"},
      {8, u"3dvolume", "0.2"},
      {8, u"color", "$FF0000"},
      {8, u"usecolor", "1"},
      {8, u"pipe", "2"},
      {9, u"3dvolume", "0.75"},
      {9, u"spin_center", "1"},
      {9, u"nonlinear_speed", "0"},
      {10, u"angle", "30"},
      {10, u"depth", "3"},
      {10, u"distance", "2"},
      {11, u"direction", "0000"},         // built-in "default": the project's node
      {11, u"cols", "7"},
      {11, u"time", "1500"},
      {12, u"time", "1500"},              // "defowntime" got the default time written
      {13, u"time", "300"},
      {14, u"time", "999"},
      {15, u"direction", "0000"},         // unknown name: the project's node
      {15, u"caption", ""},
      {16, u"ref", "default"},            // made for the slide without one
      {17, u"direction", "1111"},         // "PUSH" names the library's "push"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slide " << c.slide << " key " << Utf8(c.key));
    // Asked afresh for each row, so several rows for one slide also check that repeated lookups
    // keep giving the same answers.
    TEffectProp* prop = manager->GetSlideEffect(c.slide);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(Utf8(prop->ReadValue(c.key)), c.value);
  }
  // The static form accepts a null effect and answers with empty text, so callers need not test
  // the pointer first.
  EXPECT_EQ(TEffectProp::ReadValue(nullptr, u"time"), u"");
}

// Type, standard index and length per slide. The length does not follow the value lookup: slide 0
// reads "time" as 1500 through the project, yet lasts 0, because for a library effect just the
// slide's own "time" item counts. Text that is no number and negative times also end as 0.
TEST_F(EffectManager, TypeIndexAndDurationOfEachSlide) {
  TRef<TIniFile> doc = LoadDocument(kKinds);
  TRef<TVEKEffectManager> manager = MakeManager(doc.Get());

  struct Case {
    int32_t slide;
    const char* type;
    // A library effect reports its "stdidx" item. The built-ins have fixed indexes, 0 for default,
    // 1 for defowntime and 3 for quick; an unknown name gets 2 and a custom effect -1.
    int32_t stdIndex;
    int32_t duration;
    // True for a node of type "AnEffect" that points elsewhere through "ref", which holds for each
    // slide here. The library entries of this document answer false, as EnabledLibraryTransitions
    // checks.
    bool reference;
  };
  const Case cases[] = {
      {0, "dissolve", 2, 0, true},        // no "time" of its own: a cut
      {1, "hourhand", 4, 800, true},
      {2, "shapes", 5, 0, true},          // "NaN"
      {3, "gates", 6, 0, true},           // "-5": never a negative length
      {4, "page", 7, 1200, true},
      {5, "mosaic", 8, 900, true},
      {6, "push", 9, 1000, true},
      {7, "slide", 10, 0, true},
      {8, "curling", 11, 400, true},
      {9, "flip", 12, 600, true},
      {10, "swap", 13, 700, true},
      {11, "default", 0, 1500, true},     // the project's time while some effect is enabled
      {12, "defowntime", 1, 1500, true},
      {13, "defowntime", 1, 300, true},
      {14, "quick", 3, 0, true},          // its own "time" does not count
      {15, "zoom", 2, 250, true},         // unknown names read as a dissolve
      {16, "default", 0, 1500, true},
      {17, "push", 9, 0, true},
      {18, "custom", -1, 500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slide " << c.slide);
    TEffectProp* prop = manager->GetSlideEffect(c.slide);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(Utf8(prop->GetTypeName()), c.type);
    EXPECT_EQ(prop->GetStdIndex(), c.stdIndex);
    EXPECT_EQ(prop->GetDuration(), c.duration);
    // The manager's lookup by slide number has to agree with the effect's own answer.
    EXPECT_EQ(manager->GetEffectDuration(c.slide), c.duration);
    EXPECT_EQ(prop->IsReference(), c.reference);
  }
  // Slide -1 stands for the project's default transition, here 1500 since some effect is enabled.
  // Slide 19 equals the count, one past the last, and has length 0.
  EXPECT_EQ(manager->GetEffectDuration(-1), 1500);
  EXPECT_EQ(manager->GetEffectDuration(19), 0);
  EXPECT_EQ(manager->GetSlideEffect(19), nullptr);
  // Although -1 has a duration, there is no effect object behind it, so callers must expect null
  // here.
  EXPECT_EQ(manager->GetSlideEffect(-1), nullptr);
  // A null effect reads like "quick": index 3 and length 0, that is, a cut.
  EXPECT_EQ(TEffectProp::GetStdIndex(nullptr), 3);
  EXPECT_EQ(TEffectProp::GetDuration(nullptr), 0);
  // The slide writes "PUSH", but the name comes back as the library spells it.
  EXPECT_EQ(Utf8(manager->GetSlideEffect(17)->GetRefName()), "push");
}

// The project's time applies to default transitions just while the library has something enabled.
// The one entry has all its direction bits at 0, so its state is 0 and the 1500 ms are ignored for
// "default", for "defowntime" and for the slide without a transition.
TEST_F(EffectManager, NothingEnabledMakesTheDefaultsCuts) {
  TRef<TIniFile> doc = LoadDocument(
      "[Main]\nobject TheEffect:AnEffect\ntime=1500\n"
      "object push:push\nstdidx=9\nkey=direction\ndirection=0000\nend\nend\n"
      "[Times]\nopt_slidescount=3\n"
      "[Slide1]\nobject TheEffect:AnEffect\nref=default\nend\n"
      "[Slide2]\nobject TheEffect:AnEffect\nref=defowntime\nend\n"
      "[Slide3]\n");
  TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
  EXPECT_FALSE(manager->AnyEffectChecked());
  for (int32_t n = 0; n < 3; ++n) EXPECT_EQ(manager->GetEffectDuration(n), 0) << n;
  // Nothing enabled: the "defowntime" slide keeps no time of its own.
  EXPECT_EQ(TIniList::FindItem(manager->GetSlideEffect(1)->Node.Get(), u"time"), nullptr);
  // [Slide3] is empty in the text. Building the manager gave it a transition node that refers to
  // "default".
  EXPECT_EQ(Read(manager->GetSlideEffect(2)->Node.Get(), u"ref"), "default");
}

// The constructor completes a document that lacks its project sections: it adds "Main", "Times"
// and the default transition node, and the default time is then 2000.
TEST_F(EffectManager, MissingProjectNodesAreMade) {
  TRef<TIniFile> doc = LoadDocument("[Slide1]\nx=1\n");
  TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
  EXPECT_NE(TIniList::FindSection(doc.Get(), u"Main"), nullptr);
  EXPECT_NE(TIniList::FindSection(doc.Get(), u"Times"), nullptr);
  TIniList* node = manager->GetDefaultEffectNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(Utf8(TIniItem::GetString(node)), "AnEffect");
  EXPECT_EQ(manager->GetDefaultTime(), 2000);
  EXPECT_EQ(manager->GetDefaultTimeText(), u"2000");
  // [Slide1] exists, but without "opt_slidescount" the count is 0, and the count bounds which
  // slides have an effect.
  EXPECT_EQ(manager->GetSlideCount(), 0);
  EXPECT_EQ(manager->GetSlideEffect(0), nullptr);
  // The library is empty, so the three are the built-ins default, defowntime and quick.
  EXPECT_EQ(manager->GetEffectCount(), 3);
}

// A string of switches folds into three states: 2 when fully on, 1 when partly on, 0 when nothing
// is on, which includes the empty string. Characters other than 0 and 1 are not errors, but their
// place matters: "1x" is 2 while "x1" is 1.
TEST(EffectManagerBits, BitStringState) {
  struct Case {
    const char* text;
    int32_t state;
  };
  const Case cases[] = {{"1111", 2}, {"1", 2}, {"0000", 0}, {"", 0}, {"0", 0}, {"1010", 1},
                        {"0110", 1}, {"10", 1}, {"01", 1}, {"abc", 0}, {"1x", 2}, {"x1", 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(BitStringState(TByteString(std::string_view(c.text))), c.state) << c.text;
  }
}

// An effect's state combines the bit strings of the items its "key" names; without "key" the item
// "checked" decides. For hourhand, action=11 is fully on but direction=110000000 is mixed, so the
// whole is 1. For push the single key direction=1111 gives 2, and page with eight zeros gives 0.
TEST_F(EffectManager, EnabledLibraryTransitions) {
  TRef<TIniFile> doc = LoadDocument(kKinds);
  TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
  struct Case {
    const char* name;
    int32_t state;
  };
  // In library order, then the built-ins the library lacks.
  const Case cases[] = {
      {"dissolve", 2}, {"hourhand", 1}, {"shapes", 1}, {"gates", 1},   {"page", 0},
      {"mosaic", 2},   {"push", 2},     {"slide", 1},  {"curling", 1}, {"flip", 1},
      {"swap", 1},     {"wipe", 2},     {"default", 0}, {"defowntime", 0}, {"quick", 0},
  };
  // Twelve library entries and three built-ins make 15. This has to be an ASSERT, since the loop
  // below uses the count to index the table of cases.
  ASSERT_EQ(manager->GetEffectCount(), 15);
  EXPECT_EQ(manager->GetEffectCount(false), 12);
  for (int32_t i = 0; i < manager->GetEffectCount(); ++i) {
    TEffectProp* effect = manager->GetEffect(i);
    ASSERT_NE(effect, nullptr) << i;
    EXPECT_EQ(Utf8(effect->GetRefName()), cases[i].name);
    EXPECT_EQ(effect->GetCheckedState(), cases[i].state) << cases[i].name;
    EXPECT_FALSE(effect->IsReference());
  }
  EXPECT_EQ(manager->GetEffect(15), nullptr);
  EXPECT_TRUE(manager->AnyEffectChecked());
  // IndexOfEffect ignores case and searches the library alone, hence -1 for "quick", whereas
  // FindEffect also finds the built-ins. It returns the same object as GetEffect(14), not a new
  // one, so pointers can be compared.
  EXPECT_EQ(manager->IndexOfEffect(u"SWAP"), 10);
  EXPECT_EQ(manager->IndexOfEffect(u"quick"), -1);
  EXPECT_EQ(manager->FindEffect(u"quick"), manager->GetEffect(14));
  EXPECT_EQ(TEffectProp::GetCheckedState(nullptr), 0);

  // The built-ins as the list shows them.
  TEffectProp* quick = manager->MakeBuiltinEffect(u"Quick");
  // The name was given as "Quick", so built-in names also match without regard to case.
  ASSERT_NE(quick, nullptr);
  EXPECT_EQ(Read(quick->Node.Get(), u"group"), "GroupBasic");
  EXPECT_EQ(Read(manager->MakeBuiltinEffect(u"default")->Node.Get(), u"group"), "GroupFromProjectOptions");
  EXPECT_EQ(Read(quick->Node.Get(), u"islocal"), "1");
  // A name that is not one of the built-ins gives null, even though the library has an effect
  // called "dissolve".
  EXPECT_EQ(manager->MakeBuiltinEffect(u"dissolve"), nullptr);
  // The built-in defowntime carries the project's time as an item of its own, and the default
  // effect takes its length from the same 1500.
  EXPECT_EQ(manager->MakeBuiltinEffect(u"defowntime")->ReadValue(u"time"), u"1500");
  EXPECT_EQ(manager->MakeBuiltinEffect(u"default")->GetDuration(), 1500);

  // The switch acts on a manager already in use: the count drops from 15 to 12, index 12 is now
  // past the end and the name search no longer sees built-ins.
  manager->IncludeBuiltins = false;
  EXPECT_EQ(manager->GetEffectCount(), 12);
  EXPECT_EQ(manager->GetEffect(12), nullptr);
  EXPECT_EQ(manager->FindEffect(u"quick"), nullptr);
}

TEST_F(EffectManager, LibraryWithItsOwnQuickListsNoBuiltinQuick) {
  TRef<TIniFile> doc = LoadDocument(
      "[Main]\nobject TheEffect:AnEffect\ntime=700\n"
      "object quick:quick\nstdidx=3\nchecked=1\nend\nobject push:push\nstdidx=9\nend\nend\n");
  TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
  // Two library entries plus default and defowntime. The built-in quick is left out because the
  // library has an entry of that name, which keeps its place at the front.
  ASSERT_EQ(manager->GetEffectCount(), 4);
  const char* names[] = {"quick", "push", "default", "defowntime"};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Utf8(manager->GetEffect(i)->GetRefName()), names[i]);
}

TEST_F(EffectManager, FirstShowLibrary) {
  std::ifstream in(std::string(OV_TESTDATA_DIR) + "/effects/first-show.vek", std::ios::binary);
  // Without the file the text would be empty and each later check would fail for the wrong reason,
  // so the test stops here.
  ASSERT_TRUE(in) << "fixture missing";
  std::stringstream text;
  text << in.rdbuf();
  TRef<TIniFile> doc = LoadDocument(text.str());
  // A size of 0x0 makes the manager take the design size from the document. Had the document none,
  // the answer would be 1920x1080 and not the 800x450 checked next.
  TRef<TVEKEffectManager> manager = MakeManager(doc.Get(), 0, 0);
  EXPECT_EQ(manager->GetDesignWidth(), 800);
  EXPECT_EQ(manager->GetDesignHeight(), 450);
  ASSERT_EQ(manager->GetEffectCount(), 5);
  EXPECT_EQ(manager->GetEffect(0)->GetCheckedState(), 2);
  EXPECT_EQ(manager->GetEffect(1)->GetCheckedState(), 2);
  EXPECT_EQ(manager->GetEffect(0)->GetTypeName(), u"dissolve");
  EXPECT_EQ(manager->GetEffect(1)->GetStdIndex(), 9);
  EXPECT_EQ(manager->GetEffect(1)->GetDuration(), 1000);
  EXPECT_EQ(manager->GetEffectDuration(-1), 1000);
  ASSERT_EQ(manager->GetSlideCount(), 4);
  const char* types[] = {"dissolve", "push", "dissolve", "push"};
  // The slides alternate between the two library effects, so odd numbers are pushes; both "types"
  // and the caption check below depend on that.
  for (int32_t n = 0; n < 4; ++n) {
    TEffectProp* prop = manager->GetSlideEffect(n);
    ASSERT_NE(prop, nullptr) << n;
    EXPECT_EQ(Utf8(prop->GetTypeName()), types[n]);
    EXPECT_EQ(Utf8(prop->ReadValue(u"caption")), n % 2 ? "Push" : "Dissolve");
    // A slide naming a library transition without a time of its own is a cut.
    const int32_t own = TIniItem::AsInteger(TIniList::FindItem(prop->Node.Get(), u"time"), 0);
    // "own" is 0 when the slide's node has no "time", which is also the length expected then.
    EXPECT_EQ(prop->GetDuration(), own);
  }
}

// Variants are numbered with the first section field counting slowest. With shape=101 and side=11
// there are 3 * 2 = 6. Index 3 is character 1 of shape and character 1 of side, and its item is
// named with a single 1 in each place: slide_010_01. A variant is enabled when each chosen
// character is 1; for index 3 shape gives 0, so it is disabled. Index 4 picks characters 2 and 0,
// both 1.
TEST_F(EffectManager, CustomVariants) {
  TRef<TIniFile> doc = LoadDocument(kCustom);
  TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
  TEffectProp* wipe = manager->FindEffect(u"wipe");
  ASSERT_NE(wipe, nullptr);
  EXPECT_EQ(wipe->GetStdIndex(), -1);
  ASSERT_EQ(wipe->GetVariantCount(), 6);
  TEffectProp* slide = manager->GetSlideEffect(0);
  ASSERT_NE(slide, nullptr);
  // The slide only refers to "wipe", and its variants come from the library entry.
  EXPECT_EQ(slide->GetVariantCount(), 6);

  struct Case {
    int32_t index;
    bool checked;
    const char* node;  // the item's name, or nullptr when there is none
    const char* section;
  };
  const Case cases[] = {
      {0, true, "slide_100_10", "wipe_a"},
      {1, true, "slide_100_01", "wipe_c"},
      {2, false, nullptr, nullptr},
      {3, false, "slide_010_01", "wipe_b"},  // digits 1 and 1; character 1 of 101 is 0
      {4, true, nullptr, nullptr},
      {5, true, nullptr, nullptr},
      {6, false, nullptr, nullptr},
      {-1, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(wipe->IsVariantChecked(c.index), c.checked);
    EXPECT_EQ(slide->IsVariantChecked(c.index), c.checked);
    TIniItem* node = wipe->GetVariantNode(c.index);
    // The reference returns the very item of the library entry, not a copy, so the pointers must
    // be equal.
    EXPECT_EQ(slide->GetVariantNode(c.index), node);
    if (!c.node) {
      EXPECT_EQ(node, nullptr);
      continue;
    }
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Utf8(TIniItem::GetName(node)), c.node);
    // The item's value names the content: "wipe_a" belongs to the document's section
    // "effect_wipe_a".
    EXPECT_EQ(Utf8(TIniItem::GetString(node)), c.section);
  }
  // The enabled variant that names a missing section got one when the
  // manager was built; the disabled one did not, and reading makes none.
  TIniList* made = TIniList::FindSection(doc.Get(), u"effect_wipe_c");
  ASSERT_NE(made, nullptr);
  // Passing false asks for no creation, so the section found must be the one made while the
  // manager was built.
  EXPECT_EQ(wipe->GetVariantSection(1, false), made);
  EXPECT_EQ(TIniList::FindSection(doc.Get(), u"effect_wipe_b"), nullptr);
  // For a disabled variant even true makes nothing, and building its document gives null. The
  // section is looked up again afterwards to show that neither call added it.
  EXPECT_EQ(wipe->GetVariantSection(3, true), nullptr);
  EXPECT_EQ(wipe->MakeCustomEffectDocument(3), nullptr);
  EXPECT_EQ(TIniList::FindSection(doc.Get(), u"effect_wipe_b"), nullptr);
  EXPECT_EQ(slide->GetVariantSection(0, false), TIniList::FindSection(doc.Get(), u"effect_wipe_a"));
  EXPECT_EQ(slide->GetEffectSection(u"wipe_a", false), TIniList::FindSection(doc.Get(), u"effect_wipe_a"));
}

// A section made for a variant starts with a "Root" container holding two images, one per slide
// buffer. The test covers both ways to get there: "plain" has no variant item at all, and "wipe"
// names a section that does not exist.
TEST_F(EffectManager, NewVariantSectionHoldsBothSlideBuffers) {
  const TTranslateFunc saved = TranslateHook();
  // The hook supplies just the name prefix, so the images are called "Buffer 2" and "Buffer 1";
  // other keys fall back to their default text.
  TranslateHook() = [](const String& section, const String& key, const String& def) -> String {
    return section == u"Objects" && key == u"M_Obj_EffectBufferName" ? String(u"Buffer ") : def;
  };
  TRef<TIniFile> doc = LoadDocument(kCustom);
  TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
  // The names are written while the manager is built, so the hook can go back at once. Doing it
  // before the first ASSERT means that an early return cannot leave it installed.
  TranslateHook() = saved;

  // "plain" has no section fields: one variant named after the effect.
  TEffectProp* plain = manager->FindEffect(u"plain");
  ASSERT_EQ(plain->GetVariantCount(), 1);
  EXPECT_TRUE(plain->IsVariantChecked(0));
  // The constructor also wrote the missing variant item into the effect's node, with the effect's
  // own name as its value.
  EXPECT_EQ(Read(plain->Node.Get(), u"slide_1"), "plain");
  EXPECT_EQ(plain->GetVariantNode(1), nullptr);
  for (const char16_t* name : {u"effect_plain", u"effect_wipe_c"}) {
    SCOPED_TRACE(Utf8(name));
    TIniList* section = TIniList::FindSection(doc.Get(), name);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(Read(section, u"CoverMode"), "1");
    EXPECT_EQ(Read(section, u"ScaleMode"), "1");
    TIniList* root = TIniList::FindObjectWithValue(section, u"Container", u"Root");
    ASSERT_NE(root, nullptr);
    // Checked fatally because the loop reads items 0 and 1.
    ASSERT_EQ(TObjectList::GetCount(root->Objects.Get()), 2);
    const char* names[] = {"Buffer 2", "Buffer 1"};
    for (int32_t i = 0; i < 2; ++i) {
      TIniList* image = TObjectList::GetItem(root->Objects.Get(), i);
      EXPECT_EQ(Utf8(TIniItem::GetName(image)), names[i]);
      EXPECT_EQ(Utf8(TIniItem::GetString(image)), "Image");
      // The order in the container is reversed: item 0 shows buffer 2 and item 1 shows buffer 1.
      EXPECT_EQ(Read(image, u"ReplaceWithEffectBuffer"), i == 0 ? "2" : "1");
      EXPECT_EQ(Read(image, u"Antialiased"), "0");
      EXPECT_EQ(Read(image, u"FitMode"), "PlaceInto");
      const std::string guid = Read(image, u"GUID");
      // The braced text form of a GUID has 32 hex digits, 4 hyphens and 2 braces, 38 characters in
      // all.
      EXPECT_EQ(guid.size(), 38u);
      EXPECT_EQ(guid.front(), '{');
      TIniList* first = TIniList::FindObject(image, u"KeyPoint1");
      TIniList* second = TIniList::FindObject(image, u"KeyPoint2");
      ASSERT_NE(first, nullptr);
      ASSERT_NE(second, nullptr);
      // The first key point has no items and so states no values of its own. The second is tied to
      // the slide's end, and just the image of buffer 1 moves, to "0,200".
      EXPECT_EQ(TIniList::GetCount(first), 0);
      EXPECT_EQ(Read(second, u"Origin"), "SlideEnd");
      EXPECT_EQ(Read(second, u"Position"), i == 0 ? "<none>" : "0,200");
    }
  }
  // Two pictures, two different identities.
  TIniList* root = TIniList::FindObjectWithValue(TIniList::FindSection(doc.Get(), u"effect_plain"), u"Container", u"Root");
  EXPECT_NE(Read(TObjectList::GetItem(root->Objects.Get(), 0), u"GUID"),
            Read(TObjectList::GetItem(root->Objects.Get(), 1), u"GUID"));
}

// The document built for a variant is the section's content with the effect's user properties,
// background and design size added. The size 1280x720 is passed in so that "opt_scr_width" and
// "opt_scr_height" can be told from the defaults.
TEST_F(EffectManager, CustomTransitionContent) {
  TRef<TIniFile> doc = LoadDocument(kCustom);
  TRef<TVEKEffectManager> manager = MakeManager(doc.Get(), 1280, 720);
  struct Case {
    TEffectProp* prop;
    const char* speed;
  };
  // Both entries build the same variant. Through the library effect "speed" is 5; through the
  // slide, whose node has speed=9, the slide's value wins.
  const Case cases[] = {{manager->FindEffect(u"wipe"), "5"}, {manager->GetSlideEffect(0), "9"}};
  for (const Case& c : cases) {
    TRef<TIniList> custom = c.prop->MakeCustomEffectDocument(0);
    ASSERT_NE(custom, nullptr);
    // The result is detached from the show document, so changing or releasing it does not touch
    // the show.
    EXPECT_EQ(custom->Parent, nullptr);
    EXPECT_EQ(Utf8(TIniItem::GetName(custom.Get())), "effect_wipe_a");
    EXPECT_EQ(Read(custom.Get(), u"Marker"), "A");
    TIniList* root = TIniList::FindObjectWithValue(custom.Get(), u"Container", u"Root");
    ASSERT_NE(root, nullptr);
    EXPECT_NE(TIniList::FindObject(root, u"Pic"), nullptr);
    // User properties: the item and the value its "id" names, except for
    // section fields and empty items.
    EXPECT_EQ(Read(root, u"prop1"), "id:speed;caption:Speed");
    // "prop1" has id:speed, so the value of "speed" goes into the container next to the property
    // itself. "prop2" is empty, and the id of "prop3" is "shape", which is a section field, so
    // neither is copied.
    EXPECT_EQ(Read(root, u"speed"), c.speed);
    EXPECT_EQ(Read(root, u"prop2"), "<none>");
    EXPECT_EQ(Read(root, u"prop3"), "<none>");
    EXPECT_EQ(Read(root, u"shape"), "<none>");
    // Background of style 3 with the effect's colour and defaults.
    EXPECT_EQ(Read(custom.Get(), u"CustomEffBg"), "0");
    EXPECT_EQ(Read(custom.Get(), u"bstyle"), "3");
    EXPECT_EQ(Read(custom.Get(), u"bcolor1"), "255");
    // The effect sets "bcolor1" but not "bcolor2" or "bcolorStyle"; those two are filled with
    // their defaults.
    EXPECT_EQ(Read(custom.Get(), u"bcolor2"), "0");
    EXPECT_EQ(Read(custom.Get(), u"bcolorStyle"), "1");
    EXPECT_EQ(Read(custom.Get(), u"TransparentBg"), "1");
    EXPECT_EQ(Read(custom.Get(), u"CoverMode"), "1");
    EXPECT_EQ(Read(custom.Get(), u"opt_scr_width"), "1280");
    EXPECT_EQ(Read(custom.Get(), u"opt_scr_height"), "720");
  }
  // The copy is the caller's: the document's section is unchanged.
  TIniList* source = TIniList::FindSection(doc.Get(), u"effect_wipe_a");
  // The section in the show has neither the background nor the properties, so building did not
  // write through to the source.
  EXPECT_EQ(Read(source, u"bstyle"), "<none>");
  EXPECT_EQ(TIniList::FindItem(TIniList::FindObject(source, u"Container"), u"speed"), nullptr);
}

// "bstyle" chooses which items are copied: one colour for 1, a picture name and size for 2, two
// colours and their style for 3, and for 4 a "CustomEffBg" that is 3 unless the effect sets it.
// With another number or with text, no style or colour is written, but the general items such as
// "TransparentBg" still appear.
TEST_F(EffectManager, CustomBackgroundStyles) {
  struct Case {
    // These lines go into the effect's node, so an item left out here shows the default that the
    // builder fills in.
    const char* items;  // of the effect
    std::vector<std::pair<const char16_t*, const char*>> expected;
  };
  const Case cases[] = {
      {"bstyle=1\nbcolor=123\n", {{u"bstyle", "1"}, {u"bcolor", "123"}, {u"CustomEffBg", "0"}}},
      {"bstyle=1\n", {{u"bstyle", "1"}, {u"bcolor", "0"}}},
      {"bstyle=2\nbfn=sky.jpg\n", {{u"bstyle", "2"}, {u"bfn", "sky.jpg"}, {u"bsize", "100"}}},
      {"bstyle=2\n", {{u"bfn", ""}, {u"bsize", "100"}}},
      {"bstyle=3\n", {{u"bcolor1", "16711680"}, {u"bcolor2", "0"}, {u"bcolorStyle", "1"}}},
      {"bstyle=4\n", {{u"bstyle", "4"}, {u"CustomEffBg", "3"}}},
      {"bstyle=4\nCustomEffBg=2\n", {{u"CustomEffBg", "2"}}},
      {"bstyle=7\nbcolor=5\n", {{u"bstyle", "<none>"}, {u"bcolor", "<none>"}, {u"CustomEffBg", "0"}}},
      {"bstyle=x\n", {{u"bstyle", "<none>"}, {u"TransparentBg", "0"}, {u"CoverMode", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    TRef<TIniFile> doc = LoadDocument(std::string("[Main]\nobject TheEffect:AnEffect\nobject fx:custom\nchecked=1\n") +
                                      c.items + "end\nend\n");
    TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
    // "fx" has no section fields, so it has the single variant 0, and its section was made by the
    // constructor.
    TRef<TIniList> custom = manager->FindEffect(u"fx")->MakeCustomEffectDocument(0);
    ASSERT_NE(custom, nullptr);
    // Just the listed keys are compared; a row says nothing about other items.
    for (const auto& [key, value] : c.expected) EXPECT_EQ(Read(custom.Get(), key), value) << Utf8(key);
  }
}

// Reading after construction writes nothing into the document, whatever is
// asked (the document is read by several threads at once).
TEST_F(EffectManager, ReadingLeavesTheDocumentAlone) {
  for (const std::string& text : {kKinds, kCustom}) {
    TRef<TIniFile> doc = LoadDocument(text);
    TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
    // Taken after the manager is built, because the constructor does write: it adds missing nodes,
    // times and variant sections.
    const std::string before = TIniFile::SaveToText(doc.Get());
    // The second round asks the same questions again, when answers may already be kept from the
    // first.
    for (int32_t round = 0; round < 2; ++round) {
      std::vector<TEffectProp*> props;
      for (int32_t i = 0; i < manager->GetEffectCount(); ++i) props.push_back(manager->GetEffect(i));
      // Runs from -1 to the count inclusive, so both ends step outside the valid slides. Those
      // lookups give null, which is skipped below.
      for (int32_t n = -1; n <= manager->GetSlideCount(); ++n) {
        props.push_back(manager->GetSlideEffect(n));
        manager->GetEffectDuration(n);
      }
      for (TEffectProp* prop : props) {
        if (!prop) continue;
        prop->GetDuration();
        prop->GetCheckedState();
        prop->GetTypeName();
        prop->GetStdIndex();
        prop->ReadValue(u"time");
        prop->ReadValue(u"direction");
        // Here and in the next call true asks for something missing to be made, with a name that
        // neither document contains. Even so, the saved text must stay the same.
        prop->FindValueItem(u"brand-new", true);
        prop->GetEffectSection(u"brand-new", true);
        // Again one step past each end, so indexes outside the range are shown to write nothing
        // either.
        for (int32_t j = -1; j <= prop->GetVariantCount(); ++j) {
          prop->IsVariantChecked(j);
          prop->GetVariantNode(j);
          prop->GetVariantSection(j, true);
          prop->MakeCustomEffectDocument(j);
        }
      }
      manager->AnyEffectChecked();
    }
    EXPECT_EQ(TIniFile::SaveToText(doc.Get()), before);
  }
}

// The editing operations the player itself never calls.
TEST_F(EffectManager, EditingOperations) {
  // Two library effects that differ in "stdidx", in the number of keys and in "angle", so a copy
  // from swap to push shows in each of them.
  const std::string text =
      "[Main]\nobject TheEffect:AnEffect\ntime=900\n"
      "object push:push\nstdidx=9\nkey=direction\ndirection=1111\nend\n"
      "object swap:swap\nstdidx=13\nkey=action,direction\naction=1\ndirection=0010\nangle=45\nend\nend\n"
      "[Times]\nopt_slidescount=1\n[Slide1]\nobject TheEffect:AnEffect\nref=push\nend\n";
  {
    // Read-only: nothing changes.
    TRef<TIniFile> doc = LoadDocument(text);
    TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
    // Set after the constructor has done its own writing; from here on the editing calls must
    // leave the document and the list as they are.
    manager->ReadOnly = true;
    const std::string before = TIniFile::SaveToText(doc.Get());
    manager->GetEffect(0)->Assign(manager->GetEffect(1), true);
    manager->GetEffect(0)->SetNameAndValue(u"other", u"other");
    EXPECT_FALSE(manager->DeleteEffect(manager->GetSlideEffect(0)));
    EXPECT_EQ(TIniFile::SaveToText(doc.Get()), before);
    EXPECT_EQ(manager->GetEffectCount(false), 2);
  }
  TRef<TIniFile> doc = LoadDocument(text);
  TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
  TEffectProp* push = manager->GetEffect(0);
  // Copies swap's items into push's node: "angle" is new there and "stdidx" changes from 9 to 13.
  push->Assign(manager->GetEffect(1), false);
  EXPECT_EQ(Read(push->Node.Get(), u"angle"), "45");
  EXPECT_EQ(Read(push->Node.Get(), u"stdidx"), "13");
  EXPECT_EQ(push->Keys.Count(), 2);  // the copied "key" list
  // The state follows the copied items: action=1 is fully on and direction=0010 is mixed, so it is
  // 1, where push alone had 2 from direction=1111.
  EXPECT_EQ(push->GetCheckedState(), 1);
  // The first argument becomes the effect's name and the second its type. Since the type is not
  // "AnEffect", it is still no reference.
  push->SetNameAndValue(u"turn", u"swap");
  EXPECT_EQ(Utf8(push->GetRefName()), "turn");
  EXPECT_EQ(Utf8(push->GetTypeName()), "swap");
  EXPECT_FALSE(push->IsReference());
  // Clearing empties both lists and does not refill them on the next question: the count is 0 and
  // the slide has no effect. The bare pointer "push" is not used after this.
  manager->ClearCaches();
  EXPECT_EQ(manager->GetEffectCount(false), 0);
  EXPECT_EQ(manager->GetSlideEffect(0), nullptr);

  // Deleting through a slide's reference drops the library effect it names
  // from the list.
  TRef<TIniFile> other = LoadDocument(text);
  TRef<TVEKEffectManager> editor = MakeManager(other.Get());
  // Holds a reference of the test's own, so the effect can still be examined after the manager has
  // dropped it.
  TRef<TEffectProp> deleted(editor->GetEffect(0));
  EXPECT_TRUE(editor->DeleteEffect(editor->GetSlideEffect(0)));
  EXPECT_EQ(editor->GetEffectCount(false), 1);
  // The removed effect is cut off from its document node, so code that still holds it must expect
  // a null node.
  EXPECT_EQ(deleted->Node, nullptr);
  // The remaining entry moves up: swap had index 1 and now has index 0.
  EXPECT_EQ(Utf8(editor->GetEffect(0)->GetTypeName()), "swap");
  EXPECT_FALSE(editor->DeleteEffect(nullptr));
}

// A short list searched in place finds what the document's lookups find:
// case-blind names, the last of two, values and objects apart, names that
// fold to the asked one only through Unicode, and long lists.
TEST(EffectManagerInput, ShortListSearchFindsWhatLookupsFind) {
  std::string longList;
  // Forty entries, k0=0 to k39=39, make this list much longer than the other one. "K5=again"
  // follows later, so "k5" must give the last match, "again", and not 5.
  for (int i = 0; i < 40; ++i) longList += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  const std::string text =
      "[Short]\nref=one\nREF=two\n; a comment\nTime=5\nobject TheEffect:AnEffect\nend\n"
      "object theeffect:Other\nend\nkey\n\xc5\xbftdidx=7\n"  // long s: folds to "s"
      "\xe2\x84\xaay=kelvin\n"                                   // Kelvin sign: folds to "k"
      "[Long]\n" + longList + "ref=long\nK5=again\n";
  TRef<TIniFile> doc = LoadDocument(text);
  for (const char16_t* section : {u"Short", u"Long"}) {
    TIniList* list = TIniList::FindSection(doc.Get(), section);
    ASSERT_NE(list, nullptr);
    // Each name is asked in both sections, so most rows also check a miss in one of them. The
    // comment's text and the empty name are included because they must be treated just as the
    // ordinary lookups treat them.
    for (const char16_t* name : {u"ref", u"REF", u"time", u"TheEffect", u"theeffect", u"key", u"stdidx",
                                 u"\u017ftdidx", u"ky", u"k5", u"k39", u"missing", u"; a comment", u""}) {
      SCOPED_TRACE(Utf8(String(section)) + " " + Utf8(String(name)));
      // Compares pointers, not texts: with duplicates such as "ref" and "REF", both searches must
      // settle on the same item.
      EXPECT_EQ(FindChildInShortList(list, name, false), TIniList::FindItem(list, name));
      EXPECT_EQ(FindChildInShortList(list, name, true), static_cast<TIniItem*>(TIniList::FindObject(list, name)));
      EXPECT_EQ(ReadShortListText(list, name), TIniList::ReadItemString(list, name, u""));
    }
  }
  TIniList* shortList = TIniList::FindSection(doc.Get(), u"Short");
  EXPECT_EQ(ReadShortListText(shortList, u"Ref"), u"two");
  // This item is spelled with a long s in the document, so a comparison of plain ASCII letters
  // would miss it.
  EXPECT_EQ(ReadShortListText(shortList, u"stdidx"), u"7");
  EXPECT_EQ(ReadShortListText(shortList, u"ky"), u"kelvin");
  // A null list holds nothing, and the search returns null.
  EXPECT_EQ(FindChildInShortList(nullptr, u"ref", false), nullptr);
}

TEST(EffectManagerInput, MissingDocumentIsAnAssertion) {
  // Written as try and catch, and not as EXPECT_THROW, because the message and the module of the
  // exception are checked too.
  try {
    MakeRef<TVEKEffectManager>(nullptr, 100, 100);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("There is no IniFile for EffectRuller"), std::string::npos) << e.what();
    EXPECT_EQ(e.Module(), "VekEffManager");
  }
}

// Width and height are settled separately: a positive constructor argument first, then a positive
// number in the document, then 1920 or 1080. With 640 and 0 given and 800x450 in the document, the
// result is 640x450. Zero, negative and non-numeric values count as missing, and large sizes are
// not limited.
TEST(EffectManagerInput, DesignSize) {
  struct Case {
    int32_t width, height;
    const char* main;
    int32_t expectedWidth, expectedHeight;
  };
  const Case cases[] = {
      {0, 0, "", 1920, 1080},
      {-1, -1, "opt_scr_width=800\nopt_scr_height=450\n", 800, 450},
      {640, 0, "opt_scr_width=800\nopt_scr_height=450\n", 640, 450},
      {0, 0, "opt_scr_width=0\nopt_scr_height=-3\n", 1920, 1080},
      {0, 0, "opt_scr_width=abc\nopt_scr_height=\n", 1920, 1080},
      {1000000000, 1000000000, "", 1000000000, 1000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.main);
    TRef<TIniFile> doc = LoadDocument(std::string("[Main]\n") + c.main);
    TRef<TVEKEffectManager> manager = MakeManager(doc.Get(), c.width, c.height);
    EXPECT_EQ(manager->GetDesignWidth(), c.expectedWidth);
    EXPECT_EQ(manager->GetDesignHeight(), c.expectedHeight);
  }
}

// Oversized or broken input must give a bounded answer within the time limit. Two fields of 20
// characters give 20 * 20 = 400 variants, but three would give 8000, and the effect then has none.
// A section field that is present but empty also gives 0, while a field name without an item
// leaves the single plain variant.
TEST(EffectManagerInput, MalformedDocumentsEndQuickly) {
  const std::string ones(100000, '1');
  const std::string mixed = "1" + std::string(99999, '0');
  std::string manyKeys;
  // Builds "k,k,k" and so on, the same key 20000 times; the item k=1 then makes the effect fully
  // enabled.
  for (int32_t i = 0; i < 20000; ++i) manyKeys += i ? ",k" : "k";
  const std::string twenty(20, '1');

  struct Case {
    const char* name;
    std::string library;   // items of the custom effect "fx"
    std::string times;     // the "Times" section's items
    std::string slides;    // slide sections
    int32_t variants;      // of "fx"
    int32_t checked;       // of "fx"
    // With sections for slides 1, 3 and 2147483647, the first three slides have 2 effects: slide 2
    // has no section, and the last lies beyond the three that are asked.
    int32_t slideEffects;  // slides with an effect among the first three
  };
  const Case cases[] = {
      {"empty section field", "checked=1\nsectionfield=a,b\na=\nb=11\nslide_1=x\n", "opt_slidescount=1\n",
       "[Slide1]\n", 0, 2, 1},
      {"empty field names", "checked=1\nsectionfield=,a,,\na=11\n", "", "", 2, 2, 0},
      {"two 20-long fields", "checked=1\nsectionfield=a,b\na=" + twenty + "\nb=" + twenty + "\n", "", "", 400, 2, 0},
      {"three 20-long fields",
       "checked=1\nsectionfield=a,b,c\na=" + twenty + "\nb=" + twenty + "\nc=" + twenty + "\n", "", "", 0, 2, 0},
      {"field of 10^5 characters", "checked=1\nsectionfield=a\na=" + ones + "\n", "", "", 0, 2, 0},
      {"sectionfield of 10^5 characters", "checked=1\nsectionfield=" + ones + "\n", "", "", 1, 2, 0},
      {"key bits of 10^5 ones", "key=direction\ndirection=" + ones + "\n", "", "", 1, 2, 0},
      {"key bits of 10^5 mixed", "key=direction\ndirection=" + mixed + "\n", "", "", 1, 1, 0},
      {"20000 keys", "key=" + manyKeys + "\nk=1\n", "", "", 1, 2, 0},
      {"userprops 2^31-1", "checked=1\nuserprops=2147483647\nprop7=id:x\nx=1\n", "", "", 1, 2, 0},
      {"slide count 2^31-1 over 3 sections", "checked=1\n", "opt_slidescount=2147483647\n",
       "[Slide1]\n[Slide3]\n[Slide2147483647]\n", 1, 2, 2},
      {"slide count -5", "checked=1\n", "opt_slidescount=-5\n", "[Slide1]\n[Slide2]\n", 1, 2, 0},
      {"slide count 0", "checked=1\n", "opt_slidescount=0\n", "[Slide1]\n", 1, 2, 0},
      {"unknown ref of 10^5 characters", "checked=1\n", "opt_slidescount=1\n",
       "[Slide1]\nobject TheEffect:AnEffect\nref=" + ones + "\ntime=NaN\nend\n", 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts the processor time of this thread, so a busy machine does not fail the test. Loading
    // and building are inside the measured span.
    const double start = testing_timing::ThreadCpuSeconds();
    TRef<TIniFile> doc = LoadDocument("[Main]\nobject TheEffect:AnEffect\ntime=900\nobject fx:custom\n" + c.library +
                                      "end\nend\n[Times]\n" + c.times + c.slides);
    TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
    TEffectProp* fx = manager->FindEffect(u"fx");
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->GetVariantCount(), c.variants);
    EXPECT_EQ(fx->GetCheckedState(), c.checked);
    int32_t slideEffects = 0;
    for (int32_t n = 0; n < 3; ++n) slideEffects += manager->GetSlideEffect(n) ? 1 : 0;
    EXPECT_EQ(slideEffects, c.slideEffects);
    // Builds a document for each enabled variant, up to 400 in the case of two long fields, so the
    // limit covers the building work as well.
    for (int32_t j = 0; j < fx->GetVariantCount(); ++j) {
      if (fx->IsVariantChecked(j)) fx->MakeCustomEffectDocument(j);
    }
    for (int32_t n = 0; n < 3; ++n) manager->GetEffectDuration(n);
    // With no variants index 0 is out of range too. The first case still has the item slide_1=x,
    // which must not lead to a section "effect_x".
    if (c.variants == 0) {
      EXPECT_FALSE(fx->IsVariantChecked(0));
      EXPECT_EQ(fx->GetVariantNode(0), nullptr);
      EXPECT_EQ(fx->MakeCustomEffectDocument(0), nullptr);
      EXPECT_EQ(TIniList::FindSection(doc.Get(), u"effect_x"), nullptr);
    }
    EXPECT_LT(testing_timing::ThreadCpuSeconds() - start, 1.0);
  }
}

// Slide numbers in section names are one higher than the index, so index 2147483646 belongs to
// [Slide2147483647], the largest number an int32_t holds. The slide must be found although almost
// none of the others below the count exist.
TEST(EffectManagerInput, LargeSlideNumbersAndUnknownReferences) {
  const std::string ones(100000, '1');
  TRef<TIniFile> doc = LoadDocument(
      "[Main]\nobject TheEffect:AnEffect\ntime=900\ndirection=01\nobject push:push\nchecked=1\nend\nend\n"
      "[Times]\nopt_slidescount=2147483647\n"
      "[Slide2147483647]\nobject TheEffect:AnEffect\nref=" + ones + "\ntime=-5\nend\n"
      "[Slide02]\nobject TheEffect:AnEffect\nref=push\nend\n");
  TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
  TEffectProp* last = manager->GetSlideEffect(2147483646);
  ASSERT_NE(last, nullptr);
  // The unknown name is kept in full as the type, and the effect is otherwise handled like an
  // unknown short one: index 2, its parameters from the project's node.
  EXPECT_EQ(last->GetTypeName().size(), ones.size());
  EXPECT_EQ(last->GetStdIndex(), 2);
  EXPECT_EQ(last->GetDuration(), 0);
  EXPECT_EQ(Utf8(last->ReadValue(u"direction")), "01");
  EXPECT_EQ(last->Keys.Count(), 1);  // an unknown effect is enabled by "checked"
  EXPECT_EQ(last->GetVariantCount(), 0);
  // "Slide02" is not the section of slide 2.
  EXPECT_EQ(manager->GetSlideEffect(1), nullptr);
}

// Library entries of type "AnEffect" that name themselves or each other
// resolve to nothing instead of following the names for ever.
TEST(EffectManagerInput, ReferencesInsideTheLibrary) {
  // "loop" refers to itself, and "ping" and "pong" to each other, which covers cycles of one and
  // two steps.
  TRef<TIniFile> doc = LoadDocument(
      "[Main]\nobject TheEffect:AnEffect\ntime=900\ndirection=01\n"
      "object loop:AnEffect\nref=loop\nend\n"
      "object ping:AnEffect\nref=pong\nend\nobject pong:AnEffect\nref=ping\nend\nend\n"
      "[Times]\nopt_slidescount=2\n"
      "[Slide1]\nobject TheEffect:AnEffect\nref=loop\ntime=400\nend\n"
      "[Slide2]\nobject TheEffect:AnEffect\nref=ping\nend\n");
  TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
  for (int32_t n = 0; n < 2; ++n) {
    TEffectProp* prop = manager->GetSlideEffect(n);
    ASSERT_NE(prop, nullptr);
    // A cycle ends up like an unknown name: index 2, parameters from the project's node, no
    // variants. The slide's own time still counts, so slide 0 lasts 400 and slide 1, which has
    // none, lasts 0.
    EXPECT_EQ(prop->GetStdIndex(), 2);
    EXPECT_EQ(Utf8(prop->GetTypeName()), n == 0 ? "loop" : "ping");
    EXPECT_EQ(Utf8(prop->ReadValue(u"direction")), "01");
    EXPECT_EQ(prop->GetDuration(), n == 0 ? 400 : 0);
    EXPECT_EQ(prop->GetVariantCount(), 0);
    EXPECT_EQ(prop->MakeCustomEffectDocument(0), nullptr);
  }
  for (int32_t i = 0; i < 3; ++i) {
    TEffectProp* effect = manager->GetEffect(i);
    EXPECT_TRUE(effect->IsReference());
    EXPECT_EQ(effect->GetStdIndex(), 2);
    EXPECT_EQ(effect->GetLibraryEffect(), nullptr);
    // The results here and on the next line are not compared; what matters is that the calls
    // return and do not follow the cycle without end.
    effect->ReadValue(u"caption");
    effect->GetCheckedState();
  }
}

// Several threads read durations, values and enabled states while another
// makes custom transition documents; all see what one thread sees.
TEST(EffectManagerThreads, ReadersAndBuilderShareOneManager) {
  // This test does not use the fixture, so it swaps the hook itself. It does so before the first
  // thread starts and puts it back after the last has been joined, so no thread reads the hook
  // while it changes.
  const TNamedValueFunc saved = EffectNamedValueHook();
  EffectNamedValueHook() = NamedValue;
  TRef<TIniFile> doc = LoadDocument(kKinds);
  TRef<TIniFile> customDoc = LoadDocument(kCustom);
  TRef<TVEKEffectManager> manager = MakeManager(doc.Get());
  TRef<TVEKEffectManager> custom = MakeManager(customDoc.Get());

  struct Expected {
    int32_t duration;
    int32_t checked;
    String direction;
    String type;
  };
  // The expected answers come from a twin, so that the shared manager meets
  // its first questions on the threads.
  TRef<TIniFile> twinDoc = LoadDocument(kKinds);
  // Asking the shared manager for these values here would fill anything it works out on first use,
  // and the threads would no longer compete for that.
  TRef<TVEKEffectManager> twin = MakeManager(twinDoc.Get());
  std::vector<Expected> expected;
  for (int32_t n = 0; n < twin->GetSlideCount(); ++n) {
    TEffectProp* prop = twin->GetSlideEffect(n);
    // Pairs slide n with library effect n modulo the effect count. With 19 slides and 15 effects,
    // slide 16 goes with effect 1; the threads below must use the same pairing.
    expected.push_back({prop->GetDuration(), twin->GetEffect(n % twin->GetEffectCount())->GetCheckedState(),
                        prop->ReadValue(u"direction"), prop->GetTypeName()});
  }
  // Saved after both managers are built, so that what the constructors wrote is part of the text
  // compared at the end.
  const std::string before = TIniFile::SaveToText(doc.Get());
  const std::string customBefore = TIniFile::SaveToText(customDoc.Get());

  // The threads just count deviations here, and the test checks the total once they are joined.
  std::atomic<int32_t> mismatches{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 3; ++t) {
    // "t" is captured by value because the loop goes on changing it while the thread runs. The
    // rest is captured by reference and stays alive until the join.
    threads.emplace_back([&, t] {
      for (int32_t round = 0; round < 200; ++round) {
        for (int32_t n = 0; n < manager->GetSlideCount(); ++n) {
          // Shifts the starting slide by thread and round, so that threads tend to ask about
          // different slides at the same moment: in round 5, thread 2 starts at slide 7.
          const int32_t k = (n + t + round) % manager->GetSlideCount();
          TEffectProp* prop = manager->GetSlideEffect(k);
          const Expected& e = expected[static_cast<size_t>(k)];
          if (prop->GetDuration() != e.duration || manager->GetEffectDuration(k) != e.duration ||
              prop->ReadValue(u"direction") != e.direction || prop->GetTypeName() != e.type ||
              manager->GetEffect(k % manager->GetEffectCount())->GetCheckedState() != e.checked) {
            ++mismatches;
          }
        }
        // Reads the custom manager while the fourth thread builds documents from it. The result is
        // not compared.
        custom->GetSlideEffect(round % 2)->IsVariantChecked(round % 6);
      }
    });
  }
  threads.emplace_back([&] {
    for (int32_t round = 0; round < 100; ++round) {
      // Odd rounds build variant 1 through the slide's reference and even rounds variant 0 through
      // the library effect. Both are enabled, so each must give a document.
      TEffectProp* prop = round % 2 ? custom->GetSlideEffect(0) : custom->FindEffect(u"wipe");
      TRef<TIniList> made = prop->MakeCustomEffectDocument(round % 2);
      TRef<TIniList> plain = custom->GetSlideEffect(1)->MakeCustomEffectDocument(0);
      // Slide 18 refers to the custom effect "wipe" of the first document, so a document is
      // expected here as well. It is built from the manager that the other three threads are
      // reading.
      TRef<TIniList> none = manager->GetSlideEffect(18)->MakeCustomEffectDocument(0);
      if (!made || !plain || !none || TIniList::ReadItemString(made.Get(), u"bstyle", u"") != u"3") ++mismatches;
    }
  });
  // Everything after this line needs the threads to be finished: the hook is changed back, and
  // both documents are saved and compared.
  for (std::thread& thread : threads) thread.join();
  EffectNamedValueHook() = saved;
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(TIniFile::SaveToText(doc.Get()), before);
  EXPECT_EQ(TIniFile::SaveToText(customDoc.Get()), customBefore);
}

}  // namespace in_VekEffManagerTest
