/*
 * Checks the font helpers on real GDI device contexts: converting between font parameters and
 * LOGFONT records, measuring text with its overhangs, reading metrics, rendering to bitmaps and
 * setting colours. Expected values come from fixed tables, from GDI calls made beside the helper,
 * or from the pixels of the rendered image. The pixel sizes assume a screen of 96 DPI, which one
 * of the tests asserts. The free functions are called directly, while the service is reached
 * through the global FontUtils, which has to be set by then.
 */
#include "text/winFontUtils.h"

#include <gtest/gtest.h>

#include "imaging/SysBitmap.h"
#include "imaging/ovImage.h"
#include "imaging/ovPixelFormat.h"

namespace in_winFontUtilsTest {

using namespace win32;

namespace {

// The height is minus size * dpi / 72, rounded to a whole pixel: 9 points give 9 * 96 / 72 = 12 at
// 96 DPI and 15 at 120 DPI. The tie of 1.875 points, 2.5 pixels, goes down to 2. A name of 40
// characters cannot fit the 32 elements of lfFaceName with its terminator, so Arial takes its
// place instead of a cut name.
TEST(WinFontUtils, MakeLogFontTable) {
  struct TCase {
    const char16_t* name;
    int32_t dpi;
    float size;
    uint8_t style;
    LONG height, weight;
    BYTE italic, underline, strike;
    const char16_t* face;
  } cases[] = {
      {u"Arial", 96, 9.0f, 0, -12, 0, 0, 0, 0, u"Arial"},
      {u"Arial", 96, 10.5f, 0, -14, 0, 0, 0, 0, u"Arial"},  // 14.0
      {u"Arial", 96, 7.5f, 0, -10, 0, 0, 0, 0, u"Arial"},   // 10.0
      {u"Arial", 120, 9.0f, 0, -15, 0, 0, 0, 0, u"Arial"},
      {u"Arial", 96, 1.875f, 0, -2, 0, 0, 0, 0, u"Arial"},  // 2.5 rounds to even
      {u"Verdana", 96, 12.0f, fsBold | fsItalic | fsUnderline | fsStrikeOut, -16, 700, 1, 1, 1, u"Verdana"},
      {u"A Face Name Of Forty Characters Exactly!", 96, 9.0f, 0, -12, 0, 0, 0, 0, u"Arial"},
      {u"Thirty-one characters, kept.!!", 96, 9.0f, 0, -12, 0, 0, 0, 0, u"Thirty-one characters, kept.!!"},
  };
  for (auto& c : cases) {
    LOGFONTW lf;
    // The rest of the record is left uninitialised and the width holds junk, so the zero expected
    // below shows that MakeLogFont writes the field itself.
    lf.lfWidth = 77;
    EXPECT_TRUE(MakeLogFont(lf, c.dpi, c.name, c.size, c.style));
    EXPECT_EQ(lf.lfHeight, c.height) << ToUTF8(c.name) << " " << c.size;
    EXPECT_EQ(lf.lfWidth, 0);
    EXPECT_EQ(lf.lfWeight, c.weight);
    EXPECT_EQ(lf.lfItalic, c.italic);
    EXPECT_EQ(lf.lfUnderline, c.underline);
    EXPECT_EQ(lf.lfStrikeOut, c.strike);
    EXPECT_EQ(lf.lfCharSet, 1);
    EXPECT_EQ(lf.lfQuality, 2);
    EXPECT_EQ(ToUTF8(String(lf.lfFaceName)), ToUTF8(c.face));
  }
}

TEST(WinFontUtils, LogFontBackToParams) {
  LOGFONTA lf{};
  lf.lfHeight = -16;
  lf.lfWeight = 700;
  lf.lfItalic = 1;
  std::strcpy(lf.lfFaceName, "Georgia");
  TFontParams f;
  // The way back is 16 * 72 / 96 = 12 points; the negative height loses its sign.
  LogFontToFontParams(lf, 96, f);
  EXPECT_EQ(ToUTF8(f.Name), "Georgia");
  EXPECT_FLOAT_EQ(f.Size, 12.0f);
  EXPECT_EQ(f.Style, fsBold | fsItalic);
  // Bold begins at weight 700. The same f is passed again, so the bold bit from the first call
  // must be cleared and not merely left unset.
  lf.lfWeight = 699;
  LogFontToFontParams(lf, 96, f);
  EXPECT_EQ(f.Style, fsItalic);
}

TEST(WinFontUtils, ExtentGrowsByNegativeOverhangs) {
  // An italic j hangs out on the left, an italic f on the right.
  TFontParams italic = MakeFontParams(u"Liberation Serif", 48, fsItalic, TFColor{}, TFColor{}, 1);
  String text = u"jof";
  HDC dc = GetDC(0);
  HFONT f = CreateFontHandle(italic);
  HGDIOBJ old = SelectObject(dc, f);
  ABC abc{}, abcF{};
  GetCharABC(abc, dc, u'j');
  GetCharABC(abcF, dc, u'f');
  SIZE plain{};
  GetTextExtentPoint32W(dc, text.data(), 3, &plain);
  int32_t left = 0, right = 0;
  int32_t w = GetTextExtentABC(dc, text, 0, 3, left, right);
  // A negative A width means the ink starts left of the pen, a negative C width that it runs past
  // the advance. Without both, the checks on the overhangs would prove nothing.
  ASSERT_LT(abc.abcA, 0);
  EXPECT_EQ(left, abc.abcA);
  ASSERT_LT(abcF.abcC, 0);
  EXPECT_EQ(right, abcF.abcC);
  // Subtracting negative overhangs widens the result: a plain width of 40 with overhangs of -3 and
  // -2 gives 45.
  EXPECT_EQ(w, plain.cx - left - right);
  // Empty and out-of-range requests.
  EXPECT_EQ(GetTextExtentABC(dc, text, 3, 1, left, right), 0);
  // The overhangs are outputs even for an empty request, so the value left by the earlier call
  // must not survive.
  EXPECT_EQ(left, 0);
  EXPECT_EQ(GetTextExtentABC(dc, text, -1, 2, left, right), 0);
  EXPECT_EQ(GetTextExtentABC(dc, text, 1, 0, left, right), 0);
  // Only two characters follow index 1, so a count of 100 is clipped to 2.
  EXPECT_EQ(GetTextExtentABC(dc, text, 1, 100, left, right), GetTextExtentABC(dc, text, 1, 2, left, right));
  TTextMeasure m;
  MeasureTextRun(m, dc, text, 0, 3);
  EXPECT_EQ(m.Width, w);
  EXPECT_EQ(m.InnerWidth, m.Width - m.LeftOverhang - m.RightOverhang);
  EXPECT_EQ(m.Height, m.Ascent + m.Descent);
  // GDI does not delete a font that is still selected into a device context, so the old one goes
  // back first.
  SelectObject(dc, old);
  DeleteObject(f);
  ReleaseDC(0, dc);
  // The service drops the overhangs again.
  ASSERT_TRUE(FontUtils);
  EXPECT_EQ(FontUtils->GetTextWidth(italic, text, 0, 3), plain.cx);
}

TEST(WinFontUtils, MetricsUnderlineAndDefaults) {
  TFontParams f = MakeFontParams(u"Arial", 12, 0, TFColor{}, TFColor{}, 1);
  TFontMetrics m;
  FontUtils->GetFontMetrics(m, f);
  EXPECT_GT(m.Ascent, 12);
  EXPECT_EQ(m.Height, m.Ascent + m.Descent);
  int32_t pos = 0, size = 0;
  FontUtils->GetUnderline(f, pos, size);
  // Positions count upwards from the baseline, so an underline is negative.
  EXPECT_LT(pos, 0);
  EXPECT_GE(size, 1);
  TFontParams def;
  FontUtils->GetDefaultFont(def);
  EXPECT_FALSE(def.Name.empty());
  EXPECT_EQ(def.ColorFlag, 1);
  int32_t x = 0, y = 0;
  GetScreenDPI(x, y);
  EXPECT_EQ(x, 96);
  EXPECT_EQ(y, 96);
}

TEST(WinFontUtils, RenderTransparentTextKeepsItsColourInTheAlpha) {
  TFontParams f = MakeFontParams(u"Arial", 24, 0, RGBRec(0, 0, 0), RGBRec(255, 255, 255), 1);
  String text = u"Wave";
  TPoint offset{};
  TRef<TImage> img = FontUtils->RenderText(f, text, 0, 4, offset);
  ASSERT_TRUE(img);
  TBitmap* b = GetImageBitmap(img.Get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->PixelFormat(), pfA8R8G8B8);
  // The bitmap is exactly as large as the text rectangle, and the offset is that rectangle's
  // corner, which tells the caller where to draw the image relative to the text origin.
  const TRect r = TextRect(f, text, 0, 4);
  EXPECT_EQ(b->Width(), r.Right - r.Left);
  EXPECT_EQ(b->Height(), r.Bottom - r.Top);
  EXPECT_EQ(offset.X, r.Left);
  EXPECT_EQ(offset.Y, r.Top);
  auto* sb = dynamic_cast<TSysBitmap*>(b);
  ASSERT_NE(sb, nullptr);
  int clear = 0, solid = 0, edge = 0;
  for (int32_t y = 0; y < sb->Height(); ++y)
    for (int32_t x = 0; x < sb->Width(); ++x) {
      TFColorA p = sb->Rows32(y)[x];
      if (p.A == 0) ++clear;
      if (p.A == 255) {
        ++solid;
        EXPECT_EQ(p.R + p.G + p.B, 0);
      }
      if (p.A > 0 && p.A < 255) {
        ++edge;
        EXPECT_EQ(p.R + p.G + p.B, 0);  // anti-aliased edges keep the text colour
      }
    }
  // These counts keep the colour checks in the loop from passing on an image that is blank or has
  // no soft edges.
  EXPECT_GT(clear, 0);
  EXPECT_GT(solid, 20);
  EXPECT_GT(edge, 20);
  EXPECT_EQ(sb->Rows32(0)[0].A, 0);
}

TEST(WinFontUtils, RenderColouredTextRecoversColourAndCoverage) {
  TFontParams f = MakeFontParams(u"DejaVu Sans", 20, fsBold, RGBRec(200, 40, 10), RGBRec(10, 200, 255), 1);
  TPoint offset{};
  TRef<TImage> img = FontUtils->RenderText(f, u"Ok", 0, 2, offset);
  ASSERT_TRUE(img);
  TBitmap* b = GetImageBitmap(img.Get());
  ASSERT_NE(b, nullptr);
  auto* sb = dynamic_cast<TSysBitmap*>(b);
  int solid = 0;
  for (int32_t y = 0; y < sb->Height(); ++y)
    for (int32_t x = 0; x < sb->Width(); ++x) {
      TFColorA p = sb->Rows32(y)[x];
      // Faint pixels are skipped because dividing by a small coverage magnifies rounding: at alpha
      // 17, one level of error in the blend becomes 255 / 17 = 15 levels in the recovered colour.
      if (p.A == 255) {
        ++solid;
        EXPECT_EQ(p.R, 200);
        EXPECT_EQ(p.G, 40);
        EXPECT_EQ(p.B, 10);
      } else if (p.A > 16) {
        // Un-blending from the background lands near the text colour.
        EXPECT_NEAR(p.R, 200, 40);
        EXPECT_NEAR(p.G, 40, 40);
      }
    }
  EXPECT_GT(solid, 10);
}

TEST(WinFontUtils, RenderOpaqueTextOnItsBackground) {
  TFontParams f = MakeFontParams(u"Arial", 16, fsUnderline, RGBRec(255, 255, 255), RGBRec(0, 0, 128), 0);
  TPoint offset{};
  TRef<TImage> img = FontUtils->RenderText(f, u"Hello", 0, 5, offset);
  ASSERT_TRUE(img);
  TBitmap* b = GetImageBitmap(img.Get());
  ASSERT_NE(b, nullptr);
  // With a ColorFlag of 0 the background is painted in, so no alpha is needed and the bitmap has
  // 24 bits per pixel.
  EXPECT_EQ(b->PixelFormat(), pfR8G8B8);
  auto* sb = dynamic_cast<TSysBitmap*>(b);
  TFColor corner = sb->Rows24(0)[0];
  EXPECT_EQ(corner.B, 128);
  EXPECT_EQ(corner.R, 0);
  // Empty ranges give nothing.
  EXPECT_FALSE(FontUtils->RenderText(f, u"Hello", 5, 3, offset));
  EXPECT_EQ(offset.X, 0);
  EXPECT_FALSE(FontUtils->RenderText(f, u"Hello", 0, 0, offset));
}

TEST(WinFontUtils, ColoursGoToTheDC) {
  HDC dc = CreateCompatibleDC(nullptr);
  TFontParams f = MakeFontParams(u"Arial", 9, 0, RGBRec(1, 2, 3), RGBRec(4, 5, 6), 0);
  SetDCTextColors(dc, f);
  EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
  EXPECT_EQ(GetBkColor(dc), RGB(4, 5, 6));
  EXPECT_EQ(GetBkMode(dc), OPAQUE);
  // The flag chooses the background mode: 0 gave OPAQUE above, 1 must give TRANSPARENT on the same
  // context.
  f.ColorFlag = 1;
  ApplyFontColors(dc, f);
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  DeleteDC(dc);
}

}  // namespace

}  // namespace in_winFontUtilsTest
