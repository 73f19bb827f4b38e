// The real colour transform: whole bitmaps converted between two ICC
// profiles by Little CMS (through the lcms2 binding). The module installs
// ICCTransformProvider in ColorTransformHook at start-up; a provider that
// was installed before it is asked first.
#pragma once

#include <cstdint>

#include "imaging/ovColorProfile.h"

class TICCColorTransform : public TColorTransform {
 public:
  using TColorTransform::TColorTransform;

  // Converts the whole bitmap in place from Source's ICC data to Dest's:
  // 24-bit pixels as blue, green, red; 32-bit pixels with the fourth byte
  // kept. Premultiplied pixels are converted in straight form and
  // premultiplied again. Other depths, and profiles the engine cannot open,
  // leave the pixels unchanged.
  void Transform(TSysBitmap* bitmap) override;
};

// Asks previous first (when set); a non-nil answer is the result. Otherwise
// a new TICCColorTransform; source and dest must be assigned (assertion
// failure).
TRef<TColorTransform> ICCTransformProvider(const TColorTransformFunc& previous, TColorProfile* source,
                                           TColorProfile* dest, intptr_t a, intptr_t b);
// Puts the provider into ColorTransformHook once (the module's start-up
// does it).
void InstallICCTransformProvider();
