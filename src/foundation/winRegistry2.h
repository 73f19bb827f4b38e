// Read access to the Windows registry: open a key, read string values with
// a default, close. Every raw registry call is a virtual operation, so
// another implementation can stand behind the same interface; callers make
// the object through CreateRegistry.
//
// Linux has no registry: the raw operations answer as a registry without
// keys (opening fails with "file not found"), so every read yields its
// default.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"

namespace winRegistry2 {

using HKEY = uint64_t;
using LSTATUS = int32_t;

inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;

inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_WRITE = 0x20006;
inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

inline constexpr uint32_t REG_SZ = 1;

// The access mask of an access level: 0 read, 1 write, 2 all access.
// Other levels give 0.
uint32_t AccessMaskOf(int32_t accessIndex);

// One registry object holds at most one open key. The raw operations take
// the key explicitly and return true when the system call succeeded; a
// name passed empty stands for the key's default value. No operation
// raises: failure shows as false, -1, the default or an empty string.
class TRegistry : public TRefObject {
 public:
  HKEY Key = 0;
  bool IsOpen = false;

  // Closes the key.
  void Dispose() override;

  // The name of subkey index (complete, however long).
  virtual bool EnumKeys(HKEY key, uint32_t index, String& name);
  virtual bool CreateKey(HKEY root, StringView name, uint32_t access, HKEY& key);
  virtual bool DeleteKey(HKEY root, StringView name);
  virtual bool OpenKeyRaw(HKEY root, StringView name, uint32_t access, HKEY& key);
  // The system's result code (0 on success).
  virtual LSTATUS CloseKeyRaw(HKEY key);
  virtual bool SaveKey(HKEY key, StringView fileName);
  // nameLength is in characters; size is in bytes (in: room in data, out:
  // the value's size).
  virtual bool EnumValues(HKEY key, uint32_t index, String& name, uint32_t& nameLength, uint32_t& type,
                          uint32_t& size, void* data);
  virtual bool DeleteValue(HKEY key, StringView name);
  // type and data may be null; size is in bytes (in: room in data, out: the
  // value's size).
  virtual bool QueryValue(HKEY key, StringView name, uint32_t* type, void* data, uint32_t& size);
  virtual bool SetValue(HKEY key, StringView name, uint32_t type, const void* data, uint32_t size);
  virtual bool SetValueEx(HKEY key, StringView name, uint32_t type, const void* data, uint32_t spare,
                          uint32_t size);

  // Closes the open key, then opens root\name with the access of the level;
  // the result is IsOpen.
  bool OpenKey(HKEY root, StringView name, int32_t accessIndex);
  void CloseKey();
  // The value's size in bytes; -1 when no key is open or the query fails.
  int32_t GetValueSize(StringView name);
  // The value as UTF-16 text (its type is not examined). A value of fewer
  // than 3 bytes gives the empty string. False (s untouched) when the value
  // cannot be sized; false with s empty when it cannot be read.
  bool ReadStringValue(StringView name, String& s);
  // The value, or def when it cannot be read.
  String ReadString(StringView name, StringView def);

 protected:
  // How string values come from QueryValue, for an implementation whose
  // values are not UTF-16: the bytes of one character (a value of at most
  // that many bytes holds no more than its terminating zero), and the text
  // of a value's bytes with the terminating zero dropped.
  virtual uint32_t TextUnitSize();
  virtual String TextOfValue(std::span<const uint8_t> bytes);
};

using TRegistryFactory = std::function<TRef<TRegistry>()>;

// The process-wide factory hook; set at start-up to make a TRegistry.
TRegistryFactory& CreateRegistryHook();
// A new registry object from the hook; nil when the hook is empty.
TRef<TRegistry> CreateRegistry();

}  // namespace winRegistry2
