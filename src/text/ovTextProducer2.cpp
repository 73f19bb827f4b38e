/*
 * Lays out lines of glyph outlines and paints them through a rasteriser, either as one picture or
 * as one picture per inked glyph. A single layout routine serves both measuring and painting, so
 * the two agree on size. Painting checks that size, opens a canvas, places each line, then sets
 * Scale and Origin and fills outline by outline; the raster's point transform reads those two
 * members during the fill. A stop callback can end the work after a line. Static initialisation
 * also registers entry points for the music picture's caption.
 */
#include "text/ovTextProducer2.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/ovBitmapLimits.h"
#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "imaging/SysImage.h"
#include "imaging/SysMusIcoLoader.h"
#include "imaging/ovPixelFormat.h"

namespace {

// Out of range and NaN as FloorToInt32 answers them.
int32_t CeilToInt32(double x) { return FloorToInt32(std::ceil(x)); }

// Outline rectangle as a closed path: top-left, top-right, bottom-right,
// bottom-left.
void MakeRectPath(TPath& path, float left, float top, float right, float bottom) {
  PathClear(path);
  PathAddItem(path, left, top, pkMoveTo);
  PathAddItem(path, right, top, pkLineTo);
  PathAddItem(path, right, bottom, pkLineTo);
  PathAddItem(path, left, bottom, pkLineTo);
}

}  // namespace

// ---- Line metrics

TLineMetrics ComputeLineMetrics(const std::vector<TVectorGlyph>& glyphs, const TOutlineMetrics& metrics) {
  TLineMetrics m;
  if (glyphs.empty()) {
    m.Ascent = metrics.Ascent;
    m.Descent = metrics.Descent;
    m.Height = m.Ascent + m.Descent;
    return m;
  }
  // 64-bit sums: outline units come from fonts and streams.
  int64_t minEdge = std::numeric_limits<int64_t>::max(), maxEdge = std::numeric_limits<int64_t>::min();
  int64_t minPen = minEdge, maxEnd = maxEdge;
  for (const TVectorGlyph& g : glyphs) {
    // Pen start, both ink edges and pen end. For X 0, A -2, B 10 and C -1 they are 0, -2, 8 and 7,
    // so Width is 7, LeftOverhang -2, RightOverhang 7 - 8 = -1 and InkWidth 7 + 2 + 1 = 10.
    const int64_t e[4] = {g.X, int64_t{g.X} + g.AWidth, int64_t{g.X} + g.AWidth + g.BWidth,
                          int64_t{g.X} + g.AWidth + g.BWidth + g.CWidth};
    for (int64_t v : e) {
      minEdge = std::min(minEdge, v);
      maxEdge = std::max(maxEdge, v);
    }
    minPen = std::min<int64_t>(minPen, g.X);
    maxEnd = std::max(maxEnd, e[3]);
    m.Ascent = std::max(m.Ascent, g.Ascent);
    m.Descent = std::max(m.Descent, g.Descent);
  }
  m.Width = static_cast<int32_t>(maxEnd - minPen);
  m.LeftOverhang = static_cast<int32_t>(minEdge - minPen);
  m.RightOverhang = static_cast<int32_t>(maxEnd - maxEdge);
  m.InkWidth = m.Width - m.LeftOverhang - m.RightOverhang;
  m.Height = m.Ascent + m.Descent;
  return m;
}

// ---- TSimpleVectorText

TTextElementEx* TSimpleVectorText::Line(int32_t line) const {
  if (line < 0 || line >= static_cast<int32_t>(Lines.size())) return nullptr;
  return Lines[static_cast<size_t>(line)].Get();
}

int32_t TSimpleVectorText::GetGlyphCount(int32_t line) {
  TTextElementEx* e = Line(line);
  return e ? e->GetGlyphCount() : 0;
}

TVectorGlyph TSimpleVectorText::GetGlyphInfo(int32_t line, int32_t glyph) {
  TVectorGlyph g;
  TTextElementEx* e = Line(line);
  if (!e || glyph < 0 || glyph >= e->GetGlyphCount()) return g;
  TGlyphInfo info;
  e->GetGlyphInfo(glyph, info);
  g = {info.AWidth, info.BWidth, info.CWidth, info.CellWidth, info.Ascent, info.Descent, info.CellHeight, info.X};
  return g;
}

