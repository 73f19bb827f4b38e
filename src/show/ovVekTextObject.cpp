/*
 * Renders lines of text to a picture and draws it like an image, whole or glyph by glyph. Loading
 * and the setters only store values and raise flags; the work happens in UpdateLayout, which runs
 * LoadImage, then UpdateShadow, then UpdateTextLayout. LoadImage measures the expanded lines,
 * picks a render scale, packs everything into a descriptor and fetches the picture under that
 * name, and ApplyRenderedText takes bounds, offsets and glyph animator from the result. Drawing
 * then uses Transform, BoundsOrigin and RenderOffset, so a layout must have run first. The Loaded
 * flag links the two halves: a render sets it and the next shadow built clears it.
 */
#include "show/ovVekTextObject.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/udLog.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovStringUtils.h"
#include "imaging/ovPropUtils.h"
#include "show/ovVekButtonObject.h"
#include "show/ButtonGenerator2.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekSlide.h"
#include "show/ovVekSlideHost.h"
#include "text/ovRectUtils.h"
#include "text/ovTextDescriptor.h"

namespace {

bool SameColor(TFColor a, TFColor b) { return a.R == b.R && a.G == b.G && a.B == b.B; }
// Packs red into the high byte: R 255, G 128, B 0 give 0xFF8000.
uint32_t RGBOf(TFColor c) { return (uint32_t{c.R} << 16) | (uint32_t{c.G} << 8) | c.B; }
TFColor ColorOfRGB(uint32_t rgb) {
  return TFColor{static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16)};
}
constexpr TFColor kWhite{255, 255, 255};

// The fractional part with the sign of x; 0 for values that have none.
double Frac(double x) { return std::isfinite(x) ? x - std::trunc(x) : 0; }

// The group of Scale.X stands for Scale.Y too: callers test a key frame for this one group and
// then read or write both fields.
int32_t ScaleGroup() { return AnimatedFields[kFieldScaleX].Group; }

}  // namespace

double LimitTextRenderScale(double scale, double width, double height) {
  if (!std::isfinite(scale) || !(scale > 0)) scale = 1;
  // Sides that are not numbers cannot be limited; the picture size check
  // of the renderer refuses them.
  if (!std::isfinite(width) || !std::isfinite(height)) return scale;
  // Signs are dropped because a negative side would pass every limit below.
  width = std::fabs(width), height = std::fabs(height);
  // Halving keeps the proportions. At scale 1 a text of 8000 x 2000 has 16 million pixels, over
  // the area limit, so it is halved once to 0.5 and gives 4000 x 1000. The test for scale > 0 ends
  // the loop should halving ever reach 0.
  while (scale > 0 && (scale * height > kTextMaxRenderSide || scale * width > kTextMaxRenderSide ||
                       scale * scale * width * height > kTextMaxRenderArea))
    scale /= 2;
  return scale;
}

TGlyphQuad GlyphQuadOf(const TBasis3D& t, TFloatPoint drawOrigin, const TGlyphParams& state, TFloatPoint g,
                       const T3DPoint& e, float s, float opacity) {
  // A size that is not a number would spread the quad over everything.
  if (!std::isfinite(s) || !(s > 0)) s = 1;
  // Turns a vector given in content axes into the space of the text's transform, lengthened by k.
  // The transform's origin is left out, so this suits directions and displacements, not points.
  auto through = [&t](double a, double b, double c, double k) {
    return T3DPoint{static_cast<float>((a * t.U.X + b * t.V.X + c * t.W.X) * k),
                    static_cast<float>((a * t.U.Y + b * t.V.Y + c * t.W.Y) * k),
                    static_cast<float>((a * t.U.Z + b * t.V.Z + c * t.W.Z) * k)};
  };
  TGlyphQuad q;
  // The glyph's place relative to the anchor point of the whole picture; at the anchor itself it
  // is zero and the quad starts at the transform's origin.
  const T3DPoint d = through(static_cast<double>(state.X) - drawOrigin.X, static_cast<double>(state.Y) - drawOrigin.Y,
                             state.Z, 1);
  q.Origin = {t.Origin.X + d.X + e.X, t.Origin.Y + d.Y + e.Y, t.Origin.Z + d.Z + e.Z};
  q.AxisU = through(state.AxisX[0], state.AxisX[1], state.AxisX[2], s);
  q.AxisV = through(state.AxisY[0], state.AxisY[1], state.AxisY[2], s);
  // The axes were lengthened by s, so the point is divided by s to stay where it is. With s 2 and
  // a pivot at 10 the picture point is 5, and 5 steps of length 2 reach 10 again.
  q.Pos = {(state.PivotX + g.X) / s, (state.PivotY + g.Y) / s};
  q.Opacity = opacity * state.Alpha;
  // The state's fraction becomes a percentage, 0.25 giving 25. A value that is negative or not a
  // number gives 0, which makes DrawGlyphQuad skip the blur layer.
  q.Blur = state.Blur > 0 ? state.Blur * 100 : 0;
  return q;
}

// While the base constructor runs, a virtual call cannot reach this class's override, so the
// text's own defaults are set here.
TVekText::TVekText(TVekObject* parent, TVekObjectProps* props) : TVekImage(parent, props) { SetDefaults(); }

// ---- Settings

bool TVekText::ColorsUniform() const { return SameColor(ColorNormal, ColorHover) && SameColor(ColorNormal, ColorClick); }

