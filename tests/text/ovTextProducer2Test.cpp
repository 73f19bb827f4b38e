// The text producer: layout and line metrics on a fixture text of box
// glyphs, alignment and spacing, bars, backgrounds, per-glyph cuts against
// the whole picture, sizes outside the limits, installed fonts, and the
// music picture's caption through the hook this library fills.
#include "text/ovTextProducer2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "foundation/ovColors.h"
#include "foundation/ovNumeric.h"
#include "imaging/SysImage.h"
#include "imaging/SysMusIcoLoader.h"
#include "imaging/ovPixelFormat.h"
#include "imaging/ImagingTools.h"
#include "platform/FontTestTools.h"

namespace in_ovTextProducer2Test {

namespace {

// A glyph of the fixture: its metrics, and a box of ink from (A, -Ascent)
// to (A + B, Descent) unless it is blank.
struct TBoxGlyph {
  TVectorGlyph G;
  bool Blank = false;
};

class TBoxText : public TVectorText {
 public:
  TBoxText(int32_t ascent, int32_t descent, std::vector<std::vector<TBoxGlyph>> lines) : lines_(std::move(lines)) {
    LineCount = static_cast<int32_t>(lines_.size());
    Metrics.Ascent = ascent;
    Metrics.Descent = descent;
    Metrics.UnderlinePosition = -1;
    Metrics.UnderlineSize = 1;
    Metrics.StrikeoutPosition = 6;
    Metrics.StrikeoutSize = 2;
  }
  TLineMetrics GetLineMetrics(int32_t line) override {
    std::vector<TVectorGlyph> g;
    for (const TBoxGlyph& b : lines_[static_cast<size_t>(line)]) g.push_back(b.G);
    return ComputeLineMetrics(g, Metrics);
  }
  int32_t GetGlyphCount(int32_t line) override {
    return static_cast<int32_t>(lines_[static_cast<size_t>(line)].size());
  }
  void GetGlyphOutline(int32_t line, int32_t glyph, TPath& path) override {
    PathClear(path);
    const TBoxGlyph& b = lines_[static_cast<size_t>(line)][static_cast<size_t>(glyph)];
    if (b.Blank) return;
    PathAddRect(path, static_cast<float>(b.G.AWidth), static_cast<float>(-b.G.Ascent),
                static_cast<float>(b.G.BWidth), static_cast<float>(b.G.Ascent + b.G.Descent));
  }
  TVectorGlyph GetGlyphInfo(int32_t line, int32_t glyph) override {
    return lines_[static_cast<size_t>(line)][static_cast<size_t>(glyph)].G;
  }

 private:
  std::vector<std::vector<TBoxGlyph>> lines_;
};

// A box glyph at pen x: a, b, c widths, ascent and descent; cell height 14.
TBoxGlyph Box(int32_t x, int32_t a, int32_t b, int32_t c, int32_t ascent = 10, int32_t descent = 2) {
  return {{a, b, c, a + b + c, ascent, descent, 14, x}, false};
}
TBoxGlyph Space(int32_t x) { return {{0, 0, 5, 5, 0, 0, 14, x}, true}; }

std::vector<uint32_t> Pixels(TImage* image) {
  auto* d = dynamic_cast<TDirectBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()));
  EXPECT_NE(d, nullptr);
  std::vector<uint32_t> out;
  if (!d) return out;
  for (int32_t y = 0; y < d->Height(); ++y)
    for (int32_t x = 0; x < d->Width(); ++x) {
      const TFColorA p = d->Pixels32(y)[x];
      out.push_back(ARGB(p.R, p.G, p.B, p.A));
    }
  return out;
}

TRef<TTextProducer> Producer(TRef<TVectorText> vt, uint8_t alignment = 0, float spacing = 0) {
  auto p = MakeRef<TTextProducer>();
  p->SetVectorText(std::move(vt), true);
  p->Alignment = alignment;
  p->LineSpacing = spacing;
  return p;
}

