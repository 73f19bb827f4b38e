// Bitmaps over row tables: foreign memory (bottom-up rows), crops that share
// their source's pixels, wrappers of plain bitmaps, copies with conversion,
// premultiplication and progress, and fills.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/ovException.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"

namespace in_SysBitmapTest {

namespace {

// Runs f and turns the outcome into text, so that a test can compare the message of a refusal
// directly. Only Exception is caught: any other type passes through and fails the test. A call
// that does not throw gives the marker text, which equals none of the expected messages.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return ToUTF8(e.Message());
  }
  return "<no exception>";
}

// Goes through memcpy, so the row address needs no 4-byte alignment. The step of 4 bytes per pixel
// suits 32-bit formats only, and x and y are not checked. On a little-endian machine the first
// byte of the pixel becomes the lowest byte of the value.
uint32_t Get32(const TSysBitmap& b, int32_t x, int32_t y) {
  uint32_t v;
  std::memcpy(&v, b.ScanLine(y) + 4 * x, 4);
  return v;
}

void Put32(const TSysBitmap& b, int32_t x, int32_t y, uint32_t v) { std::memcpy(b.ScanLine(y) + 4 * x, &v, 4); }

// Memory of a bottom-up DIB: row 0 (the top) is the last row in memory.
struct TBottomUp {
  // The stride rounds a row up to a multiple of 4: 5 pixels of 3 bytes give (15 + 3) & ~3 = 16.
  // The row pointers then run backwards through memory, so with 3 rows, row 0 starts at byte 32
  // and row 2 at byte 0.
  TBottomUp(int32_t w, int32_t h, int32_t bpp) : stride((w * bpp + 3) & ~3), memory(stride * h, 0) {
    for (int32_t y = 0; y < h; ++y) rows.push_back(memory.data() + stride * (h - 1 - y));
  }
  // Must stay declared before memory: members are initialised in declaration order, and the size
  // of memory is worked out from stride.
  int32_t stride;
  std::vector<uint8_t> memory;
  // Points into memory, so memory must not be resized, and a copy of the struct would still point
  // at the bytes of the first one.
  TScanLines rows;
};

}  // namespace

TEST(SysBitmap, RowTablesOverForeignMemory) {
  TBottomUp mem(5, 3, 3);
  // The pitch is negative because each next row starts 16 bytes lower in memory. The bitmap works
  // on the bytes of mem, which therefore has to outlive it.
  auto b = MakeRef<TSysBitmap>(TSize{5, 3}, pfR8G8B8, mem.rows, -mem.stride);
  EXPECT_EQ(b->Pitch(), -16);
  EXPECT_EQ(b->ScanLine(1) - b->ScanLine(0), b->Pitch());
  FillSysBitmapRect(*b, TRect{0, 0, 5, 1}, 0xFF112233);
  // The top row lies at the end of memory.
  EXPECT_EQ(mem.memory[2 * 16 + 0], 0x33);
  // Byte 14 of the row is the last byte of pixel 4 (4 * 3 + 2), its red. The fill therefore
  // reached the right edge, with bytes in the order blue, green, red.
  EXPECT_EQ(mem.memory[2 * 16 + 14], 0x11);
  EXPECT_EQ(mem.memory[0], 0x00);

  // Reading back through GetPixels, clipped to the buffer and to the row.
  std::vector<uint8_t> buf(7, 0xEE);
  // Arguments are the buffer, an offset into it, x, y and a pixel count. Ten pixels are asked for,
  // but the row has only pixels 3 and 4 left, which is 6 bytes, just what fits behind offset 1.
  // The byte before the offset keeps its 0xEE.
  EXPECT_EQ(b->GetPixels(buf, 1, 3, 0, 10), 6);
  EXPECT_EQ(buf, (std::vector<uint8_t>{0xEE, 0x33, 0x22, 0x11, 0x33, 0x22, 0x11}));
  EXPECT_EQ(b->GetPixels(buf, 0, 0, 3, 1), 0);  // no such row
  EXPECT_EQ(b->GetPixels(buf, 0, 5, 0, 1), 0);
  std::vector<TFColor> px(2);
  // Here the offset counts pixels, not bytes. Five pixels are asked for and one fits, so only
  // px[1] is written.
  b->GetPixels24(px, 1, 0, 0, 5);
  EXPECT_EQ(px[1].R, 0x11);
  std::vector<uint32_t> px32(2);
  // The typed reader insists on the matching pixel width: a 24-bit bitmap refuses the 32-bit call.
  EXPECT_THROW(b->GetPixels32(px32, 0, 0, 0, 1), EAssertionFailed);

  // A plain bitmap copied in keeps row 0 on top.
  auto top = MakeRef<TDirectBitmap>(5, 3, pfA8R8G8B8);
  FillBitmapRect(*top, TRect{0, 2, 5, 3}, 0xFF0000FF);
  b->CopyFrom(top.Get());
  EXPECT_EQ(mem.memory[0], 0xFF);          // bottom row, blue
  EXPECT_EQ(mem.memory[2 * 16 + 0], 0x00); // top row copied from black
  EXPECT_EQ(b->Rows24(2)[4].B, 0xFF);

  // Three row pointers cannot serve a height of 4; without this check, reading row 3 would run
  // past the table.
  EXPECT_THROW(MakeRef<TSysBitmap>(TSize{5, 4}, pfR8G8B8, mem.rows, 0), EAssertionFailed);
  EXPECT_THROW(MakeRef<TSysBitmap>(TSize{-1, 3}, pfR8G8B8, mem.rows, 0), EAssertionFailed);
}