void TVekText::SetColorNormal(TFColor value) {
  if (SameColor(ColorNormal, value)) return;
  // Must be read before the assignment, since both sides of the change count: leaving the uniform
  // state replaces a coloured picture by a white one, and reaching it does the reverse. With
  // normal red and both others blue, changing normal to green differs before and after, so the
  // white picture stays valid.
  const bool before = ColorsUniform();
  ColorNormal = value;
  // Differing colours share one white picture tinted when drawn.
  if (before || ColorsUniform()) NeedsRender = Invalid = true;
}

void TVekText::SetColorHover(TFColor value) {
  if (SameColor(ColorHover, value)) return;
  const bool before = ColorsUniform();
  ColorHover = value;
  if (before || ColorsUniform()) NeedsRender = Invalid = true;
}

void TVekText::SetColorClick(TFColor value) {
  if (SameColor(ColorClick, value)) return;
  const bool before = ColorsUniform();
  ColorClick = value;
  if (before || ColorsUniform()) NeedsRender = Invalid = true;
}

// Needs no NeedsRender: TextParamsUnchanged compares the name with the one last used and so makes
// LoadImage render. Style and alignment work the same way.
void TVekText::SetFontName(const String& value) {
  if (FontName == value) return;
  FontName = value;
  Invalid = true;
}

void TVekText::SetFontStyle(uint8_t value) {
  if (FontStyle == value) return;
  FontStyle = value;
  Invalid = true;
}

void TVekText::SetTextAlign(uint8_t value) {
  if (TextAlign == value) return;
  TextAlign = value;
  Invalid = true;
}

void TVekText::SetLineSpacing(int32_t value) {
  if (LineSpacing == value) return;
  // Emptying Image forces LoadImage to make a new picture, in Rasterize mode too, while
  // PendingRelease keeps a reference to the old one until the new one is in place.
  if (Image) PendingRelease = std::move(Image);
  LineSpacing = value;
  Invalid = true;
}

void TVekText::SetRasterize(bool value) {
  if (Rasterize == value) return;
  if (Image) PendingRelease = std::move(Image);
  Rasterize = value;
  Invalid = true;
}

void TVekText::SetTextState(uint8_t value) {
  if (TextState == value) return;
  TextState = value;
  // A state change needs no render: equal colours look the same in each state, and differing ones
  // are applied as a tint by FillDrawParams. Only the drawn frame is out of date.
  TimeInvalid = true;
}

TVekButton* TVekText::CaptionOwner() const {
  auto* button = dynamic_cast<TVekButton*>(Parent);
  // The exact type is required, so a child of a class derived from TVekButton is no caption. The
  // null test comes first because typeid of a null object would throw.
  if (!button || typeid(*Parent) != typeid(TVekButton) || IndexInParent() != 0) return nullptr;
  return button;
}

bool TVekText::IsButtonCaption() const { return CaptionOwner() != nullptr; }

TFColor TVekText::StateColor() const {
  // State 1 is hover and 2 is click; other values count as normal.
  return TextState == 1 ? ColorHover : TextState == 2 ? ColorClick : ColorNormal;
}

TFColor TVekText::StateColorOut() const {
  return TextState == 1 ? ColorHoverOut : TextState == 2 ? ColorClickOut : ColorNormalOut;
}

// Render derives its scale from the displayed height of the parent, so a new display size calls
// for a new picture.
void TVekText::DisplaySizeChanged() { NeedsRender = Invalid = true; }

// ---- Loading

void TVekText::SetDefaults() {
  TVekImage::SetDefaults();
  Macros = MakeRef<TMTParser>();
  // The callback holds a bare pointer to this object, which is why Dispose clears it before
  // dropping the parser.
  Macros->OnValue = [this](StringView name, int32_t index, String& value) { GetMacroValue(name, index, value); };
  TextSize = {0, 0};
  Lines.clear();
  ExpandedLines.clear();
  QuotedTextToLines(DefaultText, Lines);
  Exif.Clear();
  IPTC = std::make_unique<TIPTCData>();
  TextState = 0;
  Antialiased = false;
  FontName = u"Arial";
  FontStyle = 0;
  TextAlign = 1;
  LineSpacing = 0;
  // CaptionOwner asks for the index in the parent, so the object must already have its place
  // there. The caption registers itself with the button and takes the text colour of the button's
  // style, or white without a theme or a loadable style.
  if (TVekButton* button = CaptionOwner()) {
    TranspForClick = true;
    ShadowEnable = false;
    button->Caption = this;
    TFColor c = kWhite;
    if (TVekSlideHost* host = GetHost(); host && !button->Theme.empty())
      if (TButtonProducer* producer = LoadButtonStyle(*host, button->Theme))
        c = TFColor{producer->TextColor.B, producer->TextColor.G, producer->TextColor.R};
    ColorNormal = ColorHover = ColorClick = c;
  } else {
    ColorNormal = ColorHover = ColorClick = kWhite;
    ShadowEnable = true;
  }
  ColorNormalOut = ColorNormal, ColorHoverOut = ColorHover, ColorClickOut = ColorClick;
}

