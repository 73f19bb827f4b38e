// Pictures through the clipboard with the program's own provider: 24- and
// 32-bit pictures come back pixel for pixel (odd widths, so rows carry
// padding), and run-length blocks another program put there (BI_RLE8 from
// ImageMagick, BI_RLE4 from the BMP suite) come back in their table's
// colours.
#include "render/ClipbrdPictures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/winClipbrd.h"
#include "common/ClipboardDib.h"
#include "common/StillTimer.h"
#include "imaging/PeakMemory.h"
#include "platform/win32/winGdi.h"
#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/ovImage.h"

namespace in_ClipbrdPicturesTest {

using namespace win32;
using Bytes = std::vector<uint8_t>;

namespace {

using testing_timer::TStillTimer;

struct ClipboardPictures : ::testing::Test {
  void SetUp() override {
    FreeMultiTimer();
    previousFactory = std::exchange(TimerFactory, []() -> TRef<TCustomTimer> { return MakeRef<TStillTimer>(); });
    previousPictures = std::exchange(::ClipboardPictures, nullptr);
    InstallClipboardPictures();
    clip = MakeRef<TClipboard>();
  }
  void TearDown() override {
    clip.Reset();
    ::ClipboardPictures = previousPictures;
    FreeMultiTimer();
    TimerFactory = previousFactory;
  }
  TTimerFactoryFunc previousFactory = nullptr;
  TClipboardPictures* previousPictures = nullptr;
  TRef<TClipboard> clip;
};

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

using testing_clipboard::PutDib;

// $AARRGGBB of a picture's full-size pixel.
uint32_t PixelOf(TImage* image, int32_t x, int32_t y) {
  auto* b = static_cast<TDirectBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()));
  const TFColorA p = b->Pixels32(y)[x];
  return uint32_t{p.A} << 24 | uint32_t{p.R} << 16 | uint32_t{p.G} << 8 | p.B;
}

TRef<TImage> ReadBack(TClipboard& clip) {
  TRef<TRefObject> object = clip.GetImage();
  return TRef<TImage>(dynamic_cast<TImage*>(object.Get()));
}

uint32_t Pattern(int32_t x, int32_t y) {
  return uint32_t(x * 37 + y * 11) << 16 | uint32_t(200 - x * 9) << 8 | uint32_t(y * 41 + 3);
}

}  // namespace

TEST_F(ClipboardPictures, InstallMakesTheImagingProviderTheClipboards) {
  EXPECT_NE(dynamic_cast<TImagingClipboardPictures*>(::ClipboardPictures), nullptr);
}

TEST_F(ClipboardPictures, PicturesRoundTripPixelForPixel) {
  struct Case {
    TPixelFormat* format;
    uint16_t dibBits;
    bool alpha;
  } cases[] = {{pfR8G8B8, 24, false}, {pfA8R8G8B8, 32, true}};
  constexpr int32_t w = 5, h = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dibBits);
    auto source = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t alpha = c.alpha ? uint32_t(40 + 50 * y + x) : 255;
        FillBitmapRect(*source, {x, y, x + 1, y + 1}, alpha << 24 | Pattern(x, y));
      }
    TRef<TBitmap> picture = source->ConvertTo(c.format, BitmapClassOf<TDirectBitmap>(), {});
    TRef<TImage> image = ImageFromBitmap(picture.Get(), false, u"pic.png");
    ASSERT_TRUE(image);
    ASSERT_TRUE(clip->SetImage(image.Get()));
    EXPECT_EQ(clip->LastImageName(), u"pic.png");

    // What went out is a bottom-up DIB of the picture's depth.
    ASSERT_TRUE(OpenClipboard(0));
    HGLOBAL block = GetClipboardData(CF_DIB);
    ASSERT_TRUE(block);
    BITMAPINFOHEADER header{};
    std::memcpy(&header, GlobalLock(block), sizeof header);
    GlobalUnlock(block);
    CloseClipboard();
    EXPECT_EQ(header.biWidth, w);
    EXPECT_EQ(header.biHeight, h);
    EXPECT_EQ(header.biBitCount, c.dibBits);
    EXPECT_EQ(header.biCompression, BI_RGB);

    TRef<TImage> back = ReadBack(*clip);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Width(), w);
    ASSERT_EQ(back->Height(), h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t alpha = c.alpha ? uint32_t(40 + 50 * y + x) : 255;
        EXPECT_EQ(PixelOf(back.Get(), x, y), alpha << 24 | Pattern(x, y)) << x << "," << y;
      }
  }
}

