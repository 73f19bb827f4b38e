#include "text/winFontUtils.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/ovNumeric.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "platform/win32/winGdi.h"

using namespace win32;

namespace {

// A screen DC with a font selected, released (and the font deleted) at the
// end of the scope.
class TScreenFontDC {
 public:
  explicit TScreenFontDC(const TFontParams& font) : dc_(GetDC(0)), font_(CreateFontHandle(font)) {
    if (dc_ && font_) old_ = SelectObject(dc_, font_);
  }
  ~TScreenFontDC() {
    if (dc_) {
      SelectObject(dc_, old_);
      ReleaseDC(0, dc_);
    }
    if (font_) DeleteObject(font_);
  }
  HDC DC() const { return dc_; }

 private:
  HDC dc_;
  HFONT font_;
  HGDIOBJ old_ = nullptr;
};

}  // namespace

void GetScreenDPI(int32_t& dpiX, int32_t& dpiY) {
  HDC dc = GetDC(0);
  dpiX = GetDeviceCaps(dc, LOGPIXELSX);
  dpiY = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(0, dc);
}

bool MakeLogFont(LOGFONTW& lf, int32_t dpi, StringView name, float size, uint8_t style) {
  StringView face = name.size() >= 32 ? StringView(u"Arial") : name;
  lf = LOGFONTW{};
  lf.lfHeight = -RoundHalfEven32(static_cast<double>(dpi) * size / 72.0);
  lf.lfWidth = 0;
  lf.lfWeight = (style & fsBold) ? FW_BOLD : 0;
  lf.lfItalic = (style & fsItalic) ? 1 : 0;
  lf.lfUnderline = (style & fsUnderline) ? 1 : 0;
  lf.lfStrikeOut = (style & fsStrikeOut) ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = 2;
  size_t n = std::min<size_t>(face.size(), LF_FACESIZE - 1);
  std::copy_n(face.data(), n, lf.lfFaceName);
  return true;
}

HFONT CreateFontFromParams(StringView name, int32_t dpi, float size, uint8_t style) {
  LOGFONTW lf;
  MakeLogFont(lf, dpi, name, size, style);
  return CreateFontIndirectW(&lf);
}

HFONT CreateFontHandle(const TFontParams& font) {
  int32_t dx = 96, dy = 96;
  GetScreenDPI(dx, dy);
  return CreateFontFromParams(font.Name, dy, font.Size, font.Style);
}

void LogFontToFontParams(const LOGFONTA& lf, int32_t dpi, TFontParams& font) {
  String name;
  for (int i = 0; i < 31 && lf.lfFaceName[i]; ++i) name.push_back(static_cast<unsigned char>(lf.lfFaceName[i]));
  font.Name = name;
  font.Size = ToSingle(-static_cast<double>(lf.lfHeight) / (dpi / 72.0));
  uint8_t style = 0;
  if (lf.lfWeight > 699) style |= fsBold;
  if (lf.lfItalic) style |= fsItalic;
  if (lf.lfUnderline) style |= fsUnderline;
  if (lf.lfStrikeOut) style |= fsStrikeOut;
  font.Style = style;
}

void GetSystemFont(TFontParams& font) {
  // There are no system metrics to ask: the sans-serif family fontconfig
  // chooses, at the size of the usual message font.
  String family = u"MS Sans Serif";
  float size = 8.25f;
  if (HFONT f = CreateFontFromParams(u"Sans", 96, 9.0f, 0)) {
    std::string file;
    int index = 0;
    String fam;
    if (GetFontFileInfo(f, file, index, fam) && !fam.empty() && fam.size() < 32) {
      family = fam;
      size = 9.0f;
    }
    DeleteObject(f);
  }
  font = MakeFontParams(family, size, 0, RGBRec(0, 0, 0), RGBRec(240, 240, 240), 0);
}

void GetCharABC(ABC& abc, HDC dc, char16_t ch) {
  if (!GetCharABCWidthsW(dc, ch, ch, &abc)) abc = ABC{0, 0, 0};
}

