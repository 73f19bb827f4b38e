// draw2d commands of the picture effects: the hue, saturation and lightness
// shift and the drop shadow.
#include <cmath>
#include <cstdio>

#include "Draw2d.h"
#include "foundation/ovNumeric.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "imaging/ovPropUtils.h"
#include "imaging/udShadowProducer2.h"

namespace draw2d {

namespace {

bool ParseInt(const std::string& text, int32_t& value) { return TryParseInt32(text, value); }

}  // namespace

// hsl IN DEG S L OUT.png: the whole picture shifted.
int RunHsl(const TArgs& args) {
  int32_t hue = 0, sat = 0, light = 0;
  if (args.size() != 5 || !ParseInt(args[1], hue) || !ParseInt(args[2], sat) || !ParseInt(args[3], light))
    return Usage("hsl IN DEG S L OUT.png (DEG, S and L integers)");
  TRef<TSysBitmap> bitmap = LoadPicture(args[0]);
  if (!bitmap) return 2;
  AdjustHSL(*bitmap, TRect{0, 0, bitmap->Width(), bitmap->Height()}, nullptr, hue, sat, light);
  return SavePng(*bitmap, args[4]) ? 0 : 2;
}

// shadow IN RADIUS PRESET OUT.png: the picture's black shadow, larger than
// the picture by the border on every side (straight alpha).
int RunShadow(const TArgs& args) {
  double radius = 0;
  int32_t preset = 0;
  if (args.size() != 4 || !TryParseDouble(args[1], radius) || !ParseInt(args[2], preset))
    return Usage("shadow IN RADIUS PRESET OUT.png (PRESET 0..9, another index keeps the linear curve)");
  TRef<TSysBitmap> bitmap = LoadPicture(args[0]);
  if (!bitmap) return 2;
  TRef<TShadowProducer> producer = MakeRef<TShadowProducer>(TResampleCallback{});
  producer->Color = 0xFF000000;
  producer->Radius = radius;
  producer->GetCurves().SetPreset(preset);
  TRef<TImage> picture = ImageFromBitmap(bitmap.Get(), false, u"draw2d");
  TRef<TImage> shadow = producer->Render(picture.Get());
  auto* out = static_cast<TSysBitmap*>(shadow->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TSysBitmap>()));
  return SavePng(*out, args[3]) ? 0 : 2;
}

}  // namespace draw2d