void TVekText::Load(TVekObjectProps* props, bool /*reload*/) {
  const TByteString text = TIniItem::GetBytes(props->FindKey(u"Text"));
  // Compares the stored bytes, before unescaping and macro expansion, because Render keeps
  // RenderedText in that form.
  if (text != RenderedText && Image) PendingRelease = std::move(Image);
  // A zero size tells the next Render that there is no earlier height to compare with, so newly
  // loaded text does not rescale the key frames.
  TextSize = {0, 0};
  Lines.clear();
  QuotedTextToLines(UnescapeIniValue(text), Lines);
  if (IsButtonCaption() && Lines.size() > 1) Lines.resize(1);
  // Also true for an empty list. The single space gives the text a height, without which the
  // assertion in MeasureText would fail. Lines such as "" and "a" stay as they are, since one of
  // them has content.
  if (std::all_of(Lines.begin(), Lines.end(), [](const String& l) { return l.empty(); })) Lines = {u" "};
  NeedsRender = Invalid = true;
  LoadProps(props, false);
}

void TVekText::LoadProps(TVekObjectProps* props, bool reload) {
  auto item = [&](StringView key) { return props->FindKey(key); };
  // Doubles as the default for hover and click, so a text that sets only TextColor stays uniform
  // and gets its colour in the picture itself.
  const TFColor normal = StrToColor(item(u"TextColor"), kWhite);
  SetColorNormal(normal);
  SetColorHover(StrToColor(item(u"TextColorHover"), normal));
  SetColorClick(StrToColor(item(u"TextColorClick"), normal));
  if (ColorManagementDisabled()) {
    ColorNormalOut = ColorNormal, ColorHoverOut = ColorHover, ColorClickOut = ColorClick;
  } else {
    ColorNormalOut = ColorOfRGB(ManageRGB(RGBOf(ColorNormal)));
    // An equal colour reuses the converted value and saves a second conversion.
    ColorHoverOut = SameColor(ColorHover, ColorNormal) ? ColorNormalOut : ColorOfRGB(ManageRGB(RGBOf(ColorHover)));
    ColorClickOut = SameColor(ColorClick, ColorNormal) ? ColorNormalOut : ColorOfRGB(ManageRGB(RGBOf(ColorClick)));
  }
  SetFontName(props->ReadString(u"FontName", u"Arial"));
  SetFontStyle(StrToFontStyles(item(u"FontStyle")));
  // The position in this list is the number stored in TextAlign and passed to the renderer, so the
  // order is fixed: 0 left, 1 centre, 2 right.
  static const String aligns[] = {u"Left", u"Center", u"Right"};
  SetTextAlign(static_cast<uint8_t>(TIniItem::IndexOfValue(item(u"TextAlign"), std::span<const String>(aligns), true, 1)));
  SetLineSpacing(TIniItem::AsInteger(item(u"LineSpacing"), 0));
  SetRasterize(TIniItem::AsBoolean(item(u"Rasterize"), false));
  TVekImage::LoadProps(props, reload);
  // Comes after the base call so that it overrides whatever was loaded there.
  Antialiased = false;
}

void TVekText::SetTime(double time, bool recurse) {
  // Stored before the base call so that anything it triggers, such as GlyphAnimTime, already sees
  // the new time.
  Time = time;
  TVekImage::SetTime(time, recurse);
}

float TVekText::GetDrawOpacity() {
  // Both opacities are percentages: a button at 50 with a caption at 80 draws the caption at 40.
  if (TVekButton* button = CaptionOwner()) return button->GetOpacity() * GetOpacity() / 100;
  return TVekImage::GetDrawOpacity();
}

// ---- Measuring and rendering

void TVekText::PrepareTextParams() {
  // Starting from the defaults removes the scale, offsets and correction left by the previous
  // render, so measuring does not depend on them.
  TextParams = DefaultTextParams;
  TextParams.FontName = FontName;
  TextParams.Style = FontStyle;
  TextParams.Alignment = TextAlign;
  TextParams.LineSpacing = LineSpacing;
  const TFColor c = StateColor();
  // Equal colours go into the picture as an opaque colour; differing ones need white, which takes
  // on the tint at draw time.
  TextParams.TextColor = ColorsUniform() ? 0xFF000000u | RGBOf(c) : 0xFFFFFFFFu;
  ExpandedLines.clear();
  // Lines keeps its macros, so each measuring expands them again with the values of that moment.
  for (const String& line : Lines) ExpandedLines.push_back(Macros->Parse(line));
}

bool TVekText::TextParamsUnchanged() const {
  // Colours are not compared here because their setters raise NeedsRender themselves, and only
  // when the picture really changes.
  return !NeedsRender && TextParams.Style == FontStyle && TextParams.Alignment == TextAlign &&
         TextParams.LineSpacing == LineSpacing && TextParams.FontName == FontName;
}

String TVekText::TextDescriptor() {
  // The last argument asks for a picture per glyph; ApplyRenderedText reads it back from the
  // descriptor.
  return EncodeTextDescriptor(EscapeDescriptorStrings(ExpandedLines), TextParams,
                              TVekObjectProps::HasTextTransform(Props));
}

TFloatPoint TVekText::MeasureText() {
  PrepareTextParams();
  const String descriptor = TextDescriptor();
  TVekSlideHost* host = GetHost();
  // The layout is redone only for a different descriptor, so measuring the same text again is
  // cheap.
  if (!VectorText.IsSameText(descriptor)) VectorText.Update(descriptor, host ? host->Accessor.Get() : nullptr);
  const TFloatPoint size = VectorText.GetSize();
  const TFloatPoint r{size.X - 2, size.Y - 2};
  // Render divides by this height.
  OV_ASSERT(r.Y > 0, u"ovVekObjects4: text without height");
  return r;
}

