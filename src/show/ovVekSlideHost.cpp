#include "show/ovVekSlideHost.h"

#include <utility>

#include "app/udLoadCallBack.h"
#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "imaging/ovColorProfile.h"
#include "show/ColorGradeGenerator.h"

TVekSlideHost::TVekSlideHost(TFrameSizeFunc frameSize, TSectionFunc section, String buttonFolder)
    : FrameSize(std::move(frameSize)), Section(std::move(section)), ButtonFolder(std::move(buttonFolder)) {
  OV_ASSERT(static_cast<bool>(FrameSize), u"Slide host without a frame size");
  OV_ASSERT(static_cast<bool>(Section), u"Slide host without document sections");
}

bool TVekSlideHost::LoadCallbackCheck() { return !CallLoadCallback(this); }

uint32_t ManagedRGB(const TVekSlideHost* host, uint32_t rgb) {
  if (ColorManagementDisabled()) return rgb;
  const TFColor in{static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16)};
  TFColor out = in;
  TColorProfile::TransformColor(host ? host->ColorProfile : nullptr, out, in);
  return (static_cast<uint32_t>(out.R) << 16) | (static_cast<uint32_t>(out.G) << 8) | out.B;
}
