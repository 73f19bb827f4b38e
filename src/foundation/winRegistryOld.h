// Registry access with writing: open a key, read string values with a
// default, create keys, write string values, test values. Every registry
// call goes through one process-wide gate object that uses either the
// wide-character API (TRegApiGate) or the 8-bit API (TRegApiGate9x, which
// converts names with the system's ANSI code page).
//
// Linux has no registry: the gates answer as a registry that holds no keys
// and lets nothing be created or written, so every read yields its default
// and every write reports failure. The result codes are the Windows ones:
// reads and opens find nothing (2, file not found), enumerations end at
// once (259, no more items), creating, writing and saving are refused (5,
// access denied: the registry is read-only rather than missing), closing
// finds no open key (6, invalid handle).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "foundation/winRegistry2.h"

namespace winRegistryOld {

using winRegistry2::HKEY;
using winRegistry2::LSTATUS;

inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;
inline constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;

// The registry API behind TRegistry, one operation per system call. Each
// returns the system's result code (0 on success). Names are passed as
// given; an empty value name is the key's default value. Sizes are in
// bytes (in: room in data, out: the value's size); name lengths are in
// characters (in: room including the terminating zero, out: the length).
class TRegApiGate : public TRefObject {
 public:
  // Whether names and string values travel as UTF-16 (false: in the ANSI
  // code page).
  virtual bool IsUnicode();
  // The name of subkey index into a buffer of nameLength characters.
  virtual LSTATUS EnumKeyBuf(HKEY key, uint32_t index, char16_t* name, uint32_t& nameLength);
  // The name of subkey index, complete however long: asks with room for 260
  // characters, and once more with room for the length the system reports
  // (16384 when it reports no more than 260).
  virtual LSTATUS EnumKey(HKEY key, uint32_t index, String& name);
  virtual LSTATUS CreateKey(HKEY root, StringView name, uint32_t access, HKEY& key);
  virtual LSTATUS DeleteKey(HKEY root, StringView name);
  virtual LSTATUS OpenKey(HKEY root, StringView name, uint32_t access, HKEY& key);
  virtual LSTATUS CloseKey(HKEY key);
  // Saved in the newest format where the system has it (Windows kinds 8 to
  // 13); nothing is ever saved on Linux.
  virtual LSTATUS SaveKey(HKEY key, StringView fileName);
  // The name of value index (room for nameLength characters), its type and
  // its data (data may be null).
  virtual LSTATUS EnumValue(HKEY key, uint32_t index, String& name, uint32_t& nameLength, uint32_t& type,
                            uint32_t& size, void* data);
  virtual LSTATUS DeleteValue(HKEY key, StringView name);
  // type and data may be null.
  virtual LSTATUS QueryValue(HKEY key, StringView name, uint32_t* type, void* data, uint32_t& size);
  virtual LSTATUS SetValue(HKEY key, StringView name, uint32_t type, const void* data, uint32_t size);
  virtual LSTATUS SetValueEx(HKEY key, StringView name, uint32_t type, const void* data, uint32_t spare,
                             uint32_t size);
};

// The same operations through the 8-bit API: names, enumerated names and
// file names are converted with the ANSI code page; value data passes as
// bytes (string values are in the code page). The 8-bit calls are the
// protected operations below.
class TRegApiGate9x : public TRegApiGate {
 public:
  bool IsUnicode() override;
  LSTATUS EnumKeyBuf(HKEY key, uint32_t index, char16_t* name, uint32_t& nameLength) override;
  LSTATUS CreateKey(HKEY root, StringView name, uint32_t access, HKEY& key) override;
  LSTATUS DeleteKey(HKEY root, StringView name) override;
  LSTATUS OpenKey(HKEY root, StringView name, uint32_t access, HKEY& key) override;
  LSTATUS SaveKey(HKEY key, StringView fileName) override;
  LSTATUS EnumValue(HKEY key, uint32_t index, String& name, uint32_t& nameLength, uint32_t& type,
                    uint32_t& size, void* data) override;
  LSTATUS DeleteValue(HKEY key, StringView name) override;
  LSTATUS QueryValue(HKEY key, StringView name, uint32_t* type, void* data, uint32_t& size) override;
  LSTATUS SetValue(HKEY key, StringView name, uint32_t type, const void* data, uint32_t size) override;
  LSTATUS SetValueEx(HKEY key, StringView name, uint32_t type, const void* data, uint32_t spare,
                     uint32_t size) override;

