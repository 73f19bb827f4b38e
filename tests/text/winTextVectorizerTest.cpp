/*
 * Checks the glyph outlines that the vectorizer takes from GDI, along with the font specs, metrics
 * and substitutes they depend on. A text element first shapes some text and hands out a glyph ID,
 * and the vectorizer turns that ID into a path of move, line and curve items. To judge the shapes,
 * the path is filled by a small rasterizer here and compared with FreeType's rendering of the same
 * glyph index from the font file. Paths are in pixels with y growing downwards from the baseline,
 * so ink above it has negative y.
 */
#include "text/winTextVectorizer.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/FontTestTools.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"

namespace in_winTextVectorizerTest {

using namespace win32;

namespace {

TRef<TVectorizer> Vectorizer() {
  TRef<TVectorizer> v = VectorizerHook()();
  // A fatal assertion cannot be used in a function that returns a value, so a null vectorizer is
  // reported here and still returned.
  EXPECT_TRUE(v);
  return v;
}

TEST(GlyphOutlines, HookMakesTheGdiVectorizer) {
  TRef<TVectorizer> v = Vectorizer();
  EXPECT_NE(dynamic_cast<TWinVectorizer*>(v.Get()), nullptr);
}

TEST(GlyphOutlines, FontSpecTable) {
  // The name ends at the first colon and the styles at the next one, so the last "Bold" of the
  // Times row has no effect. Blanks and tabs around style words are ignored, while unknown words
  // and words in the wrong case set nothing.
  struct TCase {
    const char16_t* spec;
    const char* name;
    uint8_t style;
  } cases[] = {
      {u"Arial:", "Arial", 0},
      {u"Arial", "Arial", 0},
      {u"Arial:Bold,Italic", "Arial", fsBold | fsItalic},
      {u"Arial: Bold,\tItalic", "Arial", fsBold | fsItalic},
      {u"Times:Underline,StrikeOut:Bold", "Times", fsUnderline | fsStrikeOut},
      {u"Times:bold,Heavy", "Times", 0},
  };
  for (auto& c : cases) {
    String name;
    // A junk value shows that the style is written even when the spec names none.
    uint8_t style = 99;
    ParseFontSpec(c.spec, name, style);
    EXPECT_EQ(ToUTF8(name), c.name) << ToUTF8(c.spec);
    EXPECT_EQ(style, c.style) << ToUTF8(c.spec);
  }
}

// The text must produce at least one glyph, since glyph 0 is asked for without a check.
TGlyphInfo FirstGlyph(TVectorizer& v, const TFontParams& font, const String& text) {
  TRef<TTextElementEx> e = v.CreateTextElement(font, text, 0, 0);
  TGlyphInfo info;
  e->GetGlyphInfo(0, info);
  return info;
}

TEST(GlyphOutlines, CapitalHIsStraightLinesAboveTheBaseline) {
  TRef<TVectorizer> v = Vectorizer();
  TFontParams f = MakeFontParams(u"Arial", 72, 0, TFColor{}, TFColor{}, 1);
  TGlyphInfo g = FirstGlyph(*v, f, u"H");
  TPath path;
  ASSERT_TRUE(v->GetGlyphOutlines(g.ID, path));
  ASSERT_GT(path.Count, 4);
  EXPECT_EQ(path.Items[0].Kind, pkMoveTo);
  float minX = 1e9f, minY = 1e9f, maxY = -1e9f;
  for (int32_t i = 0; i < path.Count; ++i) {
    EXPECT_TRUE(path.Items[i].Kind == pkMoveTo || path.Items[i].Kind == pkLineTo);
    minX = std::min(minX, path.Items[i].X);
    minY = std::min(minY, path.Items[i].Y);
    maxY = std::max(maxY, path.Items[i].Y);
  }
  // 72 points at 96 DPI are 96 pixels per em, so a capital reaches well over 50 pixels above the
  // baseline.
  EXPECT_LT(minY, -50);
  EXPECT_NEAR(maxY, 0, 0.01);
  // The A width is a whole number of pixels, so the outline's left edge lies less than one pixel
  // to its right.
  EXPECT_GE(minX, g.AWidth);
  EXPECT_LT(minX, g.AWidth + 1);
  // A space has no outline, and that is no failure.
  TGlyphInfo space = FirstGlyph(*v, f, u" ");
  // The path still holds the "H", so the count of 0 also shows that each call starts the path
  // afresh.
  EXPECT_TRUE(v->GetGlyphOutlines(space.ID, path));
  EXPECT_EQ(path.Count, 0);
}

TEST(GlyphOutlines, MetricsAndFontKind) {
  TRef<TVectorizer> v = Vectorizer();
  TFontParams f = MakeFontParams(u"Liberation Serif", 24, 0, TFColor{}, TFColor{}, 1);
  TOutlineMetrics m;
  v->GetOutlineMetrics(m, f);
  TFontMetrics fm;
  GetFontTextMetrics(fm, f);
  EXPECT_EQ(m.Ascent, fm.Ascent);
  EXPECT_EQ(m.Descent, fm.Descent);
  EXPECT_LT(m.UnderlinePosition, 0);
  EXPECT_GT(m.UnderlineSize, 0);
  // Metrics count upwards from the baseline, unlike path coordinates: the strikeout is positive
  // and the underline negative.
  EXPECT_GT(m.StrikeoutPosition, 0);
}

// Fonts with outlines, whichever file the fonts layer picks for the name:
// "Arial" is the metric-compatible Liberation Sans, outline for outline.
TEST(GlyphOutlines, FontKindTable) {
  struct TCase {
    const char16_t* face;
    const char* family;  // the installed family the name must reach
    const char* extra;
    const char16_t* sameOutlinesAs;
  } cases[] = {
      {u"Liberation Serif", "Liberation Serif", "", nullptr},
      {u"Arial", "Liberation Sans", "", u"Liberation Sans"},
      {u"Nimbus Sans", "Nimbus Sans", ":fontformat=CFF", nullptr},  // CFF outlines count too
  };
  TRef<TVectorizer> v = Vectorizer();
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUTF8(c.face));
    if (fonttest::FamilyFile(c.family, c.extra).empty()) continue;  // not installed here
    const TFontParams f = MakeFontParams(c.face, 24, 0, TFColor{}, TFColor{}, 1);
    EXPECT_TRUE(v->GetFontKind(f));
    if (!c.sameOutlinesAs) continue;
    const TFontParams other = MakeFontParams(c.sameOutlinesAs, 24, 0, TFColor{}, TFColor{}, 1);
    for (const char16_t* text : {u"R", u"g", u"&"}) {
      const TGlyphInfo a = FirstGlyph(*v, f, text), b = FirstGlyph(*v, other, text);
      // Glyph indices belong to one font file, so equal ones fit both names reaching the same
      // font.
      EXPECT_EQ(a.ID.Glyph, b.ID.Glyph);
      EXPECT_EQ(a.AWidth, b.AWidth);
      EXPECT_EQ(a.BWidth, b.BWidth);
      EXPECT_EQ(a.CWidth, b.CWidth);
      TPath pa, pb;
      ASSERT_TRUE(v->GetGlyphOutlines(a.ID, pa));
      ASSERT_TRUE(v->GetGlyphOutlines(b.ID, pb));
      ASSERT_GT(pa.Count, 0);
      // Equal counts are asserted first because the loop indexes both paths.
      ASSERT_EQ(pa.Count, pb.Count);
      for (int32_t i = 0; i < pa.Count; ++i) {
        EXPECT_EQ(pa.Items[i].X, pb.Items[i].X);
        EXPECT_EQ(pa.Items[i].Y, pb.Items[i].Y);
        EXPECT_EQ(pa.Items[i].Kind, pb.Items[i].Kind);
      }
    }
  }
}