void TSimpleVectorText::GetGlyphOutline(int32_t line, int32_t glyph, TPath& path) {
  // Emptied before the checks, so a bad index cannot leave an earlier glyph's outline in a reused
  // path.
  PathClear(path);
  TTextElementEx* e = Line(line);
  if (!e || !Vectorizer || glyph < 0 || glyph >= e->GetGlyphCount()) return;
  TGlyphInfo info;
  e->GetGlyphInfo(glyph, info);
  Vectorizer->GetGlyphOutlines(info.ID, path);
}

TLineMetrics TSimpleVectorText::GetLineMetrics(int32_t line) {
  std::vector<TVectorGlyph> glyphs;
  const int32_t n = GetGlyphCount(line);
  glyphs.reserve(static_cast<size_t>(n));
  for (int32_t j = 0; j < n; ++j) glyphs.push_back(GetGlyphInfo(line, j));
  return ComputeLineMetrics(glyphs, Metrics);
}

void TSimpleVectorText::Dispose() {
  Lines.clear();
  Vectorizer.Reset();
  TVectorText::Dispose();
}

// Null when no hook is installed or the hook yields nothing. Each string adds one element, even an
// empty one, which keeps LineCount and Lines in step.
TRef<TSimpleVectorText> CreateSimpleVectorText(const TFontParams& font, const std::vector<String>& lines) {
  TRef<TVectorizer> v = VectorizerHook() ? VectorizerHook()() : nullptr;
  if (!v) return nullptr;
  auto vt = MakeRef<TSimpleVectorText>();
  vt->LineCount = static_cast<int32_t>(lines.size());
  vt->Vectorizer = v;
  v->GetOutlineMetrics(vt->Metrics, font);
  for (const String& s : lines)
    vt->Lines.push_back(v->CreateTextElement(font, s, 1, static_cast<int32_t>(s.size())));
  return vt;
}

// ---- Parameters

const String DefaultText = u"Text";
const TTextParams DefaultTextParams{};

// Built on the first call, so it does not depend on the order in which static objects of different
// files are initialised.
const TFontParams& DefaultFontParams() {
  static const TFontParams params =
      MakeFontParams(u"Arial", 72.0f, 0, TFColor{0, 0, 0}, TFColor{255, 255, 255}, 1);
  return params;
}

// ---- Glyph picture list

void TTxtBmpList::Add(TRef<TTxtBmpItem> item) {
  // Count, not the vector's size, tells how many slots are used: adding item 17 grows Items from
  // 16 to 32, and the slots past Count hold null.
  if (Count >= static_cast<int32_t>(Items.size())) Items.resize(Items.empty() ? 16 : Items.size() * 2);
  Items[static_cast<size_t>(Count++)] = std::move(item);
}

void TTxtBmpList::Clear() {
  Items.clear();
  Count = 0;
}

TTxtBmpItem* TxtBmpListItem(const TTxtBmpList& list, int32_t index) {
  if (index < 0 || index >= list.Count) return nullptr;
  return list.Items[static_cast<size_t>(index)].Get();
}

int32_t TxtBmpListCount(const TTxtBmpList& list) { return list.Items.empty() ? 0 : list.Count; }

// ---- Layout