TEST(SysBitmap, CropSharesItsSourcePixels) {
  TRef<TSysBitmap> source = CreateSysBitmap(100, 100, pfA8R8G8B8);
  // Each pixel records its own place, y in the green byte and x in the blue one. Both stay below
  // 100, so a value read through a crop tells which source pixel it came from.
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) Put32(*source, x, y, 0xFF000000u | (y << 8) | x);
  // The rectangle is cut to the source, not moved into it: (-10, -10, 20, 20) becomes (0, 0, 20,
  // 20), so crop pixel (19, 19) is source pixel (19, 19), or 0x13 twice.
  auto crop = MakeRef<TCropBitmap>(TRect{-10, -10, 20, 20}, source.Get(), false);
  EXPECT_EQ(crop->Width(), 20);
  EXPECT_EQ(crop->Height(), 20);
  EXPECT_EQ(Get32(*crop, 19, 19), 0xFF001313u);
  auto inner = MakeRef<TCropBitmap>(TRect{30, 40, 35, 200}, source.Get(), false);
  EXPECT_EQ(inner->Width(), 5);
  EXPECT_EQ(inner->Height(), 60);
  EXPECT_EQ(Get32(*inner, 0, 0), 0xFF00281Eu);
  // Crop pixel (1, 2) is source pixel (30 + 1, 40 + 2), so a write through the crop must show up
  // at (31, 42) in the source.
  Put32(*inner, 1, 2, 0x12345678);
  EXPECT_EQ(Get32(*source, 31, 42), 0x12345678u);
  EXPECT_EQ(inner->Pitch(), source->Pitch());
  EXPECT_EQ(inner->Owner(), source.Get());
  // A crop is made by no provider, so it clones to nil.
  EXPECT_EQ(inner->Clone(), nullptr);

  // The left edge 100 equals the source's width, so nothing is left after clipping. The next
  // rectangle lies inside the source but has no width; both end in the same message.
  EXPECT_EQ(MessageOf([&] { MakeRef<TCropBitmap>(TRect{100, 0, 120, 10}, source.Get(), false); }),
            "TCropBitmap.Create - Bitmap is Empty");
  EXPECT_EQ(MessageOf([&] { MakeRef<TCropBitmap>(TRect{5, 5, 5, 10}, source.Get(), false); }),
            "TCropBitmap.Create - Bitmap is Empty");

  // Owning crops keep the source alive.
  const int32_t before = source->RefCount();
  {
    // The last argument makes the crop hold a reference to its source until it is destroyed. The
    // count is compared with a value taken beforehand, so the crops made above do not matter.
    auto owning = MakeRef<TCropBitmap>(TRect{0, 0, 2, 2}, source.Get(), true);
    EXPECT_EQ(source->RefCount(), before + 1);
    EXPECT_TRUE(owning->OwnsOwner());
  }
  EXPECT_EQ(source->RefCount(), before);
}

