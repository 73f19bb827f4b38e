#include "forms/ovDrawFormServices.h"

#include <array>

#include "foundation/ovException.h"

uint8_t FormDrawMode = 1;

namespace {

std::array<TRef<TControlStyles>, 2>& SharedStyles() {
  static std::array<TRef<TControlStyles>, 2> styles;
  return styles;
}

}  // namespace

void ResetSharedControlStyles() {
  for (auto& s : SharedStyles()) s = nullptr;
}

// ---- Root control

void TRootControl::Dispose() {
  Styles = nullptr;
  TFrameControl::Dispose();
}

TControlStyles* TRootControl::GetStyles() {
  if (Styles) return Styles.Get();
  OV_ASSERT(StylesIndex < 2, u"TRootControl: no such colour scheme");
  TRef<TControlStyles>& shared = SharedStyles()[StylesIndex];
  if (!shared) {
    TStylesStore* store = GetStylesStore(StylesIndex);
    if (!store) return nullptr;
    TDeviceDpi dpi;
    if (Frame && Frame->Device) dpi = TDeviceDpi{Frame->Device->DpiX, Frame->Device->DpiY};
    shared = MakeRef<TControlStyles>(store, dpi);
  }
  Styles = shared;
  return Styles.Get();
}