namespace {

// LineRect starts out relative to each line's own baseline and LinePos.Y is the line's top;
// PlaceLine moves both into the picture.
struct TLayoutResult {
  std::vector<TRect> LineRect;
  std::vector<TFloatPoint> LinePos;
  // Largest reach over all lines in output pixels, above and below the baseline and beyond the
  // pen's start and end. Top and Bottom begin at the font's own ascent and descent, Left and Right
  // at 0.
  float Top = 0, Bottom = 0, Left = 0, Right = 0;
  TFloatPoint Size{0, 0};
  double W = 0, H = 0;  // the picture size, not yet checked
};

TLayoutResult LayoutVectorText(TVectorText& vt, double scale, float lineSpacing) {
  TLayoutResult r;
  const int32_t ascent = vt.Metrics.Ascent, descent = vt.Metrics.Descent;
  r.Top = ToSingle(ascent * scale);
  r.Bottom = ToSingle(descent * scale);
  const double lineHeight = (static_cast<double>(ascent) + descent) * scale;
  const int32_t n = std::max(vt.LineCount, 0);
  r.LineRect.resize(static_cast<size_t>(n));
  r.LinePos.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const TLineMetrics m = vt.GetLineMetrics(i);
    TRect& rect = r.LineRect[static_cast<size_t>(i)];
    rect = {0, FloorToInt32(-ascent * scale), CeilToInt32(m.Width * scale), CeilToInt32(descent * scale)};
    r.Size.X = std::max(r.Size.X, static_cast<float>(int64_t{rect.Right} - rect.Left));
    // The gap precedes every line but the first. LineSpacing 100 with a line height of 80 adds 100
    // x 80 / 200 = 40, so the second line starts at 120.
    if (i > 0) r.Size.Y = ToSingle(r.Size.Y + lineSpacing * lineHeight / 200);
    r.LinePos[static_cast<size_t>(i)] = {0, r.Size.Y};
    r.Size.Y = ToSingle(r.Size.Y + lineHeight);
    r.Left = std::max(r.Left, ToSingle(-m.LeftOverhang * scale));
    r.Right = std::max(r.Right, ToSingle(-m.RightOverhang * scale));
    r.Top = std::max(r.Top, ToSingle(m.Ascent * scale));
    r.Bottom = std::max(r.Bottom, ToSingle(m.Descent * scale));
  }
  r.W = std::nearbyint(double{r.Size.X}) + std::ceil(double{r.Left}) + std::ceil(double{r.Right}) + 2;
  // Size.Y already contains the font's ascent and descent for each line, so only what glyphs reach
  // beyond them is added: ascent 60 with a glyph reaching 65 adds 5.
  r.H = std::nearbyint(double{r.Size.Y}) + std::ceil(double{r.Top} - ascent * scale) +
        std::ceil(double{r.Bottom} - descent * scale) + 2;
  return r;
}

// The picture size, or EBitmapTooLarge for one outside the limits (or not a
// number) before anything is painted.
TSize CheckedPictureSize(const TLayoutResult& r) {
  // Tested while still doubles, because casting NaN, infinity or a value outside the integer's
  // range is undefined.
  const bool ok = std::isfinite(r.W) && std::isfinite(r.H) && r.W >= 1 && r.H >= 1 &&
                  r.W <= MaxBitmapSide && r.H <= MaxBitmapSide &&
                  BitmapSizeAllowed(static_cast<int64_t>(r.W), static_cast<int64_t>(r.H));
  if (!ok)
    throw EBitmapTooLarge(FromASCII("Text picture too large: " + FormatShortest(r.W) + " x " + FormatShortest(r.H)));
  return {static_cast<int32_t>(r.W), static_cast<int32_t>(r.H)};
}

}  // namespace

struct TTextProducer::TLayout : TLayoutResult {};

TTextProducer::TLayout TTextProducer::Layout(double scale) {
  OV_ASSERT(vectorText_, u"TTextProducer: no vector text");
  TLayout l;
  static_cast<TLayoutResult&>(l) = LayoutVectorText(*vectorText_, scale, LineSpacing);
  OV_ASSERT(static_cast<int32_t>(l.LinePos.size()) == std::max(vectorText_->LineCount, 0),
            u"TTextProducer: layout lines");
  return l;
}

bool TTextProducer::AskStop() {
  if (!OnStop) return false;
  bool stop = false;
  OnStop(*this, stop);
  return stop;
}

// The size check comes first, so a rejected size throws before LineRects, Raster or a canvas is
// touched. Both transforms capture a bare this and read Scale and Origin when called: set them
// before each fill, and do not let the raster transform points once the producer is gone. The
// tracked one also widens Bounds.
void TTextProducer::BeginCanvas(const TLayout& layout, uint32_t textColor, bool tracked) {
  const TSize size = CheckedPictureSize(layout);
  if (!Raster) Raster = MakeRef<TRasterHelper>();
  LineRects.Clear();
  Raster->Color = textColor;
  if (tracked) {
    Raster->PointTransform = [this](TRasterHelper&, const TPathItem& item) {
      const TFloatPoint p{item.X * Scale + Origin.X, item.Y * Scale + Origin.Y};
      const int32_t x0 = FloorToInt32(p.X), y0 = FloorToInt32(p.Y);
      const int32_t x1 = CeilToInt32(p.X), y1 = CeilToInt32(p.Y);
      Bounds.Left = std::min(Bounds.Left, x0);
      Bounds.Top = std::min(Bounds.Top, y0);
      Bounds.Right = std::max(Bounds.Right, x1);
      Bounds.Bottom = std::max(Bounds.Bottom, y1);
      return p;
    };
  } else {
    Raster->PointTransform = [this](TRasterHelper&, const TPathItem& item) {
      return TFloatPoint{item.X * Scale + Origin.X, item.Y * Scale + Origin.Y};
    };
  }
  Raster->BeginPaintSize(size.Width, size.Height);
}

