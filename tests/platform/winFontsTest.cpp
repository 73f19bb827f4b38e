/*
 * Checks the win32 text functions against independent references: values FreeType reads from the
 * font file, glyph runs from hb-shape and visual orders from fribidi. Most tests build a TFontDC,
 * which holds a font selected into a device context, call the function under test on that DC and
 * compare. TFtFile supplies the unscaled file values and the rounding that the expected numbers
 * use. ReadOutline and CheckAgainstHbShape turn raw result buffers into something comparable, and
 * TDib gives the drawing test pixels to read back. The results depend on the installed fonts, so
 * some tests skip when an optional one is missing.
 */
#include "platform/win32/winFonts.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "foundation/ovString.h"
#include "platform/FontTestTools.h"
#include "platform/win32/winGdi.h"

using namespace win32;
using fonttest::TFontDC;

namespace {

// Values read straight from a font file with FreeType, scaled the way GDI
// scales them: each value rounded on its own.
class TFtFile {
 public:
  // A file that cannot be opened leaves face_ null. Ok() must be checked before the other
  // accessors, because they dereference the face.
  explicit TFtFile(const std::string& file) {
    FT_Init_FreeType(&lib_);
    if (FT_New_Face(lib_, file.c_str(), 0, &face_) != 0) face_ = nullptr;
  }
  // The face goes before the library that owns it, since closing the library also destroys the
  // faces it still holds.
  ~TFtFile() {
    if (face_) FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }
  bool Ok() const { return face_ != nullptr; }
  int Upem() const { return face_->units_per_EM; }
  int WinAscent() const { return static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2))->usWinAscent; }
  int WinDescent() const { return static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2))->usWinDescent; }
  // Rounds to the nearest pixel, halves upwards: 1024 units at 11 pixels per em in a 2048-unit em
  // give 5.5, plus 0.5 is 6, so 6. The double parameter keeps the division from truncating.
  static int Scale(double units, int ppem, int upem) { return static_cast<int>(std::floor(units * ppem / upem + 0.5)); }
  // Advance and ink box of a character in font units.
  void Glyph(uint32_t ch, double& advance, FT_BBox& box) {
    // With FT_LOAD_NO_SCALE the metrics and the outline stay in font units, so no pixel size has
    // to be set on the face first.
    FT_Load_Char(face_, ch, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
    advance = face_->glyph->metrics.horiAdvance;
    // This measures the curves themselves. A box around the control points could be larger, since
    // off-curve points may lie outside the ink.
    FT_Outline_Get_BBox(&face_->glyph->outline, &box);
  }
  FT_Face Face() const { return face_; }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

// Each family is measured at several em sizes. The expected numbers come from the font file alone,
// so a rounding step done in a different order shows up as a difference of one pixel.
TEST(WinFonts, MetricsAdvancesAndAbcMatchTheFontFiles) {
  struct TCase {
    const char16_t* face;
    const char* family;
  } faces[] = {{u"Liberation Sans", "Liberation Sans"}, {u"Liberation Serif", "Liberation Serif"},
               {u"DejaVu Sans", "DejaVu Sans"}};
  const int heights[] = {-11, -12, -13, -16, -21, -32, -96};
  const std::u16string sample = u"Hamburgefonstiv";
  for (auto& c : faces) {
    std::string file = fonttest::FamilyFile(std::string(c.family) + ":style=Regular");
    // DejaVu Sans calls its upright style Book, so the query for Regular may find nothing and a
    // second one is needed.
    if (file.empty()) file = fonttest::FamilyFile(std::string(c.family) + ":style=Book");
    ASSERT_FALSE(file.empty()) << c.family;
    TFtFile ft(file);
    ASSERT_TRUE(ft.Ok()) << file;
    for (int h : heights) {
      SCOPED_TRACE(std::string(c.family) + " " + std::to_string(h));
      // A negative height asks for the em size and not the cell height: -16 means 16 pixels per
      // em.
      const int ppem = -h;
      TFontDC fd(c.face, h);
      TEXTMETRICW tm{};
      ASSERT_TRUE(GetTextMetricsW(fd.DC(), &tm));
      const int ascent = TFtFile::Scale(ft.WinAscent(), ppem, ft.Upem());
      const int descent = TFtFile::Scale(ft.WinDescent(), ppem, ft.Upem());
      EXPECT_EQ(tm.tmAscent, ascent);
      EXPECT_EQ(tm.tmDescent, descent);
      // The height is the sum of two rounded parts, not a rounded sum. Parts of 9.6 and 2.6 give
      // 10 + 3 = 13, where rounding 12.2 once would give 12.
      EXPECT_EQ(tm.tmHeight, ascent + descent);
      // Internal leading is what the cell has beyond the em: a 19 pixel cell at 16 pixels per em
      // leaves 3.
      EXPECT_EQ(tm.tmInternalLeading, ascent + descent - ppem);
      // TMPF_FIXED_PITCH has the reverse of its name's meaning: GDI sets it for fonts of variable
      // pitch, which these families are.
      EXPECT_EQ(tm.tmPitchAndFamily & (TMPF_FIXED_PITCH | TMPF_TRUETYPE), TMPF_FIXED_PITCH | TMPF_TRUETYPE);

      int expectedWidth = 0;
      for (char16_t ch : sample) {
        double adv;
        FT_BBox box;
        ft.Glyph(ch, adv, box);
        // Each advance is rounded before it is added, so the text width below must equal a sum of
        // whole pixels. Kerning or fractional advances would break the match.
        expectedWidth += TFtFile::Scale(adv, ppem, ft.Upem());
        ABC abc{};
        ASSERT_TRUE(GetCharABCWidthsW(fd.DC(), ch, ch, &abc));
        const double s = static_cast<double>(ppem) / ft.Upem();
        // The ink box grows outwards to whole pixels. Ink from 1.2 to 8.4 gives a left edge of 1
        // and a right edge of 9, so B is 8.
        const int a = static_cast<int>(std::floor(box.xMin * s));
        const int right = static_cast<int>(std::ceil(box.xMax * s));
        EXPECT_EQ(abc.abcA, a) << static_cast<char>(ch);
        // B is at least 1, even where the ink box has no width.
        EXPECT_EQ(static_cast<int>(abc.abcB), std::max(right - a, 1)) << static_cast<char>(ch);
        // C takes whatever the advance leaves and may be negative: with an advance of 9, an A of 1
        // and a B of 9, C is -1.
        EXPECT_EQ(abc.abcA + static_cast<int>(abc.abcB) + abc.abcC, TFtFile::Scale(adv, ppem, ft.Upem()));
      }
      SIZE sz{};
      ASSERT_TRUE(GetTextExtentPoint32W(fd.DC(), sample.data(), static_cast<int>(sample.size()), &sz));
      EXPECT_EQ(sz.cx, expectedWidth);
      EXPECT_EQ(sz.cy, tm.tmHeight);
    }
  }
}

TEST(WinFonts, PositiveHeightIsTheCellHeight) {
  TFontDC fd(u"Liberation Sans", 23);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(fd.DC(), &tm));
  // Ascent and descent are rounded separately, so their sum may miss the requested cell height by
  // a pixel.
  EXPECT_NEAR(tm.tmHeight, 23, 1);
}

