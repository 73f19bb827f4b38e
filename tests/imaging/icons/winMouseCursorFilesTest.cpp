// Custom cursors from cursor files, cursor resources of the program and
// pictures, decoded for real: files made by icotool, the resources by the
// packer, read through the icon readers and this library's pictures.
#include "app/winMouseCursor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "imaging/ImagingTools.h"
#include "imaging/icons/IconFixtures.h"
#include "app/ovIcoFile.h"
#include "foundation/ovStream.h"
#include "imaging/ovIconPictures.h"
#include "platform/win32/winPaths.h"
#include "platform/win32/winResources.h"
#include "platform/win32/winWindows.h"

namespace in_winMouseCursorFilesTest {

using namespace testing_imaging;

namespace {

struct Shown {
  std::vector<uint32_t> Pixels;
  int32_t Width = 0, Height = 0, HotX = -1, HotY = -1;
};

Shown CursorOf(int32_t id) {
  Shown s;
  win32::GetColorCursorPicture(CursorHandleOfId(id), s.Pixels, s.Width, s.Height, s.HotX, s.HotY);
  return s;
}

String WinFile(const std::string& name) { return win32::LinuxToWinPath(Files().Dir.File(name)); }

// The program's resources replaced by a container for the life of a test.
class TResourcesGuard {
 public:
  explicit TResourcesGuard(const Bytes& container) { win32::SetModuleResourceContainerForTesting(container); }
  ~TResourcesGuard() { win32::SetModuleResourceContainerForTesting({}); }
};

TEST(CursorFiles, FilesAndResourcesLoadOnceWithTheirHotSpot) {
  REQUIRE_FIXTURES();
  ASSERT_TRUE(Files().Packed);
  TResourcesGuard resources(ReadFileBytes(Files().Dir.File("x.ovres")));
  struct Case {
    String Name;
    int32_t HotX, HotY;
    uint32_t Colour;
    bool Scaled;
  } cases[] = {
      {WinFile("c.cur"), 3, 5, kGreen, false},
      // 48 pixels made 32: the hot spot scales with it.
      {WinFile("big.cur"), 8, 16, kBlue, true},
      // An icon file has no hot spot: the middle.
      {WinFile("mono.ico"), 16, 16, kGreen, false},
      {u"@pointer", 3, 5, kGreen, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.Name));
    const int32_t count = CustomCursorCount();
    const int32_t id = CursorFromName(c.Name);
    ASSERT_GE(id, kFirstCustomCursor);
    EXPECT_EQ(CustomCursorCount(), count + 1);
    // The same name again: the same cursor, nothing loaded.
    EXPECT_EQ(CursorFromName(c.Name), id);
    EXPECT_EQ(CustomCursorCount(), count + 1);
    const Shown s = CursorOf(id);
    ASSERT_EQ(s.Width, 32);
    ASSERT_EQ(s.Height, 32);
    EXPECT_EQ(s.HotX, c.HotX);
    EXPECT_EQ(s.HotY, c.HotY);
    EXPECT_EQ(s.Pixels[16 * 32 + 16], c.Colour);
    if (!c.Scaled) {
      EXPECT_EQ(s.Pixels[0] >> 24, 0u);  // the transparent corner
    }
  }
  // The hook other subsystems call is this one.
  EXPECT_EQ(CreateCursorByNameHook(u"@pointer"), CursorFromName(u"@pointer"));
}

TEST(CursorFiles, WhatDoesNotLoadGivesNoCursor) {
  REQUIRE_FIXTURES();
  ASSERT_TRUE(Files().Packed);
  TResourcesGuard resources(ReadFileBytes(Files().Dir.File("x.ovres")));
  const Bytes good = ReadFileBytes(Files().Dir.File("c.cur"));
  std::ofstream(Files().Dir.File("cut.cur"), std::ios::binary).write(reinterpret_cast<const char*>(good.data()), 12);
  std::ofstream(Files().Dir.File("text.cur"), std::ios::binary) << "not a cursor at all";
  const int32_t count = CustomCursorCount();
  for (const String& name : {WinFile("missing.cur"), WinFile("cut.cur"), WinFile("text.cur"), String(u"@missing"),
                             String(u"@"), String(u"")}) {
    SCOPED_TRACE(ToUTF8(name));
    EXPECT_EQ(CursorFromName(name), 0);
  }
  EXPECT_EQ(CustomCursorCount(), count);
}

TEST(CursorFiles, CursorsFromPictures) {
  REQUIRE_FIXTURES();
  auto stream = ovStream::ReadFile(WinFile("all.ico"));
  ASSERT_TRUE(stream);
  TRef<TIcoFile> ico = MakeRef<TIcoFile>(stream.Detach(), true, u"all.ico");
  TIconImage image = ico->Select(16, 16, false);
  ASSERT_TRUE(image);
  const int32_t count = CustomCursorCount();
  const int32_t id = CreateCursorByImageHook(image.Get(), 4, 7);
  ASSERT_GE(id, kFirstCustomCursor);
  EXPECT_EQ(CustomCursorCount(), count + 1);
  const Shown s = CursorOf(id);
  EXPECT_EQ(s.Width, 16);
  EXPECT_EQ(s.HotX, 4);
  EXPECT_EQ(s.HotY, 7);
  EXPECT_EQ(s.Pixels[8 * 16 + 8], kRed);
  EXPECT_EQ(s.Pixels[0] >> 24, 0u);
  EXPECT_EQ(CursorFromImage(nullptr, 0, 0), 0);
  EXPECT_EQ(CustomCursorCount(), count + 1);
}

}  // namespace

}  // namespace in_winMouseCursorFilesTest
