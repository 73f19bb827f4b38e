// Per-process temporary folders.
//
// Every folder lives under one root shared by the user's processes: the
// folder "ORVANE_TEMP_ROOT1" in $XDG_RUNTIME_DIR when that is a folder of
// this user closed to others, else "/tmp/ORVANE_TEMP_ROOT1-<uid>". The root
// must be a real folder (not a link) owned by the user with mode 0700; it is
// made so when missing. Each folder "[<GUID>]" has a sibling lock file
// "[<GUID>].lock" that its process holds locked (flock) while it runs; the
// system drops the lock however the process ends. The first request of a
// process removes the leftovers of ended processes: folders whose lock is
// no longer held. Removal never follows a symbolic link, so a link planted
// among the leftovers deletes nothing outside the root.
//
// Called on the main thread.
#pragma once

#include <string>

#include "foundation/ovString.h"

// The root's name inside the per-user folder.
inline constexpr char16_t TempRootName[] = u"ORVANE_TEMP_ROOT1";

// The root with a trailing backslash, made and cleaned of leftovers on the
// first call. An unusable root raises EAssertionFailed with
// "DoravaVora Create Error: " and the root's path.
String GetTempRoot();

// A new, empty folder under the root, locked for the rest of the process;
// with a trailing backslash when asked. Raises EAssertionFailed
// ("DoravaVora Create Error: " and the path) when no folder can be made
// after a bounded number of attempts.
String GetUniqueTempName(bool trailingDelimiter);

// Leaves a folder this process made (as GetUniqueTempName gave it, with or
// without the trailing backslash) in place when the process ends: its lock
// is let go then, and the first start after this process removes it. False
// for a folder this process did not make.
bool KeepTempFolderAtExit(StringView path);

// Removes every folder this process made but the kept ones (a folder that
// cannot be removed keeps its lock file, so that a later process retries),
// lets every lock go, and forgets the root so that the next request
// computes it again. Runs at exit.
void FinalizeTempManager();

// The Linux path of the root for a given $XDG_RUNTIME_DIR value (null when
// unset), without making anything.
std::string TempRootLinuxPath(const char* runtimeDir);