double TVekText::LargestKeyScale(const TVekObjectProps* props) {
  double k = 0;
  // Tells a text without scale keys, which counts as 100, from one whose keys are all 0. The
  // latter returns 0, and LimitTextRenderScale turns the resulting scale into 1.
  bool any = false;
  const int32_t group = ScaleGroup();
  for (int32_t i = 0; props && i < props->KeyFrames.Count; ++i) {
    const TVekKeyFrame* kf = props->KeyFrames.Get(i);
    if (!kf || !kf->Carries(group)) continue;
    any = true;
    // Absolute values, because a mirrored text needs as many pixels: keys of 80 and -150 give 150.
    k = std::max({k, std::fabs(static_cast<double>(kf->ValueOf(kFieldScaleX))),
                  std::fabs(static_cast<double>(kf->ValueOf(kFieldScaleY)))});
  }
  return any ? k : 100;
}

void TVekText::Render() {
  TVekSlide* slide = GetSlide();
  // The parent's DisplaySize read below is filled by this pass.
  if (slide && !slide->SizesComputed) slide->ComputeDisplaySizes(false);
  const TFloatPoint size = MeasureText();
  TVekButton* button = CaptionOwner();
  // How much the text grew since its last render; a height going from 40 to 80 gives 2. The scale
  // belongs to the whole height, so without this correction an added line would shrink the others.
  // Captions are left out, as is the first render after loading.
  const double ratio = TextSize.Y > 0 && !button ? size.Y / static_cast<double>(TextSize.Y) : 1;
  TextSize = size;
  const double h = size.Y;
  double scale = 0;
  if (button) {
    const double k = LargestKeyScale(button->Props);
    const double parentHeight = button->Parent ? button->Parent->DisplaySize.Y : 0;
    // Two percentages are multiplied, hence 10000. Own scale 50, largest button scale 100, a
    // height of 1000 above the button and a text 25 high give 500 / 25, a scale of 20.
    scale = GetScaleY() * k * parentHeight / 10000 / h;
  } else {
    const double parentHeight = Parent ? Parent->DisplaySize.Y : 0;
    // At a largest key scale of 100, a parent height of 1080 and a text height of 27 this gives
    // 40. Without a parent the result is 0, which the limit below replaces by 1.
    scale = LargestKeyScale(Props) * parentHeight / 100 / h;
  }
  RenderScale = static_cast<float>(LimitTextRenderScale(scale, size.X, size.Y));
  TextParams.Scale = RenderScale;
  // Needs RenderScale, which the first measuring of the bounds uses.
  const TFloatPoint offset = TextSubPixelOffset();
  TextParams.OffsetX = offset.X;
  TextParams.OffsetY = offset.Y;
  TextParams.ScaleCorrection = ratio;
  // Built anew, since the descriptor used for measuring lacked scale, offsets and correction.
  const String descriptor = TextDescriptor();
  RenderedText = TIniItem::GetBytes(Props->FindKey(u"Text"));
  // Makes UpdateShadow build a new shadow even when its settings still match.
  Loaded = true;
  TVekSlideHost* host = GetHost();
  ++RenderCount;
  RequestedName = descriptor;
  TRef<TImage> picture = host && host->Accessor ? TVekFileAccessor::GetImage(host->Accessor.Get(), descriptor) : nullptr;
  ApplyRenderedText(picture, descriptor);
}

TFloatPoint TVekText::TextSubPixelOffset() {
  // Only a text without bounds is measured here; later renders start from the bounds of the
  // picture shown before. The layout call provides the Transform read below.
  if (TextBounds.Right <= TextBounds.Left || TextBounds.Bottom <= TextBounds.Top) {
    TextBounds = VectorText.GetBounds(RenderScale);
    UpdateTextLayout();
  }
  const double w = std::round(static_cast<double>(TextBounds.Right - TextBounds.Left));
  const double h = std::round(static_cast<double>(TextBounds.Bottom - TextBounds.Top));
  const TFloatPoint c = GetCenter();
  // A centre of -100, 0 or 100 percent becomes the fraction 0, 0.5 or 1 of the width. With Left 0,
  // width 200 and centre 0, ox is -100; an origin at 300.25 then gives 400.25, so the picture is
  // rendered with an offset of 0.25.
  const double ox = TextBounds.Left - (c.X * 0.005 + 0.5) * w;
  const double oy = TextBounds.Top - (c.Y * 0.005 + 0.5) * h;
  return {static_cast<float>(Frac(Transform.Origin.X - ox)), static_cast<float>(Frac(Transform.Origin.Y - oy))};
}

