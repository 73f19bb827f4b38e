// Generated mask pictures: soft-edged rectangles and ellipses (grey, white
// inside) and the normal maps of the lens, wave and ripple distortions (x,
// y, z of the surface normal in red, green, blue). A picture is asked for by
// a "PresetedMask:" name that carries every parameter, so the name is also
// the key under which the image cache shares it.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "imaging/Resample.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovImage.h"

// Kinds of preset picture.
inline constexpr uint8_t kMaskRoundRect = 0;
inline constexpr uint8_t kMaskEllipse = 1;
inline constexpr uint8_t kMaskLens = 2;
inline constexpr uint8_t kMaskWaves = 3;
inline constexpr uint8_t kMaskRipple = 4;

struct TPresetMaskParams {
  uint8_t MaskKind = kMaskRoundRect;
  // Kinds 0, 1: soft edge in percent; kind 2: depth divisor (z x 100 / soft).
  float MaskSoft = 0;
  // Kind 0: corner radius in percent of half the shorter side; kind 3:
  // waves across the picture; kind 4: rings.
  float MaskAmount = 0;
  float MaskPhase = 0;         // kinds 3, 4: percent of a full wave
  bool MaskZeroPhase = false;  // kind 3: the wave starts at zero
  float MaskAngle = 0;         // kind 3: direction of the tilt, degrees
  int32_t MaskWidth = 512;
  int32_t MaskHeight = 512;
  int32_t MaskOrientation = 0;  // kind 3: 1, 2, 3 = 90, 180, 270 degrees
};

inline constexpr char16_t kPresetMaskPrefix[] = u"PresetedMask:";

// Reads the nine ":"-separated fields after the prefix (the prefix itself is
// not examined) into p, which starts from the defaults (zeros, 512 x 512).
// A field that is not a finite number, is out of range or is 256 characters
// or longer keeps its default; an unknown kind reads as 0.
void ParsePresetMaskName(TPresetMaskParams& p, StringView name);
// The name of the parameters; numbers with sixteen decimals of their single
// value, trailing zeros and a bare point removed.
String PresetMaskName(const TPresetMaskParams& p);
// A number as the name writes it.
std::string PresetMaskNumber(float value);
// True when the size is one the generator draws (1.. each side and within the
// picture limits).
bool PresetMaskSizeAllowed(const TPresetMaskParams& p);

class TMaskGenerator : public TRefObject {
 public:
  // Asked after each row; a true stop flag ends the drawing (the rows left
  // undrawn stay black, a lens is then not smoothed).
  TResampleCallback OnProgress;

  // The picture as a new "R8G8B8" bitmap, nil when the size is not allowed
  // or the kind is unknown.
  TRef<TSysBitmap> RenderBitmap(const TPresetMaskParams& p);
  // The same wrapped in an image named with PresetMaskName; nil likewise.
  TRef<TImage> Render(const TPresetMaskParams& p);

 private:
  bool Stopped();
  void DrawRoundRect(TSysBitmap& b, const TPresetMaskParams& p);
  void DrawEllipse(TSysBitmap& b, const TPresetMaskParams& p);
  void DrawLens(TSysBitmap& b, const TPresetMaskParams& p);
  void DrawWaves(TSysBitmap& b, const TPresetMaskParams& p);
  void DrawRipple(TSysBitmap& b, const TPresetMaskParams& p);
};
