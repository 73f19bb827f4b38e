/*
 * Checks the registry class that talks to the system through a replaceable gate. TMemStore keeps
 * keys, values and handles in maps; TMemGate serves it through wide calls and TMemGate9x through
 * 8-bit calls, so the same TRegistry code can be run over both. Text starts as UTF-16 in TRegistry
 * and reaches the store as UTF-8 names or as code-page bytes, depending on the gate. Tests then
 * look into the store directly to see the exact bytes written and the handles closed. The last
 * test uses the gates as they come, where no key exists.
 */
#include "foundation/winRegistryOld.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/udStringUtils.h"

namespace in_winRegistryOldTest {

using namespace winRegistryOld;
using winRegistry2::HKEY_CLASSES_ROOT;
using winRegistry2::HKEY_CURRENT_USER;
using winRegistry2::KEY_ALL_ACCESS;
using winRegistry2::KEY_READ;
using winRegistry2::REG_SZ;

namespace {

using Bytes = std::vector<uint8_t>;

// A literal passed here loses its terminating zero, because the string view stops before it. Data
// that needs the zero has to append it to a std::string first.
Bytes BytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Stores the low byte of each character first: the euro sign, 20AC, becomes AC 20, followed by 00
// 00 if terminated.
Bytes Utf16Bytes(StringView s, bool terminated) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminated) b.insert(b.end(), {0, 0});
  return b;
}

// A registry held in memory, with names as the API receives them (UTF-8
// here for the wide gate, code-page bytes for the 8-bit one).
struct TMemStore {
  struct TValue {
    // Preset to the string type, so tests that seed a value need to fill in the bytes only.
    uint32_t type = REG_SZ;
    Bytes data;
  };
  // "root\path" -> value name -> value
  std::map<std::string, std::map<std::string, TValue>> keys;
  // Maps each open handle to its key path. What remains here at the end of a test is what was left
  // open.
  std::map<HKEY, std::string> handles;
  // Every handle given to Close, in order, whether or not it was open.
  std::vector<HKEY> closed;
  // Independent of the keys map and the same for any parent key. The names are UTF-8 for the wide
  // gate and code-page bytes for the 8-bit one.
  std::vector<std::string> subkeys;  // what enumeration lists
  HKEY nextHandle = 100;

  // Joins the root's decimal number and the name with a backslash. Tests seed keys through this
  // same method, so that their paths match what Open looks for.
  static std::string PathOf(HKEY root, std::string_view name) {
    return std::to_string(root) + "\\" + std::string(name);
  }

  // Serves both opening and creating; the flag only decides what happens when the path is missing.
  // An existing key keeps its values when it is created again. Each success gives out a new
  // handle, even for a key that is already open, and a failure leaves the key argument alone.
  LSTATUS Open(HKEY root, std::string_view name, bool create, HKEY& key) {
    const std::string path = PathOf(root, name);
    if (!keys.count(path)) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      // Indexing the map is what creates the key, with no values in it.
      keys[path];
    }
    key = nextHandle++;
    handles[key] = path;
    return ERROR_SUCCESS;
  }
  LSTATUS Close(HKEY key) {
    closed.push_back(key);
    return handles.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }
  // With null data this reports the type and the size in bytes, so a caller can make room and ask
  // again. With a buffer, size must hold its room on entry; if that is too small the call fails
  // before copying and leaves size as it was.
  LSTATUS Query(HKEY key, std::string_view name, uint32_t* type, void* data, uint32_t& size) {
    auto k = handles.find(key);
    if (k == handles.end()) return ERROR_INVALID_HANDLE;
    auto& values = keys[k->second];
    auto v = values.find(std::string(name));
    if (v == values.end()) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->second.type;
    const uint32_t n = static_cast<uint32_t>(v->second.data.size());
    if (data) {
      if (size < n) return ERROR_MORE_DATA;
      std::memcpy(data, v->second.data.data(), n);
    }
    size = n;
    return ERROR_SUCCESS;
  }
  // Replaces type and data together. The size is in bytes and is taken as given, with no zero
  // added, so a size of 0 stores an existing but empty value.
  LSTATUS Set(HKEY key, std::string_view name, uint32_t type, const void* data, uint32_t size) {
    auto k = handles.find(key);
    if (k == handles.end()) return ERROR_INVALID_HANDLE;
    const auto* p = static_cast<const uint8_t*>(data);
    keys[k->second][std::string(name)] = TValue{type, Bytes(p, p + size)};
    return ERROR_SUCCESS;
  }
  // Looks a value up by path, without a handle, so a test can inspect the stored bytes. It returns
  // null if the key or the value is missing. The pointer leads into a map node and stays valid
  // while other values are added.
  TValue* Find(HKEY root, std::string_view path, std::string_view name) {
    auto k = keys.find(PathOf(root, path));
    if (k == keys.end()) return nullptr;
    auto v = k->second.find(std::string(name));
    return v == k->second.end() ? nullptr : &v->second;
  }
};

