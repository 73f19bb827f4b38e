#include "app/ovVekViewerLocal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ovVekViewerLang.h"
#include "common/ChildProcess.h"
#include "common/TestLocales.h"
#include "foundation/ovLocal.h"

namespace in_ovVekViewerLocalTest {

namespace {

const char16_t* const kSections[] = {u"English", u"Russian",    u"French",    u"German",  u"Italian",
                                     u"Korean",  u"Nederlands", u"Slovenian", u"Spanish", u"Slovak"};
const char16_t* const kKeys[] = {u"MNU:About",
                                 u"MNU:Quit",
                                 u"BTN:Ok",
                                 u"BTN:CLOSE",
                                 u"BTN:DOWNLOAD_PLAYER",
                                 u"BTN:VISIT_SITE",
                                 u"MSG:INVALID_FILE_OPEN",
                                 u"MSG:INVALID_FILE_FORMAT",
                                 u"MSG:INVALID_FILE_VERSION",
                                 u"MSG:INVALID_PLAYER_VERSION",
                                 u"MSG:About"};

// Starts the translations for a language and restores the process's own at
// the end.
class ViewerLocalTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetLanguageName(savedName_);
    InitViewerTranslation();
  }
  void Start(const char16_t* language) {
    SetLanguageName(language);
    InitViewerTranslation();
  }
  String savedName_ = LanguageName();
};

}  // namespace