namespace {

// Line i's origin after the offset, the one-pixel margin and the alignment;
// its rectangle moved into the picture.
void PlaceLine(TFloatPoint& pos, TRect& rect, const TFloatPoint& size, TFloatPoint offset, uint8_t alignment,
               int32_t ascent, double scale) {
  // Steps over the margin. The alignment that follows needs rect unmoved, since it takes the
  // line's width from it: in a 100 pixel wide text a 60 pixel line at pos.X 1 goes to 50 + 1 - 30
  // = 21 centred, or 100 + 1 - 60 = 41 right-aligned.
  pos.X += offset.X + 1;
  pos.Y += offset.Y + 1;
  const double sizeX = std::nearbyint(double{size.X});
  if (alignment == 1)
    pos.X = ToSingle(sizeX * 0.5 + pos.X - (static_cast<double>(rect.Left) + rect.Right) * 0.5);
  else if (alignment == 2)
    pos.X = ToSingle(sizeX + pos.X - rect.Right);
  const int32_t dx = RoundHalfEven32(pos.X), dy = RoundHalfEven32(ascent * scale + pos.Y);
  rect = {rect.Left + dx, rect.Top + dy, rect.Right + dx, rect.Bottom + dy};
}

}  // namespace

TRef<TImage> TTextProducer::Render(uint32_t textColor, uint32_t backColor, double scale) {
  return RenderEx(textColor, backColor, scale, false, false, TFloatPoint{0, 0}, String());
}

TRef<TImage> TTextProducer::RenderEx(uint32_t textColor, uint32_t backColor, double scale, bool underline,
                                     bool strikeOut, TFloatPoint offset, const String& imageName) {
  TLayout l = Layout(scale);
  BeginCanvas(l, textColor, false);
  TVectorText& vt = *vectorText_;
  TPath path;
  for (int32_t i = 0; i < static_cast<int32_t>(l.LinePos.size()); ++i) {
    TFloatPoint& pos = l.LinePos[static_cast<size_t>(i)];
    TRect& rect = l.LineRect[static_cast<size_t>(i)];
    PlaceLine(pos, rect, l.Size, offset, Alignment, vt.Metrics.Ascent, scale);
    LineRects.Add(rect);
    Scale = ToSingle(scale);
    for (int32_t j = 0, n = vt.GetGlyphCount(i); j < n; ++j) {
      const TVectorGlyph g = vt.GetGlyphInfo(i, j);
      vt.GetGlyphOutline(i, j, path);
      // l.Left makes room for the deepest left overhang and l.Top sets the baseline below the
      // tallest glyph. With pos.X 1, l.Left 2 and g.X 0 the origin is 3, so ink starting at -2
      // lands on pixel 1, just inside the margin.
      Origin = {ToSingle(pos.X + (l.Left + g.X * scale)), pos.Y + l.Top};
      Raster->FillPath(path, false);
    }
    if (underline || strikeOut) {
      Origin = {pos.X + l.Left, pos.Y + l.Top};
      const TLineMetrics m = vt.GetLineMetrics(i);
      const float right = static_cast<float>(int64_t{m.InkWidth} + m.RightOverhang);
      auto bar = [&](float position, float size) {
        // Bar positions count upwards while y runs down, hence the minus: position -8 with size 5
        // fills y 8 to 13. Rounding is done in outline units, before the scale.
        MakeRectPath(path, 0, static_cast<float>(RoundHalfEven32(-position)), right,
                     static_cast<float>(RoundHalfEven32(double{-position} + size)));
        Raster->FillPath(path, false);
      };
      if (underline) bar(vt.Metrics.UnderlinePosition, vt.Metrics.UnderlineSize);
      if (strikeOut) bar(vt.Metrics.StrikeoutPosition, vt.Metrics.StrikeoutSize);
    }
    // After a stop the canvas is still closed and made into an image; LineRects then holds just
    // the lines reached.
    if (AskStop()) break;
  }
  TRef<TDirectBitmap> bitmap = Raster->EndPaint();
  ApplyBackground(*bitmap, textColor, backColor);
  return ImageFromBitmapHook()(bitmap.Detach(), true, imageName);
}