TEST(WinFonts, WindowsNamesMapThroughFontconfig) {
  struct TCase {
    const char16_t* face;
    const char16_t* family;
  } cases[] = {{u"Arial", u"Liberation Sans"},
               {u"Times New Roman", u"Liberation Serif"},
               {u"Courier New", u"Liberation Mono"},
               {u"DejaVu Sans", u"DejaVu Sans"}};
  for (auto& c : cases) {
    TFontDC fd(c.face, -16);
    std::string file;
    int index = -1;
    String family;
    ASSERT_TRUE(GetFontFileInfo(fd.Font(), file, index, family));
    // The family reported must be the one really chosen, not the one asked for: a request for
    // Arial answers Liberation Sans.
    EXPECT_EQ(ToUTF8(family), ToUTF8(c.family));
  }
  // A name nobody has still gives a font, as GDI maps every name.
  TFontDC unknown(u"No Such Font Anywhere", -16);
  EXPECT_NE(unknown.Font(), nullptr);
  TEXTMETRICW tm{};
  EXPECT_TRUE(GetTextMetricsW(unknown.DC(), &tm));
  EXPECT_GT(tm.tmHeight, 0);

  EXPECT_TRUE(FontFamilyInstalled(u"DejaVu Sans"));
  // The lookup ignores case but does not follow substitutions, unlike font creation, which accepts
  // Arial above.
  EXPECT_TRUE(FontFamilyInstalled(u"dejavu sans"));
  EXPECT_FALSE(FontFamilyInstalled(u"Arial"));  // only a stand-in
  EXPECT_FALSE(FontFamilyInstalled(u""));

  std::vector<String> names = InstalledFontFamilies();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // adjacent_find sees only neighbouring duplicates, so this check relies on the order tested just
  // before it.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), String(u"DejaVu Sans")), names.end());
  // lfFaceName has 32 units including the terminator, so a usable name has at most 31.
  for (auto& n : names) EXPECT_LT(n.size(), 32u);
}

