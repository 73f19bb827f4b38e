/*
 * Fills the colours, fonts and style states that a form's controls share by reading named states
 * from the style store. TControlStyles runs Fill a second time once the device's scale is known,
 * so what controls read afterwards is the scaled set.
 */
#include "forms/ovControlStyles.h"

#include "foundation/ovColors.h"

namespace {

// Drops alpha and fills the members from the low byte up: 0xFF102030 gives 0x30, 0x20, 0x10 in
// member order.
TFColor RGBPart(uint32_t argb) {
  return TFColor{static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb >> 16)};
}

}  // namespace

uint32_t MoveColor96(uint32_t from, uint32_t to, bool withAlpha) {
  uint32_t moved = LerpColor(from, to, 96);
  // The top byte of from is put back, so an opaque from stays opaque whatever alpha to has.
  if (!withAlpha) moved = (moved & 0x00FFFFFF) | (from & 0xFF000000);
  return moved;
}

TColorStyles::TColorStyles(TStylesStore* store, float scale) : Store(store) { Fill(scale); }

void TColorStyles::Fill(float scale) {
  DefState = Store->GetState(u"default", u"def", scale);
  TextState = Store->GetState(u"txt", u"def", scale);
  SelState = Store->GetState(u"txt", u"sel", scale);
  InfoState = Store->GetState(u"default", u"info", scale);

  DefFont = DefState->Font;
  TextFont = TextState->Font;
  SelFont = SelState->Font;
  DlgLinkFont = DefFont;
  LinkFont = DefFont;

  DefFone = DefState->Fone;
  TextFone = TextState->Fone;
  SelFone = SelState->Fone;
  InfoFone = InfoState->Fone;
  DefFrame = DefState->FrameColor;
  TextFrame = TextState->FrameColor;
  SelFrame = SelState->FrameColor;
  DlgFone = Store->GetState(u"default", u"dlg", scale)->Fone;

  if (Store->Dark) {
    ShadeColor = Store->BlendColor(-0.2);
    MixColor = Store->BlendColor(0.5);
  } else {
    ShadeColor = Store->BlendColor(0.2);
    MixColor = MoveColor96(SelFone, DefFone, true);
  }
  Light3D = Store->ParseColor(u"3DLight", DefFrame);
  HiLight3D = Store->ParseColor(u"3DHiLight", DefFrame);
  Shadow3D = Store->ParseColor(u"3DShadow", DefFrame);
  DkShadow3D = Store->ParseColor(u"3DDkShadow", DefFrame);

  // Needs SelFone and DefFrame from above. The link fonts are copies of DefFont, so recolouring
  // them leaves it alone.
  const TFColor link = RGBPart(MoveColor96(SelFone, DefFrame, false));
  DlgLinkFont.Color = link;
  DlgLinkFont.Color2 = RGBPart(DlgFone);
  LinkFont.Color = link;
}

TControlStyles::TControlStyles(TStylesStore* store, TDeviceDpi dpi) : TColorStyles(store) {
  Fill(0);
  // 96 DPI is scale 1, so 144 DPI gives 1.5.
  ScaleX = dpi.X * (1.0 / 96);
  ScaleY = dpi.Y * (1.0 / 96);
  Fill(static_cast<float>(ScaleX));
}
