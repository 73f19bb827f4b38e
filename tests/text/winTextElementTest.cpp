/*
 * Lays out text with TWinTextElement and checks the result: how the text splits into runs by font
 * and direction, where glyphs and carets land, and how it breaks into lines. Inserting text
 * triggers the layout, after which the tests read the public Runs, Glyphs and CharPos arrays and
 * compare them with the query methods. Runs hold consecutive characters and their widths add up to
 * the advance, while CharPos has one entry per character plus one for the end. Several
 * expectations depend on the installed fonts, such as DejaVu Sans standing in for characters Arial
 * lacks.
 */
#include "text/winTextElement.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/FontTestTools.h"
#include "text/winFontUtils.h"

namespace in_winTextElementTest {

namespace {

// The element is empty until InsertText lays it out, so callers get one that is ready to query.
// The flags go to the constructor unchanged.
TRef<TWinTextElement> Layout(const char16_t* face, float size, const String& text, int32_t flags = 0) {
  auto e = MakeRef<TWinTextElement>(MakeFontParams(face, size, 0, TFColor{}, TFColor{}, 1), flags);
  e->InsertText(0, text, 0, static_cast<int32_t>(text.size()));
  return e;
}

int32_t SumRunWidths(const TWinTextElement& e) {
  int32_t w = 0;
  for (auto& r : e.Runs) w += r.Width;
  return w;
}

TEST(TextElementGdi, SizeNotAboveZeroBecomesEight) {
  // NaN fails every comparison, so a plain test for size <= 0 would let it through; the rule has
  // to be that anything not above zero becomes 8.
  for (float s : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
    auto e = MakeRef<TWinTextElement>(MakeFontParams(u"Arial", s, 0, TFColor{}, TFColor{}, 1), 0);
    EXPECT_FLOAT_EQ(e->Font.Size, 8.0f);
  }
}

TEST(TextElementGdi, LatinTextIsOneRunMeasuredLikeTheFont) {
  String text = u"Hello, world";
  auto e = Layout(u"Arial", 12, text);
  ASSERT_EQ(e->Runs.size(), 1u);
  EXPECT_EQ(e->Length, 12);
  EXPECT_EQ(e->GlyphCount, 12);
  TTextExtent ext;
  e->GetExtent(ext);
  EXPECT_EQ(ext.Advance, SumRunWidths(*e));
  EXPECT_EQ(e->GetRangeWidth(0, 12), ext.Advance);
  EXPECT_EQ(ext.LeftBearing + ext.InkWidth + ext.RightBearing, ext.Advance);
  EXPECT_EQ(e->CharPos[0], 0);
  EXPECT_EQ(e->CharPos[12], ext.Advance);
  // For left-to-right text the caret before a character is left of the one after it, and their
  // distance is the character's own width.
  for (int32_t k = 0; k < 12; ++k) {
    TCaretPos c = e->GetCharPos(k);
    EXPECT_LT(c.Before, c.After);
    EXPECT_EQ(c.After - c.Before, e->GetRangeWidth(k, 1)) << k;
  }
  TCaretPos before = e->GetCharPos(-1);
  EXPECT_EQ(before.Before, 0);
  EXPECT_EQ(before.After, 0);
  TFontMetrics m;
  e->GetFontMetrics(m);
  EXPECT_EQ(m.Height, m.Ascent + m.Descent);
  EXPECT_LT(e->GetUnderlinePosition(), 0);
  EXPECT_GE(e->GetUnderlineSize(), 1);
  // Insertion in the middle lays the element out again.
  e->InsertText(5, u"!!", 0, 2);
  EXPECT_EQ(ToUTF8(e->Text), "Hello!!, world");
  EXPECT_EQ(e->Length, 14);
  // Position 100 lies past the end, so the text is appended. From index 1 of a source of three
  // characters only two remain, so a count of 5 yields "yz".
  e->InsertText(100, u"xyz", 1, 5);  // appended, clipped to the source
  EXPECT_EQ(ToUTF8(e->Text), "Hello!!, worldyz");
}

TEST(TextElementGdi, SubstitutedRunAddsUpAndReportsItsFont) {
  // Arial has no glyphs for the five Arabic letters, so they form a second run in a substitute
  // font.
  String text = u"Hi \u0645\u0631\u062D\u0628\u0627";
  auto e = Layout(u"Arial", 12, text);
  ASSERT_EQ(e->Runs.size(), 2u);
  EXPECT_EQ(ToUTF8(e->Runs[1].Font.Name), "DejaVu Sans");
  TTextExtent ext;
  e->GetExtent(ext);
  EXPECT_EQ(e->Runs[0].Width + e->Runs[1].Width, ext.Advance);
  TGlyphInfo first;
  // Glyphs are numbered through the whole element, so the glyph count of the first run is the
  // index of the second run's first glyph. Its pen position is then the width of the first run.
  e->GetGlyphInfo(e->Runs[0].GlyphCount, first);
  EXPECT_EQ(ToUTF8(first.ID.FontSpec), "DejaVu Sans:");
  EXPECT_EQ(first.X, e->Runs[0].Width);
  // The glyph carries the size of its run's font, which need not be the size asked for, since the
  // substitute has its own parameters.
  EXPECT_FLOAT_EQ(first.ID.Size, e->Runs[1].Font.Size);
  EXPECT_EQ(first.CellWidth, first.AWidth + first.BWidth + first.CWidth);
  EXPECT_EQ(first.CellHeight, first.Ascent + first.Descent);
  TGlyphInfo g0;
  e->GetGlyphInfo(0, g0);
  EXPECT_EQ(ToUTF8(g0.ID.FontSpec), "Arial:");
  EXPECT_EQ(g0.X, 0);
  // Glyph ids of the Arabic run are those hb-shape gives the substitute.
  std::string file = fonttest::MatchFile("DejaVu Sans");
  // Skipping three characters leaves only the Arabic. HarfBuzz returns right-to-left glyphs in
  // visual order, left to right, and the element's glyph array must hold them in the same order.
  auto hb = fonttest::HbShape(file, ToUTF8(text.substr(3)), "rtl");
  ASSERT_EQ(static_cast<size_t>(e->Runs[1].GlyphCount), hb.size());
  for (size_t g = 0; g < hb.size(); ++g) EXPECT_EQ(e->Glyphs[e->Runs[0].GlyphCount + g], hb[g].Glyph);
}

TEST(TextElementGdi, RightToLeftRunSitsBetweenItsNeighbours) {
  String text = u"abc \u05E9\u05DC\u05D5\u05DD def";
  auto e = Layout(u"DejaVu Sans", 16, text);
  ASSERT_EQ(e->Runs.size(), 3u);
  EXPECT_EQ(e->Runs[0].Start, 0);
  EXPECT_EQ(e->Runs[1].Start, 4);
  EXPECT_EQ(e->Runs[1].Length, 4);
  EXPECT_EQ(e->Runs[2].Start, 8);
  // Carets inside the Hebrew word fall from right to left.
  for (int32_t k = 4; k < 7; ++k) EXPECT_GT(e->CharPos[k], e->CharPos[k + 1]) << k;
  // The loop above stops at 6 because index 8 already belongs to the next run: its caret is at the
  // right end of the Hebrew, so comparing 7 with 8 would go the other way.
  const int32_t x0 = e->Runs[0].Width, x1 = x0 + e->Runs[1].Width;
  EXPECT_EQ(e->CharPos[4], x1);  // the first Hebrew letter is at the right end
  EXPECT_GE(e->CharPos[7], x0);
  TCaretPos c = e->GetCharPos(4);
  EXPECT_GT(c.Before, c.After);
  EXPECT_EQ(e->CharPos[text.size()], SumRunWidths(*e));
}

TEST(TextElementGdi, ElementInRightToLeftOverride) {
  String text = u"abc";
  auto e = Layout(u"DejaVu Sans", 16, text, 4);
  ASSERT_EQ(e->Runs.size(), 1u);
  // Overridden to right-to-left: the first letter stands at the right.
  EXPECT_GT(e->CharPos[0], e->CharPos[1]);
  EXPECT_GT(e->CharPos[1], e->CharPos[2]);
  // The first letter's leading edge is its right edge, which is the right end of the only run.
  EXPECT_EQ(e->CharPos[0], e->Runs[0].Width);
  EXPECT_EQ(e->GlyphCount, 3);
}

TEST(TextElementGdi, ClustersKeepMarksWithTheirBase) {
  String text = u"e\u0301a\u0308x";
  auto e = Layout(u"DejaVu Sans", 16, text);
  // The answer for an index says whether that character shares a cluster with the one before it:
  // the accents at 1 and 3 do, their bases do not. Index 5 is the end of the text and answers
  // false.
  EXPECT_FALSE(e->IsSameCluster(0));
  EXPECT_TRUE(e->IsSameCluster(1));
  EXPECT_FALSE(e->IsSameCluster(2));
  EXPECT_TRUE(e->IsSameCluster(3));
  EXPECT_FALSE(e->IsSameCluster(4));
  EXPECT_FALSE(e->IsSameCluster(5));
  // A mark Arial lacks pulls its base into the substitute's run.
  auto s = Layout(u"Arial", 16, u"ab\u20D7cd");
  // The mark is at index 2 and its base "b" at 1. A run starting at 2 would shape the mark apart
  // from its base.
  for (auto& r : s->Runs) EXPECT_NE(r.Start, 2);
  EXPECT_TRUE(s->IsSameCluster(2));
}

TEST(TextElementGdi, MoreGlyphsThanCharactersFitTheGlyphArray) {
  // No installed font has U+06C0; the not-found font decomposes it into
  // two glyphs.
  String text = u"\u06C0";
  auto e = Layout(u"Arial", 16, text);
  ASSERT_EQ(e->Runs.size(), 1u);
  EXPECT_FALSE(e->Runs[0].Found);
  EXPECT_EQ(e->Runs[0].Font.Name, NotFoundFontName);
  // The glyph array must be sized by the glyphs that shaping returns, since one character can give
  // more than one.
  EXPECT_GT(e->GlyphCount, e->Length);
  EXPECT_EQ(e->Glyphs.size(), static_cast<size_t>(e->GlyphCount));
  for (int32_t g = 0; g < e->GlyphCount; ++g) {
    TGlyphInfo info;
    e->GetGlyphInfo(g, info);
    EXPECT_EQ(ToUTF8(info.ID.FontSpec), ToUTF8(NotFoundFontName) + ":");
  }
}

TEST(TextElementGdi, EmptyInkAndEmptyText) {
  // Blank glyphs have empty boxes at their pen positions: the extent stays
  // inside the advance.
  auto spaces = Layout(u"Arial", 12, u"    ");
  TTextExtent ext;
  spaces->GetExtent(ext);
  EXPECT_GT(ext.Advance, 0);
  EXPECT_EQ(ext.LeftBearing, 0);
  EXPECT_GE(ext.InkWidth, 0);
  EXPECT_EQ(ext.LeftBearing + ext.InkWidth + ext.RightBearing, ext.Advance);
  auto empty = Layout(u"Arial", 12, u"");
  empty->GetExtent(ext);
  EXPECT_EQ(ext.Advance, 0);
  EXPECT_EQ(empty->GetWidth(), 0);
  EXPECT_EQ(empty->GetGlyphCount(), 0);
  // With no text there is nothing to break, so the missing callback is no obstacle.
  EXPECT_EQ(empty->FindBreak(0, 10, nullptr), 0);
  EXPECT_FALSE(empty->IsSameCluster(1));
}

TEST(TextElementGdi, BreaksLineRectAndSubElements) {
  String text = u"one two three four";
  auto e = Layout(u"Arial", 12, text);
  // Returns how many characters stay on the line, searching backwards for a space. The search
  // stops before index 0, so 0 can mean that no break was found.
  auto spaceBreak = [](TTextElement& el, int32_t count, bool) {
    auto& w = static_cast<TWinTextElement&>(el);
    for (int32_t k = count - 1; k > 0; --k)
      if (w.Text[k] == u' ') return k;
    return 0;
  };
  const int32_t upToThree = e->GetRangeWidth(0, 13);
  EXPECT_EQ(e->FindBreak(0, upToThree, spaceBreak), 13);
  // Thirteen characters, "one two three", fit exactly in the width above. One pixel less drops the
  // last word, and the break falls at the space at index 7.
  EXPECT_EQ(e->FindBreak(0, upToThree - 1, spaceBreak), 7);
  // Text that fits whole is not cut back to its last space at 13.
  EXPECT_EQ(e->FindBreak(0, e->GetWidth(), spaceBreak), 18);
  // The count is relative to the start: 18 - 8 = 10 characters remain.
  EXPECT_EQ(e->FindBreak(8, 1000, spaceBreak), 10);
  auto sub = e->CreateSubElement(4, 3);
  auto* ws = static_cast<TWinTextElement*>(sub.Get());
  EXPECT_EQ(ToUTF8(ws->Text), "two");
  EXPECT_EQ(sub->GetWidth(), e->GetRangeWidth(4, 3));
  // One pixel more than the neutral rectangle.
  TRect r{};
  e->GetLineRect(r, TPoint{0, 0});
  TTextExtent ext;
  e->GetExtent(ext);
  EXPECT_EQ(r.Right, ext.LeftBearing + ext.InkWidth + 2);
}

TEST(TextElementGdi, StyleWordsAndFitting) {
  EXPECT_EQ(ToUTF8(StyleNames(0)), "");
  EXPECT_EQ(ToUTF8(StyleNames(fsBold | fsItalic)), "Bold,Italic");
  EXPECT_EQ(ToUTF8(StyleNames(fsBold | fsItalic | fsUnderline | fsStrikeOut)), "Bold,Italic,Underline,StrikeOut");
  float s = FitSizeToHeight(MakeFontParams(u"DejaVu Sans", 9, 0, TFColor{}, TFColor{}, 1), 22);
  TFontMetrics m;
  GetFontTextMetrics(m, MakeFontParams(u"DejaVu Sans", s, 0, TFColor{}, TFColor{}, 1));
  // Heights are whole pixels, so the fitted size may miss the target by one.
  EXPECT_NEAR(m.Height, 22, 1);
}

TEST(TextElementGdi, BadTextDoesNotBreakTheLayout) {
  // The text is a letter, a lone low surrogate, a Hebrew letter and a lone high surrogate at the
  // very end. The unpaired units still count, hence a length of 4.
  String bad = u"x";
  bad += char16_t(0xDC00);
  bad += u"\u05D0";
  bad += char16_t(0xD83D);
  auto e = Layout(u"Arial", 12, bad);
  EXPECT_EQ(e->Length, 4);
  EXPECT_GE(e->GlyphCount, 1);
  String big;
  while (big.size() < 100000) big += u"Lorem \u05E9\u05DC\u05D5\u05DD ipsum \u0645\u0631\u062D\u0628\u0627 e\u0301 ";
  auto t0 = std::chrono::steady_clock::now();
  auto b = Layout(u"Arial", 12, big);
  EXPECT_GT(b->GetWidth(), 0);
  // The extra entry is the caret after the last character.
  EXPECT_EQ(b->CharPos.size(), big.size() + 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}

}  // namespace

namespace {

// Pen positions of a left-to-right run are its advances summed, ending at
// the run's width, after the first layout and after an insertion lays the
// text out again; a long word is asked glyph by glyph in one pass.
TEST(TextElementGdi, GlyphPensFollowEveryLayout) {
  // A fatal assertion returns only from this lambda, so a failure in one case does not stop the
  // remaining ones.
  auto check = [](TWinTextElement& e, const std::string& what) {
    ASSERT_EQ(e.Runs.size(), 1u) << what;
    int32_t pen = 0;
    for (int32_t g = 0; g < e.GlyphCount; ++g) {
      TGlyphInfo info;
      e.GetGlyphInfo(g, info);
      ASSERT_EQ(info.X, pen) << what << " glyph " << g;
      EXPECT_EQ(info.CellWidth, info.AWidth + info.BWidth + info.CWidth) << what << " glyph " << g;
      pen += info.CellWidth;
    }
    EXPECT_EQ(pen, e.Runs[0].Width) << what;
  };
  // The insertions fall at the start, in the middle and past the end, where index 100 means
  // appending. The long word makes any per-glyph query that walks the run from its start very
  // slow.
  struct Case {
    String text, inserted;
    int32_t at;
  } cases[] = {
      {u"Quartz jumbo", u"WWW ", 0},
      {u"Quartz jumbo", u"ii", 6},
      {u"fiffi", u"W", 100},
      {String(20000, u'W'), u"i", 10000},
  };
  for (const Case& c : cases) {
    auto e = Layout(u"Arial", 12, c.text);
    const std::string what = std::to_string(c.text.size()) + " characters";
    check(*e, what);
    e->InsertText(c.at, c.inserted, 0, static_cast<int32_t>(c.inserted.size()));
    check(*e, what + " after an insert");
  }
}

TEST(TextElementGdi, EmbeddingMarkCarriesIntoTheFollowingRuns) {
  // U+202B opens a right-to-left embedding: "cd" after the Hebrew word is
  // read inside it, so it stands left of the Hebrew.
  String text = u"ab\u202B\u05D0\u05D1 cd";
  auto e = Layout(u"DejaVu Sans", 16, text);
  ASSERT_GE(e->Runs.size(), 2u);
  EXPECT_EQ(e->Runs[0].Start, 0);
  // The embedding mark occupies index 2, so the Hebrew letters are 3 and 4, the space 5 and "cd" 6
  // and 7.
  const int32_t alef = 3, c = 6, d = 7;
  EXPECT_LT(e->CharPos[c], e->CharPos[d]);
  EXPECT_LT(e->CharPos[d], e->CharPos[alef + 1]);
  EXPECT_GT(e->CharPos[alef], e->CharPos[alef + 1]);
  // Without the mark the Hebrew comes first.
  auto plain = Layout(u"DejaVu Sans", 16, u"ab\u05D0\u05D1 cd");
  // Here the indices are one lower: 5 is "c" and 2 the first Hebrew letter.
  EXPECT_GT(plain->CharPos[5], plain->CharPos[2]);
}

}  // namespace

}  // namespace in_winTextElementTest