TEST(TextLayout, LineMetricsTable) {
  TOutlineMetrics font;
  font.Ascent = 20;
  font.Descent = 5;
  struct TCase {
    const char* what;
    std::vector<TVectorGlyph> glyphs;
    TLineMetrics want;  // LeftOverhang, InkWidth, RightOverhang, Width, Ascent, Descent, Height
  } cases[] = {
      {"no glyphs take the font's ascent and descent", {}, {0, 0, 0, 0, 20, 5, 25}},
      {"one glyph with bearings", {Box(0, 2, 6, 1).G}, {0, 9, 0, 9, 10, 2, 12}},
      {"negative left bearing overhangs", {Box(0, -3, 8, 2).G}, {-3, 10, 0, 7, 10, 2, 12}},
      {"negative right bearing: ink passes the end", {Box(0, 1, 8, -4).G}, {0, 9, -4, 5, 10, 2, 12}},
      {"two glyphs, tallest wins", {Box(0, 1, 5, 1).G, Box(7, 0, 4, 2, 15, 6).G}, {0, 13, 0, 13, 15, 6, 21}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TLineMetrics m = ComputeLineMetrics(c.glyphs, font);
    EXPECT_EQ(m.LeftOverhang, c.want.LeftOverhang);
    EXPECT_EQ(m.InkWidth, c.want.InkWidth);
    EXPECT_EQ(m.RightOverhang, c.want.RightOverhang);
    EXPECT_EQ(m.Width, c.want.Width);
    EXPECT_EQ(m.Ascent, c.want.Ascent);
    EXPECT_EQ(m.Descent, c.want.Descent);
    EXPECT_EQ(m.Height, c.want.Height);
  }
}

TEST(TextLayout, ExtentTable) {
  struct TCase {
    const char* what;
    std::vector<std::vector<TBoxGlyph>> lines;
    double scale;
    float spacing;
    float w, h;
  } cases[] = {
      {"no lines: two pixels each way", {}, 1, 0, 2, 2},
      {"one line of one box", {{Box(0, 0, 10, 0)}}, 1, 0, 12, 16},
      {"an empty line still takes a line height", {{}, {Box(0, 0, 10, 0)}}, 1, 0, 12, 30},
      {"spacing 100: half a line between", {{Box(0, 0, 10, 0)}, {Box(0, 0, 10, 0)}}, 1, 100, 12, 37},
      {"spacing -200: lines overlap", {{Box(0, 0, 10, 0)}, {Box(0, 0, 10, 0)}}, 1, -200, 12, 16},
      {"scale 2", {{Box(0, 0, 10, 0)}}, 2, 0, 22, 30},
      {"overhang on the left adds its pixels", {{Box(0, -3, 13, 0)}}, 1, 0, 15, 16},
      {"a taller glyph adds to the top", {{Box(0, 0, 10, 0, 16, 4)}}, 1, 0, 12, 22},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto vt = MakeRef<TBoxText>(12, 2, c.lines);
    const TFloatPoint e = VectorTextExtent(vt.Get(), c.scale, c.spacing);
    EXPECT_EQ(e.X, c.w);
    EXPECT_EQ(e.Y, c.h);
    TRef<TTextProducer> p = Producer(vt, 0, c.spacing);
    TRef<TImage> image = p->Render(0xFFFFFFFF, 0x00FFFFFF, c.scale);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width(), static_cast<int32_t>(c.w));
    EXPECT_EQ(image->Height(), static_cast<int32_t>(c.h));
  }
}

