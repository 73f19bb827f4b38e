// Vector text and the text producer: a text as lines of glyph outlines with
// their metrics, laid out and filled by the anti-aliased rasteriser into a
// 32-bit picture (optionally with underline and strike-out bars), or cut
// into one small picture per inked glyph for per-glyph animation.
//
// Units: outlines, metrics and bar positions are in outline units (the
// vectoriser's pixels of the font), pen position on the baseline at (0, 0),
// y downwards. Times the scale they are output pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovFontParams.h"
#include "foundation/ovString.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovImage.h"
#include "imaging/ovRasterizerTypes.h"
#include "imaging/ovRasterizerUtils.h"
#include "text/ovRectUtils.h"
#include "text/ovTextVectorizer.h"

struct TLineMetrics {
  int32_t LeftOverhang = 0;   // leftmost ink or cell edge minus the start pen (<= 0)
  int32_t InkWidth = 0;       // Width - LeftOverhang - RightOverhang
  int32_t RightOverhang = 0;  // end pen minus the rightmost edge (<= 0 when ink passes the end)
  int32_t Width = 0;          // advance width of the line
  int32_t Ascent = 0, Descent = 0;
  int32_t Height = 0;  // Ascent + Descent
};

// One glyph as a vector text reports it; X is its pen position in its line.
struct TVectorGlyph {
  int32_t AWidth = 0, BWidth = 0, CWidth = 0;
  int32_t CellWidth = 0;
  int32_t Ascent = 0, Descent = 0;
  int32_t CellHeight = 0;
  int32_t X = 0;
};

class TVectorText : public TRefObject {
 public:
  int32_t LineCount = 0;
  TOutlineMetrics Metrics;

  virtual TLineMetrics GetLineMetrics(int32_t line) = 0;
  virtual int32_t GetGlyphCount(int32_t line) = 0;
  // The glyph's outline relative to its own pen position (path emptied first).
  virtual void GetGlyphOutline(int32_t line, int32_t glyph, TPath& path) = 0;
  virtual TVectorGlyph GetGlyphInfo(int32_t line, int32_t glyph) = 0;
};

// Line metrics from a line's glyphs (X, A, B, C, Ascent, Descent of each);
// a line without glyphs takes the text's ascent and descent. Both kinds of
// vector text measure their lines with it.
TLineMetrics ComputeLineMetrics(const std::vector<TVectorGlyph>& glyphs, const TOutlineMetrics& metrics);

// Vector text straight from the installed fonts: one laid-out element per
// line, outlines asked from the vectoriser on demand.
class TSimpleVectorText : public TVectorText {
 public:
  TRef<TVectorizer> Vectorizer;
  std::vector<TRef<TTextElementEx>> Lines;

  TLineMetrics GetLineMetrics(int32_t line) override;
  int32_t GetGlyphCount(int32_t line) override;
  void GetGlyphOutline(int32_t line, int32_t glyph, TPath& path) override;
  TVectorGlyph GetGlyphInfo(int32_t line, int32_t glyph) override;
  void Dispose() override;

 private:
  TTextElementEx* Line(int32_t line) const;
};

// Nil when no vectoriser is installed.
TRef<TSimpleVectorText> CreateSimpleVectorText(const TFontParams& font, const std::vector<String>& lines);

// Every rendering parameter of a generated text picture.
struct TTextParams {
  String FontName = u"Arial";
  uint8_t Style = 0;      // fsBold, fsItalic, fsUnderline, fsStrikeOut
  uint8_t Alignment = 1;  // 0 left, 1 centre, 2 right
  int32_t LineSpacing = 0;  // each gap between lines adds LineSpacing x line height / 200
  uint32_t TextColor = 0xFFFFFFFF;  // carried for the text object; rendering uses white
  double Scale = 1.0;
  double ScaleCorrection = 1.0;  // stored in the name for the requester; not used here
  float OffsetX = 0, OffsetY = 0;
};

extern const String DefaultText;  // "Text"
extern const TTextParams DefaultTextParams;
// Arial at 72, no style, black on white, transparent: every vector text of a
// descriptor is outlined at this size; the scale alone sets the output size.
const TFontParams& DefaultFontParams();

// One glyph picture of a per-glyph rendering.
class TTxtBmpItem : public TRefObject {
 public:
  TRef<TDirectBitmap> Bitmap;
  TRef<TImage> Image;  // over Bitmap
  TPoint Position{};   // top-left of Bitmap in the whole text picture
  TFloatPoint CellTopLeft{}, CellBottomRight{};
  int32_t Line = 0, Word = 0, Index = 0;
};

// Items[0 .. Count - 1] in use; capacity starts at 16 and doubles.
struct TTxtBmpList {
  std::vector<TRef<TTxtBmpItem>> Items;
  int32_t Count = 0;

  void Add(TRef<TTxtBmpItem> item);
  void Clear();
};
// Nil outside 0 .. Count - 1.
TTxtBmpItem* TxtBmpListItem(const TTxtBmpList& list, int32_t index);
int32_t TxtBmpListCount(const TTxtBmpList& list);

class TTextProducer : public TRefObject {
 public:
  // Frees the text it owned; owns is kept only for a text that is given.
  void SetVectorText(TRef<TVectorText> vt, bool owns);
  TVectorText* VectorText() const { return vectorText_.Get(); }
  bool OwnsVectorText() const { return owns_; }

  TRef<TImage> Render(uint32_t textColor, uint32_t backColor, double scale);
  // All lines in one picture of VectorTextExtent's size. A size outside the
  // bitmap limits (or not a number) raises EBitmapTooLarge before painting.
  TRef<TImage> RenderEx(uint32_t textColor, uint32_t backColor, double scale, bool underline, bool strikeOut,
                        TFloatPoint offset, const String& imageName);
  // One picture per inked glyph, appended to list; the bars are never drawn.
  void RenderGlyphs(uint32_t textColor, uint32_t backColor, double scale, bool underline, bool strikeOut,
                    TFloatPoint offset, TTxtBmpList& list);
  // Every non-opaque pixel composited over backColor; nothing (false) when
  // backColor is textColor's RGB with alpha 0.
  bool ApplyBackground(TDirectBitmap& bitmap, uint32_t textColor, uint32_t backColor);

  void Dispose() override;

  TRef<TRasterHelper> Raster;
  TFloatPoint Origin{};
  float Scale = 0;
  // Floor of the smallest and Ceil of the largest transformed coordinates
  // while one glyph is filled (per-glyph rendering).
  TRect Bounds{};
  TRectList LineRects;  // pixel rectangles of the rendered lines
  float LineSpacing = 0;
  uint8_t Alignment = 0;  // any value but 1 and 2 draws left-aligned
  // Asked after each line (and each background row); setting stop ends the
  // rendering, leaving the rest empty.
  std::function<void(TTextProducer& producer, bool& stop)> OnStop;

 private:
  struct TLayout;
  TLayout Layout(double scale);
  bool AskStop();
  void BeginCanvas(const TLayout& layout, uint32_t textColor, bool tracked);

  TRef<TVectorText> vectorText_;
  bool owns_ = false;
};

// Width and height of RenderEx's picture, each at least 1.
TFloatPoint VectorTextExtent(TVectorText* vt, double scale, float lineSpacing);
// The rectangle the lines' advance boxes occupy.
TFloatRect GetVectorTextBounds(TVectorText* vt, double scale, float lineSpacing);
// (Ascent + Descent) x scale.
double VectorTextLineHeight(TVectorText* vt, double scale);