// A BI_RLE8 block written by ImageMagick (tests/data/clipboard/README.md)
// reads as ImageMagick decodes the file.
TEST_F(ClipboardPictures, RunLength8BlockReadsInItsTableColours) {
  const Bytes dib = FileBytes(std::string(OV_TESTDATA_DIR) + "/clipboard/rle8.dib");
  const Bytes expected = FileBytes(std::string(OV_TESTDATA_DIR) + "/clipboard/rle8.rgba");
  ASSERT_GT(dib.size(), 40u + 1024u);
  ASSERT_EQ(dib[16], uint8_t{BI_RLE8});
  PutDib(dib);
  TRef<TImage> image = ReadBack(*clip);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->Width(), 13);
  ASSERT_EQ(image->Height(), 7);
  ASSERT_EQ(expected.size(), 13u * 7u * 4u);
  int mismatches = 0;
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 13; ++x) {
      const uint8_t* e = &expected[(static_cast<size_t>(y) * 13 + x) * 4];
      const uint32_t want = uint32_t{e[3]} << 24 | uint32_t{e[0]} << 16 | uint32_t{e[1]} << 8 | e[2];
      if (PixelOf(image.Get(), x, y) != want) ++mismatches;
    }
  EXPECT_EQ(mismatches, 0);
}

// BI_RLE4 data of the BMP suite, its 12 colours in a full 16-entry table,
// reads as the suite's reference picture.
TEST_F(ClipboardPictures, RunLength4BlockReadsInItsTableColours) {
  const std::string suite = std::string(OV_TESTDATA_DIR) + "/bmpsuite/";
  const Bytes file = FileBytes(suite + "g/pal4rle.bmp");
  ASSERT_GT(file.size(), 54u);
  BITMAPINFOHEADER header{};
  std::memcpy(&header, file.data() + 14, sizeof header);
  ASSERT_EQ(header.biCompression, BI_RLE4);
  uint32_t offset = 0;
  std::memcpy(&offset, file.data() + 10, 4);
  const size_t colors = header.biClrUsed;
  ASSERT_LE(colors, 16u);
  header.biClrUsed = 0;
  Bytes dib(sizeof header + 16 * 4, 0);
  std::memcpy(dib.data(), &header, sizeof header);
  std::memcpy(dib.data() + sizeof header, file.data() + 14 + 40, colors * 4);
  dib.insert(dib.end(), file.begin() + offset, file.end());
  PutDib(dib);
  TRef<TImage> image = ReadBack(*clip);
  ASSERT_TRUE(image);
  TRef<TImage> reference = LoadImageFromFile(FromUTF8(suite + "reference/pal4.png"));
  ASSERT_TRUE(reference);
  ASSERT_EQ(image->Width(), reference->Width());
  ASSERT_EQ(image->Height(), reference->Height());
  int mismatches = 0;
  for (int32_t y = 0; y < image->Height(); ++y)
    for (int32_t x = 0; x < image->Width(); ++x)
      if (PixelOf(image.Get(), x, y) != PixelOf(reference.Get(), x, y)) ++mismatches;
  EXPECT_EQ(mismatches, 0);
}

// Rows of 1, 4 and 8 bits come back in their table's colours, odd widths
// with their row padding skipped; rows the block does not hold read as
// index 0.
TEST_F(ClipboardPictures, IndexedRowsReadInTheirTableColours) {
  constexpr int32_t w = 5, h = 3;
  const uint32_t table[4] = {0x102030, 0xA0B0C0, 0x00FF7F, 0x7F00FF};
  struct Case {
    uint16_t bits;
    int32_t rowsHeld;
  } cases[] = {{1, 3}, {4, 3}, {8, 3}, {8, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.rowsHeld) + " rows");
    // Index of pixel (x, line k), line 0 the bottom row.
    auto index = [&](int32_t x, int32_t k) { return static_cast<uint8_t>((x + 2 * k) % (c.bits == 1 ? 2 : 4)); };
    const size_t pitch = ((size_t{w} * c.bits + 31) / 32) * 4;
    Bytes dib(DibHeaderSize(c.bits, BI_RGB), 0);
    const int32_t words[] = {40, w, h};
    std::memcpy(dib.data(), words, sizeof words);
    dib[12] = 1;
    std::memcpy(&dib[14], &c.bits, 2);
    for (int i = 0; i < (c.bits == 1 ? 2 : 4); ++i) std::memcpy(&dib[40 + 4 * i], &table[i], 4);
    for (int32_t k = 0; k < c.rowsHeld; ++k) {
      Bytes line(pitch, 0);
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t v = index(x, k);
        if (c.bits == 8) line[x] = v;
        else if (c.bits == 4) line[x / 2] |= static_cast<uint8_t>(x % 2 ? v : v << 4);
        else line[x / 8] |= static_cast<uint8_t>(v << (7 - x % 8));
      }
      dib.insert(dib.end(), line.begin(), line.end());
    }
    const std::vector<uint8_t> info(dib.begin(), dib.begin() + DibHeaderSize(c.bits, BI_RGB));
    const std::vector<uint8_t> bits(dib.begin() + DibHeaderSize(c.bits, BI_RGB), dib.end());
    TRef<TRefObject> object = ::ClipboardPictures->ImageFromDib(info, bits);
    TRef<TImage> image(dynamic_cast<TImage*>(object.Get()));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->Width(), w);
    ASSERT_EQ(image->Height(), h);
    EXPECT_FALSE(image->PixelFormat()->HasAlpha);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t k = h - 1 - y;
        const uint32_t want = 0xFF000000u | table[k < c.rowsHeld ? index(x, k) : 0];
        EXPECT_EQ(PixelOf(image.Get(), x, y), want) << x << "," << y;
      }
  }
}