// Coverage of a path filled with the non-zero rule, 4 x 4 samples per
// pixel, on a grid whose pixel (0, 0) has its top-left corner at (ox, oy).
std::vector<float> FillPath(const TPath& path, int w, int h, float ox, float oy) {
  struct TEdge {
    float x0, y0, x1, y1;
  };
  std::vector<TEdge> edges;
  // (sx, sy) is where the current contour began and (cx, cy) the point reached so far.
  float sx = 0, sy = 0, cx = 0, cy = 0;
  auto line = [&](float x, float y) {
    edges.push_back({cx, cy, x, y});
    cx = x;
    cy = y;
  };
  // Contours need not return to their start by themselves, yet the winding count holds only for
  // closed ones, so the missing edge is added.
  auto close = [&] {
    if (cx != sx || cy != sy) line(sx, sy);
  };
  // The loop header does not advance i, because a curve spans several items: two for a quadratic
  // (control point, end) and three for a cubic (two control points, end).
  for (int32_t i = 0; i < path.Count;) {
    const TPathItem& it = path.Items[i];
    if (it.Kind == pkMoveTo) {
      // The old contour is closed before its start point is overwritten.
      if (i > 0) close();
      sx = cx = it.X;
      sy = cy = it.Y;
      ++i;
    } else if (it.Kind == pkLineTo) {
      line(it.X, it.Y);
      ++i;
    } else if (it.Kind == pkQuadratic) {
      const TPathItem &c = it, &e = path.Items[i + 1];
      // The curve's start is kept apart because each line() call moves the current point.
      float px = cx, py = cy;
      for (int s = 1; s <= 16; ++s) {
        // At s = 16, t is 1 and u is 0, so the last segment ends exactly on the curve's end point
        // and the next item joins without a gap.
        float t = s / 16.0f, u = 1 - t;
        line(u * u * px + 2 * u * t * c.X + t * t * e.X, u * u * py + 2 * u * t * c.Y + t * t * e.Y);
      }
      i += 2;
    } else {
      const TPathItem &c1 = it, &c2 = path.Items[i + 1], &e = path.Items[i + 2];
      float px = cx, py = cy;
      for (int s = 1; s <= 16; ++s) {
        float t = s / 16.0f, u = 1 - t;
        line(u * u * u * px + 3 * u * u * t * c1.X + 3 * u * t * t * c2.X + t * t * t * e.X,
             u * u * u * py + 3 * u * u * t * c1.Y + 3 * u * t * t * c2.Y + t * t * t * e.Y);
      }
      i += 3;
    }
  }
  // No move follows the last contour, so it is closed here.
  close();
  std::vector<float> cov(static_cast<size_t>(w) * h, 0);
  std::vector<std::pair<float, int>> crossings;
  for (int py = 0; py < h; ++py)
    for (int sy4 = 0; sy4 < 4; ++sy4) {
      // Crossings of this sample row, left to right; the winding number of
      // a sample is the sum of the directions of the crossings right of it.
      const float y = oy + py + (sy4 + 0.5f) / 4;
      crossings.clear();
      int total = 0;
      for (auto& e : edges) {
        // Treating one end as inclusive counts a vertex lying on the sample row once, not twice.
        // It also skips horizontal edges, which keeps the division below from dividing by zero.
        if ((e.y0 <= y) == (e.y1 <= y)) continue;
        const int dir = e.y1 > e.y0 ? 1 : -1;
        crossings.emplace_back(e.x0 + (y - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), dir);
        total += dir;
      }
      std::sort(crossings.begin(), crossings.end());
      size_t next = 0;
      // Samples are visited from left to right and the crossings are sorted, so next only moves
      // forward and both variables carry over from pixel to pixel.
      int left = 0;
      for (int px = 0; px < w; ++px)
        for (int sx4 = 0; sx4 < 4; ++sx4) {
          const float x = ox + px + (sx4 + 0.5f) / 4;
          while (next < crossings.size() && crossings[next].first <= x) left += crossings[next++].second;
          // Each of the 16 samples adds 1/16, so a pixel wholly inside the shape reaches 1.
          if (total - left != 0) cov[static_cast<size_t>(py) * w + px] += 1.0f / 16;
        }
    }
  return cov;
}