void ReadTextMetrics(TFontMetrics& metrics, HDC dc) {
  TEXTMETRICW tm{};
  metrics = TFontMetrics{};
  if (GetTextMetricsW(dc, &tm)) {
    metrics.Ascent = tm.tmAscent;
    metrics.Descent = tm.tmDescent;
    metrics.Height = tm.tmHeight;
  }
}

void GetFontTextMetrics(TFontMetrics& metrics, const TFontParams& font) {
  TScreenFontDC dc(font);
  ReadTextMetrics(metrics, dc.DC());
}

int32_t GetTextExtentABC(HDC dc, StringView text, int32_t start, int32_t count, int32_t& leftOverhang,
                         int32_t& rightOverhang) {
  leftOverhang = 0;
  rightOverhang = 0;
  count = std::min<int64_t>(count, static_cast<int64_t>(text.size()) - start);
  if (start < 0 || count < 1) return 0;
  ABC a, c;
  GetCharABC(a, dc, text[start]);
  GetCharABC(c, dc, text[start + count - 1]);
  SIZE sz{0, 0};
  GetTextExtentPoint32W(dc, text.data() + start, count, &sz);
  int32_t w = sz.cx;
  leftOverhang = a.abcA < 0 ? a.abcA : 0;
  rightOverhang = c.abcC < 0 ? c.abcC : 0;
  return w - leftOverhang - rightOverhang;
}

void MeasureTextRun(TTextMeasure& m, HDC dc, StringView text, int32_t start, int32_t count) {
  m = TTextMeasure{};
  m.Width = GetTextExtentABC(dc, text, start, count, m.LeftOverhang, m.RightOverhang);
  m.InnerWidth = m.Width - m.LeftOverhang - m.RightOverhang;
  TFontMetrics fm;
  ReadTextMetrics(fm, dc);
  m.Height = fm.Height;
  m.Ascent = fm.Ascent;
  m.Descent = fm.Descent;
}

void MeasureText(TTextMeasure& m, const TFontParams& font, StringView text, int32_t start, int32_t count) {
  TScreenFontDC dc(font);
  MeasureTextRun(m, dc.DC(), text, start, count);
}

void SetDCTextColors(HDC dc, const TFontParams& font) {
  SetTextColor(dc, RGBRecToColor(font.Color));
  if (font.ColorFlag != 0) {
    SetBkMode(dc, TRANSPARENT);
  } else {
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGBRecToColor(font.Color2));
  }
}

TRect TextRect(const TFontParams& font, StringView text, int32_t start, int32_t count) {
  TTextMeasure m;
  MeasureText(m, font, text, start, count);
  TRect r{0, 0, 0, m.Height};
  if (font.ColorFlag != 0 && (font.Style & (fsUnderline | fsStrikeOut)) == 0) {
    r.Left = m.LeftOverhang;
    r.Right = m.InnerWidth;
  } else {
    r.Left = std::min(m.LeftOverhang, 0);
    r.Right = std::max(m.LeftOverhang + m.InnerWidth, m.LeftOverhang + m.InnerWidth + m.RightOverhang);
  }
  r.Right += 1;
  if (font.Style & fsUnderline) {
    int32_t pos = 0, size = 0;
    if (FontUtils) FontUtils->GetUnderline(font, pos, size);
    r.Bottom = std::max(r.Bottom, r.Top + m.Ascent - pos + size);
  }
  return r;
}

void TWinFontUtils::GetDefaultFont(TFontParams& font) {
  GetSystemFont(font);
  font.ColorFlag = 1;
}

void TWinFontUtils::GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) {
  GetFontTextMetrics(metrics, font);
}

void TWinFontUtils::GetUnderline(const TFontParams& font, int32_t& position, int32_t& size) {
  TScreenFontDC dc(font);
  OUTLINETEXTMETRICW otm{};
  position = 0;
  size = 0;
  if (GetOutlineTextMetricsW(dc.DC(), sizeof(otm), &otm)) {
    position = otm.otmsUnderscorePosition;
    size = otm.otmsUnderscoreSize;
  }
}

int32_t TWinFontUtils::GetTextExtent(const TFontParams& font, StringView text, int32_t start, int32_t count,
                                     int32_t& leftOverhang, int32_t& rightOverhang) {
  TScreenFontDC dc(font);
  return GetTextExtentABC(dc.DC(), text, start, count, leftOverhang, rightOverhang);
}