TEST(SysBitmap, WrapperAndShortCuts) {
  TRef<TSysBitmap> b = CreateSysBitmap(10, 10, pfA8R8G8B8);
  auto* wrapper = dynamic_cast<TSysDirectWrapper*>(b.Get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->Pitch(), 0);
  EXPECT_TRUE(wrapper->OwnsBitmap());
  // Takes a second reference beside the wrapper's, which keeps the plain bitmap alive once b is
  // reset. The raw wrapper pointer must not be used after that reset.
  TRef<TDirectBitmap> inner(wrapper->Bitmap());
  EXPECT_EQ(inner->RefCount(), 2);
  EXPECT_EQ(wrapper->ScanLine(3), DirectBitmapPixelAddress(*inner, 0, 3));
  b.Reset();
  EXPECT_EQ(inner->RefCount(), 1);  // the wrapper released it

  TRef<TSysBitmap> sized = CreateSysBitmapOfSize(TSize{3, 4}, pfY8);
  ASSERT_NE(sized, nullptr);
  EXPECT_EQ(sized->Size().Width, 3);
  EXPECT_EQ(sized->Size().Height, 4);
  EXPECT_EQ(BitmapBytesPerPixel(*sized), 1);

  // With false the wrapper takes no reference and releases none, so the count stays 1 both during
  // its life and after it.
  auto borrowed = MakeRef<TSysDirectWrapper>(inner.Get(), false);
  EXPECT_EQ(inner->RefCount(), 1);
  borrowed.Reset();
  EXPECT_EQ(inner->RefCount(), 1);
  EXPECT_EQ(MessageOf([] { MakeRef<TSysDirectWrapper>(nullptr, false); }),
            "TSysDirectWrapper.Create - Bitmap not Assigned");

  // The provider of this module, asked with a source, copies it.
  auto src = MakeRef<TDirectBitmap>(2, 1, pfR8G8B8);
  src->Pixels24(0)[1] = TFColor{1, 2, 3};
  TRef<TBitmap> copy = SysBitmapFactory(nullptr, 2, 1, pfA8R8G8B8, nullptr, src.Get(), {});
  ASSERT_NE(copy, nullptr);
  // TFColor lists blue, green, red, so {1, 2, 3} reads as 0x030201. The 24-bit source has no
  // alpha, and the conversion supplies 0xFF.
  EXPECT_EQ(Get32(*static_cast<TSysBitmap*>(copy.Get()), 1, 0), 0xFF030201u);
  EXPECT_EQ(SysBitmapFactory(nullptr, 2, 1, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>(), nullptr, {}), nullptr);
}

TEST(SysBitmap, CopyRectPremultipliesOnRequest) {
  auto source = MakeRef<TDirectBitmap>(2, 1, pfA8R8G8B8);
  std::memcpy(source->Pixels8(0), "\x40\x80\xFF\x80\x56\x34\x12\xFF", 8);
  struct TCase {
    TPixelFormat* Format;
    int32_t Premultiply;
    uint32_t First, Second;  // as the destination's 32-bit value, or 24-bit
  };
  // The factor picks the divisor: red 0xFF at alpha 0x80 gives 255 * 128 / 256 = 0x7F with 256,
  // but 255 * 128 / 255 = 0x80 with 255. Zero leaves colours alone. The opaque pixel must come out
  // unchanged even with 256, where a plain 0x12 * 255 / 256 would drop to 0x11.
  const TCase cases[] = {
      {pfA8R8G8B8, 256, 0x807F4020, 0xFF123456},
      {pfA8R8G8B8, 255, 0x80804020, 0xFF123456},
      {pfA8R8G8B8, 0, 0x80FF8040, 0xFF123456},
      {pfR8G8B8, 256, 0xFF8040, 0x123456},  // no alpha: copied as is
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Format->Name.View() << " " << c.Premultiply);
    TRef<TSysBitmap> dest = CreateSysBitmap(3, 1, c.Format);
    dest->CopyRect(TRect{1, 0, 3, 1}, source.Get(), TPoint{0, 0}, c.Premultiply);
    const int32_t bpp = c.Format->BytesPerPixel;
    uint32_t first = 0, second = 0, zero = 0;
    // Copies only bpp bytes into variables set to zero, so a 24-bit pixel compares as a number
    // with an empty top byte. Pixel 0 lies left of the target rectangle and must stay zero.
    std::memcpy(&zero, dest->ScanLine(0), static_cast<size_t>(bpp));
    std::memcpy(&first, dest->ScanLine(0) + bpp, static_cast<size_t>(bpp));
    std::memcpy(&second, dest->ScanLine(0) + 2 * bpp, static_cast<size_t>(bpp));
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(first, c.First);
    EXPECT_EQ(second, c.Second);
  }
  TRef<TSysBitmap> dest = CreateSysBitmap(3, 1, pfA8R8G8B8);
  EXPECT_EQ(MessageOf([&] { dest->CopyRect(TRect{0, 0, 1, 1}, source.Get(), TPoint{0, 0}, 128); }),
            "Invalid APremultiply parameter Value");
}