 protected:
  // Name lengths here are in bytes.
  virtual LSTATUS EnumKeyBufA(HKEY key, uint32_t index, char* name, uint32_t& nameLength);
  virtual LSTATUS CreateKeyA(HKEY root, std::string_view name, uint32_t access, HKEY& key);
  virtual LSTATUS DeleteKeyA(HKEY root, std::string_view name);
  virtual LSTATUS OpenKeyA(HKEY root, std::string_view name, uint32_t access, HKEY& key);
  virtual LSTATUS SaveKeyA(HKEY key, std::string_view fileName);
  virtual LSTATUS EnumValueA(HKEY key, uint32_t index, char* name, uint32_t& nameLength, uint32_t& type,
                             uint32_t& size, void* data);
  virtual LSTATUS DeleteValueA(HKEY key, std::string_view name);
  virtual LSTATUS QueryValueA(HKEY key, std::string_view name, uint32_t* type, void* data, uint32_t& size);
  virtual LSTATUS SetValueA(HKEY key, std::string_view name, uint32_t type, const void* data, uint32_t size);
  virtual LSTATUS SetValueExA(HKEY key, std::string_view name, uint32_t type, const void* data,
                              uint32_t spare, uint32_t size);
};

// The process-wide gate, made on first use (the wide one on Linux) and
// freed at exit.
TRegApiGate& RegApiGate();

// A registry object working through a gate: the open, close and read
// operations of winRegistry2::TRegistry (its raw operations call the gate;
// string values read through the 8-bit gate are decoded from the ANSI code
// page), plus creating keys, writing string values and testing values.
class TRegistry : public winRegistry2::TRegistry {
 public:
  // Works through the given gate, or the process-wide one when nil.
  explicit TRegistry(TRef<TRegApiGate> gate = nullptr);

  TRegApiGate& Gate() const { return *gate_; }

  bool EnumKeys(HKEY key, uint32_t index, String& name) override;
  bool CreateKey(HKEY root, StringView name, uint32_t access, HKEY& key) override;
  bool DeleteKey(HKEY root, StringView name) override;
  bool OpenKeyRaw(HKEY root, StringView name, uint32_t access, HKEY& key) override;
  LSTATUS CloseKeyRaw(HKEY key) override;
  bool SaveKey(HKEY key, StringView fileName) override;
  bool EnumValues(HKEY key, uint32_t index, String& name, uint32_t& nameLength, uint32_t& type,
                  uint32_t& size, void* data) override;
  bool DeleteValue(HKEY key, StringView name) override;
  bool QueryValue(HKEY key, StringView name, uint32_t* type, void* data, uint32_t& size) override;
  bool SetValue(HKEY key, StringView name, uint32_t type, const void* data, uint32_t size) override;
  bool SetValueEx(HKEY key, StringView name, uint32_t type, const void* data, uint32_t spare,
                  uint32_t size) override;

  // Creates (or opens) root\name with all access and closes it at once;
  // the open key of the object is not touched.
  bool CreateKeyPath(HKEY root, StringView name);
  // Sets the value as a string (REG_SZ) without a terminating zero: the
  // UTF-16 text, 2 bytes a character, or the text in the ANSI code page
  // through the 8-bit gate. False when no key is open or the value cannot
  // be set.
  bool WriteString(StringView name, StringView s);
  // Whether the open key has the value; false when no key is open.
  bool ValueExists(StringView name);

 protected:
  uint32_t TextUnitSize() override;
  String TextOfValue(std::span<const uint8_t> bytes) override;

 private:
  TRef<TRegApiGate> gate_;
};

}  // namespace winRegistryOld