// FreeType's own unhinted rendering of the glyph on the same grid.
std::vector<float> FreeTypeCoverage(const std::string& file, uint32_t glyph, int ppem, int w, int h, float ox,
                                    float oy) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(lib, file.c_str(), 0, &face), 0);
  // A width of 0 tells FreeType to use the same value as the height.
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem));
  // Hinting would move the outline to the pixel grid, and an embedded bitmap would replace it;
  // either would spoil the comparison.
  FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
  const FT_Bitmap& bm = face->glyph->bitmap;
  std::vector<float> cov(static_cast<size_t>(w) * h, 0);
  for (unsigned r = 0; r < bm.rows; ++r)
    for (unsigned c = 0; c < bm.width; ++c) {
      // bitmap_top counts upwards from the baseline, so it is negated for a grid whose y grows
      // downwards. With oy = -100 and a top of 52, the first bitmap row lands in grid row -52 +
      // 100 = 48. The casts require whole-pixel grid origins.
      int x = face->glyph->bitmap_left + static_cast<int>(c) - static_cast<int>(ox);
      int y = -face->glyph->bitmap_top + static_cast<int>(r) - static_cast<int>(oy);
      if (x >= 0 && x < w && y >= 0 && y < h) cov[static_cast<size_t>(y) * w + x] = bm.buffer[r * bm.pitch + c] / 255.0f;
    }
  // The face belongs to the library, so it is released first.
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return cov;
}

