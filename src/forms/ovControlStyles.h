// The colour sets, fonts and DPI scale that a form's controls share, taken
// from the style store of the form's colour scheme.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovFontParams.h"
#include "forms/ovStylesStore.h"

class TColorStyles : public TRefObject {
 public:
  // Keeps the store and fills the colour sets at scale.
  TColorStyles(TStylesStore* store, float scale);

  TStylesStore* Store;  // not owned
  TStyleState* DefState = nullptr;
  TStyleState* TextState = nullptr;
  TStyleState* SelState = nullptr;
  TStyleState* InfoState = nullptr;
  TFontParams DefFont, TextFont, SelFont, DlgLinkFont, LinkFont;
  uint32_t DefFone = 0, TextFone = 0, SelFone = 0;
  uint32_t DefFrame = 0, TextFrame = 0, SelFrame = 0;
  uint32_t Light3D = 0, HiLight3D = 0, Shadow3D = 0, DkShadow3D = 0;
  uint32_t InfoFone = 0, DlgFone = 0;
  uint32_t ShadeColor = 0, MixColor = 0;

 protected:
  explicit TColorStyles(TStylesStore* store) : Store(store) {}
  void Fill(float scale);
};

// The horizontal and vertical DPI of the device a form draws on.
struct TDeviceDpi {
  double X = 96, Y = 96;
};

class TControlStyles : public TColorStyles {
 public:
  // Colours first at scale 0, then again at the device's horizontal scale.
  TControlStyles(TStylesStore* store, TDeviceDpi dpi);

  TStyleItem* GetStyleItem(StringView kindName) { return Store->GetStyleItem(kindName); }
  bool IsDark() const { return Store->Dark; }

  double ScaleX = 1, ScaleY = 1;
};

// Each of red, green and blue (and alpha when withAlpha) of from moved
// 96/256 of the way to to, in integers.
uint32_t MoveColor96(uint32_t from, uint32_t to, bool withAlpha);
