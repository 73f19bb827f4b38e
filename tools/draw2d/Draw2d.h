// draw2d: the CPU drawing modules from the shell, for checks against cairo,
// rsvg-convert, ImageMagick and numpy. One entry per command; each gets the
// arguments after its name and returns the exit status (0 written, 1 usage,
// 2 a file unreadable or unwritable, 3 the drawing failed).
#pragma once

#include <string>
#include <vector>

#include "imaging/SysBitmap.h"

namespace draw2d {

using TArgs = std::vector<std::string>;

int RunPath(const TArgs& args);
int RunAffine(const TArgs& args);
int RunThumb(const TArgs& args);
int RunNinePatch(const TArgs& args);
int RunHsl(const TArgs& args);
int RunShadow(const TArgs& args);

// A picture decoded through the loader registry as a new 32-bit "A8R8G8B8"
// bitmap of its own (straight alpha); nil, with a message, when unreadable.
TRef<TSysBitmap> LoadPicture(const std::string& name);
// A 24- or 32-bit bitmap as an 8-bit RGBA PNG (24-bit pixels opaque); false,
// with a message, when it cannot be written.
bool SavePng(TSysBitmap& bitmap, const std::string& name);

// Prints "usage: draw2d <text>" and returns 1.
int Usage(const char* text);

}  // namespace draw2d
