// Themed button styles: a short JSON text describes, for each of the three
// button states (normal, hover, pressed), a rounded rectangle with a border
// and a solid or gradient fill. The generator reads such a theme, draws the
// picture of one state and tells where that picture's nine slices lie, so
// the button producer can stretch it like a folder of slice pictures.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovString.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovImage.h"

// Every state picture is drawn on this layout and delivered two pixels
// wider and higher.
inline constexpr int32_t kThemeCanvasWidth = 1200;
inline constexpr int32_t kThemeCanvasHeight = 400;
inline constexpr int32_t kThemePictureWidth = kThemeCanvasWidth + 2;
inline constexpr int32_t kThemePictureHeight = kThemeCanvasHeight + 2;

// Fill kinds.
inline constexpr uint8_t kThemeFillSolid = 0;
inline constexpr uint8_t kThemeFillVertical2 = 1;
inline constexpr uint8_t kThemeFillVertical3 = 2;
inline constexpr uint8_t kThemeFillHorizontal2 = 3;
inline constexpr uint8_t kThemeFillHorizontal3 = 4;

// The look of one state.
struct TButtonStateStyle {
  double Radius = 0.1;  // corner radius, fraction of half the picture height
  double Width = 0.05;  // border width, fraction of a quarter of the height
  uint32_t Color = 0xFF808080;  // border, ARGB
  uint8_t FillType = kThemeFillSolid;
  uint32_t Color1 = 0xFF808080;  // solid fill, or first gradient colour
  uint32_t Color2 = 0xFF808080;  // last gradient colour
  uint32_t Color3 = 0xFF808080;  // middle gradient colour (three-colour kinds)
  // The value differs from the normal state's (hover and pressed only).
  bool RadiusDiffers = false;
  bool WidthDiffers = false;
  bool ColorDiffers = false;
  bool FillTypeDiffers = false;
  bool Color1Differs = false;
  bool Color2Differs = false;
  bool Color3Differs = false;
};

// Eight hexadecimal digits read in pairs at fixed places: alpha, blue,
// green, red; answered as $AARRGGBB. A pair with another character, or past
// the end, reads as 0 (so a leading "#" shifts every pair).
uint32_t ThemeColorFromHex(StringView text);

class TButtonGenerator : public TRefObject {
 public:
  String Name;
  TButtonStateStyle StyleNone;     // state 0
  TButtonStateStyle StyleHot;      // state 1
  TButtonStateStyle StylePressed;  // state 2

  // Reads the theme; text that is not JSON, or whose root is not an object
  // or a list, changes nothing. Then sets the differs flags of hover and
  // pressed against the normal state.
  void LoadTheme(StringView text);
  // The style a state draws with: hover and pressed take each value whose
  // flag is clear from the normal state. States above 2 draw as state 0.
  TButtonStateStyle GetStateStyle(int32_t state) const;
  // The state's picture, kThemePictureWidth x kThemePictureHeight
  // "A8R8G8B8", as a new unnamed image owning its bitmap.
  TRef<TImage> MakeStateImage(int32_t state);
  // The same as a bitmap.
  TRef<TDirectBitmap> DrawStateBitmap(int32_t state);
  // The slice borders of a state (its style as stored, without the merge):
  // left, top, right start, bottom start on the canvas layout.
  void GetSlices(TRect& rect, int32_t state) const;

 private:
  const TButtonStateStyle& Stored(int32_t state) const;
};
