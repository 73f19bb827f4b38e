/*
 * Tests the clipboard object: when it announces changes, how it reads and compares text, how
 * nested opens are counted, and how pictures pass through it as device-independent bitmaps. The
 * fixture installs a timer factory that returns TStillTimer, so the tests drive polling themselves
 * with Tick and count announcements in a handler. Picture tests point ClipboardPictures at a fake
 * that records the header and bits it receives, which shows what GetImage let through.
 */
#include "app/winClipbrd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "common/ClipboardDib.h"
#include "common/StillTimer.h"

namespace in_winClipbrdTest {

using namespace win32;

namespace {

class TCountingHandler : public TEventHandler {
 public:
  int Count = 0;
  void HandleEvent(TRefObject*, int32_t tag, TRefObject*) override {
    if (tag == kClipboardChanged) ++Count;
  }
};

using testing_timer::TStillTimer;

struct ClipboardFixture : ::testing::Test {
  void SetUp() override {
    // Freed before the factory is swapped, and again before it is put back, so that no shared
    // timer from one factory stays in use under the other.
    FreeMultiTimer();
    previousFactory = std::exchange(TimerFactory, []() -> TRef<TCustomTimer> { return MakeRef<TStillTimer>(); });
    clip = MakeRef<TClipboard>();
    handler = MakeRef<TCountingHandler>();
    clip->AddHandler(kClipboardChanged, handler.Get());
  }
  void TearDown() override {
    // The pointer refers to a fake that was local to the test body and is gone by now, so it is
    // cleared before the clipboard is released.
    ClipboardPictures = nullptr;
    clip.Reset();
    FreeMultiTimer();
    TimerFactory = previousFactory;
  }
  TTimerFactoryFunc previousFactory = nullptr;
  TRef<TClipboard> clip;
  TRef<TCountingHandler> handler;
};

TEST_F(ClipboardFixture, EveryWriteFiresOnceOnTheNextTick) {
  EXPECT_TRUE(clip->CheckChange());  // the first check always reports
  EXPECT_EQ(handler->Count, 1);
  EXPECT_FALSE(clip->CheckChange());

  // The same text is written twice, so the second event must come from the write itself and not
  // from a difference in content. The count goes from 1 to 2 in the first round and to 3 in the
  // second.
  for (int round = 1; round <= 2; ++round) {
    clip->SetText(u"same");
    EXPECT_EQ(handler->Count, round) << "announced only on the tick";
    EXPECT_TRUE(clip->PollTimerRunning());
    clip->Tick();
    EXPECT_EQ(handler->Count, round + 1);
    // The poll timer runs only while an announcement is pending.
    EXPECT_FALSE(clip->PollTimerRunning());
    clip->Tick();  // nothing more
    EXPECT_EQ(handler->Count, round + 1);
  }
  EXPECT_EQ(clip->GetText(), u"same");
}

TEST_F(ClipboardFixture, DeferredChangesWaitForTheTick) {
  clip->CheckChange();
  handler->Count = 0;
  clip->DeferredEvents = true;
  // Writes through the system calls, past the clip object, so that it has to discover the change
  // itself.
  ASSERT_TRUE(OpenClipboard(0));
  EmptyClipboard();  // another writer
  CloseClipboard();
  // With deferred events the change is still reported to the caller, but the handler hears of it
  // only on the tick.
  EXPECT_TRUE(clip->CheckChange());
  EXPECT_EQ(handler->Count, 0);
  clip->Tick();
  EXPECT_EQ(handler->Count, 1);
}

TEST_F(ClipboardFixture, TextEqualsComparesTheBeginning) {
  clip->SetText(u"Abcdef");
  struct Case {
    const char16_t* Text;
    bool IgnoreCase, Expected;
  };
  // The given text must be a prefix of the clipboard's: Abcdefg is one character too long, and an
  // empty text matches.
  const Case cases[] = {
      {u"Abc", false, true},     {u"abc", false, false}, {u"abc", true, true},
      {u"Abcdefg", false, false}, {u"", false, true},     {u"ABCDEF", true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clip->TextEquals(c.Text, c.IgnoreCase), c.Expected) << ToUTF8(c.Text) << c.IgnoreCase;
}

TEST_F(ClipboardFixture, NestedOpensCloseOnce) {
  ASSERT_TRUE(clip->Open());
  ASSERT_TRUE(clip->Open());
  // Another thread tries, since this one already holds the clipboard. Joining at once makes the
  // result complete before it is read.
  auto otherThreadOpens = [] {
    BOOL ok = FALSE;
    std::thread([&] {
      ok = OpenClipboard(0);
      if (ok) CloseClipboard();
    }).join();
    return ok != FALSE;
  };
  // Two opens need two closes: this one only lowers the count from 2 to 1, so the other thread is
  // still shut out.
  clip->Close();
  EXPECT_FALSE(otherThreadOpens());
  clip->Close();
  EXPECT_TRUE(otherThreadOpens());
  clip->Close();  // unbalanced: nothing
  EXPECT_EQ(clip->OpenCount(), 0);
}

TEST_F(ClipboardFixture, AccessDeniedIsRecorded) {
  // The two flags fix the order: the read below starts only once the holder has the clipboard, and
  // the holder lets go only after the checks.
  std::atomic<bool> opened{false}, release{false};
  std::thread holder([&] {
    opened = OpenClipboard(0) != FALSE;
    while (!release) std::this_thread::yield();
    CloseClipboard();
  });
  while (!opened) std::this_thread::yield();
  // Text that cannot be read comes back empty; AccessDenied is what tells this from a clipboard
  // without text.
  EXPECT_EQ(clip->GetText(), u"");
  EXPECT_TRUE(clip->AccessDenied);
  release = true;
  holder.join();
  // The next read that succeeds clears the flag again.
  clip->GetText();
  EXPECT_FALSE(clip->AccessDenied);
}

// Pictures are plain objects here; the fake stands for the imaging library.
class TFakePicture : public TRefObject {
 public:
  int32_t Width = 0, Height = 0;
};

class TFakePictures : public TClipboardPictures {
 public:
  std::vector<uint8_t> SeenInfo, SeenBits;
  bool ImageSize(TRefObject* image, int32_t& w, int32_t& h) override {
    auto* p = static_cast<TFakePicture*>(image);
    w = p->Width;
    h = p->Height;
    return true;
  }
  // A 2 x 2 24-bit bottom-up DIB.
  bool ImageToDib(TRefObject*, std::vector<uint8_t>& info, std::vector<uint8_t>& bits, String& name) override {
    info.assign(40, 0);
    // The first three 32-bit fields are the header's own size, the width and the height; planes
    // and bit depth follow at offsets 12 and 14, and the rest stays zero.
    const int32_t header[] = {40, 2, 2};
    std::memcpy(info.data(), header, sizeof header);
    info[12] = 1;
    info[14] = 24;
    // Rows are padded to 4 bytes: 2 pixels x 3 bytes = 6, padded to 8, times 2 rows gives 16.
    bits.assign(16, 0x7F);
    name = u"pic";
    return true;
  }
  TRef<TRefObject> ImageFromDib(const std::vector<uint8_t>& info, const std::vector<uint8_t>& bits) override {
    SeenInfo = info;
    SeenBits = bits;
    return MakeRef<TFakePicture>();
  }
};

TEST_F(ClipboardFixture, PicturesRoundTripAndEmptyOnesAreRefused) {
  TFakePictures pictures;
  ClipboardPictures = &pictures;
  clip->CheckChange();
  const int32_t before = clip->SequenceNumber();
  EXPECT_FALSE(clip->SetImage(nullptr));
  auto empty = MakeRef<TFakePicture>();
  empty->Width = 0;
  empty->Height = 5;
  EXPECT_FALSE(clip->SetImage(empty.Get()));
  // An unchanged sequence number shows that a refused picture leaves the clipboard's contents
  // alone.
  EXPECT_EQ(clip->SequenceNumber(), before);

  auto picture = MakeRef<TFakePicture>();
  picture->Width = picture->Height = 2;
  EXPECT_TRUE(clip->SetImage(picture.Get()));
  EXPECT_EQ(clip->LastImageName(), u"pic");
  EXPECT_TRUE(clip->GetImage());
  EXPECT_EQ(pictures.SeenInfo.size(), 40u);
  EXPECT_EQ(pictures.SeenBits, std::vector<uint8_t>(16, 0x7F));
}

using testing_clipboard::PutDib;

// Builds a 40-byte header followed by a zeroed colour table or masks and a zeroed payload.
// imageSize is only what the header claims; payload is the number of bytes really present after
// the table, so the two can disagree.
std::vector<uint8_t> DibBytes(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                              uint32_t imageSize, size_t payload) {
  std::vector<uint8_t> b(40, 0);
  // The casts keep the bit pattern, so a height of -2 is stored as 0xFFFFFFFE and reads back as a
  // top-down image.
  const uint32_t words[] = {40, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  std::memcpy(b.data(), words, sizeof words);
  b[12] = 1;
  std::memcpy(&b[14], &bits, 2);
  std::memcpy(&b[16], &compression, 4);
  std::memcpy(&b[20], &imageSize, 4);
  b.resize(DibHeaderSize(bits, compression) + payload, 0);
  return b;
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST_F(ClipboardFixture, LyingDibHeadersReadNothingPastTheBlock) {
  TFakePictures pictures;
  ClipboardPictures = &pictures;
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Expected;
    size_t BitsSeen;
  };
  // A 3 x 2 image at 24 bits has rows of 9 bytes padded to 12, so 24 bytes in all. An 8-bit header
  // needs 40 + 1024 bytes, more than the 100 left in the cut block. 32768 x 8193 is 32768 pixels
  // more than 2^28.
  const Case cases[] = {
      {"good 24-bit", DibBytes(3, 2, 24, 0, 0, 24), true, 24},
      {"top-down", DibBytes(3, -2, 24, 0, 24, 24), true, 24},
      {"image size past the block", DibBytes(3, 2, 24, 0, 0x7FFFFFFF, 24), false, 0},
      {"rows past the block", DibBytes(3000, 2000, 24, 0, 0, 24), false, 0},
      {"8-bit table past the block", Truncated(DibBytes(2, 2, 8, 0, 0, 0), 100), false, 0},
      {"RLE data cut to the block", DibBytes(4, 4, 8, 1, 5000, 10), true, 10},
      {"short header", std::vector<uint8_t>(20, 0), false, 0},
      {"zero width", DibBytes(0, 2, 24, 0, 0, 24), false, 0},
      // Found by fuzzing: the row pitch times the height overflows 64 bits.
      {"sides of 2^31 - 1, no image size", DibBytes(INT32_MAX, INT32_MAX, 32, 0, 0, 0), false, 0},
      {"height of -2^31", DibBytes(4, INT32_MIN, 24, 0, 0, 48), false, 0},
      {"side over 32768", DibBytes(40000, 1, 8, 0, 0, 40000), false, 0},
      {"more than 2^28 pixels", DibBytes(32768, 8193, 1, 0, 0, 32768), false, 0},
      {"RLE canvas beyond what its codes can paint", DibBytes(10879, 10432, 4, 2, 0, 44), false, 0},
      // Codes that could paint a quarter of the canvas are not enough: a
      // pasted block's codes must be able to paint all of it.
      {"RLE 8192 x 8192 from 132 KB of codes", DibBytes(8192, 8192, 8, 1, 0, 132 << 10), false, 0},
      {"RLE 8192 x 8192 from 1 MB of codes", DibBytes(8192, 8192, 8, 1, 0, 1 << 20), true, 1 << 20},
      // 40 KB of full runs paint all 4 MP.
      {"RLE 2048 x 2048 of one colour in full runs", testing_clipboard::FlatRunLengthDib(2048, 2048, 0x336699), true,
       2048 * 20},
      {"RLE 1024 x 1024 from no codes", DibBytes(1024, 1024, 4, 2, 0, 0), true, 0},
  };
  // A run code of 2 bytes paints at most 255 pixels. 8192 x 8192 is about 67 million pixels: 132
  // KB of codes reach about 17 million, 1 MB about 134 million. In the flat 2048-wide image a row
  // takes 9 runs and a 2-byte line end, 20 bytes.
  for (const Case& c : cases) {
    PutDib(c.Bytes);
    // The single marker byte shows whether the fake was called: the case that expects zero bytes
    // passes only if the vector was replaced.
    pictures.SeenBits.assign(1, 0xEE);
    EXPECT_EQ(static_cast<bool>(clip->GetImage()), c.Expected) << c.Name;
    if (c.Expected) {
      EXPECT_EQ(pictures.SeenBits.size(), c.BitsSeen) << c.Name;
    }
  }
}

TEST(winClipbrd, HeaderSizes) {
  // The sizes are 40 bytes plus the table: two 4-byte colours for 1 bit, 256 for 8 bits, and three
  // 4-byte masks for 16 bits with compression 3. At 24 bits the same compression adds nothing.
  EXPECT_EQ(DibHeaderSize(1, 0), 48u);
  EXPECT_EQ(DibHeaderSize(8, 1), 40u + 1024u);
  EXPECT_EQ(DibHeaderSize(16, 3), 52u);
  EXPECT_EQ(DibHeaderSize(32, 0), 40u);
  EXPECT_EQ(DibHeaderSize(24, 3), 40u);
}

// The global instance has to exist without any call made by the test.
TEST(winClipbrd, OneInstanceAtStartUp) { EXPECT_NE(Clipboard, nullptr); }

}  // namespace

}  // namespace in_winClipbrdTest
