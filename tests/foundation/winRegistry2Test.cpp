/*
 * Checks how TRegistry opens keys and reads strings, without a real registry. TMemRegistry
 * replaces the raw open, close and query calls with maps, so the inherited OpenKey, ReadString and
 * GetValueSize run unchanged on top of them. An open turns a key path into a numbered handle, and
 * a query goes from that handle back to the path and then to the value's bytes. Closed handles are
 * logged so that tests can check when the base class lets go of a key. The last tests cover the
 * default registry, its replaceable factory and the access masks.
 */
#include "foundation/winRegistry2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace in_winRegistry2Test {

using namespace winRegistry2;

namespace {

// A registry held in memory behind the raw operations, to drive the
// reading logic as a real registry would.
class TMemRegistry : public TRegistry {
 public:
  // key path -> value name -> bytes
  std::map<String, std::map<String, std::vector<uint8_t>>> keys;
  // Holds the open handles only; closing erases the entry, so a query on a closed handle fails.
  std::map<HKEY, String> handles;
  // Logs each handle passed to CloseKeyRaw in order, including one that was not open.
  std::vector<HKEY> closed;
  // Counts up and is not reused, so two opens of the same key can still be told apart.
  HKEY nextHandle = 100;
  std::vector<HKEY>* closedOut = nullptr;  // also told after the object is gone

  // Grants nothing but KEY_READ, which lets a test provoke a failed open on an existing key by
  // asking for another access level. On failure the key argument stays as it was.
  bool OpenKeyRaw(HKEY root, StringView name, uint32_t access, HKEY& key) override {
    if (access != KEY_READ) return false;
    const String path = FromASCII(std::to_string(root)) + u"\\" + String(name);
    // Uses count because indexing the map would create the missing key.
    if (!keys.count(path)) return false;
    key = nextHandle++;
    handles[key] = path;
    return true;
  }
  LSTATUS CloseKeyRaw(HKEY key) override {
    closed.push_back(key);
    if (closedOut) closedOut->push_back(key);
    return handles.erase(key) ? 0 : 6;
  }
  // Follows the system's two-step protocol: with null data it only reports the size in bytes,
  // otherwise size gives the room on entry and the bytes copied on return.
  bool QueryValue(HKEY key, StringView name, uint32_t* type, void* data, uint32_t& size) override {
    auto k = handles.find(key);
    if (k == handles.end()) return false;
    auto& values = keys[k->second];
    auto v = values.find(String(name));
    if (v == values.end()) return false;
    if (type) *type = REG_SZ;
    const uint32_t n = static_cast<uint32_t>(v->second.size());
    if (data) {
      if (size < n) return false;  // ERROR_MORE_DATA
      std::memcpy(data, v->second.data(), n);
    }
    size = n;
    return true;
  }
};

// Writes each character low byte first, so "hi" with its zero becomes 68 00 69 00 00 00.
std::vector<uint8_t> Utf16Bytes(StringView s, bool terminated) {
  std::vector<uint8_t> b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminated) b.insert(b.end(), {0, 0});
  return b;
}

// These paths must be built just as OpenKeyRaw builds them, decimal root, backslash, name, or the
// sample keys would not be found.
const String kFolder = FromASCII(std::to_string(HKEY_CLASSES_ROOT)) + u"\\Folder\\DefaultIcon";
const String kOther = FromASCII(std::to_string(HKEY_CLASSES_ROOT)) + u"\\Other";

TRef<TMemRegistry> SampleRegistry() {
  auto r = MakeRef<TMemRegistry>();
  auto& v = r->keys[kFolder];
  v[u""] = Utf16Bytes(u"%SystemRoot%\\System32\\shell32.dll,3", true);
  v[u"Empty"] = Utf16Bytes(u"", true);
  v[u"Unterminated"] = Utf16Bytes(u"abc", false);
  // Seven bytes: "h", "i" and a zero as three whole characters, then a stray byte that the reader
  // has to ignore.
  v[u"Odd"] = {'h', 0, 'i', 0, 0, 0, 7};
  r->keys[kOther][u"Name"] = Utf16Bytes(u"other", true);
  return r;
}

}  // namespace

