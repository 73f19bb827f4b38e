/*
 * Keeps track of one open key and turns its values into text on top of virtual raw operations.
 * OpenKey records the key, GetValueSize asks for a value's size, ReadStringValue fetches the bytes
 * and TextOfValue decodes them. The raw operations here all report failure, so a derived class
 * must override them before a read can find anything.
 */
#include "foundation/winRegistry2.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace winRegistry2 {

namespace {

// No key is ever open, so closing one finds an invalid handle.
constexpr LSTATUS kInvalidHandle = 6;

}  // namespace

uint32_t AccessMaskOf(int32_t accessIndex) {
  switch (accessIndex) {
    case 0: return KEY_READ;
    case 1: return KEY_WRITE;
    case 2: return KEY_ALL_ACCESS;
    default: return 0;
  }
}

// CloseKey ends in the virtual CloseKeyRaw, so it runs before the base class takes over the
// disposal.
void TRegistry::Dispose() {
  CloseKey();
  TRefObject::Dispose();
}

// ---- the raw operations: a registry without keys ------------------------------

bool TRegistry::EnumKeys(HKEY, uint32_t, String&) { return false; }
// These stubs leave their output parameters alone, so callers set them beforehand, as OpenKey and
// GetValueSize do.
bool TRegistry::CreateKey(HKEY, StringView, uint32_t, HKEY&) { return false; }
bool TRegistry::DeleteKey(HKEY, StringView) { return false; }
bool TRegistry::OpenKeyRaw(HKEY, StringView, uint32_t, HKEY&) { return false; }
LSTATUS TRegistry::CloseKeyRaw(HKEY) { return kInvalidHandle; }
bool TRegistry::SaveKey(HKEY, StringView) { return false; }
bool TRegistry::EnumValues(HKEY, uint32_t, String&, uint32_t&, uint32_t&, uint32_t&, void*) { return false; }
bool TRegistry::DeleteValue(HKEY, StringView) { return false; }
bool TRegistry::QueryValue(HKEY, StringView, uint32_t*, void*, uint32_t&) { return false; }
bool TRegistry::SetValue(HKEY, StringView, uint32_t, const void*, uint32_t) { return false; }
bool TRegistry::SetValueEx(HKEY, StringView, uint32_t, const void*, uint32_t, uint32_t) { return false; }

// ---- reading ----------------------------------------------------------------------------

bool TRegistry::OpenKey(HKEY root, StringView name, int32_t accessIndex) {
  // The old key goes first, so a failed open leaves the object closed rather than still on the
  // previous key.
  CloseKey();
  HKEY key = 0;
  IsOpen = OpenKeyRaw(root, name, AccessMaskOf(accessIndex), key);
  if (IsOpen) Key = key;
  return IsOpen;
}

void TRegistry::CloseKey() {
  if (!IsOpen) return;
  // The result code is ignored: the object counts as closed even when the system refuses.
  CloseKeyRaw(Key);
  IsOpen = false;
  Key = 0;
}

int32_t TRegistry::GetValueSize(StringView name) {
  if (!IsOpen) return -1;
  uint32_t size = 0;
  // Null data asks for the size alone. Sizes above INT32_MAX are refused because the signed result
  // uses -1 for failure.
  if (!QueryValue(Key, name, nullptr, nullptr, size) || size > INT32_MAX) return -1;
  return static_cast<int32_t>(size);
}

bool TRegistry::ReadStringValue(StringView name, String& s) {
  const int32_t n = GetValueSize(name);
  if (n < 0) return false;
  if (static_cast<uint32_t>(n) <= TextUnitSize()) {
    s.clear();
    return true;
  }
  // A byte buffer of the whole size: an odd size must not overrun a
  // buffer of n div 2 characters.
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  uint32_t size = static_cast<uint32_t>(n);
  if (!QueryValue(Key, name, nullptr, bytes.data(), size)) {
    s.clear();
    return false;
  }
  // The second query may report another size than the first, so the view is cut to what was
  // reported and never exceeds the buffer.
  s = TextOfValue(std::span<const uint8_t>(bytes).first(std::min<size_t>(size, bytes.size())));
  return true;
}

uint32_t TRegistry::TextUnitSize() { return 2; }

String TRegistry::TextOfValue(std::span<const uint8_t> bytes) {
  // An odd last byte is dropped: 5 bytes give 2 characters. Eight bytes holding "abc" and a zero
  // give 4 characters, then 3 once the zero is removed.
  const size_t chars = bytes.size() / 2;
  String text(chars, u'\0');
  std::memcpy(text.data(), bytes.data(), chars * 2);
  // Values are stored with a terminating zero as a rule; a value stored
  // without one keeps its last character.
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

String TRegistry::ReadString(StringView name, StringView def) {
  String s;
  // An existing but empty value counts as read and gives the empty string, not def.
  return ReadStringValue(name, s) ? s : String(def);
}

// ---- the factory -------------------------------------------------------------------------

TRegistryFactory& CreateRegistryHook() {
  // Made on first use, so initialisers in other files can set the hook whatever their order.
  // Assigning through the reference changes later CreateRegistry calls.
  static TRegistryFactory hook = [] { return MakeRef<TRegistry>(); };
  return hook;
}

TRef<TRegistry> CreateRegistry() {
  const TRegistryFactory& hook = CreateRegistryHook();
  return hook ? hook() : nullptr;
}

}  // namespace winRegistry2