TEST(TextLayout, AlignmentPlacesLineRects) {
  // Lines 20 and 10 wide; the picture is the widest line plus the margin.
  struct TCase {
    uint8_t alignment;
    int32_t secondLeft;
  } cases[] = {{0, 1}, {1, 6}, {2, 11}, {7, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.alignment));
    auto vt = MakeRef<TBoxText>(12, 2, std::vector<std::vector<TBoxGlyph>>{{Box(0, 0, 20, 0)}, {Box(0, 0, 10, 0)}, {}});
    TRef<TTextProducer> p = Producer(vt, c.alignment);
    TRef<TImage> image = p->Render(0xFFFFFFFF, 0x00FFFFFF, 1);
    ASSERT_EQ(p->LineRects.Count, 2);  // the empty line's rectangle is not added
    EXPECT_EQ(p->LineRects.Items[0].Left, 1);
    EXPECT_EQ(p->LineRects.Items[0].Right, 21);
    EXPECT_EQ(p->LineRects.Items[1].Left, c.secondLeft);
    EXPECT_EQ(p->LineRects.Items[1].Right, c.secondLeft + 10);
    EXPECT_EQ(p->LineRects.Items[1].Top, 15);
    EXPECT_EQ(p->LineRects.Items[1].Bottom, 29);
    // The box of line 2 is inked exactly where its rectangle says.
    const std::vector<uint32_t> px = Pixels(image.Get());
    const int32_t w = image->Width();
    EXPECT_EQ(px[static_cast<size_t>(20 * w + c.secondLeft)] >> 24, 255u);
    EXPECT_EQ(px[static_cast<size_t>(20 * w + c.secondLeft - 1)] >> 24, 0u);
    EXPECT_TRUE(RectListContainsPoint(p->LineRects, c.secondLeft, 20));
    EXPECT_FALSE(RectListContainsPoint(p->LineRects, c.secondLeft + 10, 20));
  }
}

TEST(TextRendering, BarsAndBackgrounds) {
  auto vt = MakeRef<TBoxText>(12, 2, std::vector<std::vector<TBoxGlyph>>{{Space(0), Space(5)}});
  struct TCase {
    bool underline, strike;
    uint32_t back;
    int32_t inkedRows;  // opaque rows of one column inside the bars
    uint32_t clearPixel;
  } cases[] = {
      {false, false, 0x00FF0000, 0, 0x00FF0000},  // text colour's RGB at alpha 0: nothing written
      {true, false, 0x00FF0000, 1, 0x00FF0000},
      {false, true, 0x00FF0000, 2, 0x00FF0000},
      {true, true, 0x00FF0000, 3, 0x00FF0000},
      {false, false, 0x00FFFFFF, 0, 0x00FFFFFF},  // transparent white is still written
      {false, false, 0xFF0000FF, 0, 0xFF0000FF},
  };
  for (const TCase& c : cases) {
    TRef<TTextProducer> p = Producer(vt);
    TRef<TImage> image = p->RenderEx(0xFFFF0000, c.back, 1, c.underline, c.strike, {0, 0}, u"bars");
    const std::vector<uint32_t> px = Pixels(image.Get());
    const int32_t w = image->Width();
    int32_t inked = 0;
    for (int32_t y = 0; y < image->Height(); ++y) inked += px[static_cast<size_t>(y * w + 5)] == 0xFFFF0000;
    EXPECT_EQ(inked, c.inkedRows);
    EXPECT_EQ(px[0], c.clearPixel);
  }
}

