// Plain bitmaps: reading pixels out, copying rectangles with clipping and
// conversion, fills, the provider chain, and the size limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ovException.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"

namespace in_ovBitmapTest {

#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer run-time (its header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
// This switch tells the rest of the file that allocation sizes can be observed. Without it,
// LargestAllocation still runs its callback but always returns 0.
#define OV_HAVE_MALLOC_HOOKS 1
#endif

namespace {

// Runs f and returns the message of a thrown Exception as UTF-8. The fixed text for "nothing
// thrown" makes a missing exception show up as a plain string mismatch. Exceptions not derived
// from Exception pass through to the test runner.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return ToUTF8(e.Message());
  }
  return "<no exception>";
}

// The length test must come first: with a longer tail, the unsigned subtraction would wrap and
// compare would throw out_of_range.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A 32-bit bitmap whose pixel (x, y) is $FF00yyxx (so every pixel differs).
TRef<TDirectBitmap> Numbered(int32_t w, int32_t h, uint32_t tag = 0xFF000000) {
  // x fills the low byte and y the next one, so pixels stay distinct only while both sides are at
  // most 256. With the default tag, pixel (9, 2) becomes $FF000209. Another tag marks which bitmap
  // a pixel came from, as the CopyRect test needs.
  auto b = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = tag | (static_cast<uint32_t>(y) << 8) | static_cast<uint32_t>(x);
      std::memcpy(DirectBitmapPixelAddress(*b, x, y), &v, 4);
    }
  return b;
}

// Reads four bytes whatever the format is, so it is meant for 32-bit bitmaps only. The memcpy
// avoids assuming an aligned address.
uint32_t Pixel32(const TDirectBitmap& b, int32_t x, int32_t y) {
  uint32_t v;
  std::memcpy(&v, DirectBitmapPixelAddress(b, x, y), 4);
  return v;
}

}  // namespace

TEST(ovBitmap, DirectBitmapRowsAreZeroedAndIndependent) {
  for (TPixelFormat* f : {pfY8, pfB5G6R5, pfR8G8B8, pfA8R8G8B8, pfA16R16G16B16}) {
    SCOPED_TRACE(f->Name.View());
    auto b = MakeRef<TDirectBitmap>(7, 3, f);
    EXPECT_EQ(b->RowBytes(), 7 * f->BytesPerPixel);
    for (int32_t y = 0; y < 3; ++y) {
      // Row y is checked just before it is filled, so a fill of the row above that ran too far
      // would be caught here.
      for (int32_t i = 0; i < b->RowBytes(); ++i) ASSERT_EQ(b->Pixels8(y)[i], 0);
      std::memset(b->Pixels8(y), 0x11 * (y + 1), static_cast<size_t>(b->RowBytes()));
    }
    // The last byte of each row must still hold its own value, $11, $22 or $33. Rows that
    // overlapped would have overwritten each other.
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(b->Pixels8(y)[b->RowBytes() - 1], 0x11 * (y + 1));
  }
  auto b = MakeRef<TDirectBitmap>(2, 2, pfR8G8B8);
  // Pixels24 returns a typed pointer, so +1 steps three bytes and has to land on the address
  // worked out for column 1.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(b->Pixels24(1) + 1), DirectBitmapPixelAddress(*b, 1, 1));
  // The typed row accessors insist on the matching pixel width; asking a 24-bit bitmap for 32-bit
  // rows asserts.
  EXPECT_THROW(b->Pixels32(0), EAssertionFailed);
}

