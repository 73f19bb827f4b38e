#include "imaging/ovBitmapLoader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/StreamFixtures.h"
#include "imaging/BmpSuite.h"
#include "imaging/ImagingTools.h"
#include "imaging/ovPixelFormat.h"

namespace in_ovBitmapLoaderTest {

using namespace testing_imaging;
using testing_streams::MemoryWith;

namespace {

using testing_bmpsuite::kSuite;

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

struct Dib {
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t clrUsed = 0;
  std::vector<uint32_t> masks;
  std::vector<uint32_t> palette;
  Bytes pixels;
};

Bytes InfoHeader(const Dib& d, int32_t height) {
  Bytes b;
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(d.width));
  Put32(b, static_cast<uint32_t>(height));
  Put16(b, 1);
  Put16(b, d.bits);
  Put32(b, d.compression);
  for (int i = 0; i < 3; ++i) Put32(b, 0);
  Put32(b, d.clrUsed);
  Put32(b, 0);
  for (uint32_t m : d.masks) Put32(b, m);
  for (uint32_t p : d.palette) Put32(b, p);
  return b;
}

// A whole file; bfSize -1 means the true size.
Bytes MakeBmp(const Dib& d, int64_t bfSize = -1) {
  const Bytes info = InfoHeader(d, d.height);
  Bytes b{'B', 'M'};
  Put32(b, static_cast<uint32_t>(bfSize >= 0 ? bfSize : 14 + info.size() + d.pixels.size()));
  Put32(b, 0);
  Put32(b, static_cast<uint32_t>(14 + info.size()));
  b.insert(b.end(), info.begin(), info.end());
  b.insert(b.end(), d.pixels.begin(), d.pixels.end());
  return b;
}

// An icon image: the stored height counts colour and mask rows.
Bytes MakeIconDib(const Dib& d, const Bytes& mask) {
  Bytes b = InfoHeader(d, d.height * 2);
  b.insert(b.end(), d.pixels.begin(), d.pixels.end());
  b.insert(b.end(), mask.begin(), mask.end());
  return b;
}

// width x height at bits per pixel; clrUsed counts the palette given.
Dib Sized(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0, Bytes pixels = {},
          std::vector<uint32_t> palette = {}) {
  Dib d;
  d.width = width;
  d.height = height;
  d.bits = bits;
  d.compression = compression;
  d.clrUsed = static_cast<uint32_t>(palette.size());
  d.palette = std::move(palette);
  d.pixels = std::move(pixels);
  return d;
}

// Found by fuzzing: 44 bytes of RLE4 codes (runs, a delta, an end of line,
// an absolute run, end of bitmap) under a header of 10879 x 10432.
const Bytes kFewRle4Codes = [] {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.insert(b.end(), {255, 0x12});
  b.insert(b.end(), {0, 2, 255, 255, 0, 0, 0, 8, 0x12, 0x34, 0x56, 0x78});
  for (int i = 0; i < 7; ++i) b.insert(b.end(), {200, 0x9A});
  b.insert(b.end(), {0, 1});
  return b;
}();

std::vector<uint32_t> GreyPalette16() {
  std::vector<uint32_t> p;
  for (uint32_t i = 0; i < 16; ++i) p.push_back(i * 0x111111);
  return p;
}

uint8_t Expand(uint32_t v, int bits) {
  return bits == 5 ? static_cast<uint8_t>((v << 3) | (v >> 2)) : static_cast<uint8_t>((v << 2) | (v >> 4));
}

// Pixels as R, G, B, A bytes; 16-bit formats in the Windows layout.
Bytes ToRGBA(const TDirectBitmap& b) {
  Bytes out;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Pixels8(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      const TPixelFormat* f = b.PixelFormat();
      if (f == pfR8G8B8) {
        out.insert(out.end(), {row[x * 3 + 2], row[x * 3 + 1], row[x * 3], 255});
      } else if (f == pfA8R8G8B8) {
        out.insert(out.end(), {row[x * 4 + 2], row[x * 4 + 1], row[x * 4], row[x * 4 + 3]});
      } else {
        const uint32_t v = row[x * 2] | (row[x * 2 + 1] << 8);
        if (f == pfB5G6R5)
          out.insert(out.end(), {Expand(v >> 11, 5), Expand((v >> 5) & 63, 6), Expand(v & 31, 5), 255});
        else
          out.insert(out.end(), {Expand((v >> 10) & 31, 5), Expand((v >> 5) & 31, 5), Expand(v & 31, 5), 255});
      }
    }
  }
  return out;
}

