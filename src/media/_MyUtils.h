// Small FFmpeg helpers: resolving an entry point by name and rational
// numbers as doubles.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include "foundation/ovString.h"
#include "platform/win32/winFiles.h"

// The address of name in the library, stored in entry (nil when missing).
// A mandatory name that the library does not export raises EAssertionFailed
// "Load function " + name + " error".
void LoadFunction(StringView path, win32::HMODULE handle, const char* name, void*& entry, bool optional);

template <typename F>
void LoadFunction(StringView path, win32::HMODULE handle, const char* name, F& entry, bool optional) {
  void* p = nullptr;
  LoadFunction(path, handle, name, p, optional);
  entry = reinterpret_cast<F>(p);
}

// num / den in double precision; a zero denominator gives an infinity or a
// NaN.
double AVRationalToDouble(AVRational q);
