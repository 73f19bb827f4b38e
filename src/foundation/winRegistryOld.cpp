/*
 * Carries registry calls from a TRegistry object to a gate, which answers with system result codes
 * that the object mostly reduces to true or false. The open, close and read logic is inherited
 * from winRegistry2::TRegistry and reaches the gate through the raw operations overridden here.
 * The 8-bit gate converts names to the ANSI code page and hands them to its own protected calls,
 * which a derived gate can replace. Value data is not converted by the gates, so TRegistry asks
 * IsUnicode when it encodes or decodes strings.
 */
#include "foundation/winRegistryOld.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "foundation/udStringUtils.h"

namespace winRegistryOld {

namespace {

// The length of the first enumeration buffer, and the room for the longest
// key name when the system does not say how long the name is.
constexpr uint32_t kFirstNameRoom = 260;
constexpr uint32_t kLongestNameRoom = 16384;

// Copies text into a buffer of room characters with its terminating zero;
// false (nothing copied) when it does not fit.
bool CopyName(StringView text, char16_t* buffer, uint32_t room) {
  // Equality fails too, because the terminating zero needs a place: room 260 takes at most 259
  // characters.
  if (text.size() >= room) return false;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
  return true;
}

}  // namespace

// ---- the wide gate: a registry without keys ---------------------------------------------

bool TRegApiGate::IsUnicode() { return true; }

LSTATUS TRegApiGate::EnumKeyBuf(HKEY, uint32_t, char16_t*, uint32_t&) { return ERROR_NO_MORE_ITEMS; }

// The loop calls the virtual EnumKeyBuf, so the 8-bit gate inherits it and replaces only the
// single request. The caller's name is assigned on success alone.
LSTATUS TRegApiGate::EnumKey(HKEY key, uint32_t index, String& name) {
  String buffer(kFirstNameRoom, u'\0');
  for (;;) {
    // Set again on each round, since the call overwrites it: room going in, name length coming
    // out.
    uint32_t length = static_cast<uint32_t>(buffer.size());
    const LSTATUS r = EnumKeyBuf(key, index, buffer.data(), length);
    if (r == ERROR_SUCCESS) {
      // The buffer is longer than the name, so it is cut to the reported length, which leaves out
      // the terminating zero.
      name = buffer.substr(0, std::min<size_t>(length, buffer.size()));
      return r;
    }
    if (r != ERROR_MORE_DATA) return r;
    // A reported length of 300 gives room 301, one more for the zero. A length of 260 or less says
    // nothing useful about a name that did not fit, so the large room is taken.
    const size_t room = length > kFirstNameRoom ? size_t{length} + 1 : kLongestNameRoom;
    // A system that keeps asking for more than it was given is not asked
    // forever.
    if (room <= buffer.size()) return r;
    buffer.assign(room, u'\0');
  }
}

LSTATUS TRegApiGate::CreateKey(HKEY, StringView, uint32_t, HKEY&) { return ERROR_ACCESS_DENIED; }
LSTATUS TRegApiGate::DeleteKey(HKEY, StringView) { return ERROR_FILE_NOT_FOUND; }
LSTATUS TRegApiGate::OpenKey(HKEY, StringView, uint32_t, HKEY&) { return ERROR_FILE_NOT_FOUND; }
LSTATUS TRegApiGate::CloseKey(HKEY) { return ERROR_INVALID_HANDLE; }
LSTATUS TRegApiGate::SaveKey(HKEY, StringView) { return ERROR_ACCESS_DENIED; }
LSTATUS TRegApiGate::EnumValue(HKEY, uint32_t, String&, uint32_t&, uint32_t&, uint32_t&, void*) {
  return ERROR_NO_MORE_ITEMS;
}
LSTATUS TRegApiGate::DeleteValue(HKEY, StringView) { return ERROR_FILE_NOT_FOUND; }
LSTATUS TRegApiGate::QueryValue(HKEY, StringView, uint32_t*, void*, uint32_t&) { return ERROR_FILE_NOT_FOUND; }
LSTATUS TRegApiGate::SetValue(HKEY, StringView, uint32_t, const void*, uint32_t) { return ERROR_ACCESS_DENIED; }
LSTATUS TRegApiGate::SetValueEx(HKEY, StringView, uint32_t, const void*, uint32_t, uint32_t) {
  return ERROR_ACCESS_DENIED;
}

// ---- the 8-bit gate: converts names, then the 8-bit calls -------------------------------

bool TRegApiGate9x::IsUnicode() { return false; }

// Runs the 8-bit call into a byte buffer, then converts the name into the caller's wide buffer. On
// success nameLength counts characters; when the 8-bit call fails it is the byte length that call
// reported.
LSTATUS TRegApiGate9x::EnumKeyBuf(HKEY key, uint32_t index, char16_t* name, uint32_t& nameLength) {
  // A name never has more characters than bytes in the code page, so a
  // byte buffer of the same room suffices.
  std::string bytes(nameLength, '\0');
  uint32_t length = nameLength;
  const LSTATUS r = EnumKeyBufA(key, index, bytes.data(), length);
  if (r != ERROR_SUCCESS) {
    nameLength = length;
    return r;
  }
  const String text = AnsiToUnicode(std::string_view(bytes).substr(0, length));
  // The 8-bit call succeeded, but the converted text and its zero do not fit. Answering
  // ERROR_MORE_DATA with the length lets EnumKey try again with a larger buffer.
  if (!CopyName(text, name, nameLength)) {
    nameLength = static_cast<uint32_t>(text.size());
    return ERROR_MORE_DATA;
  }
  nameLength = static_cast<uint32_t>(text.size());
  return r;
}

// The overrides that take a name convert it and pass the other arguments on unchanged. CloseKey
// carries no text, so this class inherits it.
LSTATUS TRegApiGate9x::CreateKey(HKEY root, StringView name, uint32_t access, HKEY& key) {
  return CreateKeyA(root, UnicodeToAnsi(name), access, key);
}

LSTATUS TRegApiGate9x::DeleteKey(HKEY root, StringView name) { return DeleteKeyA(root, UnicodeToAnsi(name)); }

LSTATUS TRegApiGate9x::OpenKey(HKEY root, StringView name, uint32_t access, HKEY& key) {
  return OpenKeyA(root, UnicodeToAnsi(name), access, key);
}

LSTATUS TRegApiGate9x::SaveKey(HKEY key, StringView fileName) { return SaveKeyA(key, UnicodeToAnsi(fileName)); }

// Converts only the value's name; type, size and data go straight to the 8-bit call, so string
// data stays in the code page. The name is assigned on success alone.
LSTATUS TRegApiGate9x::EnumValue(HKEY key, uint32_t index, String& name, uint32_t& nameLength, uint32_t& type,
                                 uint32_t& size, void* data) {
  std::string bytes(nameLength, '\0');
  uint32_t length = nameLength;
  const LSTATUS r = EnumValueA(key, index, bytes.data(), length, type, size, data);
  if (r == ERROR_SUCCESS) {
    name = AnsiToUnicode(std::string_view(bytes).substr(0, length));
    // Counted again after conversion, because a multi-byte code page can use several bytes for one
    // character.
    nameLength = static_cast<uint32_t>(name.size());
  } else {
    nameLength = length;
  }
  return r;
}

LSTATUS TRegApiGate9x::DeleteValue(HKEY key, StringView name) { return DeleteValueA(key, UnicodeToAnsi(name)); }

// A string value comes back as code page bytes; TRegistry::TextOfValue turns them into UTF-16.
LSTATUS TRegApiGate9x::QueryValue(HKEY key, StringView name, uint32_t* type, void* data, uint32_t& size) {
  return QueryValueA(key, UnicodeToAnsi(name), type, data, size);
}

// The data must already be in the code page when it is a string, as WriteString arranges, and size
// counts its bytes.
LSTATUS TRegApiGate9x::SetValue(HKEY key, StringView name, uint32_t type, const void* data, uint32_t size) {
  return SetValueA(key, UnicodeToAnsi(name), type, data, size);
}

LSTATUS TRegApiGate9x::SetValueEx(HKEY key, StringView name, uint32_t type, const void* data, uint32_t spare,
                                  uint32_t size) {
  return SetValueExA(key, UnicodeToAnsi(name), type, data, spare, size);
}

// The 8-bit calls answer as the wide ones: a registry without keys.
LSTATUS TRegApiGate9x::EnumKeyBufA(HKEY, uint32_t, char*, uint32_t&) { return ERROR_NO_MORE_ITEMS; }
LSTATUS TRegApiGate9x::CreateKeyA(HKEY, std::string_view, uint32_t, HKEY&) { return ERROR_ACCESS_DENIED; }
LSTATUS TRegApiGate9x::DeleteKeyA(HKEY, std::string_view) { return ERROR_FILE_NOT_FOUND; }
LSTATUS TRegApiGate9x::OpenKeyA(HKEY, std::string_view, uint32_t, HKEY&) { return ERROR_FILE_NOT_FOUND; }
LSTATUS TRegApiGate9x::SaveKeyA(HKEY, std::string_view) { return ERROR_ACCESS_DENIED; }
LSTATUS TRegApiGate9x::EnumValueA(HKEY, uint32_t, char*, uint32_t&, uint32_t&, uint32_t&, void*) {
  return ERROR_NO_MORE_ITEMS;
}
LSTATUS TRegApiGate9x::DeleteValueA(HKEY, std::string_view) { return ERROR_FILE_NOT_FOUND; }
LSTATUS TRegApiGate9x::QueryValueA(HKEY, std::string_view, uint32_t*, void*, uint32_t&) {
  return ERROR_FILE_NOT_FOUND;
}
LSTATUS TRegApiGate9x::SetValueA(HKEY, std::string_view, uint32_t, const void*, uint32_t) {
  return ERROR_ACCESS_DENIED;
}
LSTATUS TRegApiGate9x::SetValueExA(HKEY, std::string_view, uint32_t, const void*, uint32_t, uint32_t) {
  return ERROR_ACCESS_DENIED;
}

// ---- the process-wide gate ----------------------------------------------------------------

TRegApiGate& RegApiGate() {
  // Released when the program's statics are destroyed; registry objects
  // still alive then hold their own reference.
  static const TRef<TRegApiGate> gate = MakeRef<TRegApiGate>();
  // The reference does not keep the gate alive. Whoever stores it takes a TRef, as the TRegistry
  // constructor does.
  return *gate;
}

// ---- the registry object ----------------------------------------------------------------

TRegistry::TRegistry(TRef<TRegApiGate> gate)
    : gate_(gate ? std::move(gate) : TRef<TRegApiGate>(&RegApiGate())) {}

// The gate is there even when the creator gave none, since the constructor then takes the
// process-wide one. The end of the list and a real failure both show as false; a caller who must
// tell them apart asks Gate() for the code.
bool TRegistry::EnumKeys(HKEY key, uint32_t index, String& name) {
  return gate_->EnumKey(key, index, name) == ERROR_SUCCESS;
}

// The new key goes to the caller, who has to close it with CloseKeyRaw; Key and IsOpen do not
// change.
bool TRegistry::CreateKey(HKEY root, StringView name, uint32_t access, HKEY& key) {
  return gate_->CreateKey(root, name, access, key) == ERROR_SUCCESS;
}

bool TRegistry::DeleteKey(HKEY root, StringView name) { return gate_->DeleteKey(root, name) == ERROR_SUCCESS; }

// Only hands out the key. The inherited OpenKey records it in Key and IsOpen, and CloseKey then
// releases it.
bool TRegistry::OpenKeyRaw(HKEY root, StringView name, uint32_t access, HKEY& key) {
  return gate_->OpenKey(root, name, access, key) == ERROR_SUCCESS;
}

LSTATUS TRegistry::CloseKeyRaw(HKEY key) { return gate_->CloseKey(key); }

bool TRegistry::SaveKey(HKEY key, StringView fileName) { return gate_->SaveKey(key, fileName) == ERROR_SUCCESS; }

bool TRegistry::EnumValues(HKEY key, uint32_t index, String& name, uint32_t& nameLength, uint32_t& type,
                           uint32_t& size, void* data) {
  return gate_->EnumValue(key, index, name, nameLength, type, size, data) == ERROR_SUCCESS;
}

bool TRegistry::DeleteValue(HKEY key, StringView name) { return gate_->DeleteValue(key, name) == ERROR_SUCCESS; }

// The inherited GetValueSize and ReadStringValue arrive here, the first with null data to learn
// the size and the second with a buffer of that size.
bool TRegistry::QueryValue(HKEY key, StringView name, uint32_t* type, void* data, uint32_t& size) {
  return gate_->QueryValue(key, name, type, data, size) == ERROR_SUCCESS;
}

bool TRegistry::SetValue(HKEY key, StringView name, uint32_t type, const void* data, uint32_t size) {
  return gate_->SetValue(key, name, type, data, size) == ERROR_SUCCESS;
}

bool TRegistry::SetValueEx(HKEY key, StringView name, uint32_t type, const void* data, uint32_t spare,
                           uint32_t size) {
  return gate_->SetValueEx(key, name, type, data, spare, size) == ERROR_SUCCESS;
}

// Uses the gate directly with a local key, so a key the object already has open stays open.
bool TRegistry::CreateKeyPath(HKEY root, StringView name) {
  HKEY key = 0;
  if (gate_->CreateKey(root, name, winRegistry2::KEY_ALL_ACCESS, key) != ERROR_SUCCESS) return false;
  // Only the key's existence matters here; without this call the handle would stay open, as
  // nothing else holds it.
  gate_->CloseKey(key);
  return true;
}

// Encodes the text to suit the gate before setting it: "abc" is stored as 6 bytes through the wide
// gate and as 3 through the 8-bit one.
bool TRegistry::WriteString(StringView name, StringView s) {
  if (!IsOpen) return false;
  if (gate_->IsUnicode()) {
    // A text too long for a 32-bit size is refused rather than cut.
    if (s.size() > UINT32_MAX / 2) return false;
    // The check above allows at most 2147483647 characters, so the doubled size is at most
    // 4294967294 and fits 32 bits.
    return SetValue(Key, name, winRegistry2::REG_SZ, s.data(), static_cast<uint32_t>(s.size() * 2));
  }
  const std::string bytes = UnicodeToAnsi(s);
  // The limit is checked after conversion, since the number of bytes is not known from the number
  // of characters.
  if (bytes.size() > UINT32_MAX) return false;
  return SetValue(Key, name, winRegistry2::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool TRegistry::ValueExists(StringView name) {
  if (!IsOpen) return false;
  uint32_t size = 0;
  // With null data nothing is fetched; the size is only there because the call needs it. A value
  // of zero bytes still exists.
  return QueryValue(Key, name, nullptr, nullptr, size);
}

// ReadStringValue uses this as its limit for empty values, so through the 8-bit gate a value of
// one byte reads as empty. The answer has to match the encoding TextOfValue decodes.
uint32_t TRegistry::TextUnitSize() { return gate_->IsUnicode() ? winRegistry2::TRegistry::TextUnitSize() : 1; }

// The qualified name picks the base class version; a plain call would come back to this method.
// Through the 8-bit gate the bytes of "ab" and a zero shrink to two and are then converted.
String TRegistry::TextOfValue(std::span<const uint8_t> bytes) {
  if (gate_->IsUnicode()) return winRegistry2::TRegistry::TextOfValue(bytes);
  // Values are stored with a terminating zero as a rule; a value stored
  // without one keeps its last character.
  if (!bytes.empty() && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);
  return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace winRegistryOld
