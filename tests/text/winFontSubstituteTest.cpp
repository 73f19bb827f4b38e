#include "text/winFontSubstitute.h"

#include <gtest/gtest.h>

#include "common/CollidingNames.h"
#include "common/Timing.h"
#include "foundation/ovUnicodeCharInfo.h"
#include "platform/FontTestTools.h"
#include "text/winFontUtils.h"

namespace in_winFontSubstituteTest {

namespace {

struct TRunRec {
  int32_t Start, Count;
  TFontParams Font;
  bool Found;
};

std::vector<TRunRec> Replace(const String& text, const TFontParams& font,
                             std::function<bool(const TRunRec&)> accept = nullptr) {
  std::vector<TRunRec> runs;
  FontReplacer().ReplaceFonts(text, 0, static_cast<int32_t>(text.size()), font,
                              [&](StringView, int32_t start, int32_t count, const TFontParams& f, bool found, bool& ok) {
                                TRunRec r{start, count, f, found};
                                ok = !accept || !found || accept(r);
                                if (ok) runs.push_back(r);
                              });
  return runs;
}

// The runs cover the text once, in order of their starts.
void ExpectCoversText(const std::vector<TRunRec>& runs, const String& text) {
  std::vector<TRunRec> sorted = runs;
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.Start < b.Start; });
  int32_t at = 0;
  for (auto& r : sorted) {
    EXPECT_EQ(r.Start, at);
    at += r.Count;
  }
  EXPECT_EQ(at, static_cast<int32_t>(text.size()));
}

TFontParams Font(const char16_t* name, float size = 12) {
  return MakeFontParams(name, size, 0, TFColor{}, TFColor{}, 1);
}

int32_t AscentAt(const String& name, double size) {
  TFontMetrics m;
  GetFontTextMetrics(m, MakeFontParams(name, static_cast<float>(size), 0, TFColor{}, TFColor{}, 1));
  return m.Ascent;
}

TEST(FontSubstitution, LatinStaysInTheRequestedFont) {
  String text = u"Plain Latin text.";
  auto runs = Replace(text, Font(u"Arial"));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(ToUTF8(runs[0].Font.Name), "Arial");
  EXPECT_FLOAT_EQ(runs[0].Font.Size, 12);
  EXPECT_TRUE(runs[0].Found);
  EXPECT_EQ(runs[0].Count, static_cast<int32_t>(text.size()));
}

TEST(FontSubstitution, ArabicInsideLatinGoesToAFittedSubstitute) {
  String text = u"Hello \u0645\u0631\u062D\u0628\u0627 world";
  TFontParams req = Font(u"Arial", 12);
  auto runs = Replace(text, req);
  ExpectCoversText(runs, text);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(ToUTF8(runs[0].Font.Name), "Arial");
  EXPECT_EQ(ToUTF8(runs[1].Font.Name), "DejaVu Sans");
  EXPECT_TRUE(runs[1].Found);
  EXPECT_EQ(runs[1].Start, 6);
  // The substitute's ascent just exceeds the requested font's.
  TFontMetrics m;
  GetFontTextMetrics(m, req);
  const double size = runs[1].Font.Size;
  EXPECT_GT(AscentAt(u"DejaVu Sans", size), m.Ascent);
  EXPECT_LE(AscentAt(u"DejaVu Sans", size - 72.0 / 96.0), m.Ascent);
  EXPECT_EQ(ToUTF8(runs[2].Font.Name), "Arial");
}

TEST(FontSubstitution, ScriptsNoOrSomeFontCovers) {
  struct TCase {
    const char16_t* text;
    int32_t start, count;  // the substituted piece
    const char* hex;       // a code point of it
    std::vector<std::string> families;  // who may cover it, in fallback order
  } cases[] = {
      {u"ab \u0915\u093F\u0928\u094D\u0926\u0940 cd", 3, 6, "915", {"Lohit Devanagari", "FreeSerif"}},
      {u"smile \U0001F600!", 6, 2, "1f600", {"DejaVu Sans", "Symbola"}},  // judged by the whole code point
      {u"x\u06C0y", 1, 1, "6c0", {}},                                   // no installed font has it
  };
  for (auto& c : cases) {
    String text = c.text;
    SCOPED_TRACE(ToUTF8(text));
    auto runs = Replace(text, Font(u"Liberation Sans"));
    ExpectCoversText(runs, text);
    const TRunRec* mid = nullptr;
    for (auto& r : runs)
      if (r.Start == c.start) mid = &r;
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(mid->Count, c.count);
    std::string family;
    for (auto& f : c.families)
      if (family.empty() && !fonttest::RunOutput({"/usr/bin/fc-list", f + ":charset=" + c.hex, "family"}).empty())
        family = f;
    EXPECT_EQ(mid->Found, !family.empty());
    if (!family.empty()) {
      EXPECT_EQ(ToUTF8(mid->Font.Name), family);
    }
  }
}

TEST(FontSubstitution, AMarkStaysWithItsBase) {
  // Liberation Sans has no U+20D7; its base letter must follow it to
  // the font that has both.
  String text = u"ab\u20D7cd";
  ASSERT_EQ(CharClass(0x20D7), ccMark);
  auto runs = Replace(text, Font(u"Liberation Sans"));
  ExpectCoversText(runs, text);
  for (auto& r : runs) {
    EXPECT_NE(r.Start, 2) << "run starts at the mark";
    if (r.Start <= 2 && 2 < r.Start + r.Count) {
      EXPECT_LE(r.Start, 1);
      EXPECT_EQ(ToUTF8(r.Font.Name), "DejaVu Sans");
    }
  }
}

