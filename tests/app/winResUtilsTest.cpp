// Module resources on Linux: the program itself is the one module that
// loads, served from its resource container; other module paths are handed
// on. "RES:" names read the same container.
#include <gtest/gtest.h>

#include "app/OvResFixture.h"
#include "app/winResUtils.h"
#include "foundation/ovStream.h"
#include "foundation/udStringUtils.h"
#include "foundation/udFileUtils.h"
#include "platform/win32/winPaths.h"
#include "platform/win32/winResources.h"

namespace in_winResUtilsTest {

namespace {

using namespace testing_ovres;

// Puts a container made by the packer in place of the program's own for
// the test's duration.
class ModuleResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names and numbers are mixed on purpose, and one entry has no bytes. The order matters too:
    // ListNames is expected to return MAIN before 5 and LOGO before EMPTY.
    const Bytes container = PackEntries({{"icogrp", "MAIN", BytesOf("main group")},
                                         {"icogrp", "5", BytesOf("group five")},
                                         {"icon", "7", BytesOf("icon seven")},
                                         {"RCDATA", "LOGO", BytesOf("logo bytes")},
                                         {"RCDATA", "EMPTY", {}}});
    win32::SetModuleResourceContainerForTesting(container);
  }
  void TearDown() override { win32::SetModuleResourceContainerForTesting({}); }

  static TRef<TWinResSource> OpenProgram() {
    TRef<TResSource> source = OpenResSource(ExeFileName());
    // Gives nil if the opener returned another kind of source, so callers assert the result before
    // using it. The new reference keeps the object alive when the local one ends.
    return TRef<TWinResSource>(dynamic_cast<TWinResSource*>(source.Get()));
  }
};

TEST_F(ModuleResourcesTest, TheProgramOpensAsAModule) {
  TRef<TWinResSource> source = OpenProgram();
  ASSERT_TRUE(source);
  EXPECT_NE(source->Module, 0);
  EXPECT_EQ(source->OwnsModule, 1);
  EXPECT_EQ(source->ModuleName, ExeFileName());
  // In any letter case: Windows paths compare without it.
  EXPECT_TRUE(OpenModuleResSource(UpperCaseW(ExeFileName()), nullptr));
}

TEST_F(ModuleResourcesTest, ListNames) {
  TRef<TWinResSource> source = OpenProgram();
  ASSERT_TRUE(source);
  struct Case {
    const char* what;
    TResType type;
    int32_t maxCount;
    std::vector<String> expected;  // empty: nil
  };
  // A type of kind rkNamed is matched by the decimal number in its text: "10" finds the RCDATA
  // entries, while the word "RCDATA" finds nothing. The value 65546 is 65536 + 10, so cutting it
  // to 16 bits would give 10 and wrongly list LOGO; nil is required.
  const Case cases[] = {
      {"icon groups", IconGroupResType, 10, {u"MAIN", u"5"}},
      {"stops at MaxCount", IconGroupResType, 1, {u"MAIN"}},
      {"MaxCount 0", IconGroupResType, 0, {}},
      {"MaxCount negative", IconGroupResType, -1, {}},
      {"icons", IconResType, 10, {u"7"}},
      {"kind 2 named by a number", {rkNamed, u"10"}, 10, {u"LOGO", u"EMPTY"}},
      {"kind 2 not a number", {rkNamed, u"RCDATA"}, 10, {}},
      {"kind 2 number without resources", {rkNamed, u"99"}, 10, {}},
      {"kind 2 number out of range", {rkNamed, u"65546"}, 10, {}},
  };
  for (const Case& c : cases) {
    TRef<TResList> list = source->ListNames(c.type, c.maxCount);
    // Nothing found means nil, not an empty list, so callers must test the pointer before reading
    // Names.
    if (c.expected.empty()) {
      EXPECT_EQ(list, nullptr) << c.what;
      continue;
    }
    ASSERT_TRUE(list) << c.what;
    EXPECT_EQ(list->Names, c.expected) << c.what;
    auto* list2 = dynamic_cast<TResList2*>(list.Get());
    ASSERT_NE(list2, nullptr) << c.what;
    // The list keeps the limit it was asked for, even when fewer names were found.
    EXPECT_EQ(list2->MaxCount, c.maxCount) << c.what;
  }
  // Indexes start at 0, so 1 is the second group. An index past the end, or a type that matches
  // nothing, gives an empty string.
  EXPECT_EQ(source->GetName(IconGroupResType, 1), u"5");
  EXPECT_EQ(source->GetName(IconGroupResType, 2), u"");
  EXPECT_EQ(source->GetName({rkNamed, u"RCDATA"}, 0), u"");
}