TEST(SysBitmap, CopyRectReportsProgressAndStops) {
  auto source = MakeRef<TDirectBitmap>(4, 4, pfA8R8G8B8);
  FillBitmapRect(*source, TRect{0, 0, 4, 4}, 0xFFABCDEF);
  for (int32_t stopAt : {0, 2, -1}) {
    SCOPED_TRACE(stopAt);
    TRef<TSysBitmap> dest = CreateSysBitmap(4, 4, pfA8R8G8B8);
    std::vector<float> calls;
    // The index of the current call is the count after the push, less one. The call with index
    // stopAt answers false; -1 matches no index, so that copy runs to its end.
    dest->OnProgress = [&](float p) {
      calls.push_back(p);
      return static_cast<int32_t>(calls.size()) - 1 != stopAt;
    };
    dest->CopyFrom(source.Get());
    // The callback runs ahead of its row, so a refusal at call 2 leaves rows 0 and 1 copied. The
    // reports are then 0, 0.25, 0.5 and the closing 1.0, which comes even after a stop: stopAt + 2
    // = 4 calls.
    const int32_t rows = stopAt < 0 ? 4 : stopAt;
    for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(Get32(*dest, 3, y), y < rows ? 0xFFABCDEFu : 0u) << y;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), 0.0f);
    EXPECT_EQ(calls.back(), 1.0f);
    // One call before each row tried, then 1.0.
    EXPECT_EQ(calls.size(), static_cast<size_t>(stopAt < 0 ? rows + 1 : stopAt + 2));
    if (stopAt < 0) {
      EXPECT_FLOAT_EQ(calls[3], 0.75f);
    }
  }
}

TEST(SysBitmap, CopyRectBetweenViewsOfTheSamePixels) {
  // A view in another channel order over the same rows converts in place.
  TRef<TSysBitmap> argb = CreateSysBitmap(6, 2, pfA8R8G8B8);
  for (int32_t x = 0; x < 6; ++x) Put32(*argb, x, 1, 0x80000000u | (uint32_t(x) << 16) | 0x00AB00u | 0x10u);
  // Both bitmaps use the same row pointers, so argb must stay alive while abgr is used. The copy
  // reads and writes each pixel at one address, and red and blue change places: 0x80xxAB10 becomes
  // 0x8010ABxx.
  auto abgr = MakeRef<TSysBitmap>(argb->Size(), pfA8B8G8R8, argb->ScanLines(), argb->Pitch());
  abgr->CopyFrom(argb.Get());
  for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(Get32(*abgr, x, 1), 0x80000000u | 0x100000u | 0x00AB00u | x) << x;

  // Same format, overlapping rows of one bitmap: a move, not a smear.
  TRef<TSysBitmap> b = CreateSysBitmap(8, 1, pfA8R8G8B8);
  for (int32_t x = 0; x < 8; ++x) Put32(*b, x, 0, uint32_t(x));
  // Six pixels move two places to the right over themselves. Copying one by one from the left
  // would read pixels already overwritten and give 0 1 0 1 0 1 0 1; the expected row is 0 1 0 1 2
  // 3 4 5.
  b->CopyRect(TRect{2, 0, 8, 1}, b.Get(), TPoint{0, 0});
  for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(Get32(*b, x, 0), uint32_t(x < 2 ? x : x - 2)) << x;

  // From a bitmap of another kind, converting.
  auto grey = MakeRef<TDirectBitmap>(3, 2, pfY8);
  grey->Pixels8(1)[2] = 0x80;
  TRef<TSysBitmap> p565 = CreateSysBitmap(3, 2, pfB5G6R5);
  p565->CopyFrom(grey.Get());
  // Grey 0x80 becomes 16 in the 5-bit fields and 32 in the 6-bit one: 16 << 11 | 32 << 5 | 16 =
  // 0x8410.
  EXPECT_EQ(p565->Rows16(1)[2], 0x8410);
  EXPECT_EQ(p565->Rows16(1)[1], 0x0000);
}