void TVekText::ApplyRenderedText(TRef<TImage> bitmap, const String& descriptor) {
  std::vector<String> lines;
  TTextParams decoded = DefaultTextParams;
  bool perGlyph = false;
  // Offsets, correction and glyph mode are read from the descriptor itself, so they match the
  // picture it names.
  DecodeTextDescriptor(UnescapeDescriptor(descriptor), lines, decoded, perGlyph);
  RenderOffset = {decoded.OffsetX, decoded.OffsetY};
  const double ratio = decoded.ScaleCorrection;
  auto* store = bitmap ? dynamic_cast<TTextBitmapStore*>(bitmap->Store()) : nullptr;
  // Without any bitmap neither branch runs and the previous bounds stay.
  if (store) {
    TextBounds = store->Text.GetBounds(0);
  } else if (bitmap) {
    // The cache's placeholder: shown whole.
    TextBounds = {0, 0, static_cast<float>(bitmap->Width()), static_cast<float>(bitmap->Height())};
  }
  TextHeight = TextBounds.Bottom - TextBounds.Top;
  Image = std::move(bitmap);
  // The old picture can go now that its successor is in place.
  PendingRelease = nullptr;
  MakeGlyphAnimator(perGlyph ? store : nullptr);
  SetNaturalSize(TextBounds.Right - TextBounds.Left, TextBounds.Bottom - TextBounds.Top);
  BoundsOrigin = {TextBounds.Left + 1, TextBounds.Top + 1};
  // With ratio 2 a key scale of 50 becomes 100. Render has already stored the new TextSize, so
  // rendering the same text again gives ratio 1 and the keys are not scaled twice.
  if (ratio != 1 && std::isfinite(ratio) && ratio > 0 && Props) {
    // A text that grew by rendering again keeps its place in the animation.
    const int32_t group = ScaleGroup();
    for (int32_t i = 0; i < Props->KeyFrames.Count; ++i) {
      TVekKeyFrame* kf = Props->KeyFrames.Get(i);
      if (!kf || !kf->Carries(group)) continue;
      kf->SetValue(kFieldScaleX, static_cast<float>(kf->ValueOf(kFieldScaleX) * ratio));
      kf->SetValue(kFieldScaleY, static_cast<float>(kf->ValueOf(kFieldScaleY) * ratio));
    }
    // Recomputes the current values from the changed keys before the layout below uses them; the
    // time passed is relative to the object's start.
    Props->Calc(Time - GetTimeMark(0), false);
  }
  UpdateTextLayout();
}

void TVekText::MakeGlyphAnimator(TTextBitmapStore* store) {
  // Dropped first, so a text that has lost its glyph animation goes back to being drawn whole.
  GlyphAnimator = nullptr;
  if (!store || !Props || !TVekObjectProps::HasTextTransform(Props)) return;
  TByteString spec;
  int64_t baseTime = 0;
  Props->GetTextTransformParams(spec, baseTime);
  double first = 0;
  const double span = Props->GetKeyTimeSpan(first);
  // Relates the animation's own base time to the key span: base 2000 over span 4000 gives 0.5. If
  // either is missing the factor is 1.
  const double factor = baseTime > 0 && span > 0 ? static_cast<double>(baseTime) / span : 1;
  GlyphAnimator = CreateTextTransformer(UnescapeIniValue(spec), factor);
  // The glyph pictures are made with the store's first level.
  store->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>());
  // A missing item is still added, with size 0, because Params and GlyphItems are matched by index
  // when drawing.
  for (int32_t i = 0; i < store->Glyphs.Count; ++i) {
    const TTxtBmpItem* item = TxtBmpListItem(store->Glyphs, i);
    float w = 0, h = 0;
    GetImageSize(item ? item->Image.Get() : nullptr, w, h);
    GlyphAnimator->AddGlyphRun(w, h, item ? item->Position.X : 0, item ? item->Position.Y : 0, item ? item->Line : 0,
                               item ? item->Word : 0);
  }
  GlyphAnimator->Reset();
}

// The pointers belong to the store of Image, so they must not be kept beyond it, and callers test
// entries for null.
std::vector<TTxtBmpItem*> TVekText::GlyphItems() const {
  std::vector<TTxtBmpItem*> items;
  auto* store = Image ? dynamic_cast<TTextBitmapStore*>(Image->Store()) : nullptr;
  if (!store) return items;
  for (int32_t i = 0; i < store->Glyphs.Count; ++i) items.push_back(TxtBmpListItem(store->Glyphs, i));
  return items;
}

double TVekText::GlyphAnimTime() const {
  if (!Props) return -1;
  double first = 0;
  const double span = Props->GetKeyTimeSpan(first);
  if (!(span > 0)) return -1;
  // The cast is needed because GetTimeMark is not const. With time 3000, start mark 1000, first
  // key at 0 and span 4000 the result is 0.5.
  const double start = first + const_cast<TVekText*>(this)->GetTimeMark(0);
  return (Time - start) / span;
}

bool TVekText::GlyphAnimInTime() const {
  return GlyphAnimator && GlyphAnimator->InTime(static_cast<float>(GlyphAnimTime()));
}

void TVekText::UpdateShadow() {
  if (!ShadowEnable || !Image || !(NaturalSize.X > 0 && NaturalSize.Y > 0)) return;
  TShadowParams& p = ShadowParams;
  SetShadowSize(p, static_cast<float>(ShadowSize));
  SetShadowContour(p, ShadowContour);
  SetShadowAlphaFrom(p, 255);
  SetShadowAlphaTo(p, 255);
  SetShadowGradientKind(p, 8);
  SetShadowMipLevel(p, MipLevel);
  p.RectOnly = IsFrameAtlas();
  SetShadowPerGlyph(p, GlyphAnimator != nullptr);
  // Keeps the shift counts below within what a 32-bit integer allows. At level 2 a width of 1024
  // becomes 256.
  const int32_t level = std::clamp(MipLevel, 0, 30);
  SetShadowRect(p, {0, 0, static_cast<float>(Image->Width() >> level), static_cast<float>(Image->Height() >> level)});
  SetShadowMargin(p, {0, 0});
  SetShadowMarginAlpha(p, 255);
  p.Shadow3D = Shadow3D;
  // A matching shadow is kept unless a render happened since, because the settings alone do not
  // show that the picture changed.
  if (ShadowItem && ShadowItem->Matches(p) && !Loaded) {
    ShadowItem->Params.Shadow3D = Shadow3D;
    return;
  }
  // The glyphs' shadows grow with the text's height, not with its width.
  const double h = level == 0 ? TextHeight : static_cast<double>(RoundHalfEven32(TextHeight) >> level);
  // A height of 400 gives 1.1. At mip level 1 the height is halved to 200 first, giving 0.55.
  const float scale = static_cast<float>(h / 400 * 1.1);
  TVekSlideHost* host = GetHost();
  // Stays empty without an accessor, so the shadow is then made without the show's image cache.
  TShadowImageSource cache;
  if (host && host->Accessor)
    cache = [host](const String& name) { return TVekFileAccessor::GetImage(host->Accessor.Get(), name); };
  ShadowItem = TShadow::CreateForImage(Image.Get(), RequestedName, p, scale, cache);
  ShadowItem->Params.Shadow3D = Shadow3D;
  Loaded = false;
}

