// The BMP writer: the header's fields, every pixel layout read back by
// ImageMagick, the three ways rows are taken from a bitmap, refusals, and
// saving through a temporary file.
#include "imaging/ovBmpWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/ovStream.h"
#include "imaging/DrawFixtures.h"
#include "imaging/ImagingTools.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/ovBitmap.h"
#include "platform/win32/winPaths.h"

namespace in_ovBmpWriterTest {

using namespace testing_imaging;
using testing_draw::TRowBitmap;

uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

std::vector<uint8_t> Written(TBitmap* bitmap, bool* ok = nullptr) {
  auto stream = MakeRef<TMemoryStream>();
  const bool result = WriteBMP(bitmap, stream.Get());
  if (ok) *ok = result;
  std::vector<uint8_t> bytes(static_cast<size_t>(stream->GetSize()));
  stream->SetPosition(0);
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// An opaque picture of seeded colours in "A8R8G8B8".
TRef<TDirectBitmap> Pattern(int32_t w, int32_t h, uint32_t seed) {
  auto b = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(b->Pixels8(y))[x] = 0xFF000000u | (rng() & 0xFFFFFFu);
  return b;
}

// A bitmap that hands its pixels only through GetPixels (no rows).
class TPixelsOnlyBitmap : public TBitmap {
 public:
  explicit TPixelsOnlyBitmap(TRef<TDirectBitmap> inner) : inner_(std::move(inner)) {
    SetBitmapData(inner_->Width(), inner_->Height(), inner_->PixelFormat());
  }
  int32_t GetPixels(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override {
    ++Calls;
    return inner_->GetPixels(buffer, pos, x, y, count);
  }
  void GetPixels8(std::span<uint8_t> b, int32_t p, int32_t x, int32_t y, int32_t c) override { inner_->GetPixels8(b, p, x, y, c); }
  void GetPixels16(std::span<uint16_t> b, int32_t p, int32_t x, int32_t y, int32_t c) override { inner_->GetPixels16(b, p, x, y, c); }
  void GetPixels24(std::span<TFColor> b, int32_t p, int32_t x, int32_t y, int32_t c) override { inner_->GetPixels24(b, p, x, y, c); }
  void GetPixels32(std::span<uint32_t> b, int32_t p, int32_t x, int32_t y, int32_t c) override { inner_->GetPixels32(b, p, x, y, c); }
  int32_t Calls = 0;

 private:
  TRef<TDirectBitmap> inner_;
};

// ---- header

struct THeaderCase {
  const char* Format;
  int32_t Width, Height;
  uint32_t Bits, Compression, Offset, RowBytes;
  uint32_t Masks[3];  // with BI_BITFIELDS
};

TEST(BmpWriter, HeaderFieldsAndRowPadding) {
  const THeaderCase cases[] = {
      {"R8G8B8", 3, 2, 24, kBmpRGB, 54, 12, {}},  // 9 bytes of pixels, 3 zero bytes
      {"R8G8B8", 4, 1, 24, kBmpRGB, 54, 12, {}},
      {"A8R8G8B8", 3, 5, 32, kBmpRGB, 54, 12, {}},
      {"B5G5R5X1", 3, 2, 16, kBmpRGB, 54, 8, {}},
      {"B5G6R5", 3, 2, 16, kBmpBitFields, 66, 8, {0xF800, 0x07E0, 0x001F}},
      {"A8B8G8R8", 2, 2, 32, kBmpBitFields, 66, 8, {0x0000FF, 0x00FF00, 0xFF0000}},
      {"B8G8R8", 1, 1, 24, kBmpRGB, 54, 4, {}},
  };
  for (const THeaderCase& c : cases) {
    SCOPED_TRACE(c.Format);
    auto bitmap = MakeRef<TDirectBitmap>(c.Width, c.Height, PixelFormatByName(FromUTF8(c.Format)));
    bool ok = false;
    const std::vector<uint8_t> b = Written(bitmap.Get(), &ok);
    ASSERT_TRUE(ok);
    const uint32_t image = c.RowBytes * static_cast<uint32_t>(c.Height);
    ASSERT_EQ(b.size(), c.Offset + image);
    EXPECT_EQ(U16(b, 0), 19778u);
    EXPECT_EQ(U32(b, 2), c.Offset + image);
    EXPECT_EQ(U32(b, 6), 0u);
    EXPECT_EQ(U32(b, 10), c.Offset);
    EXPECT_EQ(U32(b, 14), 40u);
    EXPECT_EQ(U32(b, 18), static_cast<uint32_t>(c.Width));
    EXPECT_EQ(U32(b, 22), static_cast<uint32_t>(c.Height));
    EXPECT_EQ(U16(b, 26), 1u);
    EXPECT_EQ(U16(b, 28), c.Bits);
    EXPECT_EQ(U32(b, 30), c.Compression);
    EXPECT_EQ(U32(b, 34), image);
    for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(U32(b, at), 0u);
    if (c.Compression == kBmpBitFields) {
      for (size_t i = 0; i < 3; ++i) EXPECT_EQ(U32(b, 54 + 4 * i), c.Masks[i]);
    }
  }
}

TEST(BmpWriter, RowsGoBottomUpAsStoredWithZeroFill) {
  // 3 x 2 "R8G8B8": each row's 9 bytes as the bitmap holds them, then 3 zeros.
  auto bitmap = MakeRef<TDirectBitmap>(3, 2, pfR8G8B8);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t i = 0; i < 9; ++i) bitmap->Pixels8(y)[i] = static_cast<uint8_t>(16 * y + i + 1);
  const std::vector<uint8_t> b = Written(bitmap.Get());
  const std::vector<uint8_t> rows = {17, 18, 19, 20, 21, 22, 23, 24, 25, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
  ASSERT_EQ(b.size(), 54u + rows.size());
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.end()), rows);
}

// ---- every layout through ImageMagick

struct TLayoutCase {
  const char* Format;
  int RedBits, GreenBits, BlueBits;  // significant bits of each colour
};

// Writes each layout from the three kinds of bitmap and has ImageMagick read
// the file back: every colour equals the source pixel's colour, compared in
// the channel's own bits.
TEST(BmpWriterOracle, ImageMagickReadsEveryLayoutAsTheSourcePixels) {
  ASSERT_TRUE(HaveProgram("convert")) << "ImageMagick is installed by scripts/setup";
  const TLayoutCase cases[] = {
      {"R8G8B8", 8, 8, 8},   {"B8G8R8", 8, 8, 8},   {"A8R8G8B8", 8, 8, 8}, {"X8R8G8B8", 8, 8, 8},
      {"A8r8g8b8", 8, 8, 8}, {"A8B8G8R8", 8, 8, 8}, {"X8B8G8R8", 8, 8, 8}, {"B5G6R5", 5, 6, 5},
      {"B5G5R5X1", 5, 5, 5}, {"A4R4G4B4", 4, 4, 4}, {"R5G5B5A1", 5, 5, 5},
  };
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const int32_t w = 7, h = 5;  // odd width: every row needs fill bytes but the 32-bit ones
  const TRef<TDirectBitmap> pattern = Pattern(w, h, 11);
  for (const TLayoutCase& c : cases) {
    TPixelFormat* format = PixelFormatByName(FromUTF8(c.Format));
    const TRef<TBitmap> converted = pattern->ConvertTo(format, BitmapClassOf<TDirectBitmap>());
    ASSERT_TRUE(converted) << c.Format;
    TRef<TDirectBitmap> source(static_cast<TDirectBitmap*>(converted.Get()));
    // The source's colours as the system reads its pixels.
    auto expected = MakeRef<TDirectBitmap>(w, h, pfR8G8B8);
    expected->CopyFrom(source.Get());

    TRowBitmap rows(w, h, format);
    for (int32_t y = 0; y < h; ++y) std::memcpy(rows->ScanLine(y), source->Pixels8(y), size_t(source->RowBytes()));
    auto pixelsOnly = MakeRef<TPixelsOnlyBitmap>(source);
    TBitmap* kinds[] = {source.Get(), rows.Get(), pixelsOnly.Get()};
    for (TBitmap* bitmap : kinds) {
      SCOPED_TRACE(std::string(c.Format) + " from " + bitmap->GetClass()->Name);
      const std::string bmp = dir.File("x.bmp"), rgb = dir.File("x.rgb");
      ASSERT_TRUE(WriteFileBytes(bmp, Written(bitmap)));
      ASSERT_TRUE(RunProgram({"convert", bmp, "-depth", "8", "rgb:" + rgb}));
      const Bytes read = ReadFileBytes(rgb);
      ASSERT_EQ(read.size(), size_t(w) * h * 3);
      const int bits[3] = {c.RedBits, c.GreenBits, c.BlueBits};
      int wrong = 0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          for (int ch = 0; ch < 3; ++ch) {
            // "R8G8B8" lies as B, G, R.
            const int want = expected->Pixels8(y)[x * 3 + 2 - ch] >> (8 - bits[ch]);
            const int got = read[(size_t(y) * w + x) * 3 + ch] >> (8 - bits[ch]);
            if (want != got && wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": " << got << " != " << want;
          }
      EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(pixelsOnly->Calls, h);  // one call per row
  }
}

// ---- refusals

TEST(BmpWriter, OtherPixelWidthsAndMissingArgumentsWriteNothing) {
  const char* formats[] = {"Y8", "A8", "A16R16G16B16"};
  for (const char* name : formats) {
    SCOPED_TRACE(name);
    auto bitmap = MakeRef<TDirectBitmap>(2, 2, PixelFormatByName(FromUTF8(name)));
    bool ok = true;
    EXPECT_TRUE(Written(bitmap.Get(), &ok).empty());
    EXPECT_FALSE(ok);
  }
  auto bitmap = MakeRef<TDirectBitmap>(2, 2, pfR8G8B8);
  auto stream = MakeRef<TMemoryStream>();
  EXPECT_FALSE(WriteBMP(nullptr, stream.Get()));
  EXPECT_FALSE(WriteBMP(bitmap.Get(), nullptr));
  EXPECT_EQ(stream->GetSize(), 0);
}

// Counts what is written and keeps nothing.
class TCountingStream : public TStream {
 public:
  int64_t GetPosition() override { return count_; }
  void SetPosition(int64_t) override {}
  int64_t GetSize() override { return count_; }
  void SetSize(int64_t) override {}
  int32_t ReadData(std::span<uint8_t>, int32_t, int32_t) override { return 0; }
  int32_t WriteData(std::span<const uint8_t>, int32_t, int32_t count) override {
    count_ += count;
    return count;
  }

 private:
  int64_t count_ = 0;
};

// A bitmap whose file would pass the 32-bit sizes of the header is refused
// before anything is written; one just below the limit is written whole.
// (All rows share one block, so nothing large is allocated.)
TEST(BmpWriter, AFileBeyondThe32BitSizesIsRefusedCleanly) {
  std::vector<uint8_t> row(size_t(65536) * 4);
  struct TSizeCase {
    int32_t Height;
    bool Fits;
  };
  // Rows of 262144 bytes: 16383 rows and the header make 4294705206 bytes,
  // 16384 rows 2^32 + 54.
  for (const TSizeCase& c : {TSizeCase{16383, true}, TSizeCase{16384, false}, TSizeCase{32768, false}}) {
    SCOPED_TRACE(c.Height);
    auto huge = MakeRef<TSysBitmap>(TSize{65536, c.Height}, pfA8R8G8B8, TScanLines(size_t(c.Height), row.data()), 0);
    auto stream = MakeRef<TCountingStream>();
    EXPECT_EQ(WriteBMP(huge.Get(), stream.Get()), c.Fits);
    EXPECT_EQ(stream->GetSize(), c.Fits ? 54 + int64_t(262144) * c.Height : 0);
  }
}

// A stream that takes only so many bytes.
class TShortStream : public TMemoryStream {
 public:
  explicit TShortStream(int64_t room) : room_(room) {}
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, room_ - GetPosition()));
    return n <= 0 ? 0 : TMemoryStream::WriteData(buffer, offset, n);
  }

