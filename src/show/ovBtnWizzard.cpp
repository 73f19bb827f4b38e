/*
 * Turns a JSON theme into button pictures. Loading fills one style per state and then marks where
 * hover and pressed differ from normal; drawing merges the state with the normal style through
 * those marks and paints the result on a fixed canvas. Radius and border width are stored as
 * fractions and become pixels only when drawing or slicing, and both places must scale them alike
 * or the slices would cut through the corners.
 */
#include "show/ovBtnWizzard.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovJSON.h"
#include "foundation/ovNumeric.h"
#include "imaging/SysImage.h"
#include "imaging/ovRasterizerTypes.h"
#include "imaging/ovRasterizerUtils.h"

namespace {

int32_t HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The pair at index i (0-based), 0 when either digit is missing or not hex.
uint32_t HexPair(StringView text, size_t i) {
  if (i + 1 >= text.size()) return 0;
  const int32_t hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
  if (hi < 0 || lo < 0) return 0;
  return static_cast<uint32_t>(hi * 16 + lo);
}

// A number of the theme; what is not a finite number takes def.
double ThemeNumber(TJSONItem* state, StringView path, double def) {
  const double v = TJSONItem::AsFloat(TJSONItem::FindPath(state, path), def);
  return std::isfinite(v) ? v : def;
}

// The default serves only a missing item. Text that is present but malformed goes through the hex
// reader, where each bad pair counts as 0.
uint32_t ThemeColor(TJSONItem* state, StringView path, uint32_t def) {
  TJSONItem* item = TJSONItem::FindPath(state, path);
  if (item == nullptr) return def;
  return ThemeColorFromHex(TJSONItem::AsString(item));
}

void ReadState(TJSONItem* root, StringView name, TButtonStateStyle& s) {
  // Missing members, and members that are not containers, become empty
  // objects, so the state always gets a complete style from the defaults.
  TJSONObject* state = TJSONList::GetOrAddObject(TJSONItem::GetChildren(root), name);
  TJSONList::GetOrAddObject(TJSONItem::GetChildren(state), u"Border");
  TJSONList::GetOrAddObject(TJSONItem::GetChildren(state), u"FillColor");
  s.Radius = ThemeNumber(state, u"Border.Radius", 0);
  s.Width = ThemeNumber(state, u"Border.Width", 0);
  s.Color = ThemeColor(state, u"Border.Color", 0x00000000);
  // Only the low byte is kept, so 260 reads as 4. Values above 4 pass through and match no fill
  // kind when drawn.
  s.FillType = static_cast<uint8_t>(
      TJSONItem::AsInteger(TJSONItem::FindPath(state, u"FillColor.FillType"), 0) & 0xFF);
  s.Color1 = ThemeColor(state, u"FillColor.Color1", 0xFF808080);
  s.Color2 = ThemeColor(state, u"FillColor.Color2", 0xFF808080);
  s.Color3 = ThemeColor(state, u"FillColor.Color3", 0xFF808080);
}

void SetDiffers(TButtonStateStyle& s, const TButtonStateStyle& normal) {
  s.RadiusDiffers = s.Radius != normal.Radius;
  s.WidthDiffers = s.Width != normal.Width;
  s.ColorDiffers = s.Color != normal.Color;
  // The fill values go together: one of them differing takes the whole fill.
  const bool fill = s.FillType != normal.FillType || s.Color1 != normal.Color1 || s.Color2 != normal.Color2 ||
                    s.Color3 != normal.Color3;
  // A hover style that changes only Color2 gets all four fill flags, so its gradient is never
  // mixed with colours of the normal one.
  s.FillTypeDiffers = s.Color1Differs = s.Color2Differs = s.Color3Differs = fill;
}

// Radius and border width in pixels of the layout, held where the shape
// stays a rectangle inside the picture (corners meet at half the height;
// a border fills the picture at half the height).
float PixelsOf(double fraction, double scale) {
  // With scale 0.5 a radius of 0.1 gives 400 x 0.1 x 0.5 = 20; with scale 0.25 a width of 0.05
  // gives 5. Negative values become 0 and large ones stop at 200.
  const double v = kThemeCanvasHeight * fraction * scale;
  return static_cast<float>(std::clamp(v, 0.0, kThemeCanvasHeight * 0.5));
}

}  // namespace

uint32_t ThemeColorFromHex(StringView text) {
  // Blue comes before red in the text: "FF102030" gives 0xFF302010.
  const uint32_t a = HexPair(text, 0), b = HexPair(text, 2), g = HexPair(text, 4), r = HexPair(text, 6);
  return (a << 24) | (r << 16) | (g << 8) | b;
}

void TButtonGenerator::LoadTheme(StringView text) {
  TRef<TJSONItem> root = ParseJSON(ToUTF8(text));
  const uint8_t kind = TJSONItem::GetKind(root.Get());
  if (kind != jkObject && kind != jkArray) return;
  if (TJSONItem* name = TJSONItem::FindPath(root.Get(), u"Name")) Name = TJSONItem::AsString(name);
  ReadState(root.Get(), u"None", StyleNone);
  ReadState(root.Get(), u"Hot", StyleHot);
  ReadState(root.Get(), u"Pressed", StylePressed);
  // Has to follow the reading of all three states. A state absent from the text was filled with
  // ReadState's defaults, so it is compared by those and does not simply follow the normal state.
  SetDiffers(StyleHot, StyleNone);
  SetDiffers(StylePressed, StyleNone);
}

