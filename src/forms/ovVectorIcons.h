// Vector icons of the style sheet: an icon object ("size", "color") holds
// filled layers (":vl" objects with "path", "color", "pos", "scale", "pen")
// in a design grid; TVectorIcon loads one and renders it at any pixel size in
// one of four right-angle turns.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovIni.h"
#include "foundation/ovString.h"
#include "imaging/ovImage.h"
#include "imaging/ovRasterizerTypes.h"
#include "imaging/ovRasterizerUtils.h"

class TIconLayer : public TRefObject {
 public:
  int32_t Index = 0;
  TFloatPoint Position{0, 0};
  TFloatPoint Scaling{1, 1};
  TPath Path;
  float Pen = 1;  // kept; layers are filled, never stroked
  String ColorText;
};

class TVectorIcon : public TRefObject {
 public:
  // Colour text and default colour to an ARGB colour.
  using TColorResolver = std::function<uint32_t(StringView text, uint32_t def)>;

  TVectorIcon();
  void Dispose() override;

  // True when the icon has at least one usable layer; layers whose path is
  // missing or does not parse are skipped.
  bool Load(const TIniList* icon);
  // The icon at width x height (turned by angle, a multiple of 90 degrees;
  // other angles fall to the turn below), or nil when nothing is loaded or
  // a side rounds to 0. The image belongs to the caller.
  TRef<TImage> Render(int32_t width, int32_t height, uint32_t color, int32_t angle);

  TRef<TRasterHelper> Painter;
  std::vector<TRef<TIconLayer>> Layers;
  int32_t LayerCount = 0;
  TFloatPoint Size{1, 1};
  TFloatPoint LayerOffset{0, 0};
  TFloatPoint LayerScale{1, 1};
  String ColorText;
  // Without one, colour texts are read by the colour-list parser.
  TColorResolver ColorResolver;

 private:
  uint32_t Resolve(const String& text, uint32_t def) const;
};
