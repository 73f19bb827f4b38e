/*
 * Turns an icon's ini description into filled vector layers and draws them into a bitmap. Load
 * fills the first LayerCount entries of Layers, and Render paints them in that order. The point
 * transform reads the current layer's placement from LayerScale and LayerOffset, so renders of one
 * icon object must not overlap.
 */
#include "forms/ovVectorIcons.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovColors.h"
#include "foundation/ovNumeric.h"
#include "forms/ovStyleValues.h"
#include "imaging/SysImage.h"
#include "imaging/ovSvgUtils.h"

TVectorIcon::TVectorIcon() : Painter(MakeRef<TRasterHelper>()) {}

void TVectorIcon::Dispose() {
  Layers.clear();
  Painter = nullptr;
  TRefObject::Dispose();
}

uint32_t TVectorIcon::Resolve(const String& text, uint32_t def) const {
  if (ColorResolver) return ColorResolver(text, def);
  return text.empty() ? def : ParseColor(TByteString(ToUTF8(text)), def);
}

bool TVectorIcon::Load(const TIniList* icon) {
  // LayerCount, not Layers.size(), tells how many layers are valid. Entries beyond it stay
  // allocated for reuse, and a Load that returns false leaves 0, so Render gives nil.
  LayerCount = 0;
  for (auto& layer : Layers) PathClear(layer->Path);
  Size = ReadStylePair(icon, u"size", TFloatPoint{1, 1});
  ColorText = TIniList::ReadItemString(icon, u"color", u"");
  if (!(Size.X > 0 && Size.Y > 0)) return false;
  for (TIniObject* child = TIniList::FirstObject(icon); child; child = TIniObject::NextObject(child, icon)) {
    // The layer's type must be exactly "vl"; the icon's own is not checked.
    if (TIniItem::GetBytes(child).View() != "vl") continue;
    const String path = TIniList::ReadItemString(child, u"path", u"");
    if (path.empty()) continue;
    if (LayerCount == static_cast<int32_t>(Layers.size())) {
      auto layer = MakeRef<TIconLayer>();
      layer->Index = LayerCount;
      Layers.push_back(layer);
    }
    TIconLayer& layer = *Layers[static_cast<size_t>(LayerCount)];
    PathClear(layer.Path);
    // A result of 0 or more counts as failure here; only a negative one keeps the layer.
    if (ParseSvgPath(path, layer.Path, true) >= 0) {
      PathClear(layer.Path);  // given back: the next usable layer takes it
      continue;
    }
    layer.Pen = ReadStyleNumber(child, u"pen", 1);
    layer.ColorText = TIniList::ReadItemString(child, u"color", u"");
    layer.Position = ReadStylePair(child, u"pos", TFloatPoint{0, 0});
    layer.Scaling = ReadStylePair(child, u"scale", TFloatPoint{1, 1});
    ++LayerCount;
  }
  return LayerCount > 0;
}

TRef<TImage> TVectorIcon::Render(int32_t width, int32_t height, uint32_t color, int32_t angle) {
  if (LayerCount <= 0 || !(Size.X > 0 && Size.Y > 0)) return nullptr;
  // The smaller ratio keeps the proportions: a 16 x 16 grid asked for at 32 x 24 gives s = 1.5 and
  // a 24 x 24 picture.
  const double s = std::min(static_cast<double>(width) / Size.X, static_cast<double>(height) / Size.Y);
  if (!(s > 0) || !std::isfinite(s)) return nullptr;
  const double sw = Size.X * s, sh = Size.Y * s;
  const int32_t iw = RoundHalfEven32(sw), ih = RoundHalfEven32(sh);
  // A side that rounds to nothing has no picture (the painter needs 1 x 1).
  if (iw < 1 || ih < 1) return nullptr;
  const int32_t ox = TruncToInt32((iw - sw) * 0.5), oy = TruncToInt32((ih - sh) * 0.5);
  // Quarter turns 0 to 3, for negative angles too: -90 gives 270 / 90 = 3, and 100 gives 460 / 90
  // = 5, which wraps to 1.
  const int32_t q = (((angle % 360 + 360) / 90) % 4 + 4) % 4;
  const bool across = q == 1 || q == 3;
  // A turn is made of mirrored axes plus, for q 1 and 3, swapped coordinates. A mirrored axis runs
  // backwards from the far side, which keeps its points inside the bitmap.
  const float sx = (q == 2 || q == 3) ? static_cast<float>(-s) : static_cast<float>(s);
  const float oxs = (q == 2 || q == 3) ? static_cast<float>(iw - ox) : static_cast<float>(ox);
  const float sy = (q == 1 || q == 2) ? static_cast<float>(-s) : static_cast<float>(s);
  const float oys = (q == 1 || q == 2) ? static_cast<float>(ih - oy) : static_cast<float>(oy);

  const uint32_t base = Resolve(ColorText, color);
  Painter->ResetTransform();
  Painter->BeginPaint(across ? ih : iw, across ? iw : ih, base & 0x00FFFFFF);
  // Reads the members at call time, so one transform serves every layer once the loop has set
  // them.
  Painter->PointTransform = [this, across](TRasterHelper&, const TPathItem& item) {
    const float x = item.X * LayerScale.X + LayerOffset.X;
    const float y = item.Y * LayerScale.Y + LayerOffset.Y;
    return across ? TFloatPoint{y, x} : TFloatPoint{x, y};
  };
  for (int32_t i = 0; i < LayerCount; ++i) {
    const TIconLayer& layer = *Layers[static_cast<size_t>(i)];
    LayerScale = TFloatPoint{layer.Scaling.X * sx, layer.Scaling.Y * sy};
    LayerOffset = TFloatPoint{layer.Position.X * sx + oxs, layer.Position.Y * sy + oys};
    Painter->Color = Resolve(layer.ColorText, color);
    Painter->FillPath(layer.Path, false);
  }
  TRef<TDirectBitmap> bitmap = Painter->EndPaint();
  Painter->PointTransform = nullptr;
  return ImageFromBitmap(bitmap.Get(), false);
}