const TButtonStateStyle& TButtonGenerator::Stored(int32_t state) const {
  switch (state) {
    case 1:
      return StyleHot;
    case 2:
      return StylePressed;
    default:
      return StyleNone;
  }
}

// Right after LoadTheme a clear flag means the values are equal, so the merge changes nothing; it
// matters once StyleNone is altered later, when hover and pressed follow it in the unflagged
// values.
TButtonStateStyle TButtonGenerator::GetStateStyle(int32_t state) const {
  if (state != 1 && state != 2) return StyleNone;
  TButtonStateStyle s = Stored(state);
  const TButtonStateStyle& n = StyleNone;
  if (!s.RadiusDiffers) s.Radius = n.Radius;
  if (!s.WidthDiffers) s.Width = n.Width;
  if (!s.ColorDiffers) s.Color = n.Color;
  if (!s.FillTypeDiffers) s.FillType = n.FillType;
  if (!s.Color1Differs) s.Color1 = n.Color1;
  if (!s.Color2Differs) s.Color2 = n.Color2;
  if (!s.Color3Differs) s.Color3 = n.Color3;
  return s;
}

TRef<TDirectBitmap> TButtonGenerator::DrawStateBitmap(int32_t state) {
  const TButtonStateStyle s = GetStateStyle(state);
  constexpr float W = kThemeCanvasWidth, H = kThemeCanvasHeight;
  const float r = PixelsOf(s.Radius, 0.5), b = PixelsOf(s.Width, 0.25);
  TRef<TRasterHelper> painter = MakeRef<TRasterHelper>();
  // The background is fully transparent but carries the border's red, green and blue.
  painter->BeginPaint(kThemePictureWidth, kThemePictureHeight, s.Color & 0x00FFFFFF);
  TPath path;
  if (r == 0) {
    painter->Color = s.Color;
    PathAddFrame(path, 0, 0, W, H, b);
    painter->FillPath(path, false);
    PathClear(path);
    PathAddRect(path, b, b, W - 2 * b, H - 2 * b);
  } else {
    // The outline runs along the middle of the border, as the stroke reaches b / 2 to either side.
    // With b = 5 it starts at 2.5 and the stroke covers 0 to 5. The stroke comes after the fill,
    // so it covers the fill's rim.
    PathAddRoundRect(path, b / 2, b / 2, W - b, H - b, r);
  }
  TRef<TLinearGradient> gradient;
  switch (s.FillType) {
    case kThemeFillSolid:
      painter->Color = s.Color1;
      break;
    case kThemeFillVertical2:
    case kThemeFillVertical3:
    case kThemeFillHorizontal2:
    case kThemeFillHorizontal3: {
      // Relies on the order of the fill constants: both vertical kinds come before the horizontal
      // ones.
      const bool vertical = s.FillType <= kThemeFillVertical3;
      const bool three = s.FillType == kThemeFillVertical3 || s.FillType == kThemeFillHorizontal3;
      gradient = MakeRef<TLinearGradient>();
      gradient->SetLine({0, 0}, vertical ? TFloatPoint{0, H} : TFloatPoint{W, 0});
      gradient->AddStop(0, s.Color1);
      if (three) gradient->AddStop(0.5f, s.Color3);
      gradient->AddStop(1, s.Color2);
      gradient->BuildTable(1);
      painter->Gradient = gradient.Get();
      break;
    }
    default:
      break;  // the painter keeps its colour
  }
  painter->FillPath(path, false);
  // Detached before the gradient is released, and before the stroke, which is meant to use the
  // border colour.
  painter->Gradient = nullptr;
  gradient = nullptr;
  painter->Color = s.Color;
  if (r != 0) painter->StrokePath(path, b, true);
  return painter->EndPaint();
}

TRef<TImage> TButtonGenerator::MakeStateImage(int32_t state) {
  TRef<TDirectBitmap> bitmap = DrawStateBitmap(state);
  return ImageFromBitmapHook()(bitmap.Get(), false, String());
}

void TButtonGenerator::GetSlices(TRect& rect, int32_t state) const {
  const TButtonStateStyle& s = Stored(state);
  constexpr double H = kThemeCanvasHeight;
  // Corner and border are added in the same scales as the drawing: radius 0.1 and width 0.05 give
  // 20 + 5 = 25, so the slices are 25, 25, 1175, 375. At the limit of 200 the middle row has no
  // height left.
  const double v = H * s.Radius * 0.5 + H * s.Width * 0.25;
  // Held within half the height so the borders never cross.
  const int32_t d = std::isfinite(v) ? RoundHalfEven32(std::clamp(v, 0.0, H / 2)) : 0;
  rect = TRect{d, d, kThemeCanvasWidth - d, kThemeCanvasHeight - d};
}