// Every installed family once, in name order, as a TrueType font of its
// pitch; a callback answering 0 stops the walk; a named family enumerates
// nothing.
TEST(WinFonts, FamilyEnumerationListsEachFamilyWithItsPitch) {
  struct TSeen {
    std::vector<String> names;
    std::vector<BYTE> pitch;
    std::vector<DWORD> types;
    std::vector<BYTE> tmPitch;
    // The number of names never equals -1, so by default the walk runs to its end.
    int stopAfter = -1;
  };
  // The lambda captures nothing, which lets it convert to a plain callback pointer. Its state
  // travels through the LPARAM instead.
  auto proc = [](const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD type, LPARAM p) -> int {
    auto* seen = reinterpret_cast<TSeen*>(p);
    seen->names.push_back(String(lf->lfFaceName));
    // The low two bits hold the pitch; the bits above them hold the font family class.
    seen->pitch.push_back(lf->lfPitchAndFamily & 3);
    seen->types.push_back(type);
    seen->tmPitch.push_back(tm->tmPitchAndFamily);
    // The odd answer 7 makes it visible that the enumeration returns the last callback's value and
    // not a fixed 1.
    return int(seen->names.size()) == seen->stopAfter ? 0 : 7;
  };
  TSeen all;
  EXPECT_EQ(EnumFontFamiliesW(nullptr, nullptr, proc, reinterpret_cast<LPARAM>(&all)), 7);
  EXPECT_EQ(all.names, InstalledFontFamilies());
  // A family that is not listed gives -1, which equals no pitch constant, so the comparison fails
  // without an out-of-range index.
  auto pitchOf = [&](const char16_t* name) -> int {
    auto it = std::find(all.names.begin(), all.names.end(), String(name));
    return it == all.names.end() ? -1 : all.pitch[size_t(it - all.names.begin())];
  };
  EXPECT_EQ(pitchOf(u"DejaVu Sans Mono"), FIXED_PITCH);
  EXPECT_EQ(pitchOf(u"DejaVu Sans"), VARIABLE_PITCH);
  EXPECT_EQ(pitchOf(u"Liberation Sans"), VARIABLE_PITCH);
  for (size_t i = 0; i < all.names.size(); ++i) {
    EXPECT_EQ(all.types[i], TRUETYPE_FONTTYPE);
    // The flag has its reversed sense here too: set means variable pitch.
    EXPECT_EQ((all.tmPitch[i] & TMPF_FIXED_PITCH) != 0, all.pitch[i] == VARIABLE_PITCH) << ToUTF8(all.names[i]);
  }
  // With fewer than two families the stop after the second name would never happen.
  ASSERT_GE(all.names.size(), 2u);
  TSeen two;
  two.stopAfter = 2;
  EXPECT_EQ(EnumFontFamiliesW(nullptr, nullptr, proc, reinterpret_cast<LPARAM>(&two)), 0);
  EXPECT_EQ(two.names.size(), 2u);
  TSeen named;
  EXPECT_EQ(EnumFontFamiliesW(nullptr, u"DejaVu Sans", proc, reinterpret_cast<LPARAM>(&named)), 0);
  EXPECT_TRUE(named.names.empty());
}

TEST(WinFonts, GlyphIndicesMarkMissingGlyphs) {
  TFontDC fd(u"Liberation Sans", -16);
  const char16_t text[] = {u'A', 0x0915 /* no Devanagari */, 0xD83D /* lone surrogate */};
  WORD g[3] = {};
  // The return value counts the converted units, missing ones included. Each UTF-16 unit is looked
  // up alone, so half of a surrogate pair has no glyph.
  ASSERT_EQ(GetGlyphIndicesW(fd.DC(), text, 3, g, GGI_MARK_NONEXISTING_GLYPHS), 3u);
  EXPECT_NE(g[0], 0);
  EXPECT_NE(g[0], 0xFFFF);
  EXPECT_EQ(g[1], 0xFFFF);
  EXPECT_EQ(g[2], 0xFFFF);
  // Without the flag a missing character gives glyph 0, the font's own slot for missing glyphs,
  // instead of 0xFFFF.
  ASSERT_EQ(GetGlyphIndicesW(fd.DC(), text, 3, g, 0), 3u);
  EXPECT_EQ(g[1], 0);
}

TEST(WinFonts, UnicodeRangesCoverTheCharacterMap) {
  TFontDC fd(u"DejaVu Sans", -16);
  // A null buffer asks only for the size in bytes. GLYPHSET ends in an array of variable length,
  // so the buffer is allocated in bytes and not as one struct.
  DWORD size = GetFontUnicodeRanges(fd.DC(), nullptr);
  ASSERT_GE(size, sizeof(GLYPHSET));
  std::vector<uint8_t> buf(size);
  auto* gs = reinterpret_cast<GLYPHSET*>(buf.data());
  ASSERT_EQ(GetFontUnicodeRanges(fd.DC(), gs), size);
  // A range is a start and a count, so its end is exclusive: wcLow 0x20 with 95 glyphs covers 0x20
  // to 0x7E.
  auto covers = [&](uint32_t c) {
    for (DWORD i = 0; i < gs->cRanges; ++i)
      if (c >= gs->ranges[i].wcLow && c < gs->ranges[i].wcLow + gs->ranges[i].cGlyphs) return true;
    return false;
  };
  EXPECT_TRUE(covers(u'A'));
  EXPECT_TRUE(covers(0x05D0));  // Hebrew alef
  EXPECT_FALSE(covers(0x0915));
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  ASSERT_TRUE(GetFontCoverageRanges(fd.Font(), ranges));
  // These ranges store their last character, so the upper bound is inclusive, unlike the start and
  // count pairs above.
  auto inRanges = [&](uint32_t c) {
    for (auto& r : ranges)
      if (c >= r.first && c <= r.second) return true;
    return false;
  };
  EXPECT_TRUE(inRanges(0x05D0));
  EXPECT_FALSE(inRanges(0x0915));
}

