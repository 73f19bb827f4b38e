// Resolving a path that is a link. On Linux the reparse points of a file
// system are its symbolic links; they are never mount points.
#pragma once

#include "foundation/ovString.h"

// For a path whose attributes carry FILE_ATTRIBUTE_REPARSE_POINT: target is
// where the link points, as an absolute Windows path (a relative link is
// taken from the link's folder). False for any other path or an unreadable
// link. isMountPoint is always false here.
bool ResolveReparsePoint(const String& path, String& target, bool& isMountPoint);