namespace {

// Turns text drawn in fg over bg into fg-like colours with alpha.
void ColorToAlpha(uint8_t* px, TFColor fg, TFColor bg) {
  const uint8_t p[3] = {px[0], px[1], px[2]};
  const uint8_t b[3] = {bg.B, bg.G, bg.R};
  if (p[0] == b[0] && p[1] == b[1] && p[2] == b[2]) {
    px[3] = 0;
    return;
  }
  if (p[0] == fg.B && p[1] == fg.G && p[2] == fg.R) {
    px[3] = 255;
    return;
  }
  int32_t a = 0;
  for (int i = 0; i < 3; ++i) {
    int32_t v = 0;
    if (p[i] > b[i])
      v = RoundHalfEven32((p[i] - b[i]) * 255.0 / (255 - b[i]));
    else if (p[i] < b[i])
      v = RoundHalfEven32((b[i] - p[i]) * 255.0 / b[i]);
    a = std::max(a, v);
  }
  for (int i = 0; i < 3; ++i)
    px[i] = a == 0 ? 0 : static_cast<uint8_t>(std::clamp(RoundHalfEven32((p[i] - b[i]) * 255.0 / a + b[i]), 0, 255));
  px[3] = static_cast<uint8_t>(std::min(a, 255));
}

}  // namespace

TRef<TImage> TWinFontUtils::RenderText(const TFontParams& font, StringView text, int32_t start, int32_t count,
                                        TPoint& offset) {
  start = std::max(start, 0);
  count = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(text.size()) - start));
  offset = TPoint{0, 0};
  if (count < 1) return nullptr;
  const TRect r = TextRect(font, text, start, count);
  const int32_t w = r.Right - r.Left, h = r.Bottom - r.Top;
  if (w <= 0 || h <= 0) return nullptr;
  const bool transparent = font.ColorFlag != 0;
  const int32_t bits = transparent ? 32 : 24;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = static_cast<WORD>(bits);
  bi.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &pixels, 0, 0);
  if (!dib || !pixels) return nullptr;
  TGdiBitmap* surface = GdiBitmapFromHandle(dib);
  const int32_t bpp = bits / 8;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = surface->VisualRow(y);
    for (int32_t x = 0; x < w; ++x) {
      row[x * bpp] = font.Color2.B;
      row[x * bpp + 1] = font.Color2.G;
      row[x * bpp + 2] = font.Color2.R;
      if (bpp == 4) row[x * bpp + 3] = 255;
    }
  }
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldBmp = SelectObject(dc, dib);
  HFONT hf = CreateFontHandle(font);
  HGDIOBJ oldFont = SelectObject(dc, hf);
  SetTextColor(dc, RGBRecToColor(font.Color));
  SetBkMode(dc, TRANSPARENT);
  RECT clip{0, 0, w, h};
  ExtTextOutW(dc, -r.Left, -r.Top, ETO_CLIPPED, &clip, text.data() + start, static_cast<UINT>(count), nullptr);
  SelectObject(dc, oldFont);
  if (hf) DeleteObject(hf);
  if (transparent)
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = surface->VisualRow(y);
      for (int32_t x = 0; x < w; ++x) ColorToAlpha(row + x * 4, font.Color, font.Color2);
    }
  // The pixels move into a plain memory bitmap, so that text images never
  // hold a DIB section.
  TRef<TSysBitmap> out = CreateSysBitmap(w, h, transparent ? pfA8R8G8B8 : pfR8G8B8);
  if (out)
    for (int32_t y = 0; y < h; ++y) std::memcpy(out->ScanLine(y), surface->VisualRow(y), static_cast<size_t>(w) * bpp);
  SelectObject(dc, oldBmp);
  DeleteDC(dc);
  DeleteObject(dib);
  if (!out) return nullptr;
  offset = TPoint{r.Left, r.Top};
  // The image takes over the bitmap.
  return ImageFromBitmapHook()(out.Detach(), true, String());
}

namespace {
// The service of this platform.
const bool installed = [] {
  FontUtils = MakeRef<TWinFontUtils>();
  return true;
}();
}  // namespace