// Glyphs, clusters and advances of one directional run against hb-shape.
struct TShapeCase {
  // The family is used twice, to find the file for hb-shape and as the face name for GDI. Both
  // must lead to the same font for glyph numbers to be comparable.
  const char* family;
  const char16_t* text;
  const char* direction;
};

// Shapes the text once with hb-shape and once with GetCharacterPlacementW, then compares glyph
// numbers, advances and classes slot by slot in visual order. The character-to-glyph map is
// checked last, because hb-shape counts clusters in code points while lpOrder is indexed by UTF-16
// unit.
void CheckAgainstHbShape(const TShapeCase& c) {
  std::string file = fonttest::MatchFile(c.family);
  ASSERT_FALSE(file.empty());
  const int ppem = 32;
  std::u16string text = c.text;
  std::string utf8 = ToUTF8(text);
  std::vector<fonttest::THbGlyph> hb = fonttest::HbShape(file, utf8, c.direction);
  ASSERT_FALSE(hb.empty());
  TFtFile ft(file);
  std::u16string face = FromUTF8(c.family);
  TFontDC fd(face.c_str(), -ppem);

  const int n = static_cast<int>(text.size());
  std::vector<UINT> order(n);
  // Shaping can yield more glyphs than characters, so the buffers have slack: 5 units get room for
  // 31 glyphs.
  std::vector<int> dx(3 * n + 16);
  std::vector<char> cls(3 * n + 16);
  std::vector<WCHAR> glyphs(3 * n + 16);
  GCP_RESULTSW r{};
  r.lStructSize = sizeof(r);
  r.lpOrder = order.data();
  r.lpDx = dx.data();
  r.lpClass = cls.data();
  r.lpGlyphs = glyphs.data();
  // nGlyphs is the buffer capacity on entry and the number of glyphs on return.
  r.nGlyphs = static_cast<UINT>(glyphs.size());
  ASSERT_NE(GetCharacterPlacementW(fd.DC(), text.data(), n, 0, &r, GCP_REORDER | GCP_GLYPHSHAPE | GCP_LIGATE), 0u);
  // The loops below index the result by hb.size(), so a different count must end the check here.
  ASSERT_EQ(r.nGlyphs, hb.size());
  // Code-point index to UTF-16 index.
  std::vector<int> unitOf;
  // A trailing surrogate adds no entry. Two characters beyond the BMP followed by x take 5 units
  // and give 0, 2, 4.
  for (int i = 0; i < n; ++i)
    if (!(text[i] >= 0xDC00 && text[i] <= 0xDFFF)) unitOf.push_back(i);
  for (size_t g = 0; g < hb.size(); ++g) {
    EXPECT_EQ(glyphs[g], hb[g].Glyph) << g;
    EXPECT_EQ(dx[g], TFtFile::Scale(hb[g].Advance, ppem, ft.Upem())) << g;
    // The expected class follows the direction alone, so Arabic runs also expect the Hebrew value.
    EXPECT_EQ(cls[g], std::string(c.direction) == "rtl" ? GCPCLASS_HEBREW : GCPCLASS_LATIN);
  }
  // Every character points at the first glyph (in visual order) of its
  // cluster; a mark never has a cluster of its own.
  for (int k = 0; k < n; ++k) {
    // Finds the code point that contains unit k. With unitOf 0, 2, 4 and k = 3, upper_bound stops
    // at index 2, and one less is code point 1.
    int cp = static_cast<int>(std::upper_bound(unitOf.begin(), unitOf.end(), k) - unitOf.begin()) - 1;
    int cluster = -1;
    // A cluster is named by its first code point, so the one holding cp is the largest start not
    // beyond it. With clusters 0 and 2, code point 1 belongs to 0.
    for (auto& g : hb)
      if (g.Cluster <= cp) cluster = std::max(cluster, g.Cluster);
    size_t first = 0;
    while (first < hb.size() && hb[first].Cluster != cluster) ++first;
    EXPECT_EQ(order[k], first) << "character " << k;
  }
}

TEST(WinFontsOracle, PlacementMatchesHbShapeOnEachScript) {
  const TShapeCase cases[] = {
      {"DejaVu Sans", u"office waffle", "ltr"},
      {"Liberation Sans", u"AVATAR To", "ltr"},  // kerning pairs stay unkerned
      {"DejaVu Sans", u"\u05E9\u05DC\u05D5\u05DD", "rtl"},
      {"DejaVu Sans", u"\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD", "rtl"},  // Hebrew with points
      {"DejaVu Sans", u"\u0645\u0631\u062D\u0628\u0627", "rtl"},               // Arabic joining
      {"DejaVu Sans", u"\u0628\u0650\u0633\u0652\u0645\u0650", "rtl"},         // Arabic with marks
      {"DejaVu Sans", u"e\u0301a\u0308o\u0323\u0302", "ltr"},                // combining marks
      {"DejaVu Sans", u"\U0001D400\U0001D401x", "ltr"},                      // beyond the BMP
  };
  for (auto& c : cases) {
    SCOPED_TRACE(ToUTF8(c.text));
    CheckAgainstHbShape(c);
  }
}