TEST(FontSubstitution, RejectedRunsGoToTheNextFont) {
  String text = u"abc \u05D0\u05D1\u05D2 def";
  // Liberation Sans has Hebrew itself; rejecting it sends the Hebrew on.
  auto runs = Replace(text, Font(u"Liberation Sans"), [](const TRunRec& r) {
    return !(r.Start == 4 && ToUTF8(r.Font.Name) == "Liberation Sans");
  });
  ExpectCoversText(runs, text);
  bool moved = false;
  for (auto& r : runs)
    if (r.Start == 4) {
      moved = true;
      EXPECT_NE(ToUTF8(r.Font.Name), "Liberation Sans");
    }
  EXPECT_TRUE(moved);
}

TEST(FontSubstitution, FallbackTable) {
  auto names = FallbackFontNames(13, 9);
  ASSERT_GE(names.size(), 16u);
  EXPECT_EQ(ToUTF8(names[0]), "Arial");
  EXPECT_EQ(ToUTF8(names[6]), "EmojiOne Color");
  EXPECT_EQ(ToUTF8(names[15]), "Segoe UI Symbol");
  auto ja = FallbackFontNames(13, 17);
  EXPECT_EQ(ToUTF8(ja[6]), "Nirmala UI");
  EXPECT_EQ(ToUTF8(ja[7]), "EmojiOne Color");
  auto zh = FallbackFontNames(12, 4);
  EXPECT_EQ(ToUTF8(zh[6]), "Malgun Gothic");
  EXPECT_EQ(ToUTF8(zh[7]), "Microsoft JhengHei UI");
  auto vista = FallbackFontNames(10, 9);
  EXPECT_EQ(ToUTF8(vista[0]), "Kartika");
  EXPECT_EQ(ToUTF8(vista[14]), "Batang");
  EXPECT_EQ(ToUTF8(vista[15]), "\tDFKai-SB");
  auto xp = FallbackFontNames(5, 9);
  EXPECT_EQ(ToUTF8(xp[13]), "Ms Gothic");
  // Linux families follow the table; only those fontconfig has count.
  EXPECT_NE(std::find(names.begin(), names.end(), String(u"DejaVu Sans")), names.end());
  for (TReplacerFontItem* item : FontReplacer().GetFallbackList()) EXPECT_TRUE(win32::FontFamilyInstalled(item->Font.Name));
}

// Font names that share one value of the standard library's string hash
// (tests/common/CollidingNames.h: anyone can make them; a show's text names
// any font) cost what ordinary names cost in the replacer's table of fonts:
// 1,500 names entered, then each found again in other letter case, 80 times
// over. Entering a font asks the font catalogue, which costs far more than
// the table, so the lookups are what is timed. Processor time, with a bound
// generous enough for the sanitizer build.
TEST(FontSubstitution, NamesThatShareOneStandardHashCostWhatOrdinaryNamesCost) {
  constexpr size_t kNames = 1500;
  constexpr int kRounds = 80;
  double seconds[2] = {0, 0};
  for (int kind = 0; kind < 2; ++kind) {
    const bool colliding = kind == 1;
    SCOPED_TRACE(colliding ? "colliding" : "plain");
    std::vector<TFontParams> fonts, asked;
    for (const std::string& n : testing_collisions::StandardHashNames(kNames, colliding)) {
      String name = FromUTF8(n);
      fonts.push_back(Font(name.c_str()));
      for (size_t i = 0; i < 4; ++i)
        if (name[i] >= u'a' && name[i] <= u'z') name[i] = static_cast<char16_t>(name[i] - 32);
      asked.push_back(Font(name.c_str()));
    }
    ASSERT_EQ(fonts.size(), kNames);
    auto replacer = MakeRef<TFontReplacer>();
    std::vector<TReplacerFontItem*> items;
    for (const TFontParams& f : fonts) items.push_back(replacer->GetFontItem(f, false));
    const double start = testing_timing::ThreadCpuSeconds();
    size_t found = 0;
    for (int round = 0; round < kRounds; ++round)
      for (size_t i = 0; i < kNames; ++i)
        found += items[i] != nullptr && replacer->FindFontItem(asked[i]) == items[i] ? 1 : 0;
    seconds[kind] = testing_timing::ThreadCpuSeconds() - start;
    EXPECT_EQ(found, kNames * kRounds);
  }
  EXPECT_LT(seconds[1], 3 * seconds[0] + 0.5) << "plain " << seconds[0] << " s, colliding " << seconds[1] << " s";
}

TEST(FontSubstitution, BadInputEndsQuietly) {
  String text = u"a";
  text += char16_t(0xD800);  // unpaired
  text += u"b";
  text += char16_t(0xDFFF);
  auto runs = Replace(text, Font(u"Liberation Sans"));
  ExpectCoversText(runs, text);
  EXPECT_TRUE(Replace(u"", Font(u"Arial")).empty());
  // A face name far too long is measured as Arial.
  auto longName = Replace(u"abc", Font(u"An Extremely Long Face Name Beyond Thirty-One"));
  ASSERT_EQ(longName.size(), 1u);
}

}  // namespace

}  // namespace in_winFontSubstituteTest