TRef<TDirectBitmap> LoadFile(const std::string& name, bool opaque = true) {
  auto s = MemoryWith(ReadFileBytes(name));
  return LoadBmpFromStream(s.Get(), opaque);
}

}  // namespace

// The good files of the BMP suite equal their reference renderings (read by
// ImageMagick) within 1 per channel. The OS/2 header of pal8os2 is not a
// header this reader accepts: it is refused.
TEST(BmpSuiteOracle, GoodFilesMatchReferences) {
  if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  for (const auto& [file, ref] : testing_bmpsuite::kGoodFiles) {
    SCOPED_TRACE(file);
    auto bitmap = LoadFile(kSuite + "g/" + file + ".bmp");
    ASSERT_TRUE(bitmap);
    const std::string out = dir.File("ref.rgba");
    ASSERT_TRUE(RunProgram({"convert", kSuite + "reference/" + ref + ".png", "-depth", "8", "rgba:-"}, out));
    const Bytes expected = ReadFileBytes(out);
    const Bytes got = ToRGBA(*bitmap);
    ASSERT_EQ(got.size(), expected.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
    EXPECT_LE(worst, 1);
  }
  EXPECT_FALSE(LoadFile(kSuite + "g/pal8os2.bmp"));
}

// Bad, questionable and unusual files are refused or decoded, fast, never
// crash; only a palette or mask table cut short may raise the read error.
TEST(BmpSuiteOracle, OtherFilesRefusedOrDecodedWithoutCrash) {
  int files = 0;
  for (const char* folder : {"b", "q", "x"}) {
    for (const auto& entry : std::filesystem::directory_iterator(kSuite + folder)) {
      SCOPED_TRACE(entry.path().string());
      const auto start = std::chrono::steady_clock::now();
      const Bytes data = ReadFileBytes(entry.path().string());
      auto s = MemoryWith(data);
      s->SetPosition(0);
      try {
        auto bitmap = LoadBmpFromStream(s.Get(), true);
        if (!bitmap) {
          EXPECT_EQ(s->GetPosition(), 0);
        }
      } catch (const EStreamReadError&) {
        EXPECT_EQ(s->GetPosition(), 0);
      }
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
      ++files;
    }
  }
  EXPECT_GT(files, 40);
  // Headers that are not acceptable or claim huge sizes are refused. (The
  // run-length files that run past a row's end stay inside the decode
  // buffer, which is all the decoder checks: they decode.)
  for (const char* bad : {"badwidth", "badbitcount", "badplanes", "reallybig", "badfilesize", "badrle4ter"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(LoadFile(kSuite + "b/" + bad + ".bmp"));
  }
}

TEST(BmpReader, AlphaTopDownAndFileSize) {
  Dib d;
  d.width = 2;
  d.height = 2;
  d.bits = 32;
  d.pixels = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  // All alpha zero: opaque unless asked to keep it.
  auto s = MemoryWith(MakeBmp(d));
  auto b = LoadBmpFromStream(s.Get(), true);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->PixelFormat(), pfA8R8G8B8);
  EXPECT_EQ(b->Pixels32(0)[0].A, 255);
  // Bottom-up: the first stored row is the bottom row.
  EXPECT_EQ(b->Pixels32(1)[0].B, 1);
  s = MemoryWith(MakeBmp(d));
  b = LoadBmpFromStream(s.Get(), false);
  EXPECT_EQ(b->Pixels32(0)[0].A, 0);
  // One non-zero alpha keeps the channel.
  Dib alpha = d;
  alpha.pixels[7] = 9;
  s = MemoryWith(MakeBmp(alpha));
  b = LoadBmpFromStream(s.Get(), true);
  EXPECT_EQ(b->Pixels32(1)[1].A, 9);
  EXPECT_EQ(b->Pixels32(0)[0].A, 0);
  // A top-down twin decodes to the same bitmap.
  Dib top = d;
  top.height = -2;
  top.pixels = {7, 8, 9, 0, 10, 11, 12, 0, 1, 2, 3, 0, 4, 5, 6, 0};
  auto s2 = MemoryWith(MakeBmp(top));
  auto t = LoadBmpFromStream(s2.Get(), true);
  s = MemoryWith(MakeBmp(d));
  b = LoadBmpFromStream(s.Get(), true);
  EXPECT_EQ(ToRGBA(*t), ToRGBA(*b));
  // bfSize beyond the data refuses; 0 is accepted.
  s = MemoryWith(MakeBmp(d, 1000));
  EXPECT_FALSE(LoadBmpFromStream(s.Get(), true));
  s = MemoryWith(MakeBmp(d, 0));
  EXPECT_TRUE(LoadBmpFromStream(s.Get(), true));
}

TEST(BmpReader, DepthsAndMasks) {
  // 4-bit, odd width: only the high nibble of the last byte counts.
  Dib pal4;
  pal4.width = 3;
  pal4.height = 1;
  pal4.bits = 4;
  pal4.clrUsed = 3;
  pal4.palette = {0x000000, 0x0000FF, 0x00FF00};
  pal4.pixels = {0x12, 0x02, 0, 0};
  auto s = MemoryWith(MakeBmp(pal4));
  auto b = LoadBmpFromStream(s.Get(), true);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->PixelFormat(), pfR8G8B8);
  EXPECT_EQ(ToRGBA(*b), (Bytes{0, 0, 255, 255, 0, 255, 0, 255, 0, 0, 0, 255}));

  struct MaskCase {
    uint32_t r, g, bl;
    TPixelFormat* expected;
  };
  for (const MaskCase& m : {MaskCase{0xF800, 0x07E0, 0x001F, pfB5G6R5}, MaskCase{0x7C00, 0x03E0, 0x001F, pfB5G5R5X1},
                            MaskCase{0xF00, 0x00F0, 0x000F, nullptr}}) {
    Dib d;
    d.width = 2;
    d.height = 1;
    d.bits = 16;
    d.compression = 3;
    d.masks = {m.r, m.g, m.bl};
    d.pixels = {0x00, 0xF8, 0x1F, 0x00};
    s = MemoryWith(MakeBmp(d));
    b = LoadBmpFromStream(s.Get(), true);
    if (m.expected == nullptr) {
      EXPECT_FALSE(b);
    } else {
      ASSERT_TRUE(b);
      EXPECT_EQ(b->PixelFormat(), m.expected);
      EXPECT_EQ(b->Pixels16(0)[0], 0xF800);
    }
  }
  // 32-bit bit fields in an unusual order are read through their masks.
  Dib bf;
  bf.width = 1;
  bf.height = 1;
  bf.bits = 32;
  bf.compression = 3;
  bf.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};
  bf.pixels = {10, 20, 30, 0};
  s = MemoryWith(MakeBmp(bf));
  b = LoadBmpFromStream(s.Get(), true);
  ASSERT_TRUE(b);
  EXPECT_EQ(ToRGBA(*b), (Bytes{10, 20, 30, 255}));
}

