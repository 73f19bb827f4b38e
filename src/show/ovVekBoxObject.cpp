/*
 * Loads a rectangle's size, fill and colours and draws it as one quad with an optional shadow.
 * Loading keeps each colour twice: as read, for the visibility test and the shadow's alphas, and
 * colour-managed, for the fill. Drawing refreshes the fill parameters and the shadow, then draws
 * the shadow before the fill. Preparing resources runs the same shadow update, so a later draw can
 * reuse the picture.
 */
#include "show/ovVekBoxObject.h"

#include <cmath>
#include <vector>

#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "imaging/ovPropUtils.h"
#include "show/ColorGradeGenerator.h"
#include "show/ovVekSlide.h"
#include "show/ovVekSlideHost.h"

// "800, 600" gives {800, 600}. "800" gives {800, 0}: without a comma, start moves past the end of
// the text and the loop stops.
TPoint ReadSizePair(const TIniItem* item) {
  const TByteString bytes = TIniItem::GetBytes(item);
  const std::string_view text = bytes.View();
  int32_t v[2] = {0, 0};
  size_t start = 0;
  for (int i = 0; i < 2 && start <= text.size(); ++i) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string field(text.substr(start, comma - start));
    while (!field.empty() && field.front() == ' ') field.erase(0, 1);
    while (!field.empty() && field.back() == ' ') field.pop_back();
    if (!TryParseInt32(field, v[i])) v[i] = 0;
    start = comma + 1;
  }
  return {v[0], v[1]};
}

uint8_t FillKindOfMode(uint8_t fillMode) {
  static constexpr uint8_t kinds[] = {8, 6, 5, 0, 1};
  OV_ASSERT(fillMode < 5, u"Unknown box fill mode");
  return kinds[fillMode];
}

void TVekBox::LoadProps(TVekObjectProps* props, bool reload) {
  auto item = [&](StringView key) { return props->FindKey(key); };
  const TPoint size = ReadSizePair(item(u"Size"));
  Size = {static_cast<float>(size.X), static_cast<float>(size.Y)};
  TVekSlideHost* host = GetHost();
  TVekSlide* slide = Parent ? GetSlide() : nullptr;
  // A box of exactly the design size takes the slide's natural size instead of its own; Size still
  // keeps the key's value.
  if (host && slide && size.X == host->DesignSize.Width && size.Y == host->DesignSize.Height)
    SetNaturalSize(slide->NaturalSize.X, slide->NaturalSize.Y);
  else
    SetNaturalSize(Size.X, Size.Y);
  static const std::vector<String> modes{u"Solid", u"HGradient", u"VGradient", u"TLBRGradient", u"TRBLGradient"};
  FillMode = static_cast<uint8_t>(TIniItem::IndexOfValue(item(u"FillMode"), modes, true, fillSolid));
  auto rgbOf = [](TFColor c) { return (static_cast<uint32_t>(c.R) << 16) | (static_cast<uint32_t>(c.G) << 8) | c.B; };
  const uint32_t rgb1 = rgbOf(StrToColor(item(u"Color1"), TFColor{0, 0, 0}));
  const uint32_t rgb2 = rgbOf(StrToColor(item(u"Color2"), TFColor{0, 0, 0}));
  const uint32_t a1 = static_cast<uint8_t>(TIniItem::AsInteger(item(u"Alpha1"), 255));
  const uint32_t a2 = static_cast<uint8_t>(TIniItem::AsInteger(item(u"Alpha2"), 255));
  Antialiased = TIniItem::AsBoolean(item(u"Antialiased"), false);
  Color1 = (a1 << 24) | rgb1;
  Color2 = (a2 << 24) | rgb2;
  const bool managed = !ColorManagementDisabled();
  const uint32_t out1 = managed && a1 > 0 ? ManageRGB(rgb1) : rgb1;
  uint32_t out2 = rgb2;
  // A solid fill uses out1 for both colours, and a gradient between equal colours reuses it to
  // spare a second conversion. This is why FillMode has to be read before the colours.
  if (managed && a2 > 0) out2 = FillMode == fillSolid || rgb2 == rgb1 ? out1 : ManageRGB(rgb2);
  // Only the RGB part goes through colour management; the alpha is put back unchanged, so alpha
  // 128 over 0xFF0000 gives 0x80FF0000 when the colour stays as it is.
  Color1Out = (a1 << 24) | out1;
  Color2Out = (a2 << 24) | out2;
  TVekObject::LoadProps(props, reload);
  IsSplitter = props->ObjectType == vot_Splitter;
}