// All glyphs share one canvas. Each is filled, copied into a bitmap of its own and wiped again,
// which keeps the ink of overlapping neighbours out of the next picture.
void TTextProducer::RenderGlyphs(uint32_t textColor, uint32_t backColor, double scale, bool, bool,
                                 TFloatPoint offset, TTxtBmpList& list) {
  TLayout l = Layout(scale);
  BeginCanvas(l, textColor, true);
  TVectorText& vt = *vectorText_;
  TPath path;
  int32_t word = 0;
  TTxtBmpItem* last = nullptr;
  const uint32_t clear = textColor & 0x00FFFFFFu;
  for (int32_t i = 0; i < static_cast<int32_t>(l.LinePos.size()); ++i) {
    TFloatPoint& pos = l.LinePos[static_cast<size_t>(i)];
    TRect& rect = l.LineRect[static_cast<size_t>(i)];
    PlaceLine(pos, rect, l.Size, offset, Alignment, vt.Metrics.Ascent, scale);
    LineRects.Add(rect);
    Scale = ToSingle(scale);
    for (int32_t j = 0, n = vt.GetGlyphCount(i); j < n; ++j) {
      // Starts inverted: an outline without points leaves it that way, and the glyph counts as
      // blank below.
      Bounds = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
      const TVectorGlyph g = vt.GetGlyphInfo(i, j);
      vt.GetGlyphOutline(i, j, path);
      Origin = {ToSingle(pos.X + (l.Left + g.X * scale)), pos.Y + l.Top};
      Raster->FillPath(path, false);
      if (Bounds.Right <= Bounds.Left || Bounds.Bottom <= Bounds.Top) {
        // A run of blanks closes a word once, as last is null after the first. The end of a line
        // adds one more regardless, so word numbers rise but may skip: after "ab " on the first
        // line, the next line starts at word 2.
        if (last) ++word;
        last = nullptr;
        continue;
      }
      auto item = MakeRef<TTxtBmpItem>();
      // The corners go through the tracking transform too, which widens Bounds to the cell, so the
      // cut spans cell and ink together. The blank test therefore has to come before this, or a
      // space would count as inked.
      TPathItem corner{0, static_cast<float>(-g.Ascent), 0};
      item->CellTopLeft = Raster->PointTransform(*Raster, corner);
      corner = {static_cast<float>(g.CellWidth), static_cast<float>(int64_t{g.CellHeight} - g.Ascent), 0};
      item->CellBottomRight = Raster->PointTransform(*Raster, corner);
      // The cut is clipped to the canvas: ink (or an offset) may reach
      // beyond it.
      TRef<TDirectBitmap> canvas = Raster->EndPaint();
      const TRect cut{std::max(Bounds.Left, 0), std::max(Bounds.Top, 0), std::min(Bounds.Right, canvas->Width()),
                      std::min(Bounds.Bottom, canvas->Height())};
      if (cut.Right > cut.Left && cut.Bottom > cut.Top) {
        auto bitmap = MakeRef<TDirectBitmap>(cut.Right - cut.Left, cut.Bottom - cut.Top, DefaultPixelFormat);
        bitmap->CopyRect({0, 0, bitmap->Width(), bitmap->Height()}, canvas.Get(), {cut.Left, cut.Top});
        ApplyBackground(*bitmap, textColor, backColor);
        for (int32_t y = cut.Top; y < cut.Bottom; ++y) {
          uint32_t* row = reinterpret_cast<uint32_t*>(canvas->Pixels32(y));
          std::fill(row + cut.Left, row + cut.Right, clear);
        }
        item->Bitmap = bitmap;
        item->Image = ImageFromBitmapHook()(bitmap.Get(), false, String());
        item->Position = {cut.Left, cut.Top};
        item->Line = i;
        item->Word = word;
        item->Index = j;
        last = item.Get();
        list.Add(std::move(item));
      }
      // EndPaint closed the canvas for the cut, so it is reopened for the next glyph; the call
      // after the loop closes it for good.
      Raster->BeginPaintOn(canvas.Get());
    }
    ++word;
    last = nullptr;
    if (AskStop()) break;
  }
  Raster->EndPaint();
}