// A flat 2048 x 2048 picture that another program wrote in full runs (40 KB
// of codes for 4 MP) is taken, and reads in its colour to the last line.
TEST_F(ClipboardPictures, FlatPictureInFullRunsIsTaken) {
  constexpr int32_t side = 2048;
  PutDib(testing_clipboard::FlatRunLengthDib(side, side, 0x336699));
  TRef<TImage> image = ReadBack(*clip);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->Width(), side);
  ASSERT_EQ(image->Height(), side);
  for (auto [x, y] : {std::pair{0, 0}, {side - 1, 0}, {1000, 1000}, {0, side - 1}, {side - 1, side - 1}})
    EXPECT_EQ(PixelOf(image.Get(), x, y), 0xFF336699u) << x << "," << y;
}

#if OV_PEAK_MEMORY_MEASURED
// BI_RLE8 codes of an 8192 x 8192 block, one byte for every 63 pixels
// (runs of 128 in two colours): the codes are decoded into a DIB of their
// indices (64 MB), which shows through its table as a 24-bit picture
// (192 MB) and is then freed; asked for in 32 bits as pictures are drawn,
// the picture widens in its own memory, so its pixels are never held twice
// (256 MB at the most).
TEST_F(ClipboardPictures, LargeRunLengthBlockIsHeldOnce) {
  constexpr int32_t side = 8192;
  Bytes dib(DibHeaderSize(8, BI_RLE8), 0);
  const int32_t words[] = {40, side, side};
  std::memcpy(dib.data(), words, sizeof words);
  dib[12] = 1;
  dib[14] = 8;
  dib[16] = BI_RLE8;
  const uint32_t red = 0xFF0000, blue = 0x0000FF;
  std::memcpy(&dib[40 + 4 * 1], &red, 4);
  std::memcpy(&dib[40 + 4 * 2], &blue, 4);
  for (int32_t k = 0; k < side; ++k) {
    for (int32_t run = 0; run < side / 128; ++run) {
      dib.push_back(128);
      dib.push_back(static_cast<uint8_t>(1 + (run + k) % 2));
    }
    dib.push_back(0);
    dib.push_back(0);
  }
  PutDib(dib);
  dib = Bytes();
  TRef<TImage> image;
  TBitmap* bitmap = nullptr;
  const int64_t peak = testing_imaging::PeakBytesDuring([&] {
    image = ReadBack(*clip);
    if (image) bitmap = image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TSysBitmap>());
  });
  ASSERT_TRUE(image);
  ASSERT_TRUE(bitmap);
  // Line k is row side - 1 - k; its runs alternate, starting with red on
  // even lines.
  for (auto [x, y] : {std::pair{0, side - 1}, {128, side - 1}, {127, side - 2}, {side - 1, 0}}) {
    const int32_t k = side - 1 - y;
    const uint32_t want = 0xFF000000u | ((x / 128 + k) % 2 == 0 ? red : blue);
    EXPECT_EQ(PixelOf(image.Get(), x, y), want) << x << "," << y;
  }
  if (peak < 0) GTEST_SKIP() << "no way to measure memory here";
  EXPECT_LT(peak, int64_t{300} << 20);
}
#endif  // OV_PEAK_MEMORY_MEASURED

// What cannot be a picture gives none: a top-down block, a depth the DIB
// layout does not have.
TEST_F(ClipboardPictures, BlocksThatAreNoPictureGiveNil) {
  for (auto [height, bits] : {std::pair<int32_t, uint16_t>{-2, 24}, {2, 2}, {2, 12}}) {
    SCOPED_TRACE(std::to_string(height) + " " + std::to_string(bits));
    Bytes dib(40, 0);
    const int32_t words[] = {40, 3, height};
    std::memcpy(dib.data(), words, sizeof words);
    dib[12] = 1;
    std::memcpy(&dib[14], &bits, 2);
    dib.resize(DibHeaderSize(bits, 0) + 64, 0x55);
    PutDib(dib);
    EXPECT_FALSE(ReadBack(*clip));
  }
}

}  // namespace in_ClipbrdPicturesTest
