/*
 * Draws one child group through another. Each draw looks up the stencil and the content among the
 * view port's direct children, then hands both to the drawer's masked drawing with the view port's
 * opacity, mask mode and displacement. On loading, the view port settles its own size before the
 * base load, because the two groups copy their parent's size when they load.
 */
#include "show/VekViewPort.h"

#include "foundation/ovIni.h"
#include "imaging/ovColorProfile.h"
#include "show/ovVekBoxObject.h"
#include "show/ovVekSlide.h"
#include "show/ovVekSlideHost.h"

namespace {

// Mask groups take their parent's size and are transparent for clicks
// unless their node says otherwise.
void LoadGroupProps(TVekObject& group, TVekObjectProps* props) {
  if (group.Parent) group.SetNaturalSize(group.Parent->NaturalSize.X, group.Parent->NaturalSize.Y);
  group.TranspForClick = TIniItem::AsBoolean(props->FindKey(u"TranspForClick"), true);
}

}  // namespace

// ---- View port

void TVekViewPort::LoadProps(TVekObjectProps* props, bool reload) {
  auto item = [&](StringView key) { return props->FindKey(key); };
  MaskMode = TIniItem::AsInteger(item(u"MaskMode"), 0);
  DispStrength = TIniItem::AsFloat(item(u"DispStrength"), 100);
  const TPoint size = ReadSizePair(item(u"Size"));
  TVekSlideHost* host = GetHost();
  TVekSlide* slide = Parent ? GetSlide() : nullptr;
  // A stored size equal to the design size in both directions stands for the whole slide: with a
  // design of 1920 x 1080 and a slide of 1440 x 1080, a stored 1920 x 1080 becomes 1440 x 1080.
  if (host && slide && size.X == host->DesignSize.Width && size.Y == host->DesignSize.Height)
    SetNaturalSize(slide->NaturalSize.X, slide->NaturalSize.Y);
  else
    SetNaturalSize(static_cast<float>(size.X), static_cast<float>(size.Y));
  TVekObject::LoadProps(props, reload);
}

// Measured on the slide, not the view port: strength 100 on a slide 1080 high gives 108.
float TVekViewPort::Displacement() {
  return static_cast<float>(GetSlide()->NaturalSize.Y * DispStrength * 0.001);
}

bool TVekViewPort::Draw(T3DDrawer* drawer) {
  Stencil = nullptr;
  Content = nullptr;
  for (const TRef<TVekObject>& c : Children) {
    // The last child of each kind wins; the pointers found here are what DrawContent uses.
    if (auto* s = dynamic_cast<TVekMaskStencil*>(c.Get())) Stencil = s;
    if (auto* m = dynamic_cast<TVekMaskContent*>(c.Get())) Content = m;
  }
  if (!Stencil || !Content) return true;
  if (Visible && IsSideVisible() && !Hidden) {
    DrawContent(drawer);
    UpdateState(false);
  } else {
    UpdateState(true);
  }
  return true;
}

void TVekViewPort::DrawContent(T3DDrawer* drawer) {
  const float d = Displacement();
  drawer->DrawMasked(Stencil, Content, nullptr, GetOpacity(), MaskMode, {d, d});
}

// ---- Stencil

TVekSlideHost* TVekMaskStencil::GetHost() {
  // A null answer is not kept, so the search repeats until a host is found.
  if (!CachedHost) CachedHost = TVekObject::GetHost();
  return CachedHost;
}

void TVekMaskStencil::LoadProps(TVekObjectProps* props, bool reload) {
  TVekObject::LoadProps(props, reload);
  LoadGroupProps(*this, props);
}

TColorProfile* TVekMaskStencil::GetColorProfile() { return SRGBColorProfile(); }

// ---- Content

void TVekMaskContent::LoadProps(TVekObjectProps* props, bool reload) {
  TVekObject::LoadProps(props, reload);
  LoadGroupProps(*this, props);
}

TRef<TVekObject> MaskObjectFactory(uint8_t type, TVekObject* parent, TVekObjectProps* props,
                                   const TObjectFactory& previous) {
  switch (type) {
    case vot_MaskRoot:
      return MakeRef<TVekViewPort>(parent, props);
    case vot_MaskStencil:
      return MakeRef<TVekMaskStencil>(parent, props);
    case vot_MaskContent:
      return MakeRef<TVekMaskContent>(parent, props);
    default:
      return previous ? previous(type, parent, props) : nullptr;
  }
}