// Large pictures reuse the memory of freed ones: a new bitmap still starts
// zeroed, an uncleared one has zero row padding, and sizes that differ
// (smaller, larger, odd rows) never see another picture's bytes.
TEST(ovBitmap, LargeBitmapsReuseFreedMemoryZeroed) {
  struct Case {
    int32_t width, height;
    TPixelFormat* format;
  };
  // The order matters: each case leaves non-zero bytes in memory it then frees, and the next case
  // may be given that memory. Only the 24-bit case has padding: 1401 * 3 = 4203 bytes, padded to
  // 4204, so one byte per row.
  const Case cases[] = {
      {1500, 1000, pfA8R8G8B8},  // 6 MB
      {1500, 1000, pfA8R8G8B8},  // the same size again
      {1401, 1001, pfR8G8B8},    // rows padded to 4 bytes
      {1100, 1000, pfA8R8G8B8},  // smaller than the block kept
      {2500, 1000, pfA8R8G8B8},  // larger
  };
  // Looks at the given number of bytes in each row and stops at the first row holding a non-zero
  // one.
  auto allZero = [](const TDirectBitmap& b, int32_t bytes) {
    for (int32_t y = 0; y < b.Height(); ++y) {
      const uint8_t* row = b.Pixels8(y);
      if (std::any_of(row, row + bytes, [](uint8_t v) { return v != 0; })) return false;
    }
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    {
      // The inner block ends this bitmap's life before the next one is made, so its block can be
      // handed out again. Nothing is asserted about its pixels, since an uncleared bitmap promises
      // nothing about them.
      auto dirty = MakeRef<TDirectBitmap>(c.width, c.height, c.format, TDirectBitmap::TUncleared{});
      // Padding after each row is zero even when the pixels are not.
      const int32_t pad = ((dirty->RowBytes() + 3) & ~3) - dirty->RowBytes();
      for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t i = 0; i < pad; ++i) ASSERT_EQ(dirty->Pixels8(y)[dirty->RowBytes() + i], 0);
        // Leaves $A5 in all pixel bytes, so a reused block that was not cleared would show in the
        // check below.
        std::memset(dirty->Pixels8(y), 0xA5, static_cast<size_t>(dirty->RowBytes()));
      }
    }
    auto fresh = MakeRef<TDirectBitmap>(c.width, c.height, c.format);
    EXPECT_TRUE(allZero(*fresh, fresh->RowBytes()));
    // Dirties this bitmap too, so that its memory is not already zero when a later case reuses it.
    std::memset(fresh->Pixels8(0), 0x5A, static_cast<size_t>(fresh->RowBytes()));
  }
}

TEST(ovBitmap, GetPixelsClipsTheRunAndChecksTheBuffer) {
  auto b = Numbered(10, 4);
  // The $EE filler shows which bytes a call wrote. Starting at offset 4, the 12 bytes returned
  // occupy 4 to 15, so byte 16 must keep the filler.
  std::vector<uint8_t> buf(64, 0xEE);
  // From column 7, asked for 10: 3 pixels.
  EXPECT_EQ(b->GetPixels(buf, 4, 7, 2, 10), 12);
  uint32_t v;
  std::memcpy(&v, &buf[4], 4);
  EXPECT_EQ(v, 0xFF000207u);
  std::memcpy(&v, &buf[12], 4);
  EXPECT_EQ(v, 0xFF000209u);
  EXPECT_EQ(buf[16], 0xEE);
  // A count of zero is valid at a position inside the bitmap and returns 0 bytes.
  EXPECT_EQ(b->GetPixels(buf, 0, 9, 0, 0), 0);

  // The typed form does not clip.
  std::vector<uint32_t> px(16);
  // 7 + 10 = 17 passes the width of 10, and the typed call throws where GetPixels would shorten
  // the run.
  EXPECT_TRUE(EndsWith(MessageOf([&] { b->GetPixels32(px, 0, 7, 2, 10); }), ".GetPixels32 out of Bitmap.Size"));
  // Here the run fits the bitmap, but offset 10 plus 7 pixels needs 17 elements of a buffer that
  // has 16.
  EXPECT_TRUE(EndsWith(MessageOf([&] { b->GetPixels32(px, 10, 0, 0, 7); }),
                       ".GetPixels32 - Out of Pixel Buffer Bounds"));
  // Offset 9 plus 7 pixels ends exactly at the buffer's 16 elements, which is allowed. The last
  // one is pixel (6, 3).
  b->GetPixels32(px, 9, 0, 3, 7);
  EXPECT_EQ(px[15], 0xFF000306u);
  // A typed call of another width fails.
  std::vector<uint8_t> bytes(16);
  EXPECT_THROW(b->GetPixels8(bytes, 0, 0, 0, 1), EAssertionFailed);

  // The buffer is measured against the clipped run: 3 pixels need 12 bytes, and 11 are one too
  // few.
  const std::string tooShort = MessageOf([&] {
    std::vector<uint8_t> small(11, 0xEE);
    b->GetPixels(small, 0, 7, 0, 10);
  });
  // Messages are compared letter for letter, so their spelling is part of what callers can
  // observe.
  EXPECT_EQ(tooShort, "TDirectBitmap.GetPixels - Not Enought Pixel Buffer Space");
  // Column 10 is the first one outside a width of 10. A start outside the bitmap is an error,
  // whereas a run that merely ends outside is shortened.
  EXPECT_EQ(MessageOf([&] { b->GetPixels(buf, 0, 10, 0, 1); }), "TDirectBitmap.GetPixels (X,Y) out of Bitmap.Size");
  EXPECT_EQ(MessageOf([&] { b->GetPixels(buf, 0, 0, -1, 1); }), "TDirectBitmap.GetPixels (X,Y) out of Bitmap.Size");
  EXPECT_EQ(MessageOf([&] { b->GetPixels(buf, -1, 0, 0, 1); }), "TDirectBitmap.GetPixels - Offset out of Bounds");

  // The 16-byte buffer is large enough for 10 grey pixels, so the failure can only come from the
  // bitmap's width: 2 + 10 is more than 5.
  auto grey = MakeRef<TDirectBitmap>(5, 1, pfY8);
  EXPECT_TRUE(EndsWith(MessageOf([&] { grey->GetPixels8(bytes, 0, 2, 0, 10); }), ".GetPixels8 out of Bitmap.Size"));
}