void TVekText::LoadImage() {
  if (Rasterize) {
    if (!Image) TVekImage::LoadImage();
    // A text is drawn in its own colours: no lookup of a picture profile.
    ColorLUT = nullptr;
    if (Image && NaturalSize.X == 0 && NaturalSize.Y == 0)
      SetNaturalSize(static_cast<float>(Image->Width()), static_cast<float>(Image->Height()));
    PendingRelease = nullptr;
    Loaded = true;
    const double n = static_cast<double>(Lines.size());
    // The number of line heights in the picture, each gap adding LineSpacing / 200 of a line.
    // Three lines at spacing 100 give 4, so a picture 400 high has a TextHeight of 100. Strongly
    // negative spacing can bring this to 0 or below, and then the full height is used.
    const double d = (n - 1) * LineSpacing / 200 + n;
    TextHeight = d > 0 ? static_cast<float>(NaturalSize.Y / d) : NaturalSize.Y;
    return;
  }
  if (Image && TextParamsUnchanged()) return;
  Render();
  NeedsRender = false;
}

// ---- Layout and drawing

float TVekText::LayoutFit(TFloatPoint parentSize) {
  if (Rasterize) return TVekImage::LayoutFit(parentSize);
  const float h = TextBounds.Bottom - TextBounds.Top;
  // Only the height is fitted, 1000 over 250 giving 4, so a long line may be wider than its
  // parent. Before the first render there is no height and the fit is 0.
  return h > 0 ? parentSize.Y / h : 0;
}

void TVekText::UpdateTextLayout() {
  // Calls the layout of TVekObject directly, because Render comes through here and this class's
  // UpdateLayout would load the image again.
  TVekObject::UpdateLayout(false);
  // Glyphs that move must be drawn again, and once more when they stop.
  if (GlyphAnimInTime() || GlyphAnimActive) TimeInvalid = true;
}

void TVekText::UpdateLayout(bool recurse) {
  if (Rasterize) {
    TVekImage::UpdateLayout(recurse);
    return;
  }
  TVekSlide* slide = GetSlide();
  // While the slide is sampling, the text is neither rendered nor laid out.
  if (slide && slide->Sampling) return;
  // The order matters: the shadow is made from the loaded image, and the layout uses the natural
  // size set by the render.
  LoadImage();
  UpdateShadow();
  UpdateTextLayout();
}

bool TVekText::ScreenToLocal(TFloatPoint point, float& x, float& y) {
  if (!TVekImage::ScreenToLocal(point, x, y)) return false;
  if (Rasterize || !Image) return true;
  // With a rectangle list only points inside its rectangles hit, so gaps let the point through;
  // without one the whole area counts. On a miss x and y are set all the same.
  const auto* rects = Image->Store()->FindByClass<TRectListWrapper>();
  if (!rects) return true;
  const int32_t px = RoundHalfEven32((static_cast<double>(x) - Origin.X));
  const int32_t py = RoundHalfEven32((static_cast<double>(y) - Origin.Y));
  return RectListContainsPoint(rects->List, px, py);
}

void TVekText::FillDrawParams(TImageDrawParams& params, T3DDrawer* drawer) {
  TVekImage::FillDrawParams(params, drawer);
  params.TextColor = StateColorOut();
  params.SourceRect = {0, 0, 0, 0};
}

void TVekText::DrawContent(T3DDrawer* drawer) {
  if (Rasterize) {
    TVekImage::DrawContent(drawer);
    return;
  }
  if (!Image || GetOpacity() == 0) return;
  // The picture point that lies on the transform's origin. With Origin.X -50, BoundsOrigin.X 1 and
  // RenderOffset.X 0.25 it is 51.25.
  const TFloatPoint quadOrigin{-Origin.X + BoundsOrigin.X + RenderOffset.X, -Origin.Y + BoundsOrigin.Y + RenderOffset.Y};
  if (GlyphAnimator) {
    DrawGlyphs(drawer, quadOrigin);
    return;
  }
  TImageDrawParams p;
  FillDrawParams(p, drawer);
  // Drawn before the text so that the text covers it. The distance is tied to the line height: a
  // TextHeight of 100 gives a distance scale of 300.
  if (ShadowEnable && ShadowItem) {
    ShadowItem->DistanceScale = static_cast<float>(RoundHalfEven32(TextHeight * 3.0));
    ShadowItem->Params.Shadow3D = Shadow3D;
    ShadowItem->Draw(*drawer, Transform.Origin, quadOrigin, Transform.U, Transform.V, ShadowDistance,
                     static_cast<float>(ShadowAngle), p.Opacity * ShadowOpacity / 100, RGBRecOfARGB(ShadowColorOut));
  }
  drawer->DrawTextureQuad(Image.Get(), Transform.Origin, quadOrigin, Transform.U, Transform.V, TextureQuadParamsOf(p));
}