class TMemGate : public TRegApiGate {
 public:
  TMemStore store;

  // On entry nameLength is the room including the zero, on success the length without it. "short"
  // therefore needs room for 6 characters and comes back with length 5.
  LSTATUS EnumKeyBuf(HKEY, uint32_t index, char16_t* name, uint32_t& nameLength) override {
    if (index >= store.subkeys.size()) return ERROR_NO_MORE_ITEMS;
    const String s = FromUTF8(store.subkeys[index]);
    if (s.size() >= nameLength) return ERROR_MORE_DATA;  // as the system: the length is not told
    std::copy(s.begin(), s.end(), name);
    name[s.size()] = u'\0';
    nameLength = static_cast<uint32_t>(s.size());
    return ERROR_SUCCESS;
  }
  // The access mask is ignored here and in OpenKey, so these tests do not show whether a level
  // would be granted.
  LSTATUS CreateKey(HKEY root, StringView name, uint32_t, HKEY& key) override {
    return store.Open(root, ToUTF8(name), true, key);
  }
  LSTATUS OpenKey(HKEY root, StringView name, uint32_t, HKEY& key) override {
    return store.Open(root, ToUTF8(name), false, key);
  }
  LSTATUS CloseKey(HKEY key) override { return store.Close(key); }
  LSTATUS QueryValue(HKEY key, StringView name, uint32_t* type, void* data, uint32_t& size) override {
    return store.Query(key, ToUTF8(name), type, data, size);
  }
  LSTATUS SetValue(HKEY key, StringView name, uint32_t type, const void* data, uint32_t size) override {
    return store.Set(key, ToUTF8(name), type, data, size);
  }
};

// The 8-bit calls over the same store: names arrive as code-page bytes.
class TMemGate9x : public TRegApiGate9x {
 public:
  TMemStore store;

  // Closing involves no text, so it overrides the gate's own call, while the protected ones below
  // replace the 8-bit calls that the base class makes after converting.
  LSTATUS CloseKey(HKEY key) override { return store.Close(key); }

 protected:
  LSTATUS EnumKeyBufA(HKEY, uint32_t index, char* name, uint32_t& nameLength) override {
    if (index >= store.subkeys.size()) return ERROR_NO_MORE_ITEMS;
    const std::string& s = store.subkeys[index];
    // Unlike the wide gate, this one tells the length it needs, without the zero, so that both
    // ways of growing the buffer are tried.
    if (s.size() >= nameLength) {
      nameLength = static_cast<uint32_t>(s.size());
      return ERROR_MORE_DATA;
    }
    std::memcpy(name, s.c_str(), s.size() + 1);
    nameLength = static_cast<uint32_t>(s.size());
    return ERROR_SUCCESS;
  }
  // The bytes go into the store unconverted, so a test sees exactly what the base class made of
  // the UTF-16 name.
  LSTATUS CreateKeyA(HKEY root, std::string_view name, uint32_t, HKEY& key) override {
    return store.Open(root, name, true, key);
  }
  LSTATUS OpenKeyA(HKEY root, std::string_view name, uint32_t, HKEY& key) override {
    return store.Open(root, name, false, key);
  }
  LSTATUS QueryValueA(HKEY key, std::string_view name, uint32_t* type, void* data, uint32_t& size) override {
    return store.Query(key, name, type, data, size);
  }
  LSTATUS SetValueA(HKEY key, std::string_view name, uint32_t type, const void* data, uint32_t size) override {
    return store.Set(key, name, type, data, size);
  }
};

// The ANSI code page is a process-wide setting: these tests use 1252.
class RegistryOld : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be read before the next line overwrites it, as TearDown puts this value back.
    saved_ = AnsiCodePage();
    SetAnsiCodePage(1252);
  }
  void TearDown() override { SetAnsiCodePage(saved_); }

 private:
  uint32_t saved_ = 0;
};

}  // namespace