TEST(SysBitmap, FillConvertsTheColourOnce) {
  TRef<TSysBitmap> wide = CreateSysBitmap(5000, 3, pfR8G8B8);
  FillSysBitmapRect(*wide, TRect{0, 1, 5000, 3}, 0xFF102030);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5000; ++x) {
      const TFColor c = wide->Rows24(y)[x];
      // ASSERT ends the test at the first wrong pixel; EXPECT could print thousands of lines here.
      ASSERT_EQ(c.B, y ? 0x30 : 0) << x << "," << y;
      ASSERT_EQ(c.R, y ? 0x10 : 0) << x << "," << y;
    }

  // Every format with a converter from "A8R8G8B8"; 16-bit in the Windows layout.
  struct TCase {
    TPixelFormat* Format;
    uint32_t Color;
    std::vector<uint8_t> Bytes;
  };
  // Red fills 5 bits at the top, 0xF800, or one place lower, 0x7C00, where the unused bit stays 0.
  // pfA8r8g8b8 stores colours multiplied by alpha, so red 0xFF becomes 0x7F. The X byte is written
  // as 0 whatever the alpha, and 16-bit channels repeat the byte: 0x40 becomes 0x4040.
  const std::vector<TCase> cases = {
      {pfB5G6R5, 0xFFFF0000, {0x00, 0xF8}},   {pfB5G5R5X1, 0xFFFF0000, {0x00, 0x7C}},
      {pfB5G5R5X1, 0xFFFFFFFF, {0xFF, 0x7F}}, {pfA8r8g8b8, 0x80FF8040, {0x20, 0x40, 0x7F, 0x80}},
      {pfX8B8G8R8, 0x80FF8040, {0xFF, 0x80, 0x40, 0x00}}, {pfA16R16G16B16, 0x80FF0040, {0x40, 0x40, 0, 0, 0xFF, 0xFF, 0x80, 0x80}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Format->Name.View());
    TRef<TSysBitmap> b = CreateSysBitmap(3, 2, c.Format);
    float last = -1;
    b->OnProgress = [&](float p) {
      last = p;
      return true;
    };
    // Clipping leaves pixels 1 and 2 of row 0. Pixel 0 and the whole of row 1 are checked as well,
    // so a fill that strays outside the rectangle fails.
    FillSysBitmapRect(*b, TRect{1, -5, 9, 1}, c.Color);
    EXPECT_EQ(last, 1.0f);
    const int32_t bpp = c.Format->BytesPerPixel;
    for (int32_t x = 0; x < 3; ++x)
      for (int32_t i = 0; i < bpp; ++i) {
        EXPECT_EQ(b->ScanLine(0)[x * bpp + i], x >= 1 ? c.Bytes[static_cast<size_t>(i)] : 0) << x << " " << i;
        EXPECT_EQ(b->ScanLine(1)[x * bpp + i], 0);
      }
  }
  // The plain fill and the converting fill agree on 16-bit pixels.
  for (uint32_t color : {0xFF123456u, 0xFFFFFFFFu, 0xFF808080u, 0xFF0000F8u}) {
    for (TPixelFormat* f : {pfB5G6R5, pfB5G5R5X1}) {
      TRef<TSysBitmap> viaConverter = CreateSysBitmap(1, 1, f);
      FillSysBitmapRect(*viaConverter, TRect{0, 0, 1, 1}, color);
      auto plain = MakeRef<TDirectBitmap>(1, 1, f);
      FillBitmapRect(*plain, TRect{0, 0, 1, 1}, color);
      // Two separate code paths must reduce 8 bits to 5 or 6 in the same way; otherwise one colour
      // would look different depending on the kind of bitmap it was filled into.
      EXPECT_EQ(viaConverter->Rows16(0)[0], plain->Pixels16(0)[0]) << std::hex << color;
    }
  }
}

}  // namespace in_SysBitmapTest
