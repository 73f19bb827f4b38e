// The text object: a show object that shows lines of text. It does not
// draw with a font: it names the text's picture with a "Text: " descriptor
// (font, style, alignment, spacing, colour, render scale), asks the show's
// image cache for it and draws that picture like an image. It expands the
// text macros (slide number and count, facts and metadata of a picture on
// the slide), keeps a colour per mouse state (a white picture tinted at
// draw time when they differ, so hover costs no render), takes its height
// from its parent's and renders at about the largest height it reaches on
// screen. The first child of a button is that button's caption.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/ovByteString.h"
#include "foundation/ovColors.h"
#include "imaging/JpegExif.h"
#include "imaging/VodrExifIPTC.h"
#include "show/ShadowGenerator.h"
#include "show/ovVekImageObject.h"
#include "text/Vek_MacrosToTextParser.h"
#include "text/ovTextImage.h"
#include "text/ovTextTransformer.h"

class TVekButton;

// Render sizes: no side above this many pixels ...
inline constexpr double kTextMaxRenderSide = 30000;
// ... and no more pixels than this in all.
inline constexpr double kTextMaxRenderArea = 10000000;

// The render scale halved until scale x width and scale x height stay
// within kTextMaxRenderSide and their product within kTextMaxRenderArea; a
// scale that is not finite or not positive becomes 1.
double LimitTextRenderScale(double scale, double width, double height);

// One quad of a per-glyph draw. The glyph's state moves, turns and fades
// it relative to where it rests in the whole text's picture.
struct TGlyphQuad {
  T3DPoint Origin{0, 0, 0};  // where the source point lands
  TFloatPoint Pos{0, 0};     // the point of the glyph's picture at Origin
  T3DPoint AxisU{0, 0, 0}, AxisV{0, 0, 0};
  float Opacity = 0;  // the text's opacity times the state's factor
  float Blur = 0;     // blur-layer amount; 0: drawn directly
};

// The quad of a glyph picture drawn with the text's transform: drawOrigin
// is the point of the whole text's picture at the transform's anchor, g a
// point of the glyph picture in content pixels, e a displacement added to
// the anchor and s the size of one picture pixel in content pixels (a
// shadow image is smaller than its glyph).
TGlyphQuad GlyphQuadOf(const TBasis3D& transform, TFloatPoint drawOrigin, const TGlyphParams& state, TFloatPoint g,
                       const T3DPoint& e, float s, float opacity);

class TVekText : public TVekImage {
 public:
  TVectorTextStore VectorText;
  TTextParams TextParams = DefaultTextParams;
  std::vector<String> Lines;
  std::vector<String> ExpandedLines;
  TRef<TMTParser> Macros;
  TExif Exif;
  std::unique_ptr<TIPTCData> IPTC;
  bool NeedsRender = false;
  double Time = 0;
  TFColor ColorNormal{255, 255, 255}, ColorHover{255, 255, 255}, ColorClick{255, 255, 255};
  TFColor ColorNormalOut{255, 255, 255}, ColorHoverOut{255, 255, 255}, ColorClickOut{255, 255, 255};
  String FontName = u"Arial";
  uint8_t FontStyle = 0;
  uint8_t TextAlign = 1;
  int32_t LineSpacing = 0;
  uint8_t TextState = 0;
  bool Rasterize = false;
  TFloatPoint TextSize{0, 0};
  TFloatRect TextBounds{0, 0, 0, 0};
  TFloatPoint RenderOffset{0, 0};
  TFloatPoint BoundsOrigin{0, 0};
  float RenderScale = 1;
  float TextHeight = 0;
  TByteString RenderedText;
  // Per-glyph animation of the shown text (nil unless the text's glyphs
  // are animated), fed with its glyph pictures in text order.
  TRef<TTextTransformer> GlyphAnimator;
  TFloatPoint GlyphDrawOrigin{0, 0};
  bool GlyphAnimActive = false;
  // The shadow's settings and the shadow made for them: one image for the
  // whole text, or per glyph (in its Frames) for an animated one.
  TShadowParams ShadowParams;
  TRef<TShadow> ShadowItem;
  // How many pictures this object asked the image cache for (tools and
  // tests show it).
  int32_t RenderCount = 0;

  TVekText(TVekObject* parent, TVekObjectProps* props);

  // ---- Settings
  void SetColorNormal(TFColor value);
  void SetColorHover(TFColor value);
  void SetColorClick(TFColor value);
  void SetFontName(const String& value);
  void SetFontStyle(uint8_t value);
  void SetTextAlign(uint8_t value);
  void SetLineSpacing(int32_t value);
  void SetRasterize(bool value);
  void SetTextState(uint8_t value);
  bool ColorsUniform() const;
  bool IsButtonCaption() const;
  TVekButton* CaptionOwner() const;

  // The measured size of the expanded lines (each side reduced by 2).
  TFloatPoint MeasureText();
  // The descriptor of the expanded lines with the current parameters.
  String TextDescriptor();
  // The colour of the current state as loaded, and as drawn.
  TFColor StateColor() const;
  TFColor StateColorOut() const;

  // ---- Object overrides
  bool IsText() const override { return true; }
  void SetVisualState(uint8_t state) override { SetTextState(state); }
  void DisplaySizeChanged() override;
  void UpdateLayout(bool recurse) override;
  float LayoutFit(TFloatPoint parentSize) override;
  bool ScreenToLocal(TFloatPoint point, float& x, float& y) override;
  void DrawContent(T3DDrawer* drawer) override;
  void LoadProps(TVekObjectProps* props, bool reload) override;
  void Load(TVekObjectProps* props, bool reload) override;
  void SetTime(double time, bool recurse) override;
  void SetDefaults() override;
  void LoadImage() override;
  float GetDrawOpacity() override;
  void FillDrawParams(TImageDrawParams& params, T3DDrawer* drawer) override;
  void PrepareResources(T3DDrawer* drawer) override;
  void UpdateState(bool recurse) override;
  void Dispose() override;

  // The glyph pictures of the shown text in text order (empty unless it
  // was rendered per glyph).
  std::vector<TTxtBmpItem*> GlyphItems() const;
  // The animation time of the glyphs: the slide time within the object's
  // key-time span, 0 at its first key frame and 1 at its last; -1 without
  // a span.
  double GlyphAnimTime() const;
  bool GlyphAnimInTime() const;
  // Makes ShadowItem anew when the settings changed or the text was
  // rendered again.
  void UpdateShadow();

  // The value callback of Macros.
  void GetMacroValue(StringView name, int32_t index, String& value);

 private:
  void PrepareTextParams();
  bool TextParamsUnchanged() const;
  void Render();
  TFloatPoint TextSubPixelOffset();
  void ApplyRenderedText(TRef<TImage> bitmap, const String& descriptor);
  void UpdateTextLayout();
  // The largest |Scale.X| or |Scale.Y| over the key frames with the Scale
  // group of props (100 without any).
  static double LargestKeyScale(const TVekObjectProps* props);
  void ReadPictureMetadata(const String& name);
  void MakeGlyphAnimator(TTextBitmapStore* store);
  void DrawGlyphQuad(T3DDrawer* drawer, TImage* picture, TFloatPoint g, const T3DPoint& e, float s,
                     const TGlyphParams& state, const TImageDrawParams& params);
  void DrawGlyphs(T3DDrawer* drawer, TFloatPoint quadOrigin);
};