TEST_F(RegistryOld, ReadsThroughTheWideGate) {
  auto gate = MakeRef<TMemGate>();
  auto& v = gate->store.keys[TMemStore::PathOf(HKEY_CLASSES_ROOT, "Folder\\DefaultIcon")];
  v[""].data = Utf16Bytes(u"shell32.dll,3", true);
  v["Empty"].data = Utf16Bytes(u"", true);
  // The name is "Café" in UTF-8, as the wide gate passes it to the store; the read below asks for
  // the same name in UTF-16.
  v["Caf\xC3\xA9"].data = Utf16Bytes(u"\u20AC", true);
  // Indexing alone creates the key, so it can be opened although it holds no values.
  gate->store.keys[TMemStore::PathOf(HKEY_CLASSES_ROOT, "Other")];
  auto r = MakeRef<TRegistry>(gate);

  ASSERT_TRUE(r->OpenKey(HKEY_CLASSES_ROOT, u"Folder\\DefaultIcon", 0));
  EXPECT_EQ(r->ReadString(u"", u"def"), u"shell32.dll,3");
  EXPECT_EQ(r->ReadString(u"Empty", u"def"), u"");  // empty, not the default
  EXPECT_EQ(r->ReadString(u"Missing", u"def"), u"def");
  EXPECT_EQ(r->ReadString(u"Caf\u00E9", u"def"), u"\u20AC");
  EXPECT_EQ(r->GetValueSize(u"Empty"), 2);

  const HKEY first = r->Key;
  ASSERT_TRUE(r->OpenKey(HKEY_CLASSES_ROOT, u"Other", 0));
  EXPECT_EQ(gate->store.closed, std::vector<HKEY>{first});  // opening the second closed the first
  r->CloseKey();
  EXPECT_EQ(gate->store.closed.size(), 2u);
  EXPECT_FALSE(r->OpenKey(HKEY_CLASSES_ROOT, u"Missing", 0));
  EXPECT_EQ(r->ReadString(u"", u"def"), u"def");
}

TEST_F(RegistryOld, WritesAndTestsValuesThroughTheWideGate) {
  auto gate = MakeRef<TMemGate>();
  auto r = MakeRef<TRegistry>(gate);
  EXPECT_FALSE(r->WriteString(u"Name", u"x"));  // no key open
  EXPECT_FALSE(r->ValueExists(u"Name"));

  ASSERT_TRUE(r->CreateKeyPath(HKEY_CURRENT_USER, u"Software\\Vek"));
  // CreateKeyPath leaves nothing open, so the key has to be opened before a value can be written.
  ASSERT_TRUE(r->OpenKey(HKEY_CURRENT_USER, u"Software\\Vek", 2));
  EXPECT_FALSE(r->ValueExists(u"Name"));
  ASSERT_TRUE(r->WriteString(u"Name", u"ab\u00E9"));
  ASSERT_TRUE(r->WriteString(u"Empty", u""));
  EXPECT_TRUE(r->ValueExists(u"Name"));
  // An empty string is stored as zero bytes, so existence cannot be judged by a size above zero.
  EXPECT_TRUE(r->ValueExists(u"Empty"));

  // UTF-16, 2 bytes a character, no terminating zero.
  auto* name = gate->store.Find(HKEY_CURRENT_USER, "Software\\Vek", "Name");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->type, REG_SZ);
  // Six bytes: 61 00 62 00 E9 00.
  EXPECT_EQ(name->data, Utf16Bytes(u"ab\u00E9", false));
  EXPECT_TRUE(gate->store.Find(HKEY_CURRENT_USER, "Software\\Vek", "Empty")->data.empty());
  // Read back whole: without a zero to drop the last character stays.
  EXPECT_EQ(r->ReadString(u"Name", u"def"), u"ab\u00E9");
  EXPECT_EQ(r->ReadString(u"Empty", u"def"), u"");
}

TEST_F(RegistryOld, CreateKeyPathClosesAtOnce) {
  auto gate = MakeRef<TMemGate>();
  gate->store.keys[TMemStore::PathOf(HKEY_CURRENT_USER, "Open")];
  auto r = MakeRef<TRegistry>(gate);
  ASSERT_TRUE(r->OpenKey(HKEY_CURRENT_USER, u"Open", 0));
  const HKEY open = r->Key;

  ASSERT_TRUE(r->CreateKeyPath(HKEY_CURRENT_USER, u"Software\\New"));
  EXPECT_TRUE(gate->store.keys.count(TMemStore::PathOf(HKEY_CURRENT_USER, "Software\\New")));
  // One close so far: the handle that CreateKeyPath got for the new key. The key opened earlier
  // must survive, since callers may still be reading from it.
  ASSERT_EQ(gate->store.closed.size(), 1u);
  EXPECT_NE(gate->store.closed[0], open);  // the new key's handle, not the open one
  EXPECT_TRUE(r->IsOpen);
  EXPECT_EQ(r->Key, open);
  // An existing key is opened and closed just the same.
  EXPECT_TRUE(r->CreateKeyPath(HKEY_CURRENT_USER, u"Software\\New"));
  EXPECT_EQ(gate->store.closed.size(), 2u);
  EXPECT_EQ(gate->store.handles.size(), 1u);  // only the object's own key is left open
}

