/*
 * Checks the win32 clipboard calls and the global memory blocks that carry their data. Text
 * travels as a movable block of NUL-ended UTF-16: TextBlock builds one, SetClipboardData hands it
 * over between OpenClipboard and CloseClipboard, and ClipboardText opens the clipboard again to
 * read it back. The tests share one process-wide clipboard, so they compare the sequence number
 * with an earlier reading. The last test runs with SDL video up and follows text both ways.
 */
#include "platform/win32/winClipboard.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/win32/winErrors.h"

namespace in_winClipboardTest {

using namespace win32;

namespace {

HGLOBAL TextBlock(const char16_t* text) {
  const size_t n = std::char_traits<char16_t>::length(text);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, 2 * n + 2);
  std::memcpy(GlobalLock(block), text, 2 * n + 2);
  GlobalUnlock(block);
  return block;
}

String ClipboardText() {
  String out;
  if (!OpenClipboard(0)) return out;
  if (HGLOBAL block = GetClipboardData(CF_UNICODETEXT)) {
    out = static_cast<const char16_t*>(GlobalLock(block));
    GlobalUnlock(block);
  }
  CloseClipboard();
  return out;
}

TEST(winClipboard, GlobalBlocks) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 16u);
  auto* p = static_cast<uint8_t*>(GlobalLock(block));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[15], 0);  // zeroed
  EXPECT_FALSE(GlobalUnlock(block));  // last unlock answers FALSE
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(GlobalLock(block), nullptr);  // freed handles are unknown
  EXPECT_EQ(GlobalFree(block), block);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, size_t{1} << 31), nullptr);
  HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
  EXPECT_EQ(GlobalLock(empty), nullptr);
  GlobalFree(empty);
}

TEST(winClipboard, OpenWriteReadAndSequence) {
  const DWORD before = GetClipboardSequenceNumber();
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, TextBlock(u"x")), nullptr);  // not open
  ASSERT_TRUE(OpenClipboard(0));
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL block = TextBlock(u"hello \u00e9");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
  EXPECT_EQ(GlobalFree(block), block);  // owned by the clipboard now
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
  // The number rises by exactly two across one refused write, one EmptyClipboard and one accepted
  // write, so the refused one leaves no trace.
  EXPECT_EQ(GetClipboardSequenceNumber(), before + 2);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_EQ(ClipboardText(), u"hello \u00e9");
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);  // closed
}

TEST(winClipboard, AnotherThreadIsDenied) {
  ASSERT_TRUE(OpenClipboard(0));
  BOOL opened = TRUE;
  DWORD error = 0;
  std::thread([&] {
    opened = OpenClipboard(0);
    // The last error is kept per thread, so it must be read here, before the thread ends.
    error = GetLastError();
  }).join();
  EXPECT_FALSE(opened);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  CloseClipboard();
}

// Text goes to SDL's clipboard and comes back from it when someone else
// changed it.
class winClipboardWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL picks its video driver during init, so the variable has to be set first; offscreen needs
    // no display.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

TEST_F(winClipboardWindow, TextReachesAndComesFromTheDesktop) {
  ASSERT_TRUE(OpenClipboard(0));
  EmptyClipboard();
  SetClipboardData(CF_UNICODETEXT, TextBlock(u"ours \U0001F600"));
  CloseClipboard();
  char* raw = SDL_GetClipboardText();
  EXPECT_STREQ(raw, "ours \xF0\x9F\x98\x80");
  SDL_free(raw);

  // Our own text reported back by SDL is no new change.
  const DWORD seq = GetClipboardSequenceNumber();
  EXPECT_FALSE(NoteSystemClipboardChange());
  EXPECT_EQ(GetClipboardSequenceNumber(), seq);

  SDL_SetClipboardText("theirs");
  EXPECT_TRUE(NoteSystemClipboardChange());
  EXPECT_EQ(GetClipboardSequenceNumber(), seq + 1);
  EXPECT_EQ(ClipboardText(), u"theirs");
}

}  // namespace

}  // namespace in_winClipboardTest