void TVekText::DrawGlyphQuad(T3DDrawer* drawer, TImage* picture, TFloatPoint g, const T3DPoint& e, float s,
                             const TGlyphParams& state, const TImageDrawParams& params) {
  if (!picture) return;
  // Relies on GlyphDrawOrigin, which DrawGlyphs sets before its first call.
  const TGlyphQuad q = GlyphQuadOf(Transform, GlyphDrawOrigin, state, g, e, s, params.Opacity);
  TImageDrawParams p = params;
  p.Opacity = q.Opacity;
  TTextureQuadParams quad = TextureQuadParamsOf(p);
  // The begin and end calls must stay paired around the one quad, and both depend on the same Blur
  // value.
  if (q.Blur > 0) drawer->BeginBlurLayer();
  drawer->DrawTextureQuad(picture, q.Origin, q.Pos, q.AxisU, q.AxisV, quad);
  if (q.Blur > 0) drawer->EndBlurLayer(q.Blur, GetBlurFlag());
}

void TVekText::DrawGlyphs(T3DDrawer* drawer, TFloatPoint quadOrigin) {
  GlyphDrawOrigin = quadOrigin;
  GlyphAnimator->SetTime(static_cast<float>(GlyphAnimTime()));
  TImageDrawParams p;
  FillDrawParams(p, drawer);
  const std::vector<TTxtBmpItem*> glyphs = GlyphItems();
  // The shorter list sets the limit, so neither is read past its end.
  const size_t n = std::min(glyphs.size(), GlyphAnimator->Params.size());
  // All shadows are drawn before the first glyph, so that no glyph's shadow falls on a neighbour.
  if (ShadowEnable && ShadowItem) {
    TImageDrawParams sp;
    sp.Opacity = p.Opacity * ShadowOpacity / 100;
    sp.Prepared = true;
    sp.TextColor = RGBRecOfARGB(ShadowColorOut);
    const T3DPoint at = ShadowOffset(Transform.Origin, Transform.U, Transform.V, static_cast<float>(ShadowAngle),
                                     ShadowDistance, static_cast<float>(RoundHalfEven32(TextHeight * 3.0)), Shadow3D);
    // Only the displacement is kept, since GlyphQuadOf adds the glyph's own origin.
    const T3DPoint d{at.X - Transform.Origin.X, at.Y - Transform.Origin.Y, at.Z - Transform.Origin.Z};
    const std::vector<TShadow*>& shadows = ShadowItem->Frames;
    for (size_t i = 0; i < n && i < shadows.size(); ++i) {
      if (!glyphs[i] || !glyphs[i]->Image || !shadows[i]) continue;
      const TGlyphParams& state = GlyphAnimator->Params[i];
      const TShadowPlacement place = shadows[i]->GetPlacement(glyphs[i]->Image->Width(), glyphs[i]->Image->Height());
      // A glyph's shadow moves closer as the glyph shrinks: a displacement of (6, 8, 0) with k 0.5
      // becomes (3, 4, 0).
      const float k = AxisLengthMean(T3DPoint{state.AxisX[0], state.AxisX[1], state.AxisX[2]},
                                     T3DPoint{state.AxisY[0], state.AxisY[1], state.AxisY[2]});
      DrawGlyphQuad(drawer, place.Image, place.Offset, T3DPoint{d.X * k, d.Y * k, d.Z * k}, place.Scale, state, sp);
    }
  }
  for (size_t i = 0; i < n; ++i)
    if (glyphs[i])
      DrawGlyphQuad(drawer, glyphs[i]->Image.Get(), {0, 0}, {0, 0, 0}, 1, GlyphAnimator->Params[i], p);
}

void TVekText::PrepareResources(T3DDrawer* drawer) {
  if (!GlyphAnimator) {
    TVekImage::PrepareResources(drawer);
    return;
  }
  // Textures can be made only on a ready device, and a text without size has nothing to prefetch.
  if (!drawer->DeviceReady() || !(NaturalSize.X > 0 && NaturalSize.Y > 0)) return;
  const std::vector<TTxtBmpItem*> glyphs = GlyphItems();
  TImageDrawParams p;
  FillDrawParams(p, drawer);
  const TTextureQuadParams quad = TextureQuadParamsOf(p);
  if (ShadowEnable && ShadowItem) {
    const std::vector<TShadow*>& shadows = ShadowItem->Frames;
    for (size_t i = 0; i < glyphs.size() && i < shadows.size(); ++i) {
      if (!glyphs[i] || !glyphs[i]->Image || !shadows[i]) continue;
      // The same placement call as in DrawGlyphs, so the pictures fetched are the ones drawn
      // later.
      const TShadowPlacement place = shadows[i]->GetPlacement(glyphs[i]->Image->Width(), glyphs[i]->Image->Height());
      if (place.Image) drawer->PrefetchTexture(place.Image, quad);
    }
  }
  for (TTxtBmpItem* g : glyphs)
    if (g && g->Image) drawer->PrefetchTexture(g->Image.Get(), quad);
  PrefetchedMipLevel = MipLevel;
}