TEST_F(RegistryOld, TheEightBitGateConvertsWithTheCodePage) {
  auto gate = MakeRef<TMemGate9x>();
  const std::string path = TMemStore::PathOf(HKEY_CURRENT_USER, "Caf\xE9");  // "Café" in Windows-1252
  auto& v = gate->store.keys[path];
  // The length is explicit and the zero is appended, giving five bytes: four characters in one
  // byte each and the terminator.
  v["Gr\xFC\xDF"].data = BytesOf(std::string("Gr\xFC\xDF", 4) + '\0');
  v["One"].data = BytesOf(std::string("a", 1) + '\0');
  v["Empty"].data = BytesOf(std::string(1, '\0'));
  auto r = MakeRef<TRegistry>(gate);
  EXPECT_FALSE(r->Gate().IsUnicode());

  // The store knows this key by the byte E9, so the open succeeds only if the name was converted
  // with code page 1252.
  ASSERT_TRUE(r->OpenKey(HKEY_CURRENT_USER, u"Caf\u00E9", 0));
  struct Case {
    const char16_t* name;
    const char16_t* expected;
  } cases[] = {
      {u"Gr\u00FC\u00DF", u"Gr\u00FC\u00DF"},  // value name and text in the code page
      {u"One", u"a"},                          // one character and its zero
      {u"Empty", u""},                         // just the zero
      {u"Missing", u"def"},
  };
  for (const Case& c : cases) EXPECT_EQ(r->ReadString(c.name, u"def"), c.expected) << ToUTF8(c.name);

  // Written in the code page, with the size of those bytes (no zero).
  ASSERT_TRUE(r->WriteString(u"\u20ACuro", u"\u20AC5 \u00E9t\u00E9"));
  // In code page 1252 the euro sign is the single byte 80, so the four characters of the name take
  // four bytes.
  auto* w = gate->store.Find(HKEY_CURRENT_USER, "Caf\xE9", "\x80uro");
  ASSERT_TRUE(w);
  // The literal is split because a hex escape takes in every hex digit that follows and would
  // swallow the 5. The six bytes are 80 35 20 E9 74 E9.
  EXPECT_EQ(w->data, BytesOf("\x80" "5 \xE9t\xE9"));
  EXPECT_TRUE(r->ValueExists(u"\u20ACuro"));
  // The euro sign must not be folded into a plain letter, or two different names would meet in one
  // value.
  EXPECT_FALSE(r->ValueExists(u"euro"));
  EXPECT_EQ(r->ReadString(u"\u20ACuro", u""), u"\u20AC5 \u00E9t\u00E9");

  EXPECT_TRUE(r->CreateKeyPath(HKEY_CURRENT_USER, u"\u00C4rger"));
  EXPECT_TRUE(gate->store.keys.count(TMemStore::PathOf(HKEY_CURRENT_USER, "\xC4rger")));
}