TEST(BmpReader, RunLengthCases) {
  Dib d;
  d.width = 4;
  d.height = 2;
  d.bits = 8;
  d.compression = 1;
  d.clrUsed = 2;
  d.palette = {0x000000, 0xFFFFFF};
  struct Case {
    const char* name;
    Bytes data;
    bool ok;
  };
  const Case cases[] = {
      {"runs and end of bitmap", {4, 1, 0, 0, 2, 0, 2, 1, 0, 1}, true},
      {"absolute run", {0, 4, 1, 0, 1, 0, 0, 0, 0, 1}, true},
      {"run past the buffer", {0, 2, 0, 1, 9, 1}, false},
      {"absolute run past the buffer", {0, 2, 0, 1, 0, 6, 1, 1, 1, 1, 1, 1}, false},
      {"delta past the last row ends it", {4, 1, 0, 2, 0, 5}, true},
      {"data cut short", {4, 1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.pixels = c.data;
    auto s = MemoryWith(MakeBmp(d));
    auto b = LoadBmpFromStream(s.Get(), true);
    EXPECT_EQ(static_cast<bool>(b), c.ok);
    if (!b) {
      EXPECT_EQ(s->GetPosition(), 0);
    }
  }
  d.pixels = {4, 1, 0, 0, 2, 0, 2, 1, 0, 1};
  auto s = MemoryWith(MakeBmp(d));
  auto b = LoadBmpFromStream(s.Get(), true);
  // Stored row 0 (white) is the bottom row; row 1 has black then white.
  EXPECT_EQ(ToRGBA(*b), (Bytes{0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                               255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
  // RLE4: a run alternates nibbles.
  Dib four = d;
  four.bits = 4;
  four.compression = 2;
  four.pixels = {4, 0x10, 0, 0, 4, 0x01, 0, 1};
  s = MemoryWith(MakeBmp(four));
  b = LoadBmpFromStream(s.Get(), true);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Pixels24(1)[0].R, 255);
  EXPECT_EQ(b->Pixels24(1)[1].R, 0);
  EXPECT_EQ(b->Pixels24(0)[0].R, 0);
  EXPECT_EQ(b->Pixels24(0)[1].R, 255);
}

// Headers over the size limits, truncated files and wrong signatures are
// refused quickly, nothing allocated, the position restored.
TEST(BmpReader, MalformedInputTable) {
  Dib base;
  base.width = 2;
  base.height = 2;
  base.bits = 8;
  base.palette = {0, 0xFFFFFF};
  base.clrUsed = 2;
  base.pixels = Bytes(8, 1);
  struct Case {
    const char* name;
    Bytes data;
  };
  auto with = [&](auto change) {
    Dib d = base;
    change(d);
    return MakeBmp(d, 0);
  };
  const Bytes good = MakeBmp(base);
  const Case cases[] = {
      {"empty", {}},
      {"wrong signature", Bytes{'B', 'N'}},
      {"cut in the information header", Bytes(good.begin(), good.begin() + 30)},
      {"cut in the pixel rows", Bytes(good.begin(), good.end() - 3)},
      {"side over 32768", with([](Dib& d) { d.width = 40000; })},
      {"more than 2^28 pixels", with([](Dib& d) {
         d.width = 30000;
         d.height = 20000;
       })},
      {"height of -2^31", with([](Dib& d) { d.height = INT32_MIN; })},
      {"huge run-length picture", with([](Dib& d) {
         d.width = 20000;
         d.height = 20000;
         d.compression = 1;
       })},
      {"depth 0", with([](Dib& d) { d.bits = 0; })},
      {"depth 2", with([](Dib& d) { d.bits = 2; })},
      {"RLE4 on 8 bits", with([](Dib& d) { d.compression = 2; })},
      // Direct colours: the header alone, no pixel bytes at all.
      {"32 bits, 16384 x 16384, no pixel data", with([](Dib& d) {
         d = Sized(16384, 16384, 32);
       })},
      {"32-bit bit fields, 16384 x 16384, no pixel data", with([](Dib& d) {
         d = Sized(16384, 16384, 32, 3);
         d.masks = {0xFF, 0xFF00, 0xFF0000};
       })},
      {"32 bits, 16384 x 16384, only the first row", with([](Dib& d) {
         d = Sized(16384, 16384, 32, 0, Bytes(4 * 16384, 7));
       })},
      {"24 bits, the first row cut short", with([](Dib& d) {
         d = Sized(4000, 4000, 24, 0, Bytes(3 * 4000 - 1, 7));
       })},
      {"RLE4 of 10879 x 10432 from 44 bytes of codes", with([](Dib& d) {
         d = Sized(10879, 10432, 4, 2, kFewRle4Codes, GreyPalette16());
       })},
      {"RLE8 canvas beyond what its codes can paint", with([](Dib& d) {
         d = Sized(8192, 8192, 8, 1, Bytes(2000, 0), {0});  // ends of line only
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    Bytes data{9, 9, 9};  // the picture starts at a non-zero position
    data.insert(data.end(), c.data.begin(), c.data.end());
    auto s = MemoryWith(data);
    s->SetPosition(3);
    EXPECT_FALSE(LoadBmpFromStream(s.Get(), true));
    EXPECT_EQ(s->GetPosition(), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // A palette cut short raises the read error, position restored.
  Dib big = base;
  big.clrUsed = 0;  // 256 entries expected, 2 present
  big.pixels.clear();
  auto s = MemoryWith(MakeBmp(big, 0));
  EXPECT_THROW(LoadBmpFromStream(s.Get(), true), EStreamReadError);
  EXPECT_EQ(s->GetPosition(), 0);
}

// Direct-colour rows cut short stay zero, but the data must hold at least
// the first stored row: without it the header alone would size the bitmap.
TEST(BmpReader, TruncatedDirectColourRows) {
  struct Case {
    uint16_t bits;
    size_t present;  // pixel bytes in the file
    bool ok;
  };
  // 3 x 3: rows of 6, 9 and 12 bytes (padded to 8, 12 and 12).
  const Case cases[] = {
      {16, 5, false}, {16, 6, true}, {16, 24, true}, {24, 0, false}, {24, 8, false},
      {24, 9, true},  {24, 18, true}, {32, 11, false}, {32, 12, true}, {32, 36, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.present) + " bytes");
    Dib d = Sized(3, 3, c.bits);
    for (size_t i = 0; i < c.present; ++i) d.pixels.push_back(static_cast<uint8_t>(0x10 + i));
    auto s = MemoryWith(MakeBmp(d));
    auto b = LoadBmpFromStream(s.Get(), true);
    EXPECT_EQ(static_cast<bool>(b), c.ok);
    if (!b) {
      EXPECT_EQ(s->GetPosition(), 0);
    }
  }
  // Past 2^20 pixels a quarter of the rows must be present: 2048 x 1024 at
  // 32 bits takes 8 MiB.
  const struct {
    size_t present;
    bool ok;
  } large[] = {{2 << 20, true}, {(2 << 20) - 4, false}};
  for (const auto& c : large) {
    SCOPED_TRACE("2048 x 1024 with " + std::to_string(c.present) + " bytes");
    auto s = MemoryWith(MakeBmp(Sized(2048, 1024, 32, 0, Bytes(c.present, 7))));
    EXPECT_EQ(static_cast<bool>(LoadBmpFromStream(s.Get(), true)), c.ok);
  }
  // A 24-bit picture cut inside its second stored row: the bottom row is
  // whole, the middle row has what came, the top row is zero.
  Dib d = Sized(2, 3, 24, 0, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9});
  auto s = MemoryWith(MakeBmp(d));
  auto b = LoadBmpFromStream(s.Get(), true);
  ASSERT_TRUE(b);
  EXPECT_EQ(ToRGBA(*b), (Bytes{0, 0, 0, 255, 0, 0, 0, 255,    //
                               9, 8, 7, 255, 0, 0, 0, 255,    //
                               3, 2, 1, 255, 6, 5, 4, 255}));
}

// A run-length header may state a large canvas only when its codes can
// paint a fair part of it; well compressed pictures and small mostly
// skipped ones load.
TEST(BmpReader, RunLengthCanvasWeighedAgainstItsCodes) {
  // 4080 x 300 of one colour in runs of 255: 34 bytes a row, about 120
  // pixels per byte of codes.
  Bytes solid;
  for (int y = 0; y < 300; ++y) {
    for (int i = 0; i < 16; ++i) solid.insert(solid.end(), {255, 1});
    solid.insert(solid.end(), {0, 0});
  }
  struct Case {
    const char* name;
    int32_t width, height;
    Bytes codes;
    bool ok;
  };
  const Case cases[] = {
      {"solid picture in runs of 255", 4080, 300, solid, true},
      {"small picture of end of bitmap only", 1024, 1024, {0, 1}, true},
      {"large picture of end of bitmap only", 2048, 1024, {0, 1}, false},
      {"large picture of a delta to the end", 4096, 4096, {0, 2, 255, 255, 0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dib d = Sized(c.width, c.height, 8, 1, c.codes, {0x000000, 0xFFFFFF});
    auto s = MemoryWith(MakeBmp(d));
    const auto start = std::chrono::steady_clock::now();
    auto b = LoadBmpFromStream(s.Get(), true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(static_cast<bool>(b), c.ok);
    if (b) {
      EXPECT_EQ(b->Width(), c.width);
      EXPECT_EQ(b->Pixels24(0)[c.width - 1].R, c.codes.size() > 2 ? 255 : 0);
    }
  }
}

TEST(BmpReader, RowReaders) {
  auto s = MemoryWith({0xA5, 0x80});
  uint8_t out[16] = {};
  EXPECT_TRUE(ReadRow1(s.Get(), out, 9));
  EXPECT_EQ(Bytes(out, out + 9), (Bytes{1, 0, 1, 0, 0, 1, 0, 1, 1}));
  s = MemoryWith({0x12, 0x34});
  EXPECT_TRUE(ReadRow4(s.Get(), out, 3));
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 2, 3}));
  s = MemoryWith({1, 2});
  EXPECT_FALSE(ReadRow8(s.Get(), out, 3));
  s = MemoryWith({1});
  EXPECT_FALSE(ReadRow1(s.Get(), out, 9));
}

TEST(IconDib, MaskAndAlpha) {
  // 8-bit icon, 2 x 2, palette entries with a zero fourth byte: the AND mask
  // decides (bottom-up whatever the height's sign).
  Dib d;
  d.width = 2;
  d.height = 2;
  d.bits = 8;
  d.clrUsed = 2;
  d.palette = {0x00FF0000, 0x000000FF};
  d.pixels = {0, 1, 0, 0, 1, 0, 0, 0};
  const Bytes mask{0x40, 0, 0, 0, 0x80, 0, 0, 0};  // bottom row: x=1 transparent; top row: x=0
  auto s = MemoryWith(MakeIconDib(d, mask));
  auto b = ReadIconDib(s.Get());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->PixelFormat(), pfA8R8G8B8);
  EXPECT_EQ(ToRGBA(*b), (Bytes{0, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 0}));
  // 32-bit with real alpha ignores the mask; all-zero alpha takes it.
  Dib t;
  t.width = 1;
  t.height = 1;
  t.bits = 32;
  t.pixels = {1, 2, 3, 77};
  s = MemoryWith(MakeIconDib(t, Bytes{0x80, 0, 0, 0}));
  b = ReadIconDib(s.Get());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Pixels32(0)[0].A, 77);
  t.pixels = {1, 2, 3, 0};
  s = MemoryWith(MakeIconDib(t, Bytes{0x00, 0, 0, 0}));
  b = ReadIconDib(s.Get());
  EXPECT_EQ(b->Pixels32(0)[0].A, 255);
  // 24-bit icons are converted to 32 bits with the mask as alpha.
  Dib c;
  c.width = 1;
  c.height = 1;
  c.bits = 24;
  c.pixels = {1, 2, 3, 0};
  s = MemoryWith(MakeIconDib(c, Bytes{0x80, 0, 0, 0}));
  b = ReadIconDib(s.Get());
  ASSERT_TRUE(b);
  EXPECT_EQ(ToRGBA(*b), (Bytes{3, 2, 1, 0}));
  // A height of 1 leaves no colour row: refused.
  c.height = 0;
  Bytes one = MakeIconDib(c, {});
  one[8] = 1;
  s = MemoryWith(one);
  EXPECT_FALSE(ReadIconDib(s.Get()));
  EXPECT_EQ(s->GetPosition(), 0);
}

// Icon headers over the size limits, or whose pixel data cannot cover what
// the header states, are refused before the bitmap is made; the position is
// restored.
TEST(IconDib, MalformedInputTable) {
  const Dib good = Sized(2, 2, 24, 0, Bytes(16, 9));
  const Bytes goodBytes = MakeIconDib(good, Bytes(8, 0));
  struct Case {
    const char* name;
    Bytes data;
  };
  auto icon = [](Dib d) { return MakeIconDib(d, {}); };
  const Case cases[] = {
      {"empty", {}},
      {"cut in the information header", Bytes(goodBytes.begin(), goodBytes.begin() + 20)},
      {"side over 32768", icon(Sized(40000, 2, 24, 0, Bytes(16, 0)))},
      {"depth 2", icon(Sized(2, 2, 2, 0, Bytes(8, 0), {0, 0, 0, 0}))},
      // Found by fuzzing: the header of a 62-byte icon file.
      {"32 bits, 16384 x 16384, no pixel data", icon(Sized(16384, 16384, 32))},
      {"24 bits, the first row cut short", icon(Sized(4000, 4000, 24, 0, Bytes(3 * 4000 - 1, 0)))},
      {"8 bits, the last row missing", icon(Sized(2, 2, 8, 0, Bytes(4, 1), {0, 0xFFFFFF}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    Bytes data{9, 9};  // the image starts at a non-zero position
    data.insert(data.end(), c.data.begin(), c.data.end());
    auto s = MemoryWith(data);
    s->SetPosition(2);
    EXPECT_FALSE(ReadIconDib(s.Get()));
    EXPECT_EQ(s->GetPosition(), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // Cut after the first colour row: the picture keeps its size, the rest
  // of it empty and, with no mask, opaque.
  auto s = MemoryWith(Bytes(goodBytes.begin(), goodBytes.begin() + 40 + 8));
  auto b = ReadIconDib(s.Get());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Height(), 2);
  EXPECT_EQ(ToRGBA(*b), (Bytes{0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9, 255, 9, 9, 9, 255}));
}

}  // namespace in_ovBitmapLoaderTest
