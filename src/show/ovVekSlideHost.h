// The slide host: one per show, shared by every slide and object of it. It
// carries what the player tells the model (frame size, document sections,
// design size, slide count) and the cancel check that long renderings
// poll. Generated pictures (buttons, masks, shadows, texts) and the show's
// file accessor are attached by the modules that make them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/ovIni.h"
#include "foundation/ovString.h"
#include "imaging/ovBitmap.h"

class TColorProfile;

class TVekSlideHost : public TRefObject {
 public:
  using TFrameSizeFunc = std::function<TSize()>;
  using TSectionFunc = std::function<TIniList*(StringView name)>;

  TFrameSizeFunc FrameSize;  // required
  TSectionFunc Section;      // required
  String ButtonFolder;
  int32_t SlideCount = 0;
  // Display sizes are multiplied by this when a texture size is chosen.
  double OversamplingFactor = static_cast<double>(1.3333f);
  TSize DesignSize{0, 0};
  std::array<bool, 2> DecodeSwitches{false, false};
  TColorProfile* ColorProfile = nullptr;  // not owned; nil: the default profile

  // Both functions must be given.
  TVekSlideHost(TFrameSizeFunc frameSize, TSectionFunc section, String buttonFolder = {});

  TSize GetFrameSize() const { return FrameSize(); }
  // Asks the load callback; true when the caller should stop.
  bool LoadCallbackCheck();
};

// $RRGGBB mapped into the host's colour profile; unchanged while colour
// management is off.
uint32_t ManagedRGB(const TVekSlideHost* host, uint32_t rgb);
