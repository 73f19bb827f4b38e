// The bilinear affine drawer: an "R8G8B8" or "A8R8G8B8" source drawn under
// any affine transform into a 24-bit (B, G, R) target, with opacity. All
// sampling is integer with 16-bit fractions. Border cells check every pixel
// and clamp the 2 x 2 neighbourhood at the source's edges; inner cells read
// their neighbourhoods without checks.
#pragma once

#include "imaging/SysAffineDrawer.h"

class TBilinearDrawer : public TImageDrawer {
 public:
  TBilinearDrawer() : TImageDrawer(8, 8) {}

  // The cell methods, public so that tests can call one on a marker of
  // their own. Positions start at the marker's SourceFixed and advance by
  // StepX per pixel and StepY per row, summed in 64 bits.
  static void BorderCell24(TAffineDrawer& drawer, const TMarker& marker, TSysBitmap& target);
  static void InnerCopyCell24(TAffineDrawer& drawer, const TMarker& marker, TSysBitmap& target);
  static void InnerBlendCell24(TAffineDrawer& drawer, const TMarker& marker, TSysBitmap& target);
  static void BorderCell32(TAffineDrawer& drawer, const TMarker& marker, TSysBitmap& target);
  static void InnerBlendCell32(TAffineDrawer& drawer, const TMarker& marker, TSysBitmap& target);
  static void InnerCopyCell32(TAffineDrawer& drawer, const TMarker& marker, TSysBitmap& target);

 protected:
  // False for an empty source; else SourceRect (0, 0, W, H), InnerRect
  // (0, 0, W - 1, H - 1), CoreRect InnerRect for an opaque 24-bit source at
  // full opacity (else empty), and the cell methods for the source format
  // and the opacity.
  bool PrepareSource() override;
};
