#include "platform/win32/winGdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <vector>

namespace in_winGdiTest {

using namespace win32;

namespace {

// A BITMAPINFO with room for a full colour table (or the three masks).
struct TInfo {
  BITMAPINFOHEADER Header{};
  RGBQUAD Colors[256]{};

  TInfo(int w, int h, int bitCount, DWORD compression = BI_RGB) {
    Header.biSize = sizeof(BITMAPINFOHEADER);
    Header.biWidth = w;
    Header.biHeight = h;
    Header.biPlanes = 1;
    Header.biBitCount = static_cast<WORD>(bitCount);
    Header.biCompression = compression;
  }
  void SetMasks(uint32_t r, uint32_t g, uint32_t b) {
    std::memcpy(&Colors[0], &r, 4);
    std::memcpy(&Colors[1], &g, 4);
    std::memcpy(&Colors[2], &b, 4);
  }
  const BITMAPINFO* Get() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

// A DIB section selected into its own memory DC; both freed at the end.
struct TDib {
  HDC DC = nullptr;
  HBITMAP Bitmap = nullptr;
  HGDIOBJ Old = nullptr;
  uint8_t* Bits = nullptr;

  explicit TDib(const TInfo& info) {
    void* bits = nullptr;
    Bitmap = CreateDIBSection(nullptr, info.Get(), DIB_RGB_COLORS, &bits, 0, 0);
    Bits = static_cast<uint8_t*>(bits);
    DC = CreateCompatibleDC(nullptr);
    Old = SelectObject(DC, Bitmap);
  }
  ~TDib() {
    SelectObject(DC, Old);
    DeleteDC(DC);
    DeleteObject(Bitmap);
  }
};

TEST(WinGdi, DibStridesAndRecord) {
  struct Case {
    int Width, BitCount, Stride;
  } cases[] = {{3, 1, 4}, {33, 1, 8}, {3, 4, 4}, {9, 4, 8}, {3, 8, 4}, {5, 8, 8},
               {3, 16, 8}, {2, 16, 4}, {3, 24, 12}, {1, 24, 4}, {3, 32, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Width << " x " << c.BitCount);
    TInfo info(c.Width, -2, c.BitCount);
    void* bits = nullptr;
    HBITMAP h = CreateDIBSection(nullptr, info.Get(), DIB_RGB_COLORS, &bits, 0, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetObjectType(h), OBJ_BITMAP);
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectW(h, sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
    EXPECT_EQ(ds.dsBm.bmWidthBytes, c.Stride);
    EXPECT_EQ(ds.dsBm.bmWidth, c.Width);
    EXPECT_EQ(ds.dsBm.bmHeight, 2);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, c.BitCount);
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBmih.biSizeImage, static_cast<DWORD>(2 * c.Stride));
    BITMAP bm{};
    EXPECT_EQ(GetObjectW(h, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
    EXPECT_EQ(GetObjectW(h, 4, &bm), 0);
    // The memory is zeroed.
    std::vector<uint8_t> zero(static_cast<size_t>(2 * c.Stride));
    EXPECT_EQ(std::memcmp(bits, zero.data(), zero.size()), 0);
    EXPECT_TRUE(DeleteObject(h));
  }
}

TEST(WinGdi, MemoryOrderFollowsTheSignOfTheHeight) {
  for (int height : {3, -3}) {
    SCOPED_TRACE(height);
    TDib dib(TInfo(2, height, 24));
    ASSERT_NE(dib.Bits, nullptr);
    // Visual row 0 (the top) is memory row 2 of a bottom-up DIB.
    EXPECT_EQ(SetPixel(dib.DC, 1, 0, RGB(10, 20, 30)), RGB(10, 20, 30));
    const int memoryRow = height > 0 ? 2 : 0;
    const uint8_t* p = dib.Bits + memoryRow * 8 + 3;
    EXPECT_EQ(p[0], 30);  // B, G, R
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(GetPixel(dib.DC, 1, 0), RGB(10, 20, 30));
    EXPECT_EQ(GetPixel(dib.DC, 2, 0), CLR_INVALID);
    EXPECT_EQ(GetPixel(dib.DC, 0, -1), CLR_INVALID);
    EXPECT_EQ(SetPixel(dib.DC, 0, 3, 0), CLR_INVALID);
  }
}

TEST(WinGdi, BitBltConvertsBetweenBitCounts) {
  TInfo info8(2, 1, 8);
  info8.Header.biClrUsed = 3;
  info8.Colors[0] = {0, 0, 0, 0};
  info8.Colors[1] = {0, 0, 200, 0};    // red 200
  info8.Colors[2] = {255, 255, 255, 0};
  TDib d8(info8), d24(TInfo(2, 1, 24)), d32(TInfo(2, 1, 32)), e32(TInfo(2, 1, 32));

  // 24 -> 8: the nearest table entry.
  SetPixel(d24.DC, 0, 0, RGB(180, 20, 10));
  SetPixel(d24.DC, 1, 0, RGB(240, 240, 250));
  ASSERT_TRUE(BitBlt(d8.DC, 0, 0, 2, 1, d24.DC, 0, 0, SRCCOPY));
  EXPECT_EQ(d8.Bits[0], 1);
  EXPECT_EQ(d8.Bits[1], 2);
  // 8 -> 32: the table colours, alpha 0.
  std::memset(d32.Bits, 0x77, 8);
  ASSERT_TRUE(BitBlt(d32.DC, 0, 0, 2, 1, d8.DC, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(d32.DC, 0, 0), RGB(200, 0, 0));
  EXPECT_EQ(d32.Bits[3], 0);
  EXPECT_EQ(GetPixel(d32.DC, 1, 0), RGB(255, 255, 255));
  // 32 -> 32 of the same layout copies the bytes, alpha included.
  const uint8_t px[8] = {1, 2, 3, 128, 4, 5, 6, 7};
  std::memcpy(d32.Bits, px, 8);
  ASSERT_TRUE(BitBlt(e32.DC, 0, 0, 2, 1, d32.DC, 0, 0, SRCCOPY));
  EXPECT_EQ(std::memcmp(e32.Bits, px, 8), 0);
  // 32 -> 24 drops alpha.
  ASSERT_TRUE(BitBlt(d24.DC, 0, 0, 2, 1, d32.DC, 0, 0, SRCCOPY));
  const uint8_t want24[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::memcmp(d24.Bits, want24, 6), 0);
}

TEST(WinGdi, SixteenBitLayouts) {
  TInfo info565(1, 1, 16, BI_BITFIELDS);
  info565.SetMasks(0xF800, 0x07E0, 0x001F);
  TDib d565(info565), d555(TInfo(1, 1, 16));
  // Red in the high bits; full scale reads back as full scale.
  SetPixel(d565.DC, 0, 0, RGB(255, 0, 0));
  EXPECT_EQ(d565.Bits[0] | (d565.Bits[1] << 8), 0xF800);
  EXPECT_EQ(SetPixel(d565.DC, 0, 0, RGB(255, 255, 255)), RGB(255, 255, 255));
  // Green 100 keeps 6 bits in 5-6-5 but loses precision in 5-5-5: the test
  // a screen-depth probe relies on.
  EXPECT_GE(GetGValue(SetPixel(d565.DC, 0, 0, RGB(0, 100, 0))), 100);
  EXPECT_LT(GetGValue(SetPixel(d555.DC, 0, 0, RGB(0, 100, 0))), 100);
  EXPECT_EQ(d555.Bits[0] | (d555.Bits[1] << 8), 12 << 5);
}

TEST(WinGdi, BitBltClipsToBothSurfaces) {
  TDib src(TInfo(4, 4, 32)), dst(TInfo(3, 3, 32));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) SetPixel(src.DC, x, y, RGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 1));
  // Destination at (-1, -1): source (1, 1) lands on (0, 0).
  ASSERT_TRUE(BitBlt(dst.DC, -1, -1, 10, 10, src.DC, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(dst.DC, 0, 0), RGB(1, 1, 1));
  EXPECT_EQ(GetPixel(dst.DC, 2, 2), RGB(3, 3, 1));
  // Nothing left: success without a write.
  std::memset(dst.Bits, 0, 36);
  EXPECT_TRUE(BitBlt(dst.DC, 5, 5, 2, 2, src.DC, 0, 0, SRCCOPY));
  EXPECT_TRUE(BitBlt(dst.DC, 0, 0, 2, 2, src.DC, 4, 0, SRCCOPY));
  EXPECT_EQ(std::vector<uint8_t>(dst.Bits, dst.Bits + 36), std::vector<uint8_t>(36, 0));
  // Overlapping copy inside one bitmap reads the source before writing.
  ASSERT_TRUE(BitBlt(src.DC, 1, 0, 3, 1, src.DC, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(src.DC, 1, 0), RGB(0, 0, 1));
  EXPECT_EQ(GetPixel(src.DC, 3, 0), RGB(2, 0, 1));
  // Only SRCCOPY, and only between DCs that have pixels.
  EXPECT_FALSE(BitBlt(dst.DC, 0, 0, 1, 1, src.DC, 0, 0, 0x00EE0086));
  HDC empty = CreateCompatibleDC(nullptr);
  EXPECT_FALSE(BitBlt(dst.DC, 0, 0, 1, 1, empty, 0, 0, SRCCOPY));
  HDC screen = GetDC(0);
  EXPECT_FALSE(BitBlt(screen, 0, 0, 1, 1, src.DC, 0, 0, SRCCOPY));
  EXPECT_EQ(ReleaseDC(0, screen), 1);
  EXPECT_TRUE(DeleteDC(empty));
}

TEST(WinGdi, AlphaBlendOverTheDestination) {
  // Source pixels in memory order (B, G, R, A), over a grey destination.
  struct Case {
    const char* What;
    uint32_t Source;  // $AARRGGBB
    uint8_t Constant;
    uint8_t Format;
    uint32_t Result;
  } cases[] = {
      {"opaque", 0xFFC81020, 255, AC_SRC_ALPHA, 0xFFC81020},
      {"transparent", 0x00000000, 255, AC_SRC_ALPHA, 0xFF808080},
      // 0x80 of premultiplied red 0x80: 0x80 + 0x80 x 127 / 255 = 0xBF.
      {"half, premultiplied", 0x80800000, 255, AC_SRC_ALPHA, 0xFFBF3F3F},
      // The constant alone weighs source and destination (alpha included).
      {"constant only", 0xFFFF0000, 128, 0, 0xFFBF3F3F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TDib src(TInfo(2, 2, 32)), dst(TInfo(3, 3, 32));
    for (int i = 0; i < 4; ++i) std::memcpy(src.Bits + 4 * i, &c.Source, 4);
    const uint32_t grey = 0xFF808080;
    for (int i = 0; i < 9; ++i) std::memcpy(dst.Bits + 4 * i, &grey, 4);
    BLENDFUNCTION blend;
    blend.SourceConstantAlpha = c.Constant;
    blend.AlphaFormat = c.Format;
    // At (2, 2) only one pixel of the source fits.
    ASSERT_TRUE(AlphaBlend(dst.DC, 2, 2, 2, 2, src.DC, 0, 0, 2, 2, blend));
    // Bottom-up: memory row 0 is the bottom row.
    uint32_t hit = 0, untouched = 0;
    std::memcpy(&hit, dst.Bits + 4 * 2, 4);        // (2, 2)
    std::memcpy(&untouched, dst.Bits + 4 * 8, 4);  // (2, 0)
    EXPECT_EQ(hit, c.Result) << std::hex << hit;
    EXPECT_EQ(untouched, grey);
  }
  TDib a(TInfo(2, 2, 32)), b(TInfo(2, 2, 24));
  BLENDFUNCTION blend;
  EXPECT_FALSE(AlphaBlend(a.DC, 0, 0, 2, 2, a.DC, 0, 0, 1, 1, blend));  // no stretching
  EXPECT_FALSE(AlphaBlend(b.DC, 0, 0, 2, 2, a.DC, 0, 0, 2, 2, blend));  // 32-bit only
  blend.BlendOp = 1;
  EXPECT_FALSE(AlphaBlend(a.DC, 0, 0, 1, 1, a.DC, 1, 1, 1, 1, blend));
}

TEST(WinGdi, SelectAndDeleteRules) {
  const size_t before = GdiObjectCount();
  TInfo info(2, 2, 32);
  HBITMAP a = CreateDIBSection(nullptr, info.Get(), DIB_RGB_COLORS, nullptr, 0, 0);
  HBITMAP b = CreateCompatibleBitmap(nullptr, 2, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  HDC dc1 = CreateCompatibleDC(nullptr), dc2 = CreateCompatibleDC(dc1);
  EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(dc1)), OBJ_MEMDC);

  HGDIOBJ stock = SelectObject(dc1, a);
  ASSERT_NE(stock, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(stock, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
  EXPECT_EQ(bm.bmBitsPixel, 1);  // the 1x1 monochrome stock bitmap
  EXPECT_EQ(GetCurrentObject(dc1, OBJ_BITMAP), a);
  // Selected elsewhere: refused; selected: not deletable.
  EXPECT_EQ(SelectObject(dc2, a), nullptr);
  EXPECT_FALSE(DeleteObject(a));
  // A DC is not an object to delete with DeleteObject.
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(dc2)));
  // Swapping selections releases the old bitmap.
  EXPECT_EQ(SelectObject(dc1, b), a);
  EXPECT_EQ(SelectObject(dc2, a), stock);
  EXPECT_EQ(SelectObject(dc2, stock), a);
  // Deleting the DC releases its bitmap.
  EXPECT_TRUE(DeleteDC(dc1));
  EXPECT_FALSE(DeleteDC(dc1));
  EXPECT_TRUE(DeleteObject(b));
  EXPECT_TRUE(DeleteObject(a));
  // Fonts: the stock font comes back and round-trips to 0.
  struct TFakeFont : TGdiObject {
    uint32_t ObjectType() const override { return OBJ_FONT; }
  };
  HFONT font = AddGdiObject(std::make_unique<TFakeFont>());
  HGDIOBJ oldFont = SelectObject(dc2, font);
  EXPECT_EQ(oldFont, GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(DeviceContextFromHandle(dc2)->Font, font);
  EXPECT_FALSE(DeleteObject(font));
  EXPECT_EQ(SelectObject(dc2, oldFont), font);
  EXPECT_EQ(DeviceContextFromHandle(dc2)->Font, nullptr);
  EXPECT_TRUE(DeleteObject(font));
  // A window DC takes no bitmap.
  HDC screen = GetDC(0);
  TInfo small(1, 1, 32);
  HBITMAP c = CreateDIBSection(nullptr, small.Get(), DIB_RGB_COLORS, nullptr, 0, 0);
  EXPECT_EQ(SelectObject(screen, c), nullptr);
  EXPECT_TRUE(DeleteObject(c));
  EXPECT_EQ(ReleaseDC(0, screen), 1);
  EXPECT_TRUE(DeleteDC(dc2));
  EXPECT_EQ(GdiObjectCount(), before);
}

TEST(WinGdi, DeletedHandlesFailCleanly) {
  TInfo info(2, 2, 24);
  HBITMAP h = CreateDIBSection(nullptr, info.Get(), DIB_RGB_COLORS, nullptr, 0, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_TRUE(DeleteObject(h));
  ASSERT_TRUE(DeleteDC(dc));
  // A new object never takes the old handle.
  HBITMAP fresh = CreateDIBSection(nullptr, info.Get(), DIB_RGB_COLORS, nullptr, 0, 0);
  HDC freshDC = CreateCompatibleDC(nullptr);
  EXPECT_NE(fresh, h);
  EXPECT_NE(freshDC, dc);
  EXPECT_EQ(GetObjectType(h), 0u);
  EXPECT_EQ(GdiObjectFromHandle(h), nullptr);
  BITMAP bm{};
  EXPECT_EQ(GetObjectW(h, sizeof(bm), &bm), 0);
  EXPECT_FALSE(DeleteObject(h));
  EXPECT_EQ(SelectObject(freshDC, h), nullptr);
  EXPECT_EQ(SelectObject(dc, fresh), nullptr);
  EXPECT_EQ(DeviceContextFromHandle(dc), nullptr);
  EXPECT_EQ(SetTextColor(dc, 1), CLR_INVALID);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 0);
  EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
  EXPECT_FALSE(BitBlt(freshDC, 0, 0, 1, 1, dc, 0, 0, SRCCOPY));
  EXPECT_EQ(CreateCompatibleDC(dc), nullptr);
  EXPECT_FALSE(DeleteObject(nullptr));
  EXPECT_TRUE(DeleteDC(freshDC));
  EXPECT_TRUE(DeleteObject(fresh));
}

TEST(WinGdi, ScreenDeviceContext) {
  HDC screen = GetDC(0);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(screen)), OBJ_DC);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(screen, PLANES), 1);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
  EXPECT_GT(GetDeviceCaps(screen, HORZRES), 0);
  EXPECT_GT(GetDeviceCaps(screen, VERTRES), 0);
  // The defaults a fresh DC starts with, and the setters' answers.
  EXPECT_EQ(SetTextColor(screen, RGB(1, 2, 3)), 0u);
  EXPECT_EQ(GetTextColor(screen), RGB(1, 2, 3));
  EXPECT_EQ(SetBkColor(screen, 0), 0xFFFFFFu);
  EXPECT_EQ(SetBkMode(screen, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetBkMode(screen, 7), 0);
  EXPECT_EQ(SetTextAlign(screen, TA_BASELINE), 0u);
  EXPECT_EQ(GetTextAlign(screen), TA_BASELINE);
  // A compatible DC inherits the resolution; the wrong window releases nothing.
  HDC mem = CreateCompatibleDC(screen);
  EXPECT_EQ(GetDeviceCaps(mem, LOGPIXELSX), 96);
  EXPECT_EQ(ReleaseDC(0, mem), 0);
  EXPECT_TRUE(DeleteDC(mem));
  EXPECT_EQ(ReleaseDC(0, screen), 1);
  EXPECT_EQ(GetDC(123456789), nullptr);  // no such window
}

TEST(WinGdi, CreateDIBSectionRefusesWhatItCannotMake) {
  struct Case {
    const char* Name;
    int W, H, BitCount;
    DWORD Compression;
    WORD Planes;
    UINT Usage;
    HANDLE Section;
  } cases[] = {
      {"bit count 7", 2, 2, 7, BI_RGB, 1, DIB_RGB_COLORS, 0},
      {"two planes", 2, 2, 24, BI_RGB, 2, DIB_RGB_COLORS, 0},
      {"zero width", 0, 2, 24, BI_RGB, 1, DIB_RGB_COLORS, 0},
      {"zero height", 2, 0, 24, BI_RGB, 1, DIB_RGB_COLORS, 0},
      {"run-length", 2, 2, 8, BI_RLE8, 1, DIB_RGB_COLORS, 0},
      {"masks on 24 bits", 2, 2, 24, BI_BITFIELDS, 1, DIB_RGB_COLORS, 0},
      {"palette indices", 2, 2, 8, BI_RGB, 1, DIB_PAL_COLORS, 0},
      {"file section", 2, 2, 24, BI_RGB, 1, DIB_RGB_COLORS, 5},
      {"over 2 GB", 70000, 70000, 32, BI_RGB, 1, DIB_RGB_COLORS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TInfo info(c.W, c.H, c.BitCount, c.Compression);
    info.Header.biPlanes = c.Planes;
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, info.Get(), c.Usage, &bits, c.Section, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
  }
  // Masks must be contiguous and must not overlap.
  for (auto masks : {std::array<uint32_t, 3>{0xF800, 0x0FE0, 0x001F}, std::array<uint32_t, 3>{0xF800, 0x07E0, 0},
                     std::array<uint32_t, 3>{0xF000, 0x07E0, 0x0015}, std::array<uint32_t, 3>{0xF8000, 0x07E0, 0x1F}}) {
    TInfo info(2, 2, 16, BI_BITFIELDS);
    info.SetMasks(masks[0], masks[1], masks[2]);
    EXPECT_EQ(CreateDIBSection(nullptr, info.Get(), DIB_RGB_COLORS, nullptr, 0, 0), nullptr);
  }
  EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, 0, 0), nullptr);
}

TEST(WinGdi, StretchDIBitsCountsBottomUpSourceRowsFromTheBottom) {
  // A bottom-up 1 x 3 source: memory rows 0, 1, 2 hold blue 10, 20, 30, so
  // the visual top is 30.
  const uint8_t bits[12] = {10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0};
  TInfo info(1, 3, 24);
  TDib dst(TInfo(2, 3, 32));
  ASSERT_EQ(StretchDIBits(dst.DC, 0, 0, 1, 3, 0, 0, 1, 3, bits, info.Get(), DIB_RGB_COLORS, SRCCOPY), 3);
  EXPECT_EQ(GetBValue(GetPixel(dst.DC, 0, 0)), 30);
  EXPECT_EQ(GetBValue(GetPixel(dst.DC, 0, 2)), 10);
  // ySrc 1 from the bottom, one row: memory row 1.
  ASSERT_GT(StretchDIBits(dst.DC, 1, 0, 1, 1, 0, 1, 1, 1, bits, info.Get(), DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(GetBValue(GetPixel(dst.DC, 1, 0)), 20);
  // Opposite signs of the heights mirror (the source rectangle runs from
  // row 3 back to row 0).
  ASSERT_GT(StretchDIBits(dst.DC, 1, 0, 1, 3, 0, 3, 1, -3, bits, info.Get(), DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(GetBValue(GetPixel(dst.DC, 1, 0)), 10);
  EXPECT_EQ(GetBValue(GetPixel(dst.DC, 1, 2)), 30);
  // Twice the size repeats pixels.
  TDib big(TInfo(2, 6, 32));
  ASSERT_GT(StretchDIBits(big.DC, 0, 0, 2, 6, 0, 0, 1, 3, bits, info.Get(), DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(GetBValue(GetPixel(big.DC, 1, 1)), 30);
  EXPECT_EQ(GetBValue(GetPixel(big.DC, 0, 5)), 10);
  EXPECT_EQ(StretchDIBits(dst.DC, 0, 0, 1, 1, 0, 0, 1, 1, nullptr, info.Get(), DIB_RGB_COLORS, SRCCOPY), 0);
}

}  // namespace

namespace {

// Objects are made, selected and deleted on several threads at once; every
// handle is distinct and nothing is left over.
TEST(WinGdiThreads, HandleTableIsSafeFromAnyThread) {
  const size_t before = GdiObjectCount();
  constexpr int kThreads = 4, kRounds = 200;
  std::vector<std::vector<HGDIOBJ>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&seen, t] {
      TInfo info(3, 3, 24);
      for (int i = 0; i < kRounds; ++i) {
        HBITMAP bitmap = CreateDIBSection(nullptr, info.Get(), DIB_RGB_COLORS, nullptr, 0, 0);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        SetPixel(dc, 1, 1, RGB(1, 2, 3));
        if (GetPixel(dc, 1, 1) != RGB(1, 2, 3)) ADD_FAILURE();
        SelectObject(dc, old);
        seen[t].push_back(bitmap);
        seen[t].push_back(reinterpret_cast<HGDIOBJ>(dc));
        if (!DeleteDC(dc) || !DeleteObject(bitmap)) ADD_FAILURE();
      }
    });
  for (std::thread& th : threads) th.join();
  std::vector<HGDIOBJ> all;
  for (const auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(2 * kThreads * kRounds));
  EXPECT_EQ(GdiObjectCount(), before);
}

}  // namespace

}  // namespace in_winGdiTest