TEST(GlyphOutlines, FilledOutlinesCoverWhatFreeTypeRenders) {
  struct TCase {
    const char16_t* face;
    const char* family;
    const char* extra;
    char16_t ch;
  } cases[] = {
      {u"Liberation Sans", "Liberation Sans", ":style=Regular", u'g'},  // TrueType: quadratic curves
      {u"Liberation Serif", "Liberation Serif", ":style=Regular", u'&'},
      {u"Nimbus Sans", "Nimbus Sans", ":style=Regular:fontformat=CFF", u'g'},  // CFF: cubic curves
  };
  TRef<TVectorizer> v = Vectorizer();
  const int ppem = 96;  // 72 points at 96 DPI
  for (auto& c : cases) {
    std::string file = fonttest::FamilyFile(c.family, c.extra);
    if (file.empty()) {
      ADD_FAILURE() << "no " << c.family << " font installed: no CFF font on this machine";
      continue;
    }
    SCOPED_TRACE(c.family);
    TFontParams f = MakeFontParams(c.face, 72, 0, TFColor{}, TFColor{}, 1);
    TGlyphInfo g = FirstGlyph(*v, f, String(1, c.ch));
    // The spec must name the requested face: had a substitute supplied the glyph, its index would
    // mean nothing in the file opened below.
    EXPECT_EQ(ToUTF8(g.ID.FontSpec), ToUTF8(String(c.face)) + ":");
    TPath path;
    ASSERT_TRUE(v->GetGlyphOutlines(g.ID, path));
    ASSERT_GT(path.Count, 0);
    bool curves = false;
    for (int32_t i = 0; i < path.Count; ++i)
      curves |= path.Items[i].Kind == (std::string(c.extra).find("CFF") != std::string::npos ? pkCubic : pkQuadratic);
    EXPECT_TRUE(curves);
    // The grid spans x from -10 to 110 and y from -100 to 40, which leaves room around a glyph of
    // 96 pixels per em, including the tail of the "g" below the baseline.
    const int w = 120, h = 140;
    const float ox = -10, oy = -100;
    std::vector<float> ours = FillPath(path, w, h, ox, oy);
    std::vector<float> theirs = FreeTypeCoverage(file, g.ID.Glyph, ppem, w, h, ox, oy);
    double inter = 0, uni = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      // Summing the smaller and the larger coverage extends intersection and union to partly
      // covered pixels: 0.5 against 1 adds 0.5 to one and 1 to the other.
      inter += std::min(ours[i], theirs[i]);
      uni += std::max(ours[i], theirs[i]);
    }
    // A union this large rules out a blank pair and a division by zero.
    ASSERT_GT(uni, 100);
    EXPECT_GE(inter / uni, 0.98) << "intersection over union";
  }
}

TEST(GlyphOutlines, ElementsAcceptOnlyOutlineSubstitutes) {
  TRef<TVectorizer> v = Vectorizer();
  TFontParams f = MakeFontParams(u"Arial", 24, 0, TFColor{}, TFColor{}, 1);
  TRef<TTextElementEx> e = v->CreateTextElement(f, u"ab \u0645\u0631 cd", 0, 0);
  auto* we = dynamic_cast<TWinTextElement*>(e.Get());
  ASSERT_NE(we, nullptr);
  EXPECT_FALSE(we->OnSubstitute);
  // The text has eight characters; the bound of seven leaves room for the two Arabic letters to
  // join into one glyph.
  EXPECT_GE(e->GetGlyphCount(), 7);
  // Runs without a usable font are left out, since the outline rule concerns the substitutes that
  // were found.
  for (auto& r : we->Runs)
    if (r.Found) {
      EXPECT_TRUE(v->GetFontKind(r.Font)) << ToUTF8(r.Font.Name);
    }
  // Every glyph of the element has an outline path (or none, for blanks).
  for (int32_t i = 0; i < e->GetGlyphCount(); ++i) {
    TGlyphInfo info;
    e->GetGlyphInfo(i, info);
    TPath p;
    EXPECT_TRUE(v->GetGlyphOutlines(info.ID, p));
  }
}

}  // namespace

}  // namespace in_winTextVectorizerTest