TEST(ovBitmap, ClipBlitRectsMovesBothPositions) {
  struct TCase {
    // X, Y, W and H give the rectangle in A, and PX, PY the matching corner in B. The E fields are
    // the values expected after clipping.
    int32_t X, Y, W, H, PX, PY;
    bool Ok;
    int32_t EX, EY, EW, EH, EPX, EPY;
  };
  const TSize a{10, 8}, b{6, 5};
  // In the third case B's corner (-2, -1) moves to 0, 0, so the position in A moves from (2, 1) to
  // (4, 2). The size drops from 10 x 10 to 8 x 9, and B's own size then cuts it to 6 x 5.
  const TCase cases[] = {
      {0, 0, 4, 4, 0, 0, true, 0, 0, 4, 4, 0, 0},
      {-3, -2, 6, 6, 0, 0, true, 0, 0, 3, 3, 3, 2},     // left of A: source moves right
      {2, 1, 10, 10, -2, -1, true, 4, 2, 6, 5, 0, 0},   // left of B: dest moves right
      {8, 6, 10, 10, 0, 0, true, 8, 6, 2, 2, 0, 0},
      {10, 0, 4, 4, 0, 0, false, 0, 0, 0, 0, 0, 0},     // wholly right of A
      {-4, 0, 4, 4, 0, 0, false, 0, 0, 0, 0, 0, 0},
      {0, 0, 4, 4, 6, 0, false, 0, 0, 0, 0, 0, 0},      // wholly outside B
      {0, 0, 4, 4, -4, 0, false, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 4, 0, 0, false, 0, 0, 0, 0, 0, 0},
      {INT32_MIN, 0, INT32_MAX, 3, 0, 0, false, 0, 0, 0, 0, 0, 0},  // no wrap-around
      {INT32_MAX - 1, 0, INT32_MAX, 3, 0, 0, false, 0, 0, 0, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X << "," << c.Y << " " << c.W << "x" << c.H << " from " << c.PX << ","
                                    << c.PY);
    // ClipBlitRects changes its first six arguments in place, so it gets copies and the case
    // itself stays intact for the trace.
    int32_t x = c.X, y = c.Y, w = c.W, h = c.H, px = c.PX, py = c.PY;
    ASSERT_EQ(ClipBlitRects(x, y, w, h, px, py, a, b), c.Ok);
    // When nothing is left to copy, only the false result is checked; the values left in the
    // arguments are not.
    if (!c.Ok) continue;
    EXPECT_EQ(x, c.EX);
    EXPECT_EQ(y, c.EY);
    EXPECT_EQ(w, c.EW);
    EXPECT_EQ(h, c.EH);
    EXPECT_EQ(px, c.EPX);
    EXPECT_EQ(py, c.EPY);
  }
}

