/*
 * Checks a device-independent bitmap section at three levels: its own geometry and channel masks,
 * the bitmap class that wraps it, and the factory hook that creates such bitmaps. Many tests write
 * through one path and read through another, for example SetPixel against the Rows pointers, so
 * that GDI and direct memory access must agree on layout and orientation. With a positive height
 * the rows lie bottom-up in memory, which is why GDI's y and the row index often differ below. The
 * last tests decode run-length data, first from small hand-made streams and then from real files
 * compared with reference renderings.
 */
#include "imaging/FastDIB.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BmpSuite.h"
#include "ImagingTools.h"

namespace in_FastDIBTest {

using namespace win32;
using namespace testing_imaging;

namespace {

template <typename F>
String AssertionText(F&& f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  return u"<none>";
}

TEST(FastDIB, StrideAndGapByBitCount) {
  // Rows are padded to a multiple of 4 bytes and Gap is that padding. Three pixels of 1 bit need 1
  // byte, so the stride is 4 and the gap 3; at 24 bits they need 9 bytes, giving 12 and 3. A bit
  // count of 15 is stored in 16 bits per pixel: 6 bytes, padded to 8.
  struct Case {
    int BitCount, BytesPerLine, Gap;
  } cases[] = {{1, 4, 3}, {4, 4, 2}, {8, 4, 1}, {15, 8, 2}, {16, 8, 2}, {24, 12, 3}, {32, 12, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.BitCount);
    TRef<TFastDIB> dib = MakeRef<TFastDIB>();
    dib->SetSize(3, 2, c.BitCount);
    ASSERT_NE(dib->Bits, nullptr);
    EXPECT_EQ(dib->BytesPerLine, c.BytesPerLine);
    EXPECT_EQ(dib->Gap, c.Gap);
    EXPECT_EQ(dib->AbsHeight, 2);
    EXPECT_EQ(dib->Info.Header.biSizeImage, static_cast<DWORD>(2 * c.BytesPerLine));
    ASSERT_EQ(dib->Rows.size(), 2u);
    EXPECT_EQ(dib->Rows[1], dib->Bits + c.BytesPerLine);
    // The section agrees with the rows.
    DIBSECTION ds{};
    // GetObjectW fills a whole DIBSECTION only for a bitmap made as a DIB section; for another
    // bitmap it returns the smaller size of BITMAP.
    ASSERT_EQ(GetObjectW(dib->Handle, sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
    EXPECT_EQ(ds.dsBm.bmWidthBytes, c.BytesPerLine);
    EXPECT_EQ(ds.dsBm.bmBits, dib->Bits);
    // The section has to be selected into the DC, or GDI calls on that DC would not reach these
    // pixels.
    EXPECT_EQ(GetCurrentObject(dib->DC, OBJ_BITMAP), dib->Handle);
  }
}

TEST(FastDIB, ChannelLayouts) {
  TRef<TFastDIB> dib = MakeRef<TFastDIB>();
  dib->SetSize(2, 2, 16);  // no channel bits: 5-5-5, BI_RGB
  EXPECT_EQ(dib->Info.Header.biCompression, BI_RGB);
  EXPECT_EQ(dib->GBits, 5);
  uint32_t masks[3];
  // The masks sit in the first three colour entries, in the order red, green, blue, and are filled
  // in even though BI_RGB does not need them.
  std::memcpy(masks, dib->Colors, sizeof(masks));
  EXPECT_EQ(masks[0], 0x7C00u);
  EXPECT_EQ(masks[1], 0x03E0u);
  EXPECT_EQ(masks[2], 0x001Fu);
  // BI_RGB at 16 bits means 5-5-5, so 5-6-5 has to be declared through BI_BITFIELDS. The right
  // shifts cut 8-bit values down (8 - 5 = 3, 8 - 6 = 2); the left shifts place them above the
  // lower channels (green at 5, red at 5 + 6 = 11).
  dib->SetSizeEx(2, 2, 16, 5, 6, 5);
  EXPECT_EQ(dib->Info.Header.biCompression, BI_BITFIELDS);
  EXPECT_EQ(dib->BShr, 3);
  EXPECT_EQ(dib->GShr, 2);
  EXPECT_EQ(dib->GShl, 5);
  EXPECT_EQ(dib->RShl, 11);
  // GDI reads the section as 5-6-5: full red is the top five bits.
  SetPixel(dib->DC, 0, 0, RGB(255, 0, 0));
  // GDI's y = 0 is the top line, which is memory row 1 of this two-row bottom-up section.
  EXPECT_EQ(dib->Rows16(1)[0], 0xF800);

  // Blue starts at bit 0, green above it, red above both. For 10-10-10 red is 0x3FF << 20 =
  // 0x3FF00000; 16-8-8 uses all 32 bits.
  struct Case {
    uint8_t R, G, B;
    uint32_t RMask, GMask, BMask;
  } cases[] = {{5, 6, 5, 0xF800, 0x07E0, 0x001F},
               {5, 5, 5, 0x7C00, 0x03E0, 0x001F},
               {8, 8, 8, 0xFF0000, 0xFF00, 0xFF},
               {10, 10, 10, 0x3FF00000, 0xFFC00, 0x3FF},
               {16, 8, 8, 0xFFFF0000, 0xFF00, 0xFF}};
  for (const Case& c : cases) {
    uint32_t r, g, b;
    MakeChannelMasks(c.R, c.G, c.B, r, g, b);
    EXPECT_EQ(r, c.RMask);
    EXPECT_EQ(g, c.GMask);
    EXPECT_EQ(b, c.BMask);
  }
}

TEST(FastDIB, SameSizeKeepsTheSectionAndPixels) {
  TRef<TFastDIB> dib = MakeRef<TFastDIB>();
  dib->SetSize(4, 3, 24);
  HBITMAP handle = dib->Handle;
  // A marker value: it survives only if the second, identical SetSize leaves the memory alone.
  dib->Rows[0][0] = 77;
  dib->SetSize(4, 3, 24);
  EXPECT_EQ(dib->Handle, handle);
  EXPECT_EQ(dib->Rows[0][0], 77);
  dib->SetSize(4, -3, 24);  // top-down now: a new section
  EXPECT_NE(dib->Handle, handle);
  // GetObjectType returns 0 for a handle that is no longer valid, so the replaced section has been
  // deleted.
  EXPECT_EQ(GetObjectType(handle), 0u);
  EXPECT_EQ(dib->Rows[0][0], 0);
  // Top-down: memory row 0 is the visual top.
  SetPixel(dib->DC, 0, 0, RGB(0, 0, 9));
  EXPECT_EQ(dib->Rows24(0)[0].B, 9);
}

TEST(FastDIB, ScreenDepthAndGreenBits) {
  EXPECT_EQ(DetectScreenGreenBits(), 6);
  TRef<TFastDIB> dib = MakeRef<TFastDIB>();
  // A bit count of 0 is resolved to a real depth, and BitCount() then reports that depth, not 0.
  dib->SetSize(2, 2, 0);
  EXPECT_EQ(dib->BitCount(), 32);
  EXPECT_EQ(dib->Info.Header.biCompression, BI_BITFIELDS);
  EXPECT_EQ(dib->RBits, 8);
}

TEST(FastDIB, FailuresLeaveNoRows) {
  TRef<TFastDIB> dib = MakeRef<TFastDIB>();
  // An empty size is not an error: nothing is thrown, but there is no memory, no row and no DC.
  dib->SetSize(0, 5, 24);
  EXPECT_EQ(dib->Bits, nullptr);
  EXPECT_TRUE(dib->Rows.empty());
  EXPECT_EQ(dib->DC, nullptr);
  EXPECT_THROW(dib->SetSize(40000, 10, 24), EBitmapTooLarge);
  // The sign of the height does not get round the limit: 20000 rows of 80000 bytes would be 1.6
  // billion bytes.
  EXPECT_THROW(dib->SetSize(20000, -20000, 32), EBitmapTooLarge);
  EXPECT_THROW(dib->SetSize(4, 4, 12), EAssertionFailed);
  EXPECT_THROW(MakeRef<TDibBitmap>(dib.Get(), false, pfR8G8B8), EAssertionFailed);
}

TEST(FastDIB, ObjectsAreFreedWithTheDib) {
  // Counting against a baseline keeps GDI objects that existed earlier out of the result.
  const size_t before = GdiObjectCount();
  {
    TRef<TDibBitmap> bitmap = CreateDibBitmap(5, 5, 32);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(GdiObjectCount(), before + 2);  // section and DC
    TRef<TFastDIB> dib = MakeRef<TFastDIB>();
    dib->SetSize(3, 3, 8);
    // Resizing must free the first section and DC; if they stayed, the count below would be above
    // before + 4.
    dib->SetSize(4, 4, 8);
    EXPECT_EQ(GdiObjectCount(), before + 4);
  }
  EXPECT_EQ(GdiObjectCount(), before);
}

TEST(FastDIB, PixelFormatForBitCount) {
  EXPECT_EQ(PixelFormatForBitCount(8), pfY8);
  EXPECT_EQ(PixelFormatForBitCount(15), pfB5G5R5X1);
  EXPECT_EQ(PixelFormatForBitCount(16), pfB5G6R5);
  EXPECT_EQ(PixelFormatForBitCount(24), pfR8G8B8);
  EXPECT_EQ(PixelFormatForBitCount(32), pfA8R8G8B8);
  EXPECT_EQ(AssertionText([] { PixelFormatForBitCount(4); }), String());
}

TEST(FastDIB, DibBitmapRowsAreTopDown) {
  TRef<TFastDIB> dib = MakeRef<TFastDIB>();
  dib->SetSize(10, 4, 32);
  TRef<TDibBitmap> bitmap = MakeRef<TDibBitmap>(dib.Get(), false, pfA8R8G8B8);
  EXPECT_EQ(bitmap->Width(), 10);
  EXPECT_EQ(bitmap->Height(), 4);
  EXPECT_EQ(bitmap->ScanLine(0), dib->Rows[3]);
  EXPECT_EQ(bitmap->Pitch(), -40);
  // Bitmap row 0 is what GDI shows at the top.
  bitmap->Rows32(0)[2] = TFColorA{3, 2, 1, 255};
  // TFColorA lists blue first, so {3, 2, 1, 255} reads back as red 1, green 2, blue 3.
  EXPECT_EQ(GetPixel(dib->DC, 2, 0), RGB(1, 2, 3));

  EXPECT_EQ(AssertionText([&] { MakeRef<TDibBitmap>(dib.Get(), false, pfR8G8B8); }),
            u"Pixel Formats Not Compatible");
  TRef<TFastDIB> topDown = MakeRef<TFastDIB>();
  topDown->SetSize(4, -4, 32);
  EXPECT_THROW(MakeRef<TDibBitmap>(topDown.Get(), false, pfA8R8G8B8), EAssertionFailed);

  // Owning: the bitmap keeps the DIB alive.
  TRef<TDibBitmap> owner = MakeRef<TDibBitmap>(dib.Get(), true, pfX8B8G8R8);
  // The raw pointer holds no reference, so after the next line only the owning bitmap can keep the
  // DIB alive.
  TFastDIB* raw = dib.Get();
  dib = nullptr;
  EXPECT_EQ(owner->Dib(), raw);
  EXPECT_NE(raw->Bits, nullptr);

  // The presented 16-bit format follows the section's layout.
  EXPECT_EQ(CreateDibBitmap(2, 2, 16)->PixelFormat(), pfB5G5R5X1);
  EXPECT_EQ(CreateDibBitmap(2, 2, 15)->PixelFormat(), pfB5G5R5X1);
  EXPECT_EQ(CreateDibBitmap(2, 2, 8)->PixelFormat(), pfY8);
}

TEST(FastDIB, FactoryServesOnlyItsOwnClassAndFormats) {
  TBitmapFactory& hook = BitmapFactoryHook();
  TRef<TBitmap> b = hook(6, 5, pfA8R8G8B8, BitmapClassOf<TDibBitmap>(), nullptr, {});
  ASSERT_TRUE(b);
  ASSERT_EQ(b->GetClass(), BitmapClassOf<TDibBitmap>());
  // The cast relies on the class check just above, which is an ASSERT so that a wrong class ends
  // the test first.
  EXPECT_EQ(static_cast<TDibBitmap*>(b.Get())->Dib()->BitCount(), 32);
  // 32 bits, but not the format of 32 bits: handed on, and no one else
  // makes this class.
  EXPECT_FALSE(hook(6, 5, pfX8B8G8R8, BitmapClassOf<TDibBitmap>(), nullptr, {}));
  TRef<TBitmap> sys = hook(6, 5, pfA8R8G8B8, BitmapClassOf<TSysBitmap>(), nullptr, {});
  ASSERT_TRUE(sys);
  EXPECT_NE(sys->GetClass(), BitmapClassOf<TDibBitmap>());

  // A copy in "B5G6R5": the section really is 5-6-5, and progress is set.
  TRef<TDirectBitmap> source = MakeRef<TDirectBitmap>(3, 2, pfA8R8G8B8);
  FillBitmapRect(*source, TRect{0, 0, 3, 2}, 0xFFFF0000);
  int calls = 0;
  TRef<TBitmap> copy = hook(3, 2, pfB5G6R5, BitmapClassOf<TDibBitmap>(), source.Get(), [&](float) {
    ++calls;
    return true;
  });
  ASSERT_TRUE(copy);
  auto* dibBitmap = static_cast<TDibBitmap*>(copy.Get());
  // Full red is 31 << 11 = 0xF800 in 5-6-5; a 5-5-5 section would hold 0x7C00. Row 1 counts from
  // the top here, as in the GetPixel call that follows.
  EXPECT_EQ(dibBitmap->Rows16(1)[2], 0xF800);
  EXPECT_EQ(GetPixel(dibBitmap->Dib()->DC, 2, 1), RGB(255, 0, 0));
  EXPECT_GT(calls, 0);
}

TEST(FastDIB, DrawCopiesToADeviceContext) {
  TRef<TFastDIB> src = MakeRef<TFastDIB>(), dst = MakeRef<TFastDIB>();
  src->SetSize(3, 3, 24);
  dst->SetSize(4, 4, 32);
  SetPixel(src->DC, 1, 1, RGB(9, 8, 7));
  // The arguments are the destination position, the size, then the source position: source pixel
  // (1, 1) lands on (2, 2).
  src->Draw(dst->DC, 2, 2, 2, 2, 1, 1);
  EXPECT_EQ(GetPixel(dst->DC, 2, 2), RGB(9, 8, 7));
  EXPECT_EQ(GetPixel(dst->DC, 1, 1), 0u);
}

TEST(FastDIB, DrawAlphaBlendsStraightAlpha) {
  TRef<TFastDIB> src = MakeRef<TFastDIB>(), dst = MakeRef<TFastDIB>();
  // With a single row, memory order and visual order coincide, so the pixels can be copied in
  // directly.
  src->SetSize(4, 1, 32);
  dst->SetSize(4, 2, 32);
  // B, G, R, A per pixel.
  const TFColorA pixels[4] = {{255, 255, 255, 128}, {10, 20, 30, 0}, {40, 50, 60, 255}, {0, 100, 200, 64}};
  std::memcpy(src->Rows32(0), pixels, sizeof(pixels));
  for (int x = 0; x < 4; ++x) SetPixel(dst->DC, x, 1, RGB(100, 100, 100));
  SetPixel(dst->DC, 0, 1, RGB(0, 0, 0));
  src->DrawAlpha(dst->DC, 0, 1, 4, 1, 0, 0);
  // 0 - floor((0 - 255) x 128 / 256) = 128.
  EXPECT_EQ(GetPixel(dst->DC, 0, 1), RGB(128, 128, 128));
  EXPECT_EQ(GetPixel(dst->DC, 1, 1), RGB(100, 100, 100));
  // Full alpha must replace the pixel exactly. The formula used for the others would give red 100
  // - floor((100 - 60) x 255 / 256) = 61, not 60.
  EXPECT_EQ(GetPixel(dst->DC, 2, 1), RGB(60, 50, 40));
  // 100 - floor((100 - 200) x 64 / 256) = 125; blue 100 - 25 = 75.
  EXPECT_EQ(GetPixel(dst->DC, 3, 1), RGB(125, 100, 75));
  EXPECT_EQ(GetPixel(dst->DC, 0, 0), 0u);  // the row above is untouched

  // A destination left of 0 is clipped, and the source moves with it.
  SetPixel(dst->DC, 0, 0, RGB(1, 1, 1));
  // Two columns fall off the left edge, so source pixel 2, the opaque one, arrives at x = 0.
  src->DrawAlpha(dst->DC, -2, 0, 4, 1, 0, 0);
  EXPECT_EQ(GetPixel(dst->DC, 0, 0), RGB(60, 50, 40));
  // Nothing left: nothing happens.
  src->DrawAlpha(dst->DC, 0, 0, 4, 1, 4, 0);
  EXPECT_EQ(GetPixel(dst->DC, 0, 0), RGB(60, 50, 40));
}

// Runs decoded into an 8-bit or 4-bit DIB of the given width and height;
// the rows in memory order, pixels as bytes (nibbles widened).
std::vector<std::vector<uint8_t>> DecodeRows(int bitCount, int width, int height, std::vector<uint8_t> data) {
  TRef<TFastDIB> dib = MakeRef<TFastDIB>();
  dib->SetSize(width, height, bitCount);
  if (bitCount == 8)
    dib->DecodeRLE8(data);
  else
    dib->DecodeRLE4(data);
  std::vector<std::vector<uint8_t>> rows;
  // In 4-bit rows the even pixel is the high nibble. The padding check starts at the first byte
  // without pixels: byte 3 for three 8-bit pixels, byte 2 for three 4-bit ones.
  for (int y = 0; y < height; ++y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < width; ++x)
      row.push_back(bitCount == 8 ? dib->Rows[y][x] : ((dib->Rows[y][x / 2] >> ((x & 1) ? 0 : 4)) & 15));
    // The padding after the pixels stays untouched.
    for (int k = (width * bitCount + 7) / 8; k < dib->BytesPerLine; ++k) EXPECT_EQ(dib->Rows[y][k], 0) << y;
    rows.push_back(row);
  }
  return rows;
}

TEST(FastDIB, RunLengthDecodingStaysInsideTheRows) {
  using Rows = std::vector<std::vector<uint8_t>>;
  struct Case {
    const char* Name;
    int BitCount;
    // A pair with a nonzero count repeats its second byte. After a 0 comes an escape: 0 ends the
    // line, 1 ends the data, 2 is a delta with two offset bytes, and 3 or more is that many
    // literal pixels, padded to an even number of bytes. In the first case 0xEE is such padding
    // and must not be drawn, and the pair 5, 5 lies after the end. Pixels cut at the row's end are
    // still consumed, so the codes after them stay in step.
    std::vector<uint8_t> Data;
    // Memory order, so the first row is the bottom of the picture, and a delta "up" leads to a
    // later row.
    Rows Expected;
  } cases[] = {
      {"encoded, end of line, absolute (odd, padded), end", 8,
       {2, 7, 0, 0, 0, 3, 1, 2, 3, 0xEE, 0, 0, 1, 9, 0, 1, 5, 5},
       {{7, 7, 0}, {1, 2, 3}, {9, 0, 0}}},
      {"a run longer than the row does not wrap", 8, {10, 4, 1, 6, 0, 1}, {{4, 4, 4}, {0, 0, 0}, {0, 0, 0}}},
      {"delta moves right and up", 8, {0, 2, 1, 1, 1, 5, 0, 1}, {{0, 0, 0}, {0, 5, 0}, {0, 0, 0}}},
      {"delta past the last row stops", 8, {0, 2, 0, 9, 3, 5}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"absolute run past the row end is cut", 8, {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 8},
       {{1, 2, 3}, {8, 0, 0}, {0, 0, 0}}},
      {"absolute run cut by the end of data", 8, {0, 3, 6}, {{6, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"a lone count byte is ignored", 8, {1, 2, 3}, {{2, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"nibble runs alternate and may start at an odd pixel", 4, {1, 0x90, 2, 0xAB, 0, 0, 0, 3, 0x12, 0x30, 0, 0, 1, 0x50},
       {{9, 0xA, 0xB}, {1, 2, 3}, {5, 0, 0}}},
      {"nibble run longer than the row", 4, {7, 0x12, 0, 1}, {{1, 2, 1}, {0, 0, 0}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DecodeRows(c.BitCount, 3, 3, c.Data), c.Expected);
  }
  TRef<TFastDIB> wrong = MakeRef<TFastDIB>();
  wrong->SetSize(3, 3, 24);
  // A valid stream holding only the end marker, so the assertion can come only from the 24-bit
  // depth.
  const uint8_t data[2] = {0, 1};
  EXPECT_THROW(wrong->DecodeRLE8(data), EAssertionFailed);
  EXPECT_THROW(wrong->DecodeRLE4(data), EAssertionFailed);
}

// The run-length files of the BMP suite, sized from their headers through
// SetFromInfo and decoded, equal their reference renderings; the "-0"
// references show pixels that the data skips in colour 0, as a zeroed
// section leaves them.
TEST(FastDIBOracle, RunLengthFilesMatchReferences) {
  if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::pair<const char*, const char*> files[] = {{"g/pal8rle", "pal8"},
                                                       {"g/pal4rle", "pal4"},
                                                       {"q/pal8rletrns", "pal8rletrns-0"},
                                                       {"q/pal4rletrns", "pal4rletrns-0"},
                                                       {"q/pal8rlecut", "pal8rlecut-0"},
                                                       {"q/pal4rlecut", "pal4rlecut-0"}};
  for (const auto& [file, ref] : files) {
    SCOPED_TRACE(file);
    const Bytes bmp = ReadFileBytes(testing_bmpsuite::kSuite + file + ".bmp");
    // 54 bytes are the file header (14) and the 40-byte info header, which the two header copies
    // below read.
    ASSERT_GT(bmp.size(), 54u);
    BITMAPFILEHEADER fh;
    std::memcpy(&fh, bmp.data(), sizeof(fh));
    TDibInfo info{};
    std::memcpy(&info.Header, bmp.data() + 14, sizeof(info.Header));
    // A biClrUsed of 0 stands for the full palette, such as 256 entries at 8 bits. The palette
    // begins after biSize bytes, which may be more than the 40 copied.
    const size_t colors = info.Header.biClrUsed ? info.Header.biClrUsed : (1u << info.Header.biBitCount);
    std::memcpy(info.Colors, bmp.data() + 14 + info.Header.biSize, colors * 4);
    ASSERT_TRUE(info.Header.biCompression == BI_RLE8 || info.Header.biCompression == BI_RLE4);

    TRef<TFastDIB> dib = MakeRef<TFastDIB>();
    dib->SetFromInfo(info);
    ASSERT_FALSE(dib->Rows.empty());
    const size_t offset = fh.bfOffBits;
    // Needed before the subtraction below, which would wrap round to a huge length if the offset
    // lay beyond the file.
    ASSERT_LE(offset, bmp.size());
    const std::span<const uint8_t> data(bmp.data() + offset, bmp.size() - offset);
    if (info.Header.biBitCount == 8)
      dib->DecodeRLE8(data);
    else
      dib->DecodeRLE4(data);

    const std::string out = dir.File("ref.rgba");
    ASSERT_TRUE(RunProgram({"convert", testing_bmpsuite::kSuite + "reference/" + ref + ".png", "-depth", "8",
                            "rgba:-"},
                           out));
    const Bytes expected = ReadFileBytes(out);
    const int w = dib->Width(), h = dib->AbsHeight;
    // The comparison indexes four bytes per pixel without further checks, so the size has to match
    // first.
    ASSERT_EQ(expected.size(), static_cast<size_t>(w) * h * 4);
    int mismatches = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // GetPixel counts from the top like the reference and resolves the palette, so wrong
        // orientation or colours also count as mismatches. The reference's alpha byte is not
        // compared.
        const COLORREF c = GetPixel(dib->DC, x, y);
        const uint8_t* e = &expected[(static_cast<size_t>(y) * w + x) * 4];
        if (GetRValue(c) != e[0] || GetGValue(c) != e[1] || GetBValue(c) != e[2]) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace

}  // namespace in_FastDIBTest