TEST(WinFontsOracle, PlacementMatchesHbShapeOnDevanagariAndEmoji) {
  // Fonts for these scripts are optional on the machine.
  struct TOpt {
    const char* family;
    TShapeCase c;
  } cases[] = {
      {"Lohit Devanagari", {"Lohit Devanagari", u"\u0915\u093F\u0928\u094D\u0926\u0940", "ltr"}},
      {"Noto Sans Devanagari", {"Noto Sans Devanagari", u"\u0915\u093F\u0928\u094D\u0926\u0940", "ltr"}},
      {"Symbola", {"Symbola", u"\U0001F600\U0001F44D", "ltr"}},
  };
  int ran = 0;
  for (auto& o : cases) {
    // A missing family would still be mapped to some other font, so its presence is checked by
    // name first.
    if (fonttest::FamilyFile(o.family).empty()) continue;
    SCOPED_TRACE(o.family);
    CheckAgainstHbShape(o.c);
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "no Devanagari or emoji outline font installed";
}

// Visual order of mixed-direction text against fribidi.
TEST(WinFontsOracle, VisualOrderMatchesFribidi) {
  const char16_t* texts[] = {
      u"abc \u05E9\u05DC\u05D5\u05DD 123 def",
      u"\u05D0\u05D1\u05D2 abc \u05D3\u05D4\u05D5",
      u"one \u0645\u0631\u062D\u0628\u0627 two \u05D0\u05D1 three",
      u"x (\u05D0\u05D1) y",
      u"\u05D0 12.5% \u05D1",
  };
  TFontDC fd(u"DejaVu Sans", -16);
  for (const char16_t* t : texts) {
    std::u16string text = t;
    SCOPED_TRACE(ToUTF8(text));
    // The options fix the base direction, prevent line breaking and suppress the text itself, so
    // that the output holds only the visual-to-logical index list.
    std::string out = fonttest::RunWithInput(
        {"/usr/bin/fribidi", "--ltr", "--nobreak", "--novisual", "--vtol", "--nomirror"}, ToUTF8(text) + "\n");
    std::vector<int> expected;
    std::istringstream in(out);
    for (int v; in >> v;) expected.push_back(v);
    // fribidi counts code points and the text counts UTF-16 units. The two agree because these
    // texts stay within the BMP.
    ASSERT_EQ(expected.size(), text.size());
    const int n = static_cast<int>(text.size());
    std::vector<UINT> order(n);
    std::vector<WCHAR> glyphs(2 * n + 16);
    GCP_RESULTSW r{};
    r.lStructSize = sizeof(r);
    r.lpOrder = order.data();
    r.lpGlyphs = glyphs.data();
    r.nGlyphs = static_cast<UINT>(glyphs.size());
    // GCP_LIGATE is left out, as the inversion below needs one glyph per character.
    ASSERT_NE(GetCharacterPlacementW(fd.DC(), text.data(), n, 0, &r, GCP_REORDER | GCP_GLYPHSHAPE), 0u);
    ASSERT_EQ(r.nGlyphs, static_cast<UINT>(n));  // one glyph per character in these texts
    std::vector<int> visual(n);
    // order maps a character to its position, fribidi the reverse, so the map is inverted: order
    // 2, 0, 1 becomes visual 1, 2, 0.
    for (int k = 0; k < n; ++k) visual[order[k]] = k;
    EXPECT_EQ(visual, expected);
  }
}

TEST(WinFonts, LeadingDirectionMarkIsTheFirstGlyph) {
  TFontDC fd(u"DejaVu Sans", -16);
  // U+202B opens a right-to-left embedding. It still gets a slot of its own, at the left end and
  // without width.
  std::u16string text = u"\u202B\u05D0\u05D1 ab";
  const int n = static_cast<int>(text.size());
  std::vector<UINT> order(n);
  std::vector<int> dx(2 * n + 16);
  std::vector<WCHAR> glyphs(2 * n + 16);
  GCP_RESULTSW r{};
  r.lStructSize = sizeof(r);
  r.lpOrder = order.data();
  r.lpDx = dx.data();
  r.lpGlyphs = glyphs.data();
  r.nGlyphs = static_cast<UINT>(glyphs.size());
  ASSERT_NE(GetCharacterPlacementW(fd.DC(), text.data(), n, 0, &r, GCP_REORDER | GCP_GLYPHSHAPE), 0u);
  EXPECT_EQ(order[0], 0u);
  EXPECT_EQ(dx[0], 0);
  // Inside the embedding the Hebrew and the Latin run read right to left.
  EXPECT_GT(order[1], order[2]);
}

TEST(WinFonts, PlacementReportsTheRoomItNeeds) {
  TFontDC fd(u"DejaVu Sans", -16);
  std::u16string text = u"abcdef";
  std::vector<WCHAR> glyphs(3);
  GCP_RESULTSW r{};
  r.lStructSize = sizeof(r);
  r.lpGlyphs = glyphs.data();
  r.nGlyphs = 3;
  // Room for 3 glyphs is too little for 6. The call fails but writes the needed count to nGlyphs,
  // so a caller can enlarge its buffers and try again.
  EXPECT_EQ(GetCharacterPlacementW(fd.DC(), text.data(), 6, 0, &r, GCP_GLYPHSHAPE), 0u);
  EXPECT_EQ(r.nGlyphs, 6u);
}

TEST(WinFonts, BadTextIsHandled) {
  TFontDC fd(u"Liberation Sans", -16);
  // Unpaired surrogates shape as replacement characters.
  std::u16string bad = u"a";
  bad += char16_t(0xD800);
  bad += u"b";
  bad += char16_t(0xDC00);
  SIZE sz{};
  EXPECT_TRUE(GetTextExtentPoint32W(fd.DC(), bad.data(), static_cast<int>(bad.size()), &sz));
  std::vector<UINT> order(bad.size());
  GCP_RESULTSW r{};
  r.lStructSize = sizeof(r);
  r.lpOrder = order.data();
  // No glyph buffer is passed, so the zero in nGlyphs is not taken as a limit, and the count still
  // comes back.
  EXPECT_NE(GetCharacterPlacementW(fd.DC(), bad.data(), static_cast<int>(bad.size()), 0, &r, GCP_REORDER), 0u);
  EXPECT_EQ(r.nGlyphs, 4u);
  // Empty and null input.
  EXPECT_EQ(GetCharacterPlacementW(fd.DC(), bad.data(), 0, 0, &r, GCP_REORDER), 0u);
  EXPECT_EQ(GetCharacterPlacementW(fd.DC(), nullptr, 3, 0, &r, GCP_REORDER), 0u);
  // Zero length is a success for the extent but a failure for the placement above. sz still holds
  // the earlier width, so the 0 must have been written by this call.
  EXPECT_TRUE(GetTextExtentPoint32W(fd.DC(), bad.data(), 0, &sz));
  EXPECT_EQ(sz.cx, 0);
  // A long mixed text in reasonable time.
  std::u16string big;
  while (big.size() < 100000) big += u"Hello \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 e\u0301 ";
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(GetTextExtentPoint32W(fd.DC(), big.data(), static_cast<int>(big.size()), &sz));
  EXPECT_GT(sz.cx, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  // An unknown DC.
  EXPECT_FALSE(GetTextExtentPoint32W(reinterpret_cast<HDC>(static_cast<intptr_t>(999999)), bad.data(), 1, &sz));
}

// Outline records of a glyph: record types seen and the number of contours.
struct TOutlineSummary {
  int Contours = 0;
  std::map<WORD, int> Records;
  // The limits start inverted, so the first point replaces them all. A glyph without points keeps
  // the minimum above the maximum.
  double MinX = 1e9, MaxX = -1e9, MinY = 1e9, MaxY = -1e9;
};

// Asks for the size first, then fetches the buffer and walks it: contours one after another, each
// a header followed by curve records. An empty or failed outline returns a summary with no
// contours.
TOutlineSummary ReadOutline(HDC dc, UINT ch, UINT format) {
  MAT2 mat{};
  mat.eM11.value = 1;
  // The negative vertical factor flips the glyph, so y grows downwards and ink above the baseline
  // has negative y.
  mat.eM22.value = -1;
  GLYPHMETRICS gm{};
  TOutlineSummary s;
  DWORD size = GetGlyphOutlineW(dc, ch, format, &gm, 0, nullptr, &mat);
  EXPECT_NE(size, static_cast<DWORD>(GDI_ERROR));
  // GDI_ERROR is the largest DWORD and must not reach the allocation below.
  if (size == 0 || size == static_cast<DWORD>(GDI_ERROR)) return s;
  std::vector<uint8_t> buf(size);
  EXPECT_EQ(GetGlyphOutlineW(dc, ch, format, &gm, size, buf.data(), &mat), size);
  auto take = [&](const POINTFX& p) {
    // The fraction is unsigned and counts upwards from value, also for negative numbers: value -3
    // with fract 0x8000 is -2.5.
    double x = p.x.value + p.x.fract / 65536.0, y = p.y.value + p.y.fract / 65536.0;
    s.MinX = std::min(s.MinX, x);
    s.MaxX = std::max(s.MaxX, x);
    s.MinY = std::min(s.MinY, y);
    s.MaxY = std::max(s.MaxY, y);
  };
  for (size_t pos = 0; pos < size;) {
    TTPOLYGONHEADER h;
    std::memcpy(&h, buf.data() + pos, sizeof(h));
    EXPECT_EQ(h.dwType, TT_POLYGON_TYPE);
    take(h.pfxStart);
    ++s.Contours;
    // h.cb covers the header and all curve records of the contour, so it marks both the end of
    // this loop and the start of the next contour.
    for (size_t c = pos + sizeof(h); c < pos + h.cb;) {
      WORD type, n;
      std::memcpy(&type, buf.data() + c, 2);
      std::memcpy(&n, buf.data() + c + 2, 2);
      ++s.Records[type];
      for (WORD k = 0; k < n; ++k) {
        POINTFX p;
        std::memcpy(&p, buf.data() + c + 4 + 8 * k, sizeof(p));
        // Control points of curves count too, so the limits can reach beyond the ink.
        take(p);
      }
      // A record is two WORDs and n points of 8 bytes: with 3 points it takes 28 bytes.
      c += 4 + 8 * n;
    }
    pos += h.cb;
  }
  return s;
}

TEST(WinFonts, OutlinesOfTrueTypeAndCffGlyphs) {
  TFontDC tt(u"Liberation Sans", -96);
  TOutlineSummary h = ReadOutline(tt.DC(), 'H', GGO_BEZIER | GGO_UNHINTED);
  EXPECT_EQ(h.Contours, 1);
  EXPECT_EQ(h.Records.size(), 1u);
  EXPECT_EQ(h.Records.count(TT_PRIM_LINE), 1u);
  EXPECT_LT(h.MaxY, 0.01);  // y downwards: the glyph stands above the baseline
  EXPECT_LT(h.MinY, -60);
  TOutlineSummary o = ReadOutline(tt.DC(), 'o', GGO_BEZIER | GGO_UNHINTED);
  EXPECT_EQ(o.Contours, 2);
  // The format flag does not convert curves: TrueType outlines keep their quadratic records, while
  // the CFF font below gives cubic ones.
  EXPECT_GT(o.Records[TT_PRIM_QSPLINE], 0);
  EXPECT_EQ(o.Records.count(TT_PRIM_CSPLINE), 0u);

  std::string cff = fonttest::FamilyFile("Nimbus Sans", ":fontformat=CFF");
  if (cff.empty()) GTEST_SKIP() << "no CFF font installed";
  TFontDC c(u"Nimbus Sans", -96);
  std::string file;
  int index = 0;
  String family;
  ASSERT_TRUE(GetFontFileInfo(c.Font(), file, index, family));
  // Confirms that the name led to an OpenType file; a substitute of another format would make the
  // curve checks meaningless.
  ASSERT_NE(file.find(".otf"), std::string::npos) << file;
  TOutlineSummary co = ReadOutline(c.DC(), 'o', GGO_BEZIER | GGO_UNHINTED);
  EXPECT_EQ(co.Contours, 2);
  EXPECT_GT(co.Records[TT_PRIM_CSPLINE], 0);
  EXPECT_EQ(co.Records.count(TT_PRIM_QSPLINE), 0u);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(c.DC(), &tm));
  EXPECT_EQ(tm.tmPitchAndFamily & (TMPF_VECTOR | TMPF_DEVICE), TMPF_VECTOR | TMPF_DEVICE);
}

TEST(WinFonts, SpaceHasNoOutline) {
  TFontDC fd(u"Liberation Sans", -32);
  MAT2 mat{};
  mat.eM11.value = 1;
  mat.eM22.value = 1;
  GLYPHMETRICS gm{};
  // Size 0 is a success meaning no ink, and the metrics are still filled in. An unknown glyph
  // index gives GDI_ERROR instead.
  EXPECT_EQ(GetGlyphOutlineW(fd.DC(), ' ', GGO_BEZIER, &gm, 0, nullptr, &mat), 0u);
  EXPECT_GT(gm.gmCellIncX, 0);
  EXPECT_EQ(GetGlyphOutlineW(fd.DC(), 0xFFFFu, GGO_BEZIER | GGO_GLYPH_INDEX, &gm, 0, nullptr, &mat),
            static_cast<DWORD>(GDI_ERROR));
}

// A DIB of w x h at 24 or 32 bits, white.
struct TDib {
  HDC dc;
  HBITMAP bmp;
  HGDIOBJ old;
  TGdiBitmap* surf;
  TDib(int w, int h, int bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;  // bottom-up, as most DIBs
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = static_cast<WORD>(bits);
    void* px = nullptr;
    bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &px, 0, 0);
    surf = GdiBitmapFromHandle(bmp);
    // Clears whole strides, row padding included. In a 32-bit DIB this also sets the alpha bytes
    // to 255.
    for (int y = 0; y < h; ++y) std::memset(surf->VisualRow(y), 255, static_cast<size_t>(surf->Stride));
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bmp);
  }
  ~TDib() {
    // The original bitmap goes back first, because a bitmap that is still selected cannot be
    // deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  // Row 0 is the top row whatever the memory order. Bytes run blue, green, red, and x must lie
  // inside the row, as nothing checks it.
  const uint8_t* Px(int x, int y) const { return surf->VisualRow(y) + x * (surf->BitCount / 8); }
};