 private:
  int64_t room_;
};

TEST(BmpWriter, AStreamThatStopsTakingBytesFails) {
  auto bitmap = MakeRef<TDirectBitmap>(9, 9, pfR8G8B8);
  for (int64_t room : {0, 20, 54, 100}) {
    auto stream = MakeRef<TShortStream>(room);
    EXPECT_FALSE(WriteBMP(bitmap.Get(), stream.Get())) << room;
  }
}

// ---- saving

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BmpWriter, SavingReplacesTheFileOnlyWhenTheWholePictureIsWritten) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string path = dir.File("slide.bmp");
  const String name = win32::LinuxToWinPath(path);
  ASSERT_TRUE(WriteFileBytes(path, {'o', 'l', 'd'}));

  // A grey picture is refused: the old file stays, nothing else is left.
  auto grey = MakeRef<TDirectBitmap>(4, 4, pfY8);
  EXPECT_FALSE(SaveBitmapAsBMP(grey.Get(), name));
  EXPECT_EQ(ReadFileBytes(path), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(FilesIn(dir.File("")), std::vector<std::string>{"slide.bmp"});

  const TRef<TDirectBitmap> picture = Pattern(5, 3, 2);
  EXPECT_TRUE(SaveBitmapAsBMP(picture.Get(), name));
  EXPECT_EQ(ReadFileBytes(path), Written(picture.Get()));
  EXPECT_EQ(FilesIn(dir.File("")), std::vector<std::string>{"slide.bmp"});

  // A folder that does not exist: false, and nothing is made.
  EXPECT_FALSE(SaveBitmapAsBMP(picture.Get(), win32::LinuxToWinPath(dir.File("none/slide.bmp"))));
  EXPECT_FALSE(std::filesystem::exists(dir.File("none")));
  EXPECT_FALSE(SaveBitmapAsBMP(picture.Get(), u""));
}

}  // namespace in_ovBmpWriterTest
