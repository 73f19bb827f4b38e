// The program's own resources: the container the build links in, lookups
// by type and name, malformed containers, and the program as a module.
#include "platform/win32/winResources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace in_winResourcesTest {

namespace fs = std::filesystem;
using namespace win32;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v as four bytes, lowest first, so 3 becomes 03 00 00 00. The cast to unsigned keeps the
// bit pattern of a negative value while it is shifted.
void Put32(Bytes& b, int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// A container laid out by hand: the entries after the magic, then the
// directory text as given (its "@N" placeholders, N < 10, become the offset of
// entry N), then its length.
Bytes Container(const std::vector<std::string>& entries, std::string directory) {
  // The six magic bytes put the first entry at offset 6.
  Bytes b{'O', 'V', 'R', 'E', 'S', '0'};
  for (size_t i = 0; i < entries.size(); ++i) {
    // The digit is matched as plain text: "@1" would also match the start of "@10", which is why N
    // stays below 10.
    const std::string mark = "@" + std::to_string(i);
    for (size_t at; (at = directory.find(mark)) != std::string::npos;)
      directory.replace(at, mark.size(), std::to_string(b.size()));
    Put32(b, static_cast<int32_t>(entries[i].size()));
    b.insert(b.end(), entries[i].begin(), entries[i].end());
  }
  b.insert(b.end(), directory.begin(), directory.end());
  // The directory's length comes last, so a reader finds the directory by counting back from the
  // end.
  Put32(b, static_cast<int32_t>(directory.size()));
  return b;
}

// Returns the resource's bytes as text, or "<absent>" when the lookup fails, which keeps a missing
// resource apart from one that is present with 0 bytes. The output starts with three bytes in it
// so that a failed lookup has to clear it.
std::string Load(StringView type, StringView name) {
  Bytes out{1, 2, 3};
  if (!LoadModuleResource(type, name, out)) {
    EXPECT_TRUE(out.empty());
    return "<absent>";
  }
  return std::string(out.begin(), out.end());
}

class ModuleContainer : public ::testing::Test {
 protected:
  // The replaced container outlives a single test, so each test ends by going back to the embedded
  // one.
  void TearDown() override { SetModuleResourceContainerForTesting({}); }
};

// The container packed from assets/ is linked in and holds every file of
// assets/ under its type and name.
TEST_F(ModuleContainer, EmbeddedContainerHoldsTheAssets) {
  const std::span<const uint8_t> bytes = ModuleResourceContainer();
  ASSERT_GE(bytes.size(), static_cast<size_t>(kOvResMinSize));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "OVRES0");
  uint32_t length = 0;
  std::memcpy(&length, bytes.data() + bytes.size() - 4, 4);
  // 10 is the magic (6) plus the length field itself (4), the part of the container the directory
  // can never fill.
  EXPECT_LE(length, bytes.size() - 10);
  EXPECT_EQ(Load(u"RCDATA", u"NO SUCH RESOURCE"), "<absent>");

  const fs::path rcdata = fs::path(OV_SOURCE_DIR) / "assets" / "rcdata";
  size_t files = 0;
  // Without the folder no file is counted, and the list below must then be empty.
  if (fs::is_directory(rcdata)) {
    for (const fs::directory_entry& f : fs::directory_iterator(rcdata)) {
      if (!f.is_regular_file()) continue;
      ++files;
      std::ifstream in(f.path(), std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The resource name is the file name without its last extension.
      EXPECT_EQ(Load(u"RCDATA", FromUTF8(f.path().stem().string())), content) << f.path();
    }
  }
  // The loop shows that no file is missing; the equal count shows that the container has no
  // further RCDATA names.
  EXPECT_EQ(ListModuleResources(u"RCDATA").size(), files);
}

TEST_F(ModuleContainer, Lookups) {
  // The directory text starts with a byte order mark and holds a comment, a blank line and two
  // sections. Both LOGO and MAIN point at entry 0, since entries may be shared between types.
  SetModuleResourceContainerForTesting(
      Container({"logo", "seven", "under", "", "apple"},
                "\xEF\xBB\xBF[RCDATA]\r\nLOGO=@0\r\n_7=@1\r\n__x=@2\r\nEMPTY=@3\r\n"
                "\xC3\x84PFEL=@4\r\n; a comment\r\n\r\n[icogrp]\r\nMAIN=@0\r\n"));
  struct Case {
    const char16_t* type;
    const char16_t* name;
    const char* expected;
  };
  // Names are looked up through their key form: "7" is stored as _7 and "_x" as __x. Asking for
  // "_7" therefore finds nothing, although the text "_7" stands in the directory.
  const Case cases[] = {
      {u"RCDATA", u"LOGO", "logo"},
      {u"rcdata", u"logo", "logo"},
      {u"RCDATA", u"7", "seven"},
      {u"RCDATA", u"_7", "<absent>"},
      {u"RCDATA", u"_x", "under"},
      {u"RCDATA", u"_X", "under"},
      {u"RCDATA", u"EMPTY", ""},  // present, 0 bytes
      {u"RCDATA", u"äpfel", "apple"},
      {u"RCDATA", u"", "<absent>"},
      {u"", u"LOGO", "<absent>"},
      {u"ICOGRP", u"main", "logo"},
      {u"icon", u"MAIN", "<absent>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(c.type, c.name), c.expected) << ToUTF8(c.name);
  // The list keeps the directory's order and gives names, not keys. MAIN is left out because it
  // belongs to another type.
  EXPECT_EQ(ListModuleResources(u"rcdata"),
            (std::vector<String>{u"LOGO", u"7", u"_x", u"EMPTY", u"ÄPFEL"}));
  EXPECT_TRUE(ListModuleResources(u"").empty());
  EXPECT_TRUE(ListModuleResources(u"icon").empty());

  // Swapping back restores the embedded container.
  SetModuleResourceContainerForTesting({});
  EXPECT_EQ(Load(u"RCDATA", u"7"), "<absent>");
}

TEST_F(ModuleContainer, MalformedContainersFindNothing) {
  // Layout of the 32 bytes: magic 0-5, entry length 6-9, "abc" 10-12, directory 13-27, directory
  // length 28-31. The cases below change single bytes by these positions.
  const Bytes good = Container({"abc"}, "[RCDATA]\r\nA=@0\r\n");
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Byte 9 is the top byte of the entry's length, so 0x7F there claims about two billion bytes and
  // 0xFF a negative count. Dropping the last byte shifts the length field by one, and it then
  // reads 0x0F0A = 3850, more than the container holds.
  std::vector<Case> cases = {
      {"empty", {}},
      {"13 bytes", Bytes(good.begin(), good.begin() + 13)},
      {"cut before the length", Bytes(good.begin(), good.end() - 1)},
      {"wrong magic", [&] { Bytes b = good; b[0] = 'X'; return b; }()},
      {"length negative", [&] { Bytes b = good; b[b.size() - 1] = 0x80; return b; }()},
      {"length too large", [&] { Bytes b = good; b[b.size() - 2] = 0x7F; return b; }()},
      {"entry count huge", [&] { Bytes b = good; b[9] = 0x7F; return b; }()},
      {"entry count negative", [&] { Bytes b = good; b[9] = 0xFF; return b; }()},
      {"offset past the end", Container({"abc"}, "[RCDATA]\r\nA=99999999\r\n")},
      {"offset negative", Container({"abc"}, "[RCDATA]\r\nA=-4\r\n")},
      {"offset not a number", Container({"abc"}, "[RCDATA]\r\nA=six\r\n")},
  };
  // The time bound catches a lookup that works its way through a claimed length before comparing
  // it with the real size.
  const auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    SetModuleResourceContainerForTesting(c.bytes);
    if (c.bytes.empty()) continue;  // an empty span restores the embedded container
    EXPECT_EQ(Load(u"RCDATA", u"A"), "<absent>") << c.what;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The unchanged container still loads, so the failures above come from the damage and not from
  // the layout.
  SetModuleResourceContainerForTesting(good);
  EXPECT_EQ(Load(u"RCDATA", u"A"), "abc");
}

// A type without a name of its own becomes its decimal text. OvResKey puts an underscore before a
// leading digit or underscore, and OvResNameOfKey takes one off again.
TEST(ModuleResourceTypes, Names) {
  EXPECT_EQ(ResourceTypeName(RT_ICON), u"icon");
  EXPECT_EQ(ResourceTypeName(RT_GROUP_ICON), u"icogrp");
  EXPECT_EQ(ResourceTypeName(RT_RCDATA), u"RCDATA");
  EXPECT_EQ(ResourceTypeName(24), u"24");
  EXPECT_EQ(OvResKey(u"7"), u"_7");
  EXPECT_EQ(OvResKey(u"_x"), u"__x");
  EXPECT_EQ(OvResKey(u"x7"), u"x7");
  EXPECT_EQ(OvResNameOfKey(u"__x"), u"_x");
  EXPECT_EQ(OvResNameOfKey(u"x"), u"x");
}

// The program is the one module that loads, by any path that reaches its file.
TEST(ModuleHandles, OnlyTheProgramLoads) {
  const HMODULE self = GetModuleHandleW(nullptr);
  EXPECT_NE(self, 0);
  EXPECT_EQ(GetModuleHandleW(u"kernel32.dll"), 0);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // The link is resolved first, so this path names the program's real file; the second load below
  // goes through the link itself.
  const String exe = LinuxToWinPath(fs::read_symlink("/proc/self/exe").string());
  const DWORD flags = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;
  EXPECT_EQ(LoadLibraryExW(exe, 0, flags), self);
  EXPECT_EQ(LoadLibraryExW(LinuxToWinPath("/proc/self/exe"), 0, flags), self);  // a link to it
  EXPECT_TRUE(FreeLibrary(self));

  EXPECT_EQ(LoadLibraryExW(u"Z:\\no\\such\\module.dll", 0, flags), 0);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryExW(u"C:\\Windows\\System32\\imageres.dll", 0, flags), 0);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // The process id in the name keeps test runs at the same time apart. The file exists but is not
  // the program, which must give a different error than a missing file.
  const fs::path other = fs::temp_directory_path() / ("winres-" + std::to_string(getpid()) + ".exe");
  std::ofstream(other) << "MZ";
  EXPECT_EQ(LoadLibraryExW(LinuxToWinPath(other.string()), 0, flags), 0);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  fs::remove(other);
  EXPECT_FALSE(FreeLibrary(12345));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace

}  // namespace in_winResourcesTest