bool TVekBox::IsBoxInvisible() {
  // Written as a negated comparison so that an opacity that is not a number counts as invisible
  // too.
  if (!(GetOpacity() > 0.00196f)) return true;
  const uint32_t a1 = Color1 >> 24, a2 = Color2 >> 24;
  if (FillMode == fillSolid) return a1 == 0;
  return a1 == 0 && a2 == 0;
}

void TVekBox::FillBoxParams(TFilledQuadParams& p, T3DDrawer* drawer) {
  p = TFilledQuadParams{};
  // With nested opacity the quad itself is drawn at the full 100, and with nested colourisation it
  // gets default grading.
  p.Opacity = HasNestedOpacity() ? 100 : GetOpacity();
  p.Color1 = Color1Out;
  p.Color2 = Color2Out;
  const uint8_t edge = Antialiased ? 1 : 0;
  p.EdgeLeft = p.EdgeTop = p.EdgeRight = p.EdgeBottom = edge;
  if (HasNestedColorisation())
    p.Grading = TColorGradingParams{};
  else
    GetColorGrading(p.Grading, drawer);
  p.FillKind = FillKindOfMode(FillMode);
}

void TVekBox::DrawContent(T3DDrawer* drawer) {
  if (IsSplitter || IsBoxInvisible()) return;
  T3DPoint c[4];
  GetCorners(c, 4, 0);
  // Vector3Sub(a, b) is b - a.
  const T3DPoint u = Vector3Sub(c[0], c[1]), v = Vector3Sub(c[0], c[3]);
  FillBoxParams(FillParams, drawer);
  UpdateBoxShadow();
  // The shadow goes first so that the fill is painted over it.
  if (ShadowEnable && ShadowItem) {
    const TFloatRect& r = ShadowItem->Params.Rect;
    // The square root of the area, so a 400 by 100 shadow rectangle gives a scale of 200.
    ShadowItem->DistanceScale = std::sqrt((r.Right - r.Left) * (r.Bottom - r.Top));
    ShadowItem->Draw(*drawer, c[0], {0, 0}, u, v, ShadowDistance, static_cast<float>(ShadowAngle),
                     GetOpacity() * ShadowOpacity / 100, ShadowTint());
  }
  drawer->DrawFilledQuad(c[0], {0, 0}, u, v, FillParams);
}

void TVekBox::UpdateBoxShadow() {
  // Leaves an existing ShadowItem as it is when the shadow is off; DrawContent therefore tests
  // ShadowEnable again.
  if (!ShadowEnable || !(NaturalSize.X > 0 && NaturalSize.Y > 0)) return;
  SyncShadowParams();
  SetShadowAlphaFrom(Shadow, static_cast<uint8_t>(Color1 >> 24));
  SetShadowAlphaTo(Shadow, static_cast<uint8_t>(Color2 >> 24));
  // The fill's kind from the mode, so that a shadow prepared before the
  // first draw already has the fill's gradient.
  SetShadowGradientKind(Shadow, FillKindOfMode(FillMode));
  SetShadowRect(Shadow, {0, 0, NaturalSize.X, NaturalSize.Y});
  SetShadowMargin(Shadow, {0, 0});
  SetShadowMipLevel(Shadow, 0);
  SetShadowMarginAlpha(Shadow, 255);
  // Called on each visible draw, so an item that still matches is kept and the picture is not
  // built again.
  if (ShadowItem && ShadowItem->Matches(Shadow)) return;
  ShadowItem = TShadow::CreateForShape(Shadow, ShadowImages());
}

void TVekBox::PrepareResources(T3DDrawer* drawer) {
  UpdateBoxShadow();
  // The shadow item is made even without a ready device; only the prefetch has to wait for one.
  if (ShadowItem && drawer->DeviceReady()) ShadowItem->Prefetch(*drawer);
  TVekObject::PrepareResources(drawer);
}

void TVekBox::Dispose() {
  ShadowItem = nullptr;
  TVekObject::Dispose();
}