TEST_F(ModuleResourcesTest, ReadResource) {
  TRef<TWinResSource> source = OpenProgram();
  ASSERT_TRUE(source);
  struct Case {
    TResType type;
    String name;
    std::string expected;
  };
  // Names match in any letter case, and a name made of digits is compared by value, so "007" finds
  // entry 7. The text "-7" does not count as such a number and finds nothing.
  const Case cases[] = {
      {IconGroupResType, u"main", "main group"},
      {IconGroupResType, u"5", "group five"},
      {IconGroupResType, u"0005", "group five"},  // an identifier, whatever its digits
      {IconResType, u"007", "icon seven"},
      {IconResType, u"-7", ""},
      {{rkNamed, u"10"}, u"logo", "logo bytes"},
      {{rkNamed, u"10"}, u"EMPTY", ""},
      {{rkNamed, u"RCDATA"}, u"LOGO", ""},
      {IconResType, u"", ""},
  };
  for (const Case& c : cases) {
    // An empty result stands both for a missing resource and for one without bytes, so this loop
    // cannot tell them apart.
    const Bytes got = source->ReadResource(c.type, c.name);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.expected) << ToUTF8(c.name);
  }
  // An entry that exists but holds no bytes opens no stream either.
  EXPECT_EQ(source->OpenResource({rkNamed, u"10"}, u"EMPTY"), nullptr);
}

TEST_F(ModuleResourcesTest, SetModuleReleases) {
  auto source = MakeRef<TWinResSource>();
  // A source that was never given a module answers nil and does not fail.
  EXPECT_TRUE(source->ListNames(IconGroupResType, 5) == nullptr);
  // The name is stored as given and not checked against the handle. GetModuleHandleW adds no
  // reference to the module, so the source must not free it; hence the false.
  EXPECT_TRUE(source->SetModule(u"Z:\\me", win32::GetModuleHandleW(nullptr), false));
  EXPECT_EQ(source->ModuleName, u"Z:\\me");
  EXPECT_TRUE(source->ListNames(IconGroupResType, 5));
  // A zero handle makes the call fail, but it still drops the earlier module: handle and name are
  // cleared, and OwnsModule is 0 although true was passed.
  EXPECT_FALSE(source->SetModule(u"Z:\\other", 0, true));
  EXPECT_EQ(source->Module, 0);
  EXPECT_EQ(source->ModuleName, u"");
  EXPECT_EQ(source->OwnsModule, 0);
  EXPECT_TRUE(source->ReadResource(IconGroupResType, u"MAIN").empty());
}

TEST(ModuleOpener, OtherModulesGoToThePreviousOpener) {
  ScratchFolder scratch;
  // The file really exists and starts like a Windows program, so the nil below does not come from
  // a missing file.
  WriteFileBytes(scratch.Path() / "tool.exe", BytesOf("MZ not for Linux"));
  std::vector<String> asked;
  // Records each path and opens nothing, so any source returned below would have to come from the
  // opener itself.
  const TResSourceHookFunc previous = [&asked](const String& path) -> TRef<TResSource> {
    asked.push_back(path);
    return nullptr;
  };
  const String exe = win32::LinuxToWinPath((scratch.Path() / "tool.exe").string());
  const String paths[] = {exe, u"Z:\\nowhere\\shell32.DLL", u"C:\\Windows\\imageres.dll",
                          u"Z:\\shows\\pictures.zip"};
  for (const String& path : paths) EXPECT_EQ(OpenModuleResSource(path, previous), nullptr);
  // Each path must arrive once, in order and unchanged, including the upper-case extension and the
  // one that is no module at all.
  EXPECT_EQ(asked, std::vector<String>(std::begin(paths), std::end(paths)));
  // With no previous opener to ask, the answer is nil.
  EXPECT_EQ(OpenModuleResSource(exe, nullptr), nullptr);
}

TEST(ModuleOpener, InstalledInTheHook) {
  // No test code installs the hook, so it must already be set when the tests start.
  ASSERT_TRUE(ResSourceHook());
  TRef<TResSource> source = OpenResSource(ExeFileName());
  EXPECT_NE(dynamic_cast<TWinResSource*>(source.Get()), nullptr);
  EXPECT_EQ(OpenResSource(u"Z:\\nowhere\\x.dll"), nullptr);
}

// "RES:" names open the program's data resources (type RCDATA).
TEST_F(ModuleResourcesTest, ResNames) {
  struct Case {
    String name;
    std::string expected;  // empty: nil
  };
  // The prefix matches in any letter case, and the name ends at the first dot: "RES:logo.tar.gz"
  // looks up "logo", not "logo.tar". With nothing before the dot there is no name, and the result
  // is nil.
  const Case cases[] = {
      {u"RES:LOGO.png", "logo bytes"},
      {u"res:logo", "logo bytes"},
      {u"RES:logo.tar.gz", "logo bytes"},
      {u"RES:EMPTY.bin", ""},
      {u"RES:MISSING.png", ""},
      {u"RES:", ""},
      {u"RES:.png", ""},
      {u"RES:MAIN.ico", ""},  // an icon group, not a data resource
  };
  for (const Case& c : cases) {
    TRef<TStream> s = ovStream::ReadFile(c.name);
    // EMPTY exists in the container but still gives nil, the same answer as a missing name.
    if (c.expected.empty()) {
      EXPECT_EQ(s, nullptr) << ToUTF8(c.name);
      continue;
    }
    ASSERT_TRUE(s) << ToUTF8(c.name);
    Bytes got(static_cast<size_t>(s->GetSize()));
    // One call has to deliver the whole resource; a short read would leave zero bytes at the end
    // of the buffer.
    ASSERT_EQ(s->Read(got.data(), static_cast<int32_t>(got.size())), s->GetSize());
    EXPECT_EQ(std::string(got.begin(), got.end()), c.expected) << ToUTF8(c.name);
  }
}

}  // namespace

}  // namespace in_winResUtilsTest