TEST(ovBitmap, CopyRectMatchesTheClippedModel) {
  struct TCase {
    TRect Rect;
    TPoint From;
  };
  // The cases include rectangles hanging over each edge, one wholly right of the destination, a
  // start just past the source's last column, and one whose right and bottom lie before its left
  // and top, which copies nothing.
  const TCase cases[] = {
      {{0, 0, 12, 9}, {0, 0}},    {{-3, -2, 5, 4}, {0, 0}},  {{2, 1, 20, 20}, {-2, -1}},
      {{4, 4, 8, 8}, {5, 5}},     {{12, 0, 14, 3}, {0, 0}},  {{0, 0, 5, 5}, {8, 0}},
      {{5, 5, 3, 3}, {0, 0}},     {{-5, -5, 30, 30}, {-5, -5}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rect.Left << "," << c.Rect.Top << "," << c.Rect.Right << ","
                                    << c.Rect.Bottom << " from " << c.From.X << "," << c.From.Y);
    // Different top bytes, $11 and $FF, show whether a pixel was copied or left alone even where
    // both bitmaps hold the same coordinates.
    auto dest = Numbered(12, 9, 0x11000000);
    auto source = Numbered(8, 6, 0xFF000000);
    dest->CopyRect(c.Rect, source.Get(), c.From);
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        // This is the unclipped mapping from a destination pixel back to its source. For the
        // rectangle at (2, 1) copied from (-2, -1), destination (4, 2) maps to source (0, 0), the
        // first pixel that can be copied.
        const int32_t sx = x - c.Rect.Left + c.From.X, sy = y - c.Rect.Top + c.From.Y;
        const bool inRect = x >= c.Rect.Left && x < c.Rect.Right && y >= c.Rect.Top && y < c.Rect.Bottom;
        const bool inSource = sx >= 0 && sx < 8 && sy >= 0 && sy < 6;
        // A pixel changes only when it lies in the rectangle and its source exists; otherwise it
        // must keep its original number. Every pixel is checked, so writes outside the clipped
        // area are found too.
        const uint32_t expect = inRect && inSource ? Pixel32(*source, sx, sy)
                                                   : 0x11000000u | (static_cast<uint32_t>(y) << 8) | x;
        ASSERT_EQ(Pixel32(*dest, x, y), expect) << x << "," << y;
      }
  }
}

TEST(ovBitmap, CopyRectConvertsBetweenFormats) {
  auto rgb = MakeRef<TDirectBitmap>(3, 2, pfR8G8B8);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) rgb->Pixels24(y)[x] = TFColor{uint8_t(x), uint8_t(y), 0x77};
  auto argb = MakeRef<TDirectBitmap>(3, 2, pfA8R8G8B8);
  argb->CopyFrom(rgb.Get());
  // The first field of TFColor lands in the lowest byte, so (2, 1, $77) becomes blue 2, green 1,
  // red $77. The source has no alpha, and the result is opaque.
  EXPECT_EQ(Pixel32(*argb, 2, 1), 0xFF770102u);

  // 16-bit destinations take the Windows layout; wide pixels go through bytes.
  auto p565 = MakeRef<TDirectBitmap>(3, 2, pfB5G6R5);
  auto red = MakeRef<TDirectBitmap>(3, 2, pfA8R8G8B8);
  FillBitmapRect(*red, TRect{0, 0, 3, 2}, 0xFFFF0000);
  p565->CopyFrom(red.Get());
  // Pure red fills the top five bits of the 16-bit value, which gives $F800.
  EXPECT_EQ(p565->Pixels16(1)[2], 0xF800);
  auto wide = MakeRef<TDirectBitmap>(3, 2, pfA16R16G16B16);
  // The source's first column goes to destination column 1, leaving column 0 untouched. That is
  // why the pixel at byte 8 is red and the one at byte 0 is still zero.
  wide->CopyRect(TRect{1, 0, 3, 2}, red.Get(), TPoint{0, 0});
  uint64_t w;
  std::memcpy(&w, wide->Pixels8(1) + 8, 8);
  // Each 8-bit channel of $FF widens to $FFFF, with alpha and red in the upper half and green and
  // blue zero in the lower.
  EXPECT_EQ(w, 0xFFFFFFFF00000000ull);
  std::memcpy(&w, wide->Pixels8(1), 8);
  EXPECT_EQ(w, 0u);

  // Same format: bytes unchanged (premultiplied data stays as it is).
  auto pre = MakeRef<TDirectBitmap>(1, 1, pfA8r8g8b8);
  // The bytes are blue $40, green $80, red $FF and alpha $80. Red is above alpha, which properly
  // premultiplied data cannot have, so a conversion that limited or recomputed the colours could
  // show here.
  std::memcpy(pre->Pixels8(0), "\x40\x80\xFF\x80", 4);
  auto pre2 = MakeRef<TDirectBitmap>(1, 1, pfA8r8g8b8);
  pre2->CopyFrom(pre.Get());
  EXPECT_EQ(std::memcmp(pre2->Pixels8(0), "\x40\x80\xFF\x80", 4), 0);
}

