#include "platform/win32/winResources.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <sys/stat.h>

#include "foundation/ovIni.h"
#include "foundation/ovIniParser2.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovStream.h"
#include "platform/win32/winPaths.h"

// Bracket the container that the build links in (programResources.S).
extern "C" const uint8_t ov_module_ovres_start[];
extern "C" const uint8_t ov_module_ovres_end[];

namespace win32 {

namespace {


int32_t ReadInt32LE(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);  // the build hosts are little-endian, as the format
  return static_cast<int32_t>(v);
}

// One container and its parsed directory (nil when the container is
// malformed, which makes every lookup fail).
struct TModuleContainer {
  std::vector<uint8_t> Owned;  // a test's container; empty for the embedded one
  std::span<const uint8_t> Bytes;
  TRef<TIniFile> Directory;
  bool Parsed = false;
};

// Checks the frame (magic, directory length) and reads the directory.
TRef<TIniFile> ParseDirectory(std::span<const uint8_t> bytes) {
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (size < kOvResMinSize) return nullptr;
  if (std::memcmp(bytes.data(), kOvResMagic, kOvResMagicSize) != 0) return nullptr;
  const int64_t length = ReadInt32LE(bytes.data() + size - 4);
  const int64_t start = (size - 4) - length;
  if (start < kOvResMagicSize || start > size - 4 || length >= kMaxIniTextSize) return nullptr;
  auto text = MakeRef<TStringStream>(
      std::string(reinterpret_cast<const char*>(bytes.data() + start), static_cast<size_t>(length)));
  auto directory = MakeRef<TIniFile>();
  if (!directory->LoadFromStream(text.Get())) return nullptr;
  return directory;
}

// The process's container. The directory's lookups build hash tables on
// first use, so every access holds the lock.
std::mutex& ContainerLock() {
  static std::mutex lock;
  return lock;
}

TModuleContainer& Container() {
  static TModuleContainer container;
  if (!container.Parsed) {
    if (container.Bytes.empty() && container.Owned.empty())
      container.Bytes = ModuleResourceContainer();
    container.Directory = ParseDirectory(container.Bytes);
    container.Parsed = true;
  }
  return container;
}

// The section of a type; nil for an empty type (which would name the
// document's own lines) and for a type the container lacks.
TIniList* FindType(TIniFile* directory, StringView type) {
  if (!directory || type.empty()) return nullptr;
  TIniList* section = TIniList::FindSection(directory, type);
  return section == directory ? nullptr : section;
}

}  // namespace

String ResourceTypeName(uint32_t type) {
  switch (type) {
    case RT_ICON: return u"icon";
    case RT_RCDATA: return u"RCDATA";
    case RT_GROUP_ICON: return u"icogrp";
    default: return FromASCII(FormatInt(type));
  }
}

HMODULE GetModuleHandleW(const char16_t* moduleName) {
  if (!moduleName) return kProgramModule;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return 0;
}

HMODULE LoadLibraryExW(StringView path, HANDLE file, DWORD /*flags*/) {
  if (file != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string linuxPath;
  const uint32_t error = ResolvePath(path, linuxPath);
  if (error != ERROR_SUCCESS) {
    SetLastError(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_MOD_NOT_FOUND
                                                                                  : error);
    return 0;
  }
  struct stat wanted {}, self {};
  if (stat(linuxPath.c_str(), &wanted) != 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (stat(ProgramFilePath().c_str(), &self) == 0 && wanted.st_dev == self.st_dev &&
      wanted.st_ino == self.st_ino)
    return kProgramModule;
  SetLastError(ERROR_BAD_EXE_FORMAT);
  return 0;
}

BOOL FreeLibrary(HMODULE module) {
  if (module == kProgramModule) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

std::span<const uint8_t> ModuleResourceContainer() {
  return {ov_module_ovres_start, static_cast<size_t>(ov_module_ovres_end - ov_module_ovres_start)};
}

void SetModuleResourceContainerForTesting(std::span<const uint8_t> bytes) {
  std::lock_guard guard(ContainerLock());
  TModuleContainer& c = Container();
  c.Directory = nullptr;
  c.Owned.assign(bytes.begin(), bytes.end());
  c.Bytes = c.Owned.empty() ? ModuleResourceContainer() : std::span<const uint8_t>(c.Owned);
  c.Parsed = false;
}

bool LoadModuleResource(StringView type, StringView name, std::vector<uint8_t>& out) {
  out.clear();
  if (name.empty()) return false;
  std::lock_guard guard(ContainerLock());
  TModuleContainer& c = Container();
  TIniList* section = FindType(c.Directory.Get(), type);
  if (!section) return false;
  TIniItem* item = TIniList::FindItem(section, OvResKey(name));
  if (!item) return false;
  // An entry is its 32-bit count and its bytes; it must end before the
  // last byte of the container (the directory length follows it anyway).
  const int64_t size = static_cast<int64_t>(c.Bytes.size());
  const int64_t offset = TIniItem::AsInteger(item, 0);
  if (offset <= 0 || offset + 4 >= size) return false;
  const int64_t count = ReadInt32LE(c.Bytes.data() + offset);
  if (count < 0 || offset + count + 4 >= size) return false;
  const uint8_t* data = c.Bytes.data() + offset + 4;
  out.assign(data, data + count);
  return true;
}

std::vector<String> ListModuleResources(StringView type) {
  std::vector<String> names;
  std::lock_guard guard(ContainerLock());
  TIniList* section = FindType(Container().Directory.Get(), type);
  for (int32_t i = 0; i < TIniList::GetCount(section); ++i) {
    TIniItem* item = section->Item(i);
    if (!item->HasValue()) continue;
    String key = TIniItem::GetName(item);
    if (!key.empty()) names.push_back(OvResNameOfKey(key));
  }
  return names;
}

}  // namespace win32