void TVekText::UpdateState(bool recurse) {
  // Remembers whether the glyphs were moving. After they stop, UpdateTextLayout still finds this
  // flag set and asks for the one last frame that shows them at rest.
  GlyphAnimActive = GlyphAnimInTime();
  TVekImage::UpdateState(false);
  (void)recurse;  // a text has no children
}

void TVekText::Dispose() {
  GlyphAnimator = nullptr;
  ShadowItem = nullptr;
  Lines.clear();
  ExpandedLines.clear();
  // Cleared separately because another reference could keep the parser alive after this object is
  // gone.
  if (Macros) Macros->OnValue = nullptr;
  Macros = nullptr;
  IPTC.reset();
  VectorText.Clear();
  TVekImage::Dispose();
}

// ---- Macros

void TVekText::ReadPictureMetadata(const String& name) {
  // Cleared before any return, so that a picture that cannot be opened does not show the data of
  // the previous one.
  Exif.Clear();
  IPTC->Clear();
  TVekSlideHost* host = GetHost();
  if (!host || !host->Accessor) return;
  TRef<TStream> stream = TVekFileAccessor::OpenFile(host->Accessor.Get(), name);
  if (!stream) return;
  // Damaged metadata reads as none.
  try {
    Exif.ReadFromStream(stream.Get());
  } catch (const Exception&) {
    if (TLog* log = GetCurrentLog()) log->Write(u"Text macro: EXIF not readable: " + name);
    Exif.Clear();
  }
  // A separate try block, so unreadable EXIF data does not prevent the IPTC data from being read.
  // The stream is rewound because the first reader has moved it.
  try {
    stream->SetPosition(0);
    IPTC->LoadFromJPEG(stream.Get());
  } catch (const Exception&) {
    IPTC->Clear();
  }
}

void TVekText::GetMacroValue(StringView name, int32_t index, String& value) {
  TVekSlide* slide = GetSlide();
  TVekSlideHost* host = GetHost();
  if (name == u"<%SlideIndex%>") {
    // Slides are counted from 1 for the reader, index 0 showing 1. Widening to 64 bits first keeps
    // the addition from overflowing.
    value = FromUTF8(FormatInt(slide ? int64_t{slide->Index} + 1 : 1));
    return;
  }
  if (name == u"<%SlidesCount%>") {
    value = FromUTF8(FormatInt(host ? host->SlideCount : 0));
    return;
  }
  String imageName;
  TSize size{0, 0};
  // An index below 1 means the slide's main picture, higher ones a picture by number. If none is
  // found, value is left as it came in.
  TVekObject* image = index < 1 ? FindMainImageHook()(slide, imageName, size)
                                : FindImageByIndexHook()(slide, index, imageName, size);
  if (!image) return;
  const std::vector<String>& s = Macros->Suffixes;
  auto is = [&](int32_t suffix) { return name == s[static_cast<size_t>(suffix)]; };
  if (is(mtsPathNameExt)) {
    value = imageName;
    return;
  }
  if (is(mtsWidth) || is(mtsHeight)) {
    value = FromUTF8(FormatInt(is(mtsWidth) ? size.Width : size.Height));
    return;
  }
  // Metadata is read only for objects that are exactly TVekImage; name and size above work for
  // whatever object was found.
  if (typeid(*image) != typeid(TVekImage)) return;
  ReadPictureMetadata(imageName);
  // The first date present wins, from original to digitized to the general one. It is set before
  // the other names are tested, so it remains the result for a name that matches none of them.
  value = !Exif.DateTimeOriginal.empty()  ? Exif.DateTimeOriginal
          : !Exif.DateTimeDigitized.empty() ? Exif.DateTimeDigitized
                                            : Exif.DateTime;
  if (is(mtsExifComment)) {
    value = TrimSpaces(Exif.UserComment);
    return;
  }
  if (is(mtsExifDescription)) {
    value = TrimSpaces(Exif.ImageDescription);
    return;
  }
  // Pairs a macro suffix with its IPTC dataset number. Raw entries are fetched as a list of tag
  // values and joined by IPTCStringFromBytes; the others are read as one string and trimmed.
  struct TDataset {
    int32_t Suffix;
    uint8_t Number;
    bool Raw;
  };
  static constexpr TDataset kDatasets[] = {
      {mtsIPTCDocumentTitle, 5, false},  {mtsIPTCSpecialInstructions, 40, false}, {mtsIPTCAuthorByline, 80, true},
      {mtsIPTCAuthorTitle, 85, true},    {mtsIPTCCity, 90, false},                {mtsIPTCSublocation, 92, false},
      {mtsIPTCProvinceState, 95, false}, {mtsIPTCCountry, 101, false},            {mtsIPTCOTR, 103, false},
      {mtsIPTCHeadline, 105, false},     {mtsIPTCCredits, 110, false},            {mtsIPTCSource, 115, false},
      {mtsIPTCCopyright, 116, false},    {mtsIPTCCaptionDescription, 120, false}, {mtsIPTCCaptionWriter, 122, true}};
  for (const TDataset& d : kDatasets) {
    if (!is(d.Suffix)) continue;
    if (d.Raw) {
      std::vector<String> list;
      IPTC->GetTagValue(list, d.Number);
      value = IPTCStringFromBytes(list);
    } else {
      String text;
      IPTC->GetStringValue(text, d.Number);
      value = TrimSpaces(text);
    }
    // Leaves after the first match even if the dataset is empty, so a missing entry does not fall
    // back to the date.
    return;
  }
}