bool TTextProducer::ApplyBackground(TDirectBitmap& bitmap, uint32_t textColor, uint32_t backColor) {
  if (SameColor(backColor, textColor & 0x00FFFFFFu, false)) return false;
  OV_ASSERT(bitmap.BytesPerPixel() == 4, u"TTextProducer.ApplyBackground: 32-bit bitmap");
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    TFColorA* row = bitmap.Pixels32(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      TFColorA& p = row[x];
      // Opaque pixels stay, fully clear ones become backColor, and the partly covered ones are
      // blended over it. Their colour is saved in c first, because the copy overwrites the pixel.
      if (p.A == 255) continue;
      if (p.A == 0) {
        std::memcpy(&p, &backColor, 4);
        continue;
      }
      const uint32_t c = ARGB(p.R, p.G, p.B, p.A);
      std::memcpy(&p, &backColor, 4);
      BlendColor(p, c);
    }
    // A stop leaves the lower rows without background, yet the result is still true.
    if (AskStop()) break;
  }
  return true;
}

void TTextProducer::SetVectorText(TRef<TVectorText> vt, bool owns) {
  // Taken before the next line's move, which leaves vt null.
  owns_ = owns && vt;
  vectorText_ = std::move(vt);
}

void TTextProducer::Dispose() {
  vectorText_.Reset();
  Raster.Reset();
  TRefObject::Dispose();
}

// ---- Measuring

TFloatPoint VectorTextExtent(TVectorText* vt, double scale, float lineSpacing) {
  OV_ASSERT(vt != nullptr, u"VectorTextExtent: no vector text");
  const TLayoutResult r = LayoutVectorText(*vt, scale, lineSpacing);
  // Written so that NaN also yields 1; unlike painting, measuring does not throw for a bad size. A
  // text without lines measures 2 x 2 at scale 1, the margin alone.
  auto atLeast1 = [](double v) { return v >= 1 ? ToSingle(v) : 1.0f; };
  return {atLeast1(r.W), atLeast1(r.H)};
}

TFloatRect GetVectorTextBounds(TVectorText* vt, double scale, float lineSpacing) {
  OV_ASSERT(vt != nullptr, u"GetVectorTextBounds: no vector text");
  const TLayoutResult r = LayoutVectorText(*vt, scale, lineSpacing);
  // The rectangle keeps the shifts for left overhang and extra ascent but leaves out the margin.
  // With ascent 60 and a glyph reaching 65 at scale 1, t is 5.
  const float t = static_cast<float>(std::ceil(double{r.Top} - vt->Metrics.Ascent * scale));
  return {r.Left, t, r.Left + std::max(r.Size.X, 1.0f), t + std::max(r.Size.Y, 1.0f)};
}

double VectorTextLineHeight(TVectorText* vt, double scale) {
  OV_ASSERT(vt != nullptr, u"VectorTextLineHeight: no vector text");
  return (static_cast<double>(vt->Metrics.Ascent) + vt->Metrics.Descent) * scale;
}

// ---- The music picture's caption

namespace {
// The initialiser is run for its effect of filling the hook table. Texts travel through the hooks
// as TRefObject and are cast back; an object of another type, or null, gives a zero extent or a
// null image.
const bool installed = [] {
  TVectorTextServices& s = VectorTextServicesHook();
  s.CreateSimpleVectorText = [](const TFontParams& font, const std::vector<String>& lines) -> TRef<TRefObject> {
    return CreateSimpleVectorText(font, lines);
  };
  s.VectorTextExtent = [](TRefObject* text, double scale, float lineSpacing) {
    auto* vt = dynamic_cast<TVectorText*>(text);
    return vt ? VectorTextExtent(vt, scale, lineSpacing) : TFloatPoint{0, 0};
  };
  s.RenderVectorText = [](TRef<TRefObject> text, uint32_t textColor, uint32_t backColor,
                          double scale) -> TRef<TImage> {
    TRef<TVectorText> vt(dynamic_cast<TVectorText*>(text.Get()));
    if (!vt) return nullptr;
    auto producer = MakeRef<TTextProducer>();
    producer->SetVectorText(vt, true);
    return producer->Render(textColor, backColor, scale);
  };
  return true;
}();
}  // namespace