TEST(ovBitmap, FillBitmapRectByPixelWidth) {
  struct TCase {
    const char* Format;
    uint32_t Color;
    std::vector<uint8_t> Bytes;
  };
  // Colours are given as $AARRGGBB and the bytes are listed in memory order, low byte first. Green
  // in B5G6R5 is $07E0, so E0 comes before 07; red in B5G5R5X1 is $7C00, because its top bit stays
  // clear.
  const TCase cases[] = {
      {"Y8", 0xFF102030, {0x20}},
      {"B5G5R5X1", 0xFFFFFFFF, {0xFF, 0x7F}},
      {"R5G6B5", 0xFFFFFFFF, {0xFF, 0x7F}},  // any 2-byte format but "B5G6R5" is 5-5-5
      {"B5G6R5", 0xFFFF0000, {0x00, 0xF8}},
      {"B5G6R5", 0xFF00FF00, {0xE0, 0x07}},
      {"B5G5R5X1", 0xFFFF0000, {0x00, 0x7C}},
      {"R8G8B8", 0x80102030, {0x30, 0x20, 0x10}},
      {"A8R8G8B8", 0x80102030, {0x30, 0x20, 0x10, 0x80}},
      {"A16R16G16B16", 0xFFFFFFFF, {0, 0, 0, 0, 0, 0, 0, 0}},  // other widths fill nothing
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + " " + std::to_string(c.Color));
    TPixelFormat* f = PixelFormatByUTF8Name(c.Format);
    auto b = MakeRef<TDirectBitmap>(4, 3, f);
    // On a 4 x 3 bitmap this clips to columns 0 to 2 and rows 1 to 2, so row 0 and column 3 must
    // stay zero.
    FillBitmapRect(*b, TRect{-2, 1, 3, 9}, c.Color);
    const int32_t bpp = f->BytesPerPixel;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        const bool in = y >= 1 && x < 3;
        for (int32_t i = 0; i < bpp; ++i)
          ASSERT_EQ(DirectBitmapPixelAddress(*b, x, y)[i], in ? c.Bytes[static_cast<size_t>(i)] : 0)
              << x << "," << y << " byte " << i;
      }
  }
  auto b = MakeRef<TDirectBitmap>(2, 2, pfA8R8G8B8);
  // The first rectangle has no width and the second starts just past the last column. Both cover
  // row 1, so checking that row's 8 bytes covers both.
  FillBitmapRect(*b, TRect{1, 1, 1, 2}, 0xFFFFFFFF);
  FillBitmapRect(*b, TRect{2, 0, 5, 2}, 0xFFFFFFFF);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(b->Pixels8(1)[i], 0);
}

TEST(ovBitmap, CloneConvertAndMatch) {
  auto b = Numbered(5, 4);
  TRef<TBitmap> clone = b->Clone();
  auto* direct = dynamic_cast<TDirectBitmap*>(clone.Get());
  ASSERT_NE(direct, nullptr);
  // The clone has to be a separate object with equal pixels, not another reference to the same
  // bitmap. The row comparison below covers 5 pixels of 4 bytes.
  EXPECT_NE(direct, b.Get());
  EXPECT_EQ(direct->PixelFormat(), pfA8R8G8B8);
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(direct->Pixels8(y), b->Pixels8(y), 20), 0);

  std::vector<float> steps;
  // Asking for the abstract TSysBitmap goes through the provider chain and yields a
  // TSysDirectWrapper. The callback records the progress values, and the last one must be exactly
  // 1.
  TRef<TBitmap> rgb = b->ConvertTo(pfR8G8B8, BitmapClassOf<TSysBitmap>(), [&](float p) {
    steps.push_back(p);
    return true;
  });
  auto* sys = dynamic_cast<TSysDirectWrapper*>(rgb.Get());
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->PixelFormat(), pfR8G8B8);
  // Pixel (4, 3) was $FF000304, so after the conversion red is 0, green 3 and blue 4.
  EXPECT_EQ(sys->Rows24(3)[4].R, 0x00);
  EXPECT_EQ(sys->Rows24(3)[4].G, 0x03);
  EXPECT_EQ(sys->Rows24(3)[4].B, 0x04);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), 1.0f);

  // A null format or class matches anything. A given class matches when the bitmap is of that
  // class or descends from it, so TBitmap fits a direct bitmap and TSysBitmap does not.
  EXPECT_TRUE(b->Matches(nullptr, nullptr));
  EXPECT_TRUE(b->Matches(pfA8R8G8B8, BitmapClassOf<TBitmap>()));
  EXPECT_TRUE(b->Matches(nullptr, BitmapClassOf<TDirectBitmap>()));
  EXPECT_FALSE(b->Matches(pfR8G8B8, nullptr));
  EXPECT_FALSE(b->Matches(nullptr, BitmapClassOf<TSysBitmap>()));
  EXPECT_TRUE(sys->Matches(nullptr, BitmapClassOf<TSysBitmap>()));
}