TEST(ViewerLangTest, TableLayout) {
  const std::string& text = ViewerLanguageText();
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  // Every line ends in CR LF.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
    if (text[i] == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  ASSERT_TRUE(doc->LoadFromText(text.substr(3)));
  ASSERT_EQ(TSectionList::GetCount(doc->Sections.Get()), 10);
  for (int32_t i = 0; i < 10; ++i) {
    TIniSection* section = TSectionList::GetItem(doc->Sections.Get(), i);
    EXPECT_EQ(TIniItem::GetName(section), kSections[i]);
    EXPECT_EQ(section->NamedCount, 11) << ToUTF8(kSections[i]);
    for (const char16_t* key : kKeys) {
      TIniItem* item = TIniList::FindItem(section, key);
      ASSERT_TRUE(item) << ToUTF8(kSections[i]) << " " << ToUTF8(key);
      EXPECT_FALSE(TIniItem::GetString(item).empty());
      // The product names stay untranslated.
      if (String(key) == u"MSG:About") {
        EXPECT_NE(TIniItem::GetString(item).find(u"Kalvora"), String::npos) << ToUTF8(kSections[i]);
      }
    }
  }
  EXPECT_EQ(TIniList::ReadString(doc.Get(), u"English", u"MNU:Quit", u""), u"Quit Brinmoor");
  EXPECT_EQ(TIniList::ReadString(doc.Get(), u"English", u"MSG:INVALID_FILE_VERSION", u""),
            u"This show file is out of date and is not supported by Brinmoor.");
}

TEST_F(ViewerLocalTest, KeysResolveInTheLanguage) {
  struct Case {
    const char16_t* Language;
    const char16_t* Key;
    const char16_t* Text;
  } cases[] = {
      {u"German (Swiss)", u"MNU:Quit", u"Brinmoor beenden"},
      {u"German", u"BTN:CLOSE:Close", u"Schlie\u00DFen"},
      {u"French (Canadian)", u"MNU:Quit", u"Quitter Brinmoor"},
      {u"Russian", u"MNU:Quit", u"\u0412\u044B\u0439\u0442\u0438 \u0438\u0437 Brinmoor"},
      {u"Nederlands", u"MNU:About", u"Over Brinmoor"},
      // No section of their own: English.
      {u"Japanese", u"MNU:Quit", u"Quit Brinmoor"},
      {u"Dutch", u"MNU:About", u"About Brinmoor"},
      {u"English (Irish)", u"MSG:INVALID_FILE_FORMAT", u"Unknown File Format"},
      // Key names compare without case.
      {u"English", u"BTN:OK:Ok", u"OK"},
      {u"Spanish", u"BTN:OK:Ok", u"Aceptar"},
      // Missing everywhere: a menu key gives the key, others their default.
      {u"German", u"MNU:Nothing", u"Nothing"},
      {u"German", u"BTN:NOPE:Fallback", u"Fallback"},
      {u"German", u"MSG:NOPE:No such message", u"No such message"},
      // Not a key at all.
      {u"German", u"Plain text", u"Plain text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(String(c.Language) + u" " + c.Key));
    Start(c.Language);
    EXPECT_EQ(LocalizeText(c.Key), c.Text);
  }
}

TEST_F(ViewerLocalTest, SectionsAndLanguage) {
  Start(u"German (Swiss)");
  EXPECT_EQ(ViewerLanguageName(), u"German");
  ASSERT_TRUE(ViewerLanguageSection());
  EXPECT_EQ(TIniItem::GetName(ViewerLanguageSection()), u"German");
  ASSERT_TRUE(ViewerEnglishSection());
  Start(u"Japanese");
  EXPECT_EQ(ViewerLanguageSection(), nullptr);
  // An empty name finds no section (not the document itself).
  Start(u"");
  EXPECT_EQ(ViewerLanguageSection(), nullptr);
  EXPECT_EQ(LocalizeText(u"MNU:Quit"), u"Quit Brinmoor");
  // An empty section asks for the key alone.
  EXPECT_EQ(ViewerTranslate(u"", u"MNU:Quit", u"x"), u"Quit Brinmoor");
}

TEST_F(ViewerLocalTest, ShutdownRemovesTheHook) {
  Start(u"German");
  DoneViewerTranslation();
  EXPECT_FALSE(TranslateHook());
  EXPECT_EQ(ViewerTranslationDocument(), nullptr);
  EXPECT_EQ(LocalizeText(u"BTN:CLOSE:Close"), u"Close");
  EXPECT_EQ(LocalizeText(u"MNU:Quit"), u"?Quit@MNU");
  // Another provider's hook stays.
  TranslateHook() = [](const String&, const String&, const String&) { return String(u"other"); };
  DoneViewerTranslation();
  EXPECT_EQ(LocalizeText(u"MNU:Quit"), u"other");
  TranslateHook() = nullptr;
}

// The whole start-up in a fresh process, driven by the locale variables
// only (the locales are not installed: the language comes from the name).
TEST(ViewerLocalStartupTest, LanguageFromTheEnvironment) {
  struct Case {
    const char* Lang;
    const char* Language;
    const char* Quit;
  } cases[] = {
      {"de_DE.UTF-8", "German", "Brinmoor beenden"},
      {"de_CH.UTF-8", "German (Swiss)", "Brinmoor beenden"},
      {"fr_FR.UTF-8", "French", "Quitter Brinmoor"},
      {"ru_RU.UTF-8", "Russian", "\xD0\x92\xD1\x8B\xD0\xB9\xD1\x82\xD0\xB8 \xD0\xB8\xD0\xB7 Brinmoor"},
      {"xx_YY.UTF-8", "English", "Quit Brinmoor"},
      {"ja_JP.UTF-8", "Japanese", "Quit Brinmoor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lang);
    TChildProcess child;
    ASSERT_TRUE(child.Start(OV_LOCALE_PROBE, {"locale-probe"},
                            {std::string("LANG=") + c.Lang, "LC_ALL", "LC_MESSAGES",
                             "LOCPATH=" + testlocales::EmptyFolder()}));
    const std::vector<std::string> lines = child.ReadLines();
    EXPECT_EQ(child.Wait(), 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string("language=") + c.Language);
    EXPECT_EQ(lines[1], std::string("quit=") + c.Quit);
    // Not installed: the dates keep the built-in names.
    EXPECT_EQ(lines[2], "date=05 January 2024");
  }
}

}  // namespace in_ovVekViewerLocalTest
