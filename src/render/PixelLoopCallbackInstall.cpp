// Hands the application's load callback to the pixel loops of the imaging
// library, which cannot see the application library itself. This library
// links both, and every program that draws links it.
#include "app/udLoadCallBack.h"
#include "imaging/ovPropUtils.h"

namespace {
const bool installed = [] {
  PixelLoopCallbackHook() = [](TRefObject* sender) { return CallLoadCallback(sender); };
  return true;
}();
}  // namespace