TEST(WinFonts, ExtTextOutDrawsColouredTextIntoDibs) {
  for (int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    TDib d(120, 40, bits);
    LOGFONTW lf{};
    lf.lfHeight = -24;
    std::u16string face = u"Liberation Sans";
    // Only the letters are copied; the terminator comes from the zeroed struct.
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    HFONT f = CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(d.dc, f);
    SetTextColor(d.dc, RGB(200, 0, 0));
    SetBkMode(d.dc, TRANSPARENT);
    std::u16string text = u"Hi";
    ASSERT_TRUE(ExtTextOutW(d.dc, 10, 5, 0, nullptr, text.data(), 2, nullptr));
    TEXTMETRICW tm{};
    GetTextMetricsW(d.dc, &tm);
    SIZE sz{};
    GetTextExtentPoint32W(d.dc, text.data(), 2, &sz);
    // Ink only inside the text cell, and some of it pure text colour.
    int solid = 0, outside = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 120; ++x) {
        const uint8_t* p = d.Px(x, y);
        bool inked = p[0] != 255 || p[1] != 255 || p[2] != 255;
        bool inCell = x >= 10 && x < 10 + sz.cx + 2 && y >= 5 && y < 5 + tm.tmHeight;
        if (inked && !inCell) ++outside;
        // Edge pixels blended with the white background have some blue and green left, so only
        // full coverage counts here.
        if (p[0] == 0 && p[1] == 0 && p[2] == 200) ++solid;
      }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(solid, 20);
    // The H's left stem: A width after the pen.
    ABC abc{};
    GetCharABCWidthsW(d.dc, 'H', 'H', &abc);
    // The baseline is at 5 + tmAscent. Eight rows above it the line crosses the upright stem of
    // the H.
    int midY = 5 + tm.tmAscent - 8;
    EXPECT_EQ(d.Px(10 + abc.abcA + 1, midY)[2], 200);
    EXPECT_EQ(d.Px(10 + abc.abcA - 2, midY)[2], 255);

    // Opaque mode fills the cell; clipping keeps to the rectangle.
    SetBkMode(d.dc, OPAQUE);
    SetBkColor(d.dc, RGB(0, 0, 255));
    RECT clip{0, 0, 60, 40};
    ASSERT_TRUE(ExtTextOutW(d.dc, 50, 5, ETO_CLIPPED, &clip, text.data(), 2, nullptr));
    // White also has 255 in the blue byte, so it is the red byte on the next line that tells the
    // two apart.
    EXPECT_EQ(d.Px(50, 5)[0], 255);  // blue background at the cell's corner
    EXPECT_EQ(d.Px(50, 5)[2], 0);
    EXPECT_EQ(d.Px(61, 5)[2], 255);  // clipped: still white
    EXPECT_EQ(d.Px(61, 5)[0], 255);
    SelectObject(d.dc, oldFont);
    DeleteObject(f);
  }
}

}  // namespace