TEST(ovBitmap, DefaultFactoryServesOnlyDirectBitmaps) {
  // The default factory returns null for requests it does not serve, including one that names no
  // class; it does not throw.
  EXPECT_EQ(DefaultBitmapFactory(2, 2, pfY8, nullptr, nullptr, {}), nullptr);
  EXPECT_EQ(DefaultBitmapFactory(2, 2, pfY8, BitmapClassOf<TSysBitmap>(), nullptr, {}), nullptr);
  // Asking for the base class is enough, as a direct bitmap satisfies it.
  TRef<TBitmap> b = DefaultBitmapFactory(2, 2, pfY8, BitmapClassOf<TBitmap>(), nullptr, {});
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetClass(), BitmapClassOf<TDirectBitmap>());
  // Through the chain: no class gives the wrapper of the system-bitmap provider.
  TRef<TBitmap> any = BitmapFactoryHook()(2, 2, pfY8, nullptr, nullptr, {});
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->GetClass(), BitmapClassOf<TSysDirectWrapper>());
  TRef<TBitmap> direct = BitmapFactoryHook()(2, 2, pfY8, BitmapClassOf<TDirectBitmap>(), nullptr, {});
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(direct->GetClass(), BitmapClassOf<TDirectBitmap>());
  // A class nobody makes.
  EXPECT_EQ(BitmapFactoryHook()(2, 2, pfY8, BitmapClassOf<TCropBitmap>(), nullptr, {}), nullptr);
}

namespace {

// A provider kind of the test's own.
class TTestBitmap : public TDirectBitmap {
  // Gives the class its own TBitmapClass, so GetClass and BitmapClassOf can tell it from
  // TDirectBitmap.
  OV_BITMAP_CLASS(TTestBitmap, TDirectBitmap)

 public:
  using TDirectBitmap::TDirectBitmap;
};

}  // namespace

TEST(ovBitmap, NewestProviderIsAskedFirstAndHandsOn) {
  // The hook is shared by the whole program, so the old value must be put back for later tests.
  const TBitmapFactory saved = BitmapFactoryHook();
  std::vector<std::string> asked;
  const TBitmapFactory previous = BitmapFactoryHook();
  // The previous provider is captured by value because the hook that held it is being replaced.
  // The list is captured by reference, so this provider must not stay installed after the test
  // returns.
  BitmapFactoryHook() = [&, previous](int32_t w, int32_t h, TPixelFormat* f, TBitmapClass cls, TBitmap* source,
                                      const TProgressEvent& progress) -> TRef<TBitmap> {
    asked.push_back(cls ? cls->Name : "nil");
    // Serves a request when the test class descends from the class asked for. TDirectBitmap
    // qualifies and TSysBitmap does not; TBitmap would, but is excluded so that it reaches the
    // older provider.
    if (cls && InheritsFrom(BitmapClassOf<TTestBitmap>(), cls) && cls != BitmapClassOf<TBitmap>()) {
      auto b = MakeRef<TTestBitmap>(w, h, f);
      if (source) b->CopyFrom(source);
      return b;
    }
    return previous(w, h, f, cls, source, progress);
  };
  auto src = Numbered(3, 3);
  // A conversion passes its source bitmap through the hook, so the provider copies the pixels
  // itself. A null format keeps the source's, as the 32-bit read of pixel (2, 1) below relies on.
  TRef<TBitmap> mine = src->ConvertTo(nullptr, BitmapClassOf<TDirectBitmap>());
  TRef<TBitmap> sys = BitmapFactoryHook()(3, 3, pfR8G8B8, BitmapClassOf<TSysBitmap>(), nullptr, {});
  TRef<TBitmap> base = BitmapFactoryHook()(3, 3, pfR8G8B8, BitmapClassOf<TBitmap>(), nullptr, {});
  // Restored before the assertions, since a failing ASSERT returns from the test at once and would
  // leave the provider installed with a dangling reference.
  BitmapFactoryHook() = saved;

  // The list shows that the newest provider saw all three requests in order, including the two it
  // handed on.
  EXPECT_EQ(asked, (std::vector<std::string>{"TDirectBitmap", "TSysBitmap", "TBitmap"}));
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->GetClass(), BitmapClassOf<TTestBitmap>());
  EXPECT_EQ(Pixel32(*static_cast<TDirectBitmap*>(mine.Get()), 2, 1), 0xFF000102u);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->GetClass(), BitmapClassOf<TSysDirectWrapper>());
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->GetClass(), BitmapClassOf<TSysDirectWrapper>());
}

// ---- Size limits

