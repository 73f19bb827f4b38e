// The program's own resources (what FindResource/LoadResource reach on
// Windows), read from the ".ovres" container that the build packs from
// assets/ and links into the program.
//
// Types: "RCDATA" for data resources, "icogrp" for icon groups, "icon" for
// icons, or any other type name the container holds. Type and resource
// names compare case-insensitively (Unicode simple case folding), as
// Windows compares resource names.
//
// The container is parsed once, on first use, and kept for the life of the
// process; the calls are safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/ovString.h"
#include "platform/win32/winFiles.h"

namespace win32 {

// --- The ".ovres" container format (header-only: the packer shares it) ---
//
// "OVRES0", then entries (a 32-bit little-endian byte count and the bytes),
// then the directory: an object-text document in UTF-8 with one section per
// type and one "key=offset" line per resource, then the directory's byte
// count as the last 4 bytes.

inline constexpr char kOvResMagic[] = "OVRES0";
inline constexpr int32_t kOvResMagicSize = 6;
// The magic and the directory length: nothing shorter is a container.
inline constexpr int32_t kOvResMinSize = 14;

// The directory key of a resource name: a name beginning with a digit or
// "_" gets one more "_" in front, so that it never reads as a number and
// the rule can be undone. Empty for an empty name.
inline String OvResKey(StringView name) {
  String key;
  if (!name.empty() && ((name[0] >= u'0' && name[0] <= u'9') || name[0] == u'_')) key += u'_';
  key += name;
  return key;
}

// The resource name of a directory key: one leading "_" removed.
inline String OvResNameOfKey(StringView key) {
  if (!key.empty() && key[0] == u'_') key.remove_prefix(1);
  return String(key);
}

// --- The program's own resources ---

// Numbered resource types, as modules name them.
inline constexpr uint32_t RT_ICON = 3;
inline constexpr uint32_t RT_RCDATA = 10;
inline constexpr uint32_t RT_GROUP_ICON = 14;

// The container's name of a numbered type: "icon", "RCDATA", "icogrp", else
// the number's decimal text.
String ResourceTypeName(uint32_t type);

// The program's own module for a nil name (not 0, as on Windows); every
// other module is unknown here: 0, last error ERROR_MOD_NOT_FOUND. The
// program's module needs no freeing.
HMODULE GetModuleHandleW(const char16_t* moduleName);

inline constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x02;
inline constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x20;

// Loading a module for its resources. Windows modules have no meaning on
// Linux: only the program's own file (the same file as ProgramFilePath,
// whatever the path's letter case or links) loads, as the program's module
// whose resources are the embedded container. Anything else gives 0 with
// ERROR_MOD_NOT_FOUND (missing file) or ERROR_BAD_EXE_FORMAT. `file` must be
// 0.
HMODULE LoadLibraryExW(StringView path, HANDLE file, DWORD flags);
// True for the program's module (which stays loaded); false with
// ERROR_INVALID_HANDLE for any other value.
BOOL FreeLibrary(HMODULE module);

// Copies the bytes of resource `name` of `type` into `out`. False (and `out`
// emptied) when the resource does not exist or the container is malformed.
// A resource of 0 bytes counts as present with an empty `out`.
bool LoadModuleResource(StringView type, StringView name, std::vector<uint8_t>& out);

// The names of every resource of `type`, in the container's order, as they
// were stored (the "_" prefix the container adds to names beginning with a
// digit or "_" is removed). Empty when the type does not exist.
std::vector<String> ListModuleResources(StringView type);

// The embedded container's raw bytes (the whole ".ovres" file).
std::span<const uint8_t> ModuleResourceContainer();

// For tests: makes `bytes` (a whole ".ovres" file, copied) the program's
// container in place of the embedded one; an empty span restores the
// embedded container.
void SetModuleResourceContainerForTesting(std::span<const uint8_t> bytes);

}  // namespace win32
