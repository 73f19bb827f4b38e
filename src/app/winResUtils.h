// The resources of a Windows module (an executable or library loaded as
// data) as a resource source, and the opener this module puts in front of
// ResSourceHook for ".dll" and ".exe" paths.
//
// On Linux the only module that loads is the program itself (win32's
// LoadLibraryExW), whose resources are the container packed from assets/;
// every other module path is handed on to the previous opener. Since Linux
// programs carry no extension, the opener also takes the program's own path
// (ExeFileName) whatever its extension.
#pragma once

#include <cstdint>

#include "app/ovResUtils.h"
#include "platform/win32/winFiles.h"

// A listing that stops after MaxCount names.
class TResList2 : public TResList {
 public:
  int32_t MaxCount = 0;
  using TResList::TResList;
};

class TWinResSource : public TResSource {
 public:
  String ModuleName;
  win32::HMODULE Module = 0;
  uint8_t OwnsModule = 0;

  // Releases the held module (freed only when owned), then keeps module;
  // with a module also its name and ownership. True when module is not 0.
  bool SetModule(const String& name, win32::HMODULE module, bool owns);

  // Nil without a module, for maxCount 0 or below, for a type the module
  // cannot have (kind 2 whose Name is not a number from 1 to 65535), and
  // when no name exists. Stops after maxCount names.
  TRef<TResList> ListNames(const TResType& type, int32_t maxCount) override;
  // A name that is a number from 0 to 65535 names that identifier ("007" is
  // 7); any other name is looked up as text, without letter case.
  std::vector<uint8_t> ReadResource(const TResType& type, StringView name) override;
  void Dispose() override;
};

// The module's number of a resource type: 14 for icon groups, 3 for icons,
// the number in Name for kind 2; 0 when there is none.
uint32_t ModuleResourceType(const TResType& type);

// The opener installed in ResSourceHook at start-up: a ".dll" or ".exe"
// path, or the program's own path, loaded as a module for its resources
// (the source owns it); any other path, or a module that does not load,
// goes to previous (nil when it is empty).
TRef<TResSource> OpenModuleResSource(const String& path, const TResSourceHookFunc& previous);
