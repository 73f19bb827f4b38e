// The show's own dialogs: which section a name reads, and the dialog made
// from it, over documents written by the tests.
#include <gtest/gtest.h>

#include <string>

#include "common/Timing.h"
#include "foundation/ovIni.h"
#include "player/ovVekDialogs.h"
#include "player/ovVekSlideUtils3.h"
#include "player/ovVekSource2.h"
#include "show/ShowSlideFixture.h"

namespace in_ovVekDialogsTest {

namespace {

// Each call parses its text into a new document, so no case sees keys left by another.
TRef<TIniFile> Doc(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  return doc;
}

// One slide ending at 4000 ms. The text ends inside [Slide1], so whatever is appended must open
// with a section header of its own or its keys land in the slide.
const std::string kSlides = "[Times]\nopt_slidescount=1\nopt_synchpos1=4000\n[Slide1]\n";

}  // namespace

TEST(VekDialogs, SectionOfAName) {
  struct TCase {
    const char* what;
    std::string main, sections;
    String name;
    const char16_t* section;  // nullptr: none
  };
  const std::string listed = "opt_customdialogscount=2\ncustom_dialog1=Intro\ncustom_dialog2=Outro\n";
  // [dialog_Outro] is here as a decoy: Outro is listed as number 2, so the lookup must give
  // [dialog_2_] although a section bears its name.
  const std::string two = "[dialog_1_]\n[dialog_2_]\n[dialog_Extra]\n[dialog_Outro]\n";
  const TCase cases[] = {
      {"the second listed name", listed, two, u"Outro", u"dialog_2_"},
      {"listed names ignore case", listed, two, u"INTRO", u"dialog_1_"},
      {"an unlisted name", listed, two, u"Extra", u"dialog_Extra"},
      {"an unlisted name without a section", listed, two, u"Nothing", nullptr},
      {"a number past the count is not listed", "opt_customdialogscount=1\ncustom_dialog2=Outro\n", two, u"Outro",
       u"dialog_Outro"},
      {"the smallest number wins", "opt_customdialogscount=5\ncustom_dialog4=Same\ncustom_dialog2=same\n",
       "[dialog_2_]\n[dialog_4_]\n", u"Same", u"dialog_2_"},
      {"a listed dialog without its section", listed, "[dialog_Outro]\n", u"Outro", nullptr},
      {"a huge count costs what the section holds", "opt_customdialogscount=2147483647\ncustom_dialog7=Far\n",
       "[dialog_7_]\n", u"Far", u"dialog_7_"},
      {"a negative count lists nothing", "opt_customdialogscount=-3\ncustom_dialog1=Intro\n", "[dialog_1_]\n", u"Intro",
       nullptr},
      {"help: the first section saying so", "", "[dialog_1_]\nhelp=0\n[dialog_2_]\nhelp=1\n[dialog_3_]\nhelp=1\n",
       u"help", u"dialog_2_"},
      {"help: none says so", "", "[dialog_1_]\n[dialog_2_]\nhelp=yes\n", u"help", nullptr},
      {"help: the numbering ends at a gap", "", "[dialog_1_]\n[dialog_3_]\nhelp=1\n", u"help", nullptr},
      {"Help is a name like any other", "", "[dialog_1_]\nhelp=1\n[dialog_Help]\n", u"Help", u"dialog_Help"},
  };
  for (const TCase& c : cases) {
    // The keys of main must come straight after the [Main] header; sections then opens the dialog
    // sections.
    TRef<TIniFile> doc = Doc("[Main]\n" + c.main + c.sections);
    // CPU time of this thread, so a busy machine does not fail the limit. The limit is aimed at
    // the row with count 2147483647, where trying every number would take far longer than a
    // second.
    const double start = testing_timing::ThreadCpuSeconds();
    TIniList* got = FindDialogSection(doc.Get(), c.name);
    EXPECT_LT(testing_timing::ThreadCpuSeconds() - start, 1.0) << c.what;
    TIniList* want = c.section ? TIniList::FindSection(doc.Get(), c.section) : nullptr;
    if (c.section) {
      // Without this check a mistyped section in the table would give null on both sides and the
      // comparison below would pass.
      ASSERT_NE(want, nullptr) << c.what;
    }
    EXPECT_EQ(got, want) << c.what;
  }
  EXPECT_EQ(FindDialogSection(nullptr, u"help"), nullptr);
}

TEST(VekDialogs, MadeByTheProducer) {
  TRef<TIniFile> doc = Doc("[Main]\nopt_customdialogscount=1\ncustom_dialog1=Menu\n" + kSlides +
                           "[dialog_1_]\nobject Container:Root\nend\n[dialog_Quiet]\nDialogPause=0\n");
  TRef<TVekSource> source =
      MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<show_slide_testing::TMemSource>()));
  auto producer = MakeRef<TSlideProducer>(source);
  // Set before any dialog is made, since the sizes and scales checked below come from this view.
  producer->SetViewSize({640, 360}, 50, 50, false);

  // Lower case matches the listed Menu, which leads to [dialog_1_]; the dialog keeps the spelling
  // it was asked for.
  TRef<TVekDialog> menu = producer->MakeDialog(u"menu");
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->DialogName, u"menu");
  EXPECT_TRUE(menu->DialogPause);  // pauses unless the section says otherwise
  EXPECT_EQ(menu->Opacity, 0);
  EXPECT_EQ(menu->GetSlideOpacity(), 0);
  menu->Opacity = 40;
  EXPECT_EQ(menu->GetSlideOpacity(), 40);
  // The frame (640 x 360) in unscaled pixels, drawn at the view's scale.
  EXPECT_FLOAT_EQ(menu->NaturalSize.X, 1280);
  // 360 / 0.5 = 720, as 640 / 0.5 = 1280: natural size times scale gives the view again.
  EXPECT_FLOAT_EQ(menu->NaturalSize.Y, 720);
  EXPECT_FLOAT_EQ(menu->GetScaleX(), 50);
  EXPECT_FLOAT_EQ(menu->GetScaleY(), 50);
  EXPECT_EQ(menu->Timing.Start, 0);
  EXPECT_EQ(menu->Timing.Stop, 0);
  EXPECT_EQ(menu->Host, producer->GetHost());
  EXPECT_EQ(menu->Pass, 0);

  // Quiet is not listed, so its section is found by name, and its DialogPause=0 overrides the
  // default.
  TRef<TVekDialog> quiet = producer->MakeDialog(u"Quiet");
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(quiet->DialogPause);
  // [dialog_1_] exists but has no help=1, and the numbering ends there, so no dialog is made.
  EXPECT_FALSE(producer->MakeDialog(u"help"));
  EXPECT_FALSE(producer->MakeDialog(u"missing"));

  // Without a view the dialog has no size to scale from and stays at 100 %.
  producer->SetViewSize({0, 0}, 100, 100, false);
  TRef<TVekDialog> unsized = producer->MakeDialog(u"Menu");
  ASSERT_TRUE(unsized);
  EXPECT_FLOAT_EQ(unsized->GetScaleX(), 100);
}

}  // namespace in_ovVekDialogsTest
