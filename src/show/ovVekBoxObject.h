// The box object: a show object that fills its rectangle with one colour or
// a two-colour gradient. Frames and boxes draw their fill; a splitter box
// is laid out like any box (its children too) but draws nothing of its own
// and ends a slide's background layer.
#pragma once

#include <cstdint>

#include "foundation/ovIni.h"
#include "show/ovVekObjects4.h"

// Fill modes of the "FillMode" key.
enum : uint8_t { fillSolid = 0, fillHGradient = 1, fillVGradient = 2, fillTLBRGradient = 3, fillTRBLGradient = 4 };

// "W,H": two integers separated by a comma; a missing or unreadable one is 0.
TPoint ReadSizePair(const TIniItem* item);
// The draw manager's fill kind of a fill mode (assertion failure above 4).
uint8_t FillKindOfMode(uint8_t fillMode);

class TVekBox : public TVekObject {
 public:
  TFloatPoint Size{0, 0};
  uint8_t FillMode = fillSolid;
  uint32_t Color1 = 0xFF000000u, Color2 = 0xFF000000u;  // ARGB as loaded
  uint32_t Color1Out = 0xFF000000u, Color2Out = 0xFF000000u;
  bool Antialiased = false;
  TFilledQuadParams FillParams;
  // The drop shadow of the box's shape (nil without ShadowEnable).
  TRef<TShadow> ShadowItem;

  using TVekObject::TVekObject;

  // The key's size, even when the box took the slide's.
  TFloatPoint BoxSize() const { return Size; }
  bool IsBoxInvisible();
  void FillBoxParams(TFilledQuadParams& params, T3DDrawer* drawer);
  // Makes or keeps ShadowItem for the box's shape and fill alphas; the
  // picture is built at once on the calling thread.
  void UpdateBoxShadow();

  void DrawContent(T3DDrawer* drawer) override;
  void LoadProps(TVekObjectProps* props, bool reload) override;
  void PrepareResources(T3DDrawer* drawer) override;
  void Dispose() override;
};
