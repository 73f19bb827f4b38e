// Folder and file services above the basic file utilities: one directory
// entry as a record, folder enumeration with typed folder errors, and the
// folders the shell names (application data, the Windows folder, the
// temporary folder). The disk is reached through FileAPIClass.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/udFileUtils.h"
#include "foundation/udTypes.h"

OV_DECLARE_FILE_ERROR(EFolderError, EFileError)
OV_DECLARE_FILE_ERROR(EFolderAccessDenied, EFolderError)
OV_DECLARE_FILE_ERROR(EFolderNotFound, EFolderError)

// One directory entry as a search found it.
struct TFileParams {
  String Name;
  // 0-based position of the last "." of Name; Name's length when it has none.
  int32_t ExtensionStart = 0;
  // There are no 8.3 names here, so this is Name.
  String ShortName;
  uint16_t Attributes = 0;  // the low half of the system attributes
  bool IsDirectory = false;
  int64_t Size = 0;         // 0 for folders
  int64_t SizeOnDisk = 0;   // Size for files (nothing is compressed here), 0 for folders
  TSystemTime Created{};    // local time
  TSystemTime LastAccess{};
  TSystemTime LastWrite{};
};

// Fills params from one search result.
void FillFileParams(const win32::WIN32_FIND_DATAW& data, TFileParams& params);

// The attributes of a path: from the attribute query, else from a search
// for the path; false when neither finds it.
bool GetPathAttributes(const String& path, uint32_t& attributes);
// The entry of a path; a link whose entry cannot be searched is searched
// through its target. False when nothing other than "." or ".." is found.
bool GetFileParams(const String& path, TFileParams& params);

// Called for each entry with the count of entries taken so far; the entry
// is counted when it answers true; setting stop ends the enumeration.
using TEnumFolderCallback =
    std::function<bool(void* userData, int32_t count, const TFileParams& params, bool& stop)>;

// Searches folder for mask and returns the number of entries taken ("."
// and ".." never are); without a callback every entry counts. A folder
// without matches gives 0. A missing folder raises EFolderNotFound, a
// folder that may not be listed EFolderAccessDenied (unless it is a link,
// whose target is enumerated instead), other failures EFolderError.
// Whatever the callback raises passes through after the search is closed.
int32_t EnumerateFolder(void* userData, const String& folder, const String& mask,
                        const TEnumFolderCallback& callback);

// Kind 0 is the common application data folder, 1 the local application
// data folder, 2 the roaming application data folder (the XDG folders, see
// win32::SHGetSpecialFolderPathW); other kinds give an empty path. Without
// a shell folder the environment's "LOCALAPPDATA" (kind 1) or "APPDATA".
String SpecialFolder(int32_t kind, bool trailingDelimiter);
// The Windows folder: the environment's "SYSTEMROOT", else "C:\Windows"
// (Linux has none, so such paths are never found).
String WindowsFolder(bool trailingDelimiter);
// The first existing folder named by the environment's "TEMP", "TMP" or
// "TMPDIR"; else the user's private folder ($XDG_RUNTIME_DIR when it is a
// folder of this user closed to others, else /tmp/vekplayer-<uid> made so);
// else the program's folder.
String TempFolder(bool trailingDelimiter);

// The Windows form of an environment value used as a path: an absolute
// Linux path becomes its "Z:\" form; anything else stays as it is.
String EnvironmentPath(const String& value);
