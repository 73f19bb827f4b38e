#include "app/winResUtils.h"

#include "app/ovLibUtils.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovNumeric.h"
#include "foundation/udFileUtils.h"
#include "platform/win32/winResources.h"

uint32_t ModuleResourceType(const TResType& type) {
  switch (type.Kind) {
    case rkIconGroup: return win32::RT_GROUP_ICON;
    case rkIcon: return win32::RT_ICON;
    default: {
      // Numbered types are 16-bit identifiers; 0 is none.
      int32_t number = 0;
      if (type.Name.empty() || !TryParseInt32(ToUTF8(type.Name), number)) return 0;
      return number >= 1 && number <= 0xFFFF ? static_cast<uint32_t>(number) : 0;
    }
  }
}

bool TWinResSource::SetModule(const String& name, win32::HMODULE module, bool owns) {
  if (Module != 0 && OwnsModule) win32::FreeLibrary(Module);
  Module = module;
  OwnsModule = 0;
  ModuleName.clear();
  if (module != 0) {
    ModuleName = name;
    OwnsModule = owns ? 1 : 0;
  }
  return module != 0;
}

TRef<TResList> TWinResSource::ListNames(const TResType& type, int32_t maxCount) {
  const uint32_t moduleType = ModuleResourceType(type);
  if (Module == 0 || maxCount <= 0 || moduleType == 0) return nullptr;
  // The program's module is the only one that loads; its resources are the
  // embedded container.
  if (Module != win32::GetModuleHandleW(nullptr)) return nullptr;
  auto list = MakeRef<TResList2>(type);
  list->MaxCount = maxCount;
  for (String& name : win32::ListModuleResources(win32::ResourceTypeName(moduleType))) {
    list->Add(std::move(name));
    if (list->Count >= maxCount) break;
  }
  if (list->Count == 0) return nullptr;
  return list;
}

std::vector<uint8_t> TWinResSource::ReadResource(const TResType& type, StringView name) {
  const uint32_t moduleType = ModuleResourceType(type);
  if (Module == 0 || moduleType == 0 || Module != win32::GetModuleHandleW(nullptr)) return {};
  // An identifier is stored under its decimal text.
  int32_t id = 0;
  String lookup(name);
  if (TryParseInt32(ToUTF8(name), id) && id >= 0 && id <= 0xFFFF) lookup = FromASCII(FormatInt(id));
  std::vector<uint8_t> bytes;
  win32::LoadModuleResource(win32::ResourceTypeName(moduleType), lookup, bytes);
  return bytes;
}

void TWinResSource::Dispose() {
  SetModule({}, 0, false);
  TResSource::Dispose();
}

TRef<TResSource> OpenModuleResSource(const String& path, const TResSourceHookFunc& previous) {
  const String ext = ExtractFileExt(path);
  const String expanded = ExpandMacroPath(path);
  if (SameTextFolded(ext, u".dll") || SameTextFolded(ext, u".exe") || SameFileName(expanded, ExeFileName())) {
    const win32::HMODULE module = win32::LoadLibraryExW(
        expanded, 0, win32::LOAD_LIBRARY_AS_DATAFILE | win32::LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module != 0) {
      auto source = MakeRef<TWinResSource>();
      source->SetModule(path, module, true);
      return source;
    }
  }
  return previous ? previous(path) : nullptr;
}

namespace {

// Puts the module opener in front of whatever opener was there.
const bool kModuleOpenerInstalled = [] {
  TResSourceHookFunc previous = ResSourceHook();
  ResSourceHook() = [previous](const String& path) { return OpenModuleResSource(path, previous); };
  return true;
}();

}  // namespace
