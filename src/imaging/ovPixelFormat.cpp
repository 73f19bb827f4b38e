/*
 * Defines the process-wide format pointers and the two lookup hooks. The pointers start as nil and
 * the hooks as functions that fail with an assertion, so formats can be used only after the
 * registry has filled them in.
 */
#include "imaging/ovPixelFormat.h"

#include "foundation/ovException.h"

TPixelFormat* pfY8 = nullptr;
TPixelFormat* pfA8 = nullptr;
TPixelFormat* pfR8G8B8 = nullptr;
TPixelFormat* pfA8R8G8B8 = nullptr;
TPixelFormat* pfA16R16G16B16 = nullptr;
TPixelFormat* pfB8G8R8 = nullptr;
TPixelFormat* pfA8B8G8R8 = nullptr;
TPixelFormat* pfB5G6R5 = nullptr;
TPixelFormat* pfB5G5R5X1 = nullptr;
TPixelFormat* pfX8B8G8R8 = nullptr;
TPixelFormat* pfA8r8g8b8 = nullptr;
TPixelFormat* pfA8b8g8r8 = nullptr;
TPixelFormat* DefaultPixelFormat = nullptr;

namespace {

// Constant-initialised, so a call from any module's start-up finds either
// these or the installed registry, never garbage.
TPixelFormat* MissingFormatRegistry(StringView) {
  OV_FAIL(u"PixelFormatByName is not assigned: the module SysPixelFormat must be linked into the program");
}

TPixelConverter* MissingConverterRegistry(TPixelFormat*, TPixelFormat*) {
  OV_FAIL(u"GetPixelConverter is not assigned: the module SysPixelFormat must be linked into the program");
}

}  // namespace

// A function address is a constant initialiser: it is in place before any start-up code runs and
// cannot overwrite a registry installed early.
TPixelFormatByNameFunc PixelFormatByNameHook = MissingFormatRegistry;
TPixelConverterFunc PixelConverterHook = MissingConverterRegistry;