TEST(Registry, ReadsValuesOrDefaults) {
  auto r = SampleRegistry();
  EXPECT_EQ(r->GetValueSize(u""), -1);  // no key open
  EXPECT_EQ(r->ReadString(u"", u"def"), u"def");
  ASSERT_TRUE(r->OpenKey(HKEY_CLASSES_ROOT, u"Folder\\DefaultIcon", 0));
  EXPECT_TRUE(r->IsOpen);

  struct Case {
    const char16_t* name;
    const char16_t* expected;
  } cases[] = {
      {u"", u"%SystemRoot%\\System32\\shell32.dll,3"},  // the key's default value
      {u"Empty", u""},                                   // empty, not the default
      {u"Missing", u"def"},
      {u"Unterminated", u"abc"},  // no zero to drop: the last character stays
      {u"Odd", u"hi"},            // an odd size reads whole characters only
  };
  for (const Case& c : cases) EXPECT_EQ(r->ReadString(c.name, u"def"), c.expected) << ToUTF8(c.name);
  // The size is in bytes and counts the stored zero, so an empty string has size 2 while a missing
  // value gives -1.
  EXPECT_EQ(r->GetValueSize(u"Empty"), 2);
  EXPECT_EQ(r->GetValueSize(u"Missing"), -1);

  String s = u"untouched";
  EXPECT_FALSE(r->ReadStringValue(u"Missing", s));
  EXPECT_EQ(s, u"untouched");
}

TEST(Registry, OneKeyAtATime) {
  auto r = SampleRegistry();
  ASSERT_TRUE(r->OpenKey(HKEY_CLASSES_ROOT, u"Folder\\DefaultIcon", 0));
  // Saved now, because the next OpenKey replaces Key.
  const HKEY first = r->Key;
  ASSERT_TRUE(r->OpenKey(HKEY_CLASSES_ROOT, u"Other", 0));
  EXPECT_EQ(r->closed, std::vector<HKEY>{first});  // opening the second closed the first
  EXPECT_EQ(r->ReadString(u"Name", u""), u"other");

  // A failed open leaves no key open (and closed the one before).
  EXPECT_FALSE(r->OpenKey(HKEY_CLASSES_ROOT, u"Other", 2));
  EXPECT_FALSE(r->IsOpen);
  EXPECT_EQ(r->closed.size(), 2u);
  EXPECT_EQ(r->ReadString(u"Name", u"def"), u"def");
  r->CloseKey();  // nothing open: nothing to close
  EXPECT_EQ(r->closed.size(), 2u);

  ASSERT_TRUE(r->OpenKey(HKEY_CLASSES_ROOT, u"Other", 0));
  // Lives outside the object, since the object's own log is destroyed along with it.
  std::vector<HKEY> closedAtDisposal;
  r->closedOut = &closedAtDisposal;
  const HKEY last = r->Key;
  // The close must happen while the derived part still exists: a virtual call made from the base
  // destructor would not reach the CloseKeyRaw of TMemRegistry.
  r.Reset();  // disposal closes the open key
  EXPECT_EQ(closedAtDisposal, std::vector<HKEY>{last});
}

TEST(Registry, TheSystemRegistryHasNoKeys) {
  TRef<TRegistry> r = CreateRegistry();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->OpenKey(HKEY_CLASSES_ROOT, u"Folder\\DefaultIcon", 0));
  EXPECT_FALSE(r->OpenKey(HKEY_CURRENT_USER, u"", 2));
  EXPECT_FALSE(r->IsOpen);
  EXPECT_EQ(r->GetValueSize(u""), -1);
  EXPECT_EQ(r->ReadString(u"", u"fallback"), u"fallback");
  String name;
  EXPECT_FALSE(r->EnumKeys(HKEY_CLASSES_ROOT, 0, name));
  HKEY key = 0;
  EXPECT_FALSE(r->CreateKey(HKEY_CURRENT_USER, u"Software\\X", KEY_ALL_ACCESS, key));
  EXPECT_FALSE(r->SetValue(HKEY_CURRENT_USER, u"v", REG_SZ, u"x", 2));

  // The factory hook can be replaced (and an emptied hook makes nothing).
  TRegistryFactory saved = CreateRegistryHook();
  CreateRegistryHook() = [] { return TRef<TRegistry>(SampleRegistry()); };
  TRef<TRegistry> mem = CreateRegistry();
  ASSERT_TRUE(mem->OpenKey(HKEY_CLASSES_ROOT, u"Other", 0));
  EXPECT_EQ(mem->ReadString(u"Name", u""), u"other");
  CreateRegistryHook() = nullptr;
  EXPECT_FALSE(CreateRegistry());
  CreateRegistryHook() = saved;
}

TEST(Registry, AccessLevels) {
  EXPECT_EQ(AccessMaskOf(0), KEY_READ);
  EXPECT_EQ(AccessMaskOf(1), KEY_WRITE);
  EXPECT_EQ(AccessMaskOf(2), 0xF003Fu);
  // A level outside 0 to 2 yields an empty mask.
  EXPECT_EQ(AccessMaskOf(3), 0u);
}

}  // namespace in_winRegistry2Test