// Pictures of per-glyph rendering, put at their positions over a clear
// canvas, equal the whole rendering.
TEST(TextRendering, PerGlyphPicturesMakeTheWhole) {
  auto vt = MakeRef<TBoxText>(12, 2, std::vector<std::vector<TBoxGlyph>>{
                                         {Box(0, 1, 5, 1), Space(7), Space(12), Box(17, 0, 6, 1)},
                                         {Box(0, 0, 4, 0), Box(4, 1, 3, 0, 8, 2)}});
  for (double scale : {0.37, 1.0, 1.7}) {
    SCOPED_TRACE(scale);
    TRef<TTextProducer> p = Producer(vt, 1);
    TRef<TImage> whole = p->RenderEx(0xFFFFFFFF, 0x00FFFFFF, scale, true, false, {0.5f, 0.25f}, String());
    const std::vector<uint32_t> want = Pixels(whole.Get());
    TRef<TTextProducer> q = Producer(vt, 1);
    TTxtBmpList list;
    q->RenderGlyphs(0xFFFFFFFF, 0x00FFFFFF, scale, false, false, {0.5f, 0.25f}, list);
    ASSERT_EQ(TxtBmpListCount(list), 4);
    const int32_t w = whole->Width();
    std::vector<uint32_t> got(want.size(), 0x00FFFFFF);
    for (int32_t k = 0; k < list.Count; ++k) {
      TTxtBmpItem* item = TxtBmpListItem(list, k);
      for (int32_t y = 0; y < item->Bitmap->Height(); ++y)
        for (int32_t x = 0; x < item->Bitmap->Width(); ++x) {
          const TFColorA s = item->Bitmap->Pixels32(y)[x];
          if (s.A == 0) continue;
          got[static_cast<size_t>((item->Position.Y + y) * w + item->Position.X + x)] = ARGB(s.R, s.G, s.B, s.A);
        }
    }
    // The whole picture has an underline; compare alpha above it.
    int32_t worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
      if (static_cast<int32_t>(i) / w < (p->LineRects.Items[0].Top + RoundHalfEven32(12 * scale)))
        worst = std::max(worst, std::abs(static_cast<int32_t>(want[i] >> 24) - static_cast<int32_t>(got[i] >> 24)));
    EXPECT_LE(worst, 1);
    // Two spaces make one word break; a new line always starts a word;
    // blanks leave gaps in the indices.
    const int32_t words[] = {0, 1, 2, 2}, lines[] = {0, 0, 1, 1}, indices[] = {0, 3, 0, 1};
    for (int32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(TxtBmpListItem(list, k)->Word, words[k]) << k;
      EXPECT_EQ(TxtBmpListItem(list, k)->Line, lines[k]) << k;
      EXPECT_EQ(TxtBmpListItem(list, k)->Index, indices[k]) << k;
      EXPECT_TRUE(TxtBmpListItem(list, k)->Image);
    }
    EXPECT_EQ(TxtBmpListItem(list, 4), nullptr);
    EXPECT_EQ(TxtBmpListItem(list, -1), nullptr);
    list.Clear();
    EXPECT_EQ(TxtBmpListCount(list), 0);
  }
}

// An offset that pushes ink off the canvas: the cuts stay inside it.
TEST(TextRendering, PerGlyphCutIsClippedToTheCanvas) {
  auto vt = MakeRef<TBoxText>(12, 2, std::vector<std::vector<TBoxGlyph>>{{Box(0, 0, 10, 0), Box(10, 0, 10, 0)}});
  TRef<TTextProducer> p = Producer(vt);
  TTxtBmpList list;
  p->RenderGlyphs(0xFFFFFFFF, 0x00FFFFFF, 1, false, false, {15, -6}, list);
  ASSERT_EQ(list.Count, 1);  // the second box lies wholly outside
  TTxtBmpItem* item = TxtBmpListItem(list, 0);
  EXPECT_EQ(item->Position.X, 16);
  EXPECT_EQ(item->Position.Y, 0);
  EXPECT_EQ(item->Bitmap->Width(), 6);
  EXPECT_EQ(item->Bitmap->Height(), 11);  // the glyph's cell reaches below its ink
}