#include <fontconfig/fontconfig.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <fstream>
#include <iterator>

namespace in_winFontsTest {

namespace {

// A font that fontconfig has indexed but that no longer loads still gives
// a usable font: the default face stands in.
TEST(WinFonts, FontFileThatFailsToLoadFallsBack) {
  std::string source = fonttest::FamilyFile("Liberation Mono", ":style=Regular");
  ASSERT_FALSE(source.empty());
  std::ifstream in(source, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Rename the family in the name table (same length, 8-bit and UTF-16BE
  // records), so that only this file has it.
  auto replaceAll = [&](const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement is never scanned again.
    for (size_t p = bytes.find(from); p != std::string::npos; p = bytes.find(from, p + to.size()))
      bytes.replace(p, from.size(), to);
  };
  // Puts a zero byte before each ASCII character, which is its UTF-16BE form: L becomes 00 4C.
  auto be16 = [](const std::string& s) {
    std::string r;
    for (char c : s) {
      r += '\0';
      r += c;
    }
    return r;
  };
  // Both names have 15 characters, so the lengths and offsets stored in the font's tables stay
  // valid.
  replaceAll("Liberation Mono", "Brokenfontxmono");
  replaceAll(be16("Liberation Mono"), be16("Brokenfontxmono"));
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dir[] = "/tmp/ovfontsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/broken.ttf";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // fontconfig reads it.
  std::ofstream(path, std::ios::binary) << bytes;
  // Make sure fontconfig is set up, then add the file and break it.
  TFontDC warm(u"DejaVu Sans", -12);
  {
#if defined(__SANITIZE_ADDRESS__)
    // fontconfig keeps the added face where LeakSanitizer cannot follow.
    __lsan::ScopedDisabler quiet;
#endif
    ASSERT_TRUE(FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())));
  }
  // Proves that the family was indexed while the file was still good; otherwise the test would
  // only repeat the unknown-name case.
  ASSERT_TRUE(FontFamilyInstalled(u"Brokenfontxmono"));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a font any more";
  TFontDC fd(u"Brokenfontxmono", -16);
  EXPECT_NE(fd.Font(), nullptr);
  TEXTMETRICW tm{};
  EXPECT_TRUE(GetTextMetricsW(fd.DC(), &tm));
  EXPECT_GT(tm.tmHeight, 0);
  std::string file;
  int index = 0;
  String family;
  ASSERT_TRUE(GetFontFileInfo(fd.Font(), file, index, family));
  // The file in use must be another one, which shows that a substitute was really loaded.
  EXPECT_NE(file, path);
  // The file goes first, since rmdir removes only empty directories.
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace

}  // namespace in_winFontsTest