namespace {

#ifdef OV_HAVE_MALLOC_HOOKS
// Allocations can come from any thread, so the flag and the maximum are atomic.
std::atomic<bool> recording{false};
std::atomic<size_t> largest{0};
// Called for each allocation in the process, so it must not allocate itself; it only reads and
// updates the two atomics.
void OnMalloc(const volatile void*, size_t size) {
  if (!recording.load(std::memory_order_relaxed)) return;
  size_t seen = largest.load(std::memory_order_relaxed);
  // Raises the maximum without a lock. When another thread gets in first, the failed exchange
  // reloads seen and the loop ends as soon as size is no longer larger.
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
}
// The hooks are installed as a pair, and frees do not matter to the measurement.
void OnFree(const volatile void*) {}
#endif

// The largest single allocation made while f runs (0 when unknown).
size_t LargestAllocation(const std::function<void()>& f) {
#ifdef OV_HAVE_MALLOC_HOOKS
  // A static initialiser runs once, so the hooks are installed a single time however many
  // measurements are made.
  static const bool installed = [] {
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    return true;
  }();
  (void)installed;
  // The maximum is cleared before recording starts, so an earlier measurement cannot leak into
  // this one.
  largest = 0;
  recording = true;
  // Callers catch the exceptions they expect inside f, so control comes back here and recording is
  // switched off.
  f();
  recording = false;
  return largest;
#else
  f();
  return 0;
#endif
}

}  // namespace

TEST(ovBitmap, SizeLimitsAreCheckedBeforeAllocating) {
  struct TCase {
    int32_t W, H;
    enum { Ok, Assertion, TooLarge } Result;
  };
  // The limits show up separately: 32769 breaks the side limit with few pixels, while 16385 x
  // 16384 has legal sides but too many pixels. Zero and negative sizes are a different failure, an
  // assertion.
  const TCase cases[] = {
      {1, 1, TCase::Ok},
      {32768, 1, TCase::Ok},
      {1, 32768, TCase::Ok},
      {0, 1, TCase::Assertion},
      {1, 0, TCase::Assertion},
      {-5, 10, TCase::Assertion},
      {10, INT32_MIN, TCase::Assertion},
      {32769, 1, TCase::TooLarge},
      {1, 32769, TCase::TooLarge},
      {16385, 16384, TCase::TooLarge},  // 2^28 + 16384 pixels
      {INT32_MAX, INT32_MAX, TCase::TooLarge},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
    // The same outcome is expected at 1 and 8 bytes per pixel, because the limit counts pixels and
    // not bytes.
    for (TPixelFormat* f : {pfY8, pfA16R16G16B16}) {
      std::string failure;
      const size_t biggest = LargestAllocation([&] {
        try {
          TRef<TBitmap> b = MakeRef<TDirectBitmap>(c.W, c.H, f);
          failure = "none";
        } catch (const EBitmapTooLarge&) {
          failure = "too large";
        } catch (const EAssertionFailed&) {
          failure = "assertion";
        }
      });
      const char* expected = c.Result == TCase::Ok ? "none" : c.Result == TCase::TooLarge ? "too large" : "assertion";
      EXPECT_EQ(failure, expected);
      // A refused size allocates no pixels (only the exception and its text).
      if (c.Result != TCase::Ok) {
        // The bound leaves room for the exception and its message, yet is far below a pixel block
        // of a refused size. Without allocation hooks the figure is 0 and the check passes
        // trivially.
        EXPECT_LT(biggest, 4096u);
      }
    }
    // The providers and the system-bitmap short-cuts refuse the same way.
    if (c.Result == TCase::TooLarge) {
      EXPECT_THROW(CreateSysBitmap(c.W, c.H, pfA8R8G8B8), EBitmapTooLarge);
      EXPECT_THROW(BitmapFactoryHook()(c.W, c.H, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>(), nullptr, {}),
                   EBitmapTooLarge);
    }
  }
  EXPECT_TRUE(BitmapSizeAllowed(32768, 8192));  // exactly 2^28
  EXPECT_FALSE(BitmapSizeAllowed(32768, 8193));
  // Sizes are taken as 64-bit values, so large ones can be judged without being cut down first.
  EXPECT_FALSE(BitmapSizeAllowed((int64_t{1} << 28) + 1, 1));
  EXPECT_FALSE(BitmapSizeAllowed(0, 5));
  // CheckBitmapSize reports only sizes that are too large. Zero and negative ones pass here
  // although BitmapSizeAllowed rejects them; the TDirectBitmap constructor asserts on those.
  EXPECT_NO_THROW(CheckBitmapSize(0, -3));
  // Cut to 32 bits, 2^40 would become 0 and slip through as a size that is not too large.
  EXPECT_THROW(CheckBitmapSize(int64_t{1} << 40, 1), EBitmapTooLarge);
  EXPECT_EQ(MessageOf([] { CheckBitmapSize(32769, 2); }), "Bitmap too large: 32769 x 2 pixels");
}

