/*
 * Looks up library symbols with dlsym() and divides FFmpeg rationals; a zero handle never reaches
 * dlsym(), it counts as a missing name.
 */
#include "media/_MyUtils.h"

#include <dlfcn.h>

#include "foundation/ovException.h"

void LoadFunction(StringView /*path*/, win32::HMODULE handle, const char* name, void*& entry, bool optional) {
  entry = handle != 0 ? dlsym(reinterpret_cast<void*>(intptr_t(handle)), name) : nullptr;
  if (!entry && !optional) OV_FAIL(u"Load function " + FromUTF8(name) + u" error");
}

double AVRationalToDouble(AVRational q) { return double(q.num) / double(q.den); }