TEST_F(RegistryOld, EnumeratedNamesComeWhole) {
  const std::string longName(300, 'k');
  // The wide stand-in never tells the length: the second try has room for
  // the longest name there is.
  auto wide = MakeRef<TMemGate>();
  wide->store.subkeys = {"short", longName};
  // The 8-bit stand-in tells it, and names arrive in the code page.
  auto narrow = MakeRef<TMemGate9x>();
  narrow->store.subkeys = {"\xC4rger", longName};

  // The casts give both pointers one type, which the braced list needs.
  for (TRegApiGate* gate : {static_cast<TRegApiGate*>(wide.Get()), static_cast<TRegApiGate*>(narrow.Get())}) {
    auto r = MakeRef<TRegistry>(TRef<TRegApiGate>(gate));
    String name;
    // The long name comes first, so the read after it also shows that a shorter name leaves no
    // rest of the longer one behind.
    ASSERT_TRUE(r->EnumKeys(HKEY_CURRENT_USER, 1, name));
    EXPECT_EQ(name, FromUTF8(longName));
    ASSERT_TRUE(r->EnumKeys(HKEY_CURRENT_USER, 0, name));
    EXPECT_EQ(name, gate->IsUnicode() ? u"short" : u"\u00C4rger");
    name = u"kept";
    // Asks the gate itself, because EnumKeys returns only true or false and would hide which error
    // ended the list. The name must stay untouched at the end.
    EXPECT_EQ(gate->EnumKey(HKEY_CURRENT_USER, 2, name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(name, u"kept");
  }

  // A name that never fits ends with "more data" rather than asking forever.
  class TEndless : public TRegApiGate {
   public:
    int calls = 0;
    // Fails on each call and names the same length, so growing the buffer never helps. The count
    // shows that EnumKey gives up after its second try.
    LSTATUS EnumKeyBuf(HKEY, uint32_t, char16_t*, uint32_t& nameLength) override {
      ++calls;
      nameLength = 100;
      return ERROR_MORE_DATA;
    }
  };
  auto endless = MakeRef<TEndless>();
  String name;
  EXPECT_EQ(endless->EnumKey(HKEY_CURRENT_USER, 0, name), ERROR_MORE_DATA);
  EXPECT_EQ(endless->calls, 2);
}

TEST_F(RegistryOld, TheSystemRegistryHasNoKeys) {
  TRegApiGate& gate = RegApiGate();
  EXPECT_EQ(&gate, &RegApiGate());  // one gate for the process
  EXPECT_TRUE(gate.IsUnicode());

  auto gate9x = MakeRef<TRegApiGate9x>();
  // Both gates must give the same error codes, so code above them need not know which one it has.
  for (TRegApiGate* g : {&gate, static_cast<TRegApiGate*>(gate9x.Get())}) {
    HKEY key = 0;
    String name;
    uint32_t nameLength = 260, type = 0, size = 0;
    char16_t buffer[8];
    uint32_t room = 8;
    EXPECT_EQ(g->OpenKey(HKEY_CLASSES_ROOT, u"Folder", KEY_READ, key), ERROR_FILE_NOT_FOUND);
    // Creating is refused rather than reported as not found, since a missing key is no obstacle to
    // creating one.
    EXPECT_EQ(g->CreateKey(HKEY_CURRENT_USER, u"Software\\Vek", KEY_ALL_ACCESS, key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(g->DeleteKey(HKEY_CURRENT_USER, u"Software"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(g->CloseKey(HKEY_CURRENT_USER), ERROR_INVALID_HANDLE);
    EXPECT_EQ(g->SaveKey(HKEY_CURRENT_USER, u"Z:\\tmp\\hive"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(g->EnumKeyBuf(HKEY_CLASSES_ROOT, 0, buffer, room), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(g->EnumKey(HKEY_CLASSES_ROOT, 0, name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(g->EnumValue(HKEY_CLASSES_ROOT, 0, name, nameLength, type, size, nullptr), ERROR_NO_MORE_ITEMS);
    // Null type and data make this a pure size query, which has to fail the same way as a read.
    EXPECT_EQ(g->QueryValue(HKEY_CLASSES_ROOT, u"", nullptr, nullptr, size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(g->DeleteValue(HKEY_CURRENT_USER, u"v"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(g->SetValue(HKEY_CURRENT_USER, u"v", REG_SZ, u"x", 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(g->SetValueEx(HKEY_CURRENT_USER, u"v", REG_SZ, u"x", 0, 2), ERROR_ACCESS_DENIED);
  }

  auto r = MakeRef<TRegistry>();  // through the process-wide gate
  EXPECT_EQ(&r->Gate(), &gate);
  EXPECT_FALSE(r->OpenKey(HKEY_CLASSES_ROOT, u"Folder\\DefaultIcon", 0));
  EXPECT_FALSE(r->OpenKey(HKEY_CURRENT_USER, u"Software\\Vek", 2));
  EXPECT_FALSE(r->IsOpen);
  // Above the gate the error codes are gone: reads fall back to the default, sizes become -1 and
  // the other calls return false.
  EXPECT_EQ(r->ReadString(u"", u"fallback"), u"fallback");
  EXPECT_EQ(r->GetValueSize(u""), -1);
  EXPECT_FALSE(r->CreateKeyPath(HKEY_CURRENT_USER, u"Software\\Vek"));
  EXPECT_FALSE(r->WriteString(u"Name", u"x"));
  EXPECT_FALSE(r->ValueExists(u"Name"));
  String name;
  EXPECT_FALSE(r->EnumKeys(HKEY_CLASSES_ROOT, 0, name));
}

}  // namespace in_winRegistryOldTest
