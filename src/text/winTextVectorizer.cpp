#include "text/winTextVectorizer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/ovException.h"
#include "platform/win32/winGdi.h"
#include "text/winFontSubstitute.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"

using namespace win32;

namespace {

std::recursive_mutex& OutlineLock() {
  static std::recursive_mutex lock;
  return lock;
}

// One screen DC for every outline of the process.
HDC OutlineDC() {
  static HDC dc = GetDC(0);
  return dc;
}

float FixedToFloat(FIXED f) { return static_cast<float>(f.value) + static_cast<float>(f.fract) / 65536.0f; }

// A font selected into the outline DC for the scope (the caller holds the lock).
class TOutlineFont {
 public:
  explicit TOutlineFont(const TFontParams& font) : font_(CreateFontHandle(font)) {
    if (font_) old_ = SelectObject(OutlineDC(), font_);
  }
  ~TOutlineFont() {
    if (font_) {
      SelectObject(OutlineDC(), old_);
      DeleteObject(font_);
    }
  }
  bool Ok() const { return font_ != nullptr; }

 private:
  HFONT font_;
  HGDIOBJ old_ = nullptr;
};

}  // namespace

void ParseFontSpec(StringView spec, String& name, uint8_t& style) {
  style = 0;
  size_t colon = spec.find(u':');
  name = String(spec.substr(0, colon));
  if (colon == StringView::npos) return;
  StringView rest = spec.substr(colon + 1);
  rest = rest.substr(0, rest.find(u':'));  // further parts are ignored
  while (!rest.empty()) {
    size_t comma = rest.find(u',');
    StringView word = rest.substr(0, comma);
    while (!word.empty() && (word.front() == u' ' || word.front() == u'\t')) word.remove_prefix(1);
    if (word == u"Bold") style |= fsBold;
    if (word == u"Italic") style |= fsItalic;
    if (word == u"Underline") style |= fsUnderline;
    if (word == u"StrikeOut") style |= fsStrikeOut;
    if (comma == StringView::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

void ReadGlyphPath(TPath& path, HDC dc, uint32_t glyphIndex) {
  PathClear(path);
  MAT2 mat{};
  mat.eM11.value = 1;
  mat.eM22.value = -1;  // y downwards
  const UINT format = GGO_BEZIER | GGO_GLYPH_INDEX | GGO_UNHINTED;
  GLYPHMETRICS gm{};
  DWORD size = GetGlyphOutlineW(dc, glyphIndex, format, &gm, 0, nullptr, &mat);
  if (size == static_cast<DWORD>(GDI_ERROR) || size == 0) return;
  std::vector<uint8_t> buf(size);
  if (GetGlyphOutlineW(dc, glyphIndex, format, &gm, size, buf.data(), &mat) == static_cast<DWORD>(GDI_ERROR)) return;
  auto point = [&](size_t at) {
    POINTFX p;
    std::memcpy(&p, buf.data() + at, sizeof(p));
    return p;
  };
  size_t pos = 0;
  while (pos + sizeof(TTPOLYGONHEADER) <= size) {
    TTPOLYGONHEADER h;
    std::memcpy(&h, buf.data() + pos, sizeof(h));
    if (h.dwType != TT_POLYGON_TYPE) OV_FAIL(u"GetGlyphOutline: don't exist HeaderType");
    // A polygon never reaches past the buffer, and always moves on.
    const size_t end = std::min<size_t>(pos + std::max<size_t>(h.cb, sizeof(h)), size);
    PathAddItem(path, FixedToFloat(h.pfxStart.x), FixedToFloat(h.pfxStart.y), pkMoveTo);
    size_t c = pos + sizeof(h);
    while (c + 12 <= end) {
      WORD type, n;
      std::memcpy(&type, buf.data() + c, 2);
      std::memcpy(&n, buf.data() + c + 2, 2);
      const size_t next = c + 4 + 8 * static_cast<size_t>(n);
      if (next > end) break;
      auto px = [&](WORD k) { return point(c + 4 + 8 * static_cast<size_t>(k)); };
      if (type == TT_PRIM_LINE) {
        for (WORD k = 0; k < n; ++k) PathAddItem(path, FixedToFloat(px(k).x), FixedToFloat(px(k).y), pkLineTo);
      } else if (type == TT_PRIM_QSPLINE) {
        for (int k = 0; k + 1 < n; ++k) {
          POINTFX a = px(static_cast<WORD>(k)), b = px(static_cast<WORD>(k + 1));
          PathAddItem(path, FixedToFloat(a.x), FixedToFloat(a.y), pkQuadratic);
          if (k == n - 2)
            PathAddItem(path, FixedToFloat(b.x), FixedToFloat(b.y), pkQuadratic);
          else
            PathAddItem(path, (FixedToFloat(a.x) + FixedToFloat(b.x)) / 2, (FixedToFloat(a.y) + FixedToFloat(b.y)) / 2,
                        pkQuadratic);
        }
      } else if (type == TT_PRIM_CSPLINE) {
        for (WORD k = 0; k < n; ++k) PathAddItem(path, FixedToFloat(px(k).x), FixedToFloat(px(k).y), pkCubic);
      }
      c = next;
    }
    pos = end;
  }
  // Fit into the ABC box, as the advance and ink width were measured.
  if (path.Count == 0) return;
  std::vector<uint16_t> glyph{static_cast<uint16_t>(glyphIndex)};
  std::vector<ABC> abc;
  if (!GetGlyphABCWidths(dc, glyph, 0, 1, abc)) return;
  const float a = static_cast<float>(abc[0].abcA), b = static_cast<float>(abc[0].abcB);
  auto bounds = [&](float& minX, float& maxX) {
    minX = maxX = path.Items[0].X;
    for (int32_t i = 0; i < path.Count; ++i) {
      minX = std::min(minX, path.Items[i].X);
      maxX = std::max(maxX, path.Items[i].X);
    }
  };
  float minX, maxX;
  bounds(minX, maxX);
  if (a - minX > 0 && minX < maxX) {
    for (int32_t i = 0; i < path.Count; ++i) path.Items[i].X += a - minX;
    bounds(minX, maxX);
  }
  if (maxX - a - b > 0 && maxX > minX)
    for (int32_t i = 0; i < path.Count; ++i)
      path.Items[i].X = (path.Items[i].X - minX) * (a + b - minX) / (maxX - minX) + minX;
}

TRef<TTextElementEx> TWinVectorizer::CreateTextElement(const TFontParams& font, StringView text, int32_t /*start*/,
                                                       int32_t /*count*/) {
  auto e = MakeRef<TWinTextElement>(font, 0);
  e->OnGetDC = [] { return GetDC(0); };
  e->OnReleaseDC = [](HDC dc) { ReleaseDC(0, dc); };
  // Only fonts with outlines can be drawn as vector text.
  e->OnSubstitute = [this](StringView, int32_t, int32_t, const TFontParams& runFont, bool, bool& accept) {
    accept = GetFontKind(runFont);
  };
  e->InsertText(0, text, 0, static_cast<int32_t>(text.size()));
  e->OnSubstitute = nullptr;
  return e;
}

bool TWinVectorizer::GetGlyphOutlines(const TGlyphID& glyph, TPath& path) {
  TFontParams font;
  ParseFontSpec(glyph.FontSpec, font.Name, font.Style);
  font.Size = glyph.Size;
  std::lock_guard<std::recursive_mutex> g(OutlineLock());
  TOutlineFont f(font);
  if (f.Ok())
    ReadGlyphPath(path, OutlineDC(), glyph.Glyph);
  else
    PathClear(path);
  return true;
}

void TWinVectorizer::GetOutlineMetrics(TOutlineMetrics& metrics, const TFontParams& font) {
  std::lock_guard<std::recursive_mutex> g(OutlineLock());
  TOutlineFont f(font);
  OUTLINETEXTMETRICW otm{};
  metrics = TOutlineMetrics{};
  if (GetOutlineTextMetricsW(OutlineDC(), sizeof(otm), &otm)) {
    metrics.Ascent = otm.otmTextMetrics.tmAscent;
    metrics.Descent = otm.otmTextMetrics.tmDescent;
    metrics.UnderlinePosition = static_cast<float>(otm.otmsUnderscorePosition);
    metrics.UnderlineSize = static_cast<float>(otm.otmsUnderscoreSize);
    metrics.StrikeoutPosition = static_cast<float>(otm.otmsStrikeoutPosition);
    metrics.StrikeoutSize = static_cast<float>(otm.otmsStrikeoutSize);
    return;
  }
  TFontMetrics m;
  GetFontTextMetrics(m, font);
  metrics.Ascent = m.Ascent;
  metrics.Descent = m.Descent;
  metrics.UnderlinePosition = -m.Descent * 0.5f;
  metrics.UnderlineSize = m.Descent * 0.25f;
  metrics.StrikeoutPosition = (m.Ascent - m.Descent) * 0.5f;
  metrics.StrikeoutSize = metrics.UnderlineSize;
}

bool TWinVectorizer::GetFontKind(const TFontParams& font) {
  std::lock_guard<std::recursive_mutex> g(OutlineLock());
  TOutlineFont f(font);
  TEXTMETRICW tm{};
  if (!f.Ok() || !GetTextMetricsW(OutlineDC(), &tm)) return false;
  return (tm.tmPitchAndFamily & TMPF_TRUETYPE) ||
         ((tm.tmPitchAndFamily & TMPF_DEVICE) && (tm.tmPitchAndFamily & TMPF_VECTOR));
}

namespace {
const bool installed = [] {
  VectorizerHook() = [] { return TRef<TVectorizer>(MakeRef<TWinVectorizer>()); };
  return true;
}();
}  // namespace