TEST(TextRendering, SizesOutsideTheLimitsRaise) {
  auto vt = MakeRef<TBoxText>(12, 2, std::vector<std::vector<TBoxGlyph>>{{Box(0, 0, 10, 0)}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double scale : {nan, std::numeric_limits<double>::infinity(), 1e6, -1e9}) {
    SCOPED_TRACE(scale);
    TRef<TTextProducer> p = Producer(vt);
    EXPECT_THROW(p->Render(0xFFFFFFFF, 0, scale), EBitmapTooLarge);
    TTxtBmpList list;
    EXPECT_THROW(p->RenderGlyphs(0xFFFFFFFF, 0, scale, false, false, {0, 0}, list), EBitmapTooLarge);
  }
}

TEST(TextRendering, OnStopLeavesTheRestEmpty) {
  auto vt = MakeRef<TBoxText>(12, 2, std::vector<std::vector<TBoxGlyph>>{{Box(0, 0, 10, 0)}, {Box(0, 0, 10, 0)}});
  TRef<TTextProducer> p = Producer(vt);
  p->OnStop = [](TTextProducer&, bool& stop) { stop = true; };
  TRef<TImage> image = p->Render(0xFFFFFFFF, 0x00FFFFFF, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(p->LineRects.Count, 1);
  const std::vector<uint32_t> px = Pixels(image.Get());
  EXPECT_EQ(px[static_cast<size_t>(20 * image->Width() + 5)] >> 24, 0u);
}

TEST(RectList, AddAndHitTest) {
  TRectList list;
  EXPECT_EQ(list.Add({0, 0, 0, 5}), -1);
  EXPECT_EQ(list.Add({0, 5, 4, 5}), -1);
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(list.Add({i, 0, i + 1, 1}), i);
  EXPECT_TRUE(RectListContainsPoint(list, 8, 0));
  EXPECT_FALSE(RectListContainsPoint(list, 9, 0));
  EXPECT_FALSE(RectListContainsPoint(list, 0, 1));
  auto wrapper = MakeRef<TRectListWrapper>(list);
  list.Clear();
  EXPECT_EQ(wrapper->List.Count, 9);
  EXPECT_FALSE(RectListContainsPoint(list, 0, 0));
}

// Installed fonts: the picture is the extent's size and its ink sits in the
// line's rectangle.
TEST(TextRendering, InstalledFontText) {
  for (const char16_t* face : {u"Arial", u"Liberation Serif", u"DejaVu Sans"}) {
    SCOPED_TRACE(ToUTF8(face));
    TFontParams font = DefaultFontParams();
    font.Name = face;
    TRef<TSimpleVectorText> vt = CreateSimpleVectorText(font, {u"Hello", u"", u"Wy"});
    ASSERT_TRUE(vt);
    EXPECT_EQ(vt->LineCount, 3);
    EXPECT_EQ(vt->GetGlyphCount(1), 0);
    EXPECT_EQ(vt->GetGlyphCount(0), 5);
    const TFloatPoint e = VectorTextExtent(vt.Get(), 0.5, 0);
    TRef<TTextProducer> p = Producer(vt);
    TRef<TImage> image = p->Render(0xFF000000, 0x00000000, 0.5);
    EXPECT_EQ(image->Width(), static_cast<int32_t>(e.X));
    EXPECT_EQ(image->Height(), static_cast<int32_t>(e.Y));
    const std::vector<uint32_t> px = Pixels(image.Get());
    int32_t opaque = 0, outside = 0;
    for (int32_t y = 0; y < image->Height(); ++y)
      for (int32_t x = 0; x < image->Width(); ++x) {
        const uint32_t a = px[static_cast<size_t>(y * image->Width() + x)] >> 24;
        opaque += a > 127;
        if (a > 127 && !RectListContainsPoint(p->LineRects, x, y)) ++outside;
      }
    EXPECT_GT(opaque, 100);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(VectorTextLineHeight(vt.Get(), 2), 2.0 * (vt->Metrics.Ascent + vt->Metrics.Descent));
  }
}

// Installed fonts against an independent rendering: hb-shape's glyph ids and
// advances (kerning off, since the layout does not kern; each advance rounded
// to whole pixels of the 96-pixel em, as the layout rounds them), outlines
// read by fontTools and filled unhinted by cairo. The ink (alpha above 127)
// must overlap almost wholly, the line widths agree within a pixel and the
// ascent (the baseline) agree exactly.
TEST(TextProducerOracle, InstalledFontsMatchCairo) {
  const std::string python = "/usr/bin/python3";
  if (access(python.c_str(), X_OK) != 0 || access("/usr/bin/hb-shape", X_OK) != 0)
    GTEST_SKIP() << "no python3 or hb-shape";
  const char* const faces[] = {"Liberation Sans", "Liberation Serif", "DejaVu Sans"};
  const double scales[] = {0.25, 0.5, 1, 2};
  const std::u16string text = u"Quartz glyphs vex Wyfjord, 0.89 & Kimbo!";
  struct TCase {
    std::string name;
    double scale;
    std::vector<uint8_t> alpha;
    int32_t width = 0, height = 0, lineWidth = 0, ascent = 0;
  };
  std::vector<TCase> cases;
  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::ofstream job(dir.File("job.txt"));
  for (const char* face : faces) {
    const std::string file = fonttest::MatchFile(face);
    ASSERT_FALSE(file.empty()) << face;
    for (double scale : scales) {
      TFontParams font = DefaultFontParams();
      font.Name = FromUTF8(face);
      TRef<TSimpleVectorText> vt = CreateSimpleVectorText(font, {text});
      ASSERT_TRUE(vt);
      TRef<TTextProducer> p = Producer(vt);
      TRef<TImage> image = p->Render(0xFFFFFFFF, 0x00FFFFFF, scale);
      TCase c;
      c.name = std::string(face) + "@" + std::to_string(scale);
      for (char& ch : c.name)
        if (ch == ' ') ch = '_';
      c.scale = scale;
      c.width = image->Width();
      c.height = image->Height();
      for (uint32_t px : Pixels(image.Get())) c.alpha.push_back(static_cast<uint8_t>(px >> 24));
      c.lineWidth = vt->GetLineMetrics(0).Width;
      c.ascent = vt->Metrics.Ascent;
      const TFloatRect bounds = GetVectorTextBounds(vt.Get(), scale, 0);
      job << c.name << '\t' << file << '\t' << scale << '\t' << c.width << '\t' << c.height << '\t'
          << FormatShortest(1 + bounds.Left) << '\t' << ToUTF8(text) << '\n';
      cases.push_back(std::move(c));
    }
  }
  job.close();
  ASSERT_TRUE(testing_imaging::RunProgram(
      {python, OV_SOURCE_DIR "/tests/text/glyph_run_oracle.py", dir.File("job.txt"), dir.File("")},
      dir.File("out.txt")));
  std::ifstream out(dir.File("out.txt"));
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name;
    int32_t lineWidth = 0, ascent = 0;
    ASSERT_TRUE(out >> name >> lineWidth >> ascent);
    ASSERT_EQ(name, c.name);
    EXPECT_EQ(c.ascent, ascent);
    EXPECT_LE(std::abs(c.lineWidth * c.scale - lineWidth * c.scale), 1.0);
    const testing_imaging::Bytes ref = testing_imaging::ReadFileBytes(dir.File(c.name + ".a8"));
    ASSERT_EQ(ref.size(), c.alpha.size());
    // Two alphas within one sub-scan-line of coverage (16 of 256) are alike:
    // an edge exactly on a half pixel (the baseline of an odd ascent at
    // scale 0.5) is 127 here and 136 on cairo's 15-row grid.
    int64_t both = 0, either = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const int32_t ours = std::abs(c.alpha[i] - ref[i]) <= 16 ? ref[i] : c.alpha[i];
      both += ours > 127 && ref[i] > 127;
      either += ours > 127 || ref[i] > 127;
    }
    ASSERT_GT(either, 0);
    EXPECT_GE(static_cast<double>(both) / static_cast<double>(either), 0.97);
  }
}

// The music picture's caption is this library's vector text.
TEST(TextServicesHook, MusicPictureGetsItsCaption) {
  const TVectorTextServices& s = VectorTextServicesHook();
  ASSERT_TRUE(s.CreateSimpleVectorText && s.VectorTextExtent && s.RenderVectorText);
  TRef<TImage> caption = MakeCaptionImage(u"MP3");
  ASSERT_TRUE(caption);
  EXPECT_NEAR(caption->Height(), 50, 3);
  EXPECT_GT(caption->Width(), caption->Height());
  const std::vector<uint32_t> px = Pixels(caption.Get());
  int32_t grey = 0;
  for (uint32_t c : px) grey += c == kMusicCaptionColor;
  EXPECT_GT(grey, 200);
  EXPECT_FALSE(MakeCaptionImage(u"OGG") == nullptr);
}

}  // namespace

}  // namespace in_ovTextProducer2Test