// A strip (a frames atlas) may pass the widest side, never its own pixel
// cap, the pixel limit or the highest side; refusals allocate nothing.
TEST(DirectBitmap, StripsMayPassTheWidestSideWithinTheirPixelCap) {
  struct TCase {
    int32_t W, H;
    int64_t Cap;
    // At a cap of 100000, 50000 x 2 just fits and 50001 x 2 is two pixels over. The height of
    // 32769 fails even though its pixel count is far below the cap.
    bool Ok;
  } cases[] = {
      {50000, 2, 100000, true},
      {50001, 2, 100000, false},
      {1, 32769, 1 << 20, false},
      {65536, 8192, int64_t{1} << 40, false},  // 2^29 pixels, past the limit whatever the cap
      {32768, 8192, int64_t{1} << 40, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H << " cap " << c.Cap);
    bool ok = false;
    const size_t biggest = LargestAllocation([&] {
      try {
        TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(c.W, c.H, pfY8, TDirectBitmap::TStrip{c.Cap});
        // Writing the very last pixel makes sure the memory reaches the full size of the strip,
        // not only that the constructor returned.
        b->Pixels8(c.H - 1)[c.W - 1] = 7;
        ok = true;
      } catch (const EBitmapTooLarge&) {
      }
    });
    EXPECT_EQ(ok, c.Ok);
    if (!c.Ok) {
      EXPECT_LT(biggest, 4096u);
    }
  }
}

namespace {

// A 24-bit bitmap widened to 32 bits in its own memory keeps every pixel
// (alpha 255), small (heap) and large (mapped, moved by the kernel) alike;
// other formats are left as they are.
TEST(DirectBitmapWiden, EveryPixelKeptWithOpaqueAlpha) {
  struct Case {
    int32_t W, H;
    TPixelFormat* From;
    TPixelFormat* To;
    bool Widens;
  };
  const Case cases[] = {
      {3, 2, pfR8G8B8, pfA8R8G8B8, true},    {1, 1, pfR8G8B8, pfA8r8g8b8, true},
      {1501, 1000, pfR8G8B8, pfA8R8G8B8, true},  // past the mapped-block threshold, odd rows
      {1200, 1200, pfR8G8B8, pfA8R8G8B8, true},  // mapped before and after
      {1100, 1100, pfR8G8B8, pfA8R8G8B8, true},  // heap before, mapped after
      {4, 4, pfA8R8G8B8, pfA8R8G8B8, false},  {4, 4, pfR8G8B8, pfR8G8B8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H));
    TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(c.W, c.H, c.From);
    // Taken before widening, because BytesPerPixel changes to 4 afterwards while the comparison
    // still needs the original channel count.
    const int32_t bpp = b->BytesPerPixel();
    // Mixes column, row and channel so that a shifted or swapped byte is likely to differ. Pixel
    // (1, 1), channel 2 gives 7 + 13 + 202 = 222; larger sums wrap to a byte.
    auto value = [](int32_t x, int32_t y, int32_t k) { return uint8_t(x * 7 + y * 13 + k * 101); };
    for (int32_t y = 0; y < c.H; ++y)
      for (int32_t x = 0; x < c.W; ++x)
        for (int32_t k = 0; k < bpp; ++k) b->Pixels8(y)[x * bpp + k] = value(x, y, k);
    ASSERT_EQ(b->WidenToOpaque32(c.To), c.Widens);
    EXPECT_EQ(b->PixelFormat(), c.Widens ? c.To : c.From);
    // For the width of 1501 the row grows from 4503 to 6004 bytes, so each row after the first has
    // to move as well as spread out.
    ASSERT_EQ(b->RowBytes(), c.W * (c.Widens ? 4 : bpp));
    // Mismatches are counted and asserted once, so a broken widening gives one failure per case
    // instead of millions.
    int32_t wrong = 0;
    for (int32_t y = 0; y < c.H; ++y)
      for (int32_t x = 0; x < c.W; ++x) {
        // Steps by the current pixel width, 4 after widening, while the loop compares only the
        // channels that existed before.
        const uint8_t* p = b->Pixels8(y) + x * b->BytesPerPixel();
        for (int32_t k = 0; k < bpp; ++k) wrong += p[k] != value(x, y, k);
        if (c.Widens) wrong += p[3] != 255;
      }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace

}  // namespace in_ovBitmapTest
