// View ports: one group of objects (the mask content) shown through another
// (the mask stencil). The stencil's drawing either masks the content or,
// in displacement mode, bends it; the view port draws nothing itself but
// hands both groups to the draw manager's masked drawing. A stencil is data,
// not picture: its subtree is never mapped to the display's colour profile.
#pragma once

#include <cstdint>

#include "show/ovVekObjects4.h"

class TVekMaskStencil;
class TVekMaskContent;

class TVekViewPort : public TVekObject {
 public:
  int32_t MaskMode = 0;  // 0 mask; above 0 displacement
  double DispStrength = 100;  // thousandths of the slide height
  TVekMaskStencil* Stencil = nullptr;  // found at the last draw; not owned
  TVekMaskContent* Content = nullptr;

  using TVekObject::TVekObject;

  bool Draw(T3DDrawer* drawer) override;
  void DrawContent(T3DDrawer* drawer) override;
  void LoadProps(TVekObjectProps* props, bool reload) override;
  void SetDefaults() override { SetNaturalSize(1, 1); }
  // The displacement in slide pixels.
  float Displacement();
};

class TVekMaskStencil : public TVekObject {
 public:
  TVekSlideHost* CachedHost = nullptr;  // not owned

  using TVekObject::TVekObject;

  void LoadProps(TVekObjectProps* props, bool reload) override;
  TVekSlideHost* GetHost() override;
  // The built-in sRGB profile, for the whole subtree.
  TColorProfile* GetColorProfile() override;
};

class TVekMaskContent : public TVekObject {
 public:
  using TVekObject::TVekObject;
  void LoadProps(TVekObjectProps* props, bool reload) override;
};

// Makes the three mask kinds (type codes 9, 10, 11) and hands every other
// code to previous.
TRef<TVekObject> MaskObjectFactory(uint8_t type, TVekObject* parent, TVekObjectProps* props,
                                   const TObjectFactory& previous);
